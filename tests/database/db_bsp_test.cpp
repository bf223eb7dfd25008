// BSP file access: every version's lump layout, lump errors, the header
// checks, reading through the file system, the lump rewrite, and the primary
// lights with their fix-ups.
#include "database/db_bsp.h"

#include "database/fs.h"
#include "script/scr_string.h"
#include "tests/support/bsp_writer.h"
#include "tests/support/engine_env.h"
#include "tests/support/fs_zip_writer.h"
#include "universal/com_checksum.h"
#include "universal/com_error.h"
#include "universal/com_memory.h"
#include "universal/dvar.h"
#include "universal/threads.h"
#include "win32/sys_clock.h"
#include "win32/sys_critsect.h"
#include "win32/sys_files.h"

#include <gtest/gtest.h>

#include <map>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace
{

class DbBsp : public testing::Test
{
protected:
    void SetUp() override
    {
        EngineEnv_StartCommonServices();
        Sys_UseTestClock(1000);
        Hunk_SetupSized(16 * 1024 * 1024);
    }

    void TearDown() override
    {
        Com_UnloadBsp();
        if (FS_Initialized())
            FS_ShutdownFileSystem();
        Hunk_Shutdown();
        EngineEnv_StopCommonServices();
        Sys_UseRealClock();
    }

    template <typename Fn>
    bool Guard(Fn &&fn)
    {
        return EngineEnv_Guarded(fn, &error);
    }

    bool Read(const std::string &bytes)
    {
        return Guard([&] { Com_ReadBspFromBuffer("maps/mp/t.d3dbsp", bytes.data(), static_cast<int>(bytes.size())); });
    }

    std::string Lump(int number, int elementSize, int *count)
    {
        const void *data = Com_BspLumpElements(number, elementSize, count);
        return data ? std::string(static_cast<const char *>(data), static_cast<size_t>(*count * elementSize)) : "";
    }

    std::string error;
};

TEST_F(DbBsp, EveryVersionReadsByLump)
{
    for (uint32_t version = BSP_MIN_VERSION; version <= BSP_MAX_VERSION; version++)
    {
        SCOPED_TRACE(version);
        const int last = version <= BSP_LAST_TABLE_VERSION ? Com_BspTableLumpCount(version) - 1 : 60;
        ASSERT_TRUE(Read(BspTest_BuildFile(version, {{0, "materials"}, {7, "abcdefgh"}, {last, "last!"}})));
        EXPECT_EQ(Com_BspVersion(), version);
        int count = -1;
        EXPECT_EQ(Lump(0, 1, &count), "materials");
        EXPECT_EQ(Lump(7, 4, &count), "abcdefgh");
        EXPECT_EQ(count, 2);
        EXPECT_EQ(Lump(last, 5, &count), "last!");
        EXPECT_EQ(Com_BspLumpElements(3, 4, &count), nullptr); // empty
        EXPECT_EQ(count, 0);
        EXPECT_EQ(Com_BspLumpElements(last + 1, 4, &count), nullptr); // absent
        EXPECT_EQ(count, 0);
        EXPECT_EQ(Com_BspLumpElements(-1, 4, &count), nullptr); // no lump has a negative number
        EXPECT_EQ(count, 0);
    }
    EXPECT_EQ(Com_BspTableLumpCount(6), 41);
    EXPECT_EQ(Com_BspTableLumpCount(8), 42);
    EXPECT_EQ(Com_BspTableLumpCount(12), 43);
    EXPECT_EQ(Com_BspTableLumpCount(15), 44);
    EXPECT_EQ(Com_BspTableLumpCount(17), 46);
    EXPECT_EQ(Com_BspTableLumpCount(18), 47);
}

TEST_F(DbBsp, DirectoryPaddingAndChecksum)
{
    const std::string file = BspTest_BuildFile(22, {{2, "12345"}, {9, "ABCDEFGH"}});
    ASSERT_TRUE(Read(file));
    int count = 0;
    const char *first = static_cast<const char *>(Com_BspLumpElements(2, 1, &count));
    const char *second = static_cast<const char *>(Com_BspLumpElements(9, 1, &count));
    EXPECT_EQ(second - first, 8); // 5 bytes padded to 8
    EXPECT_EQ(Com_GetBspView()->checksum, Crc32_Update(0, file.data(), file.size()));
    EXPECT_STREQ(Com_GetBspView()->name, "maps/mp/t.d3dbsp");
    Com_UnloadBsp();
    EXPECT_STREQ(Com_GetBspView()->name, "");
    EXPECT_FALSE(Com_IsBspLoaded());
}

TEST_F(DbBsp, LumpErrors)
{
    ASSERT_TRUE(Read(BspTest_BuildFile(22, {{3, "0123456789"}})));
    int count = 0;
    EXPECT_FALSE(Guard([&] { Com_BspLumpElements(3, 4, &count); }));
    EXPECT_EQ(error, "\x15LoadMap: lump 3 has funny size");

    // A directory length reaching past the file, by one byte and by far; the
    // lump rewrite refuses the directory as the read does, before it writes.
    for (const char length : {5, 0x40})
    {
        SCOPED_TRACE(static_cast<int>(length));
        std::string file = BspTest_BuildFile(22, {{3, "0123"}});
        file[16] = length;
        ASSERT_TRUE(Read(file));
        EXPECT_FALSE(Guard([&] { Com_BspLumpElements(3, 1, &count); }));
        EXPECT_EQ(error, "\x15LoadMap: lump 3 extends past end of file");
        ASSERT_TRUE(Read(file));
        EXPECT_FALSE(Guard([] { Com_SaveBspLump("probe", 5); }));
        EXPECT_EQ(error, "\x15LoadMap: lump 3 extends past end of file");
    }
}

TEST_F(DbBsp, HeaderChecks)
{
    const std::string good = BspTest_BuildFile(22, {{0, "x"}});
    std::string badMagic = good;
    badMagic[0] = 'X';
    std::string badVersion = good;
    badVersion[4] = 23;
    std::string oldVersion = good;
    oldVersion[4] = 5;
    std::string hugeDirectory = good;
    hugeDirectory[11] = static_cast<char>(0x7F);
    const std::string shortTable = BspTest_BuildFile(18, {}).substr(0, 100);
    // One byte short of the header, of the directory's header, and of the
    // directory's one entry.
    const std::string shortHeader = good.substr(0, 7);
    const std::string shortDirectoryHeader = good.substr(0, 11);
    const std::string shortEntry = good.substr(0, 19);
    for (const std::string &bytes : {badMagic, badVersion, oldVersion, hugeDirectory, shortTable, std::string("IB"),
                                     shortHeader, shortDirectoryHeader, shortEntry})
    {
        EXPECT_FALSE(Read(bytes));
        EXPECT_EQ(error, "EXE_ERR_WRONG_MAP_VERSION_NUM\x15maps/mp/t.d3dbsp");
    }
    // A directory exactly whole is read; its lump's missing bytes are the
    // lump's error, not the header's.
    ASSERT_TRUE(Read(good.substr(0, 20))) << error;
    int count = 0;
    EXPECT_FALSE(Guard([&] { Com_BspLumpElements(0, 1, &count); }));
    EXPECT_EQ(error, "\x15LoadMap: lump 0 extends past end of file");
}

TEST_F(DbBsp, ThroughTheFileSystemAndLumpRewrite)
{
    const std::string dir = EngineEnv_EnterTempFolder();
    ASSERT_FALSE(dir.empty());
    const std::string file = BspTest_BuildFile(21, {{0, "mat"}, {41, "probes"}, {39, "ents"}});
    ASSERT_TRUE(FsTest_WriteZip("main/qz_00.qzd", {{"maps/mp/packed.d3dbsp", file}}));
    ASSERT_TRUE(Guard([] { FS_Startup("main"); }));

    EXPECT_FALSE(Guard([] { Com_ReadBspFile("maps/mp/missing.d3dbsp"); }));
    EXPECT_EQ(error, "EXE_ERR_COULDNT_LOAD\x15maps/mp/missing.d3dbsp");

    ASSERT_TRUE(Guard([] { Com_ReadBspFile("maps/mp/packed.d3dbsp"); })) << error;
    EXPECT_EQ(Com_GetBspView()->checksum, Crc32_Update(0, file.data(), file.size()));
    EXPECT_EQ(Com_GetBspView()->size, static_cast<int>(file.size()));

    // A file inside a pack cannot be rewritten.
    EXPECT_FALSE(Guard([] { Com_SaveBspLump("x", 1); }));
    EXPECT_NE(error.find("Failed to open maps/mp/packed.d3dbsp for writing"), std::string::npos) << error;

    // A loose file (in a folder that allows them) is rewritten in place with
    // the probe lump replaced.
    const std::string loosePath = dir + "/devraw/maps/mp/loose.d3dbsp";
    ASSERT_TRUE(FsTest_WriteFile(loosePath, file));
    FS_AddGameFolder(dir.c_str(), "devraw");
    ASSERT_TRUE(Guard([] { Com_ReadBspFile("maps/mp/loose.d3dbsp"); })) << error;
    ASSERT_TRUE(Guard([] { Com_SaveBspLump("new probe data", 14); })) << error;
    EXPECT_FALSE(Com_IsBspLoaded());
    const std::string written = FsTest_ReadFile(loosePath);
    ASSERT_TRUE(Read(written));
    int count = 0;
    EXPECT_EQ(Lump(41, 1, &count), "new probe data");
    EXPECT_EQ(Lump(39, 1, &count), "ents");
    EXPECT_EQ(Lump(0, 1, &count), "mat");
    // Length 0 drops the lump.
    ASSERT_TRUE(Guard([] { Com_ReadBspFile("maps/mp/loose.d3dbsp"); })) << error;
    ASSERT_TRUE(Guard([] { Com_SaveBspLump(nullptr, 0); })) << error;
    ASSERT_TRUE(Read(FsTest_ReadFile(loosePath)));
    EXPECT_EQ(Com_BspLumpElements(41, 1, &count), nullptr);
    EXPECT_EQ(Lump(39, 1, &count), "ents");

    FS_ShutdownFileSystem();
    ASSERT_TRUE(EngineEnv_LeaveTempFolder());
}

BspTestLight Light(int type, float outer, float inner, float rotationLimit, const char *name)
{
    BspTestLight light{};
    light.type = type;
    light.canUseShadowMap = 1;
    light.exponent = 3;
    light.color[0] = 1.0f;
    light.dir[2] = -1.0f;
    light.origin[2] = 100.0f;
    light.radius = 500.0f;
    light.cosHalfFovOuter = outer;
    light.cosHalfFovInner = inner;
    light.rotationLimit = rotationLimit;
    light.translationLimit = 4.0f;
    light.defName = name;
    return light;
}

// The fixed table's lumps are checked as the directory's are: an offset and
// length whose 32-bit sum wraps past zero, or a length one byte past the
// file, reach past its end; a lump that ends on the file's last byte reads.
TEST_F(DbBsp, TableLumpsPastTheEnd)
{
    const std::string good = BspTest_BuildFile(18, {{7, "abcd"}, {9, "wxyz"}});
    const size_t entry = 8 + 8 * 9; // lump 9's {length, offset}, its data last in the file
    auto patched = [&](uint32_t length, uint32_t offset) {
        std::string file = good;
        for (int b = 0; b < 4; b++)
        {
            file[entry + b] = static_cast<char>(length >> (8 * b));
            file[entry + 4 + b] = static_cast<char>(offset >> (8 * b));
        }
        return file;
    };
    const uint32_t size = static_cast<uint32_t>(good.size());
    const struct
    {
        const char *what;
        std::string file;
        const char *text; // expected lump bytes; null: the error
    } cases[] = {
        {"ends on the last byte", patched(4, size - 4), "wxyz"},
        {"one byte past", patched(5, size - 4), nullptr},
        {"offset wraps the sum", patched(8, 0xFFFFFFFCu), nullptr},
        {"offset past the file", patched(1, size), nullptr},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Read(c.file)) << error;
        int count = -1;
        EXPECT_EQ(Lump(7, 4, &count), "abcd") << "the other lumps read";
        std::string bytes;
        const bool ok = Guard([&] { bytes = Lump(9, 1, &count); });
        if (c.text)
        {
            EXPECT_TRUE(ok) << error;
            EXPECT_EQ(bytes, c.text);
        }
        else
        {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, "\x15LoadMap: lump 9 extends past end of file");
        }
    }
}

