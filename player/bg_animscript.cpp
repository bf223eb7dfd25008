// The player animation script: the two-pass parser of
// "mp/playeranim.script", item matching by the clients' condition values,
// and the playing of move-type and event commands on the legs and torso of
// a player state.
#include "player/bg_animscript.h"

#include "database/fs.h"
#include "database/typedfile.h"
#include "player/bg_weapons.h"
#include "sound/snd.h"
#include "universal/com_error.h"
#include "universal/com_parse.h"
#include "universal/com_string.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

const char ANIMSCRIPT_FILE[] = "mp/playeranim.script";

// ---------------------------------------------------------------------------
// Keyword tables

struct KeywordTable
{
    // The names belong to static arrays, and a name's position is the number IndexForString
    // returns. Adding or moving a name therefore changes what the parsed script stores and what
    // the clients' values are compared with.
    const char *const *names;
    int count;
    // Room for 64 hashes bounds the size of a table. It also fits the 64 bits of a condition set,
    // where each name is one bit.
    int hashes[64];
    // Cleared whenever the names change, as ParseScriptText does for the animation types.
    // IndexForString then hashes the names again at its next lookup.
    bool hashed;
};

const char *const s_sectionNames[] = {"defines", "animations", "canned_animations", "statechanges", "events"};
enum Section
{
    // Lies below the real sections, so that text ahead of the first section keyword reaches the
    // default case in ParseScriptText and stops the parse.
    SECTION_NONE = -1,
    SECTION_DEFINES,
    SECTION_ANIMATIONS,
    SECTION_CANNED,
    SECTION_STATECHANGES,
    SECTION_EVENTS,
};
const char *const s_stateNames[] = {"COMBAT"};
// The position of a name must equal its ANIM_MT_ number, since that number picks the script in
// moveTypeScripts and the bit in PlayerAnimation::moveTypes. Entry 0 is a placeholder, so 0 can
// mean "no move type" while parsing.
const char *const s_moveTypeNames[ANIM_MT_COUNT] = {
    "** UNUSED **", "IDLE", "IDLECR", "IDLEPRONE", "WALK", "WALKBK", "WALKCR", "WALKCRBK", "WALKPRONE",
    "WALKPRONEBK", "RUN", "RUNBK", "RUNCR", "RUNCRBK", "TURNRIGHT", "TURNLEFT", "TURNRIGHTCR", "TURNLEFTCR",
    "CLIMBUP", "CLIMBDOWN", "SPRINT", "MANTLE_ROOT", "MANTLE_UP_57", "MANTLE_UP_51", "MANTLE_UP_45",
    "MANTLE_UP_39", "MANTLE_UP_33", "MANTLE_UP_27", "MANTLE_UP_21", "MANTLE_OVER_HIGH", "MANTLE_OVER_MID",
    "MANTLE_OVER_LOW", "FLINCH_FORWARD", "FLINCH_BACKWARD", "FLINCH_LEFT", "FLINCH_RIGHT", "STUMBLE_FORWARD",
    "STUMBLE_BACKWARD", "STUMBLE_WALK_FORWARD", "STUMBLE_WALK_BACKWARD", "STUMBLE_CROUCH_FORWARD",
    "STUMBLE_CROUCH_BACKWARD", "STUMBLE_SPRINT_FORWARD",
};
// These three are positions in s_moveTypeNames: MANTLE_ROOT is entry 21, MANTLE_UP_57 is 22 and
// MANTLE_OVER_LOW is 31. Inserting a move type ahead of them means changing them too.
constexpr int MT_MANTLE_ROOT = 21;
constexpr int MT_MANTLE_FIRST = 22;
constexpr int MT_MANTLE_LAST = 31;
const char *const s_eventNames[ANIM_ET_COUNT] = {
    "PAIN", "DEATH", "FIREWEAPON", "JUMP", "JUMPBK", "LAND", "DROPWEAPON", "RAISEWEAPON", "CLIMBMOUNT",
    "CLIMBDISMOUNT", "RELOAD", "CROUCH_TO_PRONE", "PRONE_TO_CROUCH", "STAND_TO_CROUCH", "CROUCH_TO_STAND",
    "STAND_TO_PRONE", "PRONE_TO_STAND", "MELEEATTACK", "KNIFE_MELEE", "KNIFE_MELEE_CHARGE", "SHELLSHOCK",
};
const char *const s_bodyPartNames[] = {"** UNUSED **", "LEGS", "TORSO", "BOTH"};
// In the order of the ANIM_COND_ numbers, which also index s_conditionRows, s_defines and a
// client's conditions. All of these must stay in step.
const char *const s_conditionNames[ANIM_COND_COUNT] = {
    "PLAYERANIMTYPE", "WEAPONCLASS", "MOUNTED", "MOVETYPE", "UNDERHAND",
    "CROUCHING", "FIRING", "WEAPON_POSITION", "STRAFING", "PERK",
};
const char *const s_weaponClassNames[] = {"RIFLE", "MG", "SMG", "SPREAD", "PISTOL",
                                          "GRENADE", "ROCKETLAUNCHER", "TURRET", "NON-PLAYER", "ITEM"};
const char *const s_mountedNames[] = {"** UNUSED **", "MG42"};
const char *const s_positionNames[] = {"HIP", "ADS"};
const char *const s_strafeNames[] = {"NOT", "LEFT", "RIGHT"};
const char *const s_perkNames[] = {"** UNUSED **", "LASTSTAND", "GRENADEDEATH"};

#define TABLE(names) KeywordTable{names, static_cast<int>(sizeof(names) / sizeof(names[0])), {}, false}
KeywordTable s_sections = TABLE(s_sectionNames);
KeywordTable s_states = TABLE(s_stateNames);
KeywordTable s_moveTypes = TABLE(s_moveTypeNames);
KeywordTable s_events = TABLE(s_eventNames);
KeywordTable s_bodyParts = TABLE(s_bodyPartNames);
KeywordTable s_conditions = TABLE(s_conditionNames);
KeywordTable s_weaponClasses = TABLE(s_weaponClassNames);
KeywordTable s_mounted = TABLE(s_mountedNames);
KeywordTable s_positions = TABLE(s_positionNames);
KeywordTable s_strafes = TABLE(s_strafeNames);
KeywordTable s_perks = TABLE(s_perkNames);
#undef TABLE
// Filled from the player animation types at each parse.
const char *s_animTypeNames[64];
KeywordTable s_animTypes = {s_animTypeNames, 0, {}, false};

enum ConditionKind
{
    // The script lists several accepted values as a 64-bit mask, and the client's value is stored
    // as a single bit. The two match when they overlap.
    COND_SET,
    // The script names exactly one value, and the client's plain number must equal it.
    COND_VALUE,
};
struct ConditionRow
{
    ConditionKind kind;
    // The table the values are looked up in. Without one the keyword stands alone in the script
    // and asks for the value 1, as with CROUCHING or FIRING.
    KeywordTable *values; // none: a flag
};
// One row for each condition, in the order of s_conditionNames. The parser, BG_SetAnimConditionBit
// and BG_FindMatchingAnimItem all read the kind from here, so a row's kind decides both how a
// client's value is stored and how it is compared.
const ConditionRow s_conditionRows[ANIM_COND_COUNT] = {
    {COND_SET, &s_animTypes},  {COND_SET, &s_weaponClasses}, {COND_VALUE, &s_mounted}, {COND_SET, &s_moveTypes},
    {COND_VALUE, nullptr},     {COND_VALUE, nullptr},        {COND_VALUE, nullptr},    {COND_VALUE, &s_positions},
    {COND_VALUE, &s_strafes},  {COND_VALUE, &s_perks},
};

