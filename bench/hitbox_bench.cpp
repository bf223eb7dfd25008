// Hit-box traces of a 20-bone character turned by its base pose, on 10^5
// random rays (about 80% misses), against a brute-force oracle written here:
// every box clipped by a slab test in its bone's frame (both ends moved
// there by BoneMatrix_InverseTransformPoint), no sphere reject,
// the same priority and inside-start rules.
//   trace_over_oracle: oracle time / trace time (goal >= 2)
//   mismatches: rays whose hit records differ (goal 0)
#include "animation/dobj.h"
#include "animation/xmodel.h"
#include "tests/support/engine_env.h"
#include "tests/support/xfile_writer.h"
#include "universal/com_memory.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

constexpr int BONES = 20;
constexpr int RAYS = 100000;

// Holds the model, its pose and the rays for both tracers. The skeleton of obj points into the mat
// member, so a Scene must stay at the address where it was built and must not be copied.
struct Scene
{
    DObj *obj = nullptr;
    BoneMatrix mat[DOBJ_MAX_BONES];
    std::vector<float> rays; // start, end
    // Indexed by a bone's part classification. Entries left at 0, and class 1 with priority 1, lie
    // below the starting priority of 2 in OracleTrace, so such bones are never hit there.
    uint8_t priorities[256] = {};

    Scene()
    {
        EngineEnv_StartCommonServices();
        XFileTest_StartFileSystem();
        Hunk_SetupSized(64 * 1024 * 1024);
        DObj_InternEmptyPartMask();
        Com_ResetDObjPool();
        // The fixed seed repeats the same bones, boxes and rays in each run with the same standard
        // library. Adding or moving a call to uniform changes everything drawn after it.
        std::mt19937 rng(11);
        auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
        XPartsTest parts;
        parts.roots = {"root"};
        // The parent (b - 1) / 2 makes a binary tree in which a parent always comes before its
        // children: bones 5 and 6 both hang from bone 2. Every fourth bone gets class 3 and the
        // others class 2, so priorities compete.
        for (int b = 1; b < BONES; ++b)
            parts.bones.push_back({"b" + std::to_string(b), (b - 1) / 2, {uniform(4, 9), uniform(-3, 3), uniform(-3, 3)},
                                   {static_cast<int>(uniform(-6000, 6000)), static_cast<int>(uniform(-6000, 6000)),
                                    static_cast<int>(uniform(-6000, 6000))},
                                   b % 4 == 0 ? 3 : 2});
        XModelTest desc;
        desc.lods[0] = {100.0f, "man_lod0", {"skin"}};
        desc.hitBoxBones = BONES;
        // The model, parts and surface files must all be written before XModel_Register loads
        // "man". The name "man_lod0" ties the three together.
        XFileTest_Write("xmodel/man", XModelTest_File(desc));
        XFileTest_Write("xmodelparts/man_lod0", XPartsTest_File(parts));
        XSurfTest surf;
        surf.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        surf.triangles = {0, 1, 2};
        XFileTest_Write("xmodelsurfs/man_lod0", XSurfsTest_File({surf}));
        XModel *model = XModel_Register("man", XModel_AllocHunk);
        // The loaded boxes are replaced by random ones that always contain the bone's origin,
        // since minimums are at most -1 and maximums at least 1.
        for (int b = 0; b < BONES; ++b)
        {
            XBoneInfo *box = &model->boneInfo[b];
            float centre[3], half = 0;
            for (int i = 0; i < 3; ++i)
            {
                box->bounds[0][i] = uniform(-4, -1);
                box->bounds[1][i] = uniform(1, 4);
                centre[i] = (box->bounds[0][i] + box->bounds[1][i]) * 0.5f;
                box->offset[i] = centre[i];
                // Sums the squared half extents, the squared radius of the sphere around the box.
                // With bounds of -2 to 4 on each axis the centre is 1 and the sum is 3 * 9 = 27.
                // Offset and radius must follow the bounds, or a sphere reject could drop rays
                // that the oracle counts as hits.
                half += (box->bounds[1][i] - centre[i]) * (box->bounds[1][i] - centre[i]);
            }
            box->radiusSquared = half;
        }
        DObjModel m = {model, 0, 0};
        obj = Com_BuildClientDObj(&m, 1, nullptr, 1);
        // The matrices need a place to go before the skeleton is computed. Both tracers then read
        // this one pose.
        obj->skel.mat = mat;
        PartMask mask;
        DObj_PrepareHitBoxParts(obj, &mask);
        DObj_ComputeSkeletonParts(obj, &mask);
        priorities[1] = 1;
        priorities[2] = 2;
        priorities[3] = 3;
        // Rays from a sphere of radius 120 toward points near the body;
        // most of them pass it.
        for (int r = 0; r < RAYS; ++r)
        {
            // A uniform z with a uniform angle spreads the starts evenly over the sphere; s is the
            // radius of its circle at height z.
            const float theta = uniform(0, 6.2831853f), z = uniform(-1, 1);
            const float s = std::sqrt(1 - z * z);
            const float start[3] = {120 * s * std::cos(theta) + 20, 120 * s * std::sin(theta), 120 * z};
            // One ray in five aims within 8 units per axis of the point (20, 0, 0), and the rest
            // within 60, which sets the share of misses.
            const float spread = r % 5 == 0 ? 8.0f : 60.0f;
            const float target[3] = {20 + uniform(-spread, spread), uniform(-spread, spread), uniform(-spread, spread)};
            for (int i = 0; i < 3; ++i)
                rays.push_back(start[i]);
            for (int i = 0; i < 3; ++i)
                rays.push_back(start[i] + (target[i] - start[i]) * 2.0f);
        }
    }
};

