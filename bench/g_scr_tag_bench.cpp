// gettagorigin from compiled script loops on the sample room, in two levels.
//
// Script models: 64 models of a 40-bone chain with "tag_flash" at its end.
// Each run starts a new frame (a new skeleton generation and level time) and
// asks every model for its tag once, each call a miss of the tag cache that
// computes the bone chain; then it asks the last model 64 times, each call a
// hit. A call's time is its loop's time over its calls.
//
// Players: 64 connected players, each with a 68-bone biped animated by the
// player animation tree as in a match. Every player runs small squares about
// his spot (forward, strafe right, back, strafe left, 4 frames a side) with
// his view pitch swinging, so a torso animation plays over the legs
// animations, which blend from one run into the next at every turn, and the
// bone controllers aim the spine and head. Each run is one game frame (the
// players' thinks and the frame: a new level time and skeleton generation);
// then a script asks every player twice for "tag_weapon_right", 9 bones below
// the root: the first call computes the player's skeleton, the second is a
// hit. A call's time runs from the end of the call before it, so it holds
// the script's own work for the call too, less the one clock read it holds
// (timed in the same run: "clock_ns"). The bench stops when the first calls
// do not find the skeletons stale or leave them incomplete, and when a player
// moved between his two calls does not get the first answer again.
// "anims_per_player": the animations with weight a player plays, on average.
//
// Counters of both: "uncached_ns" and "cached_ns" per call, and "ratio"
// (goal >= 50).
#include "animation/dobj.h"
#include "animation/xanim.h"
#include "script/scr_builtins.h"
#include "script/scr_entity.h"
#include "script/scr_vm.h"
#include "server/server.h"
#include "server/sv_game.h"
#include "server_game/g_local.h"
#include "server_game/g_scr_builtins.h"
#include "tests/support/g_game_harness.h"
#include "tests/support/xfile_writer.h"
#include "universal/msg.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr int MODEL_COUNT = 64;
constexpr int CHAIN_BONES = 39; // below the root
constexpr int PLAYER_COUNT = MAX_GAME_CLIENTS;

GameHarness s_harness;

std::vector<FsTestZipEntry> ChainModelFiles()
{
    XPartsTest parts;
    parts.roots = {"tag_origin"};
    for (int i = 1; i <= CHAIN_BONES; ++i)
    {
        const std::string name = i == CHAIN_BONES ? "tag_flash" : "j" + std::to_string(i);
        parts.bones.push_back({name, i - 1, {4, 0, 1}, {0, 0, 1000}, 1});
    }
    return XModelTest_OneTriangleModelFiles("bench_chain", parts);
}

// ---------------------------------------------------------------------------
// The player model and its animations

// A biped of 68 bones: legs of four bones a side, a spine of five to the
// head, eight face bones, and arms of a clavicle, shoulder, twist, elbow,
// bulge, wrist, fifteen finger joints and a weapon tag a side; "tag_flash"
// on the right weapon tag. The legs animations move the legs and the pelvis,
// the torso animations the spine and arms.
struct Biped
{
    XPartsTest parts;
    std::map<std::string, int> index;
    std::vector<std::string> legs;
    std::vector<std::string> torso;

    void Add(std::vector<std::string> *movedBy, const std::string &name, const std::string &parent, float x, float y,
             float z)
    {
        const int number = static_cast<int>(parts.roots.size() + parts.bones.size());
        parts.bones.push_back({name, index.at(parent), {x, y, z}, {0, 0, 0}, 1});
        index[name] = number;
        if (movedBy)
            movedBy->push_back(name);
    }
};

void AddArm(Biped *b, const std::string &side, float y)
{
    const std::string clavicle = "j_clavicle_" + side, shoulder = "j_shoulder_" + side;
    const std::string elbow = "j_elbow_" + side, wrist = "j_wrist_" + side;
    b->Add(&b->torso, clavicle, "back_up", 0, 3 * y, 5);
    b->Add(&b->torso, shoulder, clavicle, 0, 6 * y, 0);
    b->Add(&b->torso, "j_shouldertwist_" + side, shoulder, 0, 5 * y, 0);
    b->Add(&b->torso, elbow, shoulder, 0, 11 * y, 0);
    b->Add(&b->torso, "j_elbow_bulge_" + side, elbow, 0, y, 0);
    b->Add(&b->torso, wrist, elbow, 0, 10 * y, 0);
    for (const char *finger : {"thumb", "index", "mid", "ring", "pinky"})
    {
        std::string parent = wrist;
        for (int joint = 1; joint <= 3; ++joint)
        {
            const std::string name = std::string("j_") + finger + "_" + side + "_" + std::to_string(joint);
            b->Add(&b->torso, name, parent, 1.5f, 0, -0.5f);
            parent = name;
        }
    }
    b->Add(&b->torso, y > 0 ? "tag_weapon_left" : "tag_weapon_right", wrist, 4, 0, -2);
}

