/*
 * Runs a site-wide update from a dialog. On the first show it runs the command-line tool once to
 * plan, decodes the lines it prints into plan rows and fills the table. Update then starts one
 * tool process per chosen unit, as many at once as run_ allows, and reads their progress and
 * result lines into run_. Each unit process has a silence timer that interrupts it when it stops
 * writing, and a grace timer that kills it if SIGINT does not end it. filling_ keeps table edits
 * made by the code from being read as the user's choices.
 */
#include "ui/site_window.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "common/printable_text.h"
#include "fronts/version_guard.h"
#include "history/history_file.h"
#include "package/build_package.h"
#include "ui/make_control.h"

namespace {

// The table's columns in display order; kColumns is their count and sizes the table.
enum Column {
    kDevice,
    kMode,
    kBootloader,
    kApplication,
    kCompared,
    kAction,
    kProgress,
    kOutcome,
    kReason,
    kColumns
};

// A unit's process writes short lines; one that writes this much without a line end is broken.
constexpr qint64 kMaxLineBytes = 1 << 20;
// At most this many bytes of a unit's error output are kept; the reason shown is the last line of
// what is kept.
constexpr int kErrorTailBytes = 2000;

// Decodes UTF-8 with an explicit size, so a NUL inside the text does not cut it short.
QString Q8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QStringList Arguments(const std::vector<std::string>& args) {
    QStringList list;
    for (const std::string& a : args) list << Q8(a);
    return list;
}

// The last line of what a process wrote on its error output.
std::string LastLine(const QByteArray& text) {
    // Trimming first drops trailing blank lines. For example, "a\nb\n\n" becomes "a\nb", the last
    // '\n' is at index 1, and the result is "b". Text with no newline is returned whole.
    QByteArray t = text.trimmed();
    const qsizetype at = t.lastIndexOf('\n');
    return (at < 0 ? t : t.mid(at + 1)).toStdString();
}

// No is the default button, so Enter alone never starts an update.
bool AskUpdate(QWidget* parent, const QString& text) {
    return QMessageBox::question(parent, "Update the site", text,
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

bool AskClose(QWidget* parent) {
    return QMessageBox::question(parent, "Stop the update",
                                 "Units are being updated. Stop them and close?\n\nUnits not "
                                 "started yet are not started; running ones are interrupted "
                                 "and may need their update again.",
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

// A unit's process that outlives this program (however it ends) is stopped as Ctrl+C would.
void DieWithParent() {
    // Runs in the child before exec. Linux then sends SIGTERM to the child when the thread that
    // started it exits.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
}

}  // namespace

// Any question left empty gets the message-box version, so a caller can supply its own answers
// instead.
SiteWindow::SiteWindow(SiteOptions options, QWidget* parent, Questions questions)
    : QDialog(parent), options_(std::move(options)), questions_(std::move(questions)) {
    if (!questions_.confirmUpdate) questions_.confirmUpdate = AskUpdate;
    if (!questions_.confirmClose) questions_.confirmClose = AskClose;
    clock_.start();
    setObjectName("siteWindow");
    setWindowTitle("Site");
    buildControls();
    enableControls();
}

// Each process is disconnected before it is killed, so its finished signal cannot reach planEnded
// or unitEnded during destruction. Each wait is bounded at five seconds.
SiteWindow::~SiteWindow() {
    // Whatever still runs is stopped at once: nobody is left to read its result.
    for (Child& child : children_)
        if (child.process) {
            child.process->disconnect(this);
            child.process->kill();
            child.process->waitForFinished(5000);
        }
    if (plan_) {
        plan_->disconnect(this);
        plan_->kill();
        plan_->waitForFinished(5000);
    }
}

void SiteWindow::buildControls() {
    auto* layout = new QVBoxLayout(this);
    where_ = new QLabel(this);
    where_->setObjectName("siteWhere");
    // The line names the table for the keyboard (Alt+N) and for screen readers; an '&' in a
    // name is doubled so that it shows as itself.
    auto shown = [](const std::string& name) { return Q8(name).replace("&", "&&"); };
    // Examples: with no ddm and network "Studio A", the label reads "U&nits on Studio A". With a
    // ddm and an empty domain it reads "U&nits in the domain (current)".
    QString where = options_.ddm.empty()
                        ? (options_.network.empty() ? QString("U&nits on the network")
                                                    : "U&nits on " + shown(options_.network))
                        : "U&nits in the domain " +
                              shown(options_.domain.empty() ? "(current)" : options_.domain);
    where_->setText(where);
    layout->addWidget(where_);

    table_ = new QTableWidget(0, kColumns, this);
    table_->setObjectName("siteTable");
    table_->setHorizontalHeaderLabels({"Device", "Mode", "Bootloader", "Application", "Compared",
                                       "Action", "Progress", "Outcome", "Reason"});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    Describe(table_, "Units", "The units found, what the plan does with each, and how it went");
    // itemChanged also fires for edits made by the code, so filling_ screens those out. A user
    // check that run_ refuses is set back to run_'s state, with filling_ raised so the revert is
    // not handled again.
    connect(table_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (filling_ || item->column() != kDevice) return;
        const int row = item->row();
        const bool want = item->checkState() == Qt::Checked;
        if (!run_.setChosen(static_cast<std::size_t>(row), want)) {
            filling_ = true;
            item->setCheckState(run_.chosen(static_cast<std::size_t>(row)) ? Qt::Checked
                                                                           : Qt::Unchecked);
            filling_ = false;
        }
        enableControls();
    });
    where_->setBuddy(table_);
    layout->addWidget(table_, 1);

    status_ = new QLabel(this);
    status_->setObjectName("siteStatus");
    status_->setWordWrap(true);
    layout->addWidget(status_);
    summary_ = new QLabel(this);
    summary_->setObjectName("siteSummary");
    Describe(summary_, "Summary", "How many units were updated, skipped and failed");
    layout->addWidget(summary_);

    auto* settings = new QHBoxLayout;
    auto* parallelLabel = new QLabel("Units at &once:", this);
    parallel_ = new QSpinBox(this);
    parallel_->setObjectName("siteParallel");
    parallel_->setRange(kSiteMinParallel, kSiteMaxParallel);
    parallel_->setValue(kSiteDefaultParallel);
    parallelLabel->setBuddy(parallel_);
    Describe(parallel_, "Units at once", "How many units are updated at the same time");
    settings->addWidget(parallelLabel);
    settings->addWidget(parallel_);
    factoryDefaults_ = new QCheckBox("Restore &factory defaults", this);
    factoryDefaults_->setObjectName("siteFactoryDefaults");
    factoryDefaults_->setChecked(options_.factoryDefaults);
    settings->addWidget(factoryDefaults_);
    settings->addStretch(1);
    layout->addLayout(settings);

    auto* buttons = new QHBoxLayout;
    auto button = [&](const char* name, const QString& text, const QString& accessible,
                      const QString& description) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setAutoDefault(false);
        Describe(b, accessible, description);
        buttons->addWidget(b);
        return b;
    };
    refresh_ = button("siteRefresh", "&Refresh", "Refresh", "Find the units and plan again");
    update_ = button("siteUpdate", "&Update", "Update", "Update the chosen units");
    cancel_ = button("siteCancel", "&Cancel", "Cancel",
                     "Start no more units and interrupt the running ones");
    buttons->addStretch(1);
    exportPlan_ = button("siteExportPlan", "Export &Plan...", "Export plan",
                         "Save the plan as comma-separated values");
    exportResults_ = button("siteExportResults", "Export Re&sults...", "Export results",
                            "Save the results as comma-separated values");
    close_ = button("siteClose", "C&lose", "Close", "Close the site window");
    layout->addLayout(buttons);

    connect(refresh_, &QPushButton::clicked, this, &SiteWindow::refresh);
    connect(update_, &QPushButton::clicked, this, [this] { startRun(); });
    connect(cancel_, &QPushButton::clicked, this, &SiteWindow::cancelRun);
    connect(exportPlan_, &QPushButton::clicked, this, [this] { exportTo(true); });
    connect(exportResults_, &QPushButton::clicked, this, [this] { exportTo(false); });
    connect(close_, &QPushButton::clicked, this, &SiteWindow::close);
    // Wide enough for every column, never wider or taller than the screen (at scale 2 on a
    // 1920x1080 screen too); the table scrolls within.
    QSize size(1200, 480);
    // Example: on a 1280x720 available area the bound is 1152x648, so the window opens at
    // 1152x480.
    if (const QScreen* screen = this->screen())
        size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    resize(size);
}

void SiteWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Planning runs only on the first show. Later shows keep the table, and Refresh plans again.
    if (!planned_) refresh();
}

void SiteWindow::refresh() {
    // Only one plan or run exists at a time; a refresh during either is ignored.
    if (plan_ || run_.running()) return;
    planned_ = true;
    planProblem_.clear();
    // The process is a child of the window, and the limit timer is a child of the process, so
    // deleting the process also removes its timer.
    plan_ = new QProcess(this);
    plan_->setChildProcessModifier(DieWithParent);
    // The password reaches the child through its environment, not its arguments. Without a
    // password the child inherits the default environment.
    if (!options_.ddmPassword.empty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("REFLASHER_DDM_PASSWORD", Q8(options_.ddmPassword));
        plan_->setProcessEnvironment(env);
    }
    planStopped_ = false;
    planLimit_ = new QTimer(plan_);
    planLimit_->setSingleShot(true);
    connect(planLimit_, &QTimer::timeout, this, [this] { stopPlan("it took too long"); });
    // The browse, then the queries (silent units take some seconds each): generous, but bounded.
    planLimit_->start((static_cast<int>(options_.browseSeconds) + 300) * 1000);
    connect(plan_, &QProcess::finished, this, [this] { planEnded(); });
    // A process that fails to start emits no finished signal, so that error alone counts as the
    // end. Other errors are followed by finished.
    connect(plan_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) planEnded();
    });
    status_->setText("Finding the units and asking each for its versions...");
    enableControls();
    // start returns at once; the result is handled in planEnded.
    plan_->start(Q8(options_.cli), Arguments(SitePlanArguments(options_)));
}

