// The renderer as this build has it: no device exists, so nothing is ever
// lent and no back end holds anything. The frame-end wait is real: it is the
// client's pacing and needs no device.
#include "renderer/device/r_device.h"

#include "win32/sys_clock.h"

static int s_frameEndTime;

void R_LendDeviceToBackend() {}
void R_ReclaimDeviceFromBackend() {}

int R_TakeDeviceForSync()
{
    return 0;
}

void R_RestoreDeviceLends(int) {}

int R_DeviceLendDepth()
{
    return 0;
}

bool R_BackendHoldsDevice()
{
    return false;
}

int R_GpuSyncMode()
{
    return 0;
}

void R_AbandonFrame() {}

void RB_BackendThreadLoop(int) {}

void R_SetFrameEndTime(int frameClock)
{
    s_frameEndTime = frameClock;
}

void R_SleepUntilFrameEnd()
{
    while (Sys_MsecDiff(s_frameEndTime, Sys_ElapsedMsec()) > 0)
        Sys_SleepMsec(1);
}
