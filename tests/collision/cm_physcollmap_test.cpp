// Brushes built from planes (plane clean-up and snapping, corners, axial
// sides, face loops and their failures) and physics collision maps (boxes,
// brushes and cylinders through the file system, every error variant,
// hostile texts and names, bounds, cell tests and mass properties).
#include "collision/cm_physcollmap.h"

#include "database/fs.h"
#include "tests/collision/cm_test_fixture.h"
#include "tests/support/collmap_writer.h"
#include "tests/support/fs_zip_writer.h"
#include "universal/com_parse.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <sys/stat.h>

namespace
{

void *TestAlloc(int size)
{
    return Hunk_Alloc(size);
}

GeomPlane MakePlane(float x, float y, float z, float dist)
{
    GeomPlane plane = {};
    Vec3_Set(plane.normal, x, y, z);
    Vec3_NormalizeAndLength(plane.normal);
    plane.dist = dist;
    return plane;
}

class PhysCollMap : public CollisionTest
{
protected:
    void SetUp() override
    {
        CollisionTest::SetUp();
        EngineEnv_StartPrintCollect();
    }
    void TearDown() override
    {
        EngineEnv_StopPrintCollect();
        CollisionTest::TearDown();
    }

    // Builds a brush of the planes (in a list with room for the added ones).
    static CollisionBrush *BuildPlanes(std::vector<GeomPlane> planes, bool expectOk = true)
    {
        const int count = static_cast<int>(planes.size());
        planes.resize(MAX_BUILD_SIDES);
        CollisionBrush *brush = nullptr;
        EXPECT_EQ(CM_BuildCollisionBrush(planes.data(), count, "test", 3, TestAlloc, &brush), expectOk);
        return brush;
    }

    // The adjacency of brush side index s (0..5 axial as -x, +x, -y, +y, -z, +z).
    static std::vector<int> Face(const CollisionBrush *brush, int s)
    {
        int count, offset;
        if (s < 6)
        {
            count = brush->edgeCount[s & 1][s >> 1];
            offset = brush->firstAdjacentSideOffsets[s & 1][s >> 1];
        }
        else
        {
            count = brush->sides[s - 6].edgeCount;
            offset = brush->sides[s - 6].firstAdjacentSideOffset;
        }
        return std::vector<int>(brush->baseAdjacentSide + offset, brush->baseAdjacentSide + offset + count);
    }

