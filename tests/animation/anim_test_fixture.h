// The animation tests' fixture: the common services, a hunk, the file system
// over a temporary folder, collected prints, and the small models the
// tests build instances from (written by the test-support file writers).
#pragma once

#include "animation/dobj.h"
#include "animation/xanim.h"
#include "animation/xmodel.h"
#include "tests/support/engine_env.h"
#include "tests/support/xfile_writer.h"
#include "universal/com_error.h"
#include "universal/com_memory.h"
#include "win32/sys_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class AnimTest : public testing::Test
{
protected:
    void SetUp() override
    {
        EngineEnv_StartCommonServices();
        Sys_UseTestClock(1000);
        XFileTest_StartFileSystem();
        Hunk_SetupSized(64 * 1024 * 1024);
        XAnim_InitInfoPool();
        DObj_InternEmptyPartMask();
        Com_ResetDObjPool();
        EngineEnv_StartPrintCollect();
    }

    void TearDown() override
    {
        EngineEnv_StopPrintCollect();
        Com_DestroyAllDObjs();
        Hunk_Shutdown();
        EngineEnv_StopCommonServices();
        Sys_UseRealClock();
    }

    template <typename Fn>
    bool Guard(Fn &&fn)
    {
        return EngineEnv_Guarded(fn, &error);
    }

    // A skeleton of roots then a chain: bone i hangs from bone i - 1.
    static XPartsTest ChainParts(const std::vector<std::string> &roots, const std::vector<std::string> &chain)
    {
        XPartsTest parts;
        parts.roots = roots;
        for (size_t i = 0; i < chain.size(); ++i)
        {
            XPartsTestBone bone = {chain[i], static_cast<int>(roots.size() + i) - 1, {1, 0, 0}, {0, 0, 0}, 1};
            parts.bones.push_back(bone);
        }
        return parts;
    }

    // Writes a model "name" with one LOD (skeleton file "name_parts", surfaces
    // "name_lod0") over the given skeleton; one rigid surface on bone 0.
    static void WriteModel(const std::string &name, const XPartsTest &parts, float radius = 10.0f)
    {
        const int bones = static_cast<int>(parts.roots.size() + parts.bones.size());
        XModelTest model;
        model.radius = radius;
        model.lods[0] = {100.0f, name + "_lod0", {"body"}};
        model.hitBoxBones = bones;
        XFileTest_Write("xmodel/" + name, XModelTest_File(model));
        XFileTest_Write("xmodelparts/" + name + "_lod0", XPartsTest_File(parts));
        XSurfTest surf;
        surf.positions = {{-1, -2, -3}, {4, 5, 6}, {0, 1, 0}};
        surf.triangles = {0, 1, 2};
        XFileTest_Write("xmodelsurfs/" + name + "_lod0", XSurfsTest_File({surf}));
    }

    static XModel *Model(const char *name)
    {
        return XModel_Register(name, XModel_AllocHunk);
    }

    // The hunk allocator of a load that runs out of hunk: it raises the hunk's
    // drop error once allocationsLeft allocations have been made. The message
    // is always the same, so that the error texts the engine keeps as strings
    // are the same after every such error.
    static inline int allocationsLeft = 0;
    static void *RunOutAlloc(int size)
    {
        if (allocationsLeft-- <= 0)
            Com_Error(ERR_DROP, "\x15Hunk_AllocAlign failed");
        return XModel_AllocHunk(size);
    }

    // The count of strings in use once such an error has been kept.
    int StringsAfterRunningOut()
    {
        allocationsLeft = 0;
        EXPECT_FALSE(Guard([] { RunOutAlloc(1); }));
        return Scr_StringCount();
    }

    static ScrStringId Name(const char *text)
    {
        return Scr_FindStringIdOfText(text);
    }

    std::string error;
};
