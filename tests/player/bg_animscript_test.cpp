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

// Has to outlive each test body, because BG_SetPlayerAnimContext is given its address and the
// parser and play calls work on it through that registration. SetUp overwrites the whole object,
// so nothing carries over between tests.
PlayerAnimContext s_context;
// Raised by CountSound and zeroed in SetUp, so a test reads the number of matching sounds since
// its own start.
int s_soundsPlayed;
// A marker address that is only compared, by FakeLookup's caller chain and CountSound. There is no
// object behind it, so nothing may dereference it.
SoundAliasList *s_fakeAlias = reinterpret_cast<SoundAliasList *>(0x10);

// Knows a single alias name and returns null for the others, so a sound can reach CountSound with
// the marker only if the script's "death_alias" was looked up under exactly that name.
SoundAliasList *FakeLookup(const char *name)
{
    return std::string(name) == "death_alias" ? s_fakeAlias : nullptr;
}

// Counts a call only when it carries the marker from FakeLookup. A null or different alias leaves
// the counter alone, which makes a count of 1 prove both the lookup and the playback. The client
// number is ignored.
void CountSound(int, SoundAliasList *alias)
{
    if (alias == s_fakeAlias)
        s_soundsPlayed++;
}

// Gives each test a fresh context, a fixed clock and running engine services. The tree builder is
// not part of this: a test that sets one restores it itself.
class AnimScriptTest : public testing::Test
{
public:
    // Order matters here: assigning an empty PlayerAnimContext also clears the two callbacks, so
    // they are filled in after it, and the context is registered last, when it is complete.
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

    // Detaches the context before the services stop, so the animation code holds no pointer to it
    // during the shutdown, and gives the real clock back for whatever runs next.
    void TearDown() override
    {
        BG_SetPlayerAnimContext(nullptr);
        EngineEnv_StopCommonServices();
        Sys_UseRealClock();
    }

    // Turns a parse into a string that can be compared: the error text if the parser raised one,
    // otherwise "no error". It does not reset s_context, so repeated calls in one test parse into
    // the same context, and that context can be inspected after a success.
    static std::string ParseError(const std::string &text)
    {
        std::string error;
        if (EngineEnv_Guarded([&] { BG_InitPlayerAnimationsFromText(text.c_str()); }, &error))
            return "no error";
        return error;
    }

    // Besides returning a zeroed state, this writes the client's weapon class into the registered
    // context, where the conditions are matched. The class is a bit number, not a mask: 4 stands
    // for the set 1 << 4. It needs a context to be set.
    static PlayerState Player(int clientNum, int weaponClass)
    {
        PlayerState ps = {};
        ps.clientNum = clientNum;
        BG_SetAnimConditionBit(clientNum, weaponClass, ANIM_COND_WEAPONCLASS);
        return ps;
    }
};

// Bit numbers within the weapon class set, as the script words RIFLE, SMG and PISTOL resolve to
// them. ValueListsGiveTheirSets checks the same positions through parsed conditions.
constexpr int CLASS_RIFLE = 0, CLASS_SMG = 2, CLASS_PISTOL = 4;

// Checks the tables only and plays nothing. Flags, move types and blend times are not written in
// the script as such, apart from "blendtime 120"; they follow from the section, event or condition
// under which a name is used.
TEST_F(AnimScriptTest, BothPassesBuildTheTableAndMarkTheAnimations)
{
    std::string error;
    ASSERT_TRUE(EngineEnv_Guarded([] { BG_InitPlayerAnimationsFromText(s_script); }, &error)) << error;
    EXPECT_EQ(s_context.numAnimations, 10); // the root and nine names
    EXPECT_STREQ(s_context.animations[0].name, "root");
    EXPECT_EQ(s_context.animations[0].flags, ANIMFL_BLEND | ANIMFL_UNUSED);
    // IDLE holds two items, and WALKCR, CLIMBUP, the canned IDLECR and the three events hold one
    // each: 2 + 1 + 1 + 1 + 3 = 8. The count runs over all sections together.
    EXPECT_EQ(s_context.numItems, 8);

    // The script spells this name in lower case, so the lookup must ignore case to find it.
    const PlayerAnimation &fire = s_context.animations[BG_AnimationIndexForName("RIFLE_FIRE")];
    EXPECT_TRUE(fire.flags & ANIMFL_FIRE);
    // The command gives no blendtime, so this is the value the parser supplies by itself. climb_up
    // below keeps its written 120 instead.
    EXPECT_EQ(fire.blendTime, 30);
    EXPECT_EQ(fire.duration, 500); // a stand-in animation without length
    EXPECT_TRUE(s_context.animations[BG_AnimationIndexForName("death_a")].flags & ANIMFL_DEATH);
    EXPECT_TRUE(BG_AnimIsKnifeMelee(BG_AnimationIndexForName("knife_stab")));
    const int crouch = BG_AnimationIndexForName("crouch_walk");
    // An index taken from a player state may carry the toggle bit, so the query has to strip it
    // before using the index. With the bit left in, it would point far outside the table.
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
    // Conditions are 64-bit sets kept as two 32-bit words. Removing bit 4 from a full low word
    // leaves 0xFFFFFFEF, while the high word stays full because "all" covers all 64 bits, not just
    // the named classes.
    EXPECT_EQ(fireItem->conditions[0].value[0], 0xFFFFFFFFu & ~(1u << CLASS_PISTOL));
    EXPECT_EQ(fireItem->conditions[0].value[1], 0xFFFFFFFFu);

}

