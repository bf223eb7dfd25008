// Player methods of what one player hears: reverb, channel volumes and local
// sounds; see g_scr_player.h.
#include "server_game/g_scr_player.h"

#include "server_game/g_local.h"

#include "script/scr_builtins.h"
#include "script/scr_vm.h"
#include "server/sv_game.h"
#include "universal/com_string.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
constexpr int CS_SHELLSHOCKS = CS_SCRIPT_RANGE_B; // 1954: slot 0 is never used
constexpr int MAX_SHELLSHOCKS = MAX_SCRIPT_RANGE_B;

// The order is part of the protocol: PriorityParam sends the position plus one, so level is 1 and
// shellshock is 2. Moving a name changes the number clients receive.
const char *const s_reverbPriorities[] = {"snd_enveffectsprio_level", "snd_enveffectsprio_shellshock"};
// Numbered the same way: holdbreath is 1, pain 2 and shellshock 3.
const char *const s_channelVolumePriorities[] = {"snd_channelvolprio_holdbreath", "snd_channelvolprio_pain",
                                                 "snd_channelvolprio_shellshock"};

const char *const s_setReverbUsage =
    "USAGE: player setReverb(\"priority\", \"roomtype\", drylevel = 1.0, wetlevel = 0.5, fadetime = 0);\n"
    "Valid priorities are \"snd_enveffectsprio_level\" or \"snd_enveffectsprio_shellshock\", dry level is a float "
    "from 0 (no source sound) to 1 (full source sound), wetlevel is a float from 0 (no effect) to 1 (full effect), "
    "fadetime is in sec and modifies drylevel and wetlevel\n";
const char *const s_deactivateReverbUsage =
    "USAGE: player deactivateReverb(\"priority\", fadetime = 0);\n"
    "Valid priorities are \"snd_enveffectsprio_level\" or \"snd_enveffectsprio_shellshock\", fadetime is the time "
    "spent fading to the next lowest active reverb priority level in seconds\n";
const char *const s_setChannelVolumesUsage =
    "USAGE: player setchannelvolumes(\"priority\", \"shock name\", fadetime = 0);\n"
    "Valid priorities are \"snd_channelvolprio_holdbreath\", \"snd_channelvolprio_pain\", or "
    "\"snd_channelvolprio_shellshock\", fadetime is in sec\n";
const char *const s_deactivateChannelVolumesUsage =
    "USAGE: player deactivatechannelvolumes(\"priority\", fadetime = 0);\n"
    "Valid priorities are \"snd_channelvolprio_holdbreath\", \"snd_channelvolprio_pain\", or "
    "\"snd_channelvolprio_shellshock\", fadetime is the time spent fading to the next lowest active reverb priority "
    "level in seconds\n";
const char *const s_reverbPriorityError =
    "priority must be 'snd_enveffectsprio_level' or 'snd_enveffectsprio_shellshock'\n";
const char *const s_channelVolumePriorityError =
    "priority must be 'snd_channelvolprio_holdbreath', 'snd_channelvolprio_pain', or "
    "'snd_channelvolprio_shellshock'\n";

// The priority (1 up) of parameter 0 among names, or 0 with the error raised.
template <int N> int PriorityParam(const char *const (&names)[N], const char *error)
{
    // N comes from the array itself, so a name added to a table is searched without a change here.
    // The match is exact and case-sensitive.
    const char *text = Scr_ReadParamString(0);
    for (int i = 0; i < N; ++i)
    {
        if (!strcmp(text, names[i]))
            return i + 1;
    }
    // The text goes through "%s" so that a percent sign in it could never be taken as a format.
    Scr_Error("%s", error);
    return 0;
}

// Both bounds are inclusive. Parameters that may be left out are then filled in by
// OptionalFiniteFloat.
bool ParamCountWithin(int least, int most, const char *usage)
{
    const int count = Scr_ParamCount();
    if (count >= least && count <= most)
        return true;
    Scr_Error("%s", usage);
    return false;
}

// A level or a fade time: the parameter when given, else its default. It
// travels in the command as text, where a non-finite number would be "inf" or
// "nan", so such a number is the script error "non-finite <what>".
float OptionalFiniteFloat(int index, float fallback, const char *what)
{
    // Indexes start at 0, so parameter 2 exists only from a count of 3 up.
    if (Scr_ParamCount() <= index)
        return fallback;
    const float value = Scr_ReadParamFloat(index);
    if (!Scr_PendingError() && !std::isfinite(value))
        Scr_ParamError(index, "non-finite %s", what);
    // A bad number is still returned after its error, so callers must test Scr_PendingError before
    // they build a command from it.
    return value;
}

// In this file type 1 carries reverb and channel volumes and type 0 the local sounds.
void SendToPlayer(const gentity *player, int type, const char *text)
{
    SV_GameCommandToClient(G_EntityNumber(player), type, text);
}

