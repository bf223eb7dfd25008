// Shellshock: the dvars that describe one shock, the shock files under
// "shock/" that set them, the parameter record the two sides build from them,
// and the table of those records by shock index that the movement reads.
#include "player/pm_local.h"

#include "database/fs.h"
#include "database/typedfile.h"
#include "sound/snd.h"
#include "universal/com_print.h"
#include "universal/com_string.h"

#include <cfloat>
#include <cstdio>
#include <cstring>

namespace
{

// Shared by the declarations below, so the whole shock set, channel volumes included, carries the
// same cheat flag.
constexpr uint16_t C = DVAR_CHEAT;

// The enum dvar stores an index into this list, so the order matters: the default 0 means
// "blurred". The null entry ends the list.
const char *const s_screenTypeNames[] = {"blurred", "flashed", "none", nullptr};
// Indexed like the screen types, with default 0 being "generic". BG_ReadShellShockParams turns the
// index back into its text, so the record holds a name and not a number.
const char *const s_roomTypeNames[] = {
    "generic",  "paddedcell",  "room",     "bathroom",  "livingroom",      "stoneroom", "auditorium",
    "concerthall", "cave",     "arena",    "hangar",    "carpetedhallway", "hallway",   "stonecorridor",
    "alley",    "forest",      "city",     "mountains", "quarry",          "plain",     "parkinglot",
    "sewerpipe", "underwater", "drugged",  "dizzy",     "psychotic",       nullptr,
};

// The pointers are null until BG_RegisterShellShockDvars fills them. BG_ReadShellShockParams
// follows them without a test, so registration has to come first.
struct ShockDvars
{
    const Dvar *soundLoop, *soundLoopSilent, *soundEnd, *soundEndAbort;
    const Dvar *screenType, *screenBlurBlendTime, *screenBlurBlendFadeTime;
    const Dvar *screenFlashWhiteFadeTime, *screenFlashShotFadeTime;
    const Dvar *viewKickPeriod, *viewKickRadius, *viewKickFadeTime;
    const Dvar *sound, *soundFadeInTime, *soundFadeOutTime, *soundLoopFadeTime, *soundLoopEndDelay;
    const Dvar *soundRoomType, *soundDryLevel, *soundWetLevel, *soundModEndDelay;
    const Dvar *lookControl, *lookControlMaxPitchSpeed, *lookControlMaxYawSpeed;
    const Dvar *lookControlMouseSensitivityScale, *lookControlFadeTime;
    const Dvar *movement;
};
ShockDvars s_shock;

// One name per channel, kept for the program's life: the prefix, the longest
// channel name and the terminator. Both tables are indexed by channel; a
// channel whose name is too long has no dvar and keeps the default volume.
constexpr char SHOCK_VOLUME_PREFIX[] = "bg_shock_volume_";
// sizeof counts the prefix's own terminator, hence the - 1. That gives 16 + 64 + 1 = 81 bytes, so
// a channel name of 64 characters still fits and one of 65 is refused.
constexpr int SHOCK_VOLUME_NAME_SIZE = sizeof(SHOCK_VOLUME_PREFIX) - 1 + 64 + 1;
constexpr float SHOCK_VOLUME_DEFAULT = 0.5f;
char s_volumeNames[SHELLSHOCK_MAX_CHANNELS][SHOCK_VOLUME_NAME_SIZE];
const Dvar *s_volumeDvars[SHELLSHOCK_MAX_CHANNELS];
// Counts the channels considered, including those refused for a long name, so a loop up to it must
// still test s_volumeDvars[i] for null.
int s_volumeCount;

// The file's dvars, in the file's order, before the channel volumes.
const char *const s_fileDvarNames[] = {
    "bg_shock_screenType",
    "bg_shock_screenBlurBlendTime",
    "bg_shock_screenBlurBlendFadeTime",
    "bg_shock_screenFlashWhiteFadeTime",
    "bg_shock_screenFlashShotFadeTime",
    "bg_shock_viewKickPeriod",
    "bg_shock_viewKickRadius",
    "bg_shock_viewKickFadeTime",
    "bg_shock_soundLoop",
    "bg_shock_soundLoopSilent",
    "bg_shock_soundEnd",
    "bg_shock_soundEndAbort",
    "bg_shock_sound",
    "bg_shock_soundFadeInTime",
    "bg_shock_soundFadeOutTime",
    "bg_shock_soundLoopFadeTime",
    "bg_shock_soundLoopEndDelay",
    "bg_shock_soundRoomType",
    "bg_shock_soundDryLevel",
    "bg_shock_soundWetLevel",
    "bg_shock_soundModEndDelay",
    "bg_shock_lookControl",
    "bg_shock_lookControl_maxpitchspeed",
    "bg_shock_lookControl_maxyawspeed",
    "bg_shock_lookControl_mousesensitivityscale",
    "bg_shock_lookControl_fadeTime",
    "bg_shock_movement",
};
constexpr int SHOCK_FILE_FIXED_COUNT = sizeof(s_fileDvarNames) / sizeof(s_fileDvarNames[0]);
// Adding or dropping a name above stops the build here until the number is changed too, a reminder
// that the file's list has changed.
static_assert(SHOCK_FILE_FIXED_COUNT == 27, "a shock file lists 27 dvars before the volumes");

// The file's whole list: the fixed names, then one volume per channel.
int ShockFileDvarNames(const char **names)
{
    // The array is filled without a bound check. The caller must give it SHOCK_FILE_FIXED_COUNT +
    // SHELLSHOCK_MAX_CHANNELS entries, the most this can write.
    int count = 0;
    for (const char *name : s_fileDvarNames)
        names[count++] = name;
    for (int i = 0; i < s_volumeCount; i++)
    {
        // A channel without a dvar is left out and closes up the list. With 10 channels and one
        // refused, the count is 27 + 9 = 36.
        if (s_volumeDvars[i])
            names[count++] = s_volumeNames[i];
    }
    return count;
}

// Slot 0 stays empty because the setter and the getter both refuse index 0, which leaves 0 free to
// mean no shock.
ShellShockParams s_shockTable[SHELLSHOCK_TABLE_SIZE];
// Kept apart from the record because a zeroed record is also a legal one. This flag alone tells
// whether a slot holds parameters.
bool s_shockSlotSet[SHELLSHOCK_TABLE_SIZE];

// Rounding instead of truncating keeps values such as 0.4 s at 400 ms despite float error. A dvar
// at its 0.001 minimum becomes 1 ms, not 0, and negative delays stay negative: -3.0 gives -3000.
int SecondsToMsec(const Dvar *dvar)
{
    return Float_RoundToInt(dvar->current.value * 1000.0f);
}

// A null string dvar is stored as an empty text, so readers of the record need no null test.
void CopyText(char *out, int size, const char *text)
{
    I_strncpyz(out, size, text ? text : "");
}

// The path array must hold SHELLSHOCK_PATH_SIZE bytes, as the size is not passed in.
bool ShockPath(const char *name, char *path)
{
    // snprintf returns the length it wanted to write, so a result at or above the size means the
    // path was cut. Refusing it avoids opening a file of another name.
    const int length = std::snprintf(path, SHELLSHOCK_PATH_SIZE, "shock/%s.shock", name);
    return length >= 0 && length < SHELLSHOCK_PATH_SIZE;
}

// The shock file's text: the raw-file asset with fast files, else the file
// on disk (*diskBuffer is then to be released).
const char *OpenShockText(const char *path, void **diskBuffer)
{
    *diskBuffer = nullptr;
    // On this branch the disk buffer stays null, which tells the caller that the text is not its
    // own to release.
    if (Dvar_ReadBoolByName("useFastFile"))
        return Com_LoadRawTextFromZone(path);
    // A negative length or a null buffer both count as failure. An empty file with a buffer passes
    // and is left to the parser.
    if (FS_ReadFile(path, diskBuffer) < 0 || !*diskBuffer)
    {
        *diskBuffer = nullptr;
        return nullptr;
    }
    return static_cast<const char *>(*diskBuffer);
}

} // namespace

