// XModel_Register from arbitrary "xmodel" bytes over a fixed skeleton and
// surface file: every input gives a loaded or the default model; an instance
// is then built from it and the fixture model, and every bone's chain and
// base pose are taken.
#include "animation/dobj.h"
#include "animation/xmodel.h"
#include "tests/support/xfile_writer.h"

#include <cstddef>
#include <cstdint>

// The skeleton and surfaces the fuzzed model file names ("fz_lod0"), written
// once: the files outlive each input's hunk.
static void XFuzz_WriteFixtures()
{
    static bool written = false;
    if (written)
        return;
    written = true;
    XPartsTest parts;
    parts.roots = {"root"};
    parts.bones = {{"spine", 0, {0, 0, 1}, {0, 0, 100}, 1}, {"head", 1, {1, 0, 0}, {0, 0, 0}, 2}};
    XFileTest_Write("xmodelparts/fz_lod0", XPartsTest_File(parts));
    XSurfTest surf;
    surf.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    surf.triangles = {0, 1, 2};
    XFileTest_Write("xmodelsurfs/fz_lod0", XSurfsTest_File({surf}));
}

static void XFuzz_UseModel()
{
    XModel *model = XModel_Register("fuzz", XModel_AllocHunk);
    XModel *other = XModel_Register("fz", XModel_AllocHunk);
    const DObjModel models[2] = {{model, 0, 0}, {other, 0, 0}};
    DObj *obj = Com_BuildClientDObj(models, 2, nullptr, 1);
    for (int b = 0; b < obj->numBones; ++b)
    {
        PartMask chain;
        BoneMatrix base;
        DObj_GetBoneChainMask(obj, b, &chain);
        DObj_GetBoneBaseMatrix(obj, b, &base);
    }
    int8_t lods[2];
    const float origin[3] = {100, 0, 0};
    DObj_ChooseModelLods(origin, obj, 1.0f, lods);
    PartMask mask;
    DObj_CountLodSurfaces(obj, lods, &mask);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    XFileFuzz_Run("xmodel/fuzz", data, size, [] {
        XFuzz_WriteFixtures();
        XFuzz_UseModel();
    });
    return 0;
}