Biped MakeBiped()
{
    Biped b;
    b.parts.roots = {"tag_origin"};
    b.index["tag_origin"] = 0;
    b.Add(&b.legs, "pelvis", "tag_origin", 0, 0, 40);
    for (const std::string side : {"le", "ri"})
    {
        const float y = side == "le" ? 1.0f : -1.0f;
        b.Add(&b.legs, "j_hip_" + side, "pelvis", 0, 8 * y, -4);
        b.Add(&b.legs, "j_knee_" + side, "j_hip_" + side, 0, 0, -18);
        b.Add(&b.legs, "j_ankle_" + side, "j_knee_" + side, 0, 0, -16);
        b.Add(&b.legs, "j_ball_" + side, "j_ankle_" + side, 6, 0, -2);
    }
    // The spine carries the names the player's bone controllers turn.
    b.Add(&b.torso, "back_low", "pelvis", 0, 0, 4);
    b.Add(&b.torso, "back_mid", "back_low", 0, 0, 7);
    b.Add(&b.torso, "back_up", "back_mid", 0, 0, 7);
    b.Add(&b.torso, "neck", "back_up", 0, 0, 8);
    b.Add(&b.torso, "head", "neck", 0, 0, 4);
    for (const char *face : {"j_jaw", "j_brow_le", "j_brow_ri", "j_cheek_le", "j_cheek_ri", "j_eyeball_le",
                             "j_eyeball_ri", "tag_eye"})
        b.Add(nullptr, face, "head", 3, 0, 3);
    AddArm(&b, "le", 1.0f);
    AddArm(&b, "ri", -1.0f);
    b.Add(nullptr, "tag_flash", "tag_weapon_right", 30, 0, 2);
    return b;
}

constexpr int ANIM_KEYS = 6; // per track, the last one the first again

// A looping animation that swings each of the bones about all three axes
// (its phase by bone and seed), bobs the pelvis when it moves it, and carries
// its root by (dx, dy) over one cycle (at most 255 units either way).
std::string LoopingAnim(const std::vector<std::string> &bones, int frames, int seed, float dx, float dy)
{
    XAnimTest anim;
    anim.frames = frames;
    anim.looping = true;
    anim.delta = true;
    // The root goes from its first key to its second (mins + key on each
    // axis) over the cycle.
    const float move[2] = {dx, dy};
    std::vector<int> from(3, 0), to(3, 0);
    for (int c = 0; c < 2; ++c)
    {
        anim.rootTrans.mins[c] = std::fmin(0.0f, move[c]);
        from[c] = static_cast<int>(-anim.rootTrans.mins[c]);
        to[c] = static_cast<int>(move[c] - anim.rootTrans.mins[c]);
    }
    anim.rootTrans.transFrames = {0, frames};
    anim.rootTrans.transKeys = {from, to};
    for (size_t i = 0; i < bones.size(); ++i)
    {
        XAnimTestBone bone;
        bone.name = bones[i];
        const float phase = static_cast<float>(i * 7 + seed * 13);
        for (int k = 0; k < ANIM_KEYS; ++k)
        {
            const float a = 6.2831853f * static_cast<float>(k) / (ANIM_KEYS - 1) + phase;
            bone.rotFrames.push_back(k * frames / (ANIM_KEYS - 1));
            bone.rotKeys.push_back({static_cast<int>(2000 * std::sin(a)), static_cast<int>(1500 * std::cos(a)),
                                    static_cast<int>(1000 * std::sin(2 * a))});
            if (bone.name == "pelvis")
                bone.transKeys.push_back({128, 128, static_cast<int>(128 + 100 * std::sin(2 * a))});
        }
        if (bone.name == "pelvis")
        {
            bone.transFrames = bone.rotFrames;
            const float mins[3] = {-1, -1, 38}, size[3] = {2.0f / 255, 2.0f / 255, 4.0f / 255};
            for (int c = 0; c < 3; ++c)
            {
                bone.mins[c] = mins[c];
                bone.size[c] = size[c];
            }
        }
        anim.bones.push_back(bone);
    }
    return XAnimTest_File(anim);
}