// Has to run before BG_ReadShellShockParams, and with the sound channel list available, since the
// volume dvars are named after the channels.
void BG_RegisterShellShockDvars()
{
    s_shock.soundLoop = Dvar_DeclareString("bg_shock_soundLoop", "shellshock_loop", C, "Shellshock loop alias");
    s_shock.soundLoopSilent = Dvar_DeclareString("bg_shock_soundLoopSilent", "shellshock_loop_silent", C,
                                                 "The sound that gets blended with the shellshock loop alias");
    s_shock.soundEnd = Dvar_DeclareString("bg_shock_soundEnd", "shellshock_end", C, "Shellshock end sound alias");
    s_shock.soundEndAbort = Dvar_DeclareString("bg_shock_soundEndAbort", "shellshock_end_abort", C,
                                               "Shellshock aborted end sound alias");
    s_shock.screenType =
        Dvar_DeclareEnum("bg_shock_screenType", 0, C, "Shell shock screen effect type", s_screenTypeNames);
    // The 0.001 minimum, used for most of the durations here, keeps the converted time at 1 ms or
    // more. The two flash fades may be zero.
    s_shock.screenBlurBlendTime = Dvar_DeclareFloat("bg_shock_screenBlurBlendTime", 0.4f, 0.001f, 10.0f, C,
                                                    "The amount of time in seconds for the shellshock effect to blend");
    s_shock.screenBlurBlendFadeTime =
        Dvar_DeclareFloat("bg_shock_screenBlurBlendFadeTime", 1.0f, 0.001f, 1000.0f, C,
                          "The amount of time in seconds for the shellshock effect to fade");
    s_shock.screenFlashWhiteFadeTime = Dvar_DeclareFloat(
        "bg_shock_screenFlashWhiteFadeTime", 1.0f, 0.0f, 1000.0f, C,
        "In seconds, how soon from the end of the effect to start blending out the whiteout layer.");
    s_shock.screenFlashShotFadeTime = Dvar_DeclareFloat(
        "bg_shock_screenFlashShotFadeTime", 1.0f, 0.0f, 1000.0f, C,
        "In seconds, how soon from the end of the effect to start blending out the screengrab layer.");
    s_shock.viewKickPeriod = Dvar_DeclareFloat("bg_shock_viewKickPeriod", 0.75f, 0.001f, 1000.0f, C,
                                               "The period of the shellshock view kick effect");
    s_shock.viewKickRadius =
        Dvar_DeclareFloat("bg_shock_viewKickRadius", 0.05f, 0.0f, 1.0f, C, "Shell shock kick radius");
    s_shock.viewKickFadeTime = Dvar_DeclareFloat("bg_shock_viewKickFadeTime", 3.0f, 0.001f, 1000.0f, C,
                                                 "The time for the shellshock kick effect to fade");
    s_shock.sound = Dvar_DeclareBool("bg_shock_sound", true, C, "Play shell shock sound");
    s_shock.soundFadeInTime = Dvar_DeclareFloat("bg_shock_soundFadeInTime", 0.25f, 0.001f, 1000.0f, C,
                                                "Shell shock sound fade in time in seconds");
    s_shock.soundFadeOutTime = Dvar_DeclareFloat("bg_shock_soundFadeOutTime", 2.5f, 0.001f, 1000.0f, C,
                                                 "Shell shock sound fade out time in seconds");
    s_shock.soundLoopFadeTime = Dvar_DeclareFloat("bg_shock_soundLoopFadeTime", 1.5f, 0.001f, 1000.0f, C,
                                                  "Shell shock sound loop fade time in seconds");
    // An offset from the end of the shock, so negative means earlier. The default of -3 on a 10
    // second shock gives 7 seconds after its start.
    s_shock.soundLoopEndDelay =
        Dvar_DeclareFloat("bg_shock_soundLoopEndDelay", -3.0f, -10.0f, 1000.0f, C,
                          "Sound loop end offset time from the end of the shellshock in seconds");
    s_shock.soundRoomType =
        Dvar_DeclareEnum("bg_shock_soundRoomType", 0, C, "Shell shock sound room type", s_roomTypeNames);
    s_shock.soundDryLevel =
        Dvar_DeclareFloat("bg_shock_soundDryLevel", 1.0f, 0.0f, 1.0f, C, "Shell shock sound dry level");
    s_shock.soundWetLevel =
        Dvar_DeclareFloat("bg_shock_soundWetLevel", 0.5f, 0.0f, 1.0f, C, "Shell shock sound wet level");
    s_shock.soundModEndDelay =
        Dvar_DeclareFloat("bg_shock_soundModEndDelay", 2.0f, -1000.0f, 1000.0f, C,
                          "The delay from the end of the shell shock to the end of the sound modification");
    // Fills s_volumeDvars and s_volumeCount, which saving, loading and reading of the parameters
    // depend on.
    BG_RegisterShockVolumeDvars();
    s_shock.lookControl =
        Dvar_DeclareBool("bg_shock_lookControl", true, C, "Alter player control during shellshock");
    // FLT_MAX leaves the turn rates without a practical upper limit, while the zero minimum rules
    // out negative rates.
    s_shock.lookControlMaxPitchSpeed =
        Dvar_DeclareFloat("bg_shock_lookControl_maxpitchspeed", 90.0f, 0.0f, FLT_MAX, C,
                          "Maximum pitch movement rate while shellshocked in degrees per second");
    s_shock.lookControlMaxYawSpeed =
        Dvar_DeclareFloat("bg_shock_lookControl_maxyawspeed", 90.0f, 0.0f, FLT_MAX, C,
                          "Maximum yaw movement rate while shell shocked in degrees per second");
    s_shock.lookControlMouseSensitivityScale =
        Dvar_DeclareFloat("bg_shock_lookControl_mousesensitivityscale", 0.5f, 0.0f, 2.0f, C,
                          "Sensitivity scale to apply to a shellshocked player");
    s_shock.lookControlFadeTime = Dvar_DeclareFloat("bg_shock_lookControl_fadeTime", 2.0f, 0.001f, 1000.0f, C,
                                                    "The time for the shellshock player control to fade in seconds");
    s_shock.movement =
        Dvar_DeclareBool("bg_shock_movement", true, C, "Affect player's movement speed duringi shellshock");
}

