// Hud elements: the pool, the defaults and type reset, the field and method
// operations with their checks, the script bindings and the per-client copy.
#include "server_game/g_hudelem.h"

#include "script/scr_entity.h"

#include "player/bg_public.h"
#include "script/scr_builtins.h"
#include "server/sv_game.h"
#include "server_game/g_scr_common.h"
#include "server_game/g_scr_conststrings.h"
#include "server_game/g_scr_gametypes.h"
#include "server_game/g_scr_main.h"
#include "server_game/g_spawn.h"
#include "universal/com_math.h"
#include "universal/com_print.h"
#include "universal/com_string.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Keeps a fixed pool of hud elements that scripts create, edit and destroy, and copies the visible
// ones into each client's player state. Script calls enter through the field accessors and the
// method table; these read the arguments and pass them to operations that validate, change the
// element and return null or an error text. An element counts as in use while its type is not
// HE_TYPE_FREE. Allocation, destruction and the full clear must keep that type, the audience bits
// and the high-water mark in step, because the per-client copy trusts the bits and never checks
// the type itself.
GameHudElem g_hudElems[HUDELEM_POOL_SIZE];

namespace
{
// One past the highest entry ever handed out since the last full clear: the
// per-client copy stops there.
int s_hudElemHighWater;
// Who sees each entry in use: a bit per entry in the row of its owner (a
// client, or row 64 for every client) and its team. A client sees the union
// of four rows (every client or itself, every team or its own), so the
// per-client copy visits only the entries it may send, in pool order.
// Owner and team never change while an entry is in use.
constexpr int AUDIENCE_OWNERS = MAX_GAME_CLIENTS + 1;
// Rows are picked with team & 3, and row 0 holds the elements for every team, so the named teams
// must have values from 1 to 3.
constexpr int AUDIENCE_TEAMS = 4;
// The division drops a remainder, so the pool size must be a multiple of 64; otherwise the last
// entries would index past the end of a row.
constexpr int AUDIENCE_WORDS = HUDELEM_POOL_SIZE / 64;
uint64_t s_hudElemAudience[AUDIENCE_OWNERS][AUDIENCE_TEAMS][AUDIENCE_WORDS];

// Every number outside the client range, negative or too large, falls on the shared last row, so
// the result is a valid row index for any input.
int HudElem_AudienceOwner(int clientNum)
{
    return clientNum >= 0 && clientNum < MAX_GAME_CLIENTS ? clientNum : MAX_GAME_CLIENTS;
}

// The row is found from the element's own clientNum and team. Both must be set before marking, and
// must still be the same when the bit is cleared, or a stale bit stays behind in another row.
void HudElem_MarkAudience(const GameHudElem *element, bool inUse)
{
    const int index = static_cast<int>(element - g_hudElems);
    // The index splits into a word and a bit: entry 70 is word 70 >> 6 = 1, bit 70 & 63 = 6.
    uint64_t &word = s_hudElemAudience[HudElem_AudienceOwner(element->clientNum)][element->team & 3][index >> 6];
    const uint64_t bit = uint64_t{1} << (index & 63);
    word = inUse ? (word | bit) : (word & ~bit);
}
// The one buffer behind the error texts the operations return. A returned pointer shows its
// message only until the next error is built, so it must be raised or copied before another
// operation runs.
char s_errorText[1024];

const char *HudElem_Error(const char *fmt, ...) PRINTF_LIKE(1, 2);
// Returns the shared buffer so a failing operation can format and return in one statement. The
// result is never null, which is what tells callers of failure; text beyond 1023 characters is
// cut.
const char *HudElem_Error(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vsnprintf(s_errorText, sizeof(s_errorText), fmt, args);
    va_end(args);
    return s_errorText;
}

void HudElem_Warn(const char *fmt, ...) PRINTF_LIKE(1, 2);
// Formats into its own stack buffer, so a warning printed during an operation does not overwrite
// an error text in s_errorText.
void HudElem_Warn(const char *fmt, ...)
{
    char text[256];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    Com_PrintWarningChannel(CON_CHANNEL_SCRIPT, "WARNING: %s\n", text);
}

// Limits from above only. A negative value passes through unchanged, so callers reject it or raise
// it to zero first.
int HudElem_ClampToWire(int value, int limit, const char *what)
{
    if (value > limit)
    {
        HudElem_Warn("hudelem %s %i is more than the %i that reaches clients; %i is used", what, value, limit, limit);
        return limit;
    }
    return value;
}

// Turns a colour component into a byte, limiting it to 0 to 1 first: 0.5 gives 127.5 and rounds to
// 128, while 3.0 gives 255.
uint8_t HudElem_ColorByte(float component)
{
    // The negated test also catches NaN, which compares false with everything and so becomes 0
    // instead of reaching the conversion.
    if (!(component > 0.0f))
        component = 0.0f;
    if (component > 1.0f)
        component = 1.0f;
    // The tiny addition lifts products that fall a hair short of a half so they round up. It is
    // far too small to push 255.0 to 256.
    return static_cast<uint8_t>(std::lround(static_cast<double>(component) * 255.0 + 0x1p-30));
}

// The enumerated fields: their bits and allowed names.
struct HudElemEnumField
{
    // A HudElemFieldIndex value, the key HudElem_EnumField searches for.
    int field;   // row of the field table
    // The width of the value before shifting; -1 means the value takes up the whole word and no
    // masking is done.
    int mask;
    int shift;
    const char *const *names;
    // Must equal the length of names, since both the lookup by name and the check on reading use
    // it as the bound.
    int count;
};

// In each of these lists the position of a name is the value stored in the element, so "big" is
// stored as 4. Reordering a list changes the meaning of stored values.
const char *const s_fontNames[] = {"default", "bigfixed", "smallfixed", "objective", "big", "small"};
const char *const s_alignXNames[] = {"left", "center", "right"};
const char *const s_alignYNames[] = {"top", "middle", "bottom"};
// Eight names use up all the values of the three bits this field has; a ninth would spill into
// neighbouring bits.
const char *const s_horzAlignNames[] = {"subleft", "left", "center", "right", "fullscreen", "noscale", "alignto640",
                                        "center_safearea"};
const char *const s_vertAlignNames[] = {"subtop", "top", "middle", "bottom", "fullscreen", "noscale", "alignto480",
                                        "center_safearea"};

// These are row numbers of s_fields and also the field numbers registered with the script system,
// so the order here and the order of that table must change together.
enum HudElemFieldIndex
{
    HEF_X,
    HEF_Y,
    HEF_Z,
    HEF_FONTSCALE,
    HEF_FONT,
    HEF_ALIGNX,
    HEF_ALIGNY,
    HEF_HORZALIGN,
    HEF_VERTALIGN,
    HEF_COLOR,
    HEF_ALPHA,
    HEF_LABEL,
    HEF_SORT,
    HEF_FOREGROUND,
    HEF_HIDEWHENDEAD,
    HEF_HIDEWHENINMENU,
    HEF_GLOWCOLOR,
    HEF_GLOWALPHA,
    HEF_ARCHIVED,
};

// Alignments share a word in pairs. With alignx "center" (1 << 2 = 4) and aligny "bottom" (2),
// alignOrg is 6; with horzalign "right" (3 << 3 = 24) and vertalign "middle" (2), alignScreen is
// 26.
const HudElemEnumField s_enumFields[] = {
    {HEF_FONT, -1, 0, s_fontNames, 6},       {HEF_ALIGNX, 3, 2, s_alignXNames, 3},
    {HEF_ALIGNY, 3, 0, s_alignYNames, 3},    {HEF_HORZALIGN, 7, 3, s_horzAlignNames, 8},
    {HEF_VERTALIGN, 7, 0, s_vertAlignNames, 8},
};

// Returns null for a field that has no list of names, which callers use to refuse it.
const HudElemEnumField *HudElem_EnumField(int field)
{
    for (const HudElemEnumField &f : s_enumFields)
    {
        if (f.field == field)
            return &f;
    }
    return nullptr;
}

// Finds the word that holds the field's bits. The default covers both screen alignments and would
// equally answer for any other field, so call it only after HudElem_EnumField has accepted the
// field.
int *HudElem_EnumWord(GameHudElem *element, int field)
{
    switch (field)
    {
    case HEF_FONT:
        return &element->elem.font;
    case HEF_ALIGNX:
    case HEF_ALIGNY:
        return &element->elem.alignOrg;
    default:
        return &element->elem.alignScreen;
    }
}

// Offsets count from the start of GameHudElem, not from the hudelem inside it, because archived
// lies outside that inner struct. Offset and type matter only where an accessor falls through to
// the generic field access.
struct HudElemFieldDef
{
    const char *name;
    int offset;
    int type;
};

#define HEO(member) static_cast<int>(offsetof(GameHudElem, member))
// One row per HudElemFieldIndex value, in that order. Several rows share an offset because their
// values are packed into one word or colour; such fields need their own case in the accessors
// where the raw word would be wrong.
const HudElemFieldDef s_fields[HUDELEM_SCRIPT_FIELD_COUNT] = {
    {"x", HEO(elem.x), F_FLOAT},
    {"y", HEO(elem.y), F_FLOAT},
    {"z", HEO(elem.z), F_FLOAT},
    {"fontscale", HEO(elem.fontScale), F_FLOAT},
    {"font", HEO(elem.font), F_INT},
    {"alignx", HEO(elem.alignOrg), F_INT},
    {"aligny", HEO(elem.alignOrg), F_INT},
    {"horzalign", HEO(elem.alignScreen), F_INT},
    {"vertalign", HEO(elem.alignScreen), F_INT},
    {"color", HEO(elem.color), F_INT},
    {"alpha", HEO(elem.color), F_INT},
    {"label", HEO(elem.label), F_INT},
    {"sort", HEO(elem.sort), F_FLOAT},
    {"foreground", HEO(elem.flags), F_INT},
    {"hidewhendead", HEO(elem.flags), F_INT},
    {"hidewheninmenu", HEO(elem.flags), F_INT},
    {"glowcolor", HEO(elem.glowColor), F_INT},
    {"glowalpha", HEO(elem.glowColor), F_INT},
    {"archived", HEO(archived), F_INT},
};
#undef HEO
} // namespace