// The player animations: a run cycle of 20 frames (two thirds of a second,
// 127 units) each way, a standing idle, the torso's aims standing and
// running, and a death.
const char PLAYER_ANIM_SCRIPT[] = R"(animations
state COMBAT
{
	IDLE
	{
		default
		{
			legs pb_stand_idle torso pb_stand_aim
		}
	}
	RUN
	{
		strafing LEFT
		{
			legs pb_run_left torso pb_run_aim
		}
		strafing RIGHT
		{
			legs pb_run_right torso pb_run_aim
		}
		default
		{
			legs pb_run_forward torso pb_run_aim
		}
	}
	RUNBK
	{
		default
		{
			legs pb_run_back torso pb_run_aim
		}
	}
}
events
DEATH
{
	default
	{
		both pb_die
	}
}
)";

const char PLAYER_ANIM_TREE[] = R"(torso
{
	pb_stand_aim
	pb_run_aim
}
legs : loopsync
{
	pb_stand_idle
	pb_run_forward
	pb_run_back
	pb_run_left
	pb_run_right
}
turning
{
}
pb_die
)";

std::vector<FsTestZipEntry> PlayerFiles()
{
    const Biped biped = MakeBiped();
    std::vector<FsTestZipEntry> files = XModelTest_OneTriangleModelFiles("bench_player", biped.parts);
    const float run = 127.0f;
    files.push_back({"xanim/pb_stand_idle", LoopingAnim(biped.legs, 30, 1, 0, 0)});
    files.push_back({"xanim/pb_run_forward", LoopingAnim(biped.legs, 20, 2, run, 0)});
    files.push_back({"xanim/pb_run_back", LoopingAnim(biped.legs, 20, 3, -run, 0)});
    files.push_back({"xanim/pb_run_left", LoopingAnim(biped.legs, 20, 4, 0, run)});
    files.push_back({"xanim/pb_run_right", LoopingAnim(biped.legs, 20, 5, 0, -run)});
    files.push_back({"xanim/pb_stand_aim", LoopingAnim(biped.torso, 30, 6, 0, 0)});
    files.push_back({"xanim/pb_run_aim", LoopingAnim(biped.torso, 20, 7, 0, 0)});
    files.push_back({"xanim/pb_die", XAnimTest_File(XAnimTest{})});
    // The animation system's stand-in for a missing animation.
    files.push_back({"xanim/void", XAnimTest_File(XAnimTest{})});
    files.push_back({"mp/playeranim.script", PLAYER_ANIM_SCRIPT});
    files.push_back({"animtrees/multiplayer.atr", PLAYER_ANIM_TREE});
    return files;
}

// ---------------------------------------------------------------------------
// The levels

enum BenchLevel
{
    LEVEL_NONE,
    LEVEL_MODELS,
    LEVEL_PLAYERS,
};
BenchLevel s_level;

// Both levels' files go into the pack of each start.
void AddPackFiles()
{
    std::vector<FsTestZipEntry> files = ChainModelFiles();
    for (const FsTestZipEntry &file : PlayerFiles())
        files.push_back(file);
    GameHarness_AddPackFiles(files);
}

[[noreturn]] void Fail(const std::string &why)
{
    fprintf(stderr, "%s\n", why.c_str());
    abort();
}

void StartLevel(BenchLevel which, const std::string &script, const std::string &entityText)
{
    if (s_level != LEVEL_NONE)
        GameHarness_Stop(&s_harness);
    // The program's start gives the script its tree services.
    XAnim_RegisterScriptTreeServices();
    AddPackFiles();
    s_level = which;
    GameHarness_SetGameScripts({{"maps/mp/gametypes/dm.gsc", script}, {"maps/mp/gametypes/war.gsc", script}});
    std::string error;
    if (!GameHarness_StartRoom(&s_harness, entityText.c_str(), &error))
        Fail(error);
}

ScrFunctionHandle LevelFunction(const char *name)
{
    const ScrFunctionHandle function = GameHarness_GameFunction(name);
    if (!function)
        Fail(std::string("no ") + name + ": " + GameHarness_LastScriptError());
    return function;
}