// Rebuilds the count, the names and the pointers from the first channel on, so a repeated call
// replaces the earlier state instead of adding to it.
void BG_RegisterShockVolumeDvars()
{
    int count = SND_GetChannelCount();
    // Both tables have SHELLSHOCK_MAX_CHANNELS rows. Channels beyond that get neither a dvar nor a
    // place in the record.
    if (count > SHELLSHOCK_MAX_CHANNELS)
        count = SHELLSHOCK_MAX_CHANNELS;
    s_volumeCount = count;
    for (int i = 0; i < count; i++)
    {
        const char *channel = SND_GetChannelName(i);
        char *name = s_volumeNames[i];
        // Cleared before the name is checked, so that the early continue leaves null and not a
        // pointer from an earlier call.
        s_volumeDvars[i] = nullptr;
        const int length = std::snprintf(name, SHOCK_VOLUME_NAME_SIZE, "%s%s", SHOCK_VOLUME_PREFIX, channel);
        if (length < 0 || length >= SHOCK_VOLUME_NAME_SIZE)
        {
            // Cut, it would share a dvar with another channel.
            Com_PrintWarningChannel(CON_CHANNEL_PLAYERWEAP, "sound channel name '%s' is too long for a volume dvar\n",
                                    channel);
            continue;
        }
        // The dvar is declared under the static row and not a local buffer, because
        // ShockFileDvarNames later hands out the same row as the dvar's name.
        s_volumeDvars[i] = Dvar_DeclareFloat(name, SHOCK_VOLUME_DEFAULT, 0.0f, 1.0f, C, "");
    }
}

