// Physics collision map text for tests.
#include "tests/support/collmap_writer.h"

#include <cstdio>

static std::string CollMapTest_Numbers(const float *values, int count)
{
    std::string out;
    char number[64];
    for (int i = 0; i < count; i++)
    {
        // Nine significant digits are enough for a float to read back as the same value: 0.1f is
        // written as 0.100000001.
        snprintf(number, sizeof(number), "%s%.9g", i ? " " : "", values[i]);
        out += number;
    }
    return out;
}

std::string CollMapTest_PlaneLine(const Vec3 normal, float dist)
{
    // The reader takes the normal from (first - third) x (second - third).
    Vec3 u, v, origin;
    Vec3_Perpendicular(normal, u);
    Vec3_Cross(normal, u, v);
    // This point lies on the plane only if normal has unit length.
    Vec3_Scale(normal, dist, origin);
    Vec3 points[3];
    // With v = normal x u, the product u x v points along normal. The factor 64 spreads the points
    // out and lengthens that product without turning it.
    Vec3_Scale(u, 64.0f, u);
    Vec3_Scale(v, 64.0f, v);
    // Swapping the first two points would flip the normal that is read back.
    Vec3_Add(origin, u, points[0]);
    Vec3_Add(origin, v, points[1]);
    Vec3_Copy(origin, points[2]);
    std::string line;
    for (const Vec3 &p : points)
        line += "( " + CollMapTest_Numbers(p, 3) + " ) ";
    return line + "common/collision 64 64 0 0 0 0 0\n";
}

std::string CollMapTest_Brush(const std::vector<GeomPlane> &planes, const std::string &head)
{
    // head goes in as it is, so it must end with its own newline or it runs into the first plane
    // line.
    std::string out = "{\n" + head;
    for (const GeomPlane &plane : planes)
        out += CollMapTest_PlaneLine(plane.normal, plane.dist);
    return out + "}\n";
}

std::vector<GeomPlane> CollMapTest_BoxPlanes(const Vec3 mins, const Vec3 maxs)
{
    std::vector<GeomPlane> planes;
    for (int axis = 0; axis < 3; axis++)
        for (int side = 0; side < 2; side++)
        {
            GeomPlane plane = {};
            plane.normal[axis] = side ? 1.0f : -1.0f;
            // Points on a plane satisfy normal . p = dist, so the lower side changes sign: mins of
            // -8 gives normal -1 and dist 8, maxs of 16 gives normal 1 and dist 16.
            plane.dist = side ? maxs[axis] : -mins[axis];
            planes.push_back(plane);
        }
    return planes;
}

std::string CollMapTest_Box(const Mat33 axis, const Vec3 origin, const Vec3 halfSizes)
{
    return "{\nphysics_box\n{\n" + CollMapTest_Numbers(axis[0], 3) + "\n" + CollMapTest_Numbers(axis[1], 3) + "\n" +
           CollMapTest_Numbers(axis[2], 3) + " " + CollMapTest_Numbers(origin, 3) + " " +
           CollMapTest_Numbers(halfSizes, 3) + "\n}\n}\n";
}

std::string CollMapTest_Cylinder(const Vec3 direction, const Vec3 origin, float length, float radius)
{
    const float sizes[2] = {length, radius};
    return "{\nphysics_cylinder\n{\n" + CollMapTest_Numbers(direction, 3) + " " + CollMapTest_Numbers(origin, 3) + " " +
           CollMapTest_Numbers(sizes, 2) + "\n}\n}\n";
}

std::string CollMapTest_File(const std::vector<std::string> &geoms, const std::string &pairs, const char *version)
{
    // All geoms go into this one entity. pairs must bring its own newline, as head does for a
    // brush.
    std::string out = std::string("qzmap ") + version + "\n// entity 0\n{\n" + pairs;
    for (const std::string &geom : geoms)
        out += geom;
    return out + "}\n";
}
