// Model files found while reviewing the animation files: their floats come
// from outside as well. Disabled until the model loader refuses them (the
// model files are another area's).
#include "tests/animation/anim_test_fixture.h"

#include <cmath>

// A skeleton whose base translation is not a finite number puts NaN or
// infinite positions into every pose built on it; it should be refused as the
// animation files' translations are.
TEST_F(AnimTest, DISABLED_SkeletonTranslationsThatAreNotFiniteAreRefused)
{
    const struct
    {
        const char *name;
        float value;
    } cases[] = {{"spoilt_nan", std::nanf("")}, {"spoilt_inf", INFINITY}};
    for (const auto &c : cases)
    {
        XPartsTest parts = ChainParts({"root"}, {"a", "b"});
        parts.bones[1].trans[0] = c.value;
        XFileTest_Write(std::string("xmodelparts/") + c.name, XPartsTest_File(parts));
        EXPECT_EQ(XModel_LoadParts(c.name, XModel_AllocHunk), nullptr) << c.name;
    }
}
