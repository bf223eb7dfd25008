// Animation files: "xanim/%s" read into the packed XAnim record.
//
// File layout (stored format, little-endian, packed):
//   u16 version (17) | u16 frames F | u16 bones B | u8 flags (1 looping, 2 root
//   motion) | u8 assetType | u16 frame rate
//   root motion: rotation track (u16 n; n = 1: s16 z; n > 1: frame numbers
//     unless n >= e, then n s16 z) and a translation track as below
//   B > 0: flip bits, then 2D bits, (B - 1) / 8 + 1 bytes each, LSB first
//   B zero-terminated bone names
//   per bone: rotation track (u16 n; n > 1: frame numbers unless n >= e; n keys
//     of z (2D) or x, y, z, s16) and translation track (u16 n; n = 1: 3 floats;
//     n > 1: frame numbers unless n >= e, u8 small, mins[3], size[3], n keys
//     of 3 bytes (small) or 3 u16)
//   u8 notetrack count c, then c {zero-terminated name, u16 frame}
// e (key frames) is F + 1 for a looping animation, else F; frame numbers are
// bytes when e <= 256, else 16-bit.
#include "animation/xanim.h"

#include "animation/xfile_reader.h"
#include "animation/xmodel.h"
#include "database/fs.h"
#include "universal/com_held_strings.h"
#include "universal/com_print.h"
#include "universal/com_string.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// One bone track as read, before it is packed into the streams.
struct XAnimLoadBone
{
    const char *name; // in the file's bytes, interned once nothing can fail
    bool flip;
    bool is2D;
    // Tracks point into the file's bytes: frame numbers (none: 0 .. keys - 1,
    // or a single key) and keys as stored, checked when they were read.
    int rotKeys;
    const uint8_t *rotFrames;
    const uint8_t *rot;  // keys of z or x, y, z (16-bit)
    int transKeys;
    const uint8_t *transFrames;
    bool small;
    float mins[3];
    float size[3];       // one key: its value in mins
    const uint8_t *trans; // keys of 3 bytes (small) or 3 x 16 bits
    int rotCategory;
    int transCategory;
};

struct XAnimLoad
{
    const char *name;
    XFileReader reader;
    UserHunk *arena;
    int keyFrames;       // e
    bool shortFrames;    // 16-bit frame numbers
    bool longName;       // a name was refused for its length
    bool badFloat;       // a translation was refused as not finite
};

static void *XAnim_ArenaAlloc(XAnimLoad *load, int64_t bytes)
{
    return Hunk_UserAlloc(load->arena, static_cast<int>(bytes > 0 ? bytes : 1), 16);
}

// A little-endian 16-bit value of bytes the reader already took.
static int16_t XAnim_S16At(const uint8_t *at)
{
    return static_cast<int16_t>(at[0] | at[1] << 8);
}

static int16_t XAnim_Negate(int16_t v)
{
    return v == -32768 ? 32767 : static_cast<int16_t>(-v);
}

// Frame numbers of a track of n > 1 keys: stored unless n is the key frame
// count, then 0 .. n - 1 (no bytes). They must rise strictly and stay below e.
static const uint8_t *XAnim_ReadFrames(XAnimLoad *load, int keys)
{
    XFileReader *r = &load->reader;
    if (keys > load->keyFrames)
    {
        XFile_Fail(r);
        return nullptr;
    }
    if (keys == load->keyFrames)
        return nullptr;
    const uint8_t *frames = XFile_Take(r, keys * (load->shortFrames ? 2 : 1));
    if (!frames)
        return nullptr;
    int previous = -1;
    for (int i = 0; i < keys; ++i)
    {
        const int frame = load->shortFrames ? frames[i * 2] | frames[i * 2 + 1] << 8 : frames[i];
        if (frame >= load->keyFrames || frame <= previous)
        {
            XFile_Fail(r);
            return nullptr;
        }
        previous = frame;
    }
    return frames;
}

// Frame number of key k of a track (frames as XAnim_ReadFrames gave them).
static int XAnim_FrameAt(const uint8_t *frames, bool shortFrames, int k)
{
    if (!frames)
        return k;
    return shortFrames ? frames[k * 2] | frames[k * 2 + 1] << 8 : frames[k];
}

