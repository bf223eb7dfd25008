// Sound as this build has it: no output driver is opened (a dedicated server
// plays nothing), so there is nothing to start, halt or reset.
#include "sound/snd.h"

void SND_InitOutputDriver() {}
void SND_StartSoundSystem() {}
void SND_ShutdownSoundSystem() {}
void SND_HaltPlayback(int) {}
void SND_ResetLevelState() {}
void SND_ClearPendingRequest() {}
