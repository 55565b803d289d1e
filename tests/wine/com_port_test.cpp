#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <chrono>
#include <filesystem>

#include "device/ports.h"
#include "device/system_ports.h"
#include "engine/image_set.h"
#include "engine/update_job.h"
#include "flasher/session/native_flasher.h"
#include "flasher/transport/serial_transport.h"
#include "tools/sample_firmware.h"

// Run by wine_tests with the simulated chip on the COM port it names in TORVANEX_TEST_PORT; that
// program checks the flash afterwards.
namespace {

std::string test_port() { return qEnvironmentVariable("TORVANEX_TEST_PORT").toStdString(); }

class ComPort : public testing::Test {
protected:
    void SetUp() override {
        if (test_port().empty())
            GTEST_SKIP() << "no COM port with the simulated chip behind it (wine_tests provides one)";
    }
};

TEST_F(ComPort, IsListedByItsComNameAsEveryPortIs) {
    const std::vector<PortInfo> ports = SystemPortEnumerator().enumerate();
    bool listed = false;
    for (const PortInfo& port : ports) {
        EXPECT_TRUE(QRegularExpression("^COM[1-9][0-9]*$").match(port.device).hasMatch()) << port.device.toStdString();
        listed = listed || port.device.toStdString() == test_port();
    }
    EXPECT_TRUE(listed) << test_port() << " is not among the " << ports.size() << " ports listed";
}

TEST_F(ComPort, OpensAboveCom9AndAReadWithNothingToReadEndsAtItsDeadline) {
    flasher::SerialTransport port;
    port.open(test_port(), 115200);
    // A chip that was not in its loader greets the open with boot text; once that is read, the
    // line is quiet.
    std::uint8_t buffer[256];
    std::size_t got = 0;
    auto started = std::chrono::steady_clock::now();
    for (int reads = 0; reads < 100; ++reads) {
        started = std::chrono::steady_clock::now();
        got = port.read(buffer, flasher::deadline_after(std::chrono::milliseconds(300)));
        if (got == 0)
            break;
    }
    EXPECT_EQ(got, 0u);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, std::chrono::milliseconds(250));
    EXPECT_LT(took, std::chrono::seconds(5)) << "the read outlived its deadline";
    port.close();
}

TEST_F(ComPort, APortThatDoesNotExistIsRefusedInWords) {
    flasher::SerialTransport port;
    try {
        port.open("COM231", 115200);
        FAIL() << "COM231 opened";
    } catch (const flasher::Error& error) {
        EXPECT_NE(std::string(error.what()).find("does not exist"), std::string::npos) << error.what();
    }
}

// The updater's own job, through the serial flasher it ships, from a folder whose path has a space
// and Hangul in it: the Windows wide-character paths all the way to the image files.
TEST_F(ComPort, TheUpdateJobWritesAndVerifiesEveryImage) {
    QTemporaryDir dir(QDir::temp().filePath(QString::fromUtf8("토르바넥스 업데이트 XXXXXX")));
    ASSERT_TRUE(dir.isValid());
    sample_firmware::write_set(std::filesystem::path(QDir(dir.path()).filePath(QString::fromUtf16(FIRMWARE_FOLDER)).toStdWString()));
    ASSERT_TRUE(missing_files(dir.path()).isEmpty());

    std::vector<std::string> need;
    for (const ImageEntry& entry : PARTS)
        need.emplace_back(entry.key);
    ProgressQueue q;
    run_update_job(*flasher::make_serial_flasher(), test_port(), need, q, dir.path());

    std::vector<ProgressMessage> messages;
    while (std::optional<ProgressMessage> message = q.take())
        messages.push_back(*message);
    ASSERT_FALSE(messages.empty());
    std::string log;
    int verified = 0;
    for (const ProgressMessage& message : messages) {
        log += message.text + "\n";
        verified += message.text.find(VERIFIED_PHRASE) != std::string::npos;
    }
    EXPECT_EQ(messages.back().kind, "done") << log;
    EXPECT_EQ(verified, 5) << log;
}

}  // namespace
