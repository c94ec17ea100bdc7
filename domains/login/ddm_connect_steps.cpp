#include <cstdarg>
#include <cstdio>
#include <string>

#include "common/ignore_result.h"
#include "domains/login/ddm_connect.h"
#include "platform/clock.h"

namespace {

class Procedure {
  public:
    Procedure(const DdmTarget& target, const DdmProcedureOptions& options)
        : t_(target), o_(options), clock_(options.clock ? *options.clock : SystemClock()) {}

    void trace(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char line[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        if (o_.trace) {
            o_.trace(o_.traceUser, line);
        } else {
            std::fputs(line, stdout);
            std::fflush(stdout);
        }
    }

    int state() const { return t_.calls->publicState(t_.handler); }
    bool going() const { return !o_.keepGoing || o_.keepGoing->load() != 0; }

    enum class WaitEnd { Changed, Stopped, TimedOut };

    // Turns the loop while the handler stays in one of the states [low, high]. One-second
    // passes, shorter ones near the bound so that it is kept closely.
    WaitEnd waitWhile(int low, int high, std::uint32_t limitMs) {
        const std::uint32_t start = clock_.tickMs();
        for (;;) {
            const int s = state();
            if (s < low || s > high) return WaitEnd::Changed;
            if (!going()) return WaitEnd::Stopped;
            const std::uint32_t spent = TickElapsed(start, clock_.tickMs());
            if (spent >= limitMs) return WaitEnd::TimedOut;
            if (limitMs - spent >= 1000)
                IgnoreResult(
                    processOnceLong(t_.loop),
                    "a failed pass reports itself, and the caller's own bound ends the wait");
            else
                IgnoreResult(
                    processOnce(t_.loop),
                    "a failed pass reports itself, and the caller's own bound ends the wait");
        }
    }

    // A wait that did not see the state change: give up the attempt so that nothing goes on
    // behind the caller's back (an unfinished identification would log in by itself later,
    // a link would stay open), and say why.
    SdkError abandon(WaitEnd end, const char* waitingFor, std::uint32_t limitMs) {
        IgnoreResult(t_.calls->disconnect(t_.handler),
                     "a link that is down already has nothing to close");
        if (end == WaitEnd::Stopped) {
            trace("Login cancelled while %s\n", waitingFor);
            return SdkError::INTERRUPTED;
        }
        trace("No answer from the Domain Manager within %u ms while %s\n", limitMs, waitingFor);
        return SdkError::TIMEDOUT;
    }

    // A session under way (connected, or stopped half-way by an earlier attempt) is left
    // first: the handler takes a new address and starts identifying only from a resting state.
    void leaveSession() {
        const int s = state();
        if (s < kDomainIdentifying || s > kDomainConnected) return;
        IgnoreResult(t_.calls->disconnect(t_.handler),
                     "a link that is down already has nothing to close");
        waitWhile(kDomainIdentifying, kDomainConnected, o_.limits.disconnectMs);
    }

    SdkError run(const DdmConnectRequest& r) {
        const SdkError e = runSteps(r);
        if (o_.failedStep) *o_.failedStep = e == SdkError::SUCCESS ? DdmStep::None : step_;
        // The handler's error belongs to this attempt once it discovers or identifies (it
        // forgets older ones then); a refused address is the procedure's own result.
        const bool handlerMoved = step_ != DdmStep::None && step_ != DdmStep::Address;
        if (o_.handlerError)
            *o_.handlerError = e == SdkError::SUCCESS || !handlerMoved || !t_.calls->lastError
                                   ? SdkError::SUCCESS
                                   : t_.calls->lastError(t_.handler);
        return e;
    }

  private:
    SdkError runSteps(const DdmConnectRequest& r) {
        leaveSession();
        if (SdkError e = findDomainManager(r); e != SdkError::SUCCESS) return e;
        if (SdkError e = identify(); e != SdkError::SUCCESS) return e;
        if (SdkError e = checkIdentity(); e != SdkError::SUCCESS) return e;
        if (r.userName[0] == 0 || r.password[0] == 0) return SdkError::SUCCESS;
        return logIn(r);
    }

    SdkError findDomainManager(const DdmConnectRequest& r) {
        step_ = DdmStep::Address;
        if (r.host[0] != 0 && r.port != 0) {
            trace("Setting Domain Manager Address\n");
            if (r.address != 0)
                trace("Connecting to %s at %u.%u.%u.%u, the address multicast DNS gave\n", r.host,
                      r.address >> 24, (r.address >> 16) & 0xFF, (r.address >> 8) & 0xFF,
                      r.address & 0xFF);
            const SdkError e = t_.calls->setAddress(t_.handler, r.host, r.port, r.address);
            if (e != SdkError::SUCCESS) {
                trace("Error setting ddm address: %s\n", SdkErrorName(e));
                return e;
            }
            return SdkError::SUCCESS;
        }
        step_ = DdmStep::Discover;
        trace("Discovering Domain Manager\n");
        const SdkError e = t_.calls->startDiscovery(t_.handler);
        if (e != SdkError::SUCCESS) {
            trace("Error starting ddm discovery: %s\n", SdkErrorName(e));
            return e;
        }
        const WaitEnd end = waitWhile(kDomainDiscovering, kDomainDiscovering, o_.limits.discoverMs);
        if (end != WaitEnd::Changed) {
            // A discovery is not a session: the handler drops it when it is given an address.
            if (end == WaitEnd::Stopped) {
                trace("Login cancelled while discovering\n");
                return SdkError::INTERRUPTED;
            }
            trace("No Domain Manager found within %u ms\n", o_.limits.discoverMs);
            return SdkError::TIMEDOUT;
        }
        if (state() != kDomainAddressKnown) {
            trace("Unable to discover ddm\n");
            return SdkError::NOTFOUND;
        }
        trace("Discovered Domain Manager\n");
        return SdkError::SUCCESS;
    }

    SdkError identify() {
        step_ = DdmStep::Identify;
        const SdkError e = t_.calls->identify(t_.handler);
        if (e != SdkError::SUCCESS) {
            trace("Error initiating identification of the Domain Manager: %s\n", SdkErrorName(e));
            return e;
        }
        return awaitStep(kDomainIdentifying, kDomainIdentified, o_.limits.identifyMs, "identifying",
                         "Unable to identify the DDM");
    }

    // A server that presented no key cannot be told from any other: no login follows, and the
    // attempt fails rather than closing the dialog as if it had logged in.
    SdkError checkIdentity() {
        step_ = DdmStep::Identity;
        std::string identity;
        SdkError e = t_.calls->serverIdentity(t_.handler, &identity);
        if (e != SdkError::SUCCESS) {
            trace("Error getting identity of the Domain Manager: %s\n", SdkErrorName(e));
            return e;
        }
        if (identity.empty()) {
            e = SdkError::INVALIDDATA;
            trace("Empty identity for the Domain Manager: %s\n", SdkErrorName(e));
            IgnoreResult(t_.calls->disconnect(t_.handler),
                         "a link that is down already has nothing to close");
            return e;
        }
        trace("Server Identity: %s\n", identity.c_str());
        return SdkError::SUCCESS;
    }

    SdkError logIn(const DdmConnectRequest& r) {
        step_ = DdmStep::Login;
        trace("Connecting to Domain Manager using credentials provided\n");
        const SdkError e = t_.calls->connect(t_.handler, r.userName, r.password);
        if (e != SdkError::SUCCESS) {
            trace("Error initiating connection to Domain Manager: %s\n", SdkErrorName(e));
            return e;
        }
        const SdkError reached = awaitStep(kDomainLoggingIn, kDomainConnected, o_.limits.loginMs,
                                           "logging in", "Unable to connect to the DDM");
        if (reached == SdkError::SUCCESS) trace("Connected to Domain Manager\n");
        return reached;
    }

    // The tail of identify and login: turns the loop while the handler is `busy`, then
    // SUCCESS when it arrived in `reached`, else NOTFOUND with `failure` in the trace.
    SdkError awaitStep(int busy, int reached, std::uint32_t limitMs, const char* doing,
                       const char* failure) {
        const WaitEnd end = waitWhile(busy, busy, limitMs);
        if (end != WaitEnd::Changed) return abandon(end, doing, limitMs);
        if (state() != reached) {
            trace("%s\n", failure);
            return SdkError::NOTFOUND;
        }
        return SdkError::SUCCESS;
    }

    DdmTarget t_;
    const DdmProcedureOptions& o_;
    DdmStep step_ = DdmStep::None;
    Clock& clock_;
};

}  // namespace

const char* DdmStepName(DdmStep step) {
    switch (step) {
        case DdmStep::Address:
            return "address";
        case DdmStep::Discover:
            return "discover";
        case DdmStep::Identify:
            return "identify";
        case DdmStep::Identity:
            return "identity";
        case DdmStep::Login:
            return "login";
        case DdmStep::None:
            break;
    }
    return "";
}

SdkError RunDdmConnectSteps(const DdmTarget& target, const DdmConnectRequest& request,
                            const DdmProcedureOptions& options) {
    if (!target.calls || !target.handler || !target.loop) return SdkError::NOTINITIALISED;
    return Procedure(target, options).run(request);
}

void WaitWhileDdmState(const DdmTarget& target, int low, int high, std::uint32_t limitMs) {
    if (!target.calls || !target.handler || !target.loop) return;
    DdmProcedureOptions options;
    Procedure(target, options).waitWhile(low, high, limitMs);
}
