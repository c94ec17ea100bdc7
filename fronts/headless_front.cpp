#include "fronts/headless_front.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "bootloader/sequence/sequence_state.h"
#include "bootloader/sequence/unit_request_queue.h"
#include "bootloader/sequence/update_sequence.h"
#include "bootloader/sequence/version_query.h"
#include "common/text_conversion.h"
#include "messages/message_queue.h"
#include "messages/unit_request.h"
#include "messages/window_message_ids.h"
#include "messages/window_registry.h"

namespace {

constexpr std::chrono::milliseconds kPumpStep{100};
// Posted by the front's own worker thread when the worker has ended, so the pump need not wait
// out its step to notice. No window message has the number 0.
constexpr std::uint32_t kWorkerEnded = 0;

// The stand-in main window: registered for the lifetime of one operation.
class HeadlessWindow {
  public:
    WindowHandle handle() const { return entry_.handle(); }
    MessageQueue& queue() { return *queue_; }

  private:
    std::shared_ptr<MessageQueue> queue_ = std::make_shared<MessageQueue>();
    ScopedWindow entry_{queue_};
};

void Print(const WindowMessage& message, const HeadlessOptions& options, std::ostream& out) {
    if (message.id == UM_PROGRESS_POSITION && !options.printPositions) return;
    out << WindowMessageName(message.id);
    if (const auto* text = message.payload.get<std::u16string>())
        out << ' ' << ToUtf8(*text);
    else
        out << ' ' << message.wParam << ' ' << message.lParam;
    out << '\n';
    out.flush();
}

// Runs a GlobalSession worker on its own thread and hands its reports to `observe` until it has
// ended and nothing is left in the queue. 0 when `judge` found a report of success, else 1.
template <class Worker, class Judge>
int RunWorker(Worker worker, const TransportFactory& makeTransport, const ReportObserver& observe,
              Judge judge) {
    HeadlessWindow window;
    GlobalRequest.window = window.handle();
    GlobalRequest.transport = makeTransport();
    std::atomic<bool> ended{false};
    const WindowHandle handle = window.handle();
    std::thread thread([&ended, &worker, handle] {
        worker(&GlobalRequest);
        ended = true;
        Windows().post(handle, kWorkerEnded);
    });
    int result = 1;
    for (;;) {
        // The worker's every wait is bounded, so it ends; meanwhile its reports (and the range
        // it sends and waits on) are handled here as they come.
        std::optional<WindowMessage> message = window.queue().next(kPumpStep);
        if (message && message->id != kWorkerEnded) {
            observe(*message);
            if (judge(*message)) result = 0;
        } else if (ended) {
            break;
        }
    }
    thread.join();
    return result;
}

int RunQueued(std::uint32_t mode, const TransportFactory& makeTransport,
              const HeadlessOptions& options, const ReportObserver& observe) {
    HeadlessWindow window;
    auto post = [&] {
        auto request = std::make_unique<UnitRequest>();
        request->window = window.handle();
        request->transport = makeTransport();
        request->mode = mode;
        return postRequest(std::move(request));
    };
    startQueue();
    int rounds = 0;
    bool requery = false;
    bool sawBootloader = false;
    bool sawApplication = false;
    bool finished = !post();
    while (!finished) {
        std::optional<WindowMessage> message = window.queue().next(kPumpStep);
        if (!message) continue;  // the worker's waits are bounded: a query always ends
        observe(*message);
        switch (message->id) {
            case UM_BOOTLOADER_VERSION:
                sawBootloader = true;
                break;
            case UM_ENABLE_ENTER_BOOTLOAD:
                sawApplication = sawApplication || message->wParam != 0;
                break;
            case UM_REQUERY_BOOTLOAD:
                requery = true;
                break;
            case UM_QUERY_DONE:
                if (requery && rounds < options.maxEnterRounds) {
                    ++rounds;
                    requery = false;
                    sawBootloader = false;
                    finished = !post();
                } else {
                    finished = true;
                }
                break;
            default:
                break;
        }
    }
    stopQueue();
    if (mode == kQueryAndEnterBootload) return sawBootloader ? 0 : 1;
    return sawBootloader || sawApplication ? 0 : 1;
}

}  // namespace

int RunHeadless(HeadlessOperation operation, const TransportFactory& makeTransport,
                const HeadlessOptions& options, std::ostream& out) {
    return RunHeadlessObserved(operation, makeTransport, options,
                               [&](const WindowMessage& message) { Print(message, options, out); });
}

int RunHeadlessObserved(HeadlessOperation operation, const TransportFactory& makeTransport,
                        const HeadlessOptions& options, const ReportObserver& observe) {
    switch (operation) {
        case HeadlessOperation::Update:
            UpdateFirmwareFlag = options.updateFirmware ? 1 : 0;
            FactoryDefaultsFlag = options.factoryDefaults ? 1 : 0;
            return RunWorker(bootload_thread, makeTransport, observe,
                             [](const WindowMessage& m) { return m.id == UM_UPDATE_SUCCEEDED; });
        case HeadlessOperation::ExitBootload:
            return RunWorker(exit_bootload_thread, makeTransport, observe,
                             [](const WindowMessage& m) {
                                 return m.id == UM_EXIT_BOOTLOAD_RESULT && m.wParam != 0;
                             });
        case HeadlessOperation::Query:
            return RunQueued(kQueryOnly, makeTransport, options, observe);
        case HeadlessOperation::EnterBootload:
            return RunQueued(kQueryAndEnterBootload, makeTransport, options, observe);
    }
    return 1;
}
