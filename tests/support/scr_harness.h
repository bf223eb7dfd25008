// Script test harness: brings up the script system over a temporary game
// folder, compiles script files (from a source folder or from text) through a
// real loading pass and runs their main() on the level object, collecting
// what the test built-ins print. The conformance tests and the benchmarks use
// it.
#pragma once

#include "script/scr_vm.h"

#include <string>

// Built-ins every harness pass knows: println(x) and print(x) append x's
// debug text (and a newline) to the output; more can be added per test.
void ScrHarness_AddBuiltin(const char *name, ScrBuiltinHandler function, bool developerOnly = false);
void ScrHarness_AddMethod(const char *name, ScrBuiltinMethodHandler method, bool developerOnly = false);

// The script system up (common services, file system over a temporary
// folder, strings, variables, level objects); debug positions on. Stop takes
// it down and checks nothing.
void ScrHarness_Start(bool developerScript = false);
void ScrHarness_Stop();
// Developer scripts on or off for the passes and runs from now on.
void ScrHarness_SetDeveloperScript(bool developerScript);

// Writes "name.gsc" into the game folder (name may hold folders: "a/b").
void ScrHarness_WriteScript(const std::string &name, const std::string &text);
// Any other file of the game folder ("animtrees/x.atr").
void ScrHarness_WriteFile(const std::string &path, const std::string &text);
// Copies "<source>/<folder>/<name>.gsc" of the checkout into the game folder.
bool ScrHarness_CopyScript(const std::string &folder, const std::string &name);
// The checkout's path of a folder (tests/script/scripts, bench/scripts).
std::string ScrHarness_SourcePath(const std::string &folder);

// A loading pass over one script: true when it compiled; *error holds the
// compile error otherwise. The pass stays open (for handle lookups) until
// RunMain, FinishPass or Release.
bool ScrHarness_Load(const std::string &name, std::string *error);
ScrFunctionHandle ScrHarness_Function(const std::string &file, const std::string &function);
// Ends the loading pass (handles can no longer be looked up; scripts run).
void ScrHarness_FinishPass();
// Runs main() of the loaded file on the level object (ending the pass first),
// then ticks of script time; returns what the test built-ins printed.
std::string ScrHarness_RunMain(const std::string &file, int ticks = 0);
// Console output (errors and their reports) collected since the last call.
std::string ScrHarness_TakeConsole();
void ScrHarness_Release();
// Everything println printed so far (cleared by RunMain).
std::string &ScrHarness_Output();
