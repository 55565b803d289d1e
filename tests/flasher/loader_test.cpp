/*
 * Runs flasher::Loader against a fake transport whose respond callback plays the chip, so each
 * exchange is decided by the test. Most tests loop over cases, giving each a new transport and
 * loader so that no connection state carries over, then call one loader operation and check its
 * result or the kind and text of its error. The scripted chip answers from a register map, an
 * optional security info reply and an MD5 text; the baud and silent-chip tests supply their own
 * callbacks instead.
 */
#include <gtest/gtest.h>

#include <map>

#include "flasher/checks/images.h"
#include "flasher/chip/chip_facts.h"
#include "flasher/commands/commands.h"
#include "flasher/loader/loader.h"
#include "flasher/report/report.h"
#include "tests/flasher/fake_transport.h"
#include "tests/flasher/scripted_chip.h"

using flasher::rom::Op;

namespace {

using namespace scripted;

TEST(LoaderTest, IdentifiesTheChipByItsIdOrElseByTheMagicRegister) {
    // The values carry bits that must be ignored. The MAC is the low half of MAC1 followed by
    // MAC0, giving 55:66:11:22:33:44 without the 0xFFFE. The revision has 1 at bit 22 for the
    // major and 2 at bit 18 for the minor, with all 18 bits below set to catch a wrong mask.
    const std::map<std::uint32_t, std::uint32_t> efuse{{flasher::chip::EFUSE_MAC0_REG, 0x11223344},
                                                       {flasher::chip::EFUSE_MAC1_REG, 0xFFFE5566},
                                                       {flasher::chip::EFUSE_REVISION_REG, (1u << 22) | (2u << 18) | 0x3FFFF}};
    // Copies the eFuse map before adding the magic value, so the cases do not affect each other.
    auto with = [&](std::uint32_t magic) {
        auto registers = efuse;
        registers[flasher::chip::CHIP_DETECT_MAGIC_REG] = magic;
        return registers;
    };
    struct Case {
        const char* name;
        ScriptedChip chip;
        std::string named;
        bool details;
    };
    // An id of 13 or 5 comes with a magic value of 0 in some cases, which shows that the id alone
    // is enough. When security info is refused or is only 12 bytes long, the magic register
    // decides. Details are expected only for an ESP32-C6 outside secure download mode, which is
    // bit 2 of the flags; an unknown chip is named by whichever value was obtained.
    const Case cases[] = {
        {"security info names it", {with(flasher::chip::ESP32C6_MAGIC), security_info(0, 13), ""}, "ESP32-C6", true},
        {"an older ROM refuses security info, repeatedly", {with(flasher::chip::ESP32C6_MAGIC), std::nullopt, ""}, "ESP32-C6", true},
        {"a short security info has no chip id", {with(flasher::chip::ESP32C6_MAGIC), Bytes(12, 0), ""}, "ESP32-C6", true},
        {"secure download mode hides the eFuses", {with(0), security_info(1u << 2, 13), ""}, "ESP32-C6", false},
        {"another chip by id", {with(0), security_info(0, 5), ""}, "ESP32-C3", false},
        {"a chip we do not know", {with(0x12345678), std::nullopt, ""}, "unknown chip (magic value 0x12345678)", false},
        {"an id we do not know", {with(0), security_info(0, 99), ""}, "unknown chip (id 99)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTransport transport;
        transport.respond = c.chip;
        flasher::Loader loader(transport);
        const flasher::chip::ChipInfo chip = loader.identify();
        EXPECT_EQ(flasher::chip_name(chip), c.named);
        EXPECT_EQ(chip.details_read, c.details);
        // The streamed message is evaluated only when the expectation fails, so front() is not
        // called on an empty list.
        EXPECT_TRUE(chip.doubts.empty()) << chip.doubts.front();
        if (c.details) {
            EXPECT_EQ(chip.mac, (std::array<std::uint8_t, 6>{0x55, 0x66, 0x11, 0x22, 0x33, 0x44}));
            EXPECT_EQ(chip.revision_major, 1);
            EXPECT_EQ(chip.revision_minor, 2);
        }
    }
}

TEST(LoaderTest, ReadsTheFlashSizeFromTheJedecIdAndKeepsUnknownOnesUnknown) {
    // The capacity code 0xAA matches no size. The id must still be passed on as read, with the
    // size left empty instead of an error being raised.
    for (const auto& [jedec, size] : {std::pair<std::uint32_t, std::optional<std::uint32_t>>{0x001740EF, 8u << 20},
                                      {0x00AA40EF, std::nullopt}}) {
        FakeTransport transport;
        transport.respond = ScriptedChip{{{flasher::chip::SPI_W0_REG, jedec}}, std::nullopt, ""};
        flasher::Loader loader(transport);
        const flasher::FlashChip flash = loader.attach_flash();
        EXPECT_EQ(flash.jedec_id, jedec);
        EXPECT_EQ(flash.size, size);
    }
}

TEST(LoaderTest, VerifyComparesTheMd5TextOfTheFlashWhateverItsCase) {
    flasher::Image image;
    image.offset = 0x10000;
    image.name = "app.bin";
    image.data = {'a', 'b', 'c', 0xFF};
    const std::string md5 = "c0264f6955ce659ec518ac7b5de94954";  // of "abc\xff"
    struct Case {
        std::string reported;
        bool matches;
    };
    // The host's digest is lower case, so the upper-case reply passes only if the comparison
    // ignores case. The all-zero text is well formed but different, and must raise a device error
    // that mentions the MD5.
    const Case cases[] = {{md5, true}, {"C0264F6955CE659EC518AC7B5DE94954", true}, {"00000000000000000000000000000000", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reported);
        FakeTransport transport;
        transport.respond = ScriptedChip{{}, std::nullopt, c.reported};
        flasher::Loader loader(transport);
        if (c.matches) {
            EXPECT_NO_THROW(loader.verify(image.offset, static_cast<std::uint32_t>(image.data.size()), md5));
        } else {
            try {
                loader.verify(image.offset, static_cast<std::uint32_t>(image.data.size()), md5);
                ADD_FAILURE() << "mismatch accepted";
            } catch (const flasher::Error& error) {
                EXPECT_EQ(error.kind(), flasher::ErrorKind::device);
                EXPECT_NE(std::string(error.what()).find("MD5"), std::string::npos);
            }
        }
    }
}

// Asked again at the old rate, a lost CHANGE_BAUDRATE would be noise to a chip that did switch: the
// host switches too and syncs there, which the ROM answers at whatever rate a SYNC comes at.
TEST(LoaderTest, ABaudChangeWhoseAnswerIsLostIsSettledAtTheNewRate) {
    FakeTransport transport;
    std::size_t baud_requests = 0;
    std::size_t syncs = 0;
    // Byte 1 of a request holds its opcode. An empty reply stands for the lost answer; whatever
    // else is sent is taken for a SYNC and answered as one.
    transport.respond = [&](const Bytes& request) {
        if (request[1] == static_cast<std::uint8_t>(Op::change_baudrate)) {
            ++baud_requests;
            return Bytes{};
        }
        ++syncs;
        return scripted::answer(static_cast<std::uint8_t>(Op::sync), 0x20120707, {0, 0, 0, 0});
    };
    flasher::Loader loader(transport);
    std::vector<flasher::RequestRepeat> repeats;
    // The callback has to be registered before change_baud, or the one repeat it reports would be
    // missed.
    loader.on_request_repeated([&](const flasher::RequestRepeat& repeat) { repeats.push_back(repeat); });
    EXPECT_TRUE(loader.change_baud(460800));
    EXPECT_EQ(transport.baud, 460800);
    // Exactly one request shows that the change was not sent again; together with at least one
    // SYNC and the transport's rate of 460800, it shows the matter was settled by syncing after
    // the switch.
    EXPECT_EQ(baud_requests, 1u);
    EXPECT_GE(syncs, 1u);
    ASSERT_EQ(repeats.size(), 1u);
    EXPECT_EQ(repeats[0].op, Op::change_baudrate);
}

}  // namespace

namespace {

using scripted::Bytes;

// A chip that never answers SYNC but prints `boot_text` each time it is written to.
struct SilentConnect {
    const char* boot_text;
    const char* reason;
};

}  // namespace

TEST(LoaderTest, ASilentChipIsExplainedByWhatItsBootTextSays) {
    // The boot value picks the reason: 0x6c means the firmware started, while 0x4 means the serial
    // loader is running but silent. Empty text, or a "boot:0x" with no digits after it, must fall
    // back to the plain message rather than be read as a boot mode.
    const SilentConnect cases[] = {
        {"ESP-ROM:esp32c6-20220919\r\nrst:0x1 (POWERON),boot:0x6c (SPI_FAST_FLASH_BOOT)\r\n",
         "started its firmware instead of the serial loader (boot:0x6c)"},
        {"rst:0x1 (POWERON),boot:0x4 (DOWNLOAD(USB/UART0))\r\nwaiting for download\r\n",
         "in its serial loader but did not answer"},
        {"", "no answer from the chip after 1 attempt"},
        {"boot:0x (cut short)", "no answer from the chip after 1 attempt"},
    };
    for (const SilentConnect& silent : cases) {
        FakeTransport port;
        const std::string text = silent.boot_text;
        // The reply is bare boot text, not a framed answer, so no SYNC succeeds. The lambda holds
        // text by reference, which is sound because both live until the end of the same loop pass.
        port.respond = [&](const Bytes&) { return Bytes(text.begin(), text.end()); };
        flasher::Loader loader(port);
        try {
            // A single attempt keeps the test short and is the count that "after 1 attempt" in the
            // expected reasons refers to.
            loader.connect(false, flasher::ConnectSettings{1});
            ADD_FAILURE() << "connected to a chip that never answers";
        } catch (const flasher::Error& error) {
            EXPECT_EQ(error.kind(), flasher::ErrorKind::connection);
            EXPECT_NE(std::string(error.what()).find(silent.reason), std::string::npos) << error.what();
        }
    }
}
