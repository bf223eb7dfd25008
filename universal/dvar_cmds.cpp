// The dvar store's console face: a line naming a dvar shows or sets it, the
// set/toggle/reset/list/create commands, the dump, the info strings built from
// flagged dvars, and the configuration and defaults files.
//
// All console sets use the console set source, so the protection rules of the
// store apply. Secret dvars (passwords) are shown masked wherever a value is
// printed.
#include "universal/dvar.h"

#include "client/client.h"
#include "server/server.h"
#include "universal/cmd.h"
#include "database/fs.h"
#include "database/localize.h"
#include "universal/com_main.h"
#include "universal/com_profile.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/msg.h"
#include "win32/sys_clock.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <unistd.h>

// ---------------------------------------------------------------------------
// The line runner's fallback

bool Dvar_TryConsoleLine()
{
    Dvar *dvar = Dvar_LookupByName(Cmd_GetArg(0));
    if (!dvar)
        return false;

    if (Cmd_Argc() == 1)
    {
        char current[DVAR_MAX_STRING];
        I_strncpyz(current, sizeof(current), Dvar_FormatValueForDisplay(dvar, dvar->current));
        Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "\"%s\" is: \"%s^7\" default: \"%s^7\"\n", dvar->name, current,
                         Dvar_FormatValueForDisplay(dvar, dvar->reset));
        if (strcmp(Dvar_FormatValue(dvar, dvar->current), Dvar_FormatValue(dvar, dvar->latched)) != 0)
            Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "latched: \"%s\"\n",
                             Dvar_FormatValueForDisplay(dvar, dvar->latched));
        Dvar_ShowDomain(dvar->type, dvar->domain);
        return true;
    }

    char text[DVAR_MAX_JOINED_ARGS];
    Dvar_JoinArgs(1, text);
    Dvar_SetFromConsole(dvar->name, text);
    return true;
}

void Dvar_SetFromConsole(const char *name, const char *text)
{
    Dvar_AssignTextByName(name, text, DVAR_SOURCE_CONSOLE);
}

void Dvar_JoinArgs(int first, char *buffer)
{
    int used = 0;
    buffer[0] = 0;
    for (int i = first; i < Cmd_Argc(); ++i)
    {
        const char *arg = Cmd_GetArg(i);
        int length = static_cast<int>(strlen(arg));
        int separator = i > first ? 1 : 0;
        if (used + separator + length > DVAR_MAX_JOINED_ARGS - 2)
            break;
        if (separator)
            buffer[used++] = ' ';
        memcpy(buffer + used, arg, length);
        used += length;
        buffer[used] = 0;
    }
}

// ---------------------------------------------------------------------------
// The set family

// Checks the name of a set command; prints the complaint when it is invalid.
static bool Dvar_CheckSetName(const char *name)
{
    if (Dvar_NameIsValid(name))
        return true;
    Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "invalid variable name: %s\n", name);
    return false;
}

// "set name value...", then adds flags. A flag newly added marks the change,
// so that a "seta" that creates an archived dvar gets the configuration
// written like any other change of an archived dvar.
static void Dvar_SetCommandWithFlags(const char *usage, uint16_t flags)
{
    if (Cmd_Argc() < 3)
    {
        Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "%s", usage);
        return;
    }
    const char *name = Cmd_GetArg(1);
    if (!Dvar_CheckSetName(name))
        return;
    char text[DVAR_MAX_JOINED_ARGS];
    Dvar_JoinArgs(2, text);
    Dvar_SetFromConsole(name, text);
    if (!flags)
        return;
    Dvar *dvar = Dvar_LookupByName(name);
    if (!dvar)
        return;
    uint16_t added = static_cast<uint16_t>(flags & ~dvar->flags);
    dvar->flags |= flags;
    dvarChangedFlags |= added;
}

static void Dvar_SetCommand()
{
    Dvar_SetCommandWithFlags("USAGE: set <variable> <value>\n", 0);
}

static void Dvar_SetArchiveCommand()
{
    Dvar_SetCommandWithFlags("USAGE: seta <variable> <value>\n", DVAR_ARCHIVE);
}

