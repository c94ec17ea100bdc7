#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "messages/window_message.h"

// The window's status line about the local services. Without the local ConMon service every
// unit looks missing ("Searching..." then "Not found"), and without the manager service the
// network list stays empty; the line says which service does not answer.
//
// The ConMon service is looked at in the background, never on the window's thread: after each
// report that may mean "no unit" (the end of a query, no response), when asked, and while it
// does not answer every `recheck`, so that the line clears soon after the service is back
// even when nobody queries a unit. One look runs at a time; reports during a look ask for one
// more after it.
class ServiceWatch {
  public:
    // Looks at the local ConMon service: the problem to tell, empty when it answers. Runs on
    // the watch's thread and may take a while (it must be bounded).
    using Probe = std::function<std::u16string()>;
    // The line's text changed. Called on the watch's thread; the window reads text() on its own.
    using Changed = std::function<void()>;

    ServiceWatch(Probe probe, Changed changed,
                 std::chrono::milliseconds recheck = std::chrono::milliseconds(1000));
    // Waits for a running look to end.
    ~ServiceWatch();
    ServiceWatch(const ServiceWatch&) = delete;
    ServiceWatch& operator=(const ServiceWatch&) = delete;

    // A report to the window, seen before the window handles it. True when it has the service
    // looked at.
    bool onReport(const WindowMessage& message);
    // Looks at the service now (in the background).
    void look();
    // Whether the manager service has answered: the network list depends on it.
    void setManagerAnswers(bool answers);

    // What the status line shows; empty when all is well.
    std::u16string text() const;

  private:
    void run();

    Probe probe_;
    Changed changed_;
    std::chrono::milliseconds recheck_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool wanted_ = false;
    bool stop_ = false;
    std::u16string conmonProblem_;
    bool managerAnswers_ = true;
    std::thread thread_;
};
