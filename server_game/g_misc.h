// Small pieces of the server game that several kinds use: the "light" and
// "info_notnull" map entities, the fog config string, moving a player to a
// point, the game's box trace and line-of-sight test, colour packing, a fast
// normalisation, and the server's debug lines drawn by the local client.
#pragma once

// Gives the shared player move the server's world trace (at every level start).
void G_SetupPlayerMoveSide();

#include "server_game/g_local.h"

struct TraceResult;

constexpr int CS_FOG = 9;

void SP_light(gentity *entity);
void SP_info_notnull(gentity *entity);
void G_SetFogConfigString(const char *text);
void G_MovePlayerTo(gentity *entity, const float *origin, const float *angles);
void G_TraceBox(TraceResult *result, const float *start, const float *mins, const float *maxs, const float *end,
                int skipEntity, int contentsMask);
// True when the world's brushes, terrain or placed static models block the line.
bool G_SightBlockedByWorld(const float *start, const float *end, int contentsMask);
bool G_SightTracePassed(const float *start, const float *end, int skipEntity, int skipEntity2, int contentsMask);
void Color_PackToBytes(const float *colour, uint8_t *out);
void Vec3_NormalizeFast(float *v);

// Debug lines in the local client's world; nothing on a process without a
// running client side. A full list drops new lines.
void G_DebugLine(const float *start, const float *end, const float *colour, int depthTest, int frames);
void G_DebugBox(const float *mins, const float *maxs, const float *origin, float yaw, const float *colour);
void G_DebugCircle(const float *normal, const float *centre, float radius, const float *colour, int depthTest);
