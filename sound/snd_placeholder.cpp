// Sound as this build has it: no output driver is opened (a dedicated server
// plays nothing), so there is nothing to start, halt or reset.
#include "sound/snd.h"

#include "universal/com_print.h"

#include <cstdlib>
#include <cstring>
#include <vector>

void SND_InitOutputDriver() {}
void SND_StartSoundSystem() {}
void SND_ShutdownSoundSystem() {}
void SND_HaltPlayback(int) {}
void SND_ResetLevelState() {}
void SND_ClearPendingRequest() {}

// No alias tables are loaded, so every alias is missing.
SoundAliasList *SND_LookupAliasList(const char *name)
{
    Com_PrintWarningChannel(CON_CHANNEL_SOUND, "Missing soundalias \"%s\".\n", name);
    return nullptr;
}

// Samples are kept as stored (no output rate to convert to): one copy per
// loaded sound, held for the life of the process.
void *SND_StoreLoadedSoundData(SoundInfo *info, const void *data)
{
    static std::vector<void *> s_soundMemory;
    const size_t size = info->dataLength > 0 ? static_cast<size_t>(info->dataLength) : 0;
    void *copy = malloc(size ? size : 1);
    if (size)
        memcpy(copy, data, size);
    s_soundMemory.push_back(copy);
    info->data = copy;
    info->dataMiddle = copy;
    info->dataEnd = copy;
    return copy;
}
