/*
 * Sends the single requests of a compressed flash write and of a baud change, so that a caller can
 * stop, repeat or spoil one. begin_stream has to come before the blocks, whose sequence numbers
 * the caller counts. request_baud_unheard leaves the host at its old rate, so sync_at must follow
 * it.
 */
#include "flasher/chip/little_endian.h"
#include "flasher/loader/loader.h"
#include "flasher/loader/timeouts.h"

namespace flasher {
namespace {

using namespace std::chrono_literals;

// As after a baud change whose answer was heard: whatever arrives while both ends switch is noise.
constexpr auto SWITCH_PAUSE = 50ms;

// Puts four little-endian words ahead of the block, 16 bytes that the checksum in send_block does
// not cover.
std::vector<std::uint8_t> data_request(std::uint32_t seq, std::span<const std::uint8_t> block) {
    std::vector<std::uint8_t> data;
    for (const std::uint32_t word : {static_cast<std::uint32_t>(block.size()), seq, std::uint32_t{0}, std::uint32_t{0}})
        le::put_u32(data, word);
    data.insert(data.end(), block.begin(), block.end());
    return data;
}

}  // namespace

void Loader::begin_stream(std::uint32_t offset, std::uint32_t write_size, std::uint32_t blocks, std::uint32_t block_size) {
    std::vector<std::uint8_t> data;
    for (const std::uint32_t word : {write_size, blocks, block_size, offset, std::uint32_t{0}})
        le::put_u32(data, word);
    // The wait grows with the region erased: 262144 bytes give 10485 ms, while 8192 stay at the
    // 3000 ms floor.
    link_.execute(rom::Op::flash_defl_begin, data, deadline_after(scaled_timeout(write_size, ERASE_SECONDS_PER_MB)));
}

void Loader::send_block(std::uint32_t seq, std::span<const std::uint8_t> block, std::size_t output) {
    // Timed by the unpacked output, since a small block may inflate to much more flash to program.
    link_.execute(rom::Op::flash_defl_data, data_request(seq, block), deadline_after(scaled_timeout(output, WRITE_SECONDS_PER_MB)),
                  0, rom::checksum(block));
}

void Loader::send_damaged_block(std::uint32_t seq, std::span<const std::uint8_t> block, std::size_t output) {
    // Flipping the low eight bits guarantees a mismatch while the block itself stays intact.
    const std::uint32_t wrong = rom::checksum(block) ^ 0xFFu;
    link_.execute(rom::Op::flash_defl_data, data_request(seq, block),
                  deadline_after(scaled_timeout(output, WRITE_SECONDS_PER_MB)), 0, wrong);
}

bool Loader::sync() { return try_sync(); }

void Loader::request_baud_unheard(int baud) {
    std::vector<std::uint8_t> data;
    le::put_u32(data, static_cast<std::uint32_t>(baud));
    le::put_u32(data, 0);
    link_.send(rom::Op::change_baudrate, data, 0, deadline_after(DEFAULT_TIMEOUT));
    // Read and forgotten, as a host that never heard the answer would have it.
    link_.settle(deadline_after(DEFAULT_TIMEOUT));
}

// baud_ keeps the new rate even when no SYNC is answered, so falling back takes another call with
// the old one.
bool Loader::sync_at(int baud) {
    transport_.set_baud(baud);
    baud_ = baud;
    pause_for(SWITCH_PAUSE);
    link_.discard_input();
    return try_sync();
}

}  // namespace flasher
