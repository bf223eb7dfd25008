// Model files and the model cache.
//
// "xmodel/%s" (stored format, version 25, little-endian, packed):
//   u16 version | u8 flags | 6 floats (the 4th is the radius) | preset name
//   4 x {float distance (0 = unlimited), LOD name ("" = absent)}
//   s32 collision LOD | u32 collision surfaces, each {u32 triangles,
//   triangles (12 floats), mins[3], maxs[3], s32 bone, contents, flags}
//   per present LOD: u16 surface count, that many material names
//   per bone of the skeleton: hit-box mins[3], maxs[3]
// "xmodelparts/%s" (version 25):
//   u16 version | s16 non-root bones N | s16 root bones R
//   per non-root bone: u8 parent, trans[3] floats, s16 x, y, z
//   N + R bone names | N + R class bytes | u8 (0: all translations zero)
// "xmodelsurfs/%s" (version 25): u16 version | s16 surface count | surfaces
//   (the renderer's surface reader)
// "xmodelpieces/%s" (version 1): u16 version | s16 count | per piece a
//   name (below 64 characters) and offset[3] floats
#include "animation/xmodel.h"

#include "animation/xfile_reader.h"
#include "collision/cm_physcollmap.h"
#include "database/db_registry.h"
#include "database/fs.h"
#include "physics/phys_preset.h"
#include "renderer/device/r_material.h"
#include "renderer/scene/r_model_surface.h"
#include "universal/com_math.h"
#include "universal/com_held_strings.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Material names are formatted into a buffer of this size ("mc/" + name).
constexpr int XMODEL_MATERIAL_NAME_SIZE = 256;
// The material type of model materials.
constexpr int XMODEL_MATERIAL_TYPE = 8;

// The allocator XModel_GetAsset and the pieces loader pass down; every block starts on a 32-byte
// boundary.
void *XModel_AllocHunk(int size)
{
    return Hunk_AllocAlign(size, 32);
}

// ---------------------------------------------------------------------------
// Poses

int16_t XModel_RebuildQuatW(int x, int y, int z)
{
    // The four parts of a unit quaternion have squares that sum to 1, and 32767 stands for 1.0
    // here, so w is the root of what x, y and z leave over. For x = 16384 and y = z = 0 that is
    // sqrt(805240833), about 28376.8, stored as 28377. The sum is 64-bit because three squares of
    // -32768 would overflow 32 bits.
    const int64_t arg = 32767LL * 32767LL - static_cast<int64_t>(x) * x - static_cast<int64_t>(y) * y -
                        static_cast<int64_t>(z) * z;
    // Rounded parts can add up to slightly more than one. Without this test the root of a negative
    // number would be a NaN.
    if (arg <= 0)
        return 0;
    return static_cast<int16_t>(std::floor(std::sqrt(static_cast<double>(arg)) + 0.5));
}

// The pose of a root bone before any animation: no rotation and no offset.
// XModel_BuildBaseMatrices starts its chains from it and XModel_MakeDefault uses it for its single
// bone.
void BoneMatrix_SetRootIdentity(BoneMatrix *out)
{
    out->quat[0] = out->quat[1] = out->quat[2] = 0.0f;
    out->quat[3] = 1.0f;
    out->trans[0] = out->trans[1] = out->trans[2] = 0.0f;
    out->transWeight = 2.0f;
}

// ---------------------------------------------------------------------------
// Shared file steps

// How one file kind names itself in its messages.
struct XModelFileKind
{
    const char *folder;      // path prefix
    const char *missingName; // in "not found" and "has 0 length"
    const char *kindName;    // in "out of date" and "is corrupt"
    int version;
};

static const XModelFileKind XMODEL_FILE = {"xmodel", "xmodel", "xmodel", XMODEL_VERSION};
static const XModelFileKind XMODEL_PARTS_FILE = {"xmodelparts", "xmodelparts", "xmodelparts", XMODEL_VERSION};
// The one kind whose two message names differ, which is why the struct holds both.
static const XModelFileKind XMODEL_SURFS_FILE = {"xmodelsurfs", "xmodelsurf", "xmodelsurfs", XMODEL_VERSION};
static const XModelFileKind XMODEL_PIECES_FILE = {"xmodelpieces", "xmodelpieces", "xmodelpieces",
                                                  XMODEL_PIECES_VERSION};

// Reads "<folder>/<name>"; the length, or -1 after the message (the buffer,
// when one is given back, is the caller's to release).
static int XModel_ReadFile(const XModelFileKind &kind, const char *name, void **buffer)
{
    *buffer = nullptr;
    char path[XMODEL_MAX_PATH];
    // A negative result means the joined path did not fit its buffer, so no file is looked up
    // under a cut name.
    if (I_FormatToBuffer(path, sizeof(path), "%s/%s", kind.folder, name) < 0)
    {
        Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: filename '%s' too long\n", path);
        return -1;
    }
    const int size = FS_ReadFile(path, buffer);
    if (size < 0)
    {
        Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: %s '%s' not found\n", kind.missingName, name);
        *buffer = nullptr;
        return -1;
    }
    // An empty file still came with a buffer, so it is given back here; the caller sees -1 and no
    // buffer, the same as for a file that was not found.
    if (size == 0)
    {
        Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: %s '%s' has 0 length\n", kind.missingName, name);
        FS_ReleaseFileBuffer(*buffer);
        *buffer = nullptr;
        return -1;
    }
    return size;
}

// Starts a reader over a file's bytes; false after the message when the
// version differs (or the bytes cannot hold one).
static bool XModel_StartReader(const XModelFileKind &kind, const char *name, const void *data, int size,
                               XFileReader *reader)
{
    XFile_InitReader(reader, data, size);
    // The version is the first field of all four kinds, so the reader is left at the first field
    // that belongs to the kind.
    const int version = XFile_ReadU16(reader);
    // Tested before the version, because a failed read answers 0 and a one-byte file would
    // otherwise be reported as out of date with version 0.
    if (!XFile_Ok(reader))
    {
        Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: %s '%s' is corrupt\n", kind.kindName, name);
        return false;
    }
    if (version != kind.version)
    {
        Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: %s '%s' out of date (version %d, expecting %d).\n",
                              kind.kindName, name, version, kind.version);
        return false;
    }
    return true;
}