void RunOnEntity(ScrFunctionHandle function, int entnum, int argCount = 0)
{
    Scr_ReleaseObjectRef(Scr_RunEntityThread(function, Scr_EntityRef(SCR_CLASS_ENTITY, entnum), argCount));
}

// ---------------------------------------------------------------------------
// Script models

ScrFunctionHandle s_uncached;
ScrFunctionHandle s_cached;

// The two loops differ only in which model they ask.
std::string ModelsScript()
{
    const std::string loop = "(k)\n{\nents = level.ents;\nn = ents.size;\nfor (j = 0; j < n; j++)\n";
    return "main()\n{\ngame[\"setup\"] = ::setup;\ngame[\"uncached\"] = ::uncached;\ngame[\"cached\"] = "
           "::cached;\n}\n\nsetup()\n{\nlevel.ents = getentarray(\"bench\", \"targetname\");\n}\n\nuncached" +
           loop +
           "ents[j] gettagorigin(\"tag_flash\");\n}\n\ncached" + loop + "ents[k] gettagorigin(\"tag_flash\");\n}\n";
}

std::string ModelsEntityText()
{
    std::string text = "{\n\"classname\" \"worldspawn\"\n}\n";
    for (int i = 0; i < MODEL_COUNT; ++i)
        text += "{\n\"classname\" \"script_model\"\n\"model\" \"bench_chain\"\n\"targetname\" \"bench\"\n\"origin\" \"" +
                std::to_string(i * 8) + " 0 0\"\n}\n";
    return text;
}

void StartModelsLevel()
{
    if (s_level == LEVEL_MODELS)
        return;
    GameHarness_SetTestBuiltins(nullptr, nullptr);
    StartLevel(LEVEL_MODELS, ModelsScript(), ModelsEntityText());
    Scr_ReleaseObjectRef(Scr_RunLevelThread(LevelFunction("setup")));
    s_uncached = LevelFunction("uncached");
    s_cached = LevelFunction("cached");
}

double RunLoopNs(ScrFunctionHandle loop, int k)
{
    const auto a = Clock::now();
    Scr_PushResultInt(k);
    RunOnEntity(loop, ENTITYNUM_WORLD, 1);
    const auto b = Clock::now();
    return std::chrono::duration<double, std::nano>(b - a).count();
}

void BM_GetTagOriginCachedAndUncached(benchmark::State &state)
{
    StartModelsLevel();
    double uncachedNs = 0.0;
    double cachedNs = 0.0;
    long calls = 0;
    for (auto _ : state)
    {
        level.time += 50;
        SV_StartSkeletonGeneration();
        uncachedNs += RunLoopNs(s_uncached, 0);
        cachedNs += RunLoopNs(s_cached, MODEL_COUNT - 1);
        calls += MODEL_COUNT;
    }
    if (!GameHarness_LastScriptError().empty())
        state.SkipWithError(GameHarness_LastScriptError().c_str());
    state.counters["uncached_ns"] = uncachedNs / calls;
    state.counters["cached_ns"] = cachedNs / calls;
    state.counters["ratio"] = uncachedNs / cachedNs;
    state.counters["goal"] = 50.0;
}
BENCHMARK(BM_GetTagOriginCachedAndUncached)->Iterations(2000);

// ---------------------------------------------------------------------------
// Players

// The calls of the players' loop, timed in front of the game's gettagorigin:
// the script asks each player twice in a row, so the calls alternate between
// a player's first call (0) and his second (1).
struct PairTimes
{
    Clock::time_point lastEnd; // the end of the call before, or the loop's start
    double ns[2];
    long calls[2];
    int next;                  // 0 or 1: which call of a pair comes next
    uint32_t firstEntref;
    bool outOfStep;            // a second call asked another entity than the first
};
PairTimes s_pairs;

// The time one clock read takes, which every timed call holds once.
double ClockReadNs()
{
    constexpr int READS = 64;
    const Clock::time_point first = Clock::now();
    Clock::time_point last = first;
    for (int i = 0; i < READS; ++i)
        last = Clock::now();
    return std::chrono::duration<double, std::nano>(last - first).count() / READS;
}