static void Dvar_SetServerInfoCommand()
{
    Dvar_SetCommandWithFlags("USAGE: sets <variable> <value>\n", DVAR_SERVERINFO);
}

static void Dvar_SetUserInfoCommand()
{
    Dvar_SetCommandWithFlags("USAGE: setu <variable> <value>\n", DVAR_USERINFO);
}

static void Dvar_SetFromDvarCommand()
{
    if (Cmd_Argc() != 3)
    {
        Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "USAGE: setfromdvar <dest_dvar> <source_dvar>\n");
        return;
    }
    const Dvar *source = Dvar_LookupByName(Cmd_GetArg(2));
    if (!source)
    {
        Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "dvar '%s' doesn't exist\n", Cmd_GetArg(2));
        return;
    }
    char text[DVAR_MAX_STRING];
    I_strncpyz(text, sizeof(text), Dvar_FormatValue(source, source->current));
    Dvar_SetFromConsole(Cmd_GetArg(1), text);
}

// The translation of a localization key ("" when there is none).
static const char *Dvar_TranslateKey(const char *key)
{
    const char *translated = Loc_ExpandPlaceholders(key, "dvar string", 0);
    return translated ? translated : "";
}

static void Dvar_SetFromLocStringCommand()
{
    if (Cmd_Argc() < 3)
    {
        Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "USAGE: setFromLocalizedString <variable> <string>\n");
        return;
    }
    const char *name = Cmd_GetArg(1);
    if (!Dvar_CheckSetName(name))
        return;
    char text[DVAR_MAX_JOINED_ARGS];
    Dvar_JoinArgs(2, text);
    if (text[0] == '@')
    {
        const char *translated = Dvar_TranslateKey(text + 1);
        if (*translated)
            I_strncpyz(text, DVAR_MAX_STRING, translated);
    }
    Dvar_SetFromConsole(name, text);
}

static void Dvar_SetToTimeCommand()
{
    if (Cmd_Argc() < 2)
    {
        Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "USAGE: set <variable>\n");
        return;
    }
    const char *name = Cmd_GetArg(1);
    if (!Dvar_CheckSetName(name))
        return;
    char text[16];
    I_FormatToBuffer(text, sizeof(text), "%i", Sys_ElapsedMsec());
    Dvar_SetFromConsole(name, text);
}

static void Dvar_ResetCommand()
{
    if (Cmd_Argc() != 2)
    {
        Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "USAGE: reset <variable>\n");
        return;
    }
    Dvar *dvar = Dvar_LookupByName(Cmd_GetArg(1));
    if (dvar)
        Dvar_Reset(dvar, DVAR_SOURCE_CONSOLE);
}

// ---------------------------------------------------------------------------
// toggle

// Without values: bool flips; numbers go between 0 and 1 when the domain holds
// both, else between min and max; enums step to the next name.
static bool Dvar_ToggleSimple(Dvar *dvar)
{
    switch (dvar->type)
    {
    case DVAR_TYPE_BOOL:
        Dvar_AssignBool(dvar, !dvar->current.enabled, DVAR_SOURCE_CONSOLE);
        return true;
    case DVAR_TYPE_FLOAT: {
        float min = dvar->domain.value.min;
        float max = dvar->domain.value.max;
        float v = dvar->current.value;
        float next;
        if (min <= 0.0f && max >= 1.0f)
            next = v == 0.0f ? 1.0f : 0.0f;
        else
            next = v == min ? max : min;
        Dvar_AssignFloat(dvar, next, DVAR_SOURCE_CONSOLE);
        return true;
    }
    case DVAR_TYPE_INT: {
        int min = dvar->domain.integer.min;
        int max = dvar->domain.integer.max;
        int v = dvar->current.integer;
        int next;
        if (min <= 0 && max >= 1)
            next = v == 0 ? 1 : 0;
        else
            next = v == min ? max : min;
        Dvar_AssignInt(dvar, next, DVAR_SOURCE_CONSOLE);
        return true;
    }
    case DVAR_TYPE_ENUM:
        if (dvar->domain.enumeration.stringCount > 0)
            Dvar_AssignInt(dvar, (dvar->current.integer + 1) % dvar->domain.enumeration.stringCount,
                           DVAR_SOURCE_CONSOLE);
        return true;
    default:
        Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "'toggle' with no arguments makes no sense for dvar '%s'\n",
                         dvar->name);
        return false;
    }
}

