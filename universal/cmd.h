// Console commands: the pending-text buffers (local client 0 and the server),
// the tokeniser with its two argument contexts (console and server), and the
// console and server command lists. Command records are the registering
// module's static memory; nothing here allocates.
#pragma once

#include "universal/com_shared.h"

// ---------------------------------------------------------------------------
// Limits

// Nested argument levels: a line run from a command file run from a line...
// exec refuses to go deeper, so a self-including file stops with a message.
constexpr int CMD_MAX_NESTING = 8;
// Argument slots shared by all levels; a line tokenised when few are left
// keeps its tail as one final argument.
constexpr int CMD_MAX_ARGV = 512;
// Text of the arguments of all levels, with their terminators.
constexpr int CMD_TEXT_POOL_SIZE = 8192;
// Pending text of one command buffer; text that would fill it is dropped.
constexpr int CBUF_CAPACITY = 65536;
// Longest line taken from a buffer or a text (the rest is cut), plus the zero.
constexpr int CMD_MAX_LINE = 4096;
// Longest "wait": a typed line (for instance "quit") queued behind a huge
// wait still runs within this many buffer runs.
constexpr int CMD_MAX_WAIT = 1000;
// Expansions of "vstr" within one run of the client buffer: a variable that
// expands to itself would otherwise keep the buffer from ever emptying.
constexpr int CMD_MAX_VSTR_PER_RUN = 256;

// Largest command file "exec" runs: far above any real configuration, small
// enough that a stray huge file does not take the temporary memory.
constexpr int CMD_MAX_EXEC_FILE_SIZE = 4 * 1024 * 1024;

// The one local client of this program.
constexpr int CMD_LOCAL_CLIENT_COUNT = 1;

// ---------------------------------------------------------------------------
// Records

typedef void (*CmdHandler)();

// One console command. Registration stores name and handler; the completion
// fields are written by the registering module after looking the record up.
struct CommandRecord
{
    CommandRecord *next;
    const char *name;                // not copied: kept alive by the registrant
    const char *completionFolder;    // console completion of the argument, or null
    const char *completionExtension;
    CmdHandler handler;              // may be null
};

// One command the server runs on behalf of the console (kick, ban ...).
struct ServerCommandRecord
{
    ServerCommandRecord *next;
    const char *name;
    const char *completionFolder;    // unused
    const char *completionExtension; // unused
    CmdHandler handler;
};

// Tokenised arguments of the commands being run, one level per nested line.
// A level takes slots and text above those of the levels below it and gives
// them back when it ends.
struct CmdArgContext
{
    int nesting; // current level, -1 when nothing is tokenised
    int localClientNum[CMD_MAX_NESTING];
    int argc[CMD_MAX_NESTING];
    const char **argv[CMD_MAX_NESTING];
    int textUsed[CMD_MAX_NESTING];
    char textPool[CMD_TEXT_POOL_SIZE];
    int textPoolUsed;
    const char *argvPool[CMD_MAX_ARGV];
    int argvPoolUsed;
};

// The console context (console commands, dvar commands) and the server context.
extern CmdArgContext cmd_args;
extern CmdArgContext sv_cmd_args;

// ---------------------------------------------------------------------------
// Command buffers (Cbuf_AddText and Cbuf_InsertText may be called from any
// thread; running them is the main thread's)

void Cbuf_Init();
// Appends text (callers end their lines with "\n"). A text beginning "p0" is
// addressed to local client 0: those two characters and following blanks are
// dropped. Overflow drops the text with "Cbuf_AddText: overflow\n".
void Cbuf_AddText(int localClientNum, const char *text);
// Puts text and a newline in front of the buffer's contents.
void Cbuf_InsertText(int localClientNum, const char *text);
// Runs the client's lines until the buffer is empty or a wait is pending.
void Cbuf_RunClientBuffer(int localClientNum);
// The text waiting in the client's buffer into out (cut to size - 1), its
// full length returned; and the drop of that text (status and tests).
int Cbuf_CopyPendingText(int localClientNum, char *out, int size);
void Cbuf_ClearClientBuffer(int localClientNum);
// Appends text to the server buffer (no other writer exists).
void Cbuf_AddServerText(const char *text);
// Runs the server buffer's lines through the server command list.
void Cbuf_RunServerBuffer();

// The client-buffer-running flag: the frame sets it around its runs of the
// client buffer; code that must not run from inside the buffer reads it.
void Cbuf_SetClientBufferRunning(int localClientNum, bool running);
bool Cbuf_IsClientBufferRunning(int localClientNum);

// ---------------------------------------------------------------------------
// Running lines

// Runs every line of text at once ("wait" does not pause it).
void Cmd_RunTextLines(int localClientNum, const char *text);
// Tokenises one line and runs the command, dvar, game command or server
// forward it names.
void Cmd_RunCommandLine(int localClientNum, const char *line);
// Runs one line through the server command list; unknown names are ignored.
void Cmd_ExecuteServerCommand(const char *line);

// The handler of console records that stand for server commands.
void Com_EmptyFunc();

// ---------------------------------------------------------------------------
// Command lists

void Cmd_Init();
// Clears the list heads (at quit).
void Cmd_Shutdown();
// A name registered twice keeps the first record ("... already defined" when
// the second registration has a handler). Names compare case-sensitively.
void Cmd_AddCommand(const char *name, CmdHandler handler, CommandRecord *record);
void Cmd_AddServerCommand(const char *name, CmdHandler handler, ServerCommandRecord *record);
CommandRecord *Cmd_LookupCommand(const char *name);
void Cmd_DeleteCommand(const char *name);
void Cmd_VisitCommandNames(void (*callback)(const char *name));
// Files matching the command's completion folder and extension, or null (a
// file-system list: release it with FS_FreeFileList).
const char **Cmd_GetCompletionFiles(const char *name, int *outCount);

// ---------------------------------------------------------------------------
// Arguments of the console context

inline int Cmd_Argc()
{
    return cmd_args.nesting >= 0 ? cmd_args.argc[cmd_args.nesting] : 0;
}
// Argument n of the current level, "" beyond argc.
const char *Cmd_GetArg(int n);
// Local client on whose behalf the current line runs (-1 outside a line).
int Cmd_LocalClientNum();
// Arguments first..argc-1 joined by single blanks, at most size-1 characters.
void Cmd_JoinArgsFrom(int first, char *buffer, int size);

// Pushes a level and tokenises line into it with at most budget slots.
// Returns false, pushing nothing, when all CMD_MAX_NESTING levels are taken.
bool Cmd_TokenizeInto(CmdArgContext *context, const char *line, int budget);
// Cmd_TokenizeInto on the console context with every free slot.
bool Cmd_Tokenize(const char *line);
void Cmd_EndTokenizing();
// Empties both contexts (error recovery: an unwind leaves levels pushed).
void Cmd_ResetArgContexts();

// ---------------------------------------------------------------------------
// Arguments of the server context

inline int Cmd_SvArgc()
{
    return sv_cmd_args.nesting >= 0 ? sv_cmd_args.argc[sv_cmd_args.nesting] : 0;
}
const char *Cmd_SvArg(int n);
void Cmd_SvArgCopy(int n, char *buffer, int size);
bool Cmd_SvTokenize(const char *line);
void Cmd_SvEndTokenizing();
