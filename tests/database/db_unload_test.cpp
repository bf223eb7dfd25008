// Unloading zones: what the renderer made for a zone's technique sets and
// images goes back with it (and the texture-memory totals with the images),
// a map still in use cannot go, and technique sets reach the renderer's
// remap and shader warm-up queue as they load.
#include "collision/cm_public.h"
#include "database/db_bsp.h"
#include "database/db_load.h"
#include "database/db_records.h"
#include "database/db_registry.h"
#include "database/db_zone.h"
#include "player/bg_weapons.h"
#include "renderer/device/r_material.h"
#include "renderer/device/r_zone_assets.h"
#include "renderer/scene/r_scene.h"
#include "script/scr_string.h"
#include "sound/snd.h"
#include "tests/database/db_zone_fixture.h"
#include "tests/support/zone_writer.h"
#include "universal/com_error.h"
#include "universal/dvar.h"
#include "universal/threads.h"
#include "win32/sys_clock.h"
#include "win32/sys_critsect.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
class DbUnload : public DbZoneFixture
{
public:
    DbUnload() : DbZoneFixture("db_unload_test") {}

    void SetUp() override
    {
        DbZoneFixture::SetUp();
        R_ResetTextureMemoryTotals();
        Material_ClearWarmupQueue();
    }
};

const std::vector<std::string> STRINGS = {""};

// A device that hands out numbered objects and records what comes back.
struct FakeDevice
{
    int objects[16] = {};
    int made = 0;
    std::vector<void *> releasedShaders;
    std::vector<void *> releasedTextures;
} s_device;

void *NextObject()
{
    return &s_device.objects[s_device.made++ % 16];
}
bool FakeCreateShader(bool, const uint32_t *, int, void **shader)
{
    *shader = NextObject();
    return true;
}
void *FakeCreateImage(TextureImage *, const LoadedImageData *, const uint8_t *)
{
    return NextObject();
}
void FakeReleaseShader(void *shader)
{
    s_device.releasedShaders.push_back(shader);
}
void FakeReleaseTexture(void *texture)
{
    s_device.releasedTextures.push_back(texture);
}

void UseFakeDevice()
{
    s_device = FakeDevice{};
    DBRendererHooks hooks;
    hooks.createImage = FakeCreateImage;
    hooks.createShader = FakeCreateShader;
    hooks.releaseShader = FakeReleaseShader;
    hooks.releaseTexture = FakeReleaseTexture;
    DB_SetRendererHooks(&hooks);
    Dvar_DeclareBool("r_loadForRenderer", true, 0, "");
    Dvar_DeclareInt("r_rendererInUse", 1, 0, 2, 0, "");
}

ZwTechSet LitSet(const std::string &name)
{
    ZwPass pass;
    pass.vertexShader = {"vs_lit", 1, {0x11}};
    pass.pixelShader = {"ps_lit", 1, {0x22}};
    return ZwTechSet{name, {{7, "lit", {pass, pass}}}};
}

// The code zone's defaults, which the placeholders of an unloaded zone copy.
std::string DefaultsZone()
{
    ZoneWriter w;
    w.Begin(STRINGS, {{ASSET_TYPE_IMAGE, ZW_FOLLOWS}, {ASSET_TYPE_IMAGE, ZW_FOLLOWS},
                      {ASSET_TYPE_TECHNIQUE_SET, ZW_FOLLOWS}});
    w.Image(ZwImage{"$white"});
    w.Image(ZwImage{"stone"});
    w.TechniqueSet(ZwTechSet{"default", {}});
    return w.Finish();
}
} // namespace

