// Hardware auto-configuration: reads "configure_mp.csv", picks the CPU row by
// power and memory and the GPU row by the adapter's description, runs
// "configure_mp.cfg" and sets the rows' dvars with the archive flag.
//
// The table (comma-separated, read whole; empty lines and lines whose first
// field begins with '#' are skipped):
//
//   cpu ghz,sys mb,<dvar>,<dvar>...      CPU header: at most 64 dvar names
//   <ghz>,<mb>,<value>,<value>...        the highest GHz (then MB) row not
//   ...                                  above the machine's figures wins
//   gpu,<dvar>,<dvar>...                 GPU header
//   <pattern>,<value>,<value>...         the first matching pattern wins
//
// The shipped table ends each section with a row that matches every machine
// (0 GHz 128 MB, and the pattern "*"). A bad row is reported with its line
// and skipped; a bad header leaves its section unapplied, so the settings of
// the last good configuration stay as they are.
#include "universal/com_autoconfig.h"

#include "database/fs.h"
#include "universal/cmd.h"
#include "universal/com_error.h"
#include "universal/com_main.h"
#include "universal/com_parse.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"
#include "win32/sys_main.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>

static const char CONFIG_TABLE_NAME[] = "configure_mp.csv";

// Matching figures: a machine slightly below a row's figures still takes it.
constexpr double CONFIG_GHZ_SLACK = 1.02;
constexpr int CONFIG_MIN_MB = 128;
constexpr int CONFIG_MB_SLACK = 8;

// A field as read: cut to the parser's token size.
constexpr int CONFIG_FIELD_SIZE = MAX_TOKEN_CHARS;
// A GPU pattern with its two '*' and terminator.
constexpr int CONFIG_PATTERN_SIZE = CONFIG_MAX_GPU_PATTERN_CHARS + 3;

struct ConfigColumns
{
    int count;
    char names[CONFIG_MAX_DVARS][CONFIG_MAX_FIELD_CHARS + 1];
};

struct ConfigValues
{
    char values[CONFIG_MAX_DVARS][CONFIG_MAX_FIELD_CHARS + 1];
};

struct ConfigReader
{
    const char *p; // null at the end of the text
    int line;      // 1-based line of p
};

// ---------------------------------------------------------------------------
// Reports

static void Config_Report(const ConfigReader *reader, const char *fmt, ...) PRINTF_LIKE(2, 3);

static void Config_Report(const ConfigReader *reader, const char *fmt, ...)
{
    char text[1024];
    va_list args;
    va_start(args, fmt);
    I_FormatToBufferV(text, sizeof(text), fmt, args);
    va_end(args);
    Com_PrintErrorChannel(CON_CHANNEL_SYSTEM, "%s, line %i: %s\n", CONFIG_TABLE_NAME, reader->line, text);
}

// ---------------------------------------------------------------------------
// Fields and lines

static bool Config_AtLineEnd(const char *p)
{
    return !p || !*p || *p == '\n' || (*p == '\r' && p[1] == '\n');
}

// The next field of the current line, blanks around it removed; false at the
// end of the line (the reader stays before the line break).
static bool Config_ReadField(ConfigReader *reader, char *out)
{
    if (Config_AtLineEnd(reader->p))
        return false;
    const char *token = Com_ReadTokenOnLine(&reader->p);
    while (*token == ' ' || *token == '\t')
        token++;
    I_strncpyz(out, CONFIG_FIELD_SIZE, token);
    size_t length = strlen(out);
    while (length && (out[length - 1] == ' ' || out[length - 1] == '\t'))
        out[--length] = 0;
    return true;
}

static void Config_NextLine(ConfigReader *reader)
{
    if (!reader->p)
        return;
    while (*reader->p && *reader->p != '\n')
        reader->p++;
    if (*reader->p == '\n')
    {
        reader->p++;
        reader->line++;
    }
    if (!*reader->p)
        reader->p = nullptr;
}

