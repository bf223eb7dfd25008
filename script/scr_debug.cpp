// Script debug positions and error reports: opcode position records, source
// buffers, reading script sources, locating and printing positions, and the
// compile error report.
#include "script/scr_debug.h"

#include "database/db_registry.h"
#include "database/fs.h"
#include "script/scr_parsetree.h"
#include "script/scr_vm_internal.h"
#include "universal/com_error.h"
#include "universal/com_main.h"
#include "universal/com_memory.h"
#include "universal/com_print.h"
#include "universal/dvar.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

ScrDebugEmitState g_scrDebugEmit;

// One record per opcode that has positions, in code order.
struct ScrOpcodeRecord
{
    ScrCodePos codePos;
    int firstEntry;
    int count;
};

// One recorded position: a source offset and the kind bits.
struct ScrPosEntry
{
    int32_t sourcePos;
    uint32_t kind;
};

struct ScrSourceBuffer
{
    ScrCodePos codeStart;
    char *name;
    char *text;     // lines ended by 0; null for a missing file
    char *original; // the text as read, for the compiler (files read here)
    int length;     // -1 for a missing file
    // The file's code is in the arena from codeStart on. Animation tree files
    // hold none: they are read after the compile, with a code start of 0.
    bool holdsCode;
};

// A growing table of records: doubled when full, the old contents copied.
template <typename T>
struct ScrGrowTable
{
    T *items;
    int count;
    int capacity;
};

// Empties a table; a block of the pass before is kept when it is as large.
template <typename T>
static void Scr_TableInit(ScrGrowTable<T> *t, int capacity)
{
    t->count = 0;
    if (t->items && t->capacity >= capacity)
        return;
    free(t->items);
    t->items = static_cast<T *>(Z_Malloc(sizeof(T) * static_cast<size_t>(capacity)));
    t->capacity = capacity;
}

template <typename T>
static void Scr_TableFree(ScrGrowTable<T> *t)
{
    free(t->items);
    *t = ScrGrowTable<T>{};
}

template <typename T>
static T *Scr_TableAppend(ScrGrowTable<T> *t)
{
    if (t->count == t->capacity)
    {
        const int capacity = t->capacity ? t->capacity * 2 : 16;
        T *grown = static_cast<T *>(Z_Malloc(sizeof(T) * static_cast<size_t>(capacity)));
        if (t->count)
            memcpy(grown, t->items, sizeof(T) * static_cast<size_t>(t->count));
        free(t->items);
        t->items = grown;
        t->capacity = capacity;
    }
    return &t->items[t->count++];
}

static ScrGrowTable<ScrOpcodeRecord> s_records;
static ScrGrowTable<ScrPosEntry> s_entries;
static ScrGrowTable<ScrSourceBuffer> s_buffers;
static bool s_positionsOn; // the tables of positions exist for this pass
static int s_openRecord = -1;   // index of the record positions are added to
static int s_waitingEntry = -1; // entry waiting for the next statement position
static int s_lastEndMarker = -1;
// The buffer compile errors report in: the file being compiled, which is not
// the newest buffer once the files it names have been read.
static int s_currentBuffer = -1;
static bool s_impureScripts;

// ---------------------------------------------------------------------------
// Tables

static void Scr_FreeSourceBuffers()
{
    s_currentBuffer = -1;
    for (int i = 0; i < s_buffers.count; ++i)
    {
        free(s_buffers.items[i].name);
        free(s_buffers.items[i].text);
        free(s_buffers.items[i].original);
    }
    s_buffers.count = 0;
}

void Scr_InitDebugInfo()
{
    Scr_FreeSourceBuffers();
    Scr_TableInit(&s_buffers, SCR_SOURCE_BUFFER_CAPACITY);
    s_openRecord = -1;
    s_waitingEntry = -1;
    s_lastEndMarker = -1;
    s_positionsOn = Scr_DeveloperCodeEnabled();
    if (!s_positionsOn)
        return;
    Scr_TableInit(&s_records, SCR_OPCODE_POS_CAPACITY);
    Scr_TableInit(&s_entries, SCR_OPCODE_POS_CAPACITY);
}

