// Start-up and the common frame: the order in which every subsystem comes up,
// the paced frame the platform loop calls for ever, the event loop, the
// command line and "quit".
#include "universal/com_main.h"

#include "animation/xanim.h"
#include "client/client.h"
#include "database/db_zone.h"
#include "database/fs.h"
#include "database/localize.h"
#include "menus/ui.h"
#include "physics/phys.h"
#include "renderer/device/r_device.h"
#include "script/scr_string.h"
#include "script/scr_vm.h"
#include "server/server.h"
#include "server_game/g_main.h"
#include "sound/snd.h"
#include "universal/cmd.h"
#include "universal/com_constcs.h"
#include "universal/com_error.h"
#include "universal/com_math.h"
#include "universal/com_memory.h"
#include "universal/com_print.h"
#include "universal/com_profile.h"
#include "universal/com_string.h"
#include "universal/dvar.h"
#include "universal/msg.h"
#include "universal/net_chan.h"
#include "universal/physicalmemory.h"
#include "universal/threads.h"
#include "universal/worker_cmds.h"
#include "win32/sys_clock.h"
#include "win32/sys_critsect.h"
#include "win32/sys_events.h"
#include "win32/sys_main.h"
#include "win32/sys_net.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <x86intrin.h>

// ---------------------------------------------------------------------------
// State

// The command line: the text (split in place) and its lines.
static char s_commandLineText[SYS_MAX_COMMAND_LINE];
static char *s_commandLines[COM_MAX_COMMAND_LINE_LINES];
static int s_commandLineCount;

// The frame clock.
static int s_frameStartTime;
static int s_frameClock;
static float s_frameTimeScale = 1.0f;
static int s_lastFrameMsec;

static bool s_startupComplete;
// The screen refresh is not re-entered (a refresh that runs the event loop
// could otherwise start another one); the time of the last one paces it.
static bool s_screenRefreshing;
static int s_lastScreenRefreshTime;
// The affinity mode last applied, -1 before the first frame.
static int s_appliedAffinityMode = -1;
// Set by code that read a loose data file; shown once by the stat monitor.
static bool s_looseFileRead;
static bool s_statMonHasPrevious;
static int s_statMonPreviousTime;
// The render thread was asked to park and give the device back.
static bool s_renderBackendParked;

// Packet buffers of the two sides of the event loop.
static uint8_t s_clientPacketBuffer[COM_PACKET_BUFFER_SIZE];
static uint8_t s_serverPacketBuffer[COM_PACKET_BUFFER_SIZE];

static CommandRecord s_errorCommand;
static CommandRecord s_crashCommand;
static CommandRecord s_freezeCommand;
static CommandRecord s_assertCommand;
static CommandRecord s_quitCommand;
static CommandRecord s_writeConfigCommand;
static CommandRecord s_writeDefaultsCommand;

Dvar *com_dedicated;
Dvar *com_maxfps;
Dvar *com_useFastFile;
Dvar *com_sysLockThreads;
Dvar *com_smpAllowed;
Dvar *com_masterServerName;
Dvar *com_masterPort;
Dvar *com_developer;
Dvar *com_developerScript;
Dvar *com_logfile;
Dvar *com_statmon;
Dvar *com_timescale;
Dvar *com_timescaleGame;
Dvar *com_fixedtime;
Dvar *com_maxFrameTime;
Dvar *com_svPaused;
Dvar *com_clPaused;
Dvar *com_svRunning;
Dvar *com_filterOutput;
Dvar *com_introPlayed;
Dvar *com_animCheck;
Dvar *com_hiDef;
Dvar *com_wideScreen;
Dvar *com_recommendedSet;
Dvar *com_version;
Dvar *com_shortversion;

static const char *const s_dedicatedNames[] = {"listen server", "dedicated LAN server", "dedicated internet server",
                                               nullptr};
static const char *const s_lockThreadsNames[] = {"none", "minimal", "all", nullptr};

// ---------------------------------------------------------------------------
// Small readers

bool Com_IsDedicated()
{
    return com_dedicated && com_dedicated->current.integer != 0;
}

static bool Com_UseFastFile()
{
    return com_useFastFile && com_useFastFile->current.enabled;
}

static bool Com_LocalServerRunning()
{
    return com_svRunning && com_svRunning->current.enabled;
}

int Com_FrameStartTime()
{
    return s_frameStartTime;
}

int Com_FrameClock()
{
    return s_frameClock;
}

float Com_FrameTimeScale()
{
    return s_frameTimeScale;
}

int Com_LastFrameMsec()
{
    return s_lastFrameMsec;
}

bool Com_StartupComplete()
{
    return s_startupComplete;
}

void Com_NoteLooseFileRead()
{
    s_looseFileRead = true;
}

// Runs local client 0's buffer (with its running flag set around the run),
// then the server buffer.
static void Com_RunCommandBuffers()
{
    Cbuf_SetClientBufferRunning(0, true);
    Cbuf_RunClientBuffer(0);
    Cbuf_SetClientBufferRunning(0, false);
    Cbuf_RunServerBuffer();
}