// Loads into the dvars and not into a record; BG_ReadShellShockParams then has to copy them out.
// The result is also 1 when the default file took the place of the named one.
int BG_LoadShellShockFile(const char *name)
{
    char path[SHELLSHOCK_PATH_SIZE];
    void *diskBuffer = nullptr;
    // A name too long for the path skips the open and takes the same fallback as a file that could
    // not be opened.
    const char *text = ShockPath(name, path) ? OpenShockText(path, &diskBuffer) : nullptr;
    if (!text)
    {
        Com_PrintChannel(CON_CHANNEL_PLAYERWEAP, "couldn't open 'shock/%s.shock'.\n", name);
        // The path is overwritten as well, so the parser below is given the name of the file
        // actually used.
        std::snprintf(path, sizeof(path), "shock/default.shock");
        text = OpenShockText(path, &diskBuffer);
        if (!text)
        {
            Com_PrintChannel(CON_CHANNEL_PLAYERWEAP, "couldn't open 'shock/default.shock'. This is a default shock "
                                                     "file that you should have.\n");
            return 0;
        }
    }
    const char *names[SHOCK_FILE_FIXED_COUNT + SHELLSHOCK_MAX_CHANNELS];
    const int count = ShockFileDvarNames(names);
    // Parsing has to finish before the buffer is released, because with a disk file the text lies
    // inside that buffer.
    const bool loaded = Dvar_LoadListFromText(names, count, text, path);
    // Non-null for disk text alone. Text from a fast file is not released here.
    if (diskBuffer)
        FS_ReleaseFileBuffer(diskBuffer);
    return loaded ? 1 : 0;
}

