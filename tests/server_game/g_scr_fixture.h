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
#include "tests/support/g_script_calls.h"

#include "script/scr_builtins.h"
#include "script/scr_compiler.h"
#include "script/scr_entity.h"
#include "script/scr_vm.h"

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

inline ScrBuiltinHandler GetFunction(const char **name, bool *developerOnly)
{
    *developerOnly = false;
    auto it = g_builtins.find(*name);
    return it == g_builtins.end() ? nullptr : it->second.function;
}

inline ScrBuiltinMethodHandler GetMethod(const char **name, bool *developerOnly)
{
    *developerOnly = false;
    auto it = g_builtins.find(*name);
    return it == g_builtins.end() ? nullptr : it->second.method;
}
} // namespace scrfixture

class GameScriptTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        GameScripts_Release();
        GameHarness_Stop(&harness);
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
    // compiled as case0 .. caseN of "test/calls" beside the extra functions.
    // "" when all went well, else the error.
    std::string Start(const std::vector<ScrCallCase> &cases, const std::string &blocks = "",
                      const std::string &extraFunctions = "", std::vector<FsTestZipEntry> files = {})
    {
        AddFunction("out", scrfixture::Out);
        AddFunction("done", scrfixture::Done);
        AddFunction("marknoerror", scrfixture::MarkNoError);
        std::string source = extraFunctions + "\nmark()\n{\nmarknoerror();\n}\n";
        for (size_t i = 0; i < cases.size(); ++i)
            source += "case" + std::to_string(i) + "()\n{\n" + cases[i].body + "\ndone();\n}\n";
        files.push_back({"test/calls.gsc", source});
        GameScripts_WritePack(files);
        std::string error;
        if (!GameHarness_StartRoom(&harness, ("{\n\"classname\" \"worldspawn\"\n}\n" + blocks).c_str(), &error))
            return error.empty() ? "level failed" : error;
        if (!GameScripts_Load("test/calls", scrfixture::GetFunction, scrfixture::GetMethod, &error))
            return error;
        markHandle = GameScripts_Function("test/calls", "mark");
        for (size_t i = 0; i < cases.size(); ++i)
            handles.push_back(GameScripts_Function("test/calls", ("case" + std::to_string(i)).c_str()));
        GameScripts_EndPass();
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

    // Models a test attaches or sets, added while the level may still add them.
    static void PrecacheModels(const std::vector<std::string> &names)
    {
        const int initializing = level.initializing;
        level.initializing = 1;
        for (const std::string &name : names)
            G_ModelIndex(name.c_str());
        level.initializing = initializing;
    }

    GameHarness harness;
    std::vector<ScrFunctionHandle> handles;
    ScrFunctionHandle markHandle = 0;
};