// ---------------------------------------------------------------------------
// The common dvars

// "dedicated" is latched: a change takes effect at its next declaration. A
// dedicated server cannot turn back into a listen server, so a non-zero value
// makes it read-only.
static void Com_RegisterDedicatedDvar()
{
    com_dedicated =
        Dvar_DeclareEnum("dedicated", 0, DVAR_LATCHED, "True if this is a dedicated server", s_dedicatedNames);
    if (com_dedicated->current.integer != 0)
        com_dedicated = Dvar_DeclareEnum("dedicated", 0, DVAR_LATCHED | DVAR_READONLY,
                                         "True if this is a dedicated server", s_dedicatedNames);
}

void Com_RegisterCommonDvars()
{
    Com_RegisterDedicatedDvar();
    com_maxfps = Dvar_DeclareInt("com_maxfps", 85, 0, 1000, DVAR_ARCHIVE, "Cap frames per second");
    com_useFastFile = Dvar_DeclareBool("useFastFile", true, DVAR_WRITEPROTECTED,
                                       "Enables loading data from fast files. Only tools can run without fast files.");
    com_sysLockThreads = Dvar_DeclareEnum("sys_lockThreads", 0, DVAR_NOFLAG,
                                          "Prevents specified threads from changing CPUs; improves profiling and may "
                                          "fix some bugs, but can hurt performance",
                                          s_lockThreadsNames);
    com_smpAllowed = Dvar_DeclareBool("sys_smp_allowed", Sys_GetCpuInfo().logicalCount > 1, DVAR_WRITEPROTECTED,
                                      "Allow multi-threading");
    // No master server is run for this program: hosts name their own.
    com_masterServerName =
        Dvar_DeclareString("masterServerName", "", DVAR_CHEAT, "Master server name for listing public inet games");
    com_masterPort = Dvar_DeclareInt("masterPort", 20810, 0, 65535, DVAR_CHEAT, "Master server port");
    com_developer = Dvar_DeclareInt("developer", 0, 0, 2, DVAR_NOFLAG, "Enable development options");
    com_developerScript =
        Dvar_DeclareBool("developer_script", false, DVAR_WRITEPROTECTED, "Enable developer script comments");
    com_logfile = Dvar_DeclareInt("logfile", 0, 0, 2, DVAR_NOFLAG,
                                  "Write to log file - 0 = disabled, 1 = async file write, 2 = Sync every write");
    com_statmon = Dvar_DeclareBool("com_statmon", false, DVAR_NOFLAG, "Draw stats monitor");
    com_timescale = Dvar_DeclareFloat("com_timescale", 1.0f, 0.001f, 1000.0f,
                                      DVAR_FLAG_1000 | DVAR_CHEAT | DVAR_READONLY | DVAR_SYSTEMINFO,
                                      "Scale time of each frame");
    com_timescaleGame = Dvar_DeclareFloat("timescale", 1.0f, 0.001f, 1000.0f, DVAR_CHEAT | DVAR_SYSTEMINFO,
                                          "Scale time of each frame");
    com_fixedtime = Dvar_DeclareInt("fixedtime", 0, 0, 1000, DVAR_CHEAT, "Use a fixed time rate for each frame");
    com_maxFrameTime = Dvar_DeclareInt("com_maxFrameTime", 100, 50, 5000, DVAR_NOFLAG,
                                       "Time slows down if a frame takes longer than this many milliseconds");
    com_svPaused = Dvar_DeclareInt("sv_paused", 0, 0, 2, DVAR_READONLY, "Pause the server");
    com_clPaused = Dvar_DeclareInt("cl_paused", 0, 0, 2, DVAR_READONLY, "Pause the client");
    com_svRunning = Dvar_DeclareBool("sv_running", false, DVAR_READONLY, "Server is running");
    com_filterOutput =
        Dvar_DeclareBool("com_filter_output", false, DVAR_NOFLAG, "Use console filters for filtering output.");
    com_introPlayed = Dvar_DeclareBool("com_introPlayed", false, DVAR_ARCHIVE, "Intro movie has been played");
    com_animCheck = Dvar_DeclareBool("com_animCheck", false, DVAR_NOFLAG, "Check anim tree");
    com_hiDef = Dvar_DeclareBool("hiDef", true, DVAR_READONLY, "True if the game video is running in high-def.");
    com_wideScreen = Dvar_DeclareBool("wideScreen", true, DVAR_READONLY,
                                      "True if the game video is running in 16x9 aspect, false if 4x3.");
}

// ---------------------------------------------------------------------------
// The command line

void Com_SplitCommandLine(const char *text)
{
    I_strncpyz(s_commandLineText, sizeof(s_commandLineText), text ? text : "");
    s_commandLines[0] = s_commandLineText;
    s_commandLineCount = 1;
    for (char *c = s_commandLineText; *c && s_commandLineCount < COM_MAX_COMMAND_LINE_LINES; c++)
    {
        if (*c == '+' || *c == '\n')
        {
            *c = 0;
            s_commandLines[s_commandLineCount++] = c + 1;
        }
    }
}

