#pragma once

#include <optional>
#include <string>
#include <string_view>

// One Korean line for a failure whose fixed message would send the user the wrong way: the flasher
// refused a write that no cable, port or second try can change. Read from the flasher's report,
// by the phrases its refusals carry; nothing when the report holds none of them.
std::optional<std::string> failure_note(std::string_view report);
