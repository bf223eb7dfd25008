// Math library: vectors, angles, axes and matrices, quaternions, bounds,
// planes, culling tests and the random generators every subsystem shares.
// Owns the shared random seed and the table of 162 directions carried by index
// in messages.
//
// Conventions every caller relies on: angles are pitch, yaw, roll in degrees
// (positive pitch looks down); an axis is the rows forward, left, up; matrices
// are row-major with points as row vectors, so the translation is the last row
// and a product's first operand is the transform applied first.
#pragma once

#include <emmintrin.h>

#include <cmath>
#include <cstdint>

// ---------------------------------------------------------------------------
// Types. Vectors are plain float arrays so that the networked records (whose
// origins and angles are float[3]) pass straight into these helpers.

typedef float Vec2[2];
typedef float Vec3[3];
typedef float Vec4[4];
typedef float Quat[4];      // x, y, z, w
typedef float Mat33[3][3];  // rows forward, left, up
typedef float Mat43[4][3];  // an axis, then the origin row
typedef float Mat44[4][4];

struct Bounds
{
    Vec3 mins;
    Vec3 maxs;
};

// Plane types: 0, 1, 2 when the normal is exactly that world axis; 3 otherwise.
enum PlaneType : uint8_t
{
    PLANE_X = 0,
    PLANE_Y = 1,
    PLANE_Z = 2,
    PLANE_NON_AXIAL = 3,
};

struct GeomPlane
{
    Vec3 normal;
    float dist;
    uint8_t type;     // PlaneType
    uint8_t signBits; // bit i set when normal[i] < 0
    uint8_t pad[2];
};

// Directions travel in messages as an index into this table: every part of the
// program must use the same 162 entries in the same order.
constexpr int NUM_VERTEX_NORMALS = 162;
extern const float g_byteDirs[NUM_VERTEX_NORMALS][3];

// ---------------------------------------------------------------------------
// Scalars

