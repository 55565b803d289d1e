#include "window/log_view.h"

#include <QPalette>
#include <QScrollBar>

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

    // Nobody can type here, so there is nothing to undo; keeping every appended line on the undo
    // stack would cost time on each line and memory for the whole log.
    document()->setUndoRedoEnabled(false);
}

QSize LogView::sizeHint() const {
    const QMargins around = contentsMargins();
    const int text = NATURAL_LINES * fontMetrics().lineSpacing() + 2 * int(document()->documentMargin());
    return {QPlainTextEdit::sizeHint().width(), text + around.top() + around.bottom()};
}

void LogView::add_line(const QString& text) {
    // Appending through the document leaves the view read-only for the user the whole time, and
    // leaves alone whatever the user has selected.
    if (batches_open_ > 0) {
        batch_end_.insertText(text + u'\n');
        batch_added_ = true;
        return;
    }
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(text + u'\n');
    show_end();
}

void LogView::show_end() {
    QScrollBar* scroll = verticalScrollBar();
    scroll->setValue(scroll->maximum());
}

LogView::Batch::Batch(LogView& view) : view_(view) {
    if (view_.batches_open_++ > 0)
        return;
    view_.batch_end_ = QTextCursor(view_.document());
    view_.batch_end_.movePosition(QTextCursor::End);
    view_.batch_end_.beginEditBlock();
    view_.batch_added_ = false;
}

LogView::Batch::~Batch() {
    if (--view_.batches_open_ > 0)
        return;
    view_.batch_end_.endEditBlock();
    view_.batch_end_ = QTextCursor();
    // An empty batch (a drain that found nothing) leaves alone a user who scrolled back to read.
    if (view_.batch_added_)
        view_.show_end();
}
