// Math library: the shared direction table, random generators and the vector,
// angle, matrix, quaternion, bounds, plane and culling helpers.
#include "universal/com_math.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace
{

// pi / 180. Angles pass through these helpers in degrees, and the C math functions take radians,
// so each conversion goes through this constant or its inverse below.
constexpr float DEG2RAD = 0.017453292f;
constexpr float RAD2DEG = 57.295776f;

} // namespace

// The vertices of a frequency-4 geodesic sphere (an icosahedron whose faces
// are cut into 16 triangles, projected onto the unit sphere). Stored format:
// the index of an entry is sent in messages, so the order never changes.
const float g_byteDirs[NUM_VERTEX_NORMALS][3] = {
    {-0.525731f, 0.0f, 0.850651f}, {-0.442863f, 0.238856f, 0.864188f}, {-0.295242f, 0.0f, 0.955423f},
    {-0.309017f, 0.5f, 0.809017f}, {0.0f, 0.0f, 1.0f}, {0.295242f, 0.0f, 0.955423f},
    {-0.16246f, -0.262866f, 0.951057f}, {0.16246f, -0.262866f, 0.951057f}, {0.16246f, 0.262866f, 0.951057f},
    {-0.16246f, 0.262866f, 0.951057f}, {-0.442863f, -0.238856f, 0.864188f}, {0.442863f, -0.238856f, 0.864188f},
    {0.442863f, 0.238856f, 0.864188f}, {0.0f, -0.525731f, 0.850651f}, {0.525731f, 0.0f, 0.850651f},
    {0.0f, 0.525731f, 0.850651f}, {-0.309017f, -0.5f, 0.809017f}, {0.309017f, -0.5f, 0.809017f},
    {0.309017f, 0.5f, 0.809017f}, {-0.681718f, -0.147621f, 0.716567f}, {0.681718f, -0.147621f, 0.716567f},
    {0.681718f, 0.147621f, 0.716567f}, {-0.681718f, 0.147621f, 0.716567f}, {-0.587785f, -0.425325f, 0.688191f},
    {0.587785f, -0.425325f, 0.688191f}, {0.587785f, 0.425325f, 0.688191f}, {-0.587785f, 0.425325f, 0.688191f},
    {-0.147621f, -0.716567f, 0.681718f}, {0.147621f, -0.716567f, 0.681718f}, {0.147621f, 0.716567f, 0.681718f},
    {-0.147621f, 0.716567f, 0.681718f}, {-0.425325f, -0.688191f, 0.587785f}, {0.425325f, -0.688191f, 0.587785f},
    {0.425325f, 0.688191f, 0.587785f}, {-0.425325f, 0.688191f, 0.587785f}, {0.0f, -0.850651f, 0.525731f},
    {0.850651f, 0.0f, 0.525731f}, {0.0f, 0.850651f, 0.525731f}, {-0.850651f, 0.0f, 0.525731f},
    {-0.809017f, -0.309017f, 0.5f}, {0.809017f, -0.309017f, 0.5f}, {0.809017f, 0.309017f, 0.5f},
    {-0.809017f, 0.309017f, 0.5f}, {-0.238856f, -0.864188f, 0.442863f}, {0.238856f, -0.864188f, 0.442863f},
    {0.238856f, 0.864188f, 0.442863f}, {-0.238856f, 0.864188f, 0.442863f}, {-0.688191f, -0.587785f, 0.425325f},
    {0.688191f, -0.587785f, 0.425325f}, {0.688191f, 0.587785f, 0.425325f}, {-0.688191f, 0.587785f, 0.425325f},
    {-0.5f, -0.809017f, 0.309017f}, {0.5f, -0.809017f, 0.309017f}, {0.5f, 0.809017f, 0.309017f},
    {-0.5f, 0.809017f, 0.309017f}, {0.0f, -0.955423f, 0.295242f}, {0.0f, 0.955423f, 0.295242f},
    {-0.951057f, -0.16246f, 0.262866f}, {0.951057f, -0.16246f, 0.262866f}, {0.951057f, 0.16246f, 0.262866f},
    {-0.951057f, 0.16246f, 0.262866f}, {-0.864188f, -0.442863f, 0.238856f}, {0.864188f, -0.442863f, 0.238856f},
    {0.864188f, 0.442863f, 0.238856f}, {-0.864188f, 0.442863f, 0.238856f}, {-0.262866f, -0.951057f, 0.16246f},
    {0.262866f, -0.951057f, 0.16246f}, {0.262866f, 0.951057f, 0.16246f}, {-0.262866f, 0.951057f, 0.16246f},
    {-0.716567f, -0.681718f, 0.147621f}, {0.716567f, -0.681718f, 0.147621f}, {0.716567f, 0.681718f, 0.147621f},
    {-0.716567f, 0.681718f, 0.147621f}, {-0.955423f, -0.295242f, 0.0f}, {-0.850651f, -0.525731f, 0.0f},
    {-0.525731f, -0.850651f, 0.0f}, {0.0f, -1.0f, 0.0f}, {0.525731f, -0.850651f, 0.0f},
    {0.850651f, -0.525731f, 0.0f}, {0.955423f, -0.295242f, 0.0f}, {1.0f, 0.0f, 0.0f},
    {0.955423f, 0.295242f, 0.0f}, {0.850651f, 0.525731f, 0.0f}, {0.525731f, 0.850651f, 0.0f},
    {0.0f, 1.0f, 0.0f}, {-0.525731f, 0.850651f, 0.0f}, {-0.850651f, 0.525731f, 0.0f},
    {-0.955423f, 0.295242f, 0.0f}, {-1.0f, 0.0f, 0.0f}, {-0.716567f, -0.681718f, -0.147621f},
    {0.716567f, -0.681718f, -0.147621f}, {0.716567f, 0.681718f, -0.147621f}, {-0.716567f, 0.681718f, -0.147621f},
    {-0.262866f, -0.951057f, -0.16246f}, {0.262866f, -0.951057f, -0.16246f}, {0.262866f, 0.951057f, -0.16246f},
    {-0.262866f, 0.951057f, -0.16246f}, {-0.864188f, -0.442863f, -0.238856f}, {0.864188f, -0.442863f, -0.238856f},
    {0.864188f, 0.442863f, -0.238856f}, {-0.864188f, 0.442863f, -0.238856f}, {-0.951057f, -0.16246f, -0.262866f},
    {0.951057f, -0.16246f, -0.262866f}, {0.951057f, 0.16246f, -0.262866f}, {-0.951057f, 0.16246f, -0.262866f},
    {0.0f, -0.955423f, -0.295242f}, {0.0f, 0.955423f, -0.295242f}, {-0.5f, -0.809017f, -0.309017f},
    {0.5f, -0.809017f, -0.309017f}, {0.5f, 0.809017f, -0.309017f}, {-0.5f, 0.809017f, -0.309017f},
    {0.688191f, -0.587785f, -0.425325f}, {0.688191f, 0.587785f, -0.425325f}, {-0.688191f, 0.587785f, -0.425325f},
    {-0.238856f, -0.864188f, -0.442863f}, {0.238856f, -0.864188f, -0.442863f}, {0.238856f, 0.864188f, -0.442863f},
    {-0.238856f, 0.864188f, -0.442863f}, {-0.809017f, -0.309017f, -0.5f}, {0.809017f, -0.309017f, -0.5f},
    {0.809017f, 0.309017f, -0.5f}, {-0.809017f, 0.309017f, -0.5f}, {0.0f, -0.850651f, -0.525731f},
    {0.850651f, 0.0f, -0.525731f}, {0.0f, 0.850651f, -0.525731f}, {-0.850651f, 0.0f, -0.525731f},
    {-0.425325f, -0.688191f, -0.587785f}, {0.425325f, -0.688191f, -0.587785f}, {0.425325f, 0.688191f, -0.587785f},
    {-0.425325f, 0.688191f, -0.587785f}, {-0.147621f, -0.716567f, -0.681718f}, {0.147621f, -0.716567f, -0.681718f},
    {0.147621f, 0.716567f, -0.681718f}, {-0.147621f, 0.716567f, -0.681718f}, {-0.587785f, -0.425325f, -0.688191f},
    {0.587785f, -0.425325f, -0.688191f}, {0.587785f, 0.425325f, -0.688191f}, {-0.587785f, 0.425325f, -0.688191f},
    {-0.681718f, -0.147621f, -0.716567f}, {0.681718f, -0.147621f, -0.716567f}, {0.681718f, 0.147621f, -0.716567f},
    {-0.681718f, 0.147621f, -0.716567f}, {-0.309017f, -0.5f, -0.809017f}, {0.309017f, -0.5f, -0.809017f},
    {0.309017f, 0.5f, -0.809017f}, {-0.309017f, 0.5f, -0.809017f}, {0.0f, -0.525731f, -0.850651f},
    {0.525731f, 0.0f, -0.850651f}, {0.0f, 0.525731f, -0.850651f}, {-0.525731f, 0.0f, -0.850651f},
    {-0.442863f, -0.238856f, -0.864188f}, {0.442863f, -0.238856f, -0.864188f}, {0.442863f, 0.238856f, -0.864188f},
    {-0.442863f, 0.238856f, -0.864188f}, {-0.16246f, -0.262866f, -0.951057f}, {0.16246f, -0.262866f, -0.951057f},
    {0.16246f, 0.262866f, -0.951057f}, {-0.16246f, 0.262866f, -0.951057f}, {0.295242f, 0.0f, -0.955423f},
    {-0.295242f, 0.0f, -0.955423f}, {0.0f, 0.0f, -1.0f}, {-0.688191f, -0.587785f, -0.425325f},
};