// Reads a file of the kind and hands its bytes to parse (data, size); the
// buffer is released after. None when the file could not be read.
template <typename Parse>
static auto XModel_LoadFileWith(const XModelFileKind &kind, const char *name, Parse parse)
    -> decltype(parse(nullptr, 0))
{
    void *buffer;
    const int size = XModel_ReadFile(kind, name, &buffer);
    // The parse step runs on one or more bytes only, and it must return a pointer type so that
    // none can stand for failure. Texts it reads point into this buffer, which goes away just
    // below: whatever the result keeps must be copied, interned or looked up before parse returns.
    auto result = size > 0 ? parse(buffer, size) : nullptr;
    if (buffer)
        FS_ReleaseFileBuffer(buffer);
    return result;
}

static void XModel_PrintCorrupt(const XModelFileKind &kind, const char *name)
{
    Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: %s '%s' is corrupt\n", kind.kindName, name);
}

// ---------------------------------------------------------------------------
// Skeletons

static void XModel_BuildBaseMatrices(XModelParts *parts)
{
    // Roots come first in the bone order and have no stored pose, so they take the identity.
    for (int b = 0; b < parts->numRootBones; ++b)
        BoneMatrix_SetRootIdentity(&parts->baseMat[b]);
    const int nonRoot = parts->numBones - parts->numRootBones;
    for (int i = 0; i < nonRoot; ++i)
    {
        // The pose arrays have entries for non-root bones only, hence the two indices. With 2
        // roots, entry 1 is bone 3, and a parentList value of 2 there means its parent is bone 1.
        // Going upwards matters: the parent's matrix must be finished before the bone is combined
        // with it.
        const int bone = parts->numRootBones + i;
        const float q[4] = {parts->quats[i * 4] / 32767.0f, parts->quats[i * 4 + 1] / 32767.0f,
                            parts->quats[i * 4 + 2] / 32767.0f, parts->quats[i * 4 + 3] / 32767.0f};
        BoneMatrix_CombineWithParent(&parts->baseMat[bone - parts->parentList[i]], q, &parts->trans[i * 3],
                                     &parts->baseMat[bone]);
    }
}

// Reads and checks the whole file in stack arrays before the first allocation, so a refused file
// takes no hunk memory. Only then are the arrays copied, the derived poses and ancestor sets
// built, and the bone names interned.
static XModelParts *XModel_ParseParts(const char *name, const void *data, int size, HunkAllocator allocator)
{
    XFileReader reader;
    XFileReader *r = &reader;
    if (!XModel_StartReader(XMODEL_PARTS_FILE, name, data, size, r))
        return nullptr;
    const int nonRoot = XFile_ReadS16(r);
    const int roots = XFile_ReadS16(r);
    // Both counts are 16-bit, so their sum fits an int. This limit also bounds the stack arrays
    // below, which are indexed by bone without further tests.
    if (XFile_Ok(r) && nonRoot >= 0 && roots >= 0 && nonRoot + roots > XMODEL_MAX_BONES)
    {
        Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: xmodel '%s' has more than %d bones\n", name,
                              XMODEL_MAX_BONES);
        return nullptr;
    }
    // A non-root bone needs a root before it to hang from.
    if (!XFile_Ok(r) || nonRoot < 0 || roots < 0 || (nonRoot > 0 && roots == 0))
    {
        XModel_PrintCorrupt(XMODEL_PARTS_FILE, name);
        return nullptr;
    }
    const int numBones = nonRoot + roots;
    // The non-root arrays are indexed from 0 at the first bone after the roots; the names and
    // classes further down are indexed by bone number.
    uint8_t parents[XMODEL_MAX_BONES];
    float trans[XMODEL_MAX_BONES * 3];
    int16_t quats[XMODEL_MAX_BONES * 4];
    for (int i = 0; i < nonRoot; ++i)
    {
        const int parent = XFile_ReadU8(r);
        XFile_ReadFiniteFloats(r, &trans[i * 3], 3);
        // Three declarators are evaluated left to right, which keeps the reads in file order; as
        // arguments of one call their order would not be fixed.
        const int x = XFile_ReadS16(r), y = XFile_ReadS16(r), z = XFile_ReadS16(r);
        // Stops before a value from a failed read is judged as a parent. The entries left unset
        // are not used, since the reader stays failed and the test after the last field returns.
        if (!XFile_Ok(r))
            break;
        // The parent must come before the bone: chain walks then always end.
        if (parent >= roots + i)
        {
            Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: xmodelparts '%s' has a bad parent for bone %d\n", name,
                                  roots + i);
            return nullptr;
        }
        // Stored as the distance back to the parent, not its number: with 1 root, entry 2 is bone
        // 3, and parent 1 becomes 2. The test above makes the distance at least 1.
        parents[i] = static_cast<uint8_t>(roots + i - parent);
        quats[i * 4] = static_cast<int16_t>(x);
        quats[i * 4 + 1] = static_cast<int16_t>(y);
        quats[i * 4 + 2] = static_cast<int16_t>(z);
        quats[i * 4 + 3] = XModel_RebuildQuatW(x, y, z);
    }
    // These point into the file's bytes and are interned further down, while the buffer is still
    // there.
    const char *names[XMODEL_MAX_BONES];
    bool longName = false;
    // A name that is too long fails the reader as well, so the names after it come back empty;
    // longName keeps the reason for the message.
    for (int b = 0; b < numBones; ++b)
        names[b] = XFile_ReadName(r, &longName);
    uint8_t classes[XMODEL_MAX_BONES];
    for (int b = 0; b < numBones; ++b)
        classes[b] = XFile_ReadU8(r);
    const int translationsUsed = XFile_ReadU8(r);
    // Has to come before the general test, which would report a long name as mere corruption.
    if (longName)
    {
        Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: xmodelparts '%s' has a name longer than %d characters\n",
                              name, XFILE_MAX_NAME_CHARS);
        return nullptr;
    }
    if (!XFile_Ok(r))
    {
        XModel_PrintCorrupt(XMODEL_PARTS_FILE, name);
        return nullptr;
    }
    // The byte is only compared with the data: a mismatch gives one warning, and the translations
    // are kept as stored.
    if (translationsUsed == 0)
    {
        for (int i = 0; i < nonRoot * 3; ++i)
        {
            if (trans[i] != 0.0f)
            {
                Com_PrintWarningChannel(CON_CHANNEL_ANIM,
                                        "WARNING: xmodelparts '%s' marks its translations zero but stores some\n",
                                        name);
                break;
            }
        }
    }

    // From here on the file is known to be good. The extra byte in most sizes below keeps them
    // above zero when a count is zero: a skeleton of one root and nothing else asks for 1 byte of
    // parentList.
    XModelParts *parts = static_cast<XModelParts *>(allocator(sizeof(XModelParts)));
    parts->numBones = static_cast<uint8_t>(numBones);
    parts->numRootBones = static_cast<uint8_t>(roots);
    parts->boneNames = static_cast<ScrStringId *>(allocator(numBones * 2 + 1));
    parts->parentList = static_cast<uint8_t *>(allocator(nonRoot + 1));
    parts->quats = static_cast<int16_t *>(allocator(nonRoot * 8 + 1));
    parts->trans = static_cast<float *>(allocator(nonRoot * 12 + 1));
    parts->partClassification = static_cast<uint8_t *>(allocator(numBones + 1));
    parts->baseMat = static_cast<BoneMatrix *>(allocator(numBones * static_cast<int>(sizeof(BoneMatrix)) + 1));
    memcpy(parts->parentList, parents, static_cast<size_t>(nonRoot));
    memcpy(parts->quats, quats, static_cast<size_t>(nonRoot) * 8);
    memcpy(parts->trans, trans, static_cast<size_t>(nonRoot) * 12);
    memcpy(parts->partClassification, classes, static_cast<size_t>(numBones));
    // Needs the parent distances, rotations and translations already copied into parts.
    XModel_BuildBaseMatrices(parts);
    // Parents come before their bones, so each bone's set extends its
    // parent's, which is complete by then.
    parts->ancestors = static_cast<PartMask *>(allocator(numBones * static_cast<int>(sizeof(PartMask))));
    // Each set holds the bone itself and every bone above it. With root 0, bone 1 under it and
    // bone 2 under bone 1, the sets are {0}, {0, 1} and {0, 1, 2}.
    for (int b = 0; b < numBones; ++b)
    {
        parts->ancestors[b] = b < roots ? PartMask{} : parts->ancestors[b - parts->parentList[b - roots]];
        PartMask_Set(parts->ancestors[b], b);
    }
    // The names are taken last: an allocation above that runs out of hunk
    // raises its error with nothing held.
    parts->nameCount = static_cast<uint8_t>(numBones);
    // Interns once per bone, so two bones of the same name hold two references, matching the one
    // release per bone in XModel_ReleasePartNames. The ids are stored twice, in boneNames and as
    // bytes in nameIds.
    for (int b = 0; b < numBones; ++b)
    {
        const ScrStringId id = Scr_InternText(names[b]);
        parts->boneNames[b] = id;
        memcpy(&parts->nameIds[b * 2], &id, sizeof(id));
    }
    return parts;
}

