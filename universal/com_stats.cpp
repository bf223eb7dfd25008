// Player stats: the buffer, its range-checked set, the defaults, the
// create-a-class checks and the stats console commands.
#include "universal/com_stats.h"

#include "client/client.h"
#include "database/localize.h"
#include "universal/cmd.h"
#include "universal/com_checksum.h"
#include "universal/com_error.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"

#include <cstring>

// Longest dvar name "statGetInDvar" takes (the rest is cut).
constexpr int STATS_DVAR_NAME_SIZE = 1024;

// The state behind every Stats_ function: the load fills it through Stats_AdoptBuffer or
// Stats_InitDefaults, the setters edit it in place, and the save takes it from
// Stats_PrepareForSave. The two flags are independent, and Stats_SaveFile writes nothing unless
// both are set.
struct StatsState
{
    uint8_t buffer[STATS_BUFFER_SIZE];
    bool obtained; // stats are held: read from the file or defaulted
    bool changed;  // a set changed a value since the last read or write
    char subFolder[STATS_SUBFOLDER_SIZE];
};

static StatsState s_stats;
// Null until Stats_RegisterCommands runs; readers fall back to 10 until then.
static Dvar *stat_version;

static CommandRecord s_statSetCommand;
static CommandRecord s_statGetInDvarCommand;
static CommandRecord s_uploadStatsCommand;
static CommandRecord s_readStatsCommand;

// ---------------------------------------------------------------------------
// The create-a-class item table: which items exist, from which rank, and for
// which slot kinds (type mask bits: 0x1 primary, 0x2 primary attachment, 0x4
// secondary / grenade, 0x8 perk 1, 0x10 perk 2, 0x20 perk 3).

struct ClassItemRow
{
    int item;
    // Counted from 0, while the error text prints it plus one.
    int minimumRank;
    int typeMask;
};

// Stats_CheckClassItem searches this table by item number, so row order has no meaning and gaps in
// the numbering are items that do not exist: 5, for example, is refused.
static const ClassItemRow s_classItems[] = {
    {0, 0, 0x2},     {1, 15, 0x2},    {2, 0, 0x2},     {3, 42, 0x2},    {4, 54, 0x2},    {10, 0, 0x1},
    {11, 0, 0x1},    {12, 12, 0x1},   {13, 27, 0x1},   {14, 39, 0x1},   {20, 0, 0x1},    {21, 45, 0x1},
    {22, 51, 0x1},   {23, 24, 0x1},   {24, 36, 0x1},   {25, 0, 0x1},    {26, 9, 0x1},    {50, 0, 0x4},
    {55, 0, 0x4},    {60, 21, 0x1},   {61, 0, 0x1},    {62, 48, 0x1},   {64, 33, 0x1},   {65, 6, 0x1},
    {70, 30, 0x1},   {71, 0, 0x1},    {80, 0, 0x1},    {81, 0, 0x1},    {82, 18, 0x1},   {90, 0, 0x4},
    {91, 22, 0x4},   {100, 0, 0x20},  {101, 0, 0x20},  {102, 0, 0x20},  {103, 0, 0x20},  {150, 34, 0x10},
    {151, 10, 0x8},  {152, 25, 0x10}, {153, 43, 0x10}, {154, 0, 0x10},  {155, 13, 0x4},  {156, 0, 0x8},
    {157, 7, 0x10},  {158, 16, 0x10}, {160, 0, 0x8},   {161, 0, 0x10},  {162, 0, 0x10},  {163, 28, 0x8},
    {164, 19, 0x8},  {165, 31, 0x4},  {166, 37, 0x8},  {167, 0, 0x8},   {173, 40, 0x4},  {176, 0, 0x4},
    {184, 0, 0x4},   {185, 22, 0x4},  {186, 0, 0x4},   {190, 0, 0x4},   {191, 0, 0x4},   {192, 0, 0x4},
    {193, 0, 0x4},
};
static_assert(ARRAY_COUNT(s_classItems) == 61, "the create-a-class item table has 61 rows");

// Slot 6 holding this item lets slot 3 take a primary as well.
constexpr int STATS_ITEM_OVERKILL = 166;

// ---------------------------------------------------------------------------
// The default classes: each writer is a run of sets in order.

struct StatSet
{
    int index;
    int value;
};

