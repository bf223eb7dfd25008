// Client command texts through the real tokenizer and the game's dispatch on
// a 4-client game (cheats on and off, both vote modes): whatever the bytes,
// every game command the clients get is well formed (one quoted text with no
// quote or control byte inside but the key bytes), a vote string is only ever
// built from checked words, and nothing is read or written out of bounds.
#include "server_game/g_cmds.h"

#include "server/sv_local.h"
#include "tests/support/engine_env.h"
#include "tests/support/g_game_harness.h"
#include "universal/dvar.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

static void CheckCommand(const char *text)
{
    // Replies and chat lines carry received text; config strings, the
    // scoreboard and the server's own commands ("disconnect" drops) do not.
    if (text[0] != 'e' && text[0] != 'h' && text[0] != 'i')
        return;
    const size_t length = strlen(text);
    if (length < 4 || text[1] != ' ' || text[2] != '"' || text[length - 1] != '"')
        abort();
    for (size_t i = 3; i + 1 < length; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == 0x7F || (c < 0x20 && c != 0x14 && c != 0x15 && !(text[0] == 'e' && c == '\n')))
            abort();
    }
}

static void CheckVoteString()
{
    for (const char *p = g_vote.voteString; *p; ++p)
    {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F || c == '\\' || c == '/')
            abort();
    }
}

// A slot in the game: connected, begun and spawned. A slot a command had
// dropped (a kick vote that passed) comes back, so that votes keep the
// players they need.
static void PlaceClient(GameHarness *harness, int slot)
{
    GameHarness_Connect(harness, slot, "Fuzz");
    GameHarness_Begin(harness, slot);
    GameHarness_Spawn(harness, slot, 0, 0, 0, 0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static GameHarness harness;
    static bool started = false;
    if (!started)
    {
        started = true;
        std::string error;
        if (!GameHarness_StartRoom(&harness, "{\n\"classname\" \"worldspawn\"\n}\n", &error))
            abort();
        EngineEnv_StartPrintCollect();
        for (int i = 0; i < 4; ++i)
            PlaceClient(&harness, i);
        Dvar_AssignBoolByName("g_allowVote", true);
    }
    if (size < 1 || size > 4096)
        return 0;
    for (int i = 0; i < 4; ++i)
        if (GameHarness_Dropped(i))
            PlaceClient(&harness, i);
    EngineEnv_ClearPrinted();
    Dvar_AssignBoolByName("sv_cheats", data[0] & 1);
    Dvar_AssignBoolByName("g_oldVoting", (data[0] & 2) != 0);
    const int slot = (data[0] >> 2) & 3;
    G_ClearVote();
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text = text.c_str(); // the server's texts end at a zero
    GameHarness_ClientCommand(&harness, slot, text.c_str());
    CheckVoteString();
    for (int i = 0; i < 4; ++i)
    {
        for (int n = 0; n < MAX_RELIABLE_COMMANDS; ++n)
            CheckCommand(svs.clients[i].reliableCommands[n].text);
        // Keep the rings from filling across inputs.
        svs.clients[i].reliableAcknowledge = svs.clients[i].reliableSequence;
        g_entities[i].health = 100;
        g_clients[i].sess.sessionState = SESS_STATE_PLAYING;
    }
    return 0;
}
