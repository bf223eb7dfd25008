/*
 * Each file builder appends fields in a fixed order to a local XFileBytes and returns its string,
 * so the sequence of append calls is the format. Nothing reaches the disk until XFileTest_Write
 * stores such a string under the game folder. The fuzz functions bracket one input: begin sets up
 * memory and writes the file, the guarded call runs the code under test, and end recovers and
 * tears down. The model helpers fill descriptions and tie a model to its parts and surfaces
 * through a shared "_lod0" name, while XModelTest_DefineBoxModel skips the files and caches a
 * record directly.
 */
#include "tests/support/xfile_writer.h"

#include "animation/dobj.h"
#include "tests/support/engine_env.h"
#include "universal/com_error.h"
#include "universal/com_memory.h"
#include "win32/sys_clock.h"
#include "universal/dvar.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

// memcpy takes the bit pattern without the aliasing trouble of a pointer cast. U32 then emits the
// low byte first: 1.0f is 0x3F800000 and becomes 00 00 80 3F.
void XFileBytes::F32(float f)
{
    uint32_t bits;
    memcpy(&bits, &f, sizeof(bits));
    U32(bits);
}

// Bones are numbered roots first, then the others, and both the names and the classification bytes
// keep that order. Transforms are written for the non-root bones alone, ahead of the names.
std::string XPartsTest_File(const XPartsTest &parts)
{
    XFileBytes out;
    out.U16(parts.version);
    // An override replaces just the count word, while the loops below still write the real lists:
    // two bones with an override of 5 give a file that claims five and carries two. Zero is a
    // usable override; a negative value selects the real size.
    out.U16(parts.boneCountOverride >= 0 ? parts.boneCountOverride : static_cast<int>(parts.bones.size()));
    out.U16(parts.rootCountOverride >= 0 ? parts.rootCountOverride : static_cast<int>(parts.roots.size()));
    for (const XPartsTestBone &bone : parts.bones)
    {
        out.U8(bone.parent);
        out.Floats(bone.trans, 3);
        for (int c = 0; c < 3; ++c)
            out.U16(bone.quat[c]);
    }
    for (const std::string &root : parts.roots)
        out.Str(root);
    for (const XPartsTestBone &bone : parts.bones)
        out.Str(bone.name);
    // The description has no classification for roots, so each gets a zero byte, which keeps the
    // bytes after it lined up with the bone numbers.
    for (size_t i = 0; i < parts.roots.size(); ++i)
        out.U8(0);
    for (const XPartsTestBone &bone : parts.bones)
        out.U8(bone.classification);
    out.U8(parts.translationsUsed);
    return out.bytes;
}

std::string XModelTest_File(const XModelTest &model)
{
    XFileBytes out;
    out.U16(model.version);
    out.U8(model.flags);
    const float floats[6] = {0, 0, 0, model.radius, 0, 0};
    out.Floats(floats, 6);
    out.Str(model.preset);
    // The four level slots are written whether used or not. An absent one still takes its distance
    // and a lone zero byte for the empty name, but its material list is left out further down.
    for (const XModelTestLod &lod : model.lods)
    {
        out.F32(lod.dist);
        out.Str(lod.name);
    }
    out.U32(static_cast<uint32_t>(model.collLod));
    out.U32(static_cast<uint32_t>(model.collSurfs.size()));
    for (const XModelTestCollSurf &surf : model.collSurfs)
    {
        // Filled tris win over the placeholder count, which is then ignored. In both forms a
        // triangle is twelve floats, 48 bytes.
        if (!surf.tris.empty())
        {
            out.U32(static_cast<uint32_t>(surf.tris.size()));
            for (const XModelCollTri &tri : surf.tris)
            {
                out.Floats(tri.plane, 4);
                out.Floats(tri.svec, 4);
                out.Floats(tri.tvec, 4);
            }
        }
        else
        {
            out.U32(static_cast<uint32_t>(surf.triangles));
            for (int t = 0; t < surf.triangles; ++t)
            {
                // A triangle in the plane z = 0 with s along x and t along y.
                const float tri[12] = {0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0};
                out.Floats(tri, 12);
            }
        }
        out.Floats(surf.mins, 3);
        out.Floats(surf.maxs, 3);
        out.U32(static_cast<uint32_t>(surf.bone));
        out.U32(static_cast<uint32_t>(surf.contents));
        out.U32(static_cast<uint32_t>(surf.flags));
    }
    for (const XModelTestLod &lod : model.lods)
    {
        if (lod.name.empty())
            continue;
        out.U16(static_cast<int>(lod.materials.size()));
        for (const std::string &material : lod.materials)
            out.Str(material);
    }
    // No count precedes the boxes, so the file itself does not tell how many there are. The
    // helpers below set hitBoxBones to the roots plus the other bones of the matching parts file.
    for (int b = 0; b < model.hitBoxBones; ++b)
    {
        const float extent = static_cast<float>(b + 1);
        const float box[6] = {-extent, -extent, -extent, extent, extent, extent};
        out.Floats(box, 6);
    }
    return out.bytes;
}