    // Both passes of the loader over a text.
    PhysicsCollisionMap *ParseText(const std::string &text)
    {
        const int count = CM_CountPhysicsCollMapGeoms(text.c_str(), "phys_collmaps/test.map");
        if (!count)
            return nullptr;
        return ParsePhysicsCollMap(text.c_str(), "phys_collmaps/test.map", count, TestAlloc);
    }
};

TEST_F(PhysCollMap, SnapPlane)
{
    const struct
    {
        Vec3 normal;
        float dist;
        Vec3 snappedNormal;
        float snappedDist;
    } cases[] = {
        {{0.99999997f, 1e-4f, 0}, 3.0004f, {1, 0, 0}, 3.0f},
        {{0, -0.99999997f, 1e-4f}, -7.9995f, {0, -1, 0}, -8.0f},
        {{0.6f, 0.8f, 0}, 2.002f, {0.6f, 0.8f, 0}, 2.002f},
        {{0.999999f, 0, 0}, 2.5f, {0.999999f, 0, 0}, 2.5f},
    };
    for (const auto &c : cases)
    {
        CollisionPlane plane = {};
        Vec3_Copy(c.normal, plane.normal);
        plane.dist = c.dist;
        CM_SnapPlane(&plane);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(plane.normal[i], c.snappedNormal[i]);
        EXPECT_EQ(plane.dist, c.snappedDist);
    }
}

TEST_F(PhysCollMap, AxialBoxGivesSixFacesOfFour)
{
    const Vec3 mins = {-8, -16, 0}, maxs = {8, 16, 32};
    const CollisionBrush *brush = BuildPlanes(CollMapTest_BoxPlanes(mins, maxs));
    ASSERT_NE(brush, nullptr);
    EXPECT_EQ(brush->sideCount, 0u);
    EXPECT_EQ(brush->sides, nullptr);
    EXPECT_EQ(brush->contents, 0);
    EXPECT_EQ(brush->totalEdgeCount, 24);
    for (int i = 0; i < 3; i++)
    {
        EXPECT_EQ(brush->mins[i], mins[i]);
        EXPECT_EQ(brush->maxs[i], maxs[i]);
    }
    for (int s = 0; s < 6; s++)
    {
        const std::vector<int> face = Face(brush, s);
        ASSERT_EQ(face.size(), 4u) << s;
        std::set<int> expected = {0, 1, 2, 3, 4, 5};
        expected.erase(s);
        expected.erase(s ^ 1);
        EXPECT_EQ(std::set<int>(face.begin(), face.end()), expected) << s;
    }
    // +z seen from above runs counter-clockwise: -y, +x, +y, -x in turn.
    std::vector<int> top = Face(brush, 5);
    std::rotate(top.begin(), std::find(top.begin(), top.end(), 2), top.end());
    EXPECT_EQ(top, (std::vector<int>{2, 1, 3, 0}));
    EXPECT_EQ(brush->planes[5].normal[2], 1.0f);
    EXPECT_EQ(brush->planes[5].dist, 32.0f);
}

TEST_F(PhysCollMap, WedgeAddsBoundingPlanesAndASide)
{
    // A wedge: floor, two walls and a slope; its bounding planes come in.
    const std::vector<GeomPlane> planes = {
        MakePlane(0, 0, -1, 0), MakePlane(0, -1, 0, 0), MakePlane(0, 1, 0, 16), MakePlane(-1, 0, 0, 0),
        MakePlane(1, 0, 1, 32 / std::sqrt(2.0f)),
    };
    const CollisionBrush *brush = BuildPlanes(planes);
    ASSERT_NE(brush, nullptr);
    EXPECT_EQ(brush->sideCount, 1u);
    EXPECT_FLOAT_EQ(brush->maxs[0], 32.0f);
    EXPECT_FLOAT_EQ(brush->maxs[2], 32.0f);
    // The slope is a rectangle between the walls, the floor's edge and the top.
    std::vector<int> slope = Face(brush, 6);
    EXPECT_EQ(std::set<int>(slope.begin(), slope.end()), (std::set<int>{0, 2, 3, 4}));
    EXPECT_EQ(brush->sides[0].plane, &brush->planes[6]);
    EXPECT_EQ(brush->sides[0].materialNum, 0);
    // The appended +x and +z planes only touch the wedge along an edge.
    EXPECT_TRUE(Face(brush, 1).empty());
    EXPECT_TRUE(Face(brush, 5).empty());
}

TEST_F(PhysCollMap, PlaneCleanUp)
{
    const Vec3 mins = {0, 0, 0}, maxs = {16, 16, 16};
    std::vector<GeomPlane> planes = CollMapTest_BoxPlanes(mins, maxs);
    // The same plane 0.0005 further out is dropped without a word.
    GeomPlane close = planes[1];
    close.dist += 0.0005f;
    planes.push_back(close);
    // A normal of the wrong length is degenerate: warned and dropped.
    planes.push_back(MakePlane(1, 1, 0, 4));
    planes.back().normal[0] *= 1.1f;
    const CollisionBrush *brush = BuildPlanes(planes);
    ASSERT_NE(brush, nullptr);
    EXPECT_EQ(brush->sideCount, 0u);
    EXPECT_EQ(brush->maxs[0], 16.0f);
    EXPECT_EQ(EngineEnv_CountOccurrences(EngineEnv_Printed(), "Collmap for test, Brush 3: degenerate plane\n"), 1);

    // So is a plane at an infinite distance.
    planes = CollMapTest_BoxPlanes(mins, maxs);
    planes.push_back(MakePlane(1, 1, 0, INFINITY));
    EngineEnv_ClearPrinted();
    brush = BuildPlanes(planes);
    ASSERT_NE(brush, nullptr);
    EXPECT_EQ(brush->sideCount, 0u);
    EXPECT_EQ(EngineEnv_CountOccurrences(EngineEnv_Printed(), "Collmap for test, Brush 3: degenerate plane\n"), 1);

    // Facing planes with nothing between them fail the brush, and so do
    // facing planes that coincide.
    for (const float dist : {-2.0f, 0.0f})
    {
        planes = CollMapTest_BoxPlanes(mins, maxs);
        planes.push_back(MakePlane(1, 0, 0, dist)); // x <= dist against x >= 0
        EngineEnv_ClearPrinted();
        EXPECT_EQ(BuildPlanes(planes, false), nullptr);
        EXPECT_NE(EngineEnv_Printed().find("Map test, Brush 3: mirrored plane\n"), std::string::npos) << dist;
    }
}

// The plane list is MAX_BUILD_SIDES long: a longer one is refused before it
// is read, and so is a full one without its axial planes, which the build
// would add after the last.
TEST_F(PhysCollMap, PlaneListsPastTheirRoomAreRefused)
{
    const Vec3 mins = {-8, -8, -8}, maxs = {8, 8, 8};
    std::vector<GeomPlane> planes = CollMapTest_BoxPlanes(mins, maxs);
    planes.resize(MAX_BUILD_SIDES + 1, planes[0]);
    CollisionBrush *brush = nullptr;
    EXPECT_FALSE(CM_BuildCollisionBrush(planes.data(), MAX_BUILD_SIDES + 1, "test", 3, TestAlloc, &brush));
    EXPECT_EQ(brush, nullptr);

    // Normals spread over the sphere, none of them on an axis.
    planes.clear();
    for (int i = 0; i < MAX_BUILD_SIDES; i++)
    {
        const float z = 1.0f - (2.0f * static_cast<float>(i) + 1.0f) / MAX_BUILD_SIDES;
        const float r = std::sqrt(1.0f - z * z), angle = 2.39996f * static_cast<float>(i) + 0.3f;
        planes.push_back(MakePlane(r * std::cos(angle), r * std::sin(angle), z, 32));
    }
    EXPECT_EQ(BuildPlanes(planes, false), nullptr);
    EXPECT_NE(EngineEnv_Printed().find("ERROR: MAX_BUILD_SIDES for physics collmap test, Brush 3\n"), std::string::npos)
        << EngineEnv_Printed();
}

TEST_F(PhysCollMap, FaceFailures)
{
    // A 13-sided prism: its caps have too many edges, the walls are built.
    std::vector<GeomPlane> planes = {MakePlane(0, 0, -1, 0), MakePlane(0, 0, 1, 8)};
    for (int i = 0; i < 13; i++)
    {
        const float angle = (i + 0.5f) * 2.0f * static_cast<float>(M_PI) / 13.0f;
        planes.push_back(MakePlane(std::cos(angle), std::sin(angle), 0, 32));
    }
    const CollisionBrush *prism = BuildPlanes(planes);
    ASSERT_NE(prism, nullptr);
    EXPECT_GE(EngineEnv_CountOccurrences(EngineEnv_Printed(), "Brush face has too many edges"), 2);
    EXPECT_TRUE(Face(prism, 4).empty());
    EXPECT_TRUE(Face(prism, 5).empty());
    // One wall faces -x exactly and took the axial slot.
    int walls = 0;
    for (uint32_t s = 0; s < 6 + prism->sideCount; s++)
        walls += Face(prism, s).size() == 4;
    EXPECT_EQ(walls, 13);

    // A corner cut 0.02 deep leaves a sliver face below the area limit.
    const Vec3 origin = {0, 0, 0}, corner = {16, 16, 16};
    planes = CollMapTest_BoxPlanes(origin, corner);
    planes.push_back(MakePlane(1, 1, 1, (48.0f - 0.02f) / std::sqrt(3.0f)));
    const CollisionBrush *cut = BuildPlanes(planes);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->sideCount, 1u);
    EXPECT_TRUE(Face(cut, 6).empty());
    EXPECT_EQ(Face(cut, 1).size(), 5u); // the box faces keep the cut's tiny edge