// Gives back one reference for each bone counted in nameCount, so it must not run on parts whose
// names are still in use elsewhere.
static void XModel_ReleasePartNames(XModelParts *parts)
{
    for (int b = 0; b < parts->nameCount; ++b)
        Scr_ReleaseString(parts->boneNames[b]);
}

// Skeletons are shared by name: a second model that names the same parts gets the same record and
// takes no further references to the bone names. A failed load is not listed, so the next call
// reads the file again.
XModelParts *XModel_LoadParts(const char *name, HunkAllocator allocator)
{
    if (void *found = Hunk_FindNamedData(Hunk_NamedDataBucket(name), name, XMODEL_DATA_PARTS))
        return static_cast<XModelParts *>(found);
    XModelParts *parts = XModel_LoadFileWith(XMODEL_PARTS_FILE, name, [&](const void *data, int size) {
        return XModel_ParseParts(name, data, size, allocator);
    });
    if (!parts)
    {
        Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: Cannot find xmodelparts '%s'.\n", name);
        return nullptr;
    }
    // Until the hunk lists it, nothing else gives back the names it holds.
    HeldStringsScope<XModelParts> held(XModel_ReleasePartNames, parts);
    Hunk_AddNamedData(name, XMODEL_DATA_PARTS, parts, allocator);
    // The hunk lists the parts now, so the scope must not release their names when it ends.
    held.Keep();
    return parts;
}

// ---------------------------------------------------------------------------
// Surfaces

static XModelSurfs *XModel_ParseSurfaces(const char *name, const void *data, int size, XModel *model,
                                         HunkAllocator allocator, int expectedCount, const char *modelName)
{
    XFileReader reader;
    XFileReader *r = &reader;
    if (!XModel_StartReader(XMODEL_SURFS_FILE, name, data, size, r))
        return nullptr;
    // Read as signed, so a negative count is possible here; the comparison below turns it away,
    // since expectedCount comes from an unsigned 16-bit field.
    const int count = XFile_ReadS16(r);
    if (!XFile_Ok(r))
    {
        XModel_PrintCorrupt(XMODEL_SURFS_FILE, name);
        return nullptr;
    }
    // The model file and the surface file must agree on the count, because XModel_LoadLodSurfaces
    // pairs surface s with the material name s of that level.
    if (count != expectedCount)
    {
        Com_PrintErrorChannel(CON_CHANNEL_ANIM,
                              "ERROR: File conflict (between non-qzd and qzd file) on xmodelsurfs '%s' for xmodel "
                              "'%s'.\nRename the export file to fix.\n",
                              name, modelName);
        return nullptr;
    }
    // The allocator is expected to give zeroed memory: partBits is only added to below and has no
    // starting value set here.
    XModelSurfs *lod = static_cast<XModelSurfs *>(allocator(sizeof(XModelSurfs)));
    lod->numsurfs = count;
    lod->surfs = static_cast<XSurface *>(allocator(count * static_cast<int>(sizeof(XSurface)) + 1));
    // Where each surface starts when the triangles and vertices of the level are laid end to end.
    // Surfaces of 100 and 50 triangles get baseTriIndex 0 and 100.
    int firstTri = 0, firstVert = 0;
    for (int i = 0; i < count; ++i)
    {
        XSurface *surf = &lod->surfs[i];
        if (!R_ReadModelSurface(r, model, surf, allocator))
            break;
        // The running sums must fit their 16-bit fields.
        if (firstTri > 0xFFFF || firstVert > 0xFFFF)
        {
            XFile_Fail(r);
            break;
        }
        surf->baseTriIndex = static_cast<uint16_t>(firstTri);
        surf->baseVertIndex = static_cast<uint16_t>(firstVert);
        // The sums may pass 65535 after the last surface without failing, because only the start
        // of a surface is stored in 16 bits.
        firstTri += surf->triCount;
        firstVert += surf->vertCount;
        // The level's mask is the union of its surfaces' masks, and XModel_LoadLodSurfaces copies
        // it into the model's level.
        for (int w = 0; w < 4; ++w)
            lod->partBits.words[w] |= surf->partBits.words[w];
    }
    if (!XFile_Ok(r))
    {
        XModel_PrintCorrupt(XMODEL_SURFS_FILE, name);
        return nullptr;
    }
    return lod;
}

