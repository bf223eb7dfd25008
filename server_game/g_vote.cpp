// Voting: players call a vote to restart, rotate or change the map, change
// the game type or remove a player, and the others vote yes or no. With
// "g_oldVoting" false the game only forwards the commands to the scripts.
// The vote string runs on the server's console when a vote passes, so only
// strings built here from checked words ever reach the command buffer.
#include "server_game/g_cmds.h"

#include "server/sv_game.h"
#include "server_game/g_scr_gametypes.h"
#include "server_game/g_scr_main.h"

#include "database/db_zone.h"
#include "universal/cmd.h"
#include "universal/com_string.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Runs one vote at a time through a single shared state, g_vote. G_CallVoteCommand checks the
// caller and the words, has G_BuildVoteStrings fill in the command and the display text, then
// starts the clock; G_VoteCommand adds ballots. G_UpdateVote has to be called repeatedly: it
// decides the running vote, and after a delay hands the passed command to the console. A nonzero
// voteTime means a vote is running, a nonzero voteExecuteTime means a passed one is waiting, and
// G_VoteClientLeft cancels either when the player it targets leaves.
GameVoteState g_vote;

namespace
{
constexpr int VOTE_WORD_SIZE = 256;
constexpr int VOTE_ANSWER_SIZE = 64;
constexpr int MAX_MAP_NAME_CHARS = 63;
constexpr double VOTE_ROUNDING = 0.4999999990686774;
const char *const VOTE_COMMANDS_ARE =
    " map_restart, map_rotate, map <mapname>, g_gametype <typename>, typemap <typename> <mapname>, kick <player>, "
    "clientkick <clientnum>, tempBanUser <player>, tempBanClient <clientNum>";
} // namespace

// All zero is the idle state: no vote running, none waiting and no kick target. The configstrings
// are not touched here.
void G_ClearVote()
{
    memset(&g_vote, 0, sizeof(g_vote));
}

