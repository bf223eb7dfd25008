// Command buffers, the tokeniser and the command lists.
//
// Lines come from two buffers (local client 0 and the server) or straight from
// a text (command files, the command line). A line is tokenised into a level
// of an argument context, its command found in the console list (moved to the
// front on every hit) and run; a line naming no command goes to the dvars, the
// server game, or the connected server in that order.
#include "universal/cmd.h"

#include "client/client.h"
#include "database/db_registry.h"
#include "database/fs.h"
#include "server/server.h"
#include "server_game/g_main.h"
#include "universal/com_error.h"
#include "universal/com_memory.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"
#include "win32/sys_critsect.h"

#include <cstring>

CmdArgContext cmd_args;
CmdArgContext sv_cmd_args;

// ---------------------------------------------------------------------------
// Module state

// Pending text is data[start, end): taking a line only moves start, so running
// a full buffer does not move the rest of it once per line.
struct CommandBuffer
{
    char *data;
    int capacity;
    int start;
    int end;
};

static int Cbuf_Length(const CommandBuffer *buffer)
{
    return buffer->end - buffer->start;
}

// Moves the pending text to the front of the storage.
static void Cbuf_Compact(CommandBuffer *buffer)
{
    if (buffer->start == 0)
        return;
    memmove(buffer->data, buffer->data + buffer->start, Cbuf_Length(buffer));
    buffer->end -= buffer->start;
    buffer->start = 0;
}

// Local client 0's buffer and the server's; both under CRITSECT_CBUF.
static char s_clientBufferData[CBUF_CAPACITY];
static char s_serverBufferData[CBUF_CAPACITY];
static CommandBuffer s_clientBuffer;
static CommandBuffer s_serverBuffer;

static bool s_clientBufferRunning[CMD_LOCAL_CLIENT_COUNT];

// Pending waits: each holds back one run of the client buffer.
static int s_waitCount;

// vstr expansions since the outermost client-buffer run began, and the depth
// of nested runs (an unwind out of a command leaves it raised until
// Cmd_ResetArgContexts).
static int s_vstrExpansions;
static int s_clientRunDepth;

static CommandRecord *s_commands;
static ServerCommandRecord *s_serverCommands;

static CommandRecord s_cmdListRecord;
static CommandRecord s_execRecord;
static CommandRecord s_vstrRecord;
static CommandRecord s_waitRecord;

void Com_EmptyFunc()
{
}

static void Cmd_RunTextSpan(int localClientNum, const char *text, int length);

// ---------------------------------------------------------------------------
// Neighbours: the server, the server game, the client, files and fast files

// A game frame the server postponed runs before the next server command.
static void Cmd_RunPendingGameFrame()
{
    if (SV_HasPendingGameFrame())
        SV_RunPendingGameFrame();
}

// The server game's console commands, while the local server is in game.
static bool Cmd_TryGameConsoleCommand()
{
    if (!Dvar_ReadBoolByName("sv_running") || SV_GetServerState() != SS_GAME)
        return false;
    return G_ConsoleCommand();
}

// The connected server gets what nothing here knew (the client reports an
// unknown command when not connected).
static void Cmd_ForwardToServer(int localClientNum, const char *line)
{
    (void)localClientNum;
    CL_SendUnknownCommandToServer(line);
}

static const char **Cmd_ListCompletionFiles(const char *folder, const char *extension, int *outCount)
{
    return FS_ListFilteredFiles(FS_SearchPaths(), folder, extension, nullptr, true, outCount);
}

// A file too large to be a command file is refused with a message.
static bool Cmd_ExecFileTooLarge(const char *filename, int length)
{
    if (length <= CMD_MAX_EXEC_FILE_SIZE)
        return false;
    Com_PrintErrorChannel(CON_CHANNEL_ERROR,
                          "exec %s: %i bytes is more than a command file may hold (CMD_MAX_EXEC_FILE_SIZE %i)\n",
                          filename, length, CMD_MAX_EXEC_FILE_SIZE);
    return true;
}

