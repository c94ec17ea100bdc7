#include "bootloader/sequence/version_query.h"

#include <memory>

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

void ReportBootloader(BootloaderSession& session, WindowHandle window, std::uint16_t version) {
    Report(window, UM_BOOTLOADER_VERSION, version);
    Report(window, UM_ENABLE_ENTER_BOOTLOAD, 0);
    Report(window, UM_ENABLE_EXIT_BOOTLOAD, 1);
    std::uint32_t application = 0;
    if (ReadApplicationVersionAnswer(session, &application)) {
        Report(window, UM_APPLICATION_VERSION, 0, VersionParam(application));
        Report(window, UM_ENABLE_UPDATE, 1);
    } else {
        Report(window, UM_APPLICATION_VERSION, 0, kNoVersion);
        Report(window, UM_ENABLE_UPDATE, 0);
    }
}

void ReportApplication(BootloaderSession& session, const UnitRequest& request) {
    const WindowHandle window = request.window;
    Report(window, UM_NO_BOOTLOADER);
    std::uint32_t application = 0;
    if (ReadApplicationVersionAnswer(session, &application) && application != 0)
        Report(window, UM_APPLICATION_VERSION, 0, VersionParam(application));
    else
        Report(window, UM_APPLICATION_VERSION, 0, kNoVersion);
    Report(window, UM_ENABLE_UPDATE, 0);
    if (request.mode == kQueryOnly) {
        Report(window, UM_ENABLE_ENTER_BOOTLOAD, 1);
        Report(window, UM_ENABLE_EXIT_BOOTLOAD, 0);
    }
    Report(window, UM_ENABLE_UPDATE, 0);
    if (request.mode == kQueryAndEnterBootload) {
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
        const std::uint8_t* r = session->response();
        const std::uint16_t version = static_cast<std::uint16_t>(r[1] << 8 | r[2]);
        if (version != 0)
            ReportBootloader(*session, window, version);
        else
            ReportApplication(*session, request);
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
        if (!checkIdentity(GlobalSession.response(), GlobalSession.responseLength())) {
            Report(window, UM_WRONG_RESPONSE);
            Report(window, UM_EXIT_BOOTLOAD_RESULT, 0);
        } else {
            // The unit leaves its bootloader without having to answer; the session sends it once.
            const std::uint8_t code = SequencedMode.load()
                                          ? Sequenced(ExitBootload)
                                          : static_cast<std::uint8_t>(ExitBootload);
            GlobalSession.exchange(code, nullptr, 0, kTransmissions, kExitSpacingMs);
            GlobalSession.close();
            Report(window, UM_EXIT_BOOTLOAD_RESULT, 1);
            SequenceClock().sleepMs(kPauseSettleMs);
            return 0;
        }
    }
    GlobalSession.close();
    SequenceClock().sleepMs(kPauseSettleMs);
    return 0;
}
