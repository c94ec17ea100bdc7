// Keyboard and screen-reader use: every control of a window has a name in the accessibility
// tree, every button, box and field a mnemonic that no other control of the window shares, the
// dialogs close on Escape and F1 opens the help.
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <functional>
#include <map>

#include "history/history_file.h"
#include "main_window_fixture.h"
#include "ui/about_dialog.h"
#include "ui/discover_dialog.h"
#include "ui/help_pages_dialog.h"
#include "ui/history_dialog.h"
#include "ui/login_dialog.h"
#include "ui/notes_dialog.h"
#include "ui/site_window.h"
#include "ui/version_info_dialog.h"

namespace {

bool IsControl(QAccessible::Role role) {
    switch (role) {
        case QAccessible::PushButton:
        case QAccessible::CheckBox:
        case QAccessible::RadioButton:
        case QAccessible::EditableText:
        case QAccessible::ComboBox:
        case QAccessible::ProgressBar:
        case QAccessible::List:
        case QAccessible::Table:
        case QAccessible::Tree:
        case QAccessible::SpinBox:
            return true;
        default:
            return false;
    }
}

// A name says something when it holds a letter: "..." alone does not.
bool Says(const QString& name) {
    for (QChar c : name)
        if (c.isLetter()) return true;
    return false;
}

// The controls under `root`, walked through the accessibility tree, that have no name.
QStringList UnnamedControls(QWidget* root) {
    QStringList unnamed;
    std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* node,
                                                               int depth) {
        // Hidden parts (a closed list's popup) are announced by nothing.
        if (!node || depth > 40 || node->state().invisible) return;
        if (IsControl(node->role()) && !Says(node->text(QAccessible::Name))) {
            QObject* object = node->object();
            unnamed << QString("%1 (role %2)")
                           .arg(object ? object->objectName() : QString("?"))
                           .arg(static_cast<int>(node->role()));
        }
        for (int i = 0; i < node->childCount(); ++i) walk(node->child(i), depth + 1);
    };
    walk(QAccessible::queryAccessibleInterface(root), 0);
    return unnamed;
}

// The site window with a plan that ends at once (no program to run): only its controls matter.
SiteOptions NoSitePlan() {
    SiteOptions options;
    options.cli = "/nonexistent/reflasher-cli";
    return options;
}

QChar Mnemonic(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&') continue;
        if (text[i + 1] == '&') {
            ++i;
            continue;
        }
        return text[i + 1].toLower();
    }
    return {};
}

// Every button, box and field of `window` reachable by Alt and a letter of its own: buttons
// and boxes by their text, fields by their label's (the label's buddy). The menu bar's titles
// count among the letters. Returns what is missing or shared.
QStringList MnemonicProblems(QWidget* window) {
    QStringList problems;
    std::map<QChar, QString> taken;
    auto take = [&](QChar key, const QString& who) {
        if (key.isNull()) {
            problems << who + ": no mnemonic";
            return;
        }
        if (!taken.emplace(key, who).second)
            problems << who + ": '" + key + "' also used by " + taken[key];
    };
    if (auto* bar = window->findChild<QMenuBar*>())
        for (QAction* menu : bar->actions()) take(Mnemonic(menu->text()), "menu " + menu->text());
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (!qobject_cast<QPushButton*>(button) && !qobject_cast<QCheckBox*>(button) &&
            !qobject_cast<QRadioButton*>(button))
            continue;
        take(Mnemonic(button->text()), button->objectName() + " \"" + button->text() + "\"");
    }
    std::map<QWidget*, QLabel*> labelOf;
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->buddy()) labelOf[label->buddy()] = label;
    QList<QWidget*> fields;
    // A box's own line edit is reached through the box.
    for (QLineEdit* edit : window->findChildren<QLineEdit*>())
        if (!qobject_cast<QComboBox*>(edit->parentWidget()) &&
            !qobject_cast<QAbstractSpinBox*>(edit->parentWidget()))
            fields << edit;
    for (QComboBox* combo : window->findChildren<QComboBox*>()) fields << combo;
    for (QAbstractSpinBox* spin : window->findChildren<QAbstractSpinBox*>()) fields << spin;
    // Lists and tables are reached by their label too (a list box's popup is the box's own).
    for (QAbstractItemView* view : window->findChildren<QAbstractItemView*>())
        if (!view->inherits("QComboBoxListView") && !qobject_cast<QHeaderView*>(view))
            fields << view;
    for (QWidget* field : fields) {
        auto found = labelOf.find(field);
        if (found == labelOf.end()) {
            problems << field->objectName() + ": no label as its buddy";
            continue;
        }
        take(Mnemonic(found->second->text()),
             field->objectName() + " via \"" + found->second->text() + "\"");
    }
    return problems;
}

