// Game script loading and the code callbacks; see g_scr_main.h.
#include "server_game/g_scr_main.h"
#include "server_game/g_player_anim.h"

#include "player/bg_weapons.h"
#include "script/scr_animtree.h"
#include "script/scr_builtins.h"
#include "script/scr_canonical.h"
#include "script/scr_compiler.h"
#include "script/scr_entity.h"
#include "script/scr_variable.h"
#include "server_game/g_combat.h"
#include "server_game/g_hudelem.h"
#include "server_game/g_local.h"
#include "server_game/g_scr_builtins.h"
#include "server_game/g_scr_common.h"
#include "server_game/g_scr_conststrings.h"
#include "server_game/g_scr_fields.h"
#include "server_game/g_scr_gametypes.h"
#include "server_game/g_spawn.h"
#include "universal/com_error.h"
#include "universal/com_main.h"
#include "universal/com_memory.h"
#include "universal/com_string.h"
#include "universal/dvar.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// Size of a script path with its terminating zero, so 63 characters are usable.
// "maps/mp/gametypes/" takes 18 of them, which leaves 45 for the game type's name; "maps/mp/"
// takes 8 and leaves 55 for the map's.
constexpr int SCRIPT_NAME_SIZE = 64;
constexpr const char *CALLBACK_SCRIPT = "maps/mp/gametypes/_callbacksetup";
constexpr const char *EXTRA_FIELDS_FOLDER = "zizezed";

// Indexed by GameCallback, so the labels must stay in the order of that enum. They serve twice: to
// look up the handles at load time and as the event names G_RunPlayerCallback gives the hook.
const char *const kCallbackLabels[GCB_COUNT] = {
    "CodeCallback_StartGameType", "CodeCallback_PlayerConnect", "CodeCallback_PlayerDisconnect",
    "CodeCallback_PlayerDamage",  "CodeCallback_PlayerKilled",  "CodeCallback_PlayerLastStand",
};

// Entry points found in the loaded scripts. A handle of 0 means there is none, and the code that
// runs one tests for that first. The handles hold only while the scripts are loaded, so the whole
// struct is cleared before a new load and after the release.
struct GameScriptHandles
{
    ScrFunctionHandle deleteMain;
    ScrFunctionHandle initStructs;
    ScrFunctionHandle createStruct;
    ScrFunctionHandle gameTypeMain;
    ScrFunctionHandle levelMain;
    ScrFunctionHandle callbacks[GCB_COUNT];
};
GameScriptHandles s_handles;
// True from G_StartLevelScripts until G_ShutdownLevelScripts, so the level objects are neither set
// up twice nor shut down without having been set up.
bool s_levelObjects;
GameScriptEventHook s_scriptEventHook;

void LoadScriptOrDrop(const char *name)
{
    // The "\x15" stands in a literal of its own because the C of "Could" is a hex digit and would
    // otherwise be read as part of the escape.
    if (!Scr_LoadScriptByName(name))
        Com_Error(ERR_DROP, "\x15" "Could not find script '%s'", name);
}

// For labels the game cannot run without. Com_Error with ERR_DROP leaves the load, so a caller
// that gets a handle back need not test it.
ScrFunctionHandle FindLabelOrDrop(const char *script, const char *label)
{
    const ScrFunctionHandle handle = Scr_LookupFunctionHandle(script, label);
    if (!handle)
        Com_Error(ERR_DROP, "\x15" "Could not find label '%s' in script '%s'", label, script);
    return handle;
}

// A script path of "prefix" and a name; a name that does not fit is kept
// whole so that the load reports it as not found.
void ScriptPath(char *out, const char *prefix, const char *name, bool *fits)
{
    // snprintf returns the length the whole path would have had, not what it wrote. "maps/mp/"
    // with a name of 55 characters gives 63 and fits; with 56 it gives 64, the last character is
    // cut and fits becomes false.
    const int written = snprintf(out, SCRIPT_NAME_SIZE, "%s%s", prefix, name);
    *fits = written >= 0 && written < SCRIPT_NAME_SIZE;
}

