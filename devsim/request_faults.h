#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "devsim/faults.h"

namespace devsim {

// The faults that strike requests no checksum protects: bits flipped in a BEGIN's offset or size,
// which the chip cannot notice and carries out, and GET_SECURITY_INFO arriving damaged, which it
// refuses. Sees every decoded request before the loader does, in order.
class RequestFaults {
public:
    explicit RequestFaults(const Faults& faults);

    // May flip bits of the request `frame` holds.
    void strike(std::vector<std::uint8_t>& frame);

private:
    std::vector<BeginDamage> begin_damages_;
    std::size_t begins_ = 0;
    std::size_t security_refusals_left_ = 0;
};

}  // namespace devsim