TEST_F(DbUnload, ZoneGivesBackItsShadersTexturesAndTextureMemory)
{
    UseFakeDevice();
    Put("code", DefaultsZone());
    // The last image takes the lightmap's texture through its alias slot:
    // written twice, the second time with the slot's offset known.
    uint32_t textureSlot = ZW_NULL;
    for (int pass = 0; pass < 2; ++pass)
    {
        ZoneWriter w;
        w.Begin(STRINGS, {{ASSET_TYPE_IMAGE, ZW_FOLLOWS}, {ASSET_TYPE_IMAGE, ZW_FOLLOWS},
                          {ASSET_TYPE_TECHNIQUE_SET, ZW_FOLLOWS}, {ASSET_TYPE_IMAGE, ZW_FOLLOWS}});
        w.Image(ZwImage{"stone"});
        w.Image(ZwImage{"lm_0", ZW_ALIAS});
        w.TechniqueSet(LitSet("lit"));
        w.Image(ZwImage{"lm_0_copy", textureSlot});
        Put("level", w.Finish());
        ASSERT_EQ(w.slots.size(), 1u);
        textureSlot = w.slots[0];
    }

    LoadOk("code", 1);
    TextureImage *stone = Get<TextureImage>(ASSET_TYPE_IMAGE, "stone");
    void *olderTexture = stone->texture;
    ASSERT_NE(olderTexture, nullptr);
    LoadOk("level", 4);
    ASSERT_EQ(stone, Get<TextureImage>(ASSET_TYPE_IMAGE, "stone")) << "the newer image fills the same record";
    void *newerTexture = stone->texture;
    ASSERT_NE(newerTexture, olderTexture);
    const MaterialTechniqueSet *lit = Get<MaterialTechniqueSet>(ASSET_TYPE_TECHNIQUE_SET, "lit");
    ASSERT_TRUE(lit && lit->techniques[7]);
    std::vector<void *> shaders;
    for (int p = 0; p < 2; ++p)
    {
        shaders.push_back(lit->techniques[7]->passArray[p].vertexShader->shader);
        shaders.push_back(lit->techniques[7]->passArray[p].pixelShader->shader);
    }

    // What the renderer counted for the level's images: a colour map of a
    // counted category and a lightmap, which the totals leave out.
    stone->category = 2;
    stone->cardMemory[0] = 1000;
    stone->cardMemory[1] = 400;
    TextureImage *lightmap = Get<TextureImage>(ASSET_TYPE_IMAGE, "lm_0");
    lightmap->category = 4;
    lightmap->cardMemory[0] = lightmap->cardMemory[1] = 700;
    void *lightmapTexture = lightmap->texture;
    ASSERT_EQ(Get<TextureImage>(ASSET_TYPE_IMAGE, "lm_0_copy")->texture, lightmapTexture);
    R_AccountTextureMemory(0, 6000);
    R_AccountTextureMemory(1, 5400);

    ASSERT_TRUE(Com_Guarded([] { Load(nullptr, 0, 4); })) << Com_ErrorMessage();
    EXPECT_EQ(R_TextureMemoryTotal(0), 5000u);
    EXPECT_EQ(R_TextureMemoryTotal(1), 5000u);
    EXPECT_EQ(s_device.releasedShaders, shaders) << "every shader of the set, each once";
    EXPECT_EQ(s_device.releasedTextures, (std::vector<void *>{newerTexture, lightmapTexture}))
        << "a texture two images share goes back once";
    EXPECT_EQ(stone->texture, olderTexture) << "the older version's texture is untouched";
    EXPECT_TRUE(DB_IsAssetUnavailable(ASSET_TYPE_IMAGE, "lm_0"));

    // An image that gives back more than the totals hold leaves them at 0.
    stone->category = 3;
    stone->cardMemory[0] = 9000;
    stone->cardMemory[1] = 1;
    R_AccountTextureMemory(1, -4000);
    DB_UnloadAllZones();
    EXPECT_EQ(R_TextureMemoryTotal(0), 0u);
    EXPECT_EQ(R_TextureMemoryTotal(1), 999u);
    EXPECT_EQ(s_device.releasedTextures.back(), olderTexture);
}

TEST_F(DbUnload, AZoneThatFailsToLoadGivesBackWhatItMade)
{
    UseFakeDevice();
    Put("code", DefaultsZone());
    LoadOk("code", 1);
    void *kept = Get<TextureImage>(ASSET_TYPE_IMAGE, "stone")->texture;
    // A newer "stone" waits to be linked when the stream ends early.
    ZoneWriter w;
    w.Begin(STRINGS, {{ASSET_TYPE_IMAGE, ZW_FOLLOWS}, {ASSET_TYPE_TECHNIQUE_SET, ZW_FOLLOWS}});
    w.Image(ZwImage{"stone"});
    // The stream's head (size, 0, nine block sizes) and the asset list come first.
    const size_t cut = 4 * 11 + w.list.size() + w.stream.size() + 8;
    w.TechniqueSet(LitSet("lit"));
    ZoneWriter::FinishOptions options;
    options.cutInflated = cut;
    Put("broken", w.Finish(options));
    const int made = s_device.made;
    EXPECT_FALSE(Com_Guarded([] { Load("broken", 4); }));
    ASSERT_EQ(s_device.made, made + 1);
    EXPECT_EQ(s_device.releasedTextures, (std::vector<void *>{&s_device.objects[made]}));
    EXPECT_EQ(Get<TextureImage>(ASSET_TYPE_IMAGE, "stone")->texture, kept);
}

