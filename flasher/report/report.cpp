/*
 * Turns the events of a flashing run into sentences for the user and hands each to the writer as
 * one finished line. The methods keep no record of what was said before, so the caller must report
 * events in the order they happen for the text to read as a story. When a run fails, the activity
 * under way and the error's kind and wording together choose the advice that closes the message.
 * Some phrases are shared constants, because the advice is found by searching the error text for
 * them.
 */
#include "flasher/report/report.h"

#include <cstdio>

#include "flasher/chip/chip_facts.h"
#include "flasher/include/phrases.h"

namespace flasher {
namespace {

// Completes "Failed while ...", so each text must read on from those words. The subject is used
// just for comparing, writing and verifying. With no default case, a compiler that checks switches
// over enums can point out an activity added without a text.
std::string doing(Activity activity, const std::string& subject) {
    switch (activity) {
    case Activity::checking_images: return "checking the images";
    case Activity::opening_port: return "opening the port";
    case Activity::connecting: return "connecting to the chip";
    case Activity::identifying: return "identifying the chip";
    case Activity::checking_chip: return "checking the chip";
    case Activity::reconnecting: return "connecting again";
    case Activity::changing_baud: return "changing the baud rate";
    case Activity::preparing_flash: return "preparing the flash";
    case Activity::comparing: return "comparing " + subject + " with the flash";
    case Activity::writing: return "writing " + subject;
    case Activity::verifying: return "verifying " + subject;
    case Activity::proving: return "reading the flash back";
    case Activity::resetting: return "resetting the chip";
    case Activity::probing: return "probing the chip";
    }
    return "working";
}

// A plain, case-sensitive substring search: an error gets its special advice only if its text was
// built with the very same phrase, so rewording one side alone loses the match without any sign.
bool says(const Error& error, std::string_view phrase) { return std::string_view(error.what()).find(phrase) != std::string_view::npos; }

// The first match wins, so the order matters: particular phrases come before the broad kinds, and
// the kinds before the general cable advice. For example, a refusal while connecting gets the
// refusal text, not the hint about the BOOT button.
std::string advice(Activity activity, const Error& error) {
    const ErrorKind kind = error.kind();
    if (says(error, CHIP_SILENT_PHRASE))
        return "The port is still there, so the cable was not pulled: unplug the device and plug it back in so that it "
               "restarts, then try again; the next run writes only what is still missing.";
    if (says(error, NO_PROGRESS_PHRASE))
        return "The line between the computer and the device loses too much: try a shorter cable, another USB port or "
               "a lower --baud; the next run writes only what is still missing.";
    if (kind == ErrorKind::file || activity == Activity::checking_images)
        return "Check the image files and offsets; nothing was written.";
    // No kind is checked here: changed flash outside the images gets this advice whatever kind of
    // error carries the phrase, ahead of the refusals below.
    if (says(error, OUTSIDE_CHANGED_PHRASE))
        return "Running the update again will not bring back what was there; tell whoever looks after the device's "
               "settings and records.";
    // While reconnecting, an earlier part of the run may already have written, so the text says
    // "Nothing more" instead of "Nothing".
    if (kind == ErrorKind::refused && says(error, IDENTITY_UNRELIABLE_PHRASE))
        return std::string(activity == Activity::reconnecting ? "Nothing more was written." : "Nothing was written.") +
               " An answer damaged on the cable does this: check the cable and try again; if it keeps happening, the "
               "device needs its maker's tools.";
    if (kind == ErrorKind::refused && says(error, SECURITY_UNKNOWN_PHRASE))
        return "Nothing was written. A request damaged on the cable does this: check the cable and try again; if it "
               "keeps happening, the device needs its maker's tools.";
    // Must stay below the two phrase tests above: those refusals can come from a damaged answer or
    // request and are worth another try, while this text tells the user that a new run will not
    // help.
    if (kind == ErrorKind::refused)
        return std::string(activity == Activity::reconnecting ? "Nothing more was written." : "Nothing was written.") +
               " This is not a cable or port problem, and running the update again will not change it.";
    if (activity == Activity::opening_port)
        return "Check that the device is plugged in and that this is its port, and close any other program using it.";
    if (activity == Activity::connecting || activity == Activity::identifying)
        return "Check the cable and the port; if the board does not reset by itself, hold its BOOT button while "
               "plugging it in.";
    // Limited to device errors; a connection that fails during the same activities goes on to the
    // cable advice below.
    if ((activity == Activity::checking_chip || activity == Activity::preparing_flash) && kind == ErrorKind::device)
        return "Nothing was written; check that this is the right device.";
    if (kind == ErrorKind::connection)
        return "Plug the cable in again, check the port and try again.";
    return "Plug the cable in again and try again; if it keeps failing, use a lower --baud or another cable.";
}

}  // namespace

// The chip id takes precedence over the magic value. What is tested is whether an id is present,
// not its value, so id 0 counts as one. An id without a known name is shown as a number, so that
// the user can still pass it on.
std::string chip_name(const chip::ChipInfo& chip) {
    if (chip.chip_id) {
        const std::string name = chip::name_of(*chip.chip_id);
        return name.empty() ? "unknown chip (id " + std::to_string(*chip.chip_id) + ")" : name;
    }
    return chip.magic ? "unknown chip (magic value " + hex32(*chip.magic) + ")" : "unknown chip";
}

// Each message passes through here and gets its newline here, so callers leave it off. Without a
// writer the text is dropped, and the run can go on in silence.
void Report::line(const std::string& text) {
    if (writer_)
        writer_(text + "\n");
}

void Report::connecting(const std::string& port, int baud) { line("Connecting to " + port + " at " + std::to_string(baud) + " baud..."); }

void Report::no_modem_lines() { line("This port has no DTR/RTS lines, so the chip cannot be reset from here; talking to it as it is."); }

void Report::connected() { line("Connected to the serial loader."); }

void Report::chip(const chip::ChipInfo& chip) {
    // Without the details, the revision and MAC have not been read, so printing them would show
    // values the chip did not give.
    if (!chip.details_read) {
        line("Chip is " + chip_name(chip));
    } else {
        line(format("Chip is %s (revision v%d.%d)", chip_name(chip).c_str(), chip.revision_major, chip.revision_minor));
        const auto& m = chip.mac;
        line(format("MAC: %02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]));
    }
    // Doubts are listed whether or not the details were read. Each gets its full stop here, so its
    // own text should not end in one.
    for (const std::string& doubt : chip.doubts)
        line("Readings disagree: " + doubt + ".");
}

void Report::chip_not_asked_for() { line("This is not the chip asked for with --chip."); }

void Report::security(const chip::ChipInfo& chip) {
    // No security data is reported as unknown, not as "off", which would be a claim about the chip
    // that no answer supports.
    if (!chip.security) {
        line("Security: unknown (the chip refused or did not answer GET_SECURITY_INFO)");
        return;
    }
    const chip::SecurityInfo& info = *chip.security;
    // Secure download mode is mentioned only when it is on. The cast gives %u the unsigned int it
    // expects.
    line(format("Security: Secure Boot %s, flash encryption %s (crypt count %u)%s", info.secure_boot() ? "on" : "off",
                info.flash_encryption() ? "on" : "off", static_cast<unsigned>(info.flash_crypt_cnt),
                info.secure_download() ? ", secure download mode" : ""));
}

void Report::forced(const std::string& what) { line("--force: writing although " + what + "."); }

void Report::app_in(const std::string& name, const std::string& project, const std::string& version, const std::string& built) {
    line(name + " holds the app \"" + project + "\" version " + version + (built.empty() ? "" : " (built " + built + ")") + ".");
}

// The chip programs flash only when its 32 KiB buffer is full, so what is left in the buffer goes
// with the stream. If a stream begun at 0x10000 breaks after 40 KiB unpacked, 0x10000 to 0x17FFF
// is programmed and the next stream has to start at 0x18000.
void Report::block_damaged(std::uint32_t seq, std::uint32_t from) {
    line("Block " + std::to_string(seq) + " arrived damaged at the chip (checksum mismatch). The chip counts such a block all "
         "the same, so its stream cannot take it again: a new stream carries on from " + hex32(from) +
         ", after the last whole 32 KiB the chip has programmed.");
}

void Report::request_repeated(const std::string& why, int attempt, int attempts) {
    line("Asking the chip again (attempt " + std::to_string(attempt) + " of " + std::to_string(attempts) + "): " + why + ".");
}

void Report::baud_unclear(int baud, const std::string& why) {
    line("No clear answer to the baud change (" + why + "); the chip may have switched already, so switching to " +
         std::to_string(baud) + " baud as well and syncing there.");
}

void Report::resyncing(const std::string& port, const std::string& request, const std::string& why, bool slow_work) {
    // An erase or a hash that outlasts its timeout is the flash's doing; saying the answer went
    // astray would send the user to a cable that is fine.
    if (slow_work) {
        line("No answer yet to " + request + " on " + port + " (" + why +
             "): the chip may still be at work on it, as a slow or worn flash can be; the port is still there, so "
             "letting the line go quiet and syncing again, without reconnecting...");
        return;
    }
    // An empty request stands for an answer that cannot be tied to one request. The slow-work text
    // above puts the name in as it is, so it needs one.
    line((request.empty() ? "An answer" : "The answer to " + request) + " went astray on " + port + " (" + why +
         "); the port is still there, so letting the line go quiet and syncing again, without reconnecting...");
}

void Report::in_step(std::chrono::milliseconds took) { line("Back in step with the chip after " + seconds_text(took) + "."); }

void Report::late_answer(const std::string& request) {
    line("The answer to " + request + " came late: the chip was still busy with it, and the write carries on from there.");
}

// Differs from late_answer() in naming the cause: the time allowed for the erase is given, so that
// the user suspects the flash and not the cable.
void Report::slow_erase(const std::string& request, std::chrono::milliseconds allowed) {
    line("The answer to " + request + " came late: the erase took longer than the " + seconds_text(allowed) +
         " allowed for it, so the flash is slow or worn, not the cable; the write carries on from there.");
}

// Opens a short exchange that block_taken_now() or block_counted_before() then settles. Sending
// the same sequence number again is what tells a lost block from a lost answer.
void Report::sending_block_again(std::uint32_t seq) {
    line("Sending block " + std::to_string(seq) + " again in the same stream: the chip takes it if the first copy never "
         "reached it, and refuses it as out of order if it did.");
}

void Report::block_taken_now(std::uint32_t seq) {
    line("The chip took block " + std::to_string(seq) + " sent again: the first copy never reached it. The write carries on.");
}

// The refusal proves that the first copy was counted, not that it arrived whole, since a block
// with a bad checksum can use up its number too. That is why the 32 KiB around it are read back,
// with piece_as_sent() or piece_not_as_sent() giving the outcome.
void Report::block_counted_before(std::uint32_t seq, std::uint32_t piece) {
    line("The chip refused block " + std::to_string(seq) + " sent again as out of order: it had counted the first copy, and "
         "only its answer was lost. The write carries on, and reads the 32 KiB from " + hex32(piece) +
         " back once the chip has programmed them.");
}

// The length is passed in, not fixed at 32 KiB, because the end of a stream can leave a shorter
// piece.
void Report::piece_as_sent(std::uint32_t piece, std::size_t bytes) {
    line("The " + std::to_string(bytes) + " bytes from " + hex32(piece) + " read back as sent.");
}

void Report::piece_not_as_sent(std::uint32_t piece, std::size_t bytes) {
    line("The " + std::to_string(bytes) + " bytes from " + hex32(piece) + " do not read back as sent: the block the chip "
         "counted had arrived damaged. A new stream carries on from " + hex32(piece) + ".");
}

void Report::stream_refused(const std::string& request, const std::string& why, std::uint32_t from) {
    line("The chip refused " + request + " (" + why + "), so that stream cannot go on: a new stream carries on from " +
         hex32(from) + ", after the last whole 32 KiB the chip is known to have programmed.");
}

// A stream no longer than the chip's 32 KiB buffer limits what another drop can cost to that one
// buffer.
void Report::stream_dropped(const std::string& request, std::uint32_t from) {
    line("This chip drops its stream when it is asked after a lost answer, so rather than send " + request +
         " again, a new stream carries on from " + hex32(from) + ", and the chip's streams are 32 KiB from now on.");
}

// The sentence names the new size first, the reverse of the parameters: 4096 and 1024 read as
// "blocks of 1024 bytes rather than 4096".
void Report::smaller_blocks(std::size_t was, std::size_t now, const std::string& why) {
    line("From here on the run sends blocks of " + std::to_string(now) + " bytes rather than " + std::to_string(was) + " (" +
         why + ").");
}

// For a port that is still there: the remedy is a reset. When the port itself has gone,
// link_lost() tells the user about the wait instead.
void Report::chip_silent(const std::string& port, const std::string& why) {
    line("The chip stopped answering on " + port + " (" + why + "), though the port is still there; resetting the chip and "
         "connecting again...");
}

void Report::chip_restarted(const std::string& port, const std::string& why) {
    line("The chip on " + port + " restarted into its loader (" + why + "); identifying it and setting up its flash again...");
}

void Report::link_lost(const std::string& port, const std::string& why, std::chrono::milliseconds wait) {
    line("Lost the connection on " + port + " (" + why + "). Waiting up to " + seconds_text(wait) + " for the port to come back...");
}

// The adapter can return under another name, so the names are compared: the same one is simply
// back, while a different one is given beside the lost one, to show the user why the port changed.
void Report::port_back(const std::string& port, const std::string& lost_port) {
    line(port == lost_port ? port + " is back; connecting again..."
                           : lost_port + " did not come back, but the device's adapter is on " + port + "; connecting there...");
}

void Report::connected_again() { line("Connected again."); }

void Report::carrying_on(const std::string& name) {
    line("Carrying on with " + name + ": what the flash already holds is left in place and only the rest is written again.");
}

void Report::writing_again(const std::string& name, const std::string& why) {
    line(name + " did not read back as written (" + why + "); comparing it with the flash and writing what differs once more...");
}

// Unlike writing_again(), where an image fails its own check after writing, this is for an image
// overwritten afterwards by a write that was meant for elsewhere.
void Report::no_longer_holds(const std::string& name, std::uint32_t offset) {
    line(name + " at " + hex32(offset) +
         " no longer holds what was written: a later write request was damaged on its way over the cable and ran "
         "over it. Writing it again...");
}

// The shared phrase also lets advice() recognise an error carrying it. This run caused the change
// and so ends as a failure, whereas earlier_change() reports damage from before and the run
// carries on.
void Report::outside_changed(const std::string& where) {
    // The phrase is made a std::string first because, before C++26, + does not join a string and a
    // string_view.
    line(std::string("Warning: ") + std::string(OUTSIDE_CHANGED_PHRASE) + " " + where +
         "; the device's settings or records there may be lost. Every image is made sure of first, and then the run "
         "ends as a failure.");
}

// Announces a check that ends in earlier_run_unchanged() or earlier_change(), so one of those
// should follow.
void Report::checking_earlier_run() {
    line("An earlier run on this chip failed after erasing and before reading the flash back; reading back the flash outside "
         "its images first.");
}

void Report::earlier_run_unchanged() { line("The flash outside the earlier run's images is as it was before that run."); }

void Report::earlier_change(const std::string& where) {
    line("Warning: the flash outside the images " + std::string(EARLIER_CHANGE_PHRASE) + ", " + where +
         "; the device's settings or records there may be lost. This run did not change it, and carries on.");
}

// Without the record, a later run has nothing to compare the flash with; failed() has a matching
// ending for a run that then stops too soon.
void Report::check_record_not_kept(const std::string& why) {
    line("Could not keep this run's record of the flash on this PC (" + why +
         "); should the run stop before reading the flash back, the next run cannot finish that check.");
}

void Report::proven(std::size_t images, std::uint64_t outside) {
    line("Read the flash back: " + std::to_string(images) + (images == 1 ? " image" : " images") +
         " as written, and the " + size_text(outside) + " outside the images as before the first erase.");
}

void Report::baud_changed(int baud) { line("Changed the baud rate to " + std::to_string(baud) + "."); }

void Report::baud_kept(int kept, int asked) {
    line("The chip did not answer at " + std::to_string(asked) + " baud but still does at " + std::to_string(kept) +
         ", so the write goes on at " + std::to_string(kept) + " baud, more slowly.");
}

// The manufacturer is the lowest byte of the id, and the device bytes follow upwards: 0x1640EF
// prints as manufacturer 0xEF, device 0x4016. The size is passed separately and is not worked out
// from the id.
void Report::flash_chip(std::uint32_t jedec_id, std::uint32_t size) {
    line(format("Flash: %s (manufacturer 0x%02X, device 0x%02X%02X)", size_text(size).c_str(), jedec_id & 0xFF,
                (jedec_id >> 8) & 0xFF, (jedec_id >> 16) & 0xFF));
}

void Report::writing(const std::string& name, std::uint32_t offset, std::size_t bytes) {
    line("Writing " + name + " (" + std::to_string(bytes) + " bytes) at " + hex32(offset) + "...");
}

// `kept` must not exceed `bytes`: both are unsigned, so the difference would wrap to a huge
// amount. With 100000 bytes and 65536 kept, the other 34464 are written.
void Report::writing_part(const std::string& name, std::uint32_t offset, std::size_t bytes, std::size_t kept) {
    line("Writing " + name + " (" + std::to_string(bytes) + " bytes) at " + hex32(offset) + ": " + amount_text(kept) +
         " of it already in the flash, left in place; writing the other " + amount_text(bytes - kept) + "...");
}

void Report::already_there(const std::string& name, std::uint32_t offset, std::size_t bytes) {
    line(name + " (" + std::to_string(bytes) + " bytes) at " + hex32(offset) + " is already in the flash; left in place, nothing written.");
}

void Report::progress(std::uint32_t address, int percent) { line(format("Writing at %s... (%d %%)", hex32(address).c_str(), percent)); }

void Report::written(std::uint32_t offset, const WriteStats& stats) {
    // Keeps the division below from meeting a zero or tiny time. Only the rate uses this floor;
    // the seconds printed are the measured ones.
    const double seconds = stats.seconds > 0.001 ? stats.seconds : 0.001;
    const std::string where = stats.pieces > 1 ? format("in %d pieces from %s", stats.pieces, hex32(offset).c_str()) : "at " + hex32(offset);
    // The rate counts the uncompressed bytes, so it can exceed the baud rate when the data
    // compresses well. For example, 1,000,000 bytes in 8 seconds give 1000.0 kbit/s.
    line(format("Wrote %zu bytes (%zu compressed) %s in %.1f seconds (%.1f kbit/s effective).", stats.bytes, stats.compressed,
                where.c_str(), stats.seconds, static_cast<double>(stats.bytes) * 8.0 / 1000.0 / seconds));
}

void Report::verified(const std::string& name, std::uint32_t offset) {
    line("Hash of data verified: " + name + " at " + hex32(offset) + ".");
}

void Report::staying_in_loader() { line("Leaving the chip in its serial loader."); }

void Report::hard_reset(bool done) {
    line(done ? "Hard resetting the chip with the RTS line." : "Could not reset the chip from this port; reset it by hand.");
}

// A lost trace does not fail the run, so this line is how the user learns that the file is
// incomplete.
void Report::trace_not_written(const std::string& path, const std::string& why) {
    line("The trace could not be written to " + path + " (" + why + "); it ends there, and the run went on without it.");
}

// Builds the whole message once, then both prints and returns it, so that the caller can show or
// store the same words that the log holds.
std::string Report::failed(Activity activity, const std::string& subject, const std::string& port, const Error& error,
                           Unchecked unchecked) {
    std::string text = "Failed while " + doing(activity, subject);
    // Checking the images concerns files, so naming a port there would mislead.
    if (activity != Activity::checking_images)
        text += " on " + port;
    // The full stop after the error text is added here, so an error's message should come without
    // one.
    text += ": " + std::string(error.what()) + ". " + advice(activity, error);
    // Added when flash was erased but not read back. It ends with a promise that the next run will
    // check only if a record was kept; otherwise it says that there is none.
    if (unchecked != Unchecked::nothing)
        text += " The run had erased flash and stopped before reading it back, so " + std::string(OUTSIDE_UNCHECKED_PHRASE) +
                (unchecked == Unchecked::outside_recorded ? "; " + std::string(CHECKED_NEXT_PHRASE) + "."
                                                          : std::string("; no record of it was kept on this PC for the next run to check."));
    line(text);
    return text;
}

}  // namespace flasher
