#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "flasher/protocol/requests.h"

// The request table: the names every report and trace line prints, and what a code the table does
// not hold reads as.
namespace {

using flasher::rom::Answered;
using flasher::rom::Op;
using flasher::rom::Repeat;
using flasher::rom::Request;

// A row whose two facts are given in the wrong order, or as bare booleans, is not a row.
template <typename Third, typename Fourth>
constexpr bool row_of = requires(Op op, std::string_view name, Third third, Fourth fourth) { Request{op, name, third, fourth}; };
static_assert(row_of<Answered, Repeat>);
static_assert(!row_of<Repeat, Answered>);
static_assert(!row_of<bool, bool>);

TEST(RequestTableTest, EachRowHasANameOfItsOwnThatTheReportPrints) {
    std::set<std::string_view> names;
    for (const Request& row : flasher::rom::REQUESTS) {
        SCOPED_TRACE("code " + std::to_string(static_cast<int>(row.op)));
        EXPECT_FALSE(row.name.empty());
        EXPECT_TRUE(names.insert(row.name).second) << row.name << " names two codes";
        EXPECT_EQ(flasher::rom::op_name(row.op), row.name);
    }
}

TEST(RequestTableTest, ACodeWithoutARowReadsAsItsNumberAndIsNeitherAnsweredAtOnceNorAskedAgain) {
    const struct {
        std::uint8_t code;
        const char* name;
    } cases[] = {
        {0x00, "command 0x00"},
        {0x3A, "command 0x3A"},
        {0xFF, "command 0xFF"},
    };
    for (const auto& c : cases) {
        const auto op = static_cast<Op>(c.code);
        EXPECT_EQ(flasher::rom::op_name(op), c.name);
        EXPECT_FALSE(flasher::rom::answered_at_once(op)) << c.name;
        EXPECT_FALSE(flasher::rom::safe_to_repeat(op)) << c.name;
    }
}

}  // namespace