void SiteWindow::stopPlan(const QString& why) {
    // A second stop, or a stop with no plan, does nothing, so the first reason is kept.
    if (!plan_ || planStopped_) return;
    planStopped_ = true;
    planStopReason_ = why;
    planLimit_->stop();
    // As Ctrl+C stops the command line's plan, with its queries; killed if it does not end.
    if (plan_->processId() > 0) ::kill(static_cast<pid_t>(plan_->processId()), SIGINT);
    QProcess* process = plan_;
    // The kill timer is a child of the process. If the plan ends first and the process is deleted,
    // the timer goes with it and kills nothing.
    QTimer::singleShot(graceMs_, process, [process] { process->kill(); });
    enableControls();
}

// Clearing plan_ and disconnecting first makes any later call for the same process return at once.
void SiteWindow::planEnded() {
    QProcess* process = plan_;
    if (!process) return;
    plan_ = nullptr;
    process->disconnect(this);
    const bool started = process->error() != QProcess::FailedToStart;
    std::vector<SitePlanRow> rows;
    int garbage = 0;
    bool summary = false;
    // The output is read only after the process has ended, so it can be split whole. Blank lines
    // are skipped, plan rows are kept in order, a summary line marks a complete plan, and
    // unreadable lines are counted.
    for (const QByteArray& line : process->readAllStandardOutput().split('\n')) {
        if (line.trimmed().isEmpty()) continue;
        const SiteEvent event = DecodeSiteEvent(std::string_view(line.constData(), line.size()));
        if (event.kind == SiteEventKind::Plan)
            rows.push_back(event.plan);
        else if (event.kind == SiteEventKind::Summary)
            summary = true;
        else if (event.kind == SiteEventKind::Garbage)
            ++garbage;
    }
    const std::string error = LastLine(process->readAllStandardError());
    planLimit_ = nullptr;  // goes with the process
    process->deleteLater();
    // Rows are kept even when the plan failed, so the table still shows whatever the plan found.
    run_.setPlan(std::move(rows));
    fillTable();
    std::size_t toUpdate = 0;
    for (const SitePlanRow& row : run_.plan()) toUpdate += row.update ? 1 : 0;
    // The checks run in this order. A stop explains a missing summary, and a failed start explains
    // having no output at all. Only a complete plan with no rows reports that no unit was found.
    if (planStopped_) {
        planProblem_ = "The plan was stopped: " + planStopReason_ + ".";
    } else if (!started) {
        planProblem_ = "reflasher-cli could not be started (" + Q8(options_.cli) + ")";
    } else if (!summary) {
        planProblem_ = "The plan did not complete";
        if (!error.empty()) planProblem_ += ": " + Q8(PrintableText(error));
    } else if (run_.size() == 0) {
        planProblem_ = "No unit was found";
        if (!error.empty()) planProblem_ += ": " + Q8(PrintableText(error));
    }
    // Example: 3 rows, 2 of them marked to update, and 1 unreadable line give "3 unit(s) found, 2
    // to update by the plan. 1 unreadable line(s) were ignored."
    if (!planProblem_.isEmpty())
        status_->setText(planProblem_);
    else
        status_->setText(
            QString("%1 unit(s) found, %2 to update by the plan.").arg(run_.size()).arg(toUpdate) +
            (garbage > 0 ? QString(" %1 unreadable line(s) were ignored.").arg(garbage)
                         : QString()));
    summary_->clear();
    enableControls();
    emit planFinished();
}

