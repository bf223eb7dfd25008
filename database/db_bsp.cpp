// BSP file access and primary lights.
//
// Stored format (little-endian):
//
//   offset  size  field
//   0       4     magic "IBSP"
//   4       4     u32 version, 6 to 22
//
// Versions 6 to 18: at offset 8 a fixed table of Com_BspTableLumpCount(version)
// entries {u32 length, u32 offset from the file start}, indexed by lump number.
//
// Versions 19 to 22: at offset 8 a u32 lump count n, then n entries
// {u32 lump number, u32 length}; the lump data follow the directory (from
// 12 + 8n) in directory order, each padded with zeros to a multiple of 4.
//
// Every offset and length is checked in 64-bit arithmetic against the file
// size, so no sum of stored values can wrap.
#include "database/db_bsp.h"

#include "database/db_registry.h"
#include "database/fs.h"
#include "universal/com_checksum.h"
#include "universal/com_error.h"
#include "universal/com_memory.h"
#include "universal/com_string.h"
#include "win32/sys_main.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace
{

// The loaded file and the malloc'd buffer behind it. Bsp_Install fills it after the header check
// and Com_UnloadBsp frees it. Null data means no BSP is loaded, and the lump functions test for
// that. Lump pointers handed out point straight into this buffer.
BspFileView s_bsp;
// The current map's lights and name, held by value. The arrays it points to belong to the hunk or
// to a zone, so clearing it frees nothing.
CommonMapData s_comWorld;

constexpr int BSP_HEADER_SIZE = 8;
constexpr int BSP_DIRECTORY_HEADER_SIZE = 12;
constexpr int BSP_ENTRY_SIZE = 8;

// Primary-light records of lump 43.
constexpr int PRIMARY_LIGHT_SIZE_V15 = 96;  // versions 15 and 16
constexpr int PRIMARY_LIGHT_SIZE_V17 = 128; // versions 17 to 22
// The name runs from here to the end of the record: 96 - 56 = 40 bytes in the older record, 128 -
// 64 = 64 bytes in the newer one.
constexpr int PRIMARY_LIGHT_NAME_OFFSET_V15 = 56;
constexpr int PRIMARY_LIGHT_NAME_OFFSET_V17 = 64;

// Assembled byte by byte, so p needs no alignment and the host's byte order does not matter. The
// casts come before the shifts because a byte promoted to int could overflow when shifted by 24.
uint32_t ReadU32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

float ReadF32(const uint8_t *p)
{
    const uint32_t bits = ReadU32(p);
    float f;
    // Copies the bits rather than casting the pointer, which would break the aliasing rules.
    memcpy(&f, &bits, sizeof(f));
    return f;
}

void WriteU32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Rounds up to a multiple of 4: 5 gives 8, 8 stays 8, 0 stays 0. The result is 64-bit because a
// length close to 2^32 would wrap to a small number in 32 bits.
uint64_t PaddedLength(uint32_t length)
{
    return (static_cast<uint64_t>(length) + 3) & ~static_cast<uint64_t>(3);
}

// The header checks shared by the file and the buffer paths; false when the
// bytes are not a BSP file this program reads.
bool Bsp_HeaderValid(const uint8_t *data, int size, uint32_t *version)
{
    if (size < BSP_HEADER_SIZE || memcmp(data, "IBSP", 4) != 0)
        return false;
    *version = ReadU32(data + 4);
    if (*version < BSP_MIN_VERSION || *version > BSP_MAX_VERSION)
        return false;
    // Bytes the header and the lump table or directory take. Version 18 needs 8 + 8 * 47 = 384; a
    // version 22 file with 3 lumps needs 12 + 8 * 3 = 36. Later code reads entries without
    // checking again, relying on this test. Where the lumps themselves end is not tested here but
    // when they are fetched.
    uint64_t needed;
    if (*version <= BSP_LAST_TABLE_VERSION)
        needed = BSP_HEADER_SIZE + static_cast<uint64_t>(BSP_ENTRY_SIZE) * Com_BspTableLumpCount(*version);
    else
    {
        // The lump count at offset 8 lies beyond the 8 bytes checked so far.
        if (size < BSP_DIRECTORY_HEADER_SIZE)
            return false;
        needed = BSP_DIRECTORY_HEADER_SIZE + static_cast<uint64_t>(BSP_ENTRY_SIZE) * ReadU32(data + 8);
    }
    return needed <= static_cast<uint64_t>(size);
}

// Takes ownership of data, which must come from malloc: it is freed here when rejected, otherwise
// by Com_UnloadBsp.
void Bsp_Install(const char *name, uint8_t *data, int size)
{
    uint32_t version = 0;
    if (!Bsp_HeaderValid(data, size, &version))
    {
        free(data);
        Com_Error(ERR_DROP, "EXE_ERR_WRONG_MAP_VERSION_NUM\x15%s", name);
    }
    // Comes after the check, so a rejected file leaves the previously loaded one in place.
    Com_UnloadBsp();
    s_bsp.data = data;
    s_bsp.size = size;
    s_bsp.version = version;
    // The checksum covers the whole file, header included.
    s_bsp.checksum = Crc32_Update(0, data, static_cast<size_t>(size));
    I_strncpyz(s_bsp.name, sizeof(s_bsp.name), name);
}

// Finds a lump: its offset and length, false when absent.
bool Bsp_FindLump(int lumpNumber, uint64_t *offset, uint32_t *length)
{
    if (!s_bsp.data || lumpNumber < 0)
        return false;
    const uint8_t *data = s_bsp.data;
    if (s_bsp.version <= BSP_LAST_TABLE_VERSION)
    {
        if (lumpNumber >= Com_BspTableLumpCount(s_bsp.version))
            return false;
        // Table entries store length first, then offset. An unused entry is still reported as
        // found, with length 0; Com_BspLumpBytes treats that as absent.
        const uint8_t *entry = data + BSP_HEADER_SIZE + BSP_ENTRY_SIZE * lumpNumber;
        *length = ReadU32(entry);
        *offset = ReadU32(entry + 4);
        return true;
    }
    const uint32_t count = ReadU32(data + 8);
    // The directory stores no offsets, so a lump's place is the sum of the padded lengths before
    // it. With two lumps of 5 and 8 bytes the first starts at 12 + 8 * 2 = 28 and the second at 28
    // + 8 = 36. If a number occurs twice, the first entry wins. The result may lie past the file's
    // end; the caller has to check it.
    uint64_t position = BSP_DIRECTORY_HEADER_SIZE + static_cast<uint64_t>(BSP_ENTRY_SIZE) * count;
    for (uint32_t i = 0; i < count; i++)
    {
        const uint8_t *entry = data + BSP_DIRECTORY_HEADER_SIZE + BSP_ENTRY_SIZE * static_cast<uint64_t>(i);
        const uint32_t lumpLength = ReadU32(entry + 4);
        if (ReadU32(entry) == static_cast<uint32_t>(lumpNumber))
        {
            *offset = position;
            *length = lumpLength;
            return true;
        }
        position += PaddedLength(lumpLength);
    }
    return false;
}

} // namespace

