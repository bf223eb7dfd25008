// The map zone of a level: its collision map as the collision loader built it
// from the level file, written in the stored layout the zone loader reads
// (every pointer into the map's own arrays becomes an offset into the array
// written before it), the map entity text, the common and game world records
// and the level's raw files.
#include "tests/support/zone_writer.h"

#include "collision/cm_public.h"
#include "database/db_registry.h"

#include <cstring>
#include <vector>

namespace
{

using MapRecord = ZwStoredRecord;

// The stored value of a pointer into an array of count elements written at
// base (an offset value), or null. A pointer at or past the array's end (what
// an element with nothing in the array keeps) names nothing.
template <typename T>
uint32_t OffsetInto(uint32_t base, const T *array, uint32_t count, const T *element, size_t elemSize)
{
    if (!element || !array || element < array || element >= array + count)
        return ZW_NULL;
    return base + static_cast<uint32_t>(static_cast<size_t>(element - array) * elemSize);
}

} // namespace

// One 80-byte brush: its side and edge pointers are offsets into the map's
// arrays, or follow it when the brush is not the map's own (the box brush).
static MapRecord ZwMapBrush(const CollisionBrush &b, uint32_t sides, uint32_t baseAdjacent)
{
    MapRecord r(80);
    r.Raw(0, b.mins, 12);
    r.Raw(12, &b.contents, 4);
    r.Raw(16, b.maxs, 12);
    r.U32(28, b.sideCount);
    r.U32(32, sides);
    r.Raw(36, b.axialMaterialNum, 12);
    r.U32(48, baseAdjacent);
    r.Raw(52, b.firstAdjacentSideOffsets, 12);
    r.Raw(64, b.edgeCount, 6);
    r.Raw(72, &b.totalEdgeCount, 4);
    return r;
}

