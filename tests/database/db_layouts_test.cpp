// Zone layouts of the drawing world, effects, physics presets, light
// definitions, weapons, menus and fonts: zones written by the test-support
// writer load into records that hold the values written, the mark walk
// reaches what they hold, and bad counts are refused.
#include "animation/xmodel.h"
#include "database/db_load.h"
#include "database/db_records.h"
#include "database/db_registry.h"
#include "database/db_zone.h"
#include "physics/phys_preset.h"
#include "player/bg_weapons.h"
#include "renderer/device/r_material.h"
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

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
// Each test builds zone bytes with a ZoneWriter, hands them to Put under a name, loads that name
// with LoadOk or Load, and reads the records back through Get by asset type and name.
class DbLayouts : public DbZoneFixture
{
public:
    DbLayouts() : DbZoneFixture("db_layouts_test") {}
};

// Script strings are stored in a zone as indices into this table, so the order is part of the
// tests: TestModel names its bone by index 1 and TestWeapon uses 1 to 4. Index 0 is the empty
// text, which an unset slot reads as. Zones that hold a model or weapon begin with this table;
// those begun with an empty one hold neither.
const std::vector<std::string> STRINGS = {"", "tag_flash", "tag_clip", "reload_start", "weap_reload"};

// Give either a material or a model and leave the other null. The visual keeps the pointer it is
// given, so the material or model has to outlive the writing of the effect.
ZwFxVisual AssetVisual(const ZwMaterial *material, const ZwModel *model = nullptr)
{
    ZwFxVisual v;
    v.stored = ZW_FOLLOWS;
    v.material = material;
    v.model = model;
    return v;
}

// For sounds and runners, which name their target by text: the marker says that the text itself
// comes after the record.
ZwFxVisual TextVisual(const std::string &text)
{
    ZwFxVisual v;
    v.stored = ZW_FOLLOWS;
    v.text = text;
    return v;
}

// Here the stored word is the value itself and nothing comes after it, unlike the two helpers
// above.
ZwFxVisual PlainVisual(uint32_t bits)
{
    ZwFxVisual v;
    v.stored = bits;
    return v;
}

ZwMaterial TestMaterial(const std::string &name)
{
    ZwMaterial m;
    m.name = name;
    return m;
}

// The single bone is a root bone and takes its name from script string 1, so a zone holding this
// model needs a string table with at least two entries.
ZwModel TestModel(const std::string &name)
{
    ZwModel m;
    m.name = name;
    m.boneCount = 1;
    m.rootBoneCount = 1;
    m.boneNames = {1};
    m.radius = 4;
    return m;
}
} // namespace

// The list given to Begin announces the assets, and the writer calls after it supply the bodies in
// the same order. Images and materials that a light definition or font brings along are not
// listed, yet the loader registers them too.
TEST_F(DbLayouts, PresetsLightDefinitionsAndFontsHoldTheirValues)
{
    ZoneWriter w;
    w.Begin({}, {{ASSET_TYPE_PHYSPRESET, ZW_FOLLOWS},
                 {ASSET_TYPE_PHYSPRESET, ZW_FOLLOWS},
                 {ASSET_TYPE_LIGHT_DEF, ZW_FOLLOWS},
                 {ASSET_TYPE_FONT, ZW_FOLLOWS}});
    ZwPhysPreset crate{"wood_crate", 12.5f, 0.25f, "phys_wood", 0.75f, 1};
    w.PhysPreset(crate);
    // The empty sound prefix is there for the absent case: it comes back as a null pointer, not as
    // an empty text.
    w.PhysPreset({"default", 1, 0.5f, "", 0, 0});
    const ZwImage attenuation{"light_att"};
    w.LightDef({"light_dynamic", ZW_FOLLOWS, &attenuation, 5, 17});
    const ZwMaterial glyphs = TestMaterial("fonts/console_glyphs");
    const ZwMaterial glow = TestMaterial("fonts/console_glow");
    w.Font({"fonts/consolefont", 18, 4, &glyphs, &glow});
    Put("z_small", w.Finish());
    LoadOk("z_small");

    const PhysPreset *preset = Get<PhysPreset>(ASSET_TYPE_PHYSPRESET, "wood_crate");
    ASSERT_TRUE(preset);
    EXPECT_FLOAT_EQ(preset->mass, 12.5f);
    EXPECT_FLOAT_EQ(preset->friction, 0.25f);
    EXPECT_STREQ(preset->sndAliasPrefix, "phys_wood");
    EXPECT_FLOAT_EQ(preset->piecesSpreadFraction, 0.75f);
    EXPECT_EQ(preset->tempDefaultToCylinder, 1);
    EXPECT_EQ(Get<PhysPreset>(ASSET_TYPE_PHYSPRESET, "default")->sndAliasPrefix, nullptr);

    const LightDef *def = Get<LightDef>(ASSET_TYPE_LIGHT_DEF, "light_dynamic");
    ASSERT_TRUE(def && def->attenuationImage);
    EXPECT_STREQ(def->attenuationImage->name, "light_att");
    // The image is looked up by its own name as well, to show that the light definition points at
    // the registered record and not at a private copy.
    EXPECT_EQ(def->attenuationImage, DB_ResolveAssetHeader(ASSET_TYPE_IMAGE, "light_att").image);
    EXPECT_EQ(def->samplerState, 5);
    EXPECT_EQ(def->lmapLookupStart, 17);

    const Font *font = Get<Font>(ASSET_TYPE_FONT, "fonts/consolefont");
    ASSERT_TRUE(font && font->glyphs);
    EXPECT_EQ(font->pixelHeight, 18);
    EXPECT_EQ(font->glyphCount, 4);
    EXPECT_STREQ(font->material->name, "fonts/console_glyphs");
    EXPECT_STREQ(font->glowMaterial->name, "fonts/console_glow");
    // The test gives a glyph count but no glyphs, so these letters, advances and coordinates are
    // the ones the writer fills in. A change to its filling pattern has to be matched here.
    EXPECT_EQ(font->glyphs[3].letter, 35);
    EXPECT_EQ(font->glyphs[3].dx, 11);
    EXPECT_FLOAT_EQ(font->glyphs[2].s1, 0.5f);
}