// Gives no result: a path that is too long, a list that does not fit or a file that will not open
// ends the save silently.
void BG_SaveShellShockFile(const char *name)
{
    char path[SHELLSHOCK_PATH_SIZE];
    if (!ShockPath(name, path))
        return;
    const char *names[SHOCK_FILE_FIXED_COUNT + SHELLSHOCK_MAX_CHANNELS];
    const int count = ShockFileDvarNames(names);
    // Static, so 64 KB stays off the stack. Calls share this buffer and must not overlap.
    static char buffer[65536];
    // The text is complete before the file is opened, so a list too large for the buffer leaves a
    // file already on disk untouched.
    if (!Dvar_WriteListToBuffer(names, count, buffer, sizeof(buffer)))
        return;
    const int handle = FS_FOpenGameFileWrite(path);
    if (!handle)
        return;
    // Writes up to the terminator but not the terminator itself.
    FS_WriteToHandle(buffer, static_cast<int>(std::strlen(buffer)), handle);
    FS_CloseFileHandle(handle);
}

// Takes a snapshot: later dvar changes do not reach the record until this is called again. The
// record starts zeroed, so whatever is not set below reads as zero or empty.
void BG_ReadShellShockParams(ShellShockParams *out)
{
    *out = ShellShockParams{};
    out->screenBlurBlendFadeTime = SecondsToMsec(s_shock.screenBlurBlendFadeTime);
    out->screenBlurBlendTime = SecondsToMsec(s_shock.screenBlurBlendTime);
    out->screenFlashWhiteFadeTime = SecondsToMsec(s_shock.screenFlashWhiteFadeTime);
    out->screenFlashShotFadeTime = SecondsToMsec(s_shock.screenFlashShotFadeTime);
    out->screenType = s_shock.screenType->current.integer;
    out->viewKickFadeTime = SecondsToMsec(s_shock.viewKickFadeTime);
    // Converts a period in seconds to cycles per millisecond. The default 0.75 gives about
    // 0.00133, which is one full cycle in 750 ms. The lower bound keeps the divisor from zero.
    out->viewKickRate = 0.001f / Float_Max(s_shock.viewKickPeriod->current.value, 0.001f);
    out->viewKickRadius = s_shock.viewKickRadius->current.value;
    out->soundEnabled = s_shock.sound->current.enabled ? 1 : 0;
    CopyText(out->soundLoop, sizeof(out->soundLoop), s_shock.soundLoop->current.string);
    CopyText(out->soundLoopSilent, sizeof(out->soundLoopSilent), s_shock.soundLoopSilent->current.string);
    CopyText(out->soundEnd, sizeof(out->soundEnd), s_shock.soundEnd->current.string);
    CopyText(out->soundEndAbort, sizeof(out->soundEndAbort), s_shock.soundEndAbort->current.string);
    out->soundFadeInTime = SecondsToMsec(s_shock.soundFadeInTime);
    out->soundFadeOutTime = SecondsToMsec(s_shock.soundFadeOutTime);
    out->soundDryLevel = s_shock.soundDryLevel->current.value;
    out->soundWetLevel = s_shock.soundWetLevel->current.value;
    const Dvar *room = s_shock.soundRoomType;
    if (room->domain.enumeration.stringCount > 0)
    {
        const int index = room->current.integer;
        // An index outside the list would read past the strings, so in that case the room type
        // stays empty.
        if (index >= 0 && index < room->domain.enumeration.stringCount)
            CopyText(out->soundRoomType, sizeof(out->soundRoomType), room->domain.enumeration.strings[index]);
    }
    // Entries from s_volumeCount up keep the 0 of the cleared record, unlike a counted channel
    // without a dvar, which gets 0.5.
    for (int i = 0; i < s_volumeCount; i++)
    {
        const Dvar *volume = s_volumeDvars[i];
        out->channelVolumes[i] = volume ? Float_Clamp(volume->current.value, 0.0f, 1.0f) : SHOCK_VOLUME_DEFAULT;
    }
    out->soundModEndDelay = SecondsToMsec(s_shock.soundModEndDelay);
    out->soundLoopFadeTime = SecondsToMsec(s_shock.soundLoopFadeTime);
    out->soundLoopEndDelay = SecondsToMsec(s_shock.soundLoopEndDelay);
    out->lookControl = s_shock.lookControl->current.enabled ? 1 : 0;
    out->lookControlFadeTime = SecondsToMsec(s_shock.lookControlFadeTime);
    out->lookControlMouseSensitivityScale = s_shock.lookControlMouseSensitivityScale->current.value;
    out->lookControlMaxPitchSpeed = s_shock.lookControlMaxPitchSpeed->current.value;
    out->lookControlMaxYawSpeed = s_shock.lookControlMaxYawSpeed->current.value;
    // The field BG_ShellShockSlowsMovement reads once the record is in the table.
    out->movement = s_shock.movement->current.enabled ? 1 : 0;
}