// ---------------------------------------------------------------------------
// Parse state

PlayerAnimContext *s_context;

struct AnimDefine
{
    // Points into s_stringBuffer and holds until the next ParseScriptText, which starts filling
    // that buffer from the beginning again.
    const char *name;
    int hash;
    // The finished mask, so using a define costs one lookup and a define may be built from earlier
    // ones.
    uint64_t bits;
};
// Kept apart by condition: the same name may be defined for two conditions with different bits.
AnimDefine s_defines[ANIM_COND_COUNT][MAX_ANIMSCRIPT_DEFINES];
int s_defineCounts[ANIM_COND_COUNT];
char s_stringBuffer[ANIMSCRIPT_STRING_BUFFER_SIZE];
int s_stringUsed;

// Pass 1's list of the names met (by tree index).
struct ScratchAnim
{
    // Written through the pointer handed to the tree builder and read only in BuildAnimationTable,
    // after the builder's finish. A builder may thus fill it in late.
    int treeIndex;
    int hash;
    char name[64];
};
ScratchAnim *s_scratch;
int s_scratchCount;
// In pass 1 animation names are collected and given to the tree builder. In pass 2 they are looked
// up in the finished table, and the commands' marks and sounds are applied.
bool s_firstPass;
// Together with the event and the section, this tells MarkAnimation where the command being read
// stands. 0 means no move type and -1 no event. ParseScriptText resets both at each section
// keyword, so nothing carries over from one section to the next.
int s_currentMoveType;
int s_currentEvent;
int s_currentSection;

// The stand-in tree: the names in the order they were added.
int s_standInCount;
void StandInBegin()
{
    // Starts at 1 because index 0 is the root, which BuildAnimationTable fills itself. The first
    // name added gets 1, and the count returned later includes the root.
    s_standInCount = 1;
}
void StandInAdd(const char *, int *treeIndex)
{
    *treeIndex = s_standInCount++;
}
bool StandInFinish(HunkAllocator)
{
    return true;
}
int StandInCount()
{
    return s_standInCount;
}
void StandInEntry(int, PlayerAnimTreeEntry *out)
{
    *out = PlayerAnimTreeEntry{};
}
XAnimTreeDef *StandInTree()
{
    return nullptr;
}
// Leaves the index alone, so the layer nodes keep the 0 that BG_InitPlayerAnimationsFromText put
// there.
void StandInLayer(const char *, int *)
{
}
const PlayerAnimTreeBuilder s_standInTree = {StandInBegin, StandInAdd,   StandInFinish, StandInCount,
                                             StandInEntry, StandInTree, StandInLayer};
// The tree nodes of the two layers and the turn, by tree index.
int s_layerNodes[3];
const PlayerAnimTreeBuilder *s_tree = &s_standInTree;

[[noreturn]] void ScriptError(const char *fmt, ...) PRINTF_LIKE(1, 2);
void ScriptError(const char *fmt, ...)
{
    char message[1024];
    va_list args;
    va_start(args, fmt);
    I_FormatToBufferV(message, sizeof(message), fmt, args);
    va_end(args);
    // The line number is read while the parse session is still open. The session is then closed
    // before Com_Error, because control does not come back here and it would otherwise stay open.
    const int line = Com_ParseLineNumber();
    Com_EndParseSession();
    Com_Error(ERR_DROP, "%s: (%s, line %i)", message, ANIMSCRIPT_FILE, line);
    abort(); // not reached: the error unwinds
}

// Returns the position of the first name that matches without regard to case. For an unknown token
// it gives -1 if allowFail is set and otherwise ends the parse with an error, so callers that pass
// false may use the result as an index unchecked.
int IndexForString(KeywordTable *table, const char *token, bool allowFail)
{
    if (!table->hashed)
    {
        for (int i = 0; i < table->count; i++)
            table->hashes[i] = BG_AnimStringHash(table->names[i]);
        table->hashed = true;
    }
    const int hash = BG_AnimStringHash(token);
    for (int i = 0; i < table->count; i++)
    {
        // The hash only rules names out quickly. Different names can share a hash, so the text
        // decides.
        if (table->hashes[i] == hash && I_CompareNoCase(table->names[i], token) == 0)
            return i;
    }
    if (!allowFail)
        ScriptError("BG_IndexForString: unknown token '%s'", token);
    return -1;
}

const char *CopyStringIntoBuffer(const char *text)
{
    const int length = static_cast<int>(strlen(text)) + 1;
    // The length counts the terminating zero, and one further byte of the buffer is kept free.
    // Running out is an error, as a shortened define name would never match its uses.
    if (s_stringUsed + length > ANIMSCRIPT_STRING_BUFFER_SIZE - 1)
        ScriptError("BG_CopyStringIntoBuffer: out of buffer space");
    char *copy = s_stringBuffer + s_stringUsed;
    memcpy(copy, text, static_cast<size_t>(length));
    s_stringUsed += length;
    return copy;
}

// What the result means depends on the pass. Pass 1 returns a place in the scratch list, good only
// for telling names apart, while pass 2 returns the index in the animation table, which equals the
// tree index. The commands kept in the end come from pass 2.
int AnimationIndexForString(const char *name)
{
    const int hash = BG_AnimStringHash(name);
    if (s_firstPass)
    {
        for (int i = 0; i < s_scratchCount; i++)
        {
            if (s_scratch[i].hash == hash && I_CompareNoCase(s_scratch[i].name, name) == 0)
                return i;
        }
        // One less than the table holds, because entry 0 of the table is taken by the root.
        if (s_scratchCount == MAX_PLAYER_ANIMATIONS - 1)
            ScriptError("BG_AnimationIndexForString: too many player animations (%i)", MAX_PLAYER_ANIMATIONS);
        // A name cut short could fall together with another one, or fail to be found in pass 2, so
        // a long name is refused here.
        if (strlen(name) >= sizeof(s_scratch[0].name))
            ScriptError("BG_AnimationIndexForString: animation name too long '%s'", name);
        ScratchAnim &entry = s_scratch[s_scratchCount];
        entry.hash = hash;
        I_strncpyz(entry.name, sizeof(entry.name), name);
        entry.treeIndex = 0;
        // Each distinct name reaches the builder once, since a repeated name has already returned
        // from the loop above.
        s_tree->addAnimation(name, &entry.treeIndex);
        return s_scratchCount++;
    }
    for (int i = 0; i < s_context->numAnimations; i++)
    {
        const PlayerAnimation &anim = s_context->animations[i];
        if (anim.nameHash == hash && I_CompareNoCase(anim.name, name) == 0)
            return i;
    }
    ScriptError("BG_AnimationIndexForString: unknown player animation '%s'", name);
}

