#pragma once

#include <stdexcept>
#include <string>

#include "devsim/faults.h"

namespace devsim {

// A file that holds no pace the simulated chip can take up, with a one-line reason naming it.
class ProfileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The pace `torvanex-flash probe` measured on a real chip and wrote as JSON, put into the pacing
// fields of `faults`: the erase rate per 64 KiB, the hashing rate per 1,000,000 bytes, and the turnaround of a data
// block, which the simulated chip spends before every answer. A rate the probe could not measure
// leaves its field as it was. Throws ProfileError for a file that cannot be read, is not JSON, or
// holds no rates.
void apply_profile(const std::string& path, Faults& faults);

}  // namespace devsim