// ---------------------------------------------------------------------------
// The pool

void HudElem_SetDefaults(GameHudElem *element)
{
    // Only the inner hudelem is cleared. The owner and team stay, so a script reset leaves the
    // audience bit valid and the same clients keep seeing the element.
    hudelem &e = element->elem;
    memset(&e, 0, sizeof(e));
    // A type other than free is also what claims the entry in the pool, so a default element is an
    // empty text that is already in use.
    e.type = HE_TYPE_TEXT;
    e.targetEntNum = ENTITYNUM_NONE;
    // All bits set gives 255 in each channel: opaque white. The glow colour stays zero from the
    // memset.
    e.color.rgba = -1;
    element->archived = 1;
}

// Several types reuse the same fields, such as value, time and width, so an operation that
// switches type calls this first to keep the old type's data from showing up in the new one. It
// leaves the type itself to the caller, and does not touch position, colours, font, flags, sort or
// label.
void HudElem_ClearTypeSettings(GameHudElem *element)
{
    hudelem &e = element->elem;
    e.fromX = e.fromY = e.value = 0.0f;
    e.width = e.height = e.materialIndex = 0;
    e.fromAlignOrg = e.fromAlignScreen = 0;
    e.fromWidth = e.fromHeight = e.scaleStartTime = e.scaleTime = 0;
    e.time = e.duration = e.text = 0;
}

// Takes the lowest free entry, so freed entries are reused before the pool grows upward. Returns
// null when every entry is in use.
GameHudElem *HudElem_Alloc(int clientNum, int team)
{
    for (int i = 0; i < HUDELEM_POOL_SIZE; ++i)
    {
        GameHudElem *element = &g_hudElems[i];
        if (element->elem.type != HE_TYPE_FREE)
            continue;
        // The owner and team must be written before the audience is marked, because marking reads
        // them to choose the row.
        HudElem_SetDefaults(element);
        element->clientNum = clientNum;
        element->team = team;
        HudElem_MarkAudience(element, true);
        // The mark only rises here and does not fall when an element is destroyed. Taking entry 9
        // for the first time sets it to 10.
        if (i >= s_hudElemHighWater)
            s_hudElemHighWater = i + 1;
        return element;
    }
    return nullptr;
}

// Scripts get the death notification while the entry still has its script object and its type;
// only then is the object detached and the entry given back. Freeing first would let the entry
// look available while scripts still refer to it.
void HudElem_Destroy(GameHudElem *element)
{
    const int index = HudElem_Index(element);
    // The notification is skipped when level scripts are not active, but the object is detached in
    // both cases.
    if (Scr_LevelScriptsActive())
        Scr_NotifyEntityByNumber(index, HUDELEM_OBJECT_CLASS, G_ConstScriptString(G_CONST_DEATH), 0);
    Scr_DetachEntityObject(HUDELEM_OBJECT_CLASS, index);
    element->elem.type = HE_TYPE_FREE;
    // Freeing changed only the type, so clientNum and team still lead to the row where the bit was
    // set.
    HudElem_MarkAudience(element, false);
}