TEST_F(DbLayouts, EffectsLoadEveryVisualKind)
{
    const ZwMaterial sprite = TestMaterial("gfx/sprite");
    const ZwMaterial mark0 = TestMaterial("gfx/mark_mc");
    const ZwMaterial mark1 = TestMaterial("gfx/mark_wc");
    const ZwMaterial cloud0 = TestMaterial("gfx/cloud0");
    const ZwMaterial cloud1 = TestMaterial("gfx/cloud1");
    const ZwModel chunk = TestModel("chunk");

    ZwFx fx;
    fx.name = "impacts/dirt";
    // The three counts add up to the number of elements pushed below, 3 + 4 + 1 = 8. Adding an
    // element means raising one of them.
    fx.counts[0] = 3;
    fx.counts[1] = 4;
    fx.counts[2] = 1;
    // The count is passed apart from the visuals because they can differ: a decal counts pairs, so
    // its count of 1 goes with two materials. With a count of 1 the other types hold their visual
    // in the record itself, while a count of 2 makes it an array.
    auto elem = [](uint8_t type, uint8_t count, std::vector<ZwFxVisual> visuals) {
        ZwFxElem e;
        e.type = type;
        e.visualCount = count;
        e.visuals = std::move(visuals);
        return e;
    };
    fx.elems.push_back(elem(0, 1, {AssetVisual(&sprite)}));                      // material in place
    fx.elems.push_back(elem(5, 1, {AssetVisual(nullptr, &chunk)}));              // model
    fx.elems.push_back(elem(6, 1, {PlainVisual(0x3F800000u)}));                  // light: plain bits
    fx.elems.push_back(elem(8, 1, {TextVisual("dirt_hit")}));                    // sound: text
    fx.elems.push_back(elem(9, 1, {AssetVisual(&mark0), AssetVisual(&mark1)}));  // decal, one pair
    fx.elems.push_back(elem(10, 1, {TextVisual("impacts/dirt")}));               // runner of itself
    fx.elems.push_back(elem(4, 2, {AssetVisual(&cloud0), AssetVisual(&cloud1)})); // an array of two
    // This element has no visuals and carries the optional parts instead: samples, a trail and a
    // named effect. Samples number one more than intervals, so 0 intervals give one velocity
    // sample and 2 give three visibility samples.
    ZwFxElem last = elem(2, 0, {});
    last.velIntervals = 0;
    last.visIntervals = 2;
    last.trail = true;
    last.effectOnImpact = "misc/missing_fx";
    fx.elems.push_back(last);

    ZwFx fallback;
    fallback.name = "misc/missing_fx";
    ZoneWriter w;
    w.Begin(STRINGS, {{ASSET_TYPE_FX, ZW_FOLLOWS}, {ASSET_TYPE_FX, ZW_FOLLOWS}, {ASSET_TYPE_IMPACT_FX, ZW_FOLLOWS}});
    // The fallback is written ahead of the effect that refers to it, so it is already registered
    // when 'impacts/dirt' names it and when the runner needs a placeholder for an effect still
    // being loaded.
    w.Fx(fallback);
    w.Fx(fx);
    ZwFx bullet;
    bullet.name = "impacts/bullet";
    // The bullet effect travels inside the impact table and has no entry in the list given to
    // Begin. It is still found by name below.
    w.ImpactFx("default", &bullet);
    Put("z_fx", w.Finish());
    LoadOk("z_fx");

    const FxEffectDef *def = Get<FxEffectDef>(ASSET_TYPE_FX, "impacts/dirt");
    ASSERT_TRUE(def && def->elemDefs);
    // counts[0] arrives as the looping count and counts[2] as the emission count; the middle one
    // is not checked here.
    EXPECT_EQ(def->elemDefCountLooping, 3);
    EXPECT_EQ(def->elemDefCountEmission, 1);
    const FxElemDef *e = def->elemDefs;
    EXPECT_STREQ(e[0].visuals.instance.material->name, "gfx/sprite");
    EXPECT_STREQ(e[1].visuals.instance.model->name, "chunk");
    // A light's visual has no pointer, so the union's first bytes are read as a float. The bits
    // 0x3F800000 are 1.0 in IEEE single precision.
    EXPECT_FLOAT_EQ(reinterpret_cast<const float &>(e[2].visuals.instance), 1.0f);
    EXPECT_STREQ(e[3].visuals.instance.soundName, "dirt_hit");
    ASSERT_TRUE(e[4].visuals.markArray);
    // The two visuals of the decal become one mark entry with two material slots, in the order
    // they were pushed.
    EXPECT_STREQ(e[4].visuals.markArray[0].materials[0]->name, "gfx/mark_mc");
    EXPECT_STREQ(e[4].visuals.markArray[0].materials[1]->name, "gfx/mark_wc");
    // The runner named its own effect before it was registered: the
    // placeholder it received now holds the effect.
    EXPECT_EQ(e[5].visuals.instance.effectDef, def);
    EXPECT_STREQ(e[6].visuals.array[1].material->name, "gfx/cloud1");
    EXPECT_EQ(e[7].velSamples[0], 1); // one velocity sample for no intervals
    // Three samples of 48 make 144, so index 143 is the last one. Checking the end shows that the
    // whole array was read and that the data after it starts in the right place.
    EXPECT_EQ(e[7].visSamples[3 * 48 - 1], 0x11);
    EXPECT_EQ(e[7].effectOnImpact, Get<FxEffectDef>(ASSET_TYPE_FX, "misc/missing_fx"));
    EXPECT_EQ(e[7].effectOnDeath, nullptr);
    ASSERT_TRUE(e[7].trailDef);
    // The trail was requested with a flag alone, so its vertices and indices are values the writer
    // supplies.
    EXPECT_EQ(e[7].trailDef->vertCount, 2);
    EXPECT_FLOAT_EQ(e[7].trailDef->verts[1].pos[0], -1.5f);
    EXPECT_EQ(e[7].trailDef->inds[3], 1);
    EXPECT_EQ(e[7].sortOrder, 5);

    const FxImpactTable *table = Get<FxImpactTable>(ASSET_TYPE_IMPACT_FX, "default");
    ASSERT_TRUE(table && table->table);
    // One effect was given to the table, and it lands in the first nonflesh slot. A slot far from
    // it has to stay null.
    EXPECT_EQ(table->table[0].nonflesh[0], Get<FxEffectDef>(ASSET_TYPE_FX, "impacts/bullet"));
    EXPECT_EQ(table->table[11].flesh[3], nullptr);

    // The mark walk reaches the materials and the model of the visuals.
    DB_ClearAssetUsedFlags();
    // The flags are cleared before the walk so that a flag found set afterwards can come from the
    // walk alone, not from loading.
    DB_MarkAssetReferences(DB_FindAssetEntry(ASSET_TYPE_FX, "impacts/dirt"));
    for (const char *name : {"gfx/sprite", "gfx/mark_mc", "gfx/mark_wc", "gfx/cloud1"})
        EXPECT_EQ(DB_FindAssetEntry(ASSET_TYPE_MATERIAL, name)->inUse, 1) << name;
    EXPECT_EQ(DB_FindAssetEntry(ASSET_TYPE_XMODEL, "chunk")->inUse, 1);
    // The flags are not cleared again, so this walk adds to the one before. The bullet effect is
    // not referenced by 'impacts/dirt', which is why it proves that the table was followed.
    DB_MarkAssetReferences(DB_FindAssetEntry(ASSET_TYPE_IMPACT_FX, "default"));
    EXPECT_EQ(DB_FindAssetEntry(ASSET_TYPE_FX, "impacts/bullet")->inUse, 1);
}

namespace
{
// A weapon with two sounds sharing one name record, a bounce list, one view
// model, two accuracy graphs and plain words in the first bytes no pointer
// field takes.
ZwWeapon TestWeapon(const ZwModel *gun, const ZwFx *flash, const ZwMaterial *icon)
{
    // The first number of each pair is a byte offset in the stored weapon record, and the tests
    // read the same field by name: 4 is displayName, 84 is szXAnims[1], 804 is ammoName. The
    // model, effect and material are held by pointer and must outlive the writing.
    ZwWeapon wd;
    wd.name = "mp5_mp";
    wd.texts = {{4, "WEAPON_MP5"}, {84, "viewmodel_mp5_idle"}, {212, "auto"}, {804, "9mm"}, {2036, "mp5"},
                {1900, "aivsai_smg"}, {2156, "melee_rumble"}};
    wd.models = {{12, gun}};
    wd.effects = {{332, flash}};
    wd.materials = {{780, icon}};
    // The order matters to the test that uses this weapon: it takes the first name record placed,
    // the one for offset 340, as the target of a second sound field.
    wd.sounds = {{340, "weap_pickup"}, {1736, "weap_ignite"}};
    // Script string fields are two bytes wide, so 216 and 218 are hideTags[0] and hideTags[1]. The
    // second number is an index into STRINGS: 3 is "reload_start" and 4 is "weap_reload".
    wd.scriptStrings = {{216, 1}, {218, 2}, {232, 3}, {264, 4}};
    // Empty names in the bounce list load as null sounds, so entry 3 is the one that gets a list.
    wd.bounce = std::vector<std::string>(29);
    wd.bounce[3] = "grenade_bounce_carpet";
    // Two graphs of different lengths, three knots and one, so that a mixed-up count or array
    // shows in the values read back.
    wd.knots[0] = 3;
    wd.knots[1] = 1;
    // These words are written as they are, with no data behind them: 296 is reticleCenterSize, 300
    // is reticleSideSize and 548 is playerDamage.
    wd.plain = {{296, 32}, {300, 16}, {548, 60}};
    return wd;
}
} // namespace