int Com_CommandLineLineCount()
{
    return s_commandLineCount;
}

const char *Com_CommandLineLine(int index)
{
    if (index < 0 || index >= s_commandLineCount)
        return "";
    return s_commandLines[index];
}

bool Com_CheckSafeMode()
{
    for (int i = 0; i < s_commandLineCount; i++)
    {
        if (!Cmd_Tokenize(s_commandLines[i]))
            continue;
        const char *name = Cmd_GetArg(0);
        bool safe = !I_CompareNoCase(name, "safe") || !I_CompareNoCase(name, "dvar_restart");
        Cmd_EndTokenizing();
        if (safe)
        {
            s_commandLines[i][0] = 0;
            return true;
        }
    }
    return Sys_SafeModeChoice();
}

// On a tokenised line: the dvar of a "set" or "seta" line and its value as
// the command line means it. A dvar declared after the set line created it
// took the value clamped to its domain, and the command line keeps meaning
// that value on every later pass (so 2000 for a 0..1000 dvar is 1000, not a
// refused change). Null when the line is no such set line.
static const Dvar *Com_CommandLineSetValue(char *text, int size)
{
    const char *command = Cmd_GetArg(0);
    const bool archive = !I_CompareNoCase(command, "seta");
    if ((!archive && I_CompareNoCase(command, "set")) || Cmd_Argc() < 3)
        return nullptr;
    const Dvar *dvar = Dvar_LookupByName(Cmd_GetArg(1));
    if (!dvar || (archive && !(dvar->flags & DVAR_ARCHIVE)))
        return nullptr;
    Dvar_JoinArgs(2, text);
    if (!(dvar->flags & DVAR_EXTERNAL))
        Dvar_ClampTextToDomain(dvar, text, size);
    return dvar;
}

// On a tokenised line: true for a "set" or "seta" line that would leave its
// dvar as it is. Start-up applies the command line's set lines several times;
// a line already in effect is passed over, so that it does not complain again
// (a read-only dvar such as "dedicated" would say so at every pass).
static bool Com_SetLineIsInEffect()
{
    char text[DVAR_MAX_JOINED_ARGS];
    const Dvar *dvar = Com_CommandLineSetValue(text, sizeof(text));
    return dvar && Dvar_TextMatchesValue(dvar, text);
}

// On a tokenised set line whose value the declaration clamps: the line with
// the clamped value, to run in its place. False for every other line.
static bool Com_ClampedSetLine(char *line, int size)
{
    char text[DVAR_MAX_JOINED_ARGS];
    if (!Com_CommandLineSetValue(text, sizeof(text)))
        return false;
    char given[DVAR_MAX_JOINED_ARGS];
    Dvar_JoinArgs(2, given);
    if (!strcmp(text, given))
        return false;
    // A clamped value is a number or numbers: it needs no escaping.
    I_FormatToBuffer(line, size, "%s %s \"%s\"", Cmd_GetArg(0), Cmd_GetArg(1), text);
    return true;
}

void Com_ApplyCommandLineSets(const char *name)
{
    for (int i = 0; i < s_commandLineCount; i++)
    {
        if (!Cmd_Tokenize(s_commandLines[i]))
            continue;
        if ((!name || !strcmp(Cmd_GetArg(1), name)) && !Com_SetLineIsInEffect())
        {
            const char *command = Cmd_GetArg(0);
            const char *handlerName = nullptr;
            if (!I_CompareNoCase(command, "set"))
                handlerName = "set";
            else if (!I_CompareNoCase(command, "seta"))
                handlerName = "seta";
            CommandRecord *record = handlerName ? Cmd_LookupCommand(handlerName) : nullptr;
            if (record && record->handler)
            {
                char clamped[COM_COMMAND_LINE_RUN_BUFFER];
                if (!Com_ClampedSetLine(clamped, sizeof(clamped)))
                    record->handler();
                else if (Cmd_Tokenize(clamped))
                {
                    record->handler();
                    Cmd_EndTokenizing();
                }
            }
        }
        Cmd_EndTokenizing();
    }
}

void Com_RunCommandLineCommands()
{
    for (int i = 0; i < s_commandLineCount; i++)
    {
        if (!s_commandLines[i][0])
            continue;
        // A line of several commands runs whole.
        char clamped[COM_COMMAND_LINE_RUN_BUFFER] = "";
        if (!strchr(s_commandLines[i], ';') && Cmd_Tokenize(s_commandLines[i]))
        {
            const bool inEffect = Com_SetLineIsInEffect();
            if (!inEffect && !Com_ClampedSetLine(clamped, sizeof(clamped)))
                clamped[0] = 0;
            Cmd_EndTokenizing();
            if (inEffect)
                continue;
        }
        char text[COM_COMMAND_LINE_RUN_BUFFER];
        I_FormatToBuffer(text, sizeof(text), "%s\n", clamped[0] ? clamped : s_commandLines[i]);
        Cmd_RunTextLines(0, text);
    }
}

