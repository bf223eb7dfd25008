// Dvars: typed console variables in one fixed pool, found by name through a
// hash table. Code declares them with a type, default, domain and flags; the
// console, files, menus, the server and scripts set them under the domain and
// protection rules of their set source. Also the dvar console commands, the
// configuration file and the info strings built from flagged dvars.
#pragma once

#include "universal/com_shared.h"
#include "script/scr_string.h"

#include <cstdint>

// ---------------------------------------------------------------------------
// Limits

// Records are never freed while the process runs; the 4097th name is fatal.
constexpr int DVAR_MAX_COUNT = 4096;
constexpr int DVAR_HASH_SIZE = 256;
// Texts given to a set are cut to DVAR_MAX_STRING - 1 characters.
constexpr int DVAR_MAX_STRING = 1024;
// Joined console arguments of the set commands.
constexpr int DVAR_MAX_JOINED_ARGS = 4096;
// The enum index that a text naming no value converts to.
constexpr int DVAR_INVALID_ENUM_INDEX = -1337;

// ---------------------------------------------------------------------------
// Types, values, domains

enum DvarType : uint8_t
{
    DVAR_TYPE_BOOL = 0,
    DVAR_TYPE_FLOAT = 1,
    DVAR_TYPE_FLOAT_2 = 2,
    DVAR_TYPE_FLOAT_3 = 3,
    DVAR_TYPE_FLOAT_4 = 4,
    DVAR_TYPE_INT = 5,
    DVAR_TYPE_ENUM = 6,
    DVAR_TYPE_STRING = 7,
    DVAR_TYPE_COLOR = 8,

    DVAR_TYPE_COUNT = 9
};

// Flags. Bits 0x1..0x400 and 0x4000 carry meaning for the server's info
// strings and for the commands; none is stored in a file.
enum DvarFlags : uint16_t
{
    DVAR_NOFLAG = 0,
    DVAR_ARCHIVE = 0x1,         // written to the configuration file ("seta" lines)
    DVAR_USERINFO = 0x2,        // part of the client's user info ("setu")
    DVAR_SERVERINFO = 0x4,      // part of the server's info ("sets")
    DVAR_SYSTEMINFO = 0x8,      // sent to clients with the system info
    DVAR_WRITEPROTECTED = 0x10, // not settable from the console or scripts
    DVAR_LATCHED = 0x20,        // console and script changes wait for the next declaration
    DVAR_READONLY = 0x40,       // not settable from the console or scripts
    DVAR_CHEAT = 0x80,          // console changes need "sv_cheats"
    DVAR_CONFIGSTRING = 0x100,  // published by the server as config-string pairs
    DVAR_FLAG_200 = 0x200,      // carried by one dvar; nothing tests it
    DVAR_SCRIPTINFO = 0x400,    // set by a script this level; published with serverinfo
    DVAR_FLAG_1000 = 0x1000,    // carried by several dvars; nothing tests it
    DVAR_SECRET = 0x2000,       // a password: shown masked in the log, dumps and lists
    DVAR_EXTERNAL = 0x4000,     // created at run time from a name (interned copy)
    DVAR_AUTOEXEC = 0x8000,     // reset value replaced during configuration loading
};

// Who makes a change: decides which protection rules apply.
enum DvarSetSource
{
    DVAR_SOURCE_INTERNAL = 0, // code: no protection checks
    DVAR_SOURCE_CONSOLE = 1,  // command line, console, configuration files, menus
    DVAR_SOURCE_SCRIPT = 2,   // game scripts
};

union DvarValue
{
    bool enabled;
    int integer;
    float value;
    float vector[4];
    const char *string; // string dvars: the interned text
    uint8_t color[4];   // R, G, B, A
};

union DvarDomain
{
    struct
    {
        float min;
        float max;
    } value; // float and vector types
    struct
    {
        int min;
        int max;
    } integer;
    struct
    {
        int stringCount;
        const char *const *strings;
    } enumeration;
};

struct Dvar;
typedef bool (*DvarDomainFunc)(Dvar *dvar, DvarValue value);

struct Dvar
{
    const char *name;
    const char *description;
    uint16_t flags;
    DvarType type;
    uint8_t modified; // set by every change of current; the owner clears it
    DvarValue current;
    DvarValue latched; // takes effect at the next declaration (latched dvars)
    DvarValue reset;   // the declared default
    DvarDomain domain;
    DvarDomainFunc domainFunc;
    Dvar *hashNext;
    // Interned strings held by the three values of a string dvar (one
    // reference each; equal texts share one id) and by an external name.
    ScrStringId currentString;
    ScrStringId latchedString;
    ScrStringId resetString;
    ScrStringId nameString;
    // The name's full hash sum (its bucket is this modulo DVAR_HASH_SIZE):
    // lookups compare it before comparing names.
    uint32_t nameHash;
};

// OR of the flags of every dvar changed or re-declared since the readers last
// cleared their bits (0x1: write the configuration; 0x2: resend user info ...).
extern uint32_t dvarChangedFlags;