// One script is played by three clients of different weapon classes. The steps build on each
// other: ps keeps its animations and timers from one call to the next, so moving a block changes
// what the later checks see.
TEST_F(AnimScriptTest, MoveTypesAndEventsPlayByConditions)
{
    std::string error;
    ASSERT_TRUE(EngineEnv_Guarded([] { BG_InitPlayerAnimationsFromText(s_script); }, &error)) << error;
    const int standIdle = BG_AnimationIndexForName("stand_idle");
    const int standTorso = BG_AnimationIndexForName("stand_idle_torso");

    PlayerState ps = Player(3, CLASS_RIFLE);
    // The result follows the command's last part: a torso part never counts.
    EXPECT_EQ(BG_PlayMoveTypeAnim(&ps, ANIM_MT_IDLE, false), 0);
    // Each new play flips the toggle bit, so the same animation can be restarted and still look
    // changed. Comparisons by index must therefore mask it out.
    EXPECT_EQ(ps.legsAnim & ~ANIM_TOGGLEBIT, standIdle);
    EXPECT_EQ(ps.torsoAnim & ~ANIM_TOGGLEBIT, standTorso);
    // Both parts take the legs' duration + 50; the torso's 300 is not used.
    EXPECT_EQ(ps.legsAnimDuration, 550);
    // The animation's length is 500, and 500 + 50 = 550 is stored for both parts.
    EXPECT_EQ(ps.torsoAnimDuration, 550);
    EXPECT_EQ(ps.legsTimer, 0); // move types set no timers
    // Playing a move type also records it as the client's own movetype condition, as a set with
    // that single bit, so later scripts can match on it.
    EXPECT_EQ(s_context.clientInfo[3].conditions[ANIM_COND_MOVETYPE], 1ull << ANIM_MT_IDLE);
    // Kept with its toggle bit. If the second call restarted the animation instead of keeping it,
    // the bit would flip and the comparison below would fail.
    const int toggled = ps.legsAnim;
    EXPECT_EQ(BG_PlayMoveTypeAnim(&ps, ANIM_MT_IDLE, false), 0); // already playing: kept
    EXPECT_EQ(ps.legsAnim, toggled);
    EXPECT_EQ(BG_PlayMoveTypeAnim(&ps, ANIM_MT_RUN, false), -1); // nothing scripted

    PlayerState pistol = Player(4, CLASS_PISTOL);
    // A "both" command ends on a part that counts, so the result is 1 here, where the
    // legs-then-torso command above gave 0.
    EXPECT_EQ(BG_PlayMoveTypeAnim(&pistol, ANIM_MT_IDLE, false), 1);
    EXPECT_EQ(pistol.legsAnim & ~ANIM_TOGGLEBIT, BG_AnimationIndexForName("pistol_idle"));

    // A torso-first event gives -1 yet plays, with its timer.
    EXPECT_EQ(BG_TriggerAnimEvent(ANIM_ET_FIREWEAPON, &ps, true), -1);
    EXPECT_EQ(ps.torsoAnim & ~ANIM_TOGGLEBIT, BG_AnimationIndexForName("rifle_fire"));
    // Events set the part's timer as well as its duration, again 500 + 50, whereas the move type
    // above left legsTimer at 0.
    EXPECT_EQ(ps.torsoTimer, 550);
    // The result is also -1 when no item matches: class 4 is the bit missing from "notpistol".
    // Only the torso animation tells this case from the one before, which did play.
    EXPECT_EQ(BG_TriggerAnimEvent(ANIM_ET_FIREWEAPON, &pistol, true), -1);
    EXPECT_NE(pistol.torsoAnim & ~ANIM_TOGGLEBIT, BG_AnimationIndexForName("rifle_fire"));
    // "none" matches only bit 0 (RIFLE here).
    PlayerState smg = Player(5, CLASS_SMG);
    BG_TriggerAnimEvent(ANIM_ET_KNIFE_MELEE, &smg, true);
    EXPECT_NE(smg.torsoAnim & ~ANIM_TOGGLEBIT, BG_AnimationIndexForName("knife_stab"));
    // ps has class 0, which is the bit "none" stands for. The call is forced because rifle_fire
    // has left 550 on the torso timer, which would otherwise hold the part.
    BG_TriggerAnimEvent(ANIM_ET_KNIFE_MELEE, &ps, true);
    EXPECT_EQ(ps.torsoAnim & ~ANIM_TOGGLEBIT, BG_AnimationIndexForName("knife_stab"));

    // The dead play DEATH only; its sound plays on the player.
    ps.pm_type = PM_DEAD;
    EXPECT_EQ(BG_PlayMoveTypeAnim(&ps, ANIM_MT_IDLE, true), -1);
    EXPECT_EQ(BG_TriggerAnimEvent(ANIM_ET_FIREWEAPON, &ps, true), -1);
    // For an event whose last part is the legs or both, the result is the duration given to the
    // part, 550, rather than the 1 a move type returns.
    EXPECT_EQ(BG_TriggerAnimEvent(ANIM_ET_DEATH, &ps, true), 550);
    EXPECT_EQ(ps.legsAnim & ~ANIM_TOGGLEBIT, BG_AnimationIndexForName("death_a"));
    EXPECT_EQ(ps.legsTimer, 550);
    EXPECT_EQ(s_soundsPlayed, 1);

    // Out-of-range numbers are refused without a crash.
    PlayerState stranger = {};
    stranger.clientNum = 64;
    EXPECT_EQ(BG_PlayMoveTypeAnim(&stranger, ANIM_MT_IDLE, true), -1);
    EXPECT_EQ(BG_TriggerAnimEvent(ANIM_ET_COUNT, &ps, true), -1);
    // The table holds ten animations, so 0 to 9 are valid and 10 is the first index past the end.
    // This raises an error, unlike the play calls above, which answer -1.
    EXPECT_FALSE(EngineEnv_Guarded([] { BG_AnimationDuration(10); }, &error));
    EXPECT_EQ(error, "BG_GetAnimationForIndex: index out of bounds");
}

