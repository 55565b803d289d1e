#pragma once

#include <QPlainTextEdit>
#include <QTextCursor>

// The dark log: about fourteen lines high at its natural size, selectable and copyable, never typed into.
class LogView : public QPlainTextEdit {
public:
    static constexpr int NATURAL_LINES = 14;

    explicit LogView(QWidget* parent = nullptr);
    QSize sizeHint() const override;

    // Appends one line at the end and shows the end. Inside a Batch the showing waits for the batch
    // to close.
    void add_line(const QString& text);

    // Lines added while a Batch lives are one edit of the document: laid out, and the end shown,
    // once when the last Batch closes. Nothing paints while one is open, so the user sees every
    // line and the end of the log just as if each had been added on its own.
    class Batch {
    public:
        explicit Batch(LogView& view);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        LogView& view_;
    };

private:
    void show_end();

    int batches_open_ = 0;
    bool batch_added_ = false;
    QTextCursor batch_end_;
};