// Gives 0 for versions outside 6 to 18, which have no fixed table. Both the header check and the
// lump lookup use these counts, so a wrong one would let entries be read from lump data.
int Com_BspTableLumpCount(uint32_t version)
{
    if (version < 6)
        return 0;
    if (version <= 7)
        return 41;
    if (version == 8)
        return 42;
    if (version <= 12)
        return 43;
    if (version <= 15)
        return 44;
    if (version <= 17)
        return 46;
    if (version == 18)
        return 47;
    return 0;
}

// The pointer stays the same for the whole run, but what it shows changes with each load and
// unload.
const BspFileView *Com_GetBspView()
{
    return &s_bsp;
}

bool Com_IsBspLoaded()
{
    return s_bsp.data != nullptr;
}

uint32_t Com_BspVersion()
{
    return s_bsp.version;
}

void Com_ReadBspFile(const char *name)
{
    int handle = 0;
    const int length = FS_FOpenFileRead(name, &handle);
    if (length < 0 || !handle)
        Com_Error(ERR_DROP, "EXE_ERR_COULDNT_LOAD\x15%s", name);
    // An empty file still gets one byte, since malloc(0) may return null and would then pass for
    // lack of memory. The header check rejects the empty file afterwards.
    uint8_t *data = static_cast<uint8_t *>(malloc(length > 0 ? static_cast<size_t>(length) : 1));
    if (!data)
        Sys_OutOfMemoryExit(__FILE__, __LINE__);
    const int read = length > 0 ? FS_Read(data, length, handle) : 0;
    // Closed before the read count is tested, so a short read does not leave the handle open.
    FS_CloseFileHandle(handle);
    if (read != length)
    {
        free(data);
        Com_Error(ERR_DROP, "EXE_ERR_COULDNT_LOAD\x15%s", name);
    }
    Bsp_Install(name, data, length);
}

