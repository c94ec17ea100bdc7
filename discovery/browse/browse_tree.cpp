/*
 * Keeps the browse's devices in a pointer array sorted by name with ASCII letters folded, searched
 * by halving and grown by doubling, so lookup and insertion keep that order. Each device holds
 * per-network service bits whose OR is its service flags; conmon resolves set a network's bit with
 * host, port and TXT values, and conmon losses clear them and remove a device left with no
 * service. Those updates and the notify variants report each add, change or removal through
 * onDevice, while clear and free delete devices silently.
 */
#include "discovery/browse/browse_tree.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "discovery/browse/conmon_txt.h"

namespace {

constexpr std::size_t kInitialCapacity = 8;

// Only A to Z are folded to lower case, byte by byte; a shorter name sorts first, e.g. Amp before
// amp2, as its zero meets '2'.
int CompareNames(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y || x == 0) return x < y ? -1 : x > y ? 1 : 0;
    }
}

// The first index whose name is not below `name`.
std::size_t LowerBound(const db_browse_tree* tree, const char* name) {
    // Example: with alpha, Bravo, delta stored, looking for charlie ends at 2, the place it would
    // be inserted.
    std::size_t lo = 0, hi = tree->count;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (CompareNames(tree->devices[mid]->name, name) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

template <std::size_t N>
bool CopyIfDifferent(std::uint8_t (&field)[N], const std::uint8_t* value) {
    // Both helpers report whether the field changed, so callers can OR the results into one flag.
    if (std::memcmp(field, value, N) == 0) return false;
    std::memcpy(field, value, N);
    return true;
}

template <typename T>
bool SetIfDifferent(T& field, T value) {
    if (field == value) return false;
    field = value;
    return true;
}

// serviceFlags is the OR of the per-network flags and must be recomputed after any network bit
// changes.
void Recompute(db_browse_device* d) {
    d->serviceFlags = 0;
    for (std::uint32_t flags : d->networkFlags) d->serviceFlags |= flags;
}

void Notify(db_browse_tree* tree, db_browse_device* device, int change) {
    // With no device callback set, changes go unreported.
    if (tree->onDevice == nullptr) return;
    const db_browse_event event{kDbEventDevice, device};
    tree->onDevice(tree->owner, &event, change);
}

}  // namespace

SdkError db_browse_tree_init(db_browse_tree* tree, db_browse* owner) {
    *tree = db_browse_tree{};
    tree->owner = owner;
    tree->devices =
        static_cast<db_browse_device**>(std::calloc(kInitialCapacity, sizeof(db_browse_device*)));
    if (tree->devices == nullptr) return SdkError::NOMEMORY;
    tree->capacity = kInitialCapacity;
    return SdkError::SUCCESS;
}

void db_browse_tree_clear(db_browse_tree* tree) {
    for (std::size_t i = 0; i < tree->count; ++i) delete tree->devices[i];
    tree->count = 0;
}

void db_browse_tree_free(db_browse_tree* tree) {
    // After free, get can still grow the array afresh: capacity 0 restarts at 8 and realloc of
    // null allocates.
    if (tree->devices != nullptr) db_browse_tree_clear(tree);
    std::free(tree->devices);
    tree->devices = nullptr;
    tree->capacity = 0;
}

db_browse_device* db_browse_tree_find(const db_browse_tree* tree, const char* name) {
    const std::size_t at = LowerBound(tree, name);
    if (at < tree->count && CompareNames(tree->devices[at]->name, name) == 0)
        return tree->devices[at];
    return nullptr;
}

SdkError db_browse_tree_get(db_browse_tree* tree, const char* name, db_browse_device** out,
                            bool* added) {
    *added = false;
    const std::size_t length = std::strlen(name);
    if (length == 0 || length > kDbNameMax) return SdkError::INVALIDPARAMETER;
    const std::size_t at = LowerBound(tree, name);
    if (at < tree->count && CompareNames(tree->devices[at]->name, name) == 0) {
        *out = tree->devices[at];
        return SdkError::SUCCESS;
    }
    // A full array doubles, 8 to 16 to 32; when growing fails nothing has changed.
    if (tree->count == tree->capacity) {
        const std::size_t capacity = tree->capacity ? tree->capacity * 2 : kInitialCapacity;
        void* grown = std::realloc(tree->devices, capacity * sizeof(db_browse_device*));
        if (grown == nullptr) return SdkError::NOMEMORY;
        tree->devices = static_cast<db_browse_device**>(grown);
        tree->capacity = capacity;
    }
    auto* device = new (std::nothrow) db_browse_device;
    if (device == nullptr) return SdkError::NOMEMORY;
    device->tree = tree;
    std::memcpy(device->name, name, length + 1);
    // Shifts the entries from the insertion point one place up to keep the order, e.g. inserting
    // at 1 of 3 moves two pointers.
    std::memmove(tree->devices + at + 1, tree->devices + at,
                 (tree->count - at) * sizeof(db_browse_device*));
    tree->devices[at] = device;
    ++tree->count;
    *out = device;
    *added = true;
    return SdkError::SUCCESS;
}

void db_browse_tree_remove(db_browse_tree* tree, db_browse_device* device) {
    // Finds the device by pointer; one not in the tree is left alone and not freed.
    for (std::size_t i = 0; i < tree->count; ++i) {
        if (tree->devices[i] != device) continue;
        std::memmove(tree->devices + i, tree->devices + i + 1,
                     (tree->count - i - 1) * sizeof(db_browse_device*));
        --tree->count;
        delete device;
        return;
    }
}

void db_browse_tree_remove_notify(db_browse_tree* tree, db_browse_device* device) {
    // The callback is told before the removal so it still sees a live device.
    Notify(tree, device, kDbRemoved);
    db_browse_tree_remove(tree, device);
}

bool db_browse_tree_clear_notify(db_browse_tree* tree) {
    const bool any = tree->count != 0;
    while (tree->count != 0) db_browse_tree_remove_notify(tree, tree->devices[tree->count - 1]);
    return any;
}

SdkError db_browse_tree_conmon_resolved(db_browse_tree* tree, const char* name, int network,
                                        const char* host, std::uint16_t port, const ConmonTxt& txt,
                                        bool* changed) {
    *changed = false;
    db_browse_device* d = nullptr;
    bool added = false;
    const SdkError err = db_browse_tree_get(tree, name, &d, &added);
    if (err != SdkError::SUCCESS) return err;
    // A new device counts as a difference, so its first resolve is reported as added; all
    // differences below lead to one event.
    bool differs = added;
    differs |= SetIfDifferent(d->networkFlags[network], d->networkFlags[network] | kDbTypeConmon);
    Recompute(d);
    char label[kDbNameMax + 1] = {};
    // The host is cut to 31 characters in a zeroed buffer, so the stored copy is terminated and
    // compared whole.
    std::strncpy(label, host, kDbNameMax);
    if (std::strcmp(d->conmonHost, label) != 0) {
        std::memcpy(d->conmonHost, label, sizeof label);
        differs = true;
    }
    differs |= SetIfDifferent(d->conmonPort, port);
    differs |= CopyIfDifferent(d->deviceId, txt.deviceId);
    differs |= SetIfDifferent(d->processId, txt.processId);
    differs |= CopyIfDifferent(d->vendorId, txt.vendorId);
    differs |= SetIfDifferent(d->vendorBroadcast, txt.vendorBroadcast);
    differs |= CopyIfDifferent(d->manufacturer, txt.manufacturer);
    differs |= CopyIfDifferent(d->model, txt.model);
    differs |= SetIfDifferent(d->channels, txt.channels);
    if (differs) {
        *changed = true;
        Notify(tree, d, added ? kDbAdded : kDbChanged);
    }
    return SdkError::SUCCESS;
}

bool db_browse_tree_conmon_lost(db_browse_tree* tree, const char* name, int network) {
    db_browse_device* d = nullptr;
    // Scans linearly, comparing names byte for byte.
    for (std::size_t i = 0; i < tree->count && d == nullptr; ++i)
        if (std::strcmp(tree->devices[i]->name, name) == 0) d = tree->devices[i];
    // Nothing changes when the device is unknown or has no conmon service on that network.
    if (d == nullptr || (d->networkFlags[network] & kDbTypeConmon) == 0) return false;
    d->networkFlags[network] &= ~kDbTypeConmon;
    Recompute(d);
    // The conmon values are cleared only when no network still has the service; e.g. with conmon
    // on networks 0 and 1, losing it on 0 keeps them and reports a change.
    if ((d->serviceFlags & kDbTypeConmon) == 0) {
        d->conmonPort = 0;
        std::memset(d->deviceId, 0, 8);
        d->processId = 0;
        std::memset(d->vendorId, 0, 8);
        d->vendorBroadcast = 0;
        std::memset(d->manufacturer, 0, 8);
        std::memset(d->model, 0, 8);
        d->channels = 0;
    }
    // A device with no service on any network is reported removed and freed, so its pointer must
    // not be used afterwards.
    if (d->serviceFlags == 0) {
        d->conmonHost[0] = 0;
        Notify(tree, d, kDbRemoved);
        db_browse_tree_remove(tree, d);
    } else {
        Notify(tree, d, kDbChanged);
    }
    return true;
}

const std::uint8_t* db_browse_device_get_manufacturer_id(const db_browse_device* d) {
    // Null unless the device has conmon on some network and the id is not all zeros.
    if ((d->serviceFlags & kDbTypeConmon) && ConmonId8Present(d->manufacturer))
        return d->manufacturer;
    return nullptr;
}

const std::uint8_t* db_browse_device_get_model_id(const db_browse_device* d) {
    if ((d->serviceFlags & kDbTypeConmon) && ConmonId8Present(d->model)) return d->model;
    return nullptr;
}

const char* db_browse_device_get_name(const db_browse_device* d) {
    return d->conmonHost;
}
std::uint32_t db_browse_device_get_service_flags(const db_browse_device* d) {
    return d->serviceFlags;
}
