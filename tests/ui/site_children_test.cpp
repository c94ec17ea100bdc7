// The site window against stand-ins for reflasher-cli that misbehave: a unit's process that
// crashes, writes garbage, or hangs and ignores Ctrl+C fails its own row only, the others
// finish, and no process is left behind. Closing the window during a run asks first.
#include <gtest/gtest.h>
#include <signal.h>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <string>

#include "app/control_ids.h"
#include "app/inert_window_parts.h"
#include "bootloader/sequence/sequence_state.h"
#include "gui_support.h"
#include "ui/main_window.h"
#include "ui/site_window.h"

namespace {

// A plan of four older units, then per unit: Good reports progress and success, Crash dies by
// SIGSEGV, Garbage writes nonsense and exits 5, Hang ignores SIGINT and says nothing. Every
// unit command line goes into args.log.
const char kFakeCli[] = R"(#!/bin/sh
dir=$(dirname "$0")
if [ "$2" = "--all" ]; then
  for u in Good Crash Garbage Hang; do
    printf '{"event":"plan","device":"%s","manufacturer":"VornaE","model":8,"mode":"bootloader","bootloader_version":"2.0","application_version":"1.0","release_version":"V1.2","compared":"older","action":"update","enter_bootloader":false,"unit_model":"TKM-1","reason":null}\n' "$u"
  done
  echo '{"event":"summary","exit_code":0,"devices":0}'
  exit 0
fi
echo "$*" >>"$dir/args.log"
case "$3" in
  Good)
    echo '{"event":"progress","device":"Good","step":"Application","done":8,"total":16}'
    echo '{"event":"result","device":"Good","outcome":"success","exit_code":0,"message":"Done.","records_sent":16,"failed_step":null,"cause":null,"seconds":0.5,"unit":{"mode":"application","bootloader_version":"2.0","application_version":"1.2"}}'
    ;;
  Crash) kill -SEGV $$ ;;
  Garbage)
    echo '{"event":"result","device":"Good","outcome":"success","exit_code":0,"message":"not mine","records_sent":0,"seconds":0}'
    echo 'Segmentation {'
    printf '\377\376 no line end'
    exit 5
    ;;
  Hang) trap '' INT TERM; exec sleep 600 ;;
esac
)";