// Once "localized_code_post_gfx_mp" has loaded, command files may come from the
// raw files of the fast files; before that they come from the disk only. The
// zone loader keeps the flag (set when that zone finished loading, cleared
// when every zone unloads), which any thread may read while zones load.
static bool Cmd_ExecFromFastFile(const char *filename)
{
    if (!Dvar_ReadBoolByName("useFastFile") || !DB_CodePostGfxLoaded())
        return false;
    AssetHeader header = DB_ResolveAssetHeader(ASSET_TYPE_RAWFILE, filename);
    if (!header.rawfile || header.rawfile->len < 0 || !header.rawfile->buffer)
        return false;
    const int length = header.rawfile->len;
    if (Cmd_ExecFileTooLarge(filename, length))
        return true;
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "execing %s from fastfile\n", filename);
    // The lines run from a copy: one of them may unload the zone that holds
    // the file (a map change), and the lines after it must outlive the zone.
    // Like a file read from the disk, an unwind leaves the copy to the recovery.
    char *text = static_cast<char *>(Hunk_AllocateTempMemory(length));
    memcpy(text, header.rawfile->buffer, static_cast<size_t>(length));
    Cmd_RunTextSpan(0, text, length);
    Hunk_FreeTempMemory(text);
    return true;
}

// Reads and runs a command file from the disk. False when it does not exist;
// a file too large to be a command file is refused (and counts as handled).
static bool Cmd_ExecFromDisk(const char *filename)
{
    int handle = 0;
    int length = FS_FOpenFileRead(filename, &handle);
    if (handle)
        FS_CloseFileHandle(handle);
    if (length < 0)
        return false;
    if (Cmd_ExecFileTooLarge(filename, length))
        return true;
    void *buffer = nullptr;
    length = FS_ReadFile(filename, &buffer);
    if (length < 0 || !buffer)
        return false;
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "execing %s from disk\n", filename);
    // An error raised by a line of the file unwinds past the buffer: the
    // recovery gives it back with the rest of the temporary memory. Freeing
    // it on the way out could meet a block the failed command left above it.
    Cmd_RunTextSpan(0, static_cast<const char *>(buffer), length);
    FS_ReleaseFileBuffer(buffer);
    return true;
}

// ---------------------------------------------------------------------------
// Splitting text into lines

// Length of the first line of text (up to, not including, its terminator).
// A ';' ends a line only outside quotes; inside quotes a backslash-quote pair
// is a quote character, exactly as the tokeniser reads it, so quoted text can
// never end a line early and smuggle in a second command.
static int Cmd_FindLineEnd(const char *text, int length)
{
    bool inQuotes = false;
    for (int i = 0; i < length; ++i)
    {
        char c = text[i];
        if (c == '\n' || c == '\r')
            return i;
        if (inQuotes && c == '\\' && i + 1 < length && text[i + 1] == '"')
        {
            ++i;
            continue;
        }
        if (c == '"')
            inQuotes = !inQuotes;
        else if (c == ';' && !inQuotes)
            return i;
    }
    return length;
}

// Copies the first line of text into line (CMD_MAX_LINE bytes, cut to
// CMD_MAX_LINE - 1 characters) and returns how many characters to remove from
// the front of the text: the line and the one character after it.
static int Cmd_TakeLine(const char *text, int length, char *line)
{
    int end = Cmd_FindLineEnd(text, length);
    int copied = end < CMD_MAX_LINE - 1 ? end : CMD_MAX_LINE - 1;
    memcpy(line, text, copied);
    line[copied] = 0;
    int consumed = copied + 1;
    return consumed < length ? consumed : length;
}

// ---------------------------------------------------------------------------
// Command buffers

void Cbuf_Init()
{
    CriticalSectionScope lock(CRITSECT_CBUF);
    s_clientBuffer = {s_clientBufferData, CBUF_CAPACITY, 0, 0};
    s_serverBuffer = {s_serverBufferData, CBUF_CAPACITY, 0, 0};
    for (bool &running : s_clientBufferRunning)
        running = false;
    s_waitCount = 0;
    s_vstrExpansions = 0;
    s_clientRunDepth = 0;
}