void SiteWindow::fillTable() {
    // filling_ stays set for the whole fill, so the check states set here never reach run_ through
    // itemChanged.
    filling_ = true;
    // Setting the row count to zero first drops the old items and any progress bars before the new
    // rows are made.
    table_->setRowCount(0);
    table_->setRowCount(static_cast<int>(run_.size()));
    for (std::size_t i = 0; i < run_.size(); ++i) {
        const SitePlanRow& row = run_.plan()[i];
        const SitePlanTexts t = SitePlanRowTexts(row);
        const int r = static_cast<int>(i);
        auto* device = new QTableWidgetItem(Q8(t.device));
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        // Only a choosable row gets a check box the user can change, but every row's check state
        // shows run_'s choice.
        if (SiteRowChoosable(row)) flags |= Qt::ItemIsUserCheckable;
        device->setFlags(flags);
        device->setCheckState(run_.chosen(i) ? Qt::Checked : Qt::Unchecked);
        table_->setItem(r, kDevice, device);
        const std::pair<int, std::string> cells[] = {
            {kMode, t.mode},         {kBootloader, t.bootloader}, {kApplication, t.application},
            {kCompared, t.compared}, {kAction, t.action},         {kReason, t.reason}};
        for (const auto& [column, text] : cells) {
            auto* item = new QTableWidgetItem(Q8(text));
            item->setToolTip(Q8(text));
            table_->setItem(r, column, item);
        }
        // An empty outcome item is made for every row, so showRow always has an item to write to.
        table_->setItem(r, kOutcome, new QTableWidgetItem);
    }
    table_->resizeColumnsToContents();
    // Room for the figures beside the bar; the long texts show whole in their tool tips.
    const int em = fontMetrics().horizontalAdvance('M');
    table_->setColumnWidth(kProgress, 24 * em);
    table_->setColumnWidth(kOutcome, 22 * em);
    table_->setColumnWidth(kAction, std::min(table_->columnWidth(kAction), 16 * em));
    filling_ = false;
}