// A value of the toggle sequence; for an enum a decimal index within the
// names stands for that name.
static const char *Dvar_ToggleValue(const Dvar *dvar, int argIndex)
{
    const char *arg = Cmd_GetArg(argIndex);
    if (dvar->type != DVAR_TYPE_ENUM || !*arg)
        return arg;
    int index = 0;
    for (const char *s = arg; *s; ++s)
    {
        if (*s < '0' || *s > '9' || index > 100000)
            return arg;
        index = index * 10 + (*s - '0');
    }
    if (index < dvar->domain.enumeration.stringCount)
        return dvar->domain.enumeration.strings[index];
    return arg;
}

static bool Dvar_ToggleInternal()
{
    if (Cmd_Argc() < 2)
    {
        Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "USAGE: %s <variable> <optional value sequence>\n", Cmd_GetArg(0));
        return false;
    }
    Dvar *dvar = Dvar_LookupByName(Cmd_GetArg(1));
    if (!dvar)
    {
        Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "toggle failed: dvar '%s' not found.\n", Cmd_GetArg(1));
        return false;
    }
    if (Cmd_Argc() == 2)
        return Dvar_ToggleSimple(dvar);

    char current[DVAR_MAX_STRING];
    I_strncpyz(current, sizeof(current), Dvar_FormatValue(dvar, dvar->current));
    for (int i = 2; i + 1 < Cmd_Argc(); ++i)
    {
        if (I_CompareNoCase(current, Dvar_ToggleValue(dvar, i)) == 0)
        {
            Dvar_SetFromConsole(dvar->name, Dvar_ToggleValue(dvar, i + 1));
            return true;
        }
    }
    Dvar_SetFromConsole(dvar->name, Dvar_ToggleValue(dvar, 2));
    return true;
}

static void Dvar_ToggleCommand()
{
    Dvar_ToggleInternal();
}

static void Dvar_TogglePrintCommand()
{
    if (!Dvar_ToggleInternal())
        return;
    const Dvar *dvar = Dvar_LookupByName(Cmd_GetArg(1));
    if (dvar)
        Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "%s toggled to %s\n", dvar->name,
                         Dvar_FormatValueForDisplay(dvar, dvar->current));
}

// ---------------------------------------------------------------------------
// Lists and dumps

struct DvarListContext
{
    const char *pattern;
    int channel;
};

static void Dvar_ListOne(const Dvar *dvar, void *context)
{
    const DvarListContext *list = static_cast<const DvarListContext *>(context);
    if (list->pattern && !Str_MatchPatternNoCase(list->pattern, dvar->name))
        return;
    uint16_t f = dvar->flags;
    char columns[8];
    columns[0] = (f & (DVAR_SERVERINFO | DVAR_SCRIPTINFO)) ? 'S' : ' ';
    columns[1] = (f & DVAR_USERINFO) ? 'U' : ' ';
    columns[2] = (f & DVAR_READONLY) ? 'R' : ' ';
    columns[3] = (f & DVAR_WRITEPROTECTED) ? 'I' : ' ';
    columns[4] = (f & DVAR_ARCHIVE) ? 'A' : ' ';
    columns[5] = (f & DVAR_LATCHED) ? 'L' : ' ';
    columns[6] = (f & DVAR_CHEAT) ? 'C' : ' ';
    columns[7] = 0;
    Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "%s %s \"%s\"\n", columns, dvar->name,
                     Dvar_FormatValueForDisplay(dvar, dvar->current));
}

static void Dvar_ListCommand()
{
    DvarListContext context = {Cmd_Argc() > 1 ? Cmd_GetArg(1) : nullptr, CON_CHANNEL_DONT_FILTER};
    Dvar_VisitAll(Dvar_ListOne, &context);
    Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "\n%i total dvars\n", Dvar_Count());
}

