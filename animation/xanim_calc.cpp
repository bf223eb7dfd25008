// Skeleton calculation: the animation pass blends the playing nodes of an
// instance's tree into local poses, bones no animation covers take their base
// pose, and the hierarchy pass turns local poses into model space, model by
// model. Only the bones asked for and not yet done are worked on; nothing is
// taken from the heap.
#include "animation/dobj.h"
#include "animation/xanim.h"

#include "universal/com_math.h"
#include "universal/com_print.h"

#include <atomic>
#include <cmath>
#include <cstring>

// Poses of intermediate blends (eight floats each) on the stack.
constexpr int XANIM_CALC_BUFFER_POSES = 768;

// A bone's pose while it is blended: the BoneMatrix layout, the last float
// being the accumulated translation weight.
typedef BoneMatrix XAnimPose;

struct XAnimCalcContext
{
    XAnimPose *buffer;
    int used;
    int numBones;
    PartMask written;
    PartMask ignore;
};

static inline bool PartMask_HasAll(const PartMask &mask, const PartMask &of)
{
    for (int w = 0; w < 4; ++w)
    {
        if (of.words[w] & ~mask.words[w])
            return false;
    }
    return true;
}

// Bones 0 .. count - 1.
static PartMask PartMask_FirstBones(int count)
{
    PartMask mask = {};
    for (int w = 0; w < 4; ++w)
    {
        const int bits = count - w * 32;
        if (bits >= 32)
            mask.words[w] = 0xffffffffu;
        else if (bits > 0)
            mask.words[w] = ~(0xffffffffu >> bits);
    }
    return mask;
}

// Visits the bones of the mask within [first, end) in ascending order.
template <typename Fn>
static inline void PartMask_ForEach(const PartMask &mask, int first, int end, Fn &&fn)
{
    if (first >= end)
        return;
    const PartMask range = PartMask_FirstBones(end);
    const PartMask below = PartMask_FirstBones(first);
    for (int w = first >> 5; w <= (end - 1) >> 5; ++w)
    {
        uint32_t bits = mask.words[w] & range.words[w] & ~below.words[w];
        while (bits)
        {
            const int lead = __builtin_clz(bits);
            bits &= ~(0x80000000u >> lead);
            fn(w * 32 + lead);
        }
    }
}

static inline void XAnim_ClearPose(XAnimPose *pose)
{
    memset(pose, 0, sizeof(*pose));
}

// Visits the bones an evaluation works on (those not ignored).
template <typename Fn>
static inline void XAnim_ForEachWorked(const XAnimCalcContext *ctx, Fn &&fn)
{
    for (int w = 0; w < 4; ++w)
    {
        uint32_t bits = ~ctx->ignore.words[w];
        while (bits)
        {
            const int lead = __builtin_clz(bits);
            bits &= ~(0x80000000u >> lead);
            const int b = w * 32 + lead;
            if (b >= ctx->numBones)
                return;
            fn(b);
        }
    }
}

static void XAnim_ClearPoses(XAnimCalcContext *ctx, XAnimPose *out)
{
    XAnim_ForEachWorked(ctx, [&](int b) { XAnim_ClearPose(&out[b]); });
}

// ---------------------------------------------------------------------------
// The key search

// The fraction between the last key pair's frames: tracks of one animation
// mostly share their frame lists, so the division is often saved.
struct XAnimKeyCache
{
    int f0 = -1;
    int f1 = -1;
    float fraction = 0.0f;
};

