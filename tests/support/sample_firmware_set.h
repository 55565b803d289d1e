#pragma once

#include <cstdio>
#include <vector>

#include "tests/support/sample_images.h"
#include "tools/sample_firmware.h"

// The realistic sample set (real image headers, the device's file names) in the shape the
// simulator runs write and compare, so that both sets go through the same flasher runs and the
// same "flash after an update".
inline const std::vector<SampleImage>& sample_firmware_set() {
    static const std::vector<SampleImage> images = [] {
        std::vector<SampleImage> converted;
        for (sample_firmware::Image& image : sample_firmware::make_set()) {
            char offset[16];
            std::snprintf(offset, sizeof offset, "0x%X", static_cast<unsigned>(image.offset));
            converted.push_back({offset, image.offset, std::move(image.file_name), std::move(image.bytes)});
        }
        return converted;
    }();
    return images;
}
