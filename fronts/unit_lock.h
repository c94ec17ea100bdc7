#pragma once

#include <string>
#include <string_view>

// One operation at a time on a unit from this computer. An update, Enter Bootload or Exit
// Bootload holds its unit's lock from before the first message to the unit until the result
// is known; a second program, command or window that asks for the same unit meanwhile is
// refused at once and sends it nothing. Two erase-and-program runs interleaved on one unit
// leave it holding a mix of both, so a run that cannot have the unit to itself must not start.
//
// The lock is an flock() on a file per unit, so the system releases it when its holder dies,
// however it dies; a file left behind by a holder that is gone is simply taken again. Unit
// names are compared without letter case, as Dante compares device names: "Stage-A" and
// "stage-a" are one unit and one lock.
//
// Without a toolkit: the window and reflasher-cli use the same locks.

// The folder of the lock files: $XDG_RUNTIME_DIR/reflasher/units when XDG_RUNTIME_DIR is an
// absolute path, else the state folder's reflasher/units ($XDG_STATE_HOME, or
// ~/.local/state); empty when none of them is set.
std::string UnitLockFolder();

// The name of a unit's lock file within the folder: the name with letters folded to lower
// case, any byte other than a letter, digit, '-' or '_' written as %XX, and ".lock".
std::string UnitLockFileName(std::string_view device);

// Whether two names name one unit (and so one lock): equal but for the letter case of A-Z.
bool SameUnitName(std::string_view a, std::string_view b);

class UnitLock {
  public:
    enum class State {
        None,         // nothing asked yet, or released
        Held,         // this process has the unit to itself
        Busy,         // another process holds the unit: do not start
        Unavailable,  // no lock file could be used (see error()); nothing is known of others
    };

    // Exclusive for whatever changes the unit; shared for a query, which only reads it: two
    // queries of one unit go together, and neither goes while the unit is being changed.
    enum class Use { Exclusive, Shared };

    // Takes the unit's lock if nobody holds it against this use; never waits. `operation`
    // ("update", "enter-bootload", ...) is written into the file with this process's id, so a
    // refused program can say who holds the unit. An empty `folder` means UnitLockFolder().
    static UnitLock Take(std::string_view device, std::string_view operation,
                         const std::string& folder = {}, Use use = Use::Exclusive);

    // The lock on `device` that a parent process took and handed down as the open descriptor
    // `fd`: held when `fd` is that unit's lock file and its lock is ours (or free). Anything
    // else falls back to Take(), so a wrong descriptor can never hand out a unit held elsewhere.
    static UnitLock Adopt(int fd, std::string_view device, std::string_view operation,
                          const std::string& folder = {});

    UnitLock() = default;
    ~UnitLock();
    UnitLock(UnitLock&& other) noexcept;
    UnitLock& operator=(UnitLock&& other) noexcept;
    UnitLock(const UnitLock&) = delete;
    UnitLock& operator=(const UnitLock&) = delete;

    State state() const { return state_; }
    bool held() const { return state_ == State::Held; }
    bool busy() const { return state_ == State::Busy; }
    // The open lock file while held (closed on exec); -1 otherwise.
    int fd() const { return fd_; }
    // Busy: who holds the unit, as its holder wrote it ("process 4711, update"); may be empty.
    const std::string& holder() const { return holder_; }
    // Unavailable: why no lock file could be used.
    const std::string& error() const { return error_; }

    // Lets the unit go (also done by the destructor and by the holder's end).
    void release();

  private:
    State state_ = State::None;
    int fd_ = -1;
    std::string holder_;
    std::string error_;
};

// "busy: another reflasher on this computer is working on it (process 4711, update)"
std::string UnitBusyReason(const UnitLock& lock);

// The line for a unit that another process holds, naming the holder when it is known:
// "TKM1-A is busy: another reflasher on this computer is working on it (process 4711,
// update). Nothing was sent to it; try again when that has ended."
std::string UnitBusyMessage(std::string_view device, const UnitLock& lock);