// Brings one row in line with run_. A progress bar exists only while the row is running or done;
// the outcome cell reads "waiting", the live figures, or the outcome text.
void SiteWindow::showRow(int row) {
    const auto i = static_cast<std::size_t>(row);
    const SiteRowRun& r = run_.row(i);
    auto* bar = qobject_cast<QProgressBar*>(table_->cellWidget(row, kProgress));
    if (r.state == SiteRowState::Running || r.state == SiteRowState::Done) {
        if (!bar) {
            bar = new QProgressBar;
            bar->setTextVisible(true);
            bar->setAccessibleName("Progress of " + table_->item(row, kDevice)->text());
            table_->setCellWidget(row, kProgress, bar);
        }
        if (r.state == SiteRowState::Running) {
            const ProgressState& p = r.progress;
            // A total of zero gives a range of 0..1 at 0 with no text, so an unknown size shows an
            // empty bar. done is capped at total, so 120 of 100 shows 100%.
            bar->setRange(0, p.total > 0 ? p.total : 1);
            bar->setValue(p.total > 0 ? std::min(p.done, p.total) : 0);
            bar->setFormat(p.total > 0 ? "%p%" : "");
        } else {
            bar->setFormat(Q8(run_.outcomeName(i)));
        }
    } else if (bar) {
        // Removing the cell widget deletes the bar, so the next Running state builds a new one.
        table_->removeCellWidget(row, kProgress);
    }
    const QString outcome = r.state == SiteRowState::Waiting   ? QString("waiting")
                            : r.state == SiteRowState::Running ? Q8(run_.figures(i, now()))
                                                               : Q8(run_.outcomeText(i));
    QTableWidgetItem* item = table_->item(row, kOutcome);
    item->setText(outcome);
    item->setToolTip(outcome);
}