static CommandBuffer *Cbuf_ClientBuffer(int localClientNum)
{
    // One local client: every number lands in its buffer.
    (void)localClientNum;
    return &s_clientBuffer;
}

static void Cbuf_Append(CommandBuffer *buffer, const char *text, const char *overflowMessage)
{
    int length = static_cast<int>(strlen(text));
    CriticalSectionScope lock(CRITSECT_CBUF);
    if (Cbuf_Length(buffer) + length >= buffer->capacity)
    {
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "%s", overflowMessage);
        return;
    }
    if (buffer->end + length > buffer->capacity)
        Cbuf_Compact(buffer);
    memcpy(buffer->data + buffer->end, text, length);
    buffer->end += length;
}

void Cbuf_AddText(int localClientNum, const char *text)
{
    if (!text)
        return;
    if ((text[0] == 'p' || text[0] == 'P') && text[1] == '0')
    {
        localClientNum = 0;
        text += 2;
        while (*text == ' ' || *text == '\t')
            ++text;
    }
    Cbuf_Append(Cbuf_ClientBuffer(localClientNum), text, "Cbuf_AddText: overflow\n");
}

int Cbuf_CopyPendingText(int localClientNum, char *out, int size)
{
    CommandBuffer *buffer = Cbuf_ClientBuffer(localClientNum);
    CriticalSectionScope lock(CRITSECT_CBUF);
    const int length = Cbuf_Length(buffer);
    if (size > 0)
    {
        const int copied = length < size - 1 ? length : size - 1;
        if (copied > 0)
            memcpy(out, buffer->data + buffer->start, static_cast<size_t>(copied));
        out[copied] = 0;
    }
    return length;
}

void Cbuf_ClearClientBuffer(int localClientNum)
{
    CommandBuffer *buffer = Cbuf_ClientBuffer(localClientNum);
    CriticalSectionScope lock(CRITSECT_CBUF);
    buffer->start = buffer->end = 0;
}

void Cbuf_AddServerText(const char *text)
{
    if (text)
        Cbuf_Append(&s_serverBuffer, text, "Cbuf_AddServerText: overflow\n");
}

void Cbuf_InsertText(int localClientNum, const char *text)
{
    CommandBuffer *buffer = Cbuf_ClientBuffer(localClientNum);
    int length = static_cast<int>(strlen(text));
    CriticalSectionScope lock(CRITSECT_CBUF);
    if (Cbuf_Length(buffer) + length + 1 > buffer->capacity)
    {
        Com_PrintErrorChannel(CON_CHANNEL_ERROR, "Cbuf_InsertText overflowed\n");
        return;
    }
    if (buffer->start < length + 1)
    {
        // Make room in front: move the pending text up by what is missing.
        int shift = length + 1 - buffer->start;
        memmove(buffer->data + buffer->start + shift, buffer->data + buffer->start, Cbuf_Length(buffer));
        buffer->start += shift;
        buffer->end += shift;
    }
    buffer->start -= length + 1;
    memcpy(buffer->data + buffer->start, text, length);
    buffer->data[buffer->start + length] = '\n';
}

// Removes the first line of the buffer into line; false when it is empty.
static bool Cbuf_TakeLine(CommandBuffer *buffer, char *line)
{
    if (Cbuf_Length(buffer) <= 0)
        return false;
    buffer->start += Cmd_TakeLine(buffer->data + buffer->start, Cbuf_Length(buffer), line);
    if (buffer->start == buffer->end)
        buffer->start = buffer->end = 0;
    return true;
}

