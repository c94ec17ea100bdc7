#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bootloader/session/frame_codec.h"
#include "sim/unit/unit_config.h"

// A TKM-1 unit as the updater sees it: it takes raw bootloader frames (one message each) and
// answers with raw frames, in its application or its bootloader. It knows nothing of any
// transport: a host (the in-process transport, the ConMon simulator) hands it the bytes of
// each message with the current millisecond tick and collects the answers when they are due.
//
// Answers wait in a fixed queue, so taking a command and collecting its answer allocate
// nothing (apart from the programmed records and the optional log). Thread-safe.
//
// How it behaves, beyond echoing each command with a valid CRC:
// - Application mode answers ReadBootInfo (version 0), ReadApplicationVersion and
//   EnterBootload (then restarts into the bootloader after enterBootloadDelayMs, silent
//   meanwhile), all in plain form; every other command goes unanswered, as on a real unit.
// - The bootloader programs in order: ProgramStart needs an erase first, ProgramRecords needs
//   ProgramStart and takes one to eight whole records with good checksums, ProgramEnd closes
//   the programming and sets programmedVersion. Anything out of order gets status 0.
//   RunApplication / ExitBootload start the application unless there is none (after an erase
//   without a completed programming the bootloader stays).
// - Interleaving: a second updater starting over a programming that is still open, or a
//   sequenced command out of order during a programming, is counted in Stats::interleavings
//   (the commands are handled as they always are).
// - Sequenced commands: the first after a ReadBootInfo must carry 1, each next one the number
//   after it. The same number again (a retransmission) is answered again from the stored
//   answer without doing the command twice, and not before the first answer was due (a unit
//   busy with a long erase answers when it is done); any other number is not answered. Without the
//   announcement byte the sequenced forms are not known and not answered.
// - Plain commands: the same frame twice in a row is taken as a retransmission too and
//   answered from the stored answer (ReadBootInfo and ReadApplicationVersion excepted), so a
//   lost answer never programs a block twice.
class SimulatedUnit {
  public:
    static constexpr std::size_t kPendingAnswers = 16;

    struct FrameEvent {
        std::uint32_t atMs;
        std::uint8_t command;    // as received, bit 0x80 included
        std::uint32_t sequence;  // 0 for plain commands
        std::uint16_t length;    // decoded bytes
    };

    struct Stats {
        std::uint32_t framesReceived = 0;  // every message handed in
        std::uint32_t framesRejected = 0;  // no valid frame in the message
        std::uint32_t answersQueued = 0;
        std::uint32_t answersDropped = 0;   // by a fault or a full queue
        std::uint32_t retransmissions = 0;  // a repeated command answered again, not redone
        std::uint32_t sequenceErrors = 0;   // sequenced command out of order, not answered
        std::uint32_t blocksAccepted = 0;
        std::uint32_t erases = 0;
        std::uint32_t factoryDefaults = 0;
        std::uint32_t enterBootloads = 0;
        std::uint32_t leaveBootloads = 0;        // RunApplication or ExitBootload taken
        std::uint32_t ignoredByApplication = 0;  // bootloader commands the application ignored
        // Signs of two programmings interleaved on the unit, as a unit sees them: an erase or
        // ProgramStart while a programming is open (started, not ended), and a sequenced
        // command out of order while the unit is erased or programming.
        std::uint32_t interleavings = 0;
    };

    explicit SimulatedUnit(UnitConfig config = {});

    // Told when the unit restarts (EnterBootload taken by its application, RunApplication or
    // ExitBootload by its bootloader): the mode it restarts into and how long it is away. Runs
    // on the thread that handed in the command, once the unit's lock is released, so it may
    // ask the unit anything.
    using RestartHook = std::function<void(UnitMode into, std::uint32_t awayMs)>;
    void setRestartHook(RestartHook hook);

    // Takes one message from the updater that arrived at `nowMs`; its answers become due at
    // nowMs plus the delays in force.
    void receiveMessage(const std::uint8_t* data, std::size_t length, std::uint32_t nowMs);
    // Moves the oldest answer due at `nowMs` into `out` (cut to `capacity`); its length, 0
    // when none is due.
    std::size_t takeAnswer(std::uint32_t nowMs, std::uint8_t* out, std::size_t capacity);
    // Every answer due at `nowMs`, oldest first.
    std::vector<std::vector<std::uint8_t>> takeDue(std::uint32_t nowMs);
    // receiveMessage followed by takeDue: the encoded answer frames due at once.
    std::vector<std::vector<std::uint8_t>> handleFrame(const std::uint8_t* data, std::size_t length,
                                                       std::uint32_t nowMs);
    // When the next queued answer becomes due, if any is queued.
    std::optional<std::uint32_t> nextDueMs() const;
    // Drops every answer due at `nowMs` that nobody took.
    void discardDue(std::uint32_t nowMs);