void SiteWindow::showSummary() {
    summary_->setText(Q8(SiteSummaryText(run_.summary())));
}

// idle means that neither a plan nor a run is active. Update also needs run_.used() to be false
// and at least one chosen row.
void SiteWindow::enableControls() {
    const bool running = run_.running();
    const bool idle = !running && !plan_;
    refresh_->setEnabled(idle);
    update_->setEnabled(idle && !run_.used() && !run_.chosenRows().empty());
    // Cancel is on while a run has not yet been cancelled, or while a plan has not yet been
    // stopped.
    cancel_->setEnabled((running && !run_.cancelled()) || (plan_ && !planStopped_));
    parallel_->setEnabled(!running);
    factoryDefaults_->setEnabled(!running);
    exportPlan_->setEnabled(idle && run_.size() > 0);
    exportResults_->setEnabled(idle && run_.size() > 0);
    for (int row = 0; row < table_->rowCount(); ++row) {
        QTableWidgetItem* item = table_->item(row, kDevice);
        if (!item) continue;
        Qt::ItemFlags flags = item->flags();
        // Check boxes can be changed only when idle, so choices stay fixed during a plan or a run.
        // filling_ covers the flag change, because that change also emits itemChanged.
        const bool checkable = idle && SiteRowChoosable(run_.plan()[static_cast<std::size_t>(row)]);
        flags.setFlag(Qt::ItemIsUserCheckable, checkable);
        filling_ = true;
        item->setFlags(flags);
        filling_ = false;
    }
}

// Sets a row's choice as a click would. It returns false for a row out of range or a choice run_
// refuses; for a row in range, the check box then shows whatever run_ kept.
bool SiteWindow::choose(int row, bool chosen) {
    if (row < 0 || row >= table_->rowCount()) return false;
    const bool done = run_.setChosen(static_cast<std::size_t>(row), chosen);
    filling_ = true;
    table_->item(row, kDevice)
        ->setCheckState(run_.chosen(static_cast<std::size_t>(row)) ? Qt::Checked : Qt::Unchecked);
    filling_ = false;
    enableControls();
    return done;
}

// Returns true only once the run has started. It gives up on any of these: an active plan or run,
// an empty confirmation text, a No answer, or run_ refusing to start.
bool SiteWindow::startRun() {
    if (plan_ || run_.running()) return false;
    options_.factoryDefaults = factoryDefaults_->isChecked();
    const std::string question = SiteConfirmationText(run_.chosenRows(), options_.factoryDefaults);
    if (question.empty() || !questions_.confirmUpdate(this, Q8(question))) return false;
    if (!run_.start(parallel_->value())) return false;
    // One Child per plan row, indexed like the table; a row that is never started keeps an empty
    // Child.
    children_.assign(run_.size(), Child{});
    // The zeroed buffer is one byte longer than the length passed, so the name stays terminated
    // even when cut short. On failure the name is empty.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    QString historyProblem;
    // Entries from SiteHeldBackEntries are written before any unit starts. A write failure keeps
    // only the last error, shows it after the status and does not stop the run.
    for (const HistoryEntry& entry :
         SiteHeldBackEntries(run_, ReleaseVersionText(UnitProperties), HistoryTimeNow(), host)) {
        std::string error;
        if (!AppendHistory(HistoryPath(), entry, &error))
            historyProblem = "The history was not written: " + Q8(PrintableText(error));
    }
    // Every row is shown once, so each chosen row reads "waiting" before any unit starts.
    for (int row = 0; row < table_->rowCount(); ++row) showRow(row);
    status_->setText(QString("Updating, %1 at a time.").arg(parallel_->value()) +
                     (historyProblem.isEmpty() ? QString() : " " + historyProblem));
    enableControls();
    startMore();
    showSummary();
    return true;
}

// Called at the start and after each unit ends. It starts rows for as long as run_.startNext hands
// one out, so run_ enforces the parallel limit.
void SiteWindow::startMore() {
    while (const std::optional<std::size_t> row = run_.startNext()) startUnit(*row);
}

