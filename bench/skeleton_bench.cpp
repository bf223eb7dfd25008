// Skeleton calculation of a 100-bone instance playing a blend of three
// looping animations (every bone with animated rotation and translation) at
// random times, against a straightforward evaluator of the same packed
// animations written here: per leaf and track a binary search over the whole
// frame list, weighted sums, a normalise, a 3x3 matrix per bone and a matrix
// hierarchy.
//   full_over_reference: reference time / full compute time (goal >= 1.5)
//   full_over_chain: full compute / a fresh request of one 7-bone chain
//                    (goal >= 8)
//   allocations: heap allocations per compute (goal 0)
//   max_error: largest difference of a bone position between the two
//   full_ns, chain_ns: the two computes' least times per call
#include "bench/bench_allocations.h"

#include "animation/dobj.h"
#include "animation/xanim.h"
#include "animation/xmodel.h"
#include "tests/support/engine_env.h"
#include "tests/support/xfile_writer.h"
#include "universal/com_memory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

constexpr int BONES = 100;
constexpr int LEAVES = 3;
constexpr int FRAMES = 30;      // looping: 31 key frames
// Must be at least 2: the key spacing divides by KEYS - 1, and interpolation needs a following
// key.
constexpr int KEYS = 12;        // keys per track

// The one workload that both evaluators read. After Fresh the DObj points into this object's mat
// array, so a Scene must stay at its address.
struct Scene
{
    DObj *obj = nullptr;
    XAnimInstance inst = {};
    BoneMatrix mat[DOBJ_MAX_BONES];
    XAnim *anims[LEAVES] = {};
    // Kept here as well as in the animation tree, because the reference evaluator reads these
    // copies; the same goes for times.
    float weights[LEAVES] = {0.5f, 0.3f, 0.2f};
    float times[LEAVES] = {};
    const XModel *model = nullptr;

    Scene()
    {
        EngineEnv_StartCommonServices();
        XFileTest_StartFileSystem();
        Hunk_SetupSized(128 * 1024 * 1024);
        XAnim_InitInfoPool();
        DObj_InternEmptyPartMask();
        Com_ResetDObjPool();

        XPartsTest parts;
        parts.roots = {"b0"};
        // Bone b hangs from bone (b - 1) / 2, which makes a binary tree. The last bone's chain is
        // 99, 49, 24, 11, 5, 2, 0: the seven bones of the chain request.
        for (int b = 1; b < BONES; ++b)
            parts.bones.push_back({"b" + std::to_string(b), (b - 1) / 2, {2, 0.5f, 0}, {0, 0, 2000}, 1});
        XModelTest desc;
        desc.lods[0] = {100.0f, "body_lod0", {"skin"}};
        desc.hitBoxBones = BONES;
        XFileTest_Write("xmodel/body", XModelTest_File(desc));
        XFileTest_Write("xmodelparts/body_lod0", XPartsTest_File(parts));
        XSurfTest surf;
        surf.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        surf.triangles = {0, 1, 2};
        XFileTest_Write("xmodelsurfs/body_lod0", XSurfsTest_File({surf}));
        // Registering by name comes after the model, parts and surface files have been written.
        model = XModel_Register("body", XModel_AllocHunk);

        // A fixed seed gives the same keys on each run. The leaf times are drawn from the same
        // generator, so adding or removing a draw changes them too.
        std::mt19937 rng(7);
        XAnimTreeDef *def = XAnim_AllocTreeDef("bench", LEAVES + 1, XModel_AllocHunk);
        // Node 0 is the blend root and the leaves are nodes 1 to LEAVES, hence the l + 1 in the
        // calls below.
        XAnim_SetTreeBlendNode(LEAVES, def, 0, "root", 1, 0);
        for (int l = 0; l < LEAVES; ++l)
        {
            XAnimTest anim;
            anim.frames = FRAMES;
            anim.looping = true;
            for (int b = 0; b < BONES; ++b)
            {
                XAnimTestBone bone;
                bone.name = "b" + std::to_string(b);
                for (int k = 0; k < KEYS; ++k)
                {
                    // Spreads the keys over the loop with integer division: 0, 2, 5, 8, 10, 13,
                    // 16, 19, 21, 24, 27, 30. The frames rise strictly, so no span between two
                    // keys is zero when the reference divides by it.
                    const int frame = k == KEYS - 1 ? FRAMES : (k * FRAMES) / (KEYS - 1);
                    bone.rotFrames.push_back(frame);
                    const int x = static_cast<int>(rng() % 4000), y = static_cast<int>(rng() % 4000),
                              z = static_cast<int>(rng() % 4000);
                    bone.rotKeys.push_back({x, y, z});
                    const int tx = static_cast<int>(rng() % 256), ty = static_cast<int>(rng() % 256), tz = static_cast<int>(rng() % 256);
                    bone.transKeys.push_back({tx, ty, tz});
                }
                bone.transFrames = bone.rotFrames;
                for (int c = 0; c < 3; ++c)
                {
                    bone.mins[c] = 0.0f;
                    bone.size[c] = 0.01f;
                }
                anim.bones.push_back(bone);
            }
            const std::string bytes = XAnimTest_File(anim);
            XAnim *loaded = XAnim_LoadFromBuffer(("leaf" + std::to_string(l)).c_str(), bytes.data(),
                                                 static_cast<int>(bytes.size()), XModel_AllocHunk);
            XAnim_SetTreeLeafAnim(loaded, def, l + 1, "leaf");
            anims[l] = loaded;
        }
        inst = XAnimInstance{def, 0};
        DObjModel m = {const_cast<XModel *>(model), 0, 0};
        obj = Com_BuildClientDObj(&m, 1, &inst, 1);
        for (int l = 0; l < LEAVES; ++l)
        {
            XAnim_BlendToWeight(l + 1, obj, weights[l], 0.0f, 1.0f, 0, false);
            // Staying below 1 keeps the frame position under the last key frame: at most about
            // 29.97 of 30.
            times[l] = std::uniform_real_distribution<float>(0.0f, 0.999f)(rng);
            XAnim_JumpToTime(l + 1, &inst, times[l]);
        }
    }

