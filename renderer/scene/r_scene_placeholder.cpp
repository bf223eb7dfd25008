// The renderer's scene as this build has it: model surfaces are read and
// their positions, bone masks and triangles kept (no packing, no collision
// trees yet), LOD ramps are neutral and the view origin is whatever was last
// set.
#include "renderer/scene/r_model_surface.h"

#include "animation/xfile_reader.h"
#include "database/fs.h"
#include "universal/com_string.h"
#include "universal/dvar.h"

#include <cmath>
#include <cstring>

LodRamp g_lodRamps[R_LOD_RAMP_COUNT] = {{1.0f, 0.0f}, {1.0f, 0.0f}};

static float s_lodViewOrigin[3];
// No world is loaded for drawing yet: only what sets the mark changes it.
static bool s_worldInUse;

bool R_WorldInUse()
{
    return s_worldInUse;
}

void R_SetWorldInUse(bool inUse)
{
    s_worldInUse = inUse;
}

void R_SetLodViewOrigin(const float *origin)
{
    memcpy(s_lodViewOrigin, origin, sizeof(s_lodViewOrigin));
}

float R_DistanceFromViewOrigin(const float *point)
{
    const float d[3] = {point[0] - s_lodViewOrigin[0], point[1] - s_lodViewOrigin[1], point[2] - s_lodViewOrigin[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// Vertex bytes before the bone fields: normal, colour, s, t, binormal, tangent.
constexpr int R_SURF_VERTEX_HEAD_BYTES = 12 + 4 + 8 + 12 + 12;
// Most bone weights a vertex carries beside its own bone.
constexpr int R_SURF_MAX_EXTRA_WEIGHTS = 3;
// Rigid vertex lists of one surface.
constexpr int R_SURF_MAX_VERT_LISTS = 128;

static void R_MarkSurfaceBone(XSurface *surf, int bone, XFileReader *reader)
{
    if (bone < 0 || bone > XMODEL_MAX_BONES)
    {
        XFile_Fail(reader);
        return;
    }
    PartMask_Set(surf->partBits, bone);
}

bool R_ReadModelSurface(XFileReader *reader, XModel *model, XSurface *surf, HunkAllocator allocator)
{
    memset(surf, 0, sizeof(*surf));
    surf->tileMode = XFile_ReadU8(reader);
    XFile_Skip(reader, 2);
    surf->vertCount = XFile_ReadU16(reader);
    surf->triCount = XFile_ReadU16(reader);

    // Rigid lists: a vertex count, then while it is not 0 the list's bone and
    // the next list's vertex count.
    uint16_t listBones[R_SURF_MAX_VERT_LISTS];
    uint16_t listCounts[R_SURF_MAX_VERT_LISTS];
    int listCount = 0;
    int listVerts = 0;
    uint16_t count = XFile_ReadU16(reader);
    while (XFile_Ok(reader) && count != 0)
    {
        if (listCount == R_SURF_MAX_VERT_LISTS)
        {
            XFile_Fail(reader);
            break;
        }
        listBones[listCount] = XFile_ReadU16(reader);
        listCounts[listCount] = count;
        ++listCount;
        listVerts += count;
        count = XFile_ReadU16(reader);
    }
    const bool singleList = listCount == 1;
    surf->deformed = listVerts != surf->vertCount ? 1 : 0;
    if (!singleList)
        XFile_ReadS16(reader); // extra weight total
    else
        R_MarkSurfaceBone(surf, listBones[0], reader);

    if (!XFile_ExpectEntries(reader, surf->vertCount, R_SURF_VERTEX_HEAD_BYTES + 12))
        return false;
    surf->verts = static_cast<XSurfaceVertex *>(allocator(static_cast<int>(surf->vertCount * sizeof(XSurfaceVertex))));
    for (int v = 0; v < surf->vertCount && XFile_Ok(reader); ++v)
    {
        XSurfaceVertex *vert = &surf->verts[v];
        XFile_Skip(reader, 12);
        vert->color = XFile_ReadU32(reader);
        XFile_Skip(reader, R_SURF_VERTEX_HEAD_BYTES - 16);
        vert->binormalSign = 1.0f;
        if (singleList)
        {
            XFile_ReadFloats(reader, vert->xyz, 3);
            continue;
        }
        const int extra = XFile_ReadU8(reader);
        if (extra > R_SURF_MAX_EXTRA_WEIGHTS)
            XFile_Fail(reader);
        R_MarkSurfaceBone(surf, XFile_ReadS16(reader), reader);
        XFile_ReadFloats(reader, vert->xyz, 3);
        for (int w = 0; w < extra; ++w)
        {
            R_MarkSurfaceBone(surf, XFile_ReadS16(reader), reader);
            XFile_ReadU16(reader);
        }
    }

    if (!XFile_ExpectEntries(reader, surf->triCount, 6))
        return false;
    // An odd count is padded to even below: 65535 would pad past the count's
    // 16 bits and leave the surface with none.
    if (surf->triCount == 0xFFFF)
    {
        XFile_Fail(reader);
        return false;
    }
    const int storedTris = surf->triCount + 1;
    surf->triIndices = static_cast<uint16_t *>(allocator(storedTris * 3 * static_cast<int>(sizeof(uint16_t))));
    for (int i = 0; i < surf->triCount * 3; ++i)
    {
        surf->triIndices[i] = XFile_ReadU16(reader);
        if (surf->triIndices[i] >= surf->vertCount)
            XFile_Fail(reader);
    }
    if (surf->triCount & 1)
    {
        // An even count: a degenerate triangle made of the last index.
        const uint16_t last = surf->triCount ? surf->triIndices[surf->triCount * 3 - 1] : 0;
        for (int k = 0; k < 3; ++k)
            surf->triIndices[surf->triCount * 3 + k] = last;
        ++surf->triCount;
    }

    if (!surf->deformed && listCount > 0)
    {
        surf->vertListCount = static_cast<uint32_t>(listCount);
        surf->vertList = static_cast<XRigidVertList *>(allocator(listCount * static_cast<int>(sizeof(XRigidVertList))));
        int tri = 0;
        int vertEnd = 0;
        for (int i = 0; i < listCount; ++i)
        {
            XRigidVertList *list = &surf->vertList[i];
            list->boneOffset = static_cast<uint16_t>(listBones[i] * 64);
            list->vertCount = listCounts[i];
            list->triOffset = static_cast<uint16_t>(tri);
            vertEnd += listCounts[i];
            while (tri < surf->triCount && surf->triIndices[tri * 3] < vertEnd)
                ++tri;
            list->triCount = static_cast<uint16_t>(tri - list->triOffset);
        }
    }
    if (model)
        model->memUsage += surf->vertCount * static_cast<int>(sizeof(XSurfaceVertex));
    return XFile_Ok(reader);
}

void R_CopySurfaceVertexPositions(const XSurface *surf, float (*out)[3])
{
    for (int v = 0; v < surf->vertCount; ++v)
        memcpy(out[v], surf->verts[v].xyz, sizeof(out[v]));
}

// Definition files rely on a missing model answering none (the file then
// fails to load), so a name whose model file is missing gives none instead of
// the default model the cache would register under it.
XModel *R_LoadXModelByName(const char *name)
{
    if (!name || !name[0])
        return nullptr;
    if (!Dvar_ReadBoolByName("useFastFile"))
    {
        char path[MAX_OSPATH];
        if (I_FormatToBuffer(path, sizeof(path), "xmodel/%s", name) < 0 || FS_ReadFile(path, nullptr) < 0)
            return nullptr;
    }
    return XModel_GetAsset(name);
}