TEST_F(DbLayouts, WeaponHoldsItsSoundsByNameAndItsPlainFields)
{
    const ZwModel gun = TestModel("viewmodel_mp5");
    ZwFx flash;
    flash.name = "muzzleflashes/mp5";
    const ZwMaterial icon = TestMaterial("hud_mp5");
    {
        // The sounds live in a zone of their own because a weapon refers to sounds by name.
        // "weap_pickup" is a list the weapon should find, and "null" is what the placeholder for
        // an unknown name is made from.
        ZoneWriter w;
        w.Begin({}, {{ASSET_TYPE_SOUND, ZW_FOLLOWS}, {ASSET_TYPE_SOUND, ZW_FOLLOWS}});
        ZwAlias alias;
        alias.speakerMap = false;
        alias.name = "weap_pickup";
        w.SoundAliasList("weap_pickup", {alias});
        alias.name = "null";
        w.SoundAliasList("null", {alias});
        Put("z_sounds", w.Finish());
    }
    {
        ZoneWriter w;
        w.Begin(STRINGS, {{ASSET_TYPE_WEAPON, ZW_FOLLOWS}});
        ZwWeapon wd = TestWeapon(&gun, &flash, &icon);
        // fireSound names the pickup sound's record by offset: the record is
        // the first one the weapon places (at 340), 4-aligned in virtual.
        wd.soundOffsets = {{368, ZW_FOLLOWS}}; // replaced below once the offset is known
        // The offset is known only after the weapon has been laid out, so a copy of the writer is
        // used for a trial run. The copy is taken after Begin, since the asset list and string
        // table push back everything that follows. The result holds for the real run because the
        // extra sound field stores an offset and places no further data.
        ZoneWriter probe = w;
        probe.Weapon(TestWeapon(&gun, &flash, &icon));
        wd.soundOffsets = {{368, probe.soundNames[0]}};
        w.Weapon(wd);
        Put("z_weapon", w.Finish());
    }
    // The sounds go in first, so that the weapon's names meet a list that is already loaded.
    LoadOk("z_sounds", 2);
    LoadOk("z_weapon");

    const WeaponDef *def = Get<WeaponDef>(ASSET_TYPE_WEAPON, "mp5_mp");
    ASSERT_TRUE(def);
    EXPECT_STREQ(def->internalName, "mp5_mp");
    EXPECT_STREQ(def->displayName, "WEAPON_MP5");
    // Fields the test weapon does not mention have to load as null; this one and gunModel[1] stand
    // for them.
    EXPECT_EQ(def->AIOverlayDescription, nullptr);
    EXPECT_STREQ(def->szXAnims[1], "viewmodel_mp5_idle");
    EXPECT_STREQ(def->modeName, "auto");
    EXPECT_STREQ(def->ammoName, "9mm");
    EXPECT_STREQ(def->script, "mp5");
    EXPECT_STREQ(def->meleeImpactRumble, "melee_rumble");
    EXPECT_STREQ(def->gunModel[0]->name, "viewmodel_mp5");
    EXPECT_EQ(def->gunModel[1], nullptr);
    EXPECT_STREQ(def->viewFlashEffect->name, "muzzleflashes/mp5");
    EXPECT_STREQ(def->hudIcon->name, "hud_mp5");
    EXPECT_STREQ(Scr_StringText(def->hideTags[0]), "tag_flash");
    EXPECT_STREQ(Scr_StringText(def->hideTags[1]), "tag_clip");
    EXPECT_STREQ(Scr_StringText(def->hideTags[2]), ""); // index 0 is the zone's first string
    EXPECT_STREQ(Scr_StringText(def->notetrackSoundMapKeys[0]), "reload_start");
    EXPECT_STREQ(Scr_StringText(def->notetrackSoundMapValues[0]), "weap_reload");

    // Sounds by name: a loaded list, the same list through an offset to the
    // first name record, and a name no zone has (the "null" placeholder).
    const SoundAliasList *pickup = DB_ResolveAssetHeader(ASSET_TYPE_SOUND, "weap_pickup").sound;
    EXPECT_EQ(def->pickupSound, pickup);
    // Reaching the same list shows that an offset to a name record is resolved to the sound, not
    // left pointing at the name.
    EXPECT_EQ(def->fireSound, pickup);
    EXPECT_EQ(def->pickupSoundPlayer, nullptr);
    ASSERT_TRUE(def->projIgnitionSound);
    // The placeholder bears the name that was asked for, not "null", so the missing sound can
    // still be told by its name.
    EXPECT_STREQ(def->projIgnitionSound->aliasName, "weap_ignite");
    ASSERT_TRUE(def->bounceSound);
    EXPECT_EQ(def->bounceSound[0], nullptr);
    EXPECT_STREQ(def->bounceSound[3]->aliasName, "grenade_bounce_carpet");

    // Plain fields fill the free bytes in declaration order.
    EXPECT_EQ(def->reticleCenterSize, 32);
    EXPECT_EQ(def->reticleSideSize, 16);
    EXPECT_EQ(def->playerDamage, 60); // the first word after reticleSide at 544
    // The counts come from knots[0] and knots[1] of the test weapon, and both kinds of graph share
    // them: 3 for the first graph and 1 for the second.
    EXPECT_EQ(def->accuracyGraphKnotCount[0], 3);
    EXPECT_EQ(def->baseAccuracyGraphKnotCount[1], 1);
    ASSERT_TRUE(def->accuracyGraphKnots[0] && def->baseAccuracyGraphKnots[0]);
    // The test gives only knot counts, so the knot values are the writer's own. The indices read
    // graph, knot, coordinate: [0][2][0] is the first coordinate of the third knot, the last that
    // graph 0 holds.
    EXPECT_FLOAT_EQ(def->accuracyGraphKnots[0][2][0], 2.0f);
    EXPECT_FLOAT_EQ(def->baseAccuracyGraphKnots[0][1][1], 1917.0f);
    EXPECT_FLOAT_EQ(def->accuracyGraphKnots[1][0][1], 1912.0f);
    // The sight's rates are derived, as for a weapon file: no time given.
    EXPECT_FLOAT_EQ(def->adsTransInRate, 0.0033333334f);
    EXPECT_FLOAT_EQ(def->adsTransOutRate, 0.002f);

    // The mark walk: models, effects, materials, sounds and the three
    // script-string arrays.
    DB_ClearAssetUsedFlags();
    AssetEntry *entry = DB_FindAssetEntry(ASSET_TYPE_WEAPON, "mp5_mp");
    DB_MarkAssetReferences(entry);
    EXPECT_EQ(entry->inUse, 1);
    EXPECT_EQ(DB_FindAssetEntry(ASSET_TYPE_XMODEL, "viewmodel_mp5")->inUse, 1);
    EXPECT_EQ(DB_FindAssetEntry(ASSET_TYPE_FX, "muzzleflashes/mp5")->inUse, 1);
    EXPECT_EQ(DB_FindAssetEntry(ASSET_TYPE_MATERIAL, "hud_mp5")->inUse, 1);
    EXPECT_EQ(DB_FindAssetEntry(ASSET_TYPE_SOUND, "weap_pickup")->inUse, 1);
    // Script strings have no asset entry to flag, so the walk is seen through their user bits
    // instead. One string is taken from each of the three arrays.
    for (const ScrStringId id : {def->hideTags[1], def->notetrackSoundMapKeys[0], def->notetrackSoundMapValues[0]})
        EXPECT_TRUE(Scr_StringUserBits(id) & SCR_STRING_USER_ASSETS);
}

