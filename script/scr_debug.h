// Script debug positions and error reports: the tables that map byte-code
// positions back to source positions (kept only with the debug flag), the
// source buffers of the files read, the printing of code and source positions,
// and the compile error report. Owns those tables and the impure-scripts flag.
#pragma once

#include "script/scr_vm.h"

#include <cstdint>

// Kind bits of a recorded position, OR-ed.
enum ScrOpcodePosKind : uint32_t
{
    SCR_POS_STATEMENT = 1, // the start of a statement
    SCR_POS_FUNCTION = 2,  // a function reference
    SCR_POS_FUNCTION_START = 4, // the end marker rewritten to a function's name
    SCR_POS_BUILTIN = 8,   // a built-in call
    SCR_POS_NOTIFY = 16,   // a notify
};
// Source positions with a meaning of their own.
constexpr int SCR_SOURCEPOS_WAITING = -1;     // waits for the next statement's position
constexpr int SCR_SOURCEPOS_FUNCTION_END = -2; // the end of a function

// Initial capacities; every table doubles when full.
constexpr int SCR_OPCODE_POS_CAPACITY = 262144;
constexpr int SCR_SOURCE_BUFFER_CAPACITY = 256;
// A printed source line keeps at most this many characters and its 0.
constexpr int SCR_SOURCE_LINE_SIZE = 1024;

// What the code emitter tells the position recorder: where the opcode it
// emitted last starts, whether a statement starts there, and whether it is
// discarding developer code (nothing is recorded then).
struct ScrDebugEmitState
{
    ScrCodePos lastOpcodePos;
    bool statement;
    bool discardDeveloperCode;
};
extern ScrDebugEmitState g_scrDebugEmit;

// ---------------------------------------------------------------------------
// Tables of a loading pass

// Start of a loading pass: empty tables (positions only with the debug flag).
void Scr_InitDebugInfo();
// The scripts are freed: every table and source buffer goes.
void Scr_ShutdownDebugInfo();
bool Scr_HasDebugPositions();

void Scr_AddOpcodePos(int sourcePos, uint32_t kindBits);
void Scr_RemoveOpcodePos();
int Scr_OpcodeRecordCount();

// Reads a script file (from disk or the fast file's raw files) and makes it
// the current source buffer. Returns the text (0-terminated) or null when the
// file is missing; the text stays valid until Scr_ShutdownDebugInfo.
const char *Scr_ReadScriptSource(const char *name, ScrCodePos codeStart);
// The same for an animation tree file: its buffer holds no code, so code
// positions are never looked up in it.
const char *Scr_ReadAnimTreeSource(const char *name);
// A source buffer of a file whose code starts at codeStart, with a copy of
// the name and of the text (length -1 and no text for a missing file); it
// becomes the current one.
void Scr_AddSourceBuffer(const char *name, ScrCodePos codeStart, const char *text, int length);
const char *Scr_CurrentSourceName();
// The buffer compile errors report in (an index; -1 none): a file's compile
// sets it back after the files it names have been read.
int Scr_CurrentSourceBuffer();
void Scr_SetCurrentSourceBuffer(int index);
// The end marker recorded last becomes the start of the function whose name
// is at sourcePos.
void Scr_SetFunctionStartPos(int sourcePos);

// ---------------------------------------------------------------------------
// Positions

// Line (0-based) and column of a source position in a buffer's text (lines
// ended by 0 bytes, length bytes long); the line itself into line.
int Scr_FindSourceLine(const char *text, int length, int sourcePos, int *column, char *line /* SCR_SOURCE_LINE_SIZE */);
void Scr_PrintSourcePos(int channel, int sourcePos, const char *name, const char *text, int length);
// The source line of a code position (empty without debug positions).
void Scr_LineOfCodePos(ScrCodePos pos, char *buffer /* SCR_SOURCE_LINE_SIZE */);
// Scr_PrintCodePos is declared with the machine (scr_vm.h).

// ---------------------------------------------------------------------------
// Compile errors: print the report and raise the drop error. While the
// machine does not jump on errors the message only becomes the pending one
// and the call returns.
void Scr_CompileError(int sourcePos, const char *fmt, ...) PRINTF_LIKE(2, 3);
void Scr_CompileErrorAtCodePos(ScrCodePos pos, const char *fmt, ...) PRINTF_LIKE(2, 3);

// ---------------------------------------------------------------------------
// Impure scripts: a script read from disk while no mod is active.
bool Scr_ImpureScriptsLoaded();
void Scr_ClearImpureScripts();

// The "scriptUsage" report: the memory tree's census, then the script strings.
void Scr_PrintMemoryUsage();