// Neighbouring keys on one hemisphere: a key whose dot product with the one
// before is negative is negated.
static void XAnim_AlignHemispheres(int16_t *keys, int count, int width)
{
    for (int k = 1; k < count; ++k)
    {
        int64_t dot = 0;
        for (int c = 0; c < width; ++c)
            dot += static_cast<int64_t>(keys[k * width + c]) * keys[(k - 1) * width + c];
        if (dot < 0)
        {
            for (int c = 0; c < width; ++c)
                keys[k * width + c] = XAnim_Negate(keys[k * width + c]);
        }
    }
}

static int16_t XAnim_Rebuild2DW(int z)
{
    const int64_t arg = 32767LL * 32767LL - static_cast<int64_t>(z) * z;
    if (arg < 0)
        return 0;
    return static_cast<int16_t>(std::floor(std::sqrt(static_cast<double>(arg)) + 0.5));
}

static void XAnim_ReadRotation(XAnimLoad *load, XAnimLoadBone *bone)
{
    XFileReader *r = &load->reader;
    const int keys = XFile_ReadU16(r);
    bone->rotKeys = keys;
    if (keys == 0)
        return;
    if (keys > 1)
        bone->rotFrames = XAnim_ReadFrames(load, keys);
    bone->rot = XFile_Take(r, keys * (bone->is2D ? 2 : 6));
}

// The rotation keys with w rebuilt, the flip applied to the first key and
// neighbours on one hemisphere: 2 (z, w) or 4 (x, y, z, w) values per key.
static void XAnim_DecodeRotation(const XAnimLoadBone *bone, int16_t *out)
{
    const int keys = bone->rotKeys;
    const int width = bone->is2D ? 2 : 4;
    const uint8_t *in = bone->rot;
    for (int k = 0; k < keys; ++k)
    {
        int16_t *key = out + k * width;
        if (bone->is2D)
        {
            key[0] = XAnim_S16At(in + k * 2);
            key[1] = XAnim_Rebuild2DW(key[0]);
        }
        else
        {
            key[0] = XAnim_S16At(in + k * 6);
            key[1] = XAnim_S16At(in + k * 6 + 2);
            key[2] = XAnim_S16At(in + k * 6 + 4);
            key[3] = XModel_RebuildQuatW(key[0], key[1], key[2]);
        }
    }
    if (bone->flip)
    {
        for (int c = 0; c < width; ++c)
            out[c] = XAnim_Negate(out[c]);
    }
    XAnim_AlignHemispheres(out, keys, width);
}

// 16-bit translation keys, 3 per key.
static void XAnim_DecodeTranslation(const XAnimLoadBone *bone, int16_t *out)
{
    for (int i = 0; i < bone->transKeys * 3; ++i)
        out[i] = XAnim_S16At(bone->trans + i * 2);
}

// A translation the bones and root motion can take: every value it can
// stand for is a finite number (a key of all ones is the range's far end).
static void XAnim_CheckTranslation(XAnimLoad *load, const XAnimLoadBone *bone)
{
    const bool constant = bone->transKeys == 1;
    if (!XAnim_TranslationIsFinite(bone->mins, constant ? nullptr : bone->size,
                                   constant ? 0.0f : (bone->small ? 255.0f : 65535.0f)))
    {
        load->badFloat = true;
        XFile_Fail(&load->reader);
    }
}

static void XAnim_ReadTranslation(XAnimLoad *load, XAnimLoadBone *bone)
{
    XFileReader *r = &load->reader;
    const int keys = XFile_ReadU16(r);
    bone->transKeys = keys;
    if (keys == 0)
        return;
    if (keys == 1)
    {
        XFile_ReadFloats(r, bone->mins, 3);
        if (XFile_Ok(r))
            XAnim_CheckTranslation(load, bone);
        return;
    }
    bone->transFrames = XAnim_ReadFrames(load, keys);
    bone->small = XFile_ReadU8(r) != 0;
    XFile_ReadFloats(r, bone->mins, 3);
    XFile_ReadFloats(r, bone->size, 3);
    if (XFile_Ok(r))
        XAnim_CheckTranslation(load, bone);
    bone->trans = XFile_Take(r, keys * (bone->small ? 3 : 6));
}

static int XAnim_RotationCategory(const XAnimLoadBone *bone)
{
    // A full-rotation bone without keys has no rotation at all.
    if (bone->rotKeys == 0)
        return XANIM_ROT_NONE;
    if (bone->is2D)
        return bone->rotKeys == 1 ? XANIM_ROT_2D_CONST : XANIM_ROT_2D;
    return bone->rotKeys == 1 ? XANIM_ROT_FULL_CONST : XANIM_ROT_FULL;
}

