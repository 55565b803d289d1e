#pragma once

#include <cstdint>
#include <unordered_map>

#include "devsim/chip_profile.h"

namespace devsim {

// The few registers a host reads through READ_REG/WRITE_REG: the chip-detect word, the eFuse
// MAC, revision and lock words, and enough of the SPI1 controller to run the flash's RDID command.
// Everything else reads back what was last written, or 0.
class RegisterFile {
public:
    RegisterFile(const ChipProfile& chip, std::uint32_t jedec_id, std::uint32_t revision_word);

    // The lock eFuses, as GET_SECURITY_INFO reports them: its flags word and its crypt count.
    void set_locks(std::uint32_t security_flags, std::uint8_t flash_crypt_cnt);

    std::uint32_t read(std::uint32_t address) const;
    // `flash_attached` decides whether a user command started here reaches the flash chip.
    void write(std::uint32_t address, std::uint32_t value, std::uint32_t mask, bool flash_attached);
    void reset() { written_.clear(); }

    static constexpr std::uint32_t MAC0 = 0xCA5E1D42;  // MAC 40:4c:ca:5e:1d:42
    static constexpr std::uint32_t MAC1 = 0xFFFE404C;
    // The eFuse word holding the chip revision: minor in bits 18..21, major in bits 22..23.
    // Throws std::invalid_argument for a revision those bits cannot hold.
    static std::uint32_t revision_word(int major, int minor);

private:
    void run_user_command();

    ChipProfile chip_;
    std::uint32_t jedec_id_;
    std::uint32_t revision_word_;
    std::uint32_t security_flags_ = 0;
    std::uint8_t flash_crypt_cnt_ = 0;
    std::unordered_map<std::uint32_t, std::uint32_t> written_;
};

}  // namespace devsim
