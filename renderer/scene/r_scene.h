// The renderer's scene and world: the world loaded for drawing, culling, scene
// submission, lights, models and their lighting. This header is the scene's
// face to the common services.
#pragma once

#include "universal/com_shared.h"

struct XModel;

// The model of that name, loaded on first use; null when it cannot be found.
// The field-table parser asks it for model fields of definition files.
XModel *R_LoadXModelByName(const char *name);

// True while the world loaded for drawing (the gfx_map asset) is in use:
// its zone may not be unloaded meanwhile. The world loader sets it and the
// world's release clears it.
bool R_WorldInUse();
void R_SetWorldInUse(bool inUse);
