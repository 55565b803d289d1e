#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flasher/connection/chip_connection.h"
#include "flasher/job/arguments.h"
#include "flasher/loader/compression.h"
#include "flasher/loader/loader.h"
#include "flasher/report/report.h"
#include "flasher/session/check_record.h"
#include "flasher/session/proof.h"
#include "flasher/session/recovery_budget.h"
#include "flasher/session/write_plan.h"
#include "flasher/transport/transport.h"

namespace flasher {

inline constexpr std::size_t DEFAULT_STREAM_PIECE = 64 * 1024;

// How a write goes about its images; the defaults are the updater's.
struct WriteSettings {
    Compressor compressor = Compressor::libdeflate_12;
    CompareSettings compare;
    // Each image goes as streams of this many bytes at most, on boundaries of it from the image's
    // start. A stream that breaks is taken up by a new one, whose BEGIN erases again what the broken
    // one erased and had not yet written: a short stream keeps that small, and a new zlib stream
    // costs little compression. A whole number of 32 KiB, the pieces the ROM programs at a time.
    std::size_t stream_piece = DEFAULT_STREAM_PIECE;
};

// What a run does when its port vanishes in the middle of a write: wait for the port, connect again
// and carry on. Recoveries of every kind (resyncs, reconnects) go on while they get the run further:
// `idle_most` of them in a row that find no more of the images in place end it, and so does
// spending more than `allowance` on recovering in all.
struct ReconnectSettings : PortWait {
    std::chrono::milliseconds allowance{120000};
    int idle_most = 3;
};

struct SessionSettings {
    ConnectSettings connect;
    WriteSettings write;
    ReconnectSettings reconnect;
    // This PC's folder for the checks a failed run could not finish, one file per chip; none kept
    // where empty.
    std::filesystem::path check_records;
};

// One run from parsed words to the last report line; `activity` and `subject` always say what it is
// doing, so a failure can be reported in context.
class Session {
public:
    Session(const Job& job, Report& report, const TransportFactory& make_transport, const SessionSettings& settings);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Activity activity = Activity::checking_images;
    std::string subject;
    // The port the run talks to now; another than the one asked for after a reconnect elsewhere.
    std::string port;

    void run();
    // Whether the run erased flash and has not read the flash outside the images back since, so that
    // what its erases did there is not known, and whether its record for the next run is on this PC.
    Report::Unchecked unchecked() const {
        if (!proof_ || !proof_->anything_erased() || proof_->outside_checked())
            return Report::Unchecked::nothing;
        return record_kept_ ? Report::Unchecked::outside_recorded : Report::Unchecked::outside;
    }
    // Closes the port now rather than when the session goes, so a run's trace ends with it.
    void close() noexcept { close_port(); }

private:
    Loader& loader() { return connection_.loader(); }
    void set_up_again(const std::string& why);
    bool restarted_behind(const RomRefused& refused);
    bool mend(const Error& error);
    void write_images(const std::vector<Image>& images, CompressionAhead& compressed);
    void write_whole(std::size_t index, CompressionAhead* ahead);
    void write_image(const Image& image, std::size_t index, CompressionAhead* compressed);
    void write_stretches(const Image& image, const WritePlan& plan, CompressionAhead* compressed, std::size_t index);
    void prove_flash();
    void finish_earlier_check();
    void erasing();
    const chip::ChipInfo& reach_first();
    void recover(const Error& lost);
    void reconnect(const std::string& why);
    void restart_chip(const std::string& why);
    void close_port() noexcept { connection_.close(); }
    WriteStats write_stream(const Image& image, std::size_t begin, std::size_t size, const CompressedImage& stream,
                            const ProgressFn& progress);
    [[noreturn]] void new_stream_from(std::uint32_t offset, std::size_t from, const std::string& why);
    bool smaller_blocks_after(rom::Op op, const std::string& why);
    Resync resync_after(const std::string& request, const std::string& why, std::optional<rom::Op> pending,
                        std::chrono::milliseconds allowed);
    void begin_pass(const Image& image, const WritePlan& plan);
    std::optional<BrokenStream> take_broken_stream(const Image& image);
    InPlace in_place() const {
        const std::uint64_t before = images_done_bytes_ + image_kept_bytes_;
        return {before + pass_written_bytes_, before + pass_programmed_bytes_};
    }

    const Job& job_;
    Report& report_;
    const SessionSettings& settings_;
    const std::vector<Image>* images_ = nullptr;  // of a write run, for the checks at each reconnect
    ChipConnection connection_;
    bool resynced_ = false;  // since the last image read back: a refusal may mean the chip restarted
    std::optional<FlashProof> proof_;
    RecoveryBudget budget_{settings_.reconnect.allowance, settings_.reconnect.idle_most};
    CheckRecords records_{settings_.check_records};
    bool record_kept_ = false;  // this run's record of the flash outside the images is on this PC
    std::uint64_t images_done_bytes_ = 0;  // of the images verified so far
    std::uint64_t image_kept_bytes_ = 0;   // of the image at hand, found in place by its last compare
    std::uint64_t pass_written_bytes_ = 0; // of the image at hand, acknowledged by the chip since
    std::uint64_t pass_programmed_bytes_ = 0; // of those, the whole 32 KiB pieces the chip has programmed
    std::uint32_t image_offset_ = 0;       // of the image at hand
    std::optional<BrokenStream> broken_stream_;  // where the last stream broke off, in flash addresses
    std::uint32_t block_size_ = job_.block_size;  // of the data blocks sent from now on
    // The chip refused the rest of a stream once it had been asked after a lost answer: it drops its
    // stream then, so that a block sent again is of no use, and its streams are one piece long.
    bool drops_streams_ = false;
    bool blocks_shrunk_ = false;  // and the next pass sends again what the larger ones had got answered
    bool full_block_answered_ = false;  // the chip has answered a block of block_size_: it takes that size
};

}  // namespace flasher
