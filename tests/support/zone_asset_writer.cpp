// Models and animations as their loose-file loaders hold them, written in the
// stored layouts the zone loader reads. The plain runs of a record lie in the
// stored record as they lie in the native one from the run's first member on;
// pointers become the objects that follow the record, in the loader's order.
#include "tests/support/zone_writer.h"

#include "animation/xanim.h"
#include "animation/xmodel.h"
#include "script/scr_string.h"

#include <algorithm>
#include <cstring>

using AssetRecord = ZwStoredRecord;

// Text that is not in the table gives 0, the same result as the first entry, so strings have to be
// collected with ZwAddString before records are written. The index is stored in 16 bits, which
// limits the table to 65536 entries.
uint16_t ZwStringIndex(const std::vector<std::string> &strings, ScrStringId id)
{
    const char *text = id ? Scr_StringText(id) : "";
    const auto at = std::find(strings.begin(), strings.end(), std::string(text ? text : ""));
    return at == strings.end() ? 0 : static_cast<uint16_t>(at - strings.begin());
}

// Each text is kept once, at the place where it was first met. New entries go to the end, so
// indices already handed out stay valid.
void ZwAddString(std::vector<std::string> &strings, ScrStringId id)
{
    const char *text = id ? Scr_StringText(id) : "";
    const std::string s = text ? text : "";
    if (std::find(strings.begin(), strings.end(), s) == strings.end())
        strings.push_back(s);
}

void ZwAddModelStrings(std::vector<std::string> &strings, const ::XModel &m)
{
    for (int k = 0; m.boneNames && k < m.numBones; ++k)
        ZwAddString(strings, m.boneNames[k]);
}

void ZwAddAnimStrings(std::vector<std::string> &strings, const ::XAnim &a)
{
    for (int k = 0; a.names && k < a.numBones; ++k)
        ZwAddString(strings, a.names[k]);
    for (int k = 0; a.notify && k < a.notifyCount; ++k)
        ZwAddString(strings, a.notify[k].name);
}

// Writes a fixed 220-byte record and then the objects its pointer words announce. The stream holds
// no offsets to them, so the order of the blocks below is part of the format. The returned slot
// lets a later asset refer to this model.
uint32_t ZoneWriter::XModelOf(const ::XModel &m, const std::vector<std::string> &strings, const std::string &name,
                              bool alias)
{
    const int bones = m.numBones;
    // Parents, rotations and translations exist for non-root bones alone, while names,
    // classifications, base matrices and bone infos cover the roots too. Mixing up the two counts
    // would shift everything that follows.
    const int nonRoot = m.numBones - m.numRootBones;
    const uint32_t slot = BeginAssetRecord(alias);
    AssetRecord r(220);
    r.U32(0, ZW_FOLLOWS);
    r.Raw(4, &m.numBones, 4);
    r.U32(8, ZwFollowsIfThere(m.boneNames));
    r.U32(12, ZwFollowsIfThere(m.parentList));
    r.U32(16, ZwFollowsIfThere(m.quats));
    r.U32(20, ZwFollowsIfThere(m.trans));
    r.U32(24, ZwFollowsIfThere(m.partClassification));
    r.U32(28, ZwFollowsIfThere(m.baseMat));
    // Surfaces and materials are not written: the model is the one a
    // dedicated server loads, which keeps neither.
    r.Raw(40, m.lodInfo, sizeof(m.lodInfo));
    r.U32(152, ZwFollowsIfThere(m.collSurfs));
    r.Raw(156, &m.numCollSurfs, 8);
    r.U32(164, ZwFollowsIfThere(m.boneInfo));
    // Copies 39 bytes starting at radius into offsets 168 to 206. The members in that run must
    // keep their native order and sizes, or the stored fields move.
    r.Raw(168, &m.radius, 39);
    Bytes(r.bytes.data(), r.bytes.size());

    Push(ZW_VIRTUAL);
    Text(name);
    // An absent array writes neither data nor alignment padding, in step with its pointer word
    // from ZwFollowsIfThere. The same holds for each optional block below.
    if (m.boneNames)
    {
        Align(2);
        for (int k = 0; k < bones; ++k)
        {
            const uint16_t index = ZwStringIndex(strings, m.boneNames[k]);
            Bytes(&index, 2);
        }
    }
    if (m.parentList)
        Bytes(m.parentList, static_cast<size_t>(nonRoot));
    if (m.quats)
    {
        Align(2);
        Bytes(m.quats, 8u * static_cast<size_t>(nonRoot));
    }
    if (m.trans)
    {
        Align(4);
        for (int k = 0; k < nonRoot; ++k)
        {
            // Native translations are packed three floats to a bone, the stored ones take four
            // with a zero at the end. Bone 1 reads elements 3 to 5 and fills bytes 16 to 31.
            float t[4] = {m.trans[3 * k], m.trans[3 * k + 1], m.trans[3 * k + 2], 0};
            Bytes(t, sizeof(t));
        }
    }
    if (m.partClassification)
        Bytes(m.partClassification, static_cast<size_t>(bones));
    if (m.baseMat)
    {
        Align(4);
        Bytes(m.baseMat, sizeof(BoneMatrix) * static_cast<size_t>(bones));
    }
    if (m.collSurfs)
    {
        Align(4);
        // Two passes are needed: the surface records lie together as one array, and the triangles
        // of the surfaces come after the last record.
        for (int k = 0; k < m.numCollSurfs; ++k)
        {
            const XModelCollSurf &c = m.collSurfs[k];
            AssetRecord cr(44);
            cr.U32(0, ZwFollowsIfThere(c.collTris));
            cr.Raw(4, &c.numCollTris, 40);
            Bytes(cr.bytes.data(), cr.bytes.size());
        }
        for (int k = 0; k < m.numCollSurfs; ++k)
        {
            const XModelCollSurf &c = m.collSurfs[k];
            if (!c.collTris)
                continue;
            Align(4);
            Bytes(c.collTris, sizeof(XModelCollTri) * static_cast<size_t>(c.numCollTris));
        }
    }
    if (m.boneInfo)
    {
        Align(4);
        Bytes(m.boneInfo, sizeof(XBoneInfo) * static_cast<size_t>(bones));
    }
    EndAssetRecord();
    return slot;
}