// ---------------------------------------------------------------------------
// Scalars and random

int Float_RoundToInt(float x)
{
    // In float, x + 2^-30 + 0.5 rounds twice and lands on the next integer
    // just below a half (0.49999997) and for odd integers past 2^23. In
    // double the one addition is exact wherever the result is near an
    // integer, so the floor is the exact nearest integer. NaN and values past
    // the int range (weapon times, dvars) saturate instead of wrapping.
    return Double_ToIntSaturated(std::floor(static_cast<double>(x) + (0.5 + 0x1p-30)));
}

// State of the shared generator. Each Rand_SharedDraw replaces it, so setting the same seed again
// replays the same sequence, and one extra draw anywhere shifts everything drawn after it.
uint32_t Com_SharedRandomSeed = RAND_INITIAL_SEED;

// One step of a linear congruential generator. The multiplication wraps modulo 2^32, which
// unsigned arithmetic defines, so the sequence is the same on every platform.
int Rand_SharedDraw()
{
    Com_SharedRandomSeed = Com_SharedRandomSeed * 214013u + 2531011u;
    // Keeps the top 15 bits, a result of 0 to 32767. The low bits of such a generator repeat with
    // short periods, so they are dropped.
    return static_cast<int>(Com_SharedRandomSeed >> 17);
}

// Spends one shared draw. The fraction r / 32768 runs from 0 to just under 1, so min can come up
// and the result moves in 32768 even steps: for 0 to 10, r = 16384 gives 5.
float Rand_FloatRange(float min, float max)
{
    const int r = Rand_SharedDraw();
    return min + (max - min) * static_cast<float>(r) / 32768.0f;
}

// Returns min up to max - 1 when min is below max, and min when both are equal; it spends one
// shared draw in either case.
int Rand_IntRange(int min, int max)
{
    // The range is taken in 64 bits: max - min of far-apart ends overflows an int.
    const int64_t r = Rand_SharedDraw();
    // The shift applies to the whole product, before min is added, and divides it by 32768. For 0
    // to 6 the largest draw gives 6 * 32767 >> 15 = 5, so max itself is not reached.
    return static_cast<int>(min + ((static_cast<int64_t>(max) - min) * r >> 15));
}

// Draws from the C library's rand and leaves Com_SharedRandomSeed alone, so calls here do not
// disturb the shared sequence. The result is at least 0 and below 1.
float Rand_Unit()
{
    // RAND_MAX differs between C libraries but is at least 32767; the mask keeps 15 bits, so the
    // divisor fits all of them.
    return static_cast<float>(rand() & 0x7fff) / 32768.0f;
}

// Stretches Rand_Unit to -1 (included) up to 1 (excluded): a unit value of 0.5 gives 0.
float Rand_Signed()
{
    return 2.0f * Rand_Unit() - 1.0f;
}

// The polar form of the Box-Muller method: a random point inside the unit circle yields two
// independent values of a normal distribution with mean 0 and deviation 1. The number of rand
// calls varies, since points outside the circle are drawn again; about 79 percent are accepted.
void Rand_GaussianPair(float *out1, float *out2)
{
    float x, y, s;
    // s = 0 would take the logarithm of 0: draw again.
    do
    {
        x = Rand_Signed();
        y = Rand_Signed();
        s = x * x + y * y;
    } while (s > 1.0f || s <= 0.0f);
    // s lies above 0 and at most 1 here, so its logarithm is not positive and the root is real.
    const float f = std::sqrt(-2.0f * std::log(s) / s);
    *out1 = x * f;
    *out2 = y * f;
}

// ---------------------------------------------------------------------------
// Approach and wrap

float Float_EaseToward(float target, float current, float rate, float dt)
{
    const float gap = target - current;
    // Without this cut-off the gap would keep shrinking by a fraction and the value would hover
    // near the target; within 0.001 it becomes the target exactly.
    if (std::fabs(gap) > 0.001f)
    {
        const float step = gap * rate * dt;
        // With rate * dt above 1 the step would pass the target, as after a long frame; the target
        // is returned instead.
        if (std::fabs(step) <= std::fabs(gap))
            return current + step;
    }
    return target;
}

float Float_StepToward(float target, float current, float speed, float dt)
{
    const float gap = target - current;
    if (std::fabs(gap) > 0.001f)
    {
        const float step = gap > 0.0f ? speed * dt : -speed * dt;
        if (std::fabs(step) <= std::fabs(gap))
            return current + step;
    }
    return target;
}

// Result is at least 0 and below 360: -90 gives 270, and 720 has remainder 0, is raised to 360 and
// comes back to 0.
float Angle_Wrap360(float a)
{
    // The float remainder is exact at any size; a - 360 * floor(a / 360)
    // lands far outside the range for huge angles.
    // Zeros go round once too, so that -0 comes out as 0.
    float r = std::fmod(a, 360.0f);
    if (r <= 0.0f)
        r += 360.0f;
    // A tiny negative angle rounds up to exactly 360.
    if (r >= 360.0f)
        r -= 360.0f;
    return r;
}