static int XAnim_TranslationCategory(const XAnimLoadBone *bone)
{
    if (bone->transKeys == 0)
        return XANIM_TRANS_NONE;
    if (bone->transKeys == 1)
        return XANIM_TRANS_CONST;
    return bone->small ? XANIM_TRANS_BYTE : XANIM_TRANS_SHORT;
}

// Writers of the packed streams: each keeps its own position.
struct XAnimStreams
{
    uint8_t *bytes;
    int64_t byteCount;
    int16_t *shorts;
    int64_t shortCount;
    float *ints;
    int64_t intCount;
    int16_t *randomShorts;
    int64_t randomShortCount;
    uint8_t *randomBytes;
    int64_t randomByteCount;
    uint16_t *indices;
    int64_t indexCount;
};

// Lays out the streams (the counting pass when the pointers are null).
static void XAnim_WriteStreams(XAnimStreams *s, XAnimLoadBone *const *rotOrder, XAnimLoadBone *const *transOrder,
                               const uint8_t *transBoneIndex, const int *counts, bool shortFrames)
{
    s->byteCount = s->shortCount = s->intCount = s->randomShortCount = s->randomByteCount = s->indexCount = 0;
    auto putByte = [&](int v) { if (s->bytes) s->bytes[s->byteCount] = static_cast<uint8_t>(v); ++s->byteCount; };
    auto putShort = [&](int v) { if (s->shorts) s->shorts[s->shortCount] = static_cast<int16_t>(v); ++s->shortCount; };
    auto putInt = [&](float v) { if (s->ints) s->ints[s->intCount] = v; ++s->intCount; };
    // Runs of values: written in one go, counted without a walk.
    auto putFrames16 = [&](const uint8_t *frames, int count) {
        if (s->shorts)
        {
            for (int k = 0; k < count; ++k)
                s->shorts[s->shortCount + k] = static_cast<int16_t>(XAnim_FrameAt(frames, true, k));
        }
        s->shortCount += count;
    };
    auto putFrameBytes = [&](const uint8_t *frames, int count) {
        if (s->bytes)
        {
            for (int k = 0; k < count; ++k)
                s->bytes[s->byteCount + k] = static_cast<uint8_t>(XAnim_FrameAt(frames, false, k));
        }
        s->byteCount += count;
    };
    auto putRotationKeys = [&](const XAnimLoadBone *bone, int width) {
        if (s->randomShorts)
            XAnim_DecodeRotation(bone, s->randomShorts + s->randomShortCount);
        s->randomShortCount += bone->rotKeys * width;
    };
    auto putTranslationKeys = [&](const XAnimLoadBone *bone) {
        if (s->randomShorts)
            XAnim_DecodeTranslation(bone, s->randomShorts + s->randomShortCount);
        s->randomShortCount += bone->transKeys * 3;
    };
    auto putTranslationBytes = [&](const XAnimLoadBone *bone) {
        if (s->randomBytes)
            memcpy(s->randomBytes + s->randomByteCount, bone->trans, static_cast<size_t>(bone->transKeys) * 3);
        s->randomByteCount += bone->transKeys * 3;
    };
    auto putIndices = [&](const uint8_t *frames, int count) {
        if (s->indices)
        {
            for (int k = 0; k < count; ++k)
                s->indices[s->indexCount + k] = static_cast<uint16_t>(XAnim_FrameAt(frames, true, k));
        }
        s->indexCount += count;
    };
    // Key count - 1 and, in 16-bit frame mode, frame numbers or a coarse table.
    auto putTrackHeader = [&](int keys, const uint8_t *frames) {
        putShort(keys - 1);
        if (!shortFrames)
            return;
        if (keys - 1 < XANIM_COARSE_TABLE_KEYS)
        {
            putFrames16(frames, keys);
            return;
        }
        for (int k = 0; k <= keys - 2; k += 256)
            putShort(XAnim_FrameAt(frames, true, k));
        putShort(XAnim_FrameAt(frames, true, keys - 1));
    };

    const int rotStart[6] = {0, counts[0], counts[0] + counts[1], counts[0] + counts[1] + counts[2],
                             counts[0] + counts[1] + counts[2] + counts[3],
                             counts[0] + counts[1] + counts[2] + counts[3] + counts[4]};
    const int transStart[5] = {0, counts[5], counts[5] + counts[6], counts[5] + counts[6] + counts[7],
                               counts[5] + counts[6] + counts[7] + counts[8]};
    auto rotRange = [&](int category, int *first, int *end) {
        *first = rotStart[category];
        *end = rotStart[category + 1];
    };
    auto transRange = [&](int category, int *first, int *end) {
        *first = transStart[category - XANIM_TRANS_BYTE];
        *end = transStart[category - XANIM_TRANS_BYTE + 1];
    };
    int first, end;

    // dataShort: animated rotations, constant rotations, animated translations.
    for (int category : {XANIM_ROT_2D, XANIM_ROT_FULL})
    {
        rotRange(category, &first, &end);
        for (int b = first; b < end; ++b)
            putTrackHeader(rotOrder[b]->rotKeys, rotOrder[b]->rotFrames);
    }
    rotRange(XANIM_ROT_2D_CONST, &first, &end);
    for (int b = first; b < end; ++b)
    {
        int16_t key[2];
        XAnim_DecodeRotation(rotOrder[b], key);
        putShort(key[0]);
        putShort(key[1]);
    }
    rotRange(XANIM_ROT_FULL_CONST, &first, &end);
    for (int b = first; b < end; ++b)
    {
        int16_t key[4];
        XAnim_DecodeRotation(rotOrder[b], key);
        for (int c = 0; c < 4; ++c)
            putShort(key[c]);
    }
    for (int category : {XANIM_TRANS_BYTE, XANIM_TRANS_SHORT})
    {
        transRange(category, &first, &end);
        for (int b = first; b < end; ++b)
            putTrackHeader(transOrder[b]->transKeys, transOrder[b]->transFrames);
    }

    // dataByte: byte frame numbers of animated rotations, then per animated
    // translation its bone and byte frame numbers, then the bones of the
    // constant and absent translations.
    if (!shortFrames)
    {
        for (int category : {XANIM_ROT_2D, XANIM_ROT_FULL})
        {
            rotRange(category, &first, &end);
            for (int b = first; b < end; ++b)
                putFrameBytes(rotOrder[b]->rotFrames, rotOrder[b]->rotKeys);
        }
    }
    for (int category : {XANIM_TRANS_BYTE, XANIM_TRANS_SHORT})
    {
        transRange(category, &first, &end);
        for (int b = first; b < end; ++b)
        {
            putByte(transBoneIndex[b]);
            if (!shortFrames)
                putFrameBytes(transOrder[b]->transFrames, transOrder[b]->transKeys);
        }
    }
    for (int category : {XANIM_TRANS_CONST, XANIM_TRANS_NONE})
    {
        transRange(category, &first, &end);
        for (int b = first; b < end; ++b)
            putByte(transBoneIndex[b]);
    }

    // dataInt: ranges of animated translations, then constant translations.
    for (int category : {XANIM_TRANS_BYTE, XANIM_TRANS_SHORT})
    {
        transRange(category, &first, &end);
        for (int b = first; b < end; ++b)
        {
            for (int c = 0; c < 3; ++c)
                putInt(transOrder[b]->mins[c]);
            for (int c = 0; c < 3; ++c)
                putInt(transOrder[b]->size[c]);
        }
    }
    transRange(XANIM_TRANS_CONST, &first, &end);
    for (int b = first; b < end; ++b)
    {
        for (int c = 0; c < 3; ++c)
            putInt(transOrder[b]->mins[c]);
    }

    // randomDataShort and randomDataByte: the keys.
    for (int category : {XANIM_ROT_2D, XANIM_ROT_FULL})
    {
        const int width = category == XANIM_ROT_2D ? 2 : 4;
        rotRange(category, &first, &end);
        for (int b = first; b < end; ++b)
            putRotationKeys(rotOrder[b], width);
    }
    transRange(XANIM_TRANS_SHORT, &first, &end);
    for (int b = first; b < end; ++b)
        putTranslationKeys(transOrder[b]);
    transRange(XANIM_TRANS_BYTE, &first, &end);
    for (int b = first; b < end; ++b)
        putTranslationBytes(transOrder[b]);

    // indices: full frame lists of long tracks in 16-bit frame mode.
    if (shortFrames)
    {
        for (int category : {XANIM_ROT_2D, XANIM_ROT_FULL})
        {
            rotRange(category, &first, &end);
            for (int b = first; b < end; ++b)
            {
                if (rotOrder[b]->rotKeys - 1 >= XANIM_COARSE_TABLE_KEYS)
                    putIndices(rotOrder[b]->rotFrames, rotOrder[b]->rotKeys);
            }
        }
        for (int category : {XANIM_TRANS_BYTE, XANIM_TRANS_SHORT})
        {
            transRange(category, &first, &end);
            for (int b = first; b < end; ++b)
            {
                if (transOrder[b]->transKeys - 1 >= XANIM_COARSE_TABLE_KEYS)
                    putIndices(transOrder[b]->transFrames, transOrder[b]->transKeys);
            }
        }
    }
}