void TimedGetTagOrigin(uint32_t entref)
{
    ScrCmd_gettagorigin(entref);
    const Clock::time_point end = Clock::now();
    PairTimes &t = s_pairs;
    t.ns[t.next] += std::chrono::duration<double, std::nano>(end - t.lastEnd).count();
    t.calls[t.next]++;
    if (t.next == 0)
        t.firstEntref = entref;
    else if (entref != t.firstEntref)
        t.outOfStep = true;
    t.next ^= 1;
    t.lastEnd = end;
}

ScrBuiltinMethodHandler TimedMethods(const char **name, bool *developerOnly)
{
    if (strcmp(*name, "gettagorigin"))
        return nullptr;
    *developerOnly = false;
    return TimedGetTagOrigin;
}

const char PLAYERS_SCRIPT[] = R"(main()
{
game["setup"] = ::setup;
game["pairs"] = ::pairs;
game["ask"] = ::ask;
game["askleft"] = ::askleft;
}

setup()
{
level.players = getentarray("player", "classname");
}

pairs()
{
players = level.players;
n = players.size;
for (j = 0; j < n; j++)
{
p = players[j];
p gettagorigin("tag_weapon_right");
p gettagorigin("tag_weapon_right");
}
}

ask()
{
game["tag"] = self gettagorigin("tag_weapon_right");
}

askleft()
{
self gettagorigin("tag_weapon_left");
}
)";

ScrFunctionHandle s_playerPairs;
int s_tick;
int s_side[PLAYER_COUNT]; // 0 forward (+x), 1 right (-y), 2 back, 3 left
float s_spot[PLAYER_COUNT][2];
uint8_t s_tagBone = 254; // "tag_weapon_right" in the players' instances

// The side a player runs next: the next of his square (each player a side
// ahead of the one before), or back toward his spot when he strayed more
// than 8 units from it on an axis; so he keeps to about 50 units of it.
int NextSide(int c)
{
    const float *at = g_entities[c].currentOrigin;
    const float away[2] = {at[0] - s_spot[c][0], at[1] - s_spot[c][1]};
    if (std::fabs(away[0]) > 8.0f)
        return away[0] > 0.0f ? 2 : 0;
    if (std::fabs(away[1]) > 8.0f)
        return away[1] > 0.0f ? 1 : 3;
    return (s_tick / 4 + c) % 4;
}

// One frame of play: the players' commands (a new side every 4 frames; the
// view pitch swinging 20 degrees up and down over 40 frames, each player a
// frame ahead of the one before), their thinks and the game frame.
void MovePlayers()
{
    static const int sides[4][2] = {{127, 0}, {0, 127}, {-127, 0}, {0, -127}};
    for (int c = 0; c < PLAYER_COUNT; ++c)
    {
        if (s_tick % 4 == 0)
            s_side[c] = NextSide(c);
        const int *side = sides[s_side[c]];
        UserCmd cmd = GameHarness_Command(&s_harness, 0, side[0], side[1]);
        cmd.serverTime = s_harness.time + 50;
        cmd.angles[0] = MSG_AngleToCode16(20.0f * std::sin(6.2831853f * static_cast<float>(s_tick + c) / 40.0f));
        GameHarness_Think(&s_harness, c, cmd);
    }
    GameHarness_Frame(&s_harness, 50);
    ++s_tick;
}

// Every player has a model instance whose skeleton is of this generation
// and holds the tag (current), or is of an older one.
bool PlayerSkeletonsAre(bool current)
{
    for (int c = 0; c < PLAYER_COUNT; ++c)
    {
        const DObj *obj = Com_LookupServerDObj(c);
        if (!obj || (obj->skel.timeStamp == static_cast<int>(SV_SkeletonGeneration())) != current)
            return false;
        if (current && !PartMask_Has(obj->skel.modelPartBits, s_tagBone))
            return false;
    }
    return true;
}

// The animations (not blend nodes) with weight in the player's tree.
int PlayingAnimations(int clientNum)
{
    const XAnimInstance *tree = Com_LookupServerDObj(clientNum)->tree;
    int count = 0;
    for (int i = 1; i < static_cast<int>(tree->anims->size); ++i)
    {
        if (!tree->anims->entries[i].numChildren && XAnim_GetWeight(i, tree) > 0.0f)
            ++count;
    }
    return count;
}

std::string AskTag(ScrFunctionHandle ask, int clientNum)
{
    RunOnEntity(ask, clientNum);
    return GameHarness_GameValue("tag");
}

