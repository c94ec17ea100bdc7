// The information dialogs through their real widgets, opened from the main window.
#include <QAction>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "main_window_fixture.h"
#include "ui/notes_dialog.h"
#include "ui/widget_text.h"

namespace {

using DialogTest = MainWindowTest;

// One page of a step-by-step reader as the tests see it: the window title, whether button 1017
// (Previous) can be seen inside the dialog, and button 1018's text with its '&' mnemonic marks
// removed, so "&Next >>" compares as "Next >>".
struct PageView {
    QString title;
    bool previous;
    QString next;
};

// Takes a snapshot of the dialog as it stands now. Callers take one after each click to record the
// page that click led to.
PageView Look(QDialog& dialog) {
    return {dialog.windowTitle(), dialog.findChild<QPushButton*>("1017")->isVisibleTo(&dialog),
            dialog.findChild<QPushButton*>("1018")->text().remove('&')};
}

// Trace: step 1 is seen first, five Next clicks reach step 6, and one Previous returns to step 5,
// so 1 + 5 + 1 = 7 snapshots are recorded.
TEST_F(DialogTest, UpdaterInstructionsPageThroughAndFinish) {
    std::vector<PageView> seen;
    int result = -1;
    dialogs.inspect = [&](QDialog& dialog) {
        auto* next = dialog.findChild<QPushButton*>("1018");
        auto* previous = dialog.findChild<QPushButton*>("1017");
        seen.push_back(Look(dialog));
        // Five clicks move from step 1 to step 6, the last page, where the button reads Finish.
        for (int i = 0; i < 5; ++i) {
            next->click();
            seen.push_back(Look(dialog));
        }
        previous->click();
        seen.push_back(Look(dialog));
        // After Previous, the body label holds the properties text stored under the step-5 key.
        EXPECT_EQ(dialog.findChild<QLabel*>("1019")->text(),
                  Q(UpdaterProperties.GetText(u"help-message.Updater Instructions.5")));
        // From step 5, the first Next goes back to step 6; the second is the Finish click, which
        // ends the dialog with result 1.
        next->click();
        next->click();  // Finish
        result = dialog.result();
        return result;
    };
    // The checks below rely on the inspect hook having run by the time trigger returns.
    window->findChild<QAction*>("32773")->trigger();
    ASSERT_EQ(seen.size(), 7u);
    EXPECT_EQ(seen[0].title, "Updater Instructions: Step 1");
    EXPECT_FALSE(seen[0].previous);
    EXPECT_EQ(seen[0].next, "Next >>");
    EXPECT_EQ(seen[1].title, "Updater Instructions: Step 2");
    EXPECT_TRUE(seen[1].previous);
    EXPECT_EQ(seen[3].title, "Updater Instructions: Step 4");
    EXPECT_EQ(seen[3].next, "Next >>");
    EXPECT_EQ(seen[5].title, "Updater Instructions: Step 6");
    EXPECT_EQ(seen[5].next, "Finish");
    EXPECT_EQ(seen[6].title, "Updater Instructions: Step 5");
    EXPECT_EQ(seen[6].next, "Next >>");
    EXPECT_EQ(result, 1);
}

// Here step 1 is also the last page, so Previous stays hidden and Next already reads Finish.
TEST_F(DialogTest, UnitPreparationHasOnePageWithFinish) {
    dialogs.inspect = [&](QDialog& dialog) {
        PageView view = Look(dialog);
        EXPECT_EQ(view.title, "Unit Preparation: Step 1");
        EXPECT_FALSE(view.previous);
        EXPECT_EQ(view.next, "Finish");
        // The properties' line feeds break the lines.
        EXPECT_TRUE(dialog.findChild<QLabel*>("1019")->text().contains("via:\n\n  * DIP"));
        dialog.close();  // the close box ends the reader like Finish
        return dialog.result();
    };
    window->findChild<QAction*>("32772")->trigger();
    // dialogs.opened holds one entry per dialog the window opened. The first element is the
    // dialog's object name.
    ASSERT_EQ(dialogs.opened.size(), 1u);
    EXPECT_EQ(dialogs.opened[0].first, "147");
}

TEST_F(DialogTest, VersionInformationShowsThisReleaseAndLinksItsNotes) {
    // Pairs a caption label's id with the id of the label showing its value, plus the text each
    // should show.
    struct Row {
        int label, value;
        const char* labelText;
        const char* valueText;
    };
    dialogs.inspect = [&](QDialog& dialog) {
        if (dialog.objectName() != "158") return 1;
        EXPECT_EQ(dialog.windowTitle(), "Version Information");
        const Row rows[] = {{1031, 1033, "Build Version:", "V1.2"},
                            {1034, 1046, "Core Hardware Version:", "V1.1"},
                            {1036, 1048, "Core Firmware Version:", "V1.2"}};
        for (const Row& row : rows) {
            auto* label = dialog.findChild<QLabel*>(QString::number(row.label));
            auto* value = dialog.findChild<QLabel*>(QString::number(row.value));
            EXPECT_TRUE(label->isVisibleTo(&dialog)) << row.label;
            EXPECT_EQ(label->text(), row.labelText);
            EXPECT_EQ(value->text(), row.valueText);
            EXPECT_TRUE(value->font().bold());
        }
        // The three rows whose ids are not listed above must stay hidden, both their labels and
        // their values.
        for (int hidden : {1038, 1050, 1040, 1052, 1044, 1054})
            EXPECT_FALSE(dialog.findChild<QLabel*>(QString::number(hidden))->isVisibleTo(&dialog));

        auto* notesLink = dialog.findChild<QLabel*>("1031");
        EXPECT_TRUE(notesLink->font().underline());
        EXPECT_EQ(notesLink->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_FALSE(dialog.findChild<QLabel*>("1034")->font().underline());
        // Values and labels without notes do nothing; the link opens the notes.
        QTest::mouseClick(dialog.findChild<QLabel*>("1033"), Qt::LeftButton);
        QTest::mouseClick(dialog.findChild<QLabel*>("1034"), Qt::LeftButton);
        // The only entry is this dialog itself, so neither click opened anything.
        EXPECT_EQ(dialogs.opened.size(), 1u);
        QTest::mouseClick(notesLink, Qt::LeftButton);
        return 1;
    };
    control<QPushButton>(1023)->click();
    // The link click opened a second dialog, the notes, recorded with its object name and title.
    ASSERT_EQ(dialogs.opened.size(), 2u);
    EXPECT_EQ(dialogs.opened[1].first, "159");
    EXPECT_EQ(dialogs.opened[1].second, "Notes");
}

// Builds NotesDialog directly, without the main window, so exec runs for real and is not routed
// through the recorded dialogs.
TEST(NotesDialogTest, ShowsTheNotesFixedPitchAndEndsAtOnceWhenMissing) {
    TestApplication();
    NotesDialog notes("BUILD_NOTES");
    ASSERT_TRUE(notes.found());
    auto* text = notes.findChild<QPlainTextEdit*>("1021");
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_TRUE(text->isVisibleTo(&notes));
    // Fixed-pitch as drawn (not merely as asked for), at the notes' own size.
    EXPECT_TRUE(QFontInfo(text->font()).fixedPitch()) << text->font().family().toStdString();
    // An exact 8-point size, not the application's default size.
    EXPECT_EQ(text->font().pointSizeF(), 8.0);
    EXPECT_TRUE(text->toPlainText().startsWith("TKM-1 Firmware Updater - build notes"));
    EXPECT_TRUE(text->toPlainText().contains("Build V1.0"));

    // A notes name with no text behind it gives found() false, and exec returns 2 at once without
    // waiting for the user.
    NotesDialog missing("CORE_HW_NOTES");
    EXPECT_FALSE(missing.found());
    EXPECT_EQ(missing.exec(), 2);
}

TEST_F(DialogTest, AboutFromTheHelpMenu) {
    dialogs.inspect = [](QDialog& dialog) {
        EXPECT_EQ(dialog.findChild<QLabel*>("1016")->text(), "Vorna Firmware Updater");
        EXPECT_TRUE(dialog.findChild<QLabel*>("1016")->font().bold());
        EXPECT_FALSE(dialog.findChild<QLabel*>("picture")->pixmap().isNull());
        // Escape counts as Cancel, giving result 2.
        QTest::keyClick(&dialog, Qt::Key_Escape);  // Cancel
        EXPECT_EQ(dialog.result(), 2);
        return dialog.result();
    };
    window->findChild<QAction*>("104")->trigger();
    ASSERT_EQ(dialogs.opened.size(), 1u);
    EXPECT_EQ(dialogs.opened[0].second, "About Firmware Updater");
}

// FillField puts the given text in place of "%s" and returns a count. Filling the title counts 1.
// A second call finds no "%s" left in the title and returns 0. The "-not-present-" value hides the
// label and still counts 1. A null widget returns 0.
TEST(FillFieldWidgets, HidesControlsButNeverTheTitle) {
    TestApplication();
    QWidget dialog;
    dialog.setWindowTitle("%s Firmware Updater");
    auto* label = new QLabel("%s:", &dialog);
    EXPECT_EQ(FillField(&dialog, u"TKM-1"), 1);
    EXPECT_EQ(dialog.windowTitle(), "TKM-1 Firmware Updater");
    EXPECT_EQ(FillField(&dialog, u"-not-present-"), 0);
    EXPECT_EQ(dialog.windowTitle(), "TKM-1 Firmware Updater");
    // isVisible is false for a widget that was never shown, so the dialog must be shown first for
    // the hidden check to mean anything.
    dialog.show();
    EXPECT_EQ(FillField(label, u"-not-present-"), 1);
    EXPECT_FALSE(label->isVisible());
    EXPECT_EQ(FillField(nullptr, u"x"), 0);
}

}  // namespace