// Copies a frame list into permanent memory in the file's frame width.
static void *XAnim_CopyFrames(const uint8_t *frames, int keys, bool shortFrames, HunkAllocator allocator)
{
    if (shortFrames)
    {
        uint16_t *out = static_cast<uint16_t *>(allocator(keys * 2));
        for (int k = 0; k < keys; ++k)
            out[k] = static_cast<uint16_t>(XAnim_FrameAt(frames, true, k));
        return out;
    }
    uint8_t *out = static_cast<uint8_t *>(allocator(keys));
    for (int k = 0; k < keys; ++k)
        out[k] = static_cast<uint8_t>(XAnim_FrameAt(frames, false, k));
    return out;
}

static XAnimDeltaPart *XAnim_BuildDeltaPart(const XAnimLoadBone *root, bool shortFrames, HunkAllocator allocator)
{
    XAnimDeltaPart *part = static_cast<XAnimDeltaPart *>(allocator(sizeof(XAnimDeltaPart)));
    if (root->rotKeys > 0)
    {
        XAnimDeltaQuat *quat = static_cast<XAnimDeltaQuat *>(allocator(sizeof(XAnimDeltaQuat)));
        quat->size = static_cast<uint16_t>(root->rotKeys - 1);
        if (root->rotKeys == 1)
            XAnim_DecodeRotation(root, quat->frame0);
        else
        {
            quat->frames = static_cast<int16_t(*)[2]>(allocator(root->rotKeys * 4));
            XAnim_DecodeRotation(root, quat->frames[0]);
            quat->indices = XAnim_CopyFrames(root->rotFrames, root->rotKeys, shortFrames, allocator);
        }
        part->quat = quat;
    }
    if (root->transKeys > 0)
    {
        XAnimDeltaTrans *trans = static_cast<XAnimDeltaTrans *>(allocator(sizeof(XAnimDeltaTrans)));
        trans->size = static_cast<uint16_t>(root->transKeys - 1);
        memcpy(trans->mins, root->mins, sizeof(trans->mins));
        if (root->transKeys > 1)
        {
            trans->smallTrans = root->small ? 1 : 0;
            memcpy(trans->sizeVec, root->size, sizeof(trans->sizeVec));
            if (root->small)
            {
                uint8_t *keys = static_cast<uint8_t *>(allocator(root->transKeys * 3));
                memcpy(keys, root->trans, static_cast<size_t>(root->transKeys) * 3);
                trans->frames = keys;
            }
            else
            {
                int16_t *keys = static_cast<int16_t *>(allocator(root->transKeys * 6));
                XAnim_DecodeTranslation(root, keys);
                trans->frames = keys;
            }
            trans->indices = XAnim_CopyFrames(root->transFrames, root->transKeys, shortFrames, allocator);
        }
        part->trans = trans;
    }
    return part;
}

