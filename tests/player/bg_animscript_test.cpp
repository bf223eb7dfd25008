// The player animation script: both passes over a small script on the
// stand-in tree, matching by conditions, move-type and event commands on a
// player state, and the parse errors with their lines.
#include "player/bg_animscript.h"
#include "tests/support/engine_env.h"
#include "tests/support/xfile_writer.h"
#include "database/fs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{

const char s_script[] = R"(defines
set WEAPONCLASS notpistol = all MINUS PISTOL
set WEAPONCLASS notpistol2 = NOT, PISTOL
set WEAPONCLASS small = PISTOL AND SMG

animations
state COMBAT
{
	IDLE
	{
		weaponclass PISTOL
		{
			both pistol_idle
		}
		default
		{
			legs stand_idle torso stand_idle_torso duration 300
		}
	}
	WALKCR
	{
		default
		{
			legs crouch_walk
		}
	}
	CLIMBUP
	{
		strafing LEFT
		{
			both climb_up blendtime 120
		}
	}
}

canned_animations
state COMBAT
{
	IDLECR
	{
		default
		{
			legs canned_crouch
		}
	}
}

events
FIREWEAPON
{
	weaponclass notpistol
	{
		torso rifle_fire
	}
}
KNIFE_MELEE
{
	weaponclass none
	{
		torso knife_stab
	}
}
DEATH
{
	default
	{
		both death_a sound death_alias
	}
}
)";

PlayerAnimContext s_context;
int s_soundsPlayed;
SoundAliasList *s_fakeAlias = reinterpret_cast<SoundAliasList *>(0x10);

SoundAliasList *FakeLookup(const char *name)
{
    return std::string(name) == "death_alias" ? s_fakeAlias : nullptr;
}

void CountSound(int, SoundAliasList *alias)
{
    if (alias == s_fakeAlias)
        s_soundsPlayed++;
}

class AnimScriptTest : public testing::Test
{
public:
    void SetUp() override
    {
        EngineEnv_StartCommonServices();
        Sys_UseTestClock(1000);
        s_context = PlayerAnimContext{};
        s_context.getSoundAlias = FakeLookup;
        s_context.playSound = CountSound;
        s_soundsPlayed = 0;
        BG_SetPlayerAnimContext(&s_context);
    }

    void TearDown() override
    {
        BG_SetPlayerAnimContext(nullptr);
        EngineEnv_StopCommonServices();
        Sys_UseRealClock();
    }

    static std::string ParseError(const std::string &text)
    {
        std::string error;
        if (EngineEnv_Guarded([&] { BG_InitPlayerAnimationsFromText(text.c_str()); }, &error))
            return "no error";
        return error;
    }

    static PlayerState Player(int clientNum, int weaponClass)
    {
        PlayerState ps = {};
        ps.clientNum = clientNum;
        BG_SetAnimConditionBit(clientNum, weaponClass, ANIM_COND_WEAPONCLASS);
        return ps;
    }
};

constexpr int CLASS_RIFLE = 0, CLASS_SMG = 2, CLASS_PISTOL = 4;

TEST_F(AnimScriptTest, BothPassesBuildTheTableAndMarkTheAnimations)
{
    std::string error;
    ASSERT_TRUE(EngineEnv_Guarded([] { BG_InitPlayerAnimationsFromText(s_script); }, &error)) << error;
    EXPECT_EQ(s_context.numAnimations, 10); // the root and nine names
    EXPECT_STREQ(s_context.animations[0].name, "root");
    EXPECT_EQ(s_context.animations[0].flags, ANIMFL_BLEND | ANIMFL_UNUSED);
    EXPECT_EQ(s_context.numItems, 8);

    const PlayerAnimation &fire = s_context.animations[BG_AnimationIndexForName("RIFLE_FIRE")];
    EXPECT_TRUE(fire.flags & ANIMFL_FIRE);
    EXPECT_EQ(fire.blendTime, 30);
    EXPECT_EQ(fire.duration, 500); // a stand-in animation without length
    EXPECT_TRUE(s_context.animations[BG_AnimationIndexForName("death_a")].flags & ANIMFL_DEATH);
    EXPECT_TRUE(BG_AnimIsKnifeMelee(BG_AnimationIndexForName("knife_stab")));
    const int crouch = BG_AnimationIndexForName("crouch_walk");
    EXPECT_TRUE(BG_AnimUsesCrouchMove(crouch | ANIM_TOGGLEBIT));
    EXPECT_FALSE(BG_AnimUsesProneMove(crouch));
    const PlayerAnimation &climb = s_context.animations[BG_AnimationIndexForName("climb_up")];
    EXPECT_TRUE(climb.flags & ANIMFL_STRAFE_LEFT);
    EXPECT_EQ(climb.blendTime, 120);
    // A torso command does not join the move type.
    EXPECT_EQ(s_context.animations[BG_AnimationIndexForName("stand_idle_torso")].moveTypes, 0u);
    EXPECT_EQ(s_context.animations[BG_AnimationIndexForName("stand_idle")].moveTypes, 1ull << ANIM_MT_IDLE);
    // Nor does a canned script.
    EXPECT_FALSE(BG_AnimUsesCrouchMove(BG_AnimationIndexForName("canned_crouch")));

    // The three defines: all but PISTOL twice, and PISTOL with SMG.
    const AnimScriptItem *fireItem = s_context.eventScripts[ANIM_ET_FIREWEAPON].items[0];
    EXPECT_EQ(fireItem->conditions[0].value[0], 0xFFFFFFFFu & ~(1u << CLASS_PISTOL));
    EXPECT_EQ(fireItem->conditions[0].value[1], 0xFFFFFFFFu);

}

