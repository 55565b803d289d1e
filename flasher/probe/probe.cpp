#include "flasher/probe/probe.h"

#include <QDateTime>
#include <QFileInfo>

#include "flasher/checks/chip_refusals.h"
#include "flasher/probe/known_stream.h"
#include "flasher/probe/probe_json.h"
#include "flasher/probe/probe_steps.h"

namespace flasher {
namespace {

// The rate the updater writes at, tested when the probe is not asked to test another.
constexpr int UPDATER_BAUD = 460800;

std::string revision_text(const chip::ChipInfo& chip) {
    return chip_name(chip) + (chip.details_read ? format(" v%d.%d", chip.revision_major, chip.revision_minor) : "");
}

std::string mac_text(const chip::ChipInfo& chip) {
    const auto& m = chip.mac;
    return chip.details_read ? format("%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]) : "";
}

std::string local_stamp() { return QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss").toStdString(); }

// The probe tests rates itself: a connection leaves the link at the ROM's own rate.
Reaching reaching_for(const Job& job, const ProbeSettings& settings, std::function<void(const chip::ChipInfo&)> judge_locks) {
    Reaching reaching;
    reaching.reset_first = job.before == ResetBefore::default_reset;
    reaching.connect = settings.connect;
    reaching.purpose = "probed";
    reaching.judge_locks = std::move(judge_locks);
    return reaching;
}

}  // namespace

ChipProbe::ChipProbe(const Job& job, const ReportWriter& writer, const TransportFactory& make_transport,
                     const ProbeSettings& settings, trace::RunTracing* tracing)
    : port(job.port), job_(job), report_(writer), lines_(writer), settings_(settings), tracing_(tracing),
      connection_(report_, tracing && tracing->factory() ? *tracing->factory() : make_transport,
                  reaching_for(job, settings, [this](const chip::ChipInfo& chip) { check_probe_allowed(chip, report_); }),
                  activity) {}

ProbeResults ChipProbe::run() {
    try {
        probe();
    } catch (const Error& error) {
        end_trace(std::string("failed: ") + error.what());
        throw Error(error.kind(), report_.failed(activity, {}, port, error));
    } catch (const std::exception& error) {
        end_trace(std::string("failed: ") + error.what());
        throw Error(ErrorKind::protocol, report_.failed(activity, {}, port, Error(ErrorKind::protocol, error.what())));
    }
    end_trace("done");
    return results_;
}

// The port closed first, so that the trace ends with it.
void ChipProbe::end_trace(std::string_view how) {
    connection_.close();
    if (tracing_)
        tracing_->ended(how, report_);
}

void ChipProbe::probe() {
    const std::string stamp = settings_.stamp ? settings_.stamp() : local_stamp();
    results_.port = port;
    results_.scratch = *job_.scratch;
    check_chip(connection_.reach(port));
    connection_.set_up();
    results_.flash_size = connection_.flash_size();
    check_scratch();

    activity = Activity::probing;
    lines_.scratch(results_.scratch, SCRATCH_SIZE);
    const std::uint32_t scratch = results_.scratch;
    results_.tested_baud = job_.baud != rom::ROM_BAUD ? job_.baud : UPDATER_BAUD;
    // First, so that the rest runs at the rate the chip was found to answer.
    bool going = step("(c) SYNC after a baud change whose answer was lost", [&] {
        if (!probe_steps::test_sync_at_new_rate(loader(), results_.tested_baud, results_.assumption("c")))
            connect_again("it answered SYNC at neither rate");
    });
    results_.baud = connection_.connected() ? loader().baud() : rom::ROM_BAUD;
    using namespace probe_steps;
    going = going && step("the erase rate", [&] { measure_erase(loader(), scratch, results_); });
    going = going && step("the hashing rate", [&] { measure_hashing(loader(), scratch, results_.flash_size, results_); });
    going = going && step("the turnaround of a data block", [&] { measure_turnaround(loader(), scratch + TURNAROUND_AT, results_); });
    going = going && step("(a) how much answered output the chip holds before programming it",
                          [&] { test_output_held(loader(), scratch + OUTPUT_HELD_AT, results_.assumption("a")); });
    going = going && step("(b) a stream across a SYNC and an MD5",
                          [&] { test_stream_survives(loader(), scratch + STREAM_AT, results_.assumption("b")); });
    going = going && step("(d) a block sent twice with one sequence number",
                          [&] { test_repeat_refused(loader(), scratch + REPEAT_AT, results_.assumption("d")); });
    going = going && step("(f) a block refused for its checksum, sent again",
                          [&] { test_damaged_counted(loader(), scratch + DAMAGED_AT, results_.assumption("f")); });
    going = going && probe_block_sizes();
    leave_scratch_erased();

    // Written before the chip is reset, so that nothing that goes wrong there takes the results with it.
    lines_.table(results_);
    const WrittenResults written = write_probe_json(probe_json(results_, stamp), job_.json_path, settings_.folder, stamp);
    json_written = written.path;
    lines_.results_written(written.path, written.note);
    if (going) {
        activity = Activity::resetting;
        if (job_.after == ResetAfter::hard_reset)
            report_.hard_reset(loader().hard_reset());
        else
            report_.staying_in_loader();
        activity = Activity::probing;
    }
    if (!results_.trouble.empty())
        throw Error(ErrorKind::protocol, "the probe stopped early (" + results_.trouble + "); what it found until then is in " +
                                             written.path);
    if (!results_.scratch_left_erased)
        throw Error(ErrorKind::device, "the scratch region from " + hex32(scratch) +
                                           " could not be left erased, so it may still hold the probe's test data; what it "
                                           "found is in " + written.path);
}

// Judged once, by the probe's own refusals; every later identification of the chip is held to
// being the same chip, and its locks to the same refusals, by the connection.
void ChipProbe::check_chip(const chip::ChipInfo& chip) {
    activity = Activity::checking_chip;
    check_identity(chip, false, report_);
    if (!chip.is_esp32c6())
        throw Error(ErrorKind::device, "the chip that answered is " + chip_name(chip) + "; the probe knows only the ESP32-C6");
    check_probe_allowed(chip, report_);
    results_.chip = revision_text(chip);
    results_.mac = mac_text(chip);
}

// Before anything is erased: the region must lie inside the flash and hold nothing, since the probe
// leaves it erased, whatever it held.
void ChipProbe::check_scratch() {
    const std::uint32_t scratch = results_.scratch;
    const std::uint64_t end = std::uint64_t(scratch) + SCRATCH_SIZE;
    if (end > results_.flash_size)
        throw Error(ErrorKind::device, "the scratch region " + hex32(scratch) + "-" + hex32(static_cast<std::uint32_t>(end - 1)) +
                                           " does not fit in the " + size_text(results_.flash_size) +
                                           " flash: --scratch must leave 256 KiB before its end; nothing was written");
    const std::string erased = erased_md5(SCRATCH_SIZE);
    const std::string held = loader().flash_md5_checked(scratch, SCRATCH_SIZE, erased);
    if (held != erased)
        throw Error(ErrorKind::refused, "the scratch region " + hex32(scratch) + "-" + hex32(static_cast<std::uint32_t>(end - 1)) +
                                            " holds data (its MD5 is " + held +
                                            ", not that of erased flash), and the probe would leave it erased: choose 256 KiB "
                                            "that no image or data uses, such as the end of an app partition past its app");
}

template <typename Step>
bool ChipProbe::step(const std::string& what, Step&& body) {
    lines_.measuring(what);
    try {
        body();
        return true;
    } catch (const Error& error) {
        lines_.step_failed(what, error.what());
        results_.failed_steps.push_back({what, error.what()});
        for (AssumptionResult& result : results_.assumptions) {
            if (what.starts_with("(" + std::string(result.key) + ")"))
                result.saw = "the probe could not finish this test: " + std::string(error.what());
        }
    }
    return get_back_in_step();
}

// (e), last of the steps: the chip is asked for each larger block size in turn, up to the first it
// does not take, since a chip that does not take one size will not take a larger one.
bool ChipProbe::probe_block_sizes() {
    std::uint32_t at = results_.scratch + probe_steps::LARGER_BLOCKS_AT;
    for (const std::uint32_t size : BLOCK_SIZES) {
        if (size == rom::WRITE_BLOCK)
            continue;
        BlockSizeTry& tried = results_.block_sizes.emplace_back();
        tried.size = size;
        const std::size_t failed_before = results_.failed_steps.size();
        bool going = step("(e) data blocks of " + std::to_string(size) + " bytes",
                          [&] { probe_steps::try_block_size(loader(), at, tried); });
        if (tried.take == BlockTake::taken) {
            at += probe_steps::LARGER_BLOCK_SLOT;
            continue;
        }
        if (results_.failed_steps.size() > failed_before) {
            if (!tried.take)
                tried.saw = "the probe could not finish this size: " + results_.failed_steps.back().why;
            tried.saw += going ? "; " + how_back_ : "; the chip could not be reached again";
        } else if (going) {
            // A chip that refused a request may answer it more than once, and one that did not unpack
            // the stream is still in the middle of it: the line is let go quiet before the scratch
            // region is erased.
            going = get_back_in_step();
        }
        return going;
    }
    return true;
}

bool ChipProbe::get_back_in_step() {
    try {
        back_in_step();
        return true;
    } catch (const Error& error) {
        results_.trouble = error.what();
        lines_.stopped(error.what());
        return false;
    }
}

// A step that went wrong may leave the chip busy, mid-stream or restarted: the line is let go quiet
// and a SYNC answered before the next, and a chip that restarted or went silent is connected again.
void ChipProbe::back_in_step() {
    // A port that would not open again when the chip was last reached leaves nothing to talk to.
    if (!connection_.connected())
        throw Error(ErrorKind::connection, "the chip could not be reached again");
    std::string why;
    try {
        const Resync found = loader().resync(std::nullopt, settings_.patience);
        if (!found.restarted) {
            // A chip that browned out while the link ran faster than its boot rate leaves only noise
            // for boot text, and answers the SYNC all the same with its flash forgotten: the flash is
            // set up again whether or not that happened.
            connection_.attach_flash();
            activity = Activity::probing;
            how_back_ = "the probe got back in step with a SYNC, without reconnecting, in " + seconds_text(found.took) +
                        ", and set up the flash again";
            return;
        }
        why = "its boot text came over the line";
    } catch (const ChipSilent& silent) {
        why = silent.what();
    }
    connect_again(why);
    how_back_ = "the probe reset the chip and connected again (" + why + ")";
}

void ChipProbe::connect_again(const std::string& why) {
    lines_.connecting_again(why);
    connection_.reach_again(port);
    activity = Activity::probing;
}

// Also after a step gone wrong, as far as the chip can still be reached: the region is erased and
// read back as erased flash.
void ChipProbe::leave_scratch_erased() {
    const std::uint32_t scratch = results_.scratch;
    lines_.erasing_scratch();
    std::string why = "the chip could not be reached again";
    try {
        // A chip that answered nothing when connected again would keep a wait for its erase to no end.
        if (!connection_.connected() || !results_.trouble.empty())
            throw Error(ErrorKind::connection, why);
        loader().begin_stream(scratch, SCRATCH_SIZE, 1);
        const std::string erased = erased_md5(SCRATCH_SIZE);
        const std::string held = loader().flash_md5_checked(scratch, SCRATCH_SIZE, erased);
        results_.scratch_left_erased = held == erased;
        if (!results_.scratch_left_erased)
            why = "after the erase it read back as MD5 " + held + ", not that of erased flash";
    } catch (const Error& error) {
        why = error.what();
    }
    lines_.scratch_left(scratch, results_.scratch_left_erased, why);
}

int run_probe(const std::vector<std::string>& words, const ReportWriter& writer, const TransportFactory& make_transport,
              const ProbeSettings& settings) {
    const Job job = parse_arguments(words);
    if (job.command != Command::probe)
        throw Error(ErrorKind::usage, "not a probe: the command is not probe");
    // A name already taken is refused before the port is opened, so that nothing is probed for a
    // file that cannot be written.
    if (job.json_path && QFileInfo::exists(QString::fromStdString(*job.json_path)))
        throw Error(ErrorKind::usage, "--json " + *job.json_path + " exists already; the probe never writes over a file");
    trace::RunTracing tracing(job.trace, words, nullptr, make_transport);
    ChipProbe probe(job, writer, make_transport, settings, &tracing);
    probe.run();
    return 0;
}

}  // namespace flasher