// Tab from the control at the top left through the window until focus comes back, and say
// where the order does not follow the layout: each control must stand to the right of the one
// before it on the same row, or below it. A control that keeps Tab to itself ends the walk.
QStringList TabOrderProblems(QWidget* window) {
    QApplication::setActiveWindow(window);
    if (!QTest::qWaitForWindowActive(window)) return {"the window never became active"};
    auto where = [window](QWidget* w) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); };
    QWidget* first = nullptr;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus) ||
            w->focusProxy())
            continue;
        const QRect r = where(w);
        if (!first || r.top() < where(first).top() ||
            (r.top() == where(first).top() && r.left() < where(first).left()))
            first = w;
    }
    if (!first) return {"nothing takes focus"};
    first->setFocus(Qt::TabFocusReason);
    QStringList problems;
    QWidget* previous = first;
    for (int step = 0; step < 60; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        if (!now) return problems << "focus left the window";
        if (now == first) return problems;
        if (now == previous) return problems << previous->objectName() + " keeps Tab to itself";
        const QRect a = where(previous);
        const QRect b = where(now);
        const bool sameRow = b.top() < a.bottom() && b.bottom() > a.top();
        if (sameRow ? b.left() <= a.left() : b.top() < a.top())
            problems << previous->objectName() + " -> " + now->objectName();
        previous = now;
    }
    return problems << "Tab never came back to " + first->objectName();
}

// The history the History dialog shows: one line, so that its table has a row.
std::string OneLineHistory() {
    HistoryEntry entry;
    entry.time = "2026-12-12T21:00:00Z";
    entry.device = "TKM-1-0a1b2c";
    entry.operation = "update";
    entry.outcome = "success";
    std::string error;
    EXPECT_TRUE(AppendHistory(HistoryPath(), entry, &error)) << error;
    return HistoryPath();
}

class AccessibilityTest : public MainWindowTest {};

// Each dialog, shown in turn: every control named, a mnemonic of its own for each, and Tab
// going through them as they stand.
void ExpectNamedReachableAndInOrder(std::initializer_list<QDialog*> dialogs) {
    for (QDialog* dialog : dialogs) {
        SCOPED_TRACE(dialog->objectName().toStdString());
        dialog->show();
        EXPECT_EQ(UnnamedControls(dialog).join("; ").toStdString(), "");
        EXPECT_EQ(MnemonicProblems(dialog).join("; ").toStdString(), "");
        EXPECT_EQ(TabOrderProblems(dialog).join("; ").toStdString(), "");
        dialog->hide();
    }
}

// The dialogs of a day's work, each over the main window.
struct WorkingDialogs {
    WorkingDialogs(Prompts& prompts, QWidget* parent)
        : discover(prompts, NoRequests(), u"None", parent),
          history(OneLineHistory(), parent),
          notes("BUILD_NOTES", parent),
          site(NoSitePlan(), parent) {}
    static DiscoverServices NoRequests() {
        DiscoverServices services;
        services.postRequest = [](std::unique_ptr<UnitRequest>) {};
        return services;
    }
    DiscoverDialog discover;
    HistoryDialog history;
    NotesDialog notes;
    SiteWindow site;
};

