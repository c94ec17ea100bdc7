#include "bootloader/sequence/update_sequence.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "bootloader/sequence/block_packing.h"
#include "bootloader/sequence/sequence_state.h"
#include "bootloader/sequence/worker_reports.h"
#include "package/build_package.h"

namespace {

constexpr std::uint16_t kUpdateTransmissions = 5;
constexpr std::uint16_t kSpacingMs = 1000;
constexpr std::uint16_t kEraseSpacingMs = 10000;
constexpr std::uint16_t kDefaultsTransmissions = 2;
constexpr std::uint16_t kDefaultsSpacingMs = 5000;
constexpr std::int32_t kDefaultsProgress = 10;
constexpr std::size_t kModelNameBuffer = 128;

std::uint8_t InForm(std::uint8_t code) {
    return SequencedMode.load() ? Sequenced(code) : code;
}

void Pause(std::uint32_t ms) {
    SequenceClock().sleepMs(ms);
}

// statusExchange, telling a refusal from a silence.
StepFailure StatusStep(std::uint8_t code, std::uint16_t transmissions, std::uint16_t timeout_ms) {
    if (!GlobalSession.exchange(InForm(code), nullptr, 0, transmissions, timeout_ms))
        return StepFailure::Unanswered;
    if (GlobalSession.responseLength() == 4 && GlobalSession.response()[1] != 1)
        return StepFailure::Refused;
    return StepFailure::Unknown;  // accepted
}

StepOutcome Failed(UpdateStep step, StepFailure how) {
    return StepOutcome{step, static_cast<std::intptr_t>(how)};
}

std::uint16_t NextImageRecord(std::uint8_t* destination, std::size_t space) {
    return ApplicationImage.NextRecord(destination, space);
}

}  // namespace

bool statusExchange(std::uint8_t code, const std::uint8_t* data, int length,
                    std::uint16_t transmissions, std::uint16_t timeout_ms) {
    if (!GlobalSession.exchange(InForm(code), data, length, transmissions, timeout_ms))
        return false;
    if (GlobalSession.responseLength() == 4) return GlobalSession.response()[1] == 1;
    return true;
}

bool checkIdentity(const std::uint8_t* answer, std::size_t length) {
    if (length < 5) return false;
    const std::uint16_t version = static_cast<std::uint16_t>(answer[1] << 8 | answer[2]);
    if (length < 7) return false;
    // The name runs from byte 4 up to the CRC and is read as zero-terminated text in a
    // 128-byte buffer. A longer name cannot be our model; refusing it also keeps the copy
    // inside the buffer.
    const std::size_t nameBytes = length - 6;
    if (nameBytes >= kModelNameBuffer) return false;
    char name[kModelNameBuffer] = {};
    std::memcpy(name, answer + 4, nameBytes);
    if (std::strcmp(name, kBuildModel) != 0) return false;
    return version <= kNewestBootloader;
}

StepOutcome checkImage(std::size_t routeLimit) {
    ApplicationImage.ResetReadout();
    const PackingReport packing =
        CheckPacking(NextImageRecord, std::min(routeLimit, kFrameBufferBytes));
    ApplicationImage.ResetReadout();
    if (packing.dataRecords == 0) return StepOutcome{UpdateStep::NoImageData, 0};
    if (packing.firstOversizedBlock != 0)
        return StepOutcome{UpdateStep::BlockTooLarge,
                           static_cast<std::intptr_t>(packing.firstOversizedBlock)};
    return {};
}

StepOutcome programImage(WindowHandle window) {
    ReportProgressText(window, ids::kApplication);
    StepFailure how = StatusStep(EraseApplication, kUpdateTransmissions, kEraseSpacingMs);
    if (how != StepFailure::Unknown) return Failed(UpdateStep::Erase, how);
    ApplicationImage.ResetReadout();
    std::uint32_t last = ApplicationImage.RecordsHandedOut;
    how = StatusStep(ProgramStart, kUpdateTransmissions, kSpacingMs);
    if (how != StepFailure::Unknown) return Failed(UpdateStep::ProgramStart, how);

    std::array<std::uint8_t, kBlockBytes> block;
    for (;;) {
        const std::size_t length = FillBlock(NextImageRecord, block.data());
        if (length == 0) {
            how = StatusStep(ProgramEnd, kUpdateTransmissions, kSpacingMs);
            if (how != StepFailure::Unknown) return Failed(UpdateStep::ProgramEnd, how);
            return {};
        }
        if (!GlobalSession.exchange(InForm(ProgramRecords), block.data(), static_cast<int>(length),
                                    kUpdateTransmissions, kSpacingMs))
            return Failed(UpdateStep::Records, StepFailure::Unanswered);
        // The unit accepts a block with 1 in the first payload byte; an answer without any
        // payload is no acceptance (its byte 1 would be the CRC).
        if (GlobalSession.responseLength() < 4 || GlobalSession.response()[1] != 1)
            return Failed(UpdateStep::Records, StepFailure::Refused);
        ProgressDone += static_cast<std::int32_t>(ApplicationImage.RecordsHandedOut - last);
        last = ApplicationImage.RecordsHandedOut;
        Report(window, UM_PROGRESS_POSITION, static_cast<std::uintptr_t>(ProgressDone.load()));
    }
}