// Matches the exact owner, so elements shown to everyone or to a team stay. Stopping at the
// high-water mark misses nothing, as entries beyond it have not been handed out since the last
// full clear.
void HudElem_FreeForClient(int clientEntityNumber)
{
    for (int i = 0; i < s_hudElemHighWater; ++i)
    {
        GameHudElem *element = &g_hudElems[i];
        if (element->elem.type != HE_TYPE_FREE && element->clientNum == clientEntityNumber)
            HudElem_Destroy(element);
    }
}

// Elements are destroyed one by one before the memory is wiped, so that scripts are notified and
// script objects detached; the memset alone would leave those objects attached.
void HudElem_FreeAll()
{
    for (int i = 0; i < s_hudElemHighWater; ++i)
    {
        if (g_hudElems[i].elem.type != HE_TYPE_FREE)
            HudElem_Destroy(&g_hudElems[i]);
    }
    // Relies on a zero type meaning free, as the clearing loops of the per-client copy also do.
    memset(g_hudElems, 0, sizeof(g_hudElems));
    memset(s_hudElemAudience, 0, sizeof(s_hudElemAudience));
    s_hudElemHighWater = 0;
}

// ---------------------------------------------------------------------------
// The per-client copy

void G_UpdateHudElemsToClient(GameClient *client, int clientEntityNumber, int lists)
{
    // A list not asked for in lists is neither filled nor cleared, so the client keeps its former
    // contents there.
    hudelem *archival = client->ps.hud.archival;
    hudelem *current = client->ps.hud.current;
    const bool wantArchival = (lists & HUDELEM_LIST_ARCHIVAL) != 0;
    const bool wantCurrent = (lists & HUDELEM_LIST_CURRENT) != 0;
    const int team = client->sess.cs.team;
    // An unwanted list gets a limit of 0, so it takes nothing and counts as full from the start.
    // When only the current list is wanted, the scan can then stop as soon as that one is full.
    const int archivalLimit = wantArchival ? MAX_HUDELEMS_ARCHIVAL : 0;
    const int currentLimit = wantCurrent ? MAX_HUDELEMS_CURRENT : 0;
    int archivalCount = 0;
    int currentCount = 0;
    const uint64_t(*everyone)[AUDIENCE_WORDS] = s_hudElemAudience[MAX_GAME_CLIENTS];
    const uint64_t(*own)[AUDIENCE_WORDS] = s_hudElemAudience[HudElem_AudienceOwner(clientEntityNumber)];
    // For a number outside the client range, own points to the shared row, which is read anyway,
    // so the second pair of rows is left out.
    const bool ownRow = clientEntityNumber >= 0 && clientEntityNumber < MAX_GAME_CLIENTS;
    // The same masking as in HudElem_MarkAudience; the two must agree or team elements would be
    // looked up in the wrong row.
    const int teamRow = team & 3;
    // Rounds up to whole words: a high-water mark of 64 needs 1 word, 65 needs 2, and 0 needs
    // none.
    const int words = (s_hudElemHighWater + 63) >> 6;
    bool full = archivalLimit == 0 && currentLimit == 0;
    for (int w = 0; w < words && !full; ++w)
    {
        // For team 0 both terms name the same row, which the union makes harmless.
        uint64_t visible = everyone[0][w] | everyone[teamRow][w];
        if (ownRow)
            visible |= own[0][w] | own[teamRow][w];
        while (visible && !full)
        {
            // Takes the lowest set bit, which gives pool order: word 1 with bit 6 lowest is entry
            // 70. __builtin_ctzll is undefined for 0, and the loop condition rules that out.
            const int i = (w << 6) | __builtin_ctzll(visible);
            // Drops the lowest set bit, so each entry is visited once.
            visible &= visible - 1;
            const GameHudElem &element = g_hudElems[i];
            // An element whose own list is full is dropped, while the scan goes on for the other
            // list.
            if (element.archived)
            {
                if (archivalCount < archivalLimit)
                    archival[archivalCount++] = element.elem;
            }
            else if (currentCount < currentLimit)
            {
                current[currentCount++] = element.elem;
            }
            // Both lists full: nothing later in the pool can be sent.
            full = archivalCount == archivalLimit && currentCount == currentLimit;
        }
    }
    // The slots after the last copied one are cleared up to the first that
    // is already free.
    if (wantArchival)
    {
        // Used slots are contiguous from the front, so the first free one ends the work. If the
        // last copy filled 5 slots and this one 3, slots 3 and 4 are cleared and the loop stops at
        // 5.
        for (int i = archivalCount; i < MAX_HUDELEMS_ARCHIVAL && archival[i].type; ++i)
            memset(&archival[i], 0, sizeof(archival[i]));
    }
    if (wantCurrent)
    {
        for (int i = currentCount; i < MAX_HUDELEMS_CURRENT && current[i].type; ++i)
            memset(&current[i], 0, sizeof(current[i]));
    }
}

// ---------------------------------------------------------------------------
// Times

int HudElem_TimerMsec(float seconds)
{
    // Adding just under a half before rounding makes any real fraction round up while whole
    // milliseconds stay: 1.2 becomes about 1.7 and gives 2, and 1000 becomes 1000.4999 and still
    // gives 1000.
    const double msec = static_cast<double>(seconds * 1000.0f) + 0.4999999990686774;
    // NaN fails this comparison too and ends as the lowest value, which the checks for a positive
    // time then refuse.
    if (!(msec > -2147483648.0))
        return INT32_MIN;
    if (!(msec < 2147483647.0))
        return INT32_MAX;
    return static_cast<int>(std::lround(msec));
}

// Rounds to the nearest millisecond, unlike HudElem_TimerMsec: 0.0012 seconds gives 1 here and 2
// there. The transitions call it after HudElem_CheckTransition, so their input is above 0 and at
// most 60 seconds.
int HudElem_TransitionMsec(float seconds)
{
    const double msec = static_cast<double>(seconds * 1000.0f) + 0x1p-30;
    if (!(msec < 2147483647.0))
        return INT32_MAX;
    return static_cast<int>(std::lround(msec));
}

// ---------------------------------------------------------------------------
// Field operations