// Gives back the reference that comes with a started thread, since nothing here waits for the
// thread or reads its result. An id of 0 means there is no reference to release.
void ReleaseThread(ScrVarId thread)
{
    if (thread)
        Scr_ReleaseObjectRef(thread);
}

// Tolerates a handle of 0, which G_StartLevelScripts relies on: a map without a script leaves
// levelMain at 0.
void RunLevelEntry(ScrFunctionHandle handle)
{
    if (handle)
        ReleaseThread(Scr_RunLevelThread(handle));
}

// Does not test the handle, unlike RunLevelEntry; callers do that before they push arguments.
// argCount must equal the number of values pushed just before the call.
void RunEntityCallback(ScrFunctionHandle handle, gentity *self, int argCount)
{
    ReleaseThread(Scr_RunEntityThread(handle, Scr_EntityRef(SCR_CLASS_ENTITY, G_EntityNumber(self)), argCount));
}

// Pushes exactly one value in either case, so the fixed argument counts of the callers stay right
// when there is no entity. The other helpers that push a value or a substitute keep the same rule.
void PushEntityOrUndefined(gentity *entity)
{
    if (entity)
        Scr_PushEntity(entity);
    else
        Scr_PushResultUndefined();
}

void PushVectorOrUndefined(const float *v)
{
    if (v)
        Scr_PushResultVector(v);
    else
        Scr_PushResultUndefined();
}

// A means of death without a constant string still reaches the script as text, "badMOD", so the
// argument is a string in both cases.
void PushMeansOfDeath(int meansOfDeath)
{
    if (const ScrStringId id = G_MeansOfDeathConstString(meansOfDeath))
        Scr_PushResultStringId(id);
    else
        Scr_PushResultString("badMOD");
}

void PushHitLocation(int hitLocation)
{
    if (const ScrStringId id = G_HitLocationScriptString(hitLocation))
        Scr_PushResultStringId(id);
    else
        Scr_PushResultString("none");
}

// The index goes straight to BG_GetWeaponDef and the result is dereferenced, so it must be one
// that has a weapon definition. A definition without a name is pushed as an empty string.
void PushWeaponName(int weapon)
{
    const char *name = BG_GetWeaponDef(weapon)->internalName;
    Scr_PushResultString(name ? name : "");
}

// Turns numbers outside the entity array into null, which the push helpers then pass on as
// undefined: -1 and MAX_GENTITIES both give null, while 0 gives the first entity.
gentity *EntityOrNull(int number)
{
    return number >= 0 && number < MAX_GENTITIES ? &g_entities[number] : nullptr;
}

// The map's text for a declared field, converted by the field's type.
ScrValue DeclaredFieldValue(int type, const char *text)
{
    // Starts zeroed; each case then sets the type together with the matching union member. Numbers
    // are read leniently, as atof and atoi do: "12abc" becomes 12 and text without a number
    // becomes 0.
    ScrValue value = {};
    switch (type)
    {
    case SCR_FLOAT:
        value.type = SCR_FLOAT;
        value.u.f = static_cast<float>(atof(text));
        break;
    case SCR_INT:
        value.type = SCR_INT;
        value.u.i = atoi(text);
        break;
    case SCR_VECTOR:
    {
        // The zeros stand in for components the text lacks: "10 20" gives (10, 20, 0), and text
        // that is no number gives (0, 0, 0).
        float v[3] = {0, 0, 0};
        sscanf(text, "%f %f %f", &v[0], &v[1], &v[2]);
        value.type = SCR_VECTOR;
        value.u.u = Scr_NewVector(v);
        break;
    }
    // Types other than float, int and vector are kept as text, so no declared field is dropped for
    // its type.
    default:
        value.type = SCR_STRING;
        value.u.u = Scr_InternText(text);
        break;
    }
    return value;
}

void SetDeclaredField(ScrVarId object, int name, int type, const char *text)
{
    // Tested before the conversion, because DeclaredFieldValue may create a vector or intern a
    // string, which would be wasted without an object to hold it.
    if (!object)
        return;
    ScrValue value = DeclaredFieldValue(type, text);
    Scr_AssignObjectField(object, static_cast<ScrVarName>(name), &value);
}

