// The ".str" reader and its table.
//
// Stored format (text, one statement a line; these files are edited by hand
// and shipped in packs, so every rule below is part of the format):
//
//   VERSION       1                      must be 1
//   CONFIG | FILENOTES | NOTES | FLAGS   rest of the line ignored
//   REFERENCE     NAME                   starts the key "<FILE>_NAME"
//   LANG_<language> "text"               a text of the current reference
//   ENDMARKER                            the file is complete
//
// Keywords compare without case over their own length; tabs and spaces
// follow them. A value is the rest of the line without one leading and one
// final double quote; backslash-n is a line feed. "//" outside double quotes
// starts a comment. A text's "&&" must be followed by a digit, and no digit
// may be used twice. <FILE> is the file name without folders and extension,
// in upper case.
#include "database/strfile.h"

#include "database/fs.h"
#include "database/fs_local.h"
#include "database/localize.h"
#include "universal/com_string.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{

struct StrFileEntry
{
    std::string english;
    std::string text;
    bool hasText = false;
    bool hasCurrent = false; // the text is the current language's own (not English standing in)
};

struct StrFileState
{
    std::map<std::string, StrFileEntry> table;
    // Loader state of the file being read.
    bool sawEndMarker = false;
    std::string reference; // the current reference's key, empty before the first
    std::string prefix;    // the file's key prefix
    bool forceEnglish = false;
    char error[STRFILE_ERROR_SIZE] = "";
};

StrFileState *s_strFile;
bool s_loadInterrupted;