// Primary lights written in the other layout's record size do not divide
// into the version's records.
TEST_F(DbBsp, PrimaryLightsOfTheWrongRecordSize)
{
    const std::vector<BspTestLight> two = {Light(1, 0, 0, 0, ""), Light(2, 0.5f, 0.9f, 1.0f, "spot")};
    const struct
    {
        uint32_t version;
        uint32_t writtenAs;
    } cases[] = {{16, 22}, {22, 15}, {17, 16}};
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.version);
        ASSERT_TRUE(Read(BspTest_BuildFile(c.version, {{LUMP_PRIMARY_LIGHTS, BspTest_PrimaryLightLump(c.writtenAs, two)}})));
        EXPECT_FALSE(Guard([] { Com_LoadWorld("wrong"); }));
        EXPECT_EQ(error, "\x15LoadMap: lump 43 has funny size");
    }
}

TEST_F(DbBsp, PrimaryLightsWithFixUps)
{
    // Before version 15: two default lights.
    ASSERT_TRUE(Read(BspTest_BuildFile(14, {})));
    CommonMapData *world = nullptr;
    ASSERT_TRUE(Guard([&] { world = Com_LoadWorld("old"); }));
    ASSERT_EQ(world->primaryLightCount, 2u);
    EXPECT_EQ(world->primaryLights[0].type, 0);
    EXPECT_EQ(world->primaryLights[1].type, 1);
    EXPECT_EQ(world->primaryLights[1].radius, 0.0f);
    EXPECT_EQ(world->isInUse, 1);
    EXPECT_STREQ(world->name, "old");

    // Versions 15 and 16: no shadow map flag, rotation limit 1, no translation.
    const std::vector<BspTestLight> v15 = {Light(1, 0, 0, 0, "ignored"), Light(2, 0.5f, 0.9f, 0, "spot")};
    ASSERT_TRUE(Read(BspTest_BuildFile(15, {{LUMP_PRIMARY_LIGHTS, BspTest_PrimaryLightLump(15, v15)}})));
    ASSERT_TRUE(Guard([&] { world = Com_LoadWorld("v15"); }));
    const PrimaryLight &spot15 = world->primaryLights[1];
    EXPECT_EQ(spot15.type, 2);
    EXPECT_EQ(spot15.canUseShadowMap, 0);
    EXPECT_EQ(spot15.exponent, 3);
    EXPECT_EQ(spot15.rotationLimit, 1.0f);
    EXPECT_EQ(spot15.translationLimit, 0.0f);
    EXPECT_EQ(spot15.cosHalfFovExpanded, 0.5f);
    EXPECT_EQ(spot15.cosHalfFovInner, 0.9f);
    EXPECT_EQ(spot15.origin[2], 100.0f);
    EXPECT_STREQ(spot15.defName, "spot");
    EXPECT_EQ(world->primaryLights[0].defName, nullptr);

    // Versions 17 to 22.
    const std::string longName(80, 'n'); // longer than the record holds
    const std::vector<BspTestLight> v22 = {
        Light(0, 0, 0, 0, ""),
        Light(2, 0.5f, 0.4f, 1.0f, "a"),         // inner not above outer: raised
        Light(2, 0.5f, 0.9f, -0.6f, "a"),        // rotation past -outer: expanded -1
        Light(4, 0.8f, 0.9f, 0.6f, longName.c_str()), // expanded from the angle sum
    };
    ASSERT_TRUE(Read(BspTest_BuildFile(22, {{LUMP_PRIMARY_LIGHTS, BspTest_PrimaryLightLump(22, v22)}})));
    ASSERT_TRUE(Guard([&] { world = Com_LoadWorld("v22"); }));
    ASSERT_EQ(world->primaryLightCount, 4u);
    const PrimaryLight *lights = world->primaryLights;
    EXPECT_EQ(lights[1].canUseShadowMap, 1);
    EXPECT_FLOAT_EQ(lights[1].cosHalfFovInner, 0.5f * 0.75f + 0.25f);
    EXPECT_EQ(lights[1].cosHalfFovExpanded, 0.5f);
    EXPECT_EQ(lights[2].cosHalfFovExpanded, -1.0f);
    EXPECT_FLOAT_EQ(lights[3].cosHalfFovExpanded, Com_CosOfAngleSum(0.8f, 0.6f));
    EXPECT_EQ(lights[3].translationLimit, 4.0f);
    EXPECT_EQ(lights[1].defName, lights[2].defName); // the same name shares its text
    EXPECT_EQ(std::string(lights[3].defName), std::string(64, 'n'));

    // Fewer than two lights.
    ASSERT_TRUE(Read(BspTest_BuildFile(17, {{LUMP_PRIMARY_LIGHTS, BspTest_PrimaryLightLump(17, {v22[1]})}})));
    EXPECT_FALSE(Guard([&] { Com_LoadWorld("one"); }));
    EXPECT_EQ(error, "no primary lights in bsp\n");
}

