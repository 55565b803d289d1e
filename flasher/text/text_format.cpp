/*
 * Turns numbers into the short texts the report shows, each function choosing its unit from the
 * value alone.
 */
#include "flasher/text/text_format.h"

namespace flasher {

std::string hex32(std::uint32_t value) { return format("0x%08X", static_cast<unsigned>(value)); }

std::string hex8(std::uint8_t value) { return format("0x%02X", static_cast<unsigned>(value)); }

std::string amount_text(std::uint64_t bytes) {
    if (bytes < 1024)
        return std::to_string(bytes) + " bytes";
    return format("%.1f KiB", static_cast<double>(bytes) / 1024.0);
}

// Megabytes are used only for exact multiples, so 8388608 gives "8 MB" but 1572864 gives "1536
// KB", not a rounded figure.
std::string size_text(std::uint64_t bytes) {
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return std::to_string(bytes / (1024 * 1024)) + " MB";
    return std::to_string(bytes / 1024) + " KB";
}

std::string seconds_text(std::chrono::milliseconds span) {
    if (span.count() % 1000 == 0)
        return std::to_string(span.count() / 1000) + " s";
    return format("%.1f s", static_cast<double>(span.count()) / 1000.0);
}

}  // namespace flasher