// A written duration of 40000 does not fit a signed 16-bit number. It must pass through the parsed
// command and the player state unharmed.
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
    // 40000 + 50 still fits an unsigned 16-bit number, whose limit is 65535, so nothing is cut at
    // this size.
    EXPECT_EQ(ps.legsAnimDuration, 40050);
}

// The 50 added to a written duration turns -50 into 0, and 0 means that the animation's own length
// is taken.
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
    // Set after the parse, since parsing fills in the length from the tree and would overwrite it.
    s_context.animations[index].duration = 2147483647;
    PlayerState ps = Player(0, CLASS_RIFLE);
    EXPECT_EQ(BG_PlayMoveTypeAnim(&ps, ANIM_MT_IDLE, true), 1);
    // 65535 is the largest value 16 bits can hold, and also the low 16 bits of 2147483647
    // (0x7FFFFFFF). The check therefore pins the stored value, not the way it is cut.
    EXPECT_EQ(ps.legsAnimDuration, 65535);
}

// Gives an empty string for a count of zero or less. The error cases use it to step exactly one
// past a limit.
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
    // Two names go on each command line, so sixteen names make eight commands, the most an item
    // accepts. 512 names need 32 items, well below the 128 a script may hold, so the name limit is
    // the one that is reached. With an odd count the last line has a legs part only: 511 names end
    // with "legs anim510".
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
    // Every define gets its own letter, so the names differ. A size includes the terminator, hence
    // one letter fewer: size 2 for the eleventh define gives "k". Sizes must be at least 1.
    std::string text = "defines\n";
    for (size_t i = 0; i < sizes.size(); i++)
        text += "set WEAPONCLASS " + std::string(sizes[i] - 1, static_cast<char>('a' + i)) + " = PISTOL\n";
    return text;
}

// Counts the line breaks before the first occurrence, so lines start at 1. The text searched for
// must be present, as the position found is used as an offset without a check.
int LineOf(const std::string &text, const std::string &what)
{
    const size_t at = text.find(what);
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
}

// Each case is built to break a single rule, and the whole message is compared, so a text that
// trips another limit first, or is reported one line off, fails.
TEST_F(AnimScriptTest, ErrorsNameTheMessageAndTheLine)
{
    const std::string idleOpen = "animations\nstate COMBAT\n{\nIDLE\n{\n"; // lines 1..5
    struct Case
    {
        std::string text;
        std::string message;
        // The line the parser has reached when it gives up. For a missing token that can be the
        // line after the one that lacks it.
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
        {idleOpen + "movetype FLY\n{\n}\n}\n}\n", "BG_IndexForString: unknown token 'FLY'", 6},
        {idleOpen + "swimming\n{\n}\n}\n}\n", "BG_IndexForString: unknown token 'swimming'", 6},
        {idleOpen + "mounted\n{\n}\n}\n}\n",
         "BG_ParseConditions: expected condition value, found end of line", 6},
        {idleOpen + "weaponclass\n{\n}\n}\n}\n", "BG_ParseConditionBits: unexpected end of condition", 6},
        {idleOpen + "weaponclass RIFLE MINUS\n{\n}\n}\n}\n", "BG_ParseConditionBits: unexpected end of condition",
         6},
        {idleOpen + "weaponclass RIFLE\nlegs a\n}\n}\n}\n", "BG_AnimParseAnimScript: expected '{'", 7},
        {idleOpen + "default\n{\nboth\n}\n}\n}\n", "BG_ParseCommands: expected animation", 8},
        {idleOpen + "default\n{\nboth a duration\n}\n}\n}\n", "BG_ParseCommands: expected duration value", 8},
        {idleOpen + "default\n{\nboth a blendtime\n}\n}\n}\n", "BG_ParseCommands: expected blendtime value",
         8},
        {idleOpen + "default\n{\nboth a sound\n}\n}\n}\n", "BG_ParseCommands: expected sound", 8},
        {idleOpen + "default\n{\nlegs a torso\n}\n}\n}\n", "BG_ParseCommands: expected animation", 8},
        {idleOpen + "default\n{\nboth a torso b\n}\n}\n}\n", "BG_ParseCommands: unknown parameter 'torso'", 8},
        {idleOpen + "default\n{\nmouth a\n}\n}\n}\n", "BG_IndexForString: unknown token 'mouth'", 8},
        {"animations\nstate PRONE\n{\n}\n", "BG_AnimParseAnimScript: expected state type", 2},
        {"animations\nstate COMBAT\nIDLE\n", "BG_AnimParseAnimScript: expected '{'", 3},
        {"animations\nstate COMBAT\n{\nFLY\n{\n}\n}\n", "BG_IndexForString: unknown token 'FLY'", 4},
        {"defines\nset\n", "BG_AnimParseAnimScript: expected condition type string", 2},
        {"defines\nset WEAPONCLASS\n", "BG_AnimParseAnimScript: expected condition define string", 2},
        {"defines\nlet WEAPONCLASS x = RIFLE\n", "BG_AnimParseAnimScript: unexpected 'let'", 2},
        {"defines\n}\n", "BG_AnimParseAnimScript: unexpected '}'", 2},
        {"statechanges\nchange COMBAT COMBAT\n", "BG_AnimParseAnimScript: expected 'statechange', got 'change'", 2},
        {"statechanges\nstatechange COMBAT\n{\n}\n", "BG_AnimParseAnimScript: expected <state type>", 3},
        {"events\nSWIM\n{\n}\n", "BG_IndexForString: unknown token 'SWIM'", 2},
        {"events\nPAIN\n{\n{\n", "BG_IndexForString: unknown token '{'", 4},
        {idleOpen + Repeat("default\n{\n}\n", 129) + "}\n}\n", "exceeded maximum items per script (128)", 390},
        {"events\n" + Repeat("PAIN\n{\n" + Repeat("default\n{\n}\n", 128) + "}\n", 17),
         "exceeded maximum global items (2048)", 1 + 16 * 387 + 3},
    };
    // All cases run in one context without a reset between them. A failed parse must therefore not
    // affect the next one: after the case with 17 defines, the following "defines" section starts
    // counting from none.
    for (const Case &c : cases)
    {
        // The script's file name appears in the message even though the text is passed in from
        // memory.
        const std::string expected =
            c.message + ": (mp/playeranim.script, line " + std::to_string(c.line) + ")";
        EXPECT_EQ(ParseError(c.text), expected);
    }
}

