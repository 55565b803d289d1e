#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "flasher/chip/chip_info.h"
#include "flasher/include/flasher.h"
#include "flasher/loader/write_stats.h"
#include "flasher/text/text_format.h"

namespace flasher {

// What the run was doing when it failed; the report says it and picks the advice from it.
enum class Activity {
    checking_images,
    opening_port,
    connecting,
    identifying,
    checking_chip,
    reconnecting,
    changing_baud,
    preparing_flash,
    comparing,
    writing,
    verifying,
    proving,
    resetting,
    probing
};

// The one place the report's wording lives. Every call writes whole lines ending in "\n".
// Only `chip` ever names an ESP32-C6 (and only when one answered), and only `verified` says
// "Hash of data verified".
class Report {
public:
    explicit Report(ReportWriter writer) : writer_(std::move(writer)) {}

    void connecting(const std::string& port, int baud);
    void no_modem_lines();
    void connected();
    void chip(const chip::ChipInfo& chip);
    void chip_not_asked_for();
    void security(const chip::ChipInfo& chip);
    // A refusal the run was told to write past, and what it risks.
    void forced(const std::string& what);
    void app_in(const std::string& name, const std::string& project, const std::string& version, const std::string& built);
    void baud_changed(int baud);
    // The chip went on answering at `kept` after it was asked to move to `asked`.
    void baud_kept(int kept, int asked);
    void flash_chip(std::uint32_t jedec_id, std::uint32_t size);
    void writing(const std::string& name, std::uint32_t offset, std::size_t bytes);
    // The one line for an image that the flash partly or wholly holds already.
    void writing_part(const std::string& name, std::uint32_t offset, std::size_t bytes, std::size_t kept);
    void already_there(const std::string& name, std::uint32_t offset, std::size_t bytes);
    void progress(std::uint32_t address, int percent);
    // Block `seq` was refused with 0x07: the ROM counts such a block, so its stream cannot take it
    // again, and a new stream carries on from `from`.
    void block_damaged(std::uint32_t seq, std::uint32_t from);
    // A request whose answer was missing, damaged or implausible, asked again.
    void request_repeated(const std::string& why, int attempt, int attempts);
    // The answer to CHANGE_BAUDRATE went missing, so both ends meet at the new rate through SYNC.
    void baud_unclear(int baud, const std::string& why);
    // An answer went missing with the port still there; `request` names it where it is known. A
    // request the chip works on for a long time (an erase, a hash) may only be late: `slow_work`.
    void resyncing(const std::string& port, const std::string& request, const std::string& why, bool slow_work = false);
    void in_step(std::chrono::milliseconds took);
    // The answer that went missing came late: the request was carried out after all.
    void late_answer(const std::string& request);
    // The same for an erase, which had `allowed`: the flash took longer than that, not the cable.
    void slow_erase(const std::string& request, std::chrono::milliseconds allowed);
    // After its answer went missing, block `seq` is sent again in the same stream.
    void sending_block_again(std::uint32_t seq);
    // The copy was taken: the first never reached the chip.
    void block_taken_now(std::uint32_t seq);
    // The copy was refused as out of order: the chip had counted the first, whose piece of the
    // flash, from `piece`, is read back once the chip has programmed it.
    void block_counted_before(std::uint32_t seq, std::uint32_t piece);
    void piece_as_sent(std::uint32_t piece, std::size_t bytes);
    // The piece does not read back as sent: the block the chip counted had arrived damaged.
    void piece_not_as_sent(std::uint32_t piece, std::size_t bytes);
    // The chip refused a block of a stream taken up again or not yet proven: the stream cannot go on,
    // and a new one carries on from `from`.
    void stream_refused(const std::string& request, const std::string& why, std::uint32_t from);
    // A chip known to drop its stream when asked after a lost answer: a new stream carries on from
    // `from`, without sending the block again.
    void stream_dropped(const std::string& request, std::uint32_t from);
    // The rest of the run sends blocks of `now` bytes, after the chip refused or lost one of `was`.
    void smaller_blocks(std::size_t was, std::size_t now, const std::string& why);
    void chip_silent(const std::string& port, const std::string& why);
    // The chip restarted into its loader with its port still there, as after a brown-out.
    void chip_restarted(const std::string& port, const std::string& why);
    void link_lost(const std::string& port, const std::string& why, std::chrono::milliseconds wait);
    void port_back(const std::string& port, const std::string& lost_port);
    void connected_again();
    void carrying_on(const std::string& name);
    void writing_again(const std::string& name, const std::string& why);
    // An image that read back as written earlier in the run and no longer does: a later write
    // request went astray and ran over it.
    void no_longer_holds(const std::string& name, std::uint32_t offset);
    void outside_changed(const std::string& where);
    // An earlier run on this chip failed before it read the flash outside its images back: this run
    // reads it back first, and says whether it changed in that run.
    void checking_earlier_run();
    void earlier_run_unchanged();
    void earlier_change(const std::string& where);
    void check_record_not_kept(const std::string& why);
    // The read-back at the end of a run that erased: `images` read back as written (those read back
    // since the run's last erase were proven by that), and `outside` bytes as before the run.
    void proven(std::size_t images, std::uint64_t outside);
    void written(std::uint32_t offset, const WriteStats& stats);
    void verified(const std::string& name, std::uint32_t offset);
    void staying_in_loader();
    void hard_reset(bool done);
    // The trace file stopped taking lines; the run went on without it.
    void trace_not_written(const std::string& path, const std::string& why);

    // The failure line; returns it without its line end, for the error that ends the run.
    // What the run could not check: nothing; the flash outside the images, which it erased near and
    // did not read back since; or that, with a record on this PC the next run on the chip checks.
    enum class Unchecked { nothing, outside, outside_recorded };
    std::string failed(Activity activity, const std::string& subject, const std::string& port, const Error& error,
                       Unchecked unchecked = Unchecked::nothing);

private:
    void line(const std::string& text);

    ReportWriter writer_;
};

std::string chip_name(const chip::ChipInfo& chip);

}  // namespace flasher