// ---------------------------------------------------------------------------
// Declaration (the name must stay valid unless the dvar is external)

Dvar *Dvar_Declare(const char *name, DvarType type, uint16_t flags, const char *description, DvarValue value,
                   DvarDomain domain);
Dvar *Dvar_CreateRecord(const char *name, DvarType type, uint16_t flags, const char *description, DvarValue value,
                        DvarDomain domain);
Dvar *Dvar_UpdateDeclaration(Dvar *dvar, uint16_t flags, const char *name, DvarType type, const char *description,
                             DvarValue value, DvarDomain domain);

Dvar *Dvar_DeclareBool(const char *name, bool value, uint16_t flags, const char *description);
Dvar *Dvar_DeclareFloat(const char *name, float value, float min, float max, uint16_t flags, const char *description);
Dvar *Dvar_DeclareVec2(const char *name, float x, float y, float min, float max, uint16_t flags,
                       const char *description);
Dvar *Dvar_DeclareVec3(const char *name, float x, float y, float z, float min, float max, uint16_t flags,
                       const char *description);
Dvar *Dvar_DeclareVec4(const char *name, float x, float y, float z, float w, float min, float max, uint16_t flags,
                       const char *description);
Dvar *Dvar_DeclareInt(const char *name, int value, int min, int max, uint16_t flags, const char *description);
// names: null-terminated list, kept by the caller.
Dvar *Dvar_DeclareEnum(const char *name, int defaultIndex, uint16_t flags, const char *description,
                       const char *const *names);
Dvar *Dvar_DeclareString(const char *name, const char *text, uint16_t flags, const char *description);
Dvar *Dvar_DeclareColor(const char *name, float r, float g, float b, float a, uint16_t flags,
                        const char *description);

// ---------------------------------------------------------------------------
// Lookup and reading

Dvar *Dvar_LookupByName(const char *name);
bool Dvar_ReadBoolByName(const char *name);
int Dvar_ReadIntByName(const char *name);
float Dvar_ReadFloatByName(const char *name);
const char *Dvar_ReadStringByName(const char *name);
const char *Dvar_ReadTextByName(const char *name);
void Dvar_ReadColorByName(const char *name, float out[4]);

// Text of a value of the dvar's type (in a va buffer: copy it before the next
// two va calls of the thread).
const char *Dvar_FormatValue(const Dvar *dvar, DvarValue value);
// Dvar_FormatValue, with the value of a secret dvar masked.
const char *Dvar_FormatValueForDisplay(const Dvar *dvar, DvarValue value);
void Dvar_ColorToFloats(const Dvar *dvar, float out[4]);

// Domain text into buffer (DVAR_MAX_STRING bytes); outLineCount (may be null)
// receives the number of enum names listed.
const char *Dvar_DescribeDomain(DvarType type, DvarDomain domain, char *buffer, int *outLineCount);
void Dvar_ShowDomain(DvarType type, DvarDomain domain);

// Every dvar in case-insensitive name order, under the read lock.
void Dvar_VisitAll(void (*callback)(const Dvar *dvar, void *context), void *context);
void Dvar_VisitAllNames(void (*callback)(const char *name));
int Dvar_Count();
bool Dvar_HasLatchedChanges();
// Letters, digits and '_' only (the empty name is valid, null is not).
bool Dvar_NameIsValid(const char *text);
bool Dvar_IsSecret(const Dvar *dvar);

// ---------------------------------------------------------------------------
// Changing (typed sets on a dvar of another type pass the value as text)

void Dvar_AssignValue(Dvar *dvar, DvarValue value, DvarSetSource source);
void Dvar_AssignBool(Dvar *dvar, bool value, DvarSetSource source = DVAR_SOURCE_INTERNAL);
void Dvar_AssignInt(Dvar *dvar, int value, DvarSetSource source = DVAR_SOURCE_INTERNAL);
void Dvar_AssignFloat(Dvar *dvar, float value, DvarSetSource source = DVAR_SOURCE_INTERNAL);
void Dvar_AssignVec2(Dvar *dvar, float x, float y, DvarSetSource source = DVAR_SOURCE_INTERNAL);
void Dvar_AssignVec3(Dvar *dvar, float x, float y, float z, DvarSetSource source = DVAR_SOURCE_INTERNAL);
void Dvar_AssignVec4(Dvar *dvar, float x, float y, float z, float w, DvarSetSource source = DVAR_SOURCE_INTERNAL);
void Dvar_AssignColor(Dvar *dvar, float r, float g, float b, float a, DvarSetSource source = DVAR_SOURCE_INTERNAL);
void Dvar_AssignString(Dvar *dvar, const char *text, DvarSetSource source = DVAR_SOURCE_INTERNAL);
// Dvar_AssignString from code, unless the script-string table is full and
// cannot take the text: the dvar then keeps its value and false is returned.
bool Dvar_AssignStringIfRoom(Dvar *dvar, const char *text);
// Converts text to the dvar's type; an enum text naming no value gives the reset value.
void Dvar_SetFromText(Dvar *dvar, const char *text, DvarSetSource source);