StepOutcome restoreDefaults(WindowHandle window) {
    ReportProgressText(window, ids::kFactoryDefaults);
    const StepFailure how = StatusStep(FactoryDefaults, kDefaultsTransmissions, kDefaultsSpacingMs);
    if (how != StepFailure::Unknown) return Failed(UpdateStep::FactoryDefaults, how);
    ProgressDone += kDefaultsProgress;
    Report(window, UM_PROGRESS_POSITION, static_cast<std::uintptr_t>(ProgressDone.load()));
    return {};
}

namespace {

enum class Outcome { Succeeded, Failed, NotAccepted };

// Everything between opening the session and closing it; the caller ends every path alike.
Outcome RunUpdate(WindowHandle window, StepOutcome* failure) {
    GlobalSession.open();  // a failed open shows as an unanswered ReadBootInfo
    if (!GlobalSession.exchange(ReadBootInfo, nullptr, 0, kUpdateTransmissions, kSpacingMs)) {
        Report(window, UM_NO_RESPONSE);
        return Outcome::NotAccepted;
    }
    // A bootloader that sends the extra byte after its version understands sequenced commands.
    if (GlobalSession.responseLength() >= 6) SequencedMode = 1;
    if (!checkIdentity(GlobalSession.response(), GlobalSession.responseLength())) {
        Report(window, UM_WRONG_RESPONSE);
        return Outcome::NotAccepted;
    }
    // Version 0: the unit runs its application, which ignores every bootloader command. Sent
    // on regardless, the erase would only be repeated into silence until its budget ran out.
    if (GlobalSession.response()[1] == 0 && GlobalSession.response()[2] == 0) {
        *failure = StepOutcome{UpdateStep::NotInBootloader, 0};
        return Outcome::Failed;
    }
    const bool updateFirmware = UpdateFirmwareFlag.load() != 0;
    const bool factoryDefaults = FactoryDefaultsFlag.load() != 0;
    const bool programs = updateFirmware && HasImage.load();
    // Nothing is erased unless every block can then be sent: an image that cannot be framed
    // for this route, or that holds no data, would leave the unit without an application.
    if (programs) {
        Transport* route = GlobalSession.transport();
        *failure = checkImage(route ? route->largestMessage() : kFrameBufferBytes);
        if (failure->step != UpdateStep::Unnamed) return Outcome::Failed;
    }
    // Read for the unit's sake; the answer changes nothing here.
    GlobalSession.exchange(InForm(ReadApplicationVersion), nullptr, 0, kUpdateTransmissions,
                           kSpacingMs);

    ProgressTotal = static_cast<std::int32_t>(updateFirmware ? ApplicationImage.RecordCount : 0) +
                    (factoryDefaults ? kDefaultsProgress : 0);
    Windows().send(window, UM_PROGRESS_RANGE, 0, ProgressTotal.load());
    ProgressDone = 0;

    if (programs) {
        *failure = programImage(window);
        if (failure->step != UpdateStep::Unnamed) return Outcome::Failed;
    }
    Pause(kPauseBeforeDefaultsMs);
    if (factoryDefaults) {
        *failure = restoreDefaults(window);
        if (failure->step != UpdateStep::Unnamed) return Outcome::Failed;
    }
    Pause(kPauseSettleMs);
    // The unit leaves its bootloader without answering; the session sends this once.
    GlobalSession.exchange(InForm(RunApplication), nullptr, 0, 1, kSpacingMs);
    return Outcome::Succeeded;
}

}  // namespace

unsigned bootload_thread(UnitRequest* request) {
    if (request == nullptr) return 0;
    SequencedMode = 0;
    ProgressTotal = 0;
    const WindowHandle window = request->window;
    GlobalSession.attachTransport(std::move(request->transport));
    ApplicationImage.ResetReadout();
    ReportProgressText(window, ids::kInitializing);

    StepOutcome failure;
    const Outcome outcome = RunUpdate(window, &failure);
    GlobalSession.close();
    if (outcome == Outcome::Succeeded) Report(window, UM_UPDATE_SUCCEEDED);
    if (outcome == Outcome::Failed)
        Report(window, UM_UPDATE_FAILED, static_cast<std::uintptr_t>(failure.step), failure.detail);
    Pause(kPauseSettleMs);
    return 0;
}
