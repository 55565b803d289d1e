#pragma once

#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/campaign/schedule.h"
#include "devsim/faults.h"
#include "flasher/session/session.h"
#include "tools/sample_firmware.h"

namespace campaign {

using Bytes = std::vector<std::uint8_t>;

// What every run of a campaign shares: the small image set in the firmware folder of an
// application directory, and the flashes a chip may start with.
class Workshop {
public:
    // The small set by default; the full-size sample set where a cost is measured against a
    // full write as long as the real one.
    explicit Workshop(bool full_size = false, std::size_t stream_piece = flasher::DEFAULT_STREAM_PIECE);

    QString app_dir() const { return dir_.path(); }
    const std::vector<sample_firmware::Image>& images() const { return images_; }
    // The longest stream the updates write an image in.
    std::size_t stream_piece() const { return stream_piece_; }

    Bytes start_flash(Start start) const;
    // The flash after a complete update over `before`: each image, then erased flash to the end of
    // its last sector, as a BEGIN erases whole sectors.
    Bytes updated(Bytes before) const;
    // Whether a flash address lies under an image's sectors, where an update may write.
    bool under_images(std::size_t address) const;

private:
    QTemporaryDir dir_;
    std::vector<sample_firmware::Image> images_;
    std::size_t stream_piece_;
};

// How one update job went, as the promise judges it.
struct Trial {
    bool done = false;
    std::string final_text;          // the job's last message, "done" or the failure shown
    std::vector<std::string> log;    // every log line, in order: the flasher's report and the job's own lines
    Bytes before, after;
    double seconds = 0;              // modelled: the link, the chip and every wait, host computation left out
    std::uint64_t requests = 0;
    double hashed_mb = 0;
    std::size_t erased_bytes = 0;
    std::size_t link_drops = 0;
    devsim::FaultTally struck;

    bool logged(const std::string& phrase) const;
    // The last log line holding `phrase`, or empty.
    std::string line_with(const std::string& phrase) const;
};

// One update as the window starts it (every image, the updater's words and defaults), against the
// in-process chip that these devsim options make, started with `start`, in simulated time. This
// PC's records of unfinished checks live in `records`.
Trial run_update(const Workshop& workshop, const std::vector<std::string>& options, const Bytes& start,
                 const QString& records);

}  // namespace campaign
