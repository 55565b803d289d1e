#include <algorithm>
#include <iterator>

#include "flasher/chip/chip_facts.h"
#include "flasher/chip/little_endian.h"
#include "flasher/loader/loader.h"
#include "flasher/loader/readings.h"
#include "flasher/loader/timeouts.h"
#include "flasher/text/text_format.h"
#include "flasher/transport/reset.h"

namespace flasher {
namespace {

using namespace std::chrono_literals;

std::string described(const std::optional<chip::SecurityInfo>& info) {
    if (!info)
        return "no answer";
    return "flags " + hex32(info->flags) + ", crypt count " + std::to_string(info->flash_crypt_cnt) +
           (info->chip_id ? ", chip id " + std::to_string(*info->chip_id) : "");
}

std::string chip_id_text(std::uint32_t chip_id) {
    const std::string name = chip::name_of(chip_id);
    return std::to_string(chip_id) + (name.empty() ? "" : " (" + name + ")");
}

std::string on_off(std::uint32_t flag) { return flag ? "on" : "off"; }
std::string number(std::uint32_t value) { return std::to_string(value); }

// The readings in the order they came: "0x00040000, then 0x000C0000".
template <typename T, typename Show>
std::string listed(const std::vector<T>& seen, Show show, const std::string& between = ", then ") {
    std::string text;
    for (const T& reading : seen)
        text += (text.empty() ? "" : between) + show(reading);
    return text;
}

}  // namespace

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

// A chip that has answered GET_SECURITY_INFO has the command: a refusal or a lost answer among the
// readings says nothing of its locks, so it makes way for another answer rather than counting as a
// reading that disagrees, up to three answers and five requests in all.
void Loader::answered_readings(Readings<std::optional<chip::SecurityInfo>>& security) {
    constexpr std::size_t MOST_REQUESTS = 5;
    const auto answered = [](const std::optional<chip::SecurityInfo>& reading) { return reading.has_value(); };
    if (security.agreed || std::none_of(security.seen.begin(), security.seen.end(), answered) ||
        std::all_of(security.seen.begin(), security.seen.end(), answered))
        return;
    std::size_t asked = security.seen.size();
    std::vector<std::optional<chip::SecurityInfo>> answers;
    std::copy_if(security.seen.begin(), security.seen.end(), std::back_inserter(answers), answered);
    const auto ask_until_answered = [&] {
        std::optional<chip::SecurityInfo> reading;
        while (!reading && asked < MOST_REQUESTS) {
            reading = ask_security();
            ++asked;
        }
        return reading;
    };
    security = read_until_agreed(ask_until_answered, std::move(answers));
}

std::uint32_t Loader::read_word(std::uint32_t address) { return link_.read_reg(address, deadline_after(DEFAULT_TIMEOUT)); }

chip::ChipInfo Loader::identify() {
    chip::ChipInfo chip;
    const auto ask = [this] { return ask_security(); };
    // The first answer tells a ROM that has the command from an older one that refuses it, so it is
    // asked again only once the chip is known to have it.
    Readings<std::optional<chip::SecurityInfo>> security{{ask_security()}, std::nullopt};
    if (security.seen.front())
        security = read_until_agreed(ask, std::move(security.seen));
    answered_readings(security);
    // Secure download mode refuses register reads; believed only when two answers say so, since the
    // revision check is skipped for it.
    const bool secure_download = security.agreed && *security.agreed && (*security.agreed)->secure_download();
    std::optional<Readings<std::uint32_t>> magic;
    if (!secure_download)
        magic = read_until_agreed([this] { return read_word(chip::CHIP_DETECT_MAGIC_REG); });
    const std::optional<std::uint32_t> magic_chip =
        magic && magic->agreed ? chip::chip_id_of_magic(*magic->agreed) : std::nullopt;
    // An ESP32-C6's ROM always has the command, so a refusal or a silence was a request or an answer
    // damaged on the line, not a chip without locks: asked until two answers agree.
    if (!security.seen.front() && magic_chip == chip::ESP32C6_CHIP_ID) {
        security = read_until_agreed(ask, std::move(security.seen));
        answered_readings(security);
    }

    // A ROM without the command, asked once, leaves the locks unknown; a chip asked three times
    // that never answered the same way twice leaves them in doubt.
    if (security.agreed)
        chip.security = *security.agreed;
    else if (security.seen.size() > 1)
        chip.doubts.push_back("GET_SECURITY_INFO answered " + listed(security.seen, described, "; then "));
    if (chip.security && chip.security->chip_id)
        chip.chip_id = chip.security->chip_id;
    else if (magic_chip)
        chip.chip_id = magic_chip;
    else if (magic && magic->agreed)
        chip.magic = magic->agreed;

    if (magic && !magic->agreed) {
        chip.doubts.push_back("the chip-detect word (" + hex32(chip::CHIP_DETECT_MAGIC_REG) + ") read " +
                              listed(magic->seen, hex32));
    } else if (magic && chip.security && chip.security->chip_id) {
        // Two ways the chip names itself: one bit makes an ESP32-C3 (5) an ESP32-C6 (13) in one of them only.
        const std::uint32_t id = *chip.security->chip_id;
        const std::uint32_t word = *magic->agreed;
        if ((magic_chip && *magic_chip != id) || (id == chip::ESP32C6_CHIP_ID && word != chip::ESP32C6_MAGIC))
            chip.doubts.push_back("GET_SECURITY_INFO says chip id " + chip_id_text(id) + ", but the chip-detect word " +
                                  hex32(word) +
                                  (magic_chip ? " is an " + chip::name_of(*magic_chip) + "'s" : " is not an ESP32-C6's"));
    }
    // The eFuse layout below is the ESP32-C6's.
    if (chip.is_esp32c6() && !secure_download) {
        read_details(chip);
        if (chip.security)
            hold_locks_against_efuses(chip);
    }
    return chip;
}

void Loader::read_details(chip::ChipInfo& chip) {
    const auto agreed_word = [&](std::uint32_t address, const std::string& what) {
        const Readings<std::uint32_t> word = read_until_agreed([&] { return read_word(address); });
        if (!word.agreed)
            chip.doubts.push_back(what + " (" + hex32(address) + ") read " + listed(word.seen, hex32));
        return word.agreed.value_or(word.seen.front());
    };
    // The MAC decides whose flash this is at a reconnect and files this PC's record of the flash, so
    // one bit flipped in the first reading would make the chip a stranger to its own run.
    const std::uint32_t mac0 = agreed_word(chip::EFUSE_MAC0_REG, "the MAC's low eFuse word");
    const std::uint32_t mac1 = agreed_word(chip::EFUSE_MAC1_REG, "the MAC's high eFuse word");
    const std::uint32_t revision = agreed_word(chip::EFUSE_REVISION_REG, "the revision eFuse word");
    chip.mac = {static_cast<std::uint8_t>(mac1 >> 8), static_cast<std::uint8_t>(mac1),
                static_cast<std::uint8_t>(mac0 >> 24), static_cast<std::uint8_t>(mac0 >> 16),
                static_cast<std::uint8_t>(mac0 >> 8), static_cast<std::uint8_t>(mac0)};
    chip.revision_minor = static_cast<int>((revision >> 18) & 0xF);
    chip.revision_major = static_cast<int>((revision >> 22) & 0x3);
    chip.details_read = true;
}

// The eFuses that GET_SECURITY_INFO reports on, read for themselves: the answer, already agreed
// twice, counts as one reading, so a clean chip costs one request for each.
void Loader::hold_locks_against_efuses(chip::ChipInfo& chip) {
    const chip::SecurityInfo& said = *chip.security;
    const auto hold = [&](std::uint32_t stated, std::uint32_t address, std::uint32_t (*field)(std::uint32_t),
                          const std::string& what, const std::string& fuse, std::string (*show)(std::uint32_t)) {
        const Readings<std::uint32_t> fused = read_until_agreed([&] { return field(read_word(address)); }, {stated});
        if (fused.agreed == stated)
            return;
        const std::vector<std::uint32_t> read(fused.seen.begin() + 1, fused.seen.end());
        chip.doubts.push_back("GET_SECURITY_INFO says " + what + " " + show(stated) + ", but its eFuse " + fuse + " read " +
                              listed(read, show));
    };
    hold(said.flash_crypt_cnt, chip::EFUSE_RD_REPEAT_DATA1_REG, chip::spi_boot_crypt_cnt_in, "crypt count",
         "SPI_BOOT_CRYPT_CNT (bits 18-20 of " + hex32(chip::EFUSE_RD_REPEAT_DATA1_REG) + ")", number);
    hold(said.secure_boot() ? 1 : 0, chip::EFUSE_RD_REPEAT_DATA2_REG,
         [](std::uint32_t word) -> std::uint32_t { return chip::secure_boot_en_in(word) ? 1 : 0; }, "Secure Boot",
         "SECURE_BOOT_EN (bit 20 of " + hex32(chip::EFUSE_RD_REPEAT_DATA2_REG) + ")", on_off);
}

bool Loader::change_baud(int baud) {
    if (baud == baud_)
        return false;
    const int old_baud = baud_;
    std::vector<std::uint8_t> data;
    le::put_u32(data, static_cast<std::uint32_t>(baud));
    le::put_u32(data, 0);  // the ROM takes no "current rate" word
    std::string unanswered;
    try {
        link_.execute(rom::Op::change_baudrate, data, deadline_after(DEFAULT_TIMEOUT));
    } catch (const NoReply& missing) {
        // Asked again at the old rate, the request would be noise to a chip that did switch. The
        // ROM takes its rate from each SYNC, so both ends meet at the new rate whichever it was.
        unanswered = missing.what();
        if (on_repeat_)
            on_repeat_(RequestRepeat{rom::Op::change_baudrate, 2, 2, unanswered});
    }
    // Whatever arrives while both ends switch is noise. An answer, or its absence, is no proof of
    // the rate the chip listens at now: a SYNC at the new rate is, and where none is answered there
    // the old rate is tried before the chip counts as lost, so a chip that kept its rate is still
    // written, only more slowly.
    transport_.set_baud(baud);
    baud_ = baud;
    pause_for(50ms);
    if (try_sync())
        return true;
    if (sync_at(old_baud))
        return false;
    throw NoReply((unanswered.empty() ? "the chip answered the change to " + std::to_string(baud) + " baud"
                                      : unanswered) +
                  ", and answered SYNC neither at " + std::to_string(baud) + " nor at " + std::to_string(old_baud) + " baud");
}

bool Loader::hard_reset() { return reset_target(transport_); }

}  // namespace flasher
