// The model and animation loaders against a raw read of the same bytes: a
// 1 MB animation (40 bones, 2000 frames, 16-bit frame numbers) and a 2 MB
// model set (a skeleton and four 8000-vertex surfaces). Each iteration reads
// the file alone and then loads it; parse_over_read is (load - read) / read
// (goal: at most 3).
#include "animation/xanim.h"
#include "animation/xmodel.h"
#include "database/fs.h"
#include "tests/support/engine_env.h"
#include "tests/support/xfile_writer.h"
#include "universal/com_memory.h"
#include "win32/sys_clock.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{

// Building this object starts the services and writes the test files, so both benchmarks depend on
// it existing before they read or load anything.
struct Files
{
    Files()
    {
        EngineEnv_StartCommonServices();
        XFileTest_StartFileSystem();
        Hunk_SetupSized(256 * 1024 * 1024);

        XAnimTest anim;
        anim.frames = 2000;
        for (int b = 0; b < 40; ++b)
        {
            XAnimTestBone bone;
            bone.name = "bone" + std::to_string(b);
            bone.small = false;
            for (int k = 0; k < anim.frames; ++k)
            {
                // The modulo keeps the first two components below 9000: the last key, k = 1999,
                // gives 4993 and 7987.
                bone.rotKeys.push_back({(k * 7) % 9000, (k * 13) % 9000, b * 100});
                bone.transKeys.push_back({k, k * 2, k * 3});
            }
            anim.bones.push_back(bone);
        }
        XFileTest_Write("xanim/bench", XAnimTest_File(anim));

        XPartsTest parts;
        parts.roots = {"root"};
        // Starts at 1 because the root takes index 0. The 59 bones added here make 60 with the
        // root, which the vertex bones (v % 60) and hitBoxBones below must match.
        for (int b = 1; b < 60; ++b)
            parts.bones.push_back({"b" + std::to_string(b), b - 1, {1, 0, 0}, {0, 0, 100}, 1});
        XFileTest_Write("xmodelparts/bench_lod0", XPartsTest_File(parts));
        std::vector<XSurfTest> surfaces(4);
        for (XSurfTest &surf : surfaces)
        {
            surf.rigidBone = -1;
            for (int v = 0; v < 8000; ++v)
            {
                surf.positions.push_back({static_cast<float>(v), 1.0f, 2.0f});
                surf.vertexBones.push_back(v % 60);
            }
            // Each triangle takes three consecutive vertices, so t stops at 7997, whose triangle
            // ends on vertex 7999: 7998 triangles per surface.
            for (int t = 0; t + 2 < 8000; ++t)
                surf.triangles.insert(surf.triangles.end(), {t, t + 1, t + 2});
        }
        XFileTest_Write("xmodelsurfs/bench_lod0", XSurfsTest_File(surfaces));
        XModelTest model;
        // The name must match the parts and surfaces files written above, and there is one
        // material name for each of the four surfaces.
        model.lods[0] = {100.0f, "bench_lod0", {"a", "b", "c", "d"}};
        model.hitBoxBones = 60;
        XFileTest_Write("xmodel/bench", XModelTest_File(model));
    }
};

// The static is built on the first call, so the setup cost falls outside the timed loops and is
// paid once for both benchmarks.
Files &TheFiles()
{
    static Files files;
    return files;
}

// Returns the total time for all the paths, with the release of each buffer included.
double ReadSeconds(const std::vector<const char *> &paths)
{
    const auto start = std::chrono::steady_clock::now();
    for (const char *path : paths)
    {
        void *buffer = nullptr;
        benchmark::DoNotOptimize(FS_ReadFile(path, &buffer));
        FS_ReleaseFileBuffer(buffer);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times the plain read and the load one after the other in each iteration. The read goes first, so
// the load will usually find the file data already in the system's cache.
template <typename Load>
void RunAgainstRead(benchmark::State &state, const std::vector<const char *> &paths, Load load)
{
    TheFiles();
    double read = 0.0, loaded = 0.0;
    for (auto _ : state)
    {
        read += ReadSeconds(paths);
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(load());
        loaded += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Keeps the clearing out of the time the library reports; the counters use their own clock
        // readings and do not include it either.
        state.PauseTiming();
        Hunk_ClearAll(); // the caches forget the files: every load reads again
        state.ResumeTiming();
    }
    state.counters["read_us"] = read * 1e6 / static_cast<double>(state.iterations());
    state.counters["load_us"] = loaded * 1e6 / static_cast<double>(state.iterations());
    // The load reads the files itself, so one read is taken off to leave the parsing: 2 ms of
    // reading and 6 ms of loading give (6 - 2) / 2 = 2. Both sums cover the same iterations, so no
    // division by their count is needed.
    state.counters["parse_over_read"] = (loaded - read) / read;
}

void BM_XAnimLoadVsRead(benchmark::State &state)
{
    // The read takes the path with its folder, while the loader takes the bare name.
    RunAgainstRead(state, {"xanim/bench"}, [] { return XAnimLoadFile("bench", XModel_AllocHunk); });
}
BENCHMARK(BM_XAnimLoadVsRead)->Unit(benchmark::kMillisecond);

void BM_XModelLoadVsRead(benchmark::State &state)
{
    // The list must name each file the model load opens; leaving one out would shrink the read
    // time and raise the ratio.
    RunAgainstRead(state, {"xmodel/bench", "xmodelparts/bench_lod0", "xmodelsurfs/bench_lod0"},
                   [] { return XModel_Load("bench", XModel_AllocHunk); });
}
BENCHMARK(BM_XModelLoadVsRead)->Unit(benchmark::kMillisecond);

} // namespace
