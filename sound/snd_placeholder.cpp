// Sound as this build has it: no output driver is opened (a dedicated server
// plays nothing), so there is nothing to start, halt or reset.
#include "sound/snd.h"

#include "database/db_registry.h"
#include "universal/com_print.h"
#include "universal/dvar.h"

void SND_InitOutputDriver() {}
void SND_StartSoundSystem() {}
void SND_ShutdownSoundSystem() {}
void SND_HaltPlayback(int) {}
void SND_ResetLevelState() {}
void SND_ClearPendingRequest() {}

// With fast files the alias lists are the zones' sound assets; a name the
// database only holds as a placeholder is missing. Without fast files no
// alias tables are loaded yet, so every alias is missing.
SoundAliasList *SND_FindAliasList(const char *name)
{
    if (!name || !Dvar_ReadBoolByName("useFastFile") || DB_IsAssetUnavailable(ASSET_TYPE_SOUND, name))
        return nullptr;
    return DB_ResolveAssetHeader(ASSET_TYPE_SOUND, name).sound;
}

SoundAliasList *SND_LookupAliasList(const char *name)
{
    SoundAliasList *list = SND_FindAliasList(name);
    if (!list)
        Com_PrintErrorChannel(CON_CHANNEL_FILES, "Missing soundalias \"%s\".\n", name);
    return list;
}

// No output rate to convert to: the samples stay where the caller placed
// them (memory that lives as long as the loaded sound's zone).
void *SND_StoreLoadedSoundData(SoundInfo *info, const void *data)
{
    void *samples = const_cast<void *>(data);
    info->data = samples;
    info->dataMiddle = samples;
    info->dataEnd = samples;
    return samples;
}

// No channel definitions are read yet: the list is empty until one is set.
static const char *const *s_channelNames;
static int s_channelCount;

void SND_SetChannelNames(const char *const *names, int count)
{
    s_channelNames = names;
    s_channelCount = names && count > 0 ? (count > 64 ? 64 : count) : 0;
}

int SND_GetChannelCount()
{
    return s_channelCount;
}

const char *SND_GetChannelName(int index)
{
    return index >= 0 && index < s_channelCount ? s_channelNames[index] : "";
}
