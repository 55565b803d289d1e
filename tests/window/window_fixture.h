#pragma once

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <set>

#include "engine/image_set.h"
#include "tests/support/scripted_flasher.h"
#include "window/app.h"

// Ports as a test lays them out; the listed enumeration calls (counted from 0) fail.
class FakePorts : public PortEnumerator {
public:
    std::vector<PortInfo> ports;
    std::set<int> failing_calls;
    std::optional<std::uint64_t> stamp;  // none: the list must be compared

    std::vector<PortInfo> enumerate() const override {
        if (failing_calls.contains(calls_++))
            throw PortEnumerationError("the USB stack did not answer");
        return ports;
    }
    std::optional<std::uint64_t> change_stamp() const override { return stamp; }
    int enumerations() const { return calls_; }

private:
    mutable int calls_ = 0;
};

// An installer that says what it was told to and records each launch.
class FakeInstaller : public DriverInstaller {
public:
    bool packaged = true;
    InstallerLaunch outcome{InstallerLaunch::Outcome::started, {}};
    QStringList lines;  // said on the way, as who signed it
    int launches = 0;

    bool available() const override { return packaged; }
    InstallerLaunch launch(const Say& say) override {
        ++launches;
        for (const QString& line : lines)
            say(line);
        return outcome;
    }
};

// What the window showed at the moment a box opened.
struct BoxCall {
    QString kind;
    QString title;
    QString text;
    bool update_button_enabled;
    bool bar_running;
    QString log;
};

class FakeBoxes : public MessageBoxes {
public:
    bool answer_yes = true;
    std::vector<BoxCall> calls;
    std::function<void()> while_open;  // runs while the box "stands", before the user dismisses it

    void warning(QWidget* over, const QString& title, const QString& text) override { open(over, "warning", title, text); }
    bool question(QWidget* over, const QString& title, const QString& text) override {
        open(over, "question", title, text);
        return answer_yes;
    }
    void error(QWidget* over, const QString& title, const QString& text) override { open(over, "error", title, text); }
    void information(QWidget* over, const QString& title, const QString& text) override {
        open(over, "information", title, text);
    }

private:
    void open(QWidget* over, const QString& kind, const QString& title, const QString& text) {
        calls.push_back({kind, title, text, over->findChild<QPushButton*>("b1")->isEnabled(),
                         over->findChild<QProgressBar*>("bar")->maximum() == 0,
                         over->findChild<QPlainTextEdit*>("log")->toPlainText()});
        if (while_open)
            while_open();
    }
};

// Hands the window a fresh flasher per job that forwards to one the test keeps and inspects.
class ForwardingFlasher : public flasher::Flasher {
public:
    explicit ForwardingFlasher(std::shared_ptr<flasher::Flasher> target) : target_(std::move(target)) {}
    int run(const std::vector<std::string>& args, const flasher::ReportWriter& report, flasher::TraceSink* trace) override {
        return target_->run(args, report, trace);
    }

private:
    std::shared_ptr<flasher::Flasher> target_;
};

inline const PortInfo kAdapterPort{"COM5", "USB-SERIAL CH340", 0x1A86};
inline const PortInfo kOtherPort{"COM1", "Communications Port", 0x0403};

inline const QString kGreeting = "버튼을 눌러 펌웨어를 업데이트합니다.";
inline const QString kNoPortLine = "연결된 포트가 없습니다. 케이블을 확인하고 [새로고침] 을 누르세요.";
inline const QString kAdapterHint =
    "기기(CH340)가 안 보입니다. 처음 쓰는 PC 라면 [CH340 드라이버 설치] 를 누른 뒤, 설치가 끝나면 USB 를 다시 꽂고 "
    "[새로고침] 을 누르세요.";

inline QString file_name_of(const ImageEntry& entry) {
    return QString::fromUtf8(entry.file_name.data(), qsizetype(entry.file_name.size()));
}

// A window over a temporary application directory, with every service replaced.
class WindowTest : public testing::Test {
protected:
    void SetUp() override {
        ports->ports = {kAdapterPort, kOtherPort};
        put_firmware_except({});
    }

    void TearDown() override {
        // A job still running would outlive the fixture's flasher; let it reach its last message.
        if (app)
            wait_until([&] { return b1()->isEnabled(); });
    }

    void put_firmware_except(const QStringList& absent) {
        const QString folder = app_dir.filePath("펌웨어");
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const ImageEntry& entry : PARTS) {
            if (absent.contains(file_name_of(entry)))
                continue;
            QFile file(folder + '/' + file_name_of(entry));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(image_content(entry));
        }
    }

    virtual QByteArray image_content(const ImageEntry& entry) const { return QByteArray(entry.key.data()); }

    // Each image the fixture put in the firmware folder, at its offset in `flash`.
    void expect_every_image_in(const std::vector<std::uint8_t>& flash) const {
        for (const ImageEntry& entry : PARTS) {
            const QByteArray image = image_content(entry);
            const std::size_t offset = std::stoul(std::string(entry.offset), nullptr, 16);
            EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin() + offset,
                                   [](char a, std::uint8_t b) { return std::uint8_t(a) == b; }))
                << entry.file_name;
        }
    }

    AppServices services() {
        return {
            ports,
            boxes,
            installer,
            [this]() -> std::unique_ptr<flasher::Flasher> {
                ++flashers_made;
                return std::make_unique<ForwardingFlasher>(flasher);
            },
            [this] { return app_dir.path(); },
            [this](bool on) { awake_requests.push_back(on); },
            [this] { return trace_dir.path(); },
        };
    }

    App& open_window() {
        app = std::make_unique<App>(services());
        return *app;
    }

    QPushButton* b1() const { return app->findChild<QPushButton*>("b1"); }
    QPushButton* driver_button() const { return app->findChild<QPushButton*>("driver_button"); }
    QProgressBar* bar() const { return app->findChild<QProgressBar*>("bar"); }
    QPlainTextEdit* log() const { return app->findChild<QPlainTextEdit*>("log"); }
    QComboBox* port_cb() const { return app->findChild<QComboBox*>("port_cb"); }
    bool bar_running() const { return bar()->maximum() == 0; }

    // Every line `say` wrote: each ends in a line break, so the text ends in an empty remainder.
    QStringList log_lines() const {
        QStringList lines = log()->toPlainText().split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

    static bool wait_until(const std::function<bool()>& condition) {
        return QTest::qWaitFor(condition, 20000);
    }

    bool wait_for_box(std::size_t count) {
        return wait_until([&] { return boxes->calls.size() >= count; });
    }

    QTemporaryDir app_dir;
    QTemporaryDir trace_dir;  // the user's temporary folder, where a failed update leaves its trace
    std::shared_ptr<FakePorts> ports = std::make_shared<FakePorts>();
    std::shared_ptr<FakeBoxes> boxes = std::make_shared<FakeBoxes>();
    std::shared_ptr<FakeInstaller> installer = std::make_shared<FakeInstaller>();
    std::vector<bool> awake_requests;
    std::shared_ptr<flasher::Flasher> flasher = std::make_shared<ScriptedFlasher>(std::vector<ScriptedFlasher::Step>{});
    int flashers_made = 0;
    std::unique_ptr<App> app;
};