// One ready-made loadout, applied by Stats_WriteDefaultClass. Values above 255, such as 801, have
// to go to int stats (index 2000 and up), because a byte stat would raise an error. The numbers in
// unlocks are used directly as byte stat indices.
struct DefaultClass
{
    StatSet slots[9];    // base + 1 .. base + 9
    StatSet ints[2];     // after the slots; index 0 = none
    int unlocks[4];      // byte stats set to 1, last
};

static const DefaultClass s_defaultClasses[] = {
    {{{201, 25}, {202, 5}, {203, 0}, {204, 0}, {205, 191}, {206, 160}, {207, 154}, {208, 103}, {209, 0}},
     {{3025, 801}, {3020, 801}},
     {190, 160, 154, 103}},
    {{{231, 71}, {232, 0}, {233, 0}, {234, 0}, {235, 186}, {236, 156}, {237, 154}, {238, 102}, {239, 0}},
     {{0, 0}, {0, 0}},
     {186, 156, 154, 102}},
    {{{221, 81}, {222, 0}, {223, 2}, {224, 0}, {225, 176}, {226, 167}, {227, 161}, {228, 103}, {229, 0}},
     {{3081, 769}, {3080, 769}},
     {176, 167, 161, 103}},
    {{{241, 61}, {242, 0}, {243, 0}, {244, 3}, {245, 176}, {246, 160}, {247, 161}, {248, 101}, {249, 0}},
     {{0, 0}, {0, 0}},
     {176, 160, 161, 101}},
    {{{211, 10}, {212, 0}, {213, 2}, {214, 3}, {215, 184}, {216, 156}, {217, 162}, {218, 101}, {219, 0}},
     {{3010, 769}, {3011, 769}},
     {184, 156, 162, 101}},
};

// ---------------------------------------------------------------------------
// Buffer access (explicit little-endian)