static void Dvar_DumpOne(const Dvar *dvar, void *context)
{
    const DvarListContext *dump = static_cast<const DvarListContext *>(context);
    if (dump->pattern && !Str_MatchPatternNoCase(dump->pattern, dvar->name))
        return;
    char line[3 * DVAR_MAX_STRING];
    char current[DVAR_MAX_STRING];
    I_strncpyz(current, sizeof(current), Dvar_FormatValueForDisplay(dvar, dvar->current));
    if (strcmp(Dvar_FormatValue(dvar, dvar->current), Dvar_FormatValue(dvar, dvar->latched)) != 0)
        I_FormatToBuffer(line, sizeof(line), "      %s \"%s\" -- latched \"%s\"\n", dvar->name, current,
                         Dvar_FormatValueForDisplay(dvar, dvar->latched));
    else
        I_FormatToBuffer(line, sizeof(line), "      %s \"%s\"\n", dvar->name, current);
    Com_DispatchPrint(dump->channel, line, PRINT_KIND_PLAIN);
}

void Dvar_DumpToChannel(int channel, const char *pattern)
{
    if (channel == CON_CHANNEL_LOGFILE_ONLY && Dvar_ReadIntByName("logfile") == 0)
        return;
    Com_DispatchPrint(channel,
                      "=============================== DVAR DUMP ========================================\n",
                      PRINT_KIND_PLAIN);
    DvarListContext context = {pattern, channel};
    Dvar_VisitAll(Dvar_DumpOne, &context);
    char totals[64];
    I_FormatToBuffer(totals, sizeof(totals), "\n%i total dvars\n%i dvar indexes\n", Dvar_Count(), Dvar_Count());
    Com_DispatchPrint(channel, totals, PRINT_KIND_PLAIN);
    Com_DispatchPrint(channel,
                      "=============================== END DVAR DUMP =====================================\n",
                      PRINT_KIND_PLAIN);
}

static void Dvar_DumpCommand()
{
    Dvar_DumpToChannel(CON_CHANNEL_DONT_FILTER, Cmd_Argc() > 1 ? Cmd_GetArg(1) : nullptr);
}

// ---------------------------------------------------------------------------
// Dvars made by menus: dvar_bool, dvar_int, dvar_float

// Prints the usage line and answers false when the command has not exactly argc words.
static bool Dvar_MenuUsageOk(int argc, const char *usage)
{
    if (Cmd_Argc() == argc)
        return true;
    Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "USAGE: %s %s\n", Cmd_GetArg(0), usage);
    return false;
}

// The dvar a menu must leave alone: any existing dvar except an external string placeholder (set from the command
// line or a config before the menu gave it a type), which the menu's declaration replaces.
static const Dvar *Dvar_ExistingForMenu(const char *name)
{
    const Dvar *dvar = Dvar_LookupByName(name);
    if (dvar && !((dvar->flags & DVAR_EXTERNAL) && dvar->type == DVAR_TYPE_STRING))
        return dvar;
    return nullptr;
}

static void Dvar_CreateBoolCommand()
{
    if (!Dvar_MenuUsageOk(3, "<name> <default>"))
        return;
    const char *name = Cmd_GetArg(1);
    bool value = I_atoiSaturated(Cmd_GetArg(2)) != 0;
    if (const Dvar *dvar = Dvar_ExistingForMenu(name))
    {
        if (dvar->type != DVAR_TYPE_BOOL)
            Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "dvar '%s' is not a boolean dvar\n", dvar->name);
        return;
    }
    Dvar_DeclareBool(name, value, DVAR_EXTERNAL, "External Dvar");
}

static void Dvar_CreateIntCommand()
{
    if (!Dvar_MenuUsageOk(5, "<name> <default> <min> <max>"))
        return;
    const char *name = Cmd_GetArg(1);
    int value = I_atoiSaturated(Cmd_GetArg(2));
    int min = I_atoiSaturated(Cmd_GetArg(3));
    int max = I_atoiSaturated(Cmd_GetArg(4));
    if (min > max)
    {
        Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "dvar %s: min %i should not be greater than max %i\n", name, min,
                         max);
        return;
    }
    if (const Dvar *dvar = Dvar_ExistingForMenu(name))
    {
        if (dvar->type != DVAR_TYPE_INT && dvar->type != DVAR_TYPE_ENUM)
            Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "dvar '%s' is not an integer dvar\n", dvar->name);
        return;
    }
    Dvar_DeclareInt(name, value, min, max, DVAR_EXTERNAL, "External Dvar");
}

