// Loads arbitrary bytes as a fast-file zone, then unloads every zone. The
// first byte chooses the input's form: even, the bytes are the whole file;
// odd, they are the inflated stream, wrapped in a valid magic, version and
// zlib stream so that the walk itself is reached. The texts of a zone that
// loads are read to their ends, as their readers take them, its models
// and animations are used as the server uses them, and its collision maps
// are taken as a fast-file level's start takes them (checked against their
// own arrays) and traced.
#include "animation/dobj.h"
#include "animation/xanim.h"
#include "animation/xmodel.h"
#include "collision/cm_public.h"
#include "database/db_registry.h"
#include "database/db_zone.h"
#include "database/typedfile.h"

#include "script/scr_string.h"
#include "tests/support/engine_env.h"
#include "universal/com_error.h"
#include "universal/com_memory.h"
#include "universal/dvar.h"
#include "universal/threads.h"
#include "win32/sys_clock.h"
#include "win32/sys_critsect.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

static void FuzzSetUp()
{
    EngineEnv_StartFuzzing();
    // Without the physical-memory pool zone blocks come from the heap, each
    // of exactly its size, so that the sanitizer sees where a block ends.
    DB_ResetRegistry();
    // A failed zone must leave nothing waiting in the copy list.
    DB_SetLinkNow(true);
    Dvar_DeclareBool("useFastFile", false, 0, "");
}

static std::string FuzzWrap(const uint8_t *data, size_t size)
{
    uLongf bound = compressBound(static_cast<uLong>(size));
    std::string out(12 + bound, '\0');
    memcpy(out.data(), "QZffu100\x05\x00\x00\x00", 12);
    compress2(reinterpret_cast<Bytef *>(out.data() + 12), &bound, data, static_cast<uLong>(size), 1);
    out.resize(12 + bound);
    return out;
}

// The texts a loaded zone's readers take as strings, read to their ends: a
// text that ran on past its object would be read past it here.
static void FuzzReadText(const char *text)
{
    if (!text)
        return;
    volatile size_t length = strlen(text);
    (void)length;
}

static void FuzzReadTexts()
{
    DB_VisitAssetsOfType(
        ASSET_TYPE_RAWFILE,
        [](AssetHeader header, void *) { FuzzReadText(Com_LoadRawTextFromZone(header.rawfile->name)); }, nullptr,
        true);
    DB_VisitAssetsOfType(
        ASSET_TYPE_MAP_ENTS,
        [](AssetHeader header, void *) {
            FuzzReadText(static_cast<const MapEntityString *>(header.data)->entityString);
        },
        nullptr, true);
}

template <typename Record>
static std::vector<Record *> FuzzAssetsOfType(int type)
{
    std::vector<Record *> records;
    DB_VisitAssetsOfType(
        type,
        [](AssetHeader header, void *list) {
            static_cast<std::vector<Record *> *>(list)->push_back(static_cast<Record *>(header.data));
        },
        &records, true);
    return records;
}

// An instance of the model, playing the animation when there is one: its
// whole skeleton computed, its hit boxes and collision traced, the root
// motion and notetracks of the animation taken.
static void FuzzUseModel(XModel *model, XAnim *anim)
{
    XAnimTreeDef *def = nullptr;
    XAnimInstance inst = {};
    if (anim)
    {
        def = XAnim_AllocTreeDef("fuzz", 2, Hunk_Alloc);
        XAnim_SetTreeBlendNode(1, def, 0, "root", 1, 0);
        XAnim_SetTreeLeafAnim(anim, def, 1, "leaf");
        inst = XAnimInstance{def, 0};
    }
    const DObjModel models[1] = {{model, 0, 0}};
    EngineEnv_FuzzGuarded([&] {
        DObj *obj = Com_BuildClientDObj(models, 1, anim ? &inst : nullptr, 1);
        if (anim)
        {
            XAnim_BlendToWeight(1, obj, 1.0f, 0.0f, 1.0f, 0, false);
            XAnim_AdvanceTreeTime(obj, 0.37f, true);
            float trans[3], rot[2];
            XAnim_RootMotionOfTree(obj, trans, rot);
        }
        static BoneMatrix mat[DOBJ_MAX_BONES];
        DObj_ClearSkeleton(obj);
        obj->skel.mat = mat;
        PartMask all;
        memset(&all, 0xff, sizeof(all));
        DObj_ComputeSkeletonParts(obj, &all);
        const float start[3] = {-64, -3, 20}, end[3] = {64, 5, 40};
        uint8_t priorities[256];
        memset(priorities, 2, sizeof(priorities));
        priorities[1] = 1;
        DObjTraceHit hit = {};
        hit.fraction = 1.0f;
        DObj_TraceHitBoxes(obj, start, end, priorities, &hit);
        hit.fraction = 1.0f;
        DObj_TraceModelCollision(obj, start, end, -1, &hit);
        int8_t lods[1];
        const float origin[3] = {100, 0, 0};
        DObj_ChooseModelLods(origin, obj, 1.0f, lods);
        PartMask lodParts;
        DObj_CountLodSurfaces(obj, lods, &lodParts);
    });
    Com_DestroyAllDObjs();
    XAnim_ClearNotifies();
    if (def)
        XAnim_ClearTreeDefNames(def);
}

