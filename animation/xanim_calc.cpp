// Skeleton calculation: the animation pass blends the playing nodes of an
// instance's tree into local poses, bones no animation covers take their base
// pose, and the hierarchy pass turns local poses into model space, model by
// model. Only the bones asked for and not yet done are worked on; nothing is
// taken from the heap. A leaf whose animation has a track index reaches its
// bones' tracks through it (a request for few bones through the inverse of
// the leaf's bone map); others walk the animation's streams. Both add the
// same values in the same order into each pose, so they agree to the bit.
#include "animation/dobj.h"
#include "animation/xanim.h"

#include "universal/com_math.h"
#include "universal/com_print.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

// Poses of intermediate blends (eight floats each) on the stack.
constexpr int XANIM_CALC_BUFFER_POSES = 768;

// A bone's pose while it is blended: the BoneMatrix layout, the last float
// being the accumulated translation weight.
typedef BoneMatrix XAnimPose;

struct XAnimCalcContext
{
    const XAnimInfo *nodes; // the info pool: node n is nodes + n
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

// Bones 0 .. count - 1, from a table: masks are read whole, and a mask
// built word by word just before would stall that read.
struct PartMaskPrefixes
{
    PartMask masks[DOBJ_MAX_BONES + 1];
};

static constexpr PartMaskPrefixes PartMask_MakePrefixes()
{
    PartMaskPrefixes table = {};
    for (int count = 0; count <= DOBJ_MAX_BONES; ++count)
    {
        for (int w = 0; w < 4; ++w)
        {
            const int bits = count - w * 32;
            const int clamped = bits < 0 ? 0 : (bits > 32 ? 32 : bits);
            table.masks[count].words[w] = static_cast<uint32_t>(~uint64_t{0} << (32 - clamped));
        }
    }
    return table;
}

static constexpr PartMaskPrefixes s_prefixes = PartMask_MakePrefixes();

static inline PartMask PartMask_FirstBones(int count)
{
    return s_prefixes.masks[count < 0 ? 0 : (count > DOBJ_MAX_BONES ? DOBJ_MAX_BONES : count)];
}

// Visits the bones of the mask within [first, end) in ascending order.
template <typename Fn>
static inline void PartMask_ForEach(const PartMask &mask, int first, int end, Fn &&fn)
{
    if (first >= end)
        return;
    const int last = (end - 1) >> 5;
    for (int w = first >> 5; w <= last; ++w)
    {
        uint32_t bits = mask.words[w];
        if (w == first >> 5)
            bits &= 0xffffffffu >> (first & 31);
        if (w == last)
            bits &= ~(0x7fffffffu >> ((end - 1) & 31));
        while (bits)
        {
            const int lead = __builtin_clz(bits);
            bits &= ~(0x80000000u >> lead);
            fn(w * 32 + lead);
        }
    }
}

static inline bool PartMask_IsEmpty(const PartMask &mask)
{
    return !(mask.words[0] | mask.words[1] | mask.words[2] | mask.words[3]);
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
        cache->fraction = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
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
[[gnu::always_inline]] static inline int XAnim_KeyPair(const Frame *frames, int keys, const XAnimTimeAt &at, float *f)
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

// ---------------------------------------------------------------------------
// The track index

// Tracks with equal frame lists share one list: the open-addressed table
// holds list number + 1 by a hash of the frame numbers. Twice the most lists
// an animation can have (two per bone), so probes stay short.
constexpr int XANIM_FRAME_LIST_SLOTS = 1024;
constexpr int XANIM_MAX_FRAME_LISTS = 2 * XANIM_MAX_BONES;
static_assert(XANIM_FRAME_LIST_SLOTS > 2 * XANIM_MAX_FRAME_LISTS, "the list table keeps free slots");

struct XAnimIndexBuild
{
    const XAnim *anim;
    bool shortFrames;
    bool fits;      // every value read so far lies within its stream's count
    bool indexable; // and the tracks fit an index (no bone translated twice)
    bool finite;    // every translation it can stand for is a finite number
    // Positions in the streams, never past their counts.
    uint32_t shorts, bytes, ints, randomShorts, randomBytes, indices;
    XAnimBoneTracks bones[XANIM_MAX_BONES];
    XAnimFrameList lists[XANIM_MAX_FRAME_LISTS];
    int listCount;
    uint16_t slots[XANIM_FRAME_LIST_SLOTS];
};

// Takes n values of a stream of limit values: the position they start at.
static uint32_t XAnim_IndexTake(XAnimIndexBuild *build, uint32_t *pos, int64_t n, uint32_t limit)
{
    const uint32_t at = *pos;
    if (n < 0 || n > static_cast<int64_t>(limit) - at)
        build->fits = false;
    else
        *pos = at + static_cast<uint32_t>(n);
    return at;
}

static int XAnim_ListFrame(const XAnim *anim, const XAnimFrameList &list, int k)
{
    switch (list.stream)
    {
    case XANIM_FRAMES_BYTE:
        return anim->dataByte[list.at + k];
    case XANIM_FRAMES_SHORT:
        return static_cast<uint16_t>(anim->dataShort[list.at + k]);
    default:
        return anim->indices[list.at + k];
    }
}

// The frame list of a track of keys keys at the stream positions (its key
// count was read by the caller): an earlier equal list or a new one.
static uint16_t XAnim_IndexFrames(XAnimIndexBuild *build, int keys)
{
    const XAnim *anim = build->anim;
    XAnimFrameList list = {0, static_cast<uint16_t>(keys), XANIM_FRAMES_BYTE};
    if (keys < 2)
        build->fits = false; // a track interpolates between two keys
    else if (!build->shortFrames)
        list.at = XAnim_IndexTake(build, &build->bytes, keys, anim->dataByteCount);
    else if (keys - 1 < XANIM_COARSE_TABLE_KEYS)
    {
        list.stream = XANIM_FRAMES_SHORT;
        list.at = XAnim_IndexTake(build, &build->shorts, keys, anim->dataShortCount);
    }
    else
    {
        XAnim_IndexTake(build, &build->shorts, ((keys - 2) >> 8) + 2, anim->dataShortCount);
        list.stream = XANIM_FRAMES_INDEX;
        list.at = XAnim_IndexTake(build, &build->indices, keys, anim->indexCount);
    }
    if (!build->fits || !build->indexable)
        return 0;
    uint32_t hash = 2166136261u ^ static_cast<uint32_t>(keys);
    for (int k = 0; k < keys; ++k)
        hash = (hash ^ static_cast<uint32_t>(XAnim_ListFrame(anim, list, k))) * 16777619u;
    for (uint32_t slot = hash & (XANIM_FRAME_LIST_SLOTS - 1);; slot = (slot + 1) & (XANIM_FRAME_LIST_SLOTS - 1))
    {
        const int id = build->slots[slot] - 1;
        if (id < 0)
        {
            if (build->listCount == XANIM_MAX_FRAME_LISTS)
            {
                build->indexable = false;
                return 0;
            }
            build->lists[build->listCount] = list;
            build->slots[slot] = static_cast<uint16_t>(build->listCount + 1);
            return static_cast<uint16_t>(build->listCount++);
        }
        const XAnimFrameList &other = build->lists[id];
        if (other.keys != keys)
            continue;
        int k = 0;
        while (k < keys && XAnim_ListFrame(anim, other, k) == XAnim_ListFrame(anim, list, k))
            ++k;
        if (k == keys)
            return static_cast<uint16_t>(id);
    }
}

bool XAnim_TranslationIsFinite(const float *mins, const float *size, float largestKey)
{
    for (int c = 0; c < 3; ++c)
    {
        const float s = size ? size[c] : 0.0f;
        if (!std::isfinite(mins[c]) || !std::isfinite(s) || !std::isfinite(mins[c] + s * largestKey))
            return false;
    }
    return true;
}

static void XAnim_CheckRange(XAnimIndexBuild *build, const float *mins, const float *size, float largestKey)
{
    if (!XAnim_TranslationIsFinite(mins, size, largestKey))
        build->finite = false;
}

// Reads the streams in the order the walk of XAnim_EvaluateLeafStreams does.
static void XAnim_IndexStreams(XAnimIndexBuild *build)
{
    const XAnim *anim = build->anim;
    auto readKeys = [&]() {
        const uint32_t at = XAnim_IndexTake(build, &build->shorts, 1, anim->dataShortCount);
        return build->fits ? anim->dataShort[at] + 1 : 0;
    };
    int bone = 0;
    for (int category = XANIM_ROT_NONE; category <= XANIM_ROT_FULL_CONST; ++category)
    {
        const int width = category == XANIM_ROT_2D || category == XANIM_ROT_2D_CONST ? 2 : 4;
        for (int n = anim->boneCount[category]; n > 0 && build->fits; --n, ++bone)
        {
            XAnimBoneTracks *tracks = &build->bones[bone];
            tracks->rot = static_cast<uint8_t>(category);
            if (category == XANIM_ROT_2D || category == XANIM_ROT_FULL)
            {
                const int keys = readKeys();
                tracks->rotFrames = XAnim_IndexFrames(build, keys);
                tracks->rotKeys = XAnim_IndexTake(build, &build->randomShorts, static_cast<int64_t>(keys) * width,
                                                  anim->randomDataShortCount);
            }
            else if (category != XANIM_ROT_NONE)
                tracks->rotKeys = XAnim_IndexTake(build, &build->shorts, width, anim->dataShortCount);
        }
    }
    // A translation of a bone beyond the animation's drives bone 127, which
    // no evaluation writes: it is left out. A bone given two translations
    // leaves the animation without an index (the walk goes on checking).
    auto translationBone = [&](int category) -> XAnimBoneTracks * {
        const uint32_t at = XAnim_IndexTake(build, &build->bytes, 1, anim->dataByteCount);
        if (!build->fits)
            return nullptr;
        const int animBone = anim->dataByte[at];
        if (animBone >= anim->numBones)
            return nullptr;
        XAnimBoneTracks *tracks = &build->bones[animBone];
        if (tracks->trans != XANIM_TRANS_ABSENT)
        {
            build->indexable = false;
            return nullptr;
        }
        tracks->trans = static_cast<uint8_t>(category);
        return tracks;
    };
    for (int category : {XANIM_TRANS_BYTE, XANIM_TRANS_SHORT})
    {
        for (int n = anim->boneCount[category]; n > 0 && build->fits; --n)
        {
            const int keys = readKeys();
            XAnimBoneTracks *tracks = translationBone(category);
            const uint16_t frames = XAnim_IndexFrames(build, keys);
            const uint32_t ints = XAnim_IndexTake(build, &build->ints, 6, anim->dataIntCount);
            if (build->fits)
                XAnim_CheckRange(build, anim->dataInt + ints, anim->dataInt + ints + 3,
                                 category == XANIM_TRANS_BYTE ? 255.0f : 65535.0f);
            const uint32_t keyAt =
                category == XANIM_TRANS_BYTE
                    ? XAnim_IndexTake(build, &build->randomBytes, static_cast<int64_t>(keys) * 3,
                                      anim->randomDataByteCount)
                    : XAnim_IndexTake(build, &build->randomShorts, static_cast<int64_t>(keys) * 3,
                                      anim->randomDataShortCount);
            if (tracks)
            {
                tracks->transFrames = frames;
                tracks->transInts = static_cast<uint16_t>(ints);
                tracks->transKeys = keyAt;
            }
        }
    }
    for (int n = anim->boneCount[XANIM_TRANS_CONST]; n > 0 && build->fits; --n)
    {
        XAnimBoneTracks *tracks = translationBone(XANIM_TRANS_CONST);
        const uint32_t ints = XAnim_IndexTake(build, &build->ints, 3, anim->dataIntCount);
        if (build->fits)
            XAnim_CheckRange(build, anim->dataInt + ints, nullptr, 0.0f);
        if (tracks)
            tracks->transInts = static_cast<uint16_t>(ints);
    }
    for (int n = anim->boneCount[XANIM_TRANS_NONE]; n > 0 && build->fits; --n)
        translationBone(XANIM_TRANS_NONE);
}

// Walks the streams as an evaluation reads them: false when a value read
// lies past its stream's count, or the rotations name more bones than the
// animation has. The record is large: the caller's.
static bool XAnim_WalkStreams(const XAnim *anim, XAnimIndexBuild *build)
{
    int rotations = 0;
    for (int category = XANIM_ROT_NONE; category <= XANIM_ROT_FULL_CONST; ++category)
        rotations += anim->boneCount[category];
    if (rotations > anim->numBones)
        return false;
    memset(build, 0, sizeof(*build));
    build->anim = anim;
    build->shortFrames = anim->numframes + 1 > XANIM_BYTE_FRAME_LIMIT;
    build->fits = true;
    build->finite = true;
    build->indexable = rotations == anim->numBones && anim->numBones;
    for (XAnimBoneTracks &tracks : build->bones)
        tracks.trans = XANIM_TRANS_ABSENT;
    XAnim_IndexStreams(build);
    return build->fits;
}

// The index of a walk that fitted its streams, from the allocator; none when
// its tracks fit no index.
static const XAnimTrackIndex *XAnim_IndexOfWalk(const XAnim *anim, const XAnimIndexBuild *build,
                                                HunkAllocator allocator)
{
    if (!build->indexable)
        return nullptr;
    XAnimTrackIndex *index = static_cast<XAnimTrackIndex *>(allocator(sizeof(XAnimTrackIndex)));
    XAnimBoneTracks *bones = static_cast<XAnimBoneTracks *>(allocator(anim->numBones * sizeof(XAnimBoneTracks)));
    memcpy(bones, build->bones, anim->numBones * sizeof(XAnimBoneTracks));
    XAnimFrameList *lists = nullptr;
    if (build->listCount)
    {
        lists = static_cast<XAnimFrameList *>(allocator(build->listCount * sizeof(XAnimFrameList)));
        memcpy(lists, build->lists, build->listCount * sizeof(XAnimFrameList));
    }
    index->bones = bones;
    index->frameLists = lists;
    index->frameListCount = static_cast<uint16_t>(build->listCount);
    return index;
}

const XAnimTrackIndex *XAnim_BuildTrackIndex(const XAnim *anim, HunkAllocator allocator)
{
    XAnimIndexBuild build;
    return XAnim_WalkStreams(anim, &build) ? XAnim_IndexOfWalk(anim, &build, allocator) : nullptr;
}

const char *XAnim_CheckRecord(XAnim *anim, HunkAllocator allocator)
{
    if (anim->numBones && !anim->names)
        return "has bones without names";
    if (anim->notifyCount && !anim->notify)
        return "has notetracks without their records";
    const struct
    {
        uint32_t count;
        const void *values;
    } streams[] = {{anim->dataByteCount, anim->dataByte},
                   {anim->dataShortCount, anim->dataShort},
                   {anim->dataIntCount, anim->dataInt},
                   {anim->randomDataShortCount, anim->randomDataShort},
                   {anim->randomDataByteCount, anim->randomDataByte},
                   {anim->indexCount, anim->indices}};
    for (const auto &stream : streams)
    {
        if (stream.count && !stream.values)
            return "has a stream without its values";
    }
    XAnimIndexBuild build;
    if (!XAnim_WalkStreams(anim, &build))
        return "has tracks that read past their streams";
    if (const XAnimDeltaPart *part = anim->deltaPart)
    {
        const XAnimDeltaTrans *trans = part->trans;
        const XAnimDeltaQuat *quat = part->quat;
        if ((trans && trans->size && (!trans->frames || !trans->indices)) ||
            (quat && quat->size && (!quat->frames || !quat->indices)))
            return "has root motion keys without their values";
        if (trans && !XAnim_TranslationIsFinite(trans->mins, trans->size ? trans->sizeVec : nullptr,
                                          trans->size ? (trans->smallTrans ? 255.0f : 65535.0f) : 0.0f))
            build.finite = false;
    }
    if (!build.finite)
        return "has a translation that is not a finite number";
    anim->trackIndex = XAnim_IndexOfWalk(anim, &build, allocator);
    return nullptr;
}

// ---------------------------------------------------------------------------
// Leaf evaluation by the track index

// The key pair of each frame list at the leaf's time, searched ahead or
// when a track of the list is first needed.
struct XAnimListKeys
{
    uint64_t searched[(XANIM_MAX_FRAME_LISTS + 63) / 64];
    int key[XANIM_MAX_FRAME_LISTS];
    float fraction[XANIM_MAX_FRAME_LISTS];
};

template <typename Frame>
[[gnu::noinline]] static void XAnim_SearchList(const XAnim *anim, XAnimListKeys *keys, int list,
                                               const XAnimTimeAt &at)
{
    keys->searched[list >> 6] |= uint64_t{1} << (list & 63);
    const XAnimFrameList &frames = anim->trackIndex->frameLists[list];
    const Frame *numbers;
    if constexpr (sizeof(Frame) == 1)
        numbers = anim->dataByte + frames.at;
    else
        numbers = frames.stream == XANIM_FRAMES_INDEX ? anim->indices + frames.at
                                                      : reinterpret_cast<const uint16_t *>(anim->dataShort) + frames.at;
    keys->key[list] = XAnim_KeyPair(numbers, frames.keys, at, &keys->fraction[list]);
}

template <typename Frame>
[[gnu::always_inline]] static inline int XAnim_ListKey(const XAnim *anim, XAnimListKeys *keys, int list,
                                                       const XAnimTimeAt &at, float *fraction)
{
    if (__builtin_expect(!(keys->searched[list >> 6] >> (list & 63) & 1), 0))
        XAnim_SearchList<Frame>(anim, keys, list, at);
    *fraction = keys->fraction[list];
    return keys->key[list];
}

// q += a k0 + c k1 over four 16-bit components (k1 follows k0).
static inline void XAnim_AddKeys4(float *q, const int16_t *k0, float a, float c)
{
    const __m128i both = _mm_loadu_si128(reinterpret_cast<const __m128i *>(k0));
    const __m128 v0 = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(both, both), 16));
    const __m128 v1 = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(both, both), 16));
    const __m128 add = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(a), v0), _mm_mul_ps(_mm_set1_ps(c), v1));
    _mm_storeu_ps(q, _mm_add_ps(_mm_loadu_ps(q), add));
}