// By name; an unknown name creates an external string dvar holding the text.
void Dvar_AssignBoolByName(const char *name, bool value);
void Dvar_AssignIntByName(const char *name, int value);
void Dvar_AssignFloatByName(const char *name, float value);
void Dvar_AssignStringByName(const char *name, const char *text);
void Dvar_AssignTextByName(const char *name, const char *text, DvarSetSource source);

// Script writes. Scripts set dvars as code does (read-only, latched and cheat
// dvars included: game types set them), except that write-protected and secret
// dvars are refused with the print "%s is write protected.\n", and that scripts
// may not create dvars once fewer than DVAR_SCRIPT_RESERVE records are free.
// markScriptInfo flags the dvar DVAR_SCRIPTINFO (never a secret one).
constexpr int DVAR_SCRIPT_RESERVE = 256;
enum DvarScriptSetResult
{
    DVAR_SCRIPT_SET_DONE = 0,
    DVAR_SCRIPT_SET_REFUSED = 1,  // write-protected or secret: printed, not changed
    DVAR_SCRIPT_SET_TOO_MANY = 2, // a new name with the pool near its end: nothing made
};
bool Dvar_ScriptMayCreate();
DvarScriptSetResult Dvar_SetFromScript(const char *name, const char *text, bool markScriptInfo);
// True for a secret dvar and for the name of one not declared yet.
bool Dvar_NameOrDvarIsSecret(const char *name);

void Dvar_Reset(Dvar *dvar, DvarSetSource source = DVAR_SOURCE_INTERNAL);
void Dvar_ResetCheatDvars();
void Dvar_ResetFlaggedDvars();
void Dvar_ClearScriptSetMarks();
void Dvar_SetDomainFunc(Dvar *dvar, DvarDomainFunc func);

// Index of text in an enum domain (a name in any case, a decimal index, or the
// first name beginning with an out-of-range number), or DVAR_INVALID_ENUM_INDEX.
int Dvar_ParseEnumIndex(DvarDomain domain, const char *text);

// ---------------------------------------------------------------------------
// Lists and files

// "%s \"%s\"\n" per named dvar (all must exist); false when a line does not fit.
bool Dvar_WriteListToBuffer(const char *const *names, int count, char *buffer, int size);
// Resets the listed dvars, then reads "name value" lines of the file; false
// when a listed dvar was not given (each missing one is printed).
bool Dvar_LoadListFromFile(const char *const *names, int count, const char *fileName);
// The same over text already in memory (null reads as an empty file); the
// file name is for the messages.
bool Dvar_LoadListFromText(const char *const *names, int count, const char *text, const char *fileName);

// ---------------------------------------------------------------------------
// Life

void Dvar_Init();
void Dvar_Shutdown();
bool Dvar_IsInitialized();

// ---------------------------------------------------------------------------
// Console face (dvar_cmds.cpp)

// Fallback of the line runner: argument 0 names a dvar -> show or set it.
bool Dvar_TryConsoleLine();
void Dvar_SetFromConsole(const char *name, const char *text);
// True when setting the dvar from text would leave it as it is: the text
// parses to the current value and no latched change is pending.
bool Dvar_TextMatchesValue(const Dvar *dvar, const char *text);
// Replaces text (size bytes) by the text of the value it gives the dvar when
// converted to the dvar's type and clamped to its domain: what a declaration
// makes of a value a set line gave the name before it (a string is kept).
void Dvar_ClampTextToDomain(const Dvar *dvar, char *text, int size);
// Console arguments from first joined by blanks into DVAR_MAX_JOINED_ARGS bytes.
void Dvar_JoinArgs(int first, char *buffer);
// Registers the dvar commands (Dvar_Init calls it).
void Dvar_RegisterCommands();

void Dvar_DumpToChannel(int channel, const char *pattern);

// Info strings from flagged dvars (in shared buffers, valid until the next call).
const char *Dvar_BuildInfoString(int mask);
const char *Dvar_BuildSystemInfo(int mask);
void Dvar_PublishConfigValues(int start, int count, int mask);

// True when "fs_basepath"/name without its last character (the trailing
// separator) can be opened for reading.
bool FS_BasePathEntryExists(const char *name);

// ---------------------------------------------------------------------------
// The configuration file

// Step 1 of every frame (and the last thing "quit" does): writes the profile's
// "config_mp.cfg" when an archived dvar changed since the last write.
void Com_SaveConfigIfChanged();
// Writes the configuration (header, bindings, "seta" lines, channel filters).
// The file is written beside its final name and renamed over it only when
// every write succeeded; a failure keeps the old file. Returns success.
bool Com_SaveConfigFile(const char *path, int localClientNum);
bool Com_SaveDefaultsFile(const char *path);
// Handlers of "writeconfig" and "writedefaults" (registered by start-up).
void Com_WriteConfigCommand();
void Com_WriteDefaultsCommand();

// The first line of every configuration and defaults file.
#define CONFIG_FILE_HEADER "// generated by Velmora, do not modify"