// The root rotation track: 2D keys stored as z alone.
static void XAnim_ReadRootRotation(XAnimLoad *load, XAnimLoadBone *root)
{
    root->is2D = true;
    XAnim_ReadRotation(load, root);
}

static void XAnim_ReleaseNames(const ScrStringId *names, int count)
{
    for (int i = 0; i < count; ++i)
        Scr_ReleaseString(names[i]);
}

// The body of the loader once the bytes are in memory; the arena is the
// caller's.
static XAnim *XAnim_Parse(XAnimLoad *load, HunkAllocator allocator)
{
    XFileReader *r = &load->reader;
    const char *name = load->name;
    const int version = XFile_ReadU16(r);
    if (XFile_Ok(r) && version != XANIM_VERSION)
    {
        Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: xanim '%s' out of date (version %d, expecting %d)\n", name,
                              version, XANIM_VERSION);
        return nullptr;
    }
    const int frameCount = XFile_ReadU16(r);
    const int boneCount = XFile_ReadU16(r);
    const int flags = XFile_ReadU8(r);
    const int assetType = XFile_ReadU8(r);
    const int framerate = XFile_ReadU16(r);
    if (!XFile_Ok(r))
    {
        Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: xanim '%s' is corrupt\n", name);
        return nullptr;
    }
    const bool looping = (flags & 1) != 0;
    const bool delta = (flags & 2) != 0;
    if (!looping && frameCount == 0)
    {
        Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: xanim '%s' has no frames\n", name);
        return nullptr;
    }
    if (boneCount > XANIM_MAX_BONES)
    {
        Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: xanim '%s' has more than %d bones\n", name, XANIM_MAX_BONES);
        return nullptr;
    }
    load->keyFrames = looping ? frameCount + 1 : frameCount;
    load->shortFrames = load->keyFrames > XANIM_BYTE_FRAME_LIMIT;
    const int numframes = load->keyFrames - 1;

    XAnimLoadBone root = {};
    if (delta)
    {
        XAnim_ReadRootRotation(load, &root);
        XAnim_ReadTranslation(load, &root);
    }

    XAnimLoadBone *bones =
        static_cast<XAnimLoadBone *>(XAnim_ArenaAlloc(load, static_cast<int64_t>(boneCount) * sizeof(XAnimLoadBone)));
    memset(bones, 0, sizeof(XAnimLoadBone) * static_cast<size_t>(boneCount));
    if (boneCount > 0)
    {
        const int flagBytes = (boneCount - 1) / 8 + 1;
        XFile_ExpectEntries(r, 2, flagBytes);
        const int flipAt = r->pos;
        const int twoDAt = r->pos + flagBytes;
        XFile_Skip(r, 2 * flagBytes);
        for (int b = 0; b < boneCount && XFile_Ok(r); ++b)
        {
            bones[b].flip = (r->data[flipAt + b / 8] >> (b & 7)) & 1;
            bones[b].is2D = (r->data[twoDAt + b / 8] >> (b & 7)) & 1;
        }
    }
    int named = 0;
    for (; named < boneCount && XFile_Ok(r); ++named)
    {
        const char *boneName = XFile_ReadName(&load->reader, &load->longName);
        if (!XFile_Ok(r))
            break;
        bones[named].name = boneName;
    }
    for (int b = 0; b < boneCount && XFile_Ok(r); ++b)
    {
        XAnim_ReadRotation(load, &bones[b]);
        XAnim_ReadTranslation(load, &bones[b]);
    }

    const int noteCount = XFile_ReadU8(r);
    if (XFile_Ok(r) && noteCount > XANIM_MAX_NOTETRACKS)
    {
        Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: xanim '%s' has more than %d notetracks\n", name,
                              XANIM_MAX_NOTETRACKS);
        return nullptr;
    }
    XAnimNotifyInfo notes[XANIM_MAX_NOTETRACKS + 1];
    const char *noteNames[XANIM_MAX_NOTETRACKS];
    int noted = 0;
    for (; noted < noteCount && XFile_Ok(r); ++noted)
    {
        const char *noteName = XFile_ReadName(&load->reader, &load->longName);
        const int frame = XFile_ReadU16(r);
        if (!XFile_Ok(r))
            break;
        noteNames[noted] = noteName;
        notes[noted].name = 0;
        // A frame past the last one would put the notetrack after "end".
        notes[noted].time = numframes > 0 ? std::min(1.0f, static_cast<float>(frame) / numframes) : 0.0f;
    }

    // Sort by rotation category (file order within one), then by translation
    // category (animation bone order within one).
    XAnimLoadBone **rotOrder = static_cast<XAnimLoadBone **>(XAnim_ArenaAlloc(load, (boneCount + 1) * 8));
    XAnimLoadBone **transOrder = static_cast<XAnimLoadBone **>(XAnim_ArenaAlloc(load, (boneCount + 1) * 8));
    uint8_t *transBoneIndex = static_cast<uint8_t *>(XAnim_ArenaAlloc(load, boneCount + 1));
    int counts[XANIM_CATEGORY_COUNT] = {};
    XAnimStreams streams = {};
    bool fits = true;
    if (XFile_Ok(r))
    {
        for (int b = 0; b < boneCount; ++b)
        {
            bones[b].rotCategory = XAnim_RotationCategory(&bones[b]);
            bones[b].transCategory = XAnim_TranslationCategory(&bones[b]);
            rotOrder[b] = &bones[b];
            ++counts[bones[b].rotCategory];
            ++counts[bones[b].transCategory];
        }
        std::stable_sort(rotOrder, rotOrder + boneCount, [](const XAnimLoadBone *a, const XAnimLoadBone *b) {
            return a->rotCategory < b->rotCategory;
        });
        int order[XANIM_MAX_BONES];
        for (int i = 0; i < boneCount; ++i)
            order[i] = i;
        std::stable_sort(order, order + boneCount,
                         [&](int a, int b) { return rotOrder[a]->transCategory < rotOrder[b]->transCategory; });
        for (int i = 0; i < boneCount; ++i)
        {
            transOrder[i] = rotOrder[order[i]];
            transBoneIndex[i] = static_cast<uint8_t>(order[i]);
        }
        XAnim_WriteStreams(&streams, rotOrder, transOrder, transBoneIndex, counts, load->shortFrames);
        fits = streams.byteCount <= 0xFFFF && streams.shortCount <= 0xFFFF && streams.intCount <= 0xFFFF &&
               streams.randomByteCount <= 0xFFFF && streams.randomShortCount <= 0x7FFFFFFF &&
               streams.indexCount <= 0x7FFFFFFF;
    }
    if (!XFile_Ok(r) || !fits)
    {
        if (!fits)
            Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: xanim '%s' is too large\n", name);
        else if (load->badFloat)
            Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: xanim '%s' has a translation that is not a finite number\n",
                                  name);
        else if (load->longName)
            Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: xanim '%s' has a name longer than %d characters\n", name,
                                  XFILE_MAX_NAME_CHARS);
        else
            Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: xanim '%s' is corrupt\n", name);
        return nullptr;
    }

    XAnim *anim = static_cast<XAnim *>(allocator(sizeof(XAnim)));
    anim->numBones = static_cast<uint8_t>(boneCount);
    anim->looping = looping ? 1 : 0;
    anim->delta = delta ? 1 : 0;
    anim->assetType = static_cast<uint8_t>(assetType);
    anim->framerate = static_cast<float>(framerate);
    anim->numframes = static_cast<uint16_t>(numframes);
    anim->frequency = numframes > 0 ? anim->framerate / numframes : 0.0f;
    for (int c = 0; c < XANIM_CATEGORY_COUNT; ++c)
        anim->boneCount[c] = static_cast<uint8_t>(counts[c]);
    if (delta)
        anim->deltaPart = XAnim_BuildDeltaPart(&root, load->shortFrames, allocator);
    if (boneCount > 0)
        anim->names = static_cast<ScrStringId *>(allocator(boneCount * 2));
    anim->notifyCount = static_cast<uint8_t>(noteCount + 1);
    anim->notify = static_cast<XAnimNotifyInfo *>(allocator(anim->notifyCount * sizeof(XAnimNotifyInfo)));
    memcpy(anim->notify, notes, sizeof(XAnimNotifyInfo) * static_cast<size_t>(noteCount));
    anim->notify[noteCount].time = 1.0f;

    XAnimStreams out = {};
    if (streams.byteCount)
        out.bytes = static_cast<uint8_t *>(allocator(static_cast<int>(streams.byteCount)));
    if (streams.shortCount)
        out.shorts = static_cast<int16_t *>(allocator(static_cast<int>(streams.shortCount * 2)));
    if (streams.intCount)
        out.ints = static_cast<float *>(allocator(static_cast<int>(streams.intCount * 4)));
    if (streams.randomShortCount)
        out.randomShorts = static_cast<int16_t *>(allocator(static_cast<int>(streams.randomShortCount * 2)));
    if (streams.randomByteCount)
        out.randomBytes = static_cast<uint8_t *>(allocator(static_cast<int>(streams.randomByteCount)));
    if (streams.indexCount)
        out.indices = static_cast<uint16_t *>(allocator(static_cast<int>(streams.indexCount * 2)));
    XAnim_WriteStreams(&out, rotOrder, transOrder, transBoneIndex, counts, load->shortFrames);
    anim->dataByte = out.bytes;
    anim->dataByteCount = static_cast<uint16_t>(out.byteCount);
    anim->dataShort = out.shorts;
    anim->dataShortCount = static_cast<uint16_t>(out.shortCount);
    anim->dataInt = out.ints;
    anim->dataIntCount = static_cast<uint16_t>(out.intCount);
    anim->randomDataShort = out.randomShorts;
    anim->randomDataShortCount = static_cast<uint32_t>(out.randomShortCount);
    anim->randomDataByte = out.randomBytes;
    anim->randomDataByteCount = static_cast<uint16_t>(out.randomByteCount);
    anim->indices = out.indices;
    anim->indexCount = static_cast<uint32_t>(out.indexCount);
    anim->trackIndex = XAnim_BuildTrackIndex(anim, allocator);

    // The names are taken last: an allocation above that runs out of hunk
    // raises its error with nothing held.
    for (int b = 0; b < boneCount; ++b)
        anim->names[b] = Scr_InternText(rotOrder[b]->name);
    for (int n = 0; n < noteCount; ++n)
        anim->notify[n].name = Scr_InternText(noteNames[n]);
    anim->notify[noteCount].name = Scr_InternText("end");
    return anim;
}

