/*
 * Decodes the chip's security answer by the offsets of its layout struct and reads the lock flags
 * from it.
 */
#include "flasher/chip/security_info.h"

#include "flasher/chip/chip_facts.h"
#include "flasher/chip/little_endian.h"

namespace flasher::chip {

bool SecurityInfo::secure_boot() const { return (flags & SECURE_BOOT_EN) != 0; }
bool SecurityInfo::secure_download() const { return (flags & SECURE_DOWNLOAD_ENABLE) != 0; }

std::optional<SecurityInfo> parse_security_info(std::span<const std::uint8_t> payload) {
    // The count is byte 4, so 4 bytes are too few and 5 are enough.
    if (payload.size() <= offsetof(SecurityInfoLayout, flash_crypt_cnt))
        return std::nullopt;
    SecurityInfo info;
    info.flags = le::u32_at(payload, offsetof(SecurityInfoLayout, flags));
    info.flash_crypt_cnt = payload[offsetof(SecurityInfoLayout, flash_crypt_cnt)];
    // An answer under 20 bytes leaves the chip id empty, not 0.
    if (payload.size() >= sizeof(SecurityInfoLayout))
        info.chip_id = le::u32_at(payload, offsetof(SecurityInfoLayout, chip_id));
    return info;
}

}  // namespace flasher::chip
