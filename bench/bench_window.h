#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "window/app.h"

namespace bench {

// A port list that is always the same, as the system would give it.
class FixedPorts : public PortEnumerator {
public:
    explicit FixedPorts(std::vector<PortInfo> ports) : ports_(std::move(ports)) {}
    std::vector<PortInfo> enumerate() const override { return ports_; }

private:
    std::vector<PortInfo> ports_;
};

// A user who says yes and dismisses every other box at once; `on_outcome` hears each of those.
class AnsweringBoxes : public MessageBoxes {
public:
    std::function<void(const QString& title, const QString& text)> on_outcome;

    void warning(QWidget*, const QString& title, const QString& text) override { outcome(title, text); }
    bool question(QWidget*, const QString&, const QString&) override { return true; }
    void error(QWidget*, const QString& title, const QString& text) override { outcome(title, text); }
    void information(QWidget*, const QString& title, const QString& text) override { outcome(title, text); }

private:
    void outcome(const QString& title, const QString& text) {
        if (on_outcome)
            on_outcome(title, text);
    }
};

// Services for a window that only shows text: no ports, answering boxes, no flasher.
AppServices quiet_services(const QString& app_directory);

}  // namespace bench
