// The load switch and the end of a zone load: entries of kinds that carry no
// zone data, string-table entries of every stored form, and the code zone's
// flag set by the name of the zone loaded. Every zone is written by the
// test-support zone writer with its blocks exactly as full as it placed
// them, so an entry that consumed bytes it should not would misplace the
// walk of the entries after it.
#include "database/db_load.h"
#include "database/db_registry.h"
#include "database/db_stream.h"
#include "database/db_records.h"
#include "database/db_zone.h"
#include "player/bg_weapons.h"
#include "animation/xmodel.h"
#include "collision/cm_world.h"
#include "effects/fx.h"
#include "physics/phys_preset.h"
#include "renderer/device/r_material.h"
#include "sound/snd.h"
#include "tests/database/db_zone_fixture.h"
#include "tests/support/zone_writer.h"
#include "universal/com_error.h"
#include "universal/dvar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
class DbSwitch : public DbZoneFixture
{
public:
    DbSwitch() : DbZoneFixture("db_switch_test") {}

    static const char *Localized(const char *key)
    {
        const AssetHeader h = DB_ResolveAssetHeader(ASSET_TYPE_LOCALIZE_ENTRY, key);
        return h.localize ? h.localize->value : nullptr;
    }

    // Loads the zone expecting a kind 1 error that holds detail.
    void ExpectRefused(const char *name, const std::string &detail)
    {
        EXPECT_FALSE(Com_Guarded([&] { DB_LoadZone(name, 4); }));
        EXPECT_NE(std::string(Com_ErrorMessage()).find(detail), std::string::npos) << Com_ErrorMessage();
        EXPECT_FALSE(DB_IsZoneLoaded(name));
        Com_RecoverFromError();
    }
};

// The kinds that never have zone data, whatever their entry stores (the
// forms that would make a loaded kind read a record), leave the stream where
// it was: the localized texts listed between them load from where the
// writer put them, and nothing is registered under those kinds.
TEST_F(DbSwitch, KindsWithoutZoneDataConsumeNothing)
{
    const int kinds[] = {ASSET_TYPE_XMODELPIECES, ASSET_TYPE_UI_MAP, ASSET_TYPE_SNDDRIVER_GLOBALS,
                         ASSET_TYPE_AITYPE,       ASSET_TYPE_MPTYPE, ASSET_TYPE_CHARACTER,
                         ASSET_TYPE_XMODELALIAS};
    const uint32_t forms[] = {ZW_FOLLOWS, ZW_ALIAS, ZoneWriter::Enc(ZW_VIRTUAL, 0)};
    std::vector<ZwAsset> assets;
    for (const int kind : kinds)
    {
        for (const uint32_t form : forms)
            assets.push_back({kind, form});
        assets.push_back({ASSET_TYPE_LOCALIZE_ENTRY, ZW_FOLLOWS});
    }
    // A null entry of a loaded kind is skipped the same way.
    assets.push_back({ASSET_TYPE_WEAPON, ZW_NULL});
    assets.push_back({ASSET_TYPE_STRINGTABLE, ZW_NULL});
    assets.push_back({ASSET_TYPE_LOCALIZE_ENTRY, ZW_FOLLOWS});

    ZoneWriter w;
    w.Begin({}, assets);
    int texts = 0;
    for (const ZwAsset &a : assets)
    {
        if (a.type == ASSET_TYPE_LOCALIZE_ENTRY)
        {
            w.Localize({"value " + std::to_string(texts)}, {"KEY_" + std::to_string(texts)});
            ++texts;
        }
    }
    Put("nodata", w.Finish());
    LoadOk("nodata");

    for (int k = 0; k < texts; ++k)
    {
        const std::string key = "KEY_" + std::to_string(k);
        EXPECT_STREQ(Localized(key.c_str()), ("value " + std::to_string(k)).c_str()) << key;
    }
    for (const int kind : kinds)
        EXPECT_EQ(DB_ListAssetsOfType(kind, nullptr), 0) << DB_AssetTypeName(kind);
    EXPECT_EQ(DB_ListAssetsOfType(ASSET_TYPE_WEAPON, nullptr), 0);
    EXPECT_EQ(DB_ListAssetsOfType(ASSET_TYPE_STRINGTABLE, nullptr), 0);
}