    // No face at all: the brush fails. Three planes meet in one corner, and
    // the bounding planes added at it close nothing.
    EXPECT_EQ(BuildPlanes({MakePlane(1, 0, 0, 1), MakePlane(0, 1, 0, 1), MakePlane(0, 0, 1, 1)}, false), nullptr);
}

TEST_F(PhysCollMap, CornersWhereFourPlanesNearlyMeetCloseOneEdge)
{
    // Eight planes 32 from the centre. Where the appended bounding planes meet
    // them, four planes nearly share a corner: their triples give corners a
    // little more than the merge distance apart, which line up three to an
    // edge. Each face still names every neighbour once.
    const float planes[][4] = {
        {-0x1.7a01d8p-1f, -0x1.58cfd2p-1f, 0x1.2f4beap-5f, 32}, {-0x1.ba926p-2f, -0x1.ea31p-3f, -0x1.bd266cp-1f, 32},
        {0x1.420be2p-1f, 0x1.4d14c6p-1f, 0x1.b3d49cp-2f, 32},   {-0x1.3d93ep-3f, 0x1.10f44p-1f, -0x1.a9d616p-1f, 32},
        {0x1.4e8228p-1f, -0x1.7999a6p-1f, -0x1.5e3a22p-3f, 32}, {0x1.1f2e7ep-2f, 0x1.eb2a84p-1f, -0x1.0c7a5p-5f, 32},
        {0x1.183aa8p-2f, -0x1.eabd42p-1f, 0x1.4891eep-4f, 32},  {0x1.d3fcap-1f, -0x1.8a5cf2p-2f, 0x1.04d28p-3f, 32},
    };
    std::vector<GeomPlane> list;
    for (const auto &p : planes)
    {
        GeomPlane plane = {};
        Vec3_Set(plane.normal, p[0], p[1], p[2]);
        plane.dist = p[3];
        list.push_back(plane);
    }
    const CollisionBrush *brush = BuildPlanes(list);
    ASSERT_NE(brush, nullptr);
    for (uint32_t s = 0; s < 6 + brush->sideCount; s++)
    {
        SCOPED_TRACE(s);
        const std::vector<int> face = Face(brush, s);
        EXPECT_EQ(std::set<int>(face.begin(), face.end()).size(), face.size());
    }
}