XModelSurfs *XModel_LoadSurfaces(const char *name, XModel *model, HunkAllocator allocator, int expectedCount,
                                 const char *modelName)
{
    // Surfaces are cached under the level's name and shared between models, so the model argument
    // reaches the surface reader only on the first load.
    if (void *found = Hunk_FindNamedData(Hunk_NamedDataBucket(name), name, XMODEL_DATA_SURFS))
    {
        XModelSurfs *cached = static_cast<XModelSurfs *>(found);
        // A cached file can still be wrong for this model: if it was loaded with 3 surfaces and
        // this model lists 4 materials for the level, the request is refused just as it would be
        // on a fresh read.
        if (cached->numsurfs == expectedCount)
            return cached;
        Com_PrintErrorChannel(CON_CHANNEL_ANIM,
                              "ERROR: File conflict (between non-qzd and qzd file) on xmodelsurfs '%s' for xmodel "
                              "'%s'.\nRename the export file to fix.\n",
                              name, modelName);
        Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: Cannot find 'xmodelsurfs '%s'.\n", name);
        return nullptr;
    }
    XModelSurfs *lod = XModel_LoadFileWith(XMODEL_SURFS_FILE, name, [&](const void *data, int size) {
        return XModel_ParseSurfaces(name, data, size, model, allocator, expectedCount, modelName);
    });
    if (!lod)
    {
        Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: Cannot find 'xmodelsurfs '%s'.\n", name);
        return nullptr;
    }
    // Listed only after a full parse, so a file that failed is read again when it is next asked
    // for.
    Hunk_AddNamedData(name, XMODEL_DATA_SURFS, lod, allocator);
    return lod;
}

// ---------------------------------------------------------------------------
// Models

// What the model file says before the skeleton and surfaces are loaded.
struct XModelFileHead
{
    int flags;
    float floats[6];
    // Points into the file's bytes, like the level names below, so the head must not outlive the
    // parse.
    const char *presetName;
    // Counts the present levels only. The arrays below are packed to match, so an index here need
    // not be the level's place in the file.
    int numLods;
    float lodDist[XMODEL_MAX_LODS];
    const char *lodName[XMODEL_MAX_LODS];
    int lodSurfCount[XMODEL_MAX_LODS];
    int lodMaterialAt[XMODEL_MAX_LODS]; // reader position of the LOD's material names
    int collLod;
};

static bool XModel_HasPrefix(const char *name)
{
    // Case is ignored and both slashes count: "XModel\\crate" has the prefix and "xmodel_crate"
    // does not. The first six characters must match before the seventh is looked at, so a shorter
    // name is not read past its end.
    return I_CompareNoCaseN(name, "xmodel", 6) == 0 && (name[6] == '/' || name[6] == '\\');
}

// Reads the collision surfaces into the model.
static void XModel_ReadCollSurfs(XFileReader *r, XModel *model, HunkAllocator allocator)
{
    const uint32_t count = XFile_ReadU32(r);
    // Each surface takes at least its triangle count, bounds and three words.
    if (!XFile_ExpectEntries(r, count, 4 + 24 + 12))
        return;
    // The check above holds count to a fortieth of the bytes left, so it fits an int.
    model->numCollSurfs = static_cast<int>(count);
    model->collSurfs = static_cast<XModelCollSurf *>(allocator(static_cast<int>(count * sizeof(XModelCollSurf)) + 1));
    // A failure part way leaves numCollSurfs at the full count with surfaces unfilled.
    // XModel_Parse tests the reader before it uses them and drops the model.
    for (uint32_t s = 0; s < count && XFile_Ok(r); ++s)
    {
        XModelCollSurf *surf = &model->collSurfs[s];
        const uint32_t tris = XFile_ReadU32(r);
        // A triangle is 12 floats, 48 bytes, so 1000 triangles need 48000 bytes still to come.
        // Testing first keeps a wild count from sizing the allocation.
        if (!XFile_ExpectEntries(r, tris, 48))
            return;
        surf->numCollTris = static_cast<int>(tris);
        surf->collTris = static_cast<XModelCollTri *>(allocator(static_cast<int>(tris * sizeof(XModelCollTri)) + 1));
        for (uint32_t t = 0; t < tris; ++t)
        {
            XFile_ReadFiniteFloats(r, surf->collTris[t].plane, 4);
            XFile_ReadFiniteFloats(r, surf->collTris[t].svec, 4);
            XFile_ReadFiniteFloats(r, surf->collTris[t].tvec, 4);
        }
        XFile_ReadFiniteFloats(r, surf->mins, 3);
        XFile_ReadFiniteFloats(r, surf->maxs, 3);
        // The box is widened by the margin on both sides, so the stored bounds are larger than the
        // file's.
        for (int i = 0; i < 3; ++i)
        {
            surf->mins[i] -= XMODEL_COLL_SURF_MARGIN;
            surf->maxs[i] += XMODEL_COLL_SURF_MARGIN;
        }
        // Taken as read: the skeleton is not loaded yet, so XModel_Parse checks the bone once it
        // knows how many there are.
        surf->boneIdx = XFile_ReadS32(r);
        surf->contents = XFile_ReadS32(r);
        surf->surfFlags = XFile_ReadS32(r);
        // The model's contents are the union over its collision surfaces, which lets one test of
        // the model speak for all of them.
        model->contents |= surf->contents;
    }
}

