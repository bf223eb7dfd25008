// The world-query tests' fixture: the collision fixture plus a table of 1024
// game entities and their server records handed to the collision world, and
// helpers that place box and brush-model entities.
#pragma once

#include "collision/cm_world.h"
#include "server/sv_world.h"
#include "tests/collision/cm_test_fixture.h"

#include <vector>

// Backs world-query tests with entity storage that lives as long as one test. SetUp registers the
// storage, LoadWorld then loads a map and readies the area tree, and only after that do the
// placing helpers and WorldTrace give meaningful results. Tests may edit entities or the table
// directly, then place or register again.
class WorldTest : public CollisionTest
{
protected:
    void SetUp() override
    {
        CollisionTest::SetUp();
        entities.assign(MAX_GENTITIES, WorldEntity{});
        serverEntities.assign(MAX_GENTITIES, WorldServerEntity{});
        for (int i = 0; i < MAX_GENTITIES; i++)
            entities[static_cast<size_t>(i)].s.number = i;
        // The table points into both vectors, so they must not be resized while it is registered.
        table = {entities.data(), sizeof(WorldEntity), serverEntities.data(), sizeof(WorldServerEntity),
                 MAX_GENTITIES, nullptr};
        CM_SetWorldEntityTable(&table);
    }

    void TearDown() override
    {
        // Unregistered while the vectors still exist, so the collision world keeps no dangling
        // pointer.
        CM_SetWorldEntityTable(nullptr);
        CollisionTest::TearDown();
    }

    bool LoadWorld(const BspTestMap &map)
    {
        cm.isInUse = 0;
        if (!Load(map))
            return false;
        // Without this step every placed entity stays in the tree's root.
        CM_InitEntityAreaTree();
        return true;
    }

    WorldEntity *Ent(int num) { return &entities[static_cast<size_t>(num)]; }
    EntityAreaLink *Link(int num) { return &serverEntities[static_cast<size_t>(num)].link; }

    // A box entity (relative mins/maxs) at origin; owner -1 for none.
    WorldEntity *PlaceBox(int num, const Vec3 origin, const Vec3 mins, const Vec3 maxs, int contents, int owner = -1)
    {
        WorldEntity *ent = Ent(num);
        Vec3_Copy(origin, ent->currentOrigin);
        Vec3_Copy(mins, ent->mins);
        Vec3_Copy(maxs, ent->maxs);
        ent->contents = contents;
        // Stored plus one so that zero means no owner: -1 gives 0, owner 13 gives 14.
        ent->ownerNum = static_cast<uint16_t>(owner + 1);
        // Placed last, since bounds and links derive from the fields above; bmodel, angles and
        // svFlags keep whatever the slot held before.
        SV_PlaceEntityInWorld(ent);
        return ent;
    }

    // A brush-model entity of inline model `model` at origin with angles.
    WorldEntity *PlaceBrushModel(int num, CollisionModelId model, const Vec3 origin, const Vec3 angles, int contents)
    {
        WorldEntity *ent = Ent(num);
        ent->bmodel = 1;
        ent->s.index = model;
        CM_GetSubmodelExtents(model, ent->mins, ent->maxs);
        Vec3_Copy(origin, ent->currentOrigin);
        Vec3_Copy(angles, ent->currentAngles);
        ent->contents = contents;
        // Placing may snap currentAngles to whole degrees, so they can differ from the angles
        // passed in.
        SV_PlaceEntityInWorld(ent);
        return ent;
    }

    TraceResult WorldTrace(const Vec3 start, const Vec3 end, const Vec3 mins, const Vec3 maxs, int pass = CM_ENTITY_NONE,
                           int mask = CONTENTS_SOLID | CONTENTS_BODY, bool staticModels = false)
    {
        TraceFilter filter;
        SV_InitTraceFilter(&filter, pass);
        TraceResult r;
        SV_TraceBoxThroughWorld(&r, start, mins, maxs, end, &filter, mask, false, nullptr, staticModels);
        return r;
    }

    std::vector<WorldEntity> entities;
    std::vector<WorldServerEntity> serverEntities;
    WorldEntityTable table{};
};