// The script event observer sees each notify and callback by its texts.
void Observe(int entityNumber, const char *name, int paramEntity, const char *param0, const char *param1)
{
    if (s_scriptEventHook)
        s_scriptEventHook(entityNumber, name, paramEntity, param0, param1);
}
} // namespace

// ---------------------------------------------------------------------------
// Loading

void GScr_LoadGameTypeScript()
{
    // The game type is required, unlike the level script: a path that is too long, a missing
    // script or a missing "main" each drops the load. The length is tested before loading so that
    // a cut path cannot name some other script.
    char path[SCRIPT_NAME_SIZE];
    bool fits;
    char gameType[GAMETYPE_NAME_SIZE];
    I_strncpyz(gameType, sizeof(gameType), Dvar_ReadStringByName("g_gametype"));
    ScriptPath(path, "maps/mp/gametypes/", gameType, &fits);
    if (!fits)
        Com_Error(ERR_DROP, "\x15" "Could not find script '%s%s'", "maps/mp/gametypes/", gameType);
    LoadScriptOrDrop(path);
    s_handles.gameTypeMain = FindLabelOrDrop(path, "main");
    for (int i = 0; i < GCB_COUNT; ++i)
    {
        LoadScriptOrDrop(CALLBACK_SCRIPT);
        // Every callback label must exist in the callback script, even if its function does
        // nothing, since a missing one drops the load.
        s_handles.callbacks[i] = FindLabelOrDrop(CALLBACK_SCRIPT, kCallbackLabels[i]);
    }
}

// The level script is optional. With an empty map name, a path that is too long, no such script or
// no "main" in it, levelMain stays 0 and RunLevelEntry later skips it.
void GScr_LoadLevelScript()
{
    const Dvar *mapname = Dvar_DeclareString("mapname", "", DVAR_SERVERINFO | DVAR_READONLY, "The current map name");
    char path[SCRIPT_NAME_SIZE];
    bool fits;
    ScriptPath(path, "maps/mp/", mapname->current.string, &fits);
    s_handles.levelMain = 0;
    if (fits && mapname->current.string[0] && Scr_LoadScriptByName(path))
        s_handles.levelMain = Scr_LookupFunctionHandle(path, "main");
}

void GScr_LoadFields()
{
    // Fresh arrays: the field ids of an earlier pass name other strings now.
    Scr_ShutdownClassArrays();
    Scr_InitClassArrays();
    // The index in g_entityFields becomes the field's id, so the order of that table decides the
    // ids.
    for (int i = 0; i < ENTITY_FIELD_COUNT; ++i)
        Scr_AddClassField(SCR_CLASS_ENTITY, g_entityFields[i].name, i);
    G_AddClientScriptFields();
    G_AddHudElemScriptFields();
    // The dvar system is asked first, so useFastFile is read only once dvars exist; without them
    // the fields come from the folder. Both branches use the same folder name and extension.
    if (Dvar_IsInitialized() && Dvar_ReadBoolByName("useFastFile"))
        Scr_AddFieldsFromKeysFile(EXTRA_FIELDS_FOLDER, "txt");
    else
        Scr_AddFieldsFromFolder(EXTRA_FIELDS_FOLDER, "txt");
}

// Runs one whole load pass. The order matters: the handles are cleared first, so a drop halfway
// leaves zeros and not handles into released scripts, and all loading and label lookups lie
// between Scr_BeginLoadScripts and Scr_FinishLoadScripts.
void GScr_LoadScripts()
{
    G_AddEntityScriptFields();
    s_handles = GameScriptHandles{};
    Scr_BeginLoadScripts();
    // Beginning the pass releases the strings of the scripts before, the
    // constant strings among them.
    G_InitScriptConstStrings();
    LoadScriptOrDrop("codescripts/delete");
    s_handles.deleteMain = FindLabelOrDrop("codescripts/delete", "main");
    LoadScriptOrDrop("codescripts/struct");
    s_handles.initStructs = FindLabelOrDrop("codescripts/struct", "initstructs");
    s_handles.createStruct = FindLabelOrDrop("codescripts/struct", "createstruct");
    GScr_LoadGameTypeScript();
    GScr_LoadLevelScript();
    GScr_LoadFields();
    Scr_FinishLoadScripts();
}