const char *HudElem_SetFontScale(GameHudElem *element, float scale)
{
    // Written as a negation so that NaN is refused as well. Each refusal returns before the
    // element is changed.
    if (!(scale > 0.0f))
        return HudElem_Error("font scale was %g; should be > 0", scale);
    if (scale < HUDELEM_MIN_FONT_SCALE)
        return HudElem_Error("font scale %f is below the expected minimum %f", scale, HUDELEM_MIN_FONT_SCALE);
    if (scale > HUDELEM_MAX_FONT_SCALE)
        return HudElem_Error("font scale %f is above the expected maximum %f", scale, HUDELEM_MAX_FONT_SCALE);
    // A scale between the wire limit and the script maximum is accepted but lowered with a
    // warning, so the server holds the same value that clients receive.
    if (scale > HUDELEM_MAX_WIRE_FONT_SCALE)
    {
        HudElem_Warn("hudelem font scale %g is more than the %g that reaches clients; %g is used", scale,
                     HUDELEM_MAX_WIRE_FONT_SCALE, HUDELEM_MAX_WIRE_FONT_SCALE);
        scale = HUDELEM_MAX_WIRE_FONT_SCALE;
    }
    element->elem.fontScale = scale;
    return nullptr;
}

// Names match without regard to case. A match returns null after changing only this field's bits;
// an unknown name leaves the element alone and returns a message that lists the allowed names.
const char *HudElem_SetEnumField(GameHudElem *element, int field, const char *name)
{
    const HudElemEnumField *f = HudElem_EnumField(field);
    if (!f)
        return HudElem_Error("not an enumerated hudelem field");
    for (int i = 0; i < f->count; ++i)
    {
        if (I_CompareNoCase(name, f->names[i]) != 0)
            continue;
        int *word = HudElem_EnumWord(element, field);
        // Clears the field's own bits before setting them, so the neighbour in the word survives:
        // alignOrg 6 (center, bottom) with aligny set to "top" becomes (6 & ~3) | 0 = 4, still
        // center.
        if (f->mask < 0)
            *word = i;
        else
            *word = (*word & ~(f->mask << f->shift)) | (i << f->shift);
        return nullptr;
    }
    int length = snprintf(s_errorText, sizeof(s_errorText),
                          "\"%s\" is not a valid value for hudelem field \"%s\"\nShould be one of:", name,
                          s_fields[field].name);
    // snprintf returns the length it wanted to write, which can exceed the buffer. The loop then
    // stops, since going on would make the remaining size wrap to a huge number.
    for (int i = 0; i < f->count && length > 0 && length < static_cast<int>(sizeof(s_errorText)); ++i)
        length += snprintf(s_errorText + length, sizeof(s_errorText) - length, " %s", f->names[i]);
    return s_errorText;
}

// The reverse of HudElem_SetEnumField: alignScreen 26 gives (26 >> 3) & 7 = 3, "right", for
// horzalign and 26 & 7 = 2, "middle", for vertalign. The const_cast only lets it share
// HudElem_EnumWord; nothing is written.
const char *HudElem_EnumFieldName(const GameHudElem *element, int field)
{
    const HudElemEnumField *f = HudElem_EnumField(field);
    if (!f)
        return "";
    const int word = *HudElem_EnumWord(const_cast<GameHudElem *>(element), field);
    const int value = f->mask < 0 ? word : (word >> f->shift) & f->mask;
    // The bits can hold more than the list does: alignx has room for 0 to 3 but only three names,
    // so 3 reads as an empty string.
    return value >= 0 && value < f->count ? f->names[value] : "";
}

// Leaves the alpha byte as it is, because scripts set it through a separate field.
void HudElem_SetColorField(GameHudElem *element, bool glow, const float *rgb)
{
    HudElemColor &c = glow ? element->elem.glowColor : element->elem.color;
    c.r = HudElem_ColorByte(rgb[0]);
    c.g = HudElem_ColorByte(rgb[1]);
    c.b = HudElem_ColorByte(rgb[2]);
}

void HudElem_SetAlphaField(GameHudElem *element, bool glow, float alpha)
{
    (glow ? element->elem.glowColor : element->elem.color).a = HudElem_ColorByte(alpha);
}

// Any non-zero value sets the flag, and the other flags keep their state.
void HudElem_SetFlagField(GameHudElem *element, int flag, int value)
{
    if (value)
        element->elem.flags |= flag;
    else
        element->elem.flags &= ~flag;
}

// Stored as 0 or 1. It decides which of the two client lists the element goes into at the next
// copy.
void HudElem_SetArchived(GameHudElem *element, int value)
{
    element->archived = value != 0;
}

// ---------------------------------------------------------------------------
// Method operations

// A timer far in the future stays at the latest time rather than wrapping
// into the past.
static int HudElem_TimeFromNow(int msec)
{
    // The sum is made in double, where adding two ints cannot overflow, and is limited to the int
    // range only afterwards.
    return Double_ToIntSaturated(static_cast<double>(level.time) + msec);
}

// The kind is added to the first timer type, so the four timer types must be consecutive and in
// the order down, up, tenths down, tenths up.
const char *HudElem_SetTimer(GameHudElem *element, int kind, float seconds)
{
    const int msec = HudElem_TimerMsec(seconds);
    // Only kind 1 accepts a time of zero or less, and so can start from a moment that has already
    // passed. The check runs on milliseconds after rounding up, so any tiny positive time counts
    // as 1.
    if (kind != 1 && msec < 1)
        return HudElem_Error("time %g should be > 0", msec * 0.001);
    HudElem_ClearTypeSettings(element);
    element->elem.type = HE_TYPE_TIMER_DOWN + kind;
    element->elem.time = HudElem_TimeFromNow(msec);
    return nullptr;
}

// Zero is accepted, as it is the size script methods pass when the optional arguments are left
// out.
static const char *HudElem_CheckSize(int width, int height)
{
    if (width < 0)
        return HudElem_Error("width %i < 0", width);
    if (height < 0)
        return HudElem_Error("height %i < 0", height);
    return nullptr;
}

// The times of a clock: null when both are accepted, else the error and in
// *param the argument it concerns.
static const char *HudElem_CheckClockTimes(bool up, float seconds, float totalSeconds, int *param)
{
    *param = 0;
    // The argument number is written before each check, so on an error it names the value just
    // tested. After success it has no meaning.
    const int msec = HudElem_TimerMsec(seconds);
    if (!up && msec < 1)
        return HudElem_Error("time %g should be > 0", msec * 0.001);
    *param = 1;
    const int total = HudElem_TimerMsec(totalSeconds);
    if (total < 1)
        return HudElem_Error("duration %g should be > 0", total * 0.001);
    return nullptr;
}

