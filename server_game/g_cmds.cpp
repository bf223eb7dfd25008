// The client commands: the dispatcher and its table, the cheat rule, the
// cheat and inventory commands, following for spectators and the small
// informational commands. Replies are localization keys the client shows.
#include "server_game/g_cmds.h"

#include "server_game/g_client.h"
#include "server_game/g_combat.h"
#include "server_game/g_items.h"
#include "server_game/g_misc.h"
#include "server_game/g_player_anim.h"
#include "server_game/g_scr_main.h"
#include "server_game/g_taglink.h"
#include "server_game/g_weapon.h"

#include "player/bg_weapons.h"

#include "collision/cm_public.h"
#include "database/fs.h"
#include "universal/cmd.h"
#include "universal/com_error.h"
#include "universal/com_math.h"
#include "universal/com_print.h"
#include "universal/com_string.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr int MAX_COMMAND_NAME_ECHO = 63;
constexpr int MEANS_OF_DEATH_SUICIDE = 12;
// The menu names take 32 configstrings in a row, 1970 to 2001.
constexpr int CS_MENU_NAMES = 1970;
constexpr int MENU_NAME_COUNT = 32;
constexpr int ENT_FLAG_NOTARGET = 0x4;
} // namespace

// ---------------------------------------------------------------------------
// Replies and received text

void G_SanitizeReceivedText(char *text, bool keepKeyBytes)
{
    // Works in place, and each byte is replaced by one byte, so the length never changes. Double
    // quotes become apostrophes because a reply carries its text between double quotes.
    for (unsigned char *p = reinterpret_cast<unsigned char *>(text); *p; ++p)
    {
        // With keepKeyBytes set the two localization bytes stay. They lie below the blank and
        // would otherwise be blanked by the next test.
        if (keepKeyBytes && (*p == static_cast<unsigned char>(KEY_OPEN) || *p == static_cast<unsigned char>(KEY_ARG)))
            continue;
        if (*p < 0x20 || *p == 0x7F)
            *p = ' ';
        else if (*p == '"')
            *p = '\'';
    }
}

// Refuses a bad name instead of repairing it. An empty name passes, so G_GiveCommand turns that
// away before it asks.
bool G_IsSafeItemName(const char *name)
{
    if (strstr(name, ".."))
        return false;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p)
    {
        if (*p < 0x20 || *p == 0x7F || *p == '/' || *p == '\\')
            return false;
    }
    return true;
}

static void G_FormatReply(char *out, int size, const char *key, const char *argument)
{
    // Without an argument the reply is the bare key and no key byte is written.
    if (!argument)
    {
        snprintf(out, size, "%c \"%s\"", 'e', key);
        return;
    }
    // The client's tokenizer reads a backslash before the closing quote as a
    // quote in the text, and a cut reply would lose that quote: the argument
    // (a typed command name, the console's say) is cut to leave room for it
    // and ends in no backslash.
    char text[MAX_STRING_CHARS];
    // With size 1024 and a key of 25 characters, room is 994. The copy then holds at most 993
    // characters, and the whole reply takes 1023 bytes plus its terminator.
    const int room = size - static_cast<int>(strlen(key)) - 5; // e, blank, two quotes, the key byte
    // The lower bound of 1 still leaves space for a terminator, so a key that fills the buffer
    // gives an empty argument and not a negative size.
    I_strncpyz(text, std::clamp(room, 1, static_cast<int>(sizeof(text))), argument);
    I_DropTrailingBackslashes(text);
    snprintf(out, size, "%c \"%s%c%.*s\"", 'e', key, KEY_ARG, static_cast<int>(strlen(text)), text);
}

void G_SendReply(int clientNum, const char *key, const char *argument)
{
    char text[MAX_STRING_CHARS];
    G_FormatReply(text, sizeof(text), key, argument);
    SV_GameCommandToClient(clientNum, 0, text);
}

// Formats the text once and sends it to connected clients only; those still connecting are passed
// over.
void G_SendReplyToAll(const char *key, const char *argument)
{
    char text[MAX_STRING_CHARS];
    G_FormatReply(text, sizeof(text), key, argument);
    for (int i = 0; i < level.maxclients; ++i)
    {
        if (g_clients[i].sess.connected == CON_CONNECTED)
            SV_GameCommandToClient(i, 0, text);
    }
}