std::string XSurfsTest_File(const std::vector<XSurfTest> &surfaces, int version, int countOverride)
{
    XFileBytes out;
    out.U16(version);
    out.U16(countOverride >= 0 ? countOverride : static_cast<int>(surfaces.size()));
    for (const XSurfTest &surf : surfaces)
    {
        const int verts = static_cast<int>(surf.positions.size());
        out.U8(0);
        out.U16(0);
        out.U16(verts);
        // The division drops a remainder while the index loop writes each entry, so the list
        // length has to be a multiple of three for count and data to agree.
        out.U16(static_cast<int>(surf.triangles.size() / 3));
        // Zero is a real bone, so the default surface is rigid. A blended one needs a negative
        // rigidBone and an entry in vertexBones for each position.
        const bool rigid = surf.rigidBone >= 0;
        if (rigid)
        {
            out.U16(verts);
            out.U16(surf.rigidBone);
            out.U16(0);
        }
        else
        {
            out.U16(0);  // no rigid lists
            out.U16(0);  // extra weight total
        }
        for (int v = 0; v < verts; ++v)
        {
            // The fourth element is never written: it holds the place of the 32-bit word put
            // between the two runs, which is why the second run starts at head + 4. With its
            // position a vertex takes 60 bytes, or 63 when blended.
            const float head[3 + 1 + 2 + 3 + 3] = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0};
            out.Floats(head, 3);
            out.U32(0xFFFFFFFFu);
            out.Floats(head + 4, 8);
            if (!rigid)
            {
                out.U8(0);
                out.U16(surf.vertexBones[v]);
            }
            out.Floats(surf.positions[v].data(), 3);
        }
        for (int index : surf.triangles)
            out.U16(index);
    }
    return out.bytes;
}

std::string XPiecesTest_File(const std::vector<XPiecesTestPiece> &pieces, int version)
{
    XFileBytes out;
    out.U16(version);
    out.U16(static_cast<int>(pieces.size()));
    for (const XPiecesTestPiece &piece : pieces)
    {
        out.Str(piece.model);
        out.Floats(piece.offset, 3);
    }
    return out.bytes;
}

int XAnimTest_KeyFrames(const XAnimTest &anim)
{
    return anim.looping ? anim.frames + 1 : anim.frames;
}

// A frame table is written when a track has more than one key but fewer than there are key frames;
// a full track needs none, as key and frame numbers coincide. Callers write the key count first,
// so count and key frames together tell whether a table follows.
static void XAnimTest_Frames(XFileBytes &out, const std::vector<int> &frames, int keys, int keyFrames)
{
    if (keys <= 1 || keys >= keyFrames)
        return;
    for (int i = 0; i < keys; ++i)
    {
        // Keys beyond the given frame list fall back to their own position: three keys with frames
        // {0, 4} are written as 0, 4, 2.
        const int frame = i < static_cast<int>(frames.size()) ? frames[i] : i;
        // With 256 key frames the highest number is 255 and still fits a byte; from 257 on the
        // whole table uses two bytes per entry.
        if (keyFrames > 256)
            out.U16(frame);
        else
            out.U8(frame);
    }
}

