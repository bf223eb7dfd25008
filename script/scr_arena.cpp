/*
 * Keeps one arena for script texts, created on first request. Shutting it down ends the life of
 * the copies made in it, and a later request creates a new one.
 */
#include "script/scr_arena.h"

#include "universal/com_memory.h"

// One block holds the names of a few large tree definitions.
constexpr int SCR_USER_ARENA_BLOCK_SIZE = 0x10000;

static UserHunk *s_userArena;

UserHunk *Scr_UserArena()
{
    if (!s_userArena)
        s_userArena = Hunk_CreateUserArena(SCR_USER_ARENA_BLOCK_SIZE, "Scr_UserArena", false, 0);
    return s_userArena;
}

const char *Scr_UserArenaCopyText(const char *text)
{
    return Hunk_UserArenaCopyString(text, Scr_UserArena());
}

void Scr_ShutdownUserArena()
{
    if (s_userArena)
        Hunk_DestroyUserArena(s_userArena);
    s_userArena = nullptr;
}