// A string table has no alias form: its entry stored as -2 decodes to block
// 15 and is refused, as is an offset that names no string table (here the
// record of a raw file). Read in the asset array's block with no temp
// bracket, an inline table is registered and a later offset shares it.
TEST_F(DbSwitch, StringTableEntriesOfEveryStoredForm)
{
    {
        ZoneWriter w;
        w.Begin({}, {{ASSET_TYPE_STRINGTABLE, ZW_ALIAS}});
        w.StringTable("aliased.csv", 1, 1, {{"a"}});
        Put("st_alias", w.Finish());
        ExpectRefused("st_alias", "names block 15");
    }
    {
        // The offset of a raw file's name text, placed before the entry.
        std::string bytes;
        uint32_t name = 0;
        for (int pass = 0; pass < 2; ++pass)
        {
            ZoneWriter w;
            w.Begin({}, {{ASSET_TYPE_RAWFILE, ZW_FOLLOWS}, {ASSET_TYPE_STRINGTABLE, pass ? name : ZW_NULL}});
            w.RawFile("r.cfg", "abc", 3);
            name = w.lastText;
            bytes = w.Finish();
        }
        Put("st_wrong", bytes);
        ExpectRefused("st_wrong", "names no record loaded before it");
    }
    {
        uint32_t table = 0;
        std::string bytes;
        for (int pass = 0; pass < 2; ++pass)
        {
            ZoneWriter w;
            w.Begin({}, {{ASSET_TYPE_STRINGTABLE, ZW_FOLLOWS},
                         {ASSET_TYPE_STRINGTABLE, pass ? table : ZW_NULL},
                         {ASSET_TYPE_LOCALIZE_ENTRY, ZW_FOLLOWS}});
            table = w.StringTable("mp/table.csv", 2, 2, {{"a"}, {"b"}, {"c"}, {"d"}});
            w.Localize({"after"}, {"AFTER_TABLES"});
            bytes = w.Finish();
        }
        Put("st_shared", bytes);
        LoadOk("st_shared");
        const StringTable *t = DB_ResolveAssetHeader(ASSET_TYPE_STRINGTABLE, "mp/table.csv").stringTable;
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->columnCount, 2);
        ASSERT_EQ(t->rowCount, 2);
        EXPECT_STREQ(t->values[0], "a");
        EXPECT_STREQ(t->values[3], "d") << "row-major, walked in index order";
        EXPECT_EQ(DB_ListAssetsOfType(ASSET_TYPE_STRINGTABLE, nullptr), 1) << "an offset entry registers nothing";
        EXPECT_STREQ(Localized("AFTER_TABLES"), "after");
    }
}

// A "game_map_sp" record with no nodes whose node tree is a chain of inner
// trees, each bringing its first child inline (the second is null), ended by
// a leaf: depth trees in all.
std::string GameMapChainZone(int depth)
{
    ZoneWriter w;
    w.Begin({}, {{ASSET_TYPE_GAMEWORLD_SP, ZW_FOLLOWS}});
    w.BeginAssetRecord(false);
    ZwStoredRecord map(44);
    map.U32(0, ZW_FOLLOWS);
    map.U32(36, 1);
    map.U32(40, ZW_FOLLOWS);
    w.Bytes(map.bytes.data(), map.bytes.size());
    w.Push(ZW_VIRTUAL);
    w.Text("maps/sp_chain.d3dbsp");
    for (int k = 0; k < depth; ++k)
    {
        const bool leaf = k == depth - 1;
        ZwStoredRecord tree(16);
        tree.U32(0, leaf ? 0xFFFFFFFFu : 0u);
        tree.U32(8, leaf ? 0u : ZW_FOLLOWS);
        w.Align(4);
        w.Bytes(tree.bytes.data(), tree.bytes.size());
    }
    w.EndAssetRecord();
    return w.Finish();
}

// Records nest as deep as their stored pointers say: a chain of node trees
// as deep as the walk allows is walked to its end (and then refused by the
// registry, which keeps no record of the kind in this build); a far deeper
// one is refused with a message before the walk runs out of stack.
TEST_F(DbSwitch, NodeTreesNestedTooDeepAreRefused)
{
    Put("sp_deep_ok", GameMapChainZone(64));
    ExpectRefused("sp_deep_ok", "'game_map_sp'");
    Put("sp_deep_65", GameMapChainZone(65));
    ExpectRefused("sp_deep_65", "records nest deeper than ZONE_MAX_RECORD_DEPTH (64)");
    Put("sp_deep", GameMapChainZone(200000));
    ExpectRefused("sp_deep", "records nest deeper than ZONE_MAX_RECORD_DEPTH (64)");
}