// ---------------------------------------------------------------------------
// Configuration and settings

void Com_ExecStartupConfigs(int localClientNum, const char *profileConfig)
{
    Cbuf_AddText(localClientNum, "exec default_mp.cfg\n");
    Cbuf_AddText(localClientNum, "exec language.cfg\n");
    if (profileConfig)
        Cbuf_AddText(localClientNum, va("exec %s\n", profileConfig));
    Cbuf_SetClientBufferRunning(localClientNum, true);
    Cbuf_RunClientBuffer(localClientNum);
    Cbuf_SetClientBufferRunning(localClientNum, false);
    Cbuf_RunServerBuffer();
    if (Com_CheckSafeMode())
        Cbuf_AddText(localClientNum, "exec safemode_mp.cfg\n");
    Cbuf_SetClientBufferRunning(localClientNum, true);
    Cbuf_RunClientBuffer(localClientNum);
    Cbuf_SetClientBufferRunning(localClientNum, false);
    Cbuf_RunServerBuffer();
}

void Com_ApplyRecommendedSettings(int localClientNum)
{
    // Sound is restarted for new settings only once it runs, after start-up.
    if (!com_recommendedSet->current.enabled || Com_ConfigTableChanged(localClientNum))
    {
        Com_AutoConfigure(localClientNum, s_startupComplete);
        Dvar_AssignBool(com_recommendedSet, true, DVAR_SOURCE_INTERNAL);
    }
    if (Sys_CheckComputerChanged())
        Com_AutoConfigure(localClientNum, s_startupComplete);
}

void Com_UpdateScriptDeveloperFlags()
{
    bool developer = com_developer && com_developer->current.integer != 0;
    bool logfile = com_logfile && com_logfile->current.integer != 0;
    bool developerScript = com_developerScript && com_developerScript->current.enabled;
    Scr_SetDeveloperFlags(developer || logfile, developerScript, developer);
}

void Com_PlayStartupCinematics()
{
    if (Com_IsDedicated() || com_introPlayed->current.enabled)
        return;
    Cbuf_AddText(0, "cinematic QZ_logo\n");
    Dvar_AssignStringByName("nextmap", "cinematic mrvt; set nextmap cinematic vlm_intro");
    Dvar_AssignBool(com_introPlayed, true, DVAR_SOURCE_INTERNAL);
}

// ---------------------------------------------------------------------------
// The common commands

static void Com_Error_f()
{
    if (Cmd_Argc() > 1)
        Com_Error(ERR_DROP, "\x15Testing drop error");
    Com_Error(ERR_FATAL, "\x15Testing fatal error");
}

static void Com_Crash_f()
{
    // Ends the process abnormally, as a crash would (for testing crash handling).
    __builtin_trap();
}

static void Com_Freeze_f()
{
    if (Cmd_Argc() != 2)
    {
        Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "freeze <seconds>\n");
        return;
    }
    int msec = Double_ToIntSaturated(static_cast<double>(I_atof(Cmd_GetArg(1))) * 1000.0);
    int start = Sys_ElapsedMsec();
    while (Sys_MsecDiff(Sys_ElapsedMsec(), start) < msec)
    {
    }
}

static void Com_Quit_f()
{
    Com_QuitCommand();
}

static void Com_RegisterCommonCommands()
{
    if (com_developer->current.integer != 0)
    {
        Cmd_AddCommand("error", Com_Error_f, &s_errorCommand);
        Cmd_AddCommand("crash", Com_Crash_f, &s_crashCommand);
        Cmd_AddCommand("freeze", Com_Freeze_f, &s_freezeCommand);
        Cmd_AddCommand("assert", Com_EmptyFunc, &s_assertCommand);
    }
    Cmd_AddCommand("quit", Com_Quit_f, &s_quitCommand);
    Cmd_AddCommand("writeconfig", Com_WriteConfigCommand, &s_writeConfigCommand);
    Cmd_AddCommand("writedefaults", Com_WriteDefaultsCommand, &s_writeDefaultsCommand);
}

static void Com_RegisterVersionDvars()
{
    char buildText[128];
    I_FormatToBuffer(buildText, sizeof(buildText), "%s %s", GAME_BUILD_NUMBER, GAME_BUILD_STAMP);
    char version[256];
    I_FormatToBuffer(version, sizeof(version), "%s %s build %s %s", GAME_PRODUCT, GAME_VERSION, buildText,
                     GAME_PLATFORM);
    com_version = Dvar_DeclareString("version", version, DVAR_READONLY, "Game version");
    com_shortversion =
        Dvar_DeclareString("shortversion", GAME_VERSION, DVAR_READONLY | DVAR_SERVERINFO, "Short game version");
}

// ---------------------------------------------------------------------------
// Start-up

