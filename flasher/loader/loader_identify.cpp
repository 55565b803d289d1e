#include "loader.h"

#include <thread>

#include "timeouts.h"

namespace flasher {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t SECURITY_INFO_SIZE = 20;
constexpr std::size_t FLASH_CRYPT_CNT_AT = 4;
constexpr std::size_t CHIP_ID_AT = 12;

}  // namespace

ChipInfo Loader::identify() {
    ChipInfo chip;
    try {
        const Reply info = link_.execute(rom::Op::get_security_info, {}, deadline_after(DEFAULT_TIMEOUT), VARIABLE_PAYLOAD);
        if (info.payload.size() > FLASH_CRYPT_CNT_AT) {
            chip.security_flags = get_u32(info.payload, 0);
            chip.flash_crypt_cnt = info.payload[FLASH_CRYPT_CNT_AT];
            chip.security_read = true;
        }
        if (info.payload.size() >= SECURITY_INFO_SIZE)
            chip.chip_id = get_u32(info.payload, CHIP_ID_AT);
    } catch (const RomRefused& refused) {
        if (refused.code() != static_cast<std::uint8_t>(rom::RomError::invalid_message))
            throw;
        // Older ROMs repeat the refusal of an unknown command; let the repeats pass first.
        link_.drain(rom::Op::get_security_info, 8, deadline_after(200ms));
    }
    if (!chip.chip_id) {
        const std::uint32_t magic = link_.read_reg(rom::CHIP_DETECT_MAGIC_REG, deadline_after(DEFAULT_TIMEOUT));
        if (magic == rom::ESP32C6_MAGIC)
            chip.chip_id = rom::ESP32C6_CHIP_ID;
        else
            chip.magic = magic;
    }
    // The eFuse layout below is the ESP32-C6's; secure download mode refuses register reads.
    if (chip.is_esp32c6() && !chip.secure_download()) {
        const std::uint32_t mac0 = link_.read_reg(rom::EFUSE_MAC0_REG, deadline_after(DEFAULT_TIMEOUT));
        const std::uint32_t mac1 = link_.read_reg(rom::EFUSE_MAC1_REG, deadline_after(DEFAULT_TIMEOUT));
        const std::uint32_t revision = link_.read_reg(rom::EFUSE_REVISION_REG, deadline_after(DEFAULT_TIMEOUT));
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
    link_.execute(rom::Op::change_baudrate, data, deadline_after(DEFAULT_TIMEOUT));
    // The answer came at the old rate; whatever arrives while both ends switch is noise.
    transport_.set_baud(baud);
    baud_ = baud;
    std::this_thread::sleep_for(50ms);
    link_.discard_input();
    return true;
}

bool Loader::hard_reset() {
    bool lines = transport_.set_dtr(false);
    lines = transport_.set_rts(true) && lines;
    std::this_thread::sleep_for(100ms);
    transport_.set_rts(false);
    return lines;
}

}  // namespace flasher
