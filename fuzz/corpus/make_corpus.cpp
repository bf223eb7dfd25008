// Writes the seed corpora of the fuzz targets, one folder per target under
// the folder given (fuzz/corpus when run from the checkout's top), from the
// project's own writers: zip packs, BSP maps, zones, stats files, messages,
// texts and scripts. Run it again after a stored format changes:
//   build-fuzz/fuzz/fuzz_make_corpus fuzz/corpus
#include "animation/xanim.h"
#include "collision/cm_public.h"
#include "database/db_bsp.h"
#include "database/db_registry.h"
#include "tests/support/bsp_writer.h"
#include "tests/support/engine_env.h"
#include "tests/support/fs_zip_writer.h"
#include "tests/support/vehicle_file_writer.h"
#include "tests/support/weapon_file_writer.h"
#include "tests/support/xfile_writer.h"
#include "tests/support/zone_writer.h"
#include "universal/com_memory.h"
#include "universal/com_stats.h"
#include "universal/huffman.h"
#include "universal/msg.h"
#include "universal/net_chan.h"
#include "universal/net_fields.h"
#include "universal/usercmd.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
// Set once by main from its single argument, before the first seed is written. Seed puts a slash
// after it when it builds a path, so the argument may be relative, as in "fuzz/corpus", and is
// then taken from the current folder.
std::string g_root;
// Goes from false to true and is never set back. A seed that fails reports itself and the run goes
// on, so one bad writer still leaves the other corpora in place; main turns the flag into the exit
// code at the end.
bool g_failed = false;

// The seeds of all groups pass through here and land at root/target/name. The target string is a
// folder name, and the name must differ within one target, since two seeds with the same pair
// would share one path. The bytes come as a std::string because many seeds hold zero bytes.
void Seed(const char *target, const char *name, const std::string &bytes)
{
    const std::string path = g_root + "/" + target + "/" + name;
    // Makes the missing parents too and does nothing when the folder is already there, so it can
    // run before each write. This overload of the standard function throws when a folder cannot be
    // made, unlike a failed write below, which only sets the flag.
    std::filesystem::create_directories(g_root + "/" + target);
    if (!FsTest_WriteFile(path, bytes))
    {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        g_failed = true;
    }
}

// A message written by fn, as bytes.
template <typename Fn>
std::string Message(Fn &&fn)
{
    // Static to keep 64 KB off the stack. Each lambda type instantiates its own copy of this
    // buffer, while repeated calls with the same lambda reuse it; that works because the result is
    // copied out before the next call. Bytes left by an earlier, longer message stay behind the
    // new length and are not returned.
    static uint8_t data[65536];
    MsgBuffer msg;
    MSG_InitBuffer(&msg, data, sizeof(data));
    fn(&msg);
    // Built from a pointer and a count, so zero bytes inside the message are kept; only msg.length
    // bytes are taken, not the whole buffer.
    return std::string(reinterpret_cast<const char *>(data), static_cast<size_t>(msg.length));
}

// Puts the control bytes a fuzz target reads first in front of the payload: Bytes({1}, "ab") gives
// 01 61 62. The list's element type makes the compiler refuse a constant above 255, so a wider
// value has to be spelled out byte by byte, lowest first where the target reads it so.
std::string Bytes(std::initializer_list<uint8_t> prefix, const std::string &rest)
{
    std::string out(prefix.begin(), prefix.end());
    return out + rest;
}

void Packs()
{
    // The 300 equal letters make an entry whose packed size is far below its real size, next to a
    // short one where packing gains little.
    Seed("fs_pack_fuzz", "deflated.qzd",
         FsTest_ZipBytes({{"maps/mp/a.cfg", "set a 1\nset b 2\n"}, {"ui/x.menu", std::string(300, 'm')}}));
    // The false in each entry asks for it to be stored without compression. A name that ends in a
    // slash and has no bytes is how a zip archive records a folder, so the reader meets an entry
    // with nothing to read.
    Seed("fs_pack_fuzz", "stored.qzd", FsTest_ZipBytes({{"info/base.txt", "base", false}, {"folder/", "", false}}));
}

void Maps()
{
    // The second argument of the writer is the format version. The ramp goes out at 19 and at 14
    // with the same geometry, so that the older layouts have a starting point as well as version
    // 22; a new supported version needs its own line here.
    Seed("cm_load_fuzz", "box_room_v22.d3dbsp", BspTest_MapFile(BspTest_BoxRoom(), 22));
    Seed("cm_load_fuzz", "ramp_v19.d3dbsp", BspTest_MapFile(BspTest_Ramp(), 19));
    Seed("cm_load_fuzz", "ramp_v14.d3dbsp", BspTest_MapFile(BspTest_Ramp(), 14));
    Seed("cm_load_fuzz", "inline_model_v22.d3dbsp", BspTest_MapFile(BspTest_InlineModel(), 22));
    // Held in a variable, unlike the other maps, because the visibility switch must be set on the
    // map before the file bytes are made from it.
    BspTestMap field = BspTest_RandomBrushes(24, 3);
    field.withVisibility = true;
    Seed("cm_load_fuzz", "brush_field_v22.d3dbsp", BspTest_MapFile(field, 22));
    Seed("cm_load_fuzz", "terrain_room_v22.d3dbsp", BspTest_MapFile(BspTest_TerrainRoom(), 22));
}

// The zone target's first byte: even, the whole file follows; odd, the
// inflated stream (the target wraps it).
void ZoneSeed(const std::string &name, const std::string &file)
{
    // The prefix byte 0 is the even form and the 1 further down the odd one. The joined name is a
    // temporary that lives until the end of this statement, long enough for Seed, which needs it
    // only during the call.
    Seed("zone_fuzz", (name + "_file").c_str(), Bytes({0}, file));
    // The stream is the file past its 12-byte header, inflated.
    std::string inflated(1 << 22, '\0');
    // Goes in as the room in the buffer and comes back as the number of bytes written. The room is
    // 1 << 22, or 4194304 bytes; a zone that inflates to more makes uncompress return an error,
    // and the buffer above has to grow.
    uLongf length = static_cast<uLongf>(inflated.size());
    // Expects a file longer than its 12-byte header, because the size is unsigned and the
    // subtraction would wrap for a shorter one. The data behind the header must be one complete
    // zlib stream.
    if (uncompress(reinterpret_cast<Bytef *>(inflated.data()), &length,
                   reinterpret_cast<const Bytef *>(file.data() + 12), static_cast<uLong>(file.size() - 12)) != Z_OK)
    {
        fprintf(stderr, "the zone writer's stream does not inflate\n");
        g_failed = true;
        // The whole-file seed has been written by now, so only the stream form is left out for
        // this zone.
        return;
    }
    // Cuts off the zero padding behind the inflated bytes; without this each stream seed would be
    // 4 MB long and end mostly in zeros.
    inflated.resize(length);
    Seed("zone_fuzz", (name + "_stream").c_str(), Bytes({1}, inflated));
}

// The zone of a level as the level file's collision map is loaded: every
// array and reference the fast-file load checks is present and sound.
void LevelZoneSeed(const std::string &name, const BspTestMap &level)
{
    // Must stay alive until the guarded load below has returned, since the reader is given a
    // pointer into it rather than a copy.
    const std::string bsp = BspTest_MapFile(level);
    const char *path = "maps/mp/mp_seed.d3dbsp";
    // Each level gets a hunk of its own, 64 MB, set up before the load and shut down at the end of
    // the function. The three levels written by Zones therefore do not pile up in one hunk.
    Hunk_SetupSized(64 * 1024 * 1024);
    std::string error;
    // The load runs under the engine's error frame, so an engine error comes back here as false
    // with its text in error, and the program can go on to the next seed.
    const bool loaded = EngineEnv_Guarded(
        [&] {
            // The bytes are handed over under the path first, and the collision loader then asks
            // for that same path. Both calls must name the same map, and their order cannot be
            // swapped.
            Com_ReadBspFromBuffer(path, bsp.data(), static_cast<int>(bsp.size()));
            CM_LoadMap(path, nullptr);
        },
        &error);
    // The zone is written from the global collision map cm, which the load has just filled. This
    // has to happen before the unload below, because the writer reads the map's arrays while it
    // builds the file.
    if (loaded)
        ZoneSeed(name, ZoneTest_MapZone(cm, {{"maps/mp/mp_seed.gsc", "main() {}\n"}}));
    else
    {
        fprintf(stderr, "the level '%s' does not load: %s\n", name.c_str(), error.c_str());
        g_failed = true;
    }
    // Runs whether the load succeeded or not, so that a level that failed halfway leaves nothing
    // for the next one. The map and the file go before the hunk is shut down.
    CM_UnloadMap();
    Com_UnloadBsp();
    Hunk_Shutdown();
}

// The smallest model with something in each part: two bones, one surface with one triangle, and
// one collision surface. Callers change what they need on the returned copy, as the animated zone
// does with the bone names.
ZwModel SeedModel(const std::string &name)
{
    ZwModel m;
    m.name = name;
    m.boneCount = 2;
    m.rootBoneCount = 1;
    // Indexes into the string list given to ZoneWriter's Begin, one for each of the two bones.
    // Entry 1 must therefore exist in any zone that writes this model; the lists used with it have
    // an empty string at 0 and "tag_origin" at 1.
    m.boneNames = {1, 0};
    ZwSurface surf;
    // Three vertices for the one triangle, the least that lets the triangle's corners differ.
    surf.vertCount = 3;
    surf.triCount = 1;
    surf.blendCounts[1] = 1;
    surf.rigidLists = 1;
    m.surfaces = {surf};
    m.collSurfaces = 1;
    m.collTris = 2;
    m.physGeoms = true;
    return m;
}