TEST_F(AnimScriptTest, MoveTypesAndEventsPlayByConditions)
{
    std::string error;
    ASSERT_TRUE(EngineEnv_Guarded([] { BG_InitPlayerAnimationsFromText(s_script); }, &error)) << error;
    const int standIdle = BG_AnimationIndexForName("stand_idle");
    const int standTorso = BG_AnimationIndexForName("stand_idle_torso");

    PlayerState ps = Player(3, CLASS_RIFLE);
    // The result follows the command's last part: a torso part never counts.
    EXPECT_EQ(BG_PlayMoveTypeAnim(&ps, ANIM_MT_IDLE, false), 0);
    EXPECT_EQ(ps.legsAnim & ~ANIM_TOGGLEBIT, standIdle);
    EXPECT_EQ(ps.torsoAnim & ~ANIM_TOGGLEBIT, standTorso);
    // Both parts take the legs' duration + 50; the torso's 300 is not used.
    EXPECT_EQ(ps.legsAnimDuration, 550);
    EXPECT_EQ(ps.torsoAnimDuration, 550);
    EXPECT_EQ(ps.legsTimer, 0); // move types set no timers
    EXPECT_EQ(s_context.clientInfo[3].conditions[ANIM_COND_MOVETYPE], 1ull << ANIM_MT_IDLE);
    const int toggled = ps.legsAnim;
    EXPECT_EQ(BG_PlayMoveTypeAnim(&ps, ANIM_MT_IDLE, false), 0); // already playing: kept
    EXPECT_EQ(ps.legsAnim, toggled);
    EXPECT_EQ(BG_PlayMoveTypeAnim(&ps, ANIM_MT_RUN, false), -1); // nothing scripted

    PlayerState pistol = Player(4, CLASS_PISTOL);
    EXPECT_EQ(BG_PlayMoveTypeAnim(&pistol, ANIM_MT_IDLE, false), 1);
    EXPECT_EQ(pistol.legsAnim & ~ANIM_TOGGLEBIT, BG_AnimationIndexForName("pistol_idle"));

    // A torso-first event gives -1 yet plays, with its timer.
    EXPECT_EQ(BG_TriggerAnimEvent(ANIM_ET_FIREWEAPON, &ps, true), -1);
    EXPECT_EQ(ps.torsoAnim & ~ANIM_TOGGLEBIT, BG_AnimationIndexForName("rifle_fire"));
    EXPECT_EQ(ps.torsoTimer, 550);
    EXPECT_EQ(BG_TriggerAnimEvent(ANIM_ET_FIREWEAPON, &pistol, true), -1);
    EXPECT_NE(pistol.torsoAnim & ~ANIM_TOGGLEBIT, BG_AnimationIndexForName("rifle_fire"));
    // "none" matches only bit 0 (RIFLE here).
    PlayerState smg = Player(5, CLASS_SMG);
    BG_TriggerAnimEvent(ANIM_ET_KNIFE_MELEE, &smg, true);
    EXPECT_NE(smg.torsoAnim & ~ANIM_TOGGLEBIT, BG_AnimationIndexForName("knife_stab"));
    BG_TriggerAnimEvent(ANIM_ET_KNIFE_MELEE, &ps, true);
    EXPECT_EQ(ps.torsoAnim & ~ANIM_TOGGLEBIT, BG_AnimationIndexForName("knife_stab"));

    // The dead play DEATH only; its sound plays on the player.
    ps.pm_type = PM_DEAD;
    EXPECT_EQ(BG_PlayMoveTypeAnim(&ps, ANIM_MT_IDLE, true), -1);
    EXPECT_EQ(BG_TriggerAnimEvent(ANIM_ET_FIREWEAPON, &ps, true), -1);
    EXPECT_EQ(BG_TriggerAnimEvent(ANIM_ET_DEATH, &ps, true), 550);
    EXPECT_EQ(ps.legsAnim & ~ANIM_TOGGLEBIT, BG_AnimationIndexForName("death_a"));
    EXPECT_EQ(ps.legsTimer, 550);
    EXPECT_EQ(s_soundsPlayed, 1);

    // Out-of-range numbers are refused without a crash.
    PlayerState stranger = {};
    stranger.clientNum = 64;
    EXPECT_EQ(BG_PlayMoveTypeAnim(&stranger, ANIM_MT_IDLE, true), -1);
    EXPECT_EQ(BG_TriggerAnimEvent(ANIM_ET_COUNT, &ps, true), -1);
    EXPECT_FALSE(EngineEnv_Guarded([] { BG_AnimationDuration(10); }, &error));
    EXPECT_EQ(error, "BG_GetAnimationForIndex: index out of bounds");
}

