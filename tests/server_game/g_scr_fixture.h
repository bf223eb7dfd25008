// Fixture of the game built-in tests: the box room on the real server game,
// one compiled test script whose functions are the cases of a table, each
// run on the level with the built-ins named in the table (besides out(),
// which appends its arguments' debug texts and ";", and done(), which the
// case calls last: a case that does not reach it ended in a script error).
#pragma once

#include "server_game/g_local.h"
#include "tests/support/engine_env.h"
#include "tests/support/fs_zip_writer.h"
#include "tests/support/g_game_harness.h"

#include "script/scr_builtins.h"
#include "script/scr_compiler.h"
#include "script/scr_entity.h"
#include "script/scr_vm.h"
#include "server_game/g_scr_builtins.h"
#include "universal/com_print.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

// One call of the table: the body of a script function, what it printed
// through out(), and its script error ("" when it ends well). command, when
// set, is the last reliable command client 0 must have been sent by the case.
struct ScrCallCase
{
    const char *body;
    const char *output;
    const char *error;
    const char *command = nullptr;
};

namespace scrfixture
{
struct Builtin
{
    ScrBuiltinHandler function;
    ScrBuiltinMethodHandler method;
};
inline std::map<std::string, Builtin> g_builtins;
inline std::string g_output;
inline bool g_done;

inline void Out()
{
    for (int i = 0; i < Scr_ParamCount(); ++i)
        g_output += Scr_ReadParamDebugText(i);
    g_output += ";";
}

inline void Done()
{
    g_done = true;
}

// The runtime error a case starts from: a raise of it marks "no error yet".
inline const char *const NO_ERROR = "<no error>";
inline void MarkNoError()
{
    Scr_Error("%s", NO_ERROR);
}

// The test's own built-ins first, then the game's tables, whose developer
// rows count as ordinary ones here so that cases may use their results.
inline ScrBuiltinHandler GetFunction(const char **name, bool *developerOnly)
{
    auto it = g_builtins.find(*name);
    if (it != g_builtins.end() && it->second.function)
    {
        *developerOnly = false;
        return it->second.function;
    }
    ScrBuiltinHandler function = Scr_GetFunction(name, developerOnly);
    *developerOnly = false;
    return function;
}

inline ScrBuiltinMethodHandler GetMethod(const char **name, bool *developerOnly)
{
    auto it = g_builtins.find(*name);
    if (it != g_builtins.end() && it->second.method)
    {
        *developerOnly = false;
        return it->second.method;
    }
    ScrBuiltinMethodHandler method = Scr_GetMethod(name, developerOnly);
    *developerOnly = false;
    return method;
}

// Test built-ins several tables use: testfree(e) frees an entity, and what
// the prints reach on the system console is kept as "<channel>:<text>".
inline void TestFree()
{
    const uint32_t ref = Scr_ReadParamEntityRef(0);
    G_ReleaseEntity(&g_entities[ref & 0xFFFF]);
}

inline std::string g_printed;
inline void RecordPrints(PrintDestination destination, int channel, const char *text)
{
    if (destination == PRINT_DEST_SYSTEM_CONSOLE)
        g_printed += std::to_string(channel) + ":" + text;
}

} // namespace scrfixture

class GameScriptTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        Com_SetPrintTap(nullptr);
        GameHarness_Stop(&harness);
        GameHarness_SetTestBuiltins(nullptr, nullptr);
        scrfixture::g_builtins.clear();
    }

    static void AddFunction(const char *name, ScrBuiltinHandler function)
    {
        scrfixture::g_builtins[name].function = function;
    }
    static void AddMethod(const char *name, ScrBuiltinMethodHandler method)
    {
        scrfixture::g_builtins[name].method = method;
    }

    // Starts the room with the map blocks after the world's, the cases
    // compiled as case0 .. caseN of the game type's script (dm and war) after
    // the extra functions, with further files of the game-script pack.
    // "" when all went well, else the error.
    std::string Start(const std::vector<ScrCallCase> &cases, const std::string &blocks = "",
                      const std::string &extraFunctions = "", const std::vector<FsTestZipEntry> &files = {})
    {
        AddFunction("out", scrfixture::Out);
        AddFunction("done", scrfixture::Done);
        AddFunction("marknoerror", scrfixture::MarkNoError);
        AddFunction("testfree", scrfixture::TestFree);
        // main() hands the functions to the test through game[].
        std::string source = extraFunctions + "\nmain()\n{\ngame[\"mark\"] = ::mark;\n";
        for (size_t i = 0; i < cases.size(); ++i)
            source += "game[\"case" + std::to_string(i) + "\"] = ::case" + std::to_string(i) + ";\n";
        source += "}\n\nmark()\n{\nmarknoerror();\n}\n";
        for (size_t i = 0; i < cases.size(); ++i)
            source += "case" + std::to_string(i) + "()\n{\n" + cases[i].body + "\ndone();\n}\n";
        std::map<std::string, std::string> scripts = {{"maps/mp/gametypes/dm.gsc", source},
                                                      {"maps/mp/gametypes/war.gsc", source}};
        for (const FsTestZipEntry &file : files)
            scripts[file.name] = file.data;
        GameHarness_SetGameScripts(scripts);
        GameHarness_SetTestBuiltins(scrfixture::GetFunction, scrfixture::GetMethod);
        BspTestMap map = withInlineModel ? BspTest_InlineModel() : BspTest_BoxRoom();
        map.entities = "{\n\"classname\" \"worldspawn\"\n}\n" + blocks;
        std::string error;
        if (!GameHarness_StartWithRoomLights(&harness, map, &error))
            return error.empty() ? "level failed" : error;
        markHandle = GameHarness_GameFunction("mark");
        for (size_t i = 0; i < cases.size(); ++i)
            handles.push_back(GameHarness_GameFunction(("case" + std::to_string(i)).c_str()));
        if (!markHandle)
            return "the game type's main did not run";
        Scr_ReleaseObjectRef(Scr_RunLevelThread(markHandle));
        return "";
    }

    // Runs a case: what out() printed; *error the script error, "" for none.
    std::string Run(size_t index, std::string *error)
    {
        scrfixture::g_output.clear();
        scrfixture::g_done = false;
        Scr_ReleaseObjectRef(Scr_RunLevelThread(handles[index]));
        // Threads woken by the case's notifies run now.
        Scr_RunCurrentTime();
        const std::string last = Scr_LastRuntimeError();
        *error = last == scrfixture::NO_ERROR ? "" : last;
        if (error->empty() && !scrfixture::g_done)
            *error = "<ended without error>";
        // The next case starts from the mark again.
        Scr_ReleaseObjectRef(Scr_RunLevelThread(markHandle));
        return scrfixture::g_output;
    }

    // Runs every case of the table and checks its results.
    void RunTable(const std::vector<ScrCallCase> &cases)
    {
        for (size_t i = 0; i < cases.size(); ++i)
        {
            const ScrCallCase &c = cases[i];
            const size_t before = GameHarness_ReliableCommands(0).size();
            std::string error;
            EXPECT_EQ(Run(i, &error), c.output) << c.body;
            EXPECT_EQ(error, c.error) << c.body;
            if (c.command)
            {
                const std::vector<std::string> commands = GameHarness_ReliableCommands(0);
                const std::string sent = commands.size() > before ? commands.back() : "<none>";
                EXPECT_EQ(sent, c.command) << c.body;
            }
        }
    }

    // A client in slot, in the world at the origin.
    void AddPlayer(int slot, const char *name)
    {
        ASSERT_EQ(GameHarness_Connect(&harness, slot, name), "");
        GameHarness_Begin(&harness, slot);
        GameHarness_Spawn(&harness, slot, 0.0f, 0.0f, 0.0f, 0.0f);
    }

    // Collects the system console's prints into scrfixture::g_printed.
    static void RecordPrints()
    {
        scrfixture::g_printed.clear();
        Com_SetPrintTap(scrfixture::RecordPrints);
    }

    // Models a test attaches or sets, added while the level may still add them.
    static void PrecacheModels(const std::vector<std::string> &names)
    {
        const int initializing = level.initializing;
        level.initializing = 1;
        for (const std::string &name : names)
            G_ModelIndex(name.c_str());
        level.initializing = initializing;
    }

    // Set before Start: the room has inline model 1 ([-32, 32]^2 x [0, 64]).
    bool withInlineModel = false;
    GameHarness harness;
    std::vector<ScrFunctionHandle> handles;
    ScrFunctionHandle markHandle = 0;
};