void Com_InitializeAll(const char *commandLine)
{
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "%s %s build %s %s\n", GAME_PRODUCT, GAME_VERSION, GAME_PLATFORM,
                     GAME_BUILD_DATE);
    Com_SplitCommandLine(commandLine);

    // The script strings and the dvar store are already up (Sys_Main).
    Com_InitByteOrder();
    Cbuf_Init();
    Cmd_Init();
    // Set lines apply before the dvars are registered: a registration keeps
    // the value a set line gave the name.
    Com_ApplyCommandLineSets(nullptr);
    Com_RegisterCommonDvars();
    Com_InitConstConfigStrings();

    int initStartTime = 0;
    if (Com_UseFastFile())
    {
        PMem_Init();
        Com_PrintChannel(CON_CHANNEL_CONSOLE_ONLY, "begin $init\n");
        initStartTime = Sys_ElapsedMsec();
        PhysMem_BeginAlloc(0, "$init");
        if (!Sys_StartDatabaseThread(DB_ThreadBody))
            Com_FatalExit("Failed to create database thread");
    }

    Key_AddBindCommands();
    FS_StartFileSystem();
    Con_SetUpChannels();
    Stats_RegisterCommands();
    Com_InitPlayerProfile(0);

    Com_RunCommandBuffers();
    // Latched values given by the configuration take effect now.
    if (dvarChangedFlags & DVAR_LATCHED)
        Com_RegisterCommonDvars();

    com_recommendedSet = Dvar_DeclareBool("com_recommendedSet", false, DVAR_ARCHIVE, "Use recommended settings");
    Com_ApplyRecommendedSettings(0);
    // The command line wins over the auto-configuration.
    Com_ApplyCommandLineSets(nullptr);

    if (!Com_UseFastFile())
        Loc_InitLanguages();
    if (Com_IsDedicated())
    {
        Sys_SetHeadless(true);
        CL_EnterDedicatedMode();
    }

    Hunk_Setup();
    Hunk_InitDebugMemory();
    dvarChangedFlags &= ~static_cast<uint32_t>(DVAR_ARCHIVE);

    Com_RegisterCommonCommands();
    Com_RegisterVersionDvars();

    Sys_InitPlatform();
    // The qport tells apart clients behind one address; the cycle counter
    // makes it differ between runs.
    NET_Startup(static_cast<int>(__rdtsc() & 0xFFFF));
    Scr_InitVariables();
    Com_UpdateScriptDeveloperFlags();
    XAnim_InitInfoPool();
    SV_Init(DObj_InternEmptyPartMask());
    G_RegisterWithServer();

    Com_PrintChannel(CON_CHANNEL_SYSTEM, "Winsock Initialized\n");
    NET_RegisterSocketDvars();
    NET_Config(true);

    if (!Com_IsDedicated())
    {
        CL_InitDvarsAndCommands();
        CL_InitLocalClient(0);
    }

    s_frameStartTime = Sys_ElapsedMsec();
    Com_ApplyCommandLineSets(nullptr);

    if (!Com_IsDedicated())
    {
        SND_InitOutputDriver();
        if (!Sys_StartBackendThread(RB_BackendThreadLoop))
            Com_Error(ERR_FATAL, "Failed to create render thread");
        Sys_StartWorkerThreads();
        CL_StartRenderer();
        SND_StartSoundSystem();
    }

    Com_PlayStartupCinematics();

    if (Com_UseFastFile())
    {
        PhysMem_EndAlloc(0, "$init");
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "end $init %d ms\n", Sys_MsecDiff(Sys_ElapsedMsec(), initStartTime));
    }

    s_startupComplete = true;
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "--- Common Initialization Complete ---\n");
    Dvar_DumpToChannel(CON_CHANNEL_LOGFILE_ONLY, nullptr);
}

[[noreturn]] static void Com_InitializationFailed()
{
    Com_FatalExit("Error during initialization:\n%s\n", Com_ErrorMessageShown());
}

void Com_GuardedInit(const char *commandLine)
{
    if (!Com_Guarded([commandLine] { Com_InitializeAll(commandLine); }))
        Com_InitializationFailed();

    if (!Com_Guarded([] { Com_RunCommandLineCommands(); }) && Com_ErrorInProgress())
        Com_RecoverFromError();

    if (!Com_LocalServerRunning() && !Com_IsDedicated())
    {
        bool started = Com_Guarded([] {
            if (!CL_IsRendererStarted())
                CL_StartRenderer();
            R_LendDeviceToBackend();
            CL_EnsureUIStarted();
            R_ReclaimDeviceFromBackend();
        });
        if (!started)
            Com_InitializationFailed();
    }
}

// ---------------------------------------------------------------------------
// The frame

static bool Com_WorkerQueuesIdle(void *)
{
    return Sys_WorkerQueuesIdle();
}