// The sight's rates come from the weapon's times, as the weapon file loader
// derives them: a zone stores only the times.
TEST_F(DbLayouts, WeaponTakesTheSightRatesOfItsTimes)
{
    // Starting from an all-zero record leaves both rates at 0, so the nonzero rates found after
    // loading can only have been derived from the two times: 1 / 250 = 0.004 and 1 / 400 = 0.0025.
    WeaponDef slow{};
    slow.adsTransInTime = 250;
    slow.adsTransOutTime = 400;
    ZoneWriter w;
    w.Begin(STRINGS, {{ASSET_TYPE_WEAPON, ZW_FOLLOWS}});
    // This writes a zone weapon from a loaded-form record. The callback gives the stored word for
    // a model, and 0 means none, which suits a record without models.
    w.WeaponOf(slow, "slow_mp", [](const XModel *, void *) -> uint32_t { return 0; }, nullptr);
    Put("z_sights", w.Finish());
    LoadOk("z_sights");
    const WeaponDef *def = Get<WeaponDef>(ASSET_TYPE_WEAPON, "slow_mp");
    ASSERT_TRUE(def);
    EXPECT_EQ(def->adsTransInTime, 250);
    EXPECT_FLOAT_EQ(def->adsTransInRate, 1.0f / 250);
    EXPECT_FLOAT_EQ(def->adsTransOutRate, 1.0f / 400);
}

// A weapon's ammunition and clip names are lowered for its pools; a zone may
// store them as offsets to texts that belong to other assets, and those keep
// their case.
TEST_F(DbLayouts, WeaponLowersItsPoolNamesWithoutTouchingTextsItShares)
{
    ZoneWriter w;
    w.Begin(STRINGS, {{ASSET_TYPE_LOCALIZE_ENTRY, ZW_FOLLOWS}, {ASSET_TYPE_WEAPON, ZW_FOLLOWS}});
    // The localized entry is written first, and the returned offsets tell where its two texts
    // landed. The weapon can then refer back to texts that are already in place.
    const ZoneWriter::LocalizeRefs refs = w.Localize({"Hello"}, {"MENU_AMMO"});
    ZwWeapon wd;
    wd.name = "shared_mp";
    // The offsets are written as plain words into the pointer fields, 804 for ammoName and 812 for
    // clipName, so the weapon has no texts of its own for them.
    wd.plain = {{804, refs.name}, {812, refs.value}};
    w.Weapon(wd);
    Put("z_shared", w.Finish());
    LoadOk("z_shared");

    const WeaponDef *def = Get<WeaponDef>(ASSET_TYPE_WEAPON, "shared_mp");
    ASSERT_TRUE(def);
    // The names are compared on both sides. Lowering the shared text in place would pass these two
    // checks and fail the ones on the localized entry below.
    EXPECT_STREQ(def->ammoName, "menu_ammo");
    EXPECT_STREQ(def->clipName, "hello");
    const LocalizeEntry *entry = Get<LocalizeEntry>(ASSET_TYPE_LOCALIZE_ENTRY, "MENU_AMMO");
    ASSERT_TRUE(entry);
    EXPECT_STREQ(entry->name, "MENU_AMMO");
    EXPECT_STREQ(entry->value, "Hello");
}

namespace
{
// One menu that covers the forms of item type data: edit field, list box, multiple choice, enum
// dvar and a bare stored word. The edit field comes first on purpose, because other tests cut the
// items down to one and rely on it being "name_field". Both materials may be null.
ZwMenu TestMenu(const std::string &name, const ZwMaterial *background, const ZwMaterial *icon)
{
    ZwMenu m;
    m.name = name;
    m.background = background;
    m.onOpen = "play menu_open";
    m.keys = {{27, "close self"}, {'y', "exec yes"}, {'n', "exec no"}};
    // In an entry the first number is 0 for an operator and 7 for a value. For a value the second
    // number tells text, 2, from an integer, 0. The third entry is a null one and still takes a
    // place in the count.
    m.visible = {{7, 2, "ui_open"}, {0, 0, "", 0x15}, {ZwExpr{0, 0, "", 0, true}}, {7, 0, "", 42}};
    m.dynamicFlags = 4;
    m.blur = 2;
    ZwItem edit;
    edit.name = "name_field";
    edit.type = 4;
    edit.text = "@MENU_NAME";
    edit.editMax = 15;
    edit.keys = {{13, "accept"}};
    edit.dynamicFlags = 6;
    ZwItem list;
    list.name = "server_list";
    list.type = 6;
    list.doubleClick = "join";
    list.selectIcon = icon;
    list.focusSound = "mouse_over";
    list.visible = {{7, 2, "ui_list"}};
    ZwItem multi;
    multi.name = "difficulty";
    multi.type = 12;
    multi.multiTexts = {"Easy", "Hard"};
    ZwItem dvarEnum;
    dvarEnum.name = "enum";
    dvarEnum.type = 13;
    dvarEnum.enumDvar = "ui_gametype";
    ZwItem owner;
    owner.name = "owner";
    owner.type = 5;
    // An item of this type has no type data to load, so the word has to come through unchanged
    // instead of being taken for a pointer.
    owner.storedTypeData = 0x1234;
    m.items = {edit, list, multi, dvarEnum, owner};
    // This adds an empty entry after the real items, so the item count is one higher than the size
    // of the vector: five items load as six, and a menu cut down to one item loads as two.
    m.nullItemEntry = true;
    return m;
}
} // namespace

