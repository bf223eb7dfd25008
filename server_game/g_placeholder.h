// What the server game calls of the renderer, which is not built yet, with
// the least behaviour the game needs. It goes when the renderer lands.
#pragma once

// The renderer's start loads the start-up zones; until it does, the game loads
// the common zone (the game scripts' raw files) itself when fast files are on.
constexpr const char *G_COMMON_ZONE = "common_mp";
void G_LoadCommonZone();