TEST_F(PhysCollMap, CornersSortedAcrossACrowdedPairStillCloseTheFace)
{
    // Seven planes 16 from the centre. On the -y face two pairs of corners lie
    // a hundredth apart where four planes nearly meet; sorted by their angles,
    // one pair comes out the wrong way round. The face still gets its edges,
    // and every side a face names names that face back.
    const float planes[][3] = {{0, -1, 0}, {0, 0, 1}, {2, 1, 0}, {-1, 1, -1}, {1, 1, 0}, {1, 0, -2}, {1, 0, 1}};
    std::vector<GeomPlane> list;
    for (const auto &p : planes)
        list.push_back(MakePlane(p[0], p[1], p[2], 16));
    const CollisionBrush *brush = BuildPlanes(list);
    ASSERT_NE(brush, nullptr);
    EXPECT_EQ(brush->mins[1], -16.0f);
    const int sides = 6 + static_cast<int>(brush->sideCount);
    EXPECT_EQ(Face(brush, 2).size(), 5u);
    for (int s = 0; s < sides; s++)
    {
        for (int q : Face(brush, s))
        {
            const std::vector<int> across = Face(brush, q);
            EXPECT_EQ(std::count(across.begin(), across.end(), s), 1) << s << " names " << q;
        }
    }
}

TEST_F(PhysCollMap, LoadsBoxesBrushesAndCylinders)
{
    const Mat33 axis = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
    const Vec3 boxOrigin = {100, 0, 0}, halves = {4, 8, 2};
    const Vec3 up = {0, 0, 1}, cylOrigin = {0, 100, 0};
    const Vec3 mins = {-8, -8, -8}, maxs = {8, 8, 8};
    const std::string text = CollMapTest_File(
        {CollMapTest_Box(axis, boxOrigin, halves),
         CollMapTest_Brush(CollMapTest_BoxPlanes(mins, maxs),
                           "layer \"collision\"\ncontents detail;\ntoolFlags clip nonsolid ;\n"),
         CollMapTest_Cylinder(up, cylOrigin, 10, 3)},
        "\"classname\" \"worldspawn\"\n\"note\" \"one\"\n");
    EngineEnv_EnterTempFolder();
    mkdir("main", 0755);
    ASSERT_TRUE(FsTest_WriteZip("main/qz_collmaps.qzd", {{"phys_collmaps/crate.map", text}}));
    EngineEnv_StartFileSystem();

    PhysicsCollisionMap *map = nullptr;
    ASSERT_TRUE(Guard([&] { map = CM_LoadPhysicsCollMap("crate", TestAlloc); })) << error;
    ASSERT_NE(map, nullptr) << EngineEnv_Printed();
    EXPECT_EQ(FS_LoadedFileCount(), 0);
    ASSERT_EQ(map->geomCount, 3);

    const PhysicsCollGeom &box = map->geoms[0];
    EXPECT_EQ(box.type, PHYS_GEOM_BOX);
    EXPECT_EQ(box.brush, nullptr);
    EXPECT_EQ(box.axis[1][0], -1.0f);
    EXPECT_EQ(box.half1, 8.0f);
    Vec3 geomMins, geomMaxs;
    CM_PhysCollGeomBounds(&box, geomMins, geomMaxs);
    EXPECT_FLOAT_EQ(geomMins[0], 92.0f); // the 8 half size now runs along x
    EXPECT_FLOAT_EQ(geomMaxs[1], 4.0f);

    const PhysicsCollGeom &brush = map->geoms[1];
    EXPECT_EQ(brush.type, PHYS_GEOM_BRUSH);
    ASSERT_NE(brush.brush, nullptr);
    EXPECT_EQ(brush.brush->maxs[2], 8.0f);
    EXPECT_EQ(Face(brush.brush, 0).size(), 4u);

    const PhysicsCollGeom &cylinder = map->geoms[2];
    EXPECT_EQ(cylinder.type, PHYS_GEOM_CYLINDER);
    EXPECT_EQ(cylinder.half0, 5.0f);
    EXPECT_EQ(cylinder.half1, 3.0f);
    EXPECT_NEAR(cylinder.axis[0][2], 1.0f, 1e-6f);
    CM_PhysCollGeomBounds(&cylinder, geomMins, geomMaxs);
    EXPECT_NEAR(geomMaxs[2], 5.0f, 1e-5f);
    EXPECT_NEAR(geomMaxs[1], 103.0f, 1e-4f);
    EXPECT_NEAR(geomMins[0], -3.0f, 1e-4f); // the radius across both cross axes

    const Vec3 small = {0.5f, 0.5f, 0.5f};
    const struct
    {
        Vec3 point;
        bool touches;
    } cells[] = {
        {{0, 0, 0}, true},      // the brush
        {{8.5f, 0, 0}, false},  // face to face with the brush
        {{107, 3, 0}, true},    // the box: 8 along x, 4 along y
        {{100, 5, 0}, false},
        {{109, 0, 0}, false},
        {{0, 102, 4}, true},    // the cylinder
        {{50, 50, 0}, false},
        {{0, 100, 7}, false},   // above the cylinder
    };
    for (const auto &cell : cells)
        EXPECT_EQ(CM_PhysCollMapCellTouches(map, cell.point, small), cell.touches) << cell.point[0];
    // Three equal-ish lumps: the centre of mass lies inside their hull.
    EXPECT_GT(map->massCentre[0], 0.0f);
    EXPECT_GT(map->massCentre[1], 0.0f);
    EXPECT_GT(map->inertiaMoments[2], 0.0f);

    // A missing file is null without a message; names leaving the folder and
    // names too long are refused.
    EngineEnv_ClearPrinted();
    EXPECT_EQ(CM_LoadPhysicsCollMap("nothing", TestAlloc), nullptr);
    EXPECT_EQ(EngineEnv_Printed().find("nothing"), std::string::npos);
    const std::string longName(1100, 'n');
    const struct
    {
        std::string name;
        const char *message;
    } refused[] = {
        {"../crate", "ERROR: physics collmap name '../crate' is not allowed\n"},
        {"props/../../crate", "is not allowed"},
        {"/etc/crate", "is not allowed"},
        {"\\crate", "is not allowed"},
        {"props::crate", "is not allowed"},
        {longName, "too long\n"},
    };
    for (const auto &r : refused)
    {
        EngineEnv_ClearPrinted();
        EXPECT_EQ(CM_LoadPhysicsCollMap(r.name.c_str(), TestAlloc), nullptr);
        EXPECT_NE(EngineEnv_Printed().find(r.message), std::string::npos) << r.name.substr(0, 40);
    }
}

