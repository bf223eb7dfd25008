// Hud elements: the pool of elements that game-type scripts create for every
// client, one client or one team, their 19 script fields and 22 methods, and
// the per-frame copy of what each client may see into its player state
// (whose delta coding carries them to the client game). Owns the pool.
#pragma once

#include "server_game/g_local.h"

// 1024 elements; index order is allocation order and the element's script
// object number.
constexpr int HUDELEM_POOL_SIZE = 1024;
constexpr int HUDELEM_CLIENT_ALL = ENTITYNUM_NONE; // owner of elements for every client
// Lists of G_UpdateHudElemsToClient.
constexpr int HUDELEM_LIST_ARCHIVAL = 0x1;
constexpr int HUDELEM_LIST_CURRENT = 0x2;
// The script object class of hud elements.
constexpr int HUDELEM_OBJECT_CLASS = 1;
constexpr int HUDELEM_SCRIPT_FIELD_COUNT = 19;
constexpr int HUDELEM_METHOD_COUNT = 22;

// Element types (hudelem::type); 0 is a free entry. Clients read these numbers.
enum HudElemType
{
    HE_TYPE_FREE = 0,
    HE_TYPE_TEXT = 1,
    HE_TYPE_VALUE = 2,
    HE_TYPE_PLAYERNAME = 3,
    HE_TYPE_MAPNAME = 4,
    HE_TYPE_GAMETYPE = 5,
    HE_TYPE_MATERIAL = 6,
    HE_TYPE_TIMER_DOWN = 7,
    HE_TYPE_TIMER_UP = 8,
    HE_TYPE_TENTHS_TIMER_DOWN = 9,
    HE_TYPE_TENTHS_TIMER_UP = 10,
    HE_TYPE_CLOCK_DOWN = 11,
    HE_TYPE_CLOCK_UP = 12,
    HE_TYPE_WAYPOINT = 13,
};

// The widest values the wire fields carry: sizes 10 bits, the pulse letter
// time 12 bits, the pulse decay times 16 bits; the font scale is coded in 5
// bits of (scale - 1.4) x 10, so 4.5 is the largest it shows.
constexpr int HUDELEM_MAX_SIZE = 1023;
constexpr int HUDELEM_MAX_FX_LETTER_TIME = 4095;
constexpr int HUDELEM_MAX_FX_DECAY_TIME = 65535;
constexpr float HUDELEM_MIN_FONT_SCALE = 1.4f;
constexpr float HUDELEM_MAX_FONT_SCALE = 4.6f;
constexpr float HUDELEM_MAX_WIRE_FONT_SCALE = 4.5f;
// Pulse sound ids run 1..31.
constexpr int HUDELEM_PULSE_IDS = 32;

struct GameHudElem
{
    hudelem elem;
    int clientNum; // owning client's entity number, HUDELEM_CLIENT_ALL for every client
    int team;      // 0 every team, else the team that sees it
    int archived;  // 1: the archival list (seen through spectating and the kill cam), 0: the current one
};

extern GameHudElem g_hudElems[HUDELEM_POOL_SIZE];

// The first free entry with its defaults, owner and team; null when full.
GameHudElem *HudElem_Alloc(int clientNum, int team);
void HudElem_Destroy(GameHudElem *element);
void HudElem_FreeForClient(int clientEntityNumber);
void HudElem_FreeAll();
void HudElem_SetDefaults(GameHudElem *element);
void HudElem_ClearTypeSettings(GameHudElem *element);
inline int HudElem_Index(const GameHudElem *element)
{
    return static_cast<int>(element - g_hudElems);
}

// Copies what the client may see into its player state's lists.
void G_UpdateHudElemsToClient(GameClient *client, int clientEntityNumber, int lists);

// The operations behind the script fields and methods. Each returns null
// when it took effect, else the script error text (valid until the next
// call); stored values are held to what the wire carries, with a warning.
const char *HudElem_SetFontScale(GameHudElem *element, float scale);
const char *HudElem_SetEnumField(GameHudElem *element, int field, const char *name);
const char *HudElem_EnumFieldName(const GameHudElem *element, int field);
void HudElem_SetColorField(GameHudElem *element, bool glow, const float *rgb);
void HudElem_SetAlphaField(GameHudElem *element, bool glow, float alpha);
void HudElem_SetFlagField(GameHudElem *element, int flag, int value);
void HudElem_SetArchived(GameHudElem *element, int value);
// Timers: kind 0 settimer, 1 settimerup, 2 settenthstimer, 3 settenthstimerup.
const char *HudElem_SetTimer(GameHudElem *element, int kind, float seconds);
const char *HudElem_SetClock(GameHudElem *element, bool up, float seconds, float totalSeconds, int material,
                             int width, int height);
const char *HudElem_SetShader(GameHudElem *element, int material, int width, int height);
void HudElem_SetValue(GameHudElem *element, float value);
void HudElem_SetText(GameHudElem *element, int textIndex);
void HudElem_SetWaypoint(GameHudElem *element, int flag, int offscreenMaterial);
const char *HudElem_FadeOverTime(GameHudElem *element, float seconds);
const char *HudElem_ScaleOverTime(GameHudElem *element, float seconds, int width, int height);
const char *HudElem_MoveOverTime(GameHudElem *element, float seconds);
const char *HudElem_SetPulseFx(GameHudElem *element, int speed, int decayStart, int decayDuration);
// Milliseconds of a timer's seconds (any fraction of a millisecond counts
// whole) and of a fade, scale or move.
int HudElem_TimerMsec(float seconds);
int HudElem_TransitionMsec(float seconds);

// Script access: fields by index, methods by name, the creation functions.
void G_AddHudElemScriptFields();
void Scr_SetHudElemField(int entry, int field);
void Scr_GetHudElemField(int entry, int field);
typedef void (*HudElemMethod)(int entry);
HudElemMethod HudElem_FindMethod(const char **name);
void GScr_NewHudElem();
void GScr_NewClientHudElem();
void GScr_NewTeamHudElem();