// Copies the record, so the caller may discard its own. A null pointer empties the slot, and an
// index outside 1 to SHELLSHOCK_TABLE_SIZE - 1 is ignored.
void BG_SetShellShockParams(int index, const ShellShockParams *params)
{
    if (index <= 0 || index >= SHELLSHOCK_TABLE_SIZE)
        return;
    s_shockSlotSet[index] = params != nullptr;
    s_shockTable[index] = params ? *params : ShellShockParams{};
}

// Null means a bad index or an empty slot. The pointer leads into the table itself, so a later set
// or clear of that index changes what it shows.
const ShellShockParams *BG_GetShellShockParams(int index)
{
    if (index <= 0 || index >= SHELLSHOCK_TABLE_SIZE || !s_shockSlotSet[index])
        return nullptr;
    return &s_shockTable[index];
}

void BG_ClearShellShockTable()
{
    // Index 0 is passed too, but the setter ignores it, so the loop needs no special start.
    for (int i = 0; i < SHELLSHOCK_TABLE_SIZE; i++)
        BG_SetShellShockParams(i, nullptr);
}

// Index 0, a bad index and an empty slot all answer false, so callers can pass a shock index
// without testing it first.
bool BG_ShellShockSlowsMovement(int shellshockIndex)
{
    const ShellShockParams *params = BG_GetShellShockParams(shellshockIndex);
    return params && params->movement;
}
