// Kicks and bans: the permanent bans of "ban.txt" with their in-memory cache,
// the 16 temporary bans of kicked players, and the kick, ban and unban steps
// the console commands run.
//
// "ban.txt" (stored format, plain text in the write folder): one ban a line,
//   <guid> <blank> <name without colour codes, at most 63 characters> "\r\n"
// Only the first token of a line is compared. GUIDs are chosen by the client,
// so a GUID ban is advisory: it stops honest clients, not a determined one.
#include "server/sv_local.h"

#include "database/fs.h"
#include "universal/cmd.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"
#include "win32/sys_clock.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

constexpr int GUID_LENGTH = 32;
constexpr int BAN_NAME_LENGTH = 63;
// A changed "ban.txt" is noticed within this many ms without a stat per request.
constexpr int BAN_FILE_CHECK_MSEC = 1000;
static const char BAN_FILE[] = "ban.txt";

struct TempBan
{
    char guid[GUID_LENGTH];  // not terminated when full; empty when guid[0] is 0
    int time;                // server time of the ban
};

// The GUIDs of "ban.txt", sorted, with what the file looked like when read.
struct BanFileCache
{
    bool loaded;
    std::vector<std::string> guids;
    long long mtime;
    long long size;
    int lastCheck;           // platform ms of the last stat
};

static TempBan s_tempBans[TEMP_BAN_COUNT];
static BanFileCache s_banCache;

bool SV_IsValidGuid(const char *guid)
{
    if (!guid)
        return false;
    for (int i = 0; i < GUID_LENGTH; i++)
        if (!isxdigit(static_cast<unsigned char>(guid[i])))
            return false;
    return guid[GUID_LENGTH] == 0;
}

// ---------------------------------------------------------------------------
// The ban file

// Stat of the file as the write folder holds it; false when absent.
static bool SV_StatBanFile(long long *mtime, long long *size)
{
    char osPath[MAX_OSPATH];
    if (!FS_BuildOSPath(Dvar_ReadStringByName("fs_homepath"), FS_CurrentGameFolder(), BAN_FILE, osPath, true))
        return false;
    struct stat st;
    if (stat(osPath, &st) != 0)
        return false;
    *mtime = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    *size = static_cast<long long>(st.st_size);
    return true;
}

// The whole file as text; false (and "") when there is none.
static bool SV_ReadBanFile(std::string *text)
{
    text->clear();
    if (!FS_Initialized())
        return false;
    void *buffer = nullptr;
    const int length = FS_ReadFile(BAN_FILE, &buffer);
    if (length < 0 || !buffer)
        return false;
    text->assign(static_cast<const char *>(buffer), static_cast<size_t>(length));
    FS_ReleaseFileBuffer(buffer);
    return true;
}

// The first token of the line at text[at]: blanks skipped, up to a blank or
// the line end. *next is the position after it.
static std::string SV_LineFirstToken(const std::string &text, size_t at, size_t *next)
{
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        at++;
    const size_t start = at;
    while (at < text.size() && text[at] != ' ' && text[at] != '\t' && text[at] != '\r' && text[at] != '\n')
        at++;
    *next = at;
    return text.substr(start, at - start);
}

static size_t SV_NextLine(const std::string &text, size_t at)
{
    const size_t end = text.find('\n', at);
    return end == std::string::npos ? text.size() : end + 1;
}

static void SV_LoadBanCache()
{
    s_banCache.guids.clear();
    std::string text;
    SV_ReadBanFile(&text);
    for (size_t line = 0; line < text.size(); line = SV_NextLine(text, line))
    {
        size_t after;
        std::string token = SV_LineFirstToken(text, line, &after);
        if (!token.empty())
            s_banCache.guids.push_back(std::move(token));
    }
    std::sort(s_banCache.guids.begin(), s_banCache.guids.end());
    s_banCache.loaded = true;
    if (!SV_StatBanFile(&s_banCache.mtime, &s_banCache.size))
        s_banCache.mtime = s_banCache.size = -1;
    s_banCache.lastCheck = SV_Milliseconds();
}

// Reloads the cache when the server changed the file or its stat differs.
static void SV_RefreshBanCache()
{
    if (!s_banCache.loaded)
    {
        SV_LoadBanCache();
        return;
    }
    const int now = SV_Milliseconds();
    const int since = Sys_MsecDiff(now, s_banCache.lastCheck);
    if (since < BAN_FILE_CHECK_MSEC && since >= 0)
        return;
    s_banCache.lastCheck = now;
    long long mtime = -1, size = -1;
    if (!SV_StatBanFile(&mtime, &size))
        mtime = size = -1;
    if (mtime != s_banCache.mtime || size != s_banCache.size)
        SV_LoadBanCache();
}

