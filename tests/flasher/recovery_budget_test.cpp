#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "flasher/session/recovery_budget.h"

// When the run stops recovering: after as many recoveries in a row as it allows that found no more
// of the images in place, and the reason counts those recoveries, no more and no fewer.
namespace {

using namespace std::chrono_literals;

struct BudgetCase {
    const char* name;
    std::vector<std::uint64_t> in_place;  // before each recovery
    std::optional<std::size_t> refused_at;  // which one is refused, from 0
};

TEST(RecoveryBudgetTest, RefusesOnceAsManyRecoveriesInARowAsAllowedFoundNothingMore) {
    constexpr int IDLE_MOST = 3;
    const BudgetCase cases[] = {
        {"three in a row found nothing more", {100, 100, 100, 100}, 3},
        {"fewer in place than before counts as nothing more", {100, 90, 100, 50}, 3},
        {"each finding more goes on for ever", {100, 200, 300, 400, 500}, std::nullopt},
        {"one finding more starts the count again", {100, 100, 100, 150, 150, 150, 150}, 6},
    };
    for (const BudgetCase& c : cases) {
        SCOPED_TRACE(c.name);
        flasher::RecoveryBudget budget(120000ms, IDLE_MOST);
        std::optional<std::size_t> refused_at;
        for (std::size_t i = 0; i < c.in_place.size() && !refused_at; ++i) {
            if (const auto why = budget.refuse(c.in_place[i])) {
                refused_at = i;
                EXPECT_EQ(*why, std::to_string(IDLE_MOST) + " recoveries in a row found no more of the images in place");
            }
        }
        EXPECT_EQ(refused_at, c.refused_at);
    }
}

TEST(RecoveryBudgetTest, RefusesOnceTheTimeAllowedForRecoveringIsSpent) {
    flasher::RecoveryBudget budget(1000ms, 3);
    EXPECT_FALSE(budget.refuse(100));
    budget.spend(600ms);
    EXPECT_FALSE(budget.refuse(200));
    budget.spend(400ms);
    const auto why = budget.refuse(300);
    ASSERT_TRUE(why);
    EXPECT_NE(why->find("1 s in all"), std::string::npos) << *why;
}

}  // namespace