// Moves to the next line that carries data and reads its first field;
// lineStart lets the caller push the line back. False at the end of the text.
static bool Config_NextDataLine(ConfigReader *reader, char *first, const char **lineStart)
{
    while (reader->p && *reader->p)
    {
        *lineStart = reader->p;
        if (!Config_ReadField(reader, first) || first[0] == '#' || (!first[0] && Config_AtLineEnd(reader->p)))
        {
            Config_NextLine(reader);
            continue;
        }
        return true;
    }
    reader->p = nullptr;
    return false;
}

static bool Config_ParseNumber(const char *field, double *out)
{
    const char *end = nullptr;
    *out = I_strtod(field, &end);
    return end && end != field && !*end && std::isfinite(*out);
}

static bool Config_ParseInt(const char *field, int *out)
{
    const char *end = nullptr;
    long long value = I_strtoll(field, &end, 10);
    if (!end || end == field || *end || value < INT32_MIN || value > INT32_MAX)
        return false;
    *out = static_cast<int>(value);
    return true;
}

// ---------------------------------------------------------------------------
// Headers and values

// The dvar names on the rest of the header line.
static bool Com_ReadConfigDvarNames(ConfigReader *reader, ConfigColumns *columns)
{
    columns->count = 0;
    char field[CONFIG_FIELD_SIZE];
    while (Config_ReadField(reader, field))
    {
        if (!field[0] && Config_AtLineEnd(reader->p))
            break; // a trailing comma
        if (strlen(field) > CONFIG_MAX_FIELD_CHARS)
        {
            Config_Report(reader, "dvar name \"%s\" longer than %i", field, CONFIG_MAX_FIELD_CHARS);
            return false;
        }
        if (!field[0] || !Dvar_NameIsValid(field))
        {
            Config_Report(reader, "dvar name \"%s\" is not a valid dvar name", field);
            return false;
        }
        if (columns->count == CONFIG_MAX_DVARS)
        {
            Config_Report(reader, "more than %i dvars", CONFIG_MAX_DVARS);
            return false;
        }
        I_strncpyz(columns->names[columns->count++], CONFIG_MAX_FIELD_CHARS + 1, field);
    }
    return true;
}

// Exactly count values on the rest of the line, into values (or dropped).
static bool Com_ReadConfigDvarValues(ConfigReader *reader, int count, ConfigValues *values)
{
    char field[CONFIG_FIELD_SIZE];
    for (int column = 0; column < count; column++)
    {
        if (!Config_ReadField(reader, field) || !field[0])
        {
            Config_Report(reader, "missing entry in dvar value column %i", column + 1);
            return false;
        }
        if (strlen(field) > CONFIG_MAX_FIELD_CHARS)
        {
            Config_Report(reader, "entry '%s' in dvar value column %i is longer than %i", field, column + 1,
                          CONFIG_MAX_FIELD_CHARS);
            return false;
        }
        if (values)
            I_strncpyz(values->values[column], CONFIG_MAX_FIELD_CHARS + 1, field);
    }
    while (Config_ReadField(reader, field))
    {
        if (field[0])
        {
            Config_Report(reader, "extra dvar value column(s): value = %s", field);
            return false;
        }
    }
    return true;
}

static void Com_ApplyConfigDvars(const ConfigColumns *columns, const ConfigValues *values)
{
    for (int i = 0; i < columns->count; i++)
    {
        Dvar_AssignTextByName(columns->names[i], values->values[i], DVAR_SOURCE_CONSOLE);
        if (Dvar *dvar = Dvar_LookupByName(columns->names[i]))
            dvar->flags |= DVAR_ARCHIVE;
    }
    dvarChangedFlags |= DVAR_ARCHIVE;
}

// ---------------------------------------------------------------------------
// The CPU section