// trans += w (mins + size ((1 - f) k0 + f k1)) and transWeight += w in one
// sum: the fourth lane carries mins 1, size 0 and keys 0.
// The keys are read as two overlapping runs of four values (k0 with k1's
// first value, k0's last value with k1) within the six.
template <typename Key>
static inline void XAnim_AddTranslationKeys(XAnimPose *pose, const float *ints, const Key *k0, float f, float w)
{
    __m128i low, high;
    if constexpr (sizeof(Key) == 1)
    {
        int32_t first, last;
        memcpy(&first, k0, 4);
        memcpy(&last, k0 + 2, 4);
        const __m128i zero = _mm_setzero_si128();
        low = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(first), zero), zero);
        high = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(last), zero), zero);
    }
    else
    {
        const __m128i zero = _mm_setzero_si128();
        low = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(k0)), zero);
        high = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(k0 + 2)), zero);
    }
    const __m128i threeLanes = _mm_setr_epi32(-1, -1, -1, 0);
    const __m128 v0 = _mm_cvtepi32_ps(_mm_and_si128(low, threeLanes));
    const __m128 v1 = _mm_cvtepi32_ps(_mm_srli_si128(high, 4));
    // {mins, 1} and {size, 0} from the six floats.
    const __m128 mins = _mm_or_ps(_mm_and_ps(_mm_loadu_ps(ints), _mm_castsi128_ps(threeLanes)),
                                  _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f));
    const __m128 size = _mm_castsi128_ps(_mm_srli_si128(_mm_castps_si128(_mm_loadu_ps(ints + 2)), 4));
    const __m128 lerp = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(1.0f - f), v0), _mm_mul_ps(_mm_set1_ps(f), v1));
    const __m128 add = _mm_mul_ps(_mm_set1_ps(w), _mm_add_ps(mins, _mm_mul_ps(size, lerp)));
    _mm_storeu_ps(pose->trans, _mm_add_ps(_mm_loadu_ps(pose->trans), add));
}

