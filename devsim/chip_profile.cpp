/*
 * Looks up a chip's identity by its id and builds the boot texts from it, one for each boot mode.
 */
#include "devsim/chip_profile.h"

#include "flasher/chip/chip_facts.h"

namespace devsim {

ChipProfile chip_profile(std::uint32_t chip_id) {
    switch (chip_id) {
    case flasher::chip::ESP32C6_CHIP_ID:
        return {chip_id, flasher::chip::ESP32C6_MAGIC, "ESP-ROM:esp32c6-20220919\r\nBuild:Sep 19 2022\r\n"};
    case flasher::chip::ESP32C3_CHIP_ID:
        return {chip_id, flasher::chip::ESP32C3_MAGIC, "ESP-ROM:esp32c3-api1-20210207\r\nBuild:Feb  7 2021\r\n"};
    // An unlisted id is kept as given, with 0 as its detect word, so the lookup never fails.
    default:
        return {chip_id, 0, "ESP-ROM:unknown\r\n"};
    }
}

std::string download_banner(const ChipProfile& chip) {
    // The version line brings its own CR LF.
    return std::string(chip.rom_version_line) +
           "rst:0x1 (POWERON),boot:0x4 (DOWNLOAD(USB/UART0/SDIO_FEI_FEO))\r\nwaiting for download\r\n";
}

std::string flash_boot_banner(const ChipProfile& chip) {
    return std::string(chip.rom_version_line) + "rst:0x1 (POWERON),boot:0xc (SPI_FAST_FLASH_BOOT)\r\n";
}

}  // namespace devsim
