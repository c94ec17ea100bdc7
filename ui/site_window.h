#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QString>
#include <functional>
#include <vector>

#include "app/site_run.h"

class QCheckBox;
class QLabel;
class QProcess;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimer;

// The whole site at once: every unit of this build's model that `reflasher-cli update --all`
// finds, with its versions and the plan's action and reason; the user chooses units and
// updates them N at a time, each in a reflasher-cli process of its own. Widgets only: the
// decisions are SiteRun's (app/site_run.h).
class SiteWindow : public QDialog {
    Q_OBJECT
  public:
    // The questions the window asks; the program asks them in message boxes, tests answer them.
    struct Questions {
        std::function<bool(QWidget*, const QString&)> confirmUpdate;
        std::function<bool(QWidget*)> confirmClose;
    };

    explicit SiteWindow(SiteOptions options, QWidget* parent = nullptr, Questions questions = {});
    ~SiteWindow() override;

    // Plans again (the window plans once when it is first shown).
    void refresh();
    bool planning() const { return plan_ != nullptr; }
    const SiteRun& run() const { return run_; }
    const QString& planProblem() const { return planProblem_; }

    // Chooses a row as its check box does.
    bool choose(int row, bool chosen);
    // Asks once, then starts the chosen units; false when nothing started.
    bool startRun();
    // Units not started never start; running ones are interrupted as Ctrl+C does. While the
    // window plans, stops the plan.
    void cancelRun();

    bool exportPlan(const QString& path) const;
    bool exportResults(const QString& path) const;

    // A unit's process that writes nothing for this long is stopped (default 10 minutes);
    // one asked to stop is killed when it has not ended after `grace` (default 5 s).
    void setTimeLimits(int silenceMs, int graceMs);
    // The ids of the unit processes still running.
    std::vector<qint64> unitProcesses() const;

  signals:
    void planFinished();
    void runFinished();

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

  private:
    struct Child {
        QProcess* process = nullptr;
        QTimer* silence = nullptr;
        QTimer* grace = nullptr;
        QByteArray errorTail;
    };

    void buildControls();
    void planEnded();
    void stopPlan(const QString& why);
    void fillTable();
    void showRow(int row);
    void showSummary();
    void enableControls();
    void startMore();
    void startUnit(std::size_t row);
    void readUnit(std::size_t row, bool all);
    void unitEnded(std::size_t row, bool crashed, int status);
    void stopUnit(std::size_t row, bool silent);
    void runEnded();
    void exportTo(bool plan);
    double now() const { return static_cast<double>(clock_.elapsed()) / 1000.0; }

    SiteOptions options_;
    Questions questions_;
    SiteRun run_;
    QElapsedTimer clock_;
    int silenceMs_ = 10 * 60 * 1000;
    int graceMs_ = 5000;
    bool planned_ = false;
    bool closeWhenStopped_ = false;
    bool filling_ = false;
    QString planProblem_;
    QProcess* plan_ = nullptr;
    QTimer* planLimit_ = nullptr;  // a child of plan_
    bool planStopped_ = false;
    QString planStopReason_;
    std::vector<Child> children_;  // by row, while a run goes on
    QLabel* where_ = nullptr;
    QLabel* status_ = nullptr;
    QTableWidget* table_ = nullptr;
    QSpinBox* parallel_ = nullptr;
    QCheckBox* factoryDefaults_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* update_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* exportPlan_ = nullptr;
    QPushButton* exportResults_ = nullptr;
    QPushButton* close_ = nullptr;
    QLabel* summary_ = nullptr;
};
