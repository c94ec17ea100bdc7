#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

// Where the animation shows its frames (1 to 4). Called on tray_icon_thread.
class TrayFrameSink {
  public:
    virtual ~TrayFrameSink() = default;
    virtual void showFrame(int frame) = 0;
};

// The busy indicator of the notification icon: while busy it cycles through four frames, one
// every frameMs; otherwise it rests on frame 1. The main thread only raises and lowers the busy
// flag; tray_icon_thread does the drawing.
class TrayAnimation {
  public:
    struct Timing {
        std::uint32_t frameMs = 150;
        std::uint32_t idleMs = 250;
    };

    explicit TrayAnimation(TrayFrameSink& sink) : TrayAnimation(sink, Timing{}) {}
    TrayAnimation(TrayFrameSink& sink, Timing timing) : sink_(sink), timing_(timing) {}
    ~TrayAnimation() { stop(); }
    TrayAnimation(const TrayAnimation&) = delete;
    TrayAnimation& operator=(const TrayAnimation&) = delete;

    // Starts tray_icon_thread with frame 1 next, not busy. False when the thread cannot start:
    // the icon then stays on frame 1.
    bool start();
    void setBusy();
    void clearBusy();
    // Ends the thread (it shows frame 1 once more) and waits for it.
    void stop();

  private:
    void run();
    void showNextFrame();

    TrayFrameSink& sink_;
    const Timing timing_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool busy_ = false;
    bool stop_ = false;
    int nextFrame_ = 1;  // used by the thread only once it runs
    std::thread thread_;
};
