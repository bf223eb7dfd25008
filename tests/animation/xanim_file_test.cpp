#include "tests/animation/anim_test_fixture.h"

#include "script/scr_string.h"

#include <cmath>

static XAnim *LoadAnim(const char *name, const XAnimTest &anim)
{
    XFileTest_Write(std::string("xanim/") + name, XAnimTest_File(anim));
    return XAnimLoadFile(name, XModel_AllocHunk);
}

TEST_F(AnimTest, FrameModesAndFrequency)
{
    struct Case
    {
        int frames;
        bool looping;
        int numframes;
        bool shortFrames;
    } cases[] = {{30, true, 30, false}, {256, false, 255, false}, {257, false, 256, true}, {1, false, 0, false},
                 {0, true, 0, false}}; // a looping animation of no frames has its one key frame
    for (const Case &c : cases)
    {
        XAnimTest desc;
        desc.frames = c.frames;
        desc.looping = c.looping;
        XAnimTestBone bone;
        bone.name = "j";
        bone.rotKeys = {{0, 0, 0}, {0, 0, 100}};
        bone.rotFrames = {0, XAnimTest_KeyFrames(desc) - 1};
        if (XAnimTest_KeyFrames(desc) == 1)
            bone.rotKeys.pop_back(), bone.rotFrames.clear();
        desc.bones = {bone};
        desc.notes = {{"hit", c.frames > 1 ? 1 : 0}};
        XAnim *anim = LoadAnim("modes", desc);
        ASSERT_NE(anim, nullptr) << c.frames;
        EXPECT_EQ(anim->numframes, c.numframes);
        EXPECT_EQ(anim->indices != nullptr, false); // short tracks keep no full list
        if (c.numframes == 0)
        {
            EXPECT_EQ(anim->frequency, 0.0f);
            EXPECT_EQ(anim->notify[0].time, 0.0f);
        }
        else
            EXPECT_FLOAT_EQ(anim->frequency, 30.0f / c.numframes);
        // A two-key track: its frame numbers are bytes, or 16-bit values in dataShort.
        if (c.numframes > 0)
        {
            if (c.shortFrames)
                EXPECT_EQ(anim->dataShort[2], c.numframes);
            else
                EXPECT_EQ(anim->dataByte[1], c.numframes);
        }
        EXPECT_EQ(anim->notifyCount, 2);
        EXPECT_EQ(anim->notify[1].name, Name("end"));
        EXPECT_EQ(anim->notify[1].time, 1.0f);
    }
}