StrFileState *StrFile_State()
{
    if (!s_strFile)
        s_strFile = new StrFileState;
    return s_strFile;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// One line of the file as (start, length); not terminated.
struct Line
{
    const char *text;
    size_t length;
};

// Cuts the line at a "//" outside double quotes and drops the white space
// before the cut and at the end.
void StrFile_TrimLine(Line *line)
{
    bool quoted = false;
    for (size_t i = 0; i < line->length; i++)
    {
        if (line->text[i] == '"')
            quoted = !quoted;
        else if (!quoted && line->text[i] == '/' && i + 1 < line->length && line->text[i + 1] == '/')
        {
            line->length = i;
            break;
        }
    }
    while (line->length && static_cast<unsigned char>(line->text[line->length - 1]) <= ' ')
        line->length--;
}

// The value rules: blanks skipped, one leading and one final quote dropped,
// backslash-n made a line feed.
std::string StrFile_Value(const char *text, size_t length)
{
    size_t start = 0;
    while (start < length && IsBlank(text[start]))
        start++;
    if (start < length && text[start] == '"')
        start++;
    size_t end = length;
    if (end > start && text[end - 1] == '"')
        end--;
    std::string value;
    value.reserve(end - start);
    for (size_t i = start; i < end; i++)
    {
        if (text[i] == '\\' && i + 1 < end && text[i + 1] == 'n')
        {
            value.push_back('\n');
            i++;
        }
        else
        {
            value.push_back(text[i]);
        }
    }
    return value;
}

// Every "&&" followed by a digit, each digit at most once.
bool StrFile_TextIsValid(const std::string &text)
{
    bool used[10] = {};
    for (size_t i = 0; i + 1 < text.size(); i++)
    {
        if (text[i] != '&' || text[i + 1] != '&')
            continue;
        if (i + 2 >= text.size() || text[i + 2] < '0' || text[i + 2] > '9')
            return false;
        const int digit = text[i + 2] - '0';
        if (used[digit])
            return false;
        used[digit] = true;
        i += 2;
    }
    return true;
}

// Formats the error of the line being read into the state's buffer.
const char *StrFile_Fail(StrFileState *state, const char *fmt, const std::string &argument)
{
    I_FormatToBuffer(state->error, sizeof(state->error), fmt, argument.c_str());
    return state->error;
}

bool StrFile_KeywordIs(const Line &line, const char *keyword, size_t *after)
{
    const size_t length = strlen(keyword);
    if (line.length < length || I_CompareNoCaseN(line.text, keyword, static_cast<int>(length)) != 0)
        return false;
    size_t i = length;
    while (i < line.length && IsBlank(line.text[i]))
        i++;
    *after = i;
    return true;
}

void StrFile_StoreText(StrFileState *state, const std::string &language, const std::string &text)
{
    StrFileEntry &entry = state->table[state->reference];
    if (!I_CompareNoCase(language.c_str(), "english"))
    {
        entry.english = text;
        // English stands in for the current language until its own text comes.
        if (!entry.hasCurrent)
        {
            entry.text = text;
            entry.hasText = true;
        }
        return;
    }
    if (state->forceEnglish || I_CompareNoCase(language.c_str(), Loc_LanguageName(FS_CurrentLanguage())) != 0)
        return;
    entry.hasText = true;
    // "#same" asks for the English text, also when that comes later in the file.
    if (!I_CompareNoCase(text.c_str(), "#same"))
    {
        entry.text = entry.english;
        entry.hasCurrent = false;
        return;
    }
    entry.text = text;
    entry.hasCurrent = true;
}

// One non-empty line; the error text or null.
const char *StrFile_ParseLine(StrFileState *state, const Line &line)
{
    size_t at = 0;
    auto value = [&]() { return StrFile_Value(line.text + at, line.length - at); };

    if (StrFile_KeywordIs(line, "VERSION", &at))
    {
        const std::string text = value();
        const int version = I_atoi(text.c_str());
        if (version != STRFILE_VERSION)
        {
            I_FormatToBuffer(state->error, sizeof(state->error), "Unexpected version number %d, expecting %d!",
                             version, STRFILE_VERSION);
            return state->error;
        }
        return nullptr;
    }
    if (StrFile_KeywordIs(line, "CONFIG", &at) || StrFile_KeywordIs(line, "FILENOTES", &at) ||
        StrFile_KeywordIs(line, "NOTES", &at) || StrFile_KeywordIs(line, "FLAGS", &at))
        return nullptr;
    if (StrFile_KeywordIs(line, "REFERENCE", &at))
    {
        state->reference = state->prefix + "_" + value();
        state->table.try_emplace(state->reference);
        return nullptr;
    }
    if (StrFile_KeywordIs(line, "ENDMARKER", &at))
    {
        state->sawEndMarker = true;
        return nullptr;
    }
    if (line.length >= 5 && !I_CompareNoCaseN(line.text, "LANG_", 5))
    {
        if (state->reference.empty())
            return StrFile_Fail(state, "%s", "Error parsing file: Unexpected \"LANG_\"");
        size_t end = 5;
        while (end < line.length && !IsBlank(line.text[end]))
            end++;
        const size_t nameLength = end - 5 < STRFILE_MAX_LANGUAGE_NAME ? end - 5 : STRFILE_MAX_LANGUAGE_NAME;
        const std::string language(line.text + 5, nameLength);
        at = end;
        const std::string text = value();
        if (!StrFile_TextIsValid(text))
            return StrFile_Fail(state, "Illegal string format \"%s\"", text);
        StrFile_StoreText(state, language, text);
        return nullptr;
    }
    return StrFile_Fail(state, "Unknown keyword at linestart: \"%s\"", std::string(line.text, line.length));
}

// "localizedstrings/menu/ui.str" -> "UI".
std::string StrFile_KeyPrefix(const char *name)
{
    const char *base = name;
    for (const char *p = name; *p; ++p)
    {
        if (*p == '/' || *p == '\\')
            base = p + 1;
    }
    std::string prefix(base);
    const size_t dot = prefix.rfind('.');
    if (dot != std::string::npos)
        prefix.resize(dot);
    for (char &c : prefix)
    {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - ('a' - 'A'));
    }
    return prefix;
}

