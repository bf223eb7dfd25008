// The script system's user arena: memory the script system keeps piecewise
// and gives back as a whole, such as the kept debug names of animation tree
// definitions.
#pragma once

struct UserHunk;

// The arena "Scr_UserArena", made on first use; it grows block by block.
UserHunk *Scr_UserArena();
// A copy of the text in the arena.
const char *Scr_UserArenaCopyText(const char *text);
// Gives every block back (the script system's shut-down); the next use makes
// a fresh arena.
void Scr_ShutdownUserArena();