// Loads and places the surfaces and materials of every LOD; false after the
// message when a surface file fails.
static bool XModel_LoadLodSurfaces(XModel *model, const XModelFileHead &head, XFileReader *r, const char *name,
                                   HunkAllocator allocator)
{
    // XModel_Parse has already held this sum to XMODEL_MAX_SURFS.
    int total = 0;
    for (int i = 0; i < head.numLods; ++i)
        total += head.lodSurfCount[i];
    model->numsurfs = static_cast<uint8_t>(total);
    model->surfs = static_cast<XSurface *>(allocator(total * static_cast<int>(sizeof(XSurface)) + 1));
    model->materialHandles = static_cast<Material **>(allocator(total * static_cast<int>(sizeof(Material *)) + 1));
    int surfIndex = 0;
    for (int i = 0; i < head.numLods; ++i)
    {
        XModelSurfs *lod = XModel_LoadSurfaces(head.lodName[i], model, allocator, head.lodSurfCount[i], name);
        if (!lod)
            return false;
        XModelLodInfo *info = &model->lodInfo[i];
        // Levels share one surface array and each has a run in it. With levels of 3 and 2 surfaces
        // the runs start at 0 and 3, and surfIndex ends at 5.
        info->surfIndex = static_cast<uint16_t>(surfIndex);
        info->partBits = lod->partBits;
        info->lod = static_cast<uint8_t>(i);
        // Goes back to the material names that XModel_Parse stepped over. The position was saved
        // from a reader that had not failed, and the names were all found once, so reading them
        // again succeeds.
        r->pos = head.lodMaterialAt[i];
        for (int s = 0; s < lod->numsurfs; ++s, ++surfIndex)
        {
            // Copies the surface record alone; the vertices and triangles it points to stay shared
            // with the cached level.
            model->surfs[surfIndex] = lod->surfs[s];
            const char *material = XFile_ReadString(r);
            if (strcmp(material, "$default") == 0)
                material = "$default3d";
            char materialName[XMODEL_MATERIAL_NAME_SIZE];
            I_FormatToBuffer(materialName, sizeof(materialName), "mc/%s", material); // cut to 255 without a word
            // One handle per surface at the same index as the surface, so two surfaces with the
            // same material name have two entries.
            model->materialHandles[surfIndex] = Material_LookupOrLoad(materialName, XMODEL_MATERIAL_TYPE);
            // A single deformed surface in any level sets this for the whole model.
            if (lod->surfs[s].deformed)
                model->lodRampType = 1;
        }
    }
    // Unrotated bounds, taken last because XModel_GetBounds walks the surfaces and the first
    // level's range filled in above.
    const float identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    XModel_GetBounds(model, identity, model->mins, model->maxs);
    return true;
}

// The model once its file is in memory; none after the message.
static XModel *XModel_Parse(const char *name, const void *data, int size, HunkAllocator allocator)
{
    XFileReader reader;
    XFileReader *r = &reader;
    if (!XModel_StartReader(XMODEL_FILE, name, data, size, r))
        return nullptr;
    // The steps below follow the order of the file, with one detour. The level names lead to the
    // skeleton, the skeleton gives the number of hit boxes to read, and only after those does the
    // reader go back for the material names.
    XModelFileHead head = {};
    head.flags = XFile_ReadU8(r);
    XFile_ReadFloats(r, head.floats, 6);
    // The radius sums into every instance's radius: the other five are unused.
    if (!std::isfinite(head.floats[3]))
        XFile_Fail(r);
    head.presetName = XFile_ReadString(r);
    for (int i = 0; i < XMODEL_MAX_LODS; ++i)
    {
        const float dist = XFile_ReadFloat(r);
        // An infinite distance is a level never left; NaN compares with nothing.
        if (std::isnan(dist))
            XFile_Fail(r);
        // Read even for a level that turns out absent, since the reader must move past it. The NaN
        // test above likewise covers absent levels.
        const char *lodName = XFile_ReadString(r);
        if (!lodName[0])
            continue; // absent: the present LODs are taken in order
        // Distances {500, 0, 0, 0} with names {"a", "", "b", ""} give two levels: "a" up to 500
        // and "b" without limit.
        head.lodDist[head.numLods] = dist == 0.0f ? XMODEL_LOD_DISTANCE_UNLIMITED : dist;
        head.lodName[head.numLods] = lodName;
        ++head.numLods;
    }
    head.collLod = XFile_ReadS32(r);

    XModel *model = static_cast<XModel *>(allocator(sizeof(XModel)));
    model->memUsage = static_cast<int>(sizeof(XModel));
    // Leaves a bad count to the reader's state, which is tested once after the material names.
    XModel_ReadCollSurfs(r, model, allocator);
    int totalSurfs = 0;
    for (int i = 0; i < head.numLods; ++i)
    {
        head.lodSurfCount[i] = XFile_ReadU16(r);
        // Remembers where the names start and steps over them, because the materials are loaded
        // much later and on a dedicated server not at all.
        head.lodMaterialAt[i] = r->pos;
        for (int s = 0; s < head.lodSurfCount[i]; ++s)
            XFile_ReadString(r);
        totalSurfs += head.lodSurfCount[i];
    }
    // With no level present there would be no name to load the skeleton by. After a failed read
    // the surface counts are zeros, so this must also come before the count limit means anything.
    if (!XFile_Ok(r) || head.numLods == 0)
    {
        XModel_PrintCorrupt(XMODEL_FILE, name);
        return nullptr;
    }
    if (totalSurfs > XMODEL_MAX_SURFS)
    {
        Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: xmodel '%s' has more than %d surfaces\n", name,
                              XMODEL_MAX_SURFS);
        return nullptr;
    }
    model->numLods = static_cast<int16_t>(head.numLods);
    for (int i = 0; i < head.numLods; ++i)
    {
        model->lodInfo[i].dist = head.lodDist[i];
        model->lodInfo[i].numsurfs = static_cast<uint16_t>(head.lodSurfCount[i]);
    }

    // The skeleton goes by the name of the first present level, and all levels of the model use
    // it.
    XModelParts *parts = XModel_LoadParts(head.lodName[0], allocator);
    if (!parts)
        return nullptr;
    model->numBones = parts->numBones;
    model->numRootBones = parts->numRootBones;
    // Pointers into the shared parts record, not copies: a change made through one model would
    // show in every model with this skeleton.
    model->boneNames = parts->boneNames;
    model->parentList = parts->parentList;
    model->quats = parts->quats;
    model->trans = parts->trans;
    model->partClassification = parts->partClassification;
    model->baseMat = parts->baseMat;
    model->ancestors = parts->ancestors;
    // First point at which the bone count is known, so the collision surfaces' bones are checked
    // here.
    for (int s = 0; s < model->numCollSurfs; ++s)
    {
        const int bone = model->collSurfs[s].boneIdx;
        if (bone < 0 || bone >= model->numBones)
        {
            Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: xmodel '%s' has a collision surface on bad bone %d\n",
                                  name, bone);
            return nullptr;
        }
    }

    // The file does not store how many boxes follow. The count comes from the skeleton, so a
    // skeleton with more bones than the model was written for reads too far and fails.
    model->boneInfo = static_cast<XBoneInfo *>(allocator(model->numBones * static_cast<int>(sizeof(XBoneInfo)) + 1));
    for (int b = 0; b < model->numBones; ++b)
    {
        XBoneInfo *info = &model->boneInfo[b];
        XFile_ReadFiniteFloats(r, info->bounds[0], 3);
        XFile_ReadFiniteFloats(r, info->bounds[1], 3);
        float radiusSq = 0.0f;
        for (int i = 0; i < 3; ++i)
        {
            // The box centre; the radius then reaches from it to a corner. Corners (-2, 0, 0) and
            // (2, 4, 0) give the centre (0, 2, 0) and a squared radius of 4 + 4 + 0 = 8.
            info->offset[i] = (info->bounds[0][i] + info->bounds[1][i]) * 0.5f;
            const float d = info->bounds[1][i] - info->offset[i];
            radiusSq += d * d;
        }
        info->radiusSquared = radiusSq;
        model->memUsage += static_cast<int>(sizeof(XBoneInfo));
    }
    // Tested before the surfaces are loaded, since that step moves the reader's position back.
    if (!XFile_Ok(r))
    {
        XModel_PrintCorrupt(XMODEL_FILE, name);
        return nullptr;
    }

    // A dedicated server skips surfaces, materials and bounds. The levels keep the distances and
    // counts set above, so code that walks a level must test surfs first, as XModel_GetBounds
    // does.
    if (!Dvar_ReadIntByName("dedicated") && !XModel_LoadLodSurfaces(model, head, r, name, allocator))
        return nullptr;

    model->radius = head.floats[3];
    model->collLod = static_cast<int16_t>(head.collLod);
    model->flags = static_cast<uint8_t>(head.flags);
    if (head.presetName[0])
        model->physPreset = Phys_FindOrLoadPreset(head.presetName);
    // The hand-made physics shape of the model, when it has one.
    model->physGeoms = CM_LoadPhysicsCollMap(name, allocator);
    return model;
}