template <typename Frame>
[[gnu::always_inline]] static inline int XAnim_FindKeyT(const Frame *frames, int keys, float ft, float t, float *fraction,
                                 XAnimKeyCache *cache)
{
    const int k0 = static_cast<int>(ft);
    const int last = keys - 1;
    if (k0 < frames[0])
    {
        *fraction = 0.0f;
        return 0;
    }
    if (k0 >= frames[last])
    {
        *fraction = 1.0f;
        return last - 1;
    }
    // Start where an even spread would put the key and step a few keys;
    // halve the track when that does not find it.
    int i = static_cast<int>(static_cast<float>(last) * t);
    i = i < 0 ? 0 : (i > last - 1 ? last - 1 : i);
    for (int step = 0; step < 4 && !(frames[i] <= k0 && k0 < frames[i + 1]); ++step)
    {
        i += frames[i] > k0 ? -1 : 1;
        i = i < 0 ? 0 : (i > last - 1 ? last - 1 : i);
    }
    if (!(frames[i] <= k0 && k0 < frames[i + 1]))
    {
        // The last key at or below k0.
        int lo = 0, hi = last - 1;
        while (lo < hi)
        {
            const int mid = (lo + hi + 1) >> 1;
            if (frames[mid] <= k0)
                lo = mid;
            else
                hi = mid - 1;
        }
        i = lo;
    }
    const int f0 = frames[i], f1 = frames[i + 1];
    if (f0 != cache->f0 || f1 != cache->f1)
    {
        const float f = f1 > f0 ? (ft - static_cast<float>(f0)) / static_cast<float>(f1 - f0) : 0.0f;
        cache->f0 = f0;
        cache->f1 = f1;
        cache->fraction = std::fmin(std::fmax(f, 0.0f), 1.0f);
    }
    *fraction = cache->fraction;
    return i;
}

int XAnim_FindKey(const void *frames, bool shortFrames, int keys, float ft, float t, float *fraction)
{
    XAnimKeyCache cache;
    if (shortFrames)
        return XAnim_FindKeyT(static_cast<const uint16_t *>(frames), keys, ft, t, fraction, &cache);
    return XAnim_FindKeyT(static_cast<const uint8_t *>(frames), keys, ft, t, fraction, &cache);
}

// ---------------------------------------------------------------------------
// Leaf evaluation

// A track of the streams: its frame list and key count, read from the
// stream positions and advancing them.
struct XAnimStreamPos
{
    const int16_t *shorts;
    const uint8_t *bytes;
    const float *ints;
    const int16_t *randomShorts;
    const uint8_t *randomBytes;
    const uint16_t *indices;
};

// The frame list of a track (its key count - 1 was read by the caller).
template <typename Frame>
static inline const Frame *XAnim_ReadTrackFrames(XAnimStreamPos *p, int keys)
{
    if constexpr (sizeof(Frame) == 2)
    {
        if (keys - 1 < XANIM_COARSE_TABLE_KEYS)
        {
            const Frame *frames = reinterpret_cast<const Frame *>(p->shorts);
            p->shorts += keys;
            return frames;
        }
        p->shorts += ((keys - 2) >> 8) + 2;
        const Frame *frames = p->indices;
        p->indices += keys;
        return frames;
    }
    else
    {
        const Frame *frames = p->bytes;
        p->bytes += keys;
        return frames;
    }
}

struct XAnimTimeAt
{
    float t;
    float ft;
    bool atEnd;
    XAnimKeyCache *cache;
};

template <typename Frame>
static inline int XAnim_KeyPair(const Frame *frames, int keys, const XAnimTimeAt &at, float *f)
{
    if (at.atEnd)
    {
        *f = 1.0f;
        return keys - 2;
    }
    return XAnim_FindKeyT(frames, keys, at.ft, at.t, f, at.cache);
}

// Animated rotations of one category: WIDTH components per key (z, w or
// x, y, z, w).
template <typename Frame, int WIDTH>
static inline void XAnim_AddAnimatedRotations(XAnimStreamPos *p, int count, const uint8_t *bones, int *bone,
                                              const PartMask &ignore, const XAnimTimeAt &at, float scale,
                                              XAnimPose *out)
{
    for (int n = count; n > 0; --n, ++*bone)
    {
        const int keys = *p->shorts++ + 1;
        const Frame *frames = XAnim_ReadTrackFrames<Frame>(p, keys);
        const int16_t *k = p->randomShorts;
        p->randomShorts += keys * WIDTH;
        const int b = bones[*bone];
        if (PartMask_Has(ignore, b))
            continue;
        float f;
        const int i = XAnim_KeyPair(frames, keys, at, &f);
        const int16_t *k0 = k + i * WIDTH, *k1 = k0 + WIDTH;
        float *q = out[b].quat + (4 - WIDTH);
        const float a = (1.0f - f) * scale, c = f * scale;
        float add[WIDTH];
        for (int j = 0; j < WIDTH; ++j)
            add[j] = a * k0[j] + c * k1[j];
        for (int j = 0; j < WIDTH; ++j)
            q[j] += add[j];
    }
}