// Moves the reader to the "gpu" header line (or the end).
static void Config_SkipToGpuSection(ConfigReader *reader)
{
    char first[CONFIG_FIELD_SIZE];
    const char *lineStart = nullptr;
    while (Config_NextDataLine(reader, first, &lineStart))
    {
        if (!I_CompareNoCase(first, "gpu"))
        {
            reader->p = lineStart;
            return;
        }
        Config_NextLine(reader);
    }
}

static bool Com_ApplyCpuConfiguration(int localClientNum, ConfigReader *reader, double ghz, int mb)
{
    char first[CONFIG_FIELD_SIZE];
    char second[CONFIG_FIELD_SIZE];
    const char *lineStart = nullptr;
    if (!Config_NextDataLine(reader, first, &lineStart))
    {
        Com_PrintErrorChannel(CON_CHANNEL_SYSTEM, "%s: the CPU section is missing\n", CONFIG_TABLE_NAME);
        return false;
    }
    if (I_CompareNoCase(first, "cpu ghz"))
    {
        Config_Report(reader, "\"cpu ghz\" should be the first column");
        reader->p = lineStart;
        Config_SkipToGpuSection(reader);
        return false;
    }
    if (!Config_ReadField(reader, second) || I_CompareNoCase(second, "sys mb"))
    {
        Config_Report(reader, "\"sys mb\" should be the second column");
        // The search for the GPU header starts at the next line: the rest
        // of a broken header line holds names, never the "gpu" header.
        Config_NextLine(reader);
        Config_SkipToGpuSection(reader);
        return false;
    }
    static ConfigColumns columns;
    if (!Com_ReadConfigDvarNames(reader, &columns))
    {
        Config_NextLine(reader);
        Config_SkipToGpuSection(reader);
        return false;
    }
    Config_NextLine(reader);

    static ConfigValues best, row;
    double bestGhz = -1;
    int bestMb = 0;
    bool chosen = false;
    while (Config_NextDataLine(reader, first, &lineStart))
    {
        if (!I_CompareNoCase(first, "gpu"))
        {
            reader->p = lineStart;
            break;
        }
        double rowGhz = 0;
        int rowMb = 0;
        if (!Config_ParseNumber(first, &rowGhz))
            Config_Report(reader, "cpu ghz \"%s\" is not a number", first);
        else if (rowGhz < 0)
            Config_Report(reader, "cpu ghz %g not allowed to be less than 0", rowGhz);
        else if (!Config_ReadField(reader, second) || !Config_ParseInt(second, &rowMb))
            Config_Report(reader, "sys mb \"%s\" is not a number", second);
        else if (rowMb < CONFIG_MIN_MB)
            Config_Report(reader, "sys mb %i not allowed to be less than %i", rowMb, CONFIG_MIN_MB);
        else if (Com_ReadConfigDvarValues(reader, columns.count, &row) && rowGhz <= ghz && rowMb <= mb &&
                 (rowGhz > bestGhz || (rowGhz == bestGhz && rowMb > bestMb)))
        {
            bestGhz = rowGhz;
            bestMb = rowMb;
            best = row;
            chosen = true;
        }
        Config_NextLine(reader);
    }

    if (!chosen)
    {
        Com_PrintWarningChannel(CON_CHANNEL_SYSTEM,
                                "WARNING: %s: no CPU configuration fits %.0f GHz %i MB; those settings stay as they are\n",
                                CONFIG_TABLE_NAME, sys_info.configureGHz, sys_info.sysMB);
        return false;
    }
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "%s: using CPU configuration %.0f GHz %i MB\n", CONFIG_TABLE_NAME, bestGhz,
                     bestMb);
    Cbuf_AddText(localClientNum, "exec configure_mp.cfg\n");
    Cbuf_SetClientBufferRunning(localClientNum, true);
    Cbuf_RunClientBuffer(localClientNum);
    Cbuf_SetClientBufferRunning(localClientNum, false);
    Cbuf_RunServerBuffer();
    Com_ApplyConfigDvars(&columns, &best);
    return true;
}

// ---------------------------------------------------------------------------
// The GPU section

