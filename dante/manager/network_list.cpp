/*
 * Turns manager records into list updates and applies them to the window's model, and provides the
 * queue that carries updates between threads. MakeFillUpdate and MakeSelectUpdate produce plain
 * values on the Dante side. NetworkListQueue::post holds its mutex only to append, and drainInto
 * swaps the queue out under the lock and applies the updates after releasing it. The model keeps
 * the last name the manager reported, so a Fill that replaces every item can select that name
 * again.
 */
#include "dante/manager/network_list.h"

#include <algorithm>

namespace {

// Only ASCII A–Z are lowered. Every other unit compares by its raw value.
char16_t Fold(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// The list's order: by text, ignoring the case of ASCII letters.
int CompareText(std::u16string_view a, std::u16string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t x = Fold(a[i]), y = Fold(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    // With equal common parts, the shorter text sorts first: "eth" before "eth0".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

// The leading "None" is always present, so a list with no options still holds one item.
NetworkListUpdate MakeFillUpdate(const ManagerOptions& options) {
    NetworkListUpdate update;
    update.kind = NetworkListUpdate::Kind::Fill;
    update.items.push_back({std::u16string(kNoneNetwork), std::nullopt});
    // Clamping keeps a count larger than the array from reading past it.
    const std::size_t count = std::min<std::size_t>(options.count, kMaxOptions);
    for (std::size_t i = 0; i < count; ++i) {
        const InterfaceEntry& entry = options.interfaces[i];
        const std::u16string_view name = InterfaceName(entry);
        if (name.empty()) {
            update.items.push_back({std::u16string(kNoneNetwork), std::nullopt});
        } else {
            update.items.push_back({std::u16string(name), entry.mac});
        }
    }
    update.enabled = count > 0;
    return update;
}

std::optional<NetworkListUpdate> MakeSelectUpdate(const ManagerState& state) {
    // While the status is Changing, the pending set is what the manager is moving to, so that set
    // is shown.
    const InterfaceSet& set = state.status == kSystemStatusChanging ? state.pending : state.current;
    // Unknown, or an empty set, posts nothing and leaves the selection as it is.
    if (state.status == kSystemStatusUnknown || set.count == 0) return std::nullopt;
    NetworkListUpdate update;
    update.kind = NetworkListUpdate::Kind::Select;
    // Only the first (primary) interface is shown. An empty name later selects "None".
    update.name = std::u16string(InterfaceName(set.interfaces[0]));
    return update;
}

bool NetworkListModel::apply(const NetworkListUpdate& update) {
    if (update.kind == NetworkListUpdate::Kind::Select) return select(update.name);
    // Lost changes nothing in the items or selection, so it always reports false.
    if (update.kind == NetworkListUpdate::Kind::Lost) {
        managerAnswers_ = false;
        return false;
    }
    managerAnswers_ = true;
    // The snapshots let a Fill that rebuilds identical items, selection and state report no
    // change.
    const auto before = items_;
    const int selected = selection_;
    const bool enabled = enabled_;
    fill(update.items, update.enabled);
    return before != items_ || selected != selection_ || enabled != enabled_;
}

// This is an insertion sort: each item goes before the first existing item that compares greater.
// Example: ["None", "eth1", "None", "ETH0"] becomes ETH0, eth1, None, None.
void NetworkListModel::fill(const std::vector<NetworkListItem>& items, bool enabled) {
    items_.clear();
    // The selection is cleared first, so it stays -1 unless the reported name is found again.
    selection_ = -1;
    for (const NetworkListItem& item : items) {
        const auto at = std::find_if(
            items_.begin(), items_.end(),
            [&](const NetworkListItem& other) { return CompareText(item.text, other.text) < 0; });
        items_.insert(at, item);
    }
    enabled_ = enabled;
    if (reported_) {
        // The copy keeps the argument apart from reported_, which select overwrites.
        const std::u16string name = *reported_;
        select(name);
    }
}

bool NetworkListModel::select(std::u16string_view name) {
    // The name is remembered even when no item matches, so a later fill can show it.
    reported_ = std::u16string(name);
    const std::u16string_view text = name.empty() ? kNoneNetwork : name;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].text != text) continue;
        // Reselecting the item already shown counts as no change.
        if (selection_ == static_cast<int>(i)) return false;
        selection_ = static_cast<int>(i);
        return true;
    }
    return false;
}

bool NetworkListModel::setSelection(int index) {
    // Index -1 is allowed and clears the selection. This choice does not touch reported_.
    if (index < -1 || index >= static_cast<int>(items_.size()) || index == selection_) return false;
    selection_ = index;
    return true;
}

std::vector<std::u16string> NetworkListModel::texts() const {
    std::vector<std::u16string> texts;
    for (const NetworkListItem& item : items_) texts.push_back(item.text);
    return texts;
}

std::optional<std::u16string> NetworkListModel::selectedNetwork() const {
    if (selection_ < 0) return std::nullopt;
    const std::u16string& text = items_[static_cast<std::size_t>(selection_)].text;
    // Both the leading "None" and an unnamed option's "None" map to "".
    return text == kNoneNetwork ? std::u16string() : text;
}

void NetworkListQueue::post(NetworkListUpdate update) {
    {
        std::lock_guard lock(mutex_);
        updates_.push_back(std::move(update));
    }
    // The notification comes after the lock is released, so a woken waiter does not block on the
    // mutex.
    posted_.notify_all();
}

std::size_t NetworkListQueue::drainInto(NetworkListModel& model) {
    std::deque<NetworkListUpdate> updates;
    {
        std::lock_guard lock(mutex_);
        // The swap empties the shared queue at once. The updates are applied without the lock, so
        // post on another thread never waits for the model.
        updates.swap(updates_);
    }
    for (const NetworkListUpdate& update : updates) model.apply(update);
    // The count includes updates that changed nothing.
    return updates.size();
}

bool NetworkListQueue::waitForUpdate(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wakeups, and returns true at once if updates are
    // already queued.
    return posted_.wait_for(lock, timeout, [this] { return !updates_.empty(); });
}

std::size_t NetworkListQueue::size() const {
    std::lock_guard lock(mutex_);
    return updates_.size();
}
