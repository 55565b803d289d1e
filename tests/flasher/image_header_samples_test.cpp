#include <gtest/gtest.h>

#include "flasher/checks/image_header.h"
#include "flasher/checks/image_integrity.h"
#include "tools/sample_firmware.h"

namespace image_header_samples_test {

// The sample set stands in for real firmware in the tests and the demo, so its images must pass
// the same check a real set does on the simulated chip (an ESP32-C6, v0.1), and its data files must
// go on as they are.
TEST(ImageHeaderSamples, TheSampleSetIsForTheSimulatedChip) {
    struct Expected {
        const char* file_name;
        bool image;
        const char* project;  // nullptr: no app descriptor
        const char* version;
    };
    const Expected expected[] = {
        {"bootloader.bin", true, nullptr, nullptr},
        {"partition-table.bin", false, nullptr, nullptr},
        {"ota_data_initial.bin", false, nullptr, nullptr},
        {"stock-ota0.app", true, "torvanex_area", "2.3.1"},
        {"ble_gps_bridge.bin", true, "ble_gps_bridge", "1.0.4"},
    };
    const auto set = sample_firmware::make_set();
    ASSERT_EQ(set.size(), std::size(expected));
    for (std::size_t i = 0; i < set.size(); ++i) {
        const Expected& e = expected[i];
        SCOPED_TRACE(e.file_name);
        ASSERT_EQ(set[i].file_name, e.file_name);
        const auto header = flasher::parse_image_header(set[i].bytes);
        ASSERT_EQ(header.has_value(), e.image);
        if (!header)
            continue;
        EXPECT_EQ(flasher::image_damage(set[i].bytes), std::nullopt) << "the chip would not start it";
        EXPECT_EQ(header->chip_id, 13);
        EXPECT_FALSE(flasher::check_image_for_chip(e.file_name, *header, 13, 0, 1));
        ASSERT_EQ(header->app.has_value(), e.project != nullptr);
        if (header->app) {
            EXPECT_EQ(header->app->project_name, e.project);
            EXPECT_EQ(header->app->version, e.version);
        }
    }
}

}  // namespace image_header_samples_test