TEST_F(AnimScriptTest, LongDurationsAreCutOnlyWhereStored)
{
    std::string error;
    ASSERT_TRUE(EngineEnv_Guarded(
        [] {
            BG_InitPlayerAnimationsFromText(
                "animations\nstate COMBAT\n{\n IDLE\n {\n  default\n  {\n   legs long duration 40000\n  }\n }\n}\n");
        },
        &error))
        << error;
    EXPECT_EQ(s_context.moveTypeScripts[ANIM_MT_IDLE].items[0]->commands[0].duration[0], 40000);
    PlayerState ps = Player(0, CLASS_RIFLE);
    EXPECT_EQ(BG_PlayMoveTypeAnim(&ps, ANIM_MT_IDLE, true), 1);
    EXPECT_EQ(ps.legsAnimDuration, 40050);
}

TEST_F(AnimScriptTest, AZeroDurationTakesAHugeAnimationsLengthCut)
{
    // "duration -50" plays for the animation's own length, which a long
    // animation holds near the int's limit.
    std::string error;
    ASSERT_TRUE(EngineEnv_Guarded(
        [] {
            BG_InitPlayerAnimationsFromText(
                "animations\nstate COMBAT\n{\n IDLE\n {\n  default\n  {\n   legs long duration -50\n  }\n }\n}\n");
        },
        &error))
        << error;
    const int index = BG_AnimationIndexForName("long");
    ASSERT_GT(index, 0);
    s_context.animations[index].duration = 2147483647;
    PlayerState ps = Player(0, CLASS_RIFLE);
    EXPECT_EQ(BG_PlayMoveTypeAnim(&ps, ANIM_MT_IDLE, true), 1);
    EXPECT_EQ(ps.legsAnimDuration, 65535);
}

std::string Repeat(const std::string &text, int count)
{
    std::string out;
    for (int i = 0; i < count; i++)
        out += text;
    return out;
}

// An event script naming count distinct animations, sixteen to an item.
std::string ScriptNaming(int count)
{
    std::string text = "events\nPAIN\n{\n";
    for (int n = 0; n < count; n += 16)
    {
        text += "default\n{\n";
        for (int k = n; k < count && k < n + 16; k += 2)
            text += "legs anim" + std::to_string(k) + (k + 1 < count ? " torso anim" + std::to_string(k + 1) : "") + "\n";
        text += "}\n";
    }
    return text + "}\n";
}

// Defines whose names fill the string buffer with the given sizes (name and terminator).
std::string DefinesOfSizes(const std::vector<int> &sizes)
{
    std::string text = "defines\n";
    for (size_t i = 0; i < sizes.size(); i++)
        text += "set WEAPONCLASS " + std::string(sizes[i] - 1, static_cast<char>('a' + i)) + " = PISTOL\n";
    return text;
}

int LineOf(const std::string &text, const std::string &what)
{
    const size_t at = text.find(what);
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
}