// An animation of the writer's file, as its loader holds it (kept for the
// run).
XAnim *SeedAnim(const char *name, const XAnimTest &desc)
{
    // The animation takes the same way as one from disk: the description becomes file bytes, and
    // the loader turns those into the XAnim that the zone writer reads. The bytes are needed only
    // during the load call.
    const std::string bytes = XAnimTest_File(desc);
    // The allocator gives zeroed memory, so fields the loader does not set read as zero. Nothing
    // frees it, because the zone is written from the returned animation later and the program ends
    // soon after.
    XAnim *anim = XAnim_LoadFromBuffer(name, bytes.data(), static_cast<int>(bytes.size()),
                                       [](int size) { return calloc(1, static_cast<size_t>(size)); });
    if (!anim)
    {
        fprintf(stderr, "the animation writer's file '%s' does not load\n", name);
        g_failed = true;
    }
    // Null after a failed load, with the flag already set, so callers test the pointer before they
    // use it.
    return anim;
}

// A model and two animations on its bones with tracks of every kind, in
// 8-bit and in 16-bit frame numbers, with root motion and a notetrack.
void AnimatedZoneSeed()
{
    // Each frame list pairs with the key list of the same track entry by entry: rotation frames 0,
    // 4 and 9 take three rotation keys, and the translation has three of each as well. The last
    // frame is 9 because the walk below has 10 frames, counted from 0.
    XAnimTestBone root;
    root.name = "tag_origin";
    root.rotFrames = {0, 4, 9};
    root.rotKeys = {{0, 0, 0}, {0, 0, 9000}, {0, 0, 16000}};
    root.transFrames = {0, 5, 9};
    root.transKeys = {{0, 0, 0}, {10, 20, 30}, {255, 255, 255}};
    // The still counterpart of the root: one rotation key and no frame list, and one constant
    // translation. Its rotation key holds a single number, where the root's keys hold three,
    // because the bone is marked as two-dimensional.
    XAnimTestBone spine;
    spine.name = "j_spine";
    spine.is2D = true;
    spine.rotKeys = {{4000}};
    spine.constTrans = true;
    spine.transKeys = {{0, 0, 0}};
    spine.mins[2] = 12.0f;
    XAnimTest walk;
    walk.frames = 10;
    walk.delta = true;
    // The root motion has its own tracks, apart from the bones: a rotation with one number per key
    // and a translation, both keyed at the first and the last frame.
    walk.rootRotFrames = {0, 9};
    walk.rootRotKeys = {0, 1000};
    walk.rootTrans.transFrames = {0, 9};
    walk.rootTrans.transKeys = {{0, 0, 0}, {200, 0, 0}};
    // Copies the bones, so the changes made to root further down for the second animation do not
    // reach this one.
    walk.bones = {root, spine};
    walk.notes = {{"fire", 5}};
    XAnimTest longer;
    // 300 does not fit in a byte, which is what brings in the 16-bit frame numbers; the walk's 10
    // frames stay in 8 bits.
    longer.frames = 300;
    longer.looping = true;
    // Only the frame numbers change; the three rotation and three translation keys of the first
    // animation are kept, so the new lists must have three entries too. The last key sits on 300,
    // not on 299, as the animation loops and so has an end frame equal to its frame count.
    root.rotFrames = {0, 150, 300};
    root.small = false;
    root.transFrames = {0, 100, 300};
    longer.bones = {root};
    XAnim *a8 = SeedAnim("pb_walk", walk);
    XAnim *a16 = SeedAnim("pb_long", longer);
    // Tested after both loads, so that two broken animations are both reported in one run. The
    // failure flag is already set.
    if (!a8 || !a16)
        return;
    // Position matters here: models and animations refer to names by their index in this list. The
    // empty string holds 0, "tag_origin" holds 1, and the first animation's other bone has to come
    // out at 2, which is what the walker's bone names below rely on. A name put in front of these
    // shifts them all.
    std::vector<std::string> strings = {"", "tag_origin"};
    ZwAddAnimStrings(strings, *a8);
    ZwAddAnimStrings(strings, *a16);
    ZoneWriter w;
    // The list announces three assets and the calls below write their bodies in the same order:
    // the model, then the two animations. The zone is read as one stream, so a body out of step
    // with its entry would be read as the wrong type.
    w.Begin(strings, {{ASSET_TYPE_XMODEL, ZW_FOLLOWS},
                      {ASSET_TYPE_XANIMPARTS, ZW_FOLLOWS},
                      {ASSET_TYPE_XANIMPARTS, ZW_FOLLOWS}});
    ZwModel walker = SeedModel("walker");
    walker.boneNames = {1, 2}; // the animations' two bones
    w.XModel(walker);
    w.XAnimOf(*a8, strings, "pb_walk");
    w.XAnimOf(*a16, strings, "pb_long");
    ZoneSeed("animated", w.Finish());
}

