// The text tokenizer. Each thread has its own stack of sessions, so the main,
// render and database threads parse at the same time without locks.
#include "universal/com_parse.h"

#include "universal/com_error.h"
#include "universal/com_print.h"
#include "universal/com_string.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

// The two token positions belong to the thread, not to a session, so reads in a nested session
// overwrite them and closing that session does not bring the outer ones back.
struct ParseThreadState
{
    ParseSession sessions[PARSE_SESSION_SLOTS];
    int depth;                    // 0: no session; open sessions are slots 1..depth
    const char *tokenStart;       // start of the current token in the text
    const char *prevTokenStart;   // start of the token before it
};

static void Parse_ResetSlot(ParseSession *session, const char *name)
{
    session->token[0] = 0;
    session->lines = 1;
    session->hasUngotToken = 0;
    session->splitOnSpaces = 1;
    session->keepQuotes = 0;
    session->commaMode = 0;
    session->signedNumbers = 0;
    session->errorPrefix[0] = 0;
    session->warningPrefix[0] = 0;
    session->savedLines = 1;
    session->savedText = nullptr;
    I_strncpyz(session->name, sizeof(session->name), name);
}

// The initialiser runs once per thread, on its first call. It resets slot 0 only; the other slots
// are reset by Com_BeginParseSession each time they are taken.
static ParseThreadState *Parse_ThreadState()
{
    static thread_local ParseThreadState *state = [] {
        // Lives as long as its thread; one per parsing thread.
        static thread_local ParseThreadState storage;
        Parse_ResetSlot(&storage.sessions[0], "");
        storage.depth = 0;
        storage.tokenStart = nullptr;
        storage.prevTokenStart = nullptr;
        return &storage;
    }();
    return state;
}

// With no session open, depth is 0 and this yields slot 0, so the mode setters and readers work
// there too. The pointer is to the innermost slot at this moment; look it up again after opening
// or closing a session.
static ParseSession *Parse_Current()
{
    ParseThreadState *state = Parse_ThreadState();
    return &state->sessions[state->depth];
}

// ---------------------------------------------------------------------------
// Sessions

void Com_BeginParseSession(const char *name)
{
    ParseThreadState *state = Parse_ThreadState();
    // Slot 0 is never handed out, so the last usable depth is 15. The test comes before the
    // increment, which keeps depth a valid index into sessions on the error path.
    if (state->depth >= PARSE_SESSION_SLOTS - 1)
    {
        Com_PrintChannel(CON_CHANNEL_PARSERSCRIPT, "Already parsing:\n");
        for (int i = 1; i <= state->depth; i++)
            Com_PrintChannel(CON_CHANNEL_PARSERSCRIPT, "%i. %s\n", i, state->sessions[i].name);
        Com_Error(ERR_FATAL, "Com_BeginParseSession: session overflow trying to parse %s", name);
        return;
    }
    state->depth++;
    Parse_ResetSlot(&state->sessions[state->depth], name ? name : "");
}

// Only the depth drops. The outer session's token, line count and modes are as it left them,
// because each session has its own slot.
void Com_EndParseSession()
{
    ParseThreadState *state = Parse_ThreadState();
    if (state->depth == 0)
    {
        Com_Error(ERR_FATAL, "Com_EndParseSession: session underflow");
        return;
    }
    state->depth--;
}

void Com_ResetParseSessions()
{
    Parse_ThreadState()->depth = 0;
}

int Com_ParseSessionDepth()
{
    return Parse_ThreadState()->depth;
}

// The mode setters only switch a mode on. To get back to the defaults, open a new session; a mode
// set with no session open stays on in slot 0 for the rest of the thread.
void Com_ParseSetCStyleTokens()
{
    Parse_Current()->splitOnSpaces = 0;
}

void Com_ParseSetKeepQuotes()
{
    Parse_Current()->keepQuotes = 1;
}

void Com_ParseSetCommaSeparated()
{
    Parse_Current()->commaMode = 1;
}

void Com_ParseSetSignedNumbers()
{
    Parse_Current()->signedNumbers = 1;
}

void Com_ParseSetWarningPrefix(const char *text)
{
    I_strncpyz(Parse_Current()->warningPrefix, PARSE_PREFIX_SIZE, text ? text : "");
}

