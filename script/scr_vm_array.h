// Int elements of arrays for the machine's array shapes (internal to the
// script virtual machine). Out of line on purpose: the run loop keeps few
// registers free, these keep every one.
#pragma once

#include "script/scr_variable.h"

// An int stored under the int key name of an array no one else holds: into
// the entry found, or into a new one made at the array's last end, exactly
// as the element reference and its store make it. 0, with nothing stored,
// when the entry found holds a reference. A free child must be left.
ScrVarId Scr_StoreIntElement(ScrVarId array, ScrVarName name, int32_t value);