// Works on a private copy, so the caller keeps its bytes and may release them on return. A
// negative size counts as empty and fails the header check.
void Com_ReadBspFromBuffer(const char *name, const void *bytes, int size)
{
    if (size < 0)
        size = 0;
    uint8_t *data = static_cast<uint8_t *>(malloc(size > 0 ? static_cast<size_t>(size) : 1));
    if (!data)
        Sys_OutOfMemoryExit(__FILE__, __LINE__);
    if (size > 0)
        memcpy(data, bytes, static_cast<size_t>(size));
    Bsp_Install(name, data, size);
}

// Invalidates all pointers obtained from Com_BspLumpBytes and Com_BspLumpElements. Calling it with
// nothing loaded does no harm, as free accepts null.
void Com_UnloadBsp()
{
    free(s_bsp.data);
    s_bsp = BspFileView{};
}

// Returns a pointer into the loaded file, valid until the next load or unload, or null with length
// 0 when the lump is absent or empty. In versions 19 and up lumps start at multiples of 4 from the
// file start; a table version's offset is taken as stored and may be unaligned.
const void *Com_BspLumpBytes(int lumpNumber, int *length)
{
    uint64_t offset = 0;
    uint32_t lumpLength = 0;
    *length = 0;
    if (!Bsp_FindLump(lumpNumber, &offset, &lumpLength) || lumpLength == 0)
        return nullptr;
    // Passing this test also means the length is no larger than the int file size, so the cast
    // below cannot overflow.
    if (offset + lumpLength > static_cast<uint64_t>(s_bsp.size))
        Com_Error(ERR_DROP, "\x15LoadMap: lump %i extends past end of file", lumpNumber);
    *length = static_cast<int>(lumpLength);
    return s_bsp.data + offset;
}

const void *Com_BspLumpElements(int lumpNumber, int elementSize, int *count)
{
    int length = 0;
    const void *bytes = Com_BspLumpBytes(lumpNumber, &length);
    *count = 0;
    if (!bytes)
        return nullptr;
    // With 128-byte elements, 256 bytes give a count of 2, while 300 bytes leave 44 over and raise
    // the error.
    if (elementSize <= 0 || length % elementSize != 0)
        Com_Error(ERR_DROP, "\x15LoadMap: lump %i has funny size", lumpNumber);
    *count = length / elementSize;
    return bytes;
}