void SiteWindow::startUnit(std::size_t row) {
    // The handlers capture the row index. children_ is sized only in startRun, which refuses to
    // run while a run is active, so the index stays valid.
    Child& child = children_[row];
    child.process = new QProcess(this);
    child.process->setChildProcessModifier(DieWithParent);
    if (!options_.ddmPassword.empty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("REFLASHER_DDM_PASSWORD", Q8(options_.ddmPassword));
        child.process->setProcessEnvironment(env);
    }
    // The silence timer restarts whenever the unit writes; if it runs out, the unit is stopped as
    // silent.
    child.silence = new QTimer(this);
    child.silence->setSingleShot(true);
    connect(child.silence, &QTimer::timeout, this, [this, row] { stopUnit(row, true); });
    connect(child.process, &QProcess::readyReadStandardOutput, this,
            [this, row] { readUnit(row, false); });
    connect(child.process, &QProcess::readyReadStandardError, this, [this, row] {
        Child& c = children_[row];
        // Only the tail is kept. For example, 1500 kept bytes plus 800 new ones are cut to the
        // last 2000.
        c.errorTail += c.process->readAllStandardError();
        if (c.errorTail.size() > kErrorTailBytes) c.errorTail = c.errorTail.right(kErrorTailBytes);
    });
    connect(child.process, &QProcess::finished, this,
            [this, row](int code, QProcess::ExitStatus status) {
                unitEnded(row, status == QProcess::CrashExit, code);
            });
    connect(child.process, &QProcess::errorOccurred, this,
            [this, row](QProcess::ProcessError error) {
                // A failed start emits no finished signal, so the row ends here as not crashed,
                // with status -1.
                if (error == QProcess::FailedToStart) unitEnded(row, false, -1);
            });
    // The timer starts before the process does, so a unit that never writes is still stopped.
    child.silence->start(silenceMs_);
    child.process->start(Q8(options_.cli),
                         Arguments(SiteUnitArguments(options_, run_.plan()[row])));
    showRow(static_cast<int>(row));
}

// Reads complete lines as events. Progress and result lines count only when they name this row's
// device; any other kind except Summary and Other is counted as garbage. With `all` set, a last
// line without its line end is read too.
void SiteWindow::readUnit(std::size_t row, bool all) {
    Child& child = children_[row];
    QProcess* p = child.process;
    if (!p) return;
    bool heard = false;
    auto take = [&](const QByteArray& raw) {
        heard = true;
        // The line end is dropped. A blank line still counts as heard, so it keeps the unit from
        // being judged silent.
        const QByteArray line = raw.endsWith('\n') ? raw.chopped(1) : raw;
        if (line.trimmed().isEmpty()) return;
        const SiteEvent event = DecodeSiteEvent(std::string_view(line.constData(), line.size()));
        const bool mine = event.device == run_.plan()[row].device;
        if (event.kind == SiteEventKind::Progress && mine)
            run_.progress(row, event.progress, now());
        else if (event.kind == SiteEventKind::Result && mine)
            run_.result(row, event.result);
        else if (event.kind != SiteEventKind::Summary && event.kind != SiteEventKind::Other)
            run_.garbage(row);
    };
    while (p->canReadLine()) take(p->readLine(kMaxLineBytes + 1));
    // A run of more than kMaxLineBytes bytes without a line end is read as one line of
    // kMaxLineBytes + 1 bytes, and the rest is thrown away.
    if (p->bytesAvailable() > kMaxLineBytes || (all && p->bytesAvailable() > 0)) {
        // A line too long to be an event, or the last one without its line end.
        take(p->read(kMaxLineBytes + 1));
        if (p->bytesAvailable() > 0) p->readAll();
    }
    // Once a stop is under way, which the grace timer marks, the silence timer stays off.
    if (heard && child.silence && !child.grace) child.silence->start(silenceMs_);
    showRow(static_cast<int>(row));
}

// The null-process check makes a second end signal for the same row a no-op.
void SiteWindow::unitEnded(std::size_t row, bool crashed, int status) {
    Child& child = children_[row];
    if (!child.process) return;
    // The remaining output is read first, so a result written just before exit still counts.
    readUnit(row, true);
    child.errorTail += child.process->readAllStandardError();
    child.process->disconnect(this);
    // deleteLater is used because this runs inside the process's own signal.
    child.process->deleteLater();
    child.process = nullptr;
    for (QTimer* timer : {child.silence, child.grace})
        if (timer) {
            timer->stop();
            timer->deleteLater();
        }
    child.silence = nullptr;
    child.grace = nullptr;
    run_.ended(row, crashed, status, LastLine(child.errorTail));
    showRow(static_cast<int>(row));
    // The freed slot goes to the next waiting row before the summary is updated and the end of the
    // run is checked.
    startMore();
    showSummary();
    if (!run_.running()) runEnded();
}