void Com_ParseSetErrorPrefix(const char *text)
{
    I_strncpyz(Parse_Current()->errorPrefix, PARSE_PREFIX_SIZE, text ? text : "");
}

// This is the line reached by the reader, so after a quoted token that spans lines it is the line
// where the token ends. UngetToken does not turn it back; the next read does that.
int Com_ParseLineNumber()
{
    return Parse_Current()->lines;
}

const char *Com_ParsePosition()
{
    return Parse_ThreadState()->tokenStart;
}

// ---------------------------------------------------------------------------
// Reports

// Formats a report into text and answers the session it is about: null when
// no parse is open, so the report carries no file and line.
static const ParseSession *Parse_FormatReport(char *text, int size, const char *fmt, va_list args)
{
    I_FormatToBufferV(text, size, fmt, args);
    ParseThreadState *state = Parse_ThreadState();
    return state->depth > 0 ? &state->sessions[state->depth] : nullptr;
}

void Com_ParseError(const char *fmt, ...)
{
    char text[PARSE_MESSAGE_SIZE];
    va_list args;
    va_start(args, fmt);
    const ParseSession *session = Parse_FormatReport(text, sizeof(text), fmt, args);
    // Must come before Com_Error, which leaves this function by unwinding.
    va_end(args);

    if (session)
    {
        Com_Error(ERR_DROP, "%sFile %s, line %i: %s", session->errorPrefix, session->name, session->lines, text);
    }
    else
    {
        // The text is already formatted, so it goes through "%s"; used as the format itself, a
        // percent sign taken from the parsed file would be expanded again.
        Com_Error(ERR_DROP, "%s", text);
    }
    abort(); // ERR_DROP always unwinds
}

// Unlike Com_ParseError this returns to the caller, so parsing can go on after the report.
void Com_ParseWarning(const char *fmt, ...)
{
    char text[PARSE_MESSAGE_SIZE];
    va_list args;
    va_start(args, fmt);
    const ParseSession *session = Parse_FormatReport(text, sizeof(text), fmt, args);
    va_end(args);

    if (session)
    {
        Com_PrintChannel(CON_CHANNEL_PARSERSCRIPT, "%sFile %s, line %i: %s", session->warningPrefix, session->name,
                         session->lines, text);
    }
    else
    {
        Com_PrintChannel(CON_CHANNEL_PARSERSCRIPT, "%s", text);
    }
}

// ---------------------------------------------------------------------------
// Reading tokens

// Two-character punctuation of the C-style mode, tried in this order.
static const char *const s_punctuation[] = {
    "+=", "-=", "*=", "/=", "&=", "|=", "++", "--", "&&", "||", "<=", ">=", "==", "!=",
};

static inline bool IsSpace(char c)
{
    // The unsigned cast keeps bytes above 127 from counting as blanks where char is signed. Zero
    // is excluded so that skipping loops stop at the end of the text.
    return static_cast<unsigned char>(c) < 33 && c != 0;
}

static inline bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

