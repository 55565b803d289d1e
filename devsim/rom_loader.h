#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "devsim/chip_profile.h"
#include "devsim/flash_writer.h"
#include "devsim/register_file.h"
#include "devsim/spi_flash.h"
#include "flasher/chip/chip_facts.h"
#include "flasher/protocol/protocol.h"

namespace devsim {

// What the loader does with one request: the reply packets (before SLIP), how long the chip
// works before the first of them goes out, and what happens to the link afterwards.
struct LoaderReply {
    enum class Exit { none, reboot, run_user_code };

    std::vector<std::vector<std::uint8_t>> packets;
    std::chrono::microseconds work{0};
    std::optional<int> new_baud;  // taken up once the replies have gone out
    Exit exit = Exit::none;
};

// The command interpreter of the ROM's serial loader, with no notion of time or wires: a
// decoded request frame in, reply packets out. Malformed frames are refused as the ROM would.
class RomLoader {
public:
    using RomError = flasher::rom::RomError;

    struct Options {
        std::uint32_t chip_id = flasher::chip::ESP32C6_CHIP_ID;
        std::size_t flash_size = 8 * 1024 * 1024;
        std::chrono::microseconds erase_time_per_block{0};
        std::chrono::microseconds md5_time_per_mb{0};      // charged per 128-byte read, as the ROM reads
        std::chrono::microseconds program_time_per_page{0};  // per 256-byte page, where the ROM programs
        bool flip_bit_on_write = false;
        bool flip_bit_on_every_write = false;
        std::uint32_t security_flags = 0;  // GET_SECURITY_INFO's flags word, e.g. SECURE_BOOT_EN
        std::uint8_t flash_crypt_cnt = 0;
        std::uint32_t revision_word = RegisterFile::revision_word(0, 1);
        std::size_t slow_erase_every = 0;  // every Nth BEGIN outlasts the documented erase timeout
        std::chrono::milliseconds slow_erase_over{0};
        bool programs_each_block = false;        // a block's output is in the flash before its answer
        bool forgets_stream_on_request = false;  // SYNC or MD5 mid-stream restarts the inflater
        bool feeds_repeated_blocks = false;      // a sequence number taken before is unpacked again
        std::size_t largest_data_block = 0;      // longer data blocks refused with 0x05; 0 takes any
    };

    explicit RomLoader(const Options& options);

    LoaderReply handle(std::span<const std::uint8_t> frame);
    // What a chip reset clears: attachment, flash parameters, an unfinished write, registers.
    void reset();
    // A power-up as another chip (a board swapped behind the same port): its identity and
    // registers change, the flash in the simulation stays.
    void become(std::uint32_t chip_id);
    // The count burnt further, in the eFuse as in what GET_SECURITY_INFO says.
    void set_flash_crypt_cnt(std::uint8_t count) {
        options_.flash_crypt_cnt = count;
        registers_.set_locks(options_.security_flags, count);
    }

    SpiFlash& flash() { return flash_; }
    const SpiFlash& flash() const { return flash_; }
    const ChipProfile& chip() const { return chip_; }
    std::size_t completed_writes() const { return writer_.completed_images(); }
    std::size_t erased_bytes() const { return erased_bytes_; }
    std::size_t slow_erases() const { return slow_erases_; }

    static bool is_sync_request(std::span<const std::uint8_t> frame);

    // Until SPI_SET_PARAMS says otherwise the loader assumes a small part, as the ESP32 ROM does.
    static constexpr std::size_t UNSET_FLASH_SIZE = 2 * 1024 * 1024;
    static constexpr std::uint32_t SYNC_REPLY_VALUE = 0x20120707;
    // The UART's clock, which a raw divider divides.
    static constexpr std::uint32_t UART_CLOCK = 40'000'000;
    // SPI_FLASH_MD5 reads the flash this much at a time.
    static constexpr std::uint32_t MD5_READ = 128;

private:
    using Data = std::span<const std::uint8_t>;

    LoaderReply dispatch(flasher::rom::Op op, Data data, std::uint32_t checksum);
    LoaderReply sync(Data data);
    LoaderReply read_reg(Data data);
    LoaderReply write_reg(Data data);
    LoaderReply security_info(Data data);
    LoaderReply spi_attach(Data data);
    LoaderReply spi_set_params(Data data);
    LoaderReply change_baudrate(Data data);
    LoaderReply flash_begin(Data data, bool compressed);
    LoaderReply flash_data(Data data, std::uint32_t checksum, bool compressed);
    LoaderReply flash_end(Data data, bool compressed);
    LoaderReply flash_md5(Data data);
    LoaderReply read_flash_slow(Data data);

    LoaderReply ok(std::uint32_t value = 0, std::span<const std::uint8_t> payload = {}) const;
    LoaderReply refuse(RomError error);
    static bool clears_error(flasher::rom::Op op);
    static bool reply_succeeded(const LoaderReply& reply);
    std::size_t write_limit() const;

    flasher::rom::Op op_{};
    // The ROM keeps the error code of its last refusal and sends it in later successful answers
    // until a request that clears it comes: only the status byte says whether a request was done.
    std::uint8_t sticky_error_ = 0;
    ChipProfile chip_;
    Options options_;
    SpiFlash flash_;
    RegisterFile registers_;
    FlashWriter writer_;
    bool attached_ = false;
    std::size_t set_flash_size_ = UNSET_FLASH_SIZE;
    std::size_t erased_bytes_ = 0;  // kept over resets: a counter of the chip's life, for tests
    std::size_t begins_ = 0;
    std::size_t slow_erases_ = 0;
};

}  // namespace devsim
