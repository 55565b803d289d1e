#pragma once

#include <QPlainTextEdit>

// The dark log: about fourteen lines high at its natural size, selectable and copyable, never typed into.
class LogView : public QPlainTextEdit {
public:
    static constexpr int NATURAL_LINES = 14;

    explicit LogView(QWidget* parent = nullptr);
    QSize sizeHint() const override;
};