// Drops only the class field arrays. The scripts themselves are released by Scr_ReleaseScripts,
// which G_ShutdownLevelScripts calls right after this.
void GScr_FreeScripts()
{
    Scr_ShutdownClassArrays();
}

// Gives 0 until a load has found the callbacks and again after they are freed. The argument is not
// range checked and must be below GCB_COUNT.
ScrFunctionHandle GScr_CallbackHandle(GameCallback which)
{
    return s_handles.callbacks[which];
}

// The scripts come first because they name the animation trees that are built afterwards.
void G_LoadGameScriptsAndAnims()
{
    GScr_LoadScripts();
    // The player animations add their names to "multiplayer" and build that
    // tree themselves; only then are the other trees the scripts name built
    // (and "multiplayer" too when there are no player animations), so every
    // tree has all its references before it is laid out.
    G_LoadPlayerAnimations();
    Scr_PreloadAnimTrees(SCR_SERVER_ANIM_USER, Hunk_Alloc);
    Scr_CloseAnimTreePass();
}

// Needs the handles from GScr_LoadScripts. It can run again after G_ShutdownLevelScripts(false),
// which keeps the scripts and their handles.
void G_StartLevelScripts()
{
    if (!s_levelObjects)
    {
        Scr_InitLevelObjects();
        s_levelObjects = true;
    }
    // Until the server's first step after the level's start, a loop that
    // runs long is only warned of: spawning a level may take a while.
    Scr_SetLevelStartup(true);
    // The persistent "game" array lives from the first level on.
    if (!Scr_GameVariable())
        Scr_SetGameVariable(Scr_AllocAnonVariable());
    // The structs are spawned before any entry point runs, so the scripts find them in place. The
    // game type's main then goes before the level's, and the start callback comes last, after both
    // have run up to their first wait.
    G_SpawnScriptStructs();
    RunLevelEntry(s_handles.gameTypeMain);
    RunLevelEntry(s_handles.levelMain);
    RunLevelEntry(s_handles.callbacks[GCB_START_GAME_TYPE]);
}

// With freeScripts false only the level's objects go, and the loaded scripts can start the next
// level. With true the animation trees, field arrays and scripts go too, and the handles are
// zeroed so that later callbacks return early and do not run freed code.
void G_ShutdownLevelScripts(bool freeScripts)
{
    Scr_FreeDetachedEntities();
    if (s_levelObjects)
    {
        Scr_ShutdownLevelObjects(freeScripts);
        s_levelObjects = false;
    }
    if (!freeScripts)
        return;
    G_FreePlayerAnimTrees();
    GScr_FreeScripts();
    Scr_ReleaseScripts();
    s_handles = GameScriptHandles{};
}

// The result has two meanings: for GSCR_STRUCT_INIT it is 1 if the script was run, otherwise it is
// the id of the object that createstruct made. In both cases 0 means that the script function is
// not loaded.
uint16_t G_RunStructScript(GameStructScript which)
{
    if (which == GSCR_STRUCT_INIT)
    {
        if (!s_handles.initStructs)
            return 0;
        RunLevelEntry(s_handles.initStructs);
        return 1;
    }
    if (!s_handles.createStruct)
        return 0;
    return Scr_RunLevelThreadForObject(s_handles.createStruct);
}

void G_RunDeleteScript(gentity *entity)
{
    // The direct release tests inUse, so an entity that is already free is not released a second
    // time.
    if (!s_handles.deleteMain)
    {
        // No scripts loaded (a level started without them): what the
        // script does.
        if (entity->inUse)
            G_ReleaseEntity(entity);
        return;
    }
    RunEntityCallback(s_handles.deleteMain, entity, 0);
}

// ---------------------------------------------------------------------------
// Callbacks