// Loaded animations and levels come first, then zones built by hand, one per block with a writer
// of its own. The sprite and the effect made halfway down are shared by later blocks through
// pointers, so they stay in the function's scope. To add a zone, list its assets in Begin and
// write the bodies in that same order.
void Zones()
{
    AnimatedZoneSeed();
    LevelZoneSeed("level_box_room", BspTest_BoxRoom());
    LevelZoneSeed("level_terrain_room", BspTest_TerrainRoom());
    LevelZoneSeed("level_inline_model", BspTest_InlineModel());
    {
        ZoneWriter w;
        w.Begin({"zone_string"}, {{ASSET_TYPE_LOCALIZE_ENTRY, ZW_FOLLOWS},
                                  {ASSET_TYPE_RAWFILE, ZW_FOLLOWS},
                                  {ASSET_TYPE_STRINGTABLE, ZW_FOLLOWS}});
        w.Localize({"Hello"}, {"MENU_HELLO"});
        // The length is the text's seven characters and leaves out the terminator.
        w.RawFile("maps/a.cfg", "set a 1", 7);
        // Two columns by two rows, so four cells must follow.
        w.StringTable("mp/t.csv", 2, 2, {{"a"}, {"b"}, {"c"}, {"d"}});
        ZoneSeed("assets", w.Finish());
    }
    {
        // Texts at the edges of their counts: a raw file without data, one
        // whose terminator byte holds a letter, an entity string without its
        // terminator.
        ZoneWriter w;
        w.Begin({}, {{ASSET_TYPE_RAWFILE, ZW_FOLLOWS},
                     {ASSET_TYPE_MAP_ENTS, ZW_FOLLOWS},
                     {ASSET_TYPE_RAWFILE, ZW_FOLLOWS}});
        // The length of -1 goes with the absence of data; a plain 0 would be an empty text
        // instead.
        w.RawFile("vehicles/none", "", -1);
        w.MapEnts("maps/mp/open.d3dbsp", "{\"classname\" \"worldspawn\"}", false);
        // The 13 counts the 11 letters of VEHICLEFILE, the backslash and the a. The last two
        // arguments replace the closing zero with an x, so a reader that trusts the terminator
        // runs on past the text.
        w.RawFile("vehicles/open", "VEHICLEFILE\\a", 13, false, 'x');
        ZoneSeed("texts", w.Finish());
    }
    Seed("zone_fuzz", "empty_file", Bytes({0}, ZoneTest_EmptyZone()));
    {
        ZoneWriter w;
        // The model's entry is an alias and not a following body, and the XModel call passes true
        // to match. The strings are used by index: the model and the animation take "tag_origin"
        // at 1, and the notetrack takes "fire" at 2.
        w.Begin({"", "tag_origin", "fire"}, {{ASSET_TYPE_XMODEL, ZW_ALIAS}, {ASSET_TYPE_XANIMPARTS, ZW_FOLLOWS}});
        w.XModel(SeedModel("body"), true);
        ZwAnim a;
        a.name = "pb_stand";
        // Above 255, so the frame indices need 16 bits. The two indices below are the first frame,
        // 0, and the last one, 299.
        a.frameCount = 300;
        a.boneNames = {1};
        a.notetracks = {{2, 0.5f}};
        a.dataShort = {1, 2};
        a.indices = {0, 299};
        a.rootMotion = true;
        a.delta.transSize = 1;
        a.delta.quatSize = 1;
        w.XAnim(a);
        ZoneSeed("models", w.Finish());
    }
    {
        // Built from the inside out: the pass goes into the technique set, and the material then
        // points at the set, the image and the water. Those three are held by address, so they
        // must live until the material has been written.
        ZwPass pass;
        pass.vertexShader = {"vs", 0, {1, 2}};
        pass.pixelShader = {"ps", 0, {3}};
        pass.args = {{1, 2}, {3, 4}};
        const ZwTechSet set{"techset", {{4, "lit", {pass}}}};
        const ZwImage image{"img", ZW_ALIAS};
        const ZwWater water{8, 8, nullptr};
        ZoneWriter w;
        w.Begin({}, {{ASSET_TYPE_MATERIAL, ZW_FOLLOWS}});
        ZwMaterial m{"mc/seed", ZW_ALIAS, &set, {}};
        // Two texture entries for the two kinds of content: the first points at an image, the
        // second leaves the image null and points at water.
        m.textures = {{1, 2, ZW_FOLLOWS, &image}, {2, 11, ZW_FOLLOWS, nullptr, &water}};
        m.constants = 1;
        m.stateBits = 1;
        w.Material(m);
        ZoneSeed("materials", w.Finish());
    }
    {
        // The sound's data is eight bytes of 0x10. The sound and the curve are only pointed at by
        // the alias below, so they have to outlive the call that writes the list.
        const ZwLoadedSound shot{"shot.wav", ZW_ALIAS, std::string(8, '\x10')};
        // Two points, from 0, 1 to 1, 0: a straight fall from full to nothing.
        const ZwSoundCurve curve{"curve", {{0, 1}, {1, 0}}};
        ZwAlias loaded{"fire", "SUB", 1};
        loaded.loaded = &shot;
        loaded.curveStored = ZW_FOLLOWS;
        loaded.curve = &curve;
        // Shares the name "fire" with the loaded alias, so the list holds two variants of one
        // sound. It sets neither a loaded sound nor a curve, which exercises the other branch of
        // each.
        ZwAlias streamed{"fire", ""};
        ZoneWriter w;
        w.Begin({}, {{ASSET_TYPE_SOUND, ZW_FOLLOWS}});
        w.SoundAliasList("fire", {loaded, streamed});
        ZoneSeed("sounds", w.Finish());
    }
    {
        ZoneWriter w;
        w.Begin({"", "tag_origin"}, {{ASSET_TYPE_XMODEL, ZW_ALIAS},
                                     {ASSET_TYPE_CLIPMAP_PVS, ZW_FOLLOWS},
                                     {ASSET_TYPE_COMWORLD, ZW_FOLLOWS},
                                     {ASSET_TYPE_GAMEWORLD_MP, ZW_FOLLOWS}});
        // The writer returns a reference to the model it has just written. The collision map
        // stores that reference in three places, so the model must come before it in the zone.
        const uint32_t model = w.XModel(SeedModel("tree"), true);
        w.CollisionMap(ZwClipMap{"maps/mp/seed.d3dbsp", model, model, model});
        w.ComMap("maps/mp/seed.d3dbsp", 2);
        w.GameMapMp("maps/mp/seed.d3dbsp");
        ZoneSeed("map", w.Finish());
    }
    // Stays alive to the end of the function, because the effects, weapon, menu, font and world
    // blocks below all take its address.
    ZwMaterial sprite;
    sprite.name = "gfx/seed";
    ZwFx fx;
    fx.name = "fx/seed";
    // Must equal the number of elements pushed by the loop below, which runs over five types.
    // Adding a type there means raising this count.
    fx.counts[1] = 5;
    for (const uint8_t type : {0, 5, 8, 9, 10})
    {
        // The elements share one shape and differ by type: type 9 counts a single visual where the
        // others count two, type 0 also gets a trail, and type 10 names an effect to play on
        // death. That name is the effect's own.
        ZwFxElem e;
        e.type = type;
        e.visualCount = type == 9 ? 1 : 2;
        // Fills in both a material and an effect name for each visual, whatever the type, so that
        // one definition serves the whole loop.
        const ZwFxVisual visual{ZW_FOLLOWS, &sprite, nullptr, "fx/seed"};
        e.visuals = {visual, visual};
        e.trail = type == 0;
        e.effectOnDeath = type == 10 ? "fx/seed" : "";
        fx.elems.push_back(e);
    }
    // Index 1 is the second type of the loop's list, type 5. Reordering that list would clear the
    // visuals of another element, so the index has to move with it.
    fx.elems[1].visuals[1].stored = ZW_NULL; // the model visuals stay empty
    fx.elems[1].visuals[0].stored = ZW_NULL;
    {
        ZoneWriter w;
        w.Begin({}, {{ASSET_TYPE_FX, ZW_FOLLOWS}, {ASSET_TYPE_FX, ZW_FOLLOWS}, {ASSET_TYPE_IMPACT_FX, ZW_FOLLOWS}});
        ZwFx fallback;
        fallback.name = "misc/missing_fx"; // what names of effects not loaded yet resolve to
        // Goes first because the effect after it refers to "fx/seed" by name while that effect is
        // itself still being loaded, so the fallback must already be there.
        w.Fx(fallback);
        w.Fx(fx);
        w.ImpactFx("default", &fx);
        ZoneSeed("effects", w.Finish());
    }
    {
        // Each list pairs a field's number with its value. In the script strings the value is an
        // index into the zone's string list, so the 1 means "tag_seed"; in the effects and
        // materials it is a pointer to the objects built above.
        ZwWeapon wd;
        wd.name = "seed_mp";
        wd.texts = {{4, "WEAPON_SEED"}, {84, "idle"}};
        wd.effects = {{332, &fx}};
        wd.materials = {{780, &sprite}};
        wd.sounds = {{340, "seed_pickup"}, {1432, "seed_explode"}};
        wd.scriptStrings = {{216, 1}, {232, 1}};
        // Made with its full count of 29 entries, all empty, and then one is named, so the reader
        // meets both a missing and a present name in the same array.
        wd.bounce = std::vector<std::string>(29);
        wd.bounce[1] = "seed_bounce";
        wd.knots[0] = 2;
        wd.plain = {{296, 8}};
        ZoneWriter w;
        w.Begin({"", "tag_seed"},
                {{ASSET_TYPE_SOUND, ZW_FOLLOWS}, {ASSET_TYPE_WEAPON, ZW_FOLLOWS}, {ASSET_TYPE_PHYSPRESET, ZW_FOLLOWS}});
        // Written ahead of the weapon, whose sounds are given by names that this zone does not
        // define and that need something to fall back on.
        ZwAlias none;
        none.name = "null"; // what sound names not loaded resolve to
        none.speakerMap = false;
        w.SoundAliasList("null", {none});
        w.Weapon(wd);
        w.PhysPreset({"seed", 2, 0.5f, "seed_snd"});
        ZoneSeed("weapon", w.Finish());
    }
    {
        // The menu holds one item for each of five types. Both the menu and the items point at the
        // shared sprite, and the menu itself is passed to the writer by address.
        ZwMenu menu;
        menu.name = "seed_menu";
        menu.background = &sprite;
        menu.keys = {{13, "a"}, {27, "b"}};
        menu.visible = {{7, 2, "x"}, {0, 0, "", 3}};
        for (const int32_t type : {4, 6, 12, 13, 5})
        {
            // Each item gets the list texts, the dvar name and the double-click action no matter
            // what its type is, so the seeds differ by the type number, the name and, for type 6,
            // the focus sound.
            ZwItem item;
            item.name = "item" + std::to_string(type);
            item.type = type;
            item.doubleClick = "go";
            item.selectIcon = &sprite;
            item.multiTexts = {"a", "b"};
            item.enumDvar = "ui_seed";
            item.focusSound = type == 6 ? "seed_focus" : "";
            item.visible = {{7, 2, "y"}};
            menu.items.push_back(item);
        }
        ZoneWriter w;
        w.Begin({}, {{ASSET_TYPE_MENULIST, ZW_FOLLOWS}, {ASSET_TYPE_FONT, ZW_FOLLOWS}});
        w.MenuList("ui/seed.menu", {&menu});
        w.Font({"fonts/seed", 16, 3, &sprite});
        ZoneSeed("ui", w.Finish());
    }
    {
        // The light definition is only pointed at by the world, so it is declared before it and
        // lives until the zone is finished.
        const ZwLightDef sun{"light_seed"};
        ZwWorld world;
        world.name = "maps/mp/seed.d3dbsp";
        world.sunDef = &sun;
        world.surfaceMaterial = &sprite;
        ZoneWriter w;
        w.Begin({}, {{ASSET_TYPE_GFXWORLD, ZW_FOLLOWS}});
        w.World(world);
        ZoneSeed("world", w.Finish());
    }
}

void StatsFiles()
{
    // Plain (mode byte 2: the target wraps it) and wrapped, with and without
    // the sub-folder.
    Stats_InitDefaults();
    // The whole file in its plain layout, zero-filled, so that whatever the stats do not cover is
    // zero. The block copied in below has to fit between its offset and the end of the file.
    std::string plain(STATS_FILE_SIZE, '\0');
    memcpy(plain.data() + STATS_FILE_STATS_OFFSET, Stats_PrepareForSave(), STATS_BUFFER_SIZE);
    // Here the mode byte comes last, after the full file, unlike the targets that read theirs
    // first. The value is 2 for the plain file, 3 for the plain one with a sub-folder and 0 for
    // the wrapped one.
    Seed("com_statsfile_fuzz", "plain", plain + std::string(1, 2));
    std::string folder = plain;
    // Writes two bytes, the letter and its terminator, into the field that starts 260 bytes before
    // the end of the file.
    memcpy(folder.data() + STATS_FILE_SIZE - 260, "a", 2);
    Seed("com_statsfile_fuzz", "plain_subfolder", folder + std::string(1, 3));
    std::string wrapped = plain;
    // Encodes in place, so it works on a copy and the plain text stays as it was. The length does
    // not change, which keeps the mode byte right behind the file.
    Stats_EncodeFile(reinterpret_cast<uint8_t *>(wrapped.data()));
    Seed("com_statsfile_fuzz", "wrapped", wrapped + std::string(1, 0));
}