    // The mode at `nowMs` (a restart that is over by then has happened).
    UnitMode mode(std::uint32_t nowMs);
    std::uint32_t applicationVersion() const;

    // The Intel HEX records (byte form) accepted since the last erase, in order.
    std::vector<std::vector<std::uint8_t>> programmedRecords() const;
    std::size_t programmedRecordCount() const;
    // The same records as Intel HEX lines (upper-case digits, CR LF), the way the release's
    // image file holds them: a whole programming compares with that file byte for byte.
    std::string programmedImageHex() const;
    // Whether ProgramEnd was accepted after the last erase.
    bool programmingComplete() const;

    void configure(const UnitConfig& config);
    UnitConfig config() const;
    void setFaults(const UnitFaults& faults);
    UnitFaults faults() const;
    Stats stats() const;
    std::vector<FrameEvent> log() const;
    // Reserves room for this many records of this many bytes in total (benchmarks).
    void reserveRecords(std::size_t records, std::size_t bytes);

  private:
    struct Pending {
        std::uint32_t dueMs;
        std::uint16_t length;
        std::uint8_t bytes[kFrameBufferBytes];
    };

    void settle(std::uint32_t nowMs);
    // receiveMessage under the lock.
    void take(const std::uint8_t* data, std::size_t length, std::uint32_t nowMs);
    void beginRestart(UnitMode into, std::uint32_t awayMs, std::uint32_t nowMs);
    void execute(const std::uint8_t* frame, std::size_t length, std::uint32_t nowMs);
    std::size_t answerPayload(std::uint8_t code, const std::uint8_t* payload, std::size_t length,
                              std::uint32_t nowMs, std::uint8_t* out, std::uint32_t* extraDelayMs);
    std::uint8_t programRecords(const std::uint8_t* payload, std::size_t length);
    void sendAnswer(std::uint8_t command, std::uint32_t sequence, const std::uint8_t* payload,
                    std::size_t length, std::uint32_t dueMs);
    void queueEncoded(const std::uint8_t* unescaped, std::size_t length, std::uint32_t dueMs);
    bool dropThisAnswer();
    // When the answer to a repeated command is due: not before the first answer was.
    std::uint32_t repeatDueMs(std::uint32_t nowMs) const;
    std::size_t popDue(std::uint32_t nowMs, std::uint8_t* out, std::size_t capacity);

    mutable std::mutex mutex_;
    UnitConfig config_;
    UnitFaults faults_;
    Stats stats_;
    UnitMode mode_;
    std::optional<std::uint32_t> restartAtMs_;
    UnitMode restartInto_ = UnitMode::Bootloader;
    RestartHook restartHook_;
    // A restart begun by the command being taken, told once the lock is released.
    std::optional<std::pair<UnitMode, std::uint32_t>> restartToTell_;
    std::uint32_t applicationVersion_;
    bool erased_ = false;
    bool programming_ = false;
    bool programmingComplete_ = false;
    bool stoppedForGood_ = false;
    // ReadBootInfo answers so far, for laterModelAfter.
    std::uint32_t bootInfoAnswers_ = 0;
    std::uint32_t blocksTaken_ = 0;   // ProgramRecords blocks since the last erase
    std::uint32_t answersSent_ = 0;   // for dropEveryNth
    std::uint32_t lastSequence_ = 0;  // of the last sequenced command executed
    // The last executed command and its answer, so a retransmission is answered, not redone.
    bool haveLast_ = false;
    std::uint16_t lastFrameLength_ = 0;
    std::uint8_t lastFrame_[kFrameBufferBytes] = {};
    std::uint16_t lastAnswerLength_ = 0;
    std::uint8_t lastAnswer_[kFrameBufferBytes] = {};
    std::uint32_t lastAnswerDueMs_ = 0;
    std::vector<std::uint8_t> recordBytes_;
    std::vector<std::uint32_t> recordEnds_;
    std::vector<FrameEvent> log_;
    std::mt19937 random_;
    std::array<Pending, kPendingAnswers> pending_;
    std::size_t pendingHead_ = 0;
    std::size_t pendingCount_ = 0;
    FrameDecoder decoder_;
};