// Value lists as written: defines, "all", MINUS and NOT, AND, commas, words
// joined into one name, "none," ending the list before another condition.
TEST_F(AnimScriptTest, ValueListsGiveTheirSets)
{
    // The sets expected below are written as full 64-bit masks, so ~pistol also demands the upper
    // 32 bits.
    const uint64_t rifle = 1ull << 0, mg = 1ull << 1, smg = 1ull << 2, pistol = 1ull << 4, nonPlayer = 1ull << 8;
    // NOT and MINUS keep removing across AND: "NOT PISTOL AND SMG" starts from all bits and drops
    // 4 and 2. A list that starts with values only loses what follows MINUS, so "small MINUS
    // PISTOL" goes from bits 2 and 4 to bit 2 alone. "none" is an ordinary name for bit 0, which
    // makes its set 1 and not empty.
    const struct
    {
        const char *line;
        int condition; // of the first condition
        uint64_t bits;
    } cases[] = {
        {"weaponclass notpistol", ANIM_COND_WEAPONCLASS, ~pistol},
        {"weaponclass notpistol2", ANIM_COND_WEAPONCLASS, ~pistol},
        {"weaponclass all, MINUS, PISTOL", ANIM_COND_WEAPONCLASS, ~pistol},
        {"weaponclass NOT PISTOL AND SMG", ANIM_COND_WEAPONCLASS, ~(pistol | smg)},
        {"weaponclass small", ANIM_COND_WEAPONCLASS, pistol | smg},
        {"weaponclass MINUS small", ANIM_COND_WEAPONCLASS, ~(pistol | smg)},
        {"weaponclass small MINUS PISTOL", ANIM_COND_WEAPONCLASS, smg},
        {"weaponclass rifle, mg", ANIM_COND_WEAPONCLASS, rifle | mg},
        {"weaponclass RIFLE , MG", ANIM_COND_WEAPONCLASS, rifle | mg},
        {"weaponclass non-player", ANIM_COND_WEAPONCLASS, nonPlayer},
        {"weaponclass none", ANIM_COND_WEAPONCLASS, 1},
        {"movetype idle, walkcr", ANIM_COND_MOVETYPE, 1ull << ANIM_MT_IDLE | 1ull << ANIM_MT_WALKCR},
        {"movetype ** unused **", ANIM_COND_MOVETYPE, 1},
    };
    // All lines become items of a single PAIN script, in the order of the table, so case i is
    // found again as item i. The items have empty bodies, which the parser accepts.
    std::string text = "defines\nset WEAPONCLASS notpistol = all MINUS PISTOL\n"
                       "set WEAPONCLASS notpistol2 = NOT, PISTOL\nset WEAPONCLASS small = PISTOL AND SMG\n"
                       "events\nPAIN\n{\n";
    for (const auto &c : cases)
        text += std::string(c.line) + "\n{\n}\n";
    // "none," ends the list: a condition may follow on the line.
    text += "weaponclass none, mounted MG42\n{\n}\n";
    // Mixes conditions that take a value with crouching and firing, which take none and are stored
    // as 1. Only the first is followed by a comma, so the separator is optional between
    // conditions.
    text += "strafing RIGHT, crouching firing perk LASTSTAND weapon_position ADS\n{\n}\n}\n";
    ASSERT_EQ(ParseError(text), "no error");
    const AnimScript &pain = s_context.eventScripts[ANIM_ET_PAIN];
    ASSERT_EQ(pain.numItems, static_cast<int>(std::size(cases)) + 2);
    for (size_t i = 0; i < std::size(cases); i++)
    {
        const AnimScriptItem *item = pain.items[i];
        ASSERT_EQ(item->numConditions, 1) << cases[i].line;
        EXPECT_EQ(item->conditions[0].index, cases[i].condition) << cases[i].line;
        // Joins the two stored words, low word first. The cast comes before the shift because a
        // 32-bit value can not be shifted by 32.
        const uint64_t bits = item->conditions[0].value[0] | static_cast<uint64_t>(item->conditions[0].value[1]) << 32;
        EXPECT_EQ(bits, cases[i].bits) << cases[i].line;
    }
    const AnimScriptItem *noneItem = pain.items[std::size(cases)];
    ASSERT_EQ(noneItem->numConditions, 2);
    EXPECT_EQ(noneItem->conditions[0].value[0], 1u);
    EXPECT_EQ(noneItem->conditions[1].index, ANIM_COND_MOUNTED);
    EXPECT_EQ(noneItem->conditions[1].value[0], 1u);
    const AnimScriptItem *values = pain.items[std::size(cases) + 1];
    ASSERT_EQ(values->numConditions, 5);
    const int expected[5][2] = {{ANIM_COND_STRAFING, 2},
                                {ANIM_COND_CROUCHING, 1},
                                {ANIM_COND_FIRING, 1},
                                {ANIM_COND_PERK, 1},
                                {ANIM_COND_WEAPON_POSITION, 1}};
    for (int i = 0; i < 5; i++)
    {
        EXPECT_EQ(values->conditions[i].index, expected[i][0]) << i;
        EXPECT_EQ(values->conditions[i].value[0], static_cast<uint32_t>(expected[i][1])) << i;
        EXPECT_EQ(values->conditions[i].value[1], 0u) << i;
    }
}

