// The script built-ins of a connected player's persistent stats (kept by the
// server per client slot and mirrored to the client), of lookups in the
// string tables of the fast files, and of the keys of an array.
#include "server_game/g_scr_builtins.h"

#include "server_game/g_local.h"

#include "database/db_registry.h"
#include "database/stringtable.h"
#include "script/scr_builtins.h"
#include "script/scr_debug.h"
#include "script/scr_entity.h"
#include "script/scr_vm.h"
#include "server/sv_local.h"
#include "universal/com_main.h"
#include "universal/com_print.h"
#include "universal/com_stats.h"
#include "universal/dvar.h"

namespace
{
// Stat indexes scripts may name: the byte and int stats, and two more past
// the last int stat that are accepted but store nothing.
constexpr int SCRIPT_STAT_COUNT = STATS_INT_STAT_LAST + 3;
constexpr int STAT_BYTE_MAX = 255;

// Self as an entity with a client, or null with the error raised.
gentity *StatsPlayerSelf(uint32_t entref, const char *error)
{
    const int number = static_cast<int>(entref & 0xFFFF);
    if ((entref >> 16) != SCR_CLASS_ENTITY || number >= MAX_GENTITIES || !g_entities[number].client)
    {
        Scr_Error("%s", error);
        return nullptr;
    }
    return &g_entities[number];
}

bool IsScriptStatIndex(int index)
{
    return index >= 0 && index < SCRIPT_STAT_COUNT;
}

bool UseFastFile()
{
    return com_useFastFile && com_useFastFile->current.enabled;
}

// The text in the return column of the last row whose search column holds
// the search value; "" when none does.
const char *LookUpTable(const char *usage)
{
    if (Scr_ParamCount() < 3)
    {
        Scr_Error("%s", usage);
        return "";
    }
    const StringTable *table = DB_ResolveAssetHeader(ASSET_TYPE_STRINGTABLE, Scr_ReadParamString(0)).stringTable;
    const int searchColumn = Scr_ReadParamInt(1);
    const char *value = Scr_ReadParamString(2);
    const int returnColumn = Scr_ReadParamInt(3);
    if (Scr_PendingError())
        return "";
    return StringTable_LookupByColumn(table, searchColumn, value, returnColumn);
}
} // namespace

void ScrCmd_getstat(uint32_t entref)
{
    const int index = Scr_ReadParamInt(0);
    const gentity *player = StatsPlayerSelf(entref, "getstat: entity must be a player entity");
    if (!player)
        return;
    if (!IsScriptStatIndex(index))
    {
        Scr_Error("getstat: invalid index %i", index);
        return;
    }
    if (player->client->sess.connected < CON_CONNECTING)
    {
        Scr_Error("%s", "getstat: called on a disconnected player");
        return;
    }
    Scr_PushResultInt(SV_GetClientStat(G_EntityNumber(player), index));
}

void ScrCmd_setstat(uint32_t entref)
{
    const gentity *player = StatsPlayerSelf(entref, "setstat: entity must be a player entity");
    if (!player)
        return;
    // Stats outlive the match: only the scripts of the installation's zones
    // or of a mod may change them.
    if (Scr_ImpureScriptsLoaded())
    {
        Scr_Error("%s", "setstat: impure scripts loaded.");
        return;
    }
    if (Dvar_ReadBoolByName("developer_script"))
    {
        Com_PrintWarningChannel(CON_CHANNEL_SYSTEM, "%s", "setstat: developer_script must be false.");
        return;
    }
    if (Scr_ParamCount() != 2)
    {
        Scr_Error("setstat: takes 2 arguments, got %i.\n", Scr_ParamCount());
        return;
    }
    const int index = Scr_ReadParamInt(0);
    if (!IsScriptStatIndex(index))
    {
        Scr_ParamError(0, "setstat: invalid index %i", index);
        return;
    }
    const int value = Scr_ReadParamInt(1);
    if (Scr_PendingError())
        return;
    if (index < STATS_INT_STAT_FIRST && (value < 0 || value > STAT_BYTE_MAX))
    {
        Scr_ParamError(1, "setstat: index %i is a byte value, and you're trying to set it to %i", index, value);
        return;
    }
    SV_SetClientStat(G_EntityNumber(player), index, value);
}

void GScr_tablelookup()
{
    if (!UseFastFile())
    {
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "You cannot do table lookups without fastfiles.\n");
        Scr_PushResultString("");
        return;
    }
    Scr_PushResultString(
        LookUpTable("USAGE: tableLookup( filename, searchColumnNum, searchValue, returnValueColumnNum )\n"));
}

void GScr_tablelookupistring()
{
    if (!UseFastFile())
    {
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "You cannot do table lookups without fastfiles.\n");
        Scr_PushResultLocString("");
        return;
    }
    Scr_PushResultLocString(
        LookUpTable("USAGE: tableLookupIString( filename, searchColumnNum, searchValue, returnValueColumnNum )\n"));
}

void GScr_getarraykeys()
{
    const int type = Scr_ParamValueType(0);
    const int objectType = type == SCR_OBJECT ? Scr_ParamObjectType(0) : type;
    if (objectType != SCR_ARRAY)
    {
        Scr_ParamError(0, "Parameter (%s) must be an array", Scr_TypeName(objectType));
        return;
    }
    Scr_PushArrayKeys(Scr_ReadFirstParamObject());
}