// A unit that is already being stopped is left alone, so its grace timer is not restarted.
// `silent` tells run_ whether the stop came from the silence timer or from a cancel.
void SiteWindow::stopUnit(std::size_t row, bool silent) {
    Child& child = children_[row];
    if (!child.process || child.grace) return;
    run_.markStopped(row, silent);
    if (child.silence) child.silence->stop();
    const qint64 pid = child.process->processId();
    if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGINT);
    // Its own result says what the unit may be left in; one that does not end is killed.
    child.grace = new QTimer(this);
    child.grace->setSingleShot(true);
    connect(child.grace, &QTimer::timeout, this, [this, row] {
        if (children_[row].process) children_[row].process->kill();
    });
    child.grace->start(graceMs_);
}

// Stops the plan, if there is one, then marks the run cancelled and interrupts every unit that has
// a process; stopUnit skips the rest.
void SiteWindow::cancelRun() {
    if (plan_) stopPlan("cancelled");
    if (!run_.running()) return;
    run_.cancel();
    for (std::size_t row = 0; row < children_.size(); ++row) {
        showRow(static_cast<int>(row));
        stopUnit(row, false);
    }
    status_->setText("Stopping: no more units start; the running ones are interrupted.");
    enableControls();
    showSummary();
    // Checked again in case cancelling leaves nothing running, since then no unit's end will call
    // runEnded.
    if (!run_.running()) runEnded();
}

void SiteWindow::runEnded() {
    status_->setText(run_.cancelled() ? "The run was cancelled." : "The run has ended.");
    showSummary();
    enableControls();
    emit runFinished();
    // A close asked for during the run happens now. It is queued so the close does not run inside
    // the signal that ended the run.
    if (closeWhenStopped_) {
        closeWhenStopped_ = false;
        QTimer::singleShot(0, this, &SiteWindow::close);
    }
}

// Both values are in milliseconds and apply only to timers started after this call.
void SiteWindow::setTimeLimits(int silenceMs, int graceMs) {
    silenceMs_ = silenceMs;
    graceMs_ = graceMs;
}

// Ids of the unit processes that have a positive pid right now.
std::vector<qint64> SiteWindow::unitProcesses() const {
    std::vector<qint64> ids;
    for (const Child& child : children_)
        if (child.process && child.process->processId() > 0)
            ids.push_back(child.process->processId());
    return ids;
}

// Returns false when the file cannot be opened or not every byte was written; Truncate replaces
// any earlier export.
bool SiteWindow::exportPlan(const QString& path) const {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const std::string csv = run_.planCsv();
    return file.write(csv.data(), static_cast<qint64>(csv.size())) ==
           static_cast<qint64>(csv.size());
}

bool SiteWindow::exportResults(const QString& path) const {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const std::string csv = run_.resultsCsv();
    return file.write(csv.data(), static_cast<qint64>(csv.size())) ==
           static_cast<qint64>(csv.size());
}

// An empty path means the save dialog was cancelled.
void SiteWindow::exportTo(bool plan) {
    const QString path = QFileDialog::getSaveFileName(this, plan ? "Export Plan" : "Export Results",
                                                      plan ? "site-plan.csv" : "site-results.csv",
                                                      "CSV files (*.csv)");
    if (path.isEmpty()) return;
    if (!(plan ? exportPlan(path) : exportResults(path)))
        QMessageBox::warning(this, "Export", "Could not write " + path);
}

// While a run is active the close is refused. With the user's consent the run is cancelled and the
// close waits for runEnded. A further close while waiting asks nothing.
void SiteWindow::closeEvent(QCloseEvent* event) {
    if (!run_.running()) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
    if (closeWhenStopped_ || !questions_.confirmClose(this)) return;
    closeWhenStopped_ = true;
    cancelRun();
}

// While a run is active, Escape goes through closeEvent, so it asks before stopping rather than
// closing at once.
void SiteWindow::reject() {
    if (run_.running())
        close();
    else
        QDialog::reject();
}