static void SV_BanFileChanged()
{
    s_banCache.loaded = false;
}

bool SV_IsGuidPermanentlyBanned(const char *guid)
{
    if (!guid || !guid[0])
        return false;
    SV_RefreshBanCache();
    return std::binary_search(s_banCache.guids.begin(), s_banCache.guids.end(), std::string(guid));
}

// ---------------------------------------------------------------------------
// Temporary bans

bool SV_IsGuidTempBanned(const char *guid)
{
    if (!guid || !guid[0])
        return false;
    // Both sides as zero-padded copies: a short GUID never reads past its end.
    char wanted[GUID_LENGTH + 1] = {};
    strncpy(wanted, guid, GUID_LENGTH);
    const float limit = Dvar_ReadFloatByName("sv_kickBanTime") * 1000.0f;
    for (const TempBan &ban : s_tempBans)
    {
        if (!ban.guid[0] || memcmp(ban.guid, wanted, GUID_LENGTH) != 0)
            continue;
        if (static_cast<float>(svs.time - ban.time) <= limit)
            return true;
    }
    return false;
}

int SV_TempBanSlot()
{
    int oldest = 0;
    for (int i = 0; i < TEMP_BAN_COUNT; i++)
    {
        if (!s_tempBans[i].guid[0])
            return i;
        if (s_tempBans[i].time < s_tempBans[oldest].time)
            oldest = i;
    }
    return oldest;
}

static void SV_TempBanGuid(const char *guid)
{
    if (!guid[0])
        return;
    TempBan *ban = &s_tempBans[SV_TempBanSlot()];
    memset(ban->guid, 0, sizeof(ban->guid));
    memcpy(ban->guid, guid, std::min(strlen(guid), sizeof(ban->guid)));
    ban->time = svs.time;
}

void SV_ClearBans()
{
    memset(s_tempBans, 0, sizeof(s_tempBans));
    s_banCache = BanFileCache{};
}

// ---------------------------------------------------------------------------
// Kicks and bans

// The name as the ban file and the kick prints keep it: no colour codes, no
// byte that could end or forge a line.
static void SV_PlainName(const char *name, char *out, int size)
{
    char stripped[64];
    I_CopyWithoutColorCodes(stripped, sizeof(stripped), name);
    SV_CleanName(out, size, stripped);
}

// True when the file's last line has no line end (an edit by hand): a ban
// appended to it would continue that line, and its GUID would never be read.
static bool SV_BanFileEndsOpen()
{
    std::string text;
    return SV_ReadBanFile(&text) && !text.empty() && text.back() != '\n';
}

static void SV_CannotKickHost()
{
    SV_QueueServerCommand(nullptr, SV_CMD_CAN_IGNORE, "%c \"EXE_CANNOTKICKHOSTPLAYER\"", 'e');
}

bool SV_KickClient(ServerClient *cl, char *name, char *guid)
{
    if (SV_IsLocalClient(cl))
    {
        SV_CannotKickHost();
        return false;
    }
    SV_PlainName(cl->name, name, 64);
    I_strncpyz(guid, 33, cl->guid);
    SV_DropClient(cl, "EXE_PLAYERKICKED");
    cl->lastPacketTime = svs.time;
    return true;
}

void SV_BanClient(ServerClient *cl)
{
    if (SV_IsLocalClient(cl))
    {
        SV_CannotKickHost();
        return;
    }
    if (!cl->guid[0])
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "Can't ban user, GUID is unknown\n");
        return;
    }
    if (SV_IsGuidPermanentlyBanned(cl->guid))
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "This GUID (%s) is already banned\n", cl->guid);
        return;
    }
    char name[BAN_NAME_LENGTH + 1];
    SV_PlainName(cl->name, name, sizeof(name));
    const bool endsOpen = SV_BanFileEndsOpen();
    const int handle = FS_Initialized() ? FS_FOpenFileAppend(BAN_FILE) : 0;
    if (!handle)
        return;
    if (endsOpen)
        FS_PrintfToHandle(handle, "\r\n");
    FS_PrintfToHandle(handle, "%s %s\r\n", cl->guid, name);
    FS_CloseFileHandle(handle);
    SV_BanFileChanged();
    SV_DropClient(cl, "EXE_PLAYERKICKED");
    cl->lastPacketTime = svs.time;
}

