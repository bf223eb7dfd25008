// The process entry: the command line joined from the arguments, the
// single-instance lock, the texts of the system message boxes, the hardware
// detection, the common start-up and the endless frame loop; also the platform
// start-up that the common start-up calls.
#include "win32/sys_main.h"

#include "database/localize.h"
#include "script/scr_string.h"
#include "universal/cmd.h"
#include "universal/com_main.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"
#include "universal/physicalmemory.h"
#include "universal/threads.h"
#include "win32/sys_clock.h"
#include "win32/sys_console.h"
#include "win32/sys_critsect.h"
#include "win32/sys_net.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/utsname.h>
#include <unistd.h>

// Longest program path read for the lock file's name.
constexpr int SYS_MAX_PROGRAM_PATH = 1024;
// The working directory printed after start-up.
constexpr int SYS_MAX_WORKING_DIRECTORY = 256;
// The lock file name: "__" and the program's base name.
constexpr int SYS_LOCK_FILE_NAME_SIZE = 256;

static char s_commandLine[SYS_MAX_COMMAND_LINE];

// The lock file: its name, and the descriptor that holds the flock while this
// process runs (-1 when none is held).
static char s_lockFileName[SYS_LOCK_FILE_NAME_SIZE];
static int s_lockFd = -1;
static bool s_safeModeChoice;

// "localization.txt": the whole file, and where its key/value text begins
// (null when no texts are loaded).
static char s_systemTextBuffer[SYS_SYSTEM_TEXT_SIZE];
static const char *s_systemTexts;
static int s_systemLanguage = -1;

static CommandRecord s_inRestartCommand;
static CommandRecord s_netRestartCommand;

// ---------------------------------------------------------------------------
// The command line

void Sys_BuildCommandLine(int argc, char **argv, char *out, int size)
{
    if (size <= 0)
        return;
    int pos = 0;
    out[0] = 0;
    for (int i = 1; i < argc && pos < size - 1; i++)
    {
        const char *arg = argv[i];
        bool quote = strpbrk(arg, " \t") != nullptr;
        if (i > 1)
            out[pos++] = ' ';
        if (quote && pos < size - 1)
            out[pos++] = '"';
        for (const char *c = arg; *c && pos < size - 1; c++)
            out[pos++] = *c;
        if (quote && pos < size - 1)
            out[pos++] = '"';
    }
    out[pos < size ? pos : size - 1] = 0;
}

bool Sys_CommandLineAllowsDupe(const char *commandLine)
{
    static const char word[] = "allowdupe";
    if (I_CompareNoCaseN(commandLine, word, sizeof(word) - 1) != 0)
        return false;
    return static_cast<signed char>(commandLine[sizeof(word) - 1]) <= 32;
}

const char *Sys_CommandLine()
{
    return s_commandLine;
}

// True when a "set"/"seta" line of the command line gives "dedicated" a value
// other than 0. Read before the dvar exists: it decides whether boxes may open
// at all (a dedicated server never opens a window).
static bool Sys_CommandLineRequestsDedicated(const char *commandLine)
{
    const char *line = commandLine;
    while (line)
    {
        char words[3][64] = {};
        const char *c = line;
        for (int w = 0; w < 3; w++)
        {
            while (*c == ' ' || *c == '\t' || *c == '"')
                c++;
            int n = 0;
            while (*c && *c != ' ' && *c != '\t' && *c != '"' && *c != '+' && *c != '\n')
            {
                if (n < 63)
                    words[w][n++] = *c;
                c++;
            }
        }
        if ((!I_CompareNoCase(words[0], "set") || !I_CompareNoCase(words[0], "seta")) &&
            !I_CompareNoCase(words[1], "dedicated") && words[2][0] && strcmp(words[2], "0") != 0)
            return true;
        line = strpbrk(line, "+\n");
        if (line)
            line++;
    }
    return false;
}

// ---------------------------------------------------------------------------
// The single-instance lock
//
// Stored format of the lock file: 4 bytes, the owning process id as a
// little-endian 32-bit integer. While the owner runs it also holds an
// exclusive flock on the file: a lock that cannot be taken means another copy
// runs; a 4-byte file whose lock is free was left by a run that did not quit.

void Sys_SetLockFileName(const char *programPath)
{
    s_lockFileName[0] = 0;
    if (!programPath || !programPath[0])
        return;
    const char *base = programPath;
    for (const char *c = programPath; *c; c++)
    {
        if (*c == '/' || *c == '\\' || *c == ':')
            base = c + 1;
    }
    char name[SYS_LOCK_FILE_NAME_SIZE - 2]; // room for the "__" in front
    I_strncpyz(name, sizeof(name), base);
    char *dot = strchr(name, '.');
    if (dot)
        *dot = 0;
    if (!name[0])
        return;
    snprintf(s_lockFileName, sizeof(s_lockFileName), "__%s", name);
}