// The first item in file order all of whose conditions hold: a set shares a
// bit with the client's value, a value equals it; "default" always holds.
TEST_F(AnimScriptTest, TheFirstItemWhoseConditionsAllHoldMatches)
{
    // "crouching" with MG42 comes before plain MG42, so the narrower item wins when both hold. The
    // last item repeats the MG42 condition after "default" and can never be reached.
    ASSERT_EQ(ParseError("events\nPAIN\n{\n"
                         "mounted MG42 crouching\n{\nboth mg_crouch\n}\n"
                         "mounted MG42\n{\nboth mg\n}\n"
                         "strafing LEFT weaponclass all\n{\nboth strafe\n}\n"
                         "default\n{\nboth other\n}\n"
                         "mounted MG42\n{\nboth never\n}\n}\n"),
              "no error");
    AnimScript *pain = &s_context.eventScripts[ANIM_ET_PAIN];
    // Traced: mounted 1 and strafing 1 meet both item 1 and item 2, and item 1 comes first.
    // Mounted 0, strafing 1 and class 3 fail the first two items and match item 2, as "all"
    // contains bit 3. Mounted 2 equals no scripted value and falls through to the default, item 3.
    const struct
    {
        int mounted, crouching, strafing, weaponClass; // -1: no class bit at all
        int item;
    } cases[] = {
        {1, 1, 0, 0, 0}, {1, 0, 0, 0, 1}, {1, 0, 1, 0, 1}, {0, 0, 1, 3, 2},
        {0, 0, 1, -1, 3}, // "all" shares no bit with an empty set
        {0, 0, 2, 0, 3},  {0, 1, 0, 0, 3}, {2, 0, 0, 0, 3},
    };
    for (const auto &c : cases)
    {
        // All four conditions are set in every round, since client 7 keeps its values in the
        // context from one case to the next.
        BG_SetAnimConditionBit(7, c.mounted, ANIM_COND_MOUNTED);
        BG_SetAnimConditionBit(7, c.crouching, ANIM_COND_CROUCHING);
        BG_SetAnimConditionBit(7, c.strafing, ANIM_COND_STRAFING);
        BG_SetAnimConditionBit(7, c.weaponClass, ANIM_COND_WEAPONCLASS);
        EXPECT_EQ(BG_FindMatchingAnimItem(pain, 7), pain->items[c.item])
            << c.mounted << c.crouching << c.strafing << c.weaponClass;
    }
    // The two numbers just outside the client range give null instead of reading past the client
    // table, even though the script has a default item.
    EXPECT_EQ(BG_FindMatchingAnimItem(pain, -1), nullptr);
    EXPECT_EQ(BG_FindMatchingAnimItem(pain, ANIM_CLIENT_COUNT), nullptr);
}

// The limits just met: a string buffer full to its last byte, and 511 names,
// the root making the table's 512.
TEST_F(AnimScriptTest, LimitsExactlyMetParse)
{
    // The names take 9 * 1000 + 999 = 9999 bytes. The error case adds a two-byte name to the same
    // list and fails. Ten defines also stay below the limit of 16.
    EXPECT_EQ(ParseError(DefinesOfSizes({1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 999})), "no error");
    EXPECT_EQ(ParseError(ScriptNaming(MAX_PLAYER_ANIMATIONS - 1)), "no error");
    EXPECT_EQ(s_context.numAnimations, MAX_PLAYER_ANIMATIONS);
}

