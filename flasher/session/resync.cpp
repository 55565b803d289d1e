#include <algorithm>

#include "flasher/session/session.h"

// The run's side of getting back in step with the chip after an answer went missing, without
// reconnecting: what the report says of it, and whether the chip restarted meanwhile. The line-level
// side is in the loader (loader_resync.cpp) and the commands' repeats.
namespace flasher {
namespace {

// A chip may still be busy with the request whose answer went missing: it gets half as long again to
// finish before it counts as silent, and never less than this. An erase or a hash, which a worn flash
// can drag out, gets as long again: a chip reset for silence would only start that erase over.
constexpr std::chrono::milliseconds LEAST_PATIENCE{2000};

std::chrono::milliseconds patience_for(std::chrono::milliseconds allowed, bool slow_work) {
    return std::max(LEAST_PATIENCE, slow_work ? allowed : allowed / 2);
}

}  // namespace

Resync Session::resync_after(const std::string& request, const std::string& why, std::optional<rom::Op> pending,
                             std::chrono::milliseconds allowed) {
    const bool slow_work = pending == rom::Op::flash_defl_begin || pending == rom::Op::spi_flash_md5;
    report_.resyncing(port, request, why, slow_work);
    const Resync found = loader().resync(pending, patience_for(allowed, slow_work));
    report_.in_step(found.took);
    resynced_ = true;
    if (found.restarted)
        set_up_again("its boot text came over the line");
    return found;
}

}  // namespace flasher