static int32_t Stats_ReadInt(const uint8_t *p)
{
    // Assembles the value byte by byte, so neither the host's byte order nor the alignment of p
    // matters. Each byte is widened to unsigned before the shift, because a byte of 0x80 or more
    // shifted by 24 would not fit a signed int. Bytes FF FF FF FF read back as -1.
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

static void Stats_WriteInt(uint8_t *p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

static bool Stats_IsByteIndex(int index)
{
    return index >= STATS_BYTE_STAT_FIRST && index <= STATS_BYTE_STAT_LAST;
}

static bool Stats_IsIntIndex(int index)
{
    return index >= STATS_INT_STAT_FIRST && index <= STATS_INT_STAT_LAST;
}

// The caller must have checked the index with Stats_IsIntIndex, as nothing is checked here. Stat
// 2301 lies at 2004 + 4 * 301 = byte 3208; the last one, 3497, starts at byte 7992.
static uint8_t *Stats_IntSlot(int index)
{
    return s_stats.buffer + STATS_INT_STAT_OFFSET + 4 * (index - STATS_INT_STAT_FIRST);
}

uint32_t Stats_ComputeChecksum(const uint8_t *buffer)
{
    // The first four bytes are left out because they hold the checksum itself.
    return Crc32_Update(0, buffer + STATS_CHECKSUM_SIZE, STATS_BUFFER_SIZE - STATS_CHECKSUM_SIZE);
}

int Stats_GetValue(int index)
{
    // Other code leans on this 0: while no stats are held, Stats_ClearRange finds nothing to clear
    // and the class checks work with zero experience.
    if (!s_stats.obtained)
        return 0;
    if (Stats_IsByteIndex(index))
        return s_stats.buffer[STATS_BYTE_STAT_OFFSET + index];
    if (Stats_IsIntIndex(index))
        return Stats_ReadInt(Stats_IntSlot(index));
    return 0;
}

void Stats_SetValue(int index, int value)
{
    if (Stats_IsByteIndex(index))
    {
        // Checked before the narrowing cast below, which would otherwise turn 256 into 0 without
        // notice.
        if (value < 0 || value > 255)
        {
            CL_DumpServerCommandRing();
            Com_Error(ERR_SERVERDISCONNECT, "Trying to set index %i (which is a byte value) to invalid value %i", index,
                      value);
        }
        uint8_t *slot = &s_stats.buffer[STATS_BYTE_STAT_OFFSET + index];
        // Storing an equal value leaves the changed flag alone, so repeated sets of the same value
        // do not cause a file write.
        if (*slot != value)
        {
            *slot = static_cast<uint8_t>(value);
            s_stats.changed = true;
        }
        return;
    }
    if (Stats_IsIntIndex(index))
    {
        uint8_t *slot = Stats_IntSlot(index);
        if (Stats_ReadInt(slot) != value)
        {
            Stats_WriteInt(slot, static_cast<uint32_t>(value));
            s_stats.changed = true;
        }
    }
}

void Stats_SetValueGuarded(int index, int value)
{
    // Without held stats the current value reads as 0, so setting 0 returns here silently while
    // any other value goes on to the warning.
    if (Stats_GetValue(index) == value)
        return;
    if (s_stats.obtained)
        Stats_SetValue(index, value);
    else
        Com_PrintChannel(CON_CHANNEL_CLIENT, "Tried to set stat index %i before we have obtained player stats\n",
                         index);
    // Also reached when nothing was stored. The flag alone causes no write, since Stats_SaveFile
    // requires held stats too.
    s_stats.changed = true;
}

// Both ends are included. Zero stats are skipped, so clearing an already empty range does not mark
// the stats changed.
void Stats_ClearRange(int first, int last)
{
    for (int index = first; index <= last; index++)
    {
        if (Stats_GetValue(index) != 0)
            Stats_SetValue(index, 0);
    }
}

// ---------------------------------------------------------------------------
// State

bool Stats_AreObtained()
{
    return s_stats.obtained;
}

bool Stats_HaveChanged()
{
    return s_stats.changed;
}

const uint8_t *Stats_Buffer()
{
    return s_stats.buffer;
}

void Stats_ClearAll()
{
    // The sub-folder name is not touched here.
    memset(s_stats.buffer, 0, sizeof(s_stats.buffer));
    s_stats.obtained = false;
    s_stats.changed = false;
}

void Stats_MarkNotObtained()
{
    // Stats_LoadFile calls this first, so a load that stops for want of a profile leaves stats
    // reading as 0 and saving idle.
    s_stats.obtained = false;
}

const char *Stats_SubFolder()
{
    return s_stats.subFolder;
}

void Stats_SetSubFolder(const char *subFolder)
{
    // Must be set before the file path is built, because Stats_BuildPath takes the sub-folder from
    // here. A null name counts as no sub-folder.
    I_strncpyz(s_stats.subFolder, sizeof(s_stats.subFolder), subFolder ? subFolder : "");
}

bool Stats_AdoptBuffer(const uint8_t *buffer)
{
    // The buffer is taken over before its checksum is compared, so on false the bad data is
    // already held. The caller has to replace it, as Stats_LoadFile does through
    // Stats_HandleCorruptFile, which writes the defaults.
    memcpy(s_stats.buffer, buffer, STATS_BUFFER_SIZE);
    s_stats.obtained = true;
    s_stats.changed = false;
    return static_cast<uint32_t>(Stats_ReadInt(s_stats.buffer)) == Stats_ComputeChecksum(s_stats.buffer);
}

const uint8_t *Stats_PrepareForSave()
{
    // Setters do not maintain the checksum, so it is brought up to date here. The result points at
    // the live buffer: copy it out before another stat is set, or the stored checksum no longer
    // matches.
    Stats_WriteInt(s_stats.buffer, Stats_ComputeChecksum(s_stats.buffer));
    return s_stats.buffer;
}

void Stats_MarkSaved()
{
    // Called after the write succeeded; after a failed write the flag stays set and the next save
    // tries again.
    s_stats.changed = false;
}

// ---------------------------------------------------------------------------
// Defaults

static void Stats_WriteDefaultClass(const DefaultClass &writer)
{
    for (const StatSet &set : writer.slots)
        Stats_SetValue(set.index, set.value);
    for (const StatSet &set : writer.ints)
    {
        // Index 0 marks an unused pair although it is also a real byte stat, so this table cannot
        // give stat 0 a default through ints.
        if (set.index)
            Stats_SetValue(set.index, set.value);
    }
    for (int item : writer.unlocks)
        Stats_SetValue(item, 1);
}

// The localized text of key, or the key itself when there is none.
static const char *Stats_LocalizedOrKey(const char *key)
{
    const char *text = Loc_Lookup(key);
    return text && text[0] ? text : key;
}

void Stats_ResetClassDefaults()
{
    // Needs held stats, or these clears do nothing. They come before the default classes because
    // those set stats inside the cleared ranges, such as unlock 160 and int stat 3025. Range
    // 2300..2353 includes the experience stat, so rank progress is reset as well. The version
    // stat, 299, lies just outside the first range and survives.
    Stats_ClearRange(290, 298);
    Stats_ClearRange(270, 289);
    Stats_ClearRange(0, 199);
    Stats_ClearRange(501, 840);
    Stats_ClearRange(2501, 2840);
    Stats_ClearRange(3000, 3149);
    Stats_ClearRange(2300, 2353);

    for (const DefaultClass &writer : s_defaultClasses)
        Stats_WriteDefaultClass(writer);

    // With a mod active, the clan name and the class names are left as they are.
    if (!Dvar_ReadStringByName("fs_game")[0])
    {
        Dvar_AssignStringByName("clanName", "");
        for (int slot = 1; slot <= 5; slot++)
        {
            char dvarName[32], key[32];
            I_FormatToBuffer(dvarName, sizeof(dvarName), "customclass%i", slot);
            I_FormatToBuffer(key, sizeof(key), "CLASS_SLOT%i", slot);
            Dvar_AssignStringByName(dvarName, Stats_LocalizedOrKey(key));
        }
    }

    // The default classes write slots 1 to 9, so slot 0 of each class (200, 210 ... 240) is
    // cleared here. The loop also reaches 250, and the next clear continues from 251.
    for (int base = STATS_CLASS_FIRST; base <= 250; base += 10)
        Stats_SetValue(base, 0);
    Stats_ClearRange(251, 269);
    Stats_SetValue(3000, 9);
    Stats_SetValue(3002, 9);
}

void Stats_InitDefaults()
{
    memset(s_stats.buffer, 0, sizeof(s_stats.buffer));
    Stats_WriteInt(s_stats.buffer, Stats_ComputeChecksum(s_stats.buffer));
    // Has to precede Stats_ResetClassDefaults, whose clears read through Stats_GetValue. The
    // changed flag is lowered first and raised again by the default classes, so fresh defaults are
    // written at the next save.
    s_stats.obtained = true;
    s_stats.changed = false;
    Com_PrintChannel(CON_CHANNEL_SYSTEM, "No stats found, zeroing out stats buffer\n");
    Stats_ResetClassDefaults();
    // Stats_LoadFile compares this stat with Stats_VersionValue and resets everything when they
    // differ.
    Stats_SetValue(STATS_INDEX_VERSION, stat_version ? stat_version->current.integer : 10);
}

// ---------------------------------------------------------------------------
// Create-a-class checks

void Stats_CheckClassItem(int item, int rank, int typeMask)
{
    const ClassItemRow *row = nullptr;
    for (const ClassItemRow &candidate : s_classItems)
    {
        if (candidate.item == item)
        {
            row = &candidate;
            break;
        }
    }
    // The lines below use row unconditionally and so depend on Com_Error not returning.
    if (!row)
        Com_Error(ERR_DROP, "No create-a-class item found at index %d\n", item);
    // For item 1 (minimum rank 15) and a player of rank 3, the message reads "4 < 16".
    if (rank < row->minimumRank)
        Com_Error(ERR_DROP, "Create-a-class item %d is too high level %d < %d.\n", item, rank + 1,
                  row->minimumRank + 1);
    if (!(typeMask & row->typeMask))
        Com_Error(ERR_DROP, "Create-a-class item %d is not the expected type for this slot (0x%x & 0x%x) == 0.\n\n",
                  item, typeMask, row->typeMask);
}

void Stats_ValidateClassStat(int index, int value)
{
    if (index < STATS_CLASS_FIRST || index > STATS_CLASS_LAST)
        Com_Error(ERR_DROP, "trying to set invalid create-a-class stat.  You can't set stat %d.\n", index);
    // The rank comes from the experience stat at the time of the call, not from a stored rank.
    const int rank = CL_RankFromExperience(Stats_GetValue(STATS_INDEX_EXPERIENCE));
    int mask = 0;
    switch (index % 10)
    {
    case 1:
        mask = 0x1;
        break;
    case 3:
        // Slot 3 depends on slot 6 of the same class: for index 213, 213 / 10 * 10 + 6 is 216. If
        // that holds 166, the mask is 0x3 and item 20 (type 0x1) passes; otherwise the mask is 0x2
        // and item 20 is refused. Slot 6 therefore has to be set before slot 3 when both change.
        mask = Stats_GetValue(index / 10 * 10 + 6) == STATS_ITEM_OVERKILL ? 0x3 : 0x2;
        break;
    case 5:
        mask = 0x4;
        break;
    case 6:
        mask = 0x8;
        break;
    case 7:
        mask = 0x10;
        break;
    case 8:
        mask = 0x20;
        break;
    default:
        // Reached for slots 0, 2, 4 and 9, whose values are not looked up in the item table.
        return; // a slot without an item
    }
    Stats_CheckClassItem(value, rank, mask);
}

// ---------------------------------------------------------------------------
// Commands

static void Stats_StatSet_f()
{
    if (Cmd_Argc() < 3)
    {
        Com_PrintErrorChannel(CON_CHANNEL_SERVER, "statset usage: statset <index> <value>\n");
        return;
    }
    const int index = I_atoi(Cmd_GetArg(1));
    const int value = I_atoi(Cmd_GetArg(2));
    // This range skips the item checks, but its stats are bytes, so Stats_SetValue still limits
    // them to 0..255.
    if (index >= STATS_FREE_FIRST && index <= STATS_FREE_LAST)
    {
        Stats_SetValueGuarded(index, value);
        return;
    }
    if (index >= STATS_CLASS_FIRST && index <= STATS_CLASS_LAST)
    {
        // Runs before the set, so a refused item raises its error while the old value is still in
        // place.
        Stats_ValidateClassStat(index, value);
        Stats_SetValueGuarded(index, value);
        return;
    }
    // Outside the two ranges above a stat can be cleared but not given a value: "statSet 2301 0"
    // goes through, "statSet 2301 5000" is an error.
    if (value != 0)
        Com_Error(ERR_DROP, "Trying to set a server-only stat %d.\n", index);
    Stats_SetValueGuarded(index, value);
}

// Limits which dvars the command may overwrite: names starting with "ui_stat_" (the 8 characters
// compared) and the listed menu dvars, in any letter case.
static bool Stats_DvarAllowedForGet(const char *name)
{
    static const char *const allowed[] = {
        "ui_primary_attachment_slot", "ui_primary_weapon", "ui_secondary_attachment_slot", "ui_secondary_weapon",
        "ui_perk1_slot",              "ui_perk2_selection", "ui_tempStorage",
    };
    if (!I_CompareNoCaseN(name, "ui_stat_", 8))
        return true;
    for (const char *candidate : allowed)
    {
        if (!I_CompareNoCase(name, candidate))
            return true;
    }
    return false;
}

static void Stats_StatGetInDvar_f()
{
    if (Cmd_Argc() < 3)
    {
        Com_PrintErrorChannel(CON_CHANNEL_SERVER, "statgetindvar usage: statgetindvar <index> <dvar>\n");
        return;
    }
    const int index = I_atoi(Cmd_GetArg(1));
    char name[STATS_DVAR_NAME_SIZE];
    I_strncpyz(name, sizeof(name), Cmd_GetArg(2));
    if (!Stats_DvarAllowedForGet(name))
    {
        Com_PrintErrorChannel(CON_CHANNEL_SERVER, "Invalid dvar '%s' for 'statgetindvar'", name);
        return;
    }
    // The index needs no check of its own, since an unknown one reads as 0.
    Dvar_AssignIntByName(name, Stats_GetValue(index));
}

static void Stats_UploadStats_f()
{
    Stats_SaveFile();
}

static void Stats_ReadStats_f()
{
    // The current mod's folder name selects which stats file is read.
    Stats_LoadFile(Dvar_ReadStringByName("fs_game"));
}

void Stats_RegisterCommands()
{
    Cmd_AddCommand("statSet", Stats_StatSet_f, &s_statSetCommand);
    Cmd_AddCommand("statGetInDvar", Stats_StatGetInDvar_f, &s_statGetInDvarCommand);
    Cmd_AddCommand("uploadStats", Stats_UploadStats_f, &s_uploadStatsCommand);
    Cmd_AddCommand("readStats", Stats_ReadStats_f, &s_readStatsCommand);
    // The limits 0..255 match the byte stat that stores the version; a larger value would make
    // Stats_InitDefaults raise the byte range error.
    stat_version = Dvar_DeclareInt("stat_version", 10, 0, 255, 0, "Stats version number");
    s_stats.subFolder[0] = 0;
}

int Stats_VersionValue()
{
    // The fallback repeats the dvar's default, as does the one in Stats_InitDefaults; keep all
    // three equal.
    return stat_version ? stat_version->current.integer : 10;
}
