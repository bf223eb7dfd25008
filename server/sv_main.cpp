// The server's settings, its start, and its frame: the common frame's time
// turned into fixed steps of 1000 / "sv_fps" ms, the pause rule, the server
// time wrap, pings and time-outs.
#include "server/sv_local.h"

#include "client/client.h"
#include "script/scr_vm.h"
#include "universal/cmd.h"
#include "universal/com_error.h"
#include "universal/com_main.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"
#include "win32/sys_clock.h"

#include <cstring>

// Carries the server from registered settings to a running clock. SV_Init has to run before the
// first tick, as it fills the dvar pointers and the snapshot client count that later code reads.
// SV_Tick deals with a kill request, the running check and pausing, then hands its milliseconds to
// SV_RunFixedSteps, which banks them in sv.residual and moves svs.time on by whole steps. Each
// game frame is followed by time-outs and client messages at the same svs.time, while pings and
// changed settings are handled once per call, ahead of its first step.
ServerLocal sv;
ServerStatic svs;

// These pointers are null until SV_RegisterDvars has run, so other code reads them through
// SV_DvarInt and SV_DvarBool, which take a fallback.
Dvar *sv_gametype;
Dvar *sv_mapname;
Dvar *sv_maxclients;
Dvar *sv_hostname;
Dvar *sv_maxRate;
Dvar *sv_floodProtect;
Dvar *sv_showCommands;
Dvar *sv_pure;
Dvar *sv_fps;
Dvar *sv_timeout;
Dvar *sv_connectTimeout;
Dvar *sv_zombieTime;
Dvar *sv_padPackets;
Dvar *sv_debugRate;
Dvar *sv_debugReliableCmds;
Dvar *sv_clientArchive;
Dvar *sv_serverid;
Dvar *sv_botsPressAttackBtn;
Dvar *sv_wwwDlDisconnected;

// The shared empty part mask of model instances, kept for the model services.
static ScrStringId s_emptyPartMask;

// The game word of the master heartbeat.
static const char HEARTBEAT_GAME[] = "VLM-4";

// ---------------------------------------------------------------------------
// Dvar access

int SV_DvarInt(const Dvar *dvar, int fallback)
{
    // The caller has to match the reader to the declared type: nothing here checks that the dvar
    // holds an integer.
    return dvar ? dvar->current.integer : fallback;
}

bool SV_DvarBool(const Dvar *dvar, bool fallback)
{
    return dvar ? dvar->current.enabled : fallback;
}

// Clamps the setting to 1..SV_MAX_CLIENTS, since loops here and in the message pass use it to
// index per-slot arrays. Before the dvar exists the result is 1.
int SV_MaxClients()
{
    int count = SV_DvarInt(sv_maxclients, 1);
    if (count < 1)
        count = 1;
    return count > SV_MAX_CLIENTS ? SV_MAX_CLIENTS : count;
}

bool SV_IsDedicated()
{
    // A dvar not yet registered counts as not dedicated; any value other than 0 counts as
    // dedicated.
    return com_dedicated && com_dedicated->current.integer != 0;
}

int SV_Milliseconds()
{
    // This is the process clock, not svs.time. Message send times are stamped with it, so they may
    // be compared with each other but not with server time.
    return Sys_ElapsedMsec();
}

ServerState SV_GetServerState()
{
    return sv.state;
}

// ---------------------------------------------------------------------------
// Settings