void Scr_PlayerDamage(gentity *self, gentity *inflictor, gentity *attacker, int damage, int damageFlags,
                      int meansOfDeath, int weapon, const float *point, const float *direction, int hitLocation,
                      int timeOffset)
{
    // Handle and script state are tested before the first push, so an early return leaves no
    // arguments behind for a later call.
    const ScrFunctionHandle handle = s_handles.callbacks[GCB_PLAYER_DAMAGE];
    if (!handle || !Scr_LevelScriptsActive())
        return;
    // Arguments are pushed from last to first, ending with the inflictor. The count of 10 must
    // change with any push added or removed here.
    Scr_PushResultInt(timeOffset);
    PushHitLocation(hitLocation);
    PushVectorOrUndefined(direction);
    PushVectorOrUndefined(point);
    PushWeaponName(weapon);
    PushMeansOfDeath(meansOfDeath);
    Scr_PushResultInt(damageFlags);
    Scr_PushResultInt(damage);
    PushEntityOrUndefined(attacker);
    PushEntityOrUndefined(inflictor);
    RunEntityCallback(handle, self, 10);
}

// Differs from the damage callback in its arguments: it has no damage flags and no hit point, but
// adds the length of the death animation, which makes 9.
void Scr_PlayerKilled(gentity *self, gentity *inflictor, gentity *attacker, int damage, int meansOfDeath, int weapon,
                      const float *direction, int hitLocation, int timeOffset, int deathAnimDuration)
{
    const ScrFunctionHandle handle = s_handles.callbacks[GCB_PLAYER_KILLED];
    if (!handle || !Scr_LevelScriptsActive())
        return;
    Scr_PushResultInt(deathAnimDuration);
    Scr_PushResultInt(timeOffset);
    PushHitLocation(hitLocation);
    PushVectorOrUndefined(direction);
    PushWeaponName(weapon);
    PushMeansOfDeath(meansOfDeath);
    Scr_PushResultInt(damage);
    PushEntityOrUndefined(attacker);
    PushEntityOrUndefined(inflictor);
    RunEntityCallback(handle, self, 9);
}

void Scr_PlayerLastStand(gentity *self, gentity *inflictor, gentity *attacker, int damage, int meansOfDeath,
                         int weapon, const float *direction, int hitLocation, int timeOffset)
{
    const ScrFunctionHandle handle = s_handles.callbacks[GCB_PLAYER_LAST_STAND];
    if (!handle || !Scr_LevelScriptsActive())
        return;
    // Holds the place where Scr_PlayerKilled passes the death animation's length, so both
    // callbacks take the same 9 arguments in the same order.
    Scr_PushResultInt(0);
    Scr_PushResultInt(timeOffset);
    PushHitLocation(hitLocation);
    PushVectorOrUndefined(direction);
    PushWeaponName(weapon);
    PushMeansOfDeath(meansOfDeath);
    Scr_PushResultInt(damage);
    PushEntityOrUndefined(attacker);
    PushEntityOrUndefined(inflictor);
    RunEntityCallback(handle, self, 9);
}

void G_RunPlayerCallback(GameCallback which, int entityNumber)
{
    // The hook is told before the tests below, so it sees the event even when no script handles
    // it.
    Observe(entityNumber, kCallbackLabels[which], SCR_NOTIFY_NO_ENTITY, nullptr, nullptr);
    const ScrFunctionHandle handle = s_handles.callbacks[which];
    if (!handle || !Scr_LevelScriptsActive())
        return;
    RunEntityCallback(handle, &g_entities[entityNumber], 0);
}

void Scr_VoteCalled(gentity *player, const char *text1, const char *text2, const char *text3)
{
    const int number = G_EntityNumber(player);
    // The hook takes only two texts, so text3 reaches the scripts alone.
    Observe(number, "call_vote", SCR_NOTIFY_NO_ENTITY, text1, text2);
    if (!Scr_LevelScriptsActive())
        return;
    Scr_PushResultString(text3);
    Scr_PushResultString(text2);
    Scr_PushResultString(text1);
    Scr_NotifyEntityByNumber(number, SCR_CLASS_ENTITY, G_ConstScriptString(G_CONST_CALL_VOTE), 3);
}

