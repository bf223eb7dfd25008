// Game-type descriptions: the list of game types the server offers (the
// game-type scripts of the folder, or the index raw file of the zones), each
// with its description and whether teams play it.
#pragma once

constexpr int MAX_GAMETYPES = 32;
constexpr int GAMETYPE_NAME_SIZE = 64;

struct GameTypeInfo
{
    char name[GAMETYPE_NAME_SIZE];        // lower case, no extension
    char description[GAMETYPE_NAME_SIZE]; // the description file's first token, or the name
    int teamBased;
};

struct GameTypeList
{
    int count;
    GameTypeInfo types[MAX_GAMETYPES];
};
extern GameTypeList g_gameTypes;

// Rebuilds the list at a map spawn, from the zones' raw files with
// "useFastFile" set and from the file system otherwise.
void GScr_LoadGameTypeList();
// The first record of that name without regard to case; null for none.
const GameTypeInfo *Scr_FindGametypeInfo(const char *name);
bool G_IsGameTypeLoaded(const char *name);