void Messages()
{
    // Huffman: the size-class byte, then a coded body.
    const std::string text = "connectionless message: getstatus; the quick brown fox jumps over the lazy dog 0123456789";
    // Larger than the text by a wide margin, since Huffman coding can also make a short text
    // longer.
    uint8_t coded[1024];
    const int codedLength = Huff_EncodeBlock(reinterpret_cast<const uint8_t *>(text.data()),
                                             static_cast<int>(text.size()), coded, sizeof(coded));
    // Without a positive length there is nothing to seed, and the count below would not be a
    // usable size.
    if (codedLength > 0)
        Seed("huffman_fuzz", "text", Bytes({1}, std::string(reinterpret_cast<char *>(coded), codedLength)));

    // User commands: the key, then deltas each against the one before.
    Seed("usercmd_fuzz", "three_commands", Bytes({0x39, 0x30, 0, 0}, Message([](MsgBuffer *msg) {
                                                     UserCmd from = {}, to = {};
                                                     for (int i = 1; i <= 3; i++)
                                                     {
                                                         // The times are 1000, 2000 and 3000, and the button
                                                         // is down only in the second command, so the deltas
                                                         // see it go on and off again. The movement stays at
                                                         // 127, so after the first command it is an unchanged
                                                         // field.
                                                         to.serverTime = 1000 * i;
                                                         to.buttons = i == 2 ? 1 : 0;
                                                         to.angles[1] = 4000 * i;
                                                         to.weapon = static_cast<uint8_t>(i);
                                                         to.moveForward = 127;
                                                         // The key 12345 is 0x3039, the same value as the
                                                         // seed's first four bytes 39 30 00 00 read lowest
                                                         // byte first. The two have to agree, or the target
                                                         // decodes the commands with another key than they
                                                         // were written with.
                                                         MSG_PutUserCmdDelta(msg, 12345, &from, &to);
                                                         // Makes the command just written the base of the
                                                         // next delta; a reader has to keep the same chain to
                                                         // get the same values.
                                                         from = to;
                                                     }
                                                 })));

    // Deltas: mode 1 entities (number, then the delta), mode 3 archived entities.
    Seed("delta_fuzz", "entities", Bytes({1}, Message([](MsgBuffer *msg) {
                                             EntityState zero = {}, entity = {};
                                             entity.number = 5;
                                             entity.eType = 1;
                                             entity.time2 = 700;
                                             MSG_PutEntityDelta(msg, 1000, &zero, &entity, true);
                                             // The second entity keeps the type and time of the
                                             // first and is again coded against the zero state, so
                                             // both deltas carry the same fields under different
                                             // numbers.
                                             entity.number = 6;
                                             MSG_PutEntityDelta(msg, 1000, &zero, &entity, true);
                                         })));
    Seed("delta_fuzz", "archived", Bytes({3}, Message([](MsgBuffer *msg) {
                                             // Both states are zero, so this is the delta of an
                                             // entity in which nothing changed.
                                             ArchivedEntity zero = {}, archived = {};
                                             MSG_PutArchivedEntityDelta(msg, 1000, &zero, &archived);
                                         })));

    // Net channel: a length byte (x 6) and a size-class byte before each
    // client packet: sequence, qport, body; then fragments (the 32-bit start,
    // the 16-bit length, the bytes): a short pair, and runs of full fragments
    // whose joined message fits its packet's buffer or not.
    const std::string whole = Message([](MsgBuffer *msg) {
        // Sequence 1, port value 7, then the 24 letters and spaces of the text without its
        // terminator. The fragments below use the same port value so that they belong to the same
        // client.
        MSG_PutInt32(msg, 1);
        MSG_PutInt16(msg, 7);
        MSG_PutData(msg, "body of the first packet", 24);
    });
    const auto fragment = [](int sequence, int start, const std::string &bytes) {
        return Message([sequence, start, &bytes](MsgBuffer *msg) {
            // The top bit of the sequence marks a fragment: sequence 2 goes out as 0x80000002. The
            // whole packet above leaves that bit clear, which is how a reader tells the two forms
            // apart.
            MSG_PutInt32(msg, sequence | static_cast<int>(0x80000000u));
            MSG_PutInt16(msg, 7);
            MSG_PutInt32(msg, start);
            // The length is a 16-bit field, and the start before it is a 32-bit one, so the header
            // of a fragment takes 4 + 2 + 4 + 2 = 12 bytes.
            MSG_PutInt16(msg, static_cast<int>(bytes.size()));
            MSG_PutData(msg, bytes.data(), static_cast<int>(bytes.size()));
        });
    };
    const auto framed = [](const std::string &packet, uint8_t sizeClass = 1) {
        std::string padded = packet;
        // Rounds the size up to a multiple of 6, as the length byte counts in sixes. The fragment
        // with "frag" is 12 + 4 = 16 bytes, is padded to 18 and gets the byte 3; the whole packet
        // is exactly 30 and gets 5. One byte reaches at most 255 * 6 = 1530, so a packet must not
        // be longer.
        padded.resize((packet.size() + 5) / 6 * 6, '\0');
        return Bytes({static_cast<uint8_t>(padded.size() / 6), sizeClass}, padded);
    };
    // The two fragments share sequence 2, and the second starts at 4, right after the four bytes
    // of the first.
    Seed("netchan_fuzz", "whole_then_fragments",
         framed(whole) + framed(fragment(2, 0, "frag")) + framed(fragment(2, 4, "ok")));
    const std::string full(FRAGMENT_SIZE, 'f');
    // Two full fragments of sequence 3, back to back, so the closing one has to start at twice the
    // fragment size. Both seeds below add the same ending and differ only in its size class.
    const std::string run = framed(fragment(3, 0, full)) + framed(fragment(3, FRAGMENT_SIZE, full));
    // Joined into a 4096-byte buffer; then past a 1404-byte one.
    Seed("netchan_fuzz", "full_fragments_joined", run + framed(fragment(3, 2 * FRAGMENT_SIZE, "end"), 2));
    Seed("netchan_fuzz", "full_fragments_too_long", run + framed(fragment(3, 2 * FRAGMENT_SIZE, "end"), 1));
}

void Texts()
{
    Seed("parse_fuzz", "menu", Bytes({1}, "{\n  menuDef\n  {\n    name \"main\" // the main menu\n    rect 0 0 640 480\n"
                                          "    itemDef { text \"@MENU_PLAY\"; action { open play; } }\n  }\n}\n"
                                          "/* a block\n comment */ 1.5 -2 0x10 \"quoted \\\" text\"\n"));
    Seed("parse_fuzz", "csv", Bytes({4}, "gpu,r_gpu\nGeForce 8800,g8800\n\"a,b\",c\n"));
    // Holds zero bytes inside the text, so the string is built from the array's size less its
    // final terminator. Built from the pointer alone it would end after the first "name".
    static const char userinfo[] = "name\0bob\0\\name\\alice\\rate\\25000\\snaps\\20\\cl_voice\\1";
    Seed("com_info_fuzz", "userinfo", std::string(userinfo, sizeof(userinfo) - 1));
    // Mixes line endings, a cursor-key escape sequence, a delete character and a tab. The last
    // line has no newline: "quit" and 300 letters, 304 characters in all, so the input ends in the
    // middle of a long line.
    Seed("console_input_fuzz", "lines",
         std::string("set a 1\nmap mp_crossfire\r\nstatus\n\x1b[A\x7f\tsay \"hello there\"\nquit") + std::string(300, 'x'));
    Seed("com_autoconfig_fuzz", "table",
         "# machines\ncpu ghz,sys mb,r_mode,com_maxfps\n0,128,640x480,60\n2,512,1024x768,85\n"
         "gpu,r_picmip\nGeForce 8800,0\nRadeon HD 2600,1\n*,2\n");
    // The fast-file game-type list with the index file brought twice.
    static const char gameTypes[] = "\x01" "dm war\n\0_gametypes\0sd\0dm\0Deathmatch";
    // The 0x01 is a literal of its own because a hex escape takes in all hex digits that follow,
    // and the d of "dm" is one. The size less one keeps the zero bytes that separate the entries
    // and drops only the final terminator.
    Seed("g_gametypes_fuzz", "index_twice", std::string(gameTypes, sizeof(gameTypes) - 1));
    // Finds the checkout from the path this source was compiled under, by cutting it at the last
    // "/fuzz/": /src/fuzz/corpus/make_corpus.cpp gives /src. The build must therefore pass a path
    // with a folder in front of fuzz, and the checkout must still be there at run time. An empty
    // read leaves this one seed out.
    std::string here = __FILE__;
    const std::string table = FsTest_ReadFile(here.substr(0, here.rfind("/fuzz/")) + "/data/packs/qz_00/configure_mp.csv");
    if (!table.empty())
        Seed("com_autoconfig_fuzz", "configure_mp.csv", table);
}
// Connectionless requests: the sender byte (bit 7 the machine itself, bit 2
// the voice relay on), the address and clock bytes, then the text after the four 0xFF bytes. The
// dispatcher compares its words without case, which the fuzzer's compare
// tracing does not see: every request is seeded.
void ConnectionlessSeed(const char *name, std::initializer_list<uint8_t> sender, const std::string &request)
{
    // The callers each give four bytes ahead of the text. The request is a std::string and not a
    // plain pointer because the stats and voice requests contain zero bytes.
    Seed("sv_connectionless_fuzz", name, Bytes(sender, request));
}

void ConnectionlessRequests()
{
    ConnectionlessSeed("getstatus", {0, 0, 0, 9}, "getstatus 1234");
    ConnectionlessSeed("getinfo", {0, 0, 0, 9}, "getinfo xxx");
    ConnectionlessSeed("getchallenge", {0, 2, 0, 9}, "getchallenge 0 \"0123456789abcdef0123456789abcdef\"");
    // One quoted argument, shared by the remote and the local connect, so those two differ only in
    // the sender bytes in front.
    const std::string userinfo = "\"\\protocol\\6\\challenge\\77\\qport\\4321\\name\\seed\\rate\\25000\\snaps\\20"
                                 "\\password\\pw\\cl_voice\\1\"";
    ConnectionlessSeed("connect_remote", {0, 2, 0, 9}, "connect " + userinfo);
    ConnectionlessSeed("connect_local", {0x80, 0, 0, 9}, "connect " + userinfo);
    // A stats block from the first slot (10.0.0.1:1000, qport 100).
    ConnectionlessSeed("stats", {0, 1, 0, 9}, "stats\n" + std::string("\x64\x00\x00", 3) + std::string(1240, 's'));
    // The count of 10 keeps the zero byte inside: 64 00 is the port value 100, then a 2, then two
    // runs each led by its length, 3 with "abc" and 2 with "de". The literals are split since a,
    // b, c, d and e are hex digits and would join the escape before them.
    ConnectionlessSeed("voice", {4, 1, 0, 9}, "v\n" + std::string("\x64\x00\x02\x03" "abc\x02" "de", 10));
    ConnectionlessSeed("rcon", {0, 0, 0, 9}, "rcon secret status");
}

// Download command lines of a slot (the first byte odd: the web redirect
// allowed). The pack names and the web subcommands are compared without
// case, which the fuzzer's compare tracing does not see.
void Downloads()
{
    // The text itself starts with d, 0x64, which is even, so the web redirect is off here. The
    // commands follow a transfer in order, with one block asked for a second time.
    Seed("sv_download_fuzz", "blocks",
         "download main/mod_a.qzd\nnextdl 0\nnextdl 1\nretransdl 1\nnextdl 2\nnextdl 3\nstopdl\ndonedl");
    Seed("sv_download_fuzz", "refused",
         "download main/server.cfg\ndownload main/ban.txt\ndownload main/qz_00.qzd\ndownload ../mod_a.qzd\n"
         "download usermaps/mp_fuzz/mp_fuzz.ff\ndownload MAIN/MOD_A.QZD\nnextdl 0");
    // The leading ! is 0x21, an odd byte, which is what allows the web redirect; the newline after
    // it keeps it apart from the first command. The file is asked for twice, so one attempt can
    // end in done and the other in fail.
    Seed("sv_download_fuzz", "web",
         "!\ndownload main/mod_a.qzd\nwwwdl ack\nwwwdl bbl8r\nwwwdl done\ndownload main/mod_a.qzd\nwwwdl fail");
}