static inline bool IsLetter(char c)
{
    // ASCII letters only. In C-style mode a byte above 127 is therefore neither letter nor digit
    // and becomes a token of its own.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Skips blanks and comments. Returns the first character of the token, or null
// at the end of the text; *crossedLine tells whether a newline was passed.
static const char *SkipSpaceAndComments(const char *p, ParseSession *session, bool *crossedLine)
{
    *crossedLine = false;
    for (;;)
    {
        while (IsSpace(*p))
        {
            if (*p == '\n')
            {
                session->lines++;
                *crossedLine = true;
            }
            ++p;
        }
        if (!*p)
            return nullptr;
        if (p[0] == '/' && p[1] == '/')
        {
            // Stops on the newline without passing it, so the blank loop above counts the line
            // exactly once.
            while (*p && *p != '\n')
                ++p;
            continue;
        }
        if (p[0] == '/' && p[1] == '*')
        {
            p += 2;
            while (*p && !(p[0] == '*' && p[1] == '/'))
            {
                if (*p == '\n')
                {
                    session->lines++;
                    *crossedLine = true;
                }
                ++p;
            }
            // An unclosed block comment ends on the terminator. Stepping 2 further would leave the
            // text; instead the next round of the loop returns null.
            if (*p)
                p += 2;
            continue;
        }
        return p;
    }
}

// Reads one comma-separated value. Blanks and comment marks are ordinary characters here and
// keepQuotes has no effect. The comma after a field is consumed but a newline is not, so the next
// call can tell that the line is finished.
static const char *ReadCommaField(const char **text, ParseSession *session, bool allowLineBreaks)
{
    char *token = session->token;
    int length = 0;
    const char *p = *text;
    token[0] = 0;

    if (*p == '\n' || (*p == '\r' && p[1] == '\n'))
    {
        // *text stays on the line break, so repeated reads on this line keep returning an empty
        // token until a read that may cross lines moves on.
        if (!allowLineBreaks)
            return token;
        while (*p == '\n' || *p == '\r')
        {
            if (*p == '\n')
                session->lines++;
            ++p;
        }
    }

    Parse_ThreadState()->prevTokenStart = Parse_ThreadState()->tokenStart;
    Parse_ThreadState()->tokenStart = p;

    bool readAny = false;
    while (*p)
    {
        char c = *p;
        if (c == ',')
        {
            ++p;
            readAny = true;
            break;
        }
        if (c == '\n')
            break;
        readAny = true;
        if (c == '"')
        {
            // Inside quotes, commas and newlines are part of the field. The field "x,""y""" yields
            // x,"y" with the outer quotes removed.
            ++p;
            while (*p)
            {
                if (*p == '"')
                {
                    if (p[1] != '"')
                    {
                        ++p;
                        break;
                    }
                    ++p; // two double quotes stand for one
                }
                if (*p == '\n')
                    session->lines++;
                if (*p != '\r' && length < MAX_TOKEN_CHARS - 1)
                    token[length++] = *p;
                ++p;
            }
            continue;
        }
        if (c != '\r' && length < MAX_TOKEN_CHARS - 1)
            token[length++] = c;
        ++p;
    }
    // *text becomes null only when nothing at all was consumed. A last field without a newline
    // leaves *text on the terminator, and the following read reports the end; a lone comma or an
    // empty quoted field also counts as consumed.
    token[length] = 0;
    *text = (!*p && !readAny) ? nullptr : p;
    return token;
}

// The common reader behind Com_ReadToken and Com_ReadTokenOnLine. Comma mode takes precedence over
// the others; otherwise a token starting with a quote is read the same way in both remaining
// modes, and only then does splitOnSpaces decide.
static const char *ReadTokenInternal(const char **text, bool allowLineBreaks)
{
    ParseThreadState *state = Parse_ThreadState();
    ParseSession *session = &state->sessions[state->depth];
    char *token = session->token;

    // Saved before anything is skipped, so that a read after UngetToken can start from the same
    // place with the same line count.
    session->savedLines = session->lines;
    session->savedText = text ? *text : nullptr;
    token[0] = 0;

    if (!text || !*text)
    {
        if (text)
            *text = nullptr;
        return token;
    }

    if (session->commaMode)
        return ReadCommaField(text, session, allowLineBreaks);

    const char *start = *text;
    const int startLines = session->lines;
    bool crossedLine;
    const char *p = SkipSpaceAndComments(start, session, &crossedLine);
    if (!p)
    {
        // The rest of the text is blank but lies past a line break. Only the line is over, so
        // *text is left alone, and the line count goes back because a later read will pass the
        // same newlines again.
        if (crossedLine && !allowLineBreaks)
        {
            session->lines = startLines;
            return token;
        }
        *text = nullptr;
        return token;
    }
    // With "a\nb", reading on the line after a gives an empty token and leaves *text before the
    // newline; Com_ReadToken then returns b.
    if (crossedLine && !allowLineBreaks)
    {
        session->lines = startLines;
        return token;
    }

    // Reached only when a token was found, so empty results at a line or text end leave the
    // positions as they were.
    state->prevTokenStart = state->tokenStart;
    state->tokenStart = p;

    int length = 0;
    if (*p == '"')
    {
        if (session->keepQuotes && length < MAX_TOKEN_CHARS - 1)
            token[length++] = '"';
        ++p;
        for (;;)
        {
            char c = *p;
            if (!c)
                break;
            if (c == '"')
            {
                ++p;
                if (session->keepQuotes && length < MAX_TOKEN_CHARS - 1)
                    token[length++] = '"';
                break;
            }
            if (c == '\\' && (p[1] == '"' || p[1] == '\\'))
            {
                c = p[1];
                ++p;
            }
            if (c == '\n')
                session->lines++;
            // Characters past 1023 are dropped, but the position still advances, so the next read
            // starts after the whole token and not in its middle.
            if (length < MAX_TOKEN_CHARS - 1)
                token[length++] = c;
            ++p;
        }
        // A string without a closing quote runs to the end of the text. An empty string "" gives
        // an empty token too, but *text is not null, which is how callers tell it from the end.
        token[length] = 0;
        *text = p;
        return token;
    }

    if (session->splitOnSpaces)
    {
        // Nothing but a blank or control character ends the run, so "{a" is a single token and a
        // comment mark in the middle of a word belongs to the word.
        while (static_cast<unsigned char>(*p) >= 33)
        {
            if (length < MAX_TOKEN_CHARS - 1)
                token[length++] = *p;
            ++p;
        }
        token[length] = 0;
        *text = p;
        return token;
    }

    // C-style tokens.
    const char c = *p;
    // Without signedNumbers "-5" is read as "-" and then "5". With it, "a-5" gives "a" and "-5".
    if (IsDigit(c) || (c == '.' && IsDigit(p[1])) || (session->signedNumbers && c == '-' && IsDigit(p[1])))
    {
        if (c == '-')
            token[length++] = *p++;
        // Dots are not counted, so "1.2.3" is one token. There is no hexadecimal form: "0x1F"
        // splits into "0" and "x1F".
        while (IsDigit(*p) || *p == '.')
        {
            if (length < MAX_TOKEN_CHARS - 1)
                token[length++] = *p;
            ++p;
        }
        if (*p == 'e' || *p == 'E')
        {
            // Looks ahead with q before taking the e, so it joins the number only when digits
            // follow: "2e-3" is one token, while "1em" gives "1" and "em".
            const char *q = p + 1;
            if (*q == '+' || *q == '-')
                ++q;
            if (IsDigit(*q))
            {
                while (p < q)
                {
                    if (length < MAX_TOKEN_CHARS - 1)
                        token[length++] = *p;
                    ++p;
                }
                while (IsDigit(*p))
                {
                    if (length < MAX_TOKEN_CHARS - 1)
                        token[length++] = *p;
                    ++p;
                }
            }
        }
    }
    else if (IsLetter(c) || c == '/' || c == '\\' || c == '_')
    {
        // A slash or backslash can only begin a name, so "maps/mp" gives "maps" and "/mp".
        token[length++] = *p++;
        while (IsLetter(*p) || IsDigit(*p) || *p == '_')
        {
            if (length < MAX_TOKEN_CHARS - 1)
                token[length++] = *p;
            ++p;
        }
    }
    else
    {
        bool matched = false;
        // Pairs are tried before single characters so that "<=" stays whole. A pair not in the
        // table is split: "->" gives "-" and ">".
        for (const char *punct : s_punctuation)
        {
            if (p[0] == punct[0] && p[1] == punct[1])
            {
                token[length++] = *p++;
                token[length++] = *p++;
                matched = true;
                break;
            }
        }
        if (!matched)
            token[length++] = *p++;
    }
    token[length] = 0;
    *text = p;
    return token;
}

// After UngetToken the token is not replayed from the buffer: *text and the line count go back to
// the saved values and the text is read again. The caller must pass the same text pointer, and any
// move of it since the unget is lost.
const char *Com_ReadToken(const char **text)
{
    ParseSession *session = Parse_Current();
    if (session->hasUngotToken)
    {
        session->hasUngotToken = 0;
        if (text)
            *text = session->savedText;
        session->lines = session->savedLines;
    }
    return ReadTokenInternal(text, true);
}

const char *Com_ReadTokenOnLine(const char **text)
{
    ParseSession *session = Parse_Current();
    if (session->hasUngotToken)
    {
        session->hasUngotToken = 0;
        // In C-style mode the buffered token is returned as it is. *text already stands behind it,
        // since UngetToken does not move it, and no line check is made. In the other modes the
        // token is read again, so one lying past a line break now comes back empty.
        if (!session->splitOnSpaces)
            return session->token;
        if (text)
            *text = session->savedText;
        session->lines = session->savedLines;
    }
    return ReadTokenInternal(text, false);
}

void UngetToken()
{
    ParseThreadState *state = Parse_ThreadState();
    ParseSession *session = &state->sessions[state->depth];
    // Only one token is saved, so a second unget has nothing to go back to. Com_ParseError does
    // not return.
    if (session->hasUngotToken)
        Com_ParseError("UngetToken called twice");
    session->hasUngotToken = 1;
    state->tokenStart = state->prevTokenStart;
}

// The token is consumed even when it does not match. With warningOnly false a mismatch never
// returns, so callers need to test the result only when they asked for a warning. The comparison
// is case-sensitive.
bool MatchToken(const char **text, const char *expected, bool warningOnly)
{
    const char *token = Com_ReadToken(text);
    if (!strcmp(token, expected))
        return true;
    if (warningOnly)
        Com_ParseWarning("MatchToken: got '%s', expected '%s'", token, expected);
    else
        Com_ParseError("MatchToken: got '%s', expected '%s'", token, expected);
    return false;
}

bool Com_ReadEntityBlock(const char **text, EntityKeyFn onKey, void *context)
{
    const char *token = Com_ReadToken(text);
    // Tests *text, so text itself must not be null. The token that was not "{" has been consumed
    // by then.
    if (!*text || strcmp(token, "{") != 0)
        return false;
    for (;;)
    {
        char key[ENTITY_TOKEN_SIZE], value[ENTITY_TOKEN_SIZE];
        token = Com_ReadToken(text);
        // The text ending inside a block also returns true; the pairs read so far have been handed
        // over, and a key without a value is dropped.
        if (!*text || !strcmp(token, "}"))
            return true;
        // The copy is needed because the next read overwrites the session's token buffer. Both
        // arrays are local, so onKey must copy whatever it wants to keep.
        I_strncpyz(key, sizeof(key), token);
        token = Com_ReadToken(text);
        if (!*text)
            return true;
        I_strncpyz(value, sizeof(value), token);
        onKey(key, value, context);
    }
}

bool Com_SkipBraceBlock(const char **text, int depth)
{
    bool sawNested = false;
    while (depth > 0)
    {
        const char *token = Com_ReadToken(text);
        // Both tests are needed: an empty quoted string is also an empty token, and it must not
        // end the skip while text remains.
        if (!token[0] && (!text || !*text))
            break;
        if (token[0] == '{' && !token[1])
        {
            if (depth == 1)
                sawNested = true;
            else
                depth++;
        }
        else if (token[0] == '}' && !token[1])
        {
            depth--;
        }
    }
    return sawNested;
}

// Call it with no token pending: the next read would go back to the position saved before that
// token and undo the skip. At the end of the text *text is left on the terminator, and the next
// read turns it to null.
void Com_SkipToLineEnd(const char **text)
{
    if (!text || !*text)
        return;
    ParseSession *session = Parse_Current();
    const char *p = *text;
    while (*p)
    {
        if (*p++ == '\n')
        {
            session->lines++;
            break;
        }
    }
    *text = p;
}

// In space-delimited mode the parentheses must stand apart from the numbers. In C-style mode
// negative values need signedNumbers; otherwise "-" is taken as a component of its own and the
// closing match fails.
void Com_ParseVec3InParens(const char **text, float out[3])
{
    MatchToken(text, "(", false);
    for (int i = 0; i < 3; i++)
        out[i] = static_cast<float>(I_strtod(Com_ReadToken(text), nullptr));
    MatchToken(text, ")", false);
}

int Com_StripComments(char *text)
{
    char *out = text;
    const char *p = text;
    while (*p)
    {
        if (p[0] == '/' && p[1] == '/')
        {
            while (*p && *p != '\n')
                ++p;
            continue;
        }
        if (p[0] == '/' && p[1] == '*')
        {
            p += 2;
            while (*p && !(p[0] == '*' && p[1] == '/'))
            {
                if (*p == '\n')
                    *out++ = '\n';
                ++p;
            }
            if (*p)
                p += 2;
            continue;
        }
        *out++ = *p++;
    }
    *out = 0;
    return static_cast<int>(out - text);
}
