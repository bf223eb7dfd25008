// File downloads to clients: the client commands of a download, the
// allow-list of names, the 8-block read-ahead window and the blocks written
// into each message under the client's rate, and the HTTP redirect.
//
// Only what a client's own download list can name is served: the referenced
// packs that are not stock ("sv_referencedQzdNames" entries with ".qzd") and,
// with fast files, the running user map's referenced zones. The game folders
// also hold configuration files with the remote-console password, "ban.txt"
// and logs: every other name is answered as a missing file, so nothing tells
// what exists.
#include "server/sv_local.h"

#include "database/fs.h"
#include "database/fs_server.h"
#include "universal/cmd.h"
#include "universal/com_memory.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

constexpr int DOWNLOAD_NAME_SIZE = 64;
constexpr int DOWNLOAD_RESEND_MSEC = 1000;   // unacknowledged blocks go again after this
constexpr int DOWNLOAD_MIN_MAX_RATE = 1000;
constexpr int WWW_URL_SIZE = 256;

// ---------------------------------------------------------------------------
// The allow-list

// True when the blank-separated list holds entry (any case).
static bool SV_ListHolds(const char *list, const char *entry)
{
    const size_t length = strlen(entry);
    for (const char *at = list; *at;)
    {
        while (*at == ' ')
            at++;
        const char *end = at;
        while (*end && *end != ' ')
            end++;
        if (static_cast<size_t>(end - at) == length && !I_CompareNoCaseN(at, entry, static_cast<int>(length)))
            return true;
        at = end;
    }
    return false;
}

// "usermaps/<map>/<map>.ff" or "usermaps/<map>/<map>_load.ff" of the running
// map, when the zone is among the referenced ones.
static bool SV_IsRunningUserMapZone(const char *name)
{
    if (!Dvar_ReadBoolByName("useFastFile"))
        return false;
    const char *map = Dvar_ReadStringByName("mapname");
    if (!map[0])
        return false;
    char zone[DOWNLOAD_NAME_SIZE * 2];
    for (const char *suffix : {"", "_load"})
    {
        I_FormatToBuffer(zone, sizeof(zone), "usermaps/%s/%s%s.ff", map, map, suffix);
        if (I_CompareNoCase(zone, name))
            continue;
        I_FormatToBuffer(zone, sizeof(zone), "usermaps/%s%s", map, suffix);
        return SV_ListHolds(Dvar_ReadStringByName("sv_referencedFFNames"), zone);
    }
    return false;
}

bool SV_IsDownloadAllowed(const char *name)
{
    char clean[MAX_OSPATH];
    if (!name || !name[0] || strlen(name) >= DOWNLOAD_NAME_SIZE || strchr(name, ':') ||
        !FS_SanitizeGamePath(name, clean) || strcmp(clean, name) != 0)
        return false;
    const char *extension = Path_ExtensionStart(name);
    if (!I_CompareNoCase(extension, ".qzd"))
    {
        char pack[DOWNLOAD_NAME_SIZE];
        I_strncpyz(pack, sizeof(pack), name);
        pack[extension - name] = 0;
        return !FS_IsStockPackName(pack) && SV_ListHolds(Dvar_ReadStringByName("sv_referencedQzdNames"), pack);
    }
    if (!I_CompareNoCase(extension, ".ff"))
        return SV_IsRunningUserMapZone(name);
    return false;
}

// A stock pack of the game, with or without its extension.
static bool SV_IsStockPackRequest(const char *name)
{
    char pack[DOWNLOAD_NAME_SIZE];
    I_strncpyz(pack, sizeof(pack), name);
    char *extension = Path_ExtensionStart(pack);
    if (!I_CompareNoCase(extension, ".qzd"))
        *extension = 0;
    return FS_IsStockPackName(pack);
}

// ---------------------------------------------------------------------------
// Download state

bool SV_DownloadInProgress(const ServerClient *cl)
{
    return cl->download.name[0] || cl->download.wwwDownloadStarted;
}

void SV_CloseDownload(ServerClient *cl)
{
    ClientDownload *dl = &cl->download;
    if (dl->fileHandle)
        FS_CloseFileHandle(dl->fileHandle);
    dl->fileHandle = 0;
    for (int i = 0; i < DOWNLOAD_WINDOW; i++)
    {
        free(dl->blocks[i]);
        dl->blocks[i] = nullptr;
        dl->blockSize[i] = 0;
    }
    // The block counters go with the file: an acknowledgement that comes
    // before the next file's first block names nothing that was sent.
    dl->size = 0;
    dl->count = 0;
    dl->clientBlock = 0;
    dl->currentBlock = 0;
    dl->transmitBlock = 0;
    dl->sentBlocks = 0;
    dl->eof = 0;
    dl->requested = 0;
    dl->reopen = 0;
    dl->name[0] = 0;
}