// Signed shortest turn from b to a, at least -180 and below 180. For a = 10 and b = 350, x is
// about -0.944, the floor gives -1 and the result is 20. Exactly opposite angles give -180.
float Angle_Delta180(float a, float b)
{
    const float x = (a - b) * (1.0f / 360.0f);
    return (x - std::floor(x + 0.5f)) * 360.0f;
}

void Angles_Delta180(Vec3 out, const Vec3 a, const Vec3 b)
{
    for (int i = 0; i < 3; i++)
        out[i] = Angle_Delta180(a[i], b[i]);
}

// Replaces the target by the equal angle nearest to current, so the easing takes the short way
// round. From 350 toward 10 the near target is 370; half the way is 360, which comes out as 0.
float Angle_EaseToward(float target, float current, float rate, float dt)
{
    const float near = current + Angle_Delta180(target, current);
    // A difference against 0 wraps the result into -180 up to 180, so callers that keep angles
    // from 0 to 360 must wrap it again.
    return Angle_Delta180(Float_EaseToward(near, current, rate, dt), 0.0f);
}

// Constant-speed counterpart of Angle_EaseToward, with speed in degrees per unit of dt. From 350
// toward 10 at speed 50 and dt 0.1 it reaches 355, returned as -5.
float Angle_StepToward(float target, float current, float speed, float dt)
{
    const float near = current + Angle_Delta180(target, current);
    return Angle_Delta180(Float_StepToward(near, current, speed, dt), 0.0f);
}

// Linear interpolation through points of {x, y} that must be sorted by rising x. For (0, 0) and
// (10, 100), x = 4 gives 40. An x beyond the last point, or fewer than two points, gives -1; an x
// before the first point continues the line of the first segment.
float Curve_Evaluate(const float (*points)[2], int count, float x)
{
    for (int i = 1; i < count; i++)
    {
        if (x <= points[i][0])
        {
            const float dx = points[i][0] - points[i - 1][0];
            // Two points with the same x would divide by zero; the later one's y wins. Only the
            // first segment can get here, since a later repeat of an x was already matched by the
            // segment before it.
            if (dx == 0.0f)
                return points[i][1];
            const float f = (x - points[i - 1][0]) / dx;
            return points[i - 1][1] + (points[i][1] - points[i - 1][1]) * f;
        }
    }
    return -1.0f;
}

// ---------------------------------------------------------------------------
// Vectors

bool Vec3_NearlyEqual(const Vec3 a, const Vec3 b, float tolerance)
{
    return std::fabs(a[0] - b[0]) <= tolerance && std::fabs(a[1] - b[1]) <= tolerance &&
           std::fabs(a[2] - b[2]) <= tolerance;
}

// Returns the length from before the scaling. A zero vector is divided by 1, so it stays zero and
// returns 0; callers can test the result for 0 to find a vector without direction.
float Vec3_NormalizeAndLength(Vec3 v)
{
    const float length = Vec3_Length(v);
    const float inv = 1.0f / (length == 0.0f ? 1.0f : length);
    Vec3_Scale(v, inv, v);
    return length;
}

float Vec3_NormalizeCopy(const Vec3 in, Vec3 out)
{
    Vec3_Copy(in, out);
    return Vec3_NormalizeAndLength(out);
}

// Same zero rule as Vec3_NormalizeAndLength: a zero vector stays zero and 0 is returned.
float Vec2_Normalize(Vec2 v)
{
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1]);
    const float inv = 1.0f / (length == 0.0f ? 1.0f : length);
    v[0] *= inv;
    v[1] *= inv;
    return length;
}

float Vec2_NormalizeCopy(const Vec2 in, Vec2 out)
{
    out[0] = in[0];
    out[1] = in[1];
    return Vec2_Normalize(out);
}

float Vec4_Normalize(Vec4 v)
{
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
    const float inv = 1.0f / (length == 0.0f ? 1.0f : length);
    for (int i = 0; i < 4; i++)
        v[i] *= inv;
    return length;
}

// Divides by the largest component, so that component becomes 1 and the ratios stay: (0.5, 0.25,
// 0) gives (1, 0.5, 0) and returns 0.5. The comparison is by signed value, not magnitude. A
// largest component of 0 gives (1, 1, 1) and returns 0.
float Vec3_ScaleToUnitMax(const Vec3 v, Vec3 out)
{
    float largest = v[0];
    if (v[1] > largest)
        largest = v[1];
    if (v[2] > largest)
        largest = v[2];
    if (largest == 0.0f)
    {
        Vec3_Set(out, 1.0f, 1.0f, 1.0f);
        return 0.0f;
    }
    Vec3_Scale(v, 1.0f / largest, out);
    return largest;
}

// Takes the coordinate axis v points along least and removes its part along v, then normalizes. v
// must have unit length, or the result is not perpendicular. For (0.6, 0, 0.8) the y axis is
// chosen and the result is (0, 1, 0).
void Vec3_Perpendicular(const Vec3 v, Vec3 out)
{
    int axis = 0;
    float smallest = v[0] * v[0];
    for (int i = 1; i < 3; i++)
    {
        // The smallest component of a unit vector is at most about 0.577, so the vector left over
        // is at least about 0.816 long and normalizing it is stable. Ties keep the earlier axis.
        if (v[i] * v[i] < smallest)
        {
            smallest = v[i] * v[i];
            axis = i;
        }
    }
    Vec3_Scale(v, -v[axis], out);
    out[axis] += 1.0f;
    Vec3_NormalizeAndLength(out);
}

// With a unit normal all three vectors are unit length and mutually perpendicular, ordered so that
// normal x right = up: (0, 0, 1) gives right (1, 0, 0) and up (0, 1, 0).
void Vec3_PerpendicularBasis(const Vec3 normal, Vec3 right, Vec3 up)
{
    Vec3_Perpendicular(normal, right);
    Vec3_Cross(normal, right, up);
}

// Rodrigues' rotation formula; dir must have unit length. Positive degrees turn counter-clockwise
// seen from the tip of dir: (1, 0, 0) about (0, 0, 1) by 90 gives (0, 1, 0).
void Vec3_RotateAroundAxis(Vec3 out, const Vec3 dir, const Vec3 point, float degrees)
{
    const float rad = degrees * DEG2RAD;
    const float c = std::cos(rad);
    const float s = std::sin(rad);
    Vec3 cross;
    Vec3_Cross(dir, point, cross);
    const float along = Vec3_Dot(dir, point) * (1.0f - c);
    // Built in a local because out may be the same array as point or dir, both still read in the
    // loop.
    Vec3 result;
    for (int i = 0; i < 3; i++)
        result[i] = point[i] * c + cross[i] * s + dir[i] * along;
    Vec3_Copy(result, out);
}