// A priority and a fade time: 'D' for reverb, 'F' for channel volumes.
template <int N>
void Deactivate(uint32_t entref, char letter, const char *usage, const char *const (&names)[N], const char *error)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player || !ParamCountWithin(1, 2, usage))
        return;
    const float fade = OptionalFiniteFloat(1, 0.0f, "fade time");
    const int priority = PriorityParam(names, error);
    // Both tests are needed: a valid priority can come with a fade time that raised an error.
    if (!priority || Scr_PendingError())
        return;
    // The first priority with a fade of 2.5 seconds is sent as "D 1 2.5" for reverb.
    SendToPlayer(player, 1, va("%c %i %g", letter, priority, fade));
}

// The channel-volume set of a shell-shock name: its slot among the precached
// shell shocks, 0 for an empty or unknown name.
int ShellShockSetIndex(const char *name)
{
    // Returning 0 here cannot be confused with a found set, because the search below starts at
    // slot 1.
    if (!name[0])
        return 0;
    // The comparison below is exact, so the name is lowered in a local copy first: "Pain" is
    // looked up as "pain", and a precached name is found only if it is stored in lower case. Bytes
    // outside A to Z stay as they are.
    char lower[MAX_STRING_CHARS];
    I_strncpyz(lower, sizeof(lower), name);
    for (char *c = lower; *c; ++c)
    {
        if (*c >= 'A' && *c <= 'Z')
            *c = static_cast<char>(*c - 'A' + 'a');
    }
    for (int i = 1; i < MAX_SHELLSHOCKS; ++i)
    {
        char text[MAX_STRING_CHARS];
        SV_GetConfigstring(CS_SHELLSHOCKS + i, text, sizeof(text));
        // An empty slot is skipped and does not end the search, so gaps between the names do no
        // harm.
        if (text[0] && !strcmp(text, lower))
            return i;
    }
    return 0;
}

// Start and stop share the same lookup and differ only in the command letter.
void LocalSound(uint32_t entref, char letter)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player)
        return;
    const char *name = Scr_ReadParamString(0);
    if (Scr_PendingError())
        return;
    const int index = G_FindConfigstringIndex(name, CS_SOUND_ALIASES, MAX_SOUND_ALIASES, true, "sound alias");
    // The client is sent the number of the alias, not its name.
    SendToPlayer(player, 0, va("%c %i", letter, index));
}
} // namespace

void PlayerCmd_setreverb(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    // The priority and room type are required; dry level, wet level and fade time may be left out
    // from the end.
    if (!player || !ParamCountWithin(2, 5, s_setReverbUsage))
        return;
    // The parameters are read from last to first, and a single error test follows the last read.
    // The command still carries them as dry, wet, fade.
    const float fade = OptionalFiniteFloat(4, 0.0f, "fade time");
    const float wet = OptionalFiniteFloat(3, 0.5f, "wet level");
    const float dry = OptionalFiniteFloat(2, 1.0f, "dry level");
    const char *room = Scr_ReadParamString(1);
    const int priority = PriorityParam(s_reverbPriorities, s_reverbPriorityError);
    if (!priority || Scr_PendingError())
        return;
    char command[MAX_STRING_CHARS];
    // Priority snd_enveffectsprio_level and room "hall" alone give r 1 "hall" 1 0.5 0. The room is
    // quoted so that a name with spaces stays one argument, and snprintf keeps a long one within
    // the buffer.
    snprintf(command, sizeof(command), "%c %i \"%s\" %g %g %g", 'r', priority, room, dry, wet, fade);
    SendToPlayer(player, 1, command);
}

void PlayerCmd_deactivatereverb(uint32_t entref)
{
    Deactivate(entref, 'D', s_deactivateReverbUsage, s_reverbPriorities, s_reverbPriorityError);
}

void PlayerCmd_setchannelvolumes(uint32_t entref)
{
    gentity *player = G_ScriptPlayerSelf(entref);
    if (!player || !ParamCountWithin(2, 3, s_setChannelVolumesUsage))
        return;
    const float fade = OptionalFiniteFloat(2, 0.0f, "fade time");
    // An unknown shock name is no error: set 0 is sent, as for an empty name.
    const int set = ShellShockSetIndex(Scr_ReadParamString(1));
    const int priority = PriorityParam(s_channelVolumePriorities, s_channelVolumePriorityError);
    if (!priority || Scr_PendingError())
        return;
    // The set comes before the fade time: pain with an empty name and 1.5 seconds is sent as "E 2
    // 0 1.5".
    SendToPlayer(player, 1, va("%c %i %i %g", 'E', priority, set, fade));
}

void PlayerCmd_deactivatechannelvolumes(uint32_t entref)
{
    // Takes no shock name, so its fade time is parameter 1, where PlayerCmd_setchannelvolumes has
    // it at 2.
    Deactivate(entref, 'F', s_deactivateChannelVolumesUsage, s_channelVolumePriorities, s_channelVolumePriorityError);
}

void PlayerCmd_playlocalsound(uint32_t entref)
{
    LocalSound(entref, 's');
}

void PlayerCmd_stoplocalsound(uint32_t entref)
{
    LocalSound(entref, 'k');
}
