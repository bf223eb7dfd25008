// Script compiler back end and script loading: turns the parse tree of each
// game script file into byte code in the code arena of a loading pass, links
// the functions of files and includes, and hands the game function handles.
// Owns the code arena, the file function tables, the built-in caches and the
// load list of a pass.
#pragma once

#include "script/scr_parsetree.h"
#include "script/scr_vm.h"

#include <cstdint>

// ---------------------------------------------------------------------------
// Limits
// Constants held back for folding: bounds the nesting of pending left operands.
constexpr int SCR_VALUE_STACK_SIZE = 32;
// Locals of one block: the initialised set is one 64-bit word.
constexpr int SCR_LOCAL_VAR_STACK_SIZE = 64;
// Break, continue and switch exits of one construct.
constexpr int SCR_MAX_SWITCH_CASES = 1024;
// Files named by one file and everything that loads it.
constexpr int SCR_MAX_PRECACHE_ENTRIES = 1024;
// Bytes of compiled code of one loading pass.
constexpr int SCR_CODE_ARENA_SIZE = 1048576;
// The operand-stack check: (depth after a built-in call) x 32 + depth.
constexpr int SCR_OPERAND_STACK_LIMIT = 2048;

// ---------------------------------------------------------------------------
// Built-in tables of the game: a lookup by lower-case name gives the handler
// (null when the table has no row) and whether it exists for developer
// scripts only. The game registers its tables; tests register their own.
typedef ScrBuiltinHandler (*ScrGetFunctionFn)(const char **name, bool *developerOnly);
typedef ScrBuiltinMethodHandler (*ScrGetMethodFn)(const char **name, bool *developerOnly);
void Scr_SetBuiltinTables(ScrGetFunctionFn getFunction, ScrGetMethodFn getMethod);

// ---------------------------------------------------------------------------
// Animation names of the animation trees: the tree file names its animations;
// the animation system gives each a value the code stores.
typedef uint32_t (*ScrAnimNameFn)(const char *treeName, const char *animName);

// ---------------------------------------------------------------------------
// The loading pass
void Scr_BeginLoadScripts();
// The file's function table (non-zero), or 0 when "name.gsc" does not exist.
uint32_t Scr_LoadScriptByName(const char *name);
// Offset of the function's first opcode from the code base; 0 when the file
// or the function does not exist.
ScrFunctionHandle Scr_LookupFunctionHandle(const char *fileName, const char *functionName);
void Scr_FinishLoadScripts();
void Scr_OpenAnimTreePass(int user);
void Scr_CloseAnimTreePass();
// Game shutdown: every handle obtained before is meaningless afterwards.
void Scr_ReleaseScripts();
bool Scr_LoadingPassOpen();
// Bytes of code compiled so far in the pass.
uint32_t Scr_CompiledCodeSize();