// Game client commands: the form byte (bit 0 cheats on, bit 1 the old vote
// mode, bits 2-3 the slot), then one command line. The game compares the
// command and vote words without case, unseen by the fuzzer's compare
// tracing: each is seeded.
void GameCommands()
{
    // One row per seed, kept as a table so that a new command needs only a line here.
    const struct
    {
        // Becomes the file name within the target's folder, so rows for the same command, such as
        // the four for give and take with ammo, need names that differ.
        const char *name;
        // For example, 0x01 turns cheats on, 0x02 picks the old vote mode, 0x04 is slot 1, 0x08
        // slot 2 and 0x0C slot 3. Commands that need cheats would stop at that check without bit
        // 0.
        uint8_t form;
        const char *line;
    } commands[] = {
        {"say", 0x00, "say hello \"there\" ^1red\x15x"},
        {"say_team", 0x04, "say_team \"team text\""},
        {"score", 0x08, "score"},
        {"menu_response", 0x00, "mr 3 1 axis"},
        {"give", 0x01, "give all"},
        {"give_ammo", 0x01, "give ammo 30"},
        {"give_health", 0x01, "give health 50"},
        {"take", 0x01, "take weapons"},
        {"take_ammo", 0x01, "take allammo 5"},
        {"god", 0x01, "god"},
        {"demigod", 0x01, "demigod"},
        {"notarget", 0x01, "notarget"},
        {"noclip", 0x01, "noclip"},
        {"ufo", 0x01, "ufo"},
        {"kill", 0x00, "kill"},
        {"follow", 0x00, "follownext"},
        {"follow_back", 0x0C, "followprev"},
        {"where", 0x00, "where"},
        {"setviewpos", 0x01, "setviewpos 10 20 30 90"},
        {"setviewpos_far_yaw", 0x01, "setviewpos 0 0 0 2e13"},
        {"entitycount", 0x01, "entitycount"},
        {"printentities", 0x01, "printentities"},
        {"vote_map", 0x00, "callvote map mp_fuzz"},
        {"vote_typemap", 0x02, "callvote typemap dm mp_fuzz"},
        {"vote_gametype", 0x00, "callvote g_gametype war"},
        {"vote_kick", 0x00, "callvote kick Fuzz"},
        {"vote_clientkick", 0x02, "callvote clientkick 1"},
        {"vote_tempban", 0x00, "callvote tempBanUser Fuzz"},
        {"vote_restart", 0x00, "callvote map_restart"},
        {"vote_yes", 0x00, "vote yes"},
    };
    for (const auto &c : commands)
        Seed("g_client_command_fuzz", c.name, std::string(1, static_cast<char>(c.form)) + c.line);
}

// A localized string file (the first byte: the language, bit 7 forced
// English) with every keyword; its references are the ones the target looks
// up ("FUZZ_A", "FUZZ_X", "FUZZ_1"). The keywords are compared without case.
void StrFiles()
{
    // The first byte is added as a one-character string, because a literal that begins with a zero
    // byte would be taken as empty. It picks language 0 with English not forced. The texts also
    // cover a comment mark inside quotes, which has to stay part of the text, and the numbered &&
    // parameters.
    Seed("strfile_fuzz", "every_keyword",
         std::string(1, '\0') +
             "// a comment line\r\n"
             "VERSION             \"1\"\r\n"
             "CONFIG              \"C:\\config.cfg\"\r\n"
             "FILENOTES           \"fuzz texts\"\r\n"
             "\r\n"
             "REFERENCE           A\r\n"
             "NOTES               \"the button\"\r\n"
             "FLAGS               \"\"\r\n"
             "LANG_ENGLISH        \"OK\"   // trailing comment\r\n"
             "LANG_FRENCH         \"#same\"\r\n"
             "\r\n"
             "REFERENCE           X\r\n"
             "LANG_ENGLISH        \"first\\nsecond &&1 has &&2 // not a comment\"\r\n"
             "LANG_GERMAN         \"&&1 hat &&2 Punkte\"\r\n"
             "\r\n"
             "REFERENCE           1\r\n"
             "LANG_ENGLISH        \"&&1 of the fuzz\"\r\n"
             "ENDMARKER\r\n");
}

// In-game packets of the slot: the form byte, then (bits 0 and 3, the plain
// form) reliable command lines up to a zero byte and raw bits of the message
// after them, which the target codes as a client does, or (bit 3 alone) a
// fragment.
void ClientPacketSeed(const char *name, uint8_t form, const std::string &commands, const std::string &raw = "")
{
    // The zero byte ends the command lines, so the commands cannot contain one, and the raw bytes
    // start right behind it. It is written even when there are no commands.
    Seed("sv_client_packet_fuzz", name,
         std::string(1, static_cast<char>(form)) + commands + std::string(1, '\0') + raw);
}

void ClientPackets()
{
    // The form 0x0B has bits 0, 1 and 3 set, of which 0 and 3 choose the plain form. The other
    // forms build on it: 0x1F adds bits 2 and 4, and 0x9F is 0x1F with bit 7 for the remote slot.
    ClientPacketSeed("server_commands", 0x0B,
                     "userinfo \"\\name\\seed\\rate\\9000\\snaps\\20\"\ncp 1 2 3 4\nvdr\nmuteplayer 1\n"
                     "unmuteplayer 1\nmuteplayer 99");
    ClientPacketSeed("downloads", 0x0B, "download main/mod_a.qzd\nnextdl 0\nretransdl 0\nstopdl\ndonedl\nwwwdl done");
    ClientPacketSeed("game_commands", 0x1F, "say hello\nscore\nteam allies\nmr 3 1 axis");
    ClientPacketSeed("older_id", 0x19, "disconnect\nuserinfo \"\\name\\late\"");
    // A remote slot (bit 7): flood limits over a burst, a packet from a moved
    // port (bit 5) and one from a host with no slot (bit 6).
    ClientPacketSeed("remote_burst", 0x9F, "say 1\nsay 2\nsay 3\nsay 4\nsay 5\nsay 6\nteam axis\nscore");
    // 0xAB is 0x0B with bit 7 for the remote slot and bit 5 for the moved port; the next seed has
    // bit 6 in place of bit 5, which gives 0xCB.
    ClientPacketSeed("remote_moved_port", 0xAB, "userinfo \"\\name\\moved\"");
    ClientPacketSeed("remote_no_slot", 0xCB, "score");
    // Fragments (form 8): a full first one, and a message in one short
    // fragment whose joined header is no acknowledgement the server sent.
    const auto fragmentSeed = [](const char *name, const std::string &bytes) {
        // Writes its own form byte instead of using ClientPacketSeed, because a fragment has no
        // command lines and no zero byte to end them. The start is 0 in each, so these are first
        // fragments.
        Seed("sv_client_packet_fuzz", name, Message([&bytes](MsgBuffer *msg) {
                 MSG_PutByte(msg, 8);
                 MSG_PutInt32(msg, 0);
                 MSG_PutInt16(msg, static_cast<int>(bytes.size()));
                 MSG_PutData(msg, bytes.data(), static_cast<int>(bytes.size()));
             }));
    };
    // As long as a fragment can be, so the message is not complete and the receiver has to wait
    // for more.
    fragmentSeed("fragment_full", std::string(FRAGMENT_SIZE, 'f'));
    fragmentSeed("fragment_forged_header", std::string("\x01\x7f\x00\x00\x00\x00\x00\x00\x00body", 13));
    // A move of two user commands after a command; the key the server reads
    // them with is its own, so they decode to other values.
    const std::string move = Message([](MsgBuffer *msg) {
        // Three bits for the kind of message, then a byte with the number of user commands. That
        // byte has to match the loop below, which writes two.
        MSG_PutBits(msg, 1, 3);
        MSG_PutByte(msg, 2);
        UserCmd from = {}, to = {};
        for (int i = 1; i <= 2; i++)
        {
            // The two commands carry the times 1050 and 1100, so time moves forward from one to
            // the next.
            to.serverTime = 1000 + 50 * i;
            to.buttons = i;
            to.angles[0] = 300 * i;
            to.moveForward = 127;
            MSG_PutUserCmdDelta(msg, 0, &from, &to);
            // The second command is coded against the first, as a client does it.
            from = to;
        }
        // Closes the message with four 32-bit words: 0, 0, 0 and then -1.
        for (int i = 0; i < 4; i++)
            MSG_PutInt32(msg, i == 3 ? -1 : 0);
    });
    // The same move goes out twice: behind a command in form 0x1F, and alone in form 0x0B, where
    // the zero byte directly follows the form.
    ClientPacketSeed("move", 0x1F, "score", move);
    ClientPacketSeed("move_loading", 0x0B, "", move);
}