// One animation bone's tracks added into its pose: the same sums as the
// stream walk. A bone's rotation and translation come from one track each,
// so the order of additions into a pose is the walk's whatever order the
// bones are visited in.
template <typename Frame>
[[gnu::always_inline]] static inline void XAnim_AddBoneTracks(const XAnim *anim, const XAnimBoneTracks &tracks,
                                                              XAnimListKeys *keys, const XAnimTimeAt &at, float w,
                                                              float scale, XAnimPose *pose)
{
    float f;
    switch (tracks.rot)
    {
    case XANIM_ROT_NONE:
        pose->quat[3] += w;
        break;
    case XANIM_ROT_2D:
    {
        const int i = XAnim_ListKey<Frame>(anim, keys, tracks.rotFrames, at, &f);
        const int16_t *k0 = anim->randomDataShort + tracks.rotKeys + i * 2;
        const float c0 = (1.0f - f) * scale, c1 = f * scale;
        const float z = c0 * k0[0] + c1 * k0[2], qw = c0 * k0[1] + c1 * k0[3];
        pose->quat[2] += z;
        pose->quat[3] += qw;
        break;
    }
    case XANIM_ROT_FULL:
    {
        const int i = XAnim_ListKey<Frame>(anim, keys, tracks.rotFrames, at, &f);
        XAnim_AddKeys4(pose->quat, anim->randomDataShort + tracks.rotKeys + i * 4, (1.0f - f) * scale, f * scale);
        break;
    }
    case XANIM_ROT_2D_CONST:
    {
        const int16_t *k = anim->dataShort + tracks.rotKeys;
        pose->quat[2] += scale * k[0];
        pose->quat[3] += scale * k[1];
        break;
    }
    default:
    {
        const __m128i k = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(anim->dataShort + tracks.rotKeys));
        const __m128 v = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(k, k), 16));
        _mm_storeu_ps(pose->quat, _mm_add_ps(_mm_loadu_ps(pose->quat), _mm_mul_ps(_mm_set1_ps(scale), v)));
        break;
    }
    }
    switch (tracks.trans)
    {
    case XANIM_TRANS_BYTE:
    {
        const int i = XAnim_ListKey<Frame>(anim, keys, tracks.transFrames, at, &f);
        XAnim_AddTranslationKeys(pose, anim->dataInt + tracks.transInts,
                                 anim->randomDataByte + tracks.transKeys + i * 3, f, w);
        break;
    }
    case XANIM_TRANS_SHORT:
    {
        const int i = XAnim_ListKey<Frame>(anim, keys, tracks.transFrames, at, &f);
        XAnim_AddTranslationKeys(pose, anim->dataInt + tracks.transInts,
                                 reinterpret_cast<const uint16_t *>(anim->randomDataShort) + tracks.transKeys + i * 3,
                                 f, w);
        break;
    }
    case XANIM_TRANS_CONST:
    {
        const float *v = anim->dataInt + tracks.transInts;
        const __m128 add = _mm_mul_ps(_mm_set1_ps(w), _mm_setr_ps(v[0], v[1], v[2], 1.0f));
        _mm_storeu_ps(pose->trans, _mm_add_ps(_mm_loadu_ps(pose->trans), add));
        break;
    }
    case XANIM_TRANS_NONE:
        pose->transWeight += w;
        break;
    default:
        break;
    }
}