    // Goes before each timed compute. Without it the bones would count as already done and the
    // call would measure what noop_ns reports. The results land in mat, where the benchmark reads
    // them.
    void Fresh()
    {
        DObj_ClearSkeleton(obj);
        obj->skel.mat = mat;
    }
};

// Built on the first call and shared by later ones, since the benchmark function may be entered
// several times with different iteration counts.
Scene &GetScene()
{
    static Scene scene;
    return scene;
}

// Binary search over a track's whole frame list: the last key at or below
// the frame.
static int ReferenceKey(const uint8_t *frames, int keys, int k0)
{
    // Stopping at keys - 2 guarantees that key i + 1 exists for the caller's interpolation. It
    // needs two keys or more and a first key at or below k0.
    int lo = 0, hi = keys - 2;
    while (lo < hi)
    {
        // Rounding up makes lo = mid advance when two candidates are left; rounding down would
        // loop forever. For frames 0, 2, 5, 8, 10, 13 and so on with k0 = 6, mid goes 5, 2, 3 and
        // the result is 2, the key at frame 5.
        const int mid = (lo + hi + 1) / 2;
        if (frames[mid] <= k0)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

// The straightforward evaluator over the same packed animations (animated
// full rotations and 8-bit translations, as this workload has): model-space
// positions of every bone.
void ReferenceSkeleton(const Scene &s, float (*outPos)[3])
{
    float rot[DOBJ_MAX_BONES][4] = {}, trans[DOBJ_MAX_BONES][3] = {}, weight[DOBJ_MAX_BONES] = {};
    for (int l = 0; l < LEAVES; ++l)
    {
        const XAnim *anim = s.anims[l];
        const float w = s.weights[l];
        // The whole part picks the key and the full value gives the fraction. With 30 frames and
        // time 0.5, ft is 15, between keys at 13 and 16, so f is 2/3.
        const float ft = s.times[l] * anim->numframes;
        const int k0 = static_cast<int>(ft);
        const int16_t *shorts = anim->dataShort;
        const uint8_t *bytes = anim->dataByte;
        const int16_t *keys = anim->randomDataShort;
        // The rotation tracks carry no bone number; the track index serves as the bone index,
        // which holds because every bone here has a full rotation in bone order. The short gives
        // the key count less one.
        for (int b = 0; b < anim->boneCount[XANIM_ROT_FULL]; ++b)
        {
            const int count = shorts[b] + 1;
            const int i = ReferenceKey(bytes, count, k0);
            const float f = (ft - bytes[i]) / (bytes[i + 1] - bytes[i]);
            // The weighted sum is not of unit length; the normalise further down corrects that
            // once all leaves are in.
            for (int c = 0; c < 4; ++c)
                rot[b][c] += w * ((1 - f) * keys[i * 4 + c] + f * keys[i * 4 + 4 + c]) / 32767.0f;
            bytes += count;
            keys += count * 4;
        }
        // Steps over the rotation counts to the translation counts. The byte cursor needs no such
        // step, as it already stands behind the last rotation frame list.
        shorts += anim->boneCount[XANIM_ROT_FULL];
        const float *ints = anim->dataInt;
        const uint8_t *transKeys = anim->randomDataByte;
        for (int n = 0; n < anim->boneCount[XANIM_TRANS_BYTE]; ++n)
        {
            const int count = *shorts++ + 1;
            // Unlike a rotation track, a translation track starts with its bone number, followed
            // by its frame list.
            const int b = *bytes++;
            const int i = ReferenceKey(bytes, count, k0);
            const float f = (ft - bytes[i]) / (bytes[i + 1] - bytes[i]);
            // Each track has six floats: three minimums, then three scales for the key bytes.
            for (int c = 0; c < 3; ++c)
                trans[b][c] += w * (ints[c] + ints[3 + c] * ((1 - f) * transKeys[i * 3 + c] +
                                                             f * transKeys[i * 3 + 3 + c]));
            weight[b] += w;
            bytes += count;
            ints += 6;
            transKeys += count * 3;
        }
    }
    float axes[DOBJ_MAX_BONES][3][3];
    // Bones go in index order because a child reads the finished axes and position of its parent,
    // whose index is always lower.
    for (int b = 0; b < BONES; ++b)
    {
        float *q = rot[b];
        const float inv = 1.0f / std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        for (int c = 0; c < 4; ++c)
            q[c] *= inv;
        // Turns the weighted sum into an average. A bone without a translation track would divide
        // by zero; here the weights add up to 1 for each bone.
        for (int c = 0; c < 3; ++c)
            trans[b][c] /= weight[b];
        const float x = q[0], y = q[1], z = q[2], w = q[3];
        // The rows are the bone's axes. A quarter turn about z has z = w = 0.7071, and row 0
        // becomes (0, 1, 0).
        const float local[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)},
                                   {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)},
                                   {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)}};
        if (b == 0)
        {
            memcpy(axes[0], local, sizeof(local));
            memcpy(outPos[0], trans[0], sizeof(outPos[0]));
            continue;
        }
        // parentList holds the distance back to the parent and has no entry for the root, hence b
        // - 1. Bone 99 with distance 50 gives parent 49.
        const int parent = b - s.model->parentList[b - 1];
        // The animated translation is added to the model's rest offset. The root, handled above,
        // takes its animated values alone.
        const float t[3] = {trans[b][0] + s.model->trans[(b - 1) * 3], trans[b][1] + s.model->trans[(b - 1) * 3 + 1],
                            trans[b][2] + s.model->trans[(b - 1) * 3 + 2]};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                axes[b][r][c] = local[r][0] * axes[parent][0][c] + local[r][1] * axes[parent][1][c] +
                                local[r][2] * axes[parent][2][c];
        for (int c = 0; c < 3; ++c)
            outPos[b][c] = t[0] * axes[parent][0][c] + t[1] * axes[parent][1][c] + t[2] * axes[parent][2][c] +
                           outPos[parent][c];
    }
}

