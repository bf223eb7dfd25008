// The AI weapon accuracy files: "WEAPONACCUFILE", then a knot count and that
// many (x, y) knots of the graph, the last at x 1.0.
#include "server_game/g_weapon.h"

#include "database/fs.h"
#include "player/bg_weapons.h"
#include "universal/com_parse.h"
#include "universal/com_print.h"
#include "universal/com_string.h"

#include <cstdlib>
#include <cstring>

namespace
{
// The tag is matched byte for byte at the very start of the file, so the comparison is
// case-sensitive and no space may come before it.
constexpr char ACCURACY_FILE_TAG[] = "WEAPONACCUFILE";
// Leaves out the terminating zero, because the file holds the tag as 14 raw bytes with no
// terminator.
constexpr int ACCURACY_FILE_TAG_LENGTH = 14;
constexpr int ACCURACY_FILE_BUFFER = 8192;
// The knots array of a caller needs room for this many pairs.
constexpr int ACCURACY_KNOTS_MAX = 15;

// A token that ends the knot list: the end of the text or a closing brace.
bool EndsList(const char *token)
{
    return !token[0] || !strcmp(token, "}");
}
} // namespace

// Takes the text after the tag. Knots are stored as they are read, so a failed parse can leave the
// array partly overwritten, while outCount is set on success alone. For "2 0 0.5 1 1" the count is
// 2, the knots are (0, 0.5) and (1, 1), and outCount becomes 2.
bool G_ParseWeaponAccuracyGraph(const char *text, const char *path, float (*knots)[2], int *outCount)
{
    Com_BeginParseSession(path);
    const char *cursor = text;
    const int count = atoi(Com_ReadToken(&cursor));
    int read = 0;
    for (;;)
    {
        const char *x = Com_ReadToken(&cursor);
        if (EndsList(x))
            break;
        // Comes after the end test, so exactly 15 knots pass and the x of a sixteenth fails before
        // anything is written past the array.
        if (read == ACCURACY_KNOTS_MAX)
        {
            Com_EndParseSession();
            Com_PrintWarningChannel(CON_CHANNEL_SERVER, "WARNING: \"%s\" has too many graph knots\n", path);
            return false;
        }
        const float xValue = static_cast<float>(atof(x));
        const char *y = Com_ReadToken(&cursor);
        // An x without its y is not counted: "2 0 0.5 1" ends with one knot read against a count
        // of 2 and fails below.
        if (EndsList(y))
            break;
        knots[read][0] = xValue;
        knots[read][1] = static_cast<float>(atof(y));
        ++read;
    }
    Com_EndParseSession();
    // No graph has fewer than one knot.
    if (read != count || read == 0)
    {
        Com_PrintErrorChannel(CON_CHANNEL_SERVER, "ERROR: \"%s\" Error in parsing an ai weapon accuracy file\n", path);
        return false;
    }
    // An exact comparison is enough here, since "1" and "1.0" both convert to exactly 1.0f.
    if (knots[read - 1][0] != 1.0f)
    {
        Com_PrintErrorChannel(CON_CHANNEL_SERVER, "ERROR: \"%s\" Range must be 0.0 to 1.0\n", path);
        return false;
    }
    *outCount = read;
    return true;
}

bool G_ReadWeaponAccuracyFile(const char *name, const WeaponDef *weapon, const char *folder, float (*knots)[2],
                              int *outCount)
{
    *outCount = 0;
    // The count is already 0 here, so true with a count of 0 tells the caller that there is no
    // graph to use.
    if ((weapon->weaponType != WEAPTYPE_BULLET && weapon->weaponType != WEAPTYPE_PROJECTILE) || !name || !name[0])
        return true;
    char path[MAX_QPATH];
    I_FormatToBuffer(path, sizeof(path), "accuracy/%s/%s", folder, name);
    int handle = 0;
    const int length = FS_FOpenFileRead(path, &handle);
    if (length < 0)
    {
        Com_PrintWarningChannel(CON_CHANNEL_SERVER, "WARNING: Could not load ai weapon accuracy file '%s'\n", path);
        return false;
    }
    char tag[ACCURACY_FILE_TAG_LENGTH];
    if (length < ACCURACY_FILE_TAG_LENGTH || FS_Read(tag, ACCURACY_FILE_TAG_LENGTH, handle) != ACCURACY_FILE_TAG_LENGTH ||
        memcmp(tag, ACCURACY_FILE_TAG, ACCURACY_FILE_TAG_LENGTH) != 0)
    {
        Com_PrintWarningChannel(CON_CHANNEL_SERVER,
                                "WARNING: \"%s\" does not appear to be an ai weapon accuracy file\n", path);
        FS_CloseFileHandle(handle);
        return false;
    }
    const int rest = length - ACCURACY_FILE_TAG_LENGTH;
    // Keeps one byte for the terminator: the longest accepted rest is 8191 bytes.
    if (rest >= ACCURACY_FILE_BUFFER)
    {
        Com_PrintWarningChannel(CON_CHANNEL_SERVER,
                                "WARNING: \"%s\" Is too long of an ai weapon accuracy file to parse\n", path);
        FS_CloseFileHandle(handle);
        return false;
    }
    // Static storage keeps 8 KB off the stack but is shared by all calls, so this function must
    // not be entered again while a parse is running.
    static char buffer[ACCURACY_FILE_BUFFER];
    memset(buffer, 0, sizeof(buffer));
    const int got = FS_Read(buffer, rest, handle);
    FS_CloseFileHandle(handle);
    // After a failed read with a negative result the zeroed buffer stands as empty text, which the
    // parser rejects for having no knots.
    if (got >= 0 && got < ACCURACY_FILE_BUFFER)
        buffer[got] = 0;
    int count = 0;
    if (!G_ParseWeaponAccuracyGraph(buffer, path, knots, &count))
        return false;
    *outCount = count;
    return true;
}
