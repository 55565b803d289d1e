#pragma once

#include <QString>

class QWidget;

// The four modal boxes the window uses to speak to the user. Each returns only once the user has
// dismissed it, so a box opened while the pump drains holds the drain.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    virtual void warning(QWidget* over, const QString& title, const QString& text) = 0;
    virtual bool question(QWidget* over, const QString& title, const QString& text) = 0;  // true for yes
    virtual void error(QWidget* over, const QString& title, const QString& text) = 0;
    virtual void information(QWidget* over, const QString& title, const QString& text) = 0;
};

class QtMessageBoxes : public MessageBoxes {
public:
    void warning(QWidget* over, const QString& title, const QString& text) override;
    bool question(QWidget* over, const QString& title, const QString& text) override;
    void error(QWidget* over, const QString& title, const QString& text) override;
    void information(QWidget* over, const QString& title, const QString& text) override;
};