static void SV_RegisterDvars()
{
    sv_gametype = Dvar_DeclareString("g_gametype", "war", DVAR_SERVERINFO | DVAR_LATCHED, "Current game type");
    Dvar_DeclareString("sv_keywords", "", DVAR_SERVERINFO, "Server keywords");
    // Minimum, maximum and default are all 6, which leaves no other value in range.
    Dvar_DeclareInt("protocol", 6, 6, 6, DVAR_SERVERINFO | DVAR_READONLY, "Protocol version");
    sv_mapname = Dvar_DeclareString("mapname", "", DVAR_SERVERINFO | DVAR_READONLY, "Current map name");
    Dvar_DeclareInt("sv_privateClients", 0, 0, 64, DVAR_SERVERINFO,
                    "Maximum number of private clients allowed on the server");
    const Dvar *uiMaxClients = Dvar_DeclareInt("ui_maxclients", 32, 1, 64, DVAR_ARCHIVE | DVAR_SERVERINFO | DVAR_LATCHED,
                                               "The maximum number of clients that can connect to a server");
    // The upper bound is the value "ui_maxclients" holds at this moment, so that dvar has to be
    // declared first. With it at 48, the range here becomes 1..48.
    sv_maxclients = Dvar_DeclareInt("sv_maxclients", 32, 1, uiMaxClients->current.integer,
                                    DVAR_ARCHIVE | DVAR_SERVERINFO | DVAR_LATCHED,
                                    "The maximum number of clients that can connect to a server");
    sv_hostname = Dvar_DeclareString("sv_hostname", "Vlm4Host", DVAR_ARCHIVE | DVAR_SERVERINFO,
                                     "Host name of the server");
    Dvar_DeclareBool("sv_clientSideBullets", true, DVAR_SYSTEMINFO,
                     "If true, clients will synthesize tracers and bullet impacts");
    // SV_RateMsec reads 0 as no cap, and lifts any other value below 1000 to 1000.
    sv_maxRate = Dvar_DeclareInt("sv_maxRate", 5000, 0, 25000, DVAR_ARCHIVE | DVAR_SERVERINFO, "Maximum bit rate");
    Dvar_DeclareInt("sv_minPing", 0, 0, 999, DVAR_ARCHIVE | DVAR_SERVERINFO, "Minimum ping allowed on the server");
    Dvar_DeclareInt("sv_maxPing", 0, 0, 999, DVAR_ARCHIVE | DVAR_SERVERINFO, "Maximum ping allowed on the server");
    sv_floodProtect = Dvar_DeclareInt("sv_floodprotect", 4, 0, 2147483647, DVAR_ARCHIVE | DVAR_SERVERINFO,
                                      "Prevent malicious lagging by flooding the server with commands.  Is the number "
                                      "of client commands the server will process per 800ms.  0 means no flood "
                                      "protection.");
    sv_showCommands = Dvar_DeclareBool("sv_showCommands", false, DVAR_NOFLAG, "Print client commands in the log file");
    Dvar_DeclareBool("sv_disableClientConsole", false, DVAR_SERVERINFO,
                     "Disallow remote clients from accessing the console");
    Dvar_DeclareString("sv_privatePassword", "", DVAR_SECRET, "password for the privateClient slots");
    Dvar_DeclareBool("sv_allowDownload", true, DVAR_ARCHIVE, "Allow auto download of files");
    Dvar_DeclareString("sv_qzds", "", DVAR_SYSTEMINFO | DVAR_READONLY, "QZD server checksums");
    Dvar_DeclareString("sv_qzdNames", "", DVAR_SYSTEMINFO | DVAR_READONLY, "Names of QZD files used by the server");
    Dvar_DeclareString("sv_referencedQzds", "", DVAR_SYSTEMINFO | DVAR_READONLY,
                       "Checksum of all referenced QZD files");
    Dvar_DeclareString("sv_referencedQzdNames", "", DVAR_SYSTEMINFO | DVAR_READONLY,
                       "Names of all referenced QZD files");
    Dvar_DeclareString("sv_FFCheckSums", "", DVAR_SYSTEMINFO | DVAR_READONLY, "Fast File server checksums");
    Dvar_DeclareString("sv_FFNames", "", DVAR_SYSTEMINFO | DVAR_READONLY, "Names of Fast Files used by the server");
    Dvar_DeclareString("sv_referencedFFCheckSums", "", DVAR_SYSTEMINFO | DVAR_READONLY,
                       "Checksum of all referenced Fast Files");
    Dvar_DeclareString("sv_referencedFFNames", "", DVAR_SYSTEMINFO | DVAR_READONLY,
                       "Names of all referenced Fast Files");
    Dvar_DeclareBool("sv_voice", false, DVAR_ARCHIVE | DVAR_SERVERINFO | DVAR_SYSTEMINFO,
                     "Use server side voice communications");
    Dvar_DeclareInt("sv_voiceQuality", 3, 0, 9, DVAR_SYSTEMINFO, "Voice quality");
    Dvar_DeclareBool("sv_cheats", false, DVAR_SYSTEMINFO | DVAR_WRITEPROTECTED, "Enable cheats on the server");
    sv_serverid = Dvar_DeclareInt("sv_serverid", 0, INT32_MIN, INT32_MAX, DVAR_SYSTEMINFO | DVAR_READONLY,
                                  "Server identification");
    sv_pure = Dvar_DeclareBool("sv_pure", true, DVAR_SERVERINFO | DVAR_SYSTEMINFO, "Cannot use modified QZD files");
    Dvar_DeclareString("rcon_password", "", DVAR_SECRET, "Password for the rcon command");
    // The range 10..1000 keeps the step between 100 ms and 1 ms. A larger maximum would let 1000 /
    // fps reach 0, and the step loop would then never end.
    sv_fps = Dvar_DeclareInt("sv_fps", 20, 10, 1000, DVAR_NOFLAG, "Server frames per second");
    // This and the next two limits are in seconds; SV_CheckTimeouts multiplies them by 1000. The
    // maximum of 1800 gives 1800000 ms, well inside an int.
    sv_timeout = Dvar_DeclareInt("sv_timeout", 240, 0, 1800, DVAR_NOFLAG, "seconds without any message");
    sv_connectTimeout = Dvar_DeclareInt("sv_connectTimeout", 45, 0, 1800, DVAR_NOFLAG,
                                        "seconds without any message when a client is loading");
    sv_zombieTime =
        Dvar_DeclareInt("sv_zombietime", 2, 0, 1800, DVAR_NOFLAG, "seconds to sync messages after disconnect");
    Dvar_DeclareInt("sv_reconnectlimit", 3, 0, 1800, DVAR_ARCHIVE, "minimum seconds between connect messages");
    sv_padPackets = Dvar_DeclareInt("sv_padPackets", 0, 0, 2147483647, DVAR_NOFLAG, "add nop bytes to messages");
    Dvar_DeclareString("sv_allowedClan1", "", DVAR_NOFLAG, "Allow this clan to join the server");
    Dvar_DeclareString("sv_allowedClan2", "", DVAR_NOFLAG, "Allow this clan to join the server");
    Dvar_DeclareBool("sv_packet_info", false, DVAR_NOFLAG, "Enable packet info debugging information");
    Dvar_DeclareBool("sv_showAverageBPS", false, DVAR_NOFLAG, "Show average bytes per second for net debugging");
    Dvar_DeclareFloat("sv_kickBanTime", 300.0f, 0.0f, 3600.0f, DVAR_NOFLAG,
                      "Time in seconds for a player to be banned from the server after being kicked");
    sv_botsPressAttackBtn =
        Dvar_DeclareBool("sv_botsPressAttackBtn", true, DVAR_NOFLAG, "Allow testclients to press attack button");
    Dvar_DeclareString("sv_mapRotation", "", DVAR_NOFLAG, "List of maps for the server to play");
    Dvar_DeclareString("sv_mapRotationCurrent", "", DVAR_NOFLAG, "Current map in the map rotation");
    sv_debugRate = Dvar_DeclareBool("sv_debugRate", false, DVAR_NOFLAG, "Enable snapshot rate debugging info");
    sv_debugReliableCmds = Dvar_DeclareBool("sv_debugReliableCmds", false, DVAR_NOFLAG,
                                            "Enable debugging information for 'reliable' commands");
    Dvar_DeclareString("nextmap", "", DVAR_NOFLAG, "Next map to play");
    Dvar_DeclareBool("sv_wwwDownload", false, DVAR_ARCHIVE, "Enable http downloads");
    Dvar_DeclareString("sv_wwwBaseURL", "", DVAR_ARCHIVE, "The base url for files downloaded via http");
    sv_wwwDlDisconnected = Dvar_DeclareBool("sv_wwwDlDisconnected", false, DVAR_ARCHIVE,
                                            "Should clients stay connected while downloading?");
    sv_clientArchive = Dvar_DeclareBool("sv_clientArchive", true, DVAR_NOFLAG,
                                        "Have the clients archive data to save bandwidth on the server");
    Dvar_DeclareBool("clientSideEffects", true, DVAR_CHEAT, "Enable loading _fx.gsc files on the client");
}

