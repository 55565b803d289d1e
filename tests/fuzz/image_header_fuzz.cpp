// Firmware files are whatever the user put in the folder: the header parser and the integrity check
// must never crash or read past the file, and what they return must hold to what they promise (a
// segment count the format allows, descriptor text with nothing that could disguise a log line, a
// reason for every image that is not whole, and a header for every one that is), and the chip check
// must take any header the parser gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "flasher/checks/image_header.h"
#include "flasher/checks/image_integrity.h"

namespace {

void require_printable(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto header = flasher::parse_image_header(std::span<const std::uint8_t>(data, size));
    const auto damage = flasher::image_damage(std::span<const std::uint8_t>(data, size));
    if (damage ? damage->empty() : !header)
        std::abort();
    if (!header)
        return 0;
    if (size < 24 || data[0] != 0xE9 || header->segment_count == 0 || header->segment_count > 16)
        std::abort();
    if (header->app) {
        for (const std::string* text : {&header->app->project_name, &header->app->version, &header->app->idf_version,
                                        &header->app->date, &header->app->time}) {
            if (text->size() > 32)
                std::abort();
            require_printable(*text);
        }
    }
    const auto mismatch = flasher::check_image_for_chip("fuzz.bin", *header, 13, 0, 1);
    if (mismatch && mismatch->reason.empty())
        std::abort();
    flasher::revision_text(header->max_revision);
    return 0;
}
