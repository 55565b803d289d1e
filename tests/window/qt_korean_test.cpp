#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTranslator>

#include "tests/window/window_fixture.h"
#include "window/qt_korean.h"

// Qt's own texts in the window are Korean like the rest of it: the log's context menu, opened as a
// right click opens it, with Qt's translation found in translations/ beside the program, where the
// Windows release ships it. On Linux this runs offscreen; the Windows build runs it under Wine.
namespace {

class QtKorean : public WindowTest {
protected:
    void TearDown() override {
        if (korean_) {
            QCoreApplication::removeTranslator(korean_);
            delete korean_;
        }
        WindowTest::TearDown();
    }

    // The words of the menu a right click over `area` opens, the menu then closed again.
    static QStringList context_menu_of(QWidget* area) {
        const QPoint at(20, 10);
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, area->mapToGlobal(at));
        QCoreApplication::sendEvent(area, &click);
        QMenu* menu = nullptr;
        // A menu that never shows leaves the list empty, which the test reports.
        (void)QTest::qWaitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }, 5000);
        QStringList shown;
        if (!menu)
            return shown;
        for (const QAction* action : menu->actions())
            if (!action->isSeparator())
                shown << action->text().section(u'\t', 0, 0);  // without its shortcut
        menu->close();
        return shown;
    }

    QTranslator* korean_ = nullptr;
};

TEST_F(QtKorean, TheLogsContextMenuSpeaksKorean) {
    korean_ = install_qt_korean(*qApp);
    ASSERT_NE(korean_, nullptr) << "no qtbase_ko.qm in translations/ beside " << QCoreApplication::applicationDirPath().toStdString();
    open_window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
    log()->selectAll();  // so that copying is offered as it is over a selection
    const QStringList shown = context_menu_of(log()->viewport());
    EXPECT_EQ(shown, (QStringList{QStringLiteral("복사(&C)"), QStringLiteral("모두 선택")})) << shown.join(" | ").toStdString();
}

}  // namespace
