// The IP filter that "addip" and "removeip" edit, kept in the archived dvar
// "g_banIPs" and read back at every level start, and the game's console
// commands ("entitylist", "addip", "removeip", "listip", a dedicated
// server's "say").
#include "server_game/g_cmds.h"

#include "universal/cmd.h"
#include "universal/com_print.h"
#include "universal/com_string.h"

#include <cstdio>
#include <cstring>

namespace
{
IPFilter s_filters[MAX_IP_FILTERS];
// Slots ever taken since the last read, not the filters in force: a removed filter leaves a hole
// below this count, which the next add fills.
int s_filterCount;
constexpr int MAX_FILTER_PART_DIGITS = 3;
} // namespace

int G_IPFilterCount()
{
    return s_filterCount;
}

// Null outside the counted range. A slot returned here may be a hole, so callers have to check
// inUse.
const IPFilter *G_IPFilterAt(int index)
{
    return index >= 0 && index < s_filterCount ? &s_filters[index] : nullptr;
}

// Turns dotted text into a mask and compare pair, first part in the lowest byte. Text may end
// after any part: "192.168" gives compare 0x0000A8C0 and mask 0x0000FFFF, which covers
// 192.168.x.x. inUse is left untouched for the caller to set, and after a failure the filter may
// be half filled.
bool G_ParseIPFilterText(const char *text, IPFilter *filter)
{
    filter->mask = 0;
    filter->compare = 0;
    const char *p = text;
    for (int part = 0; part < 4; ++part)
    {
        if (*p < '0' || *p > '9')
        {
            Com_PrintChannel(CON_CHANNEL_SERVER, "Bad filter address: %s\n", p);
            return false;
        }
        int value = 0;
        int digits = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
        {
            // At most three digits and 255: a longer run would wrap into
            // another address ("1.2.3.260" must not ban 1.2.3.4).
            if (++digits > MAX_FILTER_PART_DIGITS)
                break;
            value = value * 10 + (*p - '0');
        }
        if (digits > MAX_FILTER_PART_DIGITS || value > 255)
        {
            Com_PrintChannel(CON_CHANNEL_SERVER, "Bad filter address: %s\n", text);
            return false;
        }
        filter->compare |= static_cast<uint32_t>(value) << (8 * part);
        if (value)
            filter->mask |= 0xFFu << (8 * part);
        if (!*p)
            break;
        ++p;
    }
    return true;
}

// Rebuilds the whole dvar from the slots in use, so it has to run after each change to the table.
// With no filters it stores an empty string.
void G_WriteIPFilterList()
{
    char text[IP_FILTER_TEXT_SIZE];
    int length = 0;
    int lost = 0;
    text[0] = 0;
    for (int i = 0; i < s_filterCount; ++i)
    {
        const IPFilter &filter = s_filters[i];
        if (!filter.inUse)
            continue;
        char word[20];
        // The blank after each filter is a terminator, not just a separator: G_ReadIPFilterList
        // drops a last word that lacks one.
        const int written = snprintf(word, sizeof(word), "%i.%i.%i.%i ", filter.compare & 0xFF,
                                     (filter.compare >> 8) & 0xFF, (filter.compare >> 16) & 0xFF, filter.compare >> 24);
        // The count from snprintf leaves out the terminating zero, so one byte is held back for
        // it. A filter that does not fit is passed over rather than ending the loop, because a
        // shorter one later may still fit.
        if (length + written > IP_FILTER_TEXT_SIZE - 1)
        {
            ++lost;
            continue;
        }
        memcpy(text + length, word, written + 1);
        length += written;
    }
    if (lost)
        Com_PrintWarningChannel(CON_CHANNEL_SERVER,
                                "g_banIPs cannot hold every filter: %i will not survive the next level\n", lost);
    Dvar_AssignTextByName("g_banIPs", text, DVAR_SOURCE_INTERNAL);
}

// Adds without writing the list; false when the list is full. The added
// filter, or null when the text did not parse, in *added.
static bool G_AddIPFilterSlot(const char *text, const IPFilter **added)
{
    *added = nullptr;
    int slot = 0;
    while (slot < s_filterCount && s_filters[slot].inUse)
        ++slot;
    if (slot == s_filterCount)
    {
        if (s_filterCount == MAX_IP_FILTERS)
        {
            Com_PrintChannel(CON_CHANNEL_SERVER, "IP filter list is full\n");
            return false;
        }
        ++s_filterCount;
    }
    // Parsed into a local first, so that text which fails never puts a half-built filter into the
    // table.
    IPFilter filter;
    if (!G_ParseIPFilterText(text, &filter))
    {
        // The slot may just have been counted; marked unused, it is a hole that the next add
        // takes.
        s_filters[slot].inUse = 0;
        return true;
    }
    filter.inUse = 1;
    s_filters[slot] = filter;
    *added = &s_filters[slot];
    return true;
}

void G_AddIPFilter(const char *text)
{
    const IPFilter *added;
    if (G_AddIPFilterSlot(text, &added))
        G_WriteIPFilterList();
}