// Root motion after the notetracks: the two-pointer record, then the
// translation (head, one key or the key box with its frame numbers and keys)
// and the rotation (head, one key or its frame numbers and keys).
void ZoneWriter::XAnimDeltaOf(const XAnimDeltaPart &delta, int frameWidth)
{
    Align(4);
    AssetRecord part(8);
    part.U32(0, ZwFollowsIfThere(delta.trans));
    part.U32(4, ZwFollowsIfThere(delta.quat));
    Bytes(part.bytes.data(), part.bytes.size());
    if (const XAnimDeltaTrans *t = delta.trans)
    {
        Align(4);
        AssetRecord head(4);
        head.Raw(0, &t->size, 2);
        head.Raw(2, &t->smallTrans, 1);
        Bytes(head.bytes.data(), head.bytes.size());
        // The stored size is the key count less one, so 0 means a single key and 4 means five.
        // Rotations below count the same way.
        const size_t keys = static_cast<size_t>(t->size) + 1;
        if (t->size == 0)
            Bytes(t->mins, sizeof(t->mins));
        else
        {
            // Mins, the size vector and one pointer word: 12 + 12 + 4 bytes. The frame numbers
            // have no pointer word of their own and follow this body directly.
            AssetRecord body(28);
            body.Raw(0, t->mins, sizeof(t->mins));
            body.Raw(12, t->sizeVec, sizeof(t->sizeVec));
            body.U32(24, ZwFollowsIfThere(t->frames));
            Bytes(body.bytes.data(), body.bytes.size());
            Bytes(t->indices, keys * frameWidth);
            // Despite its name, frames holds the key values, and indices the frame numbers. Five
            // keys take 15 bytes when small and 30 otherwise; just the wide form is aligned.
            if (t->frames)
            {
                if (!t->smallTrans)
                    Align(4);
                Bytes(t->frames, keys * (t->smallTrans ? 3 : 6));
            }
        }
    }
    if (const XAnimDeltaQuat *q = delta.quat)
    {
        Align(4);
        AssetRecord head(4);
        head.Raw(0, &q->size, 2);
        Bytes(head.bytes.data(), head.bytes.size());
        const size_t keys = static_cast<size_t>(q->size) + 1;
        if (q->size == 0)
            Bytes(q->frame0, sizeof(q->frame0));
        else
        {
            // The pointer word stands between the head and the frame numbers, and the keys follow
            // after alignment at 4 bytes each: a size of 2 gives three keys, 12 bytes.
            const uint32_t frames = ZwFollowsIfThere(q->frames);
            Bytes(&frames, 4);
            Bytes(q->indices, keys * frameWidth);
            if (q->frames)
            {
                Align(4);
                Bytes(q->frames, keys * 4);
            }
        }
    }
}