// Lights of one definition share one text however many lights the level
// holds; names that only begin alike, or are cut by the record, do not.
TEST_F(DbBsp, ManyLightsShareTheirDefinitionsTexts)
{
    const std::string full(80, 'd'); // cut to the record's 64 bytes
    const std::string cut(64, 'd');
    const char *const names[] = {"spot", "spo", "spots", full.c_str(), cut.c_str()};
    std::vector<BspTestLight> lights = {Light(1, 0, 0, 0, "")};
    std::vector<std::string> expected = {""};
    for (int i = 0; i < 4000; i++)
    {
        const std::string name = i % 2 ? names[i / 2 % 5] : "unique" + std::to_string(i);
        lights.push_back(Light(2, 0.5f, 0.9f, 1.0f, name.c_str()));
        expected.push_back(name.size() > 64 ? name.substr(0, 64) : name);
    }
    ASSERT_TRUE(Read(BspTest_BuildFile(22, {{LUMP_PRIMARY_LIGHTS, BspTest_PrimaryLightLump(22, lights)}})));
    CommonMapData *world = nullptr;
    ASSERT_TRUE(Guard([&] { world = Com_LoadWorld("many"); }));
    ASSERT_EQ(world->primaryLightCount, lights.size());
    std::map<std::string, const char *> first;
    for (size_t i = 1; i < lights.size(); i++)
    {
        const char *text = world->primaryLights[i].defName;
        ASSERT_NE(text, nullptr) << i;
        EXPECT_EQ(text, expected[i]) << i;
        const auto seen = first.emplace(text, text);
        EXPECT_EQ(seen.first->second, text) << "light " << i << " shares the text of its definition";
    }
    EXPECT_EQ(first.size(), 2000u + 4u) << "the cut name is the 64-character one";
}