template <int WIDTH>
static inline void XAnim_AddConstantRotations(XAnimStreamPos *p, int count, const uint8_t *bones, int *bone,
                                              const PartMask &ignore, float scale, XAnimPose *out)
{
    for (int n = count; n > 0; --n, ++*bone)
    {
        const int16_t *k = p->shorts;
        p->shorts += WIDTH;
        const int b = bones[*bone];
        if (PartMask_Has(ignore, b))
            continue;
        float *q = out[b].quat + (4 - WIDTH);
        for (int j = 0; j < WIDTH; ++j)
            q[j] += scale * k[j];
    }
}

template <typename Frame, typename Key>
static inline void XAnim_AddAnimatedTranslations(XAnimStreamPos *p, int count, const XAnim *anim,
                                                 const uint8_t *bones, const PartMask &ignore,
                                                 const XAnimTimeAt &at, float w, XAnimPose *out)
{
    for (int n = count; n > 0; --n)
    {
        const int keys = *p->shorts++ + 1;
        const int animBone = *p->bytes++;
        const Frame *frames = XAnim_ReadTrackFrames<Frame>(p, keys);
        const float *mins = p->ints, *size = p->ints + 3;
        p->ints += 6;
        const Key *k;
        if constexpr (sizeof(Key) == 1)
        {
            k = p->randomBytes;
            p->randomBytes += keys * 3;
        }
        else
        {
            k = reinterpret_cast<const Key *>(p->randomShorts);
            p->randomShorts += keys * 3;
        }
        const int b = animBone < anim->numBones ? bones[animBone] : DOBJ_MAX_BONES - 1;
        if (PartMask_Has(ignore, b))
            continue;
        float f;
        const int i = XAnim_KeyPair(frames, keys, at, &f);
        const Key *k0 = k + i * 3, *k1 = k0 + 3;
        float add[3];
        for (int j = 0; j < 3; ++j)
            add[j] = w * (mins[j] + size[j] * ((1.0f - f) * k0[j] + f * k1[j]));
        for (int j = 0; j < 3; ++j)
            out[b].trans[j] += add[j];
        out[b].transWeight += w;
    }
}