TEST_F(PhysCollMap, EmptyFileIsReported)
{
    EngineEnv_EnterTempFolder();
    mkdir("main", 0755);
    ASSERT_TRUE(FsTest_WriteZip("main/qz_collmaps.qzd", {{"phys_collmaps/empty.map", ""}}));
    EngineEnv_StartFileSystem();
    EXPECT_EQ(CM_LoadPhysicsCollMap("empty", TestAlloc), nullptr);
    EXPECT_NE(EngineEnv_Printed().find("ERROR: physics collmap 'phys_collmaps/empty.map' has 0 length\n"),
              std::string::npos);
    EXPECT_EQ(FS_LoadedFileCount(), 0);
}

TEST_F(PhysCollMap, EveryErrorVariant)
{
    const Vec3 mins = {-8, -8, -8}, maxs = {8, 8, 8};
    const std::string cube = CollMapTest_Brush(CollMapTest_BoxPlanes(mins, maxs));
    const Mat33 identity = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const Mat33 skewed = {{1, 0, 0}, {0.5f, 0.866f, 0}, {0, 0, 1}};
    const Mat33 doubled = {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}; // orthogonal, not unit
    const Vec3 origin = {0, 0, 0}, halves = {1, 1, 1}, negative = {1, -1, 1}, up = {0, 0, 1};
    // A placement that is no number once gave the map a NaN or infinite centre of mass.
    const Vec3 nanOrigin = {NAN, 0, 0}, farOrigin = {0, -INFINITY, 0};
    // Finite numbers whose bounds, or the span of the map's bounds, are not.
    const Vec3 nearTheEnd = {3e38f, 0, 0}, nearTheStart = {-3e38f, 0, 0}, bigHalves = {1e38f, 1, 1};
    const char *const pastTheRange = "ERROR: physics collmap 'phys_collmaps/test.map' spans past the float range\n";
    const char *const notANumber =
        "WARNING: 'phys_collmaps/test.map' geom 0 has a direction or origin that is not a number\n";
    std::vector<GeomPlane> tooMany = CollMapTest_BoxPlanes(mins, maxs);
    for (int i = 0; i < 27; i++)
        tooMany.push_back(MakePlane(std::cos(i * 0.2f), std::sin(i * 0.2f), 0.3f, 100 + i));
    const struct
    {
        std::string text;
        const char *message;
    } cases[] = {
        {"qzmapx 4 { }", "ERROR: 'phys_collmaps/test.map' is missing 'qzmap' version specification\n"},
        {"", "is missing 'qzmap' version specification"},
        {CollMapTest_File({cube}, "", "3"), "ERROR: 'phys_collmaps/test.map' is version '3'; should be version '4'\n"},
        {CollMapTest_File({}, "\"classname\" \"worldspawn\"\n"), nullptr}, // no geoms: null, no message
        {CollMapTest_File({"{\ncurve\n{\n}\n}\n", cube}), "ERROR: cannot have curves in collision maps"},
        {CollMapTest_File({"{\nmesh\n{\n}\n}\n", cube}), "ERROR: cannot have patch terrain in collision maps"},
        {CollMapTest_File({"{\nphysics_cylinder\n0 0 1 0 0 0 10 2\n}\n}\n"}),
         "Expecting '{' while parsing physics cylinder"},
        {CollMapTest_File({"{\nphysics_box\n1 0 0\n}\n"}), "Expecting '{' while parsing physics box"},
        {CollMapTest_File({"{\nphysics_box\n{\n1 0 0\n0 1 0\n0 0 1 0 0 0 1 1 1 2\n}\n}\n"}),
         "MatchToken: got '2', expected '}'"},
        {CollMapTest_File({CollMapTest_Brush(tooMany)}),
         "ERROR: MAX_BUILD_SIDES (32) -- brush too many sides.  Simplify the collision geometry."},
        {"qzmap 4\n{\n{\n( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 )\n", "ERROR: ParsePhysicsCollMap: EOF without closing brace"},
        {CollMapTest_File({"{\nsphere 0 0 0 8\n}\n"}), "MatchToken: got 'sphere', expected '('"},
        {CollMapTest_File({"{\n( 0 0 0 ) ( 1 0 0 ) 0 1 0\n}\n"}), "MatchToken: got '0', expected '('"},
        {CollMapTest_File({CollMapTest_Brush(CollMapTest_BoxPlanes(mins, maxs), "contents detail\n")}),
         "missing token for 'contents'"},
        {CollMapTest_File({cube}, "\"bad\\\"key\" \"v\"\n"),
         "SkipEpair: key 'bad\"key' contains a \" character, will cause parsing errors\n"},
        {CollMapTest_File({cube}, "\"k\" \"bad\\\"value\"\n"),
         "SkipEpair: value 'bad\"value' contains a \" character, will cause parsing errors\n"},
        {CollMapTest_File({cube}, "\"k\" \"two\nlines\"\n"),
         "SkipEpair: value 'two\nlines' contains a newline character (use of '\\' at end of value?)\n"},
        {CollMapTest_File({cube}, "\"two\nlines\" \"v\"\n"), "SkipEpair: key 'two\nlines' contains a newline character\n"},
        {CollMapTest_File({cube}, "\"k\\\\\" \"v\"\n"), "SkipEpair: key 'k\\' ends with a '\\'\n"},
        {CollMapTest_File({cube}, "\"k\" \"v\\\\\"\n"), "SkipEpair: value 'v\\' ends with a '\\'\n"},
        {CollMapTest_File({CollMapTest_Box(identity, origin, negative)}), "has a negative or invalid size"},
        {CollMapTest_File({CollMapTest_Cylinder(up, origin, -10, 2)}), "has a negative or invalid size"},
        {CollMapTest_File({CollMapTest_Cylinder(up, origin, 10, NAN)}), "has a negative or invalid size"},
        {CollMapTest_File({CollMapTest_Cylinder(up, origin, 10, INFINITY)}), "has a negative or invalid size"},
        {CollMapTest_File({CollMapTest_Box(identity, nanOrigin, halves)}), notANumber},
        {CollMapTest_File({CollMapTest_Box(identity, farOrigin, halves)}), notANumber},
        {CollMapTest_File({CollMapTest_Cylinder(nanOrigin, origin, 10, 2)}), notANumber},
        {CollMapTest_File({CollMapTest_Cylinder(up, farOrigin, 10, 2)}), notANumber},
        {CollMapTest_File({CollMapTest_Box(identity, nearTheEnd, bigHalves)}), pastTheRange},
        {CollMapTest_File(
             {CollMapTest_Box(identity, nearTheEnd, halves), CollMapTest_Box(identity, nearTheStart, halves)}),
         pastTheRange},
        {CollMapTest_File({CollMapTest_Box(skewed, origin, halves)}), "has box axes that are not orthonormal"},
        {CollMapTest_File({CollMapTest_Box(doubled, origin, halves)}), "has box axes that are not orthonormal"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.text.substr(0, 200));
        EngineEnv_ClearPrinted();
        PhysicsCollisionMap *map = reinterpret_cast<PhysicsCollisionMap *>(1);
        ASSERT_TRUE(Guard([&] { map = ParseText(c.text); })) << error;
        EXPECT_EQ(map, nullptr);
        if (c.message)
        {
            EXPECT_NE(EngineEnv_Printed().find(c.message), std::string::npos) << EngineEnv_Printed();
        }
        EXPECT_EQ(Com_ParseSessionDepth(), 0);
    }
}

