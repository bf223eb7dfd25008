// Animation trees as this build has them: no tree instance exists yet, so
// the info pool holds nothing but the "end" notify text and a tree has no bone
// maps to rebuild.
#include "animation/xanim.h"

static ScrStringId s_endNotify;

void XAnim_InitInfoPool()
{
    if (!s_endNotify)
        s_endNotify = Scr_InternString("end", 0, 4);
}

ScrStringId XAnim_EndNotifyString()
{
    return s_endNotify;
}

void XAnim_RebuildTreeBoneMaps(DObj *obj)
{
    (void)obj;
}
