#include <thread>

#include "chip_facts.h"
#include "loader.h"
#include "reset.h"
#include "timeouts.h"

namespace flasher {
namespace {

using namespace std::chrono_literals;

}  // namespace

bool ChipInfo::is_esp32c6() const { return chip_id == chip::ESP32C6_CHIP_ID; }

// The chip's locks as it states them, or nothing when it refused the request or did not answer it.
std::optional<chip::SecurityInfo> Loader::ask_security() {
    try {
        const Reply info = link_.execute(rom::Op::get_security_info, {}, deadline_after(DEFAULT_TIMEOUT), VARIABLE_PAYLOAD);
        return chip::parse_security_info(info.payload);
    } catch (const RomRefused& refused) {
        // Older ROMs repeat the refusal of an unknown command; let the repeats pass first.
        if (refused.code() == static_cast<std::uint8_t>(rom::RomError::invalid_message))
            link_.drain(rom::Op::get_security_info, 8, deadline_after(200ms));
    } catch (const NoReply&) {
    }
    return std::nullopt;
}

ChipInfo Loader::identify() {
    ChipInfo chip;
    chip.security = ask_security();
    if (chip.security)
        chip.chip_id = chip.security->chip_id;
    if (!chip.chip_id) {
        const std::uint32_t magic = link_.read_reg(chip::CHIP_DETECT_MAGIC_REG, deadline_after(DEFAULT_TIMEOUT));
        if (magic == chip::ESP32C6_MAGIC)
            chip.chip_id = chip::ESP32C6_CHIP_ID;
        else
            chip.magic = magic;
    }
    // An ESP32-C6's ROM always has the command, so a refusal or a silence was a request or an answer
    // damaged on the line, not a chip without locks: asked once more, and left unknown after that.
    if (chip.is_esp32c6() && !chip.security)
        chip.security = ask_security();
    // The eFuse layout below is the ESP32-C6's; secure download mode refuses register reads.
    if (chip.is_esp32c6() && !chip.secure_download()) {
        const std::uint32_t mac0 = link_.read_reg(chip::EFUSE_MAC0_REG, deadline_after(DEFAULT_TIMEOUT));
        const std::uint32_t mac1 = link_.read_reg(chip::EFUSE_MAC1_REG, deadline_after(DEFAULT_TIMEOUT));
        const std::uint32_t revision = link_.read_reg(chip::EFUSE_REVISION_REG, deadline_after(DEFAULT_TIMEOUT));
        chip.mac = {static_cast<std::uint8_t>(mac1 >> 8), static_cast<std::uint8_t>(mac1),
                    static_cast<std::uint8_t>(mac0 >> 24), static_cast<std::uint8_t>(mac0 >> 16),
                    static_cast<std::uint8_t>(mac0 >> 8), static_cast<std::uint8_t>(mac0)};
        chip.revision_minor = static_cast<int>((revision >> 18) & 0xF);
        chip.revision_major = static_cast<int>((revision >> 22) & 0x3);
        chip.details_read = true;
    }
    return chip;
}

bool Loader::change_baud(int baud) {
    if (baud == baud_)
        return false;
    std::vector<std::uint8_t> data;
    put_u32(data, static_cast<std::uint32_t>(baud));
    put_u32(data, 0);  // the ROM takes no "current rate" word
    try {
        link_.execute(rom::Op::change_baudrate, data, deadline_after(DEFAULT_TIMEOUT));
    } catch (const NoReply& missing) {
        // Asked again at the old rate, the request would be noise to a chip that did switch. The
        // ROM takes its rate from each SYNC, so both ends meet at the new rate whichever it was.
        if (on_repeat_)
            on_repeat_(RequestRepeat{rom::Op::change_baudrate, 2, 2, missing.what()});
        transport_.set_baud(baud);
        baud_ = baud;
        std::this_thread::sleep_for(50ms);
        if (!try_sync())
            throw NoReply(std::string(missing.what()) + ", and the chip did not answer SYNC at " + std::to_string(baud) + " baud");
        return true;
    }
    // The answer came at the old rate; whatever arrives while both ends switch is noise.
    transport_.set_baud(baud);
    baud_ = baud;
    std::this_thread::sleep_for(50ms);
    link_.discard_input();
    return true;
}

bool Loader::hard_reset() { return reset_target(transport_); }

}  // namespace flasher