void SV_Init(ScrStringId emptyPartMask)
{
    s_emptyPartMask = emptyPartMask;
    SV_AddOperatorCommands();
    SV_AddMapCommands();
    SV_RegisterDvars();
    // The snapshot writer subtracts this from svs.nextSnapshotClients to tell whether an old
    // frame's clients are too old to delta against, so it has to be set before any snapshot is
    // written.
    svs.numSnapshotClients = NUM_SNAPSHOT_CLIENTS;
}

// ---------------------------------------------------------------------------
// The tick

void SV_RequestKill(const char *reason)
{
    // Only a note is left here; the game ends at the start of the next SV_Tick, not inside the
    // caller. A second request before then replaces the reason.
    svs.killRequested = 1;
    // A null reason is stored as an empty text, which SV_Tick turns into "EXE_SERVERKILLED".
    I_strncpyz(svs.killReason, sizeof(svs.killReason), reason ? reason : "");
}

int SV_Tick(int msec)
{
    // Tested ahead of "sv_running", so a request is consumed even when no server is running.
    if (svs.killRequested)
    {
        // The flag and the stored reason are cleared before the game is ended, so the same request
        // cannot fire again on a later tick. That is why the text is first copied to a local
        // buffer.
        svs.killRequested = 0;
        char reason[MAX_STRING_CHARS];
        I_strncpyz(reason, sizeof(reason), svs.killReason[0] ? svs.killReason : "EXE_SERVERKILLED");
        svs.killReason[0] = 0;
        Com_EndLocalGameAndReload(reason);
        return msec;
    }
    if (!Dvar_ReadBoolByName("sv_running"))
        return msec;

    // Pausing stops a listen server only while its own client is alone.
    if (Dvar_ReadIntByName("cl_paused") != 0)
    {
        if (SV_CountConnectedClients() <= 1)
        {
            // The milliseconds of a paused tick are dropped rather than added to sv.residual, so
            // the game does not race to catch up afterwards.
            Dvar_AssignIntByName("sv_paused", 1);
            return msec;
        }
        // With a second client connected the local pause is overruled and the steps go on.
        Dvar_AssignIntByName("sv_paused", 0);
    }
    SV_RunFixedSteps(msec);
    return msec;
}