TEST_F(DbLayouts, MenusLoadItemsOfEveryTypeData)
{
    const ZwMaterial background = TestMaterial("menu_back");
    const ZwMaterial icon = TestMaterial("select_icon");
    const ZwMenu main = TestMenu("main", &background, &icon);
    ZwMenu options = TestMenu("options", nullptr, nullptr);
    options.items.resize(1);
    ZoneWriter w;
    w.Begin({}, {{ASSET_TYPE_MENULIST, ZW_FOLLOWS}});
    // The list brings its menus with it. They are not in the list given to Begin, yet each one is
    // registered as a menu of its own.
    w.MenuList("ui_mp/main.menu", {&main, &options});
    Put("z_ui", w.Finish());
    LoadOk("z_ui");

    const MenuList *list = Get<MenuList>(ASSET_TYPE_MENULIST, "ui_mp/main.menu");
    ASSERT_TRUE(list && list->menus);
    ASSERT_EQ(list->menuCount, 2);
    const MenuDef *menu = Get<MenuDef>(ASSET_TYPE_MENU, "main");
    // Both ways to the menu must end at one record. A list that kept a separate copy would miss a
    // later replacement of the menu.
    EXPECT_EQ(list->menus[0], menu);
    EXPECT_STREQ(list->menus[1]->window.name, "options");
    EXPECT_STREQ(menu->window.background->name, "menu_back");
    EXPECT_FLOAT_EQ(menu->window.rect.x, 10);
    EXPECT_EQ(menu->window.dynamicFlags, 4);
    EXPECT_FLOAT_EQ(menu->blurRadius, 2);
    EXPECT_STREQ(menu->onOpen, "play menu_open");
    // Three key handlers, in stored order.
    const ItemKeyAction *key = menu->onKey;
    for (const char *action : {"close self", "exec yes", "exec no"})
    {
        ASSERT_TRUE(key);
        EXPECT_STREQ(key->action, action);
        key = key->next;
    }
    EXPECT_EQ(key, nullptr);
    // Statements: a value with text, an operator with its words, a null entry, a plain value.
    ASSERT_EQ(menu->visibleExp.count, 4);
    EXPECT_STREQ(menu->visibleExp.tokens[0]->data.text, "ui_open");
    EXPECT_EQ(menu->visibleExp.tokens[1]->type, 0);
    EXPECT_EQ(menu->visibleExp.tokens[1]->data.intValue, 0x15);
    EXPECT_EQ(menu->visibleExp.tokens[2], nullptr);
    EXPECT_EQ(menu->visibleExp.tokens[3]->data.intValue, 42);

    ASSERT_EQ(menu->itemCount, 6);
    ItemDef *const *items = menu->items;
    // The parent has to be the registered menu record. An item pointing at a temporary copy made
    // while loading would hold a stale address.
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(items[k]->parent, menu) << k;
    EXPECT_EQ(items[5], nullptr);
    EXPECT_STREQ(items[0]->text, "@MENU_NAME");
    // The enter text and the test dvar are not set in TestMenu: the writer makes them from the
    // item's name, "name_field" plus a suffix.
    EXPECT_STREQ(items[0]->mouseEnterText, "name_field_enter");
    EXPECT_STREQ(items[0]->dvarTest, "name_field_test");
    EXPECT_EQ(items[0]->mouseExitText, nullptr);
    EXPECT_FLOAT_EQ(items[0]->typeData.editField->maxVal, 15);
    EXPECT_STREQ(items[0]->onKey->action, "accept");
    EXPECT_FLOAT_EQ(items[0]->special, 3.5f);
    EXPECT_STREQ(items[1]->typeData.listBox->doubleClick, "join");
    EXPECT_EQ(items[1]->typeData.listBox->numColumns, 2);
    EXPECT_STREQ(items[1]->typeData.listBox->selectIcon->name, "select_icon");
    EXPECT_STREQ(items[1]->focusSound->aliasName, "mouse_over");
    EXPECT_STREQ(items[1]->expressions[0].tokens[0]->data.text, "ui_list");
    EXPECT_STREQ(items[2]->typeData.multi->dvarList[1], "Hard");
    // The slot after the two given texts stays null, and the count tells how many slots are
    // filled.
    EXPECT_EQ(items[2]->typeData.multi->dvarList[2], nullptr);
    EXPECT_EQ(items[2]->typeData.multi->count, 2);
    EXPECT_STREQ(items[3]->typeData.enumDvarName, "ui_gametype");
    EXPECT_EQ(items[4]->typeData.stored, 0x1234u);

    DB_ClearAssetUsedFlags();
    // The walk starts at the list and has to pass through the menu to reach the background, and
    // through its items to reach the list box icon and the focus sound.
    DB_MarkAssetReferences(DB_FindAssetEntry(ASSET_TYPE_MENULIST, "ui_mp/main.menu"));
    EXPECT_EQ(DB_FindAssetEntry(ASSET_TYPE_MENU, "main")->inUse, 1);
    for (const char *name : {"menu_back", "select_icon"})
        EXPECT_EQ(DB_FindAssetEntry(ASSET_TYPE_MATERIAL, name)->inUse, 1) << name;
    EXPECT_EQ(DB_FindAssetEntry(ASSET_TYPE_SOUND, "mouse_over")->inUse, 1);
}

// A newer version of a menu takes over the window state and the state of the
// items named alike, without focus.
TEST_F(DbLayouts, ReplacedMenuCarriesItsStateOver)
{
    ZwMenu first = TestMenu("main", nullptr, nullptr);
    // The two bits add up to 6. The window keeps both when the menu is replaced, while an item
    // loses bit 0x2, the focus.
    first.dynamicFlags = 0x4 | 0x2;
    first.items.resize(1); // "name_field", dynamic flags 6
    {
        ZoneWriter w;
        w.Begin({}, {{ASSET_TYPE_MENU, ZW_FOLLOWS}});
        w.Menu(first);
        Put("z_menu_a", w.Finish());
    }
    // The new version starts with all flags at zero, so whatever is found on the menu and on
    // "name_field" afterwards was carried over. The item "other" has no counterpart in the first
    // version and comes with flags 0x12.
    ZwMenu second = first;
    second.dynamicFlags = 0;
    second.items[0].dynamicFlags = 0;
    second.items.push_back(second.items[0]);
    second.items[1].name = "other";
    second.items[1].dynamicFlags = 0x12;
    {
        ZoneWriter w;
        w.Begin({}, {{ASSET_TYPE_MENU, ZW_FOLLOWS}});
        w.Menu(second);
        Put("z_menu_b", w.Finish());
    }
    LoadOk("z_menu_a", 4);
    MenuDef *menu = Get<MenuDef>(ASSET_TYPE_MENU, "main");
    LoadOk("z_menu_b", 8);
    // The replacement goes into the record that is already registered, so a menu pointer taken
    // before the second load is still good after it.
    ASSERT_EQ(Get<MenuDef>(ASSET_TYPE_MENU, "main"), menu);
    // Two items and the null entry make three.
    EXPECT_EQ(menu->itemCount, 3);
    EXPECT_EQ(menu->window.dynamicFlags, 6);
    // The old flags 6 without the focus bit 0x2 leave 4.
    EXPECT_EQ(menu->items[0]->window.dynamicFlags, 4); // carried over, focus cleared
    // A new item has nothing to take over and keeps its own flags, but focus is cleared here as
    // well: 0x12 without 0x2 is 0x10.
    EXPECT_EQ(menu->items[1]->window.dynamicFlags, 0x10);
    EXPECT_EQ(menu->items[0]->parent, menu);
}

namespace
{
// Counts calls to the fake buffer hook. The world test sets it back to zero before each load, so
// the number belongs to one load.
int s_buffers = 0;
// Nothing is created: the returned address just past the data serves as a handle that is compared
// with null and not read through.
void *FakeVertexBuffer(const uint8_t *data, uint32_t size)
{
    ++s_buffers;
    return const_cast<uint8_t *>(data + size); // any non-null handle
}
} // namespace

