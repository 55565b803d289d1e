#pragma once

#include <string_view>

// Words of the flasher's failure lines that the updater reads back to name the cause in its own
// language. Each is worded once, here, and the flasher builds its lines from these constants, so a
// change of wording cannot silently drop the updater's cause line.
namespace flasher {

// Why a serial port failed (the transports' words for it).
inline constexpr std::string_view IN_USE_PHRASE = "the port is in use by another program";
inline constexpr std::string_view NO_SUCH_PORT_PHRASE = "the port does not exist";
inline constexpr std::string_view DRIVER_REFUSED_PHRASE = "the port's driver refused the settings";
inline constexpr std::string_view GONE_PHRASE = "the port went away";
inline constexpr std::string_view LINE_ERROR_PHRASE = "a line error interrupted the transfer";
inline constexpr std::string_view OTHER_PHRASE = "the port failed with system error";

// Why a run that met trouble on the link gave up: the chip stopped answering though its port stayed,
// the port went away and did not come back, or recovering got the run no further.
inline constexpr std::string_view CHIP_SILENT_PHRASE = "the chip stopped answering while its port stayed";
inline constexpr std::string_view PORT_NOT_BACK_PHRASE = "the port did not come back within";
inline constexpr std::string_view NO_PROGRESS_PHRASE = "the run stopped making progress";

// Why a write was refused before anything was erased: the chip's eFuses lock it, an image is for
// another chip, or an image the chip would start is not whole.
inline constexpr std::string_view SECURE_BOOT_PHRASE = "Secure Boot is enabled";
inline constexpr std::string_view ENCRYPTION_PHRASE = "flash encryption is enabled";
inline constexpr std::string_view FOREIGN_IMAGE_PHRASE = "is not for this chip";
inline constexpr std::string_view DAMAGED_IMAGE_PHRASE = "damaged or incomplete: download the firmware again";

// A write refused because the chip would not say whether it is locked, and a run that ends as a
// failure because flash outside the images changed: what was there is gone, whatever a retry does.
inline constexpr std::string_view SECURITY_UNKNOWN_PHRASE = "the chip's security state could not be read";
// A write refused because two readings of what the chip is or how it is locked never agreed, or two
// of its sources contradict each other: an answer damaged on the line, so a second try may read it.
inline constexpr std::string_view IDENTITY_UNRELIABLE_PHRASE = "the chip's identity or locks could not be read reliably";
inline constexpr std::string_view OUTSIDE_CHANGED_PHRASE = "the flash outside the images changed";
// Where the partition table being written says every change lies past the application this run
// wrote into an app partition: flash the device never reads, and no settings or records.
inline constexpr std::string_view UNUSED_END_ONLY_PHRASE = "only in the unused end of an app partition";
// A run that failed after erasing and before reading the flash back cannot say what its erases did;
// the next run on the same chip finishes that check, and names a change it finds with the second.
inline constexpr std::string_view OUTSIDE_UNCHECKED_PHRASE = "whether the flash outside the images is as it was could not be checked";
inline constexpr std::string_view CHECKED_NEXT_PHRASE = "the next update of this chip on this PC checks it first";
inline constexpr std::string_view EARLIER_CHANGE_PHRASE = "changed during an earlier run that could not check it";

}  // namespace flasher