static void Dvar_CreateFloatCommand()
{
    if (!Dvar_MenuUsageOk(5, "<name> <default> <min> <max>"))
        return;
    const char *name = Cmd_GetArg(1);
    float value = I_atof(Cmd_GetArg(2));
    float min = I_atof(Cmd_GetArg(3));
    float max = I_atof(Cmd_GetArg(4));
    // A bound that is not a number makes no range at all: every later value
    // would be refused, so it is refused like a reversed range.
    if (!(min <= max))
    {
        Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "dvar %s: min %g should not be greater than max %g\n", name, min,
                         max);
        return;
    }
    if (Dvar_ExistingForMenu(name))
        return;
    // A default that is not a number would reach every reader of the dvar.
    if (std::isnan(value))
        value = min;
    Dvar_DeclareFloat(name, value, min, max, DVAR_EXTERNAL, "External Dvar");
}

// ---------------------------------------------------------------------------
// Info strings

struct DvarInfoContext
{
    char *info;
    int mask;
    bool large;
};

static void Dvar_AddInfoPair(const Dvar *dvar, void *context)
{
    const DvarInfoContext *build = static_cast<const DvarInfoContext *>(context);
    // Secrets are never published, whatever flags a script gave them.
    if (!(dvar->flags & build->mask) || Dvar_IsSecret(dvar))
        return;
    if (build->large)
        Info_SetValueForKeyLarge(build->info, dvar->name, Dvar_FormatValue(dvar, dvar->current));
    else
        Info_SetValueForKey(build->info, dvar->name, Dvar_FormatValue(dvar, dvar->current));
}

const char *Dvar_BuildInfoString(int mask)
{
    static char info[MAX_INFO_STRING];
    info[0] = 0;
    DvarInfoContext context = {info, mask, false};
    Dvar_VisitAll(Dvar_AddInfoPair, &context);
    if (mask & DVAR_USERINFO)
        Info_SetValueForKey(info, "name", Dvar_ReadStringByName("name"));
    return info;
}

const char *Dvar_BuildSystemInfo(int mask)
{
    static char info[BIG_INFO_STRING];
    info[0] = 0;
    DvarInfoContext context = {info, mask, true};
    Dvar_VisitAll(Dvar_AddInfoPair, &context);
    return info;
}

struct DvarPublishContext
{
    int start;
    int count;
    int mask;
};

static void Dvar_PublishOne(const Dvar *dvar, void *context)
{
    const DvarPublishContext *publish = static_cast<const DvarPublishContext *>(context);
    if ((dvar->flags & publish->mask) && !Dvar_IsSecret(dvar))
        SV_SetConfigValueForKey(publish->start, publish->count, dvar->name, Dvar_FormatValue(dvar, dvar->current));
}

void Dvar_PublishConfigValues(int start, int count, int mask)
{
    DvarPublishContext context = {start, count, mask};
    Dvar_VisitAll(Dvar_PublishOne, &context);
}

// ---------------------------------------------------------------------------
// A folder of the base path (the file system's check of user-map folders)

bool FS_BasePathEntryExists(const char *name)
{
    char path[MAX_OSPATH];
    if (I_FormatToBuffer(path, sizeof(path), "%s/%s", Dvar_ReadStringByName("fs_basepath"), name) < 0)
        return false;
    // The name ends in a separator, which the check does without.
    size_t length = strlen(path);
    if (length > 0)
        path[length - 1] = 0;
    return access(path, R_OK) == 0;
}

// ---------------------------------------------------------------------------
// Registration

