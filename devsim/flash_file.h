#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace devsim {

// The flash image the devsim program keeps between runs. Errors throw std::runtime_error.
std::vector<std::uint8_t> read_flash_file(const std::string& path);
// Written to a temporary file beside `path` and renamed over it, so a reader never sees half.
void write_flash_file(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace devsim