// The key count selects the shape: zero ends the track, one is followed by three plain floats, and
// more bring the frame table, size flag, mins, size and keys. A single key is taken from mins, so
// the contents of transKeys[0] are not used.
static void XAnimTest_Translation(XFileBytes &out, const XAnimTestBone &bone, int keyFrames)
{
    if (bone.constTrans)
    {
        out.U16(1);
        out.Floats(bone.mins, 3);
        return;
    }
    const int keys = static_cast<int>(bone.transKeys.size());
    out.U16(keys);
    if (keys == 0)
        return;
    if (keys == 1)
    {
        out.Floats(bone.mins, 3);
        return;
    }
    XAnimTest_Frames(out, bone.transFrames, keys, keyFrames);
    out.U8(bone.small ? 1 : 0);
    out.Floats(bone.mins, 3);
    out.Floats(bone.size, 3);
    for (const std::vector<int> &key : bone.transKeys)
    {
        for (int c = 0; c < 3; ++c)
        {
            if (bone.small)
                out.U8(key[c]);
            else
                out.U16(key[c]);
        }
    }
}

std::string XAnimTest_File(const XAnimTest &anim)
{
    const int keyFrames = XAnimTest_KeyFrames(anim);
    XFileBytes out;
    out.U16(anim.version);
    out.U16(anim.frames);
    const int boneCount = static_cast<int>(anim.bones.size());
    // The override changes the count word alone; masks, names and tracks still follow the real
    // list.
    out.U16(anim.boneCountOverride >= 0 ? anim.boneCountOverride : boneCount);
    out.U8((anim.looping ? 1 : 0) | (anim.delta ? 2 : 0));
    out.U8(anim.assetType);
    out.U16(anim.framerate);
    if (anim.delta)
    {
        const int keys = static_cast<int>(anim.rootRotKeys.size());
        out.U16(keys);
        XAnimTest_Frames(out, anim.rootRotFrames, keys, keyFrames);
        for (int z : anim.rootRotKeys)
            out.U16(z);
        XAnimTest_Translation(out, anim.rootTrans, keyFrames);
    }
    // The guard matters because with no bones (0 - 1) / 8 + 1 is 1 in integer arithmetic, which
    // would add a byte for each mask.
    if (boneCount > 0)
    {
        const int flagBytes = (boneCount - 1) / 8 + 1;
        std::string flip(static_cast<size_t>(flagBytes), '\0'), twoD(static_cast<size_t>(flagBytes), '\0');
        for (int b = 0; b < boneCount; ++b)
        {
            // One bit per bone, lowest first: bone 10 sets bit 2 of byte 1. Nine bones make each
            // mask two bytes long.
            if (anim.bones[b].flip)
                flip[b / 8] = static_cast<char>(flip[b / 8] | 1 << (b & 7));
            if (anim.bones[b].is2D)
                twoD[b / 8] = static_cast<char>(twoD[b / 8] | 1 << (b & 7));
        }
        out.bytes += flip;
        out.bytes += twoD;
    }
    for (const XAnimTestBone &bone : anim.bones)
        out.Str(bone.name);
    for (const XAnimTestBone &bone : anim.bones)
    {
        const int keys = static_cast<int>(bone.rotKeys.size());
        out.U16(keys);
        XAnimTest_Frames(out, bone.rotFrames, keys, keyFrames);
        // The number of components comes from each key's own length, not from is2D.
        for (const std::vector<int> &key : bone.rotKeys)
        {
            for (int c : key)
                out.U16(c);
        }
        XAnimTest_Translation(out, bone, keyFrames);
    }
    // The count is a single byte, so a description can hold at most 255 notes.
    out.U8(static_cast<int>(anim.notes.size()));
    for (const XAnimTestNote &note : anim.notes)
    {
        out.Str(note.name);
        out.U16(note.frame);
    }
    return out.bytes;
}

void XFileTest_Write(const std::string &path, const std::string &bytes)
{
    std::string full = std::string(XFILE_TEST_GAME_FOLDER) + "/" + path;
    // Makes each prefix that ends at a slash: for "xmodel/crate" that is "mods", "mods/xfile_test"
    // and "mods/xfile_test/xmodel". The last part is left to be the file. mkdir fails on a folder
    // that already exists, so its result is ignored.
    for (size_t at = full.find('/'); at != std::string::npos; at = full.find('/', at + 1))
        mkdir(full.substr(0, at).c_str(), 0755);
    // "wb" truncates, so a short input does not keep the tail of a longer one written before. If
    // the open fails nothing is written and the caller is not told.
    if (FILE *file = fopen(full.c_str(), "wb"))
    {
        fwrite(bytes.data(), 1, bytes.size(), file);
        fclose(file);
    }
}

void XFileTest_Remove(const std::string &path)
{
    remove((std::string(XFILE_TEST_GAME_FOLDER) + "/" + path).c_str());
}

