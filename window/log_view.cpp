#include "log_view.h"

#include <QPalette>

LogView::LogView(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    // Keyboard selection too, so a user can take the whole log with Ctrl+A, Ctrl+C for support.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WordWrap);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // The caret is painted in the text colour, so one colour serves both.
    QPalette colours = palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colours.setColor(group, QPalette::Base, QColor(0x10, 0x14, 0x18));
        colours.setColor(group, QPalette::Text, QColor(0xd8, 0xe0, 0xe8));
    }
    setPalette(colours);
}

QSize LogView::sizeHint() const {
    const QMargins around = contentsMargins();
    const int text = NATURAL_LINES * fontMetrics().lineSpacing() + 2 * int(document()->documentMargin());
    return {QPlainTextEdit::sizeHint().width(), text + around.top() + around.bottom()};
}