void Com_SyncRenderThread()
{
    if (!Sys_IsRenderThread() && R_BackendHoldsDevice() && !s_renderBackendParked)
    {
        Sys_ParkRenderBackend();
        s_renderBackendParked = true;
    }
    // Work queued for the workers may still read what the caller is about to
    // tear down: run it (helping the workers) until every queue is empty.
    Sys_WorkerWaitUntil(Com_WorkerQueuesIdle, nullptr, true);
}

void Com_ReloadFrontEnd()
{
    if (Com_UseFastFile())
    {
        ZoneLoadRequest request = {"ui_mp", ZONE_FLAG_UI, 0};
        DB_LoadZones(&request, 1, 0);
    }
    UI_SetLoadingMapInfo("");
    R_LendDeviceToBackend();
    if (CL_AnyLocalClientActive())
    {
        if (!CL_IsUIStarted())
            CL_EnsureUIStarted();
        UI_MarkLoaded(true);
    }
    R_ReclaimDeviceFromBackend();
}

void Com_RecoverClient()
{
    bool recovered = Com_Guarded([] {
        Com_ReloadFrontEnd();
        UI_SwitchActiveMenu(0, UIMENU_MAIN);
        Com_EventLoop();
    });
    if (!recovered)
        Com_InitializationFailed();
}

void Com_GuardedFrame()
{
    Com_Guarded([] {
        if (Sys_ThreadStarted(THREAD_DATABASE) && !Sys_IsEventSet(Sys_DatabaseEvent(DATABASE_EVENT_WORK_QUEUED)) &&
            Sys_IsEventSet(Sys_DatabaseEvent(DATABASE_EVENT_RESULTS_READY)))
            DB_SyncLoaderResults();
        Com_RunFrame();
    });

    Sys_EnterCriticalSection(CRITSECT_ERROR);
    if (!Com_ErrorInProgress())
    {
        Sys_LeaveCriticalSection(CRITSECT_ERROR);
        return;
    }
    Com_RecoverFromError();
    Sys_LeaveCriticalSection(CRITSECT_ERROR);
    if (Com_IsDedicated())
        return;
    if (!CL_IsRendererStarted())
        CL_StartRenderer();
    Com_RecoverClient();
}

int Com_AdjustFrameMsec(int msec)
{
    int measured = msec;
    bool scaled = false;
    if (com_fixedtime->current.integer != 0)
    {
        msec = com_fixedtime->current.integer;
        scaled = true;
    }
    else if (com_timescale->current.value != 1.0f || com_timescaleGame->current.value != 1.0f)
    {
        // The small bias keeps products that land exactly on .5 from
        // rounding down through float error. A long stall scaled up can pass
        // the int range: it saturates and the cap below shortens it.
        double product = static_cast<double>(msec) * com_timescale->current.value * com_timescaleGame->current.value;
        msec = Double_ToIntSaturated(std::floor(product + 1.0 / 1073741824.0 + 0.5));
        scaled = true;
    }
    if (msec < 1)
        msec = 1;

    int cap = COM_MAX_FRAME_MSEC;
    if (Com_IsDedicated())
    {
        if (msec >= COM_HITCH_WARNING_MIN_MSEC && msec <= COM_HITCH_WARNING_MAX_MSEC)
            Com_PrintWarningChannel(CON_CHANNEL_SYSTEM, "Hitch warning: %i msec frame time\n", msec);
    }
    else if (Com_LocalServerRunning())
    {
        cap = com_maxFrameTime->current.integer;
    }
    if (msec > cap)
        msec = cap;

    s_frameTimeScale = scaled && measured != 0 ? static_cast<float>(msec) / static_cast<float>(measured) : 1.0f;
    return msec;
}

void Com_CheckDedicatedChange()
{
    if ((com_dedicated->flags & DVAR_READONLY) || com_dedicated->latched.integer == com_dedicated->current.integer)
        return;
    Com_RegisterDedicatedDvar();
    com_dedicated->modified = 0;
    if (Com_IsDedicated())
        Sys_SetHeadless(true);
    CL_Shutdown(0);
    CL_StopRenderer();
    CL_EnterDedicatedMode();
    SV_AddDedicatedCommands();
}

void Com_StatMonitor()
{
    if (!com_statmon->current.enabled)
        return;
    if (s_looseFileRead)
    {
        Com_RaiseCodeWarning(1, "code_warning_file");
        s_looseFileRead = false;
    }
    int now = Sys_ElapsedMsec();
    if (com_statmon->current.enabled && s_statMonHasPrevious && Sys_MsecDiff(now, s_statMonPreviousTime) > 33)
        Com_RaiseCodeWarning(0, "code_warning_fps");
    s_statMonPreviousTime = now;
    s_statMonHasPrevious = true;
}

// Clears the screen-refresh re-entry flag however the refresh ends, an error
// unwinding through it included.
struct ScreenRefreshScope
{
    ScreenRefreshScope() { s_screenRefreshing = true; }
    ~ScreenRefreshScope() { s_screenRefreshing = false; }
    ScreenRefreshScope(const ScreenRefreshScope &) = delete;
    ScreenRefreshScope &operator=(const ScreenRefreshScope &) = delete;
};

