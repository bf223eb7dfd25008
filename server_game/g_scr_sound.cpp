// Script built-ins of sound, music and the level's ambient sound. The server
// plays nothing itself: it names aliases in config strings, spawns sound
// events, sets the looping sound of entities, sets the ambient slot and
// sends the music and fade commands that the clients carry out.
#include "server_game/g_scr_builtins.h"

#include "server_game/g_local.h"
#include "server_game/g_scr_common.h"
#include "server_game/g_scr_math.h"
#include "server_game/g_spawn.h"

#include "script/scr_builtins.h"
#include "script/scr_vm.h"
#include "server/sv_game.h"
#include "sound/snd.h"
#include "universal/com_string.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
// A looping sound that stops is still sent to every client for this long,
// so that each of them sees it end.
constexpr int LOOP_SOUND_STOP_MSEC = 300;

// The slot of an alias name, taken on first use at any time.
int SoundAliasIndex(const char *name)
{
    return G_FindConfigstringIndex(name, CS_SOUND_ALIASES, MAX_SOUND_ALIASES, true, "sound alias");
}

// The sound event shared by the playsound methods: an event entity at self
// carrying the alias of parameter 0, sent to every client it is not masked
// from. Null after a script error.
gentity *SpawnSoundEvent(uint32_t entref, int event)
{
    gentity *self = GScr_GetEntity(entref);
    if (!self)
        return nullptr;
    const char *name = Scr_ReadParamString(0);
    if (Scr_PendingError())
        return nullptr;
    const int index = SoundAliasIndex(name);
    gentity *sound = G_SpawnEventEntity(self->currentOrigin, event);
    sound->svFlags |= SVF_BROADCAST;
    sound->state.eventParm = index;
    return sound;
}

void PlaySound(uint32_t entref, int event, const char *name)
{
    if (!SpawnSoundEvent(entref, event))
        return;
    if (Scr_ParamCount() != 1)
        Scr_Error("%s has %d parameters.  There should be exactly one.", name, Scr_ParamCount());
}

// Keeps an entity out of every client's snapshots (a set bit excludes).
void MaskFromEveryClient(gentity *entity)
{
    entity->clientMask[0] = 0xFFFFFFFFu;
    entity->clientMask[1] = 0xFFFFFFFFu;
}

void UnmaskClient(gentity *entity, int clientNum)
{
    entity->clientMask[clientNum >> 5] &= ~(1u << (clientNum & 31));
}

// The entity of parameter index, which must have a client; the error blames
// no parameter.
gentity *PlayerParam(int index)
{
    gentity *entity = Scr_GetEntityArg(index);
    if (entity && !entity->client)
    {
        Scr_ErrorNoParamf("entity %i is not a player", G_EntityNumber(entity));
        return nullptr;
    }
    return entity;
}

// The optional fade time of parameter index in milliseconds (0 when absent);
// a negative or NaN time raises error. -1 after the error.
int FadeMsecParam(int index, const char *error)
{
    if (Scr_ParamCount() <= index)
        return 0;
    const double msec = G_ScriptSecondsToMsec(Scr_ReadParamFloat(index));
    if (Scr_PendingError())
        return -1;
    if (!(msec >= 0.0))
    {
        Scr_Error("%s", error);
        return -1;
    }
    return G_ScriptFloatToInt(msec);
}

// The level time after a fade, saturated so that a huge fade never wraps.
int LevelTimeAfter(int msec)
{
    return G_ScriptFloatToInt(static_cast<double>(level.time) + msec);
}
} // namespace

// ---------------------------------------------------------------------------
// Sounds at entities

void ScrCmd_playsound(uint32_t entref)
{
    PlaySound(entref, EV_SOUND_ALIAS, "playsound");
}

void ScrCmd_playsoundasmaster(uint32_t entref)
{
    PlaySound(entref, EV_SOUND_ALIAS_AS_MASTER, "playsoundasmaster");
}

