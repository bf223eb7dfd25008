// The per-leaf brush tree built the plain way, scoring every split candidate
// by a scan of the whole list (quadratic in the list's length): the reference
// the collision loader's tree must match node for node, in the tests and the
// load benchmark.
#pragma once

#include "collision/cm_public.h"

#include <cstdint>
#include <vector>

// The tree of the listed brushes of cm.brushes, root first, as the loader
// builds it; list is reordered in place and leaf nodes point into it. Raises
// the loader's drop errors on the same lists.
std::vector<LeafBrushNode> CmTest_BuildLeafBrushTreeByScan(uint16_t *list, int count);