// White-space runs become one space; returns the length (cut to size - 1).
static int Config_CollapseWhiteSpace(const char *field, char *out, int size)
{
    int length = 0;
    bool inSpace = false;
    for (const char *c = field; *c && length < size - 1; c++)
    {
        const bool space = *c == ' ' || *c == '\t' || *c == '\r' || *c == '\n';
        if (space && inSpace)
            continue;
        out[length++] = space ? ' ' : *c;
        inSpace = space;
    }
    out[length] = 0;
    return length;
}

static bool Config_IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

static char Config_Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool Com_MatchGpuPattern(const char *pattern, const char *text)
{
    // Row i of the table: which prefixes of text the first i pattern
    // characters match. Linear in the pattern times the text, whatever the
    // number of '*'.
    const int n = static_cast<int>(strlen(text));
    static thread_local bool rows[2][SYS_GPU_DESCRIPTION_SIZE + 1];
    if (n > SYS_GPU_DESCRIPTION_SIZE)
        return false;
    bool *previous = rows[0];
    bool *current = rows[1];
    previous[0] = true;
    for (int j = 1; j <= n; j++)
        previous[j] = false;
    for (const char *p = pattern; *p; p++)
    {
        const char c = *p;
        bool anyRun = false; // some shorter prefix matched and a run may start after it
        for (int j = 0; j <= n; j++)
        {
            bool match = false;
            if (c == '*')
                match = previous[j] || (j > 0 && current[j - 1]);
            else if (c == '?')
                match = j > 0 && previous[j - 1];
            else if (c == ' ')
            {
                // A non-empty run must not start with a digit; the empty run
                // only stands before a digit or at the end of the text.
                if (j > 0 && previous[j - 1] && !Config_IsDigit(text[j - 1]))
                    anyRun = true;
                match = anyRun || (previous[j] && (j == n || Config_IsDigit(text[j])));
            }
            else
                match = j > 0 && previous[j - 1] && Config_Lower(c) == Config_Lower(text[j - 1]);
            current[j] = match;
        }
        bool *swap = previous;
        previous = current;
        current = swap;
    }
    return previous[n];
}

bool Com_GpuNameMatches(const char *field, const char *description)
{
    char collapsed[CONFIG_FIELD_SIZE];
    const int length = Config_CollapseWhiteSpace(field, collapsed, sizeof(collapsed));
    if (length >= CONFIG_MAX_GPU_PATTERN_CHARS)
        return false;
    char pattern[CONFIG_PATTERN_SIZE];
    I_FormatToBuffer(pattern, sizeof(pattern), "*%s%s", collapsed, length && collapsed[length - 1] == '*' ? "" : "*");
    return Com_MatchGpuPattern(pattern, description ? description : "");
}

static bool Com_ApplyGpuConfiguration(ConfigReader *reader, const char *description)
{
    char first[CONFIG_FIELD_SIZE];
    const char *lineStart = nullptr;
    if (!Config_NextDataLine(reader, first, &lineStart) || I_CompareNoCase(first, "gpu"))
    {
        if (reader->p)
            Config_Report(reader, "\"gpu\" should begin the GPU section");
        else
            Com_PrintErrorChannel(CON_CHANNEL_SYSTEM, "%s: the GPU section is missing\n", CONFIG_TABLE_NAME);
        return false;
    }
    static ConfigColumns columns;
    if (!Com_ReadConfigDvarNames(reader, &columns))
        return false;
    Config_NextLine(reader);

    static ConfigValues values;
    bool matched = false;
    while (Config_NextDataLine(reader, first, &lineStart))
    {
        char collapsed[CONFIG_FIELD_SIZE];
        if (Config_CollapseWhiteSpace(first, collapsed, sizeof(collapsed)) >= CONFIG_MAX_GPU_PATTERN_CHARS)
            Config_Report(reader, "\"find\" string is too long");
        else if (!matched && Com_GpuNameMatches(first, description))
        {
            if (Com_ReadConfigDvarValues(reader, columns.count, &values))
            {
                Com_PrintChannel(CON_CHANNEL_SYSTEM, "%s: using GPU configuration \"%s\"\n", CONFIG_TABLE_NAME, first);
                Com_ApplyConfigDvars(&columns, &values);
                matched = true;
            }
        }
        else
            Com_ReadConfigDvarValues(reader, columns.count, nullptr);
        Config_NextLine(reader);
    }
    if (!matched)
        Com_PrintWarningChannel(CON_CHANNEL_SYSTEM,
                                "WARNING: %s: no GPU configuration matches \"%s\"; those settings stay as they are\n",
                                CONFIG_TABLE_NAME, description);
    return matched;
}