TEST_F(AnimTest, BonesAreSortedByCategoryAndStreamsLaidOut)
{
    XAnimTest desc;
    desc.frames = 4; // 4 key frames, byte frame numbers
    XAnimTestBone none;      // category 0 and translation 8
    none.name = "none";
    none.is2D = true;
    XAnimTestBone full;      // category 2, translation 5 (byte keys, frames generated)
    full.name = "full";
    full.rotKeys = {{0, 0, 0}, {100, 0, 0}};
    full.rotFrames = {0, 3};
    full.transKeys = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    full.mins[0] = -5;
    XAnimTestBone flat;      // category 3 (2D constant) and translation 7
    flat.name = "flat";
    flat.is2D = true;
    flat.flip = true;
    flat.rotKeys = {{1000}};
    flat.constTrans = true;
    flat.mins[2] = 7;
    XAnimTestBone turn;      // category 1, translation 6
    turn.name = "turn";
    turn.is2D = true;
    turn.rotKeys = {{0}, {16000}, {-32000}};
    turn.rotFrames = {0, 1, 3};
    turn.small = false;
    turn.transKeys = {{1, 2, 3}, {300, 400, 500}};
    turn.transFrames = {0, 2};
    XAnimTestBone fixed;     // category 4
    fixed.name = "fixed";
    fixed.rotKeys = {{0, 0, 32767}};
    desc.bones = {none, full, flat, turn, fixed};
    XAnim *anim = LoadAnim("walk", desc);
    ASSERT_NE(anim, nullptr) << EngineEnv_Printed();
    const char *expected[] = {"none", "turn", "full", "flat", "fixed"};
    for (int b = 0; b < 5; ++b)
        EXPECT_STREQ(Scr_StringText(anim->names[b]), expected[b]) << b;
    const uint8_t counts[9] = {1, 1, 1, 1, 1, 1, 1, 1, 2};
    for (int c = 0; c < 9; ++c)
        EXPECT_EQ(anim->boneCount[c], counts[c]) << c;
    // dataShort: 2D track (keys - 1), full track, 2D constant z w, full
    // constant x y z w, then the translation tracks 5 and 6 (keys - 1).
    const int16_t shorts[] = {2, 1, static_cast<int16_t>(-1000), static_cast<int16_t>(-32752), 0, 0, 32767, 0, 3, 1};
    ASSERT_EQ(anim->dataShortCount, 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(anim->dataShort[i], shorts[i]) << i;
    // dataByte: rotation frames (turn, full), then bone 2 with frames
    // 0..3 (generated), bone 1 with its frames, then bones 3, 0 and 4.
    const uint8_t bytes[] = {0, 1, 3, 0, 3, 2, 0, 1, 2, 3, 1, 0, 2, 3, 0, 4};
    ASSERT_EQ(anim->dataByteCount, 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(anim->dataByte[i], bytes[i]) << i;
    // dataInt: mins and size of tracks 5 and 6, then the constant translation.
    ASSERT_EQ(anim->dataIntCount, 15);
    EXPECT_EQ(anim->dataInt[0], -5.0f);
    EXPECT_EQ(anim->dataInt[14], 7.0f);
    // Keys: 2D turn (z, w) with the hemisphere fix, then the full track,
    // then the 16-bit translation keys; byte keys apart.
    ASSERT_EQ(anim->randomDataShortCount, 6u + 8u + 6u);
    EXPECT_EQ(anim->randomDataShort[2], 16000);
    EXPECT_EQ(anim->randomDataShort[4], 32000); // -32000 with its w: negated onto the same hemisphere
    EXPECT_EQ(anim->randomDataShort[5], -XModel_RebuildQuatW(0, 0, 32000));
    EXPECT_EQ(anim->randomDataShort[17], 300);
    ASSERT_EQ(anim->randomDataByteCount, 12);
    EXPECT_EQ(anim->randomDataByte[11], 12);
    EXPECT_EQ(anim->notifyCount, 1);
    // The registered form releases its names with the hunk memory.
    XFileTest_Write("xanim/walk2", XAnimTest_File(desc));
    XAnim *registered = XAnim_LoadAndRegister("walk2", XModel_AllocHunk);
    ASSERT_NE(registered, nullptr);
    EXPECT_STREQ(registered->name, "walk2");
    EXPECT_EQ(XAnim_FindLoaded("walk2"), registered);
    const int refs = Scr_StringRefCount(Name("turn"));
    Hunk_ClearAll();
    EXPECT_EQ(Scr_StringRefCount(Name("turn")), refs - 1);
}

TEST_F(AnimTest, LongTracksKeepCoarseTablesAndFullLists)
{
    XAnimTest desc;
    desc.frames = 600; // 16-bit frame numbers
    XAnimTestBone bone;
    bone.name = "j";
    bone.is2D = true;
    for (int k = 0; k < 300; ++k)
    {
        bone.rotKeys.push_back({k});
        bone.rotFrames.push_back(k * 2);
    }
    desc.bones = {bone};
    XAnim *anim = LoadAnim("long", desc);
    ASSERT_NE(anim, nullptr) << EngineEnv_Printed();
    // keys - 1, then the frames of keys 0 and 256 and of the last key.
    ASSERT_EQ(anim->dataShortCount, 4);
    EXPECT_EQ(anim->dataShort[0], 299);
    EXPECT_EQ(anim->dataShort[1], 0);
    EXPECT_EQ(anim->dataShort[2], 512);
    EXPECT_EQ(anim->dataShort[3], 598);
    ASSERT_EQ(anim->indexCount, 300u);
    EXPECT_EQ(anim->indices[299], 598);
    EXPECT_EQ(anim->dataByteCount, 1); // the bone number of its absent translation
}

TEST_F(AnimTest, RootMotionAndNotetracks)
{
    XAnimTest desc;
    desc.frames = 10;
    desc.looping = true; // 11 key frames
    desc.delta = true;
    desc.rootRotKeys = {0, 1000, -1000};
    desc.rootRotFrames = {0, 5, 10};
    desc.rootTrans.transKeys = {{0, 0, 0}, {255, 255, 255}};
    desc.rootTrans.transFrames = {0, 10};
    desc.rootTrans.size[0] = 2;
    desc.notes = {{"step", 5}, {"late", 40}};
    XAnim *anim = LoadAnim("run", desc);
    ASSERT_NE(anim, nullptr) << EngineEnv_Printed();
    ASSERT_NE(anim->deltaPart, nullptr);
    const XAnimDeltaQuat *quat = anim->deltaPart->quat;
    ASSERT_NE(quat, nullptr);
    EXPECT_EQ(quat->size, 2);
    EXPECT_EQ(quat->frames[1][0], 1000);
    EXPECT_EQ(quat->frames[2][0], -1000);
    EXPECT_EQ(static_cast<const uint8_t *>(quat->indices)[1], 5);
    const XAnimDeltaTrans *trans = anim->deltaPart->trans;
    ASSERT_NE(trans, nullptr);
    EXPECT_EQ(trans->size, 1);
    EXPECT_EQ(trans->smallTrans, 1);
    EXPECT_EQ(trans->sizeVec[0], 2.0f);
    EXPECT_EQ(static_cast<const uint8_t *>(trans->frames)[3], 255);
    ASSERT_EQ(anim->notifyCount, 3);
    EXPECT_FLOAT_EQ(anim->notify[0].time, 0.5f);
    EXPECT_EQ(anim->notify[1].time, 1.0f); // past the last frame: clamped
    EXPECT_EQ(anim->notify[2].name, Name("end"));
}

TEST_F(AnimTest, BadAnimationFilesFailWithTheirMessages)
{
    XAnimTest good;
    good.frames = 6;
    XAnimTestBone bone;
    bone.name = "j";
    bone.rotKeys = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    bone.rotFrames = {0, 2, 5};
    bone.transKeys = {{1, 1, 1}, {2, 2, 2}};
    bone.transFrames = {0, 5};
    good.bones = {bone};
    good.notes = {{"n", 1}};
    ASSERT_NE(LoadAnim("good", good), nullptr);

    struct Case
    {
        const char *name;
        XAnimTest anim;
        const char *message;
    } cases[] = {
        {"old", good, "ERROR: xanim 'old' out of date (version 16, expecting 17)\n"},
        {"noframes", good, "ERROR: xanim 'noframes' has no frames\n"},
        {"bones", good, "ERROR: xanim 'bones' has more than 255 bones\n"},
        {"notes", good, "ERROR: xanim 'notes' has more than 254 notetracks\n"},
        {"order", good, "ERROR: xanim 'order' is corrupt\n"},
        {"past", good, "ERROR: xanim 'past' is corrupt\n"},
        {"repeat", good, "ERROR: xanim 'repeat' is corrupt\n"},
        {"keys", good, "ERROR: xanim 'keys' is corrupt\n"},
        {"longbone", good, "ERROR: xanim 'longbone' has a name longer than 1024 characters\n"},
        {"longnote", good, "ERROR: xanim 'longnote' has a name longer than 1024 characters\n"},
    };
    cases[0].anim.version = 16;
    cases[1].anim.frames = 0;
    cases[1].anim.bones.clear();
    cases[2].anim.boneCountOverride = 256;
    cases[3].anim.notes.assign(255, {"n", 0});
    cases[4].anim.bones[0].rotFrames = {0, 5, 3};
    cases[5].anim.bones[0].transFrames = {0, 6};
    cases[6].anim.bones[0].rotFrames = {0, 2, 2}; // frame numbers must rise strictly
    cases[7].anim.bones[0].rotKeys.assign(7, {0, 0, 0}); // more keys than key frames
    // Names past what a script string holds would end the program when interned.
    cases[8].anim.bones[0].name = std::string(70000, 'b');
    cases[9].anim.notes[0].name = std::string(1025, 'n');
    for (const Case &c : cases)
    {
        EngineEnv_ClearPrinted();
        EXPECT_EQ(LoadAnim(c.name, c.anim), nullptr) << c.name;
        EXPECT_NE(EngineEnv_Printed().find(c.message), std::string::npos) << EngineEnv_Printed();
    }
    EXPECT_EQ(XAnimLoadFile("absent", XModel_AllocHunk), nullptr);
    EXPECT_NE(EngineEnv_Printed().find("ERROR: xanim 'absent' not found\n"), std::string::npos);
    XFileTest_Write("xanim/empty", "");
    EXPECT_EQ(XAnimLoadFile("empty", XModel_AllocHunk), nullptr);
    EXPECT_NE(EngineEnv_Printed().find("ERROR: xanim 'empty' has 0 length\n"), std::string::npos);

    // Truncations fail and give back every name they took.
    const std::string bytes = XAnimTest_File(good);
    const int refs = Scr_StringRefCount(Name("j"));
    for (size_t cut = 0; cut < bytes.size(); ++cut)
    {
        XFileTest_Write("xanim/cut", bytes.substr(0, cut));
        EXPECT_EQ(XAnimLoadFile("cut", XModel_AllocHunk), nullptr) << cut;
    }
    EXPECT_EQ(Scr_StringRefCount(Name("j")), refs);
}

TEST_F(AnimTest, QuaternionWIsRebuiltIn64Bits)
{
    EXPECT_EQ(XModel_RebuildQuatW(-32768, -32768, -32768), 0);
    EXPECT_EQ(XModel_RebuildQuatW(0, 0, 0), 32767);
    EXPECT_EQ(XModel_RebuildQuatW(0, 0, 23170), 23170);
    XAnimTest desc;
    desc.frames = 2;
    XAnimTestBone bone;
    bone.name = "j";
    bone.flip = true;
    bone.rotKeys = {{-32768, 0, 0}, {100, 0, 0}};
    desc.bones = {bone};
    XAnim *anim = LoadAnim("flip", desc);
    ASSERT_NE(anim, nullptr);
    EXPECT_EQ(anim->randomDataShort[0], 32767); // -(-32768) saturates
}

// An animation whose load runs out of hunk at any allocation, the
// registration included, keeps none of its names once the hunk is cleared;
// so does the stand-in copy of "void" made for a missing one.
TEST_F(AnimTest, AnAnimationLoadOutOfHunkKeepsNoNames)
{
    XAnimTest desc;
    desc.frames = 3;
    XAnimTestBone bone;
    bone.name = "h_bone";
    bone.rotKeys = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    desc.bones = {bone};
    desc.notes = {{"h_note", 1}};
    XFileTest_Write("xanim/hungry", XAnimTest_File(desc));
    desc.bones[0].name = "v_bone";
    desc.notes = {{"v_note", 1}};
    XFileTest_Write("xanim/void", XAnimTest_File(desc));
    const int strings = StringsAfterRunningOut();
    const int arenas = Hunk_UserBlocksInUse();
    for (const char *name : {"hungry", "missing"})
    {
        bool loaded = false;
        for (int at = 0; !loaded; ++at)
        {
            allocationsLeft = at;
            loaded = Guard([&] { ASSERT_NE(XAnim_FindOrLoad(name, RunOutAlloc), nullptr); });
            if (!loaded)
            {
                EXPECT_NE(error.find("Hunk_AllocAlign failed"), std::string::npos) << name << at << ": " << error;
            }
            Hunk_ClearAll();
            EXPECT_EQ(Scr_StringCount(), strings) << name << " " << at;
            EXPECT_EQ(Hunk_UserBlocksInUse(), arenas) << "the load's scratch arena, " << name << " " << at;
        }
    }
}

TEST_F(AnimTest, DefaultCloneHoldsItsOwnNames)
{
    XAnimTest desc;
    desc.frames = 1;
    XAnimTestBone bone;
    bone.name = "j";
    desc.bones = {bone};
    desc.notes = {{"n", 0}};
    XAnim *anim = LoadAnim("void", desc);
    ASSERT_NE(anim, nullptr);
    const int bones = Scr_StringRefCount(Name("j"));
    const int notes = Scr_StringRefCount(Name("n"));
    XAnim *copy = XAnim_CloneDefault(anim, XModel_AllocHunk);
    EXPECT_EQ(copy->names, anim->names);
    EXPECT_EQ(Scr_StringRefCount(Name("j")), bones + 1);
    EXPECT_EQ(Scr_StringRefCount(Name("n")), notes + 1);
    XAnim_ReleaseStrings(copy);
    EXPECT_EQ(Scr_StringRefCount(Name("j")), bones);
    EXPECT_EQ(Scr_StringRefCount(Name("n")), notes);
}

// Around the coarse-table edge a 16-bit track keeps its frames in dataShort
// (up to 64 intervals), then a coarse table of every 256th key and the last
// key in dataShort with the whole list in indices. The calculation's index
// reads the same layout, so it must come out of every case.
TEST_F(AnimTest, TrackLayoutsAtTheCoarseTableEdge)
{
    struct Case
    {
        int keys;
        int shortsPerTrack; // keys - 1 and the frames or the coarse table
        int indicesPerTrack;
    } cases[] = {{64, 65, 0}, {65, 3, 65}, {257, 3, 257}, {258, 4, 258}};
    for (const Case &c : cases)
    {
        XAnimTest desc;
        desc.frames = 600;
        XAnimTestBone bone;
        bone.name = "j";
        bone.is2D = true;
        // Rotation keys on even frames, translation keys on 0 .. keys - 1: the
        // two tracks' frame numbers differ.
        for (int k = 0; k < c.keys; ++k)
        {
            bone.rotKeys.push_back({k});
            bone.rotFrames.push_back(2 * k);
            bone.transKeys.push_back({k & 0xFF, 0, 0});
        }
        desc.bones = {bone};
        XAnim *anim = LoadAnim("edge", desc);
        ASSERT_NE(anim, nullptr) << c.keys << EngineEnv_Printed();
        EXPECT_EQ(anim->dataShortCount, 2 * c.shortsPerTrack) << c.keys;
        EXPECT_EQ(anim->indexCount, 2u * c.indicesPerTrack) << c.keys;
        EXPECT_EQ(anim->dataShort[c.shortsPerTrack - 1], 2 * (c.keys - 1)) << "the last key's frame, " << c.keys;
        EXPECT_NE(anim->trackIndex, nullptr) << c.keys;
    }
}

// A key at right angles to the one before (dot product 0) is on neither
// side: it keeps its sign; only a negative dot product flips a key.
TEST_F(AnimTest, AKeyAtRightAnglesKeepsItsSign)
{
    XAnimTest desc;
    desc.frames = 3;
    XAnimTestBone bone;
    bone.name = "j";
    bone.is2D = true;
    bone.rotKeys = {{0}, {32767}, {0}};
    desc.bones = {bone};
    XAnim *anim = LoadAnim("square", desc);
    ASSERT_NE(anim, nullptr);
    ASSERT_EQ(anim->randomDataShortCount, 6u);
    const int16_t keys[] = {0, 32767, 32767, 0, 0, 32767};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(anim->randomDataShort[i], keys[i]) << i;
}

// The byte stream's count is 16-bit: a file whose frame bytes fill it
// exactly loads, one byte more is refused rather than cut.
TEST_F(AnimTest, TheByteStreamHoldsAtMost65535Bytes)
{
    // 255 bones of 256 generated frame bytes each and their 255 bone numbers.
    XAnimTest full;
    full.frames = 256;
    for (int b = 0; b < 255; ++b)
    {
        XAnimTestBone bone;
        bone.name = "b" + std::to_string(b);
        bone.is2D = true;
        bone.rotKeys.assign(256, {0});
        full.bones.push_back(bone);
    }
    XAnim *anim = LoadAnim("full", full);
    ASSERT_NE(anim, nullptr) << EngineEnv_Printed();
    EXPECT_EQ(anim->dataByteCount, 0xFFFF);
    // One key fewer takes a byte away; a two-key translation adds three.
    XAnimTest over = full;
    over.bones[0].rotKeys.pop_back();
    over.bones[1].transKeys = {{0, 0, 0}, {1, 1, 1}};
    EngineEnv_ClearPrinted();
    EXPECT_EQ(LoadAnim("over", over), nullptr);
    EXPECT_NE(EngineEnv_Printed().find("ERROR: xanim 'over' is too large\n"), std::string::npos)
        << EngineEnv_Printed();
}

// "xanim/<name>" must fit 63 characters: a name of 57 is looked for, one of
// 58 is refused before the file system is asked.
TEST_F(AnimTest, AnimationPathsFitSixtyFourBytes)
{
    const std::string fits(57, 'f'), over(58, 'o');
    EXPECT_EQ(XAnimLoadFile(fits.c_str(), XModel_AllocHunk), nullptr);
    EXPECT_NE(EngineEnv_Printed().find("ERROR: xanim '" + fits + "' not found\n"), std::string::npos);
    XAnimTest desc;
    XFileTest_Write("xanim/" + over, XAnimTest_File(desc));
    EngineEnv_ClearPrinted();
    EXPECT_EQ(XAnimLoadFile(over.c_str(), XModel_AllocHunk), nullptr);
    EXPECT_NE(EngineEnv_Printed().find("ERROR: filename 'xanim/" + std::string(57, 'o') + "' too long\n"),
              std::string::npos)
        << EngineEnv_Printed();
}

// Translations are floats in the file: one that is not a finite number, or a
// range whose far end is not, would put NaN or infinite positions into bones
// and root motion. Such a file is refused, and gives back the names it took.
TEST_F(AnimTest, TranslationsThatAreNotFiniteAreRefused)
{
    XAnimTest good;
    good.frames = 6;
    good.delta = true;
    good.rootTrans.transKeys = {{0, 0, 0}, {255, 0, 0}};
    good.rootTrans.transFrames = {0, 5};
    XAnimTestBone moving;
    moving.name = "finite_j";
    moving.rotKeys = {{0, 0, 0}};
    moving.transKeys = {{1, 1, 1}, {2, 2, 2}};
    moving.transFrames = {0, 5};
    XAnimTestBone fixed = moving;
    fixed.name = "finite_k";
    fixed.constTrans = true;
    fixed.transKeys = {{0, 0, 0}};
    good.bones = {moving, fixed};
    ASSERT_NE(LoadAnim("finite", good), nullptr) << EngineEnv_Printed();
    const int refs = Scr_StringRefCount(Name("finite_j"));

    const float nan = std::nanf(""), inf = INFINITY;
    struct Case
    {
        const char *what;
        void (*spoil)(XAnimTest &, float);
        float value;
    } cases[] = {
        {"moving mins NaN", [](XAnimTest &a, float v) { a.bones[0].mins[1] = v; }, nan},
        {"moving size infinite", [](XAnimTest &a, float v) { a.bones[0].size[2] = v; }, inf},
        {"moving range past the largest float", [](XAnimTest &a, float v) { a.bones[0].size[0] = v; }, 3.0e38f},
        {"16-bit range past the largest float",
         [](XAnimTest &a, float v) {
             a.bones[0].small = false;
             a.bones[0].size[0] = v;
         },
         1.0e34f},
        {"constant minus infinite", [](XAnimTest &a, float v) { a.bones[1].mins[0] = v; }, -inf},
        {"root mins NaN", [](XAnimTest &a, float v) { a.rootTrans.mins[0] = v; }, nan},
        {"root size infinite", [](XAnimTest &a, float v) { a.rootTrans.size[1] = v; }, inf},
    };
    for (const Case &c : cases)
    {
        XAnimTest bad = good;
        c.spoil(bad, c.value);
        EngineEnv_ClearPrinted();
        EXPECT_EQ(LoadAnim("spoilt", bad), nullptr) << c.what;
        EXPECT_NE(EngineEnv_Printed().find("ERROR: xanim 'spoilt' has a translation that is not a finite number\n"),
                  std::string::npos)
            << c.what << ": " << EngineEnv_Printed();
        EXPECT_EQ(Scr_StringRefCount(Name("finite_j")), refs) << c.what;
    }
    // A large range that stays finite loads.
    XAnimTest wide = good;
    wide.bones[0].size[0] = 1.0e36f;
    EXPECT_NE(LoadAnim("wide", wide), nullptr) << EngineEnv_Printed();

    // A record from a zone is taken as it lies: its check says the same.
    XAnim *record = LoadAnim("zoned", good);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->dataIntCount, 9); // the moving bone's mins and size, the constant
    EXPECT_EQ(XAnim_CheckRecord(record, XModel_AllocHunk), nullptr);
    const struct
    {
        const char *what;
        float *at;
        float value;
    } spoilt[] = {
        {"moving mins", &record->dataInt[1], nan},
        {"moving range", &record->dataInt[3], 3.0e38f},
        {"constant", &record->dataInt[8], -inf},
        {"root mins", &record->deltaPart->trans->mins[2], nan},
        {"root range", &record->deltaPart->trans->sizeVec[0], 3.0e38f},
    };
    for (const auto &c : spoilt)
    {
        const float kept = *c.at;
        *c.at = c.value;
        const char *fault = XAnim_CheckRecord(record, XModel_AllocHunk);
        EXPECT_STREQ(fault ? fault : "", "has a translation that is not a finite number") << c.what;
        *c.at = kept;
    }
}

// A bone without the 2D bit and without rotation keys has no rotation: it is
// counted with the unrotated bones and leaves no rotation track to read.
TEST_F(AnimTest, AFullBoneWithoutRotationKeysHasNoRotation)
{
    XAnimTest desc;
    desc.frames = 4;
    XAnimTestBone bare;
    bare.name = "bare";
    bare.transKeys = {{1, 2, 3}, {4, 5, 6}};
    bare.transFrames = {0, 3};
    XAnimTestBone turned;
    turned.name = "turned";
    turned.rotKeys = {{0, 0, 100}, {0, 0, 200}};
    turned.rotFrames = {0, 3};
    desc.bones = {turned, bare};
    XAnim *anim = LoadAnim("bare", desc);
    ASSERT_NE(anim, nullptr) << EngineEnv_Printed();
    EXPECT_EQ(anim->boneCount[XANIM_ROT_NONE], 1);
    EXPECT_EQ(anim->boneCount[XANIM_ROT_FULL], 1);
    EXPECT_STREQ(Scr_StringText(anim->names[0]), "bare");
    EXPECT_EQ(anim->dataShortCount, 2); // the two animated tracks' key counts
    EXPECT_EQ(anim->randomDataShortCount, 8u);
    EXPECT_NE(anim->trackIndex, nullptr);
}