template <typename Frame>
static void XAnim_EvaluateLeafStreams(const XAnim *anim, const uint8_t *bones, const PartMask &ignore,
                                      const XAnimTimeAt &at, float w, XAnimPose *out)
{
    const float scale = w / 32767.0f;
    XAnimStreamPos p = {anim->dataShort, anim->dataByte, anim->dataInt, anim->randomDataShort, anim->randomDataByte,
                        anim->indices};
    int bone = 0;
    for (int n = anim->boneCount[XANIM_ROT_NONE]; n > 0; --n, ++bone)
    {
        const int b = bones[bone];
        if (!PartMask_Has(ignore, b))
            out[b].quat[3] += w;
    }
    XAnim_AddAnimatedRotations<Frame, 2>(&p, anim->boneCount[XANIM_ROT_2D], bones, &bone, ignore, at, scale, out);
    XAnim_AddAnimatedRotations<Frame, 4>(&p, anim->boneCount[XANIM_ROT_FULL], bones, &bone, ignore, at, scale, out);
    XAnim_AddConstantRotations<2>(&p, anim->boneCount[XANIM_ROT_2D_CONST], bones, &bone, ignore, scale, out);
    XAnim_AddConstantRotations<4>(&p, anim->boneCount[XANIM_ROT_FULL_CONST], bones, &bone, ignore, scale, out);
    // Translation headers follow the constant rotations in the short stream.
    XAnim_AddAnimatedTranslations<Frame, uint8_t>(&p, anim->boneCount[XANIM_TRANS_BYTE], anim, bones, ignore, at, w,
                                                  out);
    XAnim_AddAnimatedTranslations<Frame, uint16_t>(&p, anim->boneCount[XANIM_TRANS_SHORT], anim, bones, ignore, at,
                                                   w, out);
    for (int n = anim->boneCount[XANIM_TRANS_CONST]; n > 0; --n)
    {
        const int animBone = *p.bytes++;
        const float *v = p.ints;
        p.ints += 3;
        const int b = animBone < anim->numBones ? bones[animBone] : DOBJ_MAX_BONES - 1;
        if (PartMask_Has(ignore, b))
            continue;
        for (int j = 0; j < 3; ++j)
            out[b].trans[j] += w * v[j];
        out[b].transWeight += w;
    }
    for (int n = anim->boneCount[XANIM_TRANS_NONE]; n > 0; --n)
    {
        const int animBone = *p.bytes++;
        const int b = animBone < anim->numBones ? bones[animBone] : DOBJ_MAX_BONES - 1;
        if (!PartMask_Has(ignore, b))
            out[b].transWeight += w;
    }
}

static void XAnim_EvaluateLeaf(XAnimCalcContext *ctx, const XAnim *anim, float t, float w, ScrStringId boneMap,
                               XAnimPose *out)
{
    const uint8_t *map = reinterpret_cast<const uint8_t *>(Scr_StringText(boneMap));
    PartMask mask;
    memcpy(&mask, map, sizeof(mask));
    for (int i = 0; i < 4; ++i)
        ctx->written.words[i] |= mask.words[i] & ~ctx->ignore.words[i];
    if (!anim)
        return;
    if (!(t >= 0.0f))
        t = 0.0f;
    if (t > 1.0f)
        t = 1.0f;
    XAnimKeyCache cache;
    const XAnimTimeAt at = {t, t * anim->numframes, t == 1.0f || anim->numframes == 0, &cache};
    const uint8_t *bones = map + sizeof(PartMask) + 1;
    if (anim->numframes + 1 > XANIM_BYTE_FRAME_LIMIT)
        XAnim_EvaluateLeafStreams<uint16_t>(anim, bones, ctx->ignore, at, w, out);
    else
        XAnim_EvaluateLeafStreams<uint8_t>(anim, bones, ctx->ignore, at, w, out);
}

// ---------------------------------------------------------------------------
// Node evaluation

static bool XAnim_IsAdditive(const XAnimInfo *info)
{
    return !info->boneMap && (info->u.blend.flags & XANIM_ADDITIVE);
}

static XAnimPose *XAnim_TakeRegion(XAnimCalcContext *ctx)
{
    if (ctx->used + ctx->numBones > XANIM_CALC_BUFFER_POSES)
    {
        Com_PrintChannel(CON_CHANNEL_ANIM, "max calculation buffer exceeded\n");
        return nullptr;
    }
    XAnimPose *region = ctx->buffer + ctx->used;
    ctx->used += ctx->numBones;
    return region;
}

static void XAnim_EvaluateNode(XAnimCalcContext *ctx, int node, float x, bool first, bool topLevel, XAnimPose *out);

