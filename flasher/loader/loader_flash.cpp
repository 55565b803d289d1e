#include <algorithm>

#include "flasher/chip/chip_facts.h"
#include "flasher/chip/little_endian.h"
#include "flasher/loader/loader.h"
#include "flasher/loader/readings.h"
#include "flasher/loader/timeouts.h"
#include "flasher/text/text_format.h"

namespace flasher {
namespace {

using namespace std::chrono_literals;

constexpr int JEDEC_POLLS = 10;

std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> values) {
    std::vector<std::uint8_t> data;
    for (std::uint32_t value : values)
        le::put_u32(data, value);
    return data;
}

// Lower case for comparing; anything that is not a hex digit shows as '?' rather than reaching the report.
std::string normal_hex(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
        else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            c = '?';
    }
    return text;
}

}  // namespace

std::optional<std::uint32_t> flash_size_from_jedec(std::uint32_t jedec_id) {
    const std::uint32_t code = (jedec_id >> 16) & 0xFF;
    // Most makers count up from 256 KB at 0x12 (and at 0x32); some number the biggest parts from 0x20.
    if (code >= 0x12 && code <= 0x1C)
        return std::uint32_t{256 * 1024} << (code - 0x12);
    if (code >= 0x32 && code <= 0x3A)
        return std::uint32_t{256 * 1024} << (code - 0x32);
    if (code >= 0x20 && code <= 0x22)
        return std::uint32_t{64 * 1024 * 1024} << (code - 0x20);
    return std::nullopt;
}

void Loader::on_request_repeated(RepeatFn fn) {
    on_repeat_ = fn;
    link_.on_repeat(std::move(fn));
}

void Loader::repeated(rom::Op op, int attempt, const std::string& why) {
    if (on_repeat_)
        on_repeat_(RequestRepeat{op, attempt, REQUEST_ATTEMPTS, why});
}

FlashChip Loader::attach_flash() {
    link_.execute(rom::Op::spi_attach, words({0, 0}), deadline_after(DEFAULT_TIMEOUT));
    FlashChip chip;
    chip.jedec_id = read_jedec_id();
    chip.size = flash_size_from_jedec(chip.jedec_id);
    return chip;
}

// The register writes only set up and start the one flash command, and put back what they found,
// so when an answer among them goes missing the whole read is run again.
// What is put back and the id that decides the flash's size are each read until two readings agree:
// one bit flipped on the line must neither misconfigure the flash controller nor size the flash wrong.
std::uint32_t Loader::read_jedec_id() {
    const std::uint32_t saved_usr = agreed_register(chip::SPI_USR_REG);
    const std::uint32_t saved_usr2 = agreed_register(chip::SPI_USR2_REG);
    for (int attempt = 1;; ++attempt) {
        try {
            const std::uint32_t id = run_rdid();
            link_.write_reg(chip::SPI_USR_REG, saved_usr, deadline_after(DEFAULT_TIMEOUT));
            link_.write_reg(chip::SPI_USR2_REG, saved_usr2, deadline_after(DEFAULT_TIMEOUT));
            return id;
        } catch (const NoReply& missing) {
            if (attempt >= REQUEST_ATTEMPTS)
                throw;
            repeated(rom::Op::write_reg, attempt + 1, missing.what());
            link_.settle(deadline_after(DEFAULT_TIMEOUT));
        }
    }
}

std::uint32_t Loader::run_rdid() {
    const auto deadline = [] { return deadline_after(DEFAULT_TIMEOUT); };
    link_.write_reg(chip::SPI_MISO_DLEN_REG, 24 - 1, deadline());
    link_.write_reg(chip::SPI_USR_REG, chip::SPI_USR_COMMAND | chip::SPI_USR_MISO, deadline());
    link_.write_reg(chip::SPI_USR2_REG, (7u << 28) | chip::FLASH_RDID, deadline());
    link_.write_reg(chip::SPI_W0_REG, 0, deadline());
    link_.write_reg(chip::SPI_CMD_REG, chip::SPI_CMD_USR, deadline());
    bool done = false;
    for (int poll = 0; poll < JEDEC_POLLS && !done; ++poll)
        done = (link_.read_reg(chip::SPI_CMD_REG, deadline()) & chip::SPI_CMD_USR) == 0;
    if (!done)
        throw Error(ErrorKind::device, "the flash chip did not finish reading its id");
    return agreed_register(chip::SPI_W0_REG) & 0xFFFFFF;
}

std::uint32_t Loader::agreed_register(std::uint32_t address) {
    const Readings<std::uint32_t> readings =
        read_until_agreed([&] { return link_.read_reg(address, deadline_after(DEFAULT_TIMEOUT)); });
    if (!readings.agreed)
        throw NoReply("three readings of register " + hex32(address) + " all differed");
    return *readings.agreed;
}

void Loader::set_flash_size(std::uint32_t size) {
    link_.execute(rom::Op::spi_set_params, words({0, size, chip::BLOCK_SIZE, chip::SECTOR_SIZE, chip::PAGE_SIZE, 0xFFFF}),
                  deadline_after(DEFAULT_TIMEOUT));
}