void SV_ClearDownloadState(ServerClient *cl)
{
    SV_CloseDownload(cl);
    cl->download.wwwAcked = 0;
    cl->download.wwwDownloadStarted = 0;
}

// The error form; the download ends with it.
static void SV_WriteDownloadError(ServerClient *cl, MsgBuffer *msg, const char *key)
{
    MSG_PutByte(msg, svc_download);
    MSG_PutInt32(msg, 0);
    MSG_PutInt32(msg, -1);
    MSG_WriteString(msg, va("%s\x15%s", key, cl->download.name));
    SV_CloseDownload(cl);
}

static void SV_RedirectDownload(ServerClient *cl, MsgBuffer *msg)
{
    ClientDownload *dl = &cl->download;
    I_FormatToBuffer(dl->url, WWW_URL_SIZE, "%s/%s", Dvar_ReadStringByName("sv_wwwBaseURL"), dl->name);
    Com_PrintChannel(CON_CHANNEL_SERVER, "Redirecting client '%s' to %s\n", cl->name, dl->url);
    dl->wwwDownloadStarted = 1;
    MSG_PutByte(msg, svc_download);
    MSG_PutInt32(msg, -1);
    MSG_WriteString(msg, dl->url);
    MSG_PutInt32(msg, dl->size);
    MSG_PutInt32(msg, SV_DvarBool(sv_wwwDlDisconnected, false) ? 1 : 0);
    SV_CloseDownload(cl);
}

// The requested name as the console shows it: the client wrote it, so its
// control bytes (terminal escape sequences, line breaks) are dropped.
static const char *SV_PrintableDownloadName(const ClientDownload *dl)
{
    static char shown[DOWNLOAD_NAME_SIZE];
    I_CopyPrintable(shown, sizeof(shown), dl->name);
    return shown;
}

// Opens the requested file; false when the request was answered otherwise
// (refused, missing or redirected).
static bool SV_OpenDownload(ServerClient *cl, MsgBuffer *msg)
{
    ClientDownload *dl = &cl->download;
    const int clientNum = SV_ClientNum(cl);
    if (!Dvar_ReadBoolByName("sv_allowDownload"))
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "clientDownload: %d : \"%s\" download disabled", clientNum,
                         SV_PrintableDownloadName(dl));
        const bool pure = SV_DvarBool(sv_pure, true);
        SV_WriteDownloadError(cl, msg, pure ? "EXE_AUTODL_SERVERDISABLED_PURE" : "EXE_AUTODL_SERVERDISABLED");
        return false;
    }
    if (SV_IsStockPackRequest(dl->name))
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "clientDownload: %d : \"%s\" cannot download QZ qzd files\n", clientNum,
                         SV_PrintableDownloadName(dl));
        SV_WriteDownloadError(cl, msg, "EXE_CANTAUTODLGAMEPAK");
        return false;
    }
    Com_PrintChannel(CON_CHANNEL_SERVER, "clientDownload: %d : beginning \"%s\"\n", clientNum,
                     SV_PrintableDownloadName(dl));
    dl->size = SV_IsDownloadAllowed(dl->name) ? FS_SV_FOpenFileRead(dl->name, &dl->fileHandle) : 0;
    if (dl->size < 1)
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "clientDownload: %d : \"%s\" file not found on server\n", clientNum,
                         SV_PrintableDownloadName(dl));
        SV_WriteDownloadError(cl, msg, "EXE_AUTODL_FILENOTONSERVER");
        return false;
    }
    if (Dvar_ReadBoolByName("sv_wwwDownload") && dl->wwwOk)
    {
        if (!dl->wwwFallback)
        {
            SV_RedirectDownload(cl, msg);
            return false;
        }
        dl->wwwFallback = 0;
    }
    dl->wwwDownloadStarted = 0;
    dl->clientBlock = 0;
    dl->currentBlock = 0;
    dl->transmitBlock = 0;
    dl->sentBlocks = 0;
    dl->count = 0;
    dl->eof = 0;
    return true;
}

void SV_ReleaseDownloadFiles()
{
    for (ServerClient &cl : svs.clients)
    {
        ClientDownload *dl = &cl.download;
        if (!dl->fileHandle)
            continue;
        FS_CloseFileHandle(dl->fileHandle);
        dl->fileHandle = 0;
        dl->reopen = 1;
    }
}

