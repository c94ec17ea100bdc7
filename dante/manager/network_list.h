#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dante/manager/manager_records.h"

// The main window's "Network:" list, without a toolkit. The manager's changes arrive on
// whichever thread turns the Dante event loop, with DanteLock held, while the window's thread
// may itself be waiting for DanteLock. So the Dante side never touches the list: it posts
// NetworkListUpdates to the window's thread, which applies them in order to a NetworkListModel
// that the widget mirrors. Nobody waits for anybody.

inline constexpr std::u16string_view kNoneNetwork = u"None";

struct NetworkListItem {
    std::u16string text;
    // A private copy of the interface's MAC address; none for "None".
    std::optional<MacAddress> mac;
    bool operator==(const NetworkListItem&) const = default;
};

struct NetworkListUpdate {
    // Lost: the connection to the manager ended. The list stays as it was until the manager
    // is back and fills it again.
    enum class Kind { Fill, Select, Lost };
    Kind kind = Kind::Fill;
    // Fill: the items in the order they are added (the list sorts them), and whether the list
    // is enabled.
    std::vector<NetworkListItem> items;
    bool enabled = false;
    // Select: the interface to show; empty means "None".
    std::u16string name;
};

// What FillNetworkList posts for these options: "None", then one item per option (an empty
// name gives another "None"); enabled when there is at least one interface.
NetworkListUpdate MakeFillUpdate(const ManagerOptions& options);
// What SelectCurrentNetwork posts for this state: the first interface of the pending config
// while the manager is changing, else of the current one. None when that config holds no
// interface (nothing to compare; the selection stays).
std::optional<NetworkListUpdate> MakeSelectUpdate(const ManagerState& state);

// Where updates go. Implemented over the window's message queue by the desktop program.
class NetworkListSink {
  public:
    virtual ~NetworkListSink() = default;
    // Called on any thread; never waits for the window's thread.
    virtual void post(NetworkListUpdate update) = 0;
};

// The list as the window shows it. Lives on the window's thread only.
class NetworkListModel {
  public:
    // Applies a posted update; true when the items or the selection changed.
    bool apply(const NetworkListUpdate& update);

    // Replaces every item. The list is sorted by text, ignoring letter case; an item equal to
    // one already there goes after it. The manager's configuration shown before is shown
    // again when its item is still there.
    void fill(const std::vector<NetworkListItem>& items, bool enabled);
    // Selects the first item whose text is `name` ("None" for an empty name); false and the
    // selection unchanged when there is none.
    bool select(std::u16string_view name);
    // The user's choice; -1 clears the selection.
    bool setSelection(int index);

    // Whether the manager is there to be asked: since its last Fill, until a Lost.
    bool managerAnswers() const { return managerAnswers_; }
    int selection() const { return selection_; }
    bool enabled() const { return enabled_; }
    const std::vector<NetworkListItem>& items() const { return items_; }
    std::vector<std::u16string> texts() const;
    // The network the selected item stands for ("" for "None"); none when nothing is selected.
    std::optional<std::u16string> selectedNetwork() const;

  private:
    std::vector<NetworkListItem> items_;
    bool managerAnswers_ = false;
    int selection_ = -1;
    bool enabled_ = false;
    // The last configuration the manager reported, to show again after a refill.
    std::optional<std::u16string> reported_;
};

// A plain queue for a window without a toolkit (the command-line front, tests): posted on any
// thread, drained on the window's thread.
class NetworkListQueue : public NetworkListSink {
  public:
    void post(NetworkListUpdate update) override;
    // Applies everything queued so far, in order; returns how many updates were applied.
    std::size_t drainInto(NetworkListModel& model);
    // Waits until something is queued, at most `timeout`; true when something is.
    bool waitForUpdate(std::chrono::milliseconds timeout);
    std::size_t size() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<NetworkListUpdate> updates_;
};
