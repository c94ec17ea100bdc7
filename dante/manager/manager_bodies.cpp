/*
 * Lays out and parses the bodies of the manager's messages on top of BodyWriter and BodyReader.
 * Each Write function puts a root list at offset 0 and fills its slots with plain values or with
 * offsets of nested lists, strings, 32-bit values and byte runs. Shared helpers write and read
 * interface lists, interface sets and process lists. Each Read function walks the same slots, caps
 * counts at the record's array sizes, and ReadOptions, ReadState and ReadConfigRequest build into
 * a local record that is copied out only when the whole body has read. ManagerDatagram::seal then
 * writes the header in front with the total length.
 */
#include "dante/manager/manager_bodies.h"

#include <algorithm>

namespace {

// This is passed as `maxUnits` when interface names are read.
constexpr std::size_t kWireNameUnits = kInterfaceNameUnits - 1;  // units read of a name

// Evaluates `expr` once and returns its error from the enclosing function unless it is SUCCESS.
#define RF_TRY(expr)                                                        \
    do {                                                                    \
        if (SdkError rf_e = (expr); rf_e != SdkError::SUCCESS) return rf_e; \
    } while (0)

using Slot = BodyWriter::Slot;

// An interface list: one list per interface, [name (wide string), MAC (6 bytes)].
SdkError WriteInterfaces(BodyWriter& body, Slot slot, const InterfaceEntry* entries,
                         std::uint16_t count) {
    // Each interface gets its own two-slot list, which is reserved before its name and MAC so that
    // the slots can point forward to them.
    std::uint16_t list = 0;
    RF_TRY(body.list(slot, count, &list));
    for (std::uint16_t i = 0; i < count; ++i) {
        std::uint16_t item = 0;
        RF_TRY(body.list({list, i}, 2, &item));
        RF_TRY(body.wideString({item, 0}, InterfaceName(entries[i])));
        RF_TRY(body.bytes({item, 1}, entries[i].mac.data(), entries[i].mac.size()));
    }
    return SdkError::SUCCESS;
}

// An interface set: a list of one slot pointing to an interface list.
SdkError WriteSet(BodyWriter& body, Slot slot, const InterfaceSet& set) {
    std::uint16_t list = 0;
    RF_TRY(body.list(slot, 1, &list));
    // At most kMaxSetInterfaces entries are written, whatever `set.count` claims.
    const auto count = std::min<std::uint16_t>(set.count, kMaxSetInterfaces);
    return WriteInterfaces(body, {list, 0}, set.interfaces.data(), count);
}

SdkError ReadInterfaces(const BodyReader& body, std::uint16_t offset, std::size_t max,
                        InterfaceEntry* entries, std::uint16_t* count) {
    BodyReader::List list;
    RF_TRY(body.list(offset, &list));
    // Entries past `max` are ignored rather than refused, so `entries` must hold `max` items.
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(list.count, max));
    for (std::uint16_t i = 0; i < n; ++i) {
        BodyReader::List item;
        RF_TRY(body.listAt(list, i, &item));
        std::uint16_t name = 0, mac = 0;
        RF_TRY(body.slot(item, 0, &name));
        RF_TRY(body.slot(item, 1, &mac));
        InterfaceEntry& entry = entries[i];
        RF_TRY(body.wideString(name, kWireNameUnits, entry.name.data(), entry.name.size()));
        RF_TRY(body.bytes(mac, entry.mac.data(), entry.mac.size()));
    }
    *count = n;
    return SdkError::SUCCESS;
}

SdkError ReadSet(const BodyReader& body, std::uint16_t offset, InterfaceSet* set) {
    *set = InterfaceSet{};
    // Offset 0 is the root list, so 0 here means no set was written.
    if (offset == 0) return SdkError::SUCCESS;
    BodyReader::List list;
    RF_TRY(body.list(offset, &list));
    std::uint16_t interfaces = 0;
    RF_TRY(body.slot(list, 0, &interfaces));
    return ReadInterfaces(body, interfaces, kMaxSetInterfaces, set->interfaces.data(), &set->count);
}