// Joins the command's words from first onward with single blanks. The result lies in one static
// buffer that the next call overwrites, so take the number out of it or copy it before calling
// again. If there are no such words the result is empty.
const char *G_JoinArgs(int first)
{
    static char joined[MAX_STRING_CHARS];
    int length = 0;
    joined[0] = 0;
    for (int i = first; i < Cmd_SvArgc(); ++i)
    {
        const char *word = Cmd_SvArg(i);
        const int wordLength = static_cast<int>(strlen(word));
        const int blank = length ? 1 : 0;
        // A word that does not fit ends the text whole instead of being cut, and later words are
        // not tried even if they are shorter.
        if (length + blank + wordLength > MAX_STRING_CHARS - 2)
            break;
        if (blank)
            joined[length++] = ' ';
        memcpy(joined + length, word, wordLength);
        length += wordLength;
        joined[length] = 0;
    }
    return joined;
}

// Sends the refusal itself, so a caller only has to return. The cheat setting is tested before
// health, so a dead player on a server without cheats hears about the cheats.
bool G_CheatCommandAllowed(gentity *entity)
{
    const int clientNum = G_EntityNumber(entity);
    if (!Dvar_ReadBoolByName("sv_cheats"))
    {
        G_SendReply(clientNum, "GAME_CHEATSNOTENABLED");
        return false;
    }
    if (entity->health <= 0)
    {
        G_SendReply(clientNum, "GAME_MUSTBEALIVECOMMAND");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Following

bool G_FollowCycle(gentity *entity, int direction)
{
    // Only a step of one either way is valid; anything else is a mistake in the calling code and
    // drops the level.
    if (direction != 1 && direction != -1)
        Com_Error(ERR_DROP, "Cmd_FollowCycle_f: bad dir %i", direction);
    GameClient *client = entity->client;
    // A spectator whose spectatorClient is set is already bound to a client and may not pick his
    // own.
    if (!client || client->sess.sessionState != SESS_STATE_SPECTATOR || client->sess.spectatorClient >= 0)
        return false;
    const int count = level.maxclients;
    if (count <= 0)
        return false;
    // The start is tried last, since the loop ends once it comes round to it. With four slots,
    // nobody followed and direction 1 the order is 1, 2, 3, 0. If the player already followed is
    // the only choice, he is kept and the result is true.
    const int start = client->sess.followClient >= 0 ? client->sess.followClient : 0;
    int candidate = start;
    do
    {
        // Adding count keeps the remainder from going negative: (0 - 1 + 4) % 4 is 3.
        candidate = (candidate + direction + count) % count;
        PlayerState ps;
        ClientState cs;
        // The order matters: cs is filled by the archive lookup, so its team may be read only
        // after that lookup succeeded.
        if (candidate != G_EntityNumber(entity) &&
            SV_GetArchivedClientInfo(candidate, client->sess.archiveTime, &ps, &cs) &&
            G_TeamMayBeWatched(client, cs.team))
        {
            client->sess.followClient = candidate;
            client->sess.sessionState = SESS_STATE_SPECTATOR;
            return true;
        }
    } while (candidate != start);
    return false;
}

// Ends following and turns the player state back into the spectator's own, with the camera a
// little behind and above the view he was watching.
void G_LeaveFollowMode(gentity *entity)
{
    GameClient *client = entity->client;
    if (!client)
        return;
    client->sess.spectatorClient = -1;
    client->sess.killCamEntity = -1;
    client->sess.followClient = -1;
    PlayerState &ps = client->ps;
    // The session fields are always reset, but the rest is done only while this bit is set. It is
    // cleared below, so a second call stops here.
    if (!(ps.otherFlags & 0x2))
        return;
    float eye[3];
    // The eye must be taken before the flags and the locked entity are cleared below, since
    // G_GetPlayerViewOrigin uses both to find a turret seat.
    G_GetPlayerViewOrigin(&ps, eye);
    float forward[3], up[3];
    Angles_ToVectors(ps.viewangles, forward, nullptr, up);
    float end[3];
    // The wanted spot lies 40 units back along the view and 10 units up from the eye.
    for (int i = 0; i < 3; ++i)
        end[i] = eye[i] - forward[i] * 40.0f + up[i] * 10.0f;
    const float mins[3] = {-8.0f, -8.0f, -8.0f};
    const float maxs[3] = {8.0f, 8.0f, 8.0f};
    TraceResult trace;
    // A box 16 units wide is swept to that spot, so the camera stops in front of a wall instead of
    // ending up inside it.
    G_TraceBox(&trace, eye, mins, maxs, end, G_EntityNumber(entity), 0x810011);
    float point[3];
    // The camera goes as far as the sweep got: a fraction of 0.5 puts it 20 units back and 5 up.
    for (int i = 0; i < 3; ++i)
        point[i] = eye[i] + (end[i] - eye[i]) * trace.fraction;
    ps.eFlags &= ~0x300;
    ps.pm_flags &= ~0x10010;
    ps.weapFlags &= ~0x40;
    ps.otherFlags &= ~0x2;
    ps.viewlocked = 0;
    ps.viewlocked_entNum = ENTITYNUM_NONE;
    // From here the state describes the spectator himself again, not the player he watched.
    ps.clientNum = G_EntityNumber(entity);
    ps.fWeaponPosFrac = 0.0f;
    Vec3_Copy(point, ps.origin);
    Vec3_Copy(point, entity->currentOrigin);
    entity->state.lerp.pos.trType = 0; // stationary
    Vec3_Copy(point, entity->state.lerp.pos.trBase);
    Vec3_Clear(entity->state.lerp.pos.trDelta);
    // The view is tilted 15 degrees down to make up for the raised camera.
    float angles[3] = {ps.viewangles[0] + 15.0f, ps.viewangles[1], ps.viewangles[2]};
    G_SetClientViewAngles(entity, angles);
    // G_SetClientViewAngles has just copied the tilted pitch to the entity. An entity that is not
    // attached to a parent is levelled again, while the view keeps its tilt.
    if (!G_TagLinkParent(entity))
        entity->currentAngles[0] = 0.0f;
    ps.shellshockIndex = 0;
    ps.shellshockTime = 0;
    ps.shellshockDuration = 0;
}

// ---------------------------------------------------------------------------
// Cheats

static void G_ToggleFlagCommand(gentity *entity, int flag, const char *onKey, const char *offKey)
{
    if (!G_CheatCommandAllowed(entity))
        return;
    // The flag is flipped first, so the reply names the new state.
    entity->flags ^= flag;
    G_SendReply(G_EntityNumber(entity), (entity->flags & flag) ? onKey : offKey);
}

static void G_ToggleMarkCommand(gentity *entity, int *mark, const char *onKey, const char *offKey)
{
    // The state here is an int in the client record and not an entity flag, so G_SpawnClient's
    // clearing of that record also switches it off.
    if (!G_CheatCommandAllowed(entity))
        return;
    *mark = !*mark;
    G_SendReply(G_EntityNumber(entity), *mark ? onKey : offKey);
}

// Health is kept twice, on the entity and in the player's stats, and both must be written
// together. The entity must have a client.
static void G_SetHealth(gentity *entity, int health)
{
    entity->health = health;
    entity->client->ps.stats[0] = health;
}

// Every registered weapon taken from the player with its ammo handling;
// true when the player held a weapon.
static bool G_TakeAllWeapons(PlayerState *ps)
{
    // Read before the loop, because taking the weapons may change what the player holds.
    const bool held = ps->weapon != 0;
    // Weapon 0 means no weapon, so indexes run from 1 up to and including the count.
    for (int weapon = 1; weapon <= BG_GetNumWeapons(); ++weapon)
        BG_TakePlayerWeapon(ps, weapon, true);
    return held;
}

// A weapon "give" may name: one already registered, one of the zones (an
// unknown name there registers nothing), or one with a weapon file. The file
// loader would hand any other name the default weapon under that name, and
// enough such names fill the weapon list, a drop that ends the level.
static bool G_IsGivableWeaponName(const char *name)
{
    if (BG_FindRegisteredWeapon(name) || BG_WeaponsComeFromAssets())
        return true;
    char path[MAX_OSPATH];
    const int written = snprintf(path, sizeof(path), "weapons/mp/%s", name);
    // A path that was cut to fit is refused, as it would name a different file. The weapon file
    // counts as present only if the open returns more than 0.
    return written > 0 && written < static_cast<int>(sizeof(path)) && FS_FOpenFileRead(path, nullptr) > 0;
}

// The item of a weapon spawned at the player and touched as a pickup.
static void G_GiveWeaponItem(gentity *entity, int weapon)
{
    gentity *item = G_Spawn();
    G_SetEntityOrigin(item, entity->currentOrigin);
    G_SpawnWeaponItem(weapon, item);
    item->active = 1;
    // The pickup may free the item, and its slot may then be used again. The count taken here lets
    // G_SameEntity tell whether the entity is still this item before it is released.
    const int reuse = item->reuseCount;
    const int offhand = BG_GetWeaponDef(weapon)->offhandClass;
    // The secondary offhand kind is chosen before the touch, so it already matches the weapon when
    // the pickup is handled.
    if (offhand == OFFHAND_FLASH)
        entity->client->ps.offhandSecondary = 1;
    else if (offhand == OFFHAND_SMOKE)
        entity->client->ps.offhandSecondary = 0;
    G_TouchItem(item, entity, 0);
    if (G_SameEntity(item, reuse))
    {
        item->active = 0;
        G_ReleaseEntity(item);
    }
}

static void G_GiveCommand(gentity *entity)
{
    if (!G_CheatCommandAllowed(entity))
        return;
    // The number is taken out before the next G_JoinArgs call overwrites the shared buffer. Text
    // that holds no number gives 0, which the branches below read as no amount given.
    const int amount = I_atoiSaturated(G_JoinArgs(2));
    char item[MAX_STRING_CHARS];
    // The item holds all the words, the amount too. That is why "ammo 50" is matched by its first
    // four letters, and why "all" matches only when no amount follows.
    I_strncpyz(item, sizeof(item), G_JoinArgs(1));
    if (!item[0])
        return;
    PlayerState *ps = &entity->client->ps;
    const bool all = !I_CompareNoCase(item, "all");
    if (all || !I_CompareNoCaseN(item, "health", 6))
    {
        // An amount is added to the current health without a cap at the maximum: 100 and "give
        // health 50" make 150. Without one, health goes to the maximum. The sum is made in double
        // and saturated, so a huge amount cannot overflow.
        G_SetHealth(entity, amount ? Double_ToIntSaturated(static_cast<double>(entity->health) + amount)
                                   : entity->client->sess.maxHealth);
        if (!all)
            return;
    }
    if (all || !I_CompareNoCase(item, "weapons"))
    {
        // Everything is taken first, so each weapon is handed out to a player who no longer has
        // it.
        G_TakeAllWeapons(ps);
        for (int weapon = 1; weapon <= BG_GetNumWeapons(); ++weapon)
            G_GivePlayerWeapon(weapon, ps, 0);
        if (!all)
            return;
    }
    if (all || !I_CompareNoCaseN(item, "ammo", 4))
    {
        // An amount goes to the weapon in hand alone. Without one, every registered weapon gets
        // 998.
        if (amount)
        {
            if (ps->weapon > 0)
                G_AddWeaponAmmo(ps, ps->weapon, ps->weaponModels[ps->weapon], amount, false);
        }
        else
        {
            for (int weapon = 1; weapon <= BG_GetNumWeapons(); ++weapon)
                G_AddWeaponAmmo(ps, weapon, ps->weaponModels[weapon], 998, false);
        }
        if (!all)
            return;
    }
    if (all)
        return;
    // Reached because "allammo" does not start with "ammo". It needs an amount and does nothing
    // without one.
    if (!I_CompareNoCaseN(item, "allammo", 7))
    {
        if (amount)
        {
            for (int weapon = 1; weapon <= BG_GetNumWeapons(); ++weapon)
                G_AddWeaponAmmo(ps, weapon, ps->weaponModels[weapon], amount, false);
        }
        return;
    }
    // Any other name is a weapon item, and its weapon file path is built from
    // it: path parts are refused before the lookup.
    if (!G_IsSafeItemName(item) || !G_IsGivableWeaponName(item))
        return;
    // The lookup may register a weapon that is not known yet, and it runs with the level marked as
    // initializing. The old value goes back before the item is spawned.
    const int wasInitializing = level.initializing;
    level.initializing = 1;
    const int weapon = G_FindItemWeapon(item, true);
    level.initializing = wasInitializing;
    // Index 0 means that no weapon was found.
    if (weapon)
        G_GiveWeaponItem(entity, weapon);
}

// Takes amount from the reserve of a weapon; what the reserve lacks comes out
// of the clip (not below 0) and the reserve is cleared.
static void G_TakeWeaponAmmo(PlayerState *ps, int weapon, int amount)
{
    const WeaponDef *def = BG_GetWeaponDef(weapon);
    int &reserve = ps->ammo[def->ammoIndex];
    int &clip = ps->ammoclip[def->clipIndex];
    // With 20 in reserve and 30 in the clip, taking 35 leaves the reserve at -15, so the clip
    // drops to 15 and the reserve to 0. Taking 60 empties both.
    reserve = Double_ToIntSaturated(static_cast<double>(reserve) - amount);
    if (reserve < 0)
    {
        clip += reserve;
        if (clip < 0)
            clip = 0;
        reserve = 0;
    }
}

static void G_TakeCommand(gentity *entity)
{
    if (!G_CheatCommandAllowed(entity))
        return;
    // Converted to a number before the next call fills the same buffer. The item below points into
    // that buffer, so nothing here may call G_JoinArgs again while the item is in use.
    const int amount = I_atoiSaturated(G_JoinArgs(2));
    const char *item = G_JoinArgs(1);
    if (!item[0])
        return;
    PlayerState *ps = &entity->client->ps;
    const bool all = !I_CompareNoCase(item, "all");
    if (all || !I_CompareNoCaseN(item, "health", 6))
    {
        const int health = Double_ToIntSaturated(static_cast<double>(entity->health) - amount);
        // Health never falls below 1 here, so this command cannot kill: 100 less 30 is 70, while
        // 100 less 200, or no amount at all, gives 1.
        G_SetHealth(entity, amount && health >= 1 ? health : 1);
        if (!all)
            return;
    }
    if (all || !I_CompareNoCase(item, "weapons"))
    {
        // The selection is cleared and the client told only if a weapon was in hand.
        if (G_TakeAllWeapons(ps))
        {
            ps->weapon = 0;
            G_SendWeaponSelectCommand(0, G_EntityNumber(entity));
        }
        if (!all)
            return;
    }
    if (all || !I_CompareNoCaseN(item, "ammo", 4))
    {
        if (amount)
        {
            if (ps->weapon > 0)
                G_TakeWeaponAmmo(ps, ps->weapon, amount);
        }
        else
        {
            // Without an amount, reserve and clip are emptied for every registered weapon and not
            // only for the one in hand.
            for (int weapon = 1; weapon <= BG_GetNumWeapons(); ++weapon)
            {
                const WeaponDef *def = BG_GetWeaponDef(weapon);
                ps->ammo[def->ammoIndex] = 0;
                ps->ammoclip[def->clipIndex] = 0;
            }
        }
        // "take all" ends here as well, since ammo is its last part.
        return;
    }
    if (!I_CompareNoCaseN(item, "allammo", 7) && amount)
    {
        // Weapons with the same ammoIndex draw on one reserve, which is therefore reduced once for
        // each of them.
        for (int weapon = 1; weapon <= BG_GetNumWeapons(); ++weapon)
            G_TakeWeaponAmmo(ps, weapon, amount);
    }
}

static void G_KillCommand(gentity *entity)
{
    // The session state is tested first, so a player who is not playing gets no reply at all.
    if (entity->client->sess.sessionState != SESS_STATE_PLAYING || !G_CheatCommandAllowed(entity))
        return;
    // The god flags go first so that they cannot stand in the way of the death. Health must be 0
    // before the death is handled.
    entity->flags &= ~(FL_GODMODE | FL_DEMI_GODMODE);
    G_SetHealth(entity, 0);
    // The death handling runs inside the server's animation context, which has to be cleared again
    // afterwards.
    G_SetupServerAnimContext();
    G_HandlePlayerDeath(entity, entity, entity, 100000, MEANS_OF_DEATH_SUICIDE, 0, nullptr, 0, 0);
    G_ClearCurrentAnimContext();
}

static void G_WhereCommand(gentity *entity)
{
    char text[64];
    // Three numbers of up to 11 characters with the brackets, blanks and newline make 38, so 64
    // bytes hold any position.
    snprintf(text, sizeof(text), "(%i %i %i)\n", Double_ToIntSaturated(entity->currentOrigin[0]),
             Double_ToIntSaturated(entity->currentOrigin[1]), Double_ToIntSaturated(entity->currentOrigin[2]));
    char reply[96];
    // The text has no localization key: the argument byte comes straight after the opening quote.
    snprintf(reply, sizeof(reply), "%c \"%c%s\"", 'e', KEY_ARG, text);
    SV_GameCommandToClient(G_EntityNumber(entity), 0, reply);
}

static void G_SetViewPosCommand(gentity *entity)
{
    const int clientNum = G_EntityNumber(entity);
    // Only the cheat setting is asked for here, not health, so G_CheatCommandAllowed is not used
    // and a dead player may move his view too.
    if (!Dvar_ReadBoolByName("sv_cheats"))
    {
        G_SendReply(clientNum, "GAME_CHEATSNOTENABLED");
        return;
    }
    // The words are numbers a player typed: one that is not a finite float
    // (nan, inf, 1e999) would carry into the move and the angle conversions.
    const int argc = Cmd_SvArgc();
    float words[6] = {};
    // The count includes the command itself: 4 means a position alone, 5 adds yaw and 6 adds
    // pitch. Words left out stay 0.
    bool usable = argc >= 4 && argc <= 6;
    for (int i = 1; usable && i < argc; ++i)
    {
        words[i] = static_cast<float>(atof(Cmd_SvArg(i)));
        usable = std::isfinite(words[i]);
    }
    if (!usable)
    {
        G_SendReply(clientNum, "GAME_USAGE", ": setviewpos x y z yaw");
        return;
    }
    const PlayerState &ps = entity->client->ps;
    // The typed height is meant for the eye, while the move takes the feet. With a view height of
    // 60, a typed z of 100 gives an origin at 40.
    const float origin[3] = {words[1], words[2], words[3] - ps.viewHeightCurrent};
    // Yaw is typed before pitch, but the angles hold pitch first, so the two words change places.
    const float angles[3] = {words[5], words[4], 0.0f};
    G_MovePlayerTo(entity, origin, angles);
}

// ---------------------------------------------------------------------------
// Menus and information

static void G_MenuResponseCommand(gentity *entity)
{
    // With any other number of words the scripts are still notified, with an empty menu name and
    // the response "bad".
    char menu[MAX_STRING_CHARS] = "";
    char response[MAX_STRING_CHARS] = "bad";
    if (Cmd_SvArgc() == 4)
    {
        // Both numbers are read wide: a long run of digits never wraps round
        // to the server id or to a menu's position.
        if (I_strtoll(Cmd_SvArg(1), nullptr, 10) != Dvar_ReadIntByName("sv_serverId"))
            return;
        const char *index = Cmd_SvArg(2);
        const long long number = I_strtoll(index, nullptr, 10);
        // A number from 0 to 31 is a position in the menu list: "5" reads configstring 1975.
        // Anything else, such as "40", "-3" or a plain name, is passed on as the menu's name.
        if (index[0] >= '0' && index[0] <= '9' && number >= 0 && number < MENU_NAME_COUNT)
            SV_GetConfigstring(CS_MENU_NAMES + static_cast<int>(number), menu, sizeof(menu));
        else
            I_strncpyz(menu, sizeof(menu), index);
        Cmd_SvArgCopy(3, response, sizeof(response));
    }
    Scr_NotifyEntityNamed(G_EntityNumber(entity), "menuresponse", SCR_NOTIFY_NO_ENTITY, menu, response);
}

static void G_UnknownCommand(gentity *entity, const char *name)
{
    char echo[MAX_COMMAND_NAME_ECHO + 1];
    int length = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p && length < MAX_COMMAND_NAME_ECHO;
         ++p)
    {
        // Unprintable bytes and quotes are left out and not replaced, and they do not count toward
        // the 63 characters.
        if (*p >= 0x20 && *p != 0x7F && *p != '"')
            echo[length++] = static_cast<char>(*p);
    }
    echo[length] = 0;
    G_SendReply(G_EntityNumber(entity), "GAME_UNKNOWNCLIENTCOMMAND", echo);
}

// ---------------------------------------------------------------------------
// The dispatcher

namespace
{
// A handler may use the entity's client without a test, since G_DispatchClientCommand turns away
// entities that have none.
typedef void (*ClientCommandFunc)(gentity *entity);

// A player's chat text loses every control byte here, the key bytes too:
// typed text must not make the clients look up keys of its choosing.
void G_SayFromClient(gentity *entity, int mode)
{
    if (Cmd_SvArgc() < 2)
        return;
    char text[MAX_STRING_CHARS];
    // Copied out of the shared buffer, because the text is changed in place and must last through
    // the broadcast.
    I_strncpyz(text, sizeof(text), G_JoinArgs(1));
    G_SanitizeReceivedText(text);
    G_BroadcastChat(text, entity, mode);
}
void Cmd_Say(gentity *entity)
{
    G_SayFromClient(entity, CHAT_MODE_ALL);
}
void Cmd_SayTeam(gentity *entity)
{
    G_SayFromClient(entity, CHAT_MODE_TEAM);
}
void Cmd_God(gentity *e)
{
    G_ToggleFlagCommand(e, FL_GODMODE, "GAME_GODMODE_ON", "GAME_GODMODE_OFF");
}
void Cmd_DemiGod(gentity *e)
{
    G_ToggleFlagCommand(e, FL_DEMI_GODMODE, "GAME_DEMI_GODMODE_ON", "GAME_DEMI_GODMODE_OFF");
}
void Cmd_NoTarget(gentity *e)
{
    G_ToggleFlagCommand(e, ENT_FLAG_NOTARGET, "GAME_NOTARGETON", "GAME_NOTARGETOFF");
}
void Cmd_Noclip(gentity *e)
{
    // The address is formed before the cheat check runs, so this relies on the dispatcher having
    // made sure of a client.
    G_ToggleMarkCommand(e, &e->client->noclip, "GAME_NOCLIPON", "GAME_NOCLIPOFF");
}
void Cmd_Ufo(gentity *e)
{
    G_ToggleMarkCommand(e, &e->client->ufo, "GAME_UFOON", "GAME_UFOOFF");
}
void Cmd_FollowNext(gentity *e)
{
    G_FollowCycle(e, 1);
}
void Cmd_FollowPrev(gentity *e)
{
    G_FollowCycle(e, -1);
}
void Cmd_EntityCount(gentity *)
{
    // The count is printed on the server and nothing is sent to the player, not even a refusal
    // when cheats are off.
    if (Dvar_ReadBoolByName("sv_cheats"))
        Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "entity count = %i\n", level.num_entities);
}
void Cmd_PrintEntities(gentity *)
{
    G_PrintEntityList();
}

// One row of the command table: the word a client sends and the handler it runs.
struct ClientCommand
{
    const char *name;
    ClientCommandFunc run;
};

// In this order; after "score" nothing more runs in intermission.
const ClientCommand s_clientCommands[] = {
    {"say", Cmd_Say},
    {"say_team", Cmd_SayTeam},
    {"score", G_SendScoreboardMessage},
    {"mr", G_MenuResponseCommand},
    {"give", G_GiveCommand},
    {"take", G_TakeCommand},
    {"god", Cmd_God},
    {"demigod", Cmd_DemiGod},
    {"notarget", Cmd_NoTarget},
    {"noclip", Cmd_Noclip},
    {"ufo", Cmd_Ufo},
    {"kill", G_KillCommand},
    {"follownext", Cmd_FollowNext},
    {"followprev", Cmd_FollowPrev},
    {"where", G_WhereCommand},
    {"callvote", G_CallVoteCommand},
    {"vote", G_VoteCommand},
    {"setviewpos", G_SetViewPosCommand},
    {"entitycount", Cmd_EntityCount},
    {"printentities", Cmd_PrintEntities},
};
// This is the index of "mr". A row added or removed above that point must change this number with
// it.
constexpr int FIRST_PLAYING_COMMAND = 3; // after "score"
} // namespace