// Settles a blend of several children: scaled to the node's weight x.
static void XAnim_SettleRegion(XAnimCalcContext *ctx, const XAnimPose *region, float x, bool first, bool topLevel,
                               XAnimPose *out)
{
    XAnim_ForEachWorked(ctx, [&](int b) {
        const XAnimPose *r = &region[b];
        if (topLevel)
        {
            if (out[b].transWeight != 0.0f && out[b].transWeight != 1.0f)
            {
                const float inv = 1.0f / out[b].transWeight;
                for (int j = 0; j < 4; ++j)
                    out[b].quat[j] *= inv;
                for (int j = 0; j < 3; ++j)
                    out[b].trans[j] *= inv;
            }
            return;
        }
        const float lengthSq = r->quat[0] * r->quat[0] + r->quat[1] * r->quat[1] + r->quat[2] * r->quat[2] +
                               r->quat[3] * r->quat[3];
        const float qs = lengthSq != 0.0f ? x * XAnim_InvSqrt(lengthSq) : 0.0f;
        const float ts = r->transWeight != 0.0f ? x / r->transWeight : 0.0f;
        if (first)
        {
            for (int j = 0; j < 4; ++j)
                out[b].quat[j] *= qs;
            if (r->transWeight != 0.0f)
            {
                for (int j = 0; j < 3; ++j)
                    out[b].trans[j] *= ts;
                out[b].transWeight = x;
            }
            return;
        }
        for (int j = 0; j < 4; ++j)
            out[b].quat[j] += r->quat[j] * qs;
        if (r->transWeight != 0.0f)
        {
            for (int j = 0; j < 3; ++j)
                out[b].trans[j] += r->trans[j] * ts;
            out[b].transWeight += x;
        }
    });
}

static void XAnim_ApplyAdditive(XAnimCalcContext *ctx, const XAnimPose *add, float x, XAnimPose *out)
{
    XAnim_ForEachWorked(ctx, [&](int b) {
        const float *a = add[b].quat;
        const float lengthSq = a[0] * a[0] + a[1] * a[1] + a[2] * a[2] + a[3] * a[3];
        if (lengthSq != 0.0f)
        {
            const float length = std::sqrt(lengthSq);
            const float g = x * length, s = g / length;
            const float r[4] = {s * a[0], s * a[1], s * a[2], s * a[3] + 1.0f - g};
            float q[4];
            Quat_Multiply(out[b].quat, r, q);
            memcpy(out[b].quat, q, sizeof(q));
        }
        for (int j = 0; j < 3; ++j)
            out[b].trans[j] += x * add[b].trans[j];
    });
}

static void XAnim_EvaluateNode(XAnimCalcContext *ctx, int node, float x, bool first, bool topLevel, XAnimPose *out)
{
    const XAnimInfo *info = XAnim_Info(node);
    if (info->boneMap)
    {
        if (first)
            XAnim_ClearPoses(ctx, out);
        XAnim_EvaluateLeaf(ctx, info->u.anim, info->time, x, info->boneMap, out);
        return;
    }
    int c = info->firstChild;
    while (c && XAnim_Info(c)->weight == 0.0f)
        c = XAnim_Info(c)->next;
    if (!c || XAnim_IsAdditive(XAnim_Info(c)))
    {
        if (first)
            XAnim_ClearPoses(ctx, out);
        return;
    }
    int others = 0;
    int additive = 0;
    for (int s = XAnim_Info(c)->next; s; s = XAnim_Info(s)->next)
    {
        const XAnimInfo *sibling = XAnim_Info(s);
        if (sibling->weight == 0.0f)
            continue;
        if (XAnim_IsAdditive(sibling))
        {
            additive = s;
            break;
        }
        ++others;
    }
    const int mark = ctx->used;
    XAnimPose *region = nullptr;
    if (!others)
        XAnim_EvaluateNode(ctx, c, x, first, topLevel, out);
    else
    {
        region = first ? out : XAnim_TakeRegion(ctx);
        if (!region)
        {
            if (first)
                XAnim_ClearPoses(ctx, out);
            ctx->used = mark;
            return;
        }
        XAnim_EvaluateNode(ctx, c, XAnim_Info(c)->weight, true, false, region);
        for (int s = XAnim_Info(c)->next; s && s != additive; s = XAnim_Info(s)->next)
        {
            const XAnimInfo *sibling = XAnim_Info(s);
            if (sibling->weight != 0.0f)
                XAnim_EvaluateNode(ctx, s, sibling->weight, false, false, region);
        }
        XAnim_SettleRegion(ctx, region, x, first, topLevel, out);
    }
    if (additive)
    {
        XAnimPose *add = region && region != out ? region : XAnim_TakeRegion(ctx);
        if (add)
        {
            bool firstAdd = true;
            for (int s = additive; s; s = XAnim_Info(s)->next)
            {
                const XAnimInfo *sibling = XAnim_Info(s);
                if (sibling->weight == 0.0f)
                    continue;
                XAnim_EvaluateNode(ctx, s, sibling->weight, firstAdd, false, add);
                firstAdd = false;
            }
            XAnim_ApplyAdditive(ctx, add, x, out);
        }
    }
    ctx->used = mark;
}