// Repeats the time checks its script method has already made, so a direct caller is covered too.
// All checks come before the first write, so a refused call leaves the element as it was.
const char *HudElem_SetClock(GameHudElem *element, bool up, float seconds, float totalSeconds, int material,
                             int width, int height)
{
    int param;
    if (const char *error = HudElem_CheckClockTimes(up, seconds, totalSeconds, &param))
        return error;
    if (const char *error = HudElem_CheckSize(width, height))
        return error;
    HudElem_ClearTypeSettings(element);
    element->elem.type = up ? HE_TYPE_CLOCK_UP : HE_TYPE_CLOCK_DOWN;
    element->elem.time = HudElem_TimeFromNow(HudElem_TimerMsec(seconds));
    element->elem.duration = HudElem_TimerMsec(totalSeconds);
    element->elem.width = HudElem_ClampToWire(width, HUDELEM_MAX_SIZE, "width");
    element->elem.height = HudElem_ClampToWire(height, HUDELEM_MAX_SIZE, "height");
    element->elem.materialIndex = material;
    return nullptr;
}

const char *HudElem_SetShader(GameHudElem *element, int material, int width, int height)
{
    if (const char *error = HudElem_CheckSize(width, height))
        return error;
    HudElem_ClearTypeSettings(element);
    element->elem.width = HudElem_ClampToWire(width, HUDELEM_MAX_SIZE, "width");
    element->elem.height = HudElem_ClampToWire(height, HUDELEM_MAX_SIZE, "height");
    element->elem.materialIndex = material;
    element->elem.type = HE_TYPE_MATERIAL;
    return nullptr;
}

// The clear has to come first, because it resets value to zero and would wipe out a number stored
// earlier.
void HudElem_SetValue(GameHudElem *element, float value)
{
    HudElem_ClearTypeSettings(element);
    element->elem.value = value;
    element->elem.type = HE_TYPE_VALUE;
}

// The text is an index into the localized strings; 0 stands for no text, which is how
// clearAllTextAfterHudElem reads it.
void HudElem_SetText(GameHudElem *element, int textIndex)
{
    HudElem_ClearTypeSettings(element);
    element->elem.type = HE_TYPE_TEXT;
    element->elem.text = textIndex;
}

// Does not clear the type settings, so a material and size given earlier by setShader remain on
// the waypoint.
void HudElem_SetWaypoint(GameHudElem *element, int flag, int offscreenMaterial)
{
    element->elem.type = HE_TYPE_WAYPOINT;
    element->elem.value = static_cast<float>(flag);
    element->elem.offscreenMaterialIdx = offscreenMaterial;
}

// Accepts times above 0 and up to and including 60 seconds. The negated first test refuses NaN as
// well.
static const char *HudElem_CheckTransition(const char *what, float seconds)
{
    if (!(seconds > 0.0f))
        return HudElem_Error("%s time %g <= 0", what, seconds);
    if (seconds > 60.0f)
        return HudElem_Error("%s time %g > 60", what, seconds);
    return nullptr;
}

// The colour and alpha fields are not touched and remain the end point of the fade, so a script
// starts the fade first and then sets the new colour.
const char *HudElem_FadeOverTime(GameHudElem *element, float seconds)
{
    if (const char *error = HudElem_CheckTransition("fade", seconds))
        return error;
    hudelem &e = element->elem;
    // The fade starts from the colour clients show now.
    uint8_t shown[4];
    // Must run before the fade fields below are overwritten: it works out the colour from the fade
    // already in progress, which lets a new fade take over without a jump.
    BG_GetHudElemFadeColor(level.time, shown, &e);
    e.fromColor.r = shown[0];
    e.fromColor.g = shown[1];
    e.fromColor.b = shown[2];
    e.fromColor.a = shown[3];
    e.fadeStartTime = level.time;
    e.fadeTime = HudElem_TransitionMsec(seconds);
    return nullptr;
}

const char *HudElem_ScaleOverTime(GameHudElem *element, float seconds, int width, int height)
{
    if (const char *error = HudElem_CheckTransition("scale", seconds))
        return error;
    hudelem &e = element->elem;
    e.scaleStartTime = level.time;
    e.scaleTime = HudElem_TransitionMsec(seconds);
    // The old size is saved before the new one replaces it. It is the previous target, so a scale
    // started during another begins from that target and not from the size reached so far.
    e.fromWidth = e.width;
    e.fromHeight = e.height;
    // Negative sizes would wrap to large ones on the wire.
    e.width = HudElem_ClampToWire(width < 0 ? 0 : width, HUDELEM_MAX_SIZE, "width");
    e.height = HudElem_ClampToWire(height < 0 ? 0 : height, HUDELEM_MAX_SIZE, "height");
    return nullptr;
}

// Saves the present position and alignment as the start of the move. x, y and the alignments stay
// as they are, so a script sets the new ones after this call to give the move its destination.
const char *HudElem_MoveOverTime(GameHudElem *element, float seconds)
{
    if (const char *error = HudElem_CheckTransition("move", seconds))
        return error;
    hudelem &e = element->elem;
    e.moveStartTime = level.time;
    e.fromX = e.x;
    e.fromY = e.y;
    e.fromAlignOrg = e.alignOrg;
    e.fromAlignScreen = e.alignScreen;
    e.moveTime = HudElem_TransitionMsec(seconds);
    return nullptr;
}

