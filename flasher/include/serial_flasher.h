#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "flasher/include/flasher.h"

namespace flasher {

// Which port to try while a lost one is waited for: given the name the run started on, the name to
// open now, or nothing yet. Without one, only the same name is tried.
using PortFinder = std::function<std::optional<std::string>(const std::string& lost_port)>;

// Our flasher on real serial ports, used on the calling thread without an event loop. `find_port`
// may name another port to carry on with when the one a write started on does not come back.
// `check_records` is this PC's folder for what a write took of the flash outside its images before
// erasing, kept until it is read back (none kept where empty).
std::unique_ptr<Flasher> make_serial_flasher(PortFinder find_port = {}, std::filesystem::path check_records = {});

}  // namespace flasher