TEST_F(DbUnload, AMapStillInUseCannotGo)
{
    struct Case
    {
        const char *name;
        int type;
        std::function<void(ZoneWriter &)> write;
        std::function<void(void *record)> takeIntoUse;
        std::function<void(void *record)> release;
        const char *refusal;
    };
    const Case cases[] = {
        {"collision", ASSET_TYPE_CLIPMAP_PVS, [](ZoneWriter &w) { w.CollisionMap(ZwClipMap{"maps/mp/mp_a.d3dbsp"}); },
         [](void *record) {
             // What loading the collision world from the zone does.
             cm = *static_cast<CollisionMap *>(record);
             cm.isInUse = 1;
         },
         [](void *) { CM_UnloadMap(); }, "Cannot unload collision while it is in use"},
        {"world", ASSET_TYPE_COMWORLD, [](ZoneWriter &w) { w.ComMap("maps/mp/mp_a.d3dbsp", 2); },
         [](void *record) { static_cast<CommonMapData *>(record)->isInUse = 1; },
         [](void *record) { static_cast<CommonMapData *>(record)->isInUse = 0; },
         "Cannot unload world while it is in use"},
        {"drawing world", ASSET_TYPE_GFXWORLD,
         [](ZoneWriter &w) {
             ZwWorld world;
             world.name = "maps/mp/mp_a.d3dbsp";
             w.World(world);
         },
         [](void *) { R_SetWorldInUse(true); }, [](void *) { R_SetWorldInUse(false); },
         "Cannot unload bsp while it is in use"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        ZoneWriter w;
        w.Begin(STRINGS, {{c.type, ZW_FOLLOWS}});
        c.write(w);
        Put("mp_a", w.Finish());
        LoadOk("mp_a", 4);
        void *record = DB_ResolveAssetHeader(c.type, "maps/mp/mp_a.d3dbsp").data;
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(DB_UnloadAssetRecord(c.type, AssetHeader{record}), nullptr) << "not in use after loading";
        c.takeIntoUse(record);
        EXPECT_EXIT(Load(nullptr, 0, 4), testing::ExitedWithCode(1), c.refusal);
        c.release(record);
        ASSERT_TRUE(Com_Guarded([] { Load(nullptr, 0, 4); })) << Com_ErrorMessage();
        EXPECT_EQ(DB_ListAssetsOfType(c.type, nullptr), 0);
    }
}

TEST_F(DbUnload, CollisionWorldFromAnotherSourceDoesNotHoldTheZone)
{
    ZoneWriter w;
    w.Begin(STRINGS, {{ASSET_TYPE_CLIPMAP_PVS, ZW_FOLLOWS}});
    w.CollisionMap(ZwClipMap{"maps/mp/mp_a.d3dbsp"});
    Put("mp_a", w.Finish());
    LoadOk("mp_a", 4);
    // A collision world read from a level file under the same name.
    static const char bspName[] = "maps/mp/mp_a.d3dbsp";
    cm = CollisionMap{};
    cm.name = bspName;
    cm.isInUse = 1;
    ASSERT_TRUE(Com_Guarded([] { Load(nullptr, 0, 4); })) << Com_ErrorMessage();
    EXPECT_EQ(cm.isInUse, 1);
    CM_UnloadMap();
}

TEST_F(DbUnload, TechniqueSetsReachTheRemapAndTheWarmupQueue)
{
    Dvar_DeclareInt("r_rendererInUse", 1, 0, 2, 0, "");
    Dvar_DeclareBool("r_preloadShaders", false, 0, "");
    ZoneWriter code;
    code.Begin(STRINGS, {{ASSET_TYPE_TECHNIQUE_SET, ZW_FOLLOWS}, {ASSET_TYPE_TECHNIQUE_SET, ZW_FOLLOWS}});
    code.TechniqueSet(ZwTechSet{"default", {}});
    code.TechniqueSet(LitSet("lit"));
    Put("code", code.Finish());
    ZoneWriter level;
    level.Begin(STRINGS, {{ASSET_TYPE_TECHNIQUE_SET, ZW_FOLLOWS}, {ASSET_TYPE_TECHNIQUE_SET, ZW_FOLLOWS}});
    level.TechniqueSet(LitSet("lit"));
    level.TechniqueSet(LitSet("sm2/lit"));
    Put("level", level.Finish());

    // Shader model 3, no preloading: every set draws with itself, nothing queues.
    LoadOk("code", 1);
    MaterialTechniqueSet *def = Get<MaterialTechniqueSet>(ASSET_TYPE_TECHNIQUE_SET, "default");
    MaterialTechniqueSet *lit = Get<MaterialTechniqueSet>(ASSET_TYPE_TECHNIQUE_SET, "lit");
    EXPECT_EQ(def->remappedTechniqueSet, def);
    EXPECT_EQ(lit->remappedTechniqueSet, lit);
    EXPECT_EQ(Material_WarmupQueueLength(), 0);

    // A newer "lit" replaces the kept record's contents when the results are
    // linked; it must not stay unmapped. Preloading queues the level's sets
    // in load order with their warmed byte cleared.
    Dvar_SetFromConsole("r_preloadShaders", "1");
    LoadOk("level", 4);
    ASSERT_EQ(Get<MaterialTechniqueSet>(ASSET_TYPE_TECHNIQUE_SET, "lit"), lit);
    EXPECT_EQ(lit->remappedTechniqueSet, lit);
    MaterialTechniqueSet *sm2Lit = Get<MaterialTechniqueSet>(ASSET_TYPE_TECHNIQUE_SET, "sm2/lit");
    ASSERT_EQ(Material_WarmupQueueLength(), 2);
    EXPECT_EQ(Material_WarmupQueueEntry(0), lit);
    EXPECT_EQ(Material_WarmupQueueEntry(1), sm2Lit);
    EXPECT_EQ(Material_WarmupQueueEntry(2), nullptr);
    EXPECT_EQ(lit->preloaded, 0);
    EXPECT_EQ(def->preloaded, 1) << "the code zone's set was not queued";

    // Shader model 2: a set draws with its "sm2/" variant, or with the
    // database's header for that name (the default's contents) when no zone
    // has it; the variant itself stays as it is. Unloading empties the queue.
    Dvar_SetFromConsole("r_rendererInUse", "0");
    Material_RemapAllTechniqueSets();
    EXPECT_EQ(lit->remappedTechniqueSet, sm2Lit);
    EXPECT_EQ(sm2Lit->remappedTechniqueSet, sm2Lit);
    MaterialTechniqueSet *sm2Default = def->remappedTechniqueSet;
    ASSERT_NE(sm2Default, def);
    EXPECT_STREQ(sm2Default->name, "sm2/default");
    EXPECT_TRUE(DB_IsAssetUnavailable(ASSET_TYPE_TECHNIQUE_SET, "sm2/default"));
    ASSERT_TRUE(Com_Guarded([] { Load(nullptr, 0, 4); })) << Com_ErrorMessage();
    EXPECT_EQ(Material_WarmupQueueLength(), 0);
    EXPECT_EQ(lit->remappedTechniqueSet, sm2Lit) << "the code zone's lit again, still mapped to the kept record";
}

TEST_F(DbUnload, LinksUnloadsAndMaterialsRaiseTheRendererChangeFlags)
{
    for (const char *zone : {"code", "level"})
    {
        ZoneWriter w;
        w.Begin(STRINGS, {{ASSET_TYPE_MATERIAL, ZW_FOLLOWS}});
        ZwMaterial material;
        material.name = zone == std::string("code") ? "$default" : "mc/wall";
        w.Material(material);
        Put(zone, w.Finish());
    }
    struct Step
    {
        const char *name;
        int flags;
        int freeFlags;
    };
    const Step steps[] = {{"code", 1, 0}, {"level", 4, 0}, {nullptr, 0, 4}};
    for (const Step &step : steps)
    {
        SCOPED_TRACE(step.name ? step.name : "unload");
        R_TakeAssetsChanged();
        R_TakeMaterialListChanged();
        ASSERT_TRUE(Com_Guarded([&] { Load(step.name, step.flags, step.freeFlags); })) << Com_ErrorMessage();
        EXPECT_TRUE(R_TakeAssetsChanged());
        EXPECT_TRUE(R_TakeMaterialListChanged());
        EXPECT_FALSE(R_TakeAssetsChanged()) << "taking clears";
    }
    EXPECT_EQ(DB_ListAssetsOfType(ASSET_TYPE_MATERIAL, nullptr), 1) << "the level's material went back to the pool";
}

TEST(WarmupQueue, AFullRingLeavesFurtherSetsOut)
{
    Material_ClearWarmupQueue();
    static MaterialTechniqueSet sets[MATERIAL_WARMUP_QUEUE_SIZE + 1];
    for (MaterialTechniqueSet &set : sets)
    {
        set.preloaded = 1;
        Material_QueueTechniqueSetWarmup(&set);
    }
    ASSERT_EQ(Material_WarmupQueueLength(), MATERIAL_WARMUP_QUEUE_SIZE);
    EXPECT_EQ(Material_WarmupQueueEntry(0), &sets[0]);
    EXPECT_EQ(Material_WarmupQueueEntry(MATERIAL_WARMUP_QUEUE_SIZE - 1), &sets[MATERIAL_WARMUP_QUEUE_SIZE - 1]);
    Material_ClearWarmupQueue();
    EXPECT_EQ(Material_WarmupQueueLength(), 0);
    Material_QueueTechniqueSetWarmup(&sets[MATERIAL_WARMUP_QUEUE_SIZE]);
    EXPECT_EQ(Material_WarmupQueueEntry(0), &sets[MATERIAL_WARMUP_QUEUE_SIZE]);
}

// A zone goes while another zone's asset still points at one of its assets:
// the pointer stays good, holding the default's contents under its own name
// (the prune keeps it, since the other zone's asset refers to it, though no
// lookup marked it), and the zone coming back fills that same record again.
TEST_F(DbUnload, AssetReferredToByAnotherZoneOutlivesItsZone)
{
    auto soundZone = [](const char *name, const char *aliasName) {
        ZwAlias alias;
        alias.name = aliasName;
        alias.speakerMap = false;
        ZoneWriter w;
        w.Begin({}, {{ASSET_TYPE_SOUND, ZW_FOLLOWS}});
        w.SoundAliasList(name, {alias});
        return w.Finish();
    };
    Put("code_sounds", soundZone("null", "null_alias"));
    Put("common_sounds", soundZone("snd_pickup", "pickup_alias"));
    {
        ZoneWriter w;
        w.Begin({""}, {{ASSET_TYPE_WEAPON, ZW_FOLLOWS}});
        ZwWeapon weapon;
        weapon.name = "w_mp";
        weapon.sounds = {{340, "snd_pickup"}};
        w.Weapon(weapon);
        Put("mp_weapons", w.Finish());
    }
    auto load = [](const char *name, int flags, int freeFlags) {
        ASSERT_TRUE(Com_Guarded([&] { Load(name, flags, freeFlags); })) << Com_ErrorMessage();
    };
    load("code_sounds", 2, 0);
    load("common_sounds", 4, 0);
    load("mp_weapons", 8, 0);
    const WeaponDef *weapon = static_cast<const WeaponDef *>(DB_ResolveAssetHeader(ASSET_TYPE_WEAPON, "w_mp").data);
    ASSERT_NE(weapon, nullptr);
    SoundAliasList *held = weapon->pickupSound;
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(held->count, 1);
    EXPECT_STREQ(held->head[0].aliasName, "pickup_alias");
    // Only the mark walk keeps it now, as after the recovery from a dropped level.
    DB_ClearAssetUsedFlags();

    load(nullptr, 0, 4);
    EXPECT_FALSE(DB_IsZoneLoaded("common_sounds"));
    EXPECT_EQ(weapon->pickupSound, held);
    const AssetEntry *entry = DB_FindAssetEntry(ASSET_TYPE_SOUND, "snd_pickup");
    ASSERT_NE(entry, nullptr) << "the placeholder the weapon points at stands";
    EXPECT_EQ(entry->header.sound, held);
    EXPECT_EQ(entry->zoneIndex, 0);
    EXPECT_STREQ(held->aliasName, "snd_pickup");
    ASSERT_EQ(held->count, 1) << "the default's aliases, not the gone zone's";
    EXPECT_STREQ(held->head[0].aliasName, "null_alias");

    load("common_sounds", 4, 0);
    EXPECT_EQ(weapon->pickupSound, held);
    EXPECT_EQ(DB_ResolveAssetHeader(ASSET_TYPE_SOUND, "snd_pickup").sound, held);
    EXPECT_FALSE(DB_IsAssetUnavailable(ASSET_TYPE_SOUND, "snd_pickup"));
    ASSERT_EQ(held->count, 1);
    EXPECT_STREQ(held->head[0].aliasName, "pickup_alias");
}

// A placeholder is a copy of its kind's default as one zone brought it. When
// that zone goes while another version of the default stays, the placeholder
// takes the version that stays instead of keeping pointers into the memory
// of the zone that went; whichever order the two versions came in.
TEST_F(DbUnload, PlaceholdersLeaveAZoneWhoseDefaultGoes)
{
    auto defaultZone = [](const char *text) {
        ZoneWriter w;
        w.Begin({}, {{ASSET_TYPE_STRINGTABLE, ZW_FOLLOWS}});
        w.StringTable("mp/defaultStringTable.csv", 1, 1, {{text}});
        return w.Finish();
    };
    Put("low", defaultZone("low"));
    Put("high", defaultZone("high"));
    const struct
    {
        const char *first;
        int firstFlags;
        const char *second;
        int secondFlags;
        int freeFlags;
        const char *copied; // the default's text the placeholder copies
        const char *stays;  // the version of the zone that stays
    } cases[] = {
        // Made from the lowest version, whose zone then goes.
        {"low", 4, "high", 8, 4, "low", "high"},
        // Made before the lower version came; the zone it was made from goes.
        {"high", 8, "low", 4, 8, "high", "low"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.first);
        auto load = [](const char *name, int flags, int freeFlags) {
            ASSERT_TRUE(Com_Guarded([&] { Load(name, flags, freeFlags); })) << Com_ErrorMessage();
        };
        load(c.first, c.firstFlags, 0);
        const StringTable *placeholder = DB_ResolveAssetHeader(ASSET_TYPE_STRINGTABLE, "mp/gone.csv").stringTable;
        ASSERT_NE(placeholder, nullptr);
        load(c.second, c.secondFlags, 0);
        ASSERT_STREQ(placeholder->values[0], c.copied);
        const char *const *copiedCells = placeholder->values; // lie in the memory of the zone about to go

        load(nullptr, 0, c.freeFlags);
        ASSERT_EQ(DB_ResolveAssetHeader(ASSET_TYPE_STRINGTABLE, "mp/gone.csv").stringTable, placeholder);
        EXPECT_TRUE(DB_IsAssetUnavailable(ASSET_TYPE_STRINGTABLE, "mp/gone.csv"));
        ASSERT_NE(placeholder->values, copiedCells) << "the placeholder still points into the zone that went";
        EXPECT_STREQ(placeholder->values[0], c.stays);
        EXPECT_STREQ(placeholder->name, "mp/gone.csv");
        EXPECT_STREQ(
            DB_ResolveAssetHeader(ASSET_TYPE_STRINGTABLE, "mp/defaultStringTable.csv").stringTable->values[0], c.stays);
        DB_UnloadAllZones();
    }
}

// A zone that fails to load after it brought the lowest version of a kind's
// default takes back the placeholders made from its version; a placeholder
// made before it, from a version that stays, is held by whoever looked it up
// and keeps its record (with the default that stays).
TEST_F(DbUnload, FailedLoadKeepsThePlaceholdersMadeBeforeIt)
{
    {
        ZoneWriter w;
        w.Begin({}, {{ASSET_TYPE_STRINGTABLE, ZW_FOLLOWS}});
        w.StringTable("mp/defaultStringTable.csv", 1, 1, {{"code"}});
        Put("code_tables", w.Finish());
    }
    {
        ZoneWriter w;
        w.Begin({}, {{ASSET_TYPE_STRINGTABLE, ZW_FOLLOWS}, {99, ZW_FOLLOWS}});
        w.StringTable("mp/defaultStringTable.csv", 1, 1, {{"broken"}});
        Put("mp_broken", w.Finish());
    }
    LoadOk("code_tables", 4);
    const StringTable *held = Get<StringTable>(ASSET_TYPE_STRINGTABLE, "mp/held.csv");
    ASSERT_NE(held, nullptr);
    ASSERT_STREQ(held->values[0], "code");

    EXPECT_FALSE(Com_Guarded([] { DB_LoadZoneNow("mp_broken", 2); }));
    Com_ResetErrorStateForTests();
    EXPECT_FALSE(DB_IsZoneLoaded("mp_broken"));
    const AssetEntry *entry = DB_FindAssetEntry(ASSET_TYPE_STRINGTABLE, "mp/held.csv");
    ASSERT_NE(entry, nullptr) << "the placeholder that was handed out stands";
    EXPECT_EQ(entry->header.stringTable, held);
    EXPECT_EQ(Get<StringTable>(ASSET_TYPE_STRINGTABLE, "mp/held.csv"), held);
    EXPECT_STREQ(held->values[0], "code");
    EXPECT_STREQ(held->name, "mp/held.csv");
    EXPECT_STREQ(Get<StringTable>(ASSET_TYPE_STRINGTABLE, "mp/defaultStringTable.csv")->values[0], "code");
}
