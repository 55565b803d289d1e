#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <functional>

#include "window/message_boxes.h"

// The real boxes, opened modally as the window opens them: the buttons carry the Korean words a
// Korean Windows gives its own boxes, and each answer comes back as the user gave it.
namespace {

struct BoxCase {
    const char* name;
    friend void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }
    std::function<bool(MessageBoxes&)> open;  // what the box returned; true for boxes without a choice
    QStringList buttons;
    const char* press;  // the button the user clicks, by its words; nothing for the Enter key
    bool returns;
};

class RealMessageBox : public testing::TestWithParam<BoxCase> {};

TEST_P(RealMessageBox, SpeaksKoreanAndReturnsTheAnswer) {
    const BoxCase& c = GetParam();
    QStringList shown;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* button : box->buttons())
            shown << button->text();
        for (QAbstractButton* button : box->buttons())
            if (c.press && button->text() == QString::fromUtf8(c.press))
                return button->click();
        QTest::keyClick(box, Qt::Key_Return);
    });
    QtMessageBoxes boxes;
    EXPECT_EQ(c.open(boxes), c.returns);
    shown.sort();
    QStringList expected = c.buttons;
    expected.sort();
    EXPECT_EQ(shown, expected);
}

const QString kTitle = QStringLiteral("펌웨어 업데이트");
const QString kText = QStringLiteral("펌웨어를 업데이트할까요?");
bool no_choice(const std::function<void()>& open) { return open(), true; }

INSTANTIATE_TEST_SUITE_P(
    Boxes, RealMessageBox,
    testing::Values(
        BoxCase{"QuestionAnsweredYes", [](MessageBoxes& b) { return b.question(nullptr, kTitle, kText); },
                {"예", "아니요"}, "예", true},
        BoxCase{"QuestionAnsweredNo", [](MessageBoxes& b) { return b.question(nullptr, kTitle, kText); },
                {"예", "아니요"}, "아니요", false},
        BoxCase{"QuestionEnterMeansYes", [](MessageBoxes& b) { return b.question(nullptr, kTitle, kText); },
                {"예", "아니요"}, nullptr, true},
        BoxCase{"Information", [](MessageBoxes& b) { return no_choice([&] { b.information(nullptr, kTitle, kText); }); },
                {"확인"}, nullptr, true},
        BoxCase{"Warning", [](MessageBoxes& b) { return no_choice([&] { b.warning(nullptr, kTitle, kText); }); },
                {"확인"}, nullptr, true},
        BoxCase{"Error", [](MessageBoxes& b) { return no_choice([&] { b.error(nullptr, kTitle, kText); }); },
                {"확인"}, nullptr, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
