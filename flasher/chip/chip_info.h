#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "flasher/chip/chip_facts.h"
#include "flasher/chip/security_info.h"

namespace flasher::chip {

// What identifying the chip found out.
struct ChipInfo {
    std::optional<std::uint32_t> chip_id;  // from GET_SECURITY_INFO, or implied by the magic register
    std::optional<std::uint32_t> magic;    // the magic register, when it named no chip we know
    std::optional<SecurityInfo> security;  // empty when the chip did not say: unknown, not "no locks"
    bool details_read = false;  // revision and MAC below are valid
    int revision_major = 0;
    int revision_minor = 0;
    std::array<std::uint8_t, 6> mac{};
    // Each value that decides a refusal and could not be read reliably (no two readings agreed), or
    // two sources that contradict each other, with what was read: empty when all agreed.
    std::vector<std::string> doubts;

    bool is_esp32c6() const { return chip_id == ESP32C6_CHIP_ID; }
    bool secure_boot() const { return security && security->secure_boot(); }
    bool secure_download() const { return security && security->secure_download(); }
    bool flash_encryption() const { return security && security->flash_encryption(); }
    int revision() const { return revision_major * 100 + revision_minor; }
};

}  // namespace flasher::chip
