// The shared player dvars: defaults, ranges and flags of the table, and a
// second registration (client and listen server in one process) that keeps
// the values already set.
#include "player/pm_local.h"
#include "tests/support/engine_env.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>

namespace
{

// Checks the shared dvars through two paths: lookup by name in the dvar system and the pointers
// that BG_RegisterSharedDvars leaves in bgDvars. The fixture starts the common services before
// each test body and stops them after it, so registration happens inside the test, once services
// are up. One test compares a table of expected rows with what was registered; the other changes a
// value between two registrations.
class BgDvars : public testing::Test
{
protected:
    void SetUp() override { EngineEnv_StartCommonServices(); }
    void TearDown() override { EngineEnv_StopCommonServices(); }
};

TEST_F(BgDvars, RowsHaveTheirDefaultsRangesAndFlags)
{
    BG_RegisterSharedDvars();
    const struct
    {
        const char *name;
        DvarType type;
        float value;
        float min, max;
        uint16_t flags;
    } rows[] = {
        {"friction", DVAR_TYPE_FLOAT, 5.5f, 0, 100, DVAR_CHEAT | DVAR_CONFIGSTRING},
        {"stopspeed", DVAR_TYPE_FLOAT, 100, 0, 1000, DVAR_CHEAT | DVAR_CONFIGSTRING},
        {"bg_fallDamageMinHeight", DVAR_TYPE_FLOAT, 128, 1, FLT_MAX,
         DVAR_SYSTEMINFO | DVAR_CHEAT | DVAR_CONFIGSTRING},
        {"bg_fallDamageMaxHeight", DVAR_TYPE_FLOAT, 300, 1, FLT_MAX,
         DVAR_SYSTEMINFO | DVAR_CHEAT | DVAR_CONFIGSTRING},
        {"player_moveThreshhold", DVAR_TYPE_FLOAT, 10, 0.00000001f, 20,
         DVAR_READONLY | DVAR_CHEAT | DVAR_CONFIGSTRING},
        {"player_meleeChargeFriction", DVAR_TYPE_FLOAT, 1200, 1, 5000, DVAR_CHEAT},
        {"player_sprintForwardMinimum", DVAR_TYPE_INT, 105, 0, 255, DVAR_CONFIGSTRING},
        {"bg_foliagesnd_slowinterval", DVAR_TYPE_INT, 1500, 0, static_cast<float>(INT_MAX),
         DVAR_CHEAT | DVAR_CONFIGSTRING},
        {"inertiaDebug", DVAR_TYPE_BOOL, 0, 0, 0, DVAR_CHEAT | DVAR_CONFIGSTRING},
        {"bg_bobAmplitudeStanding", DVAR_TYPE_FLOAT_2, 0.007f, 0, 1,
         DVAR_CHEAT | DVAR_CONFIGSTRING | DVAR_FLAG_1000},
        {"jump_height", DVAR_TYPE_FLOAT, 39, 0, 1000, DVAR_CHEAT | DVAR_CONFIGSTRING},
    };
    for (const auto &row : rows)
    {
        SCOPED_TRACE(row.name);
        const Dvar *dvar = Dvar_LookupByName(row.name);
        // A missing dvar ends the whole test here, because the checks below dereference the
        // pointer.
        ASSERT_NE(dvar, nullptr);
        EXPECT_EQ(dvar->type, row.type);
        // DVAR_EXTERNAL is masked out, so a row passes with or without that bit; every other flag
        // must match exactly.
        EXPECT_EQ(dvar->flags & ~DVAR_EXTERNAL, row.flags);
        switch (row.type)
        {
        case DVAR_TYPE_INT:
            EXPECT_EQ(dvar->current.integer, static_cast<int>(row.value));
            // INT_MAX held in a float rounds up to 2147483648, which an int cannot hold. Taking
            // the minimum as double brings it back to 2147483647 before the cast; a max of 255
            // passes through unchanged.
            EXPECT_EQ(dvar->domain.integer.max, static_cast<int>(std::min<double>(row.max, INT_MAX)));
            break;
        case DVAR_TYPE_BOOL:
            EXPECT_EQ(dvar->current.enabled, row.value != 0.0f);
            break;
        default:
            // Float and two-component rows both land here, and only the first component is
            // compared.
            EXPECT_EQ(dvar->current.vector[0], row.value);
            EXPECT_EQ(dvar->domain.value.min, row.min);
            EXPECT_EQ(dvar->domain.value.max, row.max);
            break;
        }
    }
    EXPECT_STREQ(bgDvars.friction->name, "friction");
    EXPECT_STREQ(bgDvars.bullet_penetrationMinFxDist->name, "bullet_penetrationMinFxDist");
}

TEST_F(BgDvars, ASecondRegistrationKeepsTheValuesSet)
{
    BG_RegisterSharedDvars();
    // (A cheat-protected dvar goes back to its default while cheats are off.)
    DvarValue value;
    // 90 lies inside the 0 to 255 range and differs from the default 105, so a reset by the second
    // registration would show.
    value.integer = 90;
    Dvar_AssignValue(Dvar_LookupByName("player_sprintForwardMinimum"), value, DVAR_SOURCE_INTERNAL);
    const Dvar *before = bgDvars.player_sprintForwardMinimum;
    BG_RegisterSharedDvars();
    // The same address must come back, so pointers taken before the second registration still
    // refer to the live dvar.
    EXPECT_EQ(bgDvars.player_sprintForwardMinimum, before);
    EXPECT_EQ(before->current.integer, 90);
    EXPECT_EQ(before->reset.integer, 105);
}

} // namespace
