#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Argument words and wire bytes as the tests build them up. Global, so that every test file of the
// program sees the same two overloads (no file's own operator+ hides the other's).
using Words = std::vector<std::string>;

inline Words operator+(Words words, const Words& more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

inline std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> bytes, const std::vector<std::uint8_t>& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return bytes;
}
