#include "window/message_boxes.h"

#include <QMessageBox>
#include <QPushButton>

namespace {

// Qt words its standard buttons in English unless a translation of Qt itself is loaded, and the
// users read Korean: their own Windows words these buttons 예, 아니요 and 확인, so these do too.
QMessageBox::StandardButton show_box(QWidget* over, QMessageBox::Icon icon, const QString& title, const QString& text,
                                     bool yes_or_no) {
    QMessageBox box(icon, title, text, QMessageBox::NoButton, over);
    if (yes_or_no) {
        box.addButton(QMessageBox::Yes)->setText(QStringLiteral("예"));
        box.addButton(QMessageBox::No)->setText(QStringLiteral("아니요"));
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
    } else {
        box.addButton(QMessageBox::Ok)->setText(QStringLiteral("확인"));
    }
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

void QtMessageBoxes::warning(QWidget* over, const QString& title, const QString& text) {
    show_box(over, QMessageBox::Warning, title, text, false);
}

bool QtMessageBoxes::question(QWidget* over, const QString& title, const QString& text) {
    return show_box(over, QMessageBox::Question, title, text, true) == QMessageBox::Yes;
}

void QtMessageBoxes::error(QWidget* over, const QString& title, const QString& text) {
    show_box(over, QMessageBox::Critical, title, text, false);
}

void QtMessageBoxes::information(QWidget* over, const QString& title, const QString& text) {
    show_box(over, QMessageBox::Information, title, text, false);
}
