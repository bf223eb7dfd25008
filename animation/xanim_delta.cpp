// Root motion: where an animation's root stands at a time, how far it moves
// between two times, and the weighted motion of a whole playing tree.
#include "animation/dobj.h"
#include "animation/xanim.h"

#include <cstring>

// Samples an animation's root tracks, turns the samples into a pose or a movement, and sums these
// by weight in a RootMotionDelta. The entry points at the end either evaluate one leaf animation
// of a tree definition directly or walk the live info nodes recursively. In that walk leaves add
// into an accumulator and blends fold their children's sum into their parent's. The flags tell
// each level whether to reset its accumulator, which weight to read and whether to take a pose or
// a movement. Results leave through one output step that replaces an empty rotation with identity.
enum RootMotionFlags
{
    // The callee resets the accumulator before adding, so the first contributor needs no prepared
    // target.
    ROOT_MOTION_CLEAR = 1,
    // The blend's sum is scaled into its parent's instead of being averaged in place.
    ROOT_MOTION_NESTED = 2,
    ROOT_MOTION_AT_TIME = 4,
    ROOT_MOTION_GOAL = 8,
};

struct RootPose
{
    float rot[2];   // z, w in stored units (32767 = 1)
    float trans[3];
};

// Keys are read as unsigned: a 16-bit key with all bits set is 65535, the far end of the range,
// not -1.
static float RootMotion_TransKey(const XAnimDeltaTrans *trans, int key, int component)
{
    if (trans->smallTrans)
        return static_cast<const uint8_t *>(trans->frames)[key * 3 + component];
    return static_cast<const uint16_t *>(trans->frames)[key * 3 + component];
}

// The root tracks at a normalised time.
static void XAnim_GetDeltaAtTime(const XAnim *anim, float t, RootPose *out)
{
    const XAnimDeltaPart *part = anim->deltaPart;
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    // NaN passes the clamp above because both comparisons are false, so it is caught here and
    // becomes the start.
    if (!(t == t))
        t = 0.0f;
    // At the end the key search is skipped; the presets i = keys - 2 and f = 1 then give exactly
    // the last key.
    const bool atEnd = t == 1.0f || anim->numframes == 0;
    const float ft = t * anim->numframes;
    // numframes + 1 is the key frame count the loader compared with this limit, so the index width
    // matches the one stored.
    const bool shortFrames = anim->numframes + 1 > XANIM_BYTE_FRAME_LIMIT;

    const XAnimDeltaQuat *quat = part ? part->quat : nullptr;
    if (!quat)
    {
        out->rot[0] = 0.0f;
        out->rot[1] = 32767.0f;
    }
    else if (quat->size == 0)
    {
        out->rot[0] = quat->frame0[0];
        out->rot[1] = quat->frame0[1];
    }
    else
    {
        // size holds the key count minus one, so there are at least two keys here and i + 1 stays
        // inside the track.
        const int keys = quat->size + 1;
        int i = keys - 2;
        float f = 1.0f;
        if (!atEnd)
            i = XAnim_FindKey(quat->indices, shortFrames, keys, ft, t, &f);
        // Plain linear interpolation without normalising: between keys the pair can be shorter
        // than 32767, so users of the pose must not assume unit length.
        for (int c = 0; c < 2; ++c)
            out->rot[c] = quat->frames[i][c] + (quat->frames[i + 1][c] - quat->frames[i][c]) * f;
    }

    const XAnimDeltaTrans *trans = part ? part->trans : nullptr;
    if (!trans)
        out->trans[0] = out->trans[1] = out->trans[2] = 0.0f;
    else if (trans->size == 0)
        memcpy(out->trans, trans->mins, sizeof(out->trans));
    else
    {
        const int keys = trans->size + 1;
        int i = keys - 2;
        float f = 1.0f;
        if (!atEnd)
            i = XAnim_FindKey(trans->indices, shortFrames, keys, ft, t, &f);
        for (int c = 0; c < 3; ++c)
        {
            const float k0 = RootMotion_TransKey(trans, i, c), k1 = RootMotion_TransKey(trans, i + 1, c);
            // With mins 10, sizeVec 0.5, keys 20 and 40 and f = 0.25, the key value is 25 and the
            // result 22.5.
            out->trans[c] = trans->mins[c] + trans->sizeVec[c] * (k0 + (k1 - k0) * f);
        }
    }
}

static void XAnim_AddRootMotionAt(const XAnim *anim, float t, float w, RootMotionDelta *acc)
{
    RootPose pose;
    XAnim_GetDeltaAtTime(anim, t, &pose);
    acc->rot[0] += w / 32767.0f * pose.rot[0];
    acc->rot[1] += w / 32767.0f * pose.rot[1];
    for (int c = 0; c < 3; ++c)
        acc->trans[c] += w * pose.trans[c];
    acc->weight += w;
}

