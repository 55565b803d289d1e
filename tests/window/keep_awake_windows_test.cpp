#include <gtest/gtest.h>

#include <windows.h>

#include "app_services.h"

// The sleep control the updater is given, read back from the system: setting a new state returns
// the one before it.
TEST(KeepAwake, HoldsOffSleepWhileOnAndLetsGoWhenOff) {
    const AppServices services = standard_services({});
    ASSERT_TRUE(services.keep_awake);

    services.keep_awake(true);
    const EXECUTION_STATE while_on = SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    EXPECT_EQ(while_on & (ES_CONTINUOUS | ES_SYSTEM_REQUIRED), EXECUTION_STATE(ES_CONTINUOUS | ES_SYSTEM_REQUIRED));

    services.keep_awake(false);
    const EXECUTION_STATE after_off = SetThreadExecutionState(ES_CONTINUOUS);
    EXPECT_EQ(after_off & ES_SYSTEM_REQUIRED, EXECUTION_STATE(0)) << "still holding the PC awake after the update";
}