static void FuzzUseModelsAndAnims()
{
    std::vector<XModel *> models = FuzzAssetsOfType<XModel>(ASSET_TYPE_XMODEL);
    const std::vector<XAnim *> anims = FuzzAssetsOfType<XAnim>(ASSET_TYPE_XANIMPARTS);
    static XModel fallback;
    if (models.empty() && !anims.empty())
    {
        XModel_MakeDefault(&fallback);
        models.push_back(&fallback);
    }
    if (models.empty())
        return;
    Hunk_SetupSized(4 * 1024 * 1024);
    XAnim_InitInfoPool();
    DObj_InternEmptyPartMask();
    Com_ResetDObjPool();
    for (XModel *model : models)
        FuzzUseModel(model, nullptr);
    for (XAnim *anim : anims)
        FuzzUseModel(models.front(), anim);
    Hunk_Shutdown();
}

// Each collision map of the zone as the level's start takes it (refused when
// it names anything outside its own arrays), then traced and probed as the
// server's first frames do.
static void FuzzUseCollisionMaps()
{
    const std::vector<CollisionMap *> maps = FuzzAssetsOfType<CollisionMap>(ASSET_TYPE_CLIPMAP_PVS);
    for (const CollisionMap *map : maps)
    {
        if (!map->name)
            continue;
        const std::string name = map->name;
        Dvar_AssignBoolByName("useFastFile", true);
        EngineEnv_FuzzGuarded([&] {
            CM_LoadMap(name.c_str(), nullptr);
            static const float starts[2][3] = {{0, 0, 64}, {-100, 30, 10}};
            static const float ends[2][3] = {{128, 64, -64}, {100, -30, 200}};
            const float mins[3] = {-15, -15, 0}, maxs[3] = {15, 15, 70}, point[3] = {0, 0, 0};
            for (int i = 0; i < 2; i++)
            {
                TraceResult result;
                CM_ClearTraceResult(&result);
                CM_TraceBoxInModel(&result, starts[i], ends[i], mins, maxs, 0, -1);
                CM_ClearTraceResult(&result);
                CM_TraceBoxInModel(&result, starts[i], ends[i], point, point, 0, -1);
                CM_PointContentsInModel(starts[i], 0);
            }
        });
        Dvar_AssignBoolByName("useFastFile", false);
        CM_UnloadMap();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (FuzzSetUp(), true);
    (void)ready;
    if (size == 0)
        return 0;
    std::string bytes = (data[0] & 1) ? FuzzWrap(data + 1, size - 1)
                                      : std::string(reinterpret_cast<const char *>(data + 1), size - 1);
    EngineEnv_FuzzGuarded([&] {
        DB_LoadZoneFromMemory("fuzz", 4, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    });
    // A refused zone has already given everything back; unloading (which
    // resets the whole registry) only after a load keeps the runs fast.
    if (DB_IsZoneLoaded("fuzz"))
    {
        FuzzReadTexts();
        FuzzUseModelsAndAnims();
        FuzzUseCollisionMaps();
        EngineEnv_FuzzGuarded([] { DB_UnloadAllZones(); });
    }
    return 0;
}