// Rewrites the loaded file on disk with data as its LUMP_REFLECTION_PROBES lump and then unloads
// it, so a caller that needs the BSP again must reload it. A length of 0 removes the lump. Does
// nothing when no BSP is loaded.
void Com_SaveBspLump(const void *data, int length)
{
    if (!s_bsp.data)
        return;
    if (s_bsp.version <= BSP_LAST_TABLE_VERSION)
        Com_Error(ERR_DROP, "\x15" "Com_SaveBspLump: %s has no lump directory", s_bsp.name);

    // The new directory: every lump but the replaced one, then the new data in
    // its place (or appended when the file had none).
    struct Piece
    {
        uint32_t number;
        uint32_t length;
        // Borrowed: points into the loaded file or at the caller's data, so both must live until
        // the last write.
        const uint8_t *bytes;
    };
    const uint32_t oldCount = ReadU32(s_bsp.data + 8);
    // Freed by the unwind too: opening the file may raise an error.
    std::vector<Piece> pieces(static_cast<size_t>(oldCount) + 1);
    uint32_t count = 0;
    bool replaced = false;
    uint64_t position = BSP_DIRECTORY_HEADER_SIZE + static_cast<uint64_t>(BSP_ENTRY_SIZE) * oldCount;
    for (uint32_t i = 0; i < oldCount; i++)
    {
        const uint8_t *entry = s_bsp.data + BSP_DIRECTORY_HEADER_SIZE + BSP_ENTRY_SIZE * static_cast<uint64_t>(i);
        const uint32_t number = ReadU32(entry);
        const uint32_t lumpLength = ReadU32(entry + 4);
        if (position + lumpLength > static_cast<uint64_t>(s_bsp.size))
            Com_Error(ERR_DROP, "\x15LoadMap: lump %i extends past end of file", static_cast<int>(number));
        const uint8_t *bytes = s_bsp.data + position;
        // Advances by the old length before the replacement test, because the lumps that follow
        // are found by their place in the old file.
        position += PaddedLength(lumpLength);
        if (number == LUMP_REFLECTION_PROBES)
        {
            // The first entry of this number takes the new data; further ones are dropped, as are
            // all of them when length is 0.
            if (replaced || length == 0)
                continue;
            replaced = true;
            pieces[count++] = {number, static_cast<uint32_t>(length), static_cast<const uint8_t *>(data)};
            continue;
        }
        pieces[count++] = {number, lumpLength, bytes};
    }
    if (!replaced && length != 0)
        pieces[count++] = {LUMP_REFLECTION_PROBES, static_cast<uint32_t>(length), static_cast<const uint8_t *>(data)};

    char name[BSP_NAME_SIZE];
    I_strncpyz(name, sizeof(name), s_bsp.name);
    // Opened after all old lumps have passed their bounds check, so a damaged directory raises its
    // error before the file on disk is touched.
    const int handle = FS_FOpenFileOverWrite(name);
    if (!handle)
        Com_Error(ERR_DROP, "Failed to open file %s for writing", name);
    uint8_t header[BSP_DIRECTORY_HEADER_SIZE];
    memcpy(header, "IBSP", 4);
    WriteU32(header + 4, s_bsp.version);
    WriteU32(header + 8, count);
    FS_WriteToHandle(header, sizeof(header), handle);
    for (uint32_t i = 0; i < count; i++)
    {
        uint8_t entry[BSP_ENTRY_SIZE];
        WriteU32(entry, pieces[i].number);
        WriteU32(entry + 4, pieces[i].length);
        FS_WriteToHandle(entry, sizeof(entry), handle);
    }
    static const uint8_t zeros[4] = {};
    // Data must go out in the same order as the entries above, since a reader derives each lump's
    // position from that order.
    for (uint32_t i = 0; i < count; i++)
    {
        if (pieces[i].length)
            FS_WriteToHandle(pieces[i].bytes, static_cast<int>(pieces[i].length), handle);
        // Between 0 and 3 bytes: a 5-byte lump is followed by 3 zeros.
        const int pad = static_cast<int>(PaddedLength(pieces[i].length) - pieces[i].length);
        if (pad)
            FS_WriteToHandle(zeros, pad, handle);
    }
    FS_CloseFileHandle(handle);
    // Must come last, as the pieces written above point into this buffer.
    Com_UnloadBsp();
}

// ---------------------------------------------------------------------------
// Primary lights

float Com_CosOfAngleSum(float cosA, float cosB)
{
    // cos(a + b) = cos a cos b - sin a sin b, with each sine taken as a non-negative root, so both
    // angles must lie within 0 to 180 degrees. For 0.5 and 0.5 (60 degrees each) it gives 0.25 -
    // 0.75 = -0.5, which is 120 degrees. Past a sum of 180 the cosine rises again, so callers
    // first test for cosB <= -cosA.
    return cosA * cosB - std::sqrt((1.0f - cosB * cosB) * (1.0f - cosA * cosA));
}