TEST_F(DbLayouts, DrawingWorldHoldsTheValuesWritten)
{
    const ZwImage sky{"sky_cube"};
    const ZwImage att{"light_att"};
    const ZwLightDef sun{"light_sun", ZW_FOLLOWS, &att};
    const ZwMaterial wall = TestMaterial("wc/wall");
    const ZwModel tree = TestModel("tree_oak");
    // The same world is loaded without and with renderer buffers. Each pass uses its own zone and
    // world name, so the second load does not replace the first.
    for (const bool forRenderer : {false, true})
    {
        SCOPED_TRACE(forRenderer);
        const std::string zone = forRenderer ? "mp_test_r" : "mp_test";
        ZwWorld world;
        world.name = "maps/mp/" + zone + ".d3dbsp";
        world.skyImage = &sky;
        world.sunDef = &sun;
        world.surfaceMaterial = &wall;
        world.staticModel = &tree;
        ZoneWriter w;
        w.Begin(STRINGS, {{ASSET_TYPE_GFXWORLD, ZW_FOLLOWS}});
        w.World(world);
        Put(zone, w.Finish());
        Dvar_DeclareBool("r_loadForRenderer", false, 0, "");
        // The dvar has to be set before the load, because the choice to make buffers is taken
        // while the zone is read.
        Dvar_SetFromConsole("r_loadForRenderer", forRenderer ? "1" : "0");
        // The hook is supplied in both passes. The zero count of the first pass is therefore due
        // to the dvar, not to a missing hook.
        const DBRendererHooks hooks{nullptr, nullptr, nullptr, FakeVertexBuffer};
        DB_SetRendererHooks(&hooks);
        s_buffers = 0;
        LoadOk(zone.c_str());

        const GfxWorld *g = Get<GfxWorld>(ASSET_TYPE_GFXWORLD, world.name.c_str());
        ASSERT_TRUE(g);
        // The base name stays "mp_test" in both passes although the world's name changes, because
        // the test does not set it and the writer supplies it.
        EXPECT_STREQ(g->baseName, "mp_test");
        EXPECT_EQ(g->indexCount, 6);
        EXPECT_EQ(g->indices[5], 6);
        EXPECT_EQ(g->skyStartSurfs[0], 1);
        EXPECT_STREQ(g->skyImage->name, "sky_cube");
        EXPECT_EQ(g->skySamplerState, 6);
        ASSERT_TRUE(g->vertices);
        float x;
        // Vertices are kept as raw bytes, 44 to a vertex, so the third one starts at byte 88. The
        // float is copied out because a byte array promises no alignment for it.
        memcpy(&x, g->vertices + 2 * 44, 4);
        EXPECT_FLOAT_EQ(x, 2.5f);
        EXPECT_EQ(g->vertexLayerData[4], 0x3C);
        // Two buffers are made, one for the vertices and one for the layer data. The data itself
        // stays readable in both passes.
        EXPECT_EQ(s_buffers, forRenderer ? 2 : 0);
        EXPECT_EQ(g->vertexBuffer != nullptr, forRenderer);
        EXPECT_EQ(g->layerVertexBuffer != nullptr, forRenderer);
        ASSERT_TRUE(g->sunLight && g->sunLight->def);
        EXPECT_STREQ(g->sunLight->def->name, "light_sun");
        EXPECT_FLOAT_EQ(g->sunColorFromBsp[0], 0.75f);
        EXPECT_EQ(g->primaryLightCount, 3u);
        // Probe textures and lightmap textures are native pointer arrays, zeroed.
        ASSERT_TRUE(g->reflectionProbeTextures && g->lightmapPrimaryTextures && g->lightmapSecondaryTextures);
        EXPECT_EQ(g->reflectionProbeTextures[1], nullptr);
        EXPECT_FLOAT_EQ(g->reflectionProbes[1].origin[0], 64);
        EXPECT_EQ(g->cellCount, 2);
        // The planes are read as one flat run of floats, which also checks that the loaded records
        // are packed as expected.
        EXPECT_FLOAT_EQ(reinterpret_cast<const float *>(g->planes)[8], 11);
        // Cell 0's portal leads into cell 1 of the array; cell 1's brings a cell of its own.
        const WorldCell *cells = g->cells;
        EXPECT_EQ(cells[0].portals[0].cell, &cells[1]);
        const WorldCell *own = cells[1].portals[0].cell;
        ASSERT_TRUE(own);
        EXPECT_NE(own, &cells[0]);
        EXPECT_FLOAT_EQ(own->mins[0], -5);
        // The probe number 9 belongs to the cell that came with the portal. Cell 1 of the array
        // has probe 1, so the two cannot be confused.
        EXPECT_EQ(own->reflectionProbes[0], 9);
        EXPECT_EQ(cells[1].aabbTree[0].smodelIndexes[0], 1);
        EXPECT_EQ(cells[1].aabbTree[0].smodelIndexes[1], 7);
        EXPECT_FLOAT_EQ(cells[1].portals[0].vertices[0][0], 1.5f);
        EXPECT_EQ(cells[1].portals[0].vertexCount, 2);
        EXPECT_EQ(cells[0].cullGroups[0], 40);
        EXPECT_EQ(cells[1].reflectionProbes[0], 1);
        // The light grid.
        EXPECT_EQ(g->lightGrid.rowAxis, 1u);
        EXPECT_EQ(g->lightGrid.maxs[1], 6);
        EXPECT_EQ(g->lightGrid.rowDataStart[4], 104);
        EXPECT_EQ(g->lightGrid.rawRowData[4], 0x5A);
        EXPECT_EQ(g->lightGrid.entries[1].colorsIndex, 1);
        EXPECT_EQ(g->lightGrid.colors[0].rgb[55][2], 0x77);
        EXPECT_FLOAT_EQ(reinterpret_cast<const float *>(g->models[0].bounds)[6], 128);
        EXPECT_EQ(g->checksum, 0xC0FFEEu);
        EXPECT_STREQ(g->materialMemory[0].material->name, "wc/wall");
        EXPECT_EQ(g->materialMemory[0].memory, 4096);
        EXPECT_EQ(g->outdoorImage, nullptr);
        // Runtime arrays: present and zero, the two 128-aligned ones on 128.
        ASSERT_TRUE(g->cellCasterBits && g->primaryLightEntityShadowVis && g->dpvs.smodelDrawScratch);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(g->dpvs.smodelDrawScratch) % 128, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(g->dpvs.surfaceCastsSunShadow) % 128, 0u);
        // The array holds 16384 entries for each light that is not a sun light. Two such lights
        // make 32768, so index 32767 is the last entry.
        EXPECT_EQ(g->primaryLightEntityShadowVis[16384 * 2 - 1], 0);
        EXPECT_EQ(g->dpvsDyn.dynEntVisData[1][2][31], 0);
        // Shadow geometry and light regions, one per primary light.
        EXPECT_EQ(g->shadowGeom[2].sortedSurfIndex[0], 2);
        EXPECT_EQ(g->shadowGeom[2].smodelIndex[0], 12);
        EXPECT_EQ(g->lightRegion[1].hullCount, 1u);
        EXPECT_FLOAT_EQ(g->lightRegion[1].hulls[0].axis[0].dir[0], 1);
        EXPECT_EQ(g->dpvs.sortedSurfIndex[2], 2);
        EXPECT_STREQ(g->dpvs.surfaces[1].material->name, "wc/wall");
        EXPECT_EQ(g->dpvs.surfaces[1].firstVertex, 3);
        EXPECT_EQ(g->dpvs.surfaces[1].lightmapIndex, 1);
        EXPECT_STREQ(g->dpvs.smodelDrawInsts[0].model->name, "tree_oak");
        EXPECT_FLOAT_EQ(g->dpvs.smodelDrawInsts[0].scale, 2);
        EXPECT_EQ(g->dpvs.smodelDrawInsts[0].flags, 1);

        // The flags are cleared in each pass, since marks from the first pass would otherwise hide
        // a walk that fails in the second. "light_att" is the longest way: the world leads to the
        // light definition, and that to its image.
        DB_ClearAssetUsedFlags();
        DB_MarkAssetReferences(DB_FindAssetEntry(ASSET_TYPE_GFXWORLD, world.name.c_str()));
        for (const auto &[type, name] : std::vector<std::pair<int, const char *>>{{ASSET_TYPE_IMAGE, "sky_cube"},
                                                                               {ASSET_TYPE_LIGHT_DEF, "light_sun"},
                                                                               {ASSET_TYPE_IMAGE, "light_att"},
                                                                               {ASSET_TYPE_MATERIAL, "wc/wall"},
                                                                               {ASSET_TYPE_XMODEL, "tree_oak"}})
            EXPECT_EQ(DB_FindAssetEntry(type, name)->inUse, 1) << name;
    }
}

TEST_F(DbLayouts, WorldOfThirtyThreeCellsLoads)
{
    ZwWorld world;
    world.name = "maps/mp/mp_cells.d3dbsp";
    // One cell more than a 32-bit word has bits for, so each row of cell bits needs a second word.
    world.cellCount = 33;
    world.primaryLights = world.sunLights = 2; // no non-sun lights: empty shadow arrays
    ZoneWriter w;
    w.Begin(STRINGS, {{ASSET_TYPE_GFXWORLD, ZW_FOLLOWS}});
    w.World(world);
    Put("mp_cells", w.Finish());
    LoadOk("mp_cells");
    const GfxWorld *g = Get<GfxWorld>(ASSET_TYPE_GFXWORLD, "maps/mp/mp_cells.d3dbsp");
    ASSERT_TRUE(g && g->cells);
    // The writer gives a cell its own index as first probe, so the last cell must show 32.
    EXPECT_EQ(g->cells[32].reflectionProbes[0], 32);
    // 33 cells with two words each take 33 * 8 = 264 bytes. That is 66 words, and index 65 is the
    // last.
    EXPECT_EQ(g->cellCasterBits[(264 / 4) - 1], 0u);
    EXPECT_TRUE(g->primaryLightEntityShadowVis); // count 0, still given its position
}