static void Com_UpdateScreen()
{
    if (s_screenRefreshing)
        return;
    connstate state = CL_GetConnectionState(0);
    int now = Sys_ElapsedMsec();
    int since = Sys_MsecDiff(now, s_lastScreenRefreshTime);
    bool due;
    if (state < CA_LOADING)
        due = since >= 16;
    else if (state == CA_LOADING || state == CA_AWAITING_SNAPSHOT)
        due = since >= 33;
    else
        due = true;
    if (!due)
        return;
    if (state == CA_LOADING)
        Sys_FlushEventQueue();
    if (!CL_IsRendererStarted() || Com_ErrorInProgress())
        return;
    s_lastScreenRefreshTime = now;
    ScreenRefreshScope scope;
    SCR_RefreshScreen();
}

void Com_RunFrame()
{
    Com_SaveConfigIfChanged();
    Scr_SetAnimTreeCheck(com_animCheck->current.enabled);

    bool dedicated = Com_IsDedicated();
    int minMsec = 1;
    if (!dedicated && com_maxfps->current.integer > 0)
    {
        minMsec = 1000 / com_maxfps->current.integer;
        if (minMsec == 0)
            minMsec = 1;
    }

    if (Sys_GetCpuInfo().logicalCount > 1)
    {
        int mode = com_sysLockThreads->current.integer;
        if (mode == 0 && R_GpuSyncMode() == 1)
            mode = 1;
        // Applying the same mode again changes nothing; it is applied when it changes.
        if (mode != s_appliedAffinityMode)
        {
            Sys_ApplyThreadAffinity(mode);
            s_appliedAffinityMode = mode;
        }
    }

    int msec;
    if (dedicated)
    {
        for (;;)
        {
            Com_EventLoop();
            s_frameStartTime = Sys_ElapsedMsec();
            if (Sys_MsecDiff(s_frameStartTime, s_frameClock) < 0)
                s_frameClock = s_frameStartTime;
            if (Sys_MsecDiff(s_frameStartTime, s_frameClock) >= minMsec)
                break;
            Sys_SleepMsec(1);
        }
        msec = Sys_MsecDiff(s_frameStartTime, s_frameClock);
        s_frameClock = s_frameStartTime;
    }
    else
    {
        for (;;)
        {
            Com_EventLoop();
            s_frameStartTime = Sys_ElapsedMsec();
            if (Sys_MsecDiff(s_frameStartTime, s_frameClock) < 0)
                s_frameClock = s_frameStartTime;
            if (Sys_MsecDiff(s_frameStartTime, s_frameClock) > 0)
                break;
            Sys_SleepMsec(1);
        }
        msec = Sys_MsecDiff(s_frameStartTime, s_frameClock);
        if (msec < minMsec)
            msec = minMsec;
        // The frame clock may run ahead of the clock: the frame-end wait below
        // brings the clock up to it.
        s_frameClock = Sys_MsecAfter(s_frameClock, msec);
        if (msec == 0)
            msec = 1;
    }

    Com_RunCommandBuffers();
    msec = Com_AdjustFrameMsec(msec);
    s_lastFrameMsec = msec;
    msec = SV_Tick(msec);
    Com_CheckDedicatedChange();
    if (Com_IsDedicated())
        return;

    R_SetFrameEndTime(s_frameClock);
    CL_AdvanceFrameTime(msec);
    Com_EventLoop();
    Com_RunCommandBuffers();
    CL_RunFrame(0);
    dvarChangedFlags &= ~static_cast<uint32_t>(DVAR_USERINFO);

    if (!UI_IsFullscreenMenuVisible(0) && CL_GetConnectionState(0) == CA_IDLE)
        UI_SwitchActiveMenu(0, UIMENU_MAIN);

    Com_UpdateScreen();

    Phys_RunFrame(msec);
    Com_StatMonitor();
    R_SleepUntilFrameEnd();
}

// ---------------------------------------------------------------------------
// The event loop

static void Com_ProcessClientPackets()
{
    NetAddress from;
    MsgBuffer msg;
    MSG_InitBuffer(&msg, s_clientPacketBuffer, sizeof(s_clientPacketBuffer));
    while (NET_TakeLoopbackPacket(NS_CLIENT1, &from, &msg))
    {
        CL_ProcessIncomingPacket(Sys_ElapsedMsec(), &from, &msg);
        MSG_InitBuffer(&msg, s_clientPacketBuffer, sizeof(s_clientPacketBuffer));
    }
    // With a local server every network packet is the server's; the local
    // client talks to it only through the loopback.
    if (Com_LocalServerRunning())
        return;
    while (NET_GetPacket(&from, &msg))
    {
        CL_ProcessIncomingPacket(Sys_ElapsedMsec(), &from, &msg);
        MSG_InitBuffer(&msg, s_clientPacketBuffer, sizeof(s_clientPacketBuffer));
    }
}