TEST_F(PhysCollMap, CollinearPointsAndOneCharacterTokens)
{
    const Vec3 mins = {-8, -8, -8}, maxs = {8, 8, 8};
    // A plane line through three points on one line is degenerate: warned,
    // dropped, and the rest of the brush is built.
    std::string brush = CollMapTest_Brush(CollMapTest_BoxPlanes(mins, maxs));
    brush.insert(2, "( 0 0 0 ) ( 1 1 1 ) ( 2 2 2 )\n");
    // One-character keys and values.
    PhysicsCollisionMap *map = ParseText(CollMapTest_File({brush}, "\"k\" \"\\\\\"\nx y\n\"\" \"\"\n"));
    EXPECT_EQ(map, nullptr); // the value "\" ends with a backslash
    map = ParseText(CollMapTest_File({brush}, "x y\n\"\" \"\"\n"));
    ASSERT_NE(map, nullptr) << EngineEnv_Printed();
    EXPECT_EQ(map->geomCount, 1);
    EXPECT_EQ(map->geoms[0].brush->sideCount, 0u);
    EXPECT_NE(EngineEnv_Printed().find("Collmap for phys_collmaps/test.map, Brush 0: degenerate plane\n"),
              std::string::npos);
}

TEST_F(PhysCollMap, GeomCountIsWhatWasParsed)
{
    const Vec3 mins = {-8, -8, -8}, maxs = {8, 8, 8};
    const std::string cube = CollMapTest_Brush(CollMapTest_BoxPlanes(mins, maxs));
    const std::string text = CollMapTest_File({cube, cube});
    // Handed a larger count than the file holds, the map keeps what it read.
    PhysicsCollisionMap *map = ParsePhysicsCollMap(text.c_str(), "test", 5, TestAlloc);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->geomCount, 2);
    // A smaller one sizes the array: the geoms past it are not read into it.
    map = ParsePhysicsCollMap(text.c_str(), "test", 1, TestAlloc);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->geomCount, 1);
    // A count the file does not hold at all gives no map.
    EXPECT_EQ(ParsePhysicsCollMap(CollMapTest_File({}).c_str(), "test", 1, TestAlloc), nullptr);
    // A flat box (a plate) has a zero half size, which is no negative one.
    const Mat33 identity = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const Vec3 origin = {0, 0, 0}, plate = {8, 8, 0};
    map = ParsePhysicsCollMap(CollMapTest_File({CollMapTest_Box(identity, origin, plate)}).c_str(), "test", 1,
                              TestAlloc);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->geoms[0].half2, 0.0f);
    // Geoms after the entity's end are not counted.
    EXPECT_EQ(CM_CountPhysicsCollMapGeoms((text + cube).c_str(), "test"), 2);
    EXPECT_EQ(CM_CountPhysicsCollMapGeoms(text.c_str(), "test"), 2);
}