XModel *XModel_Load(const char *name, HunkAllocator allocator)
{
    if (XModel_HasPrefix(name))
    {
        Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: Remove xmodel prefix from model name '%s'\n", name);
        return nullptr;
    }
    return XModel_LoadFileWith(XMODEL_FILE, name,
                               [&](const void *data, int size) { return XModel_Parse(name, data, size, allocator); });
}

// What the triangle query reads of a surface: its vertex lists, their trees,
// and the triangles and vertices those name (it checks the indices itself).
static const char *XModel_CheckSurface(const XSurface &surf)
{
    // Null pointers are accepted where the matching count is zero, here and in the tests below.
    if ((surf.vertCount && !surf.verts) || (surf.triCount && !surf.triIndices))
        return "has a surface without its vertices or triangles";
    if (surf.vertListCount && !surf.vertList)
        return "has a surface without its vertex lists";
    for (uint32_t i = 0; i < surf.vertListCount; ++i)
    {
        // A vertex list may come without a tree; only a tree that claims nodes or leaves must have
        // them.
        const XSurfaceCollisionTree *tree = surf.vertList[i].collisionTree;
        if (tree && ((tree->nodeCount && !tree->nodes) || (tree->leafCount && !tree->leafs)))
            return "has a surface tree without its nodes or leaves";
    }
    return nullptr;
}

static bool XModel_AllFinite(const float *values, int count)
{
    // A count of zero answers true without touching values, so callers may pass a null pointer
    // with it.
    for (int i = 0; i < count; ++i)
    {
        if (!std::isfinite(values[i]))
            return false;
    }
    return true;
}