void Scr_ShutdownDebugInfo()
{
    Scr_FreeSourceBuffers();
    Scr_TableFree(&s_buffers);
    Scr_TableFree(&s_records);
    Scr_TableFree(&s_entries);
    s_positionsOn = false;
    s_openRecord = -1;
    s_waitingEntry = -1;
}

bool Scr_HasDebugPositions()
{
    return s_positionsOn && Scr_DeveloperCodeEnabled();
}

int Scr_OpcodeRecordCount()
{
    return s_records.count;
}

void Scr_AddOpcodePos(int sourcePos, uint32_t kindBits)
{
    if (!Scr_HasDebugPositions() || g_scrDebugEmit.discardDeveloperCode)
        return;
    if (!g_scrDebugEmit.statement)
        kindBits &= ~static_cast<uint32_t>(SCR_POS_STATEMENT);
    const ScrCodePos code = g_scrDebugEmit.lastOpcodePos;
    if (s_openRecord < 0 || s_records.items[s_openRecord].codePos != code)
    {
        ScrOpcodeRecord *r = Scr_TableAppend(&s_records);
        *r = ScrOpcodeRecord{code, s_entries.count, 0};
        s_openRecord = s_records.count - 1;
    }
    ScrOpcodeRecord *r = &s_records.items[s_openRecord];
    // Entries of the open record are the last ones of the table.
    const int index = r->firstEntry + r->count;
    if (index == s_entries.count)
        Scr_TableAppend(&s_entries);
    ScrPosEntry *e = &s_entries.items[index];
    e->sourcePos = sourcePos;
    e->kind = 0;
    if (sourcePos == SCR_SOURCEPOS_WAITING)
    {
        s_waitingEntry = index;
    }
    else if (sourcePos == SCR_SOURCEPOS_FUNCTION_END)
    {
        s_lastEndMarker = index;
    }
    else if (s_waitingEntry >= 0 && (kindBits & SCR_POS_STATEMENT))
    {
        s_entries.items[s_waitingEntry].sourcePos = sourcePos;
        s_waitingEntry = -1;
    }
    e->kind |= kindBits;
    ++r->count;
}

void Scr_RemoveOpcodePos()
{
    if (!Scr_HasDebugPositions() || s_openRecord < 0 || s_entries.count == 0)
        return;
    --s_entries.count;
    if (s_waitingEntry == s_entries.count)
        s_waitingEntry = -1;
    ScrOpcodeRecord *r = &s_records.items[s_openRecord];
    if (--r->count == 0)
    {
        --s_records.count;
        s_openRecord = -1;
    }
}

// The record of the opcode that holds code position pos - 1 (the machine's
// positions lie after an opcode's first byte); null when before the first.
static const ScrOpcodeRecord *Scr_FindOpcodeRecord(ScrCodePos pos)
{
    const ScrCodePos wanted = pos - 1;
    int low = 0;
    int high = s_records.count - 1;
    const ScrOpcodeRecord *found = nullptr;
    while (low <= high)
    {
        const int mid = low + (high - low) / 2;
        if (s_records.items[mid].codePos <= wanted)
        {
            found = &s_records.items[mid];
            low = mid + 1;
        }
        else
        {
            high = mid - 1;
        }
    }
    return found;
}

// The file whose code holds pos: the last one read that holds code starting
// at or before pos. Files compiled in turn have rising code starts; one that
// compiled no code shares its start with the next file, read after it.
static const ScrSourceBuffer *Scr_FindSourceBuffer(ScrCodePos pos)
{
    for (int i = s_buffers.count - 1; i >= 0; --i)
        if (s_buffers.items[i].holdsCode && s_buffers.items[i].codeStart <= pos)
            return &s_buffers.items[i];
    return nullptr;
}

// ---------------------------------------------------------------------------
// Source buffers

