#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace flasher {

// The MD5 of one stretch of flash, as the chip gave it.
struct PieceDigest {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::string md5;
};

// This PC's records, one file per chip (by its MAC), of what a run took of the flash outside its
// images before its first erase. A record is kept from just before that erase until the run has
// read that flash back, so that a run that could not (it failed in between, or the PC went down)
// leaves the next run on the same chip what it needs to finish the check; a record is never read
// for another chip. Without a folder nothing is kept, and a record that cannot be read counts as
// none: the next run then behaves as one that finds no record.
class CheckRecords {
public:
    using Mac = std::array<std::uint8_t, 6>;

    explicit CheckRecords(std::filesystem::path folder) : folder_(std::move(folder)) {}

    bool enabled() const { return !folder_.empty(); }
    std::vector<PieceDigest> load(const Mac& mac) const;
    // Replaces the chip's record at once (written aside, then moved into place); false, with why,
    // where it could not be written.
    bool keep(const Mac& mac, const std::vector<PieceDigest>& pieces, std::string& why) const;
    void forget(const Mac& mac) const;

private:
    std::filesystem::path file_for(const Mac& mac) const;

    std::filesystem::path folder_;
};

}  // namespace flasher