// Weapon files as the loader reads them, and a player animation script with
// every section: defines, state animations with conditions, canned
// animations and events with their commands.
void PlayerFiles()
{
    Seed("bg_weaponfile_fuzz", "default", WeaponFile_Text(WeaponFile_Default().keys));
    // Starts from the rifle's usual keys and changes two of them, so the loader meets a projectile
    // weapon as well as the default one.
    Seed("bg_weaponfile_fuzz", "rifle",
         WeaponFile_Text(WeaponFile_Rifle("seed_mp", {{"weaponType", "projectile"}, {"fireType", "Single Shot"}}).keys));
    // The order of sections matters: the weapon class names in defines are set before the
    // conditions use them, as the FIREWEAPON event does with notpistol. The three defines cover
    // exclusion with MINUS, exclusion with NOT and a joined set.
    Seed("bg_animscript_fuzz", "script",
         "defines\n"
         "set WEAPONCLASS notpistol = all MINUS PISTOL\n"
         "set WEAPONCLASS notpistol2 = NOT, PISTOL\n"
         "set WEAPONCLASS small = PISTOL AND SMG\n"
         "\n"
         "animations\n"
         "state COMBAT\n"
         "{\n"
         "\tIDLE\n"
         "\t{\n"
         "\t\tweaponclass PISTOL\n"
         "\t\t{\n"
         "\t\t\tboth pistol_idle\n"
         "\t\t}\n"
         "\t\tdefault\n"
         "\t\t{\n"
         "\t\t\tlegs stand_idle torso stand_idle_torso duration 300\n"
         "\t\t}\n"
         "\t}\n"
         "\tWALKCR\n"
         "\t{\n"
         "\t\tdefault\n"
         "\t\t{\n"
         "\t\t\tlegs crouch_walk\n"
         "\t\t}\n"
         "\t}\n"
         "\tCLIMBUP\n"
         "\t{\n"
         "\t\tstrafing LEFT, movetype RUN WALK\n"
         "\t\t{\n"
         "\t\t\tboth climb_up blendtime 120\n"
         "\t\t}\n"
         "\t}\n"
         "}\n"
         "\n"
         "canned_animations\n"
         "state COMBAT\n"
         "{\n"
         "\tIDLECR\n"
         "\t{\n"
         "\t\tdefault\n"
         "\t\t{\n"
         "\t\t\tlegs canned_crouch\n"
         "\t\t}\n"
         "\t}\n"
         "}\n"
         "\n"
         "events\n"
         "FIREWEAPON\n"
         "{\n"
         "\tweaponclass notpistol\n"
         "\t{\n"
         "\t\ttorso rifle_fire\n"
         "\t}\n"
         "}\n"
         "KNIFE_MELEE\n"
         "{\n"
         "\tweaponclass none\n"
         "\t{\n"
         "\t\ttorso knife_stab\n"
         "\t}\n"
         "}\n"
         "DEATH\n"
         "{\n"
         "\tdefault\n"
         "\t{\n"
         "\t\tboth death_a sound death_alias\n"
         "\t}\n"
         "}\n");
}

// Vehicle files: the text after the type word, as the loader hands it on.
void VehicleFiles()
{
    // Its length is used only to cut the first 11 characters off each text; the cut does not check
    // them, so the writer must begin its output with exactly this word.
    const std::string prefix = "VEHICLEFILE";
    Seed("g_vehiclefile_fuzz", "jeep", VehicleFile_Text(VehicleFile_JeepKeys()).substr(prefix.size()));
    Seed("g_vehiclefile_fuzz", "heli", VehicleFile_Text(VehicleFile_HeliKeys()).substr(prefix.size()));
}
// Scripts to run: the conformance scripts of the tests, and short ones on
// the machine's other corners. The first byte: bit 0 developer scripts,
// bits 1-3 the frames run after main(), bit 4 developer mode, bits 5-6 a
// pool made small (objects, children, memory tree) and bit 7 the room left
// in it (256 instead of 16).
void ScriptSeed(const char *name, uint8_t flags, const std::string &text)
{
    // Takes the flags as one raw byte in front of the script text. The frame count sits in bits 1
    // to 3, so 0x02 asks for one frame, 0x08 for four and 0x0c for six.
    Seed("scr_run_fuzz", name, std::string(1, static_cast<char>(flags)) + text);
}

void Scripts()
{
    std::string here = __FILE__;
    const std::string top = here.substr(0, here.rfind("/fuzz/"));
    for (const char *name : {"basics", "threads"})
    {
        const std::string text = FsTest_ReadFile(top + "/tests/script/scripts/" + name + ".gsc");
        // The undisturbed run: four frames with pools of full size and no developer mode. The loop
        // below repeats the same script under conditions where it gets cut short.
        ScriptSeed(name, 0x08, text);
        // Drops from inside a call: a runtime error in developer mode, and
        // each pool running out.
        for (const uint8_t flags : {0x18, 0xa8, 0xc8, 0xe8})
        {
            // All four flag bytes keep the four frames of 0x08. 0x18 adds developer mode; 0xa8,
            // 0xc8 and 0xe8 have 1, 2 and 3 in bits 5 and 6, for objects, children and memory
            // tree, with bit 7 leaving room for 256. The flags go into the name so that the four
            // files do not share a path.
            char seed[64];
            snprintf(seed, sizeof seed, "%s_drop_%02x", name, flags);
            ScriptSeed(seed, flags, text);
        }
    }
    // The loop has no exit of its own, so the run ends only when the script machine stops it.
    ScriptSeed("loop_killed", 0x00,
               "main()\n"
               "{\n"
               "    for (;;)\n"
               "        level.n++;\n"
               "}\n");
    // The developer-script counterpart of the endless loop. Its condition could turn false only if
    // the counter went below zero.
    ScriptSeed("loop_developer", 0x01,
               "main()\n"
               "{\n"
               "    level.n = 0;\n"
               "    while (level.n >= 0)\n"
               "        level.n += 1;\n"
               "}\n");
    // The function has no end case, and the addition after the call keeps each caller waiting, so
    // the call depth grows until the machine gives up.
    ScriptSeed("recursion", 0x00,
               "main()\n"
               "{\n"
               "    println(deeper(0));\n"
               "}\n"
               "\n"
               "deeper(n)\n"
               "{\n"
               "    return deeper(n + 1) + 1;\n"
               "}\n");
    // Changing b after the assignment and then printing a[3][1] shows whether the two arrays stay
    // apart. Storing a inside its own element does the same for nesting. The index 1.5 stands
    // last, so the earlier lines have run whatever it does.
    ScriptSeed("arrays", 0x02,
               "main()\n"
               "{\n"
               "    a = [];\n"
               "    a[\"k\"] = 1;\n"
               "    a[3] = (1, 2, 3);\n"
               "    a[-1] = \"minus\";\n"
               "    b = a;\n"
               "    b[3] = undefined;\n"
               "    a[\"n\"] = [];\n"
               "    a[\"n\"][0] = a;\n"
               "    println(a.size, \" \", b.size, \" \", a[3][1], \" \", a[\"n\"][0][\"k\"]);\n"
               "    for (i = 0; i < 40; i++)\n"
               "        b[b.size] = i * 1.5;\n"
               "    println(b[39], \" \", b.size);\n"
               "    c = b[100];\n"
               "    println(c);\n"
               "    println(a[1.5]);\n"
               "}\n");
    // Each turn of the loop doubles the string and adds one digit, so its length goes 1, 3, 7 and
    // so on to 1023 after ten turns. The index 100 lies past the end of a string of one short
    // line.
    ScriptSeed("strings", 0x00,
               "main()\n"
               "{\n"
               "    s = \"hello\" + \" \" + 3 + \" \" + 2.5 + \" \" + (1, 2, 3);\n"
               "    println(s, \" \", s.size, \" \", s[1]);\n"
               "    t = &\"LOCALIZED_KEY\";\n"
               "    println(t);\n"
               "    println(\"a\" == \"a\", \" \", \"a\" != \"b\", \" \", s[100]);\n"
               "    u = \"\";\n"
               "    for (i = 0; i < 10; i++)\n"
               "        u += u + i;\n"
               "    println(u.size);\n"
               "}\n");
    // Values at the edges of 32-bit integers, a shift by more than the width, and vectors whose
    // result (2.5, 4.5, 6.5) is exact in floating point, so the comparison is meaningful. The
    // divisor is held in a variable, so the zero is met when the script runs. The lines that raise
    // errors stand last.
    ScriptSeed("numbers", 0x00,
               "main()\n"
               "{\n"
               "    println(2147483647 + 1, \" \", -2147483647 - 1, \" \", 7 / 2, \" \", 7 % 3, \" \", -7 % 3);\n"
               "    println(1 << 31, \" \", 1 >> 40, \" \", 5 & 3, \" \", 5 | 3, \" \", 5 ^ 3, \" \", 7.0 / 2);\n"
               "    v = (1, 2, 3) * 2 + (0.5, 0.5, 0.5);\n"
               "    println(v, \" \", v / 2, \" \", v == (2.5, 4.5, 6.5));\n"
               "    zero = 0;\n"
               "    println(1 / zero);\n"
               "    println(5 % zero);\n"
               "    println(\"x\" - 1);\n"
               "}\n");
    // The three workers are started through a function pointer and wait for "go". The frame-end
    // wait gives them the chance to print before "stop" ends them, so the later "go" finds none of
    // them. The main thread then waits for a note that nothing sends, which leaves it parked when
    // the run ends.
    ScriptSeed("threads_and_notes", 0x0c,
               "main()\n"
               "{\n"
               "    level.f = ::worker;\n"
               "    for (i = 0; i < 3; i++)\n"
               "        level thread [[level.f]](i);\n"
               "    level thread ender();\n"
               "    wait 0.05;\n"
               "    level notify(\"go\", \"x\", (1, 2, 3));\n"
               "    waittillframeend;\n"
               "    level notify(\"stop\");\n"
               "    level notify(\"go\", \"late\");\n"
               "    level waittill(\"never\");\n"
               "}\n"
               "\n"
               "worker(n)\n"
               "{\n"
               "    level endon(\"stop\");\n"
               "    for (;;)\n"
               "    {\n"
               "        level waittill(\"go\", what, where);\n"
               "        println(n, \" \", what, \" \", where);\n"
               "        wait 0.05;\n"
               "    }\n"
               "}\n"
               "\n"
               "ender()\n"
               "{\n"
               "    level waittillmatch(\"go\", \"x\");\n"
               "    println(\"matched\");\n"
               "}\n");
    // The cases test falling through: "a" shares the body of "b", and 2 has no break, so it prints
    // "two" and then "other". The undefined value goes through the same switch. The last lines use
    // fields of things that were never set.
    ScriptSeed("switch_and_fields", 0x00,
               "main()\n"
               "{\n"
               "    choose(\"b\");\n"
               "    choose(2);\n"
               "    choose(undefined);\n"
               "    level.count++;\n"
               "    self.a.b = 1;\n"
               "    println(level.missing.field);\n"
               "}\n"
               "\n"
               "choose(v)\n"
               "{\n"
               "    switch (v)\n"
               "    {\n"
               "    case \"a\":\n"
               "    case \"b\":\n"
               "        println(\"letter\");\n"
               "        break;\n"
               "    case 2:\n"
               "        println(\"two\");\n"
               "    default:\n"
               "        println(\"other\");\n"
               "    }\n"
               "}\n");
}
// Structured scripts over locals: each byte after the first picks a step of
// the target's builder (a statement, its local, a loop's limit, a condition,
// a case label; 0 ends a block). The first byte: bit 0 developer scripts,
// bits 1-4 the values of level.f0..f3.
void LocalsSeed(const char *name, std::initializer_list<uint8_t> bytes)
{
    // The bytes are builder steps and not text, so a change to the step numbers in the target
    // gives all the seeds below another meaning without any error here.
    Seed("scr_locals_fuzz", name, std::string(bytes.begin(), bytes.end()));
}