const char *Sys_LockFileName()
{
    return s_lockFileName;
}

bool Sys_SafeModeChoice()
{
    return s_safeModeChoice;
}

bool Sys_CheckSingleInstance()
{
    if (!s_lockFileName[0])
        return true;

    int fd = open(s_lockFileName, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        Sys_DiskFullExit();
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
    {
        // Held by a running copy of this program in this folder.
        close(fd);
        return false;
    }
    // Any other failure is a file system that cannot lock: run without the
    // lock's protection rather than refuse every start.

    uint8_t stored[4];
    ssize_t got = pread(fd, stored, sizeof(stored), 0);
    if (got == static_cast<ssize_t>(sizeof(stored)))
    {
        SysBoxAnswer answer = Sys_AskQuestion(SYS_BOX_WARNING, Sys_SystemText("WIN_IMPROPER_QUIT_TITLE"),
                                              Sys_SystemText("WIN_IMPROPER_QUIT_BODY"), true, SYS_ANSWER_NO);
        if (answer == SYS_ANSWER_CANCEL)
        {
            close(fd);
            return false;
        }
        if (answer == SYS_ANSWER_YES)
            s_safeModeChoice = true;
    }

    uint32_t pid = static_cast<uint32_t>(getpid());
    uint8_t bytes[4] = {static_cast<uint8_t>(pid), static_cast<uint8_t>(pid >> 8), static_cast<uint8_t>(pid >> 16),
                        static_cast<uint8_t>(pid >> 24)};
    if (ftruncate(fd, 0) != 0 || pwrite(fd, bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes)))
    {
        close(fd);
        Sys_DiskFullExit();
    }
    s_lockFd = fd;
    return true;
}

void Sys_DeleteLockFile()
{
    if (s_lockFd < 0)
        return;
    // Removed while still locked, so that no other start sees a stale file.
    unlink(s_lockFileName);
    close(s_lockFd);
    s_lockFd = -1;
}

// ---------------------------------------------------------------------------
// System texts
//
// "localization.txt": the first line names the language; the rest is a
// sequence of tokens taken in pairs, key then value. Tokens are separated by
// blanks and line ends ('\r' included); a token in double quotes may hold
// blanks; "//" comments run to the end of the line.

void Sys_ForgetSystemTexts()
{
    s_systemTexts = nullptr;
    s_systemLanguage = -1;
}

void Sys_LoadSystemTextsFrom(const char *path)
{
    Sys_ForgetSystemTexts();
    FILE *file = fopen(path, "rb");
    if (!file)
        return;
    size_t length = fread(s_systemTextBuffer, 1, sizeof(s_systemTextBuffer) - 1, file);
    fclose(file);
    s_systemTextBuffer[length] = 0;
    if (length == 0)
        return;
    char *newline = strchr(s_systemTextBuffer, '\n');
    if (!newline)
        return;
    *newline = 0;
    if (newline > s_systemTextBuffer && newline[-1] == '\r')
        newline[-1] = 0;
    // The language line names one of the installation's languages; the
    // texts are used whatever it says.
    s_systemLanguage = Loc_LanguageIndexForName(s_systemTextBuffer);
    s_systemTexts = newline + 1;
}

void Sys_LoadSystemTexts()
{
    Sys_LoadSystemTextsFrom("localization.txt");
}

// Reads the next token at *cursor into out (size bytes); false at the end.
static bool Sys_ReadSystemTextToken(const char **cursor, char *out, int size)
{
    const char *c = *cursor;
    for (;;)
    {
        while (*c && static_cast<unsigned char>(*c) <= ' ')
            c++;
        if (c[0] == '/' && c[1] == '/')
        {
            while (*c && *c != '\n')
                c++;
            continue;
        }
        break;
    }
    if (!*c)
    {
        *cursor = c;
        out[0] = 0;
        return false;
    }
    int n = 0;
    if (*c == '"')
    {
        c++;
        while (*c && *c != '"')
        {
            if (n < size - 1)
                out[n++] = *c;
            c++;
        }
        if (*c == '"')
            c++;
    }
    else
    {
        while (static_cast<unsigned char>(*c) > ' ')
        {
            if (n < size - 1)
                out[n++] = *c;
            c++;
        }
    }
    out[n] = 0;
    *cursor = c;
    return true;
}

