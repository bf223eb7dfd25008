// The renderer's device and frame: the graphics device and its lending to the
// render thread during loads, the render thread's loop, the frame given up
// after an error, and the frame-end wait of the common frame. This header is
// the renderer's face to the common services.
#pragma once

#include "universal/com_shared.h"

struct Material;

// Nested lending of the device by the main thread to the render thread (the
// render thread draws the loading screen meanwhile). Each reclaim undoes one
// lend; R_TakeDeviceForSync ends every lend and returns how many there were,
// R_RestoreDeviceLends lends again that many times.
void R_LendDeviceToBackend();
void R_ReclaimDeviceFromBackend();
int R_TakeDeviceForSync();
void R_RestoreDeviceLends(int depth);
int R_DeviceLendDepth();

// True while the back end runs on the render thread and that thread holds the
// device (the main thread must ask it to park before touching the device).
bool R_BackendHoldsDevice();
// 1 makes the common frame pin threads with the "minimal" affinity mode.
int R_GpuSyncMode();
// Error recovery: the frame being built is dropped.
void R_AbandonFrame();

// The render thread's body (thread slot "Backend").
void RB_BackendThreadLoop(int threadIndex);

// The common frame hands over the clock value its frame ends at; the wait
// sleeps in 1 ms steps until the clock reaches it.
void R_SetFrameEndTime(int frameClock);
void R_SleepUntilFrameEnd();

// Materials by name (Material_LookupOrLoad) live in the material module.
#include "renderer/device/r_material.h"