TEST(SiteChildren, AMisbehavingUnitProcessFailsItsOwnRowOnly) {
    TestApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString cli = dir.filePath("reflasher-cli");
    {
        QFile file(cli);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kFakeCli);
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                            QFileDevice::ExeOwner);
    }
    SiteOptions options;
    options.cli = cli.toStdString();
    options.network = "lo";
    QString asked;
    int closeAsked = 0;
    bool allowClose = false;
    SiteWindow window(options, nullptr,
                      {[&](QWidget*, const QString& text) {
                           asked = text;
                           return true;
                       },
                       [&](QWidget*) {
                           ++closeAsked;
                           return allowClose;
                       }});
    window.setTimeLimits(60000, 300);
    QSignalSpy planned(&window, &SiteWindow::planFinished);
    window.show();
    ASSERT_TRUE(WaitUntil([&] { return planned.count() == 1; }));
    ASSERT_EQ(window.run().size(), 4u) << window.planProblem().toStdString();
    EXPECT_EQ(window.run().chosenRows().size(), 4u);

    QSignalSpy finished(&window, &SiteWindow::runFinished);
    ASSERT_TRUE(window.startRun());
    EXPECT_TRUE(asked.startsWith("Update 4 units to the release V1.2?")) << asked.toStdString();
    // Three end on their own; the hanging one holds the run open.
    ASSERT_TRUE(WaitUntil(
        [&] { return window.run().summary().running == 1 && window.run().row(0).haveResult; }));
    const std::vector<qint64> left = window.unitProcesses();
    ASSERT_EQ(left.size(), 1u);

    // Closing asks first; "no" leaves the run alone.
    window.close();
    EXPECT_EQ(closeAsked, 1);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.run().running());
    allowClose = true;
    window.close();
    EXPECT_EQ(closeAsked, 2);
    ASSERT_TRUE(WaitUntil([&] { return finished.count() == 1; }, 5000));
    EXPECT_EQ(kill(static_cast<pid_t>(left.front()), 0), -1) << "the hanging process is gone";
    EXPECT_TRUE(WaitUntil([&] { return !window.isVisible(); }, 2000));

    const SiteRun& run = window.run();
    EXPECT_EQ(run.outcomeName(0), "success");
    EXPECT_EQ(run.row(0).progress.done, 8);
    EXPECT_EQ(run.row(1).haveResult, false);
    EXPECT_NE(run.outcomeText(1).find("crashed"), std::string::npos) << run.outcomeText(1);
    // Another unit's result in its output is not taken for its own.
    EXPECT_FALSE(run.row(2).haveResult);
    EXPECT_EQ(run.row(2).garbageLines, 3);
    EXPECT_NE(run.outcomeText(2).find("exit code 5 without a result"), std::string::npos)
        << run.outcomeText(2);
    EXPECT_TRUE(run.row(3).stopped);
    EXPECT_NE(run.outcomeText(3).find("did not stop when asked and was ended"), std::string::npos)
        << run.outcomeText(3);
    EXPECT_EQ(SiteSummaryText(run.summary()), "Updated 1, skipped 0, failed 3");

    QFile log(dir.filePath("args.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString args = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(args.contains("update --device Good --yes --json --checked bootloader:1.0\n"))
        << args.toStdString();
    EXPECT_EQ(args.count('\n'), 4);

    const QString results = dir.filePath("results.csv");
    ASSERT_TRUE(window.exportResults(results));
    QFile csv(results);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QByteArray text = csv.readAll();
    EXPECT_TRUE(text.contains("\r\nGood,success,0,16,0.5,,,Done.,application,2.0,1.2\r\n"))
        << text.toStdString();
}

// A plan that does not end is stopped by Cancel, as Ctrl+C stops the command line's, and its
// process is gone.
TEST(SiteChildren, CancelStopsAPlanThatDoesNotEnd) {
    TestApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString cli = dir.filePath("reflasher-cli");
    {
        QFile file(cli);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\necho $$ >\"$(dirname \"$0\")/pid\"\nexec sleep 600\n");
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                            QFileDevice::ExeOwner);
    }
    SiteOptions options;
    options.cli = cli.toStdString();
    SiteWindow window(options);
    QSignalSpy planned(&window, &SiteWindow::planFinished);
    window.show();
    ASSERT_TRUE(window.planning());
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(dir.filePath("pid")); }, 5000));
    auto* cancel = window.findChild<QPushButton*>("siteCancel");
    ASSERT_TRUE(cancel->isEnabled());
    cancel->click();
    ASSERT_TRUE(WaitUntil([&] { return planned.count() == 1; }, 5000));
    EXPECT_EQ(window.planProblem(), "The plan was stopped: cancelled.");
    EXPECT_EQ(window.run().size(), 0u);
    QFile pid(dir.filePath("pid"));
    ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
    EXPECT_EQ(kill(static_cast<pid_t>(pid.readAll().trimmed().toLong()), 0), -1);
    EXPECT_FALSE(cancel->isEnabled());
}

// File > Site... and the Site... button open the site window for the main window's network and
// with its factory-defaults choice.
TEST(SiteChildren, TheMainWindowOpensTheSiteWindowForItsNetwork) {
    TestApplication();
    InitSequenceFlags(true);
    NoPrompts prompts;
    NoOperations operations;
    std::vector<std::string> opened;
    MainWindow window(
        prompts, operations, {}, OptionFlags{&FactoryDefaultsFlag, &UpdateFirmwareFlag},
        [&](QDialog& d) {
            auto* site = qobject_cast<SiteWindow*>(&d);
            if (!site) {
                ADD_FAILURE() << "not the site window";
                return 0;
            }
            // Not shown: nothing was planned or run.
            EXPECT_FALSE(site->planning());
            opened.push_back(site->findChild<QLabel*>("siteWhere")->text().toStdString() +
                             (site->findChild<QCheckBox*>("siteFactoryDefaults")->isChecked()
                                  ? " +defaults"
                                  : ""));
            return 0;
        });
    window.showNetworks({u"None", u"lo"}, 1, true);
    auto* action = window.findChild<QAction*>("menuSite");
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), "&Site...");
    action->trigger();
    window.findChild<QCheckBox*>(QString::number(ctl::kFactoryDefaults))->setChecked(true);
    window.showNetworks({u"None", u"lo"}, 0, true);
    auto* button = window.findChild<QPushButton*>("siteButton");
    ASSERT_NE(button, nullptr);
    button->click();
    EXPECT_EQ(opened,
              (std::vector<std::string>{"U&nits on lo", "U&nits on the network +defaults"}));
}

}  // namespace