TEST_F(AnimScriptTest, ErrorsNameTheMessageAndTheLine)
{
    const std::string idleOpen = "animations\nstate COMBAT\n{\nIDLE\n{\n"; // lines 1..5
    struct Case
    {
        std::string text;
        std::string message;
        int line;
    };
    const Case cases[] = {
        {"bogus", "BG_AnimParseAnimScript: unexpected 'bogus'", 1},
        {"defines\nset MOUNTED x = MG42\n", "BG_AnimParseAnimScript: can not make a define of type 'MOUNTED'", 2},
        {"defines\nset WEAPONCLASS x PISTOL\n", "BG_AnimParseAnimScript: expected '=', found 'PISTOL'", 2},
        {"defines\nset WEAPONCLASS x\n", "BG_AnimParseAnimScript: expected '=', found end of line", 2},
        {"defines\n" + Repeat("set WEAPONCLASS d = PISTOL\n", 17),
         "BG_AnimParseAnimScript: too many defines for a condition (16)", 18},
        {"defines\nset WEAPONCLASS d = " + std::string(65, 'x') + "\n",
         "BG_ParseConditionBits: value name too long '" + std::string(65, 'x') + "'", 2},
        {"defines\nset WEAPONCLASS d = PISTOL AND\n", "BG_ParseConditionBits: unexpected end of condition", 2},
        {"defines\nset WEAPONCLASS d = AND PISTOL\n", "BG_ParseConditionBits: unexpected 'AND'", 2},
        {DefinesOfSizes({1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 999, 2}),
         "BG_CopyStringIntoBuffer: out of buffer space", 12},
        {idleOpen + "events\n", "BG_AnimParseAnimScript: unexpected 'events'", 6},
        {idleOpen + "default\n{\nboth " + std::string(64, 'n') + "\n}\n}\n}\n",
         "BG_AnimationIndexForString: animation name too long '" + std::string(64, 'n') + "'", 8},
        {ScriptNaming(MAX_PLAYER_ANIMATIONS), "BG_AnimationIndexForString: too many player animations (512)",
         LineOf(ScriptNaming(MAX_PLAYER_ANIMATIONS), "anim511")},
        {"animations\nCOMBAT\n", "BG_AnimParseAnimScript: expected 'state'", 2},
        {idleOpen + "crouching\n{\nlegs a\n}\n}\n", "BG_AnimParseAnimScript: unexpected end of file: animations", 11},
        {"events\nPAIN\n{\ndefault\n{\nlegs a\n", "BG_AnimParseAnimScript: unexpected end of file: events", 7},
        {idleOpen + Repeat("crouching ", 11) + "\n{\n}\n}\n}\n", "BG_ParseConditions: too many conditions (10)", 6},
        {idleOpen + "default\n{\n" + Repeat("legs a\n", 9) + "}\n}\n}\n",
         "BG_ParseCommands: exceeded maximum number of animations (8)", 16},
        {idleOpen + "default\n{\nlegs a turretanim\n}\n}\n}\n",
         "BG_ParseCommands: Turret animations can only be played on the 'both' body part", 8},
        {idleOpen + "default\n{\nboth a sound boom.wav\n}\n}\n}\n",
         "BG_ParseCommands: wav files not supported, only sound scripts", 8},
        {idleOpen + "default\n{\nboth a flip\n}\n}\n}\n", "BG_ParseCommands: unknown parameter 'flip'", 8},
        {idleOpen + "weaponclass SWORD\n{\n}\n}\n}\n", "BG_IndexForString: unknown token 'SWORD'", 6},
        {idleOpen + Repeat("default\n{\n}\n", 129) + "}\n}\n", "exceeded maximum items per script (128)", 390},
        {"events\n" + Repeat("PAIN\n{\n" + Repeat("default\n{\n}\n", 128) + "}\n", 17),
         "exceeded maximum global items (2048)", 1 + 16 * 387 + 3},
    };
    for (const Case &c : cases)
    {
        const std::string expected =
            c.message + ": (mp/playeranim.script, line " + std::to_string(c.line) + ")";
        EXPECT_EQ(ParseError(c.text), expected);
    }
}

// The limits just met: a string buffer full to its last byte, and 511 names,
// the root making the table's 512.
TEST_F(AnimScriptTest, LimitsExactlyMetParse)
{
    EXPECT_EQ(ParseError(DefinesOfSizes({1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 999})), "no error");
    EXPECT_EQ(ParseError(ScriptNaming(MAX_PLAYER_ANIMATIONS - 1)), "no error");
    EXPECT_EQ(s_context.numAnimations, MAX_PLAYER_ANIMATIONS);
}

// A tree of its own: how many animations it holds and how long they are.
int s_treeCount;
float s_treeLength;
int s_treeNext;
const PlayerAnimTreeBuilder s_sizedTree = {
    [] { s_treeNext = 1; },
    [](const char *, int *treeIndex) { *treeIndex = s_treeNext++; },
    [](HunkAllocator) { return true; },
    [] { return s_treeCount; },
    [](int, PlayerAnimTreeEntry *out) { *out = PlayerAnimTreeEntry{false, false, s_treeLength, 0.0f}; },
    []() -> XAnimTreeDef * { return nullptr; },
    [](const char *, int *) {},
};