// ---------------------------------------------------------------------------
// The hierarchy

struct XAnimModelSpan
{
    const XModel *model;
    int first;
    int parent;
};

static int XAnim_ModelSpans(const DObj *obj, XAnimModelSpan *spans)
{
    int first = 0;
    for (int m = 0; m < obj->numModels; ++m)
    {
        spans[m].model = DObj_GetModel(obj, m);
        spans[m].first = first;
        spans[m].parent = DObj_GetModelParent(obj, m);
        first += spans[m].model->numBones;
    }
    return obj->numModels;
}

static const uint8_t *XAnim_DuplicatePairs(const DObj *obj, PartMask *duplicates)
{
    *duplicates = PartMask{};
    if (!DObj_HasDuplicates(obj))
        return nullptr;
    const uint8_t *table = reinterpret_cast<const uint8_t *>(Scr_StringText(obj->duplicatePartsId));
    memcpy(duplicates, table, sizeof(*duplicates));
    return table + sizeof(PartMask);
}

// Completes a mask with the ancestors of its bones (model parents, attach
// bones and duplicate targets, all lower-numbered) and bone 0.
static void XAnim_CompleteAncestors(const XAnimModelSpan *spans, int numModels, const uint8_t *pairs,
                                    const PartMask &duplicates, PartMask *mask)
{
    PartMask_Set(*mask, 0);
    int m = numModels - 1;
    for (int w = 3; w >= 0; --w)
    {
        for (int bit = 31; bit >= 0; --bit)
        {
            if (!(mask->words[w] & (0x80000000u >> bit)))
                continue;
            const int b = w * 32 + bit;
            while (m > 0 && spans[m].first > b)
                --m;
            int parent = -1;
            if (pairs && PartMask_Has(duplicates, b))
            {
                for (const uint8_t *pair = pairs; pair[0]; pair += 2)
                {
                    if (pair[0] == b + 1)
                    {
                        parent = pair[1] - 1;
                        break;
                    }
                }
            }
            else
            {
                const int local = b - spans[m].first;
                const XModel *model = spans[m].model;
                if (local >= model->numRootBones)
                    parent = b - model->parentList[local - model->numRootBones];
                else if (spans[m].parent != DOBJ_NO_PARENT)
                    parent = spans[m].parent;
            }
            if (parent >= 0 && parent < b)
                PartMask_Set(*mask, parent);
        }
    }
}

static inline void XAnim_FinishRoot(BoneMatrix *m)
{
    float lengthSq = m->quat[0] * m->quat[0] + m->quat[1] * m->quat[1] + m->quat[2] * m->quat[2] +
                     m->quat[3] * m->quat[3];
    if (lengthSq == 0.0f)
    {
        m->quat[3] = 1.0f;
        lengthSq = 1.0f;
    }
    m->transWeight = 2.0f / lengthSq;
}