void Scr_PlayerVote(gentity *player, const char *text)
{
    const int number = G_EntityNumber(player);
    Observe(number, "vote", SCR_NOTIFY_NO_ENTITY, text, nullptr);
    if (!Scr_LevelScriptsActive())
        return;
    Scr_PushResultString(text);
    Scr_NotifyEntityByNumber(number, SCR_CLASS_ENTITY, G_ConstScriptString(G_CONST_VOTE), 1);
}

// Turns a recorded event into the matching callback or notify. event.entity indexes g_entities
// directly and must be valid, while inflictor and attacker may be out of range and then count as
// none.
void G_ScriptDamageEvent(const GameDamageEvent &event)
{
    gentity *self = &g_entities[event.entity];
    gentity *inflictor = EntityOrNull(event.inflictor);
    gentity *attacker = EntityOrNull(event.attacker);
    // A missing direction or point becomes null. The player callbacks pass that on as undefined,
    // whereas the damage notify below sends a zero vector in its place.
    const float *direction = event.hasDirection ? event.direction : nullptr;
    const float *point = event.hasPoint ? event.point : nullptr;
    switch (event.kind)
    {
    case GDE_PLAYER_DAMAGE:
        Scr_PlayerDamage(self, inflictor, attacker, event.damage, event.flags, event.meansOfDeath, event.weapon, point,
                         direction, event.hitLocation, event.timeOffset);
        break;
    case GDE_PLAYER_KILLED:
        Scr_PlayerKilled(self, inflictor, attacker, event.damage, event.meansOfDeath, event.weapon, direction,
                         event.hitLocation, event.timeOffset, event.deathAnimDuration);
        break;
    case GDE_PLAYER_LAST_STAND:
        Scr_PlayerLastStand(self, inflictor, attacker, event.damage, event.meansOfDeath, event.weapon, direction,
                            event.hitLocation, event.timeOffset);
        break;
    case GDE_NOTIFY_DAMAGE:
    {
        if (!Scr_LevelScriptsActive())
            break;
        if (self->client)
        {
            // A player's hit (finishplayerdamage) tells the amount and the
            // attacker only.
            PushEntityOrUndefined(attacker);
            Scr_PushResultInt(event.damage);
            Scr_NotifyEntityByNumber(event.entity, SCR_CLASS_ENTITY, G_ConstScriptString(G_CONST_DAMAGE), 2);
            break;
        }
        // The full form for entities that are not players. Its last four arguments, after the
        // means of death, are model, tag, part name and flags; each is pushed even when unknown,
        // so the count is always 9.
        static const float zero[3] = {0, 0, 0};
        Scr_PushResultInt(event.flags);
        if (event.partName)
            Scr_PushResultStringId(event.partName);
        else
            Scr_PushResultUndefined();
        const int attachment = event.attachmentIndex;
        // The attachment index counts from 1, so 1 reads slot 0 and ENTITY_ATTACH_COUNT the last
        // slot. Any other value, such as 0, means no attachment was hit and gives two undefined
        // arguments.
        if (attachment >= 1 && attachment <= ENTITY_ATTACH_COUNT)
        {
            const ScrStringId tag = self->attachTags[attachment - 1];
            const int model = self->attachModels[attachment - 1];
            // Model 0 is an empty slot and is sent as an empty string; other numbers are offsets
            // into the model config strings, where the name is found.
            const ScrStringId modelName = model ? SV_ConfigstringId(CS_MODELS + model) : 0;
            Scr_PushResultString(tag ? Scr_StringText(tag) : "");
            Scr_PushResultString(modelName ? Scr_StringText(modelName) : "");
        }
        else
        {
            Scr_PushResultUndefined();
            Scr_PushResultUndefined();
        }
        PushMeansOfDeath(event.meansOfDeath);
        Scr_PushResultVector(point ? point : zero);
        Scr_PushResultVector(direction ? direction : zero);
        PushEntityOrUndefined(attacker);
        Scr_PushResultInt(event.damage);
        Scr_NotifyEntityByNumber(event.entity, SCR_CLASS_ENTITY, G_ConstScriptString(G_CONST_DAMAGE), 9);
        break;
    }
    case GDE_NOTIFY_FLASHBANG:
    {
        if (!Scr_LevelScriptsActive())
            break;
        // Must push exactly one value, the last of the 4 arguments counted below.
        AddScrTeamName(event.team);
        PushEntityOrUndefined(attacker);
        Scr_PushResultFloat(event.angleFraction);
        Scr_PushResultFloat(event.distanceFraction);
        Scr_NotifyEntityByNumber(event.entity, SCR_CLASS_ENTITY, G_ConstScriptString(G_CONST_FLASHBANG), 4);
        break;
    }
    }
}