void Scr_AddSourceBuffer(const char *name, ScrCodePos codeStart, const char *text, int length)
{
    ScrSourceBuffer *b = Scr_TableAppend(&s_buffers);
    s_currentBuffer = s_buffers.count - 1;
    const size_t nameLength = strlen(name);
    b->name = static_cast<char *>(Z_Malloc(nameLength + 1));
    memcpy(b->name, name, nameLength + 1);
    b->codeStart = codeStart;
    b->holdsCode = true;
    b->text = nullptr;
    b->original = nullptr;
    b->length = -1;
    // Only positions need the text: without the debug flag the buffer keeps
    // the name alone.
    if (!text || length < 0 || !Scr_DeveloperCodeEnabled())
        return;
    // Every line ends with a 0: "\n", and "\r" not followed by "\n", become 0.
    b->text = static_cast<char *>(Z_Malloc(static_cast<size_t>(length) + 1));
    for (int i = 0; i < length; ++i)
    {
        const char c = text[i];
        b->text[i] = (c == '\n' || (c == '\r' && (i + 1 >= length || text[i + 1] != '\n'))) ? 0 : c;
    }
    b->text[length] = 0;
    b->length = length;
}

const char *Scr_CurrentSourceName()
{
    return s_currentBuffer >= 0 && s_currentBuffer < s_buffers.count ? s_buffers.items[s_currentBuffer].name : "";
}

int Scr_CurrentSourceBuffer()
{
    return s_currentBuffer;
}

void Scr_SetCurrentSourceBuffer(int index)
{
    s_currentBuffer = index;
}

void Scr_SetFunctionStartPos(int sourcePos)
{
    if (!Scr_HasDebugPositions() || g_scrDebugEmit.discardDeveloperCode || s_lastEndMarker < 0 ||
        s_lastEndMarker >= s_entries.count)
        return;
    s_entries.items[s_lastEndMarker].sourcePos = sourcePos;
    s_entries.items[s_lastEndMarker].kind |= SCR_POS_FUNCTION_START;
    s_lastEndMarker = -1;
}

static bool Scr_UseFastFile()
{
    return com_useFastFile && com_useFastFile->current.enabled;
}

static const char *Scr_ModName()
{
    return Dvar_IsInitialized() ? Dvar_ReadStringByName("fs_game") : "";
}

// Whole file from disk, 0-terminated, in a block the caller frees; null when
// missing.
static char *Scr_ReadSourceFromDisk(const char *name, int *length)
{
    void *buffer = nullptr;
    const int n = FS_ReadFile(name, &buffer);
    if (n < 0 || !buffer)
        return nullptr;
    char *text = static_cast<char *>(Z_Malloc(static_cast<size_t>(n) + 1));
    memcpy(text, buffer, static_cast<size_t>(n));
    text[n] = 0;
    FS_ReleaseFileBuffer(buffer);
    *length = n;
    return text;
}

static char *Scr_ReadSourceFromFastFile(const char *name, int *length)
{
    const AssetHeader header = DB_ResolveAssetHeader(ASSET_TYPE_RAWFILE, name);
    if (!header.rawfile || header.rawfile->len < 0 || !header.rawfile->buffer)
        return nullptr;
    const int n = header.rawfile->len;
    char *text = static_cast<char *>(Z_Malloc(static_cast<size_t>(n) + 1));
    memcpy(text, header.rawfile->buffer, static_cast<size_t>(n));
    text[n] = 0;
    *length = n;
    return text;
}

const char *Scr_ReadScriptSource(const char *name, ScrCodePos codeStart)
{
    int length = -1;
    char *text = nullptr;
    const bool mod = Scr_ModName()[0] != 0;
    if (!mod)
    {
        if (Scr_UseFastFile())
        {
            text = Scr_ReadSourceFromFastFile(name, &length);
        }
        else
        {
            text = Scr_ReadSourceFromDisk(name, &length);
            if (text)
                s_impureScripts = true;
        }
    }
    else
    {
        text = FS_ReadFile(name, nullptr) >= 0 ? Scr_ReadSourceFromDisk(name, &length) : nullptr;
        if (!text)
            text = Scr_ReadSourceFromFastFile(name, &length);
    }
    Scr_AddSourceBuffer(name, codeStart, text, text ? length : -1);
    // The compiler reads the text as read, line ends and all; the buffer
    // keeps it until the tables go.
    s_buffers.items[s_buffers.count - 1].original = text;
    if (text)
        s_buffers.items[s_buffers.count - 1].length = length;
    return text;
}