SdkError ReadProcesses(const BodyReader& body, std::uint16_t offset, ManagerState* state) {
    if (offset == 0) return SdkError::SUCCESS;
    BodyReader::List list;
    RF_TRY(body.list(offset, &list));
    // Processes past kMaxProcesses are ignored.
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(list.count, kMaxProcesses));
    for (std::uint16_t i = 0; i < n; ++i) {
        BodyReader::List item;
        RF_TRY(body.listAt(list, i, &item));
        std::uint16_t name = 0, id = 0, flag = 0;
        RF_TRY(body.slot(item, 0, &name));
        RF_TRY(body.slot(item, 1, &id));
        RF_TRY(body.slot(item, 2, &flag));
        ProcessEntry& entry = state->processes[i];
        RF_TRY(body.string(name, entry.name.data(), entry.name.size()));
        RF_TRY(body.u32(id, &entry.processId));
        // Any nonzero slot value counts as set.
        entry.flag = flag != 0;
    }
    state->processCount = n;
    return SdkError::SUCCESS;
}

}  // namespace

void ManagerDatagram::seal(ManagerHeader header, std::size_t bodySize) {
    // The length counts the header and the body together and is stored in 16 bits.
    size = kManagerHeaderSize + bodySize;
    header.length = static_cast<std::uint16_t>(size);
    EncodeManagerHeader(header, bytes.data());
}

SdkError WriteConnectRequest(BodyWriter& body, std::string_view appName, std::uint32_t processId) {
    RF_TRY(body.root(3));
    RF_TRY(body.string({0, 0}, appName));
    RF_TRY(body.u32({0, 1}, processId));
    // Slot 2 carries the value 0.
    body.value({0, 2}, 0);
    return SdkError::SUCCESS;
}

SdkError WriteConnectResponse(BodyWriter& body, const ManagerVersion& version) {
    RF_TRY(body.root(4));
    // Each version part is held directly in its slot, not behind an offset.
    body.value({0, 0}, version.major);
    body.value({0, 1}, version.minor);
    body.value({0, 2}, version.bugfix);
    body.value({0, 3}, version.build);
    return SdkError::SUCCESS;
}

SdkError WriteOptions(BodyWriter& body, const ManagerOptions& options) {
    RF_TRY(body.root(1));
    const auto count = std::min<std::uint16_t>(options.count, kMaxOptions);
    return WriteInterfaces(body, {0, 0}, options.interfaces.data(), count);
}

SdkError WriteState(BodyWriter& body, const ManagerState& state) {
    RF_TRY(body.root(5));
    body.value({0, 0}, state.status);
    RF_TRY(body.string({0, 1}, FixedText(state.deviceName)));
    RF_TRY(WriteSet(body, {0, 2}, state.current));
    // The pending set is written only while the status is changing. Otherwise slot 3 stays 0, and
    // the reading side then gets an empty set.
    if (state.status == kSystemStatusChanging) RF_TRY(WriteSet(body, {0, 3}, state.pending));
    std::uint16_t list = 0;
    const auto count = std::min<std::uint16_t>(state.processCount, kMaxProcesses);
    // The process list follows the same pattern as interfaces: a three-slot list per process
    // holding a name, an id and a plain flag value.
    RF_TRY(body.list({0, 4}, count, &list));
    for (std::uint16_t i = 0; i < count; ++i) {
        const ProcessEntry& p = state.processes[i];
        std::uint16_t item = 0;
        RF_TRY(body.list({list, i}, 3, &item));
        RF_TRY(body.string({item, 0}, FixedText(p.name)));
        RF_TRY(body.u32({item, 1}, p.processId));
        body.value({item, 2}, p.flag ? 1 : 0);
    }
    return SdkError::SUCCESS;
}

