#include "app/service_watch.h"

#include "messages/window_message_ids.h"

namespace {

constexpr char16_t kManagerSilent[] =
    u"The ConMon manager service does not answer: no network list.";

}  // namespace

ServiceWatch::ServiceWatch(Probe probe, Changed changed, std::chrono::milliseconds recheck)
    : probe_(std::move(probe)),
      changed_(std::move(changed)),
      recheck_(recheck),
      thread_([this] { run(); }) {}

ServiceWatch::~ServiceWatch() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

bool ServiceWatch::onReport(const WindowMessage& message) {
    // The end of a query (which found a unit or not) and a unit that did not answer.
    if (message.id != UM_QUERY_DONE && message.id != UM_NO_RESPONSE) return false;
    look();
    return true;
}

void ServiceWatch::look() {
    {
        std::lock_guard lock(mutex_);
        wanted_ = true;
    }
    wake_.notify_one();
}

void ServiceWatch::setManagerAnswers(bool answers) {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        changed = managerAnswers_ != answers;
        managerAnswers_ = answers;
    }
    if (changed && changed_) changed_();
}

std::u16string ServiceWatch::text() const {
    std::lock_guard lock(mutex_);
    // Without the ConMon service nothing works; that comes first.
    if (!conmonProblem_.empty()) return conmonProblem_;
    return managerAnswers_ ? std::u16string() : std::u16string(kManagerSilent);
}

void ServiceWatch::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto asked = [this] { return wanted_ || stop_; };
        // While the service does not answer, the next look comes by itself.
        if (conmonProblem_.empty())
            wake_.wait(lock, asked);
        else
            wake_.wait_for(lock, recheck_, asked);
        if (stop_) return;
        wanted_ = false;
        lock.unlock();
        std::u16string problem = probe_();
        lock.lock();
        if (stop_) return;
        if (problem == conmonProblem_) continue;
        conmonProblem_ = std::move(problem);
        lock.unlock();
        if (changed_) changed_();
        lock.lock();
    }
}