XAnim *XAnim_LoadFromBuffer(const char *name, const void *data, int size, HunkAllocator allocator)
{
    if (size <= 0)
    {
        Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: xanim '%s' has 0 length\n", name);
        return nullptr;
    }
    XAnimLoad load = {};
    load.name = name;
    XFile_InitReader(&load.reader, data, size);
    // The scratch arena goes however the parse ends: a drop from inside it
    // (the hunk running out) would keep its reserved range for good.
    struct ArenaScope
    {
        UserHunk *arena;
        ~ArenaScope() { Hunk_DestroyUserArena(arena); }
    } const scratch{Hunk_CreateUserArena(XANIM_LOAD_ARENA_SIZE, "XAnimLoadFile", false, 0)};
    load.arena = scratch.arena;
    return XAnim_Parse(&load, allocator);
}

XAnim *XAnimLoadFile(const char *name, HunkAllocator allocator)
{
    char path[XMODEL_MAX_PATH];
    if (I_FormatToBuffer(path, sizeof(path), "xanim/%s", name) < 0)
    {
        Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: filename '%s' too long\n", path);
        return nullptr;
    }
    void *buffer = nullptr;
    const int size = FS_ReadFile(path, &buffer);
    if (size < 0)
    {
        Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: xanim '%s' not found\n", name);
        return nullptr;
    }
    XAnim *anim = XAnim_LoadFromBuffer(name, buffer, size, allocator);
    FS_ReleaseFileBuffer(buffer);
    return anim;
}