void Cbuf_RunClientBuffer(int localClientNum)
{
    CommandBuffer *buffer = Cbuf_ClientBuffer(localClientNum);
    char line[CMD_MAX_LINE];

    if (s_clientRunDepth++ == 0)
        s_vstrExpansions = 0;
    Sys_EnterCriticalSection(CRITSECT_CBUF);
    while (Cbuf_Length(buffer) > 0)
    {
        if (s_waitCount > 0)
        {
            --s_waitCount;
            break;
        }
        Cbuf_TakeLine(buffer, line);
        // Never hold the lock while a command runs: it may add text to this
        // buffer, and it may raise an error that unwinds past this frame.
        Sys_LeaveCriticalSection(CRITSECT_CBUF);
        Cmd_RunCommandLine(localClientNum, line);
        Sys_EnterCriticalSection(CRITSECT_CBUF);
    }
    Sys_LeaveCriticalSection(CRITSECT_CBUF);
    --s_clientRunDepth;
}

void Cbuf_RunServerBuffer()
{
    SV_StartSkeletonGeneration();
    char line[CMD_MAX_LINE];
    for (;;)
    {
        {
            CriticalSectionScope lock(CRITSECT_CBUF);
            if (!Cbuf_TakeLine(&s_serverBuffer, line))
                return;
        }
        Cmd_RunPendingGameFrame();
        Cmd_ExecuteServerCommand(line);
    }
}

void Cbuf_SetClientBufferRunning(int localClientNum, bool running)
{
    if (localClientNum >= 0 && localClientNum < CMD_LOCAL_CLIENT_COUNT)
        s_clientBufferRunning[localClientNum] = running;
}

bool Cbuf_IsClientBufferRunning(int localClientNum)
{
    return localClientNum >= 0 && localClientNum < CMD_LOCAL_CLIENT_COUNT && s_clientBufferRunning[localClientNum];
}

// ---------------------------------------------------------------------------
// Tokenising

// Separators are the bytes 1..32 except the three control bytes that mark
// localized text (0x14..0x16), which are ordinary token characters.
static bool Cmd_IsSeparator(unsigned char c)
{
    return c <= ' ' && c != 0x14 && c != 0x15 && c != 0x16;
}

// Appends one character to the context's text pool. When the pool is full the
// write position stays on its second-last byte, so the last byte stays zero.
static void Cmd_PoolPut(CmdArgContext *context, char c)
{
    context->textPool[context->textPoolUsed] = c;
    if (context->textPoolUsed < CMD_TEXT_POOL_SIZE - 2)
        ++context->textPoolUsed;
}

bool Cmd_TokenizeInto(CmdArgContext *context, const char *line, int budget)
{
    if (context->nesting + 1 >= CMD_MAX_NESTING)
    {
        Com_PrintErrorChannel(CON_CHANNEL_ERROR,
                              "Cmd_TokenizeInto: more than %i nested command levels (CMD_MAX_NESTING); line dropped\n",
                              CMD_MAX_NESTING);
        return false;
    }
    int level = ++context->nesting;
    int textStart = context->textPoolUsed;
    const char **argv = context->argvPool + context->argvPoolUsed;
    if (budget > CMD_MAX_ARGV - context->argvPoolUsed)
        budget = CMD_MAX_ARGV - context->argvPoolUsed;

    context->localClientNum[level] = -1;
    context->argv[level] = argv;

    int argc = 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(line ? line : "");
    while (argc < budget)
    {
        // Separators and comments between arguments.
        for (;;)
        {
            while (*p && Cmd_IsSeparator(*p))
                ++p;
            if (p[0] == '/' && p[1] == '/')
                goto done;
            if (p[0] == '/' && p[1] == '*')
            {
                p += 2;
                while (*p && !(p[0] == '*' && p[1] == '/'))
                    ++p;
                if (!*p)
                    goto done;
                p += 2;
                continue;
            }
            break;
        }
        if (!*p)
            break;

        argv[argc++] = context->textPool + context->textPoolUsed;
        if (argc == budget)
        {
            // The last slot of the budget takes the whole rest of the line.
            while (*p)
                Cmd_PoolPut(context, static_cast<char>(*p++));
            Cmd_PoolPut(context, 0);
            break;
        }
        if (*p == '"')
        {
            ++p;
            while (*p && *p != '"')
            {
                if (p[0] == '\\' && p[1] == '"')
                    ++p;
                Cmd_PoolPut(context, static_cast<char>(*p++));
            }
            Cmd_PoolPut(context, 0);
            if (!*p)
                break;
            ++p; // the closing quote
            continue;
        }
        while (*p && !Cmd_IsSeparator(*p) && !(p[0] == '/' && (p[1] == '/' || p[1] == '*')))
            Cmd_PoolPut(context, static_cast<char>(*p++));
        Cmd_PoolPut(context, 0);
    }
done:
    context->argc[level] = argc;
    context->argvPoolUsed += argc;
    context->textUsed[level] = context->textPoolUsed - textStart;
    return true;
}