void ZoneWriter::CollisionMapOf(const ::CollisionMap &m)
{
    Push(ZW_TEMP);
    Align(4);
    MapRecord r(284);
    r.U32(0, ZwFollowsIfThere(m.name));
    r.U32(4, 0); // isInUse: set when the map is taken into use
    const std::pair<size_t, uint32_t> counts[] = {
        {8, m.planeCount},         {16, 0},                  {24, m.materialCount},   {32, m.brushSideCount},
        {40, m.brushEdgeCount},    {48, m.nodeCount},        {56, m.leafCount},       {64, m.leafBrushNodeCount},
        {72, m.leafBrushCount},    {80, m.leafSurfaceCount}, {88, m.vertCount},       {96, m.triCount},
        {108, m.borderCount},      {116, m.partitionCount},  {124, m.aabbTreeCount},  {132, m.submodelCount},
        {148, static_cast<uint32_t>(m.clusterCount)},        {152, static_cast<uint32_t>(m.clusterBytes)},
        {160, static_cast<uint32_t>(m.vised)},               {280, m.checksum},
    };
    for (const auto &count : counts)
        r.U32(count.first, count.second);
    r.U16(140, m.brushCount);
    const std::pair<size_t, const void *> arrays[] = {
        {12, m.planes},         {20, nullptr},        {28, m.materials},    {36, m.brushSides}, {44, m.brushEdges},
        {52, m.nodes},          {60, m.leafs},        {68, m.leafBrushNodes}, {76, m.leafBrushes},
        {84, m.leafSurfaces},   {92, m.verts},        {100, m.triIndices},  {104, m.triEdgeIsWalkable},
        {112, m.borders},       {120, m.partitions},  {128, m.aabbTrees},   {136, m.submodels}, {144, m.brushes},
        {156, m.visibility},    {164, m.mapEnts},     {168, m.boxBrush},
    };
    for (const auto &array : arrays)
        r.U32(array.first, ZwFollowsIfThere(array.second));
    r.Raw(172, &m.boxModel, sizeof(m.boxModel));
    // Dynamic entities are not written: both lists stay empty.
    const size_t recordAt = stream.size();
    Bytes(r.bytes.data(), r.bytes.size());

    Push(ZW_VIRTUAL);
    if (m.name)
        Text(m.name);
    // An array that is there is aligned and placed even when it is empty.
    auto place = [this](const void *data, size_t size, uint32_t alignment) -> uint32_t {
        if (!data)
            return ZW_NULL;
        Align(alignment);
        return Bytes(size ? data : "", size);
    };
    const uint32_t planes = place(m.planes, 20u * m.planeCount, 4);
    // Static models are not written: their models are not in the map's
    // zone, and a static model without one would collide as nothing sane.
    place(m.materials, sizeof(CollisionMaterial) * m.materialCount, 4);

    uint32_t sides = ZW_NULL;
    if (m.brushSides)
    {
        Align(4);
        sides = Bytes("", 0);
        for (uint32_t i = 0; i < m.brushSideCount; ++i)
        {
            const CollisionBrushSide &s = m.brushSides[i];
            MapRecord side(12);
            side.U32(0, OffsetInto(planes, m.planes, m.planeCount, s.plane, 20));
            side.Raw(4, &s.materialNum, 4);
            side.Raw(8, &s.firstAdjacentSideOffset, 2);
            side.Raw(10, &s.edgeCount, 1);
            Bytes(side.bytes.data(), side.bytes.size());
        }
    }
    const uint32_t edges = place(m.brushEdges, m.brushEdgeCount, 1);
    if (m.nodes)
    {
        Align(4);
        for (uint32_t i = 0; i < m.nodeCount; ++i)
        {
            MapRecord node(8);
            node.U32(0, OffsetInto(planes, m.planes, m.planeCount, m.nodes[i].plane, 20));
            node.Raw(4, m.nodes[i].children, 4);
            Bytes(node.bytes.data(), node.bytes.size());
        }
    }
    place(m.leafs, sizeof(CollisionLeaf) * m.leafCount, 4);
    // The brush lists of the leaf-brush nodes are offsets into the leaf brush
    // array: a list that lies outside it (an inline model's, the scratch
    // box's) is added after the map's own entries.
    std::vector<uint16_t> brushLists(m.leafBrushes, m.leafBrushes + (m.leafBrushes ? m.leafBrushCount : 0));
    std::vector<size_t> listAt(m.leafBrushNodeCount, 0);
    for (uint32_t i = 0; m.leafBrushNodes && i < m.leafBrushNodeCount; ++i)
    {
        const LeafBrushNode &n = m.leafBrushNodes[i];
        if (n.leafBrushCount <= 0 || !n.brushes)
            continue;
        const bool inside = m.leafBrushes && n.brushes >= m.leafBrushes &&
                            n.brushes + n.leafBrushCount <= m.leafBrushes + m.leafBrushCount;
        if (inside)
        {
            listAt[i] = static_cast<size_t>(n.brushes - m.leafBrushes);
            continue;
        }
        listAt[i] = brushLists.size();
        brushLists.insert(brushLists.end(), n.brushes, n.brushes + n.leafBrushCount);
    }
    r.U32(72, static_cast<uint32_t>(brushLists.size()));
    if (!brushLists.empty() && !m.leafBrushes)
        r.U32(76, ZW_FOLLOWS);
    memcpy(&stream[recordAt], r.bytes.data(), r.bytes.size());
    const uint32_t leafBrushes =
        brushLists.empty() && !m.leafBrushes ? ZW_NULL : place(brushLists.data(), 2u * brushLists.size(), 2);
    if (m.leafBrushNodes)
    {
        Align(4);
        for (uint32_t i = 0; i < m.leafBrushNodeCount; ++i)
        {
            const LeafBrushNode &n = m.leafBrushNodes[i];
            MapRecord node(20);
            node.Raw(0, &n.axis, 1);
            node.Raw(2, &n.leafBrushCount, 2);
            node.Raw(4, &n.contents, 4);
            if (n.leafBrushCount > 0)
                node.U32(8, n.brushes ? leafBrushes + static_cast<uint32_t>(2 * listAt[i]) : ZW_NULL);
            else
                node.Raw(8, &n.dist, 4);
            node.Raw(12, &n.range, 4);
            node.Raw(16, n.childOffset, 4);
            Bytes(node.bytes.data(), node.bytes.size());
        }
    }
    place(m.leafSurfaces, 4u * m.leafSurfaceCount, 4);
    place(m.verts, 12u * m.vertCount, 4);
    place(m.triIndices, 6u * m.triCount, 2);
    const int64_t walkable = ((static_cast<int64_t>(m.triCount) * 3 + 31) >> 3) & ~static_cast<int64_t>(3);
    place(m.triEdgeIsWalkable, static_cast<size_t>(walkable), 1);
    const uint32_t borders = place(m.borders, sizeof(CollisionBorder) * m.borderCount, 4);
    if (m.partitions)
    {
        Align(4);
        for (uint32_t i = 0; i < m.partitionCount; ++i)
        {
            const CollisionPartition &p = m.partitions[i];
            MapRecord partition(12);
            partition.Raw(0, &p.triCount, 1);
            partition.Raw(1, &p.borderCount, 1);
            partition.Raw(4, &p.firstTri, 4);
            partition.U32(8, OffsetInto(borders, m.borders, m.borderCount, p.borders, sizeof(CollisionBorder)));
            Bytes(partition.bytes.data(), partition.bytes.size());
        }
    }
    place(m.aabbTrees, sizeof(CollisionAabbTree) * m.aabbTreeCount, 4);
    place(m.submodels, sizeof(CollisionSubmodel) * m.submodelCount, 4);
    if (m.brushes)
    {
        Align(16);
        for (uint32_t i = 0; i < m.brushCount; ++i)
        {
            const CollisionBrush &b = m.brushes[i];
            const MapRecord brush = ZwMapBrush(b, OffsetInto(sides, m.brushSides, m.brushSideCount, b.sides, 12),
                                               OffsetInto(edges, m.brushEdges, m.brushEdgeCount, b.baseAdjacentSide, 1));
            Bytes(brush.bytes.data(), brush.bytes.size());
        }
    }
    place(m.visibility, static_cast<size_t>(m.clusterCount) * static_cast<size_t>(m.clusterBytes), 1);
    if (m.mapEnts)
        MapEnts(m.mapEnts->name ? m.mapEnts->name : "",
                std::string(m.mapEnts->entityString ? m.mapEnts->entityString : ""));
    if (m.boxBrush)
    {
        // The box brush is read on its own: what it points at follows it.
        const CollisionBrush &b = *m.boxBrush;
        const bool side = b.sides != nullptr;
        const bool edge = b.baseAdjacentSide != nullptr;
        const MapRecord brush = ZwMapBrush(b, side ? ZW_FOLLOWS : ZW_NULL, edge ? ZW_FOLLOWS : ZW_NULL);
        Align(16);
        Bytes(brush.bytes.data(), brush.bytes.size());
        if (side)
        {
            MapRecord s(12);
            s.U32(0, b.sides->plane ? ZW_FOLLOWS : ZW_NULL);
            s.Raw(4, &b.sides->materialNum, 4);
            s.Raw(8, &b.sides->firstAdjacentSideOffset, 2);
            s.Raw(10, &b.sides->edgeCount, 1);
            Align(4);
            Bytes(s.bytes.data(), s.bytes.size());
            if (b.sides->plane)
            {
                Align(4);
                Bytes(b.sides->plane, 20);
            }
        }
        if (edge)
            Bytes(b.baseAdjacentSide, 1);
    }
    Pop();
    Pop();
}

std::string ZoneTest_MapZone(const ::CollisionMap &map, const std::vector<std::pair<std::string, std::string>> &files,
                             const ::CommonMapData *world)
{
    const std::string name = map.name ? map.name : "";
    std::vector<ZwAsset> assets = {
        {ASSET_TYPE_CLIPMAP_PVS, ZW_FOLLOWS},
        {ASSET_TYPE_COMWORLD, ZW_FOLLOWS},
        {ASSET_TYPE_GAMEWORLD_MP, ZW_FOLLOWS},
    };
    assets.insert(assets.end(), files.size(), ZwAsset{ASSET_TYPE_RAWFILE, ZW_FOLLOWS});
    ZoneWriter writer;
    writer.Begin({}, assets);
    writer.CollisionMapOf(map);
    if (world)
        writer.ComMapOf(name, *world);
    else
        writer.ComMap(name, 0);
    writer.GameMapMp(name);
    for (const auto &file : files)
        writer.RawFile(file.first, file.second, static_cast<int>(file.second.size()));
    return writer.Finish();
}