// Built on the first call and kept until the process ends, so later runs reuse the same scene.
Scene &GetScene()
{
    static Scene scene;
    return scene;
}

void Axes(const BoneMatrix &m, float (*axes)[3])
{
    // Turns the quaternion into three rows, where row i is the bone's axis i in model space;
    // transWeight serves as the factor 2 / |q|^2. For a quarter turn about z, q = (0, 0, 0.707,
    // 0.707) and s = 2, and row 0 becomes (0, 1, 0).
    const float *q = m.quat;
    const float s = m.transWeight;
    const float a[3][3] = {{1 - s * (q[1] * q[1] + q[2] * q[2]), s * (q[0] * q[1] + q[2] * q[3]), s * (q[0] * q[2] - q[1] * q[3])},
                           {s * (q[0] * q[1] - q[2] * q[3]), 1 - s * (q[0] * q[0] + q[2] * q[2]), s * (q[1] * q[2] + q[0] * q[3])},
                           {s * (q[0] * q[2] + q[1] * q[3]), s * (q[1] * q[2] - q[0] * q[3]), 1 - s * (q[0] * q[0] + q[1] * q[1])}};
    memcpy(axes, a, sizeof(a));
}

// The oracle: every box, slab-clipped in its bone's frame.
void OracleTrace(const Scene &s, const float *start, const float *end, DObjTraceHit *hit)
{
    const XModel *model = DObj_GetModel(s.obj, 0);
    // Every field but fraction is cleared. The incoming fraction is the caller's limit on how far
    // along the ray a hit may lie.
    hit->surfaceFlags = 0;
    hit->normal[0] = hit->normal[1] = hit->normal[2] = 0;
    hit->modelIndex = hit->partName = hit->partGroup = 0;
    const float d[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
    int best = 2, hitBone = -1, hitAxis = 0;
    float hitSign = 0;
    const float limit = hit->fraction;
    for (int b = 0; b < model->numBones; ++b)
    {
        const int cls = model->partClassification[b];
        const int priority = s.priorities[cls];
        const XBoneInfo *box = &model->boneInfo[b];
        if (box->radiusSquared == 0 || priority < best)
            continue;
        float ls[3], le[3];
        BoneMatrix_InverseTransformPoint(&s.mat[b], start, ls);
        BoneMatrix_InverseTransformPoint(&s.mat[b], end, le);
        // A box of equal priority must beat the nearest hit so far, while one of higher priority
        // only has to lie within the original limit. After a priority 2 hit at 0.40, a priority 3
        // box at 0.45 still wins, but another priority 2 box at 0.45 is a miss.
        float enter = 0, leave = priority == best ? hit->fraction : limit;
        int axis = -1;
        float sign = 0;
        bool miss = false, startInside = true, endInside = true;
        for (int side = 0; side < 2 && !miss; ++side)
        {
            const float sg = side ? 1.0f : -1.0f;
            for (int i = 0; i < 3 && !miss; ++i)
            {
                // Signed distances to one face plane, positive outside. With a minimum of -2, a
                // start at -5 and an end at 1, a = 3 and e = -3, so the ray enters at 3 / 6 = 0.5.
                const float a = sg * (ls[i] - box->bounds[side][i]), e = sg * (le[i] - box->bounds[side][i]);
                startInside &= !(a > 0);
                endInside &= !(e > 0);
                if (a > 0 && e > 0)
                    miss = true;
                else if (a > 0)
                {
                    const float f = a / (a - e);
                    // The strict test keeps the first plane when two are crossed at the same
                    // fraction, in the order minimum x, y, z and then maximum x, y, z. That choice
                    // decides the normal, so changing the loop order can change the record.
                    if (f > enter)
                        enter = f, axis = i, sign = sg;
                    miss = enter >= leave;
                }
                else if (e > 0)
                {
                    // Here a is zero or negative and e is positive, so this is where the ray
                    // leaves: a = -1 and e = 3 give 0.25.
                    const float f = a / (a - e);
                    if (f < leave)
                        leave = f;
                    miss = enter >= leave;
                }
            }
        }
        if (miss)
            continue;
        if (startInside)
        {
            // A start inside a box counts only if the end is inside too and the ray heads towards
            // the model's z axis. It then ends the whole trace at fraction 0, with a level normal
            // pointing away from that axis. The negative product rules out a start on the axis, so
            // l is not zero.
            if (endInside && start[0] * d[0] + start[1] * d[1] < 0)
            {
                hit->fraction = 0;
                hit->partName = model->boneNames[b];
                hit->partGroup = static_cast<uint16_t>(cls);
                const float l = std::sqrt(start[0] * start[0] + start[1] * start[1]);
                hit->normal[0] = start[0] / l;
                hit->normal[1] = start[1] / l;
                return;
            }
            continue;
        }
        if (priority == best && !(enter < hit->fraction))
            continue;
        hit->fraction = enter;
        hit->partName = model->boneNames[b];
        hit->partGroup = static_cast<uint16_t>(cls);
        // Only the winner's axis and side are kept. Raising best shuts out all later boxes of
        // lower priority.
        hitBone = b, hitAxis = axis, hitSign = sign, best = priority;
    }
    if (hitBone >= 0)
    {
        // The slab test worked in the bone's frame, so the face normal is turned back into model
        // space once, for the final winner. The sign is -1 for a minimum face.
        float axes[3][3];
        Axes(s.mat[hitBone], axes);
        for (int i = 0; i < 3; ++i)
            hit->normal[i] = axes[hitAxis][i] * hitSign;
    }
}

template <typename Fn>
double Seconds(Fn &&fn)
{
    // Thread CPU time: other work on the machine does not count.
    timespec begin, end;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &begin);
    fn();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    // The nanosecond difference may be negative and still add up: from 1.9 s to 2.1 s is 1 - 0.8 =
    // 0.2.
    return (end.tv_sec - begin.tv_sec) + (end.tv_nsec - begin.tv_nsec) * 1e-9;
}

