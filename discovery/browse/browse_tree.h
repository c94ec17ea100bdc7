#pragma once

#include <cstddef>
#include <cstdint>

#include "dante/runtime/sdk_error.h"

struct db_browse;
struct db_browse_tree;
struct ConmonTxt;

// Service type bits of a browse's type mask and of a device's service flags.
inline constexpr std::uint32_t kDbTypeMediaDevice = 0x01;
inline constexpr std::uint32_t kDbTypeMediaChannel = 0x02;
inline constexpr std::uint32_t kDbTypeConmon = 0x04;
inline constexpr std::uint32_t kDbTypeSafeMode = 0x08;
inline constexpr std::uint32_t kDbTypeUpgradeMode = 0x10;
inline constexpr std::uint32_t kDbTypeVia = 0x20;

// Networks of a device: the configured two and the extra local host network.
inline constexpr int kDbNetworks = 3;
inline constexpr std::size_t kDbNameMax = 31;

struct db_browse_device {
    db_browse_tree* tree = nullptr;
    std::uint32_t serviceFlags = 0;
    std::uint32_t networkFlags[kDbNetworks] = {};
    char name[kDbNameMax + 1] = {};
    // The conmon service: first label of its resolved host, port (host order), TXT values.
    char conmonHost[kDbNameMax + 1] = {};
    std::uint16_t conmonPort = 0;
    std::uint8_t deviceId[8] = {};
    std::uint16_t processId = 0;
    std::uint8_t vendorId[8] = {};
    std::uint32_t vendorBroadcast = 0;
    std::uint8_t manufacturer[8] = {};
    std::uint8_t model[8] = {};
    std::uint32_t channels = 0;
};

enum DbChangeKind : int { kDbAdded = 0, kDbChanged = 1, kDbRemoved = 2 };
inline constexpr int kDbEventDevice = 0;

struct db_browse_event {
    int kind = kDbEventDevice;
    db_browse_device* device = nullptr;
};

using db_browse_device_fn = void (*)(db_browse* browse, const db_browse_event* event, int change);
using db_browse_changed_fn = void (*)(db_browse* browse);

// The devices, sorted by name (ASCII letters compared without case).
struct db_browse_tree {
    db_browse* owner = nullptr;
    db_browse_device** devices = nullptr;
    std::size_t count = 0;
    std::size_t capacity = 0;
    db_browse_device_fn onDevice = nullptr;
    db_browse_changed_fn onChanged = nullptr;
};

SdkError db_browse_tree_init(db_browse_tree* tree, db_browse* owner);
// Frees every device without events, and the array.
void db_browse_tree_free(db_browse_tree* tree);
// Frees every device without events; keeps the array.
void db_browse_tree_clear(db_browse_tree* tree);

db_browse_device* db_browse_tree_find(const db_browse_tree* tree, const char* name);
// The device of that name, a new one inserted at its place when absent (`*added` tells).
// INVALIDPARAMETER for an empty name or one of more than 31 characters, NOMEMORY.
SdkError db_browse_tree_get(db_browse_tree* tree, const char* name, db_browse_device** out,
                            bool* added);
// Takes the device out of the tree and frees it.
void db_browse_tree_remove(db_browse_tree* tree, db_browse_device* device);
// The same, after the device callback has been told of the removal.
void db_browse_tree_remove_notify(db_browse_tree* tree, db_browse_device* device);
// Removes every device, each with its removal event; whether there was any.
bool db_browse_tree_clear_notify(db_browse_tree* tree);

// Stores a resolved conmon service on `network`; calls the device callback (added or changed)
// when anything differed, and returns whether it did.
SdkError db_browse_tree_conmon_resolved(db_browse_tree* tree, const char* name, int network,
                                        const char* host, std::uint16_t port, const ConmonTxt& txt,
                                        bool* changed);
// The conmon service of `name` is gone from `network`. True when the tree changed.
bool db_browse_tree_conmon_lost(db_browse_tree* tree, const char* name, int network);

// Accessors: the conmon (else media) ids when present, else null; the conmon host.
const std::uint8_t* db_browse_device_get_manufacturer_id(const db_browse_device* device);
const std::uint8_t* db_browse_device_get_model_id(const db_browse_device* device);
const char* db_browse_device_get_name(const db_browse_device* device);
std::uint32_t db_browse_device_get_service_flags(const db_browse_device* device);
