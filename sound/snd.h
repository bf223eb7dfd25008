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

struct SoundAliasList;

// The alias list of that name; prints "Missing soundalias \"%s\"." and gives
// null when no loaded alias table holds it.
SoundAliasList *SND_LookupAliasList(const char *name);

// The sound channel names, in channel order (at most 64 of up to 64 characters).
int SND_GetChannelCount();
const char *SND_GetChannelName(int index);
// The channel list the channel definitions give; the list the name table
// points to must outlive its use.
void SND_SetChannelNames(const char *const *names, int count);
