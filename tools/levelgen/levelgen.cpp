// Writes the installation's sample level "mp_velmora" and the player files
// into one pack: four rooms around a hall, each room a visibility cluster
// that sees only the rooms its doors open onto, eight deathmatch spawn
// points, a moving platform (script_brushmodel) and a trigger, the level's
// script; the player model, its animations and the player animation script.
// The level's zone holds the collision map the collision loader builds from
// the level file, its entities and the level's raw files.
//
//   levelgen <pack path> <zone path>
#include "collision/cm_public.h"
#include "database/db_bsp.h"
#include "tests/support/bsp_writer.h"
#include "tests/support/engine_env.h"
#include "tests/support/fs_zip_writer.h"
#include "tests/support/xfile_writer.h"
#include "tests/support/zone_writer.h"
#include "universal/com_memory.h"

#include <cstdio>
#include <string>
#include <vector>

namespace
{

constexpr const char *MAP_NAME = "mp_velmora";
constexpr float FLOOR = 0;
constexpr float CEILING = 256;
constexpr float WALL = 16;        // wall, floor and ceiling thickness
constexpr float DOOR_HALF = 64;   // doors are 128 wide
constexpr float DOOR_TOP = 128;

enum Material
{
    MAT_SOLID = 0, // BspTest_AddStandardMaterials: solid, clip, water
    MAT_CLIP = 1,
    MAT_TRIGGER = 3,
};

void AddBox(BspTestMap &map, float x0, float y0, float z0, float x1, float y1, float z1, int material = MAT_SOLID)
{
    map.brushes.push_back({{x0, y0, z0}, {x1, y1, z1}, material, {}});
}

// A wall across x (at x = at) from y0 to y1, with a door around y = 0 when asked.
void AddWallX(BspTestMap &map, float at, float y0, float y1, bool door)
{
    const float a = at - WALL / 2, b = at + WALL / 2;
    if (!door)
    {
        AddBox(map, a, y0, FLOOR, b, y1, CEILING);
        return;
    }
    AddBox(map, a, y0, FLOOR, b, -DOOR_HALF, CEILING);
    AddBox(map, a, DOOR_HALF, FLOOR, b, y1, CEILING);
    AddBox(map, a, -DOOR_HALF, DOOR_TOP, b, DOOR_HALF, CEILING);
}

// A wall across y (at y = at) from x0 to x1, with a door around x = 0 when asked.
void AddWallY(BspTestMap &map, float at, float x0, float x1, bool door)
{
    const float a = at - WALL / 2, b = at + WALL / 2;
    if (!door)
    {
        AddBox(map, x0, a, FLOOR, x1, b, CEILING);
        return;
    }
    AddBox(map, x0, a, FLOOR, -DOOR_HALF, b, CEILING);
    AddBox(map, DOOR_HALF, a, FLOOR, x1, b, CEILING);
    AddBox(map, -DOOR_HALF, a, DOOR_TOP, DOOR_HALF, b, CEILING);
}

// The plan (x to the right, y up), rooms 1024 x 1024 except the hall:
//
//          +-------+
//          | north |
//  +-------+--door-+-------+
//  | west  d  hall d  east |
//  +-------+--door-+-------+
//          | south |
//          +-------+
//
// Clusters: 0 hall, 1 west, 2 east, 3 north, 4 south. The hall sees every
// room; each outer room sees only the hall.
BspTestMap BuildMap()
{
    BspTestMap map;
    BspTest_AddStandardMaterials(map);
    map.materials.push_back({"trigger", 0, 0x40000000});
    map.leafBrushLimit = 4;

    const float H = 512;   // half of the hall
    const float R = 1024;  // depth of an outer room
    const float E = H + R; // outer extent

    // Floors and ceilings: the cross of the five rooms.
    AddBox(map, -E, -H, FLOOR - WALL, E, H, FLOOR);
    AddBox(map, -H, -E, FLOOR - WALL, H, -H, FLOOR);
    AddBox(map, -H, H, FLOOR - WALL, H, E, FLOOR);
    AddBox(map, -E, -H, CEILING, E, H, CEILING + WALL);
    AddBox(map, -H, -E, CEILING, H, -H, CEILING + WALL);
    AddBox(map, -H, H, CEILING, H, E, CEILING + WALL);

    // The hall's four walls, each with a door.
    AddWallX(map, -H, -H, H, true);
    AddWallX(map, H, -H, H, true);
    AddWallY(map, -H, -H, H, true);
    AddWallY(map, H, -H, H, true);

    // The outer rooms' walls.
    AddWallX(map, -E, -H, H, false);            // west
    AddWallY(map, -H, -E, -H - WALL / 2, false);
    AddWallY(map, H, -E, -H - WALL / 2, false);
    AddWallX(map, E, -H, H, false);             // east
    AddWallY(map, -H, H + WALL / 2, E, false);
    AddWallY(map, H, H + WALL / 2, E, false);
    AddWallY(map, E, -H, H, false);             // north
    AddWallX(map, -H, H + WALL / 2, E, false);
    AddWallX(map, H, H + WALL / 2, E, false);
    AddWallY(map, -E, -H, H, false);            // south
    AddWallX(map, -H, -E, -H - WALL / 2, false);
    AddWallX(map, H, -E, -H - WALL / 2, false);

    // Cover in the hall and the side rooms.
    AddBox(map, -64, -64, FLOOR, 64, 64, 48);
    AddBox(map, -E + 256, -192, FLOOR, -E + 320, 192, 64);
    AddBox(map, E - 320, -192, FLOOR, E - 256, 192, 64);
    map.worldBrushCount = static_cast<int>(map.brushes.size());

    // Inline model 1: the platform in the east room; 2: the trigger in the west room.
    AddBox(map, E - 640, -96, FLOOR, E - 448, 96, 16);
    map.models.push_back({map.worldBrushCount, 1});
    AddBox(map, -E + 448, -128, FLOOR, -E + 640, 128, 128, MAT_TRIGGER);
    map.models.push_back({map.worldBrushCount + 1, 1});

    const float in = WALL / 2;
    map.clusters = {
        {{-H + in, -H + in, FLOOR}, {H - in, H - in, CEILING}, {1, 2, 3, 4}},
        {{-E + in, -H + in, FLOOR}, {-H - in, H - in, CEILING}, {0}},
        {{H + in, -H + in, FLOOR}, {E - in, H - in, CEILING}, {0}},
        {{-H + in, H + in, FLOOR}, {H - in, E - in, CEILING}, {0}},
        {{-H + in, -E + in, FLOOR}, {H - in, -H - in, CEILING}, {0}},
    };

    std::string ents = "{\n\"classname\" \"worldspawn\"\n\"message\" \"Velmora sample level\"\n}\n";
    struct Spawn
    {
        float x, y, yaw;
    };
    const Spawn spawns[] = {
        {-E + 160, -H + 160, 45}, {-E + 160, H - 160, -45}, {E - 160, -H + 160, 135}, {E - 160, H - 160, -135},
        {-H + 160, E - 160, -45}, {H - 160, E - 160, -135}, {-H + 160, -E + 160, 45}, {H - 160, -E + 160, 135},
    };
    for (const Spawn &s : spawns)
    {
        char block[256];
        snprintf(block, sizeof(block),
                 "{\n\"classname\" \"mp_dm_spawn\"\n\"origin\" \"%g %g %g\"\n\"angles\" \"0 %g 0\"\n}\n", s.x, s.y,
                 FLOOR + 1, s.yaw);
        ents += block;
    }
    ents += "{\n\"classname\" \"mp_global_intermission\"\n\"origin\" \"0 0 200\"\n\"angles\" \"30 45 0\"\n}\n";
    ents += "{\n\"classname\" \"script_brushmodel\"\n\"model\" \"*1\"\n\"targetname\" \"east_platform\"\n}\n";
    ents += "{\n\"classname\" \"trigger_multiple\"\n\"model\" \"*2\"\n\"targetname\" \"west_trigger\"\n}\n";
    ents += "{\n\"classname\" \"light\"\n\"pl#\" \"2\"\n\"targetname\" \"hall_light\"\n}\n";
    map.entities = ents;
    // Primary light 0 stands for none; light 1 is the sun, straight overhead.
    BspTestLight none = {};
    BspTestLight sun = {};
    sun.type = 1;
    sun.color[0] = sun.color[1] = sun.color[2] = 1.0f;
    sun.dir[2] = 1.0f;
    sun.rotationLimit = 1.0f;
    // Light 2 hangs under the hall's ceiling: the "light" entity binds to it.
    BspTestLight hall = {};
    hall.type = 3;
    hall.color[0] = 1.0f;
    hall.color[1] = 0.9f;
    hall.color[2] = 0.75f;
    hall.origin[2] = CEILING - 64;
    hall.radius = 768.0f;
    hall.rotationLimit = 1.0f;
    map.lights = {none, sun, hall};
    return map;
}

// The player: a skeleton of the bones the game and the hit locations name,
// one rigid surface, a hit box on every bone.
void AddPlayerModel(std::vector<FsTestZipEntry> &entries)
{
    const char *name = "vl_player_body";
    struct Bone
    {
        const char *name;
        int parent;
        float offset[3];
    };
    const Bone bones[] = {
        {"j_mainroot", 0, {0, 0, 40}},      {"j_spinelower", 1, {0, 0, 6}},  {"j_spineupper", 2, {0, 0, 10}},
        {"j_neck", 3, {0, 0, 10}},          {"j_head", 4, {0, 0, 6}},        {"j_shoulder_le", 3, {0, 8, 8}},
        {"j_elbow_le", 6, {0, 0, -12}},     {"j_wrist_le", 7, {0, 0, -10}},  {"j_shoulder_ri", 3, {0, -8, 8}},
        {"j_elbow_ri", 9, {0, 0, -12}},     {"j_wrist_ri", 10, {0, 0, -10}}, {"tag_weapon_right", 11, {4, 0, 0}},
        {"j_hip_le", 1, {0, 5, -4}},        {"j_knee_le", 13, {0, 0, -18}},  {"j_ankle_le", 14, {0, 0, -16}},
        {"j_hip_ri", 1, {0, -5, -4}},       {"j_knee_ri", 16, {0, 0, -18}},  {"j_ankle_ri", 17, {0, 0, -16}},
        {"tag_eye", 5, {4, 0, 2}},
    };
    XPartsTest parts;
    parts.roots = {"tag_origin"};
    for (const Bone &b : bones)
        parts.bones.push_back({b.name, b.parent, {b.offset[0], b.offset[1], b.offset[2]}, {0, 0, 0}, 1});
    const int boneCount = static_cast<int>(parts.roots.size() + parts.bones.size());

    XModelTest model;
    model.radius = 40.0f;
    model.lods[0] = {1000.0f, std::string(name) + "_lod0", {"vl_player_body"}};
    model.hitBoxBones = boneCount;
    XSurfTest surf;
    surf.positions = {{-12, -12, 0}, {12, -12, 0}, {0, 12, 0}, {0, 0, 70}};
    surf.triangles = {0, 1, 2, 0, 1, 3, 1, 2, 3, 2, 0, 3};
    entries.push_back({std::string("xmodel/") + name, XModelTest_File(model)});
    entries.push_back({std::string("xmodelparts/") + name + "_lod0", XPartsTest_File(parts)});
    entries.push_back({std::string("xmodelsurfs/") + name + "_lod0", XSurfsTest_File({surf})});

    // Animations: still poses and a short walk cycle over the spine.
    struct Anim
    {
        const char *name;
        int frames;
        bool looping;
    };
    const Anim anims[] = {{"pl_stand_idle", 10, true},   {"pl_crouch_idle", 10, true}, {"pl_prone_idle", 10, true},
                          {"pl_run_forward", 20, true},  {"pl_walk_forward", 20, true}, {"pl_fire", 6, false},
                          {"pl_death_front", 30, false}};
    for (const Anim &a : anims)
    {
        XAnimTest anim;
        anim.frames = a.frames;
        anim.looping = a.looping;
        XAnimTestBone spine;
        spine.name = "j_spinelower";
        spine.rotKeys = {{0, 0, 0}}; // x, y, z of the identity rotation
        anim.bones.push_back(spine);
        if (!a.looping)
            anim.notes.push_back({"end", a.frames - 1});
        entries.push_back({std::string("xanim/") + a.name, XAnimTest_File(anim)});
    }
    // The mantle set: each climb ends where the mantle code expects (16 ahead
    // and the ledge height up; over a wall 31 ahead and 18 down).
    struct Mantle
    {
        const char *name;
        float forward;
        float up;
        int frames; // at 30 frames a second
    };
    const Mantle mantles[] = {
        {"mp_mantle_up_57", 16, 57, 15},       {"mp_mantle_up_51", 16, 51, 15},
        {"mp_mantle_up_45", 16, 45, 15},       {"mp_mantle_up_39", 16, 39, 15},
        {"mp_mantle_up_33", 16, 33, 15},       {"mp_mantle_up_27", 16, 27, 15},
        {"mp_mantle_up_21", 16, 21, 15},       {"mp_mantle_over_high", 31, -18, 12},
        {"mp_mantle_over_mid", 31, -18, 12},   {"player_mantle_over_low", 31, -18, 12},
    };
    for (const Mantle &m : mantles)
    {
        XAnimTest anim;
        anim.frames = m.frames;
        anim.delta = true;
        anim.rootTrans.transKeys = {{0, 0, 0}, {255, 0, 255}};
        anim.rootTrans.transFrames = {0, m.frames - 1};
        anim.rootTrans.size[0] = m.forward / 255.0f;
        anim.rootTrans.size[2] = m.up / 255.0f;
        anim.notes.push_back({"end", m.frames - 1});
        entries.push_back({std::string("xanim/") + m.name, XAnimTest_File(anim)});
    }

    // The still pose that stands in for a layer without animations of its own.
    XAnimTest still;
    still.frames = 1;
    entries.push_back({"xanim/void", XAnimTest_File(still)});
}

// The player animation tree: the script's animations, and the torso, legs and
// turning layers the playback blends.
const char PLAYER_ANIM_TREE[] = R"(pl_stand_idle
pl_crouch_idle
pl_prone_idle
pl_run_forward
pl_walk_forward
pl_fire
pl_death_front
torso
{
}
legs
{
}
turning
{
}
)";