// Finds the command by its first word, ignoring letter case, and runs the first row that matches.
// A number outside the client slots or a slot without a client is ignored.
void G_DispatchClientCommand(int clientNum)
{
    if (clientNum < 0 || clientNum >= MAX_GAME_CLIENTS)
        return;
    gentity *entity = &g_entities[clientNum];
    if (!entity->client)
        return;
    char name[MAX_STRING_CHARS];
    Cmd_SvArgCopy(0, name, sizeof(name));
    const int count = static_cast<int>(sizeof(s_clientCommands) / sizeof(s_clientCommands[0]));
    for (int i = 0; i < count; ++i)
    {
        // The comparison gives 0 for equal names, so any other result moves on to the next row.
        if (I_CompareNoCase(name, s_clientCommands[i].name))
            continue;
        // In intermission only "say", "say_team" and "score" still run. The other commands end
        // here without a reply.
        if (i >= FIRST_PLAYING_COMMAND && entity->client->ps.pm_type == PM_INTERMISSION)
            return;
        s_clientCommands[i].run(entity);
        return;
    }
    // Unknown commands are dropped silently in intermission too; otherwise the player is told the
    // name was not known.
    if (entity->client->ps.pm_type == PM_INTERMISSION)
        return;
    G_UnknownCommand(entity, name);
}