bool Cmd_Tokenize(const char *line)
{
    return Cmd_TokenizeInto(&cmd_args, line, CMD_MAX_ARGV - cmd_args.argvPoolUsed);
}

static void Cmd_EndTokenizingContext(CmdArgContext *context)
{
    if (context->nesting < 0)
        return;
    int level = context->nesting--;
    context->argvPoolUsed -= context->argc[level];
    context->textPoolUsed -= context->textUsed[level];
}

void Cmd_EndTokenizing()
{
    Cmd_EndTokenizingContext(&cmd_args);
}

bool Cmd_SvTokenize(const char *line)
{
    return Cmd_TokenizeInto(&sv_cmd_args, line, CMD_MAX_ARGV - sv_cmd_args.argvPoolUsed);
}

void Cmd_SvEndTokenizing()
{
    Cmd_EndTokenizingContext(&sv_cmd_args);
}

static void Cmd_ResetContext(CmdArgContext *context)
{
    context->nesting = -1;
    context->textPoolUsed = 0;
    context->argvPoolUsed = 0;
    context->textPool[CMD_TEXT_POOL_SIZE - 1] = 0;
}

void Cmd_ResetArgContexts()
{
    Cmd_ResetContext(&cmd_args);
    Cmd_ResetContext(&sv_cmd_args);
    for (bool &running : s_clientBufferRunning)
        running = false;
    s_clientRunDepth = 0;
}

// ---------------------------------------------------------------------------
// Argument accessors

static const char *Cmd_ContextArg(const CmdArgContext *context, int n)
{
    if (context->nesting < 0)
        return "";
    int level = context->nesting;
    if (n < 0 || n >= context->argc[level])
        return "";
    return context->argv[level][n];
}

const char *Cmd_GetArg(int n)
{
    return Cmd_ContextArg(&cmd_args, n);
}

int Cmd_LocalClientNum()
{
    return cmd_args.nesting >= 0 ? cmd_args.localClientNum[cmd_args.nesting] : -1;
}

void Cmd_JoinArgsFrom(int first, char *buffer, int size)
{
    if (size <= 0)
        return;
    int used = 0;
    int argc = Cmd_Argc();
    for (int i = first; i < argc && used < size - 1; ++i)
    {
        if (i > first)
            buffer[used++] = ' ';
        for (const char *s = Cmd_GetArg(i); *s && used < size - 1; ++s)
            buffer[used++] = *s;
    }
    buffer[used] = 0;
}

const char *Cmd_SvArg(int n)
{
    return Cmd_ContextArg(&sv_cmd_args, n);
}

void Cmd_SvArgCopy(int n, char *buffer, int size)
{
    I_strncpyz(buffer, size, Cmd_SvArg(n));
}

// ---------------------------------------------------------------------------
// Command lists

void Cmd_AddCommand(const char *name, CmdHandler handler, CommandRecord *record)
{
    if (Cmd_LookupCommand(name))
    {
        if (handler)
            Com_PrintChannel(CON_CHANNEL_SYSTEM, "Cmd_AddCommand: %s already defined\n", name);
        return;
    }
    record->name = name;
    record->handler = handler;
    record->next = s_commands;
    s_commands = record;
}