// ---------------------------------------------------------------------------
// Notifies

void G_SetScriptEventHook(GameScriptEventHook hook)
{
    // One hook at a time: a new one replaces the old, and null turns observing off.
    s_scriptEventHook = hook;
}

// Also true when only a hook is set, so callers that ask first still send their events to it. The
// notify functions therefore test Scr_LevelScriptsActive again before they push anything.
bool G_LevelScriptsActive()
{
    return Scr_LevelScriptsActive() || s_scriptEventHook != nullptr;
}

// Notifies the entity of an event named by game code, with the arguments it
// pushed. Only this call holds the event's name while the notification runs:
// a drop from inside it (a developer-mode error in a waittillmatch) gives it
// back too.
static void NotifyEntityOfEvent(int entityNumber, const char *name, int argCount)
{
    const ScrScopedText event(name);
    Scr_NotifyEntityByNumber(entityNumber, SCR_CLASS_ENTITY, event.id, argCount);
}

void Scr_NotifyEntityNamed(int entityNumber, const char *name, int paramEntity, const char *param0,
                           const char *param1)
{
    Observe(entityNumber, name, paramEntity, param0, param1);
    if (!Scr_LevelScriptsActive())
        return;
    // Only the arguments given are pushed and counted, so a script sees no gap for a missing one.
    // With an entity and param0 but no param1 the count is 2, the entity being pushed last.
    int count = 0;
    if (param1)
    {
        Scr_PushResultString(param1);
        ++count;
    }
    if (param0)
    {
        Scr_PushResultString(param0);
        ++count;
    }
    if (paramEntity != SCR_NOTIFY_NO_ENTITY)
    {
        Scr_PushEntity(&g_entities[paramEntity]);
        ++count;
    }
    NotifyEntityOfEvent(entityNumber, name, count);
}

void Scr_NotifyTriggerDamage(int entityNumber, gentity *attacker, int damage, const float *dir, int meansOfDeath)
{
    Observe(entityNumber, "damage", attacker ? G_EntityNumber(attacker) : SCR_NOTIFY_NO_ENTITY, va("%i", damage),
            G_MeansOfDeathName(meansOfDeath));
    if (!Scr_LevelScriptsActive())
        return;
    // The impact point is not known here, so a zero vector holds its place. That keeps the first
    // five arguments in the same order as in the damage notify of G_ScriptDamageEvent.
    static const float zero[3] = {0, 0, 0};
    PushMeansOfDeath(meansOfDeath);
    Scr_PushResultVector(zero);
    Scr_PushResultVector(dir);
    PushEntityOrUndefined(attacker);
    Scr_PushResultInt(damage);
    Scr_NotifyEntityByNumber(entityNumber, SCR_CLASS_ENTITY, G_ConstScriptString(G_CONST_DAMAGE), 5);
}

void Scr_NotifyEntityVector(int entityNumber, const char *name, const float *point)
{
    // Tests the hook itself and does not go through Observe, so the vector is formatted only when
    // someone listens.
    if (s_scriptEventHook)
        s_scriptEventHook(entityNumber, name, SCR_NOTIFY_NO_ENTITY, va("%g %g %g", point[0], point[1], point[2]),
                          nullptr);
    if (!Scr_LevelScriptsActive())
        return;
    Scr_PushResultVector(point);
    NotifyEntityOfEvent(entityNumber, name, 1);
}