const char *Sys_SystemText(const char *key)
{
    if (s_systemTexts)
    {
        const char *cursor = s_systemTexts;
        char name[SYS_SYSTEM_TEXT_SIZE];
        char value[SYS_SYSTEM_TEXT_SIZE];
        for (;;)
        {
            if (!Sys_ReadSystemTextToken(&cursor, name, sizeof(name)) || !name[0])
                break;
            if (!Sys_ReadSystemTextToken(&cursor, value, sizeof(value)) || !value[0])
                break;
            // A value longer than the short-lived copy holds is cut to it:
            // the boxes that read these texts run where an error cannot be
            // raised (before start-up, inside the exits).
            if (!strcmp(name, key))
                return va("%.*s", VA_BUFFER_SIZE - 1, value);
        }
    }
    return va("%s", key);
}

// ---------------------------------------------------------------------------
// Platform start-up

static void IN_Restart_f()
{
    IN_Shutdown();
    IN_Init();
}

static void NET_Restart_f()
{
    NET_Restart();
}

void Sys_InitPlatform()
{
    Cmd_AddCommand("in_restart", IN_Restart_f, &s_inRestartCommand);
    Cmd_AddCommand("net_restart", NET_Restart_f, &s_netRestartCommand);

    utsname system;
    if (uname(&system) != 0)
        Sys_FatalExit("Couldn't get OS info");

    Com_PrintChannel(CON_CHANNEL_SYSTEM, "CPU vendor is \"%s\"\n", sys_info.cpuVendor);
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "CPU name is \"%s\"\n", sys_info.cpuName);
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "%i logical CPU%s reported\n", sys_info.logicalCpuCount,
                     sys_info.logicalCpuCount == 1 ? "" : "s");
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "%i physical CPU%s detected\n", sys_info.physicalCpuCount,
                     sys_info.physicalCpuCount == 1 ? "" : "s");
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "Measured CPU speed is %.2lf GHz\n", sys_info.cpuGHz);
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "Total CPU performance is estimated as %.2lf GHz\n", sys_info.configureGHz);
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "System memory is %i MB (capped at 1 GB)\n", sys_info.sysMB);
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "Video card is \"%s\"\n", sys_info.gpuDescription);
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "Streaming SIMD Extensions (SSE) %ssupported\n",
                     sys_info.hasSSE ? "" : "not ");
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "\n");

    IN_Init();
}

// ---------------------------------------------------------------------------
// Entry

static void Sys_InstallSignalHandlers()
{
    // A write to a closed pipe or socket reports an error instead of ending
    // the process.
    signal(SIGPIPE, SIG_IGN);
    struct sigaction action = {};
    action.sa_handler = Sys_ConsoleSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

// The program's own path, for the lock file's name.
static void Sys_ProgramPath(const char *argv0, char *out, int size)
{
    ssize_t length = readlink("/proc/self/exe", out, static_cast<size_t>(size - 1));
    if (length > 0)
    {
        out[length] = 0;
        return;
    }
    I_strncpyz(out, size, argv0 ? argv0 : "");
}

int Sys_Main(int argc, char **argv)
{
    Sys_InstallSignalHandlers();
    Sys_InitCriticalSections();
    Sys_InitMainThread();

    Sys_BuildCommandLine(argc, argv, s_commandLine, sizeof(s_commandLine));
    Sys_SetHeadless(Sys_CommandLineRequestsDedicated(s_commandLine));
    Sys_CreateConsole();

    Sys_LoadSystemTexts();

    // "allowdupe" only skips the lock; it is not a command, so it is taken off
    // the line the common start-up runs.
    const char *startLine = s_commandLine;
    if (Sys_CommandLineAllowsDupe(s_commandLine))
    {
        startLine += strlen("allowdupe");
        while (*startLine == ' ' || *startLine == '\t')
            startLine++;
    }
    else
    {
        char programPath[SYS_MAX_PROGRAM_PATH];
        Sys_ProgramPath(argc > 0 ? argv[0] : nullptr, programPath, sizeof(programPath));
        Sys_SetLockFileName(programPath);
        if (!Sys_CheckSingleInstance())
        {
            Sys_ForgetSystemTexts();
            return 0;
        }
    }

    PMem_Init();
    // Dvar texts and external dvar names are script strings: the table must be
    // up before the first dvar exists, and is never set up again after that
    // (a second set-up would free every string already held).
    Scr_InitStrings();
    Dvar_Init();
    Sys_DetectHardware();

    Sys_ResetClockBase();
    Com_GuardedInit(startLine);

    if (!Com_IsDedicated())
        Cbuf_AddText(0, "readStats\n");

    char cwd[SYS_MAX_WORKING_DIRECTORY];
    if (!getcwd(cwd, sizeof(cwd)))
        cwd[0] = 0;
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "Working directory: %s\n", cwd);

    for (;;)
    {
        if (Com_IsDedicated())
            Sys_SleepMsec(5);
        Com_GuardedFrame();
    }
}