// A tree of its own: how many animations it holds and how long they are.
int s_treeCount;
float s_treeLength;
int s_treeNext;
// Index 0 is left to the root, so names are numbered from 1. The count is whatever the test sets,
// whether or not that many names were added, which lets a one-name script face a tree of any size.
const PlayerAnimTreeBuilder s_sizedTree = {
    [] { s_treeNext = 1; },
    [](const char *, int *treeIndex) { *treeIndex = s_treeNext++; },
    [](HunkAllocator) { return true; },
    [] { return s_treeCount; },
    [](int, PlayerAnimTreeEntry *out) { *out = PlayerAnimTreeEntry{false, false, s_treeLength, 0.0f}; },
    []() -> XAnimTreeDef * { return nullptr; },
    [](const char *, int *) {},
};

// The same script is parsed three times while only the tree's answers change, so the differences
// come from the builder alone.
TEST_F(AnimScriptTest, TheTreeBoundsTheTableAndShortAnimationsLastHalfASecond)
{
    BG_SetPlayerAnimTreeBuilder(&s_sizedTree);
    const std::string script = "events\nPAIN\n{\ndefault\n{\nboth quick\n}\n}\n";
    s_treeLength = 0.2f;
    // Exactly as many entries as the table holds, though the script names one animation. The rest
    // of the tree must still fit, and it does.
    s_treeCount = MAX_PLAYER_ANIMATIONS;
    EXPECT_EQ(ParseError(script), "no error");
    EXPECT_EQ(s_context.animations[BG_AnimationIndexForName("quick")].duration, 500);
    // Above the half-second floor the length is simply converted: 0.75 seconds become 750
    // milliseconds, where 0.2 seconds were raised from 200 to 500.
    s_treeLength = 0.75f;
    EXPECT_EQ(ParseError(script), "no error");
    EXPECT_EQ(s_context.animations[BG_AnimationIndexForName("quick")].duration, 750);
    s_treeCount = MAX_PLAYER_ANIMATIONS + 1;
    EXPECT_EQ(ParseError(script), "BG_InitPlayerAnimations: the animation tree holds 513 animations (at most 512)");
    // TearDown does not touch the builder, so without this the later tests would parse against
    // this tree and its 513 entries.
    BG_SetPlayerAnimTreeBuilder(nullptr);
}

// A tree whose animations move or not by their names: "move..." covers 10
// units in its one second, "blend..." is a blend node, "loop..." loops; one
// entry more than the script names stands unused at the end.
std::vector<std::string> s_namedTree;
const PlayerAnimTreeBuilder s_namedTreeBuilder = {
    [] { s_namedTree.assign(1, "root"); },
    [](const char *name, int *treeIndex) {
        *treeIndex = static_cast<int>(s_namedTree.size());
        s_namedTree.push_back(name);
    },
    [](HunkAllocator) { return true; },
    [] { return static_cast<int>(s_namedTree.size()) + 1; },
    [](int treeIndex, PlayerAnimTreeEntry *out) {
        // The tree reports one entry more than the list holds, so the index can equal the size.
        // That entry gets an empty name and hence no movement, loop or blend.
        const std::string name = treeIndex < static_cast<int>(s_namedTree.size()) ? s_namedTree[treeIndex] : "";
        *out = PlayerAnimTreeEntry{name.rfind("blend", 0) == 0, name.find("loop") != std::string::npos, 1.0f,
                                   name.rfind("move", 0) == 0 ? 10.0f : 0.0f};
    },
    []() -> XAnimTreeDef * { return nullptr; },
    [](const char *, int *) {},
};

