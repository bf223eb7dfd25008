// Test fixtures of physics collision maps: the text of "phys_collmaps" files
// written in code, geom by geom.
#pragma once

#include "universal/com_math.h"

#include <string>
#include <vector>

// One plane line: three points on the plane, in the order the reader turns
// back into this normal.
std::string CollMapTest_PlaneLine(const Vec3 normal, float dist);
// A brush geom of these planes (unit normals) with optional extra body lines
// (layer, contents, toolFlags) in front.
std::string CollMapTest_Brush(const std::vector<GeomPlane> &planes, const std::string &head = "");
// The axial planes of a box.
std::vector<GeomPlane> CollMapTest_BoxPlanes(const Vec3 mins, const Vec3 maxs);
std::string CollMapTest_Box(const Mat33 axis, const Vec3 origin, const Vec3 halfSizes);
std::string CollMapTest_Cylinder(const Vec3 direction, const Vec3 origin, float length, float radius);
// "qzmap 4", the entity with its key/value lines and the geoms.
std::string CollMapTest_File(const std::vector<std::string> &geoms, const std::string &pairs = "\"classname\" \"worldspawn\"\n",
                             const char *version = "4");