// Turns one complete value name into bits and adds them to the mask, or removes them when minus is
// set. The names are tried in a fixed order: "all", "none", the condition's defines, then its
// keyword table. A define thus hides a keyword of the same name.
void FinishValue(int condition, char *pending, bool minus, uint64_t *bits)
{
    uint64_t value;
    if (!I_CompareNoCase(pending, "all"))
    {
        value = ~0ull;
    }
    else if (!I_CompareNoCase(pending, "none"))
    {
        // "none" is bit 0, the bit BG_SetAnimConditionBit stores for the value 0.
        value = 1;
    }
    else
    {
        value = 0;
        bool defined = false;
        const int hash = BG_AnimStringHash(pending);
        for (int i = 0; i < s_defineCounts[condition] && !defined; i++)
        {
            if (s_defines[condition][i].hash == hash && !I_CompareNoCase(s_defines[condition][i].name, pending))
            {
                value = s_defines[condition][i].bits;
                defined = true;
            }
        }
        if (!defined)
        {
            const int index = IndexForString(s_conditionRows[condition].values, pending, false);
            // Keyword i becomes bit i: in the weapon classes SMG is entry 2 and gives 4. The range
            // check keeps the shift below 64, where it would be undefined.
            value = index < 64 ? 1ull << index : 0;
        }
    }
    if (minus)
        *bits &= ~value;
    else
        *bits |= value;
    // Emptied so that the caller starts the next name afresh. An empty pending name means that
    // nothing waits to be added.
    pending[0] = 0;
}

// Reads the value list of a set condition up to the end of the line. Commas and AND both join
// values: "MG, SMG" gives 2 | 4 = 6, and so does "MG AND SMG". After MINUS or NOT all later values
// are removed, so "all MINUS MG, SMG" lacks both bits. Words without a comma between them form one
// name with spaces.
uint64_t ParseConditionBits(const char **text, int condition)
{
    uint64_t bits = 0;
    bool minus = false;
    // Records that the last thing read was a comma, which lets a line end with one. After AND,
    // MINUS or NOT it is false, so a line that ends there is an error, as is one without values.
    bool any = false;
    char pending[ANIMSCRIPT_VALUE_NAME_SIZE + 1] = "";
    for (;;)
    {
        const char *token = Com_ReadTokenOnLine(text);
        if (!token[0])
        {
            if (pending[0])
                FinishValue(condition, pending, minus, &bits);
            else if (!any)
                ScriptError("BG_ParseConditionBits: unexpected end of condition");
            return bits;
        }
        // A copy, so that the trailing comma can be cut off while the error messages still show
        // the token as written.
        char word[256];
        I_strncpyz(word, sizeof(word), token);
        size_t length = strlen(word);
        const bool comma = length > 0 && word[length - 1] == ',';
        if (comma)
            word[--length] = 0;
        if (!I_CompareNoCase(word, "AND"))
        {
            if (!pending[0])
                ScriptError("BG_ParseConditionBits: unexpected '%s'", token);
            FinishValue(condition, pending, minus, &bits);
            any = false;
            continue;
        }
        if (!I_CompareNoCase(word, "MINUS") || !I_CompareNoCase(word, "NOT"))
        {
            if (pending[0])
                FinishValue(condition, pending, minus, &bits);
            // With nothing chosen yet, taking away starts from the full set: "MINUS PISTOL" means
            // the same as "all MINUS PISTOL". The pending name is finished first so that its bits
            // count in this test.
            if (!bits)
                bits = ~0ull;
            minus = true;
            any = false;
            continue;
        }
        // The token was a comma standing alone, which ends the pending name just as a comma
        // attached to it would.
        if (!length)
        {
            if (pending[0])
                FinishValue(condition, pending, minus, &bits);
            any = true;
            continue;
        }
        const size_t used = strlen(pending);
        // Counts the joining space as well. The buffer is one byte larger than this limit, for the
        // terminating zero, so the two strcat calls below stay inside it.
        if (used + (used ? 1 : 0) + length > ANIMSCRIPT_VALUE_NAME_SIZE)
            ScriptError("BG_ParseConditionBits: value name too long '%s'", token);
        if (used)
            strcat(pending, " ");
        strcat(pending, word);
        if (comma)
        {
            const bool none = !I_CompareNoCase(pending, "none");
            FinishValue(condition, pending, minus, &bits);
            any = true;
            // A comma after "none" ends the whole list, and the next word on the line is read as a
            // new condition. After any other value the comma continues the list, so such a set
            // condition runs to the end of its line.
            if (none)
                return bits;
        }
    }
}

// The item's first token, already read, starts the condition line.
void ParseConditions(const char **text, const char *first, AnimScriptItem *item)
{
    // Copied because ParseItem passes a token from the parser, and more tokens are read before
    // this function is done with the text.
    char firstToken[256];
    I_strncpyz(firstToken, sizeof(firstToken), first);
    const char *token = firstToken;
    // "default" leaves the item without conditions. BG_FindMatchingAnimItem accepts such an item
    // for every client, so items placed after it in the same script are never reached.
    if (!I_CompareNoCase(token, "default"))
        return;
    while (token[0])
    {
        const int condition = IndexForString(&s_conditions, token, false);
        if (item->numConditions == MAX_ANIMSCRIPT_CONDITIONS)
            ScriptError("BG_ParseConditions: too many conditions (%i)", MAX_ANIMSCRIPT_CONDITIONS);
        AnimScriptCondition &out = item->conditions[item->numConditions++];
        out.index = condition;
        out.value[0] = out.value[1] = 0;
        const ConditionRow &row = s_conditionRows[condition];
        if (row.kind == COND_SET)
        {
            const uint64_t bits = ParseConditionBits(text, condition);
            // The 64-bit mask is kept as two halves, the low one first, and
            // BG_FindMatchingAnimItem joins them again. MINUS_UP and later move types lie in the
            // low half up to entry 31; FLINCH_FORWARD, entry 32, is bit 0 of the high half.
            out.value[0] = static_cast<uint32_t>(bits);
            out.value[1] = static_cast<uint32_t>(bits >> 32);
        }
        else if (!row.values)
        {
            // A flag has no value in the script. It holds when the client's stored number is
            // exactly 1.
            out.value[0] = 1;
        }
        else
        {
            char value[256];
            I_strncpyz(value, sizeof(value), Com_ReadTokenOnLine(text));
            if (!value[0])
                ScriptError("BG_ParseConditions: expected condition value, found end of line");
            // The comma separates this condition from the next on the same line and is not part of
            // the value's name.
            const size_t length = strlen(value);
            if (value[length - 1] == ',')
                value[length - 1] = 0;
            out.value[0] = static_cast<uint32_t>(IndexForString(row.values, value, false));
        }
        token = Com_ReadTokenOnLine(text);
    }
    if (!item->numConditions)
        ScriptError("BG_ParseConditions: no conditions found");
}

// Returns the low 32 bits of the item's first entry for this condition, or -1 if it has none. For
// a value condition such as STRAFING that is the table index, and -1 equals neither of the strafe
// numbers MarkAnimation looks for.
int ConditionValue(const AnimScriptItem *item, int condition)
{
    for (int i = 0; i < item->numConditions; i++)
    {
        if (item->conditions[i].index == condition)
            return static_cast<int>(item->conditions[i].value[0]);
    }
    return -1;
}

