// The math library and the packed forms: angle wrap and delta, axes and
// angles, matrices, quaternions, bounds, planes, culls, the random generators
// and the direction table; packed unit vectors, half floats and the memory
// helpers.
#include "universal/com_math.h"
#include "universal/com_packed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <vector>

namespace
{

constexpr float kEps = 1e-5f;

void ExpectVec3Near(const float *a, float x, float y, float z, float tolerance = kEps)
{
    EXPECT_NEAR(a[0], x, tolerance);
    EXPECT_NEAR(a[1], y, tolerance);
    EXPECT_NEAR(a[2], z, tolerance);
}

// Boxes from 0 to 1 on the other axes and from min to max on the given one,
// against a plane whose normal lies along that axis.
struct BoxSidesCase
{
    float min, max;
    int sides;
};

void ExpectBoxSidesAlong(const GeomPlane &plane, int axis, std::initializer_list<BoxSidesCase> cases)
{
    for (const BoxSidesCase &c : cases)
    {
        Vec3 lo = {0, 0, 0}, hi = {1, 1, 1};
        lo[axis] = c.min;
        hi[axis] = c.max;
        EXPECT_EQ(Plane_BoxSides(lo, hi, &plane), c.sides) << c.min << " " << c.max;
    }
}

TEST(ComMath, AngleWrapAndDelta)
{
    const struct
    {
        float a, b, delta;
    } deltas[] = {{190, 0, -170}, {-180, 0, -180}, {180, 0, -180}, {10, 350, 20}, {350, 10, -20}, {0, 0, 0}};
    for (const auto &c : deltas)
        EXPECT_NEAR(Angle_Delta180(c.a, c.b), c.delta, 1e-4f) << c.a << " " << c.b;
    const struct
    {
        float in, out;
    } wraps[] = {{-90, 270}, {360, 0}, {725, 5}, {-1e-7f, 0}, {0, 0}, {-0.0f, 0},
                 // huge angles still land in the range, as their exact remainder
                 {1e10f, 280}, {3.4e38f, 224}, {-3.4e38f, 136}};
    for (const auto &c : wraps)
    {
        const float w = Angle_Wrap360(c.in);
        EXPECT_NEAR(w, c.out, 1e-4f) << c.in;
        EXPECT_LT(w, 360.0f);
        EXPECT_GE(w, 0.0f);
        EXPECT_FALSE(std::signbit(w)) << c.in;
    }
    // Per component a - b.
    const Vec3 a = {10, 190, 0}, b = {20, 0, 0};
    Vec3 out;
    Angles_Delta180(out, a, b);
    ExpectVec3Near(out, -10, -170, 0);
}

TEST(ComMath, EaseStepAndCurve)
{
    EXPECT_FLOAT_EQ(Float_EaseToward(10, 0, 0.5f, 1), 5.0f);
    EXPECT_FLOAT_EQ(Float_EaseToward(10, 0, 3.0f, 1), 10.0f);     // would overshoot
    EXPECT_FLOAT_EQ(Float_EaseToward(10, 9.9995f, 0.1f, 1), 10.0f); // within 0.001
    EXPECT_FLOAT_EQ(Float_StepToward(10, 0, 4, 1), 4.0f);
    EXPECT_FLOAT_EQ(Float_StepToward(-10, 0, 4, 1), -4.0f);
    // The short way round and wrapped into [-180, 180).
    EXPECT_NEAR(Angle_StepToward(-170, 170, 10, 1), -180.0f, kEps);
    EXPECT_NEAR(Angle_EaseToward(10, 350, 0.5f, 1), 0.0f, kEps);
    const float knots[][2] = {{0, 0}, {10, 100}};
    EXPECT_FLOAT_EQ(Curve_Evaluate(knots, 2, 5), 50.0f);
    EXPECT_FLOAT_EQ(Curve_Evaluate(knots, 2, 11), -1.0f);
    EXPECT_FLOAT_EQ(Curve_Evaluate(knots, 2, -5), -50.0f); // below the first knot extrapolates
    EXPECT_EQ(Float_Clamp(5, 0, 1), 1.0f);
    EXPECT_EQ(Float_Min(1, 1), 1.0f);
    EXPECT_EQ(Float_RoundToInt(2.5f), 3);
    EXPECT_EQ(Float_RoundToInt(-0.4f), 0);
}

TEST(ComMath, RoundToIntIsExactNearHalvesAndLargeIntegers)
{
    const struct
    {
        float x;
        int expected;
    } cases[] = {
        {0.49999997f, 0},       // the float just below a half
        {0.5f, 1},              // a half plus 2^-30 rounds up
        {-0.5f, 0},             // -0.5 + 2^-30 is nearer 0
        {-0.50000006f, -1},     // the float just below -0.5
        {1.4999999f, 1},
        {8388609.0f, 8388609},  // odd integers past 2^23 stay as they are
        {8388611.0f, 8388611},
        {-8388609.0f, -8388609},
        {16777215.0f, 16777215},
        {4194304.5f, 4194305},  // a half at the last fractional bit
        {-4194304.5f, -4194304},
        {1e20f, 2147483647},    // past the int range: saturated, not wrapped
        {-1e20f, -2147483647 - 1},
        {INFINITY, 2147483647},
        {NAN, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Float_RoundToInt(c.x), c.expected) << c.x;
}

TEST(ComMath, SharedRandomSeed)
{
    Com_SharedRandomSeed = RAND_INITIAL_SEED;
    const uint32_t next = RAND_INITIAL_SEED * 214013u + 2531011u;
    const float r = Rand_FloatRange(0, 1);
    EXPECT_EQ(Com_SharedRandomSeed, next);
    EXPECT_FLOAT_EQ(r, static_cast<float>(next >> 17) / 32768.0f);
    Com_SharedRandomSeed = RAND_INITIAL_SEED;
    EXPECT_EQ(Rand_SharedDraw(), static_cast<int>(next >> 17));
    Com_SharedRandomSeed = RAND_INITIAL_SEED;
    EXPECT_EQ(Rand_IntRange(10, 20), 10 + static_cast<int>((10ll * (next >> 17)) >> 15));
    // Ends a full int range apart: the difference does not overflow.
    Com_SharedRandomSeed = RAND_INITIAL_SEED;
    EXPECT_EQ(Rand_IntRange(-2147483647 - 1, 2147483647),
              static_cast<int>(-2147483648ll + ((4294967295ll * (next >> 17)) >> 15)));
    for (int i = 0; i < 1000; i++)
    {
        const int v = Rand_IntRange(-3, 3);
        EXPECT_GE(v, -3);
        EXPECT_LT(v, 3);
        const float u = Rand_Unit();
        EXPECT_GE(u, 0.0f);
        EXPECT_LT(u, 1.0f);
    }
    float g1, g2;
    Rand_GaussianPair(&g1, &g2);
    EXPECT_TRUE(std::isfinite(g1) && std::isfinite(g2));
}

TEST(ComMath, VectorHelpers)
{
    Vec3 v = {3, 0, 4};
    EXPECT_FLOAT_EQ(Vec3_NormalizeAndLength(v), 5.0f);
    ExpectVec3Near(v, 0.6f, 0, 0.8f);
    Vec3 zero = {0, 0, 0};
    EXPECT_EQ(Vec3_NormalizeAndLength(zero), 0.0f);
    ExpectVec3Near(zero, 0, 0, 0, 0);
    Vec3 out;
    const Vec3 in = {2, 4, 1};
    EXPECT_EQ(Vec3_ScaleToUnitMax(in, out), 4.0f);
    ExpectVec3Near(out, 0.5f, 1, 0.25f);
    EXPECT_EQ(Vec3_ScaleToUnitMax(zero, out), 0.0f);
    ExpectVec3Near(out, 1, 1, 1, 0);
    const Vec3 from = {0, 0, 0}, to = {10, 20, 30};
    Vec3_Lerp(from, to, 0.25f, out);
    ExpectVec3Near(out, 2.5f, 5, 7.5f);
    // Perpendiculars are unit and orthogonal.
    const Vec3 normals[] = {{0, 0, 1}, {1, 0, 0}, {0.6f, 0.8f, 0}, {0.577f, 0.577f, 0.577f}};
    for (const auto &n : normals)
    {
        Vec3 unit, right, up;
        Vec3_NormalizeCopy(n, unit);
        Vec3_PerpendicularBasis(unit, right, up);
        EXPECT_NEAR(Vec3_Dot(unit, right), 0.0f, kEps);
        EXPECT_NEAR(Vec3_Length(right), 1.0f, kEps);
        EXPECT_NEAR(Vec3_Dot(unit, up), 0.0f, kEps);
    }
    // Rotating (1, 0, 0) by 90 degrees about z gives (0, 1, 0).
    const Vec3 zAxis = {0, 0, 1}, x = {1, 0, 0};
    Vec3_RotateAroundAxis(out, zAxis, x, 90);
    ExpectVec3Near(out, 0, 1, 0);
    // Projection axes keep the winding; z wins ties.
    int a1, a2;
    const Vec3 up = {0, 0, 1}, tie = {0.7071f, 0, 0.7071f}, negX = {-1, 0, 0};
    Vec3_ProjectionAxes(up, &a1, &a2);
    EXPECT_EQ(a1, 1);
    EXPECT_EQ(a2, 0);
    Vec3_ProjectionAxes(tie, &a1, &a2);
    EXPECT_EQ(a1, 1);
    Vec3_ProjectionAxes(negX, &a1, &a2);
    EXPECT_EQ(a1, 1);
    EXPECT_EQ(a2, 2);
    Vec2 p = {1, 0};
    Vec2_RotateDegrees(p, 90);
    EXPECT_NEAR(p[0], 0, kEps);
    EXPECT_NEAR(p[1], 1, kEps);
}

TEST(ComMath, DirectionTable)
{
    ExpectVec3Near(g_byteDirs[0], -0.525731f, 0, 0.850651f, 1e-6f);
    ExpectVec3Near(g_byteDirs[3], -0.309017f, 0.5f, 0.809017f, 1e-6f);
    ExpectVec3Near(g_byteDirs[161], -0.688191f, -0.587785f, -0.425325f, 1e-6f);
    for (int i = 0; i < NUM_VERTEX_NORMALS; i++)
    {
        EXPECT_NEAR(Vec3_Length(g_byteDirs[i]), 1.0f, 1e-5f) << i;
        EXPECT_EQ(Vec3_NearestDirIndex(g_byteDirs[i]), i);
        for (int j = 0; j < i; j++)
            EXPECT_LT(Vec3_Dot(g_byteDirs[i], g_byteDirs[j]), 0.99f) << i << " " << j;
    }
    EXPECT_EQ(Vec3_NearestDirIndex(nullptr), 0);
    Vec3 out = {1, 1, 1};
    Vec3_FromDirIndex(162, out);
    ExpectVec3Near(out, 0, 0, 0, 0);
}

TEST(ComMath, AnglesAndAxes)
{
    Mat33 axis;
    const Vec3 yaw90 = {0, 90, 0};
    Axis_FromAngles(yaw90, axis);
    ExpectVec3Near(axis[0], 0, 1, 0);
    ExpectVec3Near(axis[1], -1, 0, 0);
    ExpectVec3Near(axis[2], 0, 0, 1);
    Vec3 angles;
    const Vec3 down = {0, 0, -1}, upDir = {0, 0, 1}, west = {-1, 0, 0};
    Vec3_ToAngles(down, angles);
    ExpectVec3Near(angles, 90, 0, 0);
    Vec3_ToAngles(upDir, angles);
    EXPECT_FLOAT_EQ(angles[0], 270.0f);
    Vec3_ToAngles(west, angles);
    ExpectVec3Near(angles, 0, 180, 0);
    EXPECT_FLOAT_EQ(Vec3_PitchSigned(upDir), -90.0f);
    EXPECT_FLOAT_EQ(Vec3_YawDegrees(down), 0.0f);
    const Vec3 southish = {0, -1, 0};
    EXPECT_FLOAT_EQ(Vec3_SignedYawDegrees(southish), -90.0f);
    // Straight back is 180, whatever the sign of its zero.
    const Vec3 backPlus = {-1, 0.0f, 0}, backMinus = {-1, -0.0f, 0}, backTiny = {-1, -1e-9f, 0};
    EXPECT_FLOAT_EQ(Vec3_SignedYawDegrees(backPlus), 180.0f);
    EXPECT_FLOAT_EQ(Vec3_SignedYawDegrees(backMinus), 180.0f);
    EXPECT_GT(Vec3_SignedYawDegrees(backTiny), 179.0f);
    // Round trips through an axis, roll included.
    const Vec3 cases[] = {{30, 45, 0}, {-20, 200, 15}, {10, -30, -40}};
    for (const auto &c : cases)
    {
        Axis_FromAngles(c, axis);
        Vec3 back;
        Angles_FromAxis(axis, back);
        Mat33 again;
        Axis_FromAngles(back, again);
        for (int r = 0; r < 3; r++)
            ExpectVec3Near(again[r], axis[r][0], axis[r][1], axis[r][2], 1e-4f);
        Vec3 forward, right, up;
        Angles_ToVectors(c, forward, right, up);
        ExpectVec3Near(right, -axis[1][0], -axis[1][1], -axis[1][2]);
    }
    Axis_FromYaw(90, axis);
    ExpectVec3Near(axis[1], -1, 0, 0);
    const Vec3 flat = {0, 0, 1}, wall = {1, 0, 0};
    EXPECT_NEAR(Vec3_SlopePitchAtYaw(flat, 30), 0.0f, kEps);
    EXPECT_EQ(Vec3_SlopePitchAtYaw(wall, 0), 270.0f);
    EXPECT_NEAR(Quat_ZWToYaw(std::sin(0.5f * 1.0f), std::cos(0.5f * 1.0f)), 57.295776f, 1e-3f);
}

TEST(ComMath, MatricesAndQuaternions)
{
    Mat43 m;
    const Vec3 angles = {10, 70, -25};
    Axis_FromAngles(angles, *reinterpret_cast<Mat33 *>(m));
    Vec3_Set(m[3], 100, -50, 8);
    const Vec3 p = {3, 4, 5};
    Vec3 world, local;
    Mat43_TransformPoint(p, m, world);
    Mat43_InverseTransformPoint(world, m, local);
    ExpectVec3Near(local, 3, 4, 5, 1e-4f);
    Mat43 inv, product;
    Mat43_InvertOrthonormal(m, inv);
    Mat43_Multiply(m, inv, product); // m then its inverse
    ExpectVec3Near(product[0], 1, 0, 0, 1e-5f);
    ExpectVec3Near(product[3], 0, 0, 0, 1e-4f);

    Mat44 a, ai, id;
    Mat44_FromAxisScaleOrigin(*reinterpret_cast<Mat33 *>(m), 2.0f, m[3], a);
    EXPECT_EQ(a[3][3], 1.0f);
    EXPECT_EQ(a[0][3], 0.0f);
    ASSERT_TRUE(Mat44_Invert(a, ai));
    Mat44_Multiply(a, ai, id);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            EXPECT_NEAR(id[i][j], i == j ? 1.0f : 0.0f, 1e-4f);
    Mat44 singular = {};
    EXPECT_FALSE(Mat44_Invert(singular, ai));
    // The view matrix puts the eye at the origin looking down +z.
    Mat33 axis;
    Axis_FromAngles(angles, axis);
    Mat44 view;
    const Vec3 eye = {10, 20, 30};
    Mat44_ViewFromOriginAxis(eye, axis, view);
    Vec4 ahead = {eye[0] + axis[0][0], eye[1] + axis[0][1], eye[2] + axis[0][2], 1}, out;
    Mat44_TransformVec4(ahead, view, out);
    EXPECT_NEAR(out[0], 0, 1e-4f);
    EXPECT_NEAR(out[2], 1, 1e-4f);

    // Quaternion and axis round trip, every diagonal case.
    const Vec3 rotations[] = {{0, 0, 0}, {0, 180, 0}, {90, 0, 180}, {0, 0, 179}, {33, 121, -60}};
    for (const auto &r : rotations)
    {
        Axis_FromAngles(r, axis);
        Quat q;
        Quat_FromAxis(axis, q);
        Mat33 back;
        Quat_ToAxis(q, back);
        for (int i = 0; i < 3; i++)
            ExpectVec3Near(back[i], axis[i][0], axis[i][1], axis[i][2], 1e-4f);
        Quat big = {q[0] * 3, q[1] * 3, q[2] * 3, q[3] * 3};
        Quat_ToAxisAnyLength(big, back);
        ExpectVec3Near(back[0], axis[0][0], axis[0][1], axis[0][2], 1e-4f);
        Vec3 forward;
        Quat_ToForward(q, forward);
        ExpectVec3Near(forward, axis[0][0], axis[0][1], axis[0][2], 1e-4f);
    }
    // Hamilton product: i * j = k.
    const Quat i = {1, 0, 0, 0}, j = {0, 1, 0, 0};
    Quat k;
    Quat_Multiply(i, j, k);
    EXPECT_EQ(k[2], 1.0f);
    EXPECT_EQ(k[3], 0.0f);
    // Slerp: t = 0 gives from; close quaternions interpolate linearly; a
    // negative dot takes the short way.
    const Quat from = {0, 0, 0, 1}, to = {0, 0, std::sin(0.5f), std::cos(0.5f)};
    Quat s;
    Quat_Slerp(from, to, 0.0f, s);
    EXPECT_NEAR(s[3], 1.0f, kEps);
    const Quat near = {0, 0, 0.1f, 0.995f};
    Quat_Slerp(from, near, 0.5f, s);
    EXPECT_FLOAT_EQ(s[2], 0.05f);
    const Quat negated = {0, 0, -to[2], -to[3]};
    Quat_Slerp(from, negated, 1.0f, s);
    EXPECT_NEAR(s[2], to[2], 1e-5f);
    EXPECT_NEAR(s[3], to[3], 1e-5f);
    Quat_LerpShortest(from, negated, 1.0f, s);
    EXPECT_NEAR(s[3], to[3], 1e-5f);
}

TEST(ComMath, BoundsPlanesAndCulls)
{
    Vec3 mins, maxs;
    Bounds_Clear(mins, maxs);
    const Vec3 p1 = {1, -2, 3}, p2 = {-4, 5, 0};
    Bounds_AddPoint(p1, mins, maxs);
    Bounds_AddPoint(p2, mins, maxs);
    ExpectVec3Near(mins, -4, -2, 0, 0);
    ExpectVec3Near(maxs, 1, 5, 3, 0);
    EXPECT_FLOAT_EQ(Bounds_FarthestCornerDistSq(mins, maxs), 16 + 25 + 9);
    const Vec3 outside = {3, 0, 0};
    EXPECT_FLOAT_EQ(Bounds_DistSqToPoint(outside, mins, maxs), 4.0f);
    EXPECT_TRUE(Bounds_IsFartherThanDistSq(outside, mins, maxs, 3.9f));
    const Vec3 grow = {2, -1, 0};
    Bounds_ExpandByVector(grow, mins, maxs);
    EXPECT_EQ(maxs[0], 3.0f);
    EXPECT_EQ(mins[1], -3.0f);
    Vec3 bm = {-10, -5, 0}, bM = {10, 5, 4};
    Bounds_PadHeightToWidth(bm, bM);
    EXPECT_EQ(bm[2], -8.0f);
    EXPECT_EQ(bM[2], 12.0f);

    GeomPlane plane;
    const Vec3 a = {0, 0, 0}, b = {1, 0, 0}, c = {0, 1, 0};
    ASSERT_TRUE(Plane_FromPoints(a, b, c, &plane));
    ExpectVec3Near(plane.normal, 0, 0, 1);
    EXPECT_EQ(plane.type, PLANE_Z);
    const Vec3 d = {2, 0, 0};
    EXPECT_FALSE(Plane_FromPoints(a, b, d, &plane)); // collinear
    GeomPlane tilted = {{0.6f, 0, -0.8f}, 1, 0, 0, {}};
    Plane_SetTypeAndSignBits(&tilted);
    EXPECT_EQ(tilted.type, PLANE_NON_AXIAL);
    EXPECT_EQ(tilted.signBits, 4);
    const Vec3 far1 = {10, 0, -10}, far2 = {11, 1, -9}, cross1 = {-5, -5, -5}, cross2 = {5, 5, 5};
    EXPECT_EQ(Plane_BoxSides(far1, far2, &tilted), 1);
    EXPECT_EQ(Plane_BoxSides(cross1, cross2, &tilted), 3);
    const Vec3 behind1 = {-20, 0, 0}, behind2 = {-19, 1, 1};
    EXPECT_EQ(Plane_BoxSides(behind1, behind2, &tilted), 2);
    // Axial planes keep the same boundaries: a face on the plane is on both sides.
    GeomPlane axial = {{0, 1, 0}, 4, 0, 0, {}};
    Plane_SetTypeAndSignBits(&axial);
    ASSERT_EQ(axial.type, PLANE_Y);
    ExpectBoxSidesAlong(axial, 1, {{5, 6, 1}, {4, 6, 1}, {2, 4, 3}, {2, 3, 2}, {3, 5, 3}, {4, 4, 1}});

    GeomPlane px = {{1, 0, 0}, 1, 0, 0, {}}, py = {{0, 1, 0}, 2, 1, 0, {}}, pz = {{0, 0, 1}, 3, 2, 0, {}};
    const GeomPlane *three[3] = {&px, &py, &pz};
    Vec3 corner;
    ASSERT_TRUE(Planes_Intersect3(three, corner));
    ExpectVec3Near(corner, 1, 2, 3);
    GeomPlane broken = {{NAN, 0, 0}, 1, 0, 0, {}};
    const GeomPlane *withBroken[3] = {&broken, &py, &pz};
    EXPECT_FALSE(Planes_Intersect3(withBroken, corner)) << "a normal that is not a number meets nothing";
    const Vec3 square[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const Vec3 in = {0.5f, 0.5f, 0}, out = {1.5f, 0.5f, 0};
    EXPECT_TRUE(Polygon_ContainsPoint2D(square, 1, 0, 4, in) || Polygon_ContainsPoint2D(square, 0, 1, 4, in));
    EXPECT_FALSE(Polygon_ContainsPoint2D(square, 1, 0, 4, out) && Polygon_ContainsPoint2D(square, 0, 1, 4, out));
    float s, t;
    const Vec3 s1 = {0, 0, 0}, d1 = {1, 0, 0}, s2 = {5, -3, 1}, d2 = {0, 1, 0};
    Line_ClosestParams(s1, d1, s2, d2, &s, &t);
    EXPECT_NEAR(s, 5, kEps);
    EXPECT_NEAR(t, 3, kEps);

    const Vec3 half = {1, 1, 1}, centre = {0, 0, 0}, sphere = {3, 0, 0};
    EXPECT_TRUE(Box_CullSphere(half, centre, sphere, 1.5f));
    EXPECT_FALSE(Box_CullSphere(half, centre, sphere, 2.5f));
    // A cone from the origin opening toward -x with a 45-degree half angle.
    const Vec3 apex = {0, 0, 0}, coneAxis = {1, 0, 0};
    const Vec3 inCone = {-10, 2, 0}, beside = {-10, 20, 0}, behindApex = {10, 0, 0};
    const float cos45 = 0.70710678f;
    EXPECT_FALSE(Cone_CullSphere(inCone, apex, coneAxis, cos45, 1));
    EXPECT_TRUE(Cone_CullSphere(beside, apex, coneAxis, cos45, 1));
    EXPECT_TRUE(Cone_CullSphere(behindApex, apex, coneAxis, cos45, 1));
    EXPECT_FALSE(Cone_CullBox(apex, coneAxis, cos45, inCone, half));
}

// Inputs with no direction, no extent or no inverse: each helper gives its
// defined answer, never a value that is not a number.
TEST(ComMath, DegenerateInputsGiveDefinedResults)
{
    Vec2 v2 = {0, 0};
    EXPECT_EQ(Vec2_Normalize(v2), 0.0f);
    EXPECT_EQ(v2[0], 0.0f);
    EXPECT_EQ(v2[1], 0.0f);
    Vec4 v4 = {0, 0, 0, 0};
    EXPECT_EQ(Vec4_Normalize(v4), 0.0f);
    for (float c : v4)
        EXPECT_EQ(c, 0.0f);

    // A zero quaternion turns nothing, and a zero z and w have no yaw.
    const Quat zeroQuat = {0, 0, 0, 0};
    Mat33 axis;
    Quat_ToAxisAnyLength(zeroQuat, axis);
    for (int i = 0; i < 3; i++)
        ExpectVec3Near(axis[i], i == 0, i == 1, i == 2, 0);
    EXPECT_EQ(Quat_ZWToYaw(0, 0), 0.0f);

    // A singular matrix leaves the identity.
    Mat44 flat = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}}, inv;
    for (auto &row : inv)
        for (float &c : row)
            c = 7.0f;
    EXPECT_FALSE(Mat44_Invert(flat, inv));
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            EXPECT_EQ(inv[i][j], i == j ? 1.0f : 0.0f) << i << " " << j;

    // The two pitch forms agree, the vector with no direction included (both
    // take it as straight down).
    const Vec3 pitches[] = {{0, 0, 0}, {0, 0, 1}, {0, 0, -1}, {1, 0, 1}, {0, -2, -1}, {0, 0, -0.0f}};
    for (const auto &v : pitches)
        EXPECT_NEAR(Vec3_Pitch360(v), Angle_Wrap360(Vec3_PitchSigned(v)), 1e-4f) << v[0] << " " << v[1] << " " << v[2];

    // An index off either end of the direction table is no direction.
    for (int index : {-1, -2147483647 - 1, NUM_VERTEX_NORMALS})
    {
        Vec3 out = {1, 1, 1};
        Vec3_FromDirIndex(index, out);
        ExpectVec3Near(out, 0, 0, 0, 0);
    }

    // Parallel lines: the first line's start and the second line's point
    // nearest it; a second line of no length gives its start.
    const struct
    {
        Vec3 dir2;
        float t;
    } parallels[] = {{{2, 0, 0}, -2.5f}, {{0, 0, 0}, 0.0f}};
    for (const auto &c : parallels)
    {
        const Vec3 s1 = {0, 0, 0}, d1 = {1, 0, 0}, s2 = {5, 3, 0};
        float s = -1, t = -1;
        Line_ClosestParams(s1, d1, s2, c.dir2, &s, &t);
        EXPECT_EQ(s, 0.0f);
        EXPECT_EQ(t, c.t);
    }

    // First knots that share their x: at or below it the curve is the
    // second knot's value, not a division by zero.
    const float steep[][2] = {{0, 5}, {0, 7}, {10, 17}};
    EXPECT_EQ(Curve_Evaluate(steep, 3, 0), 7.0f);
    EXPECT_EQ(Curve_Evaluate(steep, 3, -1), 7.0f);
    EXPECT_EQ(Curve_Evaluate(steep, 3, 5), 12.0f);
}

// Each edge one step inside and one step outside: the knots, the snap of the
// approach, touching boxes, a point on a polygon's edge, a box face on a
// plane whose normal points down an axis, ties of the projection axes.
TEST(ComMath, EdgesHoldOnEachSide)
{
    const float knots[][2] = {{0, 0}, {10, 100}};
    EXPECT_EQ(Curve_Evaluate(knots, 2, 10), 100.0f) << "the last knot is on the curve";
    EXPECT_EQ(Curve_Evaluate(knots, 2, 10.001f), -1.0f);

    // A gap of 0.001 or less is closed at once.
    EXPECT_EQ(Float_EaseToward(0.001f, 0, 0.5f, 1), 0.001f);
    EXPECT_EQ(Float_EaseToward(0.002f, 0, 0.5f, 1), 0.001f);

    const Vec3 lo = {0, 0, 0}, hi = {1, 1, 1};
    const struct
    {
        Vec3 mins, maxs;
        bool overlap;
    } boxes[] = {
        {{1, 0, 0}, {2, 1, 1}, true},     {{0, 0, -1}, {1, 1, 0}, true}, // faces touching
        {{1.001f, 0, 0}, {2, 1, 1}, false}, {{0, -2, 0}, {1, -0.001f, 1}, false},
        {{0.5f, 0.5f, 0.5f}, {0.6f, 0.6f, 0.6f}, true},
    };
    for (const auto &b : boxes)
    {
        EXPECT_EQ(Bounds_Overlap(lo, hi, b.mins, b.maxs), b.overlap) << b.mins[0] << " " << b.mins[1];
        EXPECT_EQ(Bounds_Overlap(b.mins, b.maxs, lo, hi), b.overlap) << b.mins[0] << " " << b.mins[1];
    }
    const Vec3 outside = {3, 1, 1};
    EXPECT_FALSE(Bounds_IsFartherThanDistSq(outside, lo, hi, 4.0f)) << "exactly at the distance is not farther";
    EXPECT_TRUE(Bounds_IsFartherThanDistSq(outside, lo, hi, 3.99f));

    // Too wide for its height: the width comes in about the centre.
    Vec3 wideMins = {-10, -2, 0}, wideMaxs = {10, 2, 8};
    Bounds_ShrinkWidthToHeight(wideMins, wideMaxs);
    ExpectVec3Near(wideMins, -4, -2, 0, 0);
    ExpectVec3Near(wideMaxs, 4, 2, 8, 0);

    const Vec3 square[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const Vec3 onEdge = {1, 0.5f, 0}, corner = {1, 1, 0}, justOut = {1.001f, 0.5f, 0};
    EXPECT_TRUE(Polygon_ContainsPoint2D(square, 1, 0, 4, onEdge));
    EXPECT_TRUE(Polygon_ContainsPoint2D(square, 1, 0, 4, corner));
    EXPECT_FALSE(Polygon_ContainsPoint2D(square, 1, 0, 4, justOut));

    // A normal of -1 on an axis is no axial type: the general test keeps the
    // axial boundaries (a face on the plane is in front as well as behind).
    GeomPlane down = {{0, 0, -1}, -4, 0, 0, {}};
    Plane_SetTypeAndSignBits(&down);
    ASSERT_EQ(down.type, PLANE_NON_AXIAL);
    ExpectBoxSidesAlong(down, 2, {{2, 3, 1}, {2, 4, 1}, {4, 4, 1}, {4, 6, 3}, {3, 5, 3}, {5, 6, 2}});
    const Vec3 xAxis = {1, 0, 0}, nearlyX = {0.99999994f, 0, 0};
    EXPECT_EQ(Plane_TypeOfNormal(xAxis), PLANE_X);
    EXPECT_EQ(Plane_TypeOfNormal(nearlyX), PLANE_NON_AXIAL);

    // y wins a tie with x.
    int a1, a2;
    const Vec3 diagonal = {0.7071f, 0.7071f, 0}, diagonalBack = {0.7071f, -0.7071f, 0};
    Vec3_ProjectionAxes(diagonal, &a1, &a2);
    EXPECT_EQ(a1, 0);
    EXPECT_EQ(a2, 2);
    Vec3_ProjectionAxes(diagonalBack, &a1, &a2);
    EXPECT_EQ(a1, 2);
    EXPECT_EQ(a2, 0);
}

// ---------------------------------------------------------------------------
// Packed forms

TEST(ComPacked, UnitVectorsRoundTrip)
{
    PackedUnitVec known;
    known.array[0] = 127;
    known.array[1] = 127;
    known.array[2] = 254;
    known.array[3] = 63;
    Vec3 out;
    Normal_UnpackFromDword(known, out);
    ExpectVec3Near(out, 0, 0, 1.0f, 1e-6f);
    const Vec3 up = {0, 0, 1};
    Normal_UnpackFromDword(Normal_PackToDword(up), out);
    ExpectVec3Near(out, 0, 0, 1, 0.001f);

    std::mt19937 rng(3);
    std::normal_distribution<float> g;
    for (int i = 0; i < 500; i++)
    {
        Vec3 v = {g(rng), g(rng), g(rng)};
        Vec3_NormalizeAndLength(v);
        Normal_UnpackFromDword(Normal_PackToDword(v), out);
        EXPECT_NEAR(Vec3_Length(out), 1.0f, 0.001f);
        EXPECT_GT(Vec3_Dot(out, v), 0.999f);
    }
}

TEST(ComPacked, HalfFloats)
{
    const struct
    {
        float in;
        uint16_t code;
        float out;
    } cases[] = {
        {1.0f, 0x3C00, 1.0f},     {2.0f, 0x4000, 2.0f},       {-2.0f, 0xC000, -2.0f},
        {200000.0f, 0x7FFF, 131008.0f}, {-200000.0f, 0xFFFF, -131008.0f},
        {0.00001f, 0, 0.0f},      {0.0f, 0, 0.0f},            {-0.0f, 0, 0.0f},
        {0x1p-15f, 0, 0.0f},      {-0x1p-15f, 0, 0.0f}, // the lowest exponent is zero, of either sign
        {1.0009765625f, 0x3C01, 1.0009765625f}, {1.00048828125f, 0x3C00, 1.0f}, // truncated
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(Half_Pack(c.in), c.code);
        EXPECT_EQ(Half_Unpack(c.code), c.out);
    }
    // Exponent 0 is an ordinary normal number, 2^-15.
    EXPECT_EQ(Half_Unpack(0x0001), std::ldexp(1.0f + 1.0f / 1024.0f, -15));
    const float pair[2] = {1.0f, -2.0f};
    const uint32_t word = Half_Pack2(pair);
    EXPECT_EQ(word, 0x3C00C000u);
    float back[2];
    Half_Unpack2(word, back);
    EXPECT_EQ(back[0], 1.0f);
    EXPECT_EQ(back[1], -2.0f);
    // Precision: the relative error of the truncation is below 2^-10.
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> range(-1000, 1000);
    for (int i = 0; i < 1000; i++)
    {
        const float v = range(rng);
        if (std::fabs(v) < 1e-3f)
            continue;
        EXPECT_LE(std::fabs(Half_Unpack(Half_Pack(v)) - v), std::fabs(v) / 1024.0f);
    }
}

TEST(ComPacked, MemoryHelpers)
{
    std::vector<uint8_t> src(100), dst(100, 0xEE);
    for (size_t i = 0; i < src.size(); i++)
        src[i] = static_cast<uint8_t>(i);
    Mem_CopyBlock(dst.data(), src.data(), 0);
    EXPECT_EQ(dst[0], 0xEE);
    Mem_CopyBlock(dst.data(), src.data(), 33);
    EXPECT_EQ(memcmp(dst.data(), src.data(), 33), 0);
    EXPECT_EQ(dst[33], 0xEE);
    Mem_FillBytes(dst.data(), 0x5A, 13);
    for (int i = 0; i < 13; i++)
        EXPECT_EQ(dst[static_cast<size_t>(i)], 0x5A);
    EXPECT_EQ(dst[13], 13);
    uint32_t words[4] = {};
    Mem_FillDwords(words, 0xDEADBEEF, 3);
    EXPECT_EQ(words[2], 0xDEADBEEFu);
    EXPECT_EQ(words[3], 0u);
    struct tm fields;
    const time_t now = Com_LocalCalendarTime(&fields);
    EXPECT_GT(now, 0);
    EXPECT_GE(fields.tm_year, 100);
}

// Angles from an axis that looks straight up or down: yaw and roll turn about
// the same line, so any split that rebuilds the axis will do, but it must be
// a number and rebuild it.
TEST(ComMath, AxisAtGimbalLockRebuildsItself)
{
    for (const float forwardZ : {-1.0f, 1.0f})
    {
        for (const float turn : {0.0f, 30.0f, 90.0f, 180.0f, -135.0f})
        {
            SCOPED_TRACE(testing::Message() << forwardZ << " " << turn);
            const float r = turn * 0.017453292f;
            // forward vertical, left turned about it, up = forward x left
            Mat33 axis = {{0, 0, forwardZ}, {-std::sin(r), std::cos(r), 0}, {}};
            Vec3_Cross(axis[0], axis[1], axis[2]);
            Vec3 angles;
            Angles_FromAxis(axis, angles);
            EXPECT_TRUE(Vec3_IsFinite(angles));
            EXPECT_EQ(angles[0], forwardZ < 0 ? 90.0f : 270.0f);
            Mat33 back;
            Axis_FromAngles(angles, back);
            for (int i = 0; i < 3; i++)
                ExpectVec3Near(back[i], axis[i][0], axis[i][1], axis[i][2], 1e-5f);
        }
    }
}

// Floats the half form has no room for: not-a-number and infinities take the
// largest code of their sign, denormals and magnitudes at or below 2^-15 are
// zero, and the edge of saturation holds on both sides.
TEST(ComPacked, HalfFloatsOfOutOfRangeFloats)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        float in;
        uint16_t code;
    } cases[] = {
        {inf, 0x7FFF},
        {-inf, 0xFFFF},
        {nan, 0x7FFF},
        {-nan, 0xFFFF},
        {std::numeric_limits<float>::max(), 0x7FFF},
        {std::numeric_limits<float>::denorm_min(), 0},
        {-std::numeric_limits<float>::denorm_min(), 0},
        {std::numeric_limits<float>::min(), 0},
        {131008.0f, 0x7FFF},                        // the largest code itself
        {130944.0f, 0x7FFE},                        // one step below it
        {std::nextafter(0x1p-15f, 1.0f), 0x0000},   // below the first mantissa step
        {0x1p-15f * (1.0f + 1.0f / 1024.0f), 0x0001},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.in);
        EXPECT_EQ(Half_Pack(c.in), c.code);
        EXPECT_TRUE(std::isfinite(Half_Unpack(c.code)));
    }
    EXPECT_EQ(Half_Unpack(0x7FFE), 130944.0f);
    EXPECT_EQ(Half_Unpack(0xFFFF), -131008.0f);
    const float pair[2] = {nan, -inf};
    float back[2];
    Half_Unpack2(Half_Pack2(pair), back);
    EXPECT_EQ(back[0], 131008.0f);
    EXPECT_EQ(back[1], -131008.0f);
}

} // namespace
