#include "flasher/checks/chip_refusals.h"

#include "flasher/checks/image_header.h"
#include "flasher/chip/chip_facts.h"
#include "flasher/include/phrases.h"

namespace flasher {
namespace {

// Why the chip's locks rule this write out, or empty when they do not. A state the chip would not
// tell is no licence: written plain into an encrypted or Secure Boot chip, the device could no
// longer start.
std::vector<std::string> security_refusals(const chip::ChipInfo& chip, const std::vector<Image>& images) {
    std::vector<std::string> causes;
    if (!chip.security)
        causes.push_back(std::string(SECURITY_UNKNOWN_PHRASE) +
                         " (the chip refused or did not answer GET_SECURITY_INFO, twice), so whether Secure Boot or "
                         "flash encryption would leave the device unable to start is not known");
    if (chip.secure_boot()) {
        for (const Image& image : images) {
            if (image.offset < chip::BOOTLOADER_REGION_END)
                causes.push_back(std::string(SECURE_BOOT_PHRASE) + " on this chip, and " + image.name + " would be written at " +
                                 hex32(image.offset) +
                                 ", in the bootloader region below 0x00008000 that Secure Boot checks; the device "
                                 "could no longer start");
        }
    }
    if (chip.flash_encryption())
        causes.push_back(std::string(ENCRYPTION_PHRASE) +
                         " on this chip, and these images are plain, not encrypted; written as they are, the device "
                         "could no longer start");
    return causes;
}

// Why what the chip said of itself cannot be believed, or empty when it can.
std::vector<std::string> identity_refusals(const chip::ChipInfo& chip) {
    if (chip.doubts.empty())
        return {};
    std::string what;
    for (const std::string& doubt : chip.doubts)
        what += (what.empty() ? "" : "; ") + doubt;
    return {std::string(IDENTITY_UNRELIABLE_PHRASE) + " (" + what +
            "), so which chip this is, or whether it is locked, is not known"};
}

// Why this write must not go to this chip, or empty when it may.
std::vector<std::string> refusals(const chip::ChipInfo& chip, const std::vector<Image>& images) {
    std::vector<std::string> causes = security_refusals(chip, images);
    for (const Image& image : images) {
        if (!image.header)
            continue;
        ImageHeader header = *image.header;
        // In secure download mode the chip keeps its revision to itself: only whom the image is for is checked.
        if (!chip.details_read)
            header.min_revision = header.max_revision = 0;
        const std::optional<ImageMismatch> mismatch =
            check_image_for_chip(image.name, header, chip.chip_id.value_or(0), chip.revision_major, chip.revision_minor);
        if (mismatch)
            causes.push_back("the image " + image.name + " " + std::string(FOREIGN_IMAGE_PHRASE) + ": " + mismatch->reason);
    }
    return causes;
}

void decide(const std::vector<std::string>& causes, bool force, Report& report) {
    if (causes.empty())
        return;
    if (!force)
        throw Error(ErrorKind::refused, causes.front());
    for (const std::string& cause : causes)
        report.forced(cause);
}

}  // namespace

void check_write_allowed(const chip::ChipInfo& chip, const std::vector<Image>& images, bool force, Report& report) {
    decide(refusals(chip, images), force, report);
}

void check_identity(const chip::ChipInfo& chip, bool force, Report& report) { decide(identity_refusals(chip), force, report); }

void check_security(const chip::ChipInfo& chip, const std::vector<Image>& images, bool force, Report& report) {
    decide(security_refusals(chip, images), force, report);
}

void check_probe_allowed(const chip::ChipInfo& chip, Report& report) {
    std::vector<std::string> causes = security_refusals(chip, {});
    if (chip.secure_boot())
        causes.push_back(std::string(SECURE_BOOT_PHRASE) + " on this chip, and a probe erases and writes flash to measure it; "
                         "a locked device is not one to experiment on");
    decide(causes, false, report);
}

void report_apps(const std::vector<Image>& images, Report& report) {
    for (const Image& image : images) {
        if (!image.header || !image.header->app)
            continue;
        const AppDescriptor& app = *image.header->app;
        std::string built = app.date.empty() ? std::string() : app.date + (app.time.empty() ? "" : " " + app.time);
        if (!app.idf_version.empty())
            built += (built.empty() ? "" : ", ") + std::string("ESP-IDF ") + app.idf_version;
        report.app_in(image.name, app.project_name, app.version, built);
    }
}

}  // namespace flasher
