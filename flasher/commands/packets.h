#pragma once

#include <cstddef>
#include <vector>

#include "flasher/commands/commands.h"

// The layout of the chip's answers, for the link that waits for them.
namespace flasher {

// A frame the chip could have sent: the answer direction and a size field that fits the frame.
bool is_answer(const std::vector<std::uint8_t>& frame);
bool answers(const std::vector<std::uint8_t>& frame, rom::Op op);

// The answer's value and payload, its status checked: throws RomRefused for a refusal, and
// DamagedAnswer for what no ROM sends (a status other than 0 and 1, a failure without an error
// code, a success with one, a digest that is not hex, too few bytes for a status).
Reply parse_answer(const std::vector<std::uint8_t>& frame, rom::Op op, std::size_t payload_size);

}  // namespace flasher