// Opens the file of a transfer again where the transfer stood. The file must
// still be one that may be served and have the size the client was given;
// otherwise the transfer ends as for a missing file.
static bool SV_ReopenDownload(ServerClient *cl, MsgBuffer *msg)
{
    ClientDownload *dl = &cl->download;
    dl->reopen = 0;
    const int size = SV_IsDownloadAllowed(dl->name) ? FS_SV_FOpenFileRead(dl->name, &dl->fileHandle) : 0;
    if (size > 0 && size == dl->size && FS_Seek(dl->fileHandle, dl->count, FS_SEEK_SET) == 0)
        return true;
    Com_PrintChannel(CON_CHANNEL_SERVER, "clientDownload: %d : \"%s\" file not found on server\n", SV_ClientNum(cl),
                     SV_PrintableDownloadName(dl));
    SV_WriteDownloadError(cl, msg, "EXE_AUTODL_FILENOTONSERVER");
    return false;
}

// Fills the window with the blocks that follow; the empty end block is
// queued once every byte is read.
static void SV_ReadAhead(ServerClient *cl)
{
    ClientDownload *dl = &cl->download;
    while (dl->currentBlock - dl->clientBlock < DOWNLOAD_WINDOW && dl->count < dl->size)
    {
        const int slot = dl->currentBlock & (DOWNLOAD_WINDOW - 1);
        if (!dl->blocks[slot])
            dl->blocks[slot] = static_cast<uint8_t *>(malloc(DOWNLOAD_BLOCK_SIZE));
        const int wanted = dl->size - dl->count < DOWNLOAD_BLOCK_SIZE ? dl->size - dl->count : DOWNLOAD_BLOCK_SIZE;
        const int read = FS_Read(dl->blocks[slot], wanted, dl->fileHandle);
        if (read <= 0)
        {
            // A file that cannot be read to the end ends at the last good block.
            dl->size = dl->count;
            break;
        }
        dl->blockSize[slot] = read;
        dl->count += read;
        dl->currentBlock++;
    }
    if (dl->count == dl->size && !dl->eof && dl->currentBlock - dl->clientBlock < DOWNLOAD_WINDOW)
    {
        dl->blockSize[dl->currentBlock & (DOWNLOAD_WINDOW - 1)] = 0;
        dl->currentBlock++;
        dl->eof = 1;
    }
}

// Blocks this message may carry under the client's rate.
static int SV_DownloadBlocksPerMessage(const ServerClient *cl)
{
    int rate = cl->rate;
    int maxRate = SV_DvarInt(sv_maxRate, 0);
    if (maxRate)
    {
        if (maxRate < DOWNLOAD_MIN_MAX_RATE)
            maxRate = DOWNLOAD_MIN_MAX_RATE;
        if (rate > maxRate)
            rate = maxRate;
    }
    if (rate == 0)
        return 1;
    const int blocks = (cl->snapshotMsec * rate / 1000 + DOWNLOAD_BLOCK_SIZE) / DOWNLOAD_BLOCK_SIZE;
    return blocks < 0 ? 1 : blocks;
}

void SV_WriteDownloadToClient(ServerClient *cl, MsgBuffer *msg)
{
    ClientDownload *dl = &cl->download;
    if (!dl->name[0] || dl->wwwAcked)
        return;
    if (dl->reopen)
    {
        if (!SV_ReopenDownload(cl, msg))
            return;
    }
    else if (!dl->fileHandle && !SV_OpenDownload(cl, msg))
    {
        return;
    }

    SV_ReadAhead(cl);
    const int clientNum = SV_ClientNum(cl);
    const int blocks = SV_DownloadBlocksPerMessage(cl);
    for (int i = 0; i < blocks; i++)
    {
        if (dl->clientBlock == dl->currentBlock)
            break;
        if (dl->transmitBlock == dl->currentBlock)
        {
            if (svs.time - dl->sendTime <= DOWNLOAD_RESEND_MSEC)
                break;
            dl->transmitBlock = dl->clientBlock;
        }
        const int slot = dl->transmitBlock & (DOWNLOAD_WINDOW - 1);
        MSG_PutByte(msg, svc_download);
        MSG_PutInt32(msg, dl->transmitBlock);
        if (dl->transmitBlock == 0)
            MSG_PutInt32(msg, dl->size);
        MSG_PutInt16(msg, dl->blockSize[slot]);
        if (dl->blockSize[slot])
            MSG_PutData(msg, dl->blocks[slot], dl->blockSize[slot]);
        Com_PrintDevChannel(CON_CHANNEL_SERVER, "clientDownload: %d : writing block %d\n", clientNum,
                            dl->transmitBlock);
        dl->transmitBlock++;
        if (dl->transmitBlock > dl->sentBlocks)
            dl->sentBlocks = dl->transmitBlock;
        dl->sendTime = svs.time;
    }
}

// ---------------------------------------------------------------------------
// Client commands

void SV_BeginDownload_f(ServerClient *cl)
{
    SV_CloseDownload(cl);
    cl->download.requested = 1;
    cl->download.askedSinceGameState = 1;
    I_strncpyz(cl->download.name, DOWNLOAD_NAME_SIZE, Cmd_SvArg(1));
}

