// The server's debug text list of the local client: the server game's
// developer texts (entity info) appended while a client side runs.
#include "client/client.h"

#include "universal/com_string.h"

#include <cstring>

namespace
{
DebugText s_texts[CL_DEBUG_TEXT_COUNT];
int s_textCount;
} // namespace

bool CL_DebugTextAvailable()
{
    return CL_DebugLinesAvailable();
}

bool CL_AppendDebugTextEntry(const float *origin, const float *colour, float scale, const char *text, int frames)
{
    if (s_textCount == CL_DEBUG_TEXT_COUNT)
        return false;
    DebugText &entry = s_texts[s_textCount++];
    memcpy(entry.origin, origin, sizeof(entry.origin));
    memcpy(entry.colour, colour, sizeof(entry.colour));
    entry.scale = scale;
    I_strncpyz(entry.text, sizeof(entry.text), text ? text : "");
    entry.frames = frames;
    return true;
}

int CL_DebugTextCount()
{
    return s_textCount;
}

const DebugText *CL_DebugTextAt(int index)
{
    return index >= 0 && index < s_textCount ? &s_texts[index] : nullptr;
}

void CL_ClearDebugTexts()
{
    s_textCount = 0;
}
