// Test environment of the common services: brings up what a test of a higher
// module stands on (critical sections, the main thread, script strings, the
// dvar store, the command system, the file system over a temporary folder) and
// takes it down again; runs code under an error frame; collects prints; feeds
// the terminal console from a pipe.
// Tests, benchmarks and fuzz targets share it so that they start the services
// in the one order the program itself uses.
#pragma once

#include "universal/com_error.h"
#include "win32/sys_clock.h"

#include <string>

// ---------------------------------------------------------------------------
// The common services

// Critical sections, the main thread, the script strings, the dvar store and
// the command system (buffers and commands), in the program's order: the
// script strings come before the first dvar exists. The error history of an
// earlier test is forgotten.
void EngineEnv_StartCommonServices();
// Takes down what the start brought up, the file system and the temporary
// folder included when they are up; the common dvars read unregistered
// again and the script's developer switches are off. The script string table
// stays (it lives as long as the process).
void EngineEnv_StopCommonServices();

// Runs fn under an error frame; on an error keeps its message in *error and
// recovers. The test clock moves on a second first: errors in quick
// succession would end the process.
template <typename Fn>
bool EngineEnv_Guarded(Fn &&fn, std::string *error)
{
    Sys_AdvanceTestClock(1000);
    const bool ok = Com_Guarded(fn);
    if (!ok)
    {
        *error = Com_ErrorMessage();
        Com_RecoverFromError();
    }
    return ok;
}

// ---------------------------------------------------------------------------
// Fuzz targets

// Once per process (later calls do nothing): the common services and the
// test clock, which only moves when told to.
void EngineEnv_StartFuzzing();
// The test clock's reading for the start of the next input of a target that
// restarts the engine or its scripts per input: a minute after the last one,
// so that the errors of successive inputs never come so quick after each
// other that the engine gives up.
int EngineEnv_NextFuzzInputClock();
// One input's calls under the error frame, as EngineEnv_Guarded: an error is
// recovered and the next input starts from a working engine.
template <typename Fn>
bool EngineEnv_FuzzGuarded(Fn &&fn)
{
    std::string error;
    return EngineEnv_Guarded(fn, &error);
}

// ---------------------------------------------------------------------------
// A temporary working folder and the file system over it

// Makes a fresh folder under /tmp the working folder and returns its path;
// returns the current one when a temporary folder is already entered.
const std::string &EngineEnv_EnterTempFolder();
// Back to "/", and the folder with all it holds removed. False when "/"
// could not be entered (the folder then stays); true also when none was
// entered.
bool EngineEnv_LeaveTempFolder();
// The file system over the temporary folder (entered if need be): "main" with
// one empty pack (a base game folder must hold a pack) and "players". Does
// nothing when the file system is already up.
void EngineEnv_StartFileSystem();

// ---------------------------------------------------------------------------
// Prints

// Collects every print through the print redirect (so that nothing reaches
// the console or the log meanwhile) until EngineEnv_StopPrintCollect.
void EngineEnv_StartPrintCollect();
void EngineEnv_StopPrintCollect();
// Everything collected so far; collecting goes on.
std::string EngineEnv_Printed();
void EngineEnv_ClearPrinted();
// How many places of text what starts at (overlapping places count).
int EngineEnv_CountOccurrences(const std::string &text, const std::string &what);

// ---------------------------------------------------------------------------
// The terminal console read from a pipe

// Opens a pipe, makes its read end the console's input (as a terminal, which
// does its own echo, so stdout stays quiet) and creates the console. fds[1] is
// the end the test writes into. Returns false when no pipe could be made.
bool EngineEnv_OpenConsolePipe(int fds[2]);
// Closes the writing end (the console then sees the end of its input).
void EngineEnv_CloseConsoleWriter(int fds[2]);
// Destroys the console, detaches its input and closes both ends.
void EngineEnv_CloseConsolePipe(int fds[2]);