// Each seed puts an assignment where control may skip it or reach it by more than one way, and
// then prints a local. The 0x02 in front of the first seed sets bit 1, so level.f0 is 1 and the
// break is taken before v1 is set; the zero bytes near the end of each list close the open blocks.
void LocalsScripts()
{
    // v0 set; while (1) { if (level.f0) break; v1 set; } println(v0);
    LocalsSeed("break_before_assign", {0x02, 1, 0, 8, 2, 5, 1, 0, 12, 1, 1, 0, 4, 0, 0});
    // v0 set; while (n0 < 3) { if (n0 == 2) continue; v2 set; println(v2); }
    // v3 set; println(v3); println(v0);
    LocalsSeed("continue_then_assign", {0x00, 1, 0, 7, 3, 5, 3, 1, 4, 13, 1, 2, 4, 1, 0, 1, 3, 4, 1, 4, 0, 0});
    // v0 set; switch (v0) { case <v0's value>: v1 set; case 1: v2 set; break;
    // default: v2 set; break; } println(v0);
    LocalsSeed("switch_falls_into_label", {0x00, 1, 0, 11, 1, 0, 2, 1, 1, 1, 1, 0, 1, 2, 2, 2, 12, 0, 1, 2, 12, 4, 0, 0});
    // v0 set; /# v1 set; println(v1); #/ for (n0 < 2) { /# if (level.f0)
    // break; continue; #/ println(v0); } println(v0); return;
    // With developer scripts on and off.
    for (uint8_t flags : {0x01, 0x00})
    {
        // The same steps are written under both flag values, so the two files differ in their
        // first byte alone and show what the developer blocks change.
        LocalsSeed(flags & 1 ? "developer_blocks_on" : "developer_blocks_off",
                   {flags, 1, 0, 15, 1, 1, 4, 1, 0, 9, 2, 15, 5, 1, 0, 12, 13, 4, 0, 0, 4, 0, 14});
    }
    // for (n0 < 3) { switch (n0) { case 0: v0 set; continue; case 1:
    // case 2: v1 set; println(v1); break; default: return; } println(n0); }
    // println(n0);
    LocalsSeed("switch_in_loop", {0x00, 9, 3, 11, 1, 0, 3, 1, 0, 1, 0, 13, 1, 2, 0, 1, 4, 1, 1, 4, 0, 12, 0, 14, 4, 0,
                                  0, 4, 0, 0});
}

// The flag layout differs from that of ScriptSeed: the low four bits hold the frames less one, so
// 0x27 is eight frames with main() run at the level's start, and 0x1f is sixteen frames with the
// player firing and main() run in the first frame.
void GameScriptSeed(const char *name, uint8_t flags, const std::string &text)
{
    Seed("g_scr_run_fuzz", name, std::string(1, static_cast<char>(flags)) + text);
}