// Pass 2's marks by section, move type, condition and event, on a tree whose
// animations move.
TEST_F(AnimScriptTest, CommandsMarkTheirAnimationsByWhereTheyPlay)
{
    BG_SetPlayerAnimTreeBuilder(&s_namedTreeBuilder);
    // The names say what the tree reports, not what the parser should conclude. Several "move..."
    // animations must end with a speed of 0 because of where they are played.
    const std::string script = "animations\nstate COMBAT\n{\n"
                               "CLIMBUP\n{\ndefault\n{\nboth move_climb\n}\n}\n"
                               "CLIMBDOWN\n{\ndefault\n{\nboth still_climb\n}\n}\n"
                               "MANTLE_UP_57\n{\ndefault\n{\nlegs move_mantle\n}\n}\n"
                               "MANTLE_ROOT\n{\ndefault\n{\nlegs move_mantle_root\n}\n}\n"
                               "RUN\n{\nstrafing LEFT\n{\nlegs move_left\n}\nstrafing RIGHT\n{\nlegs move_right\n}\n"
                               "default\n{\ntorso move_torso\nboth move_loop_run\n}\n}\n}\n"
                               "canned_animations\nstate COMBAT\n{\n"
                               "IDLECR\n{\ndefault\n{\nlegs move_canned\n}\n}\n}\n"
                               "events\nRELOAD\n{\ndefault\n{\ntorso move_reload legs move_reload_legs\n}\n}\n"
                               "DEATH\n{\ndefault\n{\nboth move_death\n}\n}\n"
                               "PAIN\n{\ndefault\n{\nboth blend_pain\n}\n}\n";
    const uint32_t NONE = 0;
    // A speed of 10 is 10 units over one second. Climbing, mantle root, running, torso and canned
    // commands keep it, while MANTLE_UP_57 and the reload and death events bring it to 0. The
    // torso and canned commands add no move type, and the reload mark goes to both the torso and
    // the legs part.
    const struct
    {
        const char *name;
        float moveSpeed;
        uint32_t flags;
        uint64_t moveTypes;
        int reloadAnim; // on the client
    } cases[] = {
        {"move_climb", 10.0f, ANIMFL_CLIMB_MOVES, 1ull << ANIM_MT_CLIMBUP, 0},
        {"still_climb", 0.0f, NONE, 1ull << ANIM_MT_CLIMBDOWN, 0},
        {"move_mantle", 0.0f, NONE, 1ull << 22, 0},      // MANTLE_UP_57 stops
        {"move_mantle_root", 10.0f, NONE, 1ull << 21, 0}, // MANTLE_ROOT moves
        {"move_left", 10.0f, ANIMFL_STRAFE_LEFT, 1ull << ANIM_MT_RUN, 0},
        {"move_right", 10.0f, ANIMFL_STRAFE_RIGHT, 1ull << ANIM_MT_RUN, 0},
        {"move_torso", 10.0f, NONE, 0, 0},
        {"move_loop_run", 10.0f, ANIMFL_LOOPING, 1ull << ANIM_MT_RUN, 0},
        {"move_canned", 10.0f, NONE, 0, 0},
        {"move_reload", 0.0f, NONE, 0, 1},
        {"move_reload_legs", 0.0f, NONE, 0, 1},
        {"move_death", 0.0f, ANIMFL_DEATH, 0, 0},
        {"blend_pain", 0.0f, ANIMFL_BLEND, 0, 0},
    };
    for (int isServer = 0; isServer < 2; isServer++)
    {
        SCOPED_TRACE(isServer ? "server" : "client");
        // Set before the parse, because the reload marks are decided while parsing: the server's
        // table must have none.
        s_context.isServer = isServer;
        ASSERT_EQ(ParseError(script), "no error");
        // The cases plus the root in front and the tree's surplus entry at the end.
        ASSERT_EQ(s_context.numAnimations, static_cast<int>(std::size(cases)) + 2);
        for (const auto &c : cases)
        {
            const int index = BG_AnimationIndexForName(c.name);
            ASSERT_GT(index, 0) << c.name;
            const PlayerAnimation &anim = s_context.animations[index];
            EXPECT_EQ(anim.moveSpeed, c.moveSpeed) << c.name;
            EXPECT_EQ(anim.flags, c.flags) << c.name;
            EXPECT_EQ(anim.moveTypes, c.moveTypes) << c.name;
            EXPECT_EQ(anim.reloadAnim, isServer ? 0 : c.reloadAnim) << c.name;
            // A blend node has no length of its own and gets 0, so the half-second floor does not
            // apply to it.
            EXPECT_EQ(anim.duration, (c.flags & ANIMFL_BLEND) ? 0 : 1000) << c.name;
        }
        const PlayerAnimation &last = s_context.animations[s_context.numAnimations - 1];
        EXPECT_STREQ(last.name, "unused");
        EXPECT_EQ(last.flags, ANIMFL_UNUSED);
    }
    BG_SetPlayerAnimTreeBuilder(nullptr);
}

// A part still timed (50 ms or more) is left alone unless forced; one kept
// because it already plays only has its timer renewed, and only when it loops.
TEST_F(AnimScriptTest, TimersHoldAPartUnlessForcedAndAKeptLoopRenewsItsTimer)
{
    BG_SetPlayerAnimTreeBuilder(&s_namedTreeBuilder);
    ASSERT_EQ(ParseError("events\nPAIN\n{\ndefault\n{\nboth pain\n}\n}\n"
                         "RAISEWEAPON\n{\ndefault\n{\ntorso loop_raise\n}\n}\n"
                         "DROPWEAPON\n{\ndefault\n{\ntorso drop\n}\n}\n"),
              "no error");
    // The builder is needed only while parsing. The plays below take lengths and looping from the
    // finished table.
    BG_SetPlayerAnimTreeBuilder(nullptr);
    const int pain = BG_AnimationIndexForName("pain");
    const int raise = BG_AnimationIndexForName("loop_raise");
    const int drop = BG_AnimationIndexForName("drop");
    PlayerState ps = Player(2, CLASS_RIFLE);

    // 50 is the smallest value that still holds the part, and 49 further down is the largest that
    // does not.
    ps.legsTimer = 50;
    EXPECT_EQ(BG_TriggerAnimEvent(ANIM_ET_PAIN, &ps, false), -1);
    EXPECT_EQ(ps.legsAnim, 0) << "still timed";
    EXPECT_EQ(BG_TriggerAnimEvent(ANIM_ET_PAIN, &ps, true), 1050);
    EXPECT_EQ(ps.legsAnim, pain | ANIM_TOGGLEBIT);
    EXPECT_EQ(ps.legsTimer, 1050);
    EXPECT_EQ(ps.legsAnimDuration, 1050);
    ps.legsTimer = 49;
    // Without the request to keep, a playing animation is started again, which shows as the toggle
    // bit going from set to clear.
    EXPECT_EQ(BG_TriggerAnimEvent(ANIM_ET_PAIN, &ps, false), 1050) << "played again, not kept";
    EXPECT_EQ(ps.legsAnim, pain);

    // The raise keeps what the torso plays.
    PM_WeaponAnimScriptEvent(&ps, 2, true);
    // The torso had its own timer through the pain calls: the first call found it at 0 and played,
    // the forced one played again, and the third was held by 1050. That flips the bit on and off,
    // and the raise turns it on once more.
    EXPECT_EQ(ps.torsoAnim, raise | ANIM_TOGGLEBIT);
    EXPECT_EQ(ps.torsoTimer, 1050);
    // A value that differs from 1050, so a renewed timer can be told from one left untouched.
    ps.torsoTimer = 10;
    PM_WeaponAnimScriptEvent(&ps, 2, true);
    EXPECT_EQ(ps.torsoAnim, raise | ANIM_TOGGLEBIT) << "kept: no new toggle";
    EXPECT_EQ(ps.torsoTimer, 1050) << "a kept loop renews its timer";
    // Forced over a running timer.
    PM_WeaponAnimScriptEvent(&ps, 1, false);
    // The torso timer stands at 1050 here, so the drop can only take over because weapon events
    // are forced. The new play clears the toggle bit.
    EXPECT_EQ(ps.torsoAnim, drop);
    ps.torsoTimer = 10;
    PM_WeaponAnimScriptEvent(&ps, 1, true);
    EXPECT_EQ(ps.torsoAnim, drop);
    EXPECT_EQ(ps.torsoTimer, 10) << "a kept animation that does not loop keeps its timer";
    EXPECT_EQ(ps.legsAnim, pain) << "torso events leave the legs";
}

