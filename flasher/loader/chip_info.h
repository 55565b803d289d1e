#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "flasher/chip/security_info.h"

namespace flasher {

// What identifying the chip found out.
struct ChipInfo {
    std::optional<std::uint32_t> chip_id;  // from GET_SECURITY_INFO, or implied by the magic register
    std::optional<std::uint32_t> magic;    // the magic register, when it named no chip we know
    std::optional<chip::SecurityInfo> security;  // empty when the chip did not say: unknown, not "no locks"
    bool details_read = false;  // revision and MAC below are valid
    int revision_major = 0;
    int revision_minor = 0;
    std::array<std::uint8_t, 6> mac{};
    // Each value that decides a refusal and could not be read reliably (no two readings agreed), or
    // two sources that contradict each other, with what was read: empty when all agreed.
    std::vector<std::string> doubts;

    bool is_esp32c6() const;
    bool secure_boot() const { return security && security->secure_boot(); }
    bool secure_download() const { return security && security->secure_download(); }
    bool flash_encryption() const { return security && security->flash_encryption(); }
    int revision() const { return revision_major * 100 + revision_minor; }
};

// The flash chip behind the SPI interface.
struct FlashChip {
    std::uint32_t jedec_id = 0;
    std::optional<std::uint32_t> size;  // empty when the capacity code means nothing to us
};

// What one write cost.
struct WriteStats {
    std::size_t bytes = 0;       // as in the file
    std::size_t compressed = 0;  // as sent
    double seconds = 0;
    int pieces = 1;              // stretches written, each its own compressed stream
};

}  // namespace flasher