void BM_HitBoxTraces(benchmark::State &state)
{
    // Fetched before any timing, so building the scene on the first call is not charged to either
    // tracer.
    Scene &s = GetScene();
    std::vector<DObjTraceHit> traced(RAYS), oracle(RAYS);
    double traceTime = 0, oracleTime = 0;
    for (auto _ : state)
    {
        traceTime += Seconds([&] {
            for (int r = 0; r < RAYS; ++r)
            {
                // Both loops reset the record and set the fraction to 1, the full ray, inside the
                // timed part, so the two times carry the same overhead.
                traced[r] = DObjTraceHit{};
                traced[r].fraction = 1.0f;
                DObj_TraceHitBoxes(s.obj, &s.rays[r * 6], &s.rays[r * 6 + 3], s.priorities, &traced[r]);
            }
        });
        oracleTime += Seconds([&] {
            for (int r = 0; r < RAYS; ++r)
            {
                oracle[r] = DObjTraceHit{};
                oracle[r].fraction = 1.0f;
                OracleTrace(s, &s.rays[r * 6], &s.rays[r * 6 + 3], &oracle[r]);
            }
        });
    }
    int mismatches = 0, hits = 0;
    for (int r = 0; r < RAYS; ++r)
    {
        hits += traced[r].fraction < 1.0f;
        // Compares the bytes of the records from the last round. This is stricter than comparing
        // numbers: 0.0 and -0.0 in a normal count as a mismatch.
        mismatches += memcmp(&traced[r], &oracle[r], sizeof(DObjTraceHit)) != 0;
    }
    state.counters["trace_over_oracle"] = oracleTime / traceTime;
    state.counters["mismatches"] = mismatches;
    state.counters["hit_share"] = static_cast<double>(hits) / RAYS;
}
BENCHMARK(BM_HitBoxTraces)->Unit(benchmark::kMillisecond);

} // namespace
