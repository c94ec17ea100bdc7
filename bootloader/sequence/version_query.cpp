#include "bootloader/sequence/version_query.h"

#include <memory>
#include <vector>

#include "bootloader/sequence/sequence_state.h"
#include "bootloader/sequence/update_sequence.h"
#include "bootloader/sequence/worker_reports.h"

namespace {

constexpr std::uint16_t kTransmissions = 5;
constexpr std::uint16_t kQuerySpacingMs = 500;
constexpr std::uint16_t kExitSpacingMs = 1000;
constexpr std::intptr_t kNoVersion = -1;

void ReportNoUnit(WindowHandle window) {
    Report(window, UM_NO_BOOTLOADER);
    Report(window, UM_APPLICATION_VERSION, 0, kNoVersion);
    Report(window, UM_ENABLE_ENTER_BOOTLOAD, 0);
    Report(window, UM_ENABLE_EXIT_BOOTLOAD, 0);
    Report(window, UM_ENABLE_UPDATE, 0);
}

// The application version of the last answer, when it holds the four bytes of one.
bool ReadApplicationVersionAnswer(BootloaderSession& session, std::uint32_t* version) {
    if (!session.exchange(ReadApplicationVersion, nullptr, 0, kTransmissions, kQuerySpacingMs))
        return false;
    // command, four bytes least significant first, CRC: a shorter answer holds no version.
    if (session.responseLength() < 7) return false;
    const std::uint8_t* r = session.response();
    *version = static_cast<std::uint32_t>(r[1]) | static_cast<std::uint32_t>(r[2]) << 8 |
               static_cast<std::uint32_t>(r[3]) << 16 | static_cast<std::uint32_t>(r[4]) << 24;
    return true;
}

// A unit that names a model in its ReadBootInfo answer, and not one this build may program
// (another name, or a newer bootloader): the update would refuse it before its erase, so it is
// offered neither Update nor Enter Bootload. A bare answer without a name is left to the
// update's own check.
bool OtherModel(const std::uint8_t* answer, std::size_t length) {
    return length >= 7 && !checkIdentity(answer, length);
}

void ReportOtherModel(WindowHandle window, const std::uint8_t* answer, std::size_t length) {
    Windows().post(
        window,
        WindowMessage(UM_OTHER_MODEL, 0, 0,
                      MessagePayload::Of(std::vector<std::uint8_t>(answer, answer + length))));
}

void ReportBootloader(BootloaderSession& session, WindowHandle window, std::uint16_t version,
                      bool otherModel) {
    Report(window, UM_BOOTLOADER_VERSION, version);
    Report(window, UM_ENABLE_ENTER_BOOTLOAD, 0);
    // Whatever it is, a unit in its bootloader can always be sent back to its application.
    Report(window, UM_ENABLE_EXIT_BOOTLOAD, 1);
    std::uint32_t application = 0;
    if (ReadApplicationVersionAnswer(session, &application)) {
        Report(window, UM_APPLICATION_VERSION, 0, VersionParam(application));
        Report(window, UM_ENABLE_UPDATE, otherModel ? 0 : 1);
    } else {
        Report(window, UM_APPLICATION_VERSION, 0, kNoVersion);
        Report(window, UM_ENABLE_UPDATE, 0);
    }
}

void ReportApplication(BootloaderSession& session, const UnitRequest& request, bool otherModel) {
    const WindowHandle window = request.window;
    Report(window, UM_NO_BOOTLOADER);
    std::uint32_t application = 0;
    if (ReadApplicationVersionAnswer(session, &application) && application != 0)
        Report(window, UM_APPLICATION_VERSION, 0, VersionParam(application));
    else
        Report(window, UM_APPLICATION_VERSION, 0, kNoVersion);
    Report(window, UM_ENABLE_UPDATE, 0);
    if (request.mode == kQueryOnly) {
        Report(window, UM_ENABLE_ENTER_BOOTLOAD, otherModel ? 0 : 1);
        Report(window, UM_ENABLE_EXIT_BOOTLOAD, 0);
    }
    Report(window, UM_ENABLE_UPDATE, 0);
    // Another model is never restarted into a bootloader this build cannot program.
    if (request.mode == kQueryAndEnterBootload && !otherModel) {
        if (session.exchange(EnterBootload, nullptr, 0, kTransmissions, kQuerySpacingMs)) {
            // The unit restarts into its bootloader meanwhile.
            SequenceClock().sleepMs(kPauseEnterBootloadMs);
            Report(window, UM_ENTER_BOOTLOAD_RESULT, 1);
        } else {
            Report(window, UM_ENTER_BOOTLOAD_RESULT, 0);
        }
        Report(window, UM_REQUERY_BOOTLOAD);
    }
}

}  // namespace

void RunVersionQuery(UnitRequest& request) {
    const WindowHandle window = request.window;
    Report(window, UM_ENABLE_ENTER_BOOTLOAD, 0);
    Report(window, UM_ENABLE_EXIT_BOOTLOAD, 0);
    // A session of its own, so the query never shares state with the update or exit worker.
    auto session = std::make_unique<BootloaderSession>(SequenceClock());
    session->attachTransport(std::move(request.transport));
    // An answer too short to hold a version tells nothing of the unit's mode: reported as no
    // unit, like no answer.
    if (!session->open() ||
        !session->exchange(ReadBootInfo, nullptr, 0, kTransmissions, kQuerySpacingMs) ||
        session->responseLength() < 5) {
        ReportNoUnit(window);
    } else {
        // A copy: the exchanges that follow reuse the session's answer buffer.
        const std::vector<std::uint8_t> bootInfo(session->response(),
                                                 session->response() + session->responseLength());
        const std::uint16_t version = static_cast<std::uint16_t>(bootInfo[1] << 8 | bootInfo[2]);
        const bool otherModel = OtherModel(bootInfo.data(), bootInfo.size());
        if (version != 0)
            ReportBootloader(*session, window, version, otherModel);
        else
            ReportApplication(*session, request, otherModel);
        if (otherModel) ReportOtherModel(window, bootInfo.data(), bootInfo.size());
        session->close();
    }
    Report(window, UM_QUERY_DONE);
    session.reset();  // destroys the transport
}

unsigned exit_bootload_thread(UnitRequest* request) {
    if (request == nullptr) return 0;
    SequencedMode = 0;
    const WindowHandle window = request->window;
    GlobalSession.attachTransport(std::move(request->transport));
    GlobalSession.open();  // a failed open shows as an unanswered ReadBootInfo
    if (!GlobalSession.exchange(ReadBootInfo, nullptr, 0, kTransmissions, kExitSpacingMs)) {
        Report(window, UM_NO_RESPONSE);
        Report(window, UM_EXIT_BOOTLOAD_RESULT, 0);
    } else {
        if (GlobalSession.responseLength() >= 6) SequencedMode = 1;
        // No model check: leaving the bootloader writes nothing, and refusing it would strand a
        // unit of another model (or with a newer bootloader) there for good.
        // The unit leaves its bootloader without having to answer; the session sends it once.
        const std::uint8_t code = SequencedMode.load() ? Sequenced(ExitBootload)
                                                       : static_cast<std::uint8_t>(ExitBootload);
        GlobalSession.exchange(code, nullptr, 0, kTransmissions, kExitSpacingMs);
        GlobalSession.close();
        Report(window, UM_EXIT_BOOTLOAD_RESULT, 1);
        SequenceClock().sleepMs(kPauseSettleMs);
        return 0;
    }
    GlobalSession.close();
    SequenceClock().sleepMs(kPauseSettleMs);
    return 0;
}