uint32_t ZoneWriter::XAnimOf(const ::XAnim &a, const std::vector<std::string> &strings, const std::string &name,
                             bool alias)
{
    // Width of one frame number in bytes. It applies to the index array and to both root motion
    // tracks, so it is worked out once here and passed on to XAnimDeltaOf.
    const int width = a.numframes >= XANIM_BYTE_FRAME_LIMIT ? 2 : 1;
    const uint32_t slot = BeginAssetRecord(alias);
    AssetRecord r(88);
    r.U32(0, ZW_FOLLOWS);
    r.Raw(4, &a.dataByteCount, 44);
    r.U32(48, ZwFollowsIfThere(a.names));
    r.U32(52, ZwFollowsIfThere(a.dataByte));
    r.U32(56, ZwFollowsIfThere(a.dataShort));
    r.U32(60, ZwFollowsIfThere(a.dataInt));
    r.U32(64, ZwFollowsIfThere(a.randomDataShort));
    r.U32(68, ZwFollowsIfThere(a.randomDataByte));
    r.U32(72, ZwFollowsIfThere(a.randomDataInt));
    r.U32(76, ZwFollowsIfThere(a.indices));
    r.U32(80, ZwFollowsIfThere(a.notify));
    r.U32(84, ZwFollowsIfThere(a.deltaPart));
    Bytes(r.bytes.data(), r.bytes.size());

    Push(ZW_VIRTUAL);
    Text(name);
    if (a.names)
    {
        Align(2);
        for (int k = 0; k < a.numBones; ++k)
        {
            const uint16_t index = ZwStringIndex(strings, a.names[k]);
            Bytes(&index, 2);
        }
    }
    // The objects do not follow the order of the pointer words: notetracks and root motion sit at
    // 80 and 84 in the record, yet are written right after the names and before the data arrays.
    if (a.notify)
    {
        Align(4);
        for (int k = 0; k < a.notifyCount; ++k)
        {
            // Eight bytes per note: the string index at 0, two bytes not set here, and the time at
            // 4.
            AssetRecord note(8);
            const uint16_t index = ZwStringIndex(strings, a.notify[k].name);
            note.Raw(0, &index, 2);
            note.Raw(4, &a.notify[k].time, 4);
            Bytes(note.bytes.data(), note.bytes.size());
        }
    }
    // A null array leaves no trace, but one that is present with zero elements still aligns the
    // stream, because its pointer word says that it follows. The empty literal stands in as the
    // source for such a zero-size write.
    auto place = [this](const void *data, size_t size, uint32_t alignment) {
        if (!data)
            return;
        Align(alignment);
        Bytes(size ? data : "", size);
    };
    if (a.deltaPart)
        XAnimDeltaOf(*a.deltaPart, width);
    place(a.dataByte, a.dataByteCount, 1);
    // Counts are in elements and the sizes passed are in bytes, so three shorts give 6. The short
    // random data goes ahead of the byte random data, as in the pointer words.
    place(a.dataShort, 2u * a.dataShortCount, 2);
    place(a.dataInt, 4u * a.dataIntCount, 4);
    place(a.randomDataShort, 2u * a.randomDataShortCount, 2);
    place(a.randomDataByte, a.randomDataByteCount, 1);
    place(a.randomDataInt, 4u * a.randomDataIntCount, 4);
    place(a.indices, static_cast<size_t>(width) * a.indexCount, static_cast<uint32_t>(width));
    EndAssetRecord();
    return slot;
}