TEST_F(AnimScriptTest, TheTreeBoundsTheTableAndShortAnimationsLastHalfASecond)
{
    BG_SetPlayerAnimTreeBuilder(&s_sizedTree);
    const std::string script = "events\nPAIN\n{\ndefault\n{\nboth quick\n}\n}\n";
    s_treeLength = 0.2f;
    s_treeCount = MAX_PLAYER_ANIMATIONS;
    EXPECT_EQ(ParseError(script), "no error");
    EXPECT_EQ(s_context.animations[BG_AnimationIndexForName("quick")].duration, 500);
    s_treeLength = 0.75f;
    EXPECT_EQ(ParseError(script), "no error");
    EXPECT_EQ(s_context.animations[BG_AnimationIndexForName("quick")].duration, 750);
    s_treeCount = MAX_PLAYER_ANIMATIONS + 1;
    EXPECT_EQ(ParseError(script), "BG_InitPlayerAnimations: the animation tree holds 513 animations (at most 512)");
    BG_SetPlayerAnimTreeBuilder(nullptr);
}

// Values outside their tables change nothing: a condition value past the 64
// bits, a weapon event past the list.
TEST_F(AnimScriptTest, ValuesOutsideTheirTablesChangeNothing)
{
    std::string error;
    ASSERT_TRUE(EngineEnv_Guarded([] { BG_InitPlayerAnimationsFromText(s_script); }, &error)) << error;
    BG_SetAnimConditionBit(0, 63, ANIM_COND_WEAPONCLASS);
    EXPECT_EQ(s_context.clientInfo[0].conditions[ANIM_COND_WEAPONCLASS], 1ull << 63);
    BG_SetAnimConditionBit(0, 64, ANIM_COND_WEAPONCLASS);
    EXPECT_EQ(s_context.clientInfo[0].conditions[ANIM_COND_WEAPONCLASS], 0u);

    PlayerState ps = Player(0, CLASS_RIFLE);
    const PlayerState before = ps;
    PM_WeaponAnimScriptEvent(&ps, 7, false);
    EXPECT_EQ(memcmp(&ps, &before, sizeof(ps)), 0);
}

TEST_F(AnimScriptTest, TheScriptIsReadFromItsFile)
{
    XFileTest_StartFileSystem(); // loose files are read from a mod folder
    std::string error;
    EXPECT_FALSE(EngineEnv_Guarded([] { BG_InitPlayerAnimations(); }, &error));
    EXPECT_EQ(error, "Couldn't load player animation script mp/playeranim.script\n");
    ASSERT_TRUE(FS_WriteWholeFile("mp/playeranim.script", s_script, static_cast<int>(sizeof(s_script) - 1)));
    EXPECT_TRUE(EngineEnv_Guarded([] { BG_InitPlayerAnimations(); }, &error)) << error;
    EXPECT_EQ(s_context.numAnimations, 10);

    // Blanks fill the file to its largest size; one byte more is refused.
    constexpr int LARGEST = 256 * 1024 - 1;
    std::string padded = std::string(s_script) + std::string(LARGEST - (sizeof(s_script) - 1), ' ');
    ASSERT_TRUE(FS_WriteWholeFile("mp/playeranim.script", padded.data(), static_cast<int>(padded.size())));
    EXPECT_TRUE(EngineEnv_Guarded([] { BG_InitPlayerAnimations(); }, &error)) << error;
    padded += ' ';
    ASSERT_TRUE(FS_WriteWholeFile("mp/playeranim.script", padded.data(), static_cast<int>(padded.size())));
    EXPECT_FALSE(EngineEnv_Guarded([] { BG_InitPlayerAnimations(); }, &error));
    EXPECT_EQ(error, "Player animation script mp/playeranim.script is too large (at most 262143 bytes)\n");
    EngineEnv_LeaveTempFolder();
}

TEST_F(AnimScriptTest, NothingPlaysWithoutAContext)
{
    BG_SetPlayerAnimContext(nullptr);
    PlayerState ps = {};
    EXPECT_EQ(BG_PlayMoveTypeAnim(&ps, ANIM_MT_IDLE, true), -1);
    EXPECT_EQ(BG_TriggerAnimEvent(ANIM_ET_JUMP, &ps, true), -1);
    EXPECT_EQ(BG_AnimationDuration(0), 0);
    BG_SetAnimConditionBit(0, 1, ANIM_COND_FIRING);
}

} // namespace
