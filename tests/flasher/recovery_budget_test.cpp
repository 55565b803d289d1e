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
    std::vector<flasher::InPlace> in_place;  // before each recovery: answered, programmed
    std::optional<std::size_t> refused_at;   // which one is refused, from 0
};

TEST(RecoveryBudgetTest, RefusesOnceAsManyRecoveriesInARowAsAllowedFoundNothingMore) {
    constexpr int IDLE_MOST = 3;
    const BudgetCase cases[] = {
        {"three in a row found nothing more", {{100, 0}, {100, 0}, {100, 0}, {100, 0}}, 3},
        {"fewer in place than before counts as nothing more", {{100, 0}, {90, 0}, {100, 0}, {50, 0}}, 3},
        {"each finding more goes on for ever", {{100, 0}, {200, 0}, {300, 0}, {400, 0}, {500, 0}}, std::nullopt},
        {"one finding more starts the count again", {{100, 0}, {100, 0}, {100, 0}, {150, 0}, {150, 0}, {150, 0}, {150, 0}}, 6},
        // A restart lost what was answered and not programmed: sending it again is no further, but
        // programming beyond what was programmed before is.
        {"after a loss, more programmed is further", {{100, 64}, {70, 64}, {90, 96}, {95, 96}, {99, 128}, {100, 128}}, std::nullopt},
        {"after a loss, neither further is nothing more", {{100, 64}, {70, 64}, {90, 64}, {100, 64}}, 3},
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

// Going over to smaller blocks sends again what the larger ones got answered: answering it again is
// getting further, once; what was programmed still has to be passed.
TEST(RecoveryBudgetTest, SetBackAnswersAgainAsFurther) {
    flasher::RecoveryBudget budget(120000ms, 3);
    EXPECT_FALSE(budget.refuse({100, 64}));
    EXPECT_FALSE(budget.refuse({100, 64}));
    budget.set_back({64, 64});
    for (const std::uint64_t answered : {70, 80, 90, 95})
        EXPECT_FALSE(budget.refuse({answered, 64})) << answered;
    EXPECT_FALSE(budget.refuse({95, 64}));
    EXPECT_FALSE(budget.refuse({95, 64}));
    EXPECT_TRUE(budget.refuse({95, 64}));
}

TEST(RecoveryBudgetTest, RefusesOnceTheTimeAllowedForRecoveringIsSpent) {
    flasher::RecoveryBudget budget(1000ms, 3);
    EXPECT_FALSE(budget.refuse({100, 0}));
    budget.spend(600ms);
    EXPECT_FALSE(budget.refuse({200, 0}));
    budget.spend(400ms);
    const auto why = budget.refuse({300, 0});
    ASSERT_TRUE(why);
    EXPECT_NE(why->find("1 s in all"), std::string::npos) << *why;
}

}  // namespace