bool Com_PrimaryLightAffectsPoint(const PrimaryLight *light, const Vec3 point)
{
    Vec3 d;
    Vec3_Subtract(light->origin, point, d);
    const float distSq = Vec3_LengthSq(d);
    // A point exactly at the radius is outside. The negated form also rejects a NaN distance.
    if (!(distSq < light->radius * light->radius))
        return false;
    if (light->type == 3)
        return true;
    // Both values are cosines, so this holds when half angle and rotation together reach 180
    // degrees: the cone can then point anywhere and the radius alone decides.
    if (light->rotationLimit <= -light->cosHalfFovOuter)
        return true;
    // d runs from the point to the light, so a positive t means the point is in front. The cone
    // tests below take dir to be of unit length.
    const float t = Vec3_Dot(d, light->dir);
    // A limit of 1 is the cosine of 0, no rotation, so the cone is used as it is, without rounding
    // from the square roots.
    const float c = light->rotationLimit == 1.0f ? light->cosHalfFovOuter
                                                  : Com_CosOfAngleSum(light->cosHalfFovOuter, light->rotationLimit);
    // A cone of 90 degrees or more: every point in front of the light and
    // those behind it within the cone's angle, the same cone test as below
    // (the point on the light's axis is always inside).
    if (c <= 0.0f)
        return t >= std::sqrt(distSq) * c;
    // Squaring below loses the sign, so points behind the light have to be ruled out first.
    if (t <= 0.0f)
        return false;
    // Compares t / distance with c without a square root. With c = 0.5 and distSq = 100, t = 6 is
    // inside (36 >= 25) and t = 4 is outside (16 < 25).
    return t * t >= distSq * c * c;
}

