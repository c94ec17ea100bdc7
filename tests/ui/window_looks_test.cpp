// How the windows look: sizes that fit their contents, whole titles, undistorted pictures.
#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>

#include "main_window_fixture.h"
#include "ui/dialog_units.h"
#include "ui/notes_dialog.h"
#include "ui/pictures.h"
#include "ui/splash.h"
#include "ui/version_info_dialog.h"

namespace {

using WindowLooksTest = MainWindowTest;

// Fixed size means minimum, maximum and current size are all equal. The width must also be at
// least 215 horizontal dialog units in the window's font.
TEST_F(WindowLooksTest, MainWindowHasItsFixedSizeWithoutABlankStrip) {
    const QSize size = window->size();
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_EQ(window->maximumSize(), size);
    EXPECT_GE(size.width(), DialogUnitsToPixels(window->font(), 215, 0).width());
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);

    // The lowest controls end where the layout's margin begins: no strip below them.
    QWidget* central = window->centralWidget();
    // geometry().bottom() is the last pixel row, so adding 1 gives the first row below each child;
    // lowest ends as the greatest such row among visible direct children.
    int lowest = 0;
    for (QWidget* child : central->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isVisible()) lowest = std::max(lowest, child->geometry().bottom() + 1);
    // The gap below the lowest control may exceed the layout's bottom margin by at most 2 pixels.
    EXPECT_LE(central->height() - lowest, central->layout()->contentsMargins().bottom() + 2);

    // Neither a resize nor the closing notice changes it.
    window->resize(size + QSize(200, 200));
    window->showClosingNotice();
    QApplication::processEvents();
    EXPECT_EQ(window->size(), size);
    EXPECT_TRUE(window->findChild<QLabel*>("closingNotice")->isVisible());
}

TEST_F(WindowLooksTest, VersionInformationIsWideEnoughForItsTitle) {
    VersionInfoDialog dialog(window.get());
    dialog.show();
    QApplication::processEvents();
    QFont bold = dialog.font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    // The title, plus an icon and three buttons of about a line and a half each.
    EXPECT_GE(dialog.width(),
              metrics.horizontalAdvance("Version Information") + 4 * 3 * metrics.height() / 2);
}

TEST_F(WindowLooksTest, NotesOpenWideEnoughForTheirLongestLine) {
    NotesDialog dialog("BUILD_NOTES", window.get());
    dialog.show();
    QApplication::processEvents();
    auto* text = dialog.findChild<QPlainTextEdit*>("1021");
    const QStringList lines = text->toPlainText().split('\n');
    const auto longest = std::max_element(lines.begin(), lines.end(),
                                          [](auto& a, auto& b) { return a.size() < b.size(); });
    // Without a line of at least 80 characters the checks below would prove nothing.
    ASSERT_GE(longest->size(), 80) << "the release's notes have long lines";
    EXPECT_EQ(text->horizontalScrollBar()->maximum(), 0) << "no sideways scrolling";
    // The longest line is picked by character count, and the viewport must be at least as wide as
    // that line's pixel width.
    EXPECT_GE(text->viewport()->width(), QFontMetrics(text->font()).horizontalAdvance(*longest));
}

TEST(SplashLooks, KeepsThePicturesShapeAndScalesItSmoothly) {
    TestApplication();
    const QPixmap picture = EmbeddedPixmap("SPLASH", "BITMAP");
    ASSERT_FALSE(picture.isNull());
    Splash splash;
    splash.show();
    QApplication::processEvents();
    // The splash's width-to-height ratio must match the picture's within 0.01.
    const double shape = double(picture.width()) / picture.height();
    EXPECT_NEAR(double(splash.width()) / splash.height(), shape, 0.01);

    // What is shown is the picture smoothly scaled to the window, border aside.
    const QImage shown = splash.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The picture is scaled to exactly the grabbed size, ignoring its aspect, so each pixel
    // compares with the one at the same place.
    const QImage expected =
        picture.scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    int far = 0;
    // Both loops start at 1 and stop one short of the edge, skipping the one-pixel border.
    for (int y = 1; y < shown.height() - 1; ++y)
        for (int x = 1; x < shown.width() - 1; ++x) {
            const QRgb a = shown.pixel(x, y), b = expected.pixel(x, y);
            // A pixel counts as far when its red, green and blue differences add up to more than
            // 6; differences of 3, 2 and 2 make 7 and count.
            if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                    std::abs(qBlue(a) - qBlue(b)) >
                6)
                ++far;
        }
    EXPECT_EQ(far, 0);
}

}  // namespace
