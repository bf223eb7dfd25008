// Compiled test scripts on a game harness level: their files go into a pack
// of the test installation before the level starts; afterwards they are
// loaded through a real loading pass with the caller's built-in lookups, and
// released before the level stops.
#pragma once

#include "script/scr_compiler.h"
#include "tests/support/fs_zip_writer.h"

#include <string>
#include <vector>

// Before GameHarness_Start: the files (scripts "x/y.gsc", tree files ...) in
// one pack of the game folder.
void GameScripts_WritePack(const std::vector<FsTestZipEntry> &files);
// After the start: the level objects, the built-in lookups and a loading pass
// over the script name; true when it compiled (*error otherwise). The pass
// stays open for GameScripts_Function until GameScripts_EndPass.
bool GameScripts_Load(const char *name, ScrGetFunctionFn getFunction, ScrGetMethodFn getMethod, std::string *error);
ScrFunctionHandle GameScripts_Function(const char *file, const char *function);
void GameScripts_EndPass();
// Before GameHarness_Stop.
void GameScripts_Release();