TEST_F(AccessibilityTest, TheMainWindowNamesEveryControlAndHasAMnemonicForEach) {
    EXPECT_EQ(UnnamedControls(window.get()).join("; ").toStdString(), "");
    EXPECT_EQ(MnemonicProblems(window.get()).join("; ").toStdString(), "");
}

TEST_F(AccessibilityTest, TheMainWindowsTabOrderFollowsItsLayout) {
    EXPECT_EQ(TabOrderProblems(window.get()).join("; ").toStdString(), "");
}

// Discover, History, the release notes and the site window: every control named, a mnemonic of its
// own for each, and Tab going through them as they stand.
TEST_F(AccessibilityTest, TheWorkingDialogsNameEveryControlWithMnemonicsAndTabOrder) {
    WorkingDialogs working(prompts, window.get());
    ExpectNamedReachableAndInOrder(
        {&working.discover, &working.history, &working.notes, &working.site});
}

TEST_F(AccessibilityTest, TheLoginDialogNamesEveryControlAndHasAMnemonicForEach) {
    LoginDialog dialog(window.get(), prompts, LoginDialogSetup{});
    dialog.show();
    EXPECT_EQ(UnnamedControls(&dialog).join("; ").toStdString(), "");
    EXPECT_EQ(MnemonicProblems(&dialog).join("; ").toStdString(), "");
    // The fields are announced by what their labels say.
    for (auto [id, name] :
         {std::pair{login_ctl::kUser, "User name"}, std::pair{login_ctl::kPassword, "Password"}}) {
        QAccessibleInterface* field =
            QAccessible::queryAccessibleInterface(dialog.findChild<QWidget*>(QString::number(id)));
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->text(QAccessible::Name), name);
    }
}

// The information dialogs: every control they show has a name and a mnemonic of its own, and
// Tab goes through them as they stand.
TEST_F(AccessibilityTest, TheInformationDialogsNameEveryControl) {
    AboutDialog about(window.get());
    HelpPagesDialog help(UpdaterProperties, u"help-message.Updater Instructions", window.get());
    VersionInfoDialog versions(window.get(), [](QDialog&) { return 0; });
    ExpectNamedReachableAndInOrder({&about, &help, &versions});
}

// Escape ends every dialog the window opens.
TEST_F(AccessibilityTest, EscapeClosesEveryDialog) {
    AboutDialog about(window.get());
    HelpPagesDialog help(UpdaterProperties, u"help-message.Updater Instructions", window.get());
    VersionInfoDialog versions(window.get(), [](QDialog&) { return 0; });
    LoginDialog login(window.get(), prompts, LoginDialogSetup{});
    WorkingDialogs working(prompts, window.get());
    for (QDialog* dialog :
         std::initializer_list<QDialog*>{&about, &help, &versions, &login, &working.discover,
                                         &working.history, &working.notes, &working.site}) {
        dialog->show();
        ASSERT_TRUE(WaitUntil([&] { return dialog->isVisible(); }));
        QTest::keyClick(dialog, Qt::Key_Escape);
        EXPECT_TRUE(WaitUntil([&] { return !dialog->isVisible(); }, 2000))
            << dialog->objectName().toStdString();
    }
}

// F1 opens the update instructions, and only while the Help menu offers them.
TEST_F(AccessibilityTest, F1OpensTheHelp) {
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_F1);
    ASSERT_EQ(dialogs.opened.size(), 1u);
    EXPECT_EQ(dialogs.opened[0].second, "Updater Instructions: Step 1");
    window->findChild<QAction*>("32773")->setEnabled(false);
    QTest::keyClick(window.get(), Qt::Key_F1);
    EXPECT_EQ(dialogs.opened.size(), 1u);
}

}  // namespace
