// Writers of the model and animation files for tests, benchmarks and fuzz
// seeds: "xmodel", "xmodelparts", "xmodelsurfs", "xmodelpieces" and "xanim"
// bytes made from small descriptions, and their placement as loose files of a
// test game folder.
#pragma once

#include "animation/xmodel.h"
#include "tests/support/fs_zip_writer.h"

#include <cstdint>
#include <string>
#include <vector>

// Little-endian field appender.
struct XFileBytes
{
    std::string bytes;
    void U8(int v) { bytes.push_back(static_cast<char>(v & 0xFF)); }
    void U16(int v) { U8(v); U8(v >> 8); }
    void U32(uint32_t v) { U16(static_cast<int>(v & 0xFFFF)); U16(static_cast<int>(v >> 16)); }
    void F32(float f);
    void Floats(const float *f, int n) { for (int i = 0; i < n; ++i) F32(f[i]); }
    void Str(const std::string &s) { bytes += s; bytes.push_back('\0'); }
};

struct XPartsTestBone
{
    std::string name;
    int parent;
    float trans[3];
    int quat[3]; // x, y, z
    int classification;
};

struct XPartsTest
{
    int version = 25;
    std::vector<std::string> roots;
    std::vector<XPartsTestBone> bones; // the non-root bones, in order
    int translationsUsed = 1;
    int rootCountOverride = -1;        // written in place of the root count when >= 0
    int boneCountOverride = -1;        // written in place of the non-root count when >= 0
};
std::string XPartsTest_File(const XPartsTest &parts);

struct XModelTestCollSurf
{
    float mins[3];
    float maxs[3];
    int bone;
    int contents;
    int flags;
    int triangles = 1;                    // placeholder triangles written when tris is empty
    std::vector<XModelCollTri> tris = {}; // the triangles as the file holds them
};

struct XModelTestLod
{
    float dist = 0;
    std::string name;                   // "" = absent
    std::vector<std::string> materials; // one per surface
};

struct XModelTest
{
    int version = 25;
    int flags = 0;
    float radius = 12.5f;
    std::string preset;
    XModelTestLod lods[4];
    int collLod = -1;
    std::vector<XModelTestCollSurf> collSurfs;
    int hitBoxBones = 0; // hit boxes written: bone b from -(b+1) to b+1
};
std::string XModelTest_File(const XModelTest &model);

struct XSurfTest
{
    std::vector<std::vector<float>> positions; // one {x, y, z} per vertex
    int rigidBone = 0;                         // >= 0: one rigid list on that bone
    std::vector<int> vertexBones;              // blended: the bone of each vertex
    std::vector<int> triangles;                // three vertex numbers each
};
std::string XSurfsTest_File(const std::vector<XSurfTest> &surfaces, int version = 25, int countOverride = -1);

struct XPiecesTestPiece
{
    std::string model;
    float offset[3];
};
std::string XPiecesTest_File(const std::vector<XPiecesTestPiece> &pieces, int version = 1);

struct XAnimTestBone
{
    std::string name;
    bool flip = false;
    bool is2D = false;
    std::vector<int> rotFrames;              // written when 1 < keys < key frames
    std::vector<std::vector<int>> rotKeys;   // {z} or {x, y, z}
    std::vector<int> transFrames;
    bool small = true;
    float mins[3] = {0, 0, 0};
    float size[3] = {1, 1, 1};
    std::vector<std::vector<int>> transKeys; // {x, y, z} components
    bool constTrans = false;                 // one key of three floats (mins)
};

struct XAnimTestNote
{
    std::string name;
    int frame;
};

struct XAnimTest
{
    int version = 17;
    int frames = 10;
    bool looping = false;
    int assetType = 0;
    int framerate = 30;
    bool delta = false;
    std::vector<int> rootRotFrames;
    std::vector<int> rootRotKeys; // z values
    XAnimTestBone rootTrans;      // its translation track is the root translation
    std::vector<XAnimTestBone> bones;
    std::vector<XAnimTestNote> notes;
    int boneCountOverride = -1;
};
// Key frames of the description: frames + 1 when looping.
int XAnimTest_KeyFrames(const XAnimTest &anim);
std::string XAnimTest_File(const XAnimTest &anim);

// The file system over a temporary folder with the game folder
// XFILE_TEST_GAME_FOLDER (model files are not read loose from "main").
constexpr const char *XFILE_TEST_GAME_FOLDER = "mods/xfile_test";
void XFileTest_StartFileSystem();
// Writes bytes to <game folder>/<path> below the working folder (folders made).
void XFileTest_Write(const std::string &path, const std::string &bytes);
void XFileTest_Remove(const std::string &path);

// Fuzz targets of the model and animation loaders: the common services, the
// test clock and the file system once; then per input a fresh hunk and pool,
// the input written as the loose file at path, fn run under an error frame,
// and everything given back.
template <typename Fn>
void XFileFuzz_Run(const char *path, const uint8_t *data, size_t size, Fn &&fn);
void XFileFuzz_Begin(const char *path, const uint8_t *data, size_t size);
void XFileFuzz_End(bool ok);
bool XFileFuzz_Guarded(void (*fn)(void *), void *context);

template <typename Fn>
void XFileFuzz_Run(const char *path, const uint8_t *data, size_t size, Fn &&fn)
{
    XFileFuzz_Begin(path, data, size);
    const bool ok = XFileFuzz_Guarded([](void *context) { (*static_cast<Fn *>(context))(); }, &fn);
    XFileFuzz_End(ok);
}

// A model record made in memory and cached under name, as the loaders cache
// what they load: one collision surface of the twelve triangles of the box
// mins..maxs, facing out, with the given contents (collision tests' crates and ghosts). Defining a name again
// changes the box of the record already cached.
void XModelTest_DefineBoxModel(const char *name, const float *mins, const float *maxs, int contents);

// A model of the given bones with one small triangle of surface ("body"),
// every bone a hit box: its model, parts and surface files for a test pack.
std::vector<FsTestZipEntry> XModelTest_OneTriangleModelFiles(const std::string &name, const XPartsTest &parts,
                                                             float radius = XModelTest().radius);

// The installation's weapon models "vl_weapon_view" and "vl_weapon_world"
// (the shipped rifle's and pistol's gun and world models): a small rigid body
// with "tag_weapon" and "tag_flash" at the muzzle. Their model, parts and
// surface files, for the sample level's pack and for tests of the installed
// weapons.
std::vector<FsTestZipEntry> XModelTest_InstalledWeaponModelFiles();

// The files of a model whose one collision surface is the box mins..maxs
// (as XModelTest_DefineBoxModel makes it in memory), for a map's static
// models read from a pack or folder.
std::vector<FsTestZipEntry> XModelTest_BoxModelFiles(const std::string &name, const float *mins, const float *maxs,
                                                     int contents);