// A player moved after his first call of a frame gets the first answer again
// from the cache, and his new place once another tag has taken the cache.
void CheckTheSecondCallIsAHit()
{
    const ScrFunctionHandle ask = LevelFunction("ask");
    float *origin = g_entities[0].currentOrigin;
    MovePlayers();
    const std::string first = AskTag(ask, 0);
    origin[0] += 64.0f;
    const std::string second = AskTag(ask, 0);
    RunOnEntity(LevelFunction("askleft"), 0);
    const std::string moved = AskTag(ask, 0);
    origin[0] -= 64.0f;
    if (second != first || moved == first)
        Fail("the tag cache did not answer the second call: " + first + ", then " + second + ", moved " + moved);
}

void StartPlayersLevel()
{
    if (s_level == LEVEL_PLAYERS)
        return;
    GameHarness_SetTestBuiltins(nullptr, TimedMethods);
    s_harness.maxClients = PLAYER_COUNT;
    StartLevel(LEVEL_PLAYERS, PLAYERS_SCRIPT, "{\n\"classname\" \"worldspawn\"\n}\n");
    // The program's start empties the pool of playing animations.
    XAnim_InitInfoPool();
    level.initializing = 1; // models are precached at the level's start
    const uint16_t model = static_cast<uint16_t>(G_ModelIndex("bench_player"));
    level.initializing = 0;
    // An 8 x 8 grid of spots 120 apart: players about them never meet.
    for (int c = 0; c < PLAYER_COUNT; ++c)
    {
        if (!GameHarness_Connect(&s_harness, c, ("Bot" + std::to_string(c)).c_str()).empty())
            Fail("a player was refused");
        GameHarness_Begin(&s_harness, c);
        s_spot[c][0] = -420.0f + static_cast<float>(c % 8) * 120.0f;
        s_spot[c][1] = -420.0f + static_cast<float>(c / 8) * 120.0f;
        GameHarness_Spawn(&s_harness, c, s_spot[c][0], s_spot[c][1], 0.125f, 0.0f);
        g_entities[c].model = model;
    }
    Scr_ReleaseObjectRef(Scr_RunLevelThread(LevelFunction("setup")));
    // A second of play: every player has his instance and runs.
    for (int i = 0; i < 20; ++i)
        MovePlayers();
    const DObj *first = Com_LookupServerDObj(0);
    if (!first || !DObj_FindBoneCached(first, Scr_FindLowerStringId("tag_weapon_right"), &s_tagBone))
        Fail("the players have no instance with the tag");
    s_playerPairs = LevelFunction("pairs");
    CheckTheSecondCallIsAHit();
}

void BM_GetTagOriginOnAnimatedPlayers(benchmark::State &state)
{
    StartPlayersLevel();
    s_pairs = PairTimes{};
    long playing = 0;
    double clockNs = 0.0;
    for (auto _ : state)
    {
        clockNs += ClockReadNs();
        MovePlayers();
        if (!PlayerSkeletonsAre(false))
            Fail("a player's skeleton was computed before the script asked");
        s_pairs.lastEnd = Clock::now();
        Scr_ReleaseObjectRef(Scr_RunLevelThread(s_playerPairs));
        if (s_pairs.next != 0 || s_pairs.outOfStep)
            Fail("the loop did not ask every player twice in a row");
        if (!PlayerSkeletonsAre(true))
            Fail("the first calls did not compute every player's skeleton");
        for (int c = 0; c < PLAYER_COUNT; ++c)
            playing += PlayingAnimations(c);
    }
    if (!GameHarness_LastScriptError().empty())
        state.SkipWithError(GameHarness_LastScriptError().c_str());
    const double clock = clockNs / static_cast<double>(state.iterations());
    const double uncached = s_pairs.ns[0] / s_pairs.calls[0] - clock;
    const double cached = s_pairs.ns[1] / s_pairs.calls[1] - clock;
    state.counters["uncached_ns"] = uncached;
    state.counters["cached_ns"] = cached;
    state.counters["ratio"] = uncached / cached;
    state.counters["goal"] = 50.0;
    state.counters["clock_ns"] = clock;
    state.counters["anims_per_player"] = static_cast<double>(playing) / s_pairs.calls[0];
}
BENCHMARK(BM_GetTagOriginOnAnimatedPlayers)->Iterations(2000);
} // namespace