// Pass 2's marks on an animation a command plays.
void MarkAnimation(const AnimScriptItem *item, int part, int animIndex)
{
    PlayerAnimation &anim = s_context->animations[animIndex];
    // Only the "animations" scripts give an animation its move types; the
    // canned ones are played by name and say nothing of how the body moves.
    if (s_currentSection == SECTION_ANIMATIONS && s_currentMoveType > 0 && part != ANIM_BP_TORSO)
    {
        // Bits add up over the script: an animation used for both WALK (4) and RUN (10) ends with
        // 16 | 1024 = 1040. Torso commands are left out, as they do not carry the body's movement.
        anim.moveTypes |= 1ull << s_currentMoveType;
        // Needs the speed that BuildAnimationTable worked out between the passes, which is one
        // reason the marks wait for pass 2.
        if ((s_currentMoveType == ANIM_MT_CLIMBUP || s_currentMoveType == ANIM_MT_CLIMBDOWN) && anim.moveSpeed > 0.0f)
            anim.flags |= ANIMFL_CLIMB_MOVES;
        const int strafe = ConditionValue(item, ANIM_COND_STRAFING);
        if (strafe == ANIM_STRAFE_LEFT)
            anim.flags |= ANIMFL_STRAFE_LEFT;
        else if (strafe == ANIM_STRAFE_RIGHT)
            anim.flags |= ANIMFL_STRAFE_RIGHT;
    }
    // Runs before the command's own parameters are read, so a "blendtime" in the script replaces
    // the 30 set here for firing.
    switch (s_currentEvent)
    {
    case ANIM_ET_FIREWEAPON:
        anim.flags |= ANIMFL_FIRE;
        anim.blendTime = 30;
        break;
    case ANIM_ET_KNIFE_MELEE:
    case ANIM_ET_KNIFE_MELEE_CHARGE:
        anim.flags |= ANIMFL_KNIFE_MELEE;
        break;
    case ANIM_ET_DEATH:
        anim.moveSpeed = 0.0f;
        anim.flags |= ANIMFL_DEATH;
        break;
    case ANIM_ET_RELOAD:
        anim.moveSpeed = 0.0f;
        break;
    default:
        // No event case applied. Mantle animations, from either the "animations" or the
        // "canned_animations" section, get no movement speed of their own.
        if (s_currentMoveType >= MT_MANTLE_FIRST && s_currentMoveType <= MT_MANTLE_LAST)
            anim.moveSpeed = 0.0f;
        break;
    }
}

// Reads commands until the closing brace, one to a line. A command holds up to two body parts,
// each with its animation: "legs a torso b" fills slot 0 with the legs and slot 1 with the torso.
// Parameters apply to the animation they follow.
void ParseCommands(const char **text, AnimScriptItem *item)
{
    for (;;)
    {
        const char *token = Com_ReadToken(text);
        if (!token[0])
            ScriptError("BG_AnimParseAnimScript: unexpected end of file: %s", s_sectionNames[s_currentSection]);
        if (!strcmp(token, "}"))
            return;
        if (item->numCommands == MAX_ANIMSCRIPT_COMMANDS)
            ScriptError("BG_ParseCommands: exceeded maximum number of animations (%i)", MAX_ANIMSCRIPT_COMMANDS);
        AnimScriptCommand &command = item->commands[item->numCommands++];
        command = AnimScriptCommand{};
        int part = IndexForString(&s_bodyParts, token, false);
        for (int slot = 0; slot < 2; slot++)
        {
            command.bodyPart[slot] = static_cast<int16_t>(part);
            token = Com_ReadTokenOnLine(text);
            if (!token[0])
                ScriptError("BG_ParseCommands: expected animation");
            const int animIndex = AnimationIndexForString(token);
            command.animIndex[slot] = static_cast<int16_t>(animIndex);
            // The default length comes from the animation table, which does not exist in pass 1.
            // The 0 stored then is discarded, because pass 2 fills the items again.
            command.duration[slot] = s_firstPass ? 0 : s_context->animations[animIndex].duration;
            if (!s_firstPass)
                MarkAnimation(item, part, animIndex);
            // Stays -1 unless the loop below meets a second body part, and that is how the slot
            // loop knows whether to go round again.
            part = -1;
            for (;;)
            {
                token = Com_ReadTokenOnLine(text);
                if (!token[0])
                    break;
                if (!I_CompareNoCase(token, "duration"))
                {
                    token = Com_ReadTokenOnLine(text);
                    if (!token[0])
                        ScriptError("BG_ParseCommands: expected duration value");
                    // Replaces the length for this command alone. In contrast, "blendtime" and
                    // "turretanim" change the shared animation entry and so affect every command
                    // that plays it.
                    command.duration[slot] = atoi(token);
                }
                else if (!I_CompareNoCase(token, "turretanim"))
                {
                    if (command.bodyPart[slot] != ANIM_BP_BOTH)
                        ScriptError("BG_ParseCommands: Turret animations can only be played on the 'both' body part");
                    if (!s_firstPass)
                        s_context->animations[animIndex].flags |= ANIMFL_TURRET;
                }
                else if (!I_CompareNoCase(token, "blendtime"))
                {
                    token = Com_ReadTokenOnLine(text);
                    if (!token[0])
                        ScriptError("BG_ParseCommands: expected blendtime value");
                    if (!s_firstPass)
                        s_context->animations[animIndex].blendTime = atoi(token);
                }
                else if (!I_CompareNoCase(token, "sound"))
                {
                    token = Com_ReadTokenOnLine(text);
                    if (!token[0])
                        ScriptError("BG_ParseCommands: expected sound");
                    if (strstr(token, ".wav"))
                        ScriptError("BG_ParseCommands: wav files not supported, only sound scripts");
                    // Looked up in pass 2 only, and only if the context supplies the function.
                    // Otherwise the alias stays as AnimScriptCommand{} left it.
                    if (!s_firstPass && s_context->getSoundAlias)
                        command.soundAlias = s_context->getSoundAlias(token);
                    slot = 1; // the sound ends the line
                    break;
                }
                else if (slot == 0 && command.bodyPart[0] != ANIM_BP_BOTH &&
                         (part = IndexForString(&s_bodyParts, token, true)) > 0)
                {
                    break;
                }
                else
                {
                    ScriptError("BG_ParseCommands: unknown parameter '%s'", token);
                }
            }
            if (part <= 0)
                break;
        }
    }
}

// Takes the next free item of the context's shared pool and hangs it on the script. The item is
// read to its closing brace, so ParseScriptText does not count the braces of items in its depth.
void ParseItem(const char **text, const char *first, AnimScript *script)
{
    if (script->numItems == MAX_ANIMSCRIPT_ITEMS_PER_SCRIPT)
        ScriptError("exceeded maximum items per script (%i)", MAX_ANIMSCRIPT_ITEMS_PER_SCRIPT);
    if (s_context->numItems == MAX_ANIMSCRIPT_ITEMS)
        ScriptError("exceeded maximum global items (%i)", MAX_ANIMSCRIPT_ITEMS);
    AnimScriptItem *item = &s_context->items[s_context->numItems++];
    *item = AnimScriptItem{};
    ParseConditions(text, first, item);
    const char *token = Com_ReadToken(text);
    if (strcmp(token, "{") != 0)
        ScriptError("BG_AnimParseAnimScript: expected '{'");
    ParseCommands(text, item);
    // Added only once complete. The order of the items in the script file is kept, and it matters
    // because the first match wins.
    script->items[script->numItems++] = item;
}