// The combination of a bone with its complete parent, in place. A controlled
// bone's rotation turns about the axes of bone 0's frame.
static inline void XAnim_CombineBone(BoneMatrix *mat, int b, int parent, bool controlled, const float *baseTrans)
{
    BoneMatrix *m = &mat[b];
    float local[4];
    if (controlled)
    {
        const float *r = mat[0].quat;
        const float conj[4] = {-r[0], -r[1], -r[2], r[3]};
        float a[4], c[4];
        Quat_Multiply(r, m->quat, a);
        Quat_Multiply(a, conj, c);
        memcpy(local, c, sizeof(local));
    }
    else
        memcpy(local, m->quat, sizeof(local));
    float t[3] = {m->trans[0], m->trans[1], m->trans[2]};
    if (baseTrans)
    {
        t[0] += baseTrans[0];
        t[1] += baseTrans[1];
        t[2] += baseTrans[2];
    }
    const BoneMatrix *p = &mat[parent];
    if (controlled)
    {
        // q(B) = R q(B) R* q(P)
        float q[4];
        Quat_Multiply(local, p->quat, q);
        BoneMatrix_CombineWithParent(p, local, t, m);
        memcpy(m->quat, q, sizeof(q));
        XAnim_FinishRoot(m);
        return;
    }
    BoneMatrix_CombineWithParent(p, local, t, m);
}

static void XAnim_RunHierarchy(const DObj *obj, BoneMatrix *mat, const PartMask &pending, const PartMask &needed,
                               const PartMask &control, const XAnimModelSpan *spans, int numModels,
                               const uint8_t *pairs)
{
    for (int i = 0; i < numModels; ++i)
    {
        const XModel *model = spans[i].model;
        const int f = spans[i].first;
        const int end = f + model->numBones;
        if (pairs)
        {
            for (const uint8_t *pair = pairs; pair[0]; pair += 2)
            {
                const int bone = pair[0] - 1, target = pair[1] - 1;
                if (bone >= f && bone < end && PartMask_Has(needed, bone))
                    mat[bone] = mat[target];
            }
        }
        const int rootEnd = f + model->numRootBones;
        PartMask_ForEach(pending, f, rootEnd, [&](int b) {
            if (spans[i].parent == DOBJ_NO_PARENT)
                XAnim_FinishRoot(&mat[b]);
            else
                XAnim_CombineBone(mat, b, spans[i].parent, PartMask_Has(control, b), nullptr);
        });
        PartMask_ForEach(pending, rootEnd, end, [&](int b) {
            const int local = b - rootEnd;
            XAnim_CombineBone(mat, b, b - model->parentList[local], PartMask_Has(control, b),
                              &model->trans[local * 3]);
        });
    }
    (void)obj;
}

// ---------------------------------------------------------------------------
// Entry points

static void XAnim_BasePose(const XAnimModelSpan *spans, int numModels, const PartMask &mask, BoneMatrix *mat)
{
    for (int i = 0; i < numModels; ++i)
    {
        const XModel *model = spans[i].model;
        const int f = spans[i].first;
        const int rootEnd = f + model->numRootBones;
        PartMask_ForEach(mask, f, rootEnd, [&](int b) {
            XAnim_ClearPose(&mat[b]);
            mat[b].quat[3] = 1.0f;
        });
        PartMask_ForEach(mask, rootEnd, f + model->numBones, [&](int b) {
            const int16_t *q = &model->quats[(b - rootEnd) * 4];
            for (int j = 0; j < 4; ++j)
                mat[b].quat[j] = q[j] * (1.0f / 32767.0f);
            mat[b].trans[0] = mat[b].trans[1] = mat[b].trans[2] = 0.0f;
            mat[b].transWeight = 0.0f;
        });
    }
}

static void XAnim_CalcAnimPass(DObj *obj, const PartMask &needed, const XAnimModelSpan *spans, int numModels)
{
    DObjSkeleton *skel = &obj->skel;
    XAnimCalcContext ctx;
    const PartMask bones = PartMask_FirstBones(obj->numBones);
    for (int w = 0; w < 4; ++w)
        ctx.ignore.words[w] = ~needed.words[w] | skel->localPartBits.words[w] | ~bones.words[w];
    if (PartMask_HasAll(ctx.ignore, PartMask_FirstBones(DOBJ_MAX_BONES)))
        return;
    for (int w = 0; w < 4; ++w)
        skel->localPartBits.words[w] |= needed.words[w];
    ctx.written = ctx.ignore;
    ctx.numBones = obj->numBones;
    ctx.used = 0;
    if (obj->tree && obj->tree->root)
    {
        XAnimPose buffer[XANIM_CALC_BUFFER_POSES];
        ctx.buffer = buffer;
        PartMask_Set(ctx.ignore, DOBJ_MAX_BONES - 1);
        XAnim_EvaluateNode(&ctx, obj->tree->root, 1.0f, true, true, skel->mat);
    }
    PartMask missing;
    for (int w = 0; w < 4; ++w)
        missing.words[w] = ~ctx.written.words[w] & bones.words[w];
    XAnim_BasePose(spans, numModels, missing, skel->mat);
}