// Answers null for a good record, or the rest of a sentence that starts with the model's name. The
// order matters: counts and pointers are settled first, because the later loops index through them
// without testing again.
const char *XModel_CheckRecord(const XModel *model)
{
    const int roots = model->numRootBones, nonRoot = model->numBones - model->numRootBones;
    if (model->numBones > XMODEL_MAX_BONES)
        return "has too many bones";
    if (nonRoot < 0)
        return "has more root bones than bones";
    if (model->numBones && (!model->boneNames || !model->baseMat))
        return "has bones without names or base pose";
    if (nonRoot && (!model->parentList || !model->quats || !model->trans))
        return "has bones without parents or pose";
    // The parent must come before the bone: chain walks then always end.
    for (int i = 0; i < nonRoot; ++i)
    {
        // Entries are distances back to the parent. With 1 root, the first non-root bone can only
        // hold 1, and the next 1 or 2; a 0 would make a bone its own parent and a chain walk would
        // not end.
        if (model->parentList[i] < 1 || model->parentList[i] > roots + i)
            return "has a bad parent for a bone";
    }
    if (model->numLods < 0 || model->numLods > XMODEL_MAX_LODS)
        return "has a bad count of levels of detail";
    // A model loaded without its surfaces (a dedicated server's) keeps the
    // levels' counts and no surfaces.
    for (int i = 0; model->surfs && i < model->numLods; ++i)
    {
        // The sum is done as an int, so a start and a count near the 16-bit limit cannot wrap
        // round and pass.
        if (model->lodInfo[i].surfIndex + model->lodInfo[i].numsurfs > model->numsurfs)
            return "has a level of detail past its surfaces";
    }
    for (int s = 0; model->surfs && s < model->numsurfs; ++s)
    {
        if (const char *fault = XModel_CheckSurface(model->surfs[s]))
            return fault;
    }
    if (model->numCollSurfs < 0 || (model->numCollSurfs && !model->collSurfs))
        return "has a bad count of collision surfaces";
    for (int s = 0; s < model->numCollSurfs; ++s)
    {
        const XModelCollSurf &surf = model->collSurfs[s];
        if (surf.boneIdx < 0 || surf.boneIdx >= model->numBones)
            return "has a collision surface on a bad bone";
        if (surf.numCollTris < 0 || (surf.numCollTris && !surf.collTris))
            return "has a collision surface without its triangles";
    }
    // The floats the file loader refuses when they are not finite.
    if (!XModel_AllFinite(model->trans, nonRoot * 3))
        return "has a non-finite pose";
    // Covers the roots too, which have no entry in trans.
    for (int b = 0; model->baseMat && b < model->numBones; ++b)
    {
        const BoneMatrix &base = model->baseMat[b];
        if (!XModel_AllFinite(base.quat, 4) || !XModel_AllFinite(base.trans, 3) || !std::isfinite(base.transWeight))
            return "has a non-finite pose";
    }
    // Hit boxes are optional in a record: with no boneInfo the loop is skipped and nothing is
    // reported.
    for (int b = 0; model->boneInfo && b < model->numBones; ++b)
    {
        const XBoneInfo &box = model->boneInfo[b];
        // Six values take in both corners, as bounds[1] follows bounds[0] in memory.
        if (!XModel_AllFinite(box.bounds[0], 6) || !XModel_AllFinite(box.offset, 3) ||
            !std::isfinite(box.radiusSquared))
            return "has a non-finite hit box";
    }
    for (int s = 0; s < model->numCollSurfs; ++s)
    {
        const XModelCollSurf &surf = model->collSurfs[s];
        if (!XModel_AllFinite(surf.mins, 3) || !XModel_AllFinite(surf.maxs, 3))
            return "has a non-finite collision surface";
        for (int t = 0; t < surf.numCollTris; ++t)
        {
            const XModelCollTri &tri = surf.collTris[t];
            if (!XModel_AllFinite(tri.plane, 4) || !XModel_AllFinite(tri.svec, 4) || !XModel_AllFinite(tri.tvec, 4))
                return "has a non-finite collision surface";
        }
    }
    if (!std::isfinite(model->radius))
        return "has a non-finite radius or level distance";
    for (int i = 0; i < model->numLods; ++i)
    {
        // An infinite distance passes, as in the file loader; only a NaN is refused, because it
        // would make every distance comparison false.
        if (std::isnan(model->lodInfo[i].dist))
            return "has a non-finite radius or level distance";
    }
    return nullptr;
}

// Fills a record that can stand in for a model that failed to load: one root bone, a 32-unit hit
// box and one level with no surfaces. The arrays are static, so all default models share them and
// none may change or free them.
void XModel_MakeDefault(XModel *model)
{
    // Kept between calls, and interned again only when the id no longer reads back as the expected
    // text.
    static ScrStringId s_boneName;
    static uint8_t s_classification[1];
    static BoneMatrix s_baseMat[1];
    static XBoneInfo s_boneInfo[1];
    static Material *s_material[1];

    // The default model holds one reference of its bone name for as long as
    // the process runs.
    if (!s_boneName || !Scr_StringText(s_boneName) || strcmp(Scr_StringText(s_boneName), "tag_origin") != 0)
        s_boneName = Scr_InternText("tag_origin");
    BoneMatrix_SetRootIdentity(&s_baseMat[0]);
    for (int i = 0; i < 3; ++i)
    {
        s_boneInfo[0].bounds[0][i] = -16.0f;
        s_boneInfo[0].bounds[1][i] = 16.0f;
        s_boneInfo[0].offset[i] = 0.0f;
    }
    // The squared distance from the centre to a corner, with 16 on each axis: 768.
    s_boneInfo[0].radiusSquared = 3 * 16.0f * 16.0f;
    s_material[0] = Material_LookupOrLoad("mc/$default", XMODEL_MATERIAL_TYPE);

    // Clears whatever the record held, so it must come before the fields below. What they leave
    // out stays zero, including the surfaces, bounds, collision surfaces and radius.
    memset(model, 0, sizeof(*model));
    model->name = "DEFAULT";
    model->numBones = 1;
    model->numRootBones = 1;
    model->boneNames = &s_boneName;
    model->partClassification = s_classification;
    model->baseMat = s_baseMat;
    model->boneInfo = s_boneInfo;
    model->materialHandles = s_material;
    model->numLods = 1;
    // Without a limit the single level is picked at any finite distance below it, so the default
    // model does not drop out.
    model->lodInfo[0].dist = XMODEL_LOD_DISTANCE_UNLIMITED;
    model->collLod = 0;
    model->bad = 1;
    model->memUsage = static_cast<int>(sizeof(XModel));
}

// Answers with a model even when the file is missing or broken, so callers must look at bad to
// tell a default from a real one.
XModel *XModel_Register(const char *name, HunkAllocator allocator)
{
    if (void *found = Hunk_FindNamedData(Hunk_NamedDataBucket(name), name, XMODEL_DATA_MODEL))
        return static_cast<XModel *>(found);
    XModel *model = XModel_Load(name, allocator);
    if (model)
    {
        // Takes the name the hunk hands back rather than the caller's text, which may not last as
        // long as the model.
        model->name = Hunk_AddNamedData(name, XMODEL_DATA_MODEL, model, allocator);
        return model;
    }
    Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: Cannot find xmodel '%s'.\n", name);
    model = static_cast<XModel *>(allocator(sizeof(XModel)));
    XModel_MakeDefault(model);
    // Lists the default under the name that failed, so later requests find it without reading the
    // file or printing the error again. The record's own name stays "DEFAULT".
    Hunk_AddNamedData(name, XMODEL_DATA_MODEL, model, allocator);
    return model;
}

// The dvar decides the source on each call: the database when fast files are in use, otherwise the
// model files and the hunk cache.
XModel *XModel_GetAsset(const char *name)
{
    if (Dvar_ReadBoolByName("useFastFile"))
        return DB_ResolveAssetHeader(ASSET_TYPE_XMODEL, name).model;
    return XModel_Register(name, XModel_AllocHunk);
}