void ScrCmd_playsoundtoteam(uint32_t entref)
{
    gentity *sound = SpawnSoundEvent(entref, EV_SOUND_ALIAS);
    if (!sound)
        return;
    const char *teamName = Scr_ReadParamString(1);
    if (Scr_PendingError())
        return;
    int team = TEAM_FREE;
    if (!strcmp(teamName, "allies"))
        team = TEAM_ALLIES;
    else if (!strcmp(teamName, "axis"))
        team = TEAM_AXIS;
    else
    {
        Scr_Error("Illegal team string '%s'. Must be allies, or axis.", teamName);
        return;
    }
    const gentity *leftOut = nullptr;
    if (Scr_ParamCount() >= 3)
    {
        leftOut = PlayerParam(2);
        if (!leftOut)
            return;
    }
    MaskFromEveryClient(sound);
    for (int i = 0; i < level.maxclients && i < MAX_GAME_CLIENTS; ++i)
    {
        const gentity *player = &g_entities[i];
        if (player->inUse && player != leftOut && player->client && player->client->sess.cs.team == team)
            UnmaskClient(sound, i);
    }
}

void ScrCmd_playsoundtoplayer(uint32_t entref)
{
    gentity *sound = SpawnSoundEvent(entref, EV_SOUND_ALIAS);
    if (!sound)
        return;
    const gentity *player = PlayerParam(1);
    if (!player)
        return;
    MaskFromEveryClient(sound);
    UnmaskClient(sound, G_EntityNumber(player));
}

void ScrCmd_playloopsound(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    if (!self)
        return;
    const char *name = Scr_ReadParamString(0);
    if (Scr_PendingError())
        return;
    self->state.loopSound = SoundAliasIndex(name) & 0xFF;
    self->broadcastTime = -1;
}

void ScrCmd_stoploopsound(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    if (!self)
        return;
    self->broadcastTime = level.time + LOOP_SOUND_STOP_MSEC;
    self->state.loopSound = 0;
}

// ---------------------------------------------------------------------------
// Aliases, music, volume and the ambient sound

void GScr_soundexists()
{
    const char *name = Scr_ReadParamString(0);
    if (Scr_PendingError())
        return;
    Scr_PushResultInt(SND_FindAliasList(name) ? 1 : 0);
}

void GScr_musicplay()
{
    const char *name = Scr_ReadParamString(0);
    if (Scr_PendingError())
        return;
    // Formatted here rather than by va(), which would drop the level on a
    // name longer than its buffer; a long name is cut.
    char command[MAX_STRING_CHARS];
    snprintf(command, sizeof(command), "%c %s 1", 'o', name);
    GScr_CommandToEveryClient(1, command);
}

void GScr_musicstop()
{
    if (Scr_ParamCount() > 1)
    {
        Scr_Error("USAGE: musicStop([fadetime]);\n");
        return;
    }
    const int fade = FadeMsecParam(0, "musicStop: fade time must be >= 0\n");
    if (fade < 0)
        return;
    GScr_CommandToEveryClient(1, va("%c %i", 'p', fade));
}

void GScr_soundfade()
{
    const float volume = Scr_ReadParamFloat(0);
    const float fade = Scr_ParamCount() > 1 ? Scr_ReadParamFloat(1) : 0.0f;
    if (Scr_PendingError())
        return;
    // The volume travels as text, where a non-finite one would be "inf" or
    // "nan"; the fade time travels as a whole number of milliseconds.
    if (!std::isfinite(volume))
    {
        Scr_ParamError(0, "non-finite volume");
        return;
    }
    GScr_CommandToEveryClient(1, va("%c %f %i\n", 'q', volume, G_ScriptFloatToInt(static_cast<double>(fade) * 1000.0)));
}

void GScr_ambientplay()
{
    const int count = Scr_ParamCount();
    if (count < 1 || count > 2)
    {
        Scr_Error("USAGE: ambientPlay(alias_name, <fadetime>);\n");
        return;
    }
    const char *name = Scr_ReadParamString(0);
    if (Scr_PendingError())
        return;
    if (!name[0])
    {
        Scr_Error("ambientPlay: alias name cannot be the empty string... use stop or fade version\n");
        return;
    }
    const int fade = FadeMsecParam(1, "ambientPlay: fade time must be >= 0\n");
    if (fade < 0)
        return;
    char ambient[MAX_STRING_CHARS];
    snprintf(ambient, sizeof(ambient), "n\\%s\\t\\%i", name, LevelTimeAfter(fade));
    SV_SetConfigstring(CS_AMBIENT, ambient);
}

void GScr_ambientstop()
{
    if (Scr_ParamCount() > 1)
    {
        Scr_Error("USAGE: ambientStop(<fadetime>);\n");
        return;
    }
    const int fade = FadeMsecParam(0, "ambientStop: fade time must be >= 0\n");
    if (fade < 0)
        return;
    SV_SetConfigstring(CS_AMBIENT, va("t\\%i", LevelTimeAfter(fade)));
}
