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

// Runs a GlobalSession worker on its own thread and hands its reports to `feed` until it has
// ended and nothing is left in the queue.
template <class Worker>
void RunWorker(Worker worker, const TransportFactory& makeTransport,
               const std::function<void(const WindowMessage&)>& feed) {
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
    for (;;) {
        // The worker's every wait is bounded, so it ends; meanwhile its reports (and the range
        // it sends and waits on) are handled here as they come.
        std::optional<WindowMessage> message = window.queue().next(kPumpStep);
        if (message && message->id != kWorkerEnded) {
            feed(*message);
        } else if (ended) {
            break;
        }
    }
    thread.join();
}

// Queues a request of `mode` and hands the reports to `feed` until a query ends with no
// further round asked for.
void RunQueued(std::uint32_t mode, const TransportFactory& makeTransport,
               const std::function<ReportEffect(const WindowMessage&)>& feed) {
    HeadlessWindow window;
    auto post = [&] {
        auto request = std::make_unique<UnitRequest>();
        request->window = window.handle();
        request->transport = makeTransport();
        request->mode = mode;
        return postRequest(std::move(request));
    };
    startQueue();
    bool finished = !post();
    while (!finished) {
        std::optional<WindowMessage> message = window.queue().next(kPumpStep);
        if (!message) continue;  // the worker's waits are bounded: a query always ends
        const ReportEffect effect = feed(*message);
        if (effect.requery)
            finished = !post();
        else if (message->id == UM_QUERY_DONE)
            finished = true;
    }
    stopQueue();
}

}  // namespace

UpdateChoice ChoiceOf(const HeadlessOptions& options) {
    return UpdateChoice{options.updateFirmware && HasImage.load() != 0, options.factoryDefaults};
}

void RunReading(ReportReader& reader, const TransportFactory& makeTransport,
                const HeadlessOptions& options, const ReportObserver& observe,
                const EffectObserver& onEffect) {
    auto feed = [&](const WindowMessage& message) {
        observe(message);
        const ReportEffect effect = reader.take(message);
        if (onEffect) onEffect(effect);
        return effect;
    };
    switch (reader.operation()) {
        case Operation::Update:
            UpdateFirmwareFlag = options.updateFirmware ? 1 : 0;
            FactoryDefaultsFlag = options.factoryDefaults ? 1 : 0;
            RunWorker(bootload_thread, makeTransport, feed);
            return;
        case Operation::ExitBootload:
            RunWorker(exit_bootload_thread, makeTransport, feed);
            return;
        case Operation::Query:
            RunQueued(kQueryOnly, makeTransport, feed);
            return;
        case Operation::EnterBootload:
            RunQueued(kQueryAndEnterBootload, makeTransport, feed);
            return;
    }
}

int RunHeadless(HeadlessOperation operation, const TransportFactory& makeTransport,
                const HeadlessOptions& options, std::ostream& out) {
    return RunHeadlessObserved(operation, makeTransport, options,
                               [&](const WindowMessage& message) { Print(message, options, out); });
}

int RunHeadlessObserved(HeadlessOperation operation, const TransportFactory& makeTransport,
                        const HeadlessOptions& options, const ReportObserver& observe) {
    ReportReader reader(operation, ChoiceOf(options), options.maxEnterRounds);
    RunReading(reader, makeTransport, options, observe);
    return reader.outcome() == Outcome::Succeeded ? 0 : 1;
}