// Drops the axis the normal is longest on, so a polygon projected onto the other two keeps the
// most area. The order of the pair flips with the normal's sign: a polygon counter-clockwise about
// its normal is clockwise in (axis1, axis2), the winding Polygon_ContainsPoint2D expects. A normal
// of (0, 0, 1) gives axes 1 and 0.
void Vec3_ProjectionAxes(const Vec3 normal, int *axis1, int *axis2)
{
    const float x = normal[0] * normal[0];
    const float y = normal[1] * normal[1];
    const float z = normal[2] * normal[2];
    if (z >= x && z >= y)
    {
        *axis1 = normal[2] > 0.0f ? 1 : 0;
        *axis2 = normal[2] > 0.0f ? 0 : 1;
    }
    else if (y >= x)
    {
        *axis1 = normal[1] > 0.0f ? 0 : 2;
        *axis2 = normal[1] > 0.0f ? 2 : 0;
    }
    else
    {
        *axis1 = normal[0] > 0.0f ? 2 : 1;
        *axis2 = normal[0] > 0.0f ? 1 : 2;
    }
}

// Tries every table entry and keeps the largest dot product. v need not be normalized, since its
// length scales all the products alike. Null and the zero vector give index 0, and ties keep the
// lower index.
int Vec3_NearestDirIndex(const float *v)
{
    if (!v)
        return 0;
    int best = 0;
    float bestDot = Vec3_Dot(v, g_byteDirs[0]);
    for (int i = 1; i < NUM_VERTEX_NORMALS; i++)
    {
        const float d = Vec3_Dot(v, g_byteDirs[i]);
        if (d > bestDot)
        {
            bestDot = d;
            best = i;
        }
    }
    return best;
}

// Reverse lookup of Vec3_NearestDirIndex, giving the table direction and not the exact vector that
// was put in. An index outside the table gives the zero vector instead of reading past its end.
void Vec3_FromDirIndex(int index, Vec3 out)
{
    if (index < 0 || index >= NUM_VERTEX_NORMALS)
    {
        Vec3_Clear(out);
        return;
    }
    Vec3_Copy(g_byteDirs[index], out);
}

void Vec2_RotateDegrees(Vec2 v, float degrees)
{
    const float rad = degrees * DEG2RAD;
    const float c = std::cos(rad);
    const float s = std::sin(rad);
    // Both results need the old x and y, so they are computed before either is written back.
    const float x = v[0] * c - v[1] * s;
    const float y = v[0] * s + v[1] * c;
    v[0] = x;
    v[1] = y;
}

// lrint follows the current rounding mode, by default nearest with halves to even: 2.5 becomes 2
// and 3.5 becomes 4. Float_RoundToInt takes 2.5 to 3, so the two are not interchangeable.
void Vec3_Snap(Vec3 v)
{
    for (int i = 0; i < 3; i++)
        v[i] = static_cast<float>(std::lrint(v[i]));
}

// ---------------------------------------------------------------------------
// Angles and directions

float Vec3_Pitch360(const Vec3 v)
{
    if (v[0] == 0.0f && v[1] == 0.0f)
        return v[2] > 0.0f ? 270.0f : 90.0f;
    const float horizontal = std::sqrt(v[0] * v[0] + v[1] * v[1]);
    return Angle_Wrap360(-std::atan2(v[2], horizontal) * RAD2DEG);
}

// Vec3_Pitch360 without the wrap, from -90 (straight up) to 90 (straight down): (1, 0, 1) gives
// -45.
float Vec3_PitchSigned(const Vec3 v)
{
    if (v[0] == 0.0f && v[1] == 0.0f)
        return v[2] > 0.0f ? -90.0f : 90.0f;
    const float horizontal = std::sqrt(v[0] * v[0] + v[1] * v[1]);
    return -std::atan2(v[2], horizontal) * RAD2DEG;
}

// Heading from the x axis toward the y axis, at least 0 and below 360: (0, -1, 0) gives 270. A
// vertical or zero vector has no heading and gives 0.
float Vec3_YawDegrees(const Vec3 v)
{
    if (v[0] == 0.0f && v[1] == 0.0f)
        return 0.0f;
    return Angle_Wrap360(std::atan2(v[1], v[0]) * RAD2DEG);
}

// The same heading in the range above -180 up to 180 included: (0, -1, 0) gives -90.
float Vec3_SignedYawDegrees(const Vec3 v)
{
    if (v[0] == 0.0f && v[1] == 0.0f)
        return 0.0f;
    // Straight back with a y of -0 (or a tiny negative y) comes out of atan2 as
    // -180, which belongs to the other end of the range.
    const float yaw = std::atan2(v[1], v[0]) * RAD2DEG;
    return yaw <= -180.0f ? yaw + 360.0f : yaw;
}

// Angles are stored as pitch, yaw, roll. A direction says nothing about roll, so it is set to 0;
// Angles_FromAxis recovers it when a full axis is known.
void Vec3_ToAngles(const Vec3 v, Vec3 angles)
{
    angles[0] = Vec3_Pitch360(v);
    angles[1] = Vec3_YawDegrees(v);
    angles[2] = 0.0f;
}

// Any of the outputs may be null to skip it. Zero angles give forward (1, 0, 0), right (0, -1, 0)
// and up (0, 0, 1), so the positive y axis points left.
void Angles_ToVectors(const Vec3 angles, float *forward, float *right, float *up)
{
    const float yaw = angles[1] * DEG2RAD;
    const float pitch = angles[0] * DEG2RAD;
    const float roll = angles[2] * DEG2RAD;
    const float sy = std::sin(yaw), cy = std::cos(yaw);
    const float sp = std::sin(pitch), cp = std::cos(pitch);
    const float sr = std::sin(roll), cr = std::cos(roll);
    if (forward)
        Vec3_Set(forward, cp * cy, cp * sy, -sp);
    if (right)
        Vec3_Set(right, -sr * sp * cy + cr * sy, -sr * sp * sy - cr * cy, -sr * cp);
    if (up)
        Vec3_Set(up, cr * sp * cy + sr * sy, cr * sp * sy - sr * cy, cr * cp);
}

// The rows are forward, left and up. Right is negated because left is what makes the three a
// right-handed set, with zero angles giving the identity.
void Axis_FromAngles(const Vec3 angles, Mat33 axis)
{
    Vec3 right;
    Angles_ToVectors(angles, axis[0], right, axis[2]);
    Vec3_Negate(right, axis[1]);
}

// Shortcut for Axis_FromAngles with pitch and roll 0, and it must give the same rows: yaw 90 gives
// forward (0, 1, 0) and left (-1, 0, 0).
void Axis_FromYaw(float yaw, Mat33 axis)
{
    const float rad = yaw * DEG2RAD;
    const float s = std::sin(rad), c = std::cos(rad);
    Vec3_Set(axis[0], c, s, 0.0f);
    Vec3_Set(axis[1], -s, c, 0.0f);
    Vec3_Set(axis[2], 0.0f, 0.0f, 1.0f);
}

// Inverse of Axis_FromAngles for an orthonormal axis. Pitch and yaw come from the forward row; an
// axis without roll is then rebuilt from them and the real left row is measured against it. When
// forward is exactly vertical the yaw is 0 and the roll holds the whole turn about it.
void Angles_FromAxis(const Mat33 axis, Vec3 angles)
{
    Vec3_ToAngles(axis[0], angles);
    // The roll turns left0 toward up0: left = cos(roll) left0 + sin(roll) up0.
    Mat33 unrolled;
    Axis_FromAngles(angles, unrolled);
    const float s = Vec3_Dot(axis[1], unrolled[2]);
    const float c = Vec3_Dot(axis[1], unrolled[1]);
    angles[2] = (s == 0.0f && c == 0.0f) ? 0.0f : std::atan2(s, c) * RAD2DEG;
}