TEST_F(DbBsp, PrimaryLightInfluence)
{
    EXPECT_FLOAT_EQ(Com_CosOfAngleSum(1.0f, 0.5f), 0.5f);
    EXPECT_NEAR(Com_CosOfAngleSum(0.5f, 0.5f), -0.5f, 1e-6f); // 60 + 60 degrees

    PrimaryLight light{};
    light.type = 2;
    light.origin[2] = 100.0f;
    light.dir[2] = 1.0f; // d = origin - point, so the cone opens downward
    light.radius = 200.0f;
    light.cosHalfFovOuter = 0.5f;
    light.rotationLimit = 1.0f;
    const Vec3 below = {0, 0, 0}, aside = {150, 0, 90}, far = {0, 0, -150};
    EXPECT_TRUE(Com_PrimaryLightAffectsPoint(&light, below));
    EXPECT_FALSE(Com_PrimaryLightAffectsPoint(&light, aside)); // outside the 60-degree cone
    EXPECT_FALSE(Com_PrimaryLightAffectsPoint(&light, far));   // past the radius
    light.type = 3;
    EXPECT_TRUE(Com_PrimaryLightAffectsPoint(&light, aside));
    light.type = 2;
    light.rotationLimit = -0.6f;
    EXPECT_TRUE(Com_PrimaryLightAffectsPoint(&light, aside));
}