const char *Scr_ReadAnimTreeSource(const char *name)
{
    const char *text = Scr_ReadScriptSource(name, 0);
    s_buffers.items[s_buffers.count - 1].holdsCode = false;
    return text;
}

bool Scr_ImpureScriptsLoaded()
{
    return s_impureScripts;
}

void Scr_ClearImpureScripts()
{
    s_impureScripts = false;
}

// ---------------------------------------------------------------------------
// Locating and printing positions

static void Scr_CopySourceLine(const char *start, const char *end, char *line)
{
    int n = 0;
    for (const char *p = start; p < end && *p && n < SCR_SOURCE_LINE_SIZE - 1; ++p)
        line[n++] = *p == '\t' ? ' ' : *p;
    if (n > 0 && line[n - 1] == '\r')
        --n;
    line[n] = 0;
}

int Scr_FindSourceLine(const char *text, int length, int sourcePos, int *column, char *line)
{
    *column = 0;
    line[0] = 0;
    if (!text || length < 0)
        return 0;
    if (sourcePos < 0)
        sourcePos = 0;
    if (sourcePos > length)
        sourcePos = length;
    int lineNumber = 0;
    int lineStart = 0;
    for (int i = 0; i < sourcePos; ++i)
    {
        if (text[i] == 0)
        {
            ++lineNumber;
            lineStart = i + 1;
        }
    }
    *column = sourcePos - lineStart;
    Scr_CopySourceLine(text + lineStart, text + length, line);
    return lineNumber;
}

void Scr_PrintSourcePos(int channel, int sourcePos, const char *name, const char *text, int length)
{
    char line[SCR_SOURCE_LINE_SIZE];
    int column;
    const int lineNumber = Scr_FindSourceLine(text, length, sourcePos, &column, line);
    Com_PrintChannel(channel, "(file '%s'%s, line %d)\n", name, "", lineNumber + 1);
    Com_PrintChannel(channel, "%s\n", line);
    char marker[SCR_SOURCE_LINE_SIZE + 2];
    int n = 0;
    for (; n < column && n < SCR_SOURCE_LINE_SIZE - 1; ++n)
        marker[n] = ' ';
    marker[n++] = '*';
    marker[n++] = '\n';
    marker[n] = 0;
    Com_PrintChannel(channel, "%s", marker);
}

// The recorded entry of a code position: entry index i of its opcode (the
// last one when the opcode has fewer). False without one.
static bool Scr_CodePosEntry(ScrCodePos pos, int entryIndex, const ScrSourceBuffer **buffer, int *sourcePos)
{
    if (!Scr_HasDebugPositions() || pos == 0 || pos - 1 >= Scr_CodeSize())
        return false;
    const ScrOpcodeRecord *r = Scr_FindOpcodeRecord(pos);
    // The file is the one of the opcode's byte before pos, like the record:
    // pos itself may be the first byte of the next file's code.
    *buffer = Scr_FindSourceBuffer(pos - 1);
    if (!r || r->count == 0 || !*buffer)
        return false;
    if (entryIndex < 0)
        entryIndex = 0;
    if (entryIndex >= r->count)
        entryIndex = r->count - 1;
    *sourcePos = s_entries.items[r->firstEntry + entryIndex].sourcePos;
    return true;
}

void Scr_PrintCodePos(int channel, ScrCodePos pos, int entryIndex)
{
    if (pos == 0)
    {
        Com_PrintChannel(channel, "<frozen thread>\n");
        return;
    }
    if (pos >= SCR_CODEPOS_END && pos < SCR_CODEPOS_END + 2)
    {
        Com_PrintChannel(channel, "<removed thread>\n");
        return;
    }
    const ScrSourceBuffer *buffer = nullptr;
    int sourcePos = 0;
    if (Scr_CodePosEntry(pos, entryIndex, &buffer, &sourcePos))
    {
        Scr_PrintSourcePos(channel, sourcePos, buffer->name, buffer->text, buffer->length);
        return;
    }
    // A position inside the code without a record prints as its offset. One
    // outside the code names nothing readable: it prints as a number too.
    if (pos - 1 < Scr_CodeSize())
        Com_PrintChannel(channel, "@ %d\n", static_cast<int>(pos));
    else
        Com_PrintChannel(channel, "%u\n\n", pos);
}