// Adds the turn and movement from t0 to t1, weighted by w, with the movement expressed in the
// root's own frame at one of the two times.
static void XAnim_AddRootMotionBetween(const XAnim *anim, float t0, float t1, float w, bool frameOfEnd,
                                       RootMotionDelta *acc)
{
    RootPose a, b;
    XAnim_GetDeltaAtTime(anim, t0, &a);
    XAnim_GetDeltaAtTime(anim, t1, &b);
    const XAnimDeltaTrans *trans = anim->deltaPart ? anim->deltaPart->trans : nullptr;
    // A looping animation with t0 after t1 has wrapped, so the end gains one full cycle of travel.
    // If the track runs from 0 to 100, going from 90 to 10 gives 10 + 100 - 90 = 20. A single-key
    // track has no travel to add.
    if (anim->looping && t0 > t1 && trans && trans->size >= 1)
    {
        for (int c = 0; c < 3; ++c)
            b.trans[c] += trans->sizeVec[c] *
                          (RootMotion_TransKey(trans, trans->size, c) - RootMotion_TransKey(trans, 0, c));
    }
    const float m = w / (32767.0f * 32767.0f);
    // The inverse of a times b, for rotations about z only; both factors are in stored units,
    // hence the squared 32767 in m.
    acc->rot[0] += (a.rot[1] * b.rot[0] - a.rot[0] * b.rot[1]) * m;
    acc->rot[1] += (a.rot[1] * b.rot[1] + a.rot[0] * b.rot[0]) * m;
    float d[3];
    for (int c = 0; c < 3; ++c)
        d[c] = (b.trans[c] - a.trans[c]) * w;
    const float *frame = frameOfEnd ? b.rot : a.rot;
    const float lengthSq = frame[0] * frame[0] + frame[1] * frame[1];
    // A zero rotation has no direction to turn by, so the movement stays as it is and the division
    // is avoided.
    if (lengthSq != 0.0f)
    {
        // Turns d by the inverse of the frame's yaw; dividing by lengthSq makes up for poses that
        // are not unit length. For a quarter turn z = w, so ac = c = 1 and (1, 0) becomes (0, -1).
        // The z movement is unaffected.
        const float s = 2.0f / lengthSq;
        const float ac = s * frame[0] * frame[1], c = s * frame[0] * frame[0];
        const float x = d[0], y = d[1];
        d[0] = x * (1.0f - c) + y * ac;
        d[1] = y - (ac * x + c * y);
    }
    for (int c = 0; c < 3; ++c)
        acc->trans[c] += d[c];
    acc->weight += w;
}

static void RootMotion_Clear(RootMotionDelta *acc)
{
    *acc = RootMotionDelta{};
}

static float RootMotion_NodeWeight(const XAnimInfo *info, int flags)
{
    return (flags & ROOT_MOTION_GOAL) ? info->goalWeight : info->weight;
}

// Adds src (a nested blend's sum) into acc with weight x.
static void RootMotion_AddScaled(const RootMotionDelta *src, float x, RootMotionDelta *acc)
{
    // The summed rotation is scaled to length x and the translation is averaged first, so the size
    // of the nested weights does not matter: a translation sum of 30 at weight 3, added with x =
    // 0.5, contributes 5.
    const float lengthSq = src->rot[0] * src->rot[0] + src->rot[1] * src->rot[1];
    const float rs = lengthSq != 0.0f ? x * XAnim_InvSqrt(lengthSq) : 0.0f;
    acc->rot[0] += src->rot[0] * rs;
    acc->rot[1] += src->rot[1] * rs;
    if (src->weight != 0.0f)
    {
        for (int c = 0; c < 3; ++c)
            acc->trans[c] += src->trans[c] * x / src->weight;
    }
    acc->weight += x;
}