// A water entry named by an offset shares the set-up loaded inline before it
// and does not compact it a second time: 16 x 16 becomes 8 x 8 once.
TEST_F(DbSwitch, WaterNamedByOffsetIsNotDownsampledAgain)
{
    Dvar_DeclareInt("r_picmip_water", 0, -64, 64, 0, "");
    Dvar_SetFromConsole("r_picmip_water", "1");
    const ZwWater water{16, 16, nullptr};
    uint32_t waterRef = 0;
    std::string bytes;
    for (int pass = 0; pass < 2; ++pass)
    {
        ZoneWriter w;
        w.Begin({}, {{ASSET_TYPE_MATERIAL, ZW_FOLLOWS}, {ASSET_TYPE_MATERIAL, ZW_FOLLOWS}});
        ZwMaterial sea;
        sea.name = "mc/sea";
        sea.textures = {{0, MATERIAL_TEXTURE_WATER, ZW_FOLLOWS, nullptr, &water}};
        w.Material(sea);
        // The 68-byte set-up lies directly before its 4-aligned entries.
        waterRef = w.lastWaterEntries - 68;
        ZwMaterial bay;
        bay.name = "mc/bay";
        bay.textures = {{0, MATERIAL_TEXTURE_WATER, pass ? waterRef : ZW_NULL}};
        w.Material(bay);
        bytes = w.Finish();
    }
    Put("waters", bytes);
    LoadOk("waters");
    const Material *sea = Get<Material>(ASSET_TYPE_MATERIAL, "mc/sea");
    const Material *bay = Get<Material>(ASSET_TYPE_MATERIAL, "mc/bay");
    ASSERT_TRUE(sea && bay);
    const MaterialWaterDef *def = sea->textureTable[0].u.water;
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(bay->textureTable[0].u.water, def);
    EXPECT_EQ(def->M, 8);
    EXPECT_EQ(def->N, 8);
    EXPECT_EQ(def->H0[8 + 1].real, static_cast<float>(2 * 16 + 2)) << "row 1, column 1 of the compacted grid";
}

