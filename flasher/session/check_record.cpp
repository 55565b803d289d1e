/*
 * Stores flash digests as one small text file per chip: a header line, a line with the MAC, then a
 * line per piece. keep() writes that form and load() accepts it whole or returns an empty list, so
 * a change to one needs the same change to the other. Failures come back as return values and
 * texts rather than as filesystem exceptions.
 */
#include "flasher/session/check_record.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace flasher {
namespace {

constexpr const char* HEADER = "torvanex-410 flash check 1";

std::string mac_text(const CheckRecords::Mac& mac) {
    // Six pairs of digits, five colons and the closing null make 18.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

bool is_md5(const std::string& text) {
    return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

std::filesystem::path CheckRecords::file_for(const Mac& mac) const {
    std::string name = mac_text(mac);
    // Windows does not allow colons in file names, so 0a:1b:2c:3d:4e:5f becomes
    // 0a1b2c3d4e5f.check.
    std::erase(name, ':');
    return folder_ / (name + ".check");
}

std::vector<PieceDigest> CheckRecords::load(const Mac& mac) const {
    if (!enabled())
        return {};
    std::ifstream file(file_for(mac));
    std::string header, mac_line;
    // A file that does not exist fails the first getline, so it needs no check of its own.
    if (!std::getline(file, header) || header != HEADER || !std::getline(file, mac_line) || mac_line != "mac " + mac_text(mac))
        return {};
    std::vector<PieceDigest> pieces;
    for (std::string line; std::getline(file, line);) {
        std::istringstream words(line);
        std::string word;
        PieceDigest piece;
        // Both numbers are hex without a prefix, as keep() writes them: offset 0x9000 stands as
        // 9000.
        if (!(words >> word) || word != "piece" || !(words >> std::hex >> piece.offset >> piece.size >> piece.md5) ||
            !is_md5(piece.md5) || piece.size == 0)
            return {};  // a record cut short or changed by hand proves nothing
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

bool CheckRecords::keep(const Mac& mac, const std::vector<PieceDigest>& pieces, std::string& why) const {
    if (!enabled())
        return true;
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (error) {
        why = "cannot create " + folder_.string() + ": " + error.message();
        return false;
    }
    const std::filesystem::path target = file_for(mac);
    std::filesystem::path aside = target;
    // In the same folder as the target, so the rename does not have to cross file systems.
    aside += ".new";
    {
        std::ofstream file(aside, std::ios::trunc);
        file << HEADER << "\nmac " << mac_text(mac) << "\n";
        for (const PieceDigest& piece : pieces)
            file << "piece " << std::hex << piece.offset << " " << piece.size << " " << piece.md5 << "\n";
        // Closing flushes what is still buffered, so a full disk shows up in the check below,
        // before the old record is touched.
        file.close();
        if (!file) {
            why = "cannot write " + aside.string();
            std::filesystem::remove(aside, error);
            return false;
        }
    }
    std::filesystem::rename(aside, target, error);
    if (error) {
        // Where moving over an existing file is refused, the old record goes first; it is this
        // chip's own, which the new one replaces.
        std::filesystem::remove(target, error);
        std::filesystem::rename(aside, target, error);
    }
    // Holds the result of the last rename tried, since each call sets it anew.
    if (error) {
        why = "cannot write " + target.string() + ": " + error.message();
        return false;
    }
    return true;
}

void CheckRecords::forget(const Mac& mac) const {
    if (!enabled())
        return;
    std::error_code ignored;
    std::filesystem::remove(file_for(mac), ignored);
}

}  // namespace flasher