void ExpectBrace(const char **text)
{
    if (strcmp(Com_ReadToken(text), "{") != 0)
        ScriptError("BG_AnimParseAnimScript: expected '{'");
}

void ParseDefine(const char **text, const char *token)
{
    if (I_CompareNoCase(token, "set") != 0)
        ScriptError("BG_AnimParseAnimScript: unexpected '%s'", token);
    token = Com_ReadTokenOnLine(text);
    if (!token[0])
        ScriptError("BG_AnimParseAnimScript: expected condition type string");
    const int condition = IndexForString(&s_conditions, token, false);
    // A define holds a mask, which only set conditions can use. Value conditions store a single
    // table index.
    if (s_conditionRows[condition].kind != COND_SET)
        ScriptError("BG_AnimParseAnimScript: can not make a define of type '%s'", token);
    token = Com_ReadTokenOnLine(text);
    if (!token[0])
        ScriptError("BG_AnimParseAnimScript: expected condition define string");
    if (s_defineCounts[condition] == MAX_ANIMSCRIPT_DEFINES)
        ScriptError("BG_AnimParseAnimScript: too many defines for a condition (%i)", MAX_ANIMSCRIPT_DEFINES);
    AnimDefine &define = s_defines[condition][s_defineCounts[condition]];
    // The token has to be copied, since the define is used long after the parser has moved on.
    define.name = CopyStringIntoBuffer(token);
    define.hash = BG_AnimStringHash(define.name);
    token = Com_ReadTokenOnLine(text);
    if (!token[0])
        ScriptError("BG_AnimParseAnimScript: expected '=', found end of line");
    if (strcmp(token, "=") != 0)
        ScriptError("BG_AnimParseAnimScript: expected '=', found '%s'", token);
    define.bits = ParseConditionBits(text, condition);
    // Counted only after its value is parsed, so a define cannot refer to itself, while those
    // before it are available.
    s_defineCounts[condition]++;
}

// One full pass over the script, run twice on the same text. It resets everything a pass builds,
// so the second run replaces the items of the first instead of adding to them.
void ParseScriptText(const char *text)
{
    s_animTypes.count = 0;
    s_animTypes.hashed = false;
    const int typeCount = BG_GetPlayerAnimTypeCount();
    // Stops at 64 types, the number that fits the table and the bits of a mask.
    for (int i = 0; i < typeCount && i < 64; i++)
        s_animTypeNames[s_animTypes.count++] = BG_GetPlayerAnimTypeName(i);
    memset(s_defineCounts, 0, sizeof(s_defineCounts));
    s_stringUsed = 0;
    s_context->numItems = 0;
    for (AnimScript &script : s_context->moveTypeScripts)
        script.numItems = 0;
    for (AnimScript &script : s_context->cannedScripts)
        script.numItems = 0;
    for (AnimScript &script : s_context->eventScripts)
        script.numItems = 0;
    s_context->stateChangeScripts.numItems = 0;

    Com_BeginParseSession("BG_AnimParseAnimScript");
    int section = SECTION_NONE;
    // Counts the open braces outside items: 1 inside a state, event or state change, and 2 inside
    // a move type.
    int depth = 0;
    AnimScript *script = nullptr;
    s_currentMoveType = 0;
    s_currentEvent = -1;
    for (;;)
    {
        const char *token = Com_ReadToken(&text);
        if (!token[0])
        {
            if (depth)
                ScriptError("BG_AnimParseAnimScript: unexpected end of file: %s", s_sectionNames[section]);
            break;
        }
        // Section keywords are looked for ahead of everything else. They are legal only outside
        // all braces, so a forgotten closing brace shows up as an error at the next section.
        const int newSection = IndexForString(&s_sections, token, true);
        if (newSection >= 0)
        {
            if (depth)
                ScriptError("BG_AnimParseAnimScript: unexpected '%s'", token);
            section = s_currentSection = newSection;
            s_currentMoveType = 0;
            s_currentEvent = -1;
            continue;
        }
        if (depth > 0 && !strcmp(token, "}"))
        {
            depth--;
            continue;
        }
        // Items sit inside a move type of a state, or inside a state change or an event.
        const int itemDepth = section == SECTION_ANIMATIONS || section == SECTION_CANNED ? 2 : 1;
        // Any token at this depth other than a section keyword or a closing brace starts an item.
        // By then script has been set by the header that raised the depth.
        if (section > SECTION_DEFINES && depth == itemDepth)
        {
            ParseItem(&text, token, script);
            continue;
        }
        switch (section)
        {
        case SECTION_DEFINES:
            ParseDefine(&text, token);
            break;
        case SECTION_ANIMATIONS:
        case SECTION_CANNED:
            if (depth == 0)
            {
                if (I_CompareNoCase(token, "state") != 0)
                    ScriptError("BG_AnimParseAnimScript: expected 'state'");
                token = Com_ReadToken(&text);
                if (!token[0] || IndexForString(&s_states, token, true) < 0)
                    ScriptError("BG_AnimParseAnimScript: expected state type");
                ExpectBrace(&text);
                depth = 1;
            }
            else
            {
                const int moveType = IndexForString(&s_moveTypes, token, false);
                script = section == SECTION_ANIMATIONS ? &s_context->moveTypeScripts[moveType]
                                                       : &s_context->cannedScripts[moveType];
                // A move type that appears again in the same section replaces its earlier items,
                // and events do the same. The replaced items still count against the global limit.
                script->numItems = 0;
                s_currentMoveType = moveType;
                ExpectBrace(&text);
                depth = 2;
            }
            break;
        case SECTION_STATECHANGES:
            if (I_CompareNoCase(token, "statechange") != 0)
                ScriptError("BG_AnimParseAnimScript: expected 'statechange', got '%s'", token);
            // Both state names are checked but not stored. Every state change adds its items to
            // the one stateChangeScripts list, which is why that list is not emptied here.
            for (int i = 0; i < 2; i++)
            {
                token = Com_ReadToken(&text);
                if (!token[0] || IndexForString(&s_states, token, true) < 0)
                    ScriptError("BG_AnimParseAnimScript: expected <state type>");
            }
            script = &s_context->stateChangeScripts;
            ExpectBrace(&text);
            depth = 1;
            break;
        case SECTION_EVENTS:
            s_currentEvent = IndexForString(&s_events, token, false);
            script = &s_context->eventScripts[s_currentEvent];
            script->numItems = 0;
            ExpectBrace(&text);
            depth = 1;
            break;
        default:
            ScriptError("BG_AnimParseAnimScript: unexpected '%s'", token);
        }
    }
    Com_EndParseSession();
}