// Game scripts to run on the real game, with a player in for the frames
// after the level's start. The first byte: bits 0-3 the frames less one,
// bit 4 the player firing, bit 5 main() run at the level's start (for a
// script without loops) rather than in its first frame.
void GameScripts()
{
    // The move takes 0.2 seconds, and the watching thread waits for its end before it unlinks and
    // deletes the linked entity, so the eight frames have to outlast the move. It then asks
    // whether the deleted entity is still defined.
    GameScriptSeed("entities", 0x27,
                   "main()\n"
                   "{\n"
                   "    thing = getent(\"thing\", \"targetname\");\n"
                   "    thing moveto((128, 0, 16), 0.2, 0.05, 0.05);\n"
                   "    thing rotateyaw(90, 0.1);\n"
                   "    e = spawn(\"script_model\", (0, 64, 8));\n"
                   "    e.angles = (0, 45, 0);\n"
                   "    e linkto(thing);\n"
                   "    println(e getentitynumber(), \" \", e getorigin(), \" \", distance(e.origin, thing.origin));\n"
                   "    level thread watch(e, thing);\n"
                   "}\n"
                   "\n"
                   "watch(e, thing)\n"
                   "{\n"
                   "    thing waittill(\"movedone\");\n"
                   "    e unlink();\n"
                   "    e delete();\n"
                   "    println(isdefined(e));\n"
                   "}\n");
    // The thread loops over the players, so main() runs in the first frame and not at the level's
    // start. With the firing bit set, the attack button test can come true and the player dies and
    // is handled again in later frames.
    GameScriptSeed("players", 0x1f,
                   "main()\n"
                   "{\n"
                   "    level thread players();\n"
                   "}\n"
                   "\n"
                   "players()\n"
                   "{\n"
                   "    for (;;)\n"
                   "    {\n"
                   "        players = getentarray(\"player\", \"classname\");\n"
                   "        for (i = 0; i < players.size; i++)\n"
                   "        {\n"
                   "            p = players[i];\n"
                   "            p setorigin((16 * i, 0, 0));\n"
                   "            p setplayerangles((0, 90, 0));\n"
                   "            p iprintln(\"hello \", p.name);\n"
                   "            p setclientdvar(\"cg_fuzz\", 1);\n"
                   "            p giveweapon(\"defaultweapon_mp\");\n"
                   "            p switchtoweapon(\"defaultweapon_mp\");\n"
                   "            println(p getcurrentweapon(), \" \", p getstance());\n"
                   "            println(p.health, \" \", p isonground());\n"
                   "            if (p attackbuttonpressed())\n"
                   "                p suicide();\n"
                   "        }\n"
                   "        wait 0.05;\n"
                   "    }\n"
                   "}\n");
    // The shader is precached at the top, before the wait, since it has to be known by the time
    // the team element uses it. The value, fade, move and timer calls all act on one element, so
    // each replaces or overlaps the state left by the one before.
    GameScriptSeed("hud", 0x2a,
                   "main()\n"
                   "{\n"
                   "    precacheshader(\"white\");\n"
                   "    h = newhudelem();\n"
                   "    h.x = 10;\n"
                   "    h.y = -20;\n"
                   "    h.alignx = \"center\";\n"
                   "    h.fontscale = 1.4;\n"
                   "    h setvalue(42);\n"
                   "    h fadeovertime(0.5);\n"
                   "    h.alpha = 0;\n"
                   "    h moveovertime(0.25);\n"
                   "    h settimer(30);\n"
                   "    wait 0.1;\n"
                   "    h destroy();\n"
                   "    t = newteamhudelem(\"allies\");\n"
                   "    t setshader(\"white\", 64, 32);\n"
                   "    t destroy();\n"
                   "}\n");
    // Several results are easy to check by hand: the dvar "12" gives 13 and 1.5, the normalized
    // (3, 4, 0) has a dot product of 0.6 with the x axis, the length of (1, 2, 2) is 3, and the
    // flat distance ignores the heights 5 and 9 and is 5.
    GameScriptSeed("dvars_and_text", 0x02,
                   "main()\n"
                   "{\n"
                   "    setdvar(\"fuzz_value\", \"12\");\n"
                   "    println(getdvar(\"fuzz_value\"), \" \", getdvarint(\"fuzz_value\") + 1);\n"
                   "    println(getdvarfloat(\"fuzz_value\") / 8);\n"
                   "    s = tolower(\"Hello World\");\n"
                   "    parts = strtok(s, \" \");\n"
                   "    println(parts.size, \" \", parts[1], \" \", getsubstr(s, 2, 7), \" \", issubstr(s, \"wor\"));\n"
                   "    println(gettime(), \" \", isstring(s), \" \", int(3.7), \" \", abs(-2));\n"
                   "    println(randomint(10) < 10, \" \", randomfloatrange(1, 2) >= 1);\n"
                   "    println(sqrt(16), \" \", floor(-1.5), \" \", ceil(1.2));\n"
                   "    v = vectornormalize((3, 4, 0));\n"
                   "    println(v, \" \", vectordot(v, (1, 0, 0)), \" \", vectortoangles(v));\n"
                   "    println(anglestoforward((0, 90, 0)));\n"
                   "    println(length((1, 2, 2)), \" \", distance2d((0, 0, 5), (3, 4, 9)));\n"
                   "    println(min(2, 3), \" \", max(2, 3));\n"
                   "    logprint(\"fuzz;line\\n\");\n"
                   "    iprintln(\"to all\");\n"
                   "    announcement(&\"MP_FUZZ\");\n"
                   "}\n");
    // The struct and its count exist before the counter thread starts, because that thread ends on
    // a note sent to the struct. The second count is a string, so the addition meets a number and
    // a text. Both threads loop, hence main() in the first frame.
    GameScriptSeed("triggers_and_notes", 0x0f,
                   "main()\n"
                   "{\n"
                   "    zone = getent(\"zone\", \"targetname\");\n"
                   "    level thread touches(zone);\n"
                   "    level.s = spawnstruct();\n"
                   "    level.s.count = 0;\n"
                   "    level thread counter();\n"
                   "    wait 0.05;\n"
                   "    level notify(\"count\", 3);\n"
                   "    level notify(\"count\", \"x\");\n"
                   "    level.s notify(\"stop\");\n"
                   "}\n"
                   "\n"
                   "touches(zone)\n"
                   "{\n"
                   "    for (;;)\n"
                   "    {\n"
                   "        zone waittill(\"trigger\", who);\n"
                   "        println(\"touched by \", who getentitynumber(), \" \", who istouching(zone));\n"
                   "    }\n"
                   "}\n"
                   "\n"
                   "counter()\n"
                   "{\n"
                   "    level.s endon(\"stop\");\n"
                   "    for (;;)\n"
                   "    {\n"
                   "        level waittill(\"count\", n);\n"
                   "        level.s.count += n;\n"
                   "        println(level.s.count);\n"
                   "    }\n"
                   "}\n");
    // Objective 0 goes through its whole life, from added to deleted, while objective 1 is given a
    // position without having been added. That position uses 1e30, far outside a level.
    GameScriptSeed("objectives", 0x23,
                   "main()\n"
                   "{\n"
                   "    precacheshader(\"white\");\n"
                   "    thing = getent(\"thing\", \"targetname\");\n"
                   "    objective_add(0, \"active\", (64, 0, 16), \"white\");\n"
                   "    objective_onentity(0, thing);\n"
                   "    objective_team(0, \"allies\");\n"
                   "    objective_state(0, \"done\");\n"
                   "    objective_position(1, (1e30, -1e30, 0));\n"
                   "    objective_current(0, 1);\n"
                   "    objective_delete(0);\n"
                   "    setexpfog(100, 500, 0.5, 0.5, 0.5, 2);\n"
                   "    visionsetnaked(\"default\", 1.5);\n"
                   "    visionsetnight(\"night\");\n"
                   "    setteamradar(\"axis\", 1);\n"
                   "    println(getteamradar(\"axis\"));\n"
                   "    setgameendtime(gettime() + 60000);\n"
                   "}\n");
    // The effect is loaded first, and its number is what the later play calls take. Looping
    // sounds, ambience and music are each started and then stopped, the last two with a fade time.
    GameScriptSeed("sounds", 0x23,
                   "main()\n"
                   "{\n"
                   "    fx = loadfx(\"explosions/fuzz\");\n"
                   "    thing = getent(\"thing\", \"targetname\");\n"
                   "    playfx(fx, (0, 0, 8), (0, 0, 1));\n"
                   "    playfxontag(fx, thing, \"tag_origin\");\n"
                   "    e = spawnfx(fx, (8, 8, 8));\n"
                   "    triggerfx(e, 0.5);\n"
                   "    playloopedfx(fx, 0.25, (0, 0, 0));\n"
                   "    thing playsound(\"fire\");\n"
                   "    thing playloopsound(\"hum\");\n"
                   "    thing stoploopsound();\n"
                   "    ambientplay(\"wind\", 2);\n"
                   "    ambientstop(1);\n"
                   "    musicplay(\"theme\");\n"
                   "    musicstop(0.5);\n"
                   "    println(soundexists(\"fire\"));\n"
                   "}\n");
    // The trigger calls that need a player sit in a thread that waits 0.1 seconds, because the
    // player comes in only after the level's start. The size test covers a run in which there is
    // still none; the release of the claimed trigger runs in either case.
    GameScriptSeed("states", 0x27,
                   "main()\n"
                   "{\n"
                   "    thing = getent(\"thing\", \"targetname\");\n"
                   "    zone = getent(\"zone\", \"targetname\");\n"
                   "    thing hide();\n"
                   "    thing show();\n"
                   "    println(thing setcontents(1), \" \", thing getnormalhealth(), \" \", thing istouching(zone));\n"
                   "    zone sethintstring(\"press use\");\n"
                   "    zone setcursorhint(\"HINT_ACTIVATE\");\n"
                   "    zone usetriggerrequirelookat();\n"
                   "    zone setteamfortrigger(\"allies\");\n"
                   "    thing laseron();\n"
                   "    thing laseroff();\n"
                   "    level thread claim(zone);\n"
                   "}\n"
                   "\n"
                   "claim(zone)\n"
                   "{\n"
                   "    wait 0.1;\n"
                   "    players = getentarray(\"player\", \"classname\");\n"
                   "    if (players.size)\n"
                   "    {\n"
                   "        p = players[0];\n"
                   "        zone clientclaimtrigger(p);\n"
                   "        zone clientreleasetrigger(p);\n"
                   "        p setnormalhealth(0.5);\n"
                   "        println(p getstance(), \" \", p isonladder(), \" \", p ismantling());\n"
                   "    }\n"
                   "    zone releaseclaimedtrigger();\n"
                   "}\n");
    // Asks for the weapon's properties by name, with no entity involved. The array has one text
    // key and one number key, so its key list has two entries of different types.
    GameScriptSeed("queries", 0x23,
                   "main()\n"
                   "{\n"
                   "    w = \"defaultweapon_mp\";\n"
                   "    println(weaponclipsize(w), \" \", weaponfiretime(w), \" \", weapontype(w), \" \", weaponclass(w));\n"
                   "    println(weaponstartammo(w), \" \", weaponmaxammo(w), \" \", weaponaltweaponname(w));\n"
                   "    println(isweaponcliponly(w), \" \", weaponissemiauto(w), \" \", weaponinventorytype(w));\n"
                   "    a = [];\n"
                   "    a[\"x\"] = 1;\n"
                   "    a[3] = 2;\n"
                   "    keys = getarraykeys(a);\n"
                   "    println(keys.size);\n"
                   "    println(tablelookup(\"mp/fuzz.csv\", 0, \"key\", 1));\n"
                   "}\n");
    // The traces run level, straight down and at a slant, and the blasts and the quake act around
    // the origin. The flag 0x37 adds the firing player to the eight frames.
    GameScriptSeed("traces", 0x37,
                   "main()\n"
                   "{\n"
                   "    t = bullettrace((0, 0, 64), (512, 0, 64), 1, undefined);\n"
                   "    println(t[\"fraction\"], \" \", t[\"position\"], \" \", t[\"surfacetype\"]);\n"
                   "    println(bullettracepassed((0, 0, 64), (0, 0, -64), 0, undefined));\n"
                   "    println(sighttracepassed((0, 0, 64), (64, 0, 16), 0, undefined));\n"
                   "    println(physicstrace((0, 0, 64), (0, 0, -512)));\n"
                   "    println(positionwouldtelefrag((0, 0, 0)));\n"
                   "    radiusdamage((0, 0, 16), 256, 100, 10);\n"
                   "    physicsexplosionsphere((0, 0, 0), 300, 10, 1);\n"
                   "    physicsjolt((0, 0, 0), 128, 64, (0, 0, 1));\n"
                   "    earthquake(0.5, 1.5, (0, 0, 0), 512);\n"
                   "}\n");
    // The view calls act on a player, so they wait in a thread of their own, and the array's size
    // is tested before its first entry is used.
    GameScriptSeed("views", 0x27,
                   "main()\n"
                   "{\n"
                   "    thing = getent(\"thing\", \"targetname\");\n"
                   "    println(thing localtoworldcoords((16, 8, 4)));\n"
                   "    level thread view();\n"
                   "}\n"
                   "\n"
                   "view()\n"
                   "{\n"
                   "    wait 0.1;\n"
                   "    players = getentarray(\"player\", \"classname\");\n"
                   "    if (players.size)\n"
                   "    {\n"
                   "        p = players[0];\n"
                   "        println(p gettagorigin(\"j_head\"), \" \", p gettagangles(\"tag_eye\"));\n"
                   "        p viewkick(50, (0, 0, 0));\n"
                   "        p setdepthoffield(0, 100, 500, 1000, 4, 1.5);\n"
                   "        p shellshock(\"default\", 2.5);\n"
                   "        p stopshellshock();\n"
                   "    }\n"
                   "}\n");
    // A helicopter flown by its goal, hover and yaw built-ins; the thread
    // waits for the player (whom the spawn needs as its owner) by running
    // itself again, since scripts run at the level's start hold no loop.
    GameScriptSeed("helicopter", 0x2f,
                   "main()\n"
                   "{\n"
                   "    precachemodel(\"test_heli\");\n"
                   "    level thread fly();\n"
                   "}\n"
                   "\n"
                   "fly()\n"
                   "{\n"
                   "    wait 0.05;\n"
                   "    players = getentarray(\"player\", \"classname\");\n"
                   "    if (players.size == 0)\n"
                   "    {\n"
                   "        level thread fly();\n"
                   "        return;\n"
                   "    }\n"
                   "    p = players[0];\n"
                   "    h = spawnhelicopter(p, (0, 0, 200), (0, 0, 0), \"test_heli\", \"test_heli\");\n"
                   "    h setspeed(60, 30, 30);\n"
                   "    h setneargoalnotifydist(50);\n"
                   "    h setvehgoalpos((400, 100, 260), 1);\n"
                   "    h setgoalyaw(90);\n"
                   "    h setturrettargetvec((0, 0, 0));\n"
                   "    wait 0.15;\n"
                   "    h sethoverparams(0);\n"
                   "    h setairresistance(0);\n"
                   "    wait 0.15;\n"
                   "    h setvehgoalpos((0, 0, 200), 0);\n"
                   "    h setlookatent(p);\n"
                   "}\n");
}
} // namespace

int main(int argc, char **argv)
{
    // Exactly one argument is expected. The usage error returns 2, apart from the 1 for seeds that
    // failed, so a script can tell a wrong call from a bad run.
    if (argc != 2)
    {
        fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    // Comes before all the groups, as each path is built from it.
    g_root = argv[1];
    // Brings up the engine once for the whole run, before the first writer, because the level
    // zones load maps under its error frame and other groups call the engine's own stats, message
    // and Huffman code.
    EngineEnv_StartFuzzing();
    Packs();
    Maps();
    Zones();
    StatsFiles();
    Messages();
    ConnectionlessRequests();
    Downloads();
    GameCommands();
    StrFiles();
    ClientPackets();
    Texts();
    VehicleFiles();
    PlayerFiles();
    Scripts();
    LocalsScripts();
    GameScripts();
    // Reached even after failures, so the printed messages list all the seeds that went wrong in
    // one run.
    return g_failed ? 1 : 0;
}