const char *HudElem_SetPulseFx(GameHudElem *element, int speed, int decayStart, int decayDuration)
{
    // All three values are checked before anything is stored; the first negative one is reported,
    // and zero passes.
    const int values[3] = {speed, decayStart, decayDuration};
    for (int value : values)
    {
        if (value < 0)
            return HudElem_Error("Time (%i) must be greater than zero.", value);
    }
    hudelem &e = element->elem;
    e.fxBirthTime = level.time;
    e.fxLetterTime = HudElem_ClampToWire(speed, HUDELEM_MAX_FX_LETTER_TIME, "pulse letter time");
    e.fxDecayStartTime = HudElem_ClampToWire(decayStart, HUDELEM_MAX_FX_DECAY_TIME, "pulse decay start");
    e.fxDecayDuration = HudElem_ClampToWire(decayDuration, HUDELEM_MAX_FX_DECAY_TIME, "pulse decay duration");
    // An element shown to many clients has no one client's counter: those
    // share the level's.
    int *counter = &level.hudPulseCounter;
    // The counter index must be a real client slot, so an owner outside the range keeps the level
    // counter.
    if (element->clientNum >= 0 && element->clientNum < MAX_GAME_CLIENTS)
        counter = &g_clients[element->clientNum].hudPulseCounter;
    *counter = (*counter + 1) % HUDELEM_PULSE_IDS;
    // Zero is skipped when the counter wraps, so ids run from 1 to HUDELEM_PULSE_IDS - 1 and two
    // pulses in a row get different ids as long as there are at least two ids to use.
    if (!*counter)
        *counter = 1;
    e.soundID = *counter;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Script bindings

static GameHudElem *HudElem_Self(int entry)
{
    // Entries are reused, so being in use shows only that some element lives here now, not that it
    // is the one a script first got under this number.
    if (entry < 0 || entry >= HUDELEM_POOL_SIZE || g_hudElems[entry].elem.type == HE_TYPE_FREE)
    {
        Scr_ThrowError("not a hud element");
        return nullptr;
    }
    return &g_hudElems[entry];
}

// Passes an operation's result on to the script: null does nothing, a negative param raises the
// error for the whole call, and any other param blames that argument.
static void HudElem_Raise(const char *error, int param = -1)
{
    if (!error)
        return;
    if (param < 0)
        Scr_ThrowError(error);
    else
        Scr_ThrowParamError(param, error);
}

// The row number registered here comes back as the field argument of the two accessors below.
void G_AddHudElemScriptFields()
{
    for (int i = 0; i < HUDELEM_SCRIPT_FIELD_COUNT; ++i)
        Scr_AddClassField(HUDELEM_OBJECT_CLASS, s_fields[i].name, i);
}

// Uses entry and field as direct indices, so both must come from the script system's own object
// and field numbers. Fields with checks or packed bits have their own case; x, y, z and sort go
// through the generic write.
void Scr_SetHudElemField(int entry, int field)
{
    GameHudElem *element = &g_hudElems[entry];
    switch (field)
    {
    case HEF_FONTSCALE:
        HudElem_Raise(HudElem_SetFontScale(element, Scr_ReadParamFloat(0)));
        return;
    case HEF_FONT:
    case HEF_ALIGNX:
    case HEF_ALIGNY:
    case HEF_HORZALIGN:
    case HEF_VERTALIGN:
        HudElem_Raise(HudElem_SetEnumField(element, field, Scr_ReadParamString(0)));
        return;
    case HEF_COLOR:
    case HEF_GLOWCOLOR:
    {
        float rgb[3];
        Scr_ReadParamVector(0, rgb);
        HudElem_SetColorField(element, field == HEF_GLOWCOLOR, rgb);
        return;
    }
    case HEF_ALPHA:
    case HEF_GLOWALPHA:
        HudElem_SetAlphaField(element, field == HEF_GLOWALPHA, Scr_ReadParamFloat(0));
        return;
    case HEF_LABEL:
        // Stores the index of the localized string, not the text itself.
        element->elem.label = G_LocalizedStringIndex(Scr_StringText(Scr_ReadParamLocStringId(0)));
        return;
    case HEF_FOREGROUND:
        // The flag bits 0x1, 0x2 and 0x4 appear again in Scr_GetHudElemField and must stay the
        // same in both.
        HudElem_SetFlagField(element, 0x1, Scr_ReadParamInt(0));
        return;
    case HEF_HIDEWHENDEAD:
        HudElem_SetFlagField(element, 0x2, Scr_ReadParamInt(0));
        return;
    case HEF_HIDEWHENINMENU:
        HudElem_SetFlagField(element, 0x4, Scr_ReadParamInt(0));
        return;
    case HEF_ARCHIVED:
        HudElem_SetArchived(element, Scr_ReadParamInt(0));
        return;
    default:
        Scr_SetGenericField(s_fields[field].type, reinterpret_cast<uint8_t *>(element), s_fields[field].offset);
        return;
    }
}

void Scr_GetHudElemField(int entry, int field)
{
    GameHudElem *element = &g_hudElems[entry];
    switch (field)
    {
    case HEF_FONT:
    case HEF_ALIGNX:
    case HEF_ALIGNY:
    case HEF_HORZALIGN:
    case HEF_VERTALIGN:
        Scr_PushResultString(HudElem_EnumFieldName(element, field));
        return;
    case HEF_COLOR:
    case HEF_GLOWCOLOR:
    {
        const HudElemColor &c = field == HEF_COLOR ? element->elem.color : element->elem.glowColor;
        const float rgb[3] = {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f};
        Scr_PushResultVector(rgb);
        return;
    }
    case HEF_ALPHA:
        Scr_PushResultFloat(element->elem.color.a / 255.0f);
        return;
    case HEF_GLOWALPHA:
        Scr_PushResultFloat(element->elem.glowColor.a / 255.0f);
        return;
    case HEF_FOREGROUND:
        Scr_PushResultInt((element->elem.flags & 0x1) != 0);
        return;
    case HEF_HIDEWHENDEAD:
        Scr_PushResultInt((element->elem.flags & 0x2) != 0);
        return;
    case HEF_HIDEWHENINMENU:
        Scr_PushResultInt((element->elem.flags & 0x4) != 0);
        return;
    default:
        Scr_GetGenericField(s_fields[field].type, reinterpret_cast<uint8_t *>(element), s_fields[field].offset);
        return;
    }
}

static void HudElem_PushObject(GameHudElem *element)
{
    Scr_PushResultObject(Scr_EntityObjectId(HUDELEM_OBJECT_CLASS, HudElem_Index(element)));
}

// Creates the element and leaves its script object as the call's result; a full pool raises a
// script error and returns nothing.
static void HudElem_NewOrError(int clientNum, int team)
{
    GameHudElem *element = HudElem_Alloc(clientNum, team);
    if (!element)
    {
        Scr_ThrowError("out of hudelems");
        return;
    }
    HudElem_PushObject(element);
}

// Team 0 places the element in the row for every team, and the shared owner shows it to all
// clients.
void GScr_NewHudElem()
{
    HudElem_NewOrError(HUDELEM_CLIENT_ALL, 0);
}

void GScr_NewClientHudElem()
{
    gentity *entity = Scr_GetEntityArg(0);
    if (!entity || !entity->client)
    {
        Scr_ThrowParamError(0, "not a client");
        return;
    }
    // The entity number serves as the owner, so it has to be the same number that
    // HudElem_FreeForClient and the per-client copy receive for that client.
    HudElem_NewOrError(G_EntityNumber(entity), 0);
}

// Team names must match exactly, including case, unlike the names of the enumerated fields. An
// unknown name raises an error before an entry is taken.
void GScr_NewTeamHudElem()
{
    const char *name = Scr_ReadParamString(0);
    int team = 0;
    if (!strcmp(name, "axis"))
        team = TEAM_AXIS;
    else if (!strcmp(name, "allies"))
        team = TEAM_ALLIES;
    else if (!strcmp(name, "spectator"))
        team = TEAM_SPECTATOR;
    else
    {
        Scr_ParamError(0, "team \"%s\" should be \"allies\", \"axis\", or \"spectator\"", name);
        return;
    }
    HudElem_NewOrError(HUDELEM_CLIENT_ALL, team);
}

namespace
{
// Lets the size arguments be left out; a missing one reads as 0.
int HudElem_ReadSize(int index)
{
    return Scr_ParamCount() > index ? Scr_ReadParamInt(index) : 0;
}

// The longest text settext builds.
constexpr int HUDELEM_MAX_TEXT = 1024;

// The text is built like any script message, so a localized string, a
// plain string or a number all give the element its text.
void HudElemMethod_SetText(int entry)
{
    GameHudElem *e = HudElem_Self(entry);
    char text[HUDELEM_MAX_TEXT];
    Scr_ConstructMessageString(0, 0, "Hud Elem String", text, sizeof(text));
    // Stops when building the message raised an error, so an incomplete text does not take up a
    // localized string index.
    if (Scr_PendingError())
        return;
    HudElem_SetText(e, G_LocalizedStringIndex(text));
}

// Empties the localized strings after this element's own: with text index 5 the loop starts at
// index 6 and runs to the end. The strings are shared, so other elements whose text or label has a
// higher index lose it as well.
void HudElemMethod_ClearAllTextAfterHudElem(int entry)
{
    GameHudElem *e = HudElem_Self(entry);
    if (!e->elem.text)
    {
        Scr_ThrowError("Hud elem doesn't reference any text.  Make sure to call setText before using "
                       "clearAllTextAfterHudElem.");
        return;
    }
    for (int i = CS_LOCALIZED_STRINGS + e->elem.text + 1; i < CS_LOCALIZED_STRINGS + MAX_LOCALIZED_STRINGS; ++i)
        SV_SetConfigstring(i, "");
}

void HudElemMethod_SetShader(int entry)
{
    GameHudElem *e = HudElem_Self(entry);
    const int count = Scr_ParamCount();
    if (count != 1 && count != 3)
    {
        Scr_ThrowError("USAGE: <hudelem> setShader(\"materialname\"[, optional_width, optional_height]);");
        return;
    }
    // The material first, then its size.
    const int material = G_MaterialIndex(Scr_ReadParamString(0));
    const int width = HudElem_ReadSize(1);
    const int height = HudElem_ReadSize(2);
    // HudElem_SetShader makes the same checks, but doing them here ties the error to the width or
    // height argument.
    if (width < 0)
        return Scr_ParamError(1, "width %i < 0", width);
    if (height < 0)
        return Scr_ParamError(2, "height %i < 0", height);
    HudElem_Raise(HudElem_SetShader(e, material, width, height));
}

void HudElemMethod_SetTargetEnt(int entry)
{
    GameHudElem *e = HudElem_Self(entry);
    gentity *target = Scr_GetEntityArg(0);
    if (!target)
        return;
    // The target is stored even when the warning below is printed; the warning changes nothing in
    // the element.
    e->elem.targetEntNum = G_EntityNumber(target);
    if (!(target->svFlags & SVF_OBJECTIVE))
        Com_PrintWarningChannel(CON_CHANNEL_SERVER, "SetTargetEnt() called on a non-broadcasting entity, may not "
                                                    "show in client snapshots.");
}

void HudElemMethod_ClearTargetEnt(int entry)
{
    HudElem_Self(entry)->elem.targetEntNum = ENTITYNUM_NONE;
}

// The kind picks both the name shown in the usage error and the timer type in HudElem_SetTimer, so
// the names must keep the same order as those types.
void HudElem_TimerMethod(int entry, int kind)
{
    static const char *const names[] = {"setTimer", "setTimerUp", "setTenthsTimer", "setTenthsTimerUp"};
    GameHudElem *e = HudElem_Self(entry);
    if (Scr_ParamCount() != 1)
        return Scr_Error("USAGE: <hudelem> %s(time_in_seconds);\n", names[kind]);
    HudElem_Raise(HudElem_SetTimer(e, kind, Scr_ReadParamFloat(0)), 0);
}
void HudElemMethod_SetTimer(int entry) { HudElem_TimerMethod(entry, 0); }
void HudElemMethod_SetTimerUp(int entry) { HudElem_TimerMethod(entry, 1); }
void HudElemMethod_SetTenthsTimer(int entry) { HudElem_TimerMethod(entry, 2); }
void HudElemMethod_SetTenthsTimerUp(int entry) { HudElem_TimerMethod(entry, 3); }

void HudElem_ClockMethod(int entry, bool up)
{
    GameHudElem *e = HudElem_Self(entry);
    const int count = Scr_ParamCount();
    if (count != 3 && count != 5)
        return Scr_Error("USAGE: <hudelem> %s(time_in_seconds, total_clock_time_in_seconds, shadername[, width, "
                         "height]);\n",
                         up ? "setClockUp" : "setClock");
    // The times, then the material, then its size, each error against its
    // own argument.
    const float seconds = Scr_ReadParamFloat(0);
    const float total = Scr_ReadParamFloat(1);
    int param;
    // The times are checked before the material is looked up, so a call with bad times does not
    // register a material.
    if (const char *error = HudElem_CheckClockTimes(up, seconds, total, &param))
        return HudElem_Raise(error, param);
    const int material = G_MaterialIndex(Scr_ReadParamString(2));
    const int width = HudElem_ReadSize(3);
    const int height = HudElem_ReadSize(4);
    if (width < 0)
        return Scr_ParamError(3, "width %i < 0", width);
    if (height < 0)
        return Scr_ParamError(4, "height %i < 0", height);
    HudElem_Raise(HudElem_SetClock(e, up, seconds, total, material, width, height), 0);
}
void HudElemMethod_SetClock(int entry) { HudElem_ClockMethod(entry, false); }
void HudElemMethod_SetClockUp(int entry) { HudElem_ClockMethod(entry, true); }

void HudElemMethod_SetValue(int entry)
{
    HudElem_SetValue(HudElem_Self(entry), Scr_ReadParamFloat(0));
}

void HudElemMethod_SetWaypoint(int entry)
{
    GameHudElem *e = HudElem_Self(entry);
    // The second argument, the offscreen material, is optional and becomes index 0 when missing.
    const int material = Scr_ParamCount() > 1 ? G_MaterialIndex(Scr_ReadParamString(1)) : 0;
    HudElem_SetWaypoint(e, Scr_ReadParamInt(0), material);
}

void HudElemMethod_FadeOverTime(int entry)
{
    GameHudElem *e = HudElem_Self(entry);
    HudElem_Raise(HudElem_FadeOverTime(e, Scr_ReadParamFloat(0)), 0);
}

void HudElemMethod_ScaleOverTime(int entry)
{
    GameHudElem *e = HudElem_Self(entry);
    if (Scr_ParamCount() != 3)
        return Scr_ThrowError("hudelem scaleOverTime(time_in_seconds, new_width, new_height)");
    HudElem_Raise(HudElem_ScaleOverTime(e, Scr_ReadParamFloat(0), Scr_ReadParamInt(1), Scr_ReadParamInt(2)), 0);
}

void HudElemMethod_MoveOverTime(int entry)
{
    GameHudElem *e = HudElem_Self(entry);
    HudElem_Raise(HudElem_MoveOverTime(e, Scr_ReadParamFloat(0)), 0);
}

// The element stays allocated with its owner and team, and turns into an empty text with default
// position, colour and archived state.
void HudElemMethod_Reset(int entry)
{
    if (GameHudElem *e = HudElem_Self(entry))
        HudElem_SetDefaults(e);
}

void HudElemMethod_Destroy(int entry)
{
    HudElem_Destroy(HudElem_Self(entry));
}

void HudElemMethod_SetPulseFx(int entry)
{
    if (Scr_ParamCount() != 3)
        return Scr_ThrowError("USAGE: <hudelem> SetPulseFX( <speed>, <decayStart>, <decayDuration> );\n");
    GameHudElem *e = HudElem_Self(entry);
    int values[3];
    for (int i = 0; i < 3; ++i)
    {
        values[i] = Scr_ReadParamInt(i);
        if (values[i] < 0)
            return Scr_ParamError(i, "Time (%i) must be greater than zero.", values[i]);
    }
    // The result can be ignored: negative values are the only thing HudElem_SetPulseFx refuses,
    // and the loop above has already stopped on those.
    HudElem_SetPulseFx(e, values[0], values[1], values[2]);
}

// A wrong entity only prints a message. The script goes on and the element keeps its former type
// and contents.
void HudElemMethod_SetPlayerNameString(int entry)
{
    GameHudElem *e = HudElem_Self(entry);
    gentity *player = Scr_GetEntityArg(0);
    if (!player || !player->client)
    {
        Com_PrintChannel(CON_CHANNEL_PARSERSCRIPT,
                         "Invalid entity passed to hudelem setplayernamestring(), entity is not a client\n");
        return;
    }
    HudElem_ClearTypeSettings(e);
    e->elem.type = HE_TYPE_PLAYERNAME;
    // The player is stored by entity number in the float value field, after the clear that would
    // have reset it.
    e->elem.value = static_cast<float>(G_EntityNumber(player));
}

void HudElemMethod_SetMapNameString(int entry)
{
    GameHudElem *e = HudElem_Self(entry);
    const char *name = Scr_ReadParamString(0);
    if (!SV_MapFileExists(name))
    {
        Com_PrintChannel(CON_CHANNEL_PARSERSCRIPT,
                         "Invalid map name passed to hudelem setmapnamestring(), map not found\n");
        return;
    }
    // There is one string for the map name, so a later call with another map changes what all
    // elements of this type refer to.
    SV_SetConfigstring(CS_HUD_MAP_NAME, name);
    HudElem_ClearTypeSettings(e);
    e->elem.type = HE_TYPE_MAPNAME;
}

void HudElemMethod_SetGameTypeString(int entry)
{
    GameHudElem *e = HudElem_Self(entry);
    const char *name = Scr_ReadParamString(0);
    if (!G_IsGameTypeLoaded(name))
    {
        Com_PrintChannel(CON_CHANNEL_PARSERSCRIPT, "Invalid gametype '%s'\n", name);
        return;
    }
    SV_SetConfigstring(CS_HUD_GAME_TYPE, name);
    HudElem_ClearTypeSettings(e);
    // This type carries the index of its configstring in value, while the map name type leaves
    // value at zero.
    e->elem.value = static_cast<float>(CS_HUD_GAME_TYPE);
    e->elem.type = HE_TYPE_GAMETYPE;
}

struct HudElemMethodDef
{
    const char *name;
    HudElemMethod method;
};

// Names are in lower case and HudElem_FindMethod compares them exactly, so a new row needs a
// lower-case name and a matching HUDELEM_METHOD_COUNT.
const HudElemMethodDef s_methods[HUDELEM_METHOD_COUNT] = {
    {"settext", HudElemMethod_SetText},
    {"clearalltextafterhudelem", HudElemMethod_ClearAllTextAfterHudElem},
    {"setshader", HudElemMethod_SetShader},
    {"settargetent", HudElemMethod_SetTargetEnt},
    {"cleartargetent", HudElemMethod_ClearTargetEnt},
    {"settimer", HudElemMethod_SetTimer},
    {"settimerup", HudElemMethod_SetTimerUp},
    {"settenthstimer", HudElemMethod_SetTenthsTimer},
    {"settenthstimerup", HudElemMethod_SetTenthsTimerUp},
    {"setclock", HudElemMethod_SetClock},
    {"setclockup", HudElemMethod_SetClockUp},
    {"setvalue", HudElemMethod_SetValue},
    {"setwaypoint", HudElemMethod_SetWaypoint},
    {"fadeovertime", HudElemMethod_FadeOverTime},
    {"scaleovertime", HudElemMethod_ScaleOverTime},
    {"moveovertime", HudElemMethod_MoveOverTime},
    {"reset", HudElemMethod_Reset},
    {"destroy", HudElemMethod_Destroy},
    {"setpulsefx", HudElemMethod_SetPulseFx},
    {"setplayernamestring", HudElemMethod_SetPlayerNameString},
    {"setmapnamestring", HudElemMethod_SetMapNameString},
    {"setgametypestring", HudElemMethod_SetGameTypeString},
};
} // namespace

// On a match *name is redirected to the table's own string, which lives as long as the program, so
// the caller need not keep its copy. On a miss it returns null and leaves *name alone.
HudElemMethod HudElem_FindMethod(const char **name)
{
    for (const HudElemMethodDef &def : s_methods)
    {
        if (!strcmp(*name, def.name))
        {
            *name = def.name;
            return def.method;
        }
    }
    return nullptr;
}
