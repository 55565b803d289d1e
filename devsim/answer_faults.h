#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "devsim/faults.h"

namespace devsim {

// The faults that strike the value an answer carries, where no checksum would show it: a bit of
// GET_SECURITY_INFO's payload or of READ_REG's value flipped, the frame around it intact. Sees
// every request the loader answers, in order, with the answer.
class AnswerFaults {
public:
    explicit AnswerFaults(const Faults& faults);

    // May flip bits of `packet`, the loader's answer (before SLIP) to `request`.
    void strike(std::span<const std::uint8_t> request, std::vector<std::uint8_t>& packet);

    std::size_t flipped() const { return flipped_; }

private:
    std::vector<AnswerFlip> flips_;
    std::vector<std::size_t> counted_;  // answers each flip has counted so far
    std::size_t flipped_ = 0;
};

}  // namespace devsim
