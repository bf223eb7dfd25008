// The common zone as the build installed it (zone/english/common_mp.ff): the
// models, animations and weapons of the installed packs load from it as the
// loose-file loaders of a dedicated server read them from the packs, and the
// packs' other files are its raw files.
#include "animation/xanim.h"
#include "animation/xmodel.h"
#include "database/db_registry.h"
#include "database/db_zone.h"
#include "player/bg_weapons.h"
#include "script/scr_string.h"
#include "tests/support/engine_env.h"
#include "tests/support/live_server.h"
#include "tests/support/zone_installation.h"
#include "universal/com_memory.h"
#include "win32/sys_clock.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <sstream>

namespace
{

// Binary mode keeps Windows from translating line ends, which would change the zone's bytes. A
// file that cannot be opened gives an empty string, which the test checks for before it loads the
// zone.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Names are compared as text, so the two sides need not hold the same id. Id 0 and an id without
// text both read as empty, and so count as equal.
std::string Text(ScrStringId id)
{
    const char *text = id ? Scr_StringText(id) : "";
    return text ? text : "";
}

// Equal bytes; empty runs (whatever their pointers) and two absent ones are equal.
bool Same(const void *x, const void *y, size_t size)
{
    // The order of the tests matters: memcmp is reached only with two non-null pointers and a size
    // above 0. Null against non-null with 8 bytes to compare is a difference; null against null is
    // not.
    return size == 0 || x == y || (x && y && memcmp(x, y, size) == 0);
}

// Counts are checked with ASSERT before the arrays they measure, because a's counts set how far
// both sides are read. A failed ASSERT leaves this function, and the test goes on to its next
// model.
void ExpectSameModel(const XModel &a, const XModel &b)
{
    ASSERT_EQ(a.numBones, b.numBones);
    ASSERT_EQ(a.numRootBones, b.numRootBones);
    // Parents, rotations and translations are compared for the non-root bones alone. With 5 bones
    // of which 1 is a root, that is 4 entries: 4, 32 and 48 bytes. The arrays after them are
    // measured by all bones.
    const int nonRoot = a.numBones - a.numRootBones;
    for (int k = 0; k < a.numBones; ++k)
        EXPECT_EQ(Text(a.boneNames[k]), Text(b.boneNames[k])) << "bone " << k;
    EXPECT_TRUE(Same(a.parentList, b.parentList, static_cast<size_t>(nonRoot)));
    EXPECT_TRUE(Same(a.quats, b.quats, 8u * static_cast<size_t>(nonRoot)));
    EXPECT_TRUE(Same(a.trans, b.trans, 12u * static_cast<size_t>(nonRoot)));
    EXPECT_TRUE(Same(a.partClassification, b.partClassification, a.numBones));
    EXPECT_TRUE(Same(a.baseMat, b.baseMat, sizeof(BoneMatrix) * a.numBones));
    EXPECT_TRUE(Same(a.boneInfo, b.boneInfo, sizeof(XBoneInfo) * a.numBones));
    EXPECT_TRUE(Same(a.lodInfo, b.lodInfo, sizeof(a.lodInfo)));
    ASSERT_EQ(a.numCollSurfs, b.numCollSurfs);
    EXPECT_EQ(a.contents, b.contents);
    for (int k = 0; k < a.numCollSurfs; ++k)
    {
        ASSERT_EQ(a.collSurfs[k].numCollTris, b.collSurfs[k].numCollTris);
        EXPECT_TRUE(Same(a.collSurfs[k].collTris, b.collSurfs[k].collTris,
                            sizeof(XModelCollTri) * static_cast<size_t>(a.collSurfs[k].numCollTris)));
    }
    // One comparison covers every field from radius up to and including the byte at lightingLod,
    // so it depends on the order in which XModel declares them. A pointer placed in that range
    // would be compared by address and fail for equal models.
    EXPECT_TRUE(Same(&a.radius, &b.radius, offsetof(XModel, lightingLod) + 1 - offsetof(XModel, radius)));
}

void ExpectSameAnim(const XAnim &a, const XAnim &b)
{
    // The range runs from dataByteCount to the end of the 4-byte frequency and takes in whatever
    // XAnim declares between them. Fields outside it need a check of their own, as names and
    // notifies have below.
    EXPECT_TRUE(Same(&a.dataByteCount, &b.dataByteCount, offsetof(XAnim, frequency) + 4 - offsetof(XAnim, dataByteCount)));
    for (int k = 0; k < a.numBones; ++k)
        EXPECT_EQ(Text(a.names[k]), Text(b.names[k]));
    for (int k = 0; k < a.notifyCount; ++k)
    {
        EXPECT_EQ(Text(a.notify[k].name), Text(b.notify[k].name));
        EXPECT_EQ(a.notify[k].time, b.notify[k].time);
    }
    EXPECT_TRUE(Same(a.dataByte, b.dataByte, a.dataByteCount));
    EXPECT_TRUE(Same(a.dataShort, b.dataShort, 2u * a.dataShortCount));
    EXPECT_TRUE(Same(a.dataInt, b.dataInt, 4u * a.dataIntCount));
    EXPECT_TRUE(Same(a.randomDataShort, b.randomDataShort, 2u * a.randomDataShortCount));
    EXPECT_TRUE(Same(a.randomDataByte, b.randomDataByte, a.randomDataByteCount));
    // Frame indices take two bytes once the frame count reaches XANIM_BYTE_FRAME_LIMIT and one
    // byte below it. The root motion tracks further down use the same width.
    const size_t width = a.numframes >= XANIM_BYTE_FRAME_LIMIT ? 2 : 1;
    EXPECT_TRUE(Same(a.indices, b.indices, width * a.indexCount));
    // Root motion (the mantle set climbs by it).
    ASSERT_EQ(a.deltaPart == nullptr, b.deltaPart == nullptr);
    // Both sides are known to agree here, so a missing part in a means one in b as well, and there
    // is nothing left to compare.
    if (!a.deltaPart)
        return;
    const XAnimDeltaTrans *at = a.deltaPart->trans, *bt = b.deltaPart->trans;
    ASSERT_EQ(at == nullptr, bt == nullptr);
    if (at)
    {
        ASSERT_EQ(at->size, bt->size);
        EXPECT_TRUE(Same(at->mins, bt->mins, sizeof(at->mins)));
        // A size of 0 means a track without keys, for which mins is all there is to compare.
        // Otherwise size is one less than the number of keys: size 4 gives 5 keys, with 15 bytes
        // of frames if smallTrans is set and 30 if not.
        if (at->size > 0)
        {
            const size_t keys = at->size + 1u;
            EXPECT_EQ(at->smallTrans, bt->smallTrans);
            EXPECT_TRUE(Same(at->sizeVec, bt->sizeVec, sizeof(at->sizeVec)));
            EXPECT_TRUE(Same(at->indices, bt->indices, width * keys));
            EXPECT_TRUE(Same(at->frames, bt->frames, keys * (at->smallTrans ? 3 : 6)));
        }
    }
    const XAnimDeltaQuat *aq = a.deltaPart->quat, *bq = b.deltaPart->quat;
    ASSERT_EQ(aq == nullptr, bq == nullptr);
    if (aq)
    {
        ASSERT_EQ(aq->size, bq->size);
        // As with the translation, 0 means one fixed rotation, held in frame0. Any other size has
        // size + 1 keys of 4 bytes, so size 4 compares 20 bytes.
        if (aq->size == 0)
            EXPECT_TRUE(Same(aq->frame0, bq->frame0, sizeof(aq->frame0)));
        else
        {
            const size_t keys = aq->size + 1u;
            EXPECT_TRUE(Same(aq->indices, bq->indices, width * keys));
            EXPECT_TRUE(Same(aq->frames, bq->frames, keys * 4));
        }
    }
}

// Weapons are compared by the names of their models, since each side points to model objects of
// its own. A null model and one without a name both give an empty string.
std::string ModelName(const XModel *model)
{
    return model && model->name ? model->name : "";
}

void ExpectSameWeapon(const WeaponDef &a, const WeaponDef &b)
{
    // The fields from reticleCenterSize to dpadIconRatio, both included, are compared as one block
    // of bytes. Strings and models are held by pointer, and their addresses differ between two
    // loads, so they are compared by content below; a null string equals an empty one.
    const size_t begin = offsetof(WeaponDef, reticleCenterSize);
    const size_t end = offsetof(WeaponDef, dpadIconRatio) + sizeof(int);
    EXPECT_EQ(0, memcmp(reinterpret_cast<const char *>(&a) + begin, reinterpret_cast<const char *>(&b) + begin,
                        end - begin));
    const auto text = [](const char *t) { return std::string(t ? t : ""); };
    EXPECT_EQ(text(a.displayName), text(b.displayName));
    EXPECT_EQ(text(a.modeName), text(b.modeName));
    EXPECT_EQ(text(a.ammoName), text(b.ammoName));
    EXPECT_EQ(text(a.clipName), text(b.clipName));
    EXPECT_EQ(text(a.altWeapon), text(b.altWeapon));
    for (int k = 0; k < WEAPON_VIEW_ANIM_COUNT; ++k)
        EXPECT_EQ(text(a.szXAnims[k]), text(b.szXAnims[k]));
    for (int k = 0; k < WEAPON_MODEL_VARIANTS; ++k)
    {
        EXPECT_EQ(ModelName(a.gunModel[k]), ModelName(b.gunModel[k]));
        EXPECT_EQ(ModelName(a.worldModel[k]), ModelName(b.worldModel[k]));
    }
    EXPECT_EQ(ModelName(a.projectileModel), ModelName(b.projectileModel));
}

// The assets are first read from the packs into ZoneTestAssets, then the installed zone is loaded,
// and each pack asset is looked up in the registry by name and compared. The check runs from packs
// to zone, so an asset that only the zone holds goes unnoticed.
TEST(InstalledZones, CommonZoneHoldsThePacksAssetsAsTheLooseLoadersReadThem)
{
    EngineEnv_StartCommonServices();
    Sys_UseTestClock(1000);
    Hunk_SetupSized(128 * 1024 * 1024);
    DB_ResetRegistry();
    const std::string game = LiveServer_InstalledGameFolder();
    const std::vector<std::string> packs = {game + "/main/qz_00.qzd", game + "/main/qz_10.qzd"};
    ZoneTestAssets assets;
    std::string error;
    ASSERT_TRUE(ZoneTest_LoadPackAssets(packs, &assets, &error)) << error;
    // Without these minimums, packs that yielded no assets would leave the loops below with
    // nothing to compare, and the test would pass.
    EXPECT_GE(assets.models.size(), 4u);
    EXPECT_GE(assets.anims.size(), 8u);
    EXPECT_GE(assets.weapons.size(), 3u);

    const std::string zone = ReadFile(game + "/zone/english/common_mp.ff");
    ASSERT_FALSE(zone.empty());
    DB_SetLinkNow(true);
    ASSERT_TRUE(EngineEnv_Guarded(
        [&] { DB_LoadZoneFromMemory("common_mp", 4, reinterpret_cast<const uint8_t *>(zone.data()), zone.size()); },
        &error))
        << error;
    DB_SetLinkNow(false);

    for (const auto &[name, model] : assets.models)
    {
        SCOPED_TRACE(name);
        // Availability is checked first because the result of the lookup is dereferenced at once.
        // SCOPED_TRACE adds the asset's name to failures reported inside the comparison helpers,
        // which do not know it.
        ASSERT_FALSE(DB_IsAssetUnavailable(ASSET_TYPE_XMODEL, name.c_str()));
        ExpectSameModel(*model, *DB_ResolveAssetHeader(ASSET_TYPE_XMODEL, name.c_str()).model);
    }
    for (const auto &[name, anim] : assets.anims)
    {
        SCOPED_TRACE(name);
        ASSERT_FALSE(DB_IsAssetUnavailable(ASSET_TYPE_XANIMPARTS, name.c_str()));
        ExpectSameAnim(*anim, *static_cast<const XAnim *>(DB_ResolveAssetHeader(ASSET_TYPE_XANIMPARTS, name.c_str()).data));
    }
    for (const auto &[name, weapon] : assets.weapons)
    {
        SCOPED_TRACE(name);
        ASSERT_FALSE(DB_IsAssetUnavailable(ASSET_TYPE_WEAPON, name.c_str()));
        ExpectSameWeapon(*weapon, *static_cast<const WeaponDef *>(DB_ResolveAssetHeader(ASSET_TYPE_WEAPON, name.c_str()).data));
    }
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string &pack : packs)
        ZoneTest_AddPackRawFiles(pack, &files);
    EXPECT_FALSE(files.empty());
    for (const auto &[name, data] : files)
    {
        const auto *raw = static_cast<const RawFile *>(DB_ResolveAssetHeader(ASSET_TYPE_RAWFILE, name.c_str()).data);
        ASSERT_TRUE(raw && raw->buffer) << name;
        // The string is built from the stored length, so zero bytes inside a file are compared too
        // and a wrong length shows up as a difference.
        EXPECT_EQ(std::string(raw->buffer, static_cast<size_t>(raw->len)), data) << name;
    }

    // The zones are unloaded while the hunk still exists, and the real clock comes back last,
    // after the services that ran on the test clock have stopped.
    DB_SetLinkNow(true);
    DB_UnloadAllZones();
    DB_SetLinkNow(false);
    Hunk_Shutdown();
    EngineEnv_StopCommonServices();
    Sys_UseRealClock();
}

} // namespace
