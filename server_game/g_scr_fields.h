// The player fields of scripts (name, sessionteam, score, ...): the client
// field table with its accessors, registered under the entity class with ids
// row | 0xC000.
#pragma once

#include <cstdint>

struct GameClient;

constexpr int CLIENT_FIELD_COUNT = 17;

struct ClientFieldDef
{
    const char *name;
    int offset; // into GameClient; 0 for computed fields
    int type;   // ScriptFieldType
    void (*setter)(GameClient *client, const ClientFieldDef *field);
    void (*getter)(GameClient *client, const ClientFieldDef *field);
};
extern const ClientFieldDef g_clientFields[CLIENT_FIELD_COUNT];

void G_AddClientScriptFields();
// Routed by the entity field access; the set reports that it handled it.
int Scr_SetClientField(GameClient *client, int field);
void Scr_GetClientField(GameClient *client, int field);
// The script's archive-time conversions (float seconds <-> integer ms).
int G_ArchiveTimeFromSeconds(float seconds);
float G_ArchiveTimeToSeconds(int msec);
