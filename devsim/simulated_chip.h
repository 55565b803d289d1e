#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "devsim/answer_faults.h"
#include "devsim/data_frame_faults.h"
#include "devsim/faults.h"
#include "devsim/link_model.h"
#include "devsim/reply_faults.h"
#include "devsim/request_faults.h"
#include "devsim/rom_loader.h"
#include "flasher/protocol/slip.h"

namespace devsim {

// The chip at the far end of the cable: its ROM loader hears the host's bytes at the rate it
// listens at, works on each request before it answers, and sends its replies onto the line.
// Its power, reset and boot pin are the cable's to drive.
class SimulatedChip {
public:
    using Clock = std::chrono::steady_clock;

    // When the first erase of the chip's life began, and how long the chip works on it: a
    // cable fault may be timed against it.
    struct FirstErase {
        Clock::time_point started;
        std::chrono::microseconds work;
    };

    SimulatedChip(const Faults& faults, std::size_t flash_size, LinkModel& line);

    // Comes out of reset into its loader, or into the firmware in flash.
    void boot(Clock::time_point at, bool download);
    // Held in reset or without power: the chip does nothing until it boots again.
    void stop();
    // A power-up as another chip (a board swapped behind the same port).
    void become(std::uint32_t chip_id);
    // Its security eFuses burnt further while the link was away.
    void set_flash_crypt_cnt(std::uint8_t count) { loader_.set_flash_crypt_cnt(count); }
    // A host byte that has reached the chip; only a loader that is running hears it.
    std::optional<FirstErase> take_byte(std::uint8_t byte, Clock::time_point arrived);

    bool in_download_mode() const { return mode_ == Mode::download; }
    std::size_t damaged_blocks() const { return frame_faults_.damaged_blocks(); }
    FaultTally struck() const;
    RomLoader& loader() { return loader_; }

private:
    enum class Mode { running_app, in_reset, download };

    std::optional<FirstErase> dispatch(std::vector<std::uint8_t>& frame, Clock::time_point arrived);

    Faults faults_;
    RomLoader loader_;
    LinkModel& line_;
    flasher::slip::Decoder decoder_;
    flasher::slip::Decoder autobaud_;
    std::vector<std::vector<std::uint8_t>> frames_;
    Mode mode_ = Mode::running_app;
    int chip_baud_ = flasher::rom::ROM_BAUD;
    bool rate_held_ = false;  // a baud change kept the old rate and the autobaud with it, until a reset
    DataFrameFaults frame_faults_;
    RequestFaults request_faults_;
    AnswerFaults answer_faults_;
    ReplyFaults reply_faults_;
    std::size_t requests_ = 0;
    bool mute_ = false;
    bool erase_seen_ = false;
    Clock::time_point busy_until_{};
};

}  // namespace devsim