// The animation table from the built tree and pass 1's list.
void BuildAnimationTable()
{
    // The count includes the root at index 0, and the table is indexed exactly like the tree. This
    // must run after the builder's finish and before pass 2, which looks names up in this table.
    int count = s_tree->animationCount();
    if (count > MAX_PLAYER_ANIMATIONS)
        Com_Error(ERR_DROP, "BG_InitPlayerAnimations: the animation tree holds %i animations (at most %i)", count,
                  MAX_PLAYER_ANIMATIONS);
    if (count < 1)
        count = 1;
    PlayerAnimContext *ctx = s_context;
    ctx->numAnimations = count;
    ctx->animations[0] = PlayerAnimation{};
    I_strncpyz(ctx->animations[0].name, sizeof(ctx->animations[0].name), "root");
    ctx->animations[0].flags = ANIMFL_BLEND | ANIMFL_UNUSED;
    // -1 marks a blend time the script has not set. Pass 2 may replace it.
    ctx->animations[0].blendTime = -1;
    for (int treeIndex = 1; treeIndex < count; treeIndex++)
    {
        PlayerAnimation &anim = ctx->animations[treeIndex];
        anim = PlayerAnimation{};
        anim.blendTime = -1;
        const ScratchAnim *listed = nullptr;
        for (int i = 0; i < s_scratchCount && !listed; i++)
        {
            if (s_scratch[i].treeIndex == treeIndex)
                listed = &s_scratch[i];
        }
        // Nodes of the tree that the script does not name, such as those added for the layers,
        // still need an entry so that table and tree indices agree.
        if (!listed)
        {
            I_strncpyz(anim.name, sizeof(anim.name), "unused");
            anim.flags = ANIMFL_UNUSED;
            anim.nameHash = BG_AnimStringHash(anim.name);
            continue;
        }
        I_strncpyz(anim.name, sizeof(anim.name), listed->name);
        anim.nameHash = listed->hash;
        PlayerAnimTreeEntry entry;
        s_tree->entry(treeIndex, &entry);
        if (entry.looping)
            anim.flags |= ANIMFL_LOOPING;
        if (entry.isBlend)
        {
            anim.flags |= ANIMFL_BLEND;
            // A blend node gets no length or speed here; the values from PlayerAnimation{} stay.
            continue;
        }
        const float length = entry.lengthSeconds;
        const double msec = static_cast<double>(length) * 1000.0;
        // Seconds to milliseconds, computed in double and capped, because converting a value
        // beyond the int range would be undefined. A length of 1.5 gives 1500.
        anim.duration = length > 0.0f ? (msec > 2147483647.0 ? 2147483647 : static_cast<int>(msec)) : 500;
        // Half a second is the least: a clip of 0.2 seconds counts as 500 rather than 200. The
        // speed below still uses the real length.
        if (anim.duration < 500)
            anim.duration = 500;
        // Distance per second of the clip. A clip without length gets 0, which avoids a division
        // by zero.
        anim.moveSpeed = length > 0.0f ? entry.distance / length : 0.0f;
    }
}

// Keeps a time within 0 to 65535, the range of an unsigned 16-bit number.
int ClampTo16Bits(int64_t msec)
{
    return msec < 0 ? 0 : msec > 65535 ? 65535 : static_cast<int>(msec);
}

const PlayerAnimation *AnimationAt(int animIndex)
{
    // Drops the toggle bit, so callers may pass legsAnim or torsoAnim just as the player state
    // holds them.
    const int index = animIndex & ~ANIM_TOGGLEBIT;
    if (!s_context || index < 0 || index >= s_context->numAnimations)
        Com_Error(ERR_DROP, "BG_GetAnimationForIndex: index out of bounds");
    return &s_context->animations[index];
}

bool PlayBodyPartAnim(int duration, int animIndex, bool setTimer, PlayerState *ps, int part, bool keepIfSame,
                      bool force)
{
    const PlayerAnimation *anim = AnimationAt(animIndex);
    // Widened: an animation's own duration may be near the int's limit.
    duration = ClampTo16Bits(duration == 0 ? static_cast<int64_t>(anim->duration) + 50 : duration);
    bool changed = false;
    const bool looping = (anim->flags & ANIMFL_LOOPING) != 0;
    // A running timer of 50 or more protects the animation against anything that is not forced.
    if ((part == ANIM_BP_LEGS || part == ANIM_BP_BOTH) && (ps->legsTimer < 50 || force))
    {
        // The same animation is left running instead of being started again. Its timer is renewed
        // only if it loops, so a one-shot animation is not held past its end.
        if (keepIfSame && (ps->legsAnim & ~ANIM_TOGGLEBIT) == animIndex)
        {
            if (setTimer && looping)
                ps->legsTimer = duration;
        }
        else
        {
            ps->legsAnimDuration = duration;
            // The toggle bit flips at every start. When the same animation is started twice in a
            // row the stored number still changes, and that makes the restart visible to whoever
            // compares the values.
            ps->legsAnim = ((ps->legsAnim & ANIM_TOGGLEBIT) ^ ANIM_TOGGLEBIT) | animIndex;
            if (setTimer)
                ps->legsTimer = duration;
            changed = true;
        }
    }
    if ((part == ANIM_BP_TORSO || (part == ANIM_BP_BOTH && animIndex == 0)) && (ps->torsoTimer < 50 || force))
    {
        if (keepIfSame && (ps->torsoAnim & ~ANIM_TOGGLEBIT) == animIndex)
        {
            if (setTimer && looping)
                ps->torsoTimer = duration;
        }
        else
        {
            ps->torsoAnimDuration = duration;
            ps->torsoAnim = ((ps->torsoAnim & ANIM_TOGGLEBIT) ^ ANIM_TOGGLEBIT) | animIndex;
            if (setTimer)
                ps->torsoTimer = duration;
        }
    }
    return changed;
}

int RunAnimItemCommand(bool setTimers, PlayerState *ps, const AnimScriptCommand *command, bool keepIfSame,
                       bool force)
{
    // The 50 added goes with the "< 50" tests in PlayBodyPartAnim: a command of 500 sets a timer
    // of 550, which stops protecting the animation once more than 500 of it has run down. The sum
    // is widened because a duration may be near the int limit.
    const int64_t longDuration = static_cast<int64_t>(command->duration[0]) + 50;
    const int duration = longDuration > 65535 ? 65535 : static_cast<int>(longDuration);
    bool changed = false;
    if (command->bodyPart[0])
        changed = PlayBodyPartAnim(duration, command->animIndex[0], setTimers, ps, command->bodyPart[0], keepIfSame,
                                   force);
    if (command->bodyPart[1])
        changed = PlayBodyPartAnim(duration, command->animIndex[1], setTimers, ps, command->bodyPart[1], keepIfSame,
                                   force);
    if (command->soundAlias && s_context->playSound)
        s_context->playSound(ps->clientNum, command->soundAlias);
    // The result speaks for the legs or the whole body, so a command that starts with the torso
    // reports -1 even though it has played.
    if (command->bodyPart[0] == ANIM_BP_TORSO)
        return -1;
    return changed ? duration : -1;
}

