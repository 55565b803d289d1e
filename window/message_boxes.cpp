#include "message_boxes.h"

#include <QMessageBox>

void QtMessageBoxes::warning(QWidget* over, const QString& title, const QString& text) {
    QMessageBox::warning(over, title, text);
}

bool QtMessageBoxes::question(QWidget* over, const QString& title, const QString& text) {
    return QMessageBox::question(over, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void QtMessageBoxes::error(QWidget* over, const QString& title, const QString& text) {
    QMessageBox::critical(over, title, text);
}

void QtMessageBoxes::information(QWidget* over, const QString& title, const QString& text) {
    QMessageBox::information(over, title, text);
}
