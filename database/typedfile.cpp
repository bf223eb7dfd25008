// Typed text files from disk and from raw-file assets.
#include "database/typedfile.h"

#include "database/db_registry.h"
#include "database/fs.h"
#include "universal/com_error.h"
#include "universal/dvar.h"

#include <cstring>

const char *Com_LoadTypedDiskFile(const char *name, const char *typeLabel, const char *typeWord, char *buffer)
{
    int handle = 0;
    const int length = FS_FOpenFileRead(name, &handle);
    if (!handle || length < 0)
    {
        Com_Error(ERR_DROP, "\x15" "Could not load %s [%s]\n", typeLabel, name);
        return nullptr;
    }
    // Every refusal below closes the file first: the error unwinds past us.
    const int wordLength = static_cast<int>(strlen(typeWord));
    char word[TYPED_TEXT_BUFFER_SIZE];
    if (wordLength >= TYPED_TEXT_BUFFER_SIZE || length < wordLength ||
        FS_Read(word, wordLength, handle) != wordLength || memcmp(word, typeWord, static_cast<size_t>(wordLength)))
    {
        FS_CloseFileHandle(handle);
        Com_Error(ERR_DROP, "\x15" "File [%s] is not a %s\n", name, typeLabel);
        return nullptr;
    }
    const int rest = length - wordLength;
    if (rest > TYPED_TEXT_BUFFER_SIZE - 1)
    {
        FS_CloseFileHandle(handle);
        Com_Error(ERR_DROP, "\x15" "File [%s] is too long of a %s to parse\n", name, typeLabel);
        return nullptr;
    }
    const int got = rest ? FS_Read(buffer, rest, handle) : 0;
    FS_CloseFileHandle(handle);
    buffer[got > 0 ? got : 0] = 0;
    return buffer;
}

const char *Com_LoadTypedRawFile(const char *name, const char *typeLabel, const char *typeWord)
{
    const char *text = Com_LoadRawTextFromZone(name);
    if (!text)
    {
        Com_Error(ERR_DROP, "\x15" "Could not load %s file [%s]\n", typeLabel, name);
        return nullptr;
    }
    const size_t wordLength = strlen(typeWord);
    if (strncmp(text, typeWord, wordLength) != 0)
    {
        Com_Error(ERR_DROP, "\x15" "File [%s] is not a %s file\n", name, typeLabel);
        return nullptr;
    }
    return text + wordLength;
}

const char *Com_LoadTypedTextFile(const char *name, const char *typeLabel, const char *typeWord, char *buffer)
{
    const char *text = Dvar_ReadBoolByName("useFastFile") ? Com_LoadTypedRawFile(name, typeLabel, typeWord)
                                                          : Com_LoadTypedDiskFile(name, typeLabel, typeWord, buffer);
    // Quotes and semicolons would let the text reach a command line or a
    // quoted value of its reader as something else than data.
    if (strchr(text, '"') || strchr(text, ';'))
    {
        Com_Error(ERR_DROP, "\x15" "File [%s] is not a valid %s\n", name, typeLabel);
        return nullptr;
    }
    return text;
}

char *Com_LoadRawTextFromDisk(const char *name)
{
    void *buffer = nullptr;
    if (FS_ReadFile(name, &buffer) < 0)
        return nullptr;
    return static_cast<char *>(buffer);
}

const char *Com_LoadRawTextFromZone(const char *name)
{
    const AssetHeader header = DB_ResolveAssetHeader(ASSET_TYPE_RAWFILE, name);
    if (!header.rawfile)
        return nullptr;
    // A file without data (length -1) still has its buffer's position, which
    // holds none of its bytes.
    return header.rawfile->buffer && header.rawfile->len >= 0 ? header.rawfile->buffer : "";
}