SdkError WriteConfigRequest(BodyWriter& body, const ConfigRequest& config) {
    RF_TRY(body.root(3));
    body.value({0, 0}, config.flags);
    // Each optional part is written only when its flag bit is set. Otherwise its slot stays 0.
    if (config.flags & kConfigHasInterfaces) RF_TRY(WriteSet(body, {0, 1}, config.interfaces));
    if (config.flags & kConfigHasLock) body.value({0, 2}, config.lock ? 1 : 0);
    return SdkError::SUCCESS;
}

SdkError ReadConnectRequest(const BodyReader& body, std::string* appName,
                            std::uint32_t* processId) {
    BodyReader::List root;
    RF_TRY(body.list(0, &root));
    std::uint16_t name = 0, id = 0;
    RF_TRY(body.slot(root, 0, &name));
    RF_TRY(body.slot(root, 1, &id));
    // Names longer than kAppNameChars - 1 characters are cut.
    char text[kAppNameChars];
    RF_TRY(body.string(name, text, sizeof text));
    RF_TRY(body.u32(id, processId));
    *appName = FixedText(text, sizeof text);
    return SdkError::SUCCESS;
}

SdkError ReadConnectResponse(const BodyReader& body, ManagerVersion* version) {
    BodyReader::List root;
    RF_TRY(body.list(0, &root));
    std::uint16_t v[4];
    for (std::uint16_t i = 0; i < 4; ++i) RF_TRY(body.slot(root, i, &v[i]));
    // Major and minor are narrowed to 8 bits, so only the low byte of each slot is kept.
    version->major = static_cast<std::uint8_t>(v[0]);
    version->minor = static_cast<std::uint8_t>(v[1]);
    version->bugfix = v[2];
    version->build = v[3];
    return SdkError::SUCCESS;
}

SdkError ReadOptions(const BodyReader& body, ManagerOptions* options) {
    ManagerOptions read;
    BodyReader::List root;
    RF_TRY(body.list(0, &root));
    std::uint16_t interfaces = 0;
    RF_TRY(body.slot(root, 0, &interfaces));
    RF_TRY(ReadInterfaces(body, interfaces, kMaxOptions, read.interfaces.data(), &read.count));
    *options = read;
    return SdkError::SUCCESS;
}

SdkError ReadState(const BodyReader& body, ManagerState* state) {
    ManagerState read;
    BodyReader::List root;
    RF_TRY(body.list(0, &root));
    std::uint16_t name = 0, current = 0, pending = 0, processes = 0;
    // The status is a plain value in slot 0.
    RF_TRY(body.slot(root, 0, &read.status));
    RF_TRY(body.slot(root, 1, &name));
    RF_TRY(body.slot(root, 2, &current));
    RF_TRY(body.slot(root, 3, &pending));
    RF_TRY(body.slot(root, 4, &processes));
    // A name offset of 0 leaves the device name at its default.
    if (name != 0) RF_TRY(body.string(name, read.deviceName.data(), read.deviceName.size()));
    RF_TRY(ReadSet(body, current, &read.current));
    RF_TRY(ReadSet(body, pending, &read.pending));
    RF_TRY(ReadProcesses(body, processes, &read));
    *state = read;
    return SdkError::SUCCESS;
}

SdkError ReadConfigRequest(const BodyReader& body, ConfigRequest* config) {
    ConfigRequest read;
    BodyReader::List root;
    RF_TRY(body.list(0, &root));
    std::uint16_t set = 0, lock = 0;
    RF_TRY(body.slot(root, 0, &read.flags));
    RF_TRY(body.slot(root, 1, &set));
    RF_TRY(body.slot(root, 2, &lock));
    // The set slot is only followed when the flag says it is present, and the lock slot is only
    // used when its flag says so.
    if (read.flags & kConfigHasInterfaces) RF_TRY(ReadSet(body, set, &read.interfaces));
    if (read.flags & kConfigHasLock) read.lock = lock != 0;
    *config = read;
    return SdkError::SUCCESS;
}