void SV_UnbanUser(const char *rawName)
{
    std::string text;
    if (!SV_ReadBanFile(&text))
        return;
    char name[BAN_NAME_LENGTH + 1];
    I_CopyWithoutColorCodes(name, sizeof(name), rawName);
    const size_t nameLength = strlen(name);

    std::string kept;
    kept.reserve(text.size());
    int removed = 0;
    for (size_t line = 0; line < text.size();)
    {
        const size_t next = SV_NextLine(text, line);
        size_t at;
        SV_LineFirstToken(text, line, &at);
        while (at < next && (text[at] == ' ' || text[at] == '\t'))
            at++;
        const bool matches = at + nameLength < next &&
                             I_CompareNoCaseN(text.c_str() + at, name, static_cast<int>(nameLength)) == 0 &&
                             (text[at + nameLength] == '\r' || text[at + nameLength] == '\n');
        if (matches)
            removed++;
        else
            kept.append(text, line, next - line);
        line = next;
    }
    if (removed)
    {
        FS_WriteWholeFile(BAN_FILE, kept.data(), static_cast<int>(kept.size()));
        SV_BanFileChanged();
        Com_PrintChannel(CON_CHANNEL_SERVER, "unbanned %i user(s) named %s\n", removed, name);
    }
    else
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "no banned user has name %s\n", name);
    }
}

// ---------------------------------------------------------------------------
// The kick and ban console commands

static bool SV_ServerRunning()
{
    if (Dvar_ReadBoolByName("sv_running"))
        return true;
    Com_PrintChannel(CON_CHANNEL_SERVER, "Server is not running.\n");
    return false;
}

// Kicks cl; with tempBan also prints the kick and bans its GUID for a while.
static void SV_KickAndMaybeTempBan(ServerClient *cl, bool tempBan)
{
    char name[64];
    char guid[33];
    if (!SV_KickClient(cl, name, guid) || !tempBan)
        return;
    Com_PrintChannel(CON_CHANNEL_SERVER, "%s (guid \"%s\") was kicked for cheating\n", name, guid);
    SV_TempBanGuid(guid);
}

// "all" kicks every slot in use (nobody is banned).
static void SV_KickAll()
{
    for (int i = 0; i < SV_MaxClients(); i++)
    {
        ServerClient *cl = &svs.clients[i];
        if (cl->state == CS_FREE)
            continue;
        char name[64];
        char guid[33];
        SV_KickClient(cl, name, guid);
    }
}

// The server runs and the command has its one argument; else the refusal or
// the usage (a format taking the command's name twice) is printed.
static bool SV_OneArgument(const char *usage)
{
    if (!SV_ServerRunning())
        return false;
    if (Cmd_SvArgc() == 2)
        return true;
    Com_PrintChannel(CON_CHANNEL_SERVER, usage, Cmd_SvArg(0), Cmd_SvArg(0));
    return false;
}

static const char USAGE_BY_NAME[] = "Usage: %s <player name>\n%s all = kick everyone\n";
static const char USAGE_BY_NUMBER[] = "Usage: %s <client number>\n";

// The kicks by name: "kick", "tempBanUser" (temporary ban) and "onlykick".
static void SV_KickByName(bool tempBan)
{
    if (!SV_OneArgument(USAGE_BY_NAME))
        return;
    // "all" is a name first: a player called all is kicked alone.
    if (!SV_FindPlayerByName(Cmd_SvArg(1)) && !I_CompareNoCase(Cmd_SvArg(1), "all"))
    {
        SV_KickAll();
        return;
    }
    if (ServerClient *cl = SV_GetPlayerByName())
        SV_KickAndMaybeTempBan(cl, tempBan);
}

static void SV_KickByNumber(bool tempBan)
{
    if (!SV_OneArgument(USAGE_BY_NUMBER))
        return;
    if (ServerClient *cl = SV_GetPlayerByNum())
        SV_KickAndMaybeTempBan(cl, tempBan);
}

void SV_Kick_f()
{
    SV_KickByName(true);
}

void SV_OnlyKick_f()
{
    SV_KickByName(false);
}

void SV_TempBanClient_f()
{
    SV_KickByNumber(true);
}

void SV_ClientKick_f()
{
    SV_KickByNumber(false);
}

void SV_BanUser_f()
{
    if (!SV_OneArgument("Usage: banUser <player name>\n"))
        return;
    if (ServerClient *cl = SV_GetPlayerByName())
        SV_BanClient(cl);
}

void SV_BanClient_f()
{
    if (!SV_OneArgument("Usage: banClient <client number>\n"))
        return;
    if (ServerClient *cl = SV_GetPlayerByNum())
        SV_BanClient(cl);
}

void SV_Unban_f()
{
    if (SV_OneArgument("Usage: unban <client name>\n"))
        SV_UnbanUser(Cmd_SvArg(1));
}