void Cmd_AddServerCommand(const char *name, CmdHandler handler, ServerCommandRecord *record)
{
    for (ServerCommandRecord *cmd = s_serverCommands; cmd; cmd = cmd->next)
    {
        if (strcmp(cmd->name, name) == 0)
        {
            if (handler)
                Com_PrintChannel(CON_CHANNEL_SYSTEM, "Cmd_AddServerCommand: %s already defined\n", name);
            return;
        }
    }
    record->name = name;
    record->handler = handler;
    record->next = s_serverCommands;
    s_serverCommands = record;
}

CommandRecord *Cmd_LookupCommand(const char *name)
{
    for (CommandRecord *cmd = s_commands; cmd; cmd = cmd->next)
    {
        if (strcmp(cmd->name, name) == 0)
            return cmd;
    }
    return nullptr;
}

void Cmd_DeleteCommand(const char *name)
{
    for (CommandRecord **link = &s_commands; *link; link = &(*link)->next)
    {
        if (strcmp((*link)->name, name) == 0)
        {
            *link = (*link)->next;
            return;
        }
    }
}

void Cmd_VisitCommandNames(void (*callback)(const char *name))
{
    for (CommandRecord *cmd = s_commands; cmd; cmd = cmd->next)
        callback(cmd->name);
}

const char **Cmd_GetCompletionFiles(const char *name, int *outCount)
{
    *outCount = 0;
    CommandRecord *cmd = Cmd_LookupCommand(name);
    if (!cmd || !cmd->completionFolder || !cmd->completionExtension)
        return nullptr;
    return Cmd_ListCompletionFiles(cmd->completionFolder, cmd->completionExtension, outCount);
}

// ---------------------------------------------------------------------------
// Running lines

static void Cmd_RunTextSpan(int localClientNum, const char *text, int length)
{
    char line[CMD_MAX_LINE];
    while (length > 0)
    {
        int consumed = Cmd_TakeLine(text, length, line);
        text += consumed;
        length -= consumed;
        Cmd_RunCommandLine(localClientNum, line);
    }
}

void Cmd_RunTextLines(int localClientNum, const char *text)
{
    if (text)
        Cmd_RunTextSpan(localClientNum, text, static_cast<int>(strlen(text)));
}

void Cmd_RunCommandLine(int localClientNum, const char *line)
{
    if (!Cmd_Tokenize(line))
        return;
    if (Cmd_Argc() == 0)
    {
        Cmd_EndTokenizing();
        return;
    }
    cmd_args.localClientNum[cmd_args.nesting] = localClientNum;

    const char *name = Cmd_GetArg(0);
    for (CommandRecord **link = &s_commands; *link; link = &(*link)->next)
    {
        CommandRecord *cmd = *link;
        if (I_CompareNoCase(cmd->name, name) != 0)
            continue;
        // Most recently used first.
        *link = cmd->next;
        cmd->next = s_commands;
        s_commands = cmd;
        if (!cmd->handler)
            break;
        if (cmd->handler == Com_EmptyFunc)
        {
            Cmd_RunPendingGameFrame();
            Cmd_ExecuteServerCommand(line);
        }
        else
        {
            cmd->handler();
        }
        Cmd_EndTokenizing();
        return;
    }

    if (!Dvar_TryConsoleLine() && !Cmd_TryGameConsoleCommand())
        Cmd_ForwardToServer(localClientNum, line);
    Cmd_EndTokenizing();
}

void Cmd_ExecuteServerCommand(const char *line)
{
    if (!Cmd_SvTokenize(line))
        return;
    if (Cmd_SvArgc() > 0)
    {
        const char *name = Cmd_SvArg(0);
        for (ServerCommandRecord **link = &s_serverCommands; *link; link = &(*link)->next)
        {
            ServerCommandRecord *cmd = *link;
            if (I_CompareNoCase(cmd->name, name) != 0)
                continue;
            *link = cmd->next;
            cmd->next = s_serverCommands;
            s_serverCommands = cmd;
            if (cmd->handler)
                cmd->handler();
            break;
        }
    }
    Cmd_SvEndTokenizing();
}

// ---------------------------------------------------------------------------
// Commands