WriteStats Loader::write(std::uint32_t offset, std::size_t size, const CompressedImage& compressed, const ProgressFn& progress,
                         StreamPosition& at, std::size_t until) {
    const auto started = Clock::now();
    const std::size_t count = compressed.block_count();
    until = std::min(until, count);
    if (!at.begun) {
        // The ROM erases everything it is told it will write before it answers the BEGIN. The size is
        // rounded to 1 KiB whatever the blocks: a 6 KiB rounding could reach the sector after the
        // stretch, which may belong to another image or to the settings.
        const auto write_size = static_cast<std::uint32_t>((size + rom::WRITE_BLOCK - 1) / rom::WRITE_BLOCK * rom::WRITE_BLOCK);
        const auto allowed = scaled_timeout(write_size, ERASE_SECONDS_PER_MB);
        const auto block_size = static_cast<std::uint32_t>(compressed.block_size);
        try {
            link_.execute(rom::Op::flash_defl_begin, words({write_size, static_cast<std::uint32_t>(count), block_size, offset, 0}),
                          deadline_after(allowed));
        } catch (const NoReply& missing) {
            throw StreamBroken(missing, rom::Op::flash_defl_begin, at, allowed);
        }
        at = StreamPosition{true, 0};
    }

    std::size_t written = 0;
    for (std::size_t seq = 0; seq < at.next_block && seq < count; ++seq)
        written += compressed.block_output[seq];
    std::size_t last_block_at = written;
    std::vector<std::uint8_t> data;
    for (std::size_t seq = at.next_block; seq < until; ++seq) {
        if (progress)
            progress(offset + static_cast<std::uint32_t>(written), written);
        const std::span<const std::uint8_t> block = compressed.block(seq);
        data = words({static_cast<std::uint32_t>(block.size()), static_cast<std::uint32_t>(seq), 0, 0});
        data.insert(data.end(), block.begin(), block.end());
        const auto allowed = scaled_timeout(compressed.block_output[seq], WRITE_SECONDS_PER_MB);
        try {
            link_.execute(rom::Op::flash_defl_data, data, deadline_after(allowed), 0, rom::checksum(block));
        } catch (const NoReply& missing) {
            throw StreamBroken(missing, rom::Op::flash_defl_data, at, allowed);
        } catch (const RomRefused& refused) {
            const bool out_of_order = refused.code() == static_cast<std::uint8_t>(rom::RomError::invalid_message);
            if (!(at.unsure && out_of_order)) {
                const bool damaged = refused.code() == static_cast<std::uint8_t>(rom::RomError::bad_checksum);
                throw StreamBroken(NoReply(refused.what()), rom::Op::flash_defl_data, at, allowed,
                                   damaged ? StreamBroken::Kind::damaged : StreamBroken::Kind::refused, refused.code());
            }
            at.counted_unseen = true;
        }
        at.unsure = false;
        at.next_block = seq + 1;
        last_block_at = written;
        written += compressed.block_output[seq];
    }
    // The end address would belong to whatever lies after the stretch; name the last block written.
    if (progress && at.next_block >= count)
        progress(offset + static_cast<std::uint32_t>(last_block_at), size);

    WriteStats stats;
    stats.bytes = size;
    stats.compressed = compressed.stream.size();
    stats.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return stats;
}

std::string Loader::flash_md5(std::uint32_t offset, std::uint32_t size) {
    constexpr std::size_t HEX_DIGEST_SIZE = 32;
    const Reply reply = link_.execute(rom::Op::spi_flash_md5, words({offset, size, 0, 0}),
                                      deadline_after(scaled_timeout(size, MD5_SECONDS_PER_MB)), HEX_DIGEST_SIZE);
    return normal_hex(std::string(reply.payload.begin(), reply.payload.end()));
}

std::string Loader::flash_md5_checked(std::uint32_t offset, std::uint32_t size, const std::string& expected) {
    const std::string first = flash_md5(offset, size);
    if (first == expected)
        return first;
    if (on_repeat_)
        on_repeat_(RequestRepeat{rom::Op::spi_flash_md5, 2, 2,
                                 "the MD5 of " + hex32(offset) + " (" + std::to_string(size) + " bytes) read back as " + first +
                                     ", not " + expected});
    return flash_md5(offset, size);
}

bool Loader::flash_unchanged(std::uint32_t offset, std::uint32_t size, const std::string& before) {
    const std::string now = flash_md5_checked(offset, size, before);
    if (now == before)
        return true;
    // Either digest may have come over the line with a bit flipped, and the one taken before was
    // read once: a bit flipped in one byte of an answer changes one of its digits, whereas a change
    // of the flash changes the digest throughout (one differing digit in 32 by chance is about one
    // in 10^36). So one differing digit is a damaged answer, not a changed flash.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < now.size() && i < before.size(); ++i)
        differing += now[i] != before[i];
    return now.size() == before.size() && differing == 1;
}

void Loader::verify(std::uint32_t offset, std::uint32_t size, const std::string& expected_md5) {
    const std::string held = flash_md5_checked(offset, size, expected_md5);
    if (held != expected_md5)
        throw Error(ErrorKind::device, "the flash does not hold what was written (MD5 read back " + held + ", expected " +
                                           expected_md5 + ")");
}

}  // namespace flasher
