#pragma once

#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace flasher {

// Up to three readings of one value, and the value two of them agree on. Nothing covers an answer
// with a checksum, so one bit flipped on the line makes one reading of a lock or an identity say
// something else; two readings that agree are believed, and where the first two differ, a third
// breaks the tie. No two alike means the line cannot be trusted with this value.
template <typename T>
struct Readings {
    std::vector<T> seen;
    std::optional<T> agreed;
};

inline constexpr std::size_t MOST_READINGS = 3;

// Reads until two readings agree, three times at most. `seen` holds readings made before, or a value
// another source gave for the same thing: one reading that agrees with it is then enough.
template <typename Read, typename T = std::invoke_result_t<Read&>>
Readings<T> read_until_agreed(Read&& read, std::vector<T> seen = {}) {
    Readings<T> readings{std::move(seen), std::nullopt};
    auto agreed = [&]() -> bool {
        for (std::size_t i = 0; i < readings.seen.size(); ++i)
            for (std::size_t j = i + 1; j < readings.seen.size(); ++j)
                if (readings.seen[i] == readings.seen[j]) {
                    readings.agreed = readings.seen[i];
                    return true;
                }
        return false;
    };
    while (!agreed() && readings.seen.size() < MOST_READINGS)
        readings.seen.push_back(read());
    return readings;
}

}  // namespace flasher