// Values outside their tables change nothing: a condition value past the 64
// bits, a weapon event past the list.
TEST_F(AnimScriptTest, ValuesOutsideTheirTablesChangeNothing)
{
    std::string error;
    ASSERT_TRUE(EngineEnv_Guarded([] { BG_InitPlayerAnimationsFromText(s_script); }, &error)) << error;
    // Bit 63 is the last one in the set. The exact comparison also shows that a call replaces the
    // earlier set instead of adding to it.
    BG_SetAnimConditionBit(0, 63, ANIM_COND_WEAPONCLASS);
    EXPECT_EQ(s_context.clientInfo[0].conditions[ANIM_COND_WEAPONCLASS], 1ull << 63);
    BG_SetAnimConditionBit(0, 64, ANIM_COND_WEAPONCLASS);
    // A number past the last bit yields an empty set, so the earlier bit 63 is gone too. Shifting
    // a 64-bit value by 64 is undefined in C++, so it has to be caught beforehand.
    EXPECT_EQ(s_context.clientInfo[0].conditions[ANIM_COND_WEAPONCLASS], 0u);

    PlayerState ps = Player(0, CLASS_RIFLE);
    const PlayerState before = ps;
    PM_WeaponAnimScriptEvent(&ps, 7, false);
    // Compares the whole state byte by byte, so a change to any field would show, not only to the
    // torso.
    EXPECT_EQ(memcmp(&ps, &before, sizeof(ps)), 0);
}

// Goes through BG_InitPlayerAnimations, which loads the file and reports load failures with its
// own messages, ending in a line break and without a script line number.
TEST_F(AnimScriptTest, TheScriptIsReadFromItsFile)
{
    XFileTest_StartFileSystem(); // loose files are read from a mod folder
    std::string error;
    EXPECT_FALSE(EngineEnv_Guarded([] { BG_InitPlayerAnimations(); }, &error));
    EXPECT_EQ(error, "Couldn't load player animation script mp/playeranim.script\n");
    // The array's size includes the terminating zero, which must not end up in the file.
    ASSERT_TRUE(FS_WriteWholeFile("mp/playeranim.script", s_script, static_cast<int>(sizeof(s_script) - 1)));
    EXPECT_TRUE(EngineEnv_Guarded([] { BG_InitPlayerAnimations(); }, &error)) << error;
    EXPECT_EQ(s_context.numAnimations, 10);

    // Blanks fill the file to its largest size; one byte more is refused.
    constexpr int LARGEST = 256 * 1024 - 1;
    // Trailing blanks add no tokens, so the padded script parses as before and only its size is
    // tested. The total is exactly 262143 bytes, the figure named in the error below.
    std::string padded = std::string(s_script) + std::string(LARGEST - (sizeof(s_script) - 1), ' ');
    ASSERT_TRUE(FS_WriteWholeFile("mp/playeranim.script", padded.data(), static_cast<int>(padded.size())));
    EXPECT_TRUE(EngineEnv_Guarded([] { BG_InitPlayerAnimations(); }, &error)) << error;
    padded += ' ';
    ASSERT_TRUE(FS_WriteWholeFile("mp/playeranim.script", padded.data(), static_cast<int>(padded.size())));
    EXPECT_FALSE(EngineEnv_Guarded([] { BG_InitPlayerAnimations(); }, &error));
    EXPECT_EQ(error, "Player animation script mp/playeranim.script is too large (at most 262143 bytes)\n");
    EngineEnv_LeaveTempFolder();
}

// Covers calls made before a context is registered or after it is taken away. The play calls
// answer -1 and the duration query gives 0, where a bad index with a context raises an error.
TEST_F(AnimScriptTest, NothingPlaysWithoutAContext)
{
    BG_SetPlayerAnimContext(nullptr);
    PlayerState ps = {};
    EXPECT_EQ(BG_PlayMoveTypeAnim(&ps, ANIM_MT_IDLE, true), -1);
    EXPECT_EQ(BG_TriggerAnimEvent(ANIM_ET_JUMP, &ps, true), -1);
    EXPECT_EQ(BG_AnimationDuration(0), 0);
    // Has no result to compare. The test passes if the call returns without writing through the
    // missing context.
    BG_SetAnimConditionBit(0, 1, ANIM_COND_FIRING);
}

} // namespace