// Runs of fields of one kind that the stream brings in the layout's order:
// each field written with a value of its own must land in its own member,
// which a walk that took two of them in the other order would swap.
TEST_F(DbSwitch, TextRunsLandInTheirOwnFields)
{
    ZwFx impact, death, emitted;
    impact.name = "fx/impact";
    death.name = "fx/death";
    emitted.name = "fx/emitted";
    ZwFx main;
    main.name = "fx/main";
    main.counts[0] = 1;
    ZwFxElem elem;
    elem.type = 2;
    elem.visualCount = 0;
    elem.effectOnImpact = impact.name;
    elem.effectOnDeath = death.name;
    elem.effectEmitted = emitted.name;
    main.elems = {elem};

    // Every text field of a weapon after its name, in the layout's order.
    struct WeaponText
    {
        int at;
        const char *WeaponDef::*member;
    };
    const WeaponText weaponTexts[] = {
        {4, &WeaponDef::displayName},          {8, &WeaponDef::AIOverlayDescription},
        {212, &WeaponDef::modeName},           {804, &WeaponDef::ammoName},
        {812, &WeaponDef::clipName},           {832, &WeaponDef::sharedAmmoCapName},
        {1340, &WeaponDef::altWeapon},         {1900, &WeaponDef::aiVsAiAccuracyGraph},
        {1904, &WeaponDef::aiVsPlayerAccuracyGraph}, {2012, &WeaponDef::useHintString},
        {2016, &WeaponDef::dropHintString},    {2036, &WeaponDef::script},
        {2152, &WeaponDef::fireRumble},        {2156, &WeaponDef::meleeImpactRumble},
    };
    ZwWeapon weapon;
    weapon.name = "ordered_mp";
    for (const WeaponText &t : weaponTexts)
        weapon.texts.push_back({t.at, "text_" + std::to_string(t.at)});
    for (int k = 0; k < WEAPON_VIEW_ANIM_COUNT; ++k)
        weapon.texts.push_back({80 + 4 * k, "anim_" + std::to_string(k)});

    ZwMenu menu;
    menu.name = "ordered_menu";
    menu.font = "text_156";
    menu.onOpen = "text_196";
    menu.onClose = "text_200";
    menu.onEsc = "text_204";
    menu.keys = {{27, "text_208"}};
    menu.visible = {ZwExpr{1, 2, "text_216"}};
    menu.allowedBinding = "text_220";
    menu.soundLoop = "text_224";
    // An item's key handler and the text after it (276, 280).
    ZwItem item;
    item.name = "ordered_item";
    item.type = ITEM_TYPE_OWNERDRAW_NONE;
    item.keys = {{13, "item_276"}};
    item.enableDvar = "item_280";
    menu.items = {item};

    // An alias's four texts, and the two texts of a sound file of type 0
    // (opened by name: no asset).
    ZwAlias alias;
    alias.name = "text_0";
    alias.subtitle = "text_4";
    alias.secondary = "text_8";
    alias.chain = "text_12";
    alias.fileType = 0;
    alias.dir = "text_16_4";
    alias.file = "text_16_8";
    alias.speakerMap = false;

    ZoneWriter w;
    // The weapon's script-string arrays are all index 0.
    w.Begin({""}, {{ASSET_TYPE_FX, ZW_FOLLOWS},
                 {ASSET_TYPE_FX, ZW_FOLLOWS},
                 {ASSET_TYPE_FX, ZW_FOLLOWS},
                 {ASSET_TYPE_FX, ZW_FOLLOWS},
                 {ASSET_TYPE_WEAPON, ZW_FOLLOWS},
                 {ASSET_TYPE_MENU, ZW_FOLLOWS},
                 {ASSET_TYPE_SOUND, ZW_FOLLOWS}});
    w.Fx(impact);
    w.Fx(death);
    w.Fx(emitted);
    w.Fx(main);
    w.Weapon(weapon);
    w.Menu(menu);
    w.SoundAliasList("ordered_sound", {alias});
    Put("runs", w.Finish());
    LoadOk("runs");

    const FxEffectDef *def = Get<FxEffectDef>(ASSET_TYPE_FX, "fx/main");
    ASSERT_TRUE(def && def->elemDefs);
    EXPECT_EQ(def->elemDefs[0].effectOnImpact, Get<FxEffectDef>(ASSET_TYPE_FX, "fx/impact"));
    EXPECT_EQ(def->elemDefs[0].effectOnDeath, Get<FxEffectDef>(ASSET_TYPE_FX, "fx/death"));
    EXPECT_EQ(def->elemDefs[0].effectEmitted, Get<FxEffectDef>(ASSET_TYPE_FX, "fx/emitted"));

    const WeaponDef *wd = Get<WeaponDef>(ASSET_TYPE_WEAPON, "ordered_mp");
    ASSERT_NE(wd, nullptr);
    for (const WeaponText &t : weaponTexts)
        EXPECT_STREQ(wd->*t.member, ("text_" + std::to_string(t.at)).c_str()) << "stored at " << t.at;
    for (int k = 0; k < WEAPON_VIEW_ANIM_COUNT; ++k)
        EXPECT_STREQ(wd->szXAnims[k], ("anim_" + std::to_string(k)).c_str()) << "animation " << k;

    const MenuDef *m = Get<MenuDef>(ASSET_TYPE_MENU, "ordered_menu");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->font, "text_156");
    EXPECT_STREQ(m->onOpen, "text_196");
    EXPECT_STREQ(m->onClose, "text_200");
    EXPECT_STREQ(m->onESC, "text_204");
    ASSERT_NE(m->onKey, nullptr);
    EXPECT_STREQ(m->onKey->action, "text_208");
    ASSERT_EQ(m->visibleExp.count, 1);
    EXPECT_STREQ(m->visibleExp.tokens[0]->data.text, "text_216");
    EXPECT_STREQ(m->allowedBinding, "text_220");
    EXPECT_STREQ(m->soundName, "text_224");
    ASSERT_EQ(m->itemCount, 1);
    const ItemDef *menuItem = m->items[0];
    ASSERT_TRUE(menuItem && menuItem->onKey);
    EXPECT_STREQ(menuItem->onKey->action, "item_276");
    EXPECT_STREQ(menuItem->enableDvar, "item_280");

    const SoundAliasList *list = DB_ResolveAssetHeader(ASSET_TYPE_SOUND, "ordered_sound").sound;
    ASSERT_TRUE(list && list->head);
    const SoundAlias &a = list->head[0];
    EXPECT_STREQ(a.aliasName, "text_0");
    EXPECT_STREQ(a.subtitle, "text_4");
    EXPECT_STREQ(a.secondaryAliasName, "text_8");
    EXPECT_STREQ(a.chainAliasName, "text_12");
    ASSERT_NE(a.soundFile, nullptr);
    EXPECT_EQ(a.soundFile->type, 0);
    EXPECT_STREQ(a.soundFile->u.streamSnd.dir, "text_16_4");
    EXPECT_STREQ(a.soundFile->u.streamSnd.name, "text_16_8");
    EXPECT_EQ(a.speakerMap, nullptr);
}