TEST_F(PhysCollMap, GeomCountPastOneAllocationIsRefused)
{
    // A file of some sixty million empty braces counts that many geoms: their
    // array's byte size passes what one allocation request can name.
    const Vec3 mins = {-8, -8, -8}, maxs = {8, 8, 8};
    const std::string text = CollMapTest_File({CollMapTest_Brush(CollMapTest_BoxPlanes(mins, maxs))});
    PhysicsCollisionMap *map = reinterpret_cast<PhysicsCollisionMap *>(1);
    ASSERT_TRUE(Guard([&] { map = ParsePhysicsCollMap(text.c_str(), "test", 60000000, TestAlloc); })) << error;
    EXPECT_EQ(map, nullptr);
    EXPECT_NE(EngineEnv_Printed().find("ERROR: physics collmap 'test' has too many geoms (60000000)\n"),
              std::string::npos)
        << EngineEnv_Printed();
}

} // namespace

namespace
{

// The corner limit, and planes whose corners the floats cannot hold: each
// fails the brush with its message and leaves the caller's brush unset.
TEST_F(PhysCollMap, CornerLimitAndCornersPastTheFloatRange)
{
    // A cone of 24 planes through one apex over a floor: every triple of the
    // cone's planes meets at the apex, far more than 1024 corners.
    std::vector<GeomPlane> cone = {MakePlane(0, 0, -1, 0)};
    for (int i = 0; i < 24; i++)
    {
        const float angle = static_cast<float>(i) * 2.0f * static_cast<float>(M_PI) / 24.0f;
        GeomPlane side = MakePlane(std::cos(angle), std::sin(angle), 0.5f, 0);
        side.dist = 10.0f * side.normal[2]; // through (0, 0, 10)
        cone.push_back(side);
    }
    // Two slopes across a box at the float range's edge: some of their
    // corners overflow, and kept they made the bounds infinite.
    const Vec3 farMins = {-1e38f, -1e38f, -1e38f}, farMaxs = {1e38f, 1e38f, 1e38f};
    std::vector<GeomPlane> far = CollMapTest_BoxPlanes(farMins, farMaxs);
    far.push_back(MakePlane(1, 1, 1, 1e38f));
    far.push_back(MakePlane(1, -1, 0.5f, 1e38f));
    // A corner and a slope that cuts it all away: no corner, no brush, and
    // nothing to say about the float range.
    const std::vector<GeomPlane> empty = {MakePlane(1, 0, 0, 1), MakePlane(0, 1, 0, 1), MakePlane(0, 0, 1, 1),
                                          MakePlane(-1, -1, -1, -10 / std::sqrt(3.0f))};
    const struct
    {
        const char *what;
        std::vector<GeomPlane> planes;
        const char *message; // null: fails without a word
    } cases[] = {
        {"cone", cone,
         "More than 1024 points from plane intersections on 25-sided brush.  Simplify the collision geometry.\n"},
        {"far", far, "Collmap for test, Brush 3: planes meet past the float range\n"},
        {"empty", empty, nullptr},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        EngineEnv_ClearPrinted();
        EXPECT_EQ(BuildPlanes(c.planes, false), nullptr);
        if (c.message)
            EXPECT_NE(EngineEnv_Printed().find(c.message), std::string::npos) << EngineEnv_Printed();
        else
            EXPECT_EQ(EngineEnv_Printed(), "");
    }

    // At 1e37 the same brush is built, its bounds the box's.
    const Vec3 nearMins = {-1e37f, -1e37f, -1e37f}, nearMaxs = {1e37f, 1e37f, 1e37f};
    std::vector<GeomPlane> near = CollMapTest_BoxPlanes(nearMins, nearMaxs);
    near.push_back(MakePlane(1, 1, 1, 1e37f));
    near.push_back(MakePlane(1, -1, 0.5f, 1e37f));
    const CollisionBrush *brush = BuildPlanes(near);
    ASSERT_NE(brush, nullptr);
    EXPECT_FLOAT_EQ(brush->mins[2], -1e37f);
    EXPECT_FLOAT_EQ(brush->maxs[0], 1e37f);
}

} // namespace