// Removes the part of the view direction along the normal, which must have unit length, and turns
// the rest back into angles. The roll of the input is lost: out always gets roll 0.
void Angles_ProjectOntoPlane(const Vec3 angles, const Vec3 normal, Vec3 out)
{
    Vec3 forward;
    Angles_ToVectors(angles, forward, nullptr, nullptr);
    Vec3_MultiplyAdd(forward, -Vec3_Dot(forward, normal), normal, forward);
    Vec3_ToAngles(forward, out);
}

// Pitch of a surface along a heading, positive where the ground falls away. With normal (0.7071,
// 0, 0.7071) and yaw 0 the ratio is 1 and the result is 45, downhill along x. A vertical surface
// has no finite slope and gives 270.
float Vec3_SlopePitchAtYaw(const Vec3 normal, float yaw)
{
    if (normal[2] == 0.0f)
        return 270.0f;
    const float rad = yaw * DEG2RAD;
    return std::atan((normal[1] * std::sin(rad) + normal[0] * std::cos(rad)) / normal[2]) * RAD2DEG;
}

// ---------------------------------------------------------------------------
// Matrices

void Mat33_TransformVec3(const Mat33 m, const Vec3 v, Vec3 out)
{
    const float x = Vec3_Dot(m[0], v);
    const float y = Vec3_Dot(m[1], v);
    const float z = Vec3_Dot(m[2], v);
    Vec3_Set(out, x, y, z);
}

void Mat33_Transpose(const Mat33 in, Mat33 out)
{
    // Without this local, transposing a matrix onto itself would read entries already overwritten.
    // The matrix products below use a local for the same reason.
    Mat33 t;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            t[j][i] = in[i][j];
    for (int i = 0; i < 3; i++)
        Vec3_Copy(t[i], out[i]);
}

// Vectors are rows that multiply from the left, so the product applies a first and b second.
void Mat33_Multiply(const Mat33 a, const Mat33 b, Mat33 out)
{
    Mat33 t;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            t[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    for (int i = 0; i < 3; i++)
        Vec3_Copy(t[i], out[i]);
}

// Rows 0 to 2 are the axes and row 3 the origin; the missing fourth column counts as 0, 0, 0, 1.
// The product applies a, then b.
void Mat43_Multiply(const Mat43 a, const Mat43 b, Mat43 out)
{
    Mat43 t;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 3; j++)
            t[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    // The implied 1 in a's origin row brings in b's origin, on that row only. If a moves by (1, 0,
    // 0) and b has yaw 90 and origin (0, 0, 5), the joint origin is (0, 1, 5).
    for (int j = 0; j < 3; j++)
        t[3][j] += b[3][j];
    for (int i = 0; i < 4; i++)
        Vec3_Copy(t[i], out[i]);
}

void Mat43_TransformPoint(const Vec3 point, const Mat43 m, Vec3 out)
{
    Vec3 r;
    for (int j = 0; j < 3; j++)
        r[j] = point[0] * m[0][j] + point[1] * m[1][j] + point[2] * m[2][j] + m[3][j];
    Vec3_Copy(r, out);
}

// Undoes Mat43_TransformPoint by removing the origin and then dotting with the rows. This holds
// only for orthonormal axes: with rows of length 2 the result would come out four times too large.
void Mat43_InverseTransformPoint(const Vec3 point, const Mat43 m, Vec3 out)
{
    Vec3 d;
    Vec3_Subtract(point, m[3], d);
    Mat33_TransformVec3(m, d, out);
}

// The inverse of a rotation is its transpose, so no division is needed; a matrix with scale or
// shear needs a general inverse instead. For points, the result matches
// Mat43_InverseTransformPoint.
void Mat43_InvertOrthonormal(const Mat43 in, Mat43 out)
{
    Mat43 t;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            t[j][i] = in[i][j];
    // The new origin is the old world origin seen from the frame: minus the old origin projected
    // on each old axis.
    for (int j = 0; j < 3; j++)
        t[3][j] = -Vec3_Dot(in[3], in[j]);
    for (int i = 0; i < 4; i++)
        Vec3_Copy(t[i], out[i]);
}

void Mat44_Identity(Mat44 out)
{
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            out[i][j] = i == j ? 1.0f : 0.0f;
}

void Mat44_Multiply(const Mat44 a, const Mat44 b, Mat44 out)
{
    Mat44 t;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            t[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + a[i][3] * b[3][j];
    for (int i = 0; i < 4; i++)
        Vec4_Copy(t[i], out[i]);
}

void Mat44_Transpose(const Mat44 in, Mat44 out)
{
    Mat44 t;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            t[j][i] = in[i][j];
    for (int i = 0; i < 4; i++)
        Vec4_Copy(t[i], out[i]);
}

// Row vector times matrix, so translation sits in row 3 and applies in proportion to v[3]: 1 for a
// point, 0 for a direction.
void Mat44_TransformVec4(const Vec4 v, const Mat44 m, Vec4 out)
{
    Vec4 r;
    for (int j = 0; j < 4; j++)
        r[j] = v[0] * m[0][j] + v[1] * m[1][j] + v[2] * m[2][j] + v[3] * m[3][j];
    Vec4_Copy(r, out);
}

// Inverse by cofactors: inv collects the transposed cofactors, which are then divided by the
// determinant. inv is separate from out, so a matrix can be inverted in place.
bool Mat44_Invert(const Mat44 in, Mat44 out)
{
    const float *m = &in[0][0];
    float inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // Expands the determinant along the first row, reusing the four cofactors that belong to it.
    const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    // Only a determinant of exactly 0 is refused, and out then holds the identity so that it is
    // still defined. A nearly singular matrix passes and gives very large entries.
    if (det == 0.0f)
    {
        Mat44_Identity(out);
        return false;
    }
    const float invDet = 1.0f / det;
    for (int i = 0; i < 16; i++)
        (&out[0][0])[i] = inv[i] * invDet;
    return true;
}

// Row-vector layout: a point is scaled and rotated by the upper rows, then moved by row 3. The
// origin is not scaled, so with scale 2 and origin (5, 0, 0) the local point (1, 0, 0) on identity
// axes lands at (7, 0, 0).
void Mat44_FromAxisScaleOrigin(const Mat33 axis, float scale, const Vec3 origin, Mat44 out)
{
    for (int i = 0; i < 3; i++)
    {
        for (int j = 0; j < 3; j++)
            out[i][j] = axis[i][j] * scale;
        out[i][3] = 0.0f;
    }
    out[3][0] = origin[0];
    out[3][1] = origin[1];
    out[3][2] = origin[2];
    out[3][3] = 1.0f;
}

// World to view for a viewer with forward, left and up rows. View x is right (left negated), y is
// up and z is forward. For an origin of (10, 0, 0) and identity axes, the point (15, 0, 0) becomes
// (0, 0, 5).
void Mat44_ViewFromOriginAxis(const Vec3 origin, const Mat33 axis, Mat44 out)
{
    Vec3 columns[3];
    Vec3_Negate(axis[1], columns[0]);
    Vec3_Copy(axis[2], columns[1]);
    Vec3_Copy(axis[0], columns[2]);
    for (int c = 0; c < 3; c++)
    {
        for (int r = 0; r < 3; r++)
            out[r][c] = columns[c][r];
        // Moves the viewer to the view-space origin. The origin is projected on each view axis
        // because the translation is applied after the rotation.
        out[3][c] = -Vec3_Dot(origin, columns[c]);
    }
    out[0][3] = out[1][3] = out[2][3] = 0.0f;
    out[3][3] = 1.0f;
}

// ---------------------------------------------------------------------------
// Quaternions

void Quat_Multiply(const Quat a, const Quat b, Quat out)
{
    const float x = a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1];
    const float y = a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0];
    const float z = a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3];
    const float w = a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2];
    out[0] = x;
    out[1] = y;
    out[2] = z;
    out[3] = w;
}