// A dynamic entity's objects follow in the layout's order: its destroy
// effect (40) before its pieces (44), then its physics preset (48); each is
// registered at its place in the walk and lands in its own field.
TEST_F(DbSwitch, DynamicEntityObjectsLandInTheirOwnFields)
{
    ZwFx breakFx;
    breakFx.name = "fx/crate_break";
    const ZwPhysPreset preset{"crate_preset", 3.0f, 0.25f, "phys_crate", 0.5f, 0};
    ZwClipMap map;
    map.name = "maps/mp/mp_dyn.d3dbsp";
    map.dynEntFx = &breakFx;
    map.dynEntPreset = &preset;
    ZoneWriter w;
    w.Begin({""}, {{ASSET_TYPE_CLIPMAP_PVS, ZW_FOLLOWS}});
    w.CollisionMap(map);
    Put("mp_dyn", w.Finish());
    LoadOk("mp_dyn");

    const CollisionMap *c = Get<CollisionMap>(ASSET_TYPE_CLIPMAP_PVS, "maps/mp/mp_dyn.d3dbsp");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->dynEnts.dynEntCount[0], 1);
    const DynEntityDef &def = static_cast<const DynEntityDef *>(c->dynEnts.dynEntDefList[0])[0];
    ASSERT_NE(def.destroyFx, nullptr);
    EXPECT_EQ(def.destroyFx, Get<FxEffectDef>(ASSET_TYPE_FX, "fx/crate_break"));
    ASSERT_NE(def.destroyPieces, nullptr);
    EXPECT_STREQ(def.destroyPieces->name, "maps/mp/mp_dyn.d3dbsp_pieces");
    EXPECT_EQ(def.destroyPieces->numpieces, 1);
    ASSERT_NE(def.physPreset, nullptr);
    EXPECT_EQ(def.physPreset, Get<PhysPreset>(ASSET_TYPE_PHYSPRESET, "crate_preset"));
    EXPECT_STREQ(def.physPreset->sndAliasPrefix, "phys_crate");
    EXPECT_EQ(def.health, 250);
}

// The drawing world's two sun materials (384, 388) and its outdoor image
// (540) follow in that order and each lands in its own field.
TEST_F(DbSwitch, WorldSunMaterialsLandInTheirOwnFields)
{
    ZwMaterial sprite, flare;
    sprite.name = "sun/sprite";
    flare.name = "sun/flare";
    const ZwImage outdoor{"outdoor_lookup"};
    ZwWorld world;
    world.name = "maps/mp/mp_sun.d3dbsp";
    world.sunSprite = &sprite;
    world.sunFlare = &flare;
    world.outdoorImage = &outdoor;
    ZoneWriter w;
    w.Begin({""}, {{ASSET_TYPE_GFXWORLD, ZW_FOLLOWS}});
    w.World(world);
    Put("mp_sun", w.Finish());
    LoadOk("mp_sun");
    const GfxWorld *g = Get<GfxWorld>(ASSET_TYPE_GFXWORLD, "maps/mp/mp_sun.d3dbsp");
    ASSERT_NE(g, nullptr);
    ASSERT_TRUE(g->sun.spriteMaterial && g->sun.flareMaterial && g->outdoorImage);
    EXPECT_STREQ(g->sun.spriteMaterial->name, "sun/sprite");
    EXPECT_STREQ(g->sun.flareMaterial->name, "sun/flare");
    EXPECT_STREQ(g->outdoorImage->name, "outdoor_lookup");
}

// The code zone's flag is set by the zone of that name, compared without
// case, and by no other; it goes with the zones.
TEST_F(DbSwitch, CodePostGfxZoneSetsItsFlagByName)
{
    Put("localized_code_post_gfx_mp2", ZoneTest_EmptyZone());
    Put("LOCALIZED_Code_Post_GFX_mp", ZoneTest_EmptyZone());
    ASSERT_FALSE(DB_CodePostGfxLoaded());
    LoadOk("localized_code_post_gfx_mp2");
    EXPECT_FALSE(DB_CodePostGfxLoaded()) << "a longer name is another zone";
    LoadOk("LOCALIZED_Code_Post_GFX_mp");
    EXPECT_TRUE(DB_CodePostGfxLoaded());
    DB_UnloadAllZones();
    EXPECT_FALSE(DB_CodePostGfxLoaded());
}
} // namespace