// The damaged zones are collected first and then loaded one by one in a single loop. Each must
// raise an error that names the zone, and for some the text of the particular complaint is checked
// too.
TEST_F(DbLayouts, BadCountsAreRefusedNamingTheZone)
{
    std::vector<std::pair<std::string, std::string>> zones;
    auto worldZone = [](const ZwWorld &world) {
        ZoneWriter w;
        w.Begin({}, {{ASSET_TYPE_GFXWORLD, ZW_FOLLOWS}});
        w.World(world);
        return w.Finish();
    };
    ZwWorld axis;
    axis.name = "maps/mp/axis.d3dbsp";
    // The grid has three axes, 0 to 2, so 3 is the first value out of range.
    axis.rowAxis = 3;
    zones.push_back({"z_rowaxis", worldZone(axis)});
    ZwWorld backwards;
    backwards.name = "maps/mp/back.d3dbsp";
    backwards.gridMaxs[2] = 2; // below mins 3
    zones.push_back({"z_gridbounds", worldZone(backwards)});
    ZwWorld lights;
    lights.name = "maps/mp/lights.d3dbsp";
    // The number of lights that are not sun lights is a difference, here 3 - 4 = -1. Array sizes
    // are taken from it, so it must be refused before any are computed.
    lights.sunLights = 4; // more sun lights than lights: a negative count
    lights.primaryLights = 3;
    zones.push_back({"z_lights", worldZone(lights)});
    {
        ZoneWriter w;
        w.Begin({}, {{ASSET_TYPE_RAWFILE, ZW_FOLLOWS}});
        // A length of -1 is a valid way to say that a file has no bytes, as TextAssetsOfEveryForm
        // shows. That makes -2 the nearest length that has to be refused.
        w.RawFile("bad.cfg", "", -2);
        zones.push_back({"z_rawlength", w.Finish()});
    }
    {
        ZwFont font{"fonts/big", 16, 2};
        // Two glyphs are written, but the record claims 1048576. The loader must notice that the
        // zone ends long before that.
        font.storedGlyphCount = 1 << 20; // far more glyphs than the zone holds
        ZoneWriter w;
        w.Begin({}, {{ASSET_TYPE_FONT, ZW_FOLLOWS}});
        w.Font(font);
        zones.push_back({"z_glyphs", w.Finish()});
    }
    // Weapons whose graph counts name knots the graphs do not hold.
    for (const bool negative : {false, true})
    {
        ZwWeapon weapon;
        weapon.name = "graphs_mp";
        // Both passes leave the arrays out, so the negative count of -2 also lacks them. The
        // message expected below is the one about the sign, which means the sign has to be checked
        // before the arrays.
        weapon.knots[1] = negative ? -2 : 3;
        weapon.knotsWithoutArrays = true;
        ZoneWriter w;
        w.Begin(STRINGS, {{ASSET_TYPE_WEAPON, ZW_FOLLOWS}});
        w.Weapon(weapon);
        zones.push_back({negative ? "z_knotcount" : "z_knotarrays", w.Finish()});
    }
    {
        // The graph is there, its base graph is not.
        ZwWeapon weapon;
        weapon.name = "graphs_mp";
        weapon.knots[0] = 2;
        // The knots of the graph itself are present here, so a check that looks at the first array
        // alone would let this weapon through.
        weapon.baseKnotsWithoutArrays = true;
        ZoneWriter w;
        w.Begin(STRINGS, {{ASSET_TYPE_WEAPON, ZW_FOLLOWS}});
        w.Weapon(weapon);
        zones.push_back({"z_baseknots", w.Finish()});
    }
    for (const auto &entry : zones)
    {
        const std::string zone = entry.first;
        SCOPED_TRACE(zone);
        Put(zone, entry.second);
        // The guarded call returns false when the load raises an error, and lets the test go on
        // from there.
        EXPECT_FALSE(Com_Guarded([&] { DB_LoadZone(zone.c_str(), 4); }));
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means that the message begins with this text.
        EXPECT_EQ(std::string(Com_ErrorMessage()).rfind("Fastfile for zone '" + zone + "' is corrupt (", 0), 0u)
            << Com_ErrorMessage();
        if (zone == "z_rawlength")
        {
            EXPECT_NE(std::string(Com_ErrorMessage()).find("RawFile has a length of -2"), std::string::npos);
        }
        if (zone == "z_rowaxis")
        {
            EXPECT_NE(std::string(Com_ErrorMessage()).find("row axis is 3"), std::string::npos);
        }
        if (zone == "z_knotarrays" || zone == "z_knotcount" || zone == "z_baseknots")
        {
            // The two zones with missing arrays share one complaint, and the negative count has
            // its own.
            const char *fault = zone == "z_knotcount" ? "weapon 'graphs_mp' has an accuracy graph of a negative"
                                                      : "weapon 'graphs_mp' counts accuracy graph knots";
            EXPECT_NE(std::string(Com_ErrorMessage()).find(fault), std::string::npos);
        }
        // Recovery comes after the message has been read and before the next zone is loaded, so
        // that each load starts out of the error state.
        Com_RecoverFromError();
        Sys_AdvanceTestClock(1000);
    }
}