// Shared body of the two conversions. s must be 2 divided by the squared length of q for the rows
// to be a rotation; s = 0 gives the identity.
static void Quat_ToAxisScaled(const Quat q, float s, Mat33 axis)
{
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    Vec3_Set(axis[0], 1.0f - s * (y * y + z * z), s * (x * y + w * z), s * (x * z - w * y));
    Vec3_Set(axis[1], s * (x * y - w * z), 1.0f - s * (x * x + z * z), s * (y * z + w * x));
    Vec3_Set(axis[2], s * (x * z + w * y), s * (y * z - w * x), 1.0f - s * (x * x + y * y));
}

// Assumes a unit quaternion, for which the factor is exactly 2; any other length gives rows that
// are stretched and skewed.
void Quat_ToAxis(const Quat q, Mat33 axis)
{
    Quat_ToAxisScaled(q, 2.0f, axis);
}

void Quat_ToAxisAnyLength(const Quat q, Mat33 axis)
{
    const float lengthSq = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    // Dividing by the squared length spares a square root. A zero quaternion would divide by zero,
    // so it takes factor 0 and becomes the identity.
    Quat_ToAxisScaled(q, lengthSq == 0.0f ? 0.0f : 2.0f / lengthSq, axis);
}

// Row 0 of Quat_ToAxis alone; the formula must stay the same as there, and q must have unit
// length.
void Quat_ToForward(const Quat q, Vec3 forward)
{
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    Vec3_Set(forward, 1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + w * z), 2.0f * (x * z - w * y));
}

// Expects a pure rotation. It solves for the component of largest magnitude first and divides the
// others by it; that one is at least 0.5 in magnitude, so the division stays accurate. The chosen
// component comes out positive, which is free to choose because q and -q are the same rotation.
void Quat_FromAxis(const Mat33 m, Quat out)
{
    const float trace = m[0][0] + m[1][1] + m[2][2];
    // The trace being at least each diagonal entry is the same as w being the largest component. A
    // half turn about z has diagonal -1, -1, 1 and trace -1, fails here, and ends in the last
    // branch with (0, 0, 1, 0).
    if (trace >= m[0][0] && trace >= m[1][1] && trace >= m[2][2])
    {
        const float w = 0.5f * std::sqrt(trace + 1.0f);
        // The off-diagonal differences equal 4 * w times x, y or z, so 0.25 / w isolates each one.
        // The branches below do the same with their own component.
        const float f = 0.25f / w;
        out[0] = (m[1][2] - m[2][1]) * f;
        out[1] = (m[2][0] - m[0][2]) * f;
        out[2] = (m[0][1] - m[1][0]) * f;
        out[3] = w;
    }
    else if (m[0][0] >= m[1][1] && m[0][0] >= m[2][2])
    {
        const float x = 0.5f * std::sqrt(1.0f + m[0][0] - m[1][1] - m[2][2]);
        const float f = 0.25f / x;
        out[0] = x;
        out[1] = (m[0][1] + m[1][0]) * f;
        out[2] = (m[0][2] + m[2][0]) * f;
        out[3] = (m[1][2] - m[2][1]) * f;
    }
    else if (m[1][1] >= m[2][2])
    {
        const float y = 0.5f * std::sqrt(1.0f - m[0][0] + m[1][1] - m[2][2]);
        const float f = 0.25f / y;
        out[0] = (m[0][1] + m[1][0]) * f;
        out[1] = y;
        out[2] = (m[1][2] + m[2][1]) * f;
        out[3] = (m[2][0] - m[0][2]) * f;
    }
    else
    {
        const float z = 0.5f * std::sqrt(1.0f - m[0][0] - m[1][1] + m[2][2]);
        const float f = 0.25f / z;
        out[0] = (m[0][2] + m[2][0]) * f;
        out[1] = (m[1][2] + m[2][1]) * f;
        out[2] = z;
        out[3] = (m[0][1] - m[1][0]) * f;
    }
}

// Constant-speed interpolation along the shorter arc between unit quaternions. t = 0 gives from; t
// = 1 gives to, or its negative, which is the same rotation.
void Quat_Slerp(const Quat from, const Quat to, float t, Quat out)
{
    const float c = from[0] * to[0] + from[1] * to[1] + from[2] * to[2] + from[3] * to[3];
    const float absC = std::fabs(c);
    float w0, w1;
    // Near-equal rotations (the quaternions less than about 18 degrees apart) use straight
    // weights, since the sine to divide by goes to 0. The result is then slightly short, about
    // 0.987 at the middle at worst, and is not renormalized.
    if (absC > 0.95f)
    {
        w0 = 1.0f - t;
        w1 = t;
    }
    else
    {
        const float omega = std::acos(absC);
        const float invSin = 1.0f / std::sin(omega);
        w0 = std::sin((1.0f - t) * omega) * invSin;
        w1 = std::sin(t * omega) * invSin;
    }
    // A negative dot product means the two lie in opposite halves of the sphere; flipping to
    // selects the short way. The weights were computed from the absolute value to match.
    if (c < 0.0f)
        w1 = -w1;
    for (int i = 0; i < 4; i++)
        out[i] = w0 * from[i] + w1 * to[i];
}

// Straight blend toward whichever of to and -to is nearer. The result is not normalized: halfway
// between perpendicular quaternions its length is about 0.707, so convert it with
// Quat_ToAxisAnyLength or normalize it first.
void Quat_LerpShortest(const Quat from, const Quat to, float t, Quat out)
{
    const float c = from[0] * to[0] + from[1] * to[1] + from[2] * to[2] + from[3] * to[3];
    const float sign = c < 0.0f ? -1.0f : 1.0f;
    for (int i = 0; i < 4; i++)
        out[i] = from[i] + t * (sign * to[i] - from[i]);
}

// Yaw of a rotation about z alone, from the sine and cosine of the full angle. Dividing by the
// squared length allows any scale of z and w: equal nonzero values give 90, and both 0 give 0.
float Quat_ZWToYaw(float z, float w)
{
    const float lengthSq = z * z + w * w;
    if (lengthSq == 0.0f)
        return 0.0f;
    return std::atan2(2.0f * z * w / lengthSq, 1.0f - 2.0f * z * z / lengthSq) * RAD2DEG;
}

// ---------------------------------------------------------------------------
// Bounds

void Bounds_Clear(Vec3 mins, Vec3 maxs)
{
    Vec3_Set(mins, FLT_MAX, FLT_MAX, FLT_MAX);
    Vec3_Set(maxs, -FLT_MAX, -FLT_MAX, -FLT_MAX);
}

