#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

// How numbers read in the report, one function each, so a value is always written the same way.
namespace flasher {

// printf-style, for the report's lines with several numbers in them; longer text is cut short.
template <typename... Args>
std::string format(const char* pattern, Args... args) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

std::string hex32(std::uint32_t value);                    // "0x0001F000"
std::string hex8(std::uint8_t value);                      // "0x3C"
std::string size_text(std::uint64_t bytes);                // "8 MB", "512 KB"
std::string amount_text(std::uint64_t bytes);              // "940 bytes", "256.0 KiB"
std::string seconds_text(std::chrono::milliseconds span);  // "30 s", "0.3 s"

}  // namespace flasher