static void Com_ProcessServerPackets()
{
    NetAddress from;
    MsgBuffer msg;
    MSG_InitBuffer(&msg, s_serverPacketBuffer, sizeof(s_serverPacketBuffer));
    if (Com_LocalServerRunning())
    {
        while (NET_GetPacket(&from, &msg))
        {
            SV_HandlePacket(&from, &msg);
            MSG_InitBuffer(&msg, s_serverPacketBuffer, sizeof(s_serverPacketBuffer));
        }
    }
    while (NET_TakeLoopbackPacket(NS_SERVER, &from, &msg))
    {
        if (Com_LocalServerRunning())
            SV_HandlePacket(&from, &msg);
        MSG_InitBuffer(&msg, s_serverPacketBuffer, sizeof(s_serverPacketBuffer));
    }
}

// A typed console line goes into the buffer with its line end in one piece,
// or is refused whole with the buffer's overflow message: added apart, a line
// end that no longer fits would leave the text to be joined to whatever text
// comes next, and a different command would run. The zero-filled block ends
// the copy.
static void Com_AddConsoleLine(const char *text)
{
    const size_t length = strlen(text);
    char *line = static_cast<char *>(Z_Malloc(length + 2));
    memcpy(line, text, length);
    line[length] = '\n';
    Cbuf_AddText(0, line);
    free(line);
}

void Com_EventLoop()
{
    for (;;)
    {
        SystemEvent event = Sys_NextEvent();
        // The type is read as a plain int: a queued value outside the enum is
        // what the default case reports, and reading it as the enum would not be valid.
        int type;
        memcpy(&type, &event.type, sizeof(type));
        switch (type)
        {
        case SE_NONE:
            Com_ProcessClientPackets();
            Com_ProcessServerPackets();
            return;
        case SE_KEY:
            CL_DispatchKeyEvent(0, event.value, event.value2, event.time);
            break;
        case SE_CHAR:
            CL_DispatchCharEvent(0, event.value);
            break;
        case SE_CONSOLE:
            if (event.data)
                Com_AddConsoleLine(static_cast<const char *>(event.data));
            break;
        default:
            free(event.data);
            Com_Error(ERR_FATAL, "Com_EventLoop: bad event type %i", type);
        }
        free(event.data);
    }
}

// ---------------------------------------------------------------------------
// Quit

void Com_QuitCommand()
{
    Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "quitting...\n");
    R_TakeDeviceForSync();
    Com_SyncRenderThread();

    // Held until the process ends: no error can start a recovery from here on.
    Sys_EnterCriticalSection(CRITSECT_ERROR);
    GScr_ReleaseTagCache();

    if (!Com_ErrorInProgress() && !Sys_ErrorInProgress())
    {
        // A change to an archived dvar made just before the quit is kept.
        Com_SaveConfigIfChanged();
        if (Hunk_IsActive())
            Hunk_ReleaseTemp();
        CL_Shutdown(0);
        SV_StopServer("EXE_SERVERQUIT");
        CL_StopRenderer();
        Com_ShutdownResources();
        Com_CloseLog();
        FS_ShutdownFileSystem();
    }
    else
    {
        // The log is flushed and closed on a quit during an error too.
        Com_CloseLog();
    }
    Sys_QuitProcess();
}

// ---------------------------------------------------------------------------
// Test hooks

void Com_ResetFrameStateForTests()
{
    s_commandLineText[0] = 0;
    s_commandLines[0] = s_commandLineText;
    s_commandLineCount = 0;
    s_frameStartTime = 0;
    s_frameClock = 0;
    s_frameTimeScale = 1.0f;
    s_lastFrameMsec = 0;
    s_startupComplete = false;
    s_screenRefreshing = false;
    s_lastScreenRefreshTime = 0;
    s_appliedAffinityMode = -1;
    s_looseFileRead = false;
    s_statMonHasPrevious = false;
    s_renderBackendParked = false;
}

void Com_ForgetCommonDvarsForTests()
{
    com_dedicated = nullptr;
    com_maxfps = nullptr;
    com_useFastFile = nullptr;
    com_sysLockThreads = nullptr;
    com_smpAllowed = nullptr;
    com_masterServerName = nullptr;
    com_masterPort = nullptr;
    com_developer = nullptr;
    com_developerScript = nullptr;
    com_logfile = nullptr;
    com_statmon = nullptr;
    com_timescale = nullptr;
    com_timescaleGame = nullptr;
    com_fixedtime = nullptr;
    com_maxFrameTime = nullptr;
    com_svPaused = nullptr;
    com_clPaused = nullptr;
    com_svRunning = nullptr;
    com_filterOutput = nullptr;
    com_introPlayed = nullptr;
    com_animCheck = nullptr;
    com_hiDef = nullptr;
    com_wideScreen = nullptr;
    com_recommendedSet = nullptr;
    com_version = nullptr;
    com_shortversion = nullptr;
}