// Adds one node's motion with weight x. A node with a bone map is a leaf; otherwise its children
// are blended, and those with zero weight are skipped.
static void XAnim_AddNodeRootMotion(int node, float x, int flags, RootMotionDelta *acc)
{
    const XAnimInfo *info = XAnim_Info(node);
    if (info->boneMap)
    {
        // The reset comes before the delta check, so a leaf without root motion still leaves a
        // cleared accumulator.
        if (flags & ROOT_MOTION_CLEAR)
            RootMotion_Clear(acc);
        const XAnim *anim = info->u.anim;
        if (anim && anim->deltaPart)
        {
            if (flags & ROOT_MOTION_AT_TIME)
                XAnim_AddRootMotionAt(anim, info->time, x, acc);
            else
                XAnim_AddRootMotionBetween(anim, info->oldTime, info->time, x, true, acc);
        }
        return;
    }
    int c = info->firstChild;
    while (c && RootMotion_NodeWeight(XAnim_Info(c), flags) == 0.0f)
        c = XAnim_Info(c)->next;
    if (!c)
    {
        if (flags & ROOT_MOTION_CLEAR)
            RootMotion_Clear(acc);
        return;
    }
    int second = XAnim_Info(c)->next;
    while (second && RootMotion_NodeWeight(XAnim_Info(second), flags) == 0.0f)
        second = XAnim_Info(second)->next;
    // A lone contributing child takes over the parent's weight and flags; its own weight is
    // ignored, so at 0.3 it still counts in full.
    if (!second)
    {
        XAnim_AddNodeRootMotion(c, x, flags, acc);
        return;
    }
    const int keep = flags & (ROOT_MOTION_AT_TIME | ROOT_MOTION_GOAL);
    RootMotionDelta local;
    // With the clear flag acc's contents are to be discarded, so it can hold the children's sum;
    // otherwise it already holds siblings' motion and the sum goes to local. The first child's
    // clear flag resets either one.
    RootMotionDelta *target = (flags & ROOT_MOTION_CLEAR) ? acc : &local;
    XAnim_AddNodeRootMotion(c, RootMotion_NodeWeight(XAnim_Info(c), flags), keep | ROOT_MOTION_CLEAR | ROOT_MOTION_NESTED,
                            target);
    for (int s = second; s; s = XAnim_Info(s)->next)
    {
        const float w = RootMotion_NodeWeight(XAnim_Info(s), flags);
        if (w != 0.0f)
            XAnim_AddNodeRootMotion(s, w, keep | ROOT_MOTION_NESTED, target);
    }
    // The outermost blend averages its translation: 10 at weight 1 and 20 at weight 3 give 70 / 4
    // = 17.5. Rotation stays a weighted sum, so its length is not 1 in general.
    if (!(flags & ROOT_MOTION_NESTED))
    {
        if (target->weight != 0.0f)
        {
            for (int k = 0; k < 3; ++k)
                target->trans[k] /= target->weight;
        }
        return;
    }
    if (flags & ROOT_MOTION_CLEAR)
    {
        // Source and destination are the same accumulator here, so the sum is copied before the
        // reset.
        const RootMotionDelta sum = *acc;
        RootMotion_Clear(acc);
        RootMotion_AddScaled(&sum, x, acc);
        return;
    }
    RootMotion_AddScaled(&local, x, acc);
}

static const XAnim *XAnim_LeafAnim(int entry, const XAnimTreeDef *def)
{
    // The negative test must come before the unsigned cast. A null result makes the callers output
    // no movement and identity rotation.
    if (!def || entry < 0 || static_cast<uint32_t>(entry) >= def->size)
        return nullptr;
    const XAnimEntry *e = &def->entries[entry];
    if (e->numChildren || !e->u.anim || !e->u.anim->deltaPart)
        return nullptr;
    return e->u.anim;
}

static void RootMotion_Output(const RootMotionDelta *acc, float *outTrans, float *outRot)
{
    memcpy(outTrans, acc->trans, sizeof(acc->trans));
    outRot[0] = acc->rot[0];
    outRot[1] = acc->rot[1];
    if (outRot[0] == 0.0f && outRot[1] == 0.0f)
    {
        outRot[0] = 0.0f;
        outRot[1] = 1.0f;
    }
}

void XAnim_RootMotionAt(int entry, const XAnimTreeDef *def, float *outTrans, float *outRot, float time)
{
    RootMotionDelta acc = {};
    if (const XAnim *anim = XAnim_LeafAnim(entry, def))
        XAnim_AddRootMotionAt(anim, time, 1.0f, &acc);
    RootMotion_Output(&acc, outTrans, outRot);
}

// The movement is in the frame of the pose at time0, whereas the tree walk uses the frame at the
// end of the step.
void XAnim_RootMotionBetween(int entry, const XAnimTreeDef *def, float *outTrans, float *outRot, float time0,
                             float time1)
{
    RootMotionDelta acc = {};
    if (const XAnim *anim = XAnim_LeafAnim(entry, def))
        XAnim_AddRootMotionBetween(anim, time0, time1, 1.0f, false, &acc);
    RootMotion_Output(&acc, outTrans, outRot);
}

// Gives the pose at each leaf's current time, blended by goal weights. The rotation pointer comes
// before the translation pointer, unlike in the other entry points, and both are plain float
// pointers, so a swap compiles. If the entry has no node, the result is identity.
void XAnim_RootMotionOfSubtree(int entry, const DObj *obj, float *outRot, float *outTrans)
{
    RootMotionDelta acc = {};
    const int node = obj->tree && obj->tree->root ? XAnim_FindInfoNode(obj->tree, entry, 0) : 0;
    if (node)
        XAnim_AddNodeRootMotion(node, 1.0f, ROOT_MOTION_CLEAR | ROOT_MOTION_AT_TIME | ROOT_MOTION_GOAL, &acc);
    RootMotion_Output(&acc, outTrans, outRot);
}

// Without the at-time flag, leaves contribute their movement from oldTime to time, so both must
// still describe the step when this is called.
void XAnim_RootMotionOfTree(const DObj *obj, float *outTrans, float *outRot)
{
    RootMotionDelta acc = {};
    if (obj->tree && obj->tree->root)
        XAnim_AddNodeRootMotion(obj->tree->root, 1.0f, ROOT_MOTION_CLEAR | ROOT_MOTION_GOAL, &acc);
    // A half turn in one step has w = 0: only both components 0 mean none.
    RootMotion_Output(&acc, outTrans, outRot);
}
