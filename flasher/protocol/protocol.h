#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The wire format of the ROM serial loader that both ends of the link agree on: operations, status
// codes, sizes and the data checksum. What is true of the chip itself (ids, registers, security
// bits, flash geometry) is in chip_facts.h, each request's name in requests.h. The packet layouts
// themselves live with each end (the host's command layer, the simulated ROM), so that the
// simulator is an independent check of the host rather than a mirror of it.
namespace flasher::rom {

enum class Op : std::uint8_t {
    flash_begin = 0x02,
    flash_data = 0x03,
    flash_end = 0x04,
    mem_begin = 0x05,
    mem_end = 0x06,
    mem_data = 0x07,
    sync = 0x08,
    write_reg = 0x09,
    read_reg = 0x0A,
    spi_set_params = 0x0B,
    spi_attach = 0x0D,
    read_flash_slow = 0x0E,
    change_baudrate = 0x0F,
    flash_defl_begin = 0x10,
    flash_defl_data = 0x11,
    flash_defl_end = 0x12,
    spi_flash_md5 = 0x13,
    get_security_info = 0x14,
};

// A SYNC request's payload: 07 07 12 20, then 32 bytes of 0x55 whose bit edges the ROM times.
inline std::vector<std::uint8_t> sync_payload() {
    std::vector<std::uint8_t> data(36, 0x55);
    data[0] = 0x07;
    data[1] = 0x07;
    data[2] = 0x12;
    data[3] = 0x20;
    return data;
}

inline constexpr std::uint8_t DIR_REQUEST = 0x00;
inline constexpr std::uint8_t DIR_RESPONSE = 0x01;
inline constexpr std::size_t HEADER_SIZE = 8;
inline constexpr std::size_t STATUS_SIZE = 4;      // the ROM's status field; a stub would send 2
inline constexpr std::size_t DATA_HEADER_SIZE = 16;  // size, seq, 0, 0 before a *_DATA payload

// Second status byte of a failed reply.
enum class RomError : std::uint8_t {
    invalid_message = 0x05,
    failed_to_act = 0x06,
    bad_checksum = 0x07,
    flash_write = 0x08,
    flash_read = 0x09,
    flash_read_length = 0x0A,
    deflate = 0x0B,
    encrypted_write = 0x64,  // a BEGIN's encrypted word set on a chip that will not encrypt
};

inline constexpr std::uint8_t CHECKSUM_SEED = 0xEF;

inline std::uint8_t checksum(std::span<const std::uint8_t> data) {
    std::uint8_t sum = CHECKSUM_SEED;
    for (std::uint8_t byte : data)
        sum ^= byte;
    return sum;
}

// The ROM sends SPI_FLASH_MD5's digest as hex text; a byte that is no hex digit was damaged on the
// line.
inline bool all_hex(std::span<const std::uint8_t> text) {
    for (const std::uint8_t c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

inline constexpr int ROM_BAUD = 115200;
// The uncompressed size of one data block, as FLASH_DEFL_BEGIN announces it.
inline constexpr std::uint32_t WRITE_BLOCK = 0x400;
// The longest data block the ROM takes: a BEGIN naming more is refused, and so is a data field
// longer than its 16-byte header and this.
inline constexpr std::uint32_t LARGEST_BLOCK = 0x1800;
// The ROM unpacks a compressed stream into a buffer of this size and programs the flash only when
// it is full, at the next boundary of this size from the BEGIN's offset, and once more with what
// is left when the stream's last counted block has come.
inline constexpr std::uint32_t STREAM_BUFFER = 0x8000;
// READ_FLASH_SLOW's most bytes a request.
inline constexpr std::uint32_t READ_SLOW_MOST = 64;

}  // namespace flasher::rom