// ---------------------------------------------------------------------------
// Runs

int Com_ConfigChecksum(const char *text, int length)
{
    uint32_t h = 0;
    for (int i = 0; i < length; i++)
        h = h * 31337u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(text[i])));
    return static_cast<int>((h & 0x0FFFFFFFu) + 1);
}

// The table file and the parse session of one run; both are released however
// the run ends (the configuration it executes may raise an error).
struct ConfigRun
{
    void *file = nullptr;
    bool session = false;

    ~ConfigRun()
    {
        if (session)
            Com_EndParseSession();
        if (file)
            FS_ReleaseFileBuffer(file);
    }
};

// The adapter description the GPU rows are matched against: the renderer's
// name of the device; a dedicated server has none and takes the catch-all row.
static const char *Com_ConfigGpuDescription()
{
    return Com_IsDedicated() ? "" : sys_info.gpuDescription;
}

bool Com_AutoConfigure(int localClientNum, bool restartSound)
{
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "========= autoconfigure\n");
    const double ghz = sys_info.configureGHz * CONFIG_GHZ_SLACK;
    const int mb = sys_info.sysMB < CONFIG_MIN_MB ? CONFIG_MIN_MB : sys_info.sysMB + CONFIG_MB_SLACK;

    ConfigRun run;
    const int length = FS_ReadFile(CONFIG_TABLE_NAME, &run.file);
    if (length < 0 || !run.file)
    {
        run.file = nullptr;
        Com_Error(ERR_FATAL, "EXE_ERR_NOT_FOUND\x15%s", CONFIG_TABLE_NAME);
        return false;
    }
    Com_BeginParseSession(CONFIG_TABLE_NAME);
    run.session = true;
    Com_ParseSetCommaSeparated();

    ConfigReader reader = {static_cast<const char *>(run.file), 1};
    if (!length)
        reader.p = nullptr;
    const bool cpu = Com_ApplyCpuConfiguration(localClientNum, &reader, ghz, mb);
    const bool gpu = Com_ApplyGpuConfiguration(&reader, Com_ConfigGpuDescription());

    Sys_StoreHardwareConfig(Com_ConfigChecksum(static_cast<const char *>(run.file), length));
    if (restartSound && Dvar_HasLatchedChanges())
        Cbuf_AddText(localClientNum, "snd_restart\n");
    return cpu && gpu;
}

void Com_SetRecommendedSettings(int localClientNum)
{
    Com_AutoConfigure(localClientNum, true);
}

bool Com_ConfigTableChanged(int)
{
    void *file = nullptr;
    const int length = FS_ReadFile(CONFIG_TABLE_NAME, &file);
    if (length < 0 || !file)
        return false;
    const int checksum = Com_ConfigChecksum(static_cast<const char *>(file), length);
    FS_ReleaseFileBuffer(file);

    Sys_DeclareHardwareDvars();
    Dvar *stored = Dvar_LookupByName("sys_configSum");
    const int storedSum = stored ? stored->current.integer : 0;
    bool rerun = false;
    if (storedSum != 0 && storedSum != checksum)
        rerun = Sys_AskConfigurationUpdate();
    if (stored && storedSum != checksum)
        Dvar_AssignInt(stored, checksum);
    return rerun;
}
