#include <gtest/gtest.h>

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "engine/flasher_run.h"
#include "engine/port_cause.h"
#include "flasher/session/native_flasher.h"
#include "flasher/transport/serial_transport.h"
#include "tests/support/devsim_process.h"
#include "tests/support/long_erase_image.h"

// A cable pulled in the middle of a long erase, on the devsim program's pseudo-terminal through the
// serial transport the updater ships: the run ends with the port gone long before the erase would
// have ended, let alone the flasher's deadline for it. The flasher says so at once and then waits
// for the port to come back, here only briefly: the cable stays out.
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::seconds kEraseTakes{32};  // 2 MiB at 1 s per 64 KiB

bool has_line(ProgressQueue& q, std::string_view start, std::chrono::seconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
        while (auto message = q.take())
            if (message->text.starts_with(start))
                return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(Unplugged, InTheMiddleOfALongEraseIsReportedBeforeTheEraseWouldHaveEnded) {
    QTemporaryDir dir;
    DevsimProcess devsim(QStringLiteral(DEVSIM_PROGRAM), dir.filePath("ttyUNPLUG"), dir.filePath("flash.bin"));
    ASSERT_TRUE(devsim.start({"--erase-ms-per-64k", "1000"}));
    QFile image(dir.filePath("big.bin"));
    ASSERT_TRUE(write_long_erase_image(image.fileName()));

    ProgressQueue q;
    flasher::SessionSettings settings;
    settings.reconnect.wait = 1s;
    const auto flasher = std::make_unique<flasher::NativeFlasher>([] { return std::make_unique<flasher::SerialTransport>(); },
                                                                  settings);
    const std::vector<std::string> args{"--port", devsim.link().toStdString(), "--baud", "460800", "write-flash",
                                        "0x100000", image.fileName().toStdString()};
    // On a QThread, as the window runs it: the serial port wants one.
    std::promise<FlasherResult> outcome;
    std::future<FlasherResult> run = outcome.get_future();
    std::unique_ptr<QThread> worker(QThread::create([&] { outcome.set_value(run_esptool(*flasher, args, &q)); }));
    worker->start();
    // Whatever fails below, the run must end before what it uses goes.
    const auto finish = qScopeGuard([&] {
        devsim.kill();
        worker->wait();
    });

    // The erase starts with the request that follows this line; a moment later it is well under way.
    ASSERT_TRUE(has_line(q, "Writing", 60s)) << "the write never began";
    std::this_thread::sleep_for(300ms);
    const auto pulled = std::chrono::steady_clock::now();
    // A pulled cable takes its device node with it; the killed program's link would stay behind.
    devsim.kill();
    QFile::remove(devsim.link());

    ASSERT_TRUE(has_line(q, "Lost the connection", kEraseTakes / 2))
        << "still waiting, where the erase alone would go on for " << kEraseTakes.count() << " s";
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - pulled).count();
    std::printf("the pulled cable was reported %.2f s after it went\n", seconds);
    ASSERT_EQ(run.wait_for(30s), std::future_status::ready) << "the wait for the port did not end";
    const FlasherResult result = run.get();
    EXPECT_FALSE(result.ok);
    // The run waited for the port and it stayed away: said so, rather than only that the link broke.
    EXPECT_EQ(port_cause_line(result.out), "기기와의 연결이 끊긴 뒤 기다렸지만 포트가 돌아오지 않았습니다. USB 케이블을 다시 "
                                           "꽂고 다시 해 보세요. 이미 쓴 부분은 다시 쓰지 않습니다.")
        << result.out;
}

}  // namespace
