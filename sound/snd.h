// Sound: alias tables, channels and voices, 2D, 3D and streamed playback,
// reverb and volumes, the output driver and voice chat. This header is the
// sound system's face to the common services.
#pragma once

#include "universal/com_shared.h"

// Flags of SND_HaltPlayback.
constexpr int SND_HALT_KEEP_SAMPLES = 8; // keep the loaded samples

void SND_InitOutputDriver();
void SND_StartSoundSystem();
void SND_ShutdownSoundSystem();
void SND_HaltPlayback(int flags);
// Level clearing resets the per-level state (keeping its first word).
void SND_ResetLevelState();
// Error recovery drops a sound request that was queued.
void SND_ClearPendingRequest();

// ---------------------------------------------------------------------------
// Alias records (zones bring them ready-made; the alias tables build the same)

// A volume falloff curve: knotCount points (distance fraction, volume).
constexpr int SND_CURVE_MAX_KNOTS = 8;
struct SoundCurve
{
    const char *name;
    int32_t knotCount;
    float knots[SND_CURVE_MAX_KNOTS][2];
};

// How each of the output's speakers takes the channels of a sound.
struct SpeakerMap
{
    int32_t isDefault;
    const char *name;
    uint8_t channelMaps[400];
};

// The samples of a loaded sound and their format. data, dataMiddle and
// dataEnd point into the sound system's own memory once the sound is stored.
constexpr int32_t SND_FORMAT_IMA_ADPCM = 17;
struct SoundInfo
{
    int32_t format;
    void *data;
    int32_t dataLength;
    int32_t rate;
    int32_t bitsPerSample;
    int32_t channels;
    int32_t sampleCount; // halved with the rate
    int32_t blockAlign;
    void *dataMiddle;
    void *dataEnd;
};

struct LoadedSound
{
    const char *name;
    SoundInfo info;
};

constexpr uint8_t SND_FILE_LOADED = 1;
constexpr uint8_t SND_FILE_STREAMED = 2;
struct SoundFile
{
    uint8_t type; // SND_FILE_LOADED: loadSnd; otherwise the file "sound/dir/name"
    uint8_t exists;
    union
    {
        LoadedSound *loadSnd;
        struct
        {
            const char *dir;
            const char *name;
        } streamSnd;
    } u;
};

struct SoundAlias
{
    const char *aliasName;
    const char *subtitle;
    const char *secondaryAliasName;
    const char *chainAliasName;
    SoundFile *soundFile;
    int32_t sequence;
    float volMin;
    float volMax;
    float pitchMin;
    float pitchMax;
    float distMin;
    float distMax;
    uint32_t flags;
    float slavePercentage;
    float probability;
    float lfePercentage;
    float centerPercentage;
    int32_t startDelay;
    SoundCurve *volumeFalloffCurve;
    int32_t envelop[3]; // "envelop_min", "envelop_max", "envelop percentage"
    SpeakerMap *speakerMap;
};

struct SoundAliasList
{
    const char *aliasName;
    SoundAlias *head; // count aliases, stored consecutively
    int32_t count;
};

// Takes the samples of a loaded sound into the sound system (converting them
// when the output needs another rate) and points the info's data members at
// them; returns where they are. data lives as long as the sound's zone.
void *SND_StoreLoadedSoundData(SoundInfo *info, const void *data);

// The alias list of that name, null when no loaded alias table holds it.
SoundAliasList *SND_FindAliasList(const char *name);
// The same, printing "Missing soundalias \"%s\"." when it gives null.
SoundAliasList *SND_LookupAliasList(const char *name);

// The sound channel names, in channel order (at most 64 of up to 64 characters).
int SND_GetChannelCount();
const char *SND_GetChannelName(int index);
// The channel list the channel definitions give; the list the name table
// points to must outlive its use.
void SND_SetChannelNames(const char *const *names, int count);
