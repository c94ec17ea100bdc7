#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/sequence_operations.h"
#include "bootloader/sequence/sequence_state.h"
#include "bootloader/sequence/unit_request_queue.h"
#include "gui_support.h"
#include "sim/unit/in_process_transport.h"
#include "sim/unit/simulated_unit.h"
#include "ui/main_window.h"
#include "ui/qt_text.h"

// A transport whose open waits until the test lets it through (bounded), so a worker can be
// caught while it runs.
class GatedTransport final : public Transport {
  public:
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool closed = false;
        bool open = true;
        std::atomic<int> waiting{0};
        void set(bool isOpen) {
            std::lock_guard lock(mutex);
            open = isOpen;
            changed.notify_all();
        }
    };
    GatedTransport(std::unique_ptr<Transport> inner, Gate& gate)
        : inner_(std::move(inner)), gate_(gate) {}
    int open(std::uint32_t timeout_ms) override {
        std::unique_lock lock(gate_.mutex);
        ++gate_.waiting;
        gate_.changed.wait_for(lock, std::chrono::seconds(10), [this] { return gate_.open; });
        --gate_.waiting;
        lock.unlock();
        return inner_->open(timeout_ms);
    }
    int isOpen() override { return inner_->isOpen(); }
    int close() override { return inner_->close(); }
    int send(const std::uint8_t* d, int n, std::uint32_t t) override {
        return inner_->send(d, n, t);
    }
    int receive(std::uint8_t* b, int c, std::uint32_t t) override {
        return inner_->receive(b, c, t);
    }
    std::u16string kindName() override { return inner_->kindName(); }

  private:
    std::unique_ptr<Transport> inner_;
    Gate& gate_;
};

// The main window on real widgets, driving the real workers against a simulated unit through
// the in-process transport. The workers run on a fake clock, so their pauses cost nothing.
class MainWindowTest : public testing::Test {
  protected:
    void SetUp() override {
        TestApplication();
        UseSequenceClock(clock);
        InitSequenceFlags(true);
        startQueue();
        MainWindowHooks hooks;
        hooks.makeTransport = [this](std::u16string_view name) -> std::unique_ptr<Transport> {
            names.push_back(std::u16string(name));
            return std::make_unique<GatedTransport>(MakeInProcessTransport(*link), gate);
        };
        hooks.setTrayBusy = [this](bool busy) { trayBusy.push_back(busy); };
        hooks.selectNetwork = [this](std::u16string_view name) {
            chosenNetworks.emplace_back(name);
        };
        window =
            std::make_unique<MainWindow>(prompts, operations, std::move(hooks),
                                         OptionFlags{&FactoryDefaultsFlag, &UpdateFirmwareFlag},
                                         [this](QDialog& dialog) { return dialogs.run(dialog); });
        window->show();
        QObject::connect(window.get(), &MainWindow::windowDestroyed, [this] { destroyed = true; });
    }

    void TearDown() override {
        gate.set(true);
        operations.waitForWorker();
        stopQueue();
        window.reset();
        UseSequenceClock(SystemClock());
        QApplication::processEvents();
    }

    template <class W = QWidget>
    W* control(int id) const {
        return window->findChild<W*>(QString::number(id));
    }
    bool enabled(int id) const { return control(id)->isEnabled(); }
    QString text(int id) const { return Q(window->controlText(id)); }

    // Types a device name and waits until its query has ended (Discover back on).
    void typeName(const QString& name) {
        control<QLineEdit>(1000)->setText(name);
        ASSERT_TRUE(WaitUntil([&] { return enabled(1001) && RequestQueue.requests.empty(); }));
        // The query's last reports come just before UM_QUERY_DONE; let any stragglers in.
        QApplication::processEvents();
    }
    // Waits until `count` boxes have been asked.
    bool waitForPrompts(std::size_t count) {
        return WaitUntil([&] { return prompts.asked.size() >= count; });
    }

    // A unit of another kind for this test (before anything talks to it).
    void newUnit(const UnitConfig& config) {
        link.reset();
        unit = std::make_unique<SimulatedUnit>(config);
        link = std::make_unique<InProcessLink>(*unit, clock);
    }

    FakeClock clock{1000, 1};
    std::unique_ptr<SimulatedUnit> unit = std::make_unique<SimulatedUnit>(UnitConfig{});
    std::unique_ptr<InProcessLink> link = std::make_unique<InProcessLink>(*unit, clock);
    GatedTransport::Gate gate;
    ScriptedPrompts prompts;
    RecordedDialogs dialogs;
    SequenceOperations operations;
    std::vector<std::u16string> names;
    std::vector<bool> trayBusy;
    std::vector<std::u16string> chosenNetworks;
    bool destroyed = false;
    std::unique_ptr<MainWindow> window;
};