// Cones of 90 degrees and more (wide, or widened by the rotation limit) hold
// the points in front of the light and those behind it within their angle;
// a narrow cone holds nothing behind the light.
TEST_F(DbBsp, WideConesHoldWhatTheirAngleReaches)
{
    const struct
    {
        const char *what;
        float outer;
        float rotationLimit;
        Vec3 point;
        bool affected;
    } cases[] = {
        {"narrow cone, behind", 0.5f, 1.0f, {0, 0, 150}, false},
        {"90 degrees, on the axis", 0.0f, 1.0f, {0, 0, 0}, true},
        {"90 degrees, level with the light", 0.0f, 1.0f, {150, 0, 100}, true},
        {"90 degrees, behind", 0.0f, 1.0f, {0, 0, 150}, false},
        {"120 degrees by rotation, on the axis", 0.5f, 0.5f, {0, 0, 0}, true},
        {"120 degrees by rotation, 107 degrees off the axis", 0.5f, 0.5f, {100, 0, 130}, true},
        {"120 degrees by rotation, straight behind", 0.5f, 0.5f, {0, 0, 150}, false},
        {"120 degrees by rotation, past the radius", 0.5f, 0.5f, {0, 0, -150}, false},
    };
    for (const auto &c : cases)
    {
        PrimaryLight light{};
        light.type = 2;
        light.origin[2] = 100.0f;
        light.dir[2] = 1.0f;
        light.radius = 200.0f;
        light.cosHalfFovOuter = c.outer;
        light.rotationLimit = c.rotationLimit;
        EXPECT_EQ(Com_PrimaryLightAffectsPoint(&light, c.point), c.affected) << c.what;
    }
}

} // namespace