// Guards the clientInfo array: a number outside it becomes -1, and the callers treat that as
// having nothing to do.
int ClientSlot(int clientNum)
{
    return clientNum >= 0 && clientNum < ANIM_CLIENT_COUNT ? clientNum : -1;
}

int TriggerEvent(int event, PlayerState *ps, bool force, bool keepIfSame)
{
    if (!s_context || event < 0 || event >= ANIM_ET_COUNT || ClientSlot(ps->clientNum) < 0)
        return -1;
    // A dead player takes the death event and no other, so a late reload or pain event cannot
    // replace the death animation.
    if (event != ANIM_ET_DEATH && ps->pm_type >= PM_DEAD)
        return -1;
    AnimScriptItem *item = BG_FindMatchingAnimItem(&s_context->eventScripts[event], ps->clientNum);
    if (!item || !item->numCommands)
        return -1;
    // Not part of the predicted state: the sides need not agree on the choice.
    const int choice = rand() % item->numCommands;
    // Events set the timers, so their animation holds the body part for its length. Move types
    // pass false and can be replaced at any time.
    return RunAnimItemCommand(true, ps, &item->commands[choice], keepIfSame, force);
}

} // namespace

// Case does not matter, because 0x20 is set in every character, but order does. "AB" and "ab" both
// give 119 * 97 + 120 * 98 = 23303, while "ba" gives 23302. Different strings can still collide,
// so the lookups compare the text as well.
int BG_AnimStringHash(const char *text)
{
    int hash = 0;
    for (int c = 0; text[c]; c++)
        hash += (c + 119) * (text[c] | 0x20);
    return hash;
}

// Keeps the pointer, so the context must outlive its use here. It has to be set before the script
// is loaded, as the parser writes straight into it.
void BG_SetPlayerAnimContext(PlayerAnimContext *context)
{
    s_context = context;
}

PlayerAnimContext *BG_GetPlayerAnimContext()
{
    return s_context;
}

void BG_SetPlayerAnimTreeBuilder(const PlayerAnimTreeBuilder *builder)
{
    s_tree = builder ? builder : &s_standInTree;
}

void BG_InitPlayerAnimationsFromText(const char *text)
{
    // Static, so the addresses of the tree indices given to the builder stay valid until its
    // finish, and the large array stays off the stack.
    static ScratchAnim scratch[MAX_PLAYER_ANIMATIONS];
    s_scratch = scratch;
    s_scratchCount = 0;
    s_tree->begin();
    static const char *const layerNames[3] = {"torso", "legs", "turning"};
    for (int i = 0; i < 3; i++)
    {
        s_layerNodes[i] = 0;
        // The layer nodes are asked for before any animation, and their indices are read only
        // after finish.
        s_tree->addLayerNode(layerNames[i], &s_layerNodes[i]);
    }
    s_firstPass = true;
    ParseScriptText(text);
    if (!s_tree->finish(s_context->allocTreeMemory))
        Com_Error(ERR_DROP, "Could not find animation tree '%s'", "multiplayer");
    s_context->animTree = s_tree->builtTree();
    s_context->rootNode = 0;
    s_context->torsoNode = static_cast<uint16_t>(s_layerNodes[0]);
    s_context->legsNode = static_cast<uint16_t>(s_layerNodes[1]);
    s_context->turningNode = static_cast<uint16_t>(s_layerNodes[2]);
    // The steps build on each other: pass 1 gathers the names, finish fixes the tree indices, the
    // table takes lengths and speeds from the tree, and pass 2 resolves the names against that
    // table.
    BuildAnimationTable();
    s_firstPass = false;
    ParseScriptText(text);
    // Outside the server, every animation that any reload command plays on either body part is
    // marked. This reads the commands of pass 2, whose indices refer to the table.
    if (!s_context->isServer)
    {
        for (int i = 0; i < s_context->numAnimations; i++)
            s_context->animations[i].reloadAnim = 0;
        const AnimScript &reload = s_context->eventScripts[ANIM_ET_RELOAD];
        for (int i = 0; i < reload.numItems; i++)
        {
            for (int c = 0; c < reload.items[i]->numCommands; c++)
            {
                const AnimScriptCommand &command = reload.items[i]->commands[c];
                for (int part = 0; part < 2; part++)
                {
                    if (command.bodyPart[part])
                        s_context->animations[command.animIndex[part]].reloadAnim = 1;
                }
            }
        }
    }
    s_scratch = nullptr;
}

void BG_InitPlayerAnimations()
{
    const bool fastFile = Dvar_ReadBoolByName("useFastFile");
    // Stays null when the text comes from the zone, so only a disk buffer is released below.
    char *diskText = nullptr;
    const char *text = fastFile ? Com_LoadRawTextFromZone(ANIMSCRIPT_FILE)
                                : (diskText = Com_LoadRawTextFromDisk(ANIMSCRIPT_FILE));
    if (!text)
        Com_Error(ERR_DROP, "Couldn't load player animation script %s\n", ANIMSCRIPT_FILE);
    // The text is copied so that the disk buffer is not held across a parse error.
    static char copy[256 * 1024];
    // Measured before the text is released, and strictly less so that the terminating zero fits:
    // at most 262143 characters. A script cut short would fail later with a misleading parse
    // error.
    const bool fits = strlen(text) < sizeof(copy);
    if (fits)
        I_strncpyz(copy, sizeof(copy), text);
    if (diskText)
        FS_ReleaseFileBuffer(diskText);
    if (!fits)
        Com_Error(ERR_DROP, "Player animation script %s is too large (at most %i bytes)\n", ANIMSCRIPT_FILE,
                  static_cast<int>(sizeof(copy)) - 1);
    BG_InitPlayerAnimationsFromText(copy);
}

// Gives -1 for an unknown name or before a context is set, unlike the parser's own lookup, which
// ends with an error.
int BG_AnimationIndexForName(const char *name)
{
    if (!s_context)
        return -1;
    const int hash = BG_AnimStringHash(name);
    for (int i = 0; i < s_context->numAnimations; i++)
    {
        if (s_context->animations[i].nameHash == hash && !I_CompareNoCase(s_context->animations[i].name, name))
            return i;
    }
    return -1;
}

// Returns the first item whose conditions all hold for the client, so special items must stand
// before general ones in the script. The result is null if none fits or the client number is out
// of range.
AnimScriptItem *BG_FindMatchingAnimItem(AnimScript *script, int clientNum)
{
    const int slot = ClientSlot(clientNum);
    if (!s_context || slot < 0)
        return nullptr;
    const AnimClientInfo &client = s_context->clientInfo[slot];
    for (int i = 0; i < script->numItems; i++)
    {
        AnimScriptItem *item = script->items[i];
        bool matches = true;
        for (int c = 0; c < item->numConditions && matches; c++)
        {
            const AnimScriptCondition &condition = item->conditions[c];
            const uint64_t value = client.conditions[condition.index];
            if (s_conditionRows[condition.index].kind == COND_SET)
                matches = (value & (condition.value[0] | static_cast<uint64_t>(condition.value[1]) << 32)) != 0;
            else
                matches = value == condition.value[0];
        }
        if (matches)
            return item;
    }
    return nullptr;
}