PartMask AllBones()
{
    PartMask mask = {};
    for (int b = 0; b < BONES; ++b)
        PartMask_Set(mask, b);
    return mask;
}

// Returns the mean time of one call, so rounds must be above zero.
template <typename Fn>
double SecondsPer(int rounds, Fn &&fn)
{
    // Thread CPU time: other work on the machine does not count.
    timespec begin, end;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &begin);
    for (int i = 0; i < rounds; ++i)
        fn();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    // The nanosecond difference may be negative and still adds up: from 1.9 s to 2.1 s is 1 - 0.8
    // = 0.2 s.
    return ((end.tv_sec - begin.tv_sec) + (end.tv_nsec - begin.tv_nsec) * 1e-9) / rounds;
}

void BM_FullSkeleton(benchmark::State &state)
{
    Scene &s = GetScene();
    const PartMask all = AllBones();
    long allocations = 0;
    for (auto _ : state)
    {
        s.Fresh();
        // Read after Fresh, so that only the compute itself is counted.
        const long before = g_allocations.load();
        DObj_ComputeSkeletonParts(s.obj, &all);
        allocations += g_allocations.load() - before;
        benchmark::DoNotOptimize(s.mat[BONES - 1].trans[0]);
    }
    // Against the reference, timed in the same run: the least time per call
    // over rounds in which the three take turns, so a change in the
    // machine's load falls on all of them alike.
    float positions[BONES][3];
    PartMask chain = {};
    // Only the last bone is asked for; its ancestors have to be computed with it.
    PartMask_Set(chain, BONES - 1);
    // One second per call serves as a ceiling that the first round replaces.
    double reference = 1.0, full = 1.0, incremental = 1.0;
    for (int round = 0; round < 20; ++round)
    {
        reference = std::min(reference, SecondsPer(200, [&] {
                                 ReferenceSkeleton(s, positions);
                                 benchmark::DoNotOptimize(positions[BONES - 1][0]);
                             }));
        full = std::min(full, SecondsPer(200, [&] {
                            s.Fresh();
                            DObj_ComputeSkeletonParts(s.obj, &all);
                            benchmark::DoNotOptimize(s.mat[BONES - 1].trans[0]);
                        }));
        // More calls than for the full compute, since a chain is much shorter and would give a
        // small interval to measure.
        incremental = std::min(incremental, SecondsPer(1000, [&] {
                                   s.Fresh();
                                   DObj_ComputeSkeletonParts(s.obj, &chain);
                                   benchmark::DoNotOptimize(s.mat[BONES - 1].trans[0]);
                               }));
    }
    // The last timed request left just the chain in the skeleton, so all bones are computed again
    // before the comparison.
    s.Fresh();
    DObj_ComputeSkeletonParts(s.obj, &all);
    ReferenceSkeleton(s, positions);
    float maxError = 0.0f;
    for (int b = 0; b < BONES; ++b)
        for (int c = 0; c < 3; ++c)
        {
            // The error is the largest difference along a single axis, not a distance.
            maxError = std::fmax(maxError, std::fabs(positions[b][c] - s.mat[b].trans[c]));
        }
    // Both ratios grow as the engine improves on that goal: 2 here means the full compute takes
    // half the reference's time, and 8 below means a chain costs an eighth of a full compute.
    state.counters["full_over_reference"] = reference / full;
    state.counters["full_over_chain"] = full / incremental;
    state.counters["allocations"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.counters["max_error"] = maxError;
    state.counters["full_ns"] = full * 1e9;
    state.counters["chain_ns"] = incremental * 1e9;
    // No Fresh here: the skeleton is complete from the compute above, so this is the cost of
    // asking for bones that are already there.
    const double noop = SecondsPer(20000, [&] { DObj_ComputeSkeletonParts(s.obj, &all); });
    state.counters["noop_ns"] = noop * 1e9;
}
BENCHMARK(BM_FullSkeleton);

} // namespace