const char PLAYER_ANIM_SCRIPT[] = R"(// The player animations of the sample installation.
defines
set WEAPONCLASS any = all

animations
state COMBAT
{
	IDLE
	{
		default
		{
			both pl_stand_idle
		}
	}
	IDLECR
	{
		default
		{
			both pl_crouch_idle
		}
	}
	IDLEPRONE
	{
		default
		{
			both pl_prone_idle
		}
	}
	RUN
	{
		default
		{
			both pl_run_forward
		}
	}
	WALK
	{
		default
		{
			both pl_walk_forward
		}
	}
}

events
FIREWEAPON
{
	default
	{
		torso pl_fire
	}
}
DEATH
{
	default
	{
		both pl_death_front
	}
}
)";

// The level's own script: the game runs maps/mp/<level>::main() at the
// level start. The sample level needs nothing of its own yet.
const char LEVEL_SCRIPT[] = R"(// The sample level's script, run at the level start.
main()
{
}
)";

// The level's zone: the collision map as the level file loads, then the
// level's raw files. False (with the error printed) when the level does not load.
bool WriteLevelZone(const std::string &path, const std::string &bsp,
                    const std::vector<std::pair<std::string, std::string>> &rawFiles)
{
    EngineEnv_StartCommonServices();
    Hunk_SetupSized(64 * 1024 * 1024);
    const std::string bspName = std::string("maps/mp/") + MAP_NAME + ".d3dbsp";
    std::string zone, error;
    const bool loaded = EngineEnv_Guarded(
        [&] {
            Com_ReadBspFromBuffer(bspName.c_str(), bsp.data(), static_cast<int>(bsp.size()));
            CM_LoadMap(bspName.c_str(), nullptr);
            zone = ZoneTest_MapZone(cm, rawFiles, Com_LoadWorld(bspName.c_str()));
        },
        &error);
    CM_UnloadMap();
    Com_UnloadWorld();
    Com_UnloadBsp();
    Hunk_Shutdown();
    EngineEnv_StopCommonServices();
    if (!loaded)
    {
        fprintf(stderr, "levelgen: the level does not load: %s\n", error.c_str());
        return false;
    }
    return ZoneTest_WriteFile(path, zone);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
    {
        fprintf(stderr, "usage: %s <pack path> <zone path>\n", argv[0]);
        return 2;
    }
    const std::string bsp = BspTest_MapFile(BuildMap());
    // The level's own files; the player files go into the common zone.
    const std::vector<std::pair<std::string, std::string>> rawFiles = {
        {std::string("maps/mp/") + MAP_NAME + ".gsc", LEVEL_SCRIPT},
    };
    std::vector<FsTestZipEntry> entries;
    entries.push_back({std::string("maps/mp/") + MAP_NAME + ".d3dbsp", bsp});
    AddPlayerModel(entries);
    for (FsTestZipEntry &entry : XModelTest_InstalledWeaponModelFiles())
        entries.push_back(std::move(entry));
    for (const auto &file : rawFiles)
        entries.push_back({file.first, file.second});
    entries.push_back({"mp/playeranim.script", PLAYER_ANIM_SCRIPT});
    entries.push_back({"animtrees/multiplayer.atr", PLAYER_ANIM_TREE});
    if (!FsTest_WriteZip(argv[1], entries))
    {
        fprintf(stderr, "levelgen: could not write %s\n", argv[1]);
        return 1;
    }
    if (!WriteLevelZone(argv[2], bsp, rawFiles))
    {
        fprintf(stderr, "levelgen: could not write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