static int SV_StepMsec()
{
    int fps = SV_DvarInt(sv_fps, 20);
    // Guards the division below against 0 or a negative value.
    if (fps < 1)
        fps = 1;
    // The division drops the remainder: 20 gives 50 ms, but 30 gives 33 ms, so 30 steps cover 990
    // ms of a second.
    return 1000 / fps;
}

// The caller has already advanced svs.time, so the game frame sees the time of the step it is
// computing.
void SV_RunGameFrameStep()
{
    SV_StartSkeletonGeneration();
    if (CL_IsRendererStarted())
    {
        CL_ExpireDebugTexts();
        CL_ExpireDebugLines(0);
    }
    // A game without a runFrame entry is allowed: time still advances, but no game code runs.
    if (SV_Game()->runFrame)
        SV_Game()->runFrame(svs.time);
    CL_SnapshotServerDebugLists();
}

// After each game frame: time-outs, messages, the archive, the heartbeat.
static void SV_EndOfStep()
{
    Scr_SetLevelStartup(false);
    // Runs before the message pass, so a slot set to CS_FREE here is skipped by that pass in the
    // same step.
    SV_CheckTimeouts();
    SV_SendClientMessages();
    SV_MasterHeartbeat(HEARTBEAT_GAME);
}

// With a 50 ms step, 30 ms left over and msec at 130, sv.residual becomes 160. Three steps take it
// to 110, 60 and 10, svs.time grows by 150, and the last 10 ms wait for the next call.
void SV_RunFixedSteps(int msec)
{
    const int step = SV_StepMsec();
    sv.residual += msec;
    // Too little time for a step: the milliseconds stay banked and nothing else is done in this
    // call.
    if (sv.residual < step)
        return;
    // On true the game has just been ended and a new map queued, so no step may follow.
    if (SV_CheckTimeWrap())
        return;
    // Needed once per call only, and it works on acknowledgements of messages sent by earlier
    // steps.
    SV_CalcPings();
    SV_UpdateServerInfo();

    sv.residual -= step;
    svs.time += step;
    SV_RunGameFrameStep();
    while (sv.residual >= step)
    {
        // Closes the previous step before time moves on, so in a catch-up each game frame gets its
        // own time-out check and message pass. The call after the loop does the same for the last
        // frame.
        SV_EndOfStep();
        sv.residual -= step;
        svs.time += step;
        SV_RunGameFrameStep();
    }
    SV_EndOfStep();
}

void SV_UpdateServerInfo()
{
    SV_BotFrame();
    if (dvarChangedFlags & (DVAR_SERVERINFO | DVAR_SCRIPTINFO))
        SV_SetServerinfoConfigstrings();
    if (dvarChangedFlags & DVAR_SYSTEMINFO)
        SV_SetSysteminfoConfigstring();
    if (dvarChangedFlags & DVAR_CONFIGSTRING)
    {
        // Publishing comes before the bit is cleared below, as the bit is what brings the code
        // here.
        Dvar_PublishConfigValues(CS_PUBLISHED_KEYS, CS_PUBLISHED_COUNT, DVAR_CONFIGSTRING);
        // The mask takes out this one bit and leaves the other change flags as they were.
        dvarChangedFlags &= ~static_cast<uint32_t>(DVAR_CONFIGSTRING);
    }
}

// Only the server time can force a restart: the snapshot and archive
// counters are 64-bit and never come near their limits.
bool SV_CheckTimeWrap()
{
    // A time exactly at the limit still runs; the first step beyond it leads to the restart on the
    // next call that has a full step due.
    if (svs.time <= SERVER_TIME_WRAP)
        return false;
    char mapname[64];
    // Copied before the game is ended, so the map command below does not depend on the dvar's
    // string surviving that. The buffer holds 63 characters and a terminator.
    I_strncpyz(mapname, sizeof(mapname), Dvar_ReadStringByName("mapname"));
    Com_EndLocalGameAndReload("EXE_SERVERRESTARTTIMEWRAP");
    Cbuf_AddText(0, va("map %s\n", mapname));
    return true;
}