static CommandRecord s_setRecord;
static CommandRecord s_setaRecord;
static CommandRecord s_setsRecord;
static CommandRecord s_setuRecord;
static CommandRecord s_setFromDvarRecord;
static CommandRecord s_setFromLocStringRecord;
static CommandRecord s_setToTimeRecord;
static CommandRecord s_resetRecord;
static CommandRecord s_toggleRecord;
static CommandRecord s_togglePrintRecord;
static CommandRecord s_dvarListRecord;
static CommandRecord s_dvarDumpRecord;
static CommandRecord s_dvarBoolRecord;
static CommandRecord s_dvarIntRecord;
static CommandRecord s_dvarFloatRecord;

void Dvar_RegisterCommands()
{
    Cmd_AddCommand("set", Dvar_SetCommand, &s_setRecord);
    Cmd_AddCommand("seta", Dvar_SetArchiveCommand, &s_setaRecord);
    Cmd_AddCommand("sets", Dvar_SetServerInfoCommand, &s_setsRecord);
    Cmd_AddCommand("setu", Dvar_SetUserInfoCommand, &s_setuRecord);
    Cmd_AddCommand("setfromdvar", Dvar_SetFromDvarCommand, &s_setFromDvarRecord);
    Cmd_AddCommand("setfromlocString", Dvar_SetFromLocStringCommand, &s_setFromLocStringRecord);
    Cmd_AddCommand("setdvartotime", Dvar_SetToTimeCommand, &s_setToTimeRecord);
    Cmd_AddCommand("reset", Dvar_ResetCommand, &s_resetRecord);
    Cmd_AddCommand("toggle", Dvar_ToggleCommand, &s_toggleRecord);
    Cmd_AddCommand("togglep", Dvar_TogglePrintCommand, &s_togglePrintRecord);
    Cmd_AddCommand("dvarlist", Dvar_ListCommand, &s_dvarListRecord);
    Cmd_AddCommand("dvardump", Dvar_DumpCommand, &s_dvarDumpRecord);
    Cmd_AddCommand("dvar_bool", Dvar_CreateBoolCommand, &s_dvarBoolRecord);
    Cmd_AddCommand("dvar_int", Dvar_CreateIntCommand, &s_dvarIntRecord);
    Cmd_AddCommand("dvar_float", Dvar_CreateFloatCommand, &s_dvarFloatRecord);
}

// ---------------------------------------------------------------------------
// The configuration file
//
// Stored format (text, read back by "exec"; one command per line):
//   CONFIG_FILE_HEADER
//   "unbindall"
//   "bind ..." lines of local client 0 (written by the key bindings)
//   seta <name> "<latched value>"   one per archived dvar, case-insensitive name order
//   the console channel filter lines (none yet: the console writes them to a
//   file handle, and this file is written whole)
// Defaults file: CONFIG_FILE_HEADER, then set <name> "<reset value>" for every
// dvar that is neither read-only, cheat-protected nor external.
// Inside a value, '"' is written as \" (the tokeniser reads it back as a
// quote) and line breaks as blanks, so a value always stays one argument of
// one line. A value ending in a backslash is left without its closing quote
// (the pair backslash-quote would read as a quote character; an open quote
// runs to the line's end). A line longer than the command reader takes is not
// written: its cut tail would run as commands of its own.

// The path of the configuration: the active profile's "config_mp.cfg", or
// without a profile (a dedicated server has none) "config_mp.cfg" itself, so
// that a server's archived settings survive a restart too.
static bool Config_ProfileConfigPath(char *path, int size)
{
    if (!Com_HasPlayerProfile())
    {
        I_strncpyz(path, size, "config_mp.cfg");
        return true;
    }
    return Com_FormatProfilePath(path, size, "config_mp.cfg") < size;
}

// The whole file is built in memory and handed to the file system in one
// write, which goes to a file beside the final name and is renamed over it
// only when every byte was written: a failed write keeps the old file.
struct ConfigWriter
{
    std::string text;
};