XAnim *XAnim_FindLoaded(const char *name)
{
    return static_cast<XAnim *>(Hunk_FindNamedData(Hunk_NamedDataBucket(name), name, HUNK_DATA_XANIM));
}

XAnim *XAnim_LoadAndRegister(const char *name, HunkAllocator allocator)
{
    if (XAnim *found = XAnim_FindLoaded(name))
        return found;
    XAnim *anim = XAnimLoadFile(name, allocator);
    if (anim)
        XAnim_Register(anim, name, allocator);
    return anim;
}

void XAnim_Register(XAnim *anim, const char *name, HunkAllocator allocator)
{
    Hunk_SetNamedDataReleaser(HUNK_DATA_XANIM, [](void *data) { XAnim_ReleaseStrings(static_cast<XAnim *>(data)); });
    // Until the hunk lists it, nothing else gives back the names it holds.
    HeldStringsScope<XAnim> held(XAnim_ReleaseStrings, anim);
    anim->name = Hunk_AddNamedData(name, HUNK_DATA_XANIM, anim, allocator);
    held.Keep();
}

void XAnim_ReleaseStrings(XAnim *anim)
{
    if (anim->names)
        XAnim_ReleaseNames(anim->names, anim->numBones);
    for (int n = 0; anim->notify && n < anim->notifyCount; ++n)
        Scr_ReleaseString(anim->notify[n].name);
}

XAnim *XAnim_CloneDefault(const XAnim *source, HunkAllocator allocator)
{
    XAnim *copy = static_cast<XAnim *>(allocator(sizeof(XAnim)));
    *copy = *source;
    for (int b = 0; source->names && b < source->numBones; ++b)
        Scr_AddStringRef(source->names[b]);
    for (int n = 0; source->notify && n < source->notifyCount; ++n)
        Scr_AddStringRef(source->notify[n].name);
    return copy;
}