void StrFile_CollectFolder(const std::string &folder, int depth, std::vector<std::string> *paths)
{
    int count = 0;
    const char **files = FS_ListFiles(folder.c_str(), STRFILE_EXTENSION, &count);
    for (int i = 0; i < count; i++)
        paths->push_back(folder + "/" + files[i]);
    FS_FreeFileList(files);
    if (depth >= STRFILE_MAX_FOLDER_DEPTH)
        return;
    const char **folders = FS_ListFiles(folder.c_str(), "/", &count);
    std::vector<std::string> below;
    for (int i = 0; i < count; i++)
    {
        if (folders[i][0] != '.' && folders[i][0])
            below.push_back(folder + "/" + folders[i]);
    }
    FS_FreeFileList(folders);
    for (const std::string &sub : below)
        StrFile_CollectFolder(sub, depth + 1, paths);
}

} // namespace

void StrFile_Create()
{
    StrFile_State();
}

void StrFile_Destroy()
{
    delete s_strFile;
    s_strFile = nullptr;
    s_loadInterrupted = false;
}

void StrFile_Reset()
{
    StrFileState *state = StrFile_State();
    state->table.clear();
    state->sawEndMarker = false;
    state->reference.clear();
    state->prefix.clear();
}

const char *StrFile_LoadFromMemory(const char *name, const char *text, int length, bool forceEnglish)
{
    StrFileState *state = StrFile_State();
    state->prefix = StrFile_KeyPrefix(name);
    state->sawEndMarker = false;
    state->reference.clear();
    state->forceEnglish = forceEnglish;

    const char *error = nullptr;
    size_t at = 0;
    const size_t size = length > 0 ? static_cast<size_t>(length) : 0;
    while (at < size && !error)
    {
        size_t end = at;
        while (end < size && text[end] != '\n')
            end++;
        Line line{text + at, end - at};
        // Carriage returns and line feeds after the line belong to no line.
        at = end;
        while (at < size && (text[at] == '\n' || text[at] == '\r'))
            at++;
        StrFile_TrimLine(&line);
        if (line.length)
            error = StrFile_ParseLine(state, line);
    }
    if (error)
    {
        // error points into state->error: format from a copy.
        char reason[STRFILE_ERROR_SIZE];
        I_strncpyz(reason, sizeof(reason), error);
        I_FormatToBuffer(state->error, sizeof(state->error), "%s in %s", reason, name);
        return state->error;
    }
    if (!state->sawEndMarker)
        return StrFile_Fail(state, "Truncated file, failed to find \"%s\" at file end!", "ENDMARKER");
    return nullptr;
}

const char *StrFile_LoadFile(const char *name, bool forceEnglish)
{
    void *buffer = nullptr;
    const int length = FS_ReadFile(name, &buffer);
    if (length < 0)
        return StrFile_Fail(StrFile_State(), "Unable to load \"%s\"!", name);
    const char *error = StrFile_LoadFromMemory(name, static_cast<const char *>(buffer), length, forceEnglish);
    FS_ReleaseFileBuffer(buffer);
    return error;
}

const char *StrFile_LoadAll(bool forceEnglish)
{
    StrFile_Reset();
    s_loadInterrupted = true;
    std::vector<std::string> paths;
    StrFile_CollectFolder(STRFILE_FOLDER, 0, &paths);
    const char *error = nullptr;
    for (const std::string &path : paths)
    {
        if (path.size() >= MAX_OSPATH)
            continue; // the file system could not open it either
        error = StrFile_LoadFile(path.c_str(), forceEnglish);
        if (error)
            break;
    }
    s_loadInterrupted = false;
    return error;
}

const char *StrFile_Lookup(const char *key)
{
    if (!s_strFile || !key)
        return nullptr;
    const auto found = s_strFile->table.find(key);
    if (found == s_strFile->table.end() || !found->second.hasText)
        return nullptr;
    return found->second.text.c_str();
}

int StrFile_EntryCount()
{
    return s_strFile ? static_cast<int>(s_strFile->table.size()) : 0;
}

bool StrFile_LoadInterrupted()
{
    return s_loadInterrupted;
}

void StrFile_ClearLoadInterrupted()
{
    s_loadInterrupted = false;
}
