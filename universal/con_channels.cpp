// The registry of named console channels; see com_print.h.
#include "universal/com_print.h"

#include "universal/com_string.h"

#include <cstring>

namespace
{
struct ConsoleChannel
{
    char name[CON_CHANNEL_NAME_SIZE]; // empty: a free slot
    bool scriptMayPrint;
};

ConsoleChannel s_channels[CON_MAX_CHANNELS];
bool s_channelsSetUp;

// In the order of PrintChannel: these numbers are stored by the filters.
const char *const s_fixedChannels[CON_BUILTIN_CHANNEL_COUNT] = {
    "dontfilter", "error",  "gamenotify", "boldgame", "subtitle",   "obituary",    "logfile_only",
    "console_only", "gfx",  "sound",      "files",    "devgui",     "profile",     "ui",
    "client",     "server", "system",     "playerweap", "ai",       "anim",        "physics",
    "fx",         "leaderboards", "parserscript", "script"};

// A slot keeps a name cut to CON_CHANNEL_NAME_SIZE - 1 characters: names are
// compared as stored, so that a long name finds the channel it created.
int FindChannel(const char *name)
{
    for (int i = 0; i < CON_MAX_CHANNELS; ++i)
    {
        if (s_channels[i].name[0] && !I_CompareNoCaseN(s_channels[i].name, name, CON_CHANNEL_NAME_SIZE - 1))
            return i;
    }
    return -1;
}

bool AddChannel(const char *name, bool scriptMayPrint)
{
    if (!name || !name[0])
        return false;
    if (FindChannel(name) >= 0)
        return true;
    for (ConsoleChannel &channel : s_channels)
    {
        if (channel.name[0])
            continue;
        I_strncpyz(channel.name, sizeof(channel.name), name);
        channel.scriptMayPrint = scriptMayPrint;
        return true;
    }
    return false;
}

void SetUpChannels()
{
    if (s_channelsSetUp)
        return;
    s_channelsSetUp = true;
    std::memset(s_channels, 0, sizeof(s_channels));
    for (int i = 0; i < CON_BUILTIN_CHANNEL_COUNT; ++i)
        AddChannel(s_fixedChannels[i], i == CON_CHANNEL_SCRIPT);
}
} // namespace

bool Con_AddChannelName(const char *name, bool scriptMayPrint)
{
    SetUpChannels();
    return AddChannel(name, scriptMayPrint);
}

bool Con_LookupChannel(const char *name, int *outIndex)
{
    SetUpChannels();
    const int index = name ? FindChannel(name) : -1;
    if (index < 0)
        return false;
    *outIndex = index;
    return true;
}

const char *Con_ChannelName(int channel)
{
    SetUpChannels();
    if (channel < 0 || channel >= CON_MAX_CHANNELS)
        return "";
    return s_channels[channel].name;
}

bool Con_ChannelInUse(int channel)
{
    return Con_ChannelName(channel)[0] != 0;
}

bool Con_ChannelScriptMayPrint(int channel)
{
    return Con_ChannelInUse(channel) && s_channels[channel].scriptMayPrint;
}

void Con_ForgetAllChannels()
{
    std::memset(s_channels, 0, sizeof(s_channels));
    s_channelsSetUp = false;
}