// ---------------------------------------------------------------------------
// Pings and time-outs

void SV_CalcPings()
{
    for (int i = 0; i < SV_MaxClients(); i++)
    {
        ServerClient *cl = &svs.clients[i];
        // Slots not in play get the placeholder, so no ping from an earlier client lingers in
        // them.
        if (cl->state != CS_ACTIVE)
        {
            cl->ping = PING_NONE;
            continue;
        }
        if (!cl->gentity)
        {
            Com_PrintDevChannel(CON_CHANNEL_SERVER, "Giving %s a 999 ping - not a gentity\n", cl->name);
            cl->ping = PING_NONE;
            continue;
        }
        int total = 0;
        int count = 0;
        for (const ClientFrame &frame : cl->frames)
        {
            // -1 marks a frame sent and not acknowledged, 0 one never sent;
            // any other reading is a time, negative ones included (the
            // process clock passes into them after 24.8 days).
            if (frame.messageAcked == -1 || frame.messageAcked == 0)
                continue;
            count++;
            // Adds one round trip on the process clock. Frames acknowledged after 50 and 70 ms
            // give a total of 120 and a count of 2, hence a ping of 60.
            total += Sys_MsecDiff(frame.messageAcked, frame.messageSent);
        }
        // Without a single acknowledged frame there is no average, and the division below would be
        // by zero.
        if (count == 0)
        {
            // No message is built for a test client, so having no acknowledgements is its normal
            // case and not worth a line on each call.
            if (!cl->testClient)
                Com_PrintDevChannel(CON_CHANNEL_SERVER, "Giving %s a 999 ping - !count:\n", cl->name);
            cl->ping = PING_NONE;
            continue;
        }
        cl->ping = total / count;
        // PING_NONE is also the ceiling, so a very slow client and one without a reading look the
        // same to whoever reads the ping.
        if (cl->ping > PING_NONE)
        {
            Com_PrintDevChannel(CON_CHANNEL_SERVER, "Giving %s a 999 ping - >999 calculated ping:\n", cl->name);
            cl->ping = PING_NONE;
        }
    }
}

// Each limit becomes a point on the server clock, and a client whose last packet lies before it is
// late. At svs.time 300000 with the defaults, the points are 60000 for play, 255000 for loading
// and 298000 for zombies.
void SV_CheckTimeouts()
{
    const int droppoint = svs.time - SV_DvarInt(sv_timeout, 240) * 1000;
    const int connectpoint = svs.time - SV_DvarInt(sv_connectTimeout, 45) * 1000;
    const int zombiepoint = svs.time - SV_DvarInt(sv_zombieTime, 2) * 1000;
    for (int i = 0; i < SV_MaxClients(); i++)
    {
        ServerClient *cl = &svs.clients[i];
        // A packet time ahead of the server clock would put off the time-out by the difference, so
        // it is pulled back to now.
        if (cl->lastPacketTime > svs.time)
            cl->lastPacketTime = svs.time;
        // A test client sends no packets and is never timed out; once
        // dropped, its slot comes free after the zombie time like any other.
        if (cl->testClient && cl->state != CS_ZOMBIE)
            continue;
        if (cl->state == CS_ZOMBIE && cl->lastPacketTime < zombiepoint)
        {
            Com_PrintDevChannel(CON_CHANNEL_SERVER, "Going from CS_ZOMBIE to CS_FREE for client #%i\n", i);
            // This is where the slot becomes free again; until then the zombie still gets
            // messages, which can carry its last reliable commands.
            cl->state = CS_FREE;
            cl->lastPacketTime = 0;
        }
        else if ((cl->state == CS_ACTIVE && cl->lastPacketTime < droppoint) ||
                 (cl->state >= CS_CONNECTED && cl->lastPacketTime < connectpoint))
        {
            // The count is raised before the test, so the drop comes on late pass number
            // TIMEOUT_STEPS + 1. One late pass, such as after a long stall, does not drop anyone
            // by itself.
            if (++cl->timeoutCount > TIMEOUT_STEPS)
                SV_DropClient(cl, "EXE_TIMEDOUT");
        }
        else
        {
            // A single pass in time starts the count over, so only consecutive late passes add up
            // to a drop.
            cl->timeoutCount = 0;
        }
    }
}
