// Comparison of two collision maps for the tests: one map loaded from a
// level file and the same map read back from a zone.
#pragma once

#include "collision/cm_public.h"

// Element for element (GoogleTest expectations); pointers into the maps' own
// arrays compare by index.
void CmTest_ExpectSameMap(const CollisionMap &a, const CollisionMap &b);
