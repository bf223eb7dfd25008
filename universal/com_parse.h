// The shared text tokenizer: parse sessions (named, nested up to 15 deep, one
// stack per thread) and the token readers that advance a caller's text
// pointer, in space-delimited, C-style or comma-separated mode, with line
// counts and the parse error and warning reports.
#pragma once

#include "universal/com_shared.h"

// A token and its terminator.
constexpr int MAX_TOKEN_CHARS = 1024;
// Slots of a thread's stack; slot 0 serves reads outside any session, so at
// most PARSE_SESSION_SLOTS - 1 sessions are open at once.
constexpr int PARSE_SESSION_SLOTS = 16;
// Formatted parse error and warning texts.
constexpr int PARSE_MESSAGE_SIZE = 4096;
// The session name kept for messages.
constexpr int PARSE_NAME_SIZE = 64;
// Error and warning prefixes.
constexpr int PARSE_PREFIX_SIZE = 64;

struct ParseSession
{
    char token[MAX_TOKEN_CHARS];
    int lines;          // 1 at the start of a session
    int hasUngotToken;  // the next read returns the same token again
    int splitOnSpaces;  // 1: tokens are runs of printable characters; 0: C-style tokens
    int keepQuotes;     // quoted-string tokens keep their quotes
    int commaMode;      // comma-separated values
    int signedNumbers;  // C-style: '-' directly before a digit starts a number
    char errorPrefix[PARSE_PREFIX_SIZE];
    char warningPrefix[PARSE_PREFIX_SIZE];
    int savedLines;     // line and position before the last token (UngetToken)
    const char *savedText;
    char name[PARSE_NAME_SIZE];
};

// ---------------------------------------------------------------------------
// Sessions (of the calling thread)

// A 16th nested session is the fatal error "Com_BeginParseSession: session
// overflow trying to parse %s" after listing the open ones.
void Com_BeginParseSession(const char *name);
void Com_EndParseSession();
// Forgets every open session (error recovery).
void Com_ResetParseSessions();
int Com_ParseSessionDepth();

// Modes of the innermost session.
void Com_ParseSetCStyleTokens();
void Com_ParseSetKeepQuotes();
void Com_ParseSetCommaSeparated();
void Com_ParseSetSignedNumbers();
void Com_ParseSetWarningPrefix(const char *text);
void Com_ParseSetErrorPrefix(const char *text);

int Com_ParseLineNumber();
// Start of the current token in the text.
const char *Com_ParsePosition();

// ---------------------------------------------------------------------------
// Tokens: each reader advances *text and returns the session's token. A null
// *text or the end of the text gives an empty token and sets *text to null.

const char *Com_ReadToken(const char **text);
// The next token on the current line: empty when a line break comes first
// (*text then stays before it).
const char *Com_ReadTokenOnLine(const char **text);
// The next read returns the current token again ("UngetToken called twice"
// is a parse error).
void UngetToken();
// Reads a token; false (with a warning or a parse error) when it is not expected.
bool MatchToken(const char **text, const char *expected, bool warningOnly);
// Skips to the brace that closes depth; true when a "{" was met at depth 1.
bool Com_SkipBraceBlock(const char **text, int depth);
// Moves past the next newline (counted), or to the end of the text.
void Com_SkipToLineEnd(const char **text);
// Entity texts: blocks of "{" then key and value tokens then "}". Keys and
// values are kept to ENTITY_TOKEN_SIZE - 1 characters.
constexpr int ENTITY_TOKEN_SIZE = 64;
using EntityKeyFn = void (*)(const char *key, const char *value, void *context);
// Reads the next block, handing each key and value to onKey; false at the
// end of the text or where no block begins.
bool Com_ReadEntityBlock(const char **text, EntityKeyFn onKey, void *context);
// "(" x y z ")".
void Com_ParseVec3InParens(const char **text, float out[3]);
// Removes "//" and "/* */" comments in place (newlines of block comments
// kept); returns the new length.
int Com_StripComments(char *text);

// ---------------------------------------------------------------------------
// Reports: "%sFile %s, line %i: %s" (prefix, session name, line, text) inside
// a session, the text alone outside one. The error is ERR_DROP.

[[noreturn]] void Com_ParseError(const char *fmt, ...) PRINTF_LIKE(1, 2);
void Com_ParseWarning(const char *fmt, ...) PRINTF_LIKE(1, 2);