void Bounds_AddPoint(const Vec3 point, Vec3 mins, Vec3 maxs)
{
    for (int i = 0; i < 3; i++)
    {
        if (point[i] < mins[i])
            mins[i] = point[i];
        // Not an else of the test above: the first point after Bounds_Clear has to set both sides.
        if (point[i] > maxs[i])
            maxs[i] = point[i];
    }
}

// Adding a box that is still cleared changes nothing, because its mins lose every comparison and
// so do its maxs.
void Bounds_AddBounds(const Vec3 addMins, const Vec3 addMaxs, Vec3 mins, Vec3 maxs)
{
    for (int i = 0; i < 3; i++)
    {
        if (addMins[i] < mins[i])
            mins[i] = addMins[i];
        if (addMaxs[i] > maxs[i])
            maxs[i] = addMaxs[i];
    }
}

// Extends the box to cover its whole sweep along v, keeping the starting volume. For v = (5, -3,
// 0), maxs x grows by 5 and mins y drops by 3.
void Bounds_ExpandByVector(const Vec3 v, Vec3 mins, Vec3 maxs)
{
    for (int i = 0; i < 3; i++)
    {
        if (v[i] > 0.0f)
            maxs[i] += v[i];
        else
            mins[i] += v[i];
    }
}

// Boxes overlap unless some axis separates them. Both comparisons are strict, so boxes that only
// touch count as overlapping.
bool Bounds_Overlap(const Vec3 mins1, const Vec3 maxs1, const Vec3 mins2, const Vec3 maxs2)
{
    for (int i = 0; i < 3; i++)
    {
        if (mins1[i] > maxs2[i] || mins2[i] > maxs1[i])
            return false;
    }
    return true;
}

// Sums the squared excess on each axis the point lies outside of; a point inside or on the box
// gives 0. For a box from 0 to 10 on every axis, (13, 14, 5) gives 9 + 16 = 25.
float Bounds_DistSqToPoint(const Vec3 point, const Vec3 mins, const Vec3 maxs)
{
    float distSq = 0.0f;
    for (int i = 0; i < 3; i++)
    {
        float d = 0.0f;
        if (point[i] < mins[i])
            d = mins[i] - point[i];
        else if (point[i] > maxs[i])
            d = point[i] - maxs[i];
        distSq += d * d;
    }
    return distSq;
}

bool Bounds_IsFartherThanDistSq(const Vec3 point, const Vec3 mins, const Vec3 maxs, float distSq)
{
    return Bounds_DistSqToPoint(point, mins, maxs) > distSq;
}

// Squared radius of the sphere around the origin, not around the box's centre, that holds the
// whole box. An axis from -1 to 3 contributes 9.
float Bounds_FarthestCornerDistSq(const Vec3 mins, const Vec3 maxs)
{
    float distSq = 0.0f;
    for (int i = 0; i < 3; i++)
    {
        const float e = Float_Max(std::fabs(mins[i]), std::fabs(maxs[i]));
        distSq += e * e;
    }
    return distSq;
}

float Bounds2D_FarthestCornerDistSq(const Vec2 mins, const Vec2 maxs)
{
    float distSq = 0.0f;
    for (int i = 0; i < 2; i++)
    {
        const float e = Float_Max(std::fabs(mins[i]), std::fabs(maxs[i]));
        distSq += e * e;
    }
    return distSq;
}

// Raises the height to the larger horizontal side, half at each end so that the middle stays put:
// width 10 and height 4 move each end by 3. A box already tall enough is unchanged.
void Bounds_PadHeightToWidth(Vec3 mins, Vec3 maxs)
{
    const float width = Float_Max(maxs[0] - mins[0], maxs[1] - mins[1]);
    const float height = maxs[2] - mins[2];
    if (height < width)
    {
        const float grow = 0.5f * (width - height);
        mins[2] -= grow;
        maxs[2] += grow;
    }
}

// Treats x and y separately, so a side no wider than the height keeps its size while the other
// shrinks about its middle.
void Bounds_ShrinkWidthToHeight(Vec3 mins, Vec3 maxs)
{
    const float height = maxs[2] - mins[2];
    for (int i = 0; i < 2; i++)
    {
        const float width = maxs[i] - mins[i];
        if (width > height)
        {
            const float shrink = 0.5f * (width - height);
            mins[i] += shrink;
            maxs[i] -= shrink;
        }
    }
}

// ---------------------------------------------------------------------------
// Planes and geometry

uint8_t Plane_TypeOfNormal(const Vec3 normal)
{
    if (normal[0] == 1.0f)
        return PLANE_X;
    if (normal[1] == 1.0f)
        return PLANE_Y;
    if (normal[2] == 1.0f)
        return PLANE_Z;
    return PLANE_NON_AXIAL;
}

// Bit i is set when component i is negative, so (-1, 0, 0) gives 1 and (0, -0.6, -0.8) gives 6.
// Zero counts as positive.
uint8_t Plane_SignBitsOfNormal(const Vec3 normal)
{
    uint8_t bits = 0;
    for (int i = 0; i < 3; i++)
    {
        if (normal[i] < 0.0f)
            bits |= static_cast<uint8_t>(1 << i);
    }
    return bits;
}

// Must run again after any change of the normal, since Plane_BoxSides relies on both cached
// values.
void Plane_SetTypeAndSignBits(GeomPlane *plane)
{
    plane->type = Plane_TypeOfNormal(plane->normal);
    plane->signBits = Plane_SignBitsOfNormal(plane->normal);
}

// Cross product of the two edges from corner, left unnormalized. False means the points are too
// close to a line for a usable direction; normal has been written even then.
static bool Plane_NormalFromEdges(const Vec3 corner, const Vec3 p, const Vec3 q, Vec3 normal)
{
    Vec3 e1, e2;
    Vec3_Subtract(p, corner, e1);
    Vec3_Subtract(q, corner, e2);
    Vec3_Cross(e1, e2, normal);
    const float lengthSq = Vec3_LengthSq(normal);
    // The squared cross product over the squared edge lengths is the squared sine of the corner
    // angle, so the limit is a sine of about 0.001. A squared length of 2 or more is accepted
    // whatever the angle.
    return !(lengthSq < 2.0f && lengthSq <= 1.0000001e-6f * Vec3_LengthSq(e1) * Vec3_LengthSq(e2));
}

// The normal faces the side from which a, b, c run counter-clockwise: (0, 1, 0), (0, 0, 0), (1, 0,
// 0) give (0, 0, 1). On failure the plane's normal has been overwritten, while dist, type and sign
// bits keep their old values.
bool Plane_FromPoints(const Vec3 a, const Vec3 b, const Vec3 c, GeomPlane *plane)
{
    // (c - b) x (a - b), else the same orientation from the corner c.
    if (!Plane_NormalFromEdges(b, c, a, plane->normal) && !Plane_NormalFromEdges(c, a, b, plane->normal))
        return false;
    Vec3_NormalizeAndLength(plane->normal);
    plane->dist = Vec3_Dot(plane->normal, b);
    Plane_SetTypeAndSignBits(plane);
    return true;
}