inline float Float_Abs(float f) { return std::fabs(f); }
inline float Float_Floor(float f) { return std::floor(f); }
inline float Float_Sqrt(float f) { return std::sqrt(f); }
inline float Float_Sin(float f) { return std::sin(f); }
inline float Float_Cos(float f) { return std::cos(f); }
inline float Float_Acos(float f) { return std::acos(f); }
// The first argument when both are equal.
inline float Float_Min(float a, float b) { return b < a ? b : a; }
inline float Float_Max(float a, float b) { return b > a ? b : a; }
// A value at or below min gives min, else at or above max gives max.
inline float Float_Clamp(float value, float min, float max)
{
    if (value <= min)
        return min;
    if (value >= max)
        return max;
    return value;
}
// x + 2^-30 rounded to the nearest integer (halves up), saturated to the int
// range; NaN gives 0.
int Float_RoundToInt(float x);
// Truncated toward zero and saturated to the int range; NaN gives 0. Every
// conversion of outside input uses it, since a plain cast of NaN or of a
// value out of range is undefined.
inline int Double_ToIntSaturated(double value)
{
    if (!(value == value))
        return 0;
    if (value >= 2147483647.0)
        return 2147483647;
    if (value <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int>(value);
}

// ---------------------------------------------------------------------------
// Random

// The shared seed of the game's range generators (server game, effects,
// physics). Readable and writable: a level restart may reseed it.
constexpr uint32_t RAND_INITIAL_SEED = 0x89ABCDEF;
extern uint32_t Com_SharedRandomSeed;
// One step of the shared seed: seed = seed * 214013 + 2531011; yields seed >> 17.
int Rand_SharedDraw();
float Rand_FloatRange(float min, float max);
int Rand_IntRange(int min, int max);
// The C library generator: rand() / 32768 in [0, 1), and 2 * that - 1.
float Rand_Unit();
float Rand_Signed();
// Two standard normal numbers (polar method; draws again until 0 < s <= 1).
void Rand_GaussianPair(float *out1, float *out2);

// ---------------------------------------------------------------------------
// Approach and wrap (degrees)

float Float_EaseToward(float target, float current, float rate, float dt);
float Float_StepToward(float target, float current, float speed, float dt);
float Angle_EaseToward(float target, float current, float rate, float dt);
float Angle_StepToward(float target, float current, float speed, float dt);
float Angle_Wrap360(float a);
// a - b wrapped into [-180, 180).
float Angle_Delta180(float a, float b);
// Per component: out = a - b wrapped into [-180, 180).
void Angles_Delta180(Vec3 out, const Vec3 a, const Vec3 b);
// Knots are (x, y) pairs in rising x; -1 beyond the last knot.
float Curve_Evaluate(const float (*points)[2], int count, float x);

// ---------------------------------------------------------------------------
// Vectors: small inline forms

inline void Vec3_Set(Vec3 v, float x, float y, float z) { v[0] = x; v[1] = y; v[2] = z; }
inline void Vec3_Clear(Vec3 v) { v[0] = v[1] = v[2] = 0.0f; }
inline void Vec3_Copy(const Vec3 in, Vec3 out) { out[0] = in[0]; out[1] = in[1]; out[2] = in[2]; }
inline void Vec3_Add(const Vec3 a, const Vec3 b, Vec3 out) { out[0] = a[0] + b[0]; out[1] = a[1] + b[1]; out[2] = a[2] + b[2]; }
inline void Vec3_Subtract(const Vec3 a, const Vec3 b, Vec3 out) { out[0] = a[0] - b[0]; out[1] = a[1] - b[1]; out[2] = a[2] - b[2]; }
inline void Vec3_Scale(const Vec3 in, float s, Vec3 out) { out[0] = in[0] * s; out[1] = in[1] * s; out[2] = in[2] * s; }
inline void Vec3_Negate(const Vec3 in, Vec3 out) { out[0] = -in[0]; out[1] = -in[1]; out[2] = -in[2]; }
// out = a + s * b
inline void Vec3_MultiplyAdd(const Vec3 a, float s, const Vec3 b, Vec3 out)
{
    out[0] = a[0] + s * b[0];
    out[1] = a[1] + s * b[1];
    out[2] = a[2] + s * b[2];
}
// out = from + (to - from) * fraction
inline void Vec3_Lerp(const Vec3 from, const Vec3 to, float fraction, Vec3 out)
{
    out[0] = from[0] + (to[0] - from[0]) * fraction;
    out[1] = from[1] + (to[1] - from[1]) * fraction;
    out[2] = from[2] + (to[2] - from[2]) * fraction;
}
inline float Vec3_Dot(const Vec3 a, const Vec3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void Vec3_Cross(const Vec3 a, const Vec3 b, Vec3 out)
{
    const float x = a[1] * b[2] - a[2] * b[1];
    const float y = a[2] * b[0] - a[0] * b[2];
    const float z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}
inline float Vec3_LengthSq(const Vec3 v) { return Vec3_Dot(v, v); }
inline float Vec3_Length(const Vec3 v) { return std::sqrt(Vec3_Dot(v, v)); }
inline float Vec3_SquaredDistance(const Vec3 a, const Vec3 b)
{
    const float x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
    return x * x + y * y + z * z;
}
inline float Vec3_PointDistance(const Vec3 a, const Vec3 b) { return std::sqrt(Vec3_SquaredDistance(a, b)); }
inline bool Vec3_Equal(const Vec3 a, const Vec3 b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }
inline bool Vec3_IsFinite(const Vec3 v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }
inline float Vec2_DistanceSq(const Vec2 a, const Vec2 b)
{
    const float x = a[0] - b[0], y = a[1] - b[1];
    return x * x + y * y;
}
inline float Vec2_Distance(const Vec2 a, const Vec2 b) { return std::sqrt(Vec2_DistanceSq(a, b)); }
inline void Vec4_Copy(const Vec4 in, Vec4 out) { out[0] = in[0]; out[1] = in[1]; out[2] = in[2]; out[3] = in[3]; }

// ---------------------------------------------------------------------------
// Vectors

// Every component differs by at most the tolerance.
bool Vec3_NearlyEqual(const Vec3 a, const Vec3 b, float tolerance);
// Divide by the length (by 1 when it is 0, so a zero vector stays zero);
// return the former length.
float Vec3_NormalizeAndLength(Vec3 v);
float Vec3_NormalizeCopy(const Vec3 in, Vec3 out);
float Vec2_Normalize(Vec2 v);
float Vec2_NormalizeCopy(const Vec2 in, Vec2 out);
float Vec4_Normalize(Vec4 v);
// Divides by the largest component and returns it; (1, 1, 1) and 0 when it is 0.
float Vec3_ScaleToUnitMax(const Vec3 v, Vec3 out);
void Vec3_Perpendicular(const Vec3 v, Vec3 out);
void Vec3_PerpendicularBasis(const Vec3 normal, Vec3 right, Vec3 up);
// Rotation of point about the unit direction dir through the origin.
void Vec3_RotateAroundAxis(Vec3 out, const Vec3 dir, const Vec3 point, float degrees);
// The two axes of a 2D projection of a plane with this normal, keeping the
// winding: z wins ties with x and y, y wins a tie with x.
void Vec3_ProjectionAxes(const Vec3 normal, int *axis1, int *axis2);
// Index 0..161 of the nearest table direction (first wins ties; null gives 0).
int Vec3_NearestDirIndex(const float *v);
// The table entry, or (0, 0, 0) past 161.
void Vec3_FromDirIndex(int index, Vec3 out);
void Vec2_RotateDegrees(Vec2 v, float degrees);
// Each component rounded to the nearest integer.
void Vec3_Snap(Vec3 v);

// ---------------------------------------------------------------------------
// Angles and directions

// Pitch and yaw in [0, 360), roll 0; straight down is pitch 90, up 270.
void Vec3_ToAngles(const Vec3 v, Vec3 angles);
float Vec3_Pitch360(const Vec3 v);
float Vec3_PitchSigned(const Vec3 v);
float Vec3_YawDegrees(const Vec3 v);        // [0, 360), 0 for a vertical vector
float Vec3_SignedYawDegrees(const Vec3 v);  // (-180, 180]
// Each output may be null.
void Angles_ToVectors(const Vec3 angles, float *forward, float *right, float *up);
void Axis_FromAngles(const Vec3 angles, Mat33 axis);
void Axis_FromYaw(float yaw, Mat33 axis);
void Angles_FromAxis(const Mat33 axis, Vec3 angles);
void Angles_ProjectOntoPlane(const Vec3 angles, const Vec3 normal, Vec3 out);
// Pitch in degrees of a surface with this normal seen along yaw; 270 when nz = 0.
float Vec3_SlopePitchAtYaw(const Vec3 normal, float yaw);

// ---------------------------------------------------------------------------
// Matrices

void Mat33_TransformVec3(const Mat33 m, const Vec3 v, Vec3 out);
void Mat33_Transpose(const Mat33 in, Mat33 out);
// out = a then b.
void Mat33_Multiply(const Mat33 a, const Mat33 b, Mat33 out);
void Mat43_Multiply(const Mat43 a, const Mat43 b, Mat43 out);
void Mat43_TransformPoint(const Vec3 point, const Mat43 m, Vec3 out);
void Mat43_InverseTransformPoint(const Vec3 point, const Mat43 m, Vec3 out);
void Mat43_InvertOrthonormal(const Mat43 in, Mat43 out);
void Mat44_Multiply(const Mat44 a, const Mat44 b, Mat44 out);
void Mat44_Transpose(const Mat44 in, Mat44 out);
void Mat44_TransformVec4(const Vec4 v, const Mat44 m, Vec4 out);
// General inverse by cofactors; false (out the identity) when singular.
bool Mat44_Invert(const Mat44 in, Mat44 out);
void Mat44_FromAxisScaleOrigin(const Mat33 axis, float scale, const Vec3 origin, Mat44 out);
// View space: x right (-left), y up, z forward.
void Mat44_ViewFromOriginAxis(const Vec3 origin, const Mat33 axis, Mat44 out);
void Mat44_Identity(Mat44 out);

// ---------------------------------------------------------------------------
// Quaternions (x, y, z, w)

void Quat_Multiply(const Quat a, const Quat b, Quat out);
void Quat_ToAxis(const Quat q, Mat33 axis);
void Quat_ToAxisAnyLength(const Quat q, Mat33 axis);
void Quat_ToForward(const Quat q, Vec3 forward);
void Quat_FromAxis(const Mat33 axis, Quat out);
// Not normalised.
void Quat_Slerp(const Quat from, const Quat to, float t, Quat out);
void Quat_LerpShortest(const Quat from, const Quat to, float t, Quat out);
float Quat_ZWToYaw(float z, float w);

// ---------------------------------------------------------------------------
// Bounds

void Bounds_Clear(Vec3 mins, Vec3 maxs); // mins FLT_MAX, maxs -FLT_MAX
void Bounds_AddPoint(const Vec3 point, Vec3 mins, Vec3 maxs);
void Bounds_AddBounds(const Vec3 addMins, const Vec3 addMaxs, Vec3 mins, Vec3 maxs);
// Positive parts of v to maxs, negative ones to mins.
void Bounds_ExpandByVector(const Vec3 v, Vec3 mins, Vec3 maxs);
bool Bounds_Overlap(const Vec3 mins1, const Vec3 maxs1, const Vec3 mins2, const Vec3 maxs2);
float Bounds_DistSqToPoint(const Vec3 point, const Vec3 mins, const Vec3 maxs);
bool Bounds_IsFartherThanDistSq(const Vec3 point, const Vec3 mins, const Vec3 maxs, float distSq);
float Bounds_FarthestCornerDistSq(const Vec3 mins, const Vec3 maxs);
float Bounds2D_FarthestCornerDistSq(const Vec2 mins, const Vec2 maxs);
void Bounds_PadHeightToWidth(Vec3 mins, Vec3 maxs);
void Bounds_ShrinkWidthToHeight(Vec3 mins, Vec3 maxs);

// ---------------------------------------------------------------------------
// Planes and geometry

// Type and sign bits from the normal.
void Plane_SetTypeAndSignBits(GeomPlane *plane);
uint8_t Plane_TypeOfNormal(const Vec3 normal);
uint8_t Plane_SignBitsOfNormal(const Vec3 normal);
// False when the points are collinear.
bool Plane_FromPoints(const Vec3 a, const Vec3 b, const Vec3 c, GeomPlane *plane);
// 1 in front, 2 behind, 3 crossing.
int Plane_BoxSides(const Vec3 mins, const Vec3 maxs, const GeomPlane *plane);
bool Planes_Intersect3(const GeomPlane *planes[3], Vec3 out);
// The largest distance of the point from the three planes.
float Planes_LargestDistance(const Vec3 point, const GeomPlane *planes[3]);
void Vec3_SnapToGridIfCloser(Vec3 point, float grid, float epsilon, const GeomPlane *planes[3]);
bool Polygon_ContainsPoint2D(const Vec3 *points, int axis1, int axis2, int count, const Vec3 point);
void Line_ClosestParams(const Vec3 start1, const Vec3 dir1, const Vec3 start2, const Vec3 dir2, float *s, float *t);

// ---------------------------------------------------------------------------
// Culling: true means the tested volume is outside.

bool Box_CullSphere(const Vec3 halfSize, const Vec3 centre, const Vec3 sphereCentre, float radius);
bool Cone_CullSphere(const Vec3 centre, const Vec3 apex, const Vec3 axis, float cosHalfAngle, float radius);
bool Cone_CullBox(const Vec3 apex, const Vec3 axis, float cosHalfAngle, const Vec3 centre, const Vec3 halfSize);
bool Box_CullSphereCone(const Vec3 centre, const Vec3 halfSize, const Vec3 apex, const Vec3 axis, float cosHalfAngle,
                        float radius);

// ---------------------------------------------------------------------------
// Vectors in SSE lanes

// x, y and z of a vector in the low three lanes of a register (the fourth 0),
// reading no further than the vector.
inline __m128 Vec3_Lanes(const Vec3 v)
{
    const __m128 xy = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(v)));
    return _mm_movelh_ps(xy, _mm_load_ss(&v[2]));
}

// 1 / d on the lanes still leaves clear, 0 on those it sets (which are never
// divided by).
inline __m128 Vec3_InverseLanes(__m128 d, __m128 still)
{
    const __m128 one = _mm_set1_ps(1.0f);
    return _mm_andnot_ps(still, _mm_div_ps(one, _mm_or_ps(_mm_andnot_ps(still, d), _mm_and_ps(still, one))));
}
