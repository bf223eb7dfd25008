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

// ---------------------------------------------------------------------------
// Counting loops whose whole body is one shape: "for (i = 0; i < n; i++)"
// over "a[k] = v", "d = x + a[k]" or "d = x + y * c", every local named
// holding an int (the array local an array) when the loop starts here. Each
// runs whole iterations, the body then the step, exactly as the fused
// handler runs them one at a time: the body stores, the counter steps, the
// loop check's countdown drops, the bound is compared. Every local is read
// again each iteration (the body may write the counter, the bound or an
// operand); only ints are written, so the kinds stay.

// Why a loop stopped.
enum ScrLoopStop : int
{
    SCR_LOOP_EXIT,  // the counter reached the bound after a step
    SCR_LOOP_CHECK, // the countdown ran out after a step: the back jump's check
    SCR_LOOP_BODY,  // before a body this cannot run (a key out of range, no
                    // free child, an entry missing or of another kind): the
                    // body's own handler runs it
};

struct ScrLoopResult
{
    int stop;      // ScrLoopStop
    int countdown; // what is left of it
};

struct ScrLoopLocals
{
    ScrChildEntry *counter;
    const ScrChildEntry *bound;
    ScrChildEntry *dst; // d: the sum; unused by the store
    const ScrChildEntry *x; // v of the store, x of the others
    const ScrChildEntry *y; // k of the element shapes, y of the product
    ScrVarId array;
    int32_t factor; // c of the product
};

// a[k] = v. The last entry stored goes to *lastSlot (left alone when none).
ScrLoopResult Scr_RunFillLoop(const ScrLoopLocals &l, int countdown, ScrVarId *lastSlot);
// d = x + a[k].
ScrLoopResult Scr_RunSumElementLoop(const ScrLoopLocals &l, int countdown);
// d = x + y * c.
ScrLoopResult Scr_RunSumProductLoop(const ScrLoopLocals &l, int countdown);
