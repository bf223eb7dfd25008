// Models and skeletal animation: models, animations and animation trees, the
// pool of animated model instances (DObj) and their skeletons. This header is
// the animation system's face to the common services.
#pragma once

#include "universal/com_shared.h"
#include "script/scr_string.h"

// Resets the animation info pool (start-up and every level clear).
void XAnim_InitInfoPool();
// Empties the model instance pool and the entity-to-instance maps.
void Com_ResetDObjPool();
// Before zone assets unload or relink, instances drop their model pointers;
// afterwards they are rebuilt by name.
void Com_ReleaseAllDObjModels();
void Com_RebuildAllDObjs();

// Model instances share one interned 17-byte all-zero script string as their
// empty hidden-part mask: interned at start-up and at each level clear,
// released when level data is cleared.
ScrStringId DObj_InternEmptyPartMask();
void DObj_ReleaseEmptyPartMask();
ScrStringId DObj_EmptyPartMaskString();