// Plays the legs or body animation for how the player moves. It returns -1 if the player is dead
// or no item applies, and otherwise 0 or 1 from the command's result. It keeps an animation that
// is already playing, so calling it repeatedly does not restart it.
int BG_PlayMoveTypeAnim(PlayerState *ps, int moveType, bool force)
{
    if (!s_context || ps->pm_type >= PM_DEAD || moveType < 0 || moveType >= ANIM_MT_COUNT ||
        ClientSlot(ps->clientNum) < 0)
        return -1;
    AnimScript *script = &s_context->moveTypeScripts[moveType];
    if (!script->numItems)
        return -1;
    AnimScriptItem *item = BG_FindMatchingAnimItem(script, ps->clientNum);
    if (!item || !item->numCommands)
        return -1;
    // Stored after the match, so a MOVETYPE condition in this script was tested against the
    // previous move type, while later events see the new one. If nothing matched, the old value
    // stays.
    s_context->clientInfo[ps->clientNum].conditions[ANIM_COND_MOVETYPE] = 1ull << moveType;
    // Chosen by client number instead of at random, so the same client gets the same command each
    // time: client 7 with three commands plays number 1.
    const AnimScriptCommand *command = &item->commands[ps->clientNum % item->numCommands];
    return RunAnimItemCommand(false, ps, command, true, force) != -1 ? 1 : 0;
}

int BG_TriggerAnimEvent(int event, PlayerState *ps, bool force)
{
    return TriggerEvent(event, ps, force, false);
}

// Stores a value in the form its condition is compared in: bit "value" for a set, the number
// itself otherwise. Each call replaces the earlier value. For a set, a value outside 0 to 63
// stores 0, which matches no item that asks for the condition.
void BG_SetAnimConditionBit(int clientNum, int value, int condition)
{
    const int slot = ClientSlot(clientNum);
    if (!s_context || slot < 0 || condition < 0 || condition >= ANIM_COND_COUNT)
        return;
    uint64_t &stored = s_context->clientInfo[slot].conditions[condition];
    if (s_conditionRows[condition].kind == COND_SET)
        stored = value >= 0 && value < 64 ? 1ull << value : 0;
    else
        stored = static_cast<uint64_t>(static_cast<uint32_t>(value));
}

int BG_AnimationDuration(int animIndex)
{
    if (!s_context)
        return 0;
    return AnimationAt(animIndex)->duration;
}

// Relies on the bits pass 2 collected from the "animations" section. An animation used only by
// events, by canned scripts or on the torso has none and gives false.
bool BG_AnimUsesCrouchMove(int animIndex)
{
    const uint64_t crouch = 1ull << ANIM_MT_IDLECR | 1ull << ANIM_MT_WALKCR | 1ull << ANIM_MT_WALKCRBK |
                            1ull << ANIM_MT_STUMBLE_CROUCH_FORWARD | 1ull << ANIM_MT_STUMBLE_CROUCH_BACKWARD;
    return (AnimationAt(animIndex)->moveTypes & crouch) != 0;
}

bool BG_AnimUsesProneMove(int animIndex)
{
    const uint64_t prone = 1ull << ANIM_MT_IDLEPRONE | 1ull << ANIM_MT_WALKPRONE | 1ull << ANIM_MT_WALKPRONEBK;
    return (AnimationAt(animIndex)->moveTypes & prone) != 0;
}

bool BG_AnimIsKnifeMelee(int animIndex)
{
    return (AnimationAt(animIndex)->flags & ANIMFL_KNIFE_MELEE) != 0;
}

void BG_PlayMantleLegsAnim(PlayerState *ps, int mantleAnim)
{
    // The mantle's animations follow MANTLE_ROOT among the move types.
    BG_PlayMoveTypeAnim(ps, MT_MANTLE_ROOT + mantleAnim, true);
}

// ---------------------------------------------------------------------------
// The move's and the weapon step's conditions and events

void PM_UpdateAnimConditions(PlayerMoveContext *pm)
{
    // The values set below are positions in the keyword tables: position 1 is ADS, mounted 1 is
    // MG42 and perk 1 is LASTSTAND. Crouching, strafing and the move type are not touched here.
    // Run this before the events and move types that should see the new values.
    const PlayerState *ps = pm->ps;
    if (!s_context || ClientSlot(ps->clientNum) < 0)
        return;
    // The weapon in use: the offhand one while it is out, so that a grenade
    // throw matches the grenade's class rather than the held gun's.
    const WeaponDef *def = BG_GetWeaponDef(BG_GetActiveWeapon(ps));
    BG_SetAnimConditionBit(ps->clientNum, def->playerAnimType, ANIM_COND_PLAYERANIMTYPE);
    BG_SetAnimConditionBit(ps->clientNum, def->weaponClass, ANIM_COND_WEAPONCLASS);
    BG_SetAnimConditionBit(ps->clientNum, (ps->eFlags & EF_AIMING) ? 1 : 0, ANIM_COND_WEAPON_POSITION);
    BG_SetAnimConditionBit(ps->clientNum, (ps->eFlags & EF_MOUNTED) ? 1 : 0, ANIM_COND_MOUNTED);
    BG_SetAnimConditionBit(ps->clientNum, ps->viewangles[0] > 0.0f ? 1 : 0, ANIM_COND_UNDERHAND);
    BG_SetAnimConditionBit(ps->clientNum, (pm->cmd.buttons & BUTTON_ATTACK) ? 1 : 0, ANIM_COND_FIRING);
    BG_SetAnimConditionBit(ps->clientNum, ps->pm_type == PM_LASTSTAND ? 1 : 0, ANIM_COND_PERK);
}

void PM_WeaponAnimScriptEvent(PlayerState *ps, int event, bool keepBody)
{
    static const int events[] = {ANIM_ET_FIREWEAPON, ANIM_ET_DROPWEAPON,  ANIM_ET_RAISEWEAPON,
                                 ANIM_ET_RELOAD,     ANIM_ET_MELEEATTACK, ANIM_ET_KNIFE_MELEE,
                                 ANIM_ET_KNIFE_MELEE_CHARGE};
    // The caller's event is a position in the list above, not an ANIM_ET_ number: 3 stands for the
    // reload. Numbers outside the list are ignored.
    if (event < 0 || event >= static_cast<int>(sizeof(events) / sizeof(events[0])))
        return;
    // The raise keeps the body's current animation; every other event forces its own.
    TriggerEvent(events[event], ps, !keepBody, keepBody);
}

void PM_SetWeaponPositionCondition(PlayerState *ps, bool ads)
{
    // Writes the same condition that PM_UpdateAnimConditions takes from EF_AIMING, so whichever
    // runs last decides.
    BG_SetAnimConditionBit(ps->clientNum, ads ? 1 : 0, ANIM_COND_WEAPON_POSITION);
}

void PM_SetWeaponClassConditions(PlayerState *ps, int playerAnimType, int weaponClass)
{
    // Sets the weapon's conditions from given values instead of from the active weapon. They last
    // until the next PM_UpdateAnimConditions for this client.
    BG_SetAnimConditionBit(ps->clientNum, playerAnimType, ANIM_COND_PLAYERANIMTYPE);
    BG_SetAnimConditionBit(ps->clientNum, weaponClass, ANIM_COND_WEAPONCLASS);
}