// Returns 1 for in front, 2 for behind and 3 for both. The plane's type and sign bits must match
// its normal. With z from 0 to 10, an upward plane at 4 gives 3 and one at 0 gives 1.
int Plane_BoxSides(const Vec3 mins, const Vec3 maxs, const GeomPlane *plane)
{
    if (plane->type < PLANE_NON_AXIAL)
    {
        // The normal is +1 on the axis: maxs is the far corner, mins the near
        // one, with the same boundaries as below (a face on the plane is in
        // front as well as behind).
        int sides = maxs[plane->type] >= plane->dist ? 1 : 0;
        if (mins[plane->type] < plane->dist)
            sides |= 2;
        return sides;
    }
    Vec3 far, near;
    for (int i = 0; i < 3; i++)
    {
        // Picks the corner farthest along the normal and the one opposite, so two dot products
        // stand in for all eight corners.
        const bool negative = (plane->signBits >> i) & 1;
        far[i] = negative ? mins[i] : maxs[i];
        near[i] = negative ? maxs[i] : mins[i];
    }
    int sides = 0;
    if (Vec3_Dot(plane->normal, far) >= plane->dist)
        sides = 1;
    if (Vec3_Dot(plane->normal, near) < plane->dist)
        sides |= 2;
    return sides;
}

// Cramer's rule written with cross products. out is left unchanged when false is returned.
bool Planes_Intersect3(const GeomPlane *planes[3], Vec3 out)
{
    Vec3 c12, c20, c01;
    Vec3_Cross(planes[1]->normal, planes[2]->normal, c12);
    Vec3_Cross(planes[2]->normal, planes[0]->normal, c20);
    Vec3_Cross(planes[0]->normal, planes[1]->normal, c01);
    // For unit normals this is the volume they span: 1 when mutually perpendicular, near 0 when
    // two are parallel or all three share a direction, where the point would be far off or
    // undefined.
    const float det = Vec3_Dot(planes[0]->normal, c12);
    // A plane of a broken file can have a normal that is not a number: no point.
    if (!(std::fabs(det) >= 0.001f))
        return false;
    const float inv = 1.0f / det;
    for (int i = 0; i < 3; i++)
        out[i] = (planes[0]->dist * c12[i] + planes[1]->dist * c20[i] + planes[2]->dist * c01[i]) * inv;
    return true;
}

// Worst of the three distances, ignoring the side; it is a true distance only for unit normals.
float Planes_LargestDistance(const Vec3 point, const GeomPlane *planes[3])
{
    float largest = 0.0f;
    for (int i = 0; i < 3; i++)
        largest = Float_Max(largest, std::fabs(Vec3_Dot(planes[i]->normal, point) - planes[i]->dist));
    return largest;
}

void Vec3_SnapToGridIfCloser(Vec3 point, float grid, float epsilon, const GeomPlane *planes[3])
{
    Vec3 snapped;
    for (int i = 0; i < 3; i++)
    {
        const float s = std::floor(point[i] / grid + 0.5f) * grid;
        snapped[i] = std::fabs(s - point[i]) <= epsilon ? s : point[i];
    }
    // Equality accepts the snap, so a point that fits its planes just as well ends on the grid.
    if (Planes_LargestDistance(snapped, planes) <= Planes_LargestDistance(point, planes))
        Vec3_Copy(snapped, point);
}

// Tests the point against each edge of a convex polygon that runs clockwise in (axis1, axis2), as
// Vec3_ProjectionAxes arranges. Points on an edge are inside, and a count of 0 returns true.
bool Polygon_ContainsPoint2D(const Vec3 *points, int axis1, int axis2, int count, const Vec3 point)
{
    const int a = axis1, b = axis2;
    for (int i = 0; i < count; i++)
    {
        // The first edge runs from the last point to point 0, which closes the polygon.
        const float *q = points[i == 0 ? count - 1 : i - 1];
        const float *r = points[i];
        if ((point[a] - q[a]) * (r[b] - q[b]) + (point[b] - q[b]) * (q[a] - r[a]) < 0.0f)
            return false;
    }
    return true;
}

// Finds s and t so that start1 + s * dir1 and start2 + t * dir2 are the closest points of two
// endless lines. The directions need not be unit length, and nothing is clamped: a segment test
// must limit s and t itself.
void Line_ClosestParams(const Vec3 start1, const Vec3 dir1, const Vec3 start2, const Vec3 dir2, float *s, float *t)
{
    Vec3 w;
    Vec3_Subtract(start1, start2, w);
    const float a = Vec3_Dot(dir1, dir1);
    const float b = Vec3_Dot(dir1, dir2);
    const float c = Vec3_Dot(dir2, dir2);
    const float d = Vec3_Dot(dir1, w);
    const float e = Vec3_Dot(dir2, w);
    const float det = a * c - b * b;
    const float magnitude = a * c;
    // det / (a * c) is the squared sine of the angle between the lines, so lines within about 5.7
    // degrees count as parallel. The first start is then kept and t is its nearest point on the
    // second line. A zero direction also lands here, which is why c is tested.
    if (det * det <= 0.0001f * magnitude * magnitude)
    {
        *s = 0.0f;
        *t = c == 0.0f ? 0.0f : e / c;
        return;
    }
    *s = (b * e - c * d) / det;
    *t = (a * e - b * d) / det;
}

// ---------------------------------------------------------------------------
// Culling

bool Box_CullSphere(const Vec3 halfSize, const Vec3 centre, const Vec3 sphereCentre, float radius)
{
    float distSq = 0.0f;
    for (int i = 0; i < 3; i++)
    {
        const float excess = std::fabs(sphereCentre[i] - centre[i]) - halfSize[i];
        if (excess > 0.0f)
            distSq += excess * excess;
    }
    return distSq > radius * radius;
}

// True means the sphere is outside the cone. axis must have unit length, as its dot product with
// the offset is used as a distance.
bool Cone_CullSphere(const Vec3 centre, const Vec3 apex, const Vec3 axis, float cosHalfAngle, float radius)
{
    Vec3 d;
    Vec3_Subtract(centre, apex, d);
    const float a = Vec3_Dot(axis, d);
    // The cone opens toward -axis.
    if (a >= radius)
        return true;
    // Distance from the cone's axis by Pythagoras. Rounding can make the difference slightly
    // negative when the centre is on the axis, and the clamp keeps the root from turning into NaN.
    const float across = std::sqrt(Float_Max(Vec3_LengthSq(d) - a * a, 0.0f));
    const float sinHalfAngle = std::sqrt(Float_Max(1.0f - cosHalfAngle * cosHalfAngle, 0.0f));
    // Signed distance of the centre outside the cone's side.
    return across * cosHalfAngle + a * sinHalfAngle > radius;
}

bool Cone_CullBox(const Vec3 apex, const Vec3 axis, float cosHalfAngle, const Vec3 centre, const Vec3 halfSize)
{
    // Conservative: the box is taken as the sphere through its corners.
    return Cone_CullSphere(centre, apex, axis, cosHalfAngle, Vec3_Length(halfSize));
}

// The box is kept only if it reaches the sphere of the given radius around the apex and also
// passes the cone test. The helpers take centre and half size in different orders, and since both
// are Vec3 the compiler would not notice a swap.
bool Box_CullSphereCone(const Vec3 centre, const Vec3 halfSize, const Vec3 apex, const Vec3 axis, float cosHalfAngle,
                        float radius)
{
    return Box_CullSphere(halfSize, centre, apex, radius) || Cone_CullBox(apex, axis, cosHalfAngle, centre, halfSize);
}