namespace
{

// A brush's sloped side bounds the cells that touch it, with the cell's own
// reach along the side's normal, and so the mass lies where the brush is.
TEST_F(PhysCollMap, CellsTouchABrushUpToItsSlopedSide)
{
    // A wedge [0, 32] x [0, 16] x [0, 32] under the slope x + z = 32.
    const std::vector<GeomPlane> wedge = {
        MakePlane(0, 0, -1, 0), MakePlane(0, -1, 0, 0), MakePlane(0, 1, 0, 16), MakePlane(-1, 0, 0, 0),
        MakePlane(1, 0, 1, 32 / std::sqrt(2.0f)),
    };
    PhysicsCollisionMap *map = ParseText(CollMapTest_File({CollMapTest_Brush(wedge)}));
    ASSERT_NE(map, nullptr) << EngineEnv_Printed();
    ASSERT_EQ(map->geoms[0].brush->sideCount, 1u);
    const Vec3 half = {0.5f, 0.5f, 0.5f};
    const struct
    {
        Vec3 point;
        bool touches;
    } cells[] = {
        {{8, 8, 8}, true},        // well inside
        {{24, 8, 24}, false},     // inside the bounds, beyond the slope
        {{16.4f, 8, 16}, true},   // its centre 0.28 beyond the slope, its corner 0.71
        {{16.8f, 8, 16}, true},   // 0.57 beyond, still within its reach
        {{17.2f, 8, 16}, false},  // 0.85 beyond
        {{8, 16.6f, 8}, false},   // beyond the +y wall
    };
    for (const auto &cell : cells)
        EXPECT_EQ(CM_PhysCollMapCellTouches(map, cell.point, half), cell.touches)
            << cell.point[0] << " " << cell.point[1] << " " << cell.point[2];
    // The triangle's centroid across x and z, the middle across y.
    EXPECT_NEAR(map->massCentre[0], 32.0f / 3.0f, 1.0f);
    EXPECT_NEAR(map->massCentre[1], 8.0f, 0.5f);
    EXPECT_NEAR(map->massCentre[2], 32.0f / 3.0f, 1.0f);
}

} // namespace

namespace
{

// Planes that cut nothing off the brush stay sides with no edges; the faces
// the brush does have still name each other both ways.
TEST_F(PhysCollMap, PlanesThatCutNothingAddNoEdges)
{
    const Vec3 mins = {0, 0, 0}, maxs = {16, 16, 16};
    const struct
    {
        const char *what;
        std::vector<GeomPlane> extra;
        float maxX;       // the brush's bounds on +x
        int emptySide;    // the side left with no edges
        int innerSide;    // the side that holds the +x face (its four edges)
    } cases[] = {
        // A slope well clear of the box's corner.
        {"slope outside", {MakePlane(1, 1, 1, 100)}, 16, 6, 1},
        // A second +x plane inside the first: the first keeps the axial slot
        // and lies outside, the inner one is the face.
        {"parallel plane inside", {MakePlane(1, 0, 0, 8)}, 8, 1, 6},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<GeomPlane> planes = CollMapTest_BoxPlanes(mins, maxs);
        planes.insert(planes.end(), c.extra.begin(), c.extra.end());
        const CollisionBrush *brush = BuildPlanes(planes);
        ASSERT_NE(brush, nullptr);
        EXPECT_EQ(brush->sideCount, 1u);
        EXPECT_NEAR(brush->maxs[0], c.maxX, 1e-4f);
        EXPECT_EQ(brush->mins[0], 0.0f);
        EXPECT_TRUE(Face(brush, c.emptySide).empty());
        EXPECT_EQ(Face(brush, c.innerSide).size(), 4u);
        EXPECT_EQ(brush->totalEdgeCount, 24);
        for (int s = 0; s < 7; s++)
            for (int q : Face(brush, s))
            {
                EXPECT_NE(q, c.emptySide) << s;
                const std::vector<int> across = Face(brush, q);
                EXPECT_EQ(std::count(across.begin(), across.end(), s), 1) << s << " names " << q;
            }
    }
}

} // namespace
