// Models and animation as this build has them: no model is ever loaded, so
// the pools are always empty. The shared empty part-mask string is real: the
// server and the level clear hold and release it.
#include "animation/xanim.h"

// Bytes of the part-mask string: 16 zero bytes and the terminator.
constexpr int DOBJ_PART_MASK_STRING_LENGTH = 17;

static ScrStringId s_emptyPartMask;

void XAnim_InitInfoPool() {}
void Com_ResetDObjPool() {}
void Com_ReleaseAllDObjModels() {}
void Com_RebuildAllDObjs() {}

ScrStringId DObj_InternEmptyPartMask()
{
    static const char zeros[DOBJ_PART_MASK_STRING_LENGTH] = {};
    if (!s_emptyPartMask)
        s_emptyPartMask = Scr_InternString(zeros, 0, DOBJ_PART_MASK_STRING_LENGTH);
    return s_emptyPartMask;
}

void DObj_ReleaseEmptyPartMask()
{
    if (s_emptyPartMask)
        Scr_ReleaseString(s_emptyPartMask);
    s_emptyPartMask = 0;
}

ScrStringId DObj_EmptyPartMaskString()
{
    return s_emptyPartMask;
}