void XFileTest_StartFileSystem()
{
    // The later paths are relative, so the temporary folder is entered first. The game folder and
    // fs_game are in place before the file system starts.
    EngineEnv_EnterTempFolder();
    mkdir("mods", 0755);
    mkdir(XFILE_TEST_GAME_FOLDER, 0755);
    Dvar_AssignStringByName("fs_game", XFILE_TEST_GAME_FOLDER);
    EngineEnv_StartFileSystem();
}

void XFileFuzz_Begin(const char *path, const uint8_t *data, size_t size)
{
    static bool started = false;
    // The services, clock and file system are started once per process; the steps after this block
    // run for each input and are undone by XFileFuzz_End.
    if (!started)
    {
        EngineEnv_StartCommonServices();
        Sys_UseTestClock(1000);
        XFileTest_StartFileSystem();
        started = true;
    }
    Hunk_SetupSized(64 * 1024 * 1024);
    XAnim_InitInfoPool();
    DObj_InternEmptyPartMask();
    Com_ResetDObjPool();
    XFileTest_Write(path, std::string(reinterpret_cast<const char *>(data), size));
    Sys_AdvanceTestClock(1000); // errors far apart: each one is an ordinary drop
}

// Lets the template in the header reach Com_Guarded through a plain function pointer and context,
// without including the error header there. The result goes to XFileFuzz_End, where false means an
// error has to be recovered from.
bool XFileFuzz_Guarded(void (*fn)(void *), void *context)
{
    return Com_Guarded([&] { fn(context); });
}

void XFileFuzz_End(bool ok)
{
    // Recovery comes first, then the objects are destroyed while the hunk set up for this input
    // still exists. Hunk_Shutdown is last and pairs with the setup in XFileFuzz_Begin.
    if (!ok)
        Com_RecoverFromError();
    Com_DestroyAllDObjs();
    Hunk_Shutdown();
}

// The twelve triangles of the box mins..maxs, two per face, facing out.
static void BoxCollisionTriangles(const float *mins, const float *maxs, XModelCollTri *tris)
{
    const float x0 = mins[0], y0 = mins[1], z0 = mins[2], x1 = maxs[0], y1 = maxs[1], z1 = maxs[2];
    // The corner number is a bit mask: bit 0 picks the x maximum, bit 1 y and bit 2 z, so corner 5
    // is {x1, y0, z1}.
    const float corners[8][3] = {{x0, y0, z0}, {x1, y0, z0}, {x0, y1, z0}, {x1, y1, z0},
                                 {x0, y0, z1}, {x1, y0, z1}, {x0, y1, z1}, {x1, y1, z1}};
    // Faces in the order -z, +z, -y, +y, -x, +x, each listed counter-clockwise as seen from
    // outside. Reversing a row would turn that face inward.
    const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (int f = 0; f < 6; ++f)
    {
        const int *q = faces[f];
        // The quad is split along the diagonal from its first to its third corner, and both halves
        // keep the winding. Face 1 fills triangles 2 and 3.
        XModel_BuildCollisionTriangle(corners[q[0]], corners[q[1]], corners[q[2]], &tris[f * 2]);
        XModel_BuildCollisionTriangle(corners[q[0]], corners[q[2]], corners[q[3]], &tris[f * 2 + 1]);
    }
}

void XModelTest_DefineBoxModel(const char *name, const float *mins, const float *maxs, int contents)
{
    XModel *model = static_cast<XModel *>(
        Hunk_FindNamedData(Hunk_NamedDataBucket(name), name, XMODEL_DATA_MODEL));
    const bool fresh = !model;
    if (fresh)
    {
        model = static_cast<XModel *>(XModel_AllocHunk(sizeof(XModel)));
        XModel_MakeDefault(model);
        model->bad = 0;
        model->collSurfs = static_cast<XModelCollSurf *>(XModel_AllocHunk(sizeof(XModelCollSurf)));
        model->numCollSurfs = 1;
        model->collLod = 0;
    }
    XModelCollSurf &surf = model->collSurfs[0];
    // Saved before the reset below clears it, so a redefinition reuses the same twelve triangles,
    // and pointers to the cached model see the new box.
    XModelCollTri *tris = surf.collTris;
    surf = XModelCollSurf{};
    if (!tris)
        tris = static_cast<XModelCollTri *>(XModel_AllocHunk(12 * sizeof(XModelCollTri)));
    BoxCollisionTriangles(mins, maxs, tris);
    surf.collTris = tris;
    surf.numCollTris = 12;
    for (int i = 0; i < 3; i++)
    {
        surf.mins[i] = mins[i];
        surf.maxs[i] = maxs[i];
    }
    surf.contents = contents;
    model->contents = contents;
    // A new record is cached after it is filled. A redefinition skips this, since its entry
    // already exists.
    if (fresh)
        model->name = Hunk_AddNamedData(name, XMODEL_DATA_MODEL, model, XModel_AllocHunk);
}

