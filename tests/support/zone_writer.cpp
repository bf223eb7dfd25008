// Zone writer of the tests: positions, alignment and blocks accounted here
// from the zone format as written down, independently of the loader.
#include "tests/support/zone_writer.h"

#include "database/db_bsp.h"
#include "database/db_registry.h"
#include "player/bg_weapons.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

// Appends v lowest byte first by shifting, so the output does not depend on the host's byte order:
// 0x12345678 goes out as 78 56 34 12. It touches only the string it is given and moves no block
// position, which is why the list head and the file header can be built with it.
static void ZwPutU32(std::string &out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Moves the current block on by size and raises its high mark with it. The two are kept apart
// because Pop rewinds the temp block: the position says where the next object goes, the high mark
// how large the block must be, and Finish stores the high marks as the block sizes.
void ZoneWriter::Advance(uint32_t size)
{
    pos[cur] += size;
    high[cur] = std::max(high[cur], pos[cur]);
}

// Enters a block and remembers two things: the block that was current, and the position the
// entered block has now. Each Push needs its Pop. Entering the block that is already current is
// allowed, and is how a nested temp bracket starts behind the record that encloses it.
void ZoneWriter::Push(int block)
{
    stack.push_back({cur, 0});
    cur = block;
    // Read after cur has changed: the saved position belongs to the block being entered, not to
    // the one being left.
    stack.back().pos = pos[cur];
}

// Leaves the current block. The stack must not be empty, since back() on an empty vector is
// undefined. Only the temp block gets its old position back; what was placed in the other blocks
// stays, so their positions only grow.
void ZoneWriter::Pop()
{
    const Saved saved = stack.back();
    stack.pop_back();
    // A temp record gives its room back when its bracket closes. A 12-byte record entered at
    // position 0 leaves the position at 0 again, while high[ZW_TEMP] keeps the 12.
    if (cur == ZW_TEMP)
        pos[cur] = saved.pos;
    cur = saved.previous;
}

// Rounds the current position up to a multiple of alignment, which must be a power of two for the
// mask to work: position 13 with alignment 4 gives (13 + 3) & ~3 = 16. No padding byte goes into
// the stream; only the position moves, so stream length and block position drift apart on purpose.
void ZoneWriter::Align(uint32_t alignment)
{
    pos[cur] = (pos[cur] + alignment - 1) & ~(alignment - 1);
    high[cur] = std::max(high[cur], pos[cur]);
}

// Places size bytes at the current position of the current block and returns that position in
// stored form, ready to be written as a pointer value elsewhere. It does not align, so callers do
// that first. With size 0 it writes nothing and returns the current position, which works as a
// label for an array about to be written.
uint32_t ZoneWriter::Bytes(const void *data, size_t size)
{
    // Taken before Advance, so the returned value names the first byte and not the end.
    const uint32_t at = pos[cur];
    // Where the bytes go depends on the block. The two delayed blocks collect in a buffer of their
    // own that Finish appends behind the stream; the runtime block takes room but contributes no
    // bytes; the remaining blocks write into the stream in call order.
    if (cur == ZW_LARGE_RUNTIME || cur == ZW_PHYSICAL_RUNTIME)
        delayed.append(static_cast<const char *>(data), size);
    else if (cur != ZW_RUNTIME)
        stream.append(static_cast<const char *>(data), size);
    Advance(static_cast<uint32_t>(size));
    return Enc(cur, at);
}

// Writes the words lowest byte first as one run and returns the offset of the first. It does not
// align; two words take 8 bytes from wherever the position stands.
uint32_t ZoneWriter::U32s(const std::vector<uint32_t> &words)
{
    std::string bytes;
    for (uint32_t w : words)
        ZwPutU32(bytes, w);
    return Bytes(bytes.data(), bytes.size());
}

// Writes the text with its terminating zero, so "abc" takes 4 bytes and an empty text 1. Texts are
// not aligned, and the position after one can be odd, so whatever follows with an alignment need
// has to call Align. The offset is also kept in lastText for a caller that wants to refer to the
// text again.
uint32_t ZoneWriter::Text(const std::string &text)
{
    lastText = Bytes(text.c_str(), text.size() + 1);
    return lastText;
}

// Opens an asset: enters the temp block, aligns it, and for the alias form reserves the slot
// before the record is written. The caller then writes the record, pushes a block for the record's
// objects and closes both brackets with EndAssetRecord. Without alias the result is 0.
uint32_t ZoneWriter::BeginAssetRecord(bool alias)
{
    Push(ZW_TEMP);
    Align(4);
    return alias ? ReserveAlias() : 0;
}

// Closes two brackets, so exactly one Push made after BeginAssetRecord may still be open. An
// emitter that opened a third bracket, as the image and loaded sound emitters do, pops that one
// itself first.
void ZoneWriter::EndAssetRecord()
{
    Pop(); // the record's objects
    Pop(); // the record
}

// Takes 4 aligned bytes in the virtual block and returns their stored offset. Only the position
// advances; the slot has no bytes in the stream. The bracket of its own lets it be called from
// within a temp record without moving that record. The offset is kept in slots too, so later
// records can name the asset through it.
uint32_t ZoneWriter::ReserveAlias()
{
    Push(ZW_VIRTUAL);
    Align(4);
    const uint32_t at = pos[cur];
    Advance(4);
    Pop();
    slots.push_back(Enc(ZW_VIRTUAL, at));
    return slots.back();
}

// Starts the zone: the list head with the two counts and pointers, then the string array with its
// texts, then the asset array. The emitters must afterwards be called in the order of the assets
// given here, one for each entry that follows. Only the list head is reset, so a writer serves for
// one zone.
void ZoneWriter::Begin(const std::vector<std::string> &strings, const std::vector<ZwAsset> &assets)
{
    list.clear();
    // These four words go into list, not through Bytes, and so count in no block. For no strings
    // and two assets they are 0, 0, 2 and ZW_FOLLOWS.
    ZwPutU32(list, static_cast<uint32_t>(strings.size()));
    ZwPutU32(list, strings.empty() ? 0 : ZW_FOLLOWS);
    ZwPutU32(list, static_cast<uint32_t>(assets.size()));
    ZwPutU32(list, assets.empty() ? 0 : ZW_FOLLOWS);
    Push(ZW_VIRTUAL);
    if (!strings.empty())
    {
        Align(4);
        // One marker per string comes first and the texts after the whole array, in the same
        // order.
        U32s(std::vector<uint32_t>(strings.size(), ZW_FOLLOWS));
        for (const std::string &s : strings)
            Text(s);
    }
    Pop();
    Push(ZW_VIRTUAL);
    // Each asset is two words, its type and its stored value. With no assets nothing is written,
    // but the block stays entered all the same, so an emitter starts from the same state in both
    // cases.
    if (!assets.empty())
    {
        Align(4);
        std::vector<uint32_t> words;
        for (const ZwAsset &a : assets)
        {
            words.push_back(static_cast<uint32_t>(a.type));
            words.push_back(a.stored);
        }
        U32s(words);
    }
    // Stays pushed: the emitters run inside the asset array's bracket.
}

// The pointer value of a text field. Null wins over an offset, and a nonzero offset over inline
// text; an offset of 0 therefore means that the text follows. ZwTextObject tests the same fields,
// so that marker and text agree.
static uint32_t ZwTextValue(const ZwText &t)
{
    if (t.null)
        return ZW_NULL;
    return t.offset ? t.offset : ZW_FOLLOWS;
}

// Places an inline text field's text (nothing for null and offset forms).
static uint32_t ZwTextObject(ZoneWriter &w, const ZwText &t)
{
    if (t.null || t.offset)
        return t.offset;
    return w.Text(t.text);
}

// Writes the value text before the name text, in the order of the two pointers. The returned
// offsets name the placed texts, or repeat the offset a text was given, so a later entry can share
// them. The two Pops at the end do what EndAssetRecord does.
ZoneWriter::LocalizeRefs ZoneWriter::Localize(const ZwText &value, const ZwText &name, bool alias)
{
    LocalizeRefs refs{};
    refs.slot = BeginAssetRecord(alias);
    // LocalizeEntry, 8 bytes: value text at 0, name text at 4.
    U32s({ZwTextValue(value), ZwTextValue(name)});
    Push(ZW_VIRTUAL);
    refs.value = ZwTextObject(*this, value);
    refs.name = ZwTextObject(*this, name);
    Pop();
    Pop();
    return refs;
}

// Stores length as given and fits the data to it: data is cut or padded with zeros to length
// bytes, then the terminator is added. "abc" with length 5 becomes abc, two zeros and the
// terminator, 6 bytes in all. Passing the data's own size leaves it unchanged.
uint32_t ZoneWriter::RawFile(const std::string &name, const std::string &data, int length, bool alias,
                             char terminator)
{
    const uint32_t slot = BeginAssetRecord(alias);
    // RawFile, 12 bytes: name text at 0, i32 length at 4, data at 8.
    U32s({ZW_FOLLOWS, static_cast<uint32_t>(length), ZW_FOLLOWS});
    Push(ZW_VIRTUAL);
    Text(name);
    // A negative length is still stored, and the data pointer still says that data follows, but no
    // data and no terminator are written.
    if (length >= 0)
    {
        std::string bytes = data;
        bytes.resize(static_cast<size_t>(length));
        bytes.push_back(terminator);
        Bytes(bytes.data(), bytes.size());
    }
    EndAssetRecord();
    return slot;
}

// Writes the record, the name, the array of value pointers and then the texts of the inline
// values. columns and rows are stored as given and not checked against values.size(), so a caller
// who wants a consistent table passes columns * rows values. With nullValues the array and its
// texts are left out.
uint32_t ZoneWriter::StringTable(const std::string &name, int columns, int rows, const std::vector<ZwText> &values,
                                 bool nullValues)
{
    // StringTable, 16 bytes, in the current (virtual) block without a temp
    // bracket: name text at 0, columns at 4, rows at 8, values at 12.
    Align(4);
    const uint32_t record =
        U32s({ZW_FOLLOWS, static_cast<uint32_t>(columns), static_cast<uint32_t>(rows), nullValues ? ZW_NULL : ZW_FOLLOWS});
    Text(name);
    if (!nullValues)
    {
        Align(4);
        std::vector<uint32_t> words;
        for (const ZwText &v : values)
            words.push_back(ZwTextValue(v));
        U32s(words);
        // Runs after the whole pointer array; null values and values given as offsets add nothing
        // here.
        for (const ZwText &v : values)
            ZwTextObject(*this, v);
    }
    return record;
}

// Closes the open brackets and assembles the file: an uncompressed 12-byte header of magic and
// version, then one compressed run holding the total size, a zero word, nine block sizes, the
// list, the stream and the delayed bytes. The options replace single parts of this, so that a file
// can disagree with its own contents.
std::string ZoneWriter::Finish(const FinishOptions &options)
{
    // At least the bracket Begin left open for the asset array is closed here. This cannot change
    // the block sizes, because Pop does not touch the high marks.
    while (!stack.empty())
        Pop();
    std::string inflated;
    // Counts the list, the stream and the delayed bytes, but not the 44 bytes of this word, the
    // zero word and the nine block sizes before them.
    ZwPutU32(inflated, static_cast<uint32_t>(list.size() + stream.size() + delayed.size()));
    ZwPutU32(inflated, 0);
    // The sizes are the high marks unless the caller supplies all nine of its own.
    for (int b = 0; b < 9; ++b)
        ZwPutU32(inflated, options.blockSizes ? options.blockSizes[b] : high[b]);
    inflated += list;
    inflated += stream;
    inflated += delayed;
    // The cut comes after the size word was written, so a shortened file still announces its full
    // length. 0 means no cut, and a cut at or beyond the end changes nothing.
    if (options.cutInflated && options.cutInflated < inflated.size())
        inflated.resize(options.cutInflated);

    // compressBound gives the worst-case size for the buffer. compress2 replaces it with the size
    // really used, to which the string is then trimmed.
    uLongf compressedSize = compressBound(static_cast<uLong>(inflated.size()));
    std::string compressed(compressedSize, '\0');
    compress2(reinterpret_cast<Bytef *>(compressed.data()), &compressedSize,
              reinterpret_cast<const Bytef *>(inflated.data()), static_cast<uLong>(inflated.size()),
              options.compressionLevel);
    compressed.resize(compressedSize);

    std::string file = options.magic;
    // The magic fills exactly 8 bytes: a shorter one is padded with zeros, a longer one cut. The
    // version word therefore stands at offset 8 and the compressed data starts at 12.
    file.resize(8, '\0');
    ZwPutU32(file, options.version);
    return file + compressed;
}

// Creates the parent directories and replaces an existing file. The error_code form keeps
// create_directories from throwing on a file system error; when the directory is missing
// afterwards, opening the file fails and the result is false.
bool ZoneTest_WriteFile(const std::string &path, const std::string &bytes)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The smallest zone the writer makes. Its list head is four zero words, so the size word says 16
// and the inflated data is 44 + 16 = 60 bytes.
std::string ZoneTest_EmptyZone()
{
    ZoneWriter w;
    w.Begin({}, {});
    return w.Finish();
}

// ---------------------------------------------------------------------------
// Models and animations, written from the stored layouts: every record is
// built byte by byte at its stored offsets, then its objects follow in the
// layout's order.

namespace
{
// The byte image of one stored record. It starts filled with zeros, so padding and fields nobody
// sets are written as zero. The setters write lowest byte first and check no bounds: at plus the
// field's width must lie within the size given to the constructor.
struct ZwRecord
{
    std::string bytes;
    explicit ZwRecord(size_t size) : bytes(size, '\0') {}
    void U8(size_t at, uint8_t v) { bytes[at] = static_cast<char>(v); }
    void U16(size_t at, uint16_t v)
    {
        bytes[at] = static_cast<char>(v & 0xFF);
        bytes[at + 1] = static_cast<char>(v >> 8);
    }
    void U32(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    // Stores the bits of the float, not its value as an integer: 1.0f has the bits 0x3F800000 and
    // is written as 00 00 80 3F. memcpy is the allowed way to read those bits.
    void F32(size_t at, float f)
    {
        uint32_t v;
        memcpy(&v, &f, 4);
        U32(at, v);
    }
};

// Aligns, writes the record and returns its offset. For the elements of an array the callers
// mostly align once and use Bytes, which gives the same result whenever the element size is a
// multiple of the alignment.
uint32_t ZwPlace(ZoneWriter &w, const ZwRecord &r, uint32_t alignment)
{
    w.Align(alignment);
    return w.Bytes(r.bytes.data(), r.bytes.size());
}

// The pointer value for an optional object. The caller has to write the object later under the
// very same condition: a marker without its object, or an object without its marker, shifts the
// reading of the rest of the stream.
uint32_t ZwFollowsIf(bool present)
{
    return present ? ZW_FOLLOWS : ZW_NULL;
}
} // namespace

// Puts surface and vertex into one number, so a misplaced vertex shows where it came from: surface
// 2, vertex 5 gives 2005. The numbers are distinct as long as a surface has fewer than 1000
// vertices.
float ZwVertexX(int surface, int vertex)
{
    return static_cast<float>(surface * 1000 + vertex);
}

// Index i of a surface holds surface + i, wrapped to 16 bits: surface 1, index 65535 gives 0. Two
// surfaces thus differ at the same index.
uint16_t ZwTriIndexValue(int surface, int index)
{
    return static_cast<uint16_t>((surface + index) % 65536);
}

// Writes a model as a 220-byte temp record followed by its objects in the virtual block, with
// vertices and triangle indices in blocks of their own. The contents are made up from counters so
// that a reader can tell elements apart. rootBoneCount must not exceed boneCount. Returns the
// alias slot, or 0 without alias.
uint32_t ZoneWriter::XModel(const ZwModel &m, bool alias)
{
    const int n = m.boneCount;
    // Parents, quaternions and translations exist only for the bones that are not roots, hit
    // classes and base poses for all bones. With 3 bones and 1 root the first three arrays have 2
    // entries and the other two have 3.
    const int nonRoot = m.boneCount - m.rootBoneCount;
    const size_t surfs = m.surfaces.size();
    const uint32_t slot = BeginAssetRecord(alias);
    ZwRecord r(220);
    r.U32(0, ZW_FOLLOWS);
    r.U8(4, m.boneCount);
    r.U8(5, m.rootBoneCount);
    r.U8(6, static_cast<uint8_t>(surfs));
    r.U32(8, m.boneNamesStored);
    // Five pointers, at 12, 16, 20, 24 and 28. They are marked as following even when there are no
    // non-root bones; the arrays behind them are then simply empty.
    for (int off = 12; off <= 28; off += 4)
        r.U32(off, ZW_FOLLOWS); // parents, quats, trans, classes, base pose
    r.U32(32, ZwFollowsIf(surfs > 0));
    r.U32(36, ZwFollowsIf(surfs > 0));
    r.F32(40, m.lodDist);
    r.U16(44, static_cast<uint16_t>(surfs));
    r.U32(152, ZwFollowsIf(m.collSurfaces > 0));
    r.U32(156, static_cast<uint32_t>(m.collSurfaces));
    r.U32(160, static_cast<uint32_t>(m.collContents));
    r.U32(164, ZW_FOLLOWS);
    r.F32(168, m.radius);
    r.U16(196, 1);  // numLods
    r.U8(204, 0x5A); // flags
    r.U32(212, m.physPreset);
    r.U32(216, ZwFollowsIf(m.physGeoms));
    Bytes(r.bytes.data(), r.bytes.size());

    Push(ZW_VIRTUAL);
    Text(m.name);
    // Any other stored value is null or the offset of names placed earlier, and then no names may
    // be written here.
    if (m.boneNamesStored == ZW_FOLLOWS)
    {
        Align(2);
        // Taken after Align, so it is the real start of the array. A later model can store it in
        // place of a bone name array of its own.
        lastBoneNames = Enc(cur, pos[cur]);
        for (int k = 0; k < n; ++k)
        {
            // Bones beyond the given names get index 0, so the array has boneCount entries
            // whatever the caller supplied.
            const uint16_t index = k < static_cast<int>(m.boneNames.size()) ? m.boneNames[k] : 0;
            Bytes(&index, 2);
        }
    }
    for (int k = 0; k < nonRoot; ++k)
    {
        const uint8_t parent = 1;
        Bytes(&parent, 1);
    }
    // The parents are single bytes, so with 3 of them the position can be odd here, while the
    // quaternions are made of 16-bit values.
    Align(2);
    for (int k = 0; k < nonRoot; ++k)
    {
        const int16_t quat[4] = {0, 0, 0, 32767};
        Bytes(quat, sizeof(quat));
    }
    Align(4);
    for (int k = 0; k < nonRoot; ++k)
    {
        const float trans[4] = {k + 1.0f, k + 2.0f, k + 3.0f, -1.0f}; // the fourth float is padding
        Bytes(trans, sizeof(trans));
    }
    for (int k = 0; k < n; ++k)
    {
        const uint8_t hitClass = static_cast<uint8_t>(k);
        Bytes(&hitClass, 1);
    }
    Align(4);
    for (int k = 0; k < n; ++k)
    {
        const float pose[8] = {0, 0, 0, 1, static_cast<float>(k), 0, 0, 2};
        Bytes(pose, sizeof(pose));
    }

    if (surfs > 0)
    {
        Align(4);
        // The surface records form one unbroken array. The objects they point at follow in a
        // second pass over the surfaces, so both passes must decide in the same way what is
        // present.
        for (const ZwSurface &s : m.surfaces)
        {
            // Size in bytes of the blend data: a vertex in group k takes 2k + 1 words of 2 bytes,
            // that is 2, 6, 10 or 14 bytes. Counts of 1, 1, 0, 0 give 2 + 6 = 8. The second pass
            // repeats this sum, and the two must stay the same because the pointer at 24 depends
            // on it.
            int blend = 0;
            for (int k = 0; k < 4; ++k)
                blend += 2 * (2 * k + 1) * s.blendCounts[k];
            ZwRecord sr(56);
            sr.U16(2, s.vertCount);
            sr.U16(4, s.triCount);
            sr.U8(6, s.storedStamp);
            sr.U32(12, ZW_FOLLOWS);
            for (int k = 0; k < 4; ++k)
                sr.U16(16 + 2 * k, static_cast<uint16_t>(s.blendCounts[k]));
            sr.U32(24, ZwFollowsIf(blend != 0));
            sr.U32(28, ZW_FOLLOWS);
            sr.U32(32, static_cast<uint32_t>(s.rigidLists));
            sr.U32(36, ZwFollowsIf(s.rigidLists > 0));
            sr.U32(40, 0x80000000u); // bone 0 in partBits
            Bytes(sr.bytes.data(), sr.bytes.size());
        }
        for (size_t si = 0; si < surfs; ++si)
        {
            const ZwSurface &s = m.surfaces[si];
            int blend = 0;
            for (int k = 0; k < 4; ++k)
                blend += 2 * (2 * k + 1) * s.blendCounts[k];
            if (blend > 0)
            {
                Align(2);
                const std::string words(static_cast<size_t>(blend), '\x01');
                Bytes(words.data(), words.size());
            }
            // The vertices count in the vertex block, so the virtual position stands still until
            // Pop and the next virtual object continues where the blend data ended.
            Push(ZW_VERTEX);
            Align(16);
            for (int v = 0; v < s.vertCount; ++v)
            {
                ZwRecord vert(32);
                vert.F32(0, ZwVertexX(static_cast<int>(si), v));
                Bytes(vert.bytes.data(), vert.bytes.size());
            }
            Pop();
            if (s.rigidLists > 0)
            {
                Align(4);
                // All list heads of the surface come first, then for each head its tree, the
                // tree's nodes of 16 bytes each and its leaves of 2 bytes each. The heads carry l
                // * 64 as their first value, so list 2 is known by 128.
                for (int l = 0; l < s.rigidLists; ++l)
                {
                    ZwRecord list(12);
                    list.U16(0, static_cast<uint16_t>(l * 64));
                    list.U16(2, s.vertCount);
                    list.U32(8, ZW_FOLLOWS);
                    Bytes(list.bytes.data(), list.bytes.size());
                }
                for (int l = 0; l < s.rigidLists; ++l)
                {
                    ZwRecord tree(40);
                    tree.F32(12, 1.0f); // scale
                    tree.U32(24, static_cast<uint32_t>(s.treeNodes));
                    tree.U32(28, ZW_FOLLOWS);
                    tree.U32(32, static_cast<uint32_t>(s.treeLeaves));
                    tree.U32(36, ZW_FOLLOWS);
                    ZwPlace(*this, tree, 4);
                    Align(16);
                    const std::string nodes(static_cast<size_t>(16 * s.treeNodes), '\x02');
                    Bytes(nodes.data(), nodes.size());
                    Align(2);
                    for (int leaf = 0; leaf < s.treeLeaves; ++leaf)
                    {
                        const uint16_t first = static_cast<uint16_t>(leaf * 3);
                        Bytes(&first, 2);
                    }
                }
            }
            Push(ZW_INDEX);
            Align(16);
            // Three indices per triangle, in the index block and aligned to 16 bytes for each
            // surface.
            for (int i = 0; i < 3 * s.triCount; ++i)
            {
                const uint16_t index = ZwTriIndexValue(static_cast<int>(si), i);
                Bytes(&index, 2);
            }
            Pop();
        }
        Align(4);
        // One stored value per surface. Surfaces beyond the given materials keep null and surplus
        // materials are ignored: 3 surfaces with 1 material give that value and two nulls. Only
        // the values are written here, no material bodies.
        std::vector<uint32_t> materials(surfs, ZW_NULL);
        for (size_t k = 0; k < surfs && k < m.materials.size(); ++k)
            materials[k] = m.materials[k];
        U32s(materials);
    }

    if (m.collSurfaces > 0)
    {
        Align(4);
        for (int c = 0; c < m.collSurfaces; ++c)
        {
            ZwRecord cs(44);
            cs.U32(0, ZwFollowsIf(true));
            cs.U32(4, static_cast<uint32_t>(m.collTris));
            cs.F32(8, -1.0f);
            cs.F32(20, 1.0f);
            cs.U32(32, 0);
            cs.U32(36, static_cast<uint32_t>(m.collContents));
            Bytes(cs.bytes.data(), cs.bytes.size());
        }
        // The triangles follow after all collision surface records. Each holds its surface number
        // in the first float and its own number in the one at 12, which tells the triangles of
        // different surfaces apart.
        for (int c = 0; c < m.collSurfaces; ++c)
        {
            Align(4);
            for (int t = 0; t < m.collTris; ++t)
            {
                ZwRecord tri(48);
                tri.F32(0, static_cast<float>(c));
                tri.F32(12, static_cast<float>(t));
                Bytes(tri.bytes.data(), tri.bytes.size());
            }
        }
    }
    Align(4);
    // One 40-byte record per bone. The pointer at 164 is set without a condition, so this array is
    // not optional.
    for (int k = 0; k < n; ++k)
    {
        ZwRecord box(40);
        box.F32(36, static_cast<float>(k)); // radiusSquared
        Bytes(box.bytes.data(), box.bytes.size());
    }
    // The physics preset: the stored value only (an alias offset or null).
    if (m.physGeoms)
    {
        // A chain of single objects, each placed after the one that points at it: the list, its
        // one geometry, the brush, two sides, the plane of each side, three edge bytes and last
        // the brush's own array of two planes. The side planes carry 10 and 11 and the brush's
        // planes 20 and 21, so a mix-up of the two sets would show.
        ZwRecord list(44);
        list.U32(0, 1);
        list.U32(4, ZW_FOLLOWS);
        list.F32(8, 0.5f); // mass centre x
        ZwPlace(*this, list, 4);
        ZwRecord geom(68);
        geom.U32(0, ZW_FOLLOWS);
        geom.U32(4, 1); // a brush
        ZwPlace(*this, geom, 4);
        ZwRecord brush(80);
        brush.F32(0, -8.0f);
        brush.U32(28, 2);
        brush.U32(32, ZW_FOLLOWS);
        brush.U32(48, ZW_FOLLOWS);
        brush.U32(72, 3);
        brush.U32(76, ZW_FOLLOWS);
        ZwPlace(*this, brush, 4);
        Align(4);
        for (int k = 0; k < 2; ++k)
        {
            ZwRecord side(12);
            side.U32(0, ZW_FOLLOWS);
            side.U32(4, static_cast<uint32_t>(k + 7)); // material
            Bytes(side.bytes.data(), side.bytes.size());
        }
        for (int k = 0; k < 2; ++k)
        {
            ZwRecord plane(20);
            plane.F32(12, static_cast<float>(10 + k)); // dist
            ZwPlace(*this, plane, 4);
        }
        const uint8_t edges[3] = {1, 2, 3};
        Bytes(edges, 3);
        Align(4);
        for (int k = 0; k < 2; ++k)
        {
            ZwRecord plane(20);
            plane.F32(12, static_cast<float>(20 + k));
            Bytes(plane.bytes.data(), plane.bytes.size());
        }
    }
    EndAssetRecord();
    return slot;
}

// Writes an animation as an 88-byte temp record, then the name, bone names, notetracks, root
// motion and seven data arrays. The counts in the record are taken from the vectors, so record and
// arrays agree as long as each count fits its field: the bone name and notetrack counts have 8
// bits, most of the data counts 16.
uint32_t ZoneWriter::XAnim(const ZwAnim &a, bool alias)
{
    // Frame numbers and indices take one byte below 256 frames and two from 256 on: a frameCount
    // of 255 gives width 1, 256 gives width 2. The root motion keys and the index array at the end
    // both use this width.
    const int width = a.frameCount >= 256 ? 2 : 1;
    const uint32_t slot = BeginAssetRecord(alias);
    ZwRecord r(88);
    r.U32(0, ZW_FOLLOWS);
    r.U16(4, static_cast<uint16_t>(a.dataByte.size()));
    r.U16(6, static_cast<uint16_t>(a.dataShort.size()));
    r.U16(8, static_cast<uint16_t>(a.dataInt.size()));
    r.U16(10, static_cast<uint16_t>(a.randomDataByte.size()));
    r.U16(12, static_cast<uint16_t>(a.randomDataInt.size()));
    r.U16(14, a.frameCount);
    r.U8(17, a.rootMotion ? 1 : 0); // delta
    r.U8(27, static_cast<uint8_t>(a.boneNames.size()));
    r.U8(28, static_cast<uint8_t>(a.notetracks.size()));
    r.U32(32, static_cast<uint32_t>(a.randomDataShort.size()));
    r.U32(36, static_cast<uint32_t>(a.indices.size()));
    r.F32(40, a.framerate);
    r.U32(48, ZwFollowsIf(!a.boneNames.empty()));
    // Every data array is inline: present even when empty.
    for (int off = 52; off <= 76; off += 4)
        r.U32(off, ZW_FOLLOWS);
    r.U32(80, ZwFollowsIf(!a.notetracks.empty()));
    r.U32(84, ZwFollowsIf(a.rootMotion));
    Bytes(r.bytes.data(), r.bytes.size());

    Push(ZW_VIRTUAL);
    Text(a.name);
    if (!a.boneNames.empty())
    {
        Align(2);
        for (uint16_t index : a.boneNames)
            Bytes(&index, 2);
    }
    if (!a.notetracks.empty())
    {
        Align(4);
        for (const auto &nt : a.notetracks)
        {
            ZwRecord note(8);
            note.U16(0, nt.first);
            note.F32(4, nt.second);
            Bytes(note.bytes.data(), note.bytes.size());
        }
    }
    if (a.rootMotion)
    {
        const ZwRootMotion &d = a.delta;
        ZwRecord part(8);
        part.U32(0, ZW_FOLLOWS);
        part.U32(4, ZW_FOLLOWS);
        ZwPlace(*this, part, 4);
        ZwRecord head(4);
        head.U16(0, d.transSize);
        head.U8(2, d.smallTrans ? 1 : 0);
        ZwPlace(*this, head, 4);
        // One key more than the stored size: a transSize of 4 means 5 frame numbers and 5 keys.
        // Size 0 is the constant case and stores one vector of 12 bytes with neither range nor
        // frame numbers.
        const size_t keys = static_cast<size_t>(d.transSize) + 1;
        if (d.transSize == 0)
        {
            Bytes(d.mins, 12);
        }
        else
        {
            ZwRecord body(28);
            for (int k = 0; k < 3; ++k)
            {
                body.F32(4 * k, d.mins[k]);
                body.F32(12 + 4 * k, d.sizeVec[k]);
            }
            body.U32(24, ZW_FOLLOWS);
            Bytes(body.bytes.data(), body.bytes.size());
            for (size_t k = 0; k < keys; ++k)
            {
                const uint16_t frame = static_cast<uint16_t>(k);
                // With width 1 only the first byte in memory is written, which on a little-endian
                // host is the low byte of the frame number.
                Bytes(&frame, static_cast<size_t>(width));
            }
            // Small keys have 3 bytes and follow the frame numbers without alignment; the others
            // have 6 bytes and start on a multiple of 4. For 5 keys that is 15 or 30 bytes.
            if (d.smallTrans)
            {
                for (size_t k = 0; k < keys; ++k)
                {
                    const std::string key(3, static_cast<char>(k));
                    Bytes(key.data(), 3);
                }
            }
            else
            {
                Align(4);
                for (size_t k = 0; k < keys; ++k)
                {
                    const std::string key(6, static_cast<char>(k));
                    Bytes(key.data(), 6);
                }
            }
        }
        ZwRecord qhead(4);
        qhead.U16(0, d.quatSize);
        ZwPlace(*this, qhead, 4);
        // As with the translation, size 0 stores one constant, here of 4 bytes. Otherwise a
        // pointer word, the frame numbers and aligned keys of 4 bytes follow, again one more than
        // the size.
        if (d.quatSize == 0)
        {
            Bytes(d.frame0, 4);
        }
        else
        {
            const size_t qkeys = static_cast<size_t>(d.quatSize) + 1;
            U32s({ZW_FOLLOWS});
            for (size_t k = 0; k < qkeys; ++k)
            {
                const uint16_t frame = static_cast<uint16_t>(k);
                Bytes(&frame, static_cast<size_t>(width));
            }
            Align(4);
            for (size_t k = 0; k < qkeys; ++k)
            {
                const std::string key(4, static_cast<char>(k));
                Bytes(key.data(), 4);
            }
        }
    }
    // The order from here on is that of the stream, not that of the counts in the record: the
    // random shorts come before the random bytes. The Align calls are made for empty arrays too
    // and then still move the position.
    Bytes(a.dataByte.data(), a.dataByte.size());
    Align(2);
    Bytes(a.dataShort.data(), 2 * a.dataShort.size());
    Align(4);
    Bytes(a.dataInt.data(), 4 * a.dataInt.size());
    Align(2);
    Bytes(a.randomDataShort.data(), 2 * a.randomDataShort.size());
    Bytes(a.randomDataByte.data(), a.randomDataByte.size());
    Align(4);
    Bytes(a.randomDataInt.data(), 4 * a.randomDataInt.size());
    // One-byte indices need no alignment and two-byte indices need 2, so the width serves as the
    // alignment too.
    Align(static_cast<uint32_t>(width));
    for (uint16_t index : a.indices)
        Bytes(&index, static_cast<size_t>(width));
    EndAssetRecord();
    return slot;
}

// ---------------------------------------------------------------------------
// Materials, technique sets and images

uint32_t ZoneWriter::Image(const ZwImage &img, bool alias)
{
    // Three brackets are involved: the record in temp, its objects in virtual, and the pixels in
    // temp again. The inner temp bracket starts behind the 36-byte record and gives its room back
    // before the record is closed.
    const uint32_t slot = BeginAssetRecord(alias);
    ZwRecord r(36);
    r.U32(0, 3); // 2D
    r.U32(4, img.texture);
    r.U16(24, img.width);
    r.U16(26, img.height);
    r.U16(28, 1);
    r.U8(30, 3); // source: zone image
    r.U32(32, img.nameStored);
    Bytes(r.bytes.data(), r.bytes.size());
    Push(ZW_VIRTUAL);
    if (img.nameStored == ZW_FOLLOWS)
        Text(img.name);
    // The texture field: pixels in a temp bracket of their own.
    Push(ZW_TEMP);
    // A null texture, or one given as an offset, writes no pixels. Its temp bracket is opened and
    // closed all the same and then leaves the temp position as it was.
    if (img.texture == ZW_FOLLOWS || img.texture == ZW_ALIAS)
    {
        Align(4);
        // The alias form reserves a slot for the pixels, apart from the slot the image itself may
        // have.
        if (img.texture == ZW_ALIAS)
            ReserveAlias();
        ZwRecord head(16);
        head.U16(2, img.width);
        head.U16(4, img.height);
        head.U16(6, 1);
        head.U32(8, 1);
        // A nonzero override replaces the stored size only. The pixels written below keep their
        // real length, so the two can be made to differ.
        head.U32(12, img.dataSizeOverride ? img.dataSizeOverride : static_cast<uint32_t>(img.pixels.size()));
        Bytes(head.bytes.data(), head.bytes.size());
        Bytes(img.pixels.data(), img.pixels.size());
    }
    Pop();
    EndAssetRecord();
    return slot;
}

// Writes a shader record, its name and then its program, aligned again because the name may end
// anywhere. The length at 12 counts 4-byte words, not bytes: a program of 3 words stores 3 and
// takes 12 bytes.
static void ZwShaderRecord(ZoneWriter &w, const ZwShader &s)
{
    ZwRecord r(16);
    r.U32(0, ZW_FOLLOWS);
    r.U32(4, 0xDEADBEEFu); // the device shader: written by the loader
    r.U32(8, ZW_FOLLOWS);
    r.U16(12, static_cast<uint16_t>(s.program.size()));
    r.U16(14, s.rendererId);
    ZwPlace(w, r, 4);
    w.Text(s.name);
    w.Align(4);
    w.U32s(s.program);
}

// Writes a set with one pointer per technique type, at 12 + 4 * type. The 34 types fill the
// 148-byte record exactly, as 12 + 34 * 4 = 148, so a type must lie between 0 and 33. Techniques
// not listed keep a zero pointer.
uint32_t ZoneWriter::TechniqueSet(const ZwTechSet &set, bool alias)
{
    const uint32_t slot = BeginAssetRecord(alias);
    ZwRecord r(148);
    r.U32(0, ZW_FOLLOWS);
    r.U8(5, 1); // preload
    for (const ZwTechnique &t : set.techniques)
        r.U32(12 + 4 * static_cast<size_t>(t.type), t.stored);
    Bytes(r.bytes.data(), r.bytes.size());
    Push(ZW_VIRTUAL);
    Text(set.name);
    // Walks the types upwards rather than the list, so the bodies come in the order of their
    // pointers however the caller sorted the techniques. Only those stored as following have a
    // body.
    for (int type = 0; type < 34; ++type)
    {
        for (const ZwTechnique &t : set.techniques)
        {
            if (t.type != type || t.stored != ZW_FOLLOWS)
                continue;
            ZwRecord head(8);
            head.U32(0, ZW_FOLLOWS);
            head.U16(4, 0x10);
            head.U16(6, static_cast<uint16_t>(t.passes.size()));
            // The offset of each placed technique is kept, so that a later set can name it instead
            // of bringing it again.
            techniques.push_back(ZwPlace(*this, head, 4));
            // The passes follow the head directly.
            for (const ZwPass &p : t.passes)
            {
                ZwRecord pass(20);
                pass.U32(0, ZwFollowsIf(p.stateMap));
                pass.U32(4, ZwFollowsIf(!p.vertexShader.name.empty()));
                pass.U32(8, ZwFollowsIf(!p.pixelShader.name.empty()));
                pass.U8(12, static_cast<uint8_t>(p.args.size()));
                pass.U32(16, ZwFollowsIf(!p.args.empty()));
                Bytes(pass.bytes.data(), pass.bytes.size());
            }
            // A second pass over the passes, since their records form one array. For each pass the
            // objects come in the order of its pointers: state map, vertex shader, pixel shader,
            // arguments. An empty shader name means that the pass has no such shader, here as in
            // the record.
            for (const ZwPass &p : t.passes)
            {
                if (p.stateMap)
                {
                    ZwRecord map(100);
                    map.U8(2, 0x33);
                    ZwPlace(*this, map, 4);
                }
                if (!p.vertexShader.name.empty())
                    ZwShaderRecord(*this, p.vertexShader);
                if (!p.pixelShader.name.empty())
                    ZwShaderRecord(*this, p.pixelShader);
                if (!p.args.empty())
                {
                    Align(4);
                    for (const auto &arg : p.args)
                    {
                        ZwRecord a(8);
                        a.U16(0, arg.first);
                        a.U16(2, 5);
                        // Argument types 1 and 7 point at a literal of four floats; the other
                        // types keep their value in the argument itself. The literals follow after
                        // the whole argument array, each with the value repeated four times: the
                        // argument {1, 3} brings 3, 3, 3, 3.
                        const bool literal = arg.first == 1 || arg.first == 7;
                        a.U32(4, literal ? ZW_FOLLOWS : arg.second);
                        Bytes(a.bytes.data(), a.bytes.size());
                    }
                    for (const auto &arg : p.args)
                    {
                        if (arg.first != 1 && arg.first != 7)
                            continue;
                        ZwRecord lit(16);
                        for (int k = 0; k < 4; ++k)
                            lit.F32(4 * static_cast<size_t>(k), static_cast<float>(arg.second));
                        ZwPlace(*this, lit, 4);
                    }
                }
            }
            // The name follows the last pass.
            Text(t.name);
        }
    }
    EndAssetRecord();
    return slot;
}

// Writes a material as an 80-byte record followed by its name, technique set, textures, constants
// and state bits, each only if present. Inline technique sets and images are complete asset
// records nested inside this one, with brackets and, if asked for, alias slots of their own.
uint32_t ZoneWriter::Material(const ZwMaterial &m, bool alias)
{
    const uint32_t slot = BeginAssetRecord(alias);
    ZwRecord r(80);
    r.U32(0, ZW_FOLLOWS);
    r.U8(4, 0x40); // gameFlags
    r.U8(5, 7);    // sortKey
    r.U32(16, 0x8); // surfaceTypeBits
    r.U8(58, static_cast<uint8_t>(m.textures.size()));
    r.U8(59, static_cast<uint8_t>(m.constants));
    r.U8(60, static_cast<uint8_t>(m.stateBits));
    r.U8(62, 2); // cameraRegion
    r.U32(64, m.techSetStored);
    r.U32(68, ZwFollowsIf(!m.textures.empty()));
    r.U32(72, ZwFollowsIf(m.constants > 0));
    r.U32(76, ZwFollowsIf(m.stateBits > 0));
    Bytes(r.bytes.data(), r.bytes.size());
    Push(ZW_VIRTUAL);
    Text(m.name);
    // A stored offset needs no body. For the two inline forms the caller has to supply techSet,
    // because without it only the marker is written.
    if ((m.techSetStored == ZW_FOLLOWS || m.techSetStored == ZW_ALIAS) && m.techSet)
        TechniqueSet(*m.techSet, m.techSetStored == ZW_ALIAS);
    if (!m.textures.empty())
    {
        Align(4);
        for (const ZwTexture &t : m.textures)
        {
            ZwRecord def(12);
            def.U32(0, t.nameHash);
            def.U8(7, t.semantic);
            def.U32(8, t.stored);
            Bytes(def.bytes.data(), def.bytes.size());
        }
        for (const ZwTexture &t : m.textures)
        {
            // Semantic 11 is water, whose data can only follow directly. For other textures the
            // alias form brings an image as well.
            const bool follows = t.stored == ZW_FOLLOWS || (t.semantic != 11 && t.stored == ZW_ALIAS);
            if (!follows)
                continue;
            if (t.semantic != 11)
            {
                if (t.image)
                    Image(*t.image, t.stored == ZW_ALIAS);
                continue;
            }
            // The water data is used without a test, so a texture of semantic 11 stored as
            // following must have it set.
            const ZwWater &wd = *t.water;
            ZwRecord water(68);
            water.U32(4, ZW_FOLLOWS);
            water.U32(8, wd.entries < 0 ? ZW_FOLLOWS : ZW_NULL);
            water.U32(12, static_cast<uint32_t>(wd.M));
            water.U32(16, static_cast<uint32_t>(wd.N));
            water.F32(20, 256.0f); // Lx
            water.U32(64, ZwFollowsIf(wd.image != nullptr));
            ZwPlace(*this, water, 4);
            Align(4);
            // Taken after Align, so it is the offset of the first entry, by which another water
            // record could refer to the array.
            lastWaterEntries = Enc(ZW_VIRTUAL, pos[ZW_VIRTUAL]);
            // A negative entries asks for the full grid of M * N pairs and for the second array
            // below: with M = N = 4 that is 16 pairs of 8 bytes, then 16 floats. Any other value
            // writes just that many pairs and no second array, which matches the null stored at 8.
            for (int k = 0; k < (wd.entries < 0 ? wd.M * wd.N : wd.entries); ++k)
            {
                const float entry[2] = {static_cast<float>(k), static_cast<float>(-k)};
                Bytes(entry, sizeof(entry));
            }
            Align(4);
            for (int k = 0; wd.entries < 0 && k < wd.M * wd.N; ++k)
            {
                const float term = static_cast<float>(k);
                Bytes(&term, sizeof(term));
            }
            if (wd.image)
                Image(*wd.image);
        }
    }
    if (m.constants > 0)
    {
        // The constants are the one part of a material aligned to 16 bytes. At 32 bytes each, the
        // later ones stay aligned.
        Align(16);
        for (int k = 0; k < m.constants; ++k)
        {
            ZwRecord c(32);
            c.U32(0, static_cast<uint32_t>(k));
            c.F32(16, 0.25f * static_cast<float>(k));
            Bytes(c.bytes.data(), c.bytes.size());
        }
    }
    if (m.stateBits > 0)
    {
        Align(4);
        for (int k = 0; k < m.stateBits; ++k)
            U32s({static_cast<uint32_t>(k), 0xABCDu});
    }
    EndAssetRecord();
    return slot;
}

// ---------------------------------------------------------------------------
// Sounds

uint32_t ZoneWriter::SoundCurve(const ZwSoundCurve &c, bool alias)
{
    const uint32_t slot = BeginAssetRecord(alias);
    ZwRecord r(72);
    r.U32(0, ZW_FOLLOWS);
    r.U32(4, static_cast<uint32_t>(c.knots.size()));
    // The record has room for eight pairs, as 8 + 8 * 8 = 72 bytes. Further knots are left out,
    // while the count at 4 still carries the full number.
    for (size_t k = 0; k < c.knots.size() && k < 8; ++k)
    {
        r.F32(8 + 8 * k, c.knots[k].first);
        r.F32(12 + 8 * k, c.knots[k].second);
    }
    Bytes(r.bytes.data(), r.bytes.size());
    Push(ZW_VIRTUAL);
    Text(c.name);
    EndAssetRecord();
    return slot;
}

// Writes a sound record, its name and the samples, which lie in a temp bracket of their own as an
// image's pixels do, but without alignment. A nonzero lengthOverride changes only the stored
// length, not the samples that follow.
uint32_t ZoneWriter::LoadedSound(const ZwLoadedSound &s, bool alias)
{
    const uint32_t slot = BeginAssetRecord(alias);
    ZwRecord r(44);
    r.U32(0, ZW_FOLLOWS);
    r.U32(4, 1); // format: PCM
    r.U32(12, static_cast<uint32_t>(s.lengthOverride ? s.lengthOverride : static_cast<int32_t>(s.samples.size())));
    r.U32(16, static_cast<uint32_t>(s.rate));
    r.U32(20, 16);
    r.U32(24, 1);
    // Samples are 16 bits wide, so 10 bytes of data count as 5 samples.
    r.U32(28, static_cast<uint32_t>(s.samples.size() / 2));
    r.U32(40, s.data);
    Bytes(r.bytes.data(), r.bytes.size());
    Push(ZW_VIRTUAL);
    Text(s.name);
    // The samples: a temp bracket of their own, no alignment.
    Push(ZW_TEMP);
    if (s.data == ZW_FOLLOWS || s.data == ZW_ALIAS)
    {
        if (s.data == ZW_ALIAS)
            ReserveAlias();
        Bytes(s.samples.data(), s.samples.size());
    }
    Pop();
    EndAssetRecord();
    return slot;
}

// Writes a list head, the name and, if headStored says so, the array of 92-byte aliases with their
// objects. A count of 0 or more is stored in place of the real number while the array keeps its
// size; a negative one means the real number. No alias slot is reserved, hence the result of 0.
uint32_t ZoneWriter::SoundAliasList(const std::string &name, const std::vector<ZwAlias> &aliases,
                                    uint32_t headStored, int count)
{
    Push(ZW_TEMP);
    Align(4);
    ZwRecord r(12);
    r.U32(0, ZW_FOLLOWS);
    r.U32(4, headStored);
    r.U32(8, static_cast<uint32_t>(count >= 0 ? count : static_cast<int>(aliases.size())));
    Bytes(r.bytes.data(), r.bytes.size());
    Push(ZW_VIRTUAL);
    Text(name);
    if (headStored == ZW_FOLLOWS)
    {
        Align(4);
        for (const ZwAlias &a : aliases)
        {
            ZwRecord ar(92);
            ar.U32(0, ZW_FOLLOWS);
            ar.U32(4, a.subtitle.empty() ? ZW_NULL : ZW_FOLLOWS);
            ar.U32(8, a.secondary.empty() ? ZW_NULL : ZW_FOLLOWS);
            ar.U32(12, a.chain.empty() ? ZW_NULL : ZW_FOLLOWS);
            ar.U32(16, ZW_FOLLOWS);
            ar.F32(28, a.volMax);
            ar.F32(56, 1.0f); // probability
            ar.U32(72, a.curveStored);
            ar.U32(88, ZwFollowsIf(a.speakerMap));
            Bytes(ar.bytes.data(), ar.bytes.size());
        }
        // Found by going back from the end of the array, which holds because only the alias
        // records have moved the virtual block since Align: for 2 aliases the start is 184 bytes
        // before the current position.
        lastAliasArray = Enc(ZW_VIRTUAL, pos[ZW_VIRTUAL] - 92 * static_cast<uint32_t>(aliases.size()));
        for (const ZwAlias &a : aliases)
        {
            Text(a.name);
            // The optional texts in the order of their pointers at 4, 8 and 12; an empty one has a
            // null pointer and must write nothing.
            for (const std::string *text : {&a.subtitle, &a.secondary, &a.chain})
            {
                if (!text->empty())
                    Text(*text);
            }
            ZwRecord file(12);
            file.U8(0, a.fileType);
            file.U8(1, 1);
            // The file type decides what the record points at: type 1 names a loaded sound in one
            // field, any other type has two texts, the directory and the file name, that follow
            // the record.
            if (a.fileType == 1)
            {
                file.U32(4, a.loadedStored);
            }
            else
            {
                file.U32(4, ZW_FOLLOWS);
                file.U32(8, ZW_FOLLOWS);
            }
            ZwPlace(*this, file, 4);
            if (a.fileType == 1)
            {
                if ((a.loadedStored == ZW_FOLLOWS || a.loadedStored == ZW_ALIAS) && a.loaded)
                    LoadedSound(*a.loaded, a.loadedStored == ZW_ALIAS);
            }
            else
            {
                Text(a.dir);
                Text(a.file);
            }
            if ((a.curveStored == ZW_FOLLOWS || a.curveStored == ZW_ALIAS) && a.curve)
                SoundCurve(*a.curve, a.curveStored == ZW_ALIAS);
            if (a.speakerMap)
            {
                ZwRecord map(408);
                map.U32(4, ZW_FOLLOWS);
                map.U8(8, 0x21);
                ZwPlace(*this, map, 4);
                Text(a.name + "_map");
            }
        }
    }
    Pop();
    Pop();
    return 0;
}

// ---------------------------------------------------------------------------
// The collision map and the other per-map records

void ZoneWriter::MapEnts(const std::string &name, const std::string &text, bool terminated)
{
    // The stored count includes the terminating zero when there is one: "abc" gives 4 with it and
    // 3 without. c_str() guarantees that the extra byte can be read.
    const size_t count = text.size() + (terminated ? 1 : 0);
    Push(ZW_TEMP);
    Align(4);
    ZwRecord r(12);
    r.U32(0, ZW_FOLLOWS);
    r.U32(4, ZW_FOLLOWS);
    r.U32(8, static_cast<uint32_t>(count));
    Bytes(r.bytes.data(), r.bytes.size());
    Push(ZW_VIRTUAL);
    Text(name);
    Bytes(text.c_str(), count);
    Pop();
    Pop();
}

void ZoneWriter::ComMap(const std::string &name, int lights)
{
    // Light k: type k + 1, radius 100 k, named "light_k".
    std::vector<PrimaryLight> records(static_cast<size_t>(lights > 0 ? lights : 0));
    // Sized once and not grown, because the light records keep pointers to the characters. Adding
    // strings later could move them and leave those pointers dangling.
    std::vector<std::string> names(records.size());
    for (size_t k = 0; k < records.size(); ++k)
    {
        records[k] = PrimaryLight{};
        records[k].type = static_cast<uint8_t>(k + 1);
        records[k].radius = 100.0f * static_cast<float>(k);
        names[k] = "light_" + std::to_string(k);
        records[k].defName = names[k].c_str();
    }
    CommonMapData world = {};
    world.primaryLightCount = static_cast<uint32_t>(records.size());
    world.primaryLights = records.data();
    // names and records live until this call returns, which is as long as their pointers are
    // needed.
    ComMapOf(name, world);
}

// Writes the common world: a 16-byte record, the map name, a 68-byte record per light and then the
// lights' names. The count is stored as given, but lights are written only if the array is there.
void ZoneWriter::ComMapOf(const std::string &name, const CommonMapData &world)
{
    Push(ZW_TEMP);
    Align(4);
    ZwRecord r(16);
    r.U32(0, ZW_FOLLOWS);
    r.U32(4, 1);
    // A count without lights writes a null array, as a damaged zone may hold.
    const uint32_t count = world.primaryLights ? world.primaryLightCount : 0;
    r.U32(8, world.primaryLightCount);
    // With a count of 0 the array still counts as present, just empty. Only a count above 0
    // without an array gives a null pointer.
    r.U32(12, world.primaryLights || world.primaryLightCount == 0 ? ZW_FOLLOWS : 0);
    Bytes(r.bytes.data(), r.bytes.size());
    Push(ZW_VIRTUAL);
    Text(name);
    Align(4);
    for (uint32_t k = 0; k < count; ++k)
    {
        const PrimaryLight &l = world.primaryLights[k];
        ZwRecord light(68);
        light.U8(0, l.type);
        light.U8(1, l.canUseShadowMap);
        light.U8(2, l.exponent);
        const float floats[15] = {l.color[0],  l.color[1],       l.color[2],           l.dir[0],
                                  l.dir[1],    l.dir[2],         l.origin[0],          l.origin[1],
                                  l.origin[2], l.radius,         l.cosHalfFovOuter,    l.cosHalfFovInner,
                                  l.cosHalfFovExpanded, l.rotationLimit, l.translationLimit};
        // The fifteen floats fill offsets 4 to 63, so the name pointer comes right after them at 4
        // + 15 * 4 = 64. Their order in the array above is the stored order.
        for (int f = 0; f < 15; ++f)
            light.F32(4 + 4 * static_cast<size_t>(f), floats[f]);
        light.U32(64, l.defName ? ZW_FOLLOWS : 0);
        Bytes(light.bytes.data(), light.bytes.size());
    }
    // The names follow after all light records; a light without one has a null pointer and adds
    // nothing.
    for (uint32_t k = 0; k < count; ++k)
        if (world.primaryLights[k].defName)
            Text(world.primaryLights[k].defName);
    Pop();
    Pop();
}

void ZoneWriter::GameMapMp(const std::string &name)
{
    Push(ZW_TEMP);
    Align(4);
    U32s({ZW_FOLLOWS});
    Push(ZW_VIRTUAL);
    Text(name);
    Pop();
    Pop();
}

// A brush of 80 bytes with one side. The caller passes the two pointer values, either offsets into
// arrays already written or ZW_FOLLOWS for objects that come right after. minX tells the brushes
// apart.
static ZwRecord ZwBrush(uint32_t sides, uint32_t baseAdjacent, float minX)
{
    ZwRecord b(80);
    b.F32(0, minX);
    b.U32(12, 1); // contents
    b.U32(28, 1); // sideCount
    b.U32(32, sides);
    b.U32(48, baseAdjacent);
    return b;
}

// Writes a small fixed collision map. The ZwClipMap varies only some counts, stored model values,
// the entity text and the effect and preset of the dynamic entity. The arrays must come in the
// order written here, and later ones refer by offset to planes, sides, edges, leaf brushes and
// borders placed before them.
void ZoneWriter::CollisionMap(const ZwClipMap &c)
{
    Push(ZW_TEMP);
    Align(4);
    ZwRecord r(284);
    r.U32(0, ZW_FOLLOWS);
    r.U32(4, 1);
    // Pairs of record offset and count. Each count states how many elements the code below writes
    // for that array, so changing a loop means changing its entry here: {32, 3} belongs to the
    // three brush sides.
    const uint32_t counts[][2] = {{8, 3},   {16, c.staticModelCount},  {24, 1},  {32, 3},  {40, 3},  {48, 1}, {56, 2}, {64, 2},
                                  {72, 2},  {80, 1},  {88, 3},  {96, static_cast<uint32_t>(c.triCount)},
                                  {108, 1}, {116, 1}, {124, 1}, {132, 1}, {148, 2}, {152, 1}};
    for (const auto &count : counts)
        r.U32(count[0], count[1]);
    r.U16(140, 2); // brushCount
    const uint32_t arrays[] = {12, 20, 28, 36, 44, 52, 60, 68, 76, 84, 92, 100, 104, 112, 120, 128, 136, 144, 156};
    for (uint32_t ptr : arrays)
        r.U32(ptr, ZW_FOLLOWS);
    r.U32(160, 1);          // vised
    r.U32(164, ZwFollowsIf(!c.entities.empty()));
    r.U32(168, ZW_FOLLOWS);
    r.F32(172, -4.0f); // the box model's mins x
    r.U16(244, 1);
    r.U16(246, 0);
    // Eight pointers: the two lists of dynamic entity definitions, then three runtime arrays for
    // each of the two lists. The counts at 244 and 246 say one definition in the first list and
    // none in the second.
    for (uint32_t ptr = 248; ptr <= 276; ptr += 4)
        r.U32(ptr, ZW_FOLLOWS);
    r.U32(280, 0x12345678u);
    Bytes(r.bytes.data(), r.bytes.size());

    Push(ZW_VIRTUAL);
    Text(c.name);
    // Planes.
    Align(4);
    uint32_t planes = 0;
    for (int k = 0; k < 3; ++k)
    {
        ZwRecord p(20);
        p.F32(0, 1.0f);
        p.F32(12, 10.0f + static_cast<float>(k));
        const uint32_t at = Bytes(p.bytes.data(), p.bytes.size());
        // Only the first element's offset is kept; plane k is then planes + 20 * k.
        if (k == 0)
            planes = at;
    }
    // Static models.
    for (uint32_t k = 0; k < c.staticModelCount; ++k)
    {
        ZwRecord sm(80);
        sm.U32(4, c.staticModel);
        sm.F32(8, 64.0f); // origin x
        ZwPlace(*this, sm, 4);
        // The model field is an asset field: only its stored value (an alias
        // offset or null) is written here.
    }
    // Materials.
    {
        ZwRecord m(72);
        memcpy(&m.bytes[0], "clip", 4);
        m.U32(68, 1);
        ZwPlace(*this, m, 4);
    }
    // Brush sides: plane offsets into the plane array.
    Align(4);
    uint32_t sides = 0;
    for (int k = 0; k < 3; ++k)
    {
        ZwRecord s(12);
        // The sides name the planes in reverse: side 0 gets planes + 40, side 2 gets planes. A
        // reader that used the side's own index instead of the offset would be caught out.
        s.U32(0, planes + 20 * static_cast<uint32_t>(2 - k));
        s.U32(4, static_cast<uint32_t>(k));
        const uint32_t at = Bytes(s.bytes.data(), s.bytes.size());
        if (k == 0)
            sides = at;
    }
    const uint8_t edges[3] = {7, 8, 9};
    const uint32_t edgeBytes = Bytes(edges, 3);
    // Nodes.
    {
        ZwRecord n(8);
        n.U32(0, planes + 20);
        n.U16(4, 0xFFFF);
        n.U16(6, 0xFFFE);
        ZwPlace(*this, n, 4);
    }
    // Leaves.
    Align(4);
    for (int k = 0; k < 2; ++k)
    {
        ZwRecord l(44);
        l.U32(4, static_cast<uint32_t>(k + 1)); // brushContents
        Bytes(l.bytes.data(), l.bytes.size());
    }
    // Leaf brushes, then the leaf-brush nodes that name them.
    Align(2);
    const uint16_t leafBrushes[2] = {1, 0};
    const uint32_t leafBrushArray = Bytes(leafBrushes, sizeof(leafBrushes));
    {
        Align(4);
        ZwRecord leaf(20);
        leaf.U16(2, 2);
        // With a shift of 0 the leaf names the start of the brush list. Any other shift moves the
        // offset off it by that many bytes.
        leaf.U32(8, leafBrushArray + c.leafBrushesShift);
        Bytes(leaf.bytes.data(), leaf.bytes.size());
        ZwRecord inner(20);
        // The count tells the two kinds of node apart: 2 here means a leaf, whose word at 8 is an
        // offset, and -1 an inner node, which has a float in the same place.
        inner.U16(2, static_cast<uint16_t>(-1));
        inner.F32(8, 0.5f);
        Bytes(inner.bytes.data(), inner.bytes.size());
    }
    // Leaf surfaces, vertices, triangles, walkable-edge bits.
    Align(4);
    U32s({42});
    Align(4);
    for (int k = 0; k < 3; ++k)
    {
        const float v[3] = {static_cast<float>(k), 0, 0};
        Bytes(v, sizeof(v));
    }
    Align(2);
    for (int k = 0; k < 3 * c.triCount; ++k)
    {
        const uint16_t index = static_cast<uint16_t>(k % 3);
        Bytes(&index, 2);
    }
    // Size of the edge bits: three bits per triangle, rounded up to whole 4-byte words. 1 triangle
    // gives (3 + 31) >> 3 = 4 bytes, 11 triangles give (33 + 31) >> 3 = 8, and none gives 3 & ~3 =
    // 0. The 64-bit type keeps a huge triCount from overflowing in the multiplication.
    const int64_t walkable = ((static_cast<int64_t>(c.triCount) * 3 + 31) >> 3) & ~static_cast<int64_t>(3);
    // No triangles, or a negative count, write nothing; the test also keeps a negative size out of
    // the string constructor.
    if (walkable > 0)
        Bytes(std::string(static_cast<size_t>(walkable), '\x0F').data(), static_cast<size_t>(walkable));
    // Borders, and the partition that names the border.
    Align(4);
    uint32_t border;
    {
        ZwRecord b(28);
        b.F32(0, 3.0f);
        border = Bytes(b.bytes.data(), b.bytes.size());
        ZwRecord p(12);
        p.U8(0, 1);
        p.U8(1, 1);
        p.U32(8, border);
        ZwPlace(*this, p, 4);
    }
    // Terrain trees and submodels.
    {
        ZwRecord t(32);
        t.U16(26, 1); // childCount
        ZwPlace(*this, t, 4);
        ZwRecord s(72);
        s.F32(24, 99.0f); // radius
        ZwPlace(*this, s, 4);
    }
    // Brushes: sides and edge bytes by offset into the arrays above.
    Align(16);
    {
        const ZwRecord b0 = ZwBrush(sides, edgeBytes, -1.0f);
        // Sides have 12 bytes, so sides + 24 is the third side, and edgeBytes + 2 the third edge
        // byte. The second brush thereby tests offsets into the middle of both arrays.
        const ZwRecord b1 = ZwBrush(sides + 24, edgeBytes + 2, -2.0f);
        Bytes(b0.bytes.data(), b0.bytes.size());
        Bytes(b1.bytes.data(), b1.bytes.size());
    }
    // Cluster visibility.
    const uint8_t vis[2] = {0x3, 0x1};
    Bytes(vis, 2);
    // The map entity string: an asset field.
    if (!c.entities.empty())
        MapEnts(c.name, c.entities);
    // The box brush, with one side of its own (its plane following) and one edge byte.
    {
        // Unlike the two brushes above, the box brush owns what it points at, so both pointers say
        // that data follows: the side, the side's plane and then the edge byte.
        const ZwRecord box = ZwBrush(ZW_FOLLOWS, ZW_FOLLOWS, -9.0f);
        ZwPlace(*this, box, 16);
        ZwRecord side(12);
        side.U32(0, ZW_FOLLOWS);
        side.U32(4, 5);
        ZwPlace(*this, side, 4);
        ZwRecord plane(20);
        plane.F32(12, 77.0f);
        ZwPlace(*this, plane, 4);
        const uint8_t edge = 4;
        Bytes(&edge, 1);
    }
    // Dynamic entities: one definition in list 0, none in list 1.
    {
        ZwRecord def(96);
        def.U32(0, 2); // destruct
        def.F32(20, 5.0f); // origin x
        def.U32(32, c.dynEntModel);
        // Effect and preset are optional, and the same pointers decide below whether their records
        // are written.
        def.U32(40, c.dynEntFx ? ZW_FOLLOWS : ZW_NULL);
        def.U32(44, ZW_FOLLOWS);
        def.U32(48, c.dynEntPreset ? ZW_FOLLOWS : ZW_NULL);
        def.U32(52, 250); // health
        ZwPlace(*this, def, 4);
        // In stream order: the model (stored value only), the destroy
        // effect, the pieces, the preset.
        if (c.dynEntFx)
            Fx(*c.dynEntFx);
        ZwRecord pieces(12);
        pieces.U32(0, ZW_FOLLOWS);
        pieces.U32(4, 1);
        pieces.U32(8, ZW_FOLLOWS);
        ZwPlace(*this, pieces, 4);
        Text(c.name + "_pieces");
        ZwRecord piece(16);
        piece.U32(0, c.pieceModel);
        piece.F32(4, 1.5f);
        ZwPlace(*this, piece, 4);
        if (c.dynEntPreset)
            PhysPreset(*c.dynEntPreset);
        Align(4); // list 1: no definitions
    }
    // The runtime arrays: zero-filled, nothing in the stream.
    const uint32_t runtimeSizes[3] = {32, 12, 20};
    for (uint32_t size : runtimeSizes)
    {
        // The second list has no definitions and hence arrays of size 0, but its bracket and
        // alignment still take place. In this block the bytes only move the position.
        for (int list = 0; list < 2; ++list)
        {
            Push(ZW_RUNTIME);
            Align(4);
            Bytes(std::string(list == 0 ? size : 0, '\0').data(), list == 0 ? size : 0);
            Pop();
        }
    }
    Pop();
    Pop();
}

// Writes a path node map with the given number of nodes: the nodes, a link for each, a runtime
// array of 16 bytes per node, two arrays of 16-bit values, three visibility bytes and a small
// tree. The three bytes and the tree match the counts of 3 and 1 stored at 28 and 36.
void ZoneWriter::GameMapSp(const std::string &name, int nodes)
{
    BeginAssetRecord(false);
    ZwRecord r(44);
    r.U32(0, ZW_FOLLOWS);
    r.U32(4, static_cast<uint32_t>(nodes));
    for (uint32_t ptr : {8u, 12u, 20u, 24u, 32u, 40u})
        r.U32(ptr, ZW_FOLLOWS);
    r.U32(28, 3);
    r.U32(36, 1);
    Bytes(r.bytes.data(), r.bytes.size());
    Push(ZW_VIRTUAL);
    Text(name);
    Align(4);
    for (int k = 0; k < nodes; ++k)
    {
        ZwRecord node(128);
        // Five string indices in a row with the values 1, 2, 3, 1, 2, so the strings passed to
        // Begin should cover the indices up to 3.
        for (int s = 0; s < 5; ++s)
            node.U16(6 + 2 * static_cast<size_t>(s), static_cast<uint16_t>(s % 3 + 1));
        node.U16(62, 1);
        node.U32(64, ZW_FOLLOWS);
        Bytes(node.bytes.data(), node.bytes.size());
    }
    // The links come after the whole node array. Each node announced exactly one, and link k
    // carries k as its first word.
    for (int k = 0; k < nodes; ++k)
    {
        ZwRecord link(12);
        link.U32(0, static_cast<uint32_t>(k));
        ZwPlace(*this, link, 4);
    }
    Push(ZW_RUNTIME);
    Align(16);
    Bytes(std::string(static_cast<size_t>(16 * nodes), '\0').data(), static_cast<size_t>(16 * nodes));
    Pop();
    for (int list = 0; list < 2; ++list)
    {
        Align(2);
        Bytes(std::string(static_cast<size_t>(2 * nodes), '\x01').data(), static_cast<size_t>(2 * nodes));
    }
    Bytes("vis", 3);
    // The tree: an inner root whose children are leaves of one node each.
    ZwRecord root(16);
    root.U32(0, 0);
    root.U32(8, ZW_FOLLOWS);
    root.U32(12, ZW_FOLLOWS);
    ZwPlace(*this, root, 4);
    // The first word marks a leaf with -1, where the root has 0. Each child is written out
    // completely, with its one node number, before the next: child 0 names node 0 and child 1
    // names node 1.
    for (int child = 0; child < 2; ++child)
    {
        ZwRecord leaf(16);
        leaf.U32(0, static_cast<uint32_t>(-1));
        leaf.U32(8, 1);
        leaf.U32(12, ZW_FOLLOWS);
        ZwPlace(*this, leaf, 4);
        Align(2);
        const uint16_t node = static_cast<uint16_t>(child);
        Bytes(&node, 2);
    }
    EndAssetRecord();
}

// A zone of raw files only. The asset array gets one entry per file and the files are written in
// the same order; each passes its own size as the length, so nothing is cut or padded.
std::string ZoneTest_RawFileZone(const std::vector<std::pair<std::string, std::string>> &files)
{
    ZoneWriter writer;
    writer.Begin({}, std::vector<ZwAsset>(files.size(), ZwAsset{ASSET_TYPE_RAWFILE, ZW_FOLLOWS}));
    for (const auto &file : files)
        writer.RawFile(file.first, file.second, static_cast<int>(file.second.size()));
    return writer.Finish();
}

// ---------------------------------------------------------------------------
// Presets, light definitions, effects, impact tables and weapons

uint32_t ZoneWriter::PhysPreset(const ZwPhysPreset &p, bool alias)
{
    const uint32_t slot = BeginAssetRecord(alias);
    // PhysPreset, 44 bytes: name 0, audio class 4, mass 8, bounce 12,
    // friction 16, force scales 20 and 24, sound prefix 28, pieces 32 and 36,
    // cylinder byte 40.
    ZwRecord r(44);
    r.U32(0, ZW_FOLLOWS);
    r.F32(8, p.mass);
    r.F32(16, p.friction);
    // An empty prefix is stored as null rather than as an empty text, and nothing is written for
    // it below.
    r.U32(28, p.sndAliasPrefix.empty() ? ZW_NULL : ZW_FOLLOWS);
    r.F32(32, p.piecesSpreadFraction);
    r.U8(40, p.tempDefaultToCylinder);
    Bytes(r.bytes.data(), r.bytes.size());
    Push(ZW_VIRTUAL);
    Text(p.name);
    if (!p.sndAliasPrefix.empty())
        Text(p.sndAliasPrefix);
    EndAssetRecord();
    return slot;
}

// Writes a light definition and, for the two inline forms, its image as a nested asset. Any other
// imageStored goes out unchanged, which is how a null or the slot of an earlier image is given.
uint32_t ZoneWriter::LightDef(const ZwLightDef &d, bool alias)
{
    const uint32_t slot = BeginAssetRecord(alias);
    // LightDef, 16 bytes: name 0, image 4, sampler state 8, lookup start 12.
    ZwRecord r(16);
    r.U32(0, ZW_FOLLOWS);
    r.U32(4, d.imageStored);
    r.U8(8, d.samplerState);
    r.U32(12, static_cast<uint32_t>(d.lmapLookupStart));
    Bytes(r.bytes.data(), r.bytes.size());
    Push(ZW_VIRTUAL);
    Text(d.name);
    if ((d.imageStored == ZW_FOLLOWS || d.imageStored == ZW_ALIAS) && d.image)
        Image(*d.image, d.imageStored == ZW_ALIAS);
    EndAssetRecord();
    return slot;
}

// The object a visual's stored value brings, by element type.
static void ZwFxVisualObject(ZoneWriter &w, uint8_t type, const ZwFxVisual &v)
{
    // A visual stored as null or as an offset brings nothing with it.
    if (v.stored != ZW_FOLLOWS && v.stored != ZW_ALIAS)
        return;
    if (type == 6 || type == 7)
        return; // lights: plain bits
    // Types 8 and 10 name their visual by text and type 5 has a model; the types that get past the
    // tests use a material. A visual whose object is not set writes nothing.
    if (type == 8 || type == 10)
        w.Text(v.text);
    else if (type == 5 && v.model)
        w.XModel(*v.model, v.stored == ZW_ALIAS);
    else if (v.material)
        w.Material(*v.material, v.stored == ZW_ALIAS);
}

// Writes an effect: the record, the name, the array of 252-byte elements and then each element's
// objects. The three counts are stored as given and not compared with the number of elements, so
// their sum has to match elems.
uint32_t ZoneWriter::Fx(const ZwFx &fx, bool alias)
{
    const uint32_t slot = BeginAssetRecord(alias);
    // FxEffectDef, 32 bytes: name 0, counts 16, 20, 24, elements 28.
    ZwRecord r(32);
    r.U32(0, ZW_FOLLOWS);
    r.U32(4, 1); // flags
    for (int k = 0; k < 3; ++k)
        r.U32(16 + 4 * k, static_cast<uint32_t>(fx.counts[k]));
    r.U32(28, fx.elems.empty() ? ZW_NULL : ZW_FOLLOWS);
    Bytes(r.bytes.data(), r.bytes.size());
    Push(ZW_VIRTUAL);
    Text(fx.name);
    if (!fx.elems.empty())
    {
        Align(4);
        for (const ZwFxElem &e : fx.elems)
        {
            // FxElemDef, 252 bytes.
            ZwRecord er(252);
            er.U32(0, static_cast<uint32_t>(e.flags));
            er.U8(176, e.type);
            er.U8(177, e.visualCount);
            er.U8(178, e.velIntervals);
            er.U8(179, e.visIntervals);
            er.U32(180, ZW_FOLLOWS);
            er.U32(184, e.visSamples ? ZW_FOLLOWS : ZW_NULL);
            // The field at 188 has two meanings. For type 9 or for two and more visuals it points
            // at an array of values; for a single visual it holds the value itself. The same
            // condition is tested again when the objects are written, and the two must stay alike.
            if (e.type == 9 || e.visualCount >= 2)
                er.U32(188, e.visuals.empty() ? ZW_NULL : ZW_FOLLOWS);
            else if (!e.visuals.empty())
                er.U32(188, e.visuals[0].stored);
            er.U32(216, e.effectOnImpact.empty() ? ZW_NULL : ZW_FOLLOWS);
            er.U32(220, e.effectOnDeath.empty() ? ZW_NULL : ZW_FOLLOWS);
            er.U32(224, e.effectEmitted.empty() ? ZW_NULL : ZW_FOLLOWS);
            er.U32(244, ZwFollowsIf(e.trail));
            er.U8(248, 5); // sort order
            Bytes(er.bytes.data(), er.bytes.size());
        }
        for (const ZwFxElem &e : fx.elems)
        {
            Align(4);
            // A sample at each end of each interval makes one more than the intervals: 2 intervals
            // give 3 samples of 96 bytes, 288 in all. The first byte holds the sample count, so
            // the elements can be told apart.
            std::string vel(96u * (e.velIntervals + 1u), '\0');
            vel[0] = static_cast<char>(e.velIntervals + 1);
            Bytes(vel.data(), vel.size());
            if (e.visSamples)
            {
                Align(4);
                const std::string vis(48u * (e.visIntervals + 1u), '\x11');
                Bytes(vis.data(), vis.size());
            }
            if (e.type == 9 || e.visualCount >= 2)
            {
                if (!e.visuals.empty())
                {
                    Align(4);
                    std::vector<uint32_t> words;
                    for (const ZwFxVisual &v : e.visuals)
                        words.push_back(v.stored);
                    U32s(words);
                    // The entries of type 9 are plain materials; passing 4 sends them to the
                    // material branch.
                    for (const ZwFxVisual &v : e.visuals)
                        ZwFxVisualObject(*this, e.type == 9 ? 4 : e.type, v);
                }
            }
            else if (!e.visuals.empty())
            {
                ZwFxVisualObject(*this, e.type, e.visuals[0]);
            }
            for (const std::string *name : {&e.effectOnImpact, &e.effectOnDeath, &e.effectEmitted})
            {
                if (!name->empty())
                    Text(*name);
            }
            if (e.trail)
            {
                // FxTrailDef, 28 bytes: vertexCount 12, vertices 16, indexCount 20, indices 24.
                ZwRecord t(28);
                t.U32(0, 250); // scroll time
                t.U32(12, 2);
                t.U32(16, ZW_FOLLOWS);
                t.U32(20, 4);
                t.U32(24, ZW_FOLLOWS);
                ZwPlace(*this, t, 4);
                // The two vertices of 20 bytes announced in the trail record, followed by its four
                // 16-bit indices 0, 1, 0, 1.
                ZwRecord verts(40);
                verts.F32(0, 1.5f);
                verts.F32(20, -1.5f);
                ZwPlace(*this, verts, 4);
                ZwRecord inds(8);
                for (int k = 0; k < 4; ++k)
                    inds.U16(2 * k, static_cast<uint16_t>(k % 2));
                ZwPlace(*this, inds, 2);
            }
        }
    }
    EndAssetRecord();
    return slot;
}

// Writes a table of 12 * 33 = 396 effect pointers, 1584 bytes. Only the first entry is ever used:
// it is marked and followed by the effect if one is given.
void ZoneWriter::ImpactFx(const std::string &name, const ZwFx *effect)
{
    BeginAssetRecord(false);
    U32s({ZW_FOLLOWS, ZW_FOLLOWS});
    Push(ZW_VIRTUAL);
    Text(name);
    Align(4);
    std::vector<uint32_t> table(12 * 33, ZW_NULL);
    if (effect)
        table[0] = ZW_FOLLOWS;
    U32s(table);
    if (effect)
        Fx(*effect);
    EndAssetRecord();
}

namespace
{
// The weapon's pointer fields in stream order, by stored offset.
enum ZwWeaponField
{
    ZWF_TEXT,
    ZWF_MODEL,
    ZWF_MATERIAL,
    ZWF_EFFECT,
    ZWF_SOUND,
    ZWF_BOUNCE,
    ZWF_GRAPH0,
    ZWF_GRAPH1,
};

// Whether the graph array at stored offset at (1908..1920: the graphs, then
// the base graphs from 1916) is stored.
bool ZwGraphArrayStored(const ZwWeapon &wd, int at, ZwWeaponField kind)
{
    // The comparison serves as the index, 0 for the first graph kind and 1 for the second. The
    // first flag drops the arrays of both graph forms while the knot counts remain, the second
    // only those of the base graphs. Weapon asks this for the pointer and again for the data,
    // which keeps the two in step.
    return wd.knots[kind == ZWF_GRAPH1] > 0 && !wd.knotsWithoutArrays && !(wd.baseKnotsWithoutArrays && at >= 1916);
}

// The one description of a weapon's pointers: where each is stored, what it points at and in which
// order the objects follow. Weapon walks it once for the pointers and once for the objects, and
// WeaponOf uses it to find the words that are not pointers. An entry changed here therefore
// changes all three.
std::vector<std::pair<int, ZwWeaponField>> ZwWeaponStreamOrder()
{
    std::vector<std::pair<int, ZwWeaponField>> order;
    // Adds count pointers of one kind, 4 bytes apart: run(12, 16, ZWF_MODEL) covers offsets 12 to
    // 72.
    auto run = [&](int from, int count, ZwWeaponField kind) {
        for (int k = 0; k < count; ++k)
            order.push_back({from + 4 * k, kind});
    };
    run(0, 3, ZWF_TEXT);
    run(12, 16, ZWF_MODEL);
    run(76, 1, ZWF_MODEL);
    run(80, 33, ZWF_TEXT);
    run(212, 1, ZWF_TEXT);
    run(332, 2, ZWF_EFFECT);
    run(340, 45, ZWF_SOUND);
    run(520, 1, ZWF_BOUNCE);
    run(524, 4, ZWF_EFFECT);
    run(540, 2, ZWF_MATERIAL);
    run(700, 16, ZWF_MODEL);
    run(764, 4, ZWF_MODEL);
    run(780, 1, ZWF_MATERIAL);
    run(788, 1, ZWF_MATERIAL);
    for (int at : {804, 812, 832})
        order.push_back({at, ZWF_TEXT});
    for (int at : {1072, 1076, 1304, 1316})
        order.push_back({at, ZWF_MATERIAL});
    order.push_back({1340, ZWF_TEXT});
    order.push_back({1412, ZWF_MODEL});
    order.push_back({1420, ZWF_EFFECT});
    order.push_back({1428, ZWF_EFFECT});
    run(1432, 2, ZWF_SOUND);
    order.push_back({1704, ZWF_EFFECT});
    order.push_back({1732, ZWF_EFFECT});
    order.push_back({1736, ZWF_SOUND});
    order.push_back({1900, ZWF_TEXT});
    // From here the order departs from the offsets: the first graph's two arrays, at 1908 and
    // 1916, come before the text at 1904 that belongs with the second graph. Sorting the list by
    // offset would break the stream.
    order.push_back({1908, ZWF_GRAPH0});
    order.push_back({1916, ZWF_GRAPH0});
    order.push_back({1904, ZWF_TEXT});
    order.push_back({1912, ZWF_GRAPH1});
    order.push_back({1920, ZWF_GRAPH1});
    for (int at : {2012, 2016, 2036, 2152, 2156})
        order.push_back({at, ZWF_TEXT});
    return order;
}

// Looks up the value listed for a record offset, or null if there is none. The first match counts
// when an offset is listed twice. The pointer leads into the list and is good only while the list
// is not changed.
template <typename T>
const T *ZwFind(const std::vector<std::pair<int, T>> &list, int at)
{
    for (const auto &entry : list)
    {
        if (entry.first == at)
            return &entry.second;
    }
    return nullptr;
}
} // namespace

// A sound name reference of the record form: the 4-byte record, then its text.
static void ZwSoundName(ZoneWriter &w, const std::string &name)
{
    // The record's offset is kept in soundNames, so that another field can name it through
    // soundOffsets instead of bringing the name again.
    w.Align(4);
    w.soundNames.push_back(w.U32s({ZW_FOLLOWS}));
    w.Text(name);
}

// Writes a weapon in two walks over the same order. The first marks in the 2168-byte record which
// pointers are present, the second writes what they point at. Both use the same lookups, so a new
// kind of field needs a case in each. The result is 0 because no alias slot is reserved.
uint32_t ZoneWriter::Weapon(const ZwWeapon &wd)
{
    BeginAssetRecord(false);
    ZwRecord r(2168);
    // Written first, so that the counts and pointers set below win where a plain word has the same
    // offset. WeaponOf relies on plain words to store model slots at pointer offsets: with no
    // entry in wd.models, nothing overwrites them.
    for (const auto &[at, value] : wd.plain)
        r.U32(static_cast<size_t>(at), value);
    for (const auto &[at, index] : wd.scriptStrings)
        r.U16(static_cast<size_t>(at), index);
    r.U32(1924, static_cast<uint32_t>(wd.knots[0]));
    r.U32(1928, static_cast<uint32_t>(wd.knots[1]));
    const auto order = ZwWeaponStreamOrder();
    for (const auto &[at, kind] : order)
    {
        bool present = false;
        switch (kind)
        {
        case ZWF_TEXT:
            present = at == 0 || ZwFind(wd.texts, at);
            break;
        case ZWF_MODEL:
            present = ZwFind(wd.models, at) != nullptr;
            break;
        case ZWF_MATERIAL:
            present = ZwFind(wd.materials, at) != nullptr;
            break;
        case ZWF_EFFECT:
            present = ZwFind(wd.effects, at) != nullptr;
            break;
        case ZWF_SOUND:
            // An offset names a sound record placed earlier. If the same field also has a name in
            // wd.sounds, the marker set below replaces the offset and the name is written inline.
            if (const uint32_t *offset = ZwFind(wd.soundOffsets, at))
                r.U32(static_cast<size_t>(at), *offset);
            present = ZwFind(wd.sounds, at) != nullptr;
            break;
        case ZWF_BOUNCE:
            present = !wd.bounce.empty();
            break;
        case ZWF_GRAPH0:
        case ZWF_GRAPH1:
            present = ZwGraphArrayStored(wd, at, kind);
            break;
        }
        if (present)
            r.U32(static_cast<size_t>(at), ZW_FOLLOWS);
    }
    Bytes(r.bytes.data(), r.bytes.size());
    Push(ZW_VIRTUAL);
    for (const auto &[at, kind] : order)
    {
        switch (kind)
        {
        case ZWF_TEXT:
            if (at == 0)
                Text(wd.name);
            else if (const std::string *text = ZwFind(wd.texts, at))
                Text(*text);
            break;
        case ZWF_MODEL:
            if (const ZwModel *const *model = ZwFind(wd.models, at))
                XModel(**model);
            break;
        case ZWF_MATERIAL:
            if (const ZwMaterial *const *material = ZwFind(wd.materials, at))
                Material(**material);
            break;
        case ZWF_EFFECT:
            if (const ZwFx *const *effect = ZwFind(wd.effects, at))
                Fx(**effect);
            break;
        case ZWF_SOUND:
            if (const std::string *name = ZwFind(wd.sounds, at))
                ZwSoundName(*this, *name);
            break;
        case ZWF_BOUNCE:
            if (!wd.bounce.empty())
            {
                Align(4);
                std::vector<uint32_t> words;
                for (const std::string &name : wd.bounce)
                    words.push_back(name.empty() ? ZW_NULL : ZW_FOLLOWS);
                // The array has one word for each entry of bounce, with null for an empty name.
                // The names that exist follow after the whole array.
                U32s(words);
                for (const std::string &name : wd.bounce)
                {
                    if (!name.empty())
                        ZwSoundName(*this, name);
                }
            }
            break;
        case ZWF_GRAPH0:
        case ZWF_GRAPH1:
        {
            const int count = wd.knots[kind == ZWF_GRAPH1];
            if (ZwGraphArrayStored(wd, at, kind))
            {
                ZwRecord knots(8u * static_cast<size_t>(count));
                for (int k = 0; k < count; ++k)
                {
                    knots.F32(8u * k, static_cast<float>(k));
                    // The second float starts from the array's own stored offset, so the four
                    // graph arrays differ: at 1908 the values are 1908, 1909 and so on, at 1916
                    // they start with 1916.
                    knots.F32(8u * k + 4, static_cast<float>(at) + k);
                }
                ZwPlace(*this, knots, 4);
            }
            break;
        }
        }
    }
    EndAssetRecord();
    return 0;
}

// Turns a weapon of the running game into the writer's description and hands it to Weapon. Texts
// are copied, models become the slot values that modelSlot returns, and the plain fields are
// copied word by word. No materials, effects or sounds are filled in here. context is only passed
// on to modelSlot.
void ZoneWriter::WeaponOf(const ::WeaponDef &w, const std::string &name,
                          uint32_t (*modelSlot)(const ::XModel *model, void *context), void *context)
{
    ZwWeapon wd;
    wd.name = name;
    const auto text = [&](int at, const char *value) {
        if (value)
            wd.texts.push_back({at, value});
    };
    text(4, w.displayName);
    text(8, w.AIOverlayDescription);
    for (int k = 0; k < WEAPON_VIEW_ANIM_COUNT; ++k)
        text(80 + 4 * k, w.szXAnims[k]);
    const std::pair<int, const char *> texts[] = {
        {212, w.modeName},          {804, w.ammoName},           {812, w.clipName},
        {832, w.sharedAmmoCapName}, {1340, w.altWeapon},         {1900, w.aiVsAiAccuracyGraph},
        {1904, w.aiVsPlayerAccuracyGraph}, {2012, w.useHintString}, {2016, w.dropHintString},
        {2036, w.script},           {2152, w.fireRumble},        {2156, w.meleeImpactRumble},
    };
    for (const auto &[at, value] : texts)
        text(at, value);

    // Models name the alias slots of models placed before the weapon.
    const auto model = [&](int at, const ::XModel *m) {
        // modelSlot is not called for a missing model. A result of 0 means that the model has no
        // slot, and the pointer is then left at zero.
        if (const uint32_t slot = m ? modelSlot(m, context) : 0)
            wd.plain.push_back({at, slot});
    };
    for (int k = 0; k < WEAPON_MODEL_VARIANTS; ++k)
    {
        model(12 + 4 * k, w.gunModel[k]);
        model(700 + 4 * k, w.worldModel[k]);
    }
    const std::pair<int, const ::XModel *> models[] = {
        {76, w.handModel},     {764, w.worldClipModel},   {768, w.rocketModel},
        {772, w.knifeModel},   {776, w.worldKnifeModel},  {1412, w.projectileModel},
    };
    for (const auto &[at, m] : models)
        model(at, m);

    // The plain run of the definition fills, in order, the 4-byte words no
    // pointer, script string or graph count takes.
    bool taken[2168] = {};
    for (const auto &[at, kind] : ZwWeaponStreamOrder())
        std::fill(taken + at, taken + at + 4, true);
    // These 80 bytes hold 16-bit script strings and no plain words. They are not in the stream
    // order list and must be marked separately.
    std::fill(taken + 216, taken + 296, true);   // hide tags, notetrack sound keys and values
    std::fill(taken + 1924, taken + 1932, true); // the graphs' knot counts
    // The native fields from reticleCenterSize through dpadIconRatio are read as one run of 4-byte
    // words. This works only while WeaponDef declares them in the order of the free stored words,
    // so moving, adding or resizing a field in that range shifts everything after it.
    const size_t begin = offsetof(::WeaponDef, reticleCenterSize);
    const size_t end = offsetof(::WeaponDef, dpadIconRatio) + sizeof(int);
    const uint8_t *native = reinterpret_cast<const uint8_t *>(&w);
    size_t next = begin;
    // Gives the next native word to each stored offset that is not taken. Offsets 0 to 295 are
    // taken, so the first word goes to 296; nine words fill 296 to 328, then pointers occupy 332
    // to 547 and the tenth word lands at 548. The loop ends when either side runs out.
    for (int at = 0; at + 4 <= 2168 && next < end; at += 4)
    {
        if (taken[at])
            continue;
        uint32_t word;
        memcpy(&word, native + next, 4);
        wd.plain.push_back({at, word});
        next += 4;
    }
    Weapon(wd);
}

// ---------------------------------------------------------------------------
// Menus, fonts and the drawing world

namespace
{
// Fills the window part that menus and items both begin with. ZwWindowObjects writes what its two
// pointers announce and has to be called with the same name and background, before any other
// object of the menu or item.
void ZwWindow(ZwRecord &r, const std::string &name, const ZwMaterial *background, int32_t dynamicFlags)
{
    r.U32(0, name.empty() ? ZW_NULL : ZW_FOLLOWS);
    r.F32(4, 10); // rect x
    r.U32(80, static_cast<uint32_t>(dynamicFlags));
    r.F32(88, 1); // fore colour red
    r.U32(152, background ? ZW_FOLLOWS : ZW_NULL);
}

void ZwWindowObjects(ZoneWriter &w, const std::string &name, const ZwMaterial *background)
{
    if (!name.empty())
        w.Text(name);
    if (background)
        w.Material(*background);
}

// Writes the handlers as a chain: each record says whether another one follows, and the next comes
// after this one's text. For two keys the first has a marker in its last word and the second null.
// An empty list writes nothing, which fits the null its owner stores.
void ZwKeyHandlers(ZoneWriter &w, const std::vector<std::pair<int32_t, std::string>> &keys)
{
    for (size_t k = 0; k < keys.size(); ++k)
    {
        ZwRecord h(12);
        h.U32(0, static_cast<uint32_t>(keys[k].first));
        h.U32(4, ZW_FOLLOWS);
        h.U32(8, k + 1 < keys.size() ? ZW_FOLLOWS : ZW_NULL);
        ZwPlace(w, h, 4);
        w.Text(keys[k].second);
    }
}

// The count and pointer of a statement, 8 bytes at offset at. ZwStatements must later be given the
// same entries.
void ZwStatementHead(ZwRecord &r, size_t at, const std::vector<ZwExpr> &entries)
{
    r.U32(at, static_cast<uint32_t>(entries.size()));
    r.U32(at + 4, entries.empty() ? ZW_NULL : ZW_FOLLOWS);
}

// Writes the array of entry pointers and then the entries that are not null. Null entries still
// count and keep their place in the array.
void ZwStatements(ZoneWriter &w, const std::vector<ZwExpr> &entries)
{
    if (entries.empty())
        return;
    w.Align(4);
    std::vector<uint32_t> words;
    for (const ZwExpr &e : entries)
        words.push_back(e.null ? ZW_NULL : ZW_FOLLOWS);
    w.U32s(words);
    for (const ZwExpr &e : entries)
    {
        if (e.null)
            continue;
        ZwRecord entry(12);
        entry.U32(0, static_cast<uint32_t>(e.type));
        entry.U32(4, static_cast<uint32_t>(e.dataType));
        // Only an operand, meaning a type other than 0, with data type 2 has a text that follows.
        // In the other cases the word at 8 is the plain value itself, and no text is written.
        entry.U32(8, e.type != 0 && e.dataType == 2 ? ZW_FOLLOWS : e.plain);
        ZwPlace(w, entry, 4);
        if (e.type != 0 && e.dataType == 2)
            w.Text(e.text);
    }
}

// The item types whose type data is the 32-byte edit record. ZwItemDef asks twice, once for the
// pointer at 300 and once for the record, so a type added here takes effect in both places.
bool ZwIsEditField(int type)
{
    return type == 0 || type == 4 || type == 9 || type == 10 || type == 11 || type == 14 || type == 16 ||
           type == 17 || type == 18;
}

// Writes an item directly into the block its menu has entered, without a temp bracket. The objects
// follow in the order of their pointers: the window's, the texts, key handlers, focus sound, type
// data and finally the visibility statement.
void ZwItemDef(ZoneWriter &w, const ZwItem &it)
{
    // ItemDef, 372 bytes.
    ZwRecord r(372);
    ZwWindow(r, it.name, it.background, it.dynamicFlags);
    r.U32(180, static_cast<uint32_t>(it.type));
    r.U32(224, it.text.empty() ? ZW_NULL : ZW_FOLLOWS);
    r.U32(236, ZW_FOLLOWS); // mouseEnterText
    r.U32(272, ZW_FOLLOWS); // dvarTest
    r.U32(276, it.keys.empty() ? ZW_NULL : ZW_FOLLOWS);
    r.U32(280, it.enableDvar.empty() ? ZW_NULL : ZW_FOLLOWS);
    r.U32(288, it.focusSound.empty() ? ZW_NULL : ZW_FOLLOWS);
    r.F32(292, 3.5f); // special
    // The caller's value stands only for types without data of their own. For the edit types and
    // for 6, 12 and 13 it is replaced, because data for them is written below.
    uint32_t typeData = it.storedTypeData;
    if (ZwIsEditField(it.type) || it.type == 6 || it.type == 12 || it.type == 13)
        typeData = ZW_FOLLOWS;
    r.U32(300, typeData);
    ZwStatementHead(r, 308, it.visible);
    w.Align(4);
    w.Bytes(r.bytes.data(), r.bytes.size());
    ZwWindowObjects(w, it.name, it.background);
    if (!it.text.empty())
        w.Text(it.text);
    // These two texts are written for each item, even one with an empty name, as their pointers at
    // 236 and 272 are set without a condition.
    w.Text(it.name + "_enter");
    w.Text(it.name + "_test");
    ZwKeyHandlers(w, it.keys);
    if (!it.enableDvar.empty())
        w.Text(it.enableDvar);
    if (!it.focusSound.empty())
    {
        ZwAlias alias;
        alias.name = it.focusSound;
        alias.speakerMap = false;
        w.SoundAliasList(it.focusSound, {alias});
    }
    if (ZwIsEditField(it.type))
    {
        ZwRecord edit(32);
        edit.F32(4, it.editMax);
        ZwPlace(w, edit, 4);
    }
    else if (it.type == 6)
    {
        ZwRecord box(340);
        box.U32(28, 2); // columns
        box.U32(288, ZW_FOLLOWS);
        box.U32(336, it.selectIcon ? ZW_FOLLOWS : ZW_NULL);
        ZwPlace(w, box, 4);
        w.Text(it.doubleClick);
        if (it.selectIcon)
            w.Material(*it.selectIcon);
    }
    else if (it.type == 12)
    {
        ZwRecord multi(392);
        // One pointer per text from offset 0 on. The count is at 384, which leaves room for at
        // most 96 pointers before it.
        for (size_t k = 0; k < it.multiTexts.size(); ++k)
            multi.U32(4 * k, ZW_FOLLOWS);
        multi.U32(384, static_cast<uint32_t>(it.multiTexts.size()));
        ZwPlace(w, multi, 4);
        for (const std::string &text : it.multiTexts)
            w.Text(text);
    }
    else if (it.type == 13)
    {
        // Type 13 has no record: its pointer leads straight to the text.
        w.Text(it.enumDvar);
    }
    ZwStatements(w, it.visible);
}
} // namespace

// Writes a menu and its items. The items are not asset records of their own but part of the menu's
// objects, while materials and focus sounds inside them open their own brackets. An empty text,
// key list or statement is stored as null and left out of the stream.
void ZoneWriter::Menu(const ZwMenu &m)
{
    BeginAssetRecord(false);
    // MenuDef, 284 bytes.
    ZwRecord r(284);
    ZwWindow(r, m.name, m.background, m.dynamicFlags);
    // The extra null entry counts as an item: 2 items with nullItemEntry store 3 and write three
    // pointers, the last of them null, but only two items.
    const size_t entries = m.items.size() + (m.nullItemEntry ? 1 : 0);
    r.U32(164, static_cast<uint32_t>(entries));
    r.F32(192, m.blur);
    r.U32(156, m.font.empty() ? ZW_NULL : ZW_FOLLOWS);
    r.U32(196, m.onOpen.empty() ? ZW_NULL : ZW_FOLLOWS);
    r.U32(200, m.onClose.empty() ? ZW_NULL : ZW_FOLLOWS);
    r.U32(204, m.onEsc.empty() ? ZW_NULL : ZW_FOLLOWS);
    r.U32(208, m.keys.empty() ? ZW_NULL : ZW_FOLLOWS);
    ZwStatementHead(r, 212, m.visible);
    r.U32(220, m.allowedBinding.empty() ? ZW_NULL : ZW_FOLLOWS);
    r.U32(224, m.soundLoop.empty() ? ZW_NULL : ZW_FOLLOWS);
    r.U32(280, entries ? ZW_FOLLOWS : ZW_NULL);
    Bytes(r.bytes.data(), r.bytes.size());
    Push(ZW_VIRTUAL);
    ZwWindowObjects(*this, m.name, m.background);
    // The menu's own fields in stream order: 156, 196, 200, 204, the key
    // handlers at 208, the statements at 216, 220 and 224.
    for (const std::string *text : {&m.font, &m.onOpen, &m.onClose, &m.onEsc})
    {
        if (!text->empty())
            Text(*text);
    }
    ZwKeyHandlers(*this, m.keys);
    ZwStatements(*this, m.visible);
    for (const std::string *text : {&m.allowedBinding, &m.soundLoop})
    {
        if (!text->empty())
            Text(*text);
    }
    if (entries)
    {
        Align(4);
        std::vector<uint32_t> words(m.items.size(), ZW_FOLLOWS);
        if (m.nullItemEntry)
            words.push_back(ZW_NULL);
        U32s(words);
        for (const ZwItem &item : m.items)
            ZwItemDef(*this, item);
    }
    EndAssetRecord();
}

// Writes the list's record and name, one marker per menu and then the menus themselves. Each is a
// complete asset record nested in this one, so its temp record starts behind the list's and is
// given back before the next menu.
void ZoneWriter::MenuList(const std::string &name, const std::vector<const ZwMenu *> &menus)
{
    BeginAssetRecord(false);
    U32s({ZW_FOLLOWS, static_cast<uint32_t>(menus.size()), menus.empty() ? ZW_NULL : ZW_FOLLOWS});
    Push(ZW_VIRTUAL);
    Text(name);
    if (!menus.empty())
    {
        Align(4);
        U32s(std::vector<uint32_t>(menus.size(), ZW_FOLLOWS));
        for (const ZwMenu *menu : menus)
            Menu(*menu);
    }
    EndAssetRecord();
}

void ZoneWriter::Font(const ZwFont &f)
{
    BeginAssetRecord(false);
    // Font, 24 bytes: name 0, pixel height 4, glyph count 8, materials 12 and 16, glyphs 20.
    ZwRecord r(24);
    r.U32(0, ZW_FOLLOWS);
    r.U32(4, static_cast<uint32_t>(f.pixelHeight));
    // -1 stands for the number of glyphs really written. Any other value is stored instead, so the
    // count can be made to disagree with the 24-byte glyph records below.
    r.U32(8, static_cast<uint32_t>(f.storedGlyphCount != -1 ? f.storedGlyphCount : f.glyphs));
    r.U32(12, f.material ? ZW_FOLLOWS : ZW_NULL);
    r.U32(16, f.glow ? ZW_FOLLOWS : ZW_NULL);
    r.U32(20, ZW_FOLLOWS);
    Bytes(r.bytes.data(), r.bytes.size());
    Push(ZW_VIRTUAL);
    Text(f.name);
    if (f.material)
        Material(*f.material);
    if (f.glow)
        Material(*f.glow);
    ZwRecord glyphs(24u * static_cast<size_t>(f.glyphs));
    for (int k = 0; k < f.glyphs; ++k)
    {
        // The glyphs stand for the character codes from 32 upwards, so glyph 33 has the code 65.
        glyphs.U16(24u * k, static_cast<uint16_t>(32 + k));
        glyphs.U8(24u * k + 4, static_cast<uint8_t>(8 + k)); // advance
        glyphs.F32(24u * k + 16, 0.25f * static_cast<float>(k));
    }
    ZwPlace(*this, glyphs, 4);
    EndAssetRecord();
}

namespace
{
// A world cell: one tree with two model indices, one portal (cell stored as
// portalCell), one cull group, one probe index.
ZwRecord ZwCell(float minX, bool withArrays)
{
    ZwRecord c(56);
    c.F32(0, minX);
    // Without the arrays, the three counts and pointers stay zero. The probe index below is
    // present in both forms.
    if (withArrays)
    {
        c.U32(24, 1);
        c.U32(28, ZW_FOLLOWS);
        c.U32(32, 1);
        c.U32(36, ZW_FOLLOWS);
        c.U32(40, 1);
        c.U32(44, ZW_FOLLOWS);
    }
    c.U8(48, 1);
    c.U32(52, ZW_FOLLOWS);
    return c;
}

// Writes what a cell's pointers announce; withArrays must be the value given to ZwCell for that
// cell. portalCell is either the offset of a cell already placed or ZW_FOLLOWS. index is worked
// into the contents so that the cells can be told apart.
void ZwCellObjects(ZoneWriter &w, bool withArrays, uint32_t portalCell, int index)
{
    if (withArrays)
    {
        ZwRecord tree(44);
        tree.U16(34, 2);
        tree.U32(36, ZW_FOLLOWS);
        ZwPlace(w, tree, 4);
        ZwRecord models(4);
        models.U16(0, static_cast<uint16_t>(index));
        models.U16(2, 7);
        ZwPlace(w, models, 2);
        ZwRecord portal(68);
        portal.U32(32, portalCell);
        portal.U32(36, ZW_FOLLOWS);
        portal.U8(40, 2);
        ZwPlace(w, portal, 4);
        // The inline form puts the complete cell with its probe byte between the portal and the
        // portal's vertices. That cell has no portals, so the nesting ends after one level.
        if (portalCell == ZW_FOLLOWS)
        {
            // A whole cell of its own, without trees, portals or groups.
            ZwPlace(w, ZwCell(-5, false), 4);
            ZwRecord probe(1);
            probe.U8(0, 9);
            ZwPlace(w, probe, 1);
        }
        ZwRecord verts(24);
        verts.F32(0, static_cast<float>(index) + 0.5f);
        ZwPlace(w, verts, 4);
        ZwRecord group(4);
        group.U32(0, static_cast<uint32_t>(40 + index));
        ZwPlace(w, group, 4);
    }
    ZwRecord probe(1);
    probe.U8(0, static_cast<uint8_t>(index));
    ZwPlace(w, probe, 1);
}

// Reserves size bytes in the runtime block. The zeros serve only as an argument: for this block
// Bytes writes nothing and just moves the position.
void ZwRuntime(ZoneWriter &w, uint32_t alignment, uint64_t size)
{
    w.Push(ZW_RUNTIME);
    w.Align(alignment);
    const std::string zeros(static_cast<size_t>(size), '\0');
    w.Bytes(zeros.data(), zeros.size());
    w.Pop();
}
} // namespace

// Writes a drawing world of mostly fixed small arrays. The description sets the cell, light and
// vertex counts, the light grid's bounds and the optional images, materials and model. Record
// pointers and objects must match one for one, with the runtime arrays taking their turn in the
// same order though they add no bytes.
void ZoneWriter::World(const ZwWorld &g)
{
    BeginAssetRecord(false);
    const int32_t n = g.cellCount;
    // Lights that are not sun lights, not below 0. The clamp matters because d is multiplied into
    // unsigned sizes further down, where a negative number would become an enormous one.
    const int32_t d = std::max(0, g.primaryLights - g.sunLights); // the record keeps the counts as given
    ZwRecord r(732);
    r.U32(0, ZW_FOLLOWS);
    r.U32(4, ZW_FOLLOWS);
    r.U32(8, 2);  // planes
    r.U32(12, 3); // nodes
    r.U32(16, 6); // indices
    r.U32(20, ZW_FOLLOWS);
    r.U32(24, 2); // surfaces
    r.U32(32, 1); // sky surfaces
    r.U32(36, ZW_FOLLOWS);
    r.U32(40, g.skyImage ? ZW_FOLLOWS : ZW_NULL);
    r.U8(44, 6);
    r.U32(48, g.vertexCount);
    r.U32(52, ZW_FOLLOWS);
    r.U32(60, g.layerBytes);
    r.U32(64, ZW_FOLLOWS);
    r.F32(72 + 64, 0.25f); // sun settings: ambient
    r.U32(200, ZW_FOLLOWS);
    r.F32(204, 0.75f);
    r.U32(216, static_cast<uint32_t>(g.sunLights));
    r.U32(220, static_cast<uint32_t>(g.primaryLights));
    r.U32(224, 1); // cull groups
    r.U32(228, 2); // reflection probes
    r.U32(232, ZW_FOLLOWS);
    r.U32(236, ZW_FOLLOWS);
    r.U32(240, static_cast<uint32_t>(n));
    r.U32(244, ZW_FOLLOWS);
    r.U32(248, ZW_FOLLOWS);
    r.U32(252, ZW_FOLLOWS);
    r.U32(256, 16);
    r.U32(260, ZW_FOLLOWS);
    r.U32(264, 1); // lightmaps
    r.U32(268, ZW_FOLLOWS);
    r.U8(272, 1);
    for (int k = 0; k < 3; ++k)
    {
        r.U16(280 + 2 * k, g.gridMins[k]);
        r.U16(286 + 2 * k, g.gridMaxs[k]);
    }
    r.U32(292, g.rowAxis);
    r.U32(296, 2);
    r.U32(300, ZW_FOLLOWS);
    r.U32(304, 5);
    r.U32(308, ZW_FOLLOWS);
    r.U32(312, 2);
    r.U32(316, ZW_FOLLOWS);
    r.U32(320, 1);
    r.U32(324, ZW_FOLLOWS);
    r.U32(328, ZW_FOLLOWS);
    r.U32(332, ZW_FOLLOWS);
    r.U32(336, 1); // models
    r.U32(340, ZW_FOLLOWS);
    r.U32(368, 0xC0FFEE); // checksum
    r.U32(372, 1);
    r.U32(376, ZW_FOLLOWS);
    r.U32(384, g.sunSprite ? ZW_FOLLOWS : ZW_NULL);
    r.U32(388, g.sunFlare ? ZW_FOLLOWS : ZW_NULL);
    r.U32(540, g.outdoorImage ? ZW_FOLLOWS : ZW_NULL);
    const uint32_t counts[][2] = {{580, 1}, {584, 2}, {588, 1}, {616, 1}, {620, 1},
                                  {684, 1}, {688, 1}, {692, 1}, {696, 1}};
    for (const auto &c : counts)
        r.U32(c[0], c[1]);
    // Three runs of neighbouring pointers, set together: 9 from 544, 14 from 624 and 8 from 700.
    // Each one needs its object or runtime bracket below, including those whose array turns out
    // empty.
    for (int at = 544; at <= 576; at += 4)
        r.U32(static_cast<size_t>(at), ZW_FOLLOWS);
    for (int at = 624; at <= 676; at += 4)
        r.U32(static_cast<size_t>(at), ZW_FOLLOWS);
    for (int at = 700; at <= 728; at += 4)
        r.U32(static_cast<size_t>(at), ZW_FOLLOWS);
    Bytes(r.bytes.data(), r.bytes.size());
    Push(ZW_VIRTUAL);
    Text(g.name);
    Text("mp_test");
    ZwRecord indices(12);
    for (int k = 0; k < 6; ++k)
        indices.U16(2 * k, static_cast<uint16_t>(k + 1));
    ZwPlace(*this, indices, 2);
    ZwRecord sky(4);
    sky.U32(0, 1);
    ZwPlace(*this, sky, 4);
    if (g.skyImage)
        Image(*g.skyImage);
    ZwRecord light(64);
    light.U8(0, 1);
    light.U32(60, g.sunDef ? ZW_FOLLOWS : ZW_NULL);
    ZwPlace(*this, light, 4);
    if (g.sunDef)
        LightDef(*g.sunDef);
    ZwRecord probes(32);
    probes.F32(16, 64);
    ZwPlace(*this, probes, 4);
    ZwRuntime(*this, 4, 2 * 4);
    ZwRecord planes(40);
    planes.F32(12, 10);
    planes.F32(32, 11);
    ZwPlace(*this, planes, 4);
    ZwRecord nodes(6);
    nodes.U16(0, 3);
    ZwPlace(*this, nodes, 2);
    ZwRuntime(*this, 4, static_cast<uint64_t>(n) * 1024);
    Align(4);
    // The start of the cell array, taken after Align. The portal of cell 0 is stored as an offset
    // to cell 1, 56 bytes further on.
    const uint32_t cells = pos[cur];
    for (int k = 0; k < n; ++k)
    {
        const ZwRecord cell = ZwCell(static_cast<float>(k), k < 2);
        Bytes(cell.bytes.data(), cell.bytes.size());
    }
    // The first two cells have arrays and cover both portal forms: cell 0 refers to a cell already
    // in the array, cell 1 brings one inline. Further cells have only their probe index.
    for (int k = 0; k < n; ++k)
        ZwCellObjects(*this, k < 2, k == 0 ? Enc(ZW_VIRTUAL, cells + 56) : ZW_FOLLOWS, k);
    ZwRecord pair(8);
    ZwPlace(*this, pair, 4);
    // The light grid: rows, raw rows, entries, colours.
    const int rows = g.gridMaxs[g.rowAxis % 3] - g.gridMins[g.rowAxis % 3] + 1;
    // One 16-bit start per row along the row axis, both bounds included: bounds of 3 and 7 give 5
    // rows and 10 bytes. Reversed bounds give no rows and an empty record.
    ZwRecord rowStarts(2u * static_cast<size_t>(rows > 0 ? rows : 0));
    for (int k = 0; k < rows; ++k)
        rowStarts.U16(2u * k, static_cast<uint16_t>(100 + k));
    ZwPlace(*this, rowStarts, 2);
    ZwRecord raw(5);
    raw.U8(4, 0x5A);
    ZwPlace(*this, raw, 1);
    ZwRecord entries(8);
    entries.U16(4, 1);
    ZwPlace(*this, entries, 4);
    ZwRecord colors(168);
    colors.U8(167, 0x77);
    ZwPlace(*this, colors, 4);
    ZwRuntime(*this, 4, 4);
    ZwRuntime(*this, 4, 4);
    ZwRecord models(56);
    models.F32(24, 128);
    ZwPlace(*this, models, 4);
    ZwRecord memory(8);
    memory.U32(0, g.surfaceMaterial ? ZW_FOLLOWS : ZW_NULL);
    memory.U32(4, 4096);
    ZwPlace(*this, memory, 4);
    if (g.surfaceMaterial)
        Material(*g.surfaceMaterial);
    // 44 bytes per vertex. The count in the record at 48 is the same vertexCount, and each vertex
    // begins with its own number plus a half.
    ZwRecord vertices(44u * g.vertexCount);
    for (uint32_t k = 0; k < g.vertexCount; ++k)
        vertices.F32(44u * k, static_cast<float>(k) + 0.5f);
    ZwPlace(*this, vertices, 4);
    const std::string layer(g.layerBytes, '\x3C');
    Bytes(layer.data(), layer.size());
    // The sun's materials at 384 and 388, then the outdoor image at 540.
    if (g.sunSprite)
        Material(*g.sunSprite);
    if (g.sunFlare)
        Material(*g.sunFlare);
    if (g.outdoorImage)
        Image(*g.outdoorImage);
    // A bit matrix of cells against cells: each row is rounded up to whole 32-bit words. 33 cells
    // need 2 words per row, so 33 * 2 * 4 = 264 bytes. The 64-bit arithmetic keeps the product
    // from overflowing for large counts.
    ZwRuntime(*this, 4, (static_cast<uint64_t>(n + 31) >> 5) * n * 4);
    ZwRuntime(*this, 4, 6);
    ZwRuntime(*this, 4, 4);
    ZwRuntime(*this, 4, 16384u * static_cast<uint64_t>(d));
    ZwRuntime(*this, 4, 4u * static_cast<uint64_t>(d));
    ZwRuntime(*this, 4, 4u * static_cast<uint64_t>(d));
    ZwRuntime(*this, 1, 1);
    Align(4);
    // The shadow arrays have one element for each primary light, sun lights included, unlike the
    // runtime arrays just above, which use d.
    const uint32_t shadows = static_cast<uint32_t>(g.primaryLights);
    for (uint32_t k = 0; k < shadows; ++k)
    {
        ZwRecord geom(12);
        geom.U16(0, 1);
        geom.U16(2, 1);
        geom.U32(4, ZW_FOLLOWS);
        geom.U32(8, ZW_FOLLOWS);
        Bytes(geom.bytes.data(), geom.bytes.size());
    }
    // Each light announced one surface index and one model index. They follow per light, after all
    // the 12-byte records.
    for (uint32_t k = 0; k < shadows; ++k)
    {
        ZwRecord surf(2);
        surf.U16(0, static_cast<uint16_t>(k));
        ZwPlace(*this, surf, 2);
        ZwRecord model(2);
        model.U16(0, static_cast<uint16_t>(10 + k));
        ZwPlace(*this, model, 2);
    }
    Align(4);
    for (uint32_t k = 0; k < shadows; ++k)
    {
        ZwRecord region(8);
        region.U32(0, k == 1 ? 1 : 0);
        region.U32(4, ZW_FOLLOWS);
        Bytes(region.bytes.data(), region.bytes.size());
    }
    // Only region 1 has a hull, but the alignment is made for each region, since an empty hull
    // array still counts as present.
    for (uint32_t k = 0; k < shadows; ++k)
    {
        Align(4);
        if (k != 1)
            continue;
        ZwRecord hull(80);
        hull.U32(72, 2);
        hull.U32(76, ZW_FOLLOWS);
        Bytes(hull.bytes.data(), hull.bytes.size());
        // The two axes of 20 bytes that the hull's count at 72 announces.
        ZwRecord axes(40);
        axes.F32(0, 1);
        ZwPlace(*this, axes, 4);
    }
    for (int k = 0; k < 3; ++k)
        ZwRuntime(*this, 1, 1);
    for (int k = 0; k < 3; ++k)
        ZwRuntime(*this, 1, 2);
    ZwRuntime(*this, 128, 8);
    ZwRecord sorted(6);
    sorted.U16(4, 2);
    ZwPlace(*this, sorted, 2);
    ZwRecord insts(28);
    ZwPlace(*this, insts, 4);
    Align(4);
    for (int k = 0; k < 2; ++k)
    {
        ZwRecord surface(48);
        surface.U32(4, static_cast<uint32_t>(k * 3));
        surface.U32(16, g.surfaceMaterial ? 0xFFFFFFFFu : ZW_NULL);
        surface.U8(20, static_cast<uint8_t>(k));
        Bytes(surface.bytes.data(), surface.bytes.size());
    }
    // Both surfaces name the material placed above as an asset that follows
    // again (a second registration of the same name).
    for (int k = 0; k < 2 && g.surfaceMaterial; ++k)
        Material(*g.surfaceMaterial);
    ZwRecord groups(32);
    ZwPlace(*this, groups, 4);
    ZwRecord draw(76);
    draw.F32(52, 2); // scale
    draw.U32(56, g.staticModel ? ZW_FOLLOWS : ZW_NULL);
    draw.U8(72, 1);
    ZwPlace(*this, draw, 4);
    if (g.staticModel)
        XModel(*g.staticModel);
    ZwRuntime(*this, 4, 2 * 8);
    ZwRuntime(*this, 128, 4);
    ZwRuntime(*this, 4, 4u * static_cast<uint64_t>(n));
    ZwRuntime(*this, 4, 4u * static_cast<uint64_t>(n));
    // Six runtime arrays of the same size and alignment close the world. They add nothing to the
    // stream, but without them the size of the runtime block would come out too small.
    for (int k = 0; k < 6; ++k)
        ZwRuntime(*this, 16, 32);
    EndAssetRecord();
}
