/*
 * Supplies the wording for verdicts and block outcomes that the table and the JSON file share, and
 * finds assumptions by key. The texts are part of the written results, so changing one changes
 * both outputs.
 */
#include "flasher/probe/probe_results.h"

#include <stdexcept>
#include <utility>

namespace flasher {

std::string_view verdict_text(Verdict verdict) {
    switch (verdict) {
    case Verdict::held: return "held";
    case Verdict::did_not_hold: return "did not hold";
    case Verdict::could_not_tell: return "could not tell";
    }
    // Reached only by a value outside the enum, which is then reported as undecided.
    return "could not tell";
}

std::string result_text(const AssumptionResult& result) {
    const std::string verdict(verdict_text(result.verdict));
    return result.answer.empty() ? verdict : verdict + " (" + result.answer + ")";
}

std::string_view block_take_text(BlockTake take) {
    switch (take) {
    case BlockTake::taken: return "taken";
    case BlockTake::refused: return "refused";
    case BlockTake::stream_broke: return "stream broke";
    case BlockTake::not_as_sent: return "not as sent";
    }
    // An unknown value must not read as taken.
    return "not as sent";
}

// The 1 KiB blocks of every other step count as taken: the probe got this far on them.
std::string ProbeResults::largest_block() const {
    if (block_sizes.empty() || !block_sizes.front().take)
        return "not tested";
    // The last size taken wins, so the sizes must be in ascending order. With 2048 taken and 4096
    // refused the text is "up to 2048 bytes"; a size without an outcome also drops "every size
    // tried".
    std::uint32_t largest = 1024;
    bool all_taken = true;
    for (const BlockSizeTry& tried : block_sizes) {
        if (tried.take == BlockTake::taken)
            largest = tried.size;
        else
            all_taken = false;
    }
    return "up to " + std::to_string(largest) + " bytes" + (all_taken ? ", every size tried" : "");
}

const AssumptionResult& ProbeResults::assumption(std::string_view key) const {
    for (const AssumptionResult& result : assumptions) {
        if (result.key == key)
            return result;
    }
    throw std::out_of_range("no assumption " + std::string(key));
}

AssumptionResult& ProbeResults::assumption(std::string_view key) {
    // as_const picks the const overload; without it this method would call itself endlessly.
    // Casting const away is allowed because the object is not const here.
    return const_cast<AssumptionResult&>(std::as_const(*this).assumption(key));
}

}  // namespace flasher