// Inverse bone maps, per thread: the animation bone of each instance bone of
// a map, so a request for a few bones visits only those. An entry keeps a
// copy of its map: a script string id that now names another map is no hit.
// Maps that drive one instance bone from two animation bones have none.
constexpr int XANIM_INVERSE_MAPS = 32; // leaves a thread's recent requests play, by map id
constexpr int XANIM_BONE_MAP_MAX = sizeof(PartMask) + 1 + XANIM_MAX_BONES;

struct XAnimInverseMap
{
    int length;   // of the map copy; 0 while empty
    bool invertible;
    uint8_t map[XANIM_BONE_MAP_MAX];
    uint8_t animBone[DOBJ_MAX_BONES]; // animation bone + 1; 0 where none
};

static thread_local XAnimInverseMap s_inverseMaps[XANIM_INVERSE_MAPS];

static const XAnimInverseMap *XAnim_InverseMap(ScrStringId id, const uint8_t *map)
{
    const int n = map[sizeof(PartMask)];
    const int length = static_cast<int>(sizeof(PartMask)) + 1 + n;
    XAnimInverseMap *entry = &s_inverseMaps[id % XANIM_INVERSE_MAPS];
    if (entry->length != length || memcmp(entry->map, map, length) != 0)
    {
        entry->length = length;
        memcpy(entry->map, map, length);
        memset(entry->animBone, 0, sizeof(entry->animBone));
        entry->invertible = true;
        const uint8_t *bones = map + sizeof(PartMask) + 1;
        for (int a = 0; a < n; ++a)
        {
            const int b = bones[a];
            if (b == DOBJ_MAX_BONES - 1)
                continue; // never evaluated
            if (entry->animBone[b])
                entry->invertible = false;
            entry->animBone[b] = static_cast<uint8_t>(a + 1);
        }
    }
    return entry->invertible ? entry : nullptr;
}