// ---------------------------------------------------------------------------
// Pieces

static XModelPieces *XModel_ParsePieces(const char *name, const void *data, int size)
{
    XFileReader reader;
    XFileReader *r = &reader;
    if (!XModel_StartReader(XMODEL_PIECES_FILE, name, data, size, r))
        return nullptr;
    // A negative count is turned away by the check below, and 3 pieces need at least 39 bytes to
    // follow.
    const int count = XFile_ReadS16(r);
    // A piece takes at least its name's terminator and its offset.
    if (!XFile_ExpectEntries(r, count, 1 + 12))
    {
        XModel_PrintCorrupt(XMODEL_PIECES_FILE, name);
        return nullptr;
    }
    const bool fastFile = Dvar_ReadBoolByName("useFastFile");
    XModelPieces *pieces = static_cast<XModelPieces *>(XModel_AllocHunk(sizeof(XModelPieces)));
    pieces->numpieces = count;
    pieces->pieces = static_cast<XModelPiece *>(XModel_AllocHunk(count * static_cast<int>(sizeof(XModelPiece)) + 1));
    for (int i = 0; i < count; ++i)
    {
        const char *pieceName = XFile_ReadString(r);
        XFile_ReadFiniteFloats(r, pieces->pieces[i].offset, 3);
        // Tested for each piece, before its name is used: a failed read gives an empty name, which
        // would otherwise be looked up as a model.
        if (!XFile_Ok(r))
        {
            XModel_PrintCorrupt(XMODEL_PIECES_FILE, name);
            return nullptr;
        }
        // The limit counts the terminator, so the longest name accepted is one character shorter
        // than XMODEL_MAX_PIECE_NAME.
        if (strlen(pieceName) >= XMODEL_MAX_PIECE_NAME)
        {
            Com_PrintErrorChannel(CON_CHANNEL_ANIM, "ERROR: piecename '%s' too long\n", pieceName);
            return nullptr;
        }
        XModel *model = nullptr;
        if (fastFile)
        {
            // Asked before resolving, so that a piece the database reports as unavailable leaves
            // model null and reaches the error below.
            if (!DB_IsAssetUnavailable(ASSET_TYPE_XMODEL, pieceName))
                model = static_cast<XModel *>(DB_ResolveAssetHeader(ASSET_TYPE_XMODEL, pieceName).data);
        }
        else
            model = XModel_Register(pieceName, XModel_AllocHunk);
        // One missing piece refuses the whole set. The models already found for earlier pieces
        // stay registered.
        if (!model)
        {
            Com_PrintErrorChannel(CON_CHANNEL_ERROR, "ERROR: xmodel piece '%s' missing from pieces model '%s'\n",
                                  pieceName, name);
            return nullptr;
        }
        pieces->pieces[i].model = model;
    }
    return pieces;
}

// Returns the cached set when there is one. Unlike the model loaders it takes no allocator: the
// set and the models loaded from files for it go to the hunk through XModel_AllocHunk.
XModelPieces *XModel_LoadPieces(const char *name)
{
    if (void *found = Hunk_FindNamedData(Hunk_NamedDataBucket(name), name, XMODEL_DATA_PIECES))
        return static_cast<XModelPieces *>(found);
    XModelPieces *pieces = XModel_LoadFileWith(
        XMODEL_PIECES_FILE, name, [&](const void *data, int size) { return XModel_ParsePieces(name, data, size); });
    if (!pieces)
    {
        Com_PrintErrorChannel(CON_CHANNEL_PHYSICS, "ERROR: Cannot find xmodel pieces '%s'.\n", name);
        return nullptr;
    }
    pieces->name = Hunk_AddNamedData(name, XMODEL_DATA_PIECES, pieces, XModel_AllocHunk);
    return pieces;
}

// ---------------------------------------------------------------------------
// Levels of detail and bounds

int XModel_PickLodByDistance(const XModel *model, float distance)
{
    // Takes the first level that reaches beyond the distance, which relies on the levels being
    // stored from near to far. With limits 500 and 1000, a distance of 300 gives 0, 500 gives 1
    // because the test is strict, and 1000 gives -1: past the last level.
    for (int i = 0; i < model->numLods; ++i)
    {
        if (model->lodInfo[i].dist > distance)
            return i;
    }
    return -1;
}

// Turns every vertex of the first level by axes and keeps the smallest and largest value on each
// axis. Only rotation and scale are applied; the caller adds any position itself.
void XModel_GetBounds(const XModel *model, const float (*axes)[3], float *mins, float *maxs)
{
    bool any = false;
    for (int i = 0; i < 3; ++i)
    {
        mins[i] = 0.0f;
        maxs[i] = 0.0f;
    }
    // The box is already zeroed at this point, which is the answer for a model without surfaces,
    // such as the default one.
    if (!model->surfs || model->numLods == 0)
        return;
    const XModelLodInfo &lod = model->lodInfo[0];
    for (int s = 0; s < lod.numsurfs; ++s)
    {
        const XSurface *surf = &model->surfs[lod.surfIndex + s];
        if (surf->vertCount == 0)
            continue;
        // A temporary copy of the positions for one surface, released before the next, so the
        // memory in use follows the largest surface and not the whole level.
        float(*positions)[3] = static_cast<float(*)[3]>(Z_Malloc(sizeof(float[3]) * surf->vertCount));
        R_CopySurfaceVertexPositions(surf, positions);
        for (int v = 0; v < surf->vertCount; ++v)
        {
            const float *p = positions[v];
            for (int i = 0; i < 3; ++i)
            {
                // Row i of axes is where the model's own axis i points. If axes[0] is (0, 1, 0),
                // the vertex (5, 0, 0) lands on (0, 5, 0).
                const float value = p[0] * axes[0][i] + p[1] * axes[1][i] + p[2] * axes[2][i];
                // The first vertex replaces the zeros instead of being compared with them.
                // Otherwise vertices between 10 and 20 would give a box from 0 to 20.
                if (!any || value < mins[i])
                    mins[i] = value;
                if (!any || value > maxs[i])
                    maxs[i] = value;
            }
            // Set after all three axes are done; set inside the loop, it would make the second and
            // third axes of the first vertex compare with the zeros.
            any = true;
        }
        free(positions);
    }
}