void Scr_LineOfCodePos(ScrCodePos pos, char *buffer)
{
    buffer[0] = 0;
    const ScrSourceBuffer *source = nullptr;
    int sourcePos = 0;
    if (!Scr_CodePosEntry(pos, 0, &source, &sourcePos))
        return;
    int column;
    Scr_FindSourceLine(source->text, source->length, sourcePos, &column, buffer);
}

// ---------------------------------------------------------------------------
// Compile errors

static void Scr_PrintCompileErrorHead()
{
    Com_PrintErrorChannel(CON_CHANNEL_PARSERSCRIPT, "\n");
    Com_PrintErrorChannel(CON_CHANNEL_PARSERSCRIPT, "******* script compile error *******\n");
}

static void Scr_PrintCompileErrorTail()
{
    Com_PrintErrorChannel(CON_CHANNEL_PARSERSCRIPT, "************************************\n");
}

static void Scr_RaiseCompileError(const char *message, const char *line)
{
    Com_Error(ERR_SCRIPT_DROP, "\x15script compile error\n%s\n%s\n(see console for details)\n", message, line);
}

void Scr_CompileError(int sourcePos, const char *fmt, ...)
{
    char message[SCR_VM_ERROR_BUFFER];
    va_list args;
    va_start(args, fmt);
    vsnprintf(message, sizeof message, fmt, args);
    va_end(args);
    if (g_scrVm.inNotify)
    {
        if (!Scr_PendingError())
            Scr_SetErrorMessage(message);
        return;
    }
    Scr_ShutdownAllocNode();
    char line[SCR_SOURCE_LINE_SIZE];
    line[0] = 0;
    Scr_PrintCompileErrorHead();
    if (Scr_DeveloperCodeEnabled() && s_currentBuffer >= 0 && s_currentBuffer < s_buffers.count)
    {
        const ScrSourceBuffer &b = s_buffers.items[s_currentBuffer];
        Com_PrintErrorChannel(CON_CHANNEL_PARSERSCRIPT, "%s: ", message);
        Scr_PrintSourcePos(CON_CHANNEL_PARSERSCRIPT, sourcePos, b.name, b.text, b.length);
        int column;
        Scr_FindSourceLine(b.text, b.length, sourcePos, &column, line);
    }
    else
    {
        Com_PrintErrorChannel(CON_CHANNEL_PARSERSCRIPT, "%s\n", message);
    }
    Scr_PrintCompileErrorTail();
    Scr_RaiseCompileError(message, line);
}

void Scr_CompileErrorAtCodePos(ScrCodePos pos, const char *fmt, ...)
{
    char message[SCR_VM_ERROR_BUFFER];
    va_list args;
    va_start(args, fmt);
    vsnprintf(message, sizeof message, fmt, args);
    va_end(args);
    Scr_PrintCompileErrorHead();
    Com_PrintErrorChannel(CON_CHANNEL_PARSERSCRIPT, "%s: ", message);
    Scr_PrintCodePos(CON_CHANNEL_PARSERSCRIPT, pos, 0);
    Scr_PrintCompileErrorTail();
    char line[SCR_SOURCE_LINE_SIZE];
    Scr_LineOfCodePos(pos, line);
    Scr_RaiseCompileError(message, line);
}

// ---------------------------------------------------------------------------
// Usage report

void Scr_PrintMemoryUsage()
{
    Com_PrintChannel(CON_CHANNEL_PARSERSCRIPT, "%d script objects of %d, %d script variables of %d\n", Scr_ObjectsInUse(),
                     SCR_OBJECT_POOL_SIZE - 1, Scr_ChildrenInUse(), SCR_CHILD_POOL_SIZE - 1);
    Scr_PrintStringUsage();
}