// The text need not be terminated; length excludes the zero added here.
static char *Com_HunkCopyString(const char *text, size_t length)
{
    char *copy = static_cast<char *>(Hunk_AllocAlign(static_cast<int>(length) + 1, 1));
    memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

// Builds the world from the loaded BSP, with its lights and names on the hunk. The result is
// stored at the very end, so an error on the way leaves the former world as it was.
CommonMapData *Com_LoadWorld(const char *name)
{
    const uint32_t version = s_bsp.version;
    // Versions before 15 have no light records read and get two lights, the second of type 1.
    uint32_t lightCount = 2;
    const uint8_t *records = nullptr;
    int recordSize = 0;
    if (version >= 15)
    {
        recordSize = version <= 16 ? PRIMARY_LIGHT_SIZE_V15 : PRIMARY_LIGHT_SIZE_V17;
        int count = 0;
        records = static_cast<const uint8_t *>(Com_BspLumpElements(LUMP_PRIMARY_LIGHTS, recordSize, &count));
        // An absent lump also ends here, because its count is 0. Past this point records is
        // non-null for versions 15 and up.
        if (count < 2)
            Com_Error(ERR_DROP, "no primary lights in bsp\n");
        lightCount = static_cast<uint32_t>(count);
    }
    PrimaryLight *lights =
        static_cast<PrimaryLight *>(Hunk_AllocAlign(static_cast<int>(sizeof(PrimaryLight) * lightCount), 32));
    if (!records)
        lights[1].type = 1;
    std::unordered_map<std::string_view, const char *> definitions;
    for (uint32_t i = 0; records && i < lightCount; i++)
    {
        const uint8_t *r = records + static_cast<size_t>(recordSize) * i;
        PrimaryLight *light = &lights[i];
        const bool modern = version >= 17;
        light->type = modern ? r[0] : r[3];
        light->canUseShadowMap = modern ? r[1] : 0;
        // Twelve floats fill bytes 4 to 51 in both record forms: colour, direction, origin,
        // radius, then the outer and inner cosines.
        float floats[12];
        for (int f = 0; f < 12; f++)
            floats[f] = ReadF32(r + 4 + 4 * f);
        Vec3_Copy(floats + 0, light->color);
        Vec3_Copy(floats + 3, light->dir);
        Vec3_Copy(floats + 6, light->origin);
        light->radius = floats[9];
        light->cosHalfFovOuter = floats[10];
        light->cosHalfFovInner = floats[11];
        light->exponent = r[52];
        if (modern)
        {
            light->rotationLimit = ReadF32(r + 56);
            light->translationLimit = ReadF32(r + 60);
        }
        else
        {
            // Older records hold no limits: cosine 1 means no rotation, which makes
            // Com_PrimaryLightAffectsPoint use the plain cone.
            light->rotationLimit = 1.0f;
            light->translationLimit = 0.0f;
        }
        light->cosHalfFovExpanded = light->cosHalfFovOuter;

        // Types 0 and 1 get no definition name or cone adjustment.
        if (light->type < 2)
            continue;
        if (modern)
        {
            // The inner cone must be narrower, so have the larger cosine. Otherwise it is placed a
            // quarter of the way from the outer cosine to 1: 0.8 becomes 0.6 + 0.25 = 0.85.
            if (light->cosHalfFovInner <= light->cosHalfFovOuter)
                light->cosHalfFovInner = light->cosHalfFovOuter * 0.75f + 0.25f;
            // The cone widened by the allowed rotation. Outer 0.5 with limit 0.5 gives -0.5; with
            // limit -0.5 the angles reach 180 degrees and the result is -1, the full sphere.
            if (light->rotationLimit == 1.0f)
                light->cosHalfFovExpanded = light->cosHalfFovOuter;
            else if (light->rotationLimit <= -light->cosHalfFovOuter)
                light->cosHalfFovExpanded = -1.0f;
            else
                light->cosHalfFovExpanded = Com_CosOfAngleSum(light->cosHalfFovOuter, light->rotationLimit);
        }
        // The name is bounded by its record: an unterminated one ends there.
        const int nameOffset = modern ? PRIMARY_LIGHT_NAME_OFFSET_V17 : PRIMARY_LIGHT_NAME_OFFSET_V15;
        const char *text = reinterpret_cast<const char *>(r + nameOffset);
        const size_t length = strnlen(text, static_cast<size_t>(recordSize - nameOffset));
        // Lights of one definition share its text; looked up by name, so that
        // a level of many lights loads in linear time.
        const std::string_view key(text, length);
        const auto known = definitions.find(key);
        if (known != definitions.end())
        {
            light->defName = known->second;
            continue;
        }
        light->defName = Com_HunkCopyString(text, length);
        // The key views the hunk copy, which outlives the map.
        definitions.emplace(std::string_view(light->defName, length), light->defName);
    }
    s_comWorld.name = Com_HunkCopyString(name, strlen(name));
    s_comWorld.isInUse = 1;
    s_comWorld.primaryLightCount = lightCount;
    s_comWorld.primaryLights = lights;
    return &s_comWorld;
}

CommonMapData *Com_GetWorld(const char *name)
{
    return static_cast<CommonMapData *>(DB_ResolveAssetHeader(ASSET_TYPE_COMWORLD, name).data);
}

CommonMapData *Com_GetCommonMapData()
{
    return &s_comWorld;
}

// Takes the world from a loaded zone instead of a BSP. The copy is shallow: lights and name stay
// in the zone's memory, so Com_UnloadWorld has to run before that memory is reused. An unavailable
// asset leaves the world empty.
void Com_UseZoneWorld(const char *name)
{
    s_comWorld = CommonMapData{};
    if (DB_IsAssetUnavailable(ASSET_TYPE_COMWORLD, name))
        return;
    if (const CommonMapData *zone = Com_GetWorld(name))
        s_comWorld = *zone;
    // A damaged zone may count lights it does not hold.
    if (!s_comWorld.primaryLights)
        s_comWorld.primaryLightCount = 0;
}

void Com_UnloadWorld()
{
    s_comWorld = CommonMapData{};
}
