/*
 * Carries out the loader's commands, one handler for each, as RomLoader::dispatch picks them. A
 * handler checks the form of its data before acting on it, reads little-endian words from it, and
 * answers through ok or refuse, adding to the reply how long the work takes, a new rate or an
 * exit. The flash handlers share writer_: flash_begin gives it a region, flash_data feeds it
 * blocks, and flash_end resets it once the stream is complete.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "devsim/rom_loader.h"
#include "flasher/chip/chip_facts.h"
#include "flasher/chip/little_endian.h"

namespace devsim {

namespace le = flasher::le;
namespace rom = flasher::rom;

LoaderReply RomLoader::sync(Data data) {
    // handle has already cut the header off, but is_sync_request judges a whole frame, so the
    // header is rebuilt here. The checksum word can be 0 because that check does not look at it.
    std::vector<std::uint8_t> frame{rom::DIR_REQUEST, std::uint8_t(rom::Op::sync)};
    le::put_u16(frame, static_cast<std::uint16_t>(data.size()));
    le::put_u32(frame, 0);
    frame.insert(frame.end(), data.begin(), data.end());
    if (!is_sync_request(frame))
        return refuse(RomError::invalid_message);
    if (options_.forgets_stream_on_request)
        writer_.restart_inflater();
    LoaderReply reply = ok(SYNC_REPLY_VALUE);
    // One request draws eight equal packets, so a host has to skip the other seven before it reads
    // the answer to its next command.
    reply.packets.resize(8, reply.packets.front());
    return reply;
}

LoaderReply RomLoader::read_reg(Data data) {
    if (data.size() != 4)
        return refuse(RomError::invalid_message);
    return ok(registers_.read(le::u32_at(data, 0)));
}

LoaderReply RomLoader::write_reg(Data data) {
    if (data.empty() || data.size() % 16 != 0)
        return refuse(RomError::invalid_message);
    std::chrono::microseconds delay{0};
    // Each 16-byte entry holds an address, a value, a mask and a delay in microseconds. The
    // entries take effect in order, and their delays add up: 100 and 50 make the reply's work 150.
    for (std::size_t at = 0; at < data.size(); at += 16) {
        registers_.write(le::u32_at(data, at), le::u32_at(data, at + 4), le::u32_at(data, at + 8), attached_);
        delay += std::chrono::microseconds(le::u32_at(data, at + 12));
    }
    LoaderReply reply = ok();
    reply.work = delay;
    return reply;
}

LoaderReply RomLoader::security_info(Data data) {
    if (!data.empty())
        return refuse(RomError::invalid_message);
    // The payload comes to 4 + 1 + 7 + 4 + 4 = 20 bytes.
    std::vector<std::uint8_t> payload;
    le::put_u32(payload, options_.security_flags);
    payload.push_back(options_.flash_crypt_cnt);
    payload.insert(payload.end(), 7, 0);  // key purposes
    le::put_u32(payload, chip_.chip_id);
    le::put_u32(payload, 0);
    return ok(0, payload);
}

LoaderReply RomLoader::spi_attach(Data data) {
    if (data.size() != 8)
        return refuse(RomError::invalid_message);
    // Until the next reset, this lets flash commands past dispatch and lets user commands started
    // by write_reg reach the flash.
    attached_ = true;
    return ok();
}

LoaderReply RomLoader::spi_set_params(Data data) {
    if (data.size() != 24 || le::u32_at(data, 4) == 0)
        return refuse(RomError::invalid_message);
    // flash_begin passes the writer the smaller of this and the real flash size as its limit.
    set_flash_size_ = le::u32_at(data, 4);
    return ok();
}

LoaderReply RomLoader::change_baudrate(Data data) {
    if (data.size() != 8)
        return refuse(RomError::invalid_message);
    std::uint32_t baud = le::u32_at(data, 0);
    // A non-zero second word is the stub's convention: the ROM then takes the first word as its
    // UART's clock divider, not as a rate, and ends up at a rate no host meant.
    if (le::u32_at(data, 4) != 0 && baud != 0)
        baud = UART_CLOCK / baud;
    // Checked after the division, because a first word above UART_CLOCK divides down to 0.
    if (baud < 1 || baud > 5'000'000)
        return refuse(RomError::invalid_message);
    LoaderReply reply = ok();
    reply.new_baud = static_cast<int>(baud);
    return reply;
}

LoaderReply RomLoader::flash_begin(Data data, bool compressed) {
    if (data.size() != 20)
        return refuse(RomError::invalid_message);
    if (le::u32_at(data, 16) != 0)
        return refuse(RomError::encrypted_write);
    if (options_.flip_bit_on_every_write)
        writer_.arm_bit_flip();
    FlashWriter::Region region{le::u32_at(data, 0), le::u32_at(data, 4), le::u32_at(data, 8), le::u32_at(data, 12),
                               compressed};
    std::size_t erased = 0;
    // The writer reports the erased bytes through its last argument; they are counted and timed
    // even when it also returns an error.
    auto error = writer_.begin(region, write_limit(), flash_, erased);
    erased_bytes_ += erased;
    LoaderReply reply = error ? refuse(*error) : ok();
    // Kept as a fraction, so erasing half a block takes half of erase_time_per_block.
    auto blocks = static_cast<double>(erased) / flasher::chip::BLOCK_SIZE;
    reply.work = std::chrono::microseconds(static_cast<std::int64_t>(blocks * double(options_.erase_time_per_block.count())));
    // begins_ moves only while slow_erase_every is set, and it also counts regions the writer
    // refused, but not requests turned away above.
    if (options_.slow_erase_every != 0 && ++begins_ % options_.slow_erase_every == 0) {
        // The chip maker's tool allows 40 s per million bytes erased, and never less than 3 s.
        const auto documented = std::max(std::chrono::microseconds(3'000'000),
                                         std::chrono::microseconds(static_cast<std::int64_t>(40.0 * double(region.size))));
        // At 40 us a byte, a region of 100,000 bytes is allowed 4 s, and below 75,000 bytes the 3
        // s floor holds. slow_erase_over goes on top of that, and the max keeps an erase that
        // already takes longer from being shortened.
        reply.work = std::max(reply.work, documented + std::chrono::microseconds(options_.slow_erase_over));
        ++slow_erases_;
    }
    return reply;
}

LoaderReply RomLoader::flash_data(Data data, std::uint32_t checksum, bool compressed) {
    if (data.size() < rom::DATA_HEADER_SIZE || data.size() > rom::DATA_HEADER_SIZE + rom::LARGEST_BLOCK ||
        le::u32_at(data, 0) != data.size() - rom::DATA_HEADER_SIZE)
        return refuse(RomError::invalid_message);
    auto block = data.subspan(rom::DATA_HEADER_SIZE);
    // Turned away before the writer sees it, so the stream still waits for this sequence number.
    if (options_.largest_data_block != 0 && block.size() > options_.largest_data_block)
        return refuse(RomError::invalid_message);
    std::size_t programmed = 0;
    // Only the low byte of the checksum word counts. The verdict goes to the writer instead of
    // being refused here, so the writer decides how a bad checksum ranks against its other errors.
    auto error = writer_.data(compressed, le::u32_at(data, 4), block, (checksum & 0xFF) == rom::checksum(block), flash_,
                              programmed);
    LoaderReply reply = error ? refuse(*error) : ok();
    // Rounded up, so one byte past a page costs two pages, while nothing programmed costs no time.
    const auto pages = static_cast<std::int64_t>((programmed + flasher::chip::PAGE_SIZE - 1) / flasher::chip::PAGE_SIZE);
    reply.work = pages * options_.program_time_per_page;
    return reply;
}

LoaderReply RomLoader::flash_end(Data data, bool compressed) {
    if (data.size() != 4)
        return refuse(RomError::invalid_message);
    // A refused end returns before the reset, so the unfinished stream is kept.
    if (!writer_.stream_complete())
        return refuse(RomError::failed_to_act);
    writer_.reset();
    LoaderReply reply = ok();
    // The published ROM's FLASH_DEFL_END takes a 1 as "stay in the loader", not as "run the firmware".
    const bool stays = compressed && le::u32_at(data, 0) != 0;
    // A 0 reboots after either kind of end. Any other value stays in the loader after a compressed
    // write and runs the user code after a plain one.
    reply.exit = le::u32_at(data, 0) == 0 ? LoaderReply::Exit::reboot
                 : stays                  ? LoaderReply::Exit::none
                                          : LoaderReply::Exit::run_user_code;
    return reply;
}

LoaderReply RomLoader::flash_md5(Data data) {
    if (data.size() != 16)
        return refuse(RomError::invalid_message);
    std::uint32_t address = le::u32_at(data, 0);
    std::uint32_t size = le::u32_at(data, 4);
    // A bad range is refused before the inflater is touched, so it cannot disturb a stream in
    // progress.
    if (!flash_.contains(address, size))
        return refuse(RomError::flash_read_length);
    if (options_.forgets_stream_on_request)
        writer_.restart_inflater();
    std::string hex = flash_.md5_hex(address, size);
    LoaderReply reply = ok(0, std::span(reinterpret_cast<const std::uint8_t*>(hex.data()), hex.size()));
    // The ROM reads the flash a small piece at a time and hashes each in software.
    const double reads = std::ceil(double(size) / double(MD5_READ));
    // Time is charged for whole reads, so hashing a single byte costs as much as hashing MD5_READ
    // bytes.
    reply.work = std::chrono::microseconds(
        static_cast<std::int64_t>(reads * double(MD5_READ) / 1e6 * double(options_.md5_time_per_mb.count())));
    return reply;
}

LoaderReply RomLoader::read_flash_slow(Data data) {
    if (data.size() != 8)
        return refuse(RomError::invalid_message);
    const std::uint32_t address = le::u32_at(data, 0);
    const std::uint32_t size = le::u32_at(data, 4);
    if (size > rom::READ_SLOW_MOST)
        return refuse(RomError::flash_read_length);
    // The check covers the full length that is read below, not the size asked for: a request for
    // the last 4 bytes of the flash is refused.
    if (!flash_.contains(address, rom::READ_SLOW_MOST))
        return refuse(RomError::flash_read);
    // Always a full 64 bytes, whatever was asked for.
    const std::vector<std::uint8_t> bytes = flash_.read(address, rom::READ_SLOW_MOST);
    return ok(0, bytes);
}

}  // namespace devsim