static void Cmd_ListCommand()
{
    const char *pattern = Cmd_Argc() > 1 ? Cmd_GetArg(1) : nullptr;
    int count = 0;
    for (CommandRecord *cmd = s_commands; cmd; cmd = cmd->next)
    {
        if (pattern && !Str_MatchPatternNoCase(pattern, cmd->name))
            continue;
        Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "%s\n", cmd->name);
        ++count;
    }
    Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "%i commands\n", count);
}

static bool Cmd_IsPathSeparator(char c)
{
    return c == '/' || c == '\\';
}

static void Cmd_ExecCommand()
{
    if (Cmd_Argc() != 2)
    {
        Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "exec <filename> : execute a script file\n");
        return;
    }
    const char *typed = Cmd_GetArg(1);

    // Each line of the file runs one argument level above this one.
    if (cmd_args.nesting + 1 >= CMD_MAX_NESTING)
    {
        Com_PrintErrorChannel(CON_CHANNEL_ERROR,
                              "exec %s: command files nested more than %i levels deep (CMD_MAX_NESTING); file not run\n",
                              typed, CMD_MAX_NESTING);
        return;
    }

    char filename[64];
    I_strncpyz(filename, sizeof(filename), typed);
    if (!*Path_ExtensionStart(filename))
        I_strncat(filename, sizeof(filename), ".cfg");

    const char *filePart = filename;
    for (const char *s = filename; *s; ++s)
    {
        if (Cmd_IsPathSeparator(*s))
            filePart = s + 1;
    }

    // The configuration never comes from a fast file, and a missing one is normal.
    if (I_CompareNoCase(filePart, "config_mp.cfg") == 0)
    {
        Cmd_ExecFromDisk(filename);
        return;
    }
    if (Cmd_ExecFromFastFile(filename))
        return;
    if (Cmd_ExecFromDisk(filename))
        return;
    Com_PrintErrorChannel(CON_CHANNEL_ERROR, "couldn't exec %s\n", typed);
}

static void Cmd_VstrCommand()
{
    if (Cmd_Argc() != 2)
    {
        Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "vstr <variablename> : execute a variable command\n");
        return;
    }
    const char *name = Cmd_GetArg(1);
    const Dvar *dvar = Dvar_LookupByName(name);
    if (!dvar)
    {
        Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "%s doesn't exist\n", name);
        return;
    }
    if (dvar->type != DVAR_TYPE_STRING && dvar->type != DVAR_TYPE_ENUM)
    {
        Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "%s is not a string-based dvar\n", dvar->name);
        return;
    }
    if (s_vstrExpansions >= CMD_MAX_VSTR_PER_RUN)
    {
        Com_PrintErrorChannel(CON_CHANNEL_ERROR,
                              "vstr %s: more than %i expansions in one run of the command buffer "
                              "(CMD_MAX_VSTR_PER_RUN); dropped\n",
                              name, CMD_MAX_VSTR_PER_RUN);
        return;
    }
    ++s_vstrExpansions;
    Cbuf_InsertText(0, Dvar_FormatValue(dvar, dvar->current));
}

static void Cmd_WaitCommand()
{
    int count = 1;
    if (Cmd_Argc() == 2)
    {
        count = I_atoiSaturated(Cmd_GetArg(1));
        // A negative count is no count: it waits the default single run.
        if (count < 0)
            count = 1;
        else if (count > CMD_MAX_WAIT)
            count = CMD_MAX_WAIT;
    }
    s_waitCount = count;
}

void Cmd_Init()
{
    Cmd_ResetContext(&cmd_args);
    Cmd_ResetContext(&sv_cmd_args);
    s_waitCount = 0;
    Cmd_AddCommand("cmdlist", Cmd_ListCommand, &s_cmdListRecord);
    Cmd_AddCommand("exec", Cmd_ExecCommand, &s_execRecord);
    Cmd_AddCommand("vstr", Cmd_VstrCommand, &s_vstrRecord);
    Cmd_AddCommand("wait", Cmd_WaitCommand, &s_waitRecord);
}

void Cmd_Shutdown()
{
    s_commands = nullptr;
    s_serverCommands = nullptr;
}
