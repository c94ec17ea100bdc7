/*
 * Bridges libcurl's multi interface onto an EventLoop. Through OnSocket, libcurl says which
 * sockets to watch, and watch keeps the loop's read and write registrations and the watched_ map
 * in step. Through OnTimer it asks for a wake-up, which arms the single loop timer. Readiness and
 * timer events come back through act, which lets libcurl progress and then hands each finished
 * transfer to the done callback after taking it off the multi handle.
 */
#include "domains/auth/curl_loop.h"

#include "common/ignore_result.h"

namespace {

// The longest the loop waits between two turns of the library.
constexpr long kMaxTickMs = 1000;
// Used when libcurl asks for no timer, and as the re-arm interval while transfers still run.
constexpr long kIdleTickMs = 980;

EventTime Millis(long ms) {
    return EventTimeFromMicros(static_cast<std::int64_t>(ms) * 1000);
}

}  // namespace

CurlLoop::~CurlLoop() {
    for (const auto& [fd, what] : watched_) {
        if (what & CURL_POLL_IN)
            IgnoreResult(event_loop_remove_socket(loop_, fd, SocketReadiness::Read),
                         "a socket that is not watched has nothing to remove");
        if (what & CURL_POLL_OUT)
            IgnoreResult(event_loop_remove_socket(loop_, fd, SocketReadiness::Write),
                         "a socket that is not watched has nothing to remove");
    }
    if (multi_) {
        // Nothing may call back into this object while it goes.
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, nullptr);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, nullptr);
        curl_multi_cleanup(multi_);
    }
    if (timer_) event_timer_delete(timer_);
}

// The timer is created before the callbacks are installed, since OnTimer arms it; on a failure the
// destructor frees whatever was made.
SdkError CurlLoop::open(EventLoop* loop, DoneFn done) {
    loop_ = loop;
    done_ = std::move(done);
    multi_ = curl_multi_init();
    if (multi_ == nullptr) return SdkError::NOMEMORY;
    const SdkError e = event_timer_new(loop, &OnTick, this, &timer_);
    if (e != SdkError::SUCCESS) return e;
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlLoop::OnSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlLoop::OnTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    return SdkError::SUCCESS;
}

SdkError CurlLoop::add(CURL* easy) {
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) return SdkError::FAULT;
    return SdkError::SUCCESS;
}

void CurlLoop::remove(CURL* easy) {
    curl_multi_remove_handle(multi_, easy);
}

int CurlLoop::OnSocket(CURL*, curl_socket_t fd, int what, void* self, void*) {
    // -1 makes libcurl abort the transfer: one whose socket is not watched would never end.
    return static_cast<CurlLoop*>(self)->watch(fd, what) ? 0 : -1;
}

bool CurlLoop::watch(int fd, int what) {
    // The count check keeps the lookup from inserting an entry for an unknown socket.
    const int before = watched_.count(fd) ? watched_[fd] : 0;
    // Example: a socket watched for IN that libcurl now wants for OUT loses its read registration,
    // gains a write one, and is stored as OUT; CURL_POLL_REMOVE drops both registrations and the
    // entry.
    const int after = what == CURL_POLL_REMOVE ? 0 : what;
    if ((before & CURL_POLL_IN) && !(after & CURL_POLL_IN))
        IgnoreResult(event_loop_remove_socket(loop_, fd, SocketReadiness::Read),
                     "a socket that is not watched has nothing to remove");
    if ((before & CURL_POLL_OUT) && !(after & CURL_POLL_OUT))
        IgnoreResult(event_loop_remove_socket(loop_, fd, SocketReadiness::Write),
                     "a socket that is not watched has nothing to remove");
    // On a failed add, forget drops both registrations and the entry and returns false, which
    // OnSocket turns into -1.
    if (!(before & CURL_POLL_IN) && (after & CURL_POLL_IN) &&
        event_loop_add_socket(loop_, fd, SocketReadiness::Read, &OnReady, this) !=
            SdkError::SUCCESS)
        return forget(fd);
    if (!(before & CURL_POLL_OUT) && (after & CURL_POLL_OUT) &&
        event_loop_add_socket(loop_, fd, SocketReadiness::Write, &OnWritable, this) !=
            SdkError::SUCCESS)
        return forget(fd);
    if (after == 0)
        watched_.erase(fd);
    else
        watched_[fd] = after;
    return true;
}

bool CurlLoop::forget(int fd) {
    IgnoreResult(event_loop_remove_socket(loop_, fd, SocketReadiness::Read),
                 "either may be unwatched");
    IgnoreResult(event_loop_remove_socket(loop_, fd, SocketReadiness::Write),
                 "either may be unwatched");
    watched_.erase(fd);
    return false;
}

int CurlLoop::OnTimer(CURLM*, long timeoutMs, void* self) {
    auto* me = static_cast<CurlLoop*>(self);
    // libcurl's -1 (no timer wanted) becomes the idle tick, and every delay is capped, so 5000
    // becomes 1000.
    long ms = timeoutMs < 0 ? kIdleTickMs : timeoutMs;
    if (ms > kMaxTickMs) ms = kMaxTickMs;
    // Armed for the next pass even at 0: the library must not be re-entered from here.
    IgnoreResult(event_timer_arm(me->timer_, Millis(ms)),
                 "a live timer of our own fails to arm only without memory");
    return 0;
}

void CurlLoop::OnReady(EventLoop*, int fd, void* self) {
    static_cast<CurlLoop*>(self)->act(fd, CURL_CSELECT_IN);
}

void CurlLoop::OnWritable(EventLoop*, int fd, void* self) {
    static_cast<CurlLoop*>(self)->act(fd, CURL_CSELECT_OUT);
}

void CurlLoop::OnTick(EventLoop*, EventTimer*, void* self) {
    auto* me = static_cast<CurlLoop*>(self);
    me->act(CURL_SOCKET_TIMEOUT, 0);
}

void CurlLoop::act(curl_socket_t fd, int mask) {
    int running = 0;
    // `fd` is either a ready socket or CURL_SOCKET_TIMEOUT with mask 0 for a timer turn.
    curl_multi_socket_action(multi_, fd, mask, &running);
    collectDone();
    // While transfers run, the library is turned at least every second even if it asked for
    // nothing; its own time-outs are checked on these turns.
    if (running > 0 && !event_timer_is_armed(timer_))
        IgnoreResult(event_timer_arm(timer_, Millis(kIdleTickMs)),
                     "a live timer of our own fails to arm only without memory");
}

void CurlLoop::collectDone() {
    int left = 0;
    // Drains every queued message; only completions are acted on.
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        const CURLcode result = msg->data.result;
        // The handle leaves the multi before the callback runs, so the callback may free it.
        curl_multi_remove_handle(multi_, easy);
        done_(easy, result);
    }
}