std::vector<FsTestZipEntry> XModelTest_OneTriangleModelFiles(const std::string &name, const XPartsTest &parts,
                                                             float radius)
{
    XModelTest model;
    model.radius = radius;
    model.lods[0] = {1000.0f, name + "_lod0", {"body"}};
    model.hitBoxBones = static_cast<int>(parts.roots.size() + parts.bones.size());
    XSurfTest surf;
    surf.positions = {{-1, -1, 0}, {1, -1, 0}, {0, 1, 1}};
    surf.triangles = {0, 1, 2};
    return {{"xmodel/" + name, XModelTest_File(model)},
            {"xmodelparts/" + name + "_lod0", XPartsTest_File(parts)},
            {"xmodelsurfs/" + name + "_lod0", XSurfsTest_File({surf})}};
}

std::vector<FsTestZipEntry> XModelTest_BoxModelFiles(const std::string &name, const float *mins, const float *maxs,
                                                     int contents)
{
    XPartsTest parts;
    parts.roots = {"tag_origin"};
    XModelTestCollSurf box = {};
    for (int i = 0; i < 3; i++)
    {
        box.mins[i] = mins[i];
        box.maxs[i] = maxs[i];
    }
    box.contents = contents;
    // The triangles are written through a raw pointer, so the twelve elements must exist
    // beforehand.
    box.tris.resize(12);
    BoxCollisionTriangles(mins, maxs, box.tris.data());
    XModelTest model;
    model.lods[0] = {1000.0f, name + "_lod0", {"body"}};
    model.collLod = 0;
    model.collSurfs = {box};
    // One box for the single root bone; it spans -1 to 1 whatever the size of the collision box.
    // The radius likewise stays at the description's default.
    model.hitBoxBones = 1;
    XSurfTest surf;
    surf.positions = {{mins[0], mins[1], mins[2]}, {maxs[0], mins[1], mins[2]}, {maxs[0], maxs[1], maxs[2]}};
    surf.triangles = {0, 1, 2};
    return {{"xmodel/" + name, XModelTest_File(model)},
            {"xmodelparts/" + name + "_lod0", XPartsTest_File(parts)},
            {"xmodelsurfs/" + name + "_lod0", XSurfsTest_File({surf})}};
}

std::vector<FsTestZipEntry> XModelTest_InstalledWeaponModelFiles()
{
    std::vector<FsTestZipEntry> entries;
    for (const char *name : {"vl_weapon_view", "vl_weapon_world"})
    {
        XPartsTest parts;
        parts.roots = {"tag_origin"};
        // Parents are bone numbers with the root as 0: "tag_weapon" hangs on "tag_origin", and
        // "tag_flash" on bone 1, which is "tag_weapon".
        parts.bones.push_back({"tag_weapon", 0, {0, 0, 0}, {0, 0, 0}, 1});
        parts.bones.push_back({"tag_flash", 1, {24, 0, 2}, {0, 0, 0}, 1});
        XModelTest model;
        model.radius = 16.0f;
        model.lods[0] = {1000.0f, std::string(name) + "_lod0", {"vl_weapon"}};
        // A model file holds the bounds of every bone of its parts.
        model.hitBoxBones = static_cast<int>(parts.roots.size() + parts.bones.size());
        XSurfTest surf;
        surf.positions = {{-4, -1, -1}, {24, -1, -1}, {24, 1, 3}, {-4, 1, 3}};
        surf.triangles = {0, 1, 2, 0, 2, 3};
        entries.push_back({std::string("xmodel/") + name, XModelTest_File(model)});
        entries.push_back({std::string("xmodelparts/") + name + "_lod0", XPartsTest_File(parts)});
        entries.push_back({std::string("xmodelsurfs/") + name + "_lod0", XSurfsTest_File({surf})});
    }
    return entries;
}