void G_ReadIPFilterList()
{
    s_filterCount = 0;
    memset(s_filters, 0, sizeof(s_filters));
    char text[IP_FILTER_TEXT_SIZE];
    // A private copy is needed: the loop cuts it into words, and each G_AddIPFilter call rewrites
    // the dvar from the table built so far.
    I_strncpyz(text, sizeof(text), Dvar_ReadStringByName("g_banIPs"));
    char *word = text;
    for (char *blank = strchr(word, ' '); blank; blank = strchr(word, ' '))
    {
        *blank = 0;
        if (*word)
            G_AddIPFilter(word);
        word = blank + 1;
    }
}

// Takes the four address bytes in written order, the first compared with the low byte of the
// filter. Where a mask byte is 0 the compare byte is 0 too, so any value passes there.
bool G_IsIPv4Filtered(const uint8_t *address)
{
    for (int i = 0; i < s_filterCount; ++i)
    {
        const IPFilter &filter = s_filters[i];
        if (!filter.inUse)
            continue;
        bool match = true;
        for (int b = 0; b < 4 && match; ++b)
        {
            const uint8_t mask = (filter.mask >> (8 * b)) & 0xFF;
            const uint8_t compare = (filter.compare >> (8 * b)) & 0xFF;
            match = (address[b] & mask) == compare;
        }
        if (match)
            return true;
    }
    return false;
}

// Accepts four dotted numbers, optionally followed by a colon and anything after it, such as a
// port. Other text counts as not filtered.
bool G_IsAddressFiltered(const char *address)
{
    uint8_t bytes[4];
    const char *p = address;
    for (int part = 0; part < 4; ++part)
    {
        int value = 0;
        int digits = 0;
        // Stopping at four digits keeps the value at 9999 or less, so it cannot overflow before
        // the range test. A fifth digit then fails the check for a dot, or for the colon or end
        // after the last part.
        for (; *p >= '0' && *p <= '9' && digits < 4; ++p, ++digits)
            value = value * 10 + (*p - '0');
        if (!digits || value > 255 || (part < 3 && *p++ != '.'))
            return false;
        bytes[part] = static_cast<uint8_t>(value);
    }
    if (*p && *p != ':')
        return false;
    return G_IsIPv4Filtered(bytes);
}

// ---------------------------------------------------------------------------
// Console commands

static void G_AddIPCommand()
{
    if (Cmd_Argc() < 2)
    {
        Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "Usage:  addip <ip-mask>\n");
        return;
    }
    const IPFilter *added;
    // False means only that the list is full. Text that did not parse still gets past here, with
    // added null, and the unchanged list is written again.
    if (!G_AddIPFilterSlot(Cmd_GetArg(1), &added))
        return;
    G_WriteIPFilterList();
    // The operator's own choice, but rarely meant.
    if (added && added->mask == 0)
        Com_PrintWarningChannel(CON_CHANNEL_SERVER, "filter matches every address\n");
}

static void G_RemoveIPCommand()
{
    if (Cmd_Argc() < 2)
    {
        Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "Usage:  sv removeip <ip-mask>\n");
        return;
    }
    IPFilter filter;
    if (!G_ParseIPFilterText(Cmd_GetArg(1), &filter))
        return;
    for (int i = 0; i < s_filterCount; ++i)
    {
        IPFilter &slot = s_filters[i];
        if (slot.inUse && slot.mask == filter.mask && slot.compare == filter.compare)
        {
            slot.inUse = 0;
            Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "Removed.\n");
            G_WriteIPFilterList();
            return;
        }
    }
    Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "Didn't find %s.\n", Cmd_GetArg(1));
}

void G_EntityListCommand()
{
    // Entity 0 is left out of the listing.
    for (int i = 1; i < level.num_entities; ++i)
    {
        const gentity &entity = g_entities[i];
        if (!entity.inUse)
            continue;
        Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "%3i: '%s'", i, EntityTypeName(entity.state.eType));
        if (entity.classname)
            Com_PrintChannel(CON_CHANNEL_DONT_FILTER, ", '%s'", Scr_StringText(entity.classname));
        Com_PrintChannel(CON_CHANNEL_DONT_FILTER, "\n");
    }
}

// Returns false for a name it does not handle, which includes "say" when the dedicated dvar is 0.
bool G_ConsoleCommand()
{
    const char *name = Cmd_GetArg(0);
    if (!I_CompareNoCase(name, "entitylist"))
        G_EntityListCommand();
    else if (!I_CompareNoCase(name, "addip"))
        G_AddIPCommand();
    else if (!I_CompareNoCase(name, "removeip"))
        G_RemoveIPCommand();
    else if (!I_CompareNoCase(name, "listip"))
        Cbuf_InsertText(0, "g_banIPs\n");
    else if (!I_CompareNoCase(name, "say") && Dvar_ReadIntByName("dedicated"))
    {
        char text[MAX_STRING_CHARS];
        Cmd_JoinArgsFrom(1, text, sizeof(text));
        // Room for the two-character prefix and the terminator on top of the longest joined text,
        // so the message is not cut.
        char argument[MAX_STRING_CHARS + 4];
        snprintf(argument, sizeof(argument), ": %s", text);
        G_SanitizeReceivedText(argument);
        G_SendReplyToAll("GAME_SERVER", argument);
    }
    else
        return false;
    return true;
}