// Requests working on fewer than one bone in this many of a leaf's visit
// them through the inverse map rather than testing every animation bone.
constexpr int XANIM_SPARSE_RATIO = 4;
// Animations with at most this many frame lists (most: their tracks share
// one or two) have every list searched before the bones are visited.
constexpr int XANIM_EAGER_LISTS = 4;

template <typename Frame>
static void XAnim_EvaluateLeafIndexed(const XAnim *anim, ScrStringId boneMap, const uint8_t *map,
                                      const PartMask &ignore, const XAnimTimeAt &at, float w, XAnimPose *out)
{
    const XAnimTrackIndex *index = anim->trackIndex;
    const uint8_t *bones = map + sizeof(PartMask) + 1;
    XAnimListKeys keys;
    const int lists = index->frameListCount;
    memset(keys.searched, 0, ((lists + 63) >> 6) * sizeof(uint64_t));
    // A few lists are searched ahead: the searches overlap the set-up.
    if (lists <= XANIM_EAGER_LISTS)
    {
        for (int list = 0; list < lists; ++list)
            XAnim_SearchList<Frame>(anim, &keys, list, at);
    }
    const float scale = w / 32767.0f;
    PartMask worked;
    memcpy(&worked, map, sizeof(worked));
    int count = 0;
    for (int i = 0; i < 4; ++i)
    {
        worked.words[i] &= ~ignore.words[i];
        // The bit count without a library call (no population count
        // instruction is assumed).
        uint32_t v = worked.words[i] - ((worked.words[i] >> 1) & 0x55555555u);
        v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
        count += static_cast<int>((((v + (v >> 4)) & 0x0f0f0f0fu) * 0x01010101u) >> 24);
    }
    if (count * XANIM_SPARSE_RATIO < anim->numBones)
    {
        if (const XAnimInverseMap *inverse = XAnim_InverseMap(boneMap, map))
        {
            PartMask_ForEach(worked, 0, DOBJ_MAX_BONES, [&](int b) {
                const int a = inverse->animBone[b] - 1;
                if (a >= 0)
                    XAnim_AddBoneTracks<Frame>(anim, index->bones[a], &keys, at, w, scale, &out[b]);
            });
            return;
        }
    }
    for (int a = 0; a < anim->numBones; ++a)
    {
        const int b = bones[a];
        if (!PartMask_Has(ignore, b))
            XAnim_AddBoneTracks<Frame>(anim, index->bones[a], &keys, at, w, scale, &out[b]);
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
    const bool shortFrames = anim->numframes + 1 > XANIM_BYTE_FRAME_LIMIT;
    if (anim->trackIndex)
    {
        if (shortFrames)
            XAnim_EvaluateLeafIndexed<uint16_t>(anim, boneMap, map, ctx->ignore, at, w, out);
        else
            XAnim_EvaluateLeafIndexed<uint8_t>(anim, boneMap, map, ctx->ignore, at, w, out);
    }
    else if (shortFrames)
        XAnim_EvaluateLeafStreams<uint16_t>(anim, bones, ctx->ignore, at, w, out);
    else
        XAnim_EvaluateLeafStreams<uint8_t>(anim, bones, ctx->ignore, at, w, out);
}

// ---------------------------------------------------------------------------
// Node evaluation

static inline const XAnimInfo *XAnim_Node(const XAnimCalcContext *ctx, int node)
{
    return ctx->nodes + node;
}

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
    const XAnimInfo *info = XAnim_Node(ctx, node);
    if (info->boneMap)
    {
        if (first)
            XAnim_ClearPoses(ctx, out);
        XAnim_EvaluateLeaf(ctx, info->u.anim, info->time, x, info->boneMap, out);
        return;
    }
    int c = info->firstChild;
    while (c && XAnim_Node(ctx, c)->weight == 0.0f)
        c = XAnim_Node(ctx, c)->next;
    if (!c || XAnim_IsAdditive(XAnim_Node(ctx, c)))
    {
        if (first)
            XAnim_ClearPoses(ctx, out);
        return;
    }
    int others = 0;
    int additive = 0;
    for (int s = XAnim_Node(ctx, c)->next; s; s = XAnim_Node(ctx, s)->next)
    {
        const XAnimInfo *sibling = XAnim_Node(ctx, s);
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
        XAnim_EvaluateNode(ctx, c, XAnim_Node(ctx, c)->weight, true, false, region);
        for (int s = XAnim_Node(ctx, c)->next; s && s != additive; s = XAnim_Node(ctx, s)->next)
        {
            const XAnimInfo *sibling = XAnim_Node(ctx, s);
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
            for (int s = additive; s; s = XAnim_Node(ctx, s)->next)
            {
                const XAnimInfo *sibling = XAnim_Node(ctx, s);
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
                                    const PartMask &duplicates, const PartMask &all, PartMask *mask)
{
    // Every bone asked for: nothing is missing.
    if (!memcmp(mask, &all, sizeof(all)))
        return;
    PartMask_Set(*mask, 0);
    if (numModels == 1 && !pairs && spans[0].parent == DOBJ_NO_PARENT)
    {
        // One skeleton: each bone asked for walks up to the first ancestor
        // already in the mask.
        const XModel *model = spans[0].model;
        const int roots = model->numRootBones;
        const PartMask asked = *mask;
        if (model->ancestors)
        {
            // The union of the bones' ancestor sets, gathered in a register.
            __m128i gathered = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&asked));
            PartMask_ForEach(asked, roots, model->numBones, [&](int b) {
                gathered = _mm_or_si128(gathered,
                                        _mm_loadu_si128(reinterpret_cast<const __m128i *>(&model->ancestors[b])));
            });
            _mm_storeu_si128(reinterpret_cast<__m128i *>(mask), gathered);
            return;
        }
        PartMask_ForEach(asked, roots, model->numBones, [&](int b) {
            for (int bone = b; bone >= roots;)
            {
                const int parent = bone - model->parentList[bone - roots];
                if (parent < 0 || parent >= bone || PartMask_Has(*mask, parent))
                    break;
                PartMask_Set(*mask, parent);
                bone = parent;
            }
        });
        return;
    }
    int m = numModels - 1;
    for (int w = 3; w >= 0; --w)
    {
        // Highest bone first (the lowest bit of the word); a parent set on the
        // way is a lower bone, still ahead in this word or a later one.
        for (uint32_t bits = mask->words[w]; bits; bits &= bits - 1)
        {
            const int at = __builtin_ctz(bits);
            const int b = w * 32 + 31 - at;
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
            {
                PartMask_Set(*mask, parent);
                if (parent >> 5 == w)
                    bits |= 0x80000000u >> (parent & 31);
            }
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
[[gnu::always_inline]] static inline void XAnim_CombineBone(BoneMatrix *mat, int b, int parent, bool controlled, const float *baseTrans)
{
    BoneMatrix *m = &mat[b];
    const BoneMatrix *p = &mat[parent];
    float t[3] = {m->trans[0], m->trans[1], m->trans[2]};
    if (baseTrans)
    {
        t[0] += baseTrans[0];
        t[1] += baseTrans[1];
        t[2] += baseTrans[2];
    }
    if (!controlled)
    {
        // The combination reads the whole local pose before it writes.
        BoneMatrix_CombineWithParent(p, m->quat, t, m);
        return;
    }
    // q(B) = R q(B) R* q(P)
    const float *r = mat[0].quat;
    const float conj[4] = {-r[0], -r[1], -r[2], r[3]};
    float a[4], local[4], q[4];
    Quat_Multiply(r, m->quat, a);
    Quat_Multiply(a, conj, local);
    Quat_Multiply(local, p->quat, q);
    BoneMatrix_CombineWithParent(p, local, t, m);
    memcpy(m->quat, q, sizeof(q));
    XAnim_FinishRoot(m);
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
    if (PartMask_IsEmpty(mask))
        return;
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
    ctx.nodes = XAnim_Info(0);
    if (obj->tree && obj->tree->root)
    {
        XAnimPose buffer[XANIM_CALC_BUFFER_POSES];
        ctx.buffer = buffer;
        // Bone 127 stands for animation bones the instance lacks: never
        // written. Set with one whole-mask store, as the mask is read whole.
        const __m128i ignore = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&ctx.ignore));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(&ctx.ignore), _mm_or_si128(ignore, _mm_setr_epi32(0, 0, 0, 1)));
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
    XAnim_CompleteAncestors(spans, numModels, pairs, duplicates, bones, &needed);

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
    XAnim_CompleteAncestors(spans, numModels, pairs, duplicates, bones, &needed);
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