void Scr_NotifyEntityTwoVectors(int entityNumber, const char *name, const float *first, const float *second)
{
    // Both texts must be alive at once, so this relies on va handing out a different buffer for
    // each of the two calls.
    if (s_scriptEventHook)
        s_scriptEventHook(entityNumber, name, SCR_NOTIFY_NO_ENTITY, va("%g %g %g", first[0], first[1], first[2]),
                          va("%g %g %g", second[0], second[1], second[2]));
    if (!Scr_LevelScriptsActive())
        return;
    Scr_PushResultVector(second);
    Scr_PushResultVector(first);
    NotifyEntityOfEvent(entityNumber, name, 2);
}

void Scr_NotifyProjectileImpact(int launcherNumber, const char *weaponName, const float *point, int radius)
{
    // The hook gets point and radius joined in one text, as in "10 20 30 256", while the scripts
    // get them as a vector and an integer.
    Observe(launcherNumber, "projectile_impact", SCR_NOTIFY_NO_ENTITY, weaponName,
            va("%g %g %g %i", point[0], point[1], point[2], radius));
    if (!Scr_LevelScriptsActive())
        return;
    Scr_PushResultInt(radius);
    Scr_PushResultVector(point);
    Scr_PushResultString(weaponName);
    Scr_NotifyEntityByNumber(launcherNumber, SCR_CLASS_ENTITY, G_ConstScriptString(G_CONST_PROJECTILE_IMPACT), 3);
}

// The launcher may be null and is then reported as undefined; the grenade is used without a test
// and must exist.
void Scr_NotifyGrenadeDanger(int playerNumber, gentity *grenade, gentity *launcher, const char *weaponName)
{
    Observe(playerNumber, "grenade danger", G_EntityNumber(grenade),
            launcher ? va("%i", G_EntityNumber(launcher)) : "undefined", weaponName);
    if (!Scr_LevelScriptsActive())
        return;
    Scr_PushResultString(weaponName);
    PushEntityOrUndefined(launcher);
    Scr_PushEntity(grenade);
    Scr_NotifyEntityByNumber(playerNumber, SCR_CLASS_ENTITY, G_ConstScriptString(G_CONST_GRENADE_DANGER), 3);
}

// The dropped item is optional: the hook gets a null text without it and the scripts get
// undefined, so the notify has 2 arguments either way.
void Scr_NotifyItemTrigger(int itemNumber, gentity *player, gentity *dropped)
{
    Observe(itemNumber, "trigger", G_EntityNumber(player), dropped ? va("%i", G_EntityNumber(dropped)) : nullptr,
            nullptr);
    if (!Scr_LevelScriptsActive())
        return;
    PushEntityOrUndefined(dropped);
    Scr_PushEntity(player);
    Scr_NotifyEntityByNumber(itemNumber, SCR_CLASS_ENTITY, G_ConstScriptString(G_CONST_TRIGGER), 2);
}

void Scr_NotifyPlayerWeaponChange(int entityNumber, int weapon)
{
    if (!Scr_LevelScriptsActive())
        return;
    PushWeaponName(weapon);
    Scr_NotifyEntityByNumber(entityNumber, SCR_CLASS_ENTITY, G_ConstScriptString(G_CONST_WEAPON_CHANGE), 1);
}

// A key that was never declared as a field gives name 0 and is ignored, so a map may carry keys
// the scripts do not know. For a declared key the lookup also supplies the type that decides how
// the text is converted.
void Scr_SetDeclaredEntityField(int entityNumber, const char *key, const char *value)
{
    int type = 0;
    if (const int name = Scr_FindFieldKey(key, &type))
        SetDeclaredField(Scr_EntityObjectId(SCR_CLASS_ENTITY, entityNumber), name, type, value);
}

// Works like the entity form, but the caller already has the object's id, such as the one
// G_RunStructScript returns. An id of 0 is ignored by SetDeclaredField.
void Scr_SetDeclaredStructField(uint16_t object, const char *key, const char *value)
{
    int type = 0;
    if (const int name = Scr_FindFieldKey(key, &type))
        SetDeclaredField(object, name, type, value);
}