// keyword name "value"\n, with the value escaped as described above.
static void ConfigWriter_PutSetLine(ConfigWriter *writer, const char *keyword, const char *name, const char *value)
{
    std::string line = keyword;
    line += ' ';
    line += name;
    line += " \"";
    for (const char *s = value; *s; ++s)
    {
        if (*s == '"')
            line += '\\';
        line += (*s == '\n' || *s == '\r') ? ' ' : *s;
    }
    if (line.back() != '\\')
        line += '"';
    if (static_cast<int>(line.size()) > CMD_MAX_LINE - 1)
    {
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "dvar '%s' not written: its line is longer than %i characters\n", name,
                         CMD_MAX_LINE - 1);
        return;
    }
    writer->text += line;
    writer->text += '\n';
}

static void Dvar_WriteArchivedOne(const Dvar *dvar, void *context)
{
    // A name that is not a plain identifier could not be read back as one
    // argument; such names only come from outside and are never archived by code.
    if (!(dvar->flags & DVAR_ARCHIVE) || !Dvar_NameIsValid(dvar->name) || !*dvar->name)
        return;
    ConfigWriter_PutSetLine(static_cast<ConfigWriter *>(context), "seta", dvar->name,
                            Dvar_FormatValue(dvar, dvar->latched));
}

static void Dvar_WriteDefaultOne(const Dvar *dvar, void *context)
{
    if ((dvar->flags & (DVAR_READONLY | DVAR_CHEAT | DVAR_EXTERNAL)) || !Dvar_NameIsValid(dvar->name) ||
        !*dvar->name)
        return;
    ConfigWriter_PutSetLine(static_cast<ConfigWriter *>(context), "set", dvar->name,
                            Dvar_FormatValue(dvar, dvar->reset));
}

// Size of the key bindings' part of the configuration.
constexpr int CONFIG_BINDINGS_SIZE = 8192;

bool Com_SaveConfigFile(const char *path, int localClientNum)
{
    ConfigWriter writer;
    writer.text = CONFIG_FILE_HEADER "\n" "unbindall\n";
    static char bindings[CONFIG_BINDINGS_SIZE];
    bindings[0] = 0;
    Key_WriteBindingsToBuffer(localClientNum, bindings, sizeof(bindings));
    bindings[sizeof(bindings) - 1] = 0;
    writer.text += bindings;
    Dvar_VisitAll(Dvar_WriteArchivedOne, &writer);
    if (!FS_WritePlayersFile(path, writer.text.data(), static_cast<int>(writer.text.size())))
    {
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "Couldn't write %s.\n", path);
        return false;
    }
    return true;
}

bool Com_SaveDefaultsFile(const char *path)
{
    ConfigWriter writer;
    writer.text = CONFIG_FILE_HEADER "\n";
    Dvar_VisitAll(Dvar_WriteDefaultOne, &writer);
    if (!FS_WriteWholeFile(path, writer.text.data(), static_cast<int>(writer.text.size())))
    {
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "Couldn't write %s.\n", path);
        return false;
    }
    return true;
}

void Com_SaveConfigIfChanged()
{
    if (!Com_StartupComplete() || !(dvarChangedFlags & DVAR_ARCHIVE))
        return;
    dvarChangedFlags &= ~static_cast<uint32_t>(DVAR_ARCHIVE);
    char path[64];
    if (!Config_ProfileConfigPath(path, sizeof(path)))
        return;
    Com_SaveConfigFile(path, 0);
}

// "writeconfig <name>" / "writedefaults <name>": the name cut to 63
// characters, ".cfg" added when it has no extension.
static bool Com_ConfigCommandName(const char *usage, char *name)
{
    if (Cmd_Argc() != 2)
    {
        Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "%s", usage);
        return false;
    }
    I_strncpyz(name, MAX_QPATH, Cmd_GetArg(1));
    if (!*Path_ExtensionStart(name))
        I_strncat(name, MAX_QPATH, ".cfg");
    Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "Writing %s.\n", name);
    return true;
}

void Com_WriteConfigCommand()
{
    char name[MAX_QPATH];
    if (Com_ConfigCommandName("Usage: writeconfig <filename>\n", name))
        Com_SaveConfigFile(name, 0);
}

void Com_WriteDefaultsCommand()
{
    char name[MAX_QPATH];
    if (Com_ConfigCommandName("Usage: writedefaults <filename>\n", name))
        Com_SaveDefaultsFile(name);
}