// Every kind of these layouts loads and unloads twenty times over, leaving
// the entries and pools as the first cycle left them. The level brings its
// view model and its flash effect twice (weapon, world, impact table): both
// versions go with the zone.
TEST_F(DbLayouts, LoadUnloadCyclesGiveThePoolsBack)
{
    const ZwMaterial icon = TestMaterial("select_icon");
    const ZwModel gun = TestModel("viewmodel_mp5");
    ZwFx flash;
    flash.name = "muzzleflashes/mp5";
    // One looping element, matching the single sprite pushed below.
    flash.counts[0] = 1;
    ZwFxElem sprite;
    sprite.visuals = {AssetVisual(&icon)};
    flash.elems = {sprite};
    const ZwMenu menu = TestMenu("main", nullptr, &icon);
    {
        // The defaults the placeholders of an unloaded level are made from.
        ZoneWriter w;
        // Eleven types are listed, and the calls below follow in exactly this order. An entry
        // added here needs its call at the same place.
        w.Begin(STRINGS, {{ASSET_TYPE_SOUND, ZW_FOLLOWS},     {ASSET_TYPE_FX, ZW_FOLLOWS},
                          {ASSET_TYPE_MATERIAL, ZW_FOLLOWS},  {ASSET_TYPE_XMODEL, ZW_FOLLOWS},
                          {ASSET_TYPE_WEAPON, ZW_FOLLOWS},    {ASSET_TYPE_MENU, ZW_FOLLOWS},
                          {ASSET_TYPE_MENULIST, ZW_FOLLOWS},  {ASSET_TYPE_FONT, ZW_FOLLOWS},
                          {ASSET_TYPE_LIGHT_DEF, ZW_FOLLOWS}, {ASSET_TYPE_PHYSPRESET, ZW_FOLLOWS},
                          {ASSET_TYPE_IMPACT_FX, ZW_FOLLOWS}});
        ZwAlias alias;
        alias.name = "null";
        alias.speakerMap = false;
        w.SoundAliasList("null", {alias});
        ZwFx fallback;
        fallback.name = "misc/missing_fx";
        w.Fx(fallback);
        w.Material(TestMaterial("$default"));
        w.XModel(TestModel("void"));
        ZwWeapon none;
        none.name = "defaultweapon_mp";
        w.Weapon(none);
        ZwMenu empty;
        empty.name = "default_menu";
        w.Menu(empty);
        w.MenuList("ui/default.menu", {});
        w.Font({"fonts/consolefont", 16, 1});
        w.LightDef({"light_dynamic"});
        ZwPhysPreset preset;
        preset.name = "default";
        w.PhysPreset(preset);
        w.ImpactFx("default", nullptr);
        Put("code_post_gfx_mp", w.Finish());
    }
    {
        ZwWorld world;
        world.name = "maps/mp/mp_test.d3dbsp";
        // The world brings the view model a second time, next to the weapon's copy in the same
        // zone. The flash effect is doubled in the same way by the impact table.
        world.staticModel = &gun;
        ZoneWriter w;
        w.Begin(STRINGS, {{ASSET_TYPE_PHYSPRESET, ZW_FOLLOWS},
                          {ASSET_TYPE_WEAPON, ZW_FOLLOWS},
                          {ASSET_TYPE_MENULIST, ZW_FOLLOWS},
                          {ASSET_TYPE_FONT, ZW_FOLLOWS},
                          {ASSET_TYPE_LIGHT_DEF, ZW_FOLLOWS},
                          {ASSET_TYPE_IMPACT_FX, ZW_FOLLOWS},
                          {ASSET_TYPE_GFXWORLD, ZW_FOLLOWS}});
        w.PhysPreset({"crate", 2, 0.5f, "wood"});
        w.Weapon(TestWeapon(&gun, &flash, &icon));
        w.MenuList("ui_mp/main.menu", {&menu});
        w.Font({"fonts/big", 16, 2, &icon});
        w.LightDef({"light_spot"});
        w.ImpactFx("impacts_mp", &flash);
        w.World(world);
        Put("mp_level", w.Finish());
    }
    // The defaults are loaded once, outside the loop, and remain through all the cycles. The level
    // uses a different flag, 8, so freeing it does not touch them.
    Load("code_post_gfx_mp", 2);
    const int types[] = {ASSET_TYPE_PHYSPRESET, ASSET_TYPE_WEAPON, ASSET_TYPE_MENULIST, ASSET_TYPE_MENU,
                         ASSET_TYPE_FONT,       ASSET_TYPE_LIGHT_DEF, ASSET_TYPE_FX,     ASSET_TYPE_IMPACT_FX,
                         ASSET_TYPE_MATERIAL,   ASSET_TYPE_XMODEL,    ASSET_TYPE_SOUND};
    int entries = 0;
    std::vector<int> records;
    for (int cycle = 0; cycle < 20; ++cycle)
    {
        SCOPED_TRACE(cycle);
        Load("mp_level", 8, 8);
        const WeaponDef *weapon = Get<WeaponDef>(ASSET_TYPE_WEAPON, "mp5_mp");
        ASSERT_TRUE(weapon && weapon->gunModel[0]);
        ASSERT_TRUE(Get<GfxWorld>(ASSET_TYPE_GFXWORLD, "maps/mp/mp_test.d3dbsp"));
        EXPECT_STREQ(Scr_StringText(weapon->hideTags[0]), "tag_flash");
        // A null name loads nothing and only frees the zones with flag 8, which here is the level.
        Load(nullptr, 0, 8);
        EXPECT_TRUE(DB_IsAssetUnavailable(ASSET_TYPE_WEAPON, "mp5_mp"));
        // The baseline is taken after the first unload and not before the first load, so whatever
        // the first cycle leaves for good is not counted as a loss. From then on the numbers must
        // stay the same: one record lost per cycle would already fail in the second.
        if (cycle == 0)
        {
            entries = DB_FreeAssetEntryCount();
            for (const int type : types)
                records.push_back(DB_FreeAssetRecordCount(type));
        }
        ASSERT_EQ(DB_FreeAssetEntryCount(), entries);
        // records was filled in the order of types, so the same index names the type in the
        // message.
        for (size_t k = 0; k < records.size(); ++k)
            ASSERT_EQ(DB_FreeAssetRecordCount(types[k]), records[k]) << DB_AssetTypeName(types[k]);
    }
}

TEST_F(DbLayouts, TextAssetsOfEveryForm)
{
    const std::vector<ZwAsset> assets = {{ASSET_TYPE_LOCALIZE_ENTRY, ZW_FOLLOWS}, {ASSET_TYPE_RAWFILE, ZW_FOLLOWS},
                                         {ASSET_TYPE_RAWFILE, ZW_FOLLOWS},        {ASSET_TYPE_RAWFILE, ZW_FOLLOWS},
                                         {ASSET_TYPE_STRINGTABLE, ZW_FOLLOWS},    {ASSET_TYPE_STRINGTABLE, ZW_FOLLOWS}};
    // The same calls run twice, once to learn an offset and once for the real zone. They must lay
    // out the same bytes both times, or the offset from the first run would be wrong in the
    // second.
    auto write = [](ZoneWriter &w) {
        w.Localize({"Hello"}, {"MENU_HELLO"});
        w.RawFile("a.cfg", "set a 1", 7);
        w.RawFile("empty.cfg", "", 0);
        w.RawFile("none.cfg", "", -1);
        // Two columns and two rows, stored row by row: "d" is in row 1, column 1, at index 1 * 2 +
        // 1 = 3.
        const uint32_t first = w.StringTable("mp/t.csv", 2, 2, {{"a"}, {"b"}, {"c"}, {"d"}});
        w.StringTable("mp/none.csv", 0, 3, {});
        return first;
    };
    // The last entry names the first table by offset: where it lands is
    // known once the zone is written.
    std::vector<ZwAsset> withRef = assets;
    // The entry is added before the trial run even though its value is unknown, because the length
    // of the asset list shifts everything written after it. Filling in the value later changes no
    // positions.
    withRef.push_back({ASSET_TYPE_STRINGTABLE, ZW_NULL});
    ZoneWriter probe;
    probe.Begin({}, withRef);
    // The trial run returns where the first table landed, and that becomes the stored word of the
    // last entry. The second writer then begins with the completed list.
    withRef.back().stored = write(probe);
    ZoneWriter w;
    w.Begin({}, withRef);
    write(w);
    Put("z_texts", w.Finish());
    LoadOk("z_texts");

    EXPECT_STREQ(Get<LocalizeEntry>(ASSET_TYPE_LOCALIZE_ENTRY, "MENU_HELLO")->value, "Hello");
    const RawFile *raw = Get<RawFile>(ASSET_TYPE_RAWFILE, "a.cfg");
    EXPECT_EQ(raw->len, 7);
    EXPECT_STREQ(raw->buffer, "set a 1");
    const RawFile *empty = Get<RawFile>(ASSET_TYPE_RAWFILE, "empty.cfg");
    EXPECT_EQ(empty->len, 0);
    EXPECT_STREQ(empty->buffer, ""); // one byte: its terminator
    const RawFile *none = Get<RawFile>(ASSET_TYPE_RAWFILE, "none.cfg");
    EXPECT_EQ(none->len, -1);
    EXPECT_NE(none->buffer, nullptr); // the position, no bytes
    const StringTable *table = Get<StringTable>(ASSET_TYPE_STRINGTABLE, "mp/t.csv");
    EXPECT_STREQ(table->values[3], "d");
    const StringTable *noColumns = Get<StringTable>(ASSET_TYPE_STRINGTABLE, "mp/none.csv");
    EXPECT_EQ(noColumns->columnCount, 0);
    // As with the raw file that has no bytes, a table without cells still gets a position, so its
    // pointer is not null.
    EXPECT_NE(noColumns->values, nullptr);
    // The entry stored as an offset is the first table.
    EXPECT_EQ(DB_ResolveAssetHeader(ASSET_TYPE_STRINGTABLE, "mp/t.csv").stringTable, table);
}