// Accepts 1 to 63 characters from letters, digits, '_', '.' and '-'. That leaves out spaces,
// quotes, semicolons and slashes, so an accepted name stays one word inside a console command.
// Game type names go through the same test.
bool G_IsSafeMapName(const char *name)
{
    const size_t length = strlen(name);
    // Single dots are allowed but two in a row are not, so "mp_a.b" passes and "mp_a..b" is
    // refused.
    if (length < 1 || length > MAX_MAP_NAME_CHARS || strstr(name, ".."))
        return false;
    for (const char *p = name; *p; ++p)
    {
        const char c = *p;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '.' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

bool G_MapExists(const char *name)
{
    return SV_MapFileExists(name) || DB_ZoneFileExists(name, ZONE_LOCATION_LANGUAGE) ||
           DB_ZoneFileExists(name, ZONE_LOCATION_MOD) || DB_ZoneFileExists(name, ZONE_LOCATION_USERMAP);
}

// A map word of a vote; false (the caller replied) when it cannot be voted.
static bool G_CheckVoteMap(int clientNum, const char *name)
{
    // The name is checked before the lookup, so no file search is made with a name that breaks the
    // character rules.
    if (!G_IsSafeMapName(name))
    {
        G_SendReply(clientNum, "GAME_INVALIDVOTESTRING");
        return false;
    }
    if (!G_MapExists(name))
    {
        char reply[64];
        snprintf(reply, sizeof(reply), "%c \"%cthe server doesn't have that map\"", 'e', KEY_ARG);
        SV_GameCommandToClient(clientNum, 0, reply);
        return false;
    }
    return true;
}

bool G_VoteWordIsYes(const char *word)
{
    return word[0] == 'y' || (word[0] && (word[1] == 'Y' || word[1] == '1'));
}

// Clients who did not vote count as a share of "no" votes, rounded up to a whole number: the two
// constants add just under 1 before the floor. With 10 voters, 5 yes, 2 no and a weight of 0.5,
// the 3 abstaining give 1.5, which becomes 2, and 5 > 4 passes. With 4 yes and 2 no, the 4
// abstaining give exactly 2, and 4 > 4 fails: a tie does not pass.
bool G_TimedOutVotePasses(int voters, int yes, int no, float abstainWeight)
{
    const int abstaining = voters - yes - no;
    const double weighted = std::floor(static_cast<double>(abstaining) * abstainWeight + VOTE_ROUNDING + 0.5);
    return yes > no + weighted;
}

static void G_RunPassedVote()
{
    // Cleared first so that the same passed vote is not queued again on the next update.
    g_vote.voteExecuteTime = 0;
    // Two bytes over the vote string's size leave room for the newline that ends the command, even
    // when the string is full.
    char line[VOTE_STRING_SIZE + 2];
    snprintf(line, sizeof(line), "%s\n", g_vote.voteString);
    Cbuf_AddText(0, line);
}

static void G_WriteVoteConfigstrings()
{
    SV_SetConfigstring(CS_VOTE_TIME, va("%i %i", g_vote.voteTime, Dvar_ReadIntByName("sv_serverId")));
    SV_SetConfigstring(CS_VOTE_STRING, g_vote.voteDisplayString);
    SV_SetConfigstring(CS_VOTE_YES, va("%i", g_vote.voteYes));
    SV_SetConfigstring(CS_VOTE_NO, va("%i", g_vote.voteNo));
}

// The client a kick vote names: by its name without colour codes (the last
// connected one that matches), or by number.
static int G_VoteKickTarget(const char *kind, const char *word)
{
    const bool byName = !I_CompareNoCase(kind, "kick") || !I_CompareNoCase(kind, "tempBanUser");
    if (byName)
    {
        int found = -1;
        // The loop does not stop at a match, so with the same name in slots 2 and 5 the answer is
        // 5. Only the connected name loses its colour codes; the typed word is compared as it
        // stands, ignoring case.
        for (int i = 0; i < level.maxclients; ++i)
        {
            const ClientSession &sess = g_clients[i].sess;
            if (sess.connected != CON_CONNECTED)
                continue;
            char name[64];
            I_CopyWithoutColorCodes(name, sizeof(name), sess.cs.name);
            if (!I_CompareNoCase(name, word))
                found = i;
        }
        return found;
    }
    // Read wide and held to the slots: a typed number past the int's range
    // must not wrap round to another player's slot.
    const long long number = I_strtoll(word, nullptr, 10);
    // Zero is a real slot but also what a word without digits converts to, so slot 0 is accepted
    // only for the exact word "0"; "abc" and "00" are turned down.
    if (number == 0 && strcmp(word, "0") != 0)
        return -1;
    // The range tests must stay ahead of the g_clients lookup, which uses the number as its index.
    if (number < 0 || number >= MAX_GAME_CLIENTS || number >= level.maxclients ||
        g_clients[number].sess.connected != CON_CONNECTED)
        return -1;
    return static_cast<int>(number);
}

// The clients show a game type by its display name, not the word typed.
static const char *G_GameTypeDisplayName(const char *type)
{
    // The lookup result is used without a null test, so callers must pass a type that
    // G_IsGameTypeLoaded has accepted, as both game type branches below do.
    return Scr_FindGametypeInfo(type)->description;
}

static void G_AppendGameTypeDisplay(char *out, int size, const char *type)
{
    // Writes from the start of out and replaces whatever was there.
    snprintf(out, size, "GAME_VOTE_GAMETYPE%c%s", KEY_OPEN, G_GameTypeDisplayName(type));
}

// Builds the vote's strings from word 1..3; false (the caller replied) when
// the words cannot be voted.
static bool G_BuildVoteStrings(int clientNum, const char *kind, const char *arg1, const char *arg2)
{
    char *command = g_vote.voteString;
    char *display = g_vote.voteDisplayString;
    const int size = VOTE_STRING_SIZE;
    // Reset for each build, so a map vote does not keep the target of an earlier kick vote and get
    // cancelled when that player leaves.
    g_vote.voteKickTarget = 0;
    if (!I_CompareNoCase(kind, "map_restart"))
    {
        snprintf(command, size, "fast_restart");
        snprintf(display, size, "GAME_VOTE_MAPRESTART");
    }
    else if (!I_CompareNoCase(kind, "map_rotate"))
    {
        snprintf(command, size, "%s", kind);
        snprintf(display, size, "GAME_VOTE_NEXTMAP");
    }
    else if (!I_CompareNoCase(kind, "map"))
    {
        if (!G_CheckVoteMap(clientNum, arg1))
            return false;
        snprintf(command, size, "%s %s", kind, arg1);
        snprintf(display, size, "GAME_VOTE_MAP%c%s", KEY_ARG, arg1);
    }
    else if (!I_CompareNoCase(kind, "g_gametype"))
    {
        if (!G_IsSafeMapName(arg1) || !G_IsGameTypeLoaded(arg1))
        {
            G_SendReply(clientNum, "GAME_INVALIDGAMETYPE");
            return false;
        }
        // The semicolon separates two console commands: the type is set first, then the restart
        // follows. It comes from the format, since the checked word cannot contain one.
        snprintf(command, size, "%s %s; map_restart", kind, arg1);
        G_AppendGameTypeDisplay(display, size, arg1);
    }
    else if (!I_CompareNoCase(kind, "typemap"))
    {
        if (!G_IsSafeMapName(arg1) || !G_IsGameTypeLoaded(arg1))
        {
            G_SendReply(clientNum, "GAME_INVALIDGAMETYPE");
            return false;
        }
        // Only what differs from the running game goes into the command. Asking for the current
        // type with another map gives just "map <name>", another type on the current map gives a
        // type change and a restart, and no difference at all is refused.
        const bool typeChanges = I_CompareNoCase(arg1, g_gametype->current.string) != 0;
        if (!G_CheckVoteMap(clientNum, arg2))
            return false;
        const bool mapChanges = I_CompareNoCase(arg2, Dvar_ReadStringByName("mapname")) != 0;
        if (!typeChanges && !mapChanges)
        {
            G_SendReply(clientNum, "GAME_TYPEMAP_NOCHANGE");
            return false;
        }
        if (typeChanges && mapChanges)
        {
            snprintf(command, size, "g_gametype %s; map %s", arg1, arg2);
            snprintf(display, size, "GAME_VOTE_GAMETYPE%c%s%c - %cGAME_VOTE_MAP%c%s", KEY_OPEN,
                     G_GameTypeDisplayName(arg1), KEY_ARG, KEY_OPEN, KEY_ARG, arg2);
        }
        else if (typeChanges)
        {
            snprintf(command, size, "g_gametype %s; map_restart", arg1);
            G_AppendGameTypeDisplay(display, size, arg1);
        }
        else
        {
            snprintf(command, size, "map %s", arg2);
            snprintf(display, size, "GAME_VOTE_MAP%c%s", KEY_ARG, arg2);
        }
    }
    else
    {
        // The remaining kinds are the four kick and ban words, because G_IsVoteKind has already
        // turned away anything unknown. A kind added to that list without its own branch here
        // would be handled as a kick.
        const int target = G_VoteKickTarget(kind, arg1);
        if (target < 0)
        {
            G_SendReply(clientNum, "GAME_CLIENTNOTONSERVER");
            return false;
        }
        // The first letter is enough to tell a ban from a kick here: "typemap" also starts with
        // 't' but was handled above.
        const bool ban = kind[0] == 't' || kind[0] == 'T';
        // The command carries the slot number and not the player's name, so text chosen by a
        // player stays out of the console. "kick Bob" with Bob in slot 3 becomes clientkick "3".
        snprintf(command, size, "%s \"%i\"", ban ? "tempBanClient" : "clientkick", target);
        // Stored one higher than the slot, so that 0 can mean no target and slot 0 can still be
        // named.
        g_vote.voteKickTarget = target + 1;
        char name[64];
        I_strncpyz(name, sizeof(name), g_clients[target].sess.cs.name);
        G_SanitizeReceivedText(name);
        snprintf(display, size, "GAME_VOTE_KICK%c(%i)%s", KEY_ARG, target, name);
    }
    return true;
}

static bool G_IsVoteKind(const char *word)
{
    static const char *const kinds[] = {"map_restart", "map_rotate",   "map",           "g_gametype", "typemap",
                                        "kick",        "clientkick",   "tempBanUser",   "tempBanClient"};
    for (const char *kind : kinds)
    {
        if (!I_CompareNoCase(word, kind))
            return true;
    }
    return false;
}

void G_CallVoteCommand(gentity *entity)
{
    const int clientNum = G_EntityNumber(entity);
    GameClient *client = entity->client;
    const bool oldVoting = g_oldVoting->current.enabled;
    if (!g_allowVote->current.enabled)
    {
        G_SendReply(clientNum, "GAME_VOTINGNOTENABLED");
        return;
    }
    if (level.numConnectedClients < 2)
    {
        G_SendReply(clientNum, "GAME_VOTINGNOTENOUGHPLAYERS");
        return;
    }
    if (oldVoting)
    {
        const char *refusal = nullptr;
        if (g_vote.voteTime)
            refusal = "GAME_VOTEALREADYINPROGRESS";
        else if (client->sess.voteCount >= MAX_VOTES_CALLED)
            refusal = "GAME_MAXVOTESCALLED";
        else if (client->sess.cs.team == TEAM_SPECTATOR)
            refusal = "GAME_NOSPECTATORCALLVOTE";
        if (refusal)
        {
            G_SendReply(clientNum, refusal);
            return;
        }
    }
    char words[3][VOTE_WORD_SIZE];
    for (int i = 0; i < 3; ++i)
    {
        // Argument 0 is the command itself, so the vote's words start at 1.
        Cmd_SvArgCopy(i + 1, words[i], sizeof(words[i]));
        if (strchr(words[i], ';'))
        {
            G_SendReply(clientNum, "GAME_INVALIDVOTESTRING");
            return;
        }
    }
    if (!oldVoting)
    {
        // The script path ends here and leaves g_vote, the voted flags and the caller's vote count
        // alone.
        Scr_VoteCalled(&g_entities[clientNum], words[0], words[1], words[2]);
        return;
    }
    if (!G_IsVoteKind(words[0]))
    {
        G_SendReply(clientNum, "GAME_INVALIDVOTESTRING");
        G_SendReply(clientNum, "GAME_VOTECOMMANDSARE", VOTE_COMMANDS_ARE);
        return;
    }
    // A passed vote still in its delay does not block a new call, since voteTime is already 0. Its
    // command has to be queued now, before G_BuildVoteStrings overwrites voteString. This happens
    // even if the new vote is then refused.
    if (g_vote.voteExecuteTime)
        G_RunPassedVote();
    if (!G_BuildVoteStrings(clientNum, words[0], words[1], words[2]))
    {
        // A refused build may follow an earlier vote, whose strings would otherwise remain.
        g_vote.voteString[0] = 0;
        g_vote.voteDisplayString[0] = 0;
        return;
    }
    char caller[64];
    I_strncpyz(caller, sizeof(caller), client->sess.cs.name);
    G_SanitizeReceivedText(caller);
    G_SendReplyToAll("GAME_CALLEDAVOTE", caller);

    // This is the moment the vote ends, not when it began.
    g_vote.voteTime = level.time + VOTE_DURATION_MSEC;
    // The caller counts as the first yes. All flags from the last vote are cleared before the
    // caller's own is set; the other order would let the caller vote twice.
    g_vote.voteYes = 1;
    g_vote.voteNo = 0;
    for (int i = 0; i < level.maxclients; ++i)
        g_clients[i].ps.eFlags &= ~EF_VOTED;
    client->ps.eFlags |= EF_VOTED;
    // Counted only once the vote has started, so refused calls do not use up the player's
    // allowance.
    ++client->sess.voteCount;
    G_WriteVoteConfigstrings();
}

void G_VoteCommand(gentity *entity)
{
    const int clientNum = G_EntityNumber(entity);
    GameClient *client = entity->client;
    char word[VOTE_ANSWER_SIZE];
    Cmd_SvArgCopy(1, word, sizeof(word));
    const bool yes = G_VoteWordIsYes(word);
    if (!g_oldVoting->current.enabled)
    {
        Scr_PlayerVote(&g_entities[clientNum], yes ? "yes" : "no");
        return;
    }
    const char *refusal = nullptr;
    if (!g_vote.voteTime)
        refusal = "GAME_NOVOTEINPROGRESS";
    else if (client->ps.eFlags & EF_VOTED)
        refusal = "GAME_VOTEALREADYCAST";
    else if (client->sess.cs.team == TEAM_SPECTATOR)
        refusal = "GAME_NOSPECTATORVOTE";
    if (refusal)
    {
        G_SendReply(clientNum, refusal);
        return;
    }
    G_SendReply(clientNum, "GAME_VOTECAST");
    client->ps.eFlags |= EF_VOTED;
    // The count is raised before it is formatted, so clients receive the new total.
    if (yes)
        SV_SetConfigstring(CS_VOTE_YES, va("%i", ++g_vote.voteYes));
    else
        SV_SetConfigstring(CS_VOTE_NO, va("%i", ++g_vote.voteNo));
}

void G_UpdateVote()
{
    // Comes before the voteTime test because a waiting command exists after its vote has ended,
    // when voteTime is 0.
    if (g_vote.voteExecuteTime && g_vote.voteExecuteTime < level.time)
        G_RunPassedVote();
    if (!g_vote.voteTime)
        return;
    const int voters = level.numVotingClients;
    int result = 0; // 1 passed, -1 failed
    if (level.time >= g_vote.voteTime)
    {
        result = G_TimedOutVotePasses(voters, g_vote.voteYes, g_vote.voteNo, g_voteAbstainWeight->current.value)
                     ? 1
                     : -1;
    }
    else
    {
        // More than half of all voters decides early. With 10 voters the majority is 6: six yes
        // votes pass, and the fifth no fails the vote, as at most 5 yes votes are then possible.
        const int majority = voters / 2 + 1;
        if (g_vote.voteYes >= majority)
            result = 1;
        else if (g_vote.voteNo > voters - majority)
            result = -1;
    }
    if (!result)
        return;
    if (result > 0)
    {
        G_SendReplyToAll("GAME_VOTEPASSED");
        // The command is not run yet; voteString must stay intact until G_RunPassedVote reads it.
        g_vote.voteExecuteTime = level.time + VOTE_EXECUTE_DELAY_MSEC;
    }
    else
        G_SendReplyToAll("GAME_VOTEFAILED");
    g_vote.voteTime = 0;
    SV_SetConfigstring(CS_VOTE_TIME, "");
}

void G_VoteClientLeft(int clientNum)
{
    // A target left over from a finished vote is harmless to later departures, because one of the
    // two times must also be set.
    if (g_vote.voteKickTarget != clientNum + 1 || (!g_vote.voteTime && !g_vote.voteExecuteTime))
        return;
    // The command names a slot: whoever takes it next must not be kicked or
    // banned by a vote on someone else.
    const bool running = g_vote.voteTime != 0;
    g_vote.voteTime = 0;
    g_vote.voteExecuteTime = 0;
    g_vote.voteKickTarget = 0;
    g_vote.voteString[0] = 0;
    if (running)
    {
        G_SendReplyToAll("GAME_VOTEFAILED");
        SV_SetConfigstring(CS_VOTE_TIME, "");
    }
}