void DObj_ComputeSkeletonParts(DObj *obj, const PartMask *neededMask)
{
    DObjSkeleton *skel = &obj->skel;
    if (!skel->mat || !obj->numModels)
        return;
    const PartMask bones = PartMask_FirstBones(obj->numBones);
    PartMask needed;
    for (int w = 0; w < 4; ++w)
        needed.words[w] = neededMask->words[w] & bones.words[w];
    if (PartMask_HasAll(skel->modelPartBits, needed))
        return;
    XAnimModelSpan spans[DOBJ_MAX_MODELS];
    const int numModels = XAnim_ModelSpans(obj, spans);
    PartMask duplicates;
    const uint8_t *pairs = XAnim_DuplicatePairs(obj, &duplicates);
    XAnim_CompleteAncestors(spans, numModels, pairs, duplicates, &needed);

    XAnim_CalcAnimPass(obj, needed, spans, numModels);

    PartMask pending, fresh;
    for (int w = 0; w < 4; ++w)
    {
        fresh.words[w] = needed.words[w] & ~skel->modelPartBits.words[w];
        pending.words[w] = fresh.words[w] & ~duplicates.words[w];
        skel->modelPartBits.words[w] |= needed.words[w];
    }
    XAnim_RunHierarchy(obj, skel->mat, pending, fresh, skel->controlPartBits, spans, numModels, pairs);
}

void DObj_FillBasePose(BoneMatrix *out, const DObj *obj, const PartMask *mask)
{
    XAnimModelSpan spans[DOBJ_MAX_MODELS];
    const int numModels = XAnim_ModelSpans(obj, spans);
    for (int i = 0; i < numModels; ++i)
    {
        for (int b = spans[i].first; b < spans[i].first + spans[i].model->numRootBones; ++b)
        {
            XAnim_ClearPose(&out[b]);
            out[b].quat[3] = 1.0f;
        }
    }
    XAnim_BasePose(spans, numModels, *mask, out);
}

void DObj_ComputeBasePoseParts(const PartMask *mask, const DObj *obj, BoneMatrix *out)
{
    const PartMask bones = PartMask_FirstBones(obj->numBones);
    XAnimModelSpan spans[DOBJ_MAX_MODELS];
    const int numModels = XAnim_ModelSpans(obj, spans);
    PartMask duplicates;
    const uint8_t *pairs = XAnim_DuplicatePairs(obj, &duplicates);
    PartMask needed;
    for (int w = 0; w < 4; ++w)
        needed.words[w] = mask->words[w] & bones.words[w];
    XAnim_CompleteAncestors(spans, numModels, pairs, duplicates, &needed);
    DObj_FillBasePose(out, obj, &needed);
    PartMask pending;
    for (int w = 0; w < 4; ++w)
        pending.words[w] = needed.words[w] & ~duplicates.words[w];
    XAnim_RunHierarchy(obj, out, pending, needed, PartMask{}, spans, numModels, pairs);
}

bool DObj_TryClaimSkeleton(DObj *obj)
{
    int expected = 0;
    return std::atomic_ref<int>(obj->locked).compare_exchange_strong(expected, 1, std::memory_order_acquire);
}

void DObj_ReleaseSkeleton(DObj *obj)
{
    std::atomic_ref<int>(obj->locked).store(0, std::memory_order_release);
}