void SV_NextDownload_f(ServerClient *cl)
{
    ClientDownload *dl = &cl->download;
    const int block = atoi(Cmd_SvArg(1));
    if (!dl->name[0])
        return;
    // An acknowledgement must name the next block, and one that went out.
    if (block != dl->clientBlock || block >= dl->sentBlocks)
    {
        SV_DropClient(cl, "broken download");
        return;
    }
    const int clientNum = SV_ClientNum(cl);
    Com_PrintChannel(CON_CHANNEL_SERVER, "clientDownload: %d : client acknowledge of block %d\n", clientNum, block);
    if (dl->eof && block == dl->currentBlock - 1)
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "clientDownload: %d : file \"%s\" completed\n", clientNum,
                         SV_PrintableDownloadName(dl));
        SV_CloseDownload(cl);
        return;
    }
    dl->sendTime = svs.time;
    dl->clientBlock++;
}

void SV_RetransmitDownload_f(ServerClient *cl)
{
    if (atoi(Cmd_SvArg(1)) == cl->download.clientBlock)
        cl->download.transmitBlock = cl->download.clientBlock;
}

void SV_StopDownload_f(ServerClient *cl)
{
    if (cl->download.name[0])
        Com_PrintChannel(CON_CHANNEL_SERVER, "clientDownload: %d : file \"%s\" aborted\n", SV_ClientNum(cl),
                         SV_PrintableDownloadName(&cl->download));
    SV_CloseDownload(cl);
}

// The game state again, which the client loads with the files it fetched;
// at most one a second, like every resend.
static void SV_ResendGameStateForDownload(ServerClient *cl)
{
    cl->download.askedSinceGameState = 0;
    SV_ResendGameState(cl, false);
}

void SV_DoneDownload_f(ServerClient *cl)
{
    // Only a download brings a second game state: anything else would be a
    // respawn at will and a game-state flood. The client sends "donedl" once
    // its whole list is done, after the last file completed, failed to be
    // created or came over HTTP, so any "download" since the last game state
    // counts.
    if (!cl->download.askedSinceGameState)
        return;
    Com_PrintChannel(CON_CHANNEL_SERVER, "clientDownload: %s Done\n", cl->name);
    SV_CloseDownload(cl);
    SV_ResendGameStateForDownload(cl);
}

static void SV_BadWWWDownload(ServerClient *cl, const char *subcommand, const char *text)
{
    Com_PrintChannel(CON_CHANNEL_SERVER, text, subcommand, cl->name);
    SV_DropClient(cl, "Unexpected www download message.");
}

void SV_WWWDownload_f(ServerClient *cl)
{
    ClientDownload *dl = &cl->download;
    const char *subcommand = Cmd_SvArg(1);
    if (!dl->wwwDownloadStarted)
    {
        SV_BadWWWDownload(cl, subcommand, "SV_WWWDownload: unexpected wwwdl '%s' for client '%s'\n");
        return;
    }
    if (!I_CompareNoCase(subcommand, "ack"))
    {
        if (dl->wwwAcked)
            Com_PrintWarningChannel(CON_CHANNEL_SERVER, "WARNING: dupe wwwdl ack from client '%s'\n", cl->name);
        dl->wwwAcked = 1;
        return;
    }
    if (!I_CompareNoCase(subcommand, "bbl8r"))
    {
        SV_DropClient(cl, "Client dropped to download files.");
        return;
    }
    if (!dl->wwwAcked)
    {
        SV_BadWWWDownload(cl, subcommand, "SV_WWWDownload: unexpected wwwdl '%s' for client '%s'\n");
        return;
    }
    if (!I_CompareNoCase(subcommand, "done"))
    {
        SV_ClearDownloadState(cl);
        return;
    }
    if (!I_CompareNoCase(subcommand, "fail"))
    {
        Com_PrintChannel(CON_CHANNEL_SERVER,
                         "Client '%s' reported that the http download of '%s' failed, falling back to a server "
                         "download\n",
                         cl->name, dl->url);
        SV_ClearDownloadState(cl);
        dl->wwwFallback = 1;
        SV_ResendGameStateForDownload(cl);
        return;
    }
    if (!I_CompareNoCase(subcommand, "chkfail"))
    {
        Com_PrintWarningChannel(
            CON_CHANNEL_SERVER, "WARNING: client '%s' reports that the redirect download for '%s' had wrong checksum.\n",
            cl->name, dl->url);
        Com_PrintWarningChannel(CON_CHANNEL_SERVER,
                                "         you should check your download redirect configuration.\n");
        SV_ClearDownloadState(cl);
        dl->wwwFallback = 1;
        SV_ResendGameStateForDownload(cl);
        return;
    }
    SV_BadWWWDownload(cl, subcommand, "SV_WWWDownload: unknown wwwdl subcommand '%s' for client '%s'\n");
}
