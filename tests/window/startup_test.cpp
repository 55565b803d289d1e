/*
 * Opens the window and checks what a user meets outside an update: the greeting and the warning
 * about absent firmware files, captions and colours, the sharing of space on resizing, and a log
 * that takes text from say() but none from the keyboard. Files and ports are looked at as the
 * window opens, so the start-up cases arrange them before open_window(). The tests of resizing,
 * scrolling and typing also show the window and wait until it is exposed.
 */
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QScrollBar>

#include "tests/window/window_fixture.h"

namespace {

struct StartupCase {
    const char* name;
    friend void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.name; }
    QStringList absent;
    bool folder_absent;
    QStringList lines;
};

class StartupLog : public WindowTest, public testing::WithParamInterface<StartupCase> {};

TEST_P(StartupLog, GreetsAndNamesAbsentImagesBeforeWhatRefreshWrites) {
    const StartupCase& c = GetParam();
    put_firmware_except(c.absent);
    // The files were put in place first, so removing the folder is what makes all five of them
    // absent, and the warning names each one.
    if (c.folder_absent) {
        ASSERT_TRUE(QDir(app_dir.filePath("펌웨어")).removeRecursively());
    }
    ports->ports = {kOtherPort};  // so that refresh adds its adapter hint last
    open_window();
    EXPECT_EQ(log_lines(), c.lines + QStringList{kAdapterHint});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupLog,
    testing::Values(
        StartupCase{"AllPresent", {}, false, {kGreeting}},
        StartupCase{"FolderAbsent",
                    {},
                    true,
                    {kGreeting, "[경고] '펌웨어' 폴더에 다음 파일이 없습니다: bootloader.bin, partition-table.bin, "
                                "ota_data_initial.bin, stock-ota0.app, ble_gps_bridge.bin"}},
        StartupCase{"OneFileAbsent",
                    {"stock-ota0.app"},
                    false,
                    {kGreeting, "[경고] '펌웨어' 폴더에 다음 파일이 없습니다: stock-ota0.app"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowTest, ShowsItsTitleCaptionsAndIdleControls) {
    open_window();
    EXPECT_EQ(app->windowTitle(), "TORVANEX-410 펌웨어 업데이터");
    EXPECT_EQ(app->size(), QSize(720, 520));
    QStringList captions;
    for (const auto* label : app->findChildren<QLabel*>())
        captions << label->text();
    for (const auto* button : app->findChildren<QPushButton*>())
        captions << button->text();
    // The order of findChildren is of no interest here, so both lists are sorted; comparing them
    // whole also catches a label or button too many.
    captions.sort();
    QStringList expected{"연결 포트", kGreeting, "새로고침", "CH340 드라이버 설치", "펌웨어 업데이트"};
    expected.sort();
    EXPECT_EQ(captions, expected);

    EXPECT_TRUE(b1()->isEnabled());
    EXPECT_FALSE(bar_running());
    EXPECT_EQ(app->findChild<QLabel*>("hint")->palette().color(QPalette::WindowText), QColor("#666"));
    EXPECT_EQ(log()->palette().color(QPalette::Base), QColor("#101418"));
    EXPECT_EQ(log()->palette().color(QPalette::Text), QColor("#d8e0e8"));
}

TEST_F(WindowTest, CannotShrinkBelowItsMinimumAndGivesExtraSpaceToLogAndChooser) {
    open_window();
    app->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
    app->resize(100, 100);
    EXPECT_EQ(app->size(), QSize(640, 460));
    const QSize needed = app->centralWidget()->minimumSizeHint();
    EXPECT_LE(needed.width(), 640) << "no control is squeezed below its own minimum";
    EXPECT_LE(needed.height(), 460);

    struct Sizes {
        QSize chooser, update, bar, log;
    };
    const auto measure = [&] {
        // The layout hands a new window size on to the controls, so pending events are handled
        // before their sizes are read.
        QCoreApplication::processEvents();
        return Sizes{port_cb()->size(), b1()->size(), bar()->size(), log()->size()};
    };
    app->resize(720, 520);
    const Sizes before = measure();
    app->resize(720 + 300, 520 + 200);
    const Sizes after = measure();

    // QSize subtracts width and height separately: a window grown by 300 by 200 must give the log
    // exactly that, while the other three gain width alone.
    EXPECT_EQ(after.log - before.log, QSize(300, 200)) << "the log takes all extra height";
    EXPECT_EQ(after.chooser - before.chooser, QSize(300, 0)) << "the chooser takes all extra width of its row";
    EXPECT_EQ(after.update - before.update, QSize(300, 0));
    EXPECT_EQ(after.bar - before.bar, QSize(300, 0));
}

TEST_F(WindowTest, UpdateButtonStandsTwentyTallerThanAPlainButton) {
    open_window();
    // The caption is the same, so font and style give both buttons the same natural height and
    // only the 20 is left between them.
    const QPushButton plain("펌웨어 업데이트");
    EXPECT_EQ(b1()->height(), plain.sizeHint().height() + 20);
}

TEST_F(WindowTest, SayAppendsLinesAndAnEmptyOrMultiLineTextAsSuch) {
    open_window();
    const QStringList start = log_lines();
    app->say("");
    // A line break inside one text makes two lines, so these three calls add four.
    app->say("first\nsecond");
    app->say("last");
    EXPECT_EQ(log_lines(), start + QStringList({"", "first", "second", "last"}));
}

TEST_F(WindowTest, SayScrollsToTheEndEvenWhenTheUserScrolledBack) {
    open_window();
    app->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
    // Every third text is repeated 30 times, which makes 20 long lines among the 60, so the end is
    // not found by counting equal lines.
    for (int i = 0; i < 60; ++i)
        app->say(QString("line %1 ").repeated(i % 3 == 0 ? 30 : 1));
    QScrollBar* scroll = log()->verticalScrollBar();
    // With nothing to scroll, value and maximum would both be 0 and the check below would pass
    // without proving anything.
    ASSERT_GT(scroll->maximum(), 0);
    scroll->setValue(0);

    app->say("newest");
    QCoreApplication::processEvents();
    EXPECT_EQ(scroll->value(), scroll->maximum());
    QTextCursor end(log()->document());
    end.movePosition(QTextCursor::End);
    EXPECT_TRUE(log()->viewport()->rect().contains(log()->cursorRect(end))) << "the newest line is in view";
}

TEST_F(WindowTest, TypingIntoTheLogChangesNothingButItCanBeCopied) {
    open_window();
    app->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
    const QString before = log()->toPlainText();
    log()->setFocus();
    QTest::keyClicks(log(), "typed");
    QTest::keyClick(log(), Qt::Key_Return);
    QTest::keyClick(log(), Qt::Key_Backspace);
    QTest::keyClick(log(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(log()->toPlainText(), before);

    // Refusing input must not cost the user selection and copying: the clipboard has to hold the
    // whole log.
    QTest::keyClick(log(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(log(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), before);
}

}  // namespace
