// The collision tests' fixture: the common services, a hunk, the test clock
// and helpers that load a map written by the BSP writer and run traces.
#pragma once

#include "collision/cm_public.h"
#include "database/db_bsp.h"
#include "script/scr_string.h"
#include "tests/support/bsp_writer.h"
#include "tests/support/engine_env.h"
#include "universal/com_error.h"
#include "universal/com_memory.h"
#include "universal/dvar.h"
#include "universal/threads.h"
#include "win32/sys_clock.h"

#include <gtest/gtest.h>

#include <string>

class CollisionTest : public testing::Test
{
protected:
    void SetUp() override
    {
        EngineEnv_StartCommonServices();
        Sys_UseTestClock(1000);
        Hunk_SetupSized(256 * 1024 * 1024);
    }

    void TearDown() override
    {
        Com_UnloadBsp();
        Hunk_Shutdown();
        EngineEnv_StopCommonServices();
        Sys_UseRealClock();
    }

    // Loads a map from BSP bytes; false (with the message kept) on an error.
    bool LoadBytes(const std::string &bytes, const char *name = "maps/mp/test.d3dbsp")
    {
        return Guard([&] {
            Com_ReadBspFromBuffer(name, bytes.data(), static_cast<int>(bytes.size()));
            uint32_t checksum = 1;
            CM_LoadMap(name, &checksum);
            EXPECT_EQ(checksum, 0u);
        });
    }

    bool Load(const BspTestMap &map, uint32_t version = 22)
    {
        return LoadBytes(BspTest_MapFile(map, version));
    }

    template <typename Fn>
    bool Guard(Fn &&fn)
    {
        return EngineEnv_Guarded(fn, &error);
    }

    static TraceResult Trace(const Vec3 start, const Vec3 end, const Vec3 mins, const Vec3 maxs,
                             CollisionModelId model = 0, int mask = CONTENTS_SOLID)
    {
        TraceResult result;
        CM_ClearTraceResult(&result);
        CM_TraceBoxInModel(&result, start, end, mins, maxs, model, mask);
        return result;
    }

    static TraceResult PointTrace(const Vec3 start, const Vec3 end, int mask = CONTENTS_SOLID)
    {
        const Vec3 zero = {0, 0, 0};
        return Trace(start, end, zero, zero, 0, mask);
    }

    std::string error;
};
