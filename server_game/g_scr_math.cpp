// Random numbers, scalar math, vectors, angles and strings for the game
// scripts; see g_scr_math.h. All are pure except that the random functions
// advance the shared seed, and only once their arguments are accepted.
#include "server_game/g_scr_math.h"

#include "script/scr_builtins.h"
#include "script/scr_string.h"
#include "universal/com_math.h"
#include "universal/com_print.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr double DEG_TO_RAD = 0.01745329238474369;
constexpr double RAD_TO_DEG = 57.2957763671875;
constexpr float ANGLE_TO_RAD = 0.017453292f;
constexpr int MAX_SCRIPT_STRING = 1023;

void ReadVector(int index, float *out)
{
    Scr_ReadParamVector(index, out);
}

float Dot(const float *a, const float *b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void Sub(const float *a, const float *b, float *out)
{
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}

bool Same(const float *a, const float *b)
{
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// Squares and sums in double: a vector whose square leaves the float range
// (components beyond about 1e19, or so small that their squares round to 0)
// still has a length, a direction and a nearest point that a float holds.
double DotDouble(const float *a, const float *b)
{
    return static_cast<double>(a[0]) * b[0] + static_cast<double>(a[1]) * b[1] + static_cast<double>(a[2]) * b[2];
}

double LengthDouble(const float *v)
{
    return std::sqrt(DotDouble(v, v));
}

// The parameter t of the point of line a-b nearest to p; a and b differ.
float LineParameter(const float *a, const float *b, const float *p, float *ab)
{
    float ap[3];
    Sub(b, a, ab);
    Sub(p, a, ap);
    return static_cast<float>(DotDouble(ap, ab) / DotDouble(ab, ab));
}

// The two vectors of a binary vector function.
void ReadTwoVectors(float *a, float *b)
{
    ReadVector(0, a);
    ReadVector(1, b);
}

// Saturating text-to-integer: leading blanks, a sign and digits; 0 when none.
int TextToInt(const char *text)
{
    const long long value = strtoll(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}
} // namespace

int G_ScriptFloatToInt(double value)
{
    return Double_ToIntSaturated(value);
}

double G_ScriptSecondsToMsec(float seconds)
{
    return std::round(static_cast<double>(seconds) * 1000.0);
}

// ---------------------------------------------------------------------------
// Random numbers

void GScr_randomint()
{
    const int n = Scr_ReadParamInt(0);
    if (n <= 0)
    {
        Com_PrintChannel(CON_CHANNEL_PARSERSCRIPT, "RandomInt parm: %d  ", n);
        Scr_Error("RandomInt parm must be positive integer.\n");
        return;
    }
    const int64_t r = Rand_SharedDraw();
    Scr_PushResultInt(static_cast<int>((r * n) >> 15));
}

void GScr_randomfloat()
{
    const float f = Scr_ReadParamFloat(0);
    const int r = Rand_SharedDraw();
    Scr_PushResultFloat(static_cast<float>(r) * f / 32768.0f);
}

void GScr_randomintrange()
{
    const int a = Scr_ReadParamInt(0);
    const int b = Scr_ReadParamInt(1);
    if (b <= a)
    {
        Com_PrintChannel(CON_CHANNEL_PARSERSCRIPT, "RandomIntRange parms: %d %d ", a, b);
        Scr_Error("RandomIntRange range must be positive integer.\n");
        return;
    }
    // The range in 64 bits: INT_MIN to INT_MAX does not fit in an int.
    const int64_t range = static_cast<int64_t>(b) - a;
    const int64_t r = Rand_SharedDraw();
    Scr_PushResultInt(static_cast<int>(a + ((range * r) >> 15)));
}

void GScr_randomfloatrange()
{
    const float a = Scr_ReadParamFloat(0);
    const float b = Scr_ReadParamFloat(1);
    if (!(b > a))
    {
        Com_PrintChannel(CON_CHANNEL_PARSERSCRIPT, "Scr_RandomFloatRange parms: %d %d ", G_ScriptFloatToInt(a),
                         G_ScriptFloatToInt(b));
        Scr_Error("Scr_RandomFloatRange range must be positive float.\n");
        return;
    }
    const int r = Rand_SharedDraw();
    Scr_PushResultFloat(a + (b - a) * static_cast<float>(r) / 32768.0f);
}

// ---------------------------------------------------------------------------
// Scalar math (angles in degrees)

void GScr_sin()
{
    Scr_PushResultFloat(static_cast<float>(sin(Scr_ReadParamFloat(0) * DEG_TO_RAD)));
}

void GScr_cos()
{
    Scr_PushResultFloat(static_cast<float>(cos(Scr_ReadParamFloat(0) * DEG_TO_RAD)));
}

void GScr_tan()
{
    const double radians = Scr_ReadParamFloat(0) * DEG_TO_RAD;
    const double c = cos(radians);
    if (c == 0.0)
    {
        Scr_Error("divide by 0");
        return;
    }
    Scr_PushResultFloat(static_cast<float>(sin(radians) / c));
}

static void ArcFunction(double (*function)(double))
{
    const float x = Scr_ReadParamFloat(0);
    if (!(x >= -1.0f && x <= 1.0f))
    {
        Scr_Error("%g out of range", x);
        return;
    }
    Scr_PushResultFloat(static_cast<float>(function(x) * RAD_TO_DEG));
}

void GScr_asin()
{
    ArcFunction(asin);
}

void GScr_acos()
{
    ArcFunction(acos);
}

void GScr_atan()
{
    Scr_PushResultFloat(static_cast<float>(atan(Scr_ReadParamFloat(0)) * RAD_TO_DEG));
}

void GScr_int()
{
    switch (Scr_ParamValueType(0))
    {
    case SCR_INT:
        Scr_PushResultInt(Scr_ReadParamInt(0));
        return;
    case SCR_FLOAT:
        Scr_PushResultInt(G_ScriptFloatToInt(Scr_ReadParamFloat(0)));
        return;
    case SCR_STRING:
        Scr_PushResultInt(TextToInt(Scr_ReadParamString(0)));
        return;
    default:
        Scr_ParamError(0, "cannot cast %s to int", Scr_TypeName(Scr_ParamValueType(0)));
        return;
    }
}

void GScr_abs()
{
    Scr_PushResultFloat(fabsf(Scr_ReadParamFloat(0)));
}

void GScr_min()
{
    const float a = Scr_ReadParamFloat(0);
    const float b = Scr_ReadParamFloat(1);
    Scr_PushResultFloat(b - a >= 0.0f ? a : b);
}

void GScr_max()
{
    const float a = Scr_ReadParamFloat(0);
    const float b = Scr_ReadParamFloat(1);
    Scr_PushResultFloat(a - b >= 0.0f ? a : b);
}

void GScr_floor()
{
    Scr_PushResultFloat(floorf(Scr_ReadParamFloat(0)));
}

void GScr_ceil()
{
    Scr_PushResultFloat(ceilf(Scr_ReadParamFloat(0)));
}

void GScr_sqrt()
{
    Scr_PushResultFloat(sqrtf(Scr_ReadParamFloat(0)));
}

// ---------------------------------------------------------------------------
// Vectors and angles

// The line a-b and the point p of a line function, and the parameter of the
// point of the line nearest to p; false with the error raised when a and b
// are one point.
static bool ReadLineAndPoint(float *a, float *b, float *p, float *ab, float *t, const char *samePointsError)
{
    ReadTwoVectors(a, b);
    ReadVector(2, p);
    if (Same(a, b))
    {
        Scr_ParamError(0, "%s", samePointsError);
        return false;
    }
    *t = LineParameter(a, b, p, ab);
    return true;
}

void GScr_vectorfromlinetopoint()
{
    float a[3], b[3], p[3], ab[3], t;
    if (!ReadLineAndPoint(a, b, p, ab, &t, "The two points on the line must be different from each other"))
        return;
    const float out[3] = {p[0] - a[0] - t * ab[0], p[1] - a[1] - t * ab[1], p[2] - a[2] - t * ab[2]};
    Scr_PushResultVector(out);
}

void GScr_pointonsegmentnearesttopoint()
{
    float a[3], b[3], p[3], ab[3], t;
    if (!ReadLineAndPoint(a, b, p, ab, &t, "Line segment must not have zero length"))
        return;
    if (t < 0.0f)
    {
        Scr_PushResultVector(a);
        return;
    }
    if (t > 1.0f)
    {
        Scr_PushResultVector(b);
        return;
    }
    const float out[3] = {a[0] + t * ab[0], a[1] + t * ab[1], a[2] + t * ab[2]};
    Scr_PushResultVector(out);
}

void GScr_distance()
{
    float a[3], b[3], d[3];
    ReadTwoVectors(a, b);
    Sub(a, b, d);
    Scr_PushResultFloat(static_cast<float>(LengthDouble(d)));
}

void GScr_distance2d()
{
    float a[3], b[3], d[3];
    ReadTwoVectors(a, b);
    Sub(a, b, d);
    d[2] = 0.0f;
    Scr_PushResultFloat(static_cast<float>(LengthDouble(d)));
}

void GScr_distancesquared()
{
    float a[3], b[3], d[3];
    ReadTwoVectors(a, b);
    Sub(a, b, d);
    Scr_PushResultFloat(Dot(d, d));
}

void GScr_length()
{
    float v[3];
    ReadVector(0, v);
    Scr_PushResultFloat(static_cast<float>(LengthDouble(v)));
}

void GScr_lengthsquared()
{
    float v[3];
    ReadVector(0, v);
    Scr_PushResultFloat(Dot(v, v));
}

void GScr_closer()
{
    float ref[3], a[3], b[3], da[3], db[3];
    ReadTwoVectors(ref, a);
    ReadVector(2, b);
    Sub(ref, a, da);
    Sub(ref, b, db);
    Scr_PushResultInt(DotDouble(da, da) < DotDouble(db, db) ? 1 : 0);
}

void GScr_vectordot()
{
    float a[3], b[3];
    ReadTwoVectors(a, b);
    Scr_PushResultFloat(Dot(a, b));
}

void GScr_vectornormalize()
{
    if (Scr_ParamCount() != 1)
    {
        Scr_Error("wrong number of arguments to vectornormalize!");
        return;
    }
    float v[3];
    ReadVector(0, v);
    const double length = LengthDouble(v);
    if (length > 0.0)
    {
        for (float &component : v)
            component = static_cast<float>(component / length);
    }
    Scr_PushResultVector(v);
}

void GScr_vectortoangles()
{
    if (Scr_ParamCount() != 1)
    {
        Scr_Error("wrong number of arguments to vectortoangle!");
        return;
    }
    float v[3], angles[3];
    ReadVector(0, v);
    Vec3_ToAngles(v, angles);
    Scr_PushResultVector(angles);
}

void GScr_vectorlerp()
{
    if (Scr_ParamCount() != 3)
    {
        Scr_Error("wrong number of arguments to vectorlerp");
        return;
    }
    float a[3], b[3];
    ReadTwoVectors(a, b);
    const float f = Scr_ReadParamFloat(2);
    const float out[3] = {a[0] + f * (b[0] - a[0]), a[1] + f * (b[1] - a[1]), a[2] + f * (b[2] - a[2])};
    Scr_PushResultVector(out);
}

void GScr_anglestoup()
{
    float angles[3], up[3];
    ReadVector(0, angles);
    Angles_ToVectors(angles, nullptr, nullptr, up);
    Scr_PushResultVector(up);
}

void GScr_anglestoright()
{
    float angles[3];
    ReadVector(0, angles);
    const float p = angles[0] * ANGLE_TO_RAD, y = angles[1] * ANGLE_TO_RAD, r = angles[2] * ANGLE_TO_RAD;
    const float sp = sinf(p), cp = cosf(p), sy = sinf(y), cy = cosf(y), sr = sinf(r), cr = cosf(r);
    const float right[3] = {-sr * sp * cy + cr * sy, -sr * sp * sy - cr * cy, -sr * cp};
    Scr_PushResultVector(right);
}

void GScr_anglestoforward()
{
    float angles[3];
    ReadVector(0, angles);
    const float p = angles[0] * ANGLE_TO_RAD, y = angles[1] * ANGLE_TO_RAD;
    const float forward[3] = {cosf(p) * cosf(y), cosf(p) * sinf(y), -sinf(p)};
    Scr_PushResultVector(forward);
}

void GScr_combineangles()
{
    float a[3], b[3], angles[3];
    ReadTwoVectors(a, b);
    Mat33 axisA, axisB, product;
    Axis_FromAngles(a, axisA);
    Axis_FromAngles(b, axisB);
    Mat33_Multiply(axisA, axisB, product);
    Angles_FromAxis(product, angles);
    Scr_PushResultVector(angles);
}

// ---------------------------------------------------------------------------
// Strings

void GScr_issubstr()
{
    const char *s = Scr_ReadParamString(0);
    const char *sub = Scr_ReadParamString(1);
    Scr_PushResultInt(strstr(s, sub) ? 1 : 0);
}

// Start below 0 counts from 0, start at or past the end and an end not above
// the start give "", an end past the string means to its end: scripts walk
// strings in loops, so no index is an error.
void GScr_getsubstr()
{
    const char *s = Scr_ReadParamString(0);
    const int length = static_cast<int>(strlen(s));
    int start = Scr_ReadParamInt(1);
    int end = Scr_ParamCount() > 2 ? Scr_ReadParamInt(2) : INT_MAX;
    if (start < 0)
        start = 0;
    if (end > length)
        end = length;
    if (start >= end)
    {
        Scr_PushResultString("");
        return;
    }
    if (end - start > MAX_SCRIPT_STRING)
    {
        Scr_Error("string too long");
        return;
    }
    char out[MAX_SCRIPT_STRING + 1];
    memcpy(out, s + start, static_cast<size_t>(end - start));
    out[end - start] = 0;
    Scr_PushResultString(out);
}

void GScr_tolower()
{
    const char *s = Scr_ReadParamString(0);
    char out[MAX_SCRIPT_STRING + 1];
    int i = 0;
    for (; s[i]; ++i)
    {
        if (i >= MAX_SCRIPT_STRING)
        {
            Scr_Error("string too long");
            return;
        }
        out[i] = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
    }
    out[i] = 0;
    Scr_PushResultString(out);
}

void GScr_strtok()
{
    const ScrStringId textId = Scr_ReadParamStringId(0);
    const ScrStringId delimitersId = Scr_ReadParamStringId(1);
    const char *s = textId ? Scr_StringText(textId) : "";
    const char *delimiters = delimitersId ? Scr_StringText(delimitersId) : "";
    // Every piece is measured before anything is pushed, so that the error
    // leaves no half-built array behind.
    int run = 0;
    for (const char *c = s; *c; ++c)
    {
        if (strchr(delimiters, *c))
        {
            run = 0;
            continue;
        }
        if (++run > MAX_SCRIPT_STRING)
        {
            Scr_Error("string too long");
            return;
        }
    }
    // The first push drops the arguments, and with them the only hold on a
    // text made for the call (a number turned into text, a joined string):
    // both are held until the walk is done.
    if (textId)
        Scr_AddStringRef(textId);
    if (delimitersId)
        Scr_AddStringRef(delimitersId);
    char piece[MAX_SCRIPT_STRING + 1];
    int length = 0;
    Scr_PushResultNewArray();
    for (const char *c = s;; ++c)
    {
        if (!*c || strchr(delimiters, *c))
        {
            if (length)
            {
                piece[length] = 0;
                Scr_PushResultString(piece);
                Scr_AppendResultToArray();
                length = 0;
            }
            if (!*c)
                break;
            continue;
        }
        piece[length++] = *c;
    }
    if (textId)
        Scr_ReleaseString(textId);
    if (delimitersId)
        Scr_ReleaseString(delimitersId);
}
