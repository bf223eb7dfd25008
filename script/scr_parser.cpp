// Script scanner and parser. The scanner matches the longest text at the
// running offset (ties go to the earlier rule, so keywords beat identifiers);
// the parser is a recursive descent over the grammar that builds each rule's
// node as it completes.
#include "script/scr_parser.h"

#include "script/scr_bytecode.h"
#include "script/scr_debug.h"

#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------
// Scanner state

static const char *s_text;   // the script text
static int s_textLength;     // bytes before its first 0
static int s_offset;         // running offset of the next character (-1: the marker)
static bool s_inComment;     // inside "/* ... */"
static int s_lastTextPos;    // start of the most recently matched text
// Passed with each interned string as its user bits. Scr_SetParseText does not reset it, so it
// holds until the next Scr_SetParseUserBits.
static int s_userBits = SCR_STRING_USER_LOADING;
// Shared scratch for one token's text. The next token text or string literal overwrites it, so a
// pointer into it is good only until then.
static char s_tokenText[SCR_SCANNER_BUFFER_SIZE + 1];

// Source line reader state: piece 0 is the marker, 1 the text, 2 the end.
static int s_readPiece;
// Offset inside the current piece. The line reader has its own position, so reading lines does not
// move the scanner.
static int s_readOffset;

// A syntax error unwinds the parse through this, caught only in
// Scr_ParseScriptText (when the compile error report returned).
struct ScrParseAbort
{
};

// Indexed by token code, so the order must follow the codes; the assertion below checks the count
// and cannot notice two names swapped.
static const char *const s_tokenNames[] = {
    "end of file", "bad token", "identifier", "path", "string", "localized string", "integer", "float",
    "{", "}", "(", ")", "[", "]", ",", ";", ":", ".", "=", "?", "!", "~",
    "||", "&&", "|", "^", "&", "==", "!=", "<", ">", "<=", ">=", "<<", ">>", "+", "-", "*", "/", "%",
    "++", "--", "|=", "^=", "&=", "<<=", ">>=", "+=", "-=", "*=", "/=", "%=",
    "return", "wait", "thread", "undefined", "self", "level", "game", "anim", "if", "else", "while", "for",
    "waittill", "waittillmatch", "waittillframeend", "notify", "switch", "case", "default", "break", "continue",
    "endon", "false", "true", "breakpoint", "prof_begin", "prof_end", "breakon",
    ".size", "#using_animtree", "#animtree", "#include", "::", "/#", "#/", "$",
};

static_assert(sizeof(s_tokenNames) / sizeof(s_tokenNames[0]) == SCR_TOK_COUNT, "every token has its name");

const char *Scr_TokenName(int token)
{
    return token >= 0 && token < SCR_TOK_COUNT ? s_tokenNames[token] : "?";
}

// Keywords in the order of the token codes from SCR_TOK_RETURN.
static const char *const s_keywords[] = {
    "return", "wait", "thread", "undefined", "self", "level", "game", "anim", "if", "else", "while", "for",
    "waittill", "waittillmatch", "waittillframeend", "notify", "switch", "case", "default", "break", "continue",
    "endon", "false", "true", "breakpoint", "prof_begin", "prof_end", "breakon",
};
// Checks the number of keywords only. The order has to match the codes by hand, because the
// scanner computes SCR_TOK_RETURN plus the index.
static_assert(sizeof(s_keywords) / sizeof(s_keywords[0]) == SCR_TOK_BREAKON - SCR_TOK_RETURN + 1,
              "every keyword has its token");

// Keeps the caller's pointer and makes no copy, so the text must stay in place for as long as it
// is scanned or read by lines. A null text counts as an empty one. Both the scanner and the line
// reader go back to the marker.
void Scr_SetParseText(const char *text)
{
    s_text = text ? text : "";
    s_textLength = static_cast<int>(strlen(s_text));
    s_offset = -1;
    s_inComment = false;
    s_lastTextPos = -1;
    s_readPiece = 0;
    s_readOffset = 0;
}

void Scr_SetParseUserBits(int userBits)
{
    s_userBits = userBits;
}

// The character at an offset of the two pieces: the marker, then the text;
// 0 past the end.
static inline char Scr_Char(int offset)
{
    // Offset -1 yields the marker "+" that Scr_ParseScript expects in front of a file; any offset
    // below it reads as the end.
    if (offset < 0)
        return offset == -1 ? '+' : 0;
    // The bounds check lets the scanner look one or two characters ahead near the end without
    // testing the length itself.
    return offset < s_textLength ? s_text[offset] : 0;
}

// Plain ASCII ranges, independent of the locale; bytes above 127 are not letters here and end up
// as bad tokens outside strings and comments.
static inline bool Scr_IsIdentStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

static inline bool Scr_IsIdentChar(char c)
{
    return Scr_IsIdentStart(c) || (c >= '0' && c <= '9');
}

static inline bool Scr_IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool Scr_IsIdentifier(const char *text)
{
    for (const char *p = text; *p; ++p)
        if (!Scr_IsIdentChar(*p))
            return false;
    return true;
}

// Returns the number of bytes stored, newline included and without a closing 0; 0 means the end.
// For the text "a\nb" the calls give "+", "a\n", "b" and then 0. A line longer than maxLength
// comes in several parts. maxLength must be at least 1, as the loop needs to take a byte to
// advance.
int Scr_ReadSourceLine(char *buffer, int maxLength)
{
    int n = 0;
    // Going on while nothing has been read steps over an empty piece, so an empty script yields
    // the marker and then 0.
    while (s_readPiece < 2 && n == 0)
    {
        const char *piece = s_readPiece == 0 ? "+" : s_text;
        const int length = s_readPiece == 0 ? 1 : s_textLength;
        while (s_readOffset < length && n < maxLength)
        {
            const char c = piece[s_readOffset++];
            buffer[n++] = c;
            if (c == '\n')
                break;
        }
        // Moving to the next piece as soon as this one is used up leaves 2 in s_readPiece at the
        // end, so further calls keep returning 0.
        if (s_readOffset >= length)
        {
            ++s_readPiece;
            s_readOffset = 0;
        }
    }
    return n;
}

// Ends the compile at a source position. Returns only when the machine does
// not jump on errors; the parse then unwinds.
[[noreturn]] static void Scr_ParseFail(int pos, const char *fmt, const char *arg)
{
    // A null format means the error was reported earlier and only the unwinding is left to do.
    if (fmt)
        Scr_CompileError(pos, fmt, arg);
    // Reached when the report returns. The throw also keeps the promise of noreturn, on which
    // callers rely by having no return after a failure.
    throw ScrParseAbort{};
}

// Every matched text moves the running offset on; none may outgrow the buffer.
static void Scr_MatchText(int start, int length)
{
    // The position is recorded before the length check. The end-of-file token reports
    // s_lastTextPos, so skipped blanks and comments count as texts too.
    s_lastTextPos = start;
    s_offset = start + length;
    if (length > SCR_SCANNER_BUFFER_SIZE)
        Scr_ParseFail(start, "%s", "scanner input buffer overflow");
}

// End of a string literal whose opening quote is at start: the offset after
// its closing quote, or -1 when it runs into a newline or the end.
static int Scr_StringLiteralEnd(int start)
{
    // Example for the six characters "a\"b" with the quotes, opening at 0: the scan reads a at 1,
    // meets the backslash at 2 and jumps to 4, reads b, finds the closing quote at 5 and returns
    // 6.
    int i = start + 1;
    for (;;)
    {
        const char c = Scr_Char(i);
        if (c == '"')
            return i + 1;
        if (c == 0 || c == '\n')
            return -1;
        if (c == '\\')
        {
            // An escape takes two characters, so an escaped quote does not close the literal. A
            // backslash just before a newline or the end cannot be completed and makes the literal
            // fail.
            const char next = Scr_Char(i + 1);
            if (next == 0 || next == '\n')
                return -1;
            i += 2;
            continue;
        }
        ++i;
    }
}

// The matched text with a 0 (matched texts never outgrow the buffer).
static const char *Scr_TokenText(int start, int length)
{
    // The length is clamped to the scratch buffer. start must be 0 or more, because this reads
    // s_text directly and the marker at -1 is not part of it.
    if (length < 0)
        length = 0;
    if (length > SCR_SCANNER_BUFFER_SIZE)
        length = SCR_SCANNER_BUFFER_SIZE;
    memcpy(s_tokenText, s_text + start, static_cast<size_t>(length));
    s_tokenText[length] = 0;
    return s_tokenText;
}

// A string literal's content between the quotes at [start, end): too long is
// reported (and ends the compile); else escapes are resolved and the text is
// interned with its case kept.
static ScrStringId Scr_InternStringLiteral(int start, int end)
{
    // Length between the quotes as written in the source. Escapes are not resolved yet, so \n
    // counts as two characters towards the limit.
    const int raw = end - start - 2;
    if (raw > SCR_MAX_STRING_LITERAL)
    {
        Scr_ParseFail(start, "max string length exceeded: \"%s\"", Scr_TokenText(start + 1, raw));
    }
    int n = 0;
    for (int i = start + 1; i < end - 1; ++i)
    {
        char c = s_text[i];
        if (c == '\\')
        {
            c = s_text[++i];
            if (c == 'n')
                c = '\n';
            else if (c == 'r')
                c = '\r';
            else if (c == 't')
                c = '\t';
        }
        // Each stored character uses up at least one source character, and Scr_MatchText has
        // already limited the whole literal to the buffer size, so n stays within it.
        s_tokenText[n++] = c;
    }
    s_tokenText[n] = 0;
    // The length handed over counts the closing 0.
    return Scr_InternString(s_tokenText, s_userBits, n + 1);
}

// Identifiers and paths are case-insensitive: they are interned lower-cased
// (a name too long for the lower-case form keeps its case).
static ScrStringId Scr_InternName(int start, int length)
{
    // Called for its effect on s_tokenText, which both intern calls below read.
    Scr_TokenText(start, length);
    if (length + 1 > SCR_MAX_LOWER_STRING_LENGTH)
        return Scr_InternString(s_tokenText, s_userBits, length + 1);
    return Scr_InternLowerString(s_tokenText, s_userBits, length + 1);
}

// Consumes the text and hands the token code back, so that a scanner rule can finish in one
// return.
static int Scr_Operator(int start, int length, int token)
{
    Scr_MatchText(start, length);
    return token;
}

// Tokens that start with one punctuation character: the character alone, the
// character and "=", the character doubled, and doubled with "=" (0 where the
// form is not a token; longer forms win).
struct ScrPunctuationRow
{
    char c;
    // Token for the character alone; each row has one. The 0 that marks an absent form in the
    // other columns cannot be confused with a punctuation token, because code 0 is the end of
    // file.
    uint8_t single;
    uint8_t withAssign;
    uint8_t doubled;
    uint8_t doubledAssign;
};

// The quote, "#" and "." have no row, as the scanner deals with them itself. "==" is listed as "="
// with an assign, so the doubled column of "=" stays 0.
static const ScrPunctuationRow s_punctuation[] = {
    {'{', SCR_TOK_LBRACE, 0, 0, 0},
    {'}', SCR_TOK_RBRACE, 0, 0, 0},
    {'(', SCR_TOK_LPAREN, 0, 0, 0},
    {')', SCR_TOK_RPAREN, 0, 0, 0},
    {'[', SCR_TOK_LBRACKET, 0, 0, 0},
    {']', SCR_TOK_RBRACKET, 0, 0, 0},
    {',', SCR_TOK_COMMA, 0, 0, 0},
    {';', SCR_TOK_SEMICOLON, 0, 0, 0},
    {':', SCR_TOK_COLON, 0, SCR_TOK_SCOPE, 0},
    {'?', SCR_TOK_QUESTION, 0, 0, 0},
    {'~', SCR_TOK_COMPLEMENT, 0, 0, 0},
    {'$', SCR_TOK_DOLLAR, 0, 0, 0},
    {'=', SCR_TOK_ASSIGN, SCR_TOK_EQUAL, 0, 0},
    {'!', SCR_TOK_NOT, SCR_TOK_NOT_EQUAL, 0, 0},
    {'|', SCR_TOK_BITOR, SCR_TOK_OR_ASSIGN, SCR_TOK_OR, 0},
    {'&', SCR_TOK_BITAND, SCR_TOK_AND_ASSIGN, SCR_TOK_AND, 0},
    {'^', SCR_TOK_BITXOR, SCR_TOK_XOR_ASSIGN, 0, 0},
    {'<', SCR_TOK_LESS, SCR_TOK_LESS_EQUAL, SCR_TOK_SHIFT_LEFT, SCR_TOK_SHIFT_LEFT_ASSIGN},
    {'>', SCR_TOK_GREATER, SCR_TOK_GREATER_EQUAL, SCR_TOK_SHIFT_RIGHT, SCR_TOK_SHIFT_RIGHT_ASSIGN},
    {'+', SCR_TOK_PLUS, SCR_TOK_PLUS_ASSIGN, SCR_TOK_INCREMENT, 0},
    {'-', SCR_TOK_MINUS, SCR_TOK_MINUS_ASSIGN, SCR_TOK_DECREMENT, 0},
    {'*', SCR_TOK_MULTIPLY, SCR_TOK_MULTIPLY_ASSIGN, 0, 0},
    {'/', SCR_TOK_DIVIDE, SCR_TOK_DIVIDE_ASSIGN, 0, 0},
    {'%', SCR_TOK_MODULUS, SCR_TOK_MODULUS_ASSIGN, 0, 0},
};
static_assert(SCR_TOK_COUNT <= 256, "punctuation rows keep token codes in bytes");

// The punctuation token at start; SCR_TOK_BAD when the character starts none.
static int Scr_ScanPunctuation(int start, char c)
{
    for (const ScrPunctuationRow &row : s_punctuation)
    {
        if (row.c != c)
            continue;
        const char next = Scr_Char(start + 1);
        // The doubled forms are tried before the one with "=", and "<<=" before "<<", so the
        // longest text wins. The input a+++b therefore scans as a, ++, + and b.
        if (row.doubled && next == c)
        {
            if (row.doubledAssign && Scr_Char(start + 2) == '=')
                return Scr_Operator(start, 3, row.doubledAssign);
            return Scr_Operator(start, 2, row.doubled);
        }
        if (row.withAssign && next == '=')
            return Scr_Operator(start, 2, row.withAssign);
        // Reached when no longer form fits; "===" for example gives "==" and then this single "=".
        return Scr_Operator(start, 1, row.single);
    }
    // Nothing has been consumed on this path, so the scanner can go on to try numbers and
    // identifiers at the same offset.
    return SCR_TOK_BAD;
}

// Compares a prefix and does not look at what follows, so ".sizes" scans as ".size" and the
// identifier s. Past the end Scr_Char gives 0, which ends the comparison as a mismatch.
static bool Scr_TextAt(int start, const char *word)
{
    for (int i = 0; word[i]; ++i)
        if (Scr_Char(start + i) != word[i])
            return false;
    return true;
}

// Loops over blanks and comments until a token is complete. Each round starts at s_offset, and
// each rule that matches moves it on through Scr_MatchText, which is what guarantees progress.
static int Scr_ScanNext(ScrTokenValue *value, int *pos)
{
    // Cleared first, so tokens without a value carry 0 instead of what the previous use of the
    // slot left there.
    value->id = 0;
    for (;;)
    {
        const int start = s_offset;
        const char c = Scr_Char(start);
        *pos = start;
        // The offset does not move here, so asking again at the end gives the end token again.
        // This check comes before the comment state, hence an open comment also ends at the end of
        // the text.
        if (c == 0)
        {
            // The end: reported at the last text before it.
            *pos = s_lastTextPos;
            return SCR_TOK_END;
        }
        if (s_inComment)
        {
            if (c == '*' && Scr_Char(start + 1) == '/')
            {
                Scr_MatchText(start, 2);
                s_inComment = false;
            }
            else
            {
                // Taken one character at a time, so the buffer limit on a single text does not
                // bound the length of a block comment.
                Scr_MatchText(start, 1);
            }
            continue;
        }
        const char next = Scr_Char(start + 1);
        switch (c)
        {
        case '\n':
            Scr_MatchText(start, 1);
            continue;
        case ' ':
        case '\t':
        case '\r': {
            int end = start + 1;
            while (Scr_Char(end) == ' ' || Scr_Char(end) == '\t' || Scr_Char(end) == '\r')
                ++end;
            Scr_MatchText(start, end - start);
            continue;
        }
        case '/':
            if (next == '/')
            {
                // The newline is left for the next round. Unlike a block comment, a line comment
                // is a single text and falls under the buffer limit.
                int end = start + 2;
                while (Scr_Char(end) && Scr_Char(end) != '\n')
                    ++end;
                Scr_MatchText(start, end - start);
                continue;
            }
            if (next == '*')
            {
                Scr_MatchText(start, 2);
                s_inComment = true;
                continue;
            }
            // Developer blocks open with "/#". A "/" followed by anything else breaks out to the
            // punctuation table, which knows "/" and "/=".
            if (next == '#')
                return Scr_Operator(start, 2, SCR_TOK_DEV_BEGIN);
            break;
        case '"': {
            const int end = Scr_StringLiteralEnd(start);
            if (end < 0)
                break; // a bad token at the quote
            Scr_MatchText(start, end - start);
            value->id = Scr_InternStringLiteral(start, end);
            return SCR_TOK_STRING;
        }
        case '&':
            if (next == '"')
            {
                const int end = Scr_StringLiteralEnd(start + 1);
                // When the literal is not closed, the "&" falls back to the punctuation rules and
                // becomes an operator; the quote after it is then the bad token.
                if (end >= 0)
                {
                    Scr_MatchText(start, end - start);
                    // The matched text includes the "&", but the literal starts at the quote, one
                    // character later.
                    value->id = Scr_InternStringLiteral(start + 1, end);
                    return SCR_TOK_LOC_STRING;
                }
            }
            break;
        case '#':
            if (next == '/')
                return Scr_Operator(start, 2, SCR_TOK_DEV_END);
            // The number is the length of the word. A "#" that begins none of these words has no
            // other rule and ends as a bad token.
            if (Scr_TextAt(start, "#using_animtree"))
                return Scr_Operator(start, 15, SCR_TOK_USING_ANIMTREE);
            if (Scr_TextAt(start, "#animtree"))
                return Scr_Operator(start, 9, SCR_TOK_ANIMTREE);
            if (Scr_TextAt(start, "#include"))
                return Scr_Operator(start, 8, SCR_TOK_INCLUDE);
            break;
        case '.':
            // A digit after the point makes a float such as .5. This comes before ".size" and the
            // field access, which need a letter or something else there.
            if (Scr_IsDigit(next))
            {
                int end = start + 1;
                while (Scr_IsDigit(Scr_Char(end)))
                    ++end;
                Scr_MatchText(start, end - start);
                value->f = strtof(Scr_TokenText(start, end - start), nullptr);
                return SCR_TOK_FLOAT;
            }
            if (Scr_TextAt(start, ".size"))
                return Scr_Operator(start, 5, SCR_TOK_SIZE);
            return Scr_Operator(start, 1, SCR_TOK_DOT);
        default:
            break;
        }
        // Runs after the special cases above, so a "/" that opens a comment or an "&" that opens a
        // localized string is not taken for an operator.
        const int punctuation = Scr_ScanPunctuation(start, c);
        if (punctuation != SCR_TOK_BAD)
            return punctuation;
        if (Scr_IsDigit(c))
        {
            int end = start;
            while (Scr_IsDigit(Scr_Char(end)))
                ++end;
            bool isFloat = false;
            // The point belongs to the number only when a digit follows it. So 1.5 is one float,
            // while 1.size is the integer 1 and then ".size".
            if (Scr_Char(end) == '.' && Scr_IsDigit(Scr_Char(end + 1)))
            {
                isFloat = true;
                ++end;
                while (Scr_IsDigit(Scr_Char(end)))
                    ++end;
            }
            Scr_MatchText(start, end - start);
            const char *digits = Scr_TokenText(start, end - start);
            if (isFloat)
            {
                value->f = strtof(digits, nullptr);
                return SCR_TOK_FLOAT;
            }
            // Beyond 32 bits the value wraps.
            value->i = static_cast<int32_t>(static_cast<uint32_t>(strtoull(digits, nullptr, 10)));
            return SCR_TOK_INTEGER;
        }
        if (Scr_IsIdentStart(c))
        {
            int end = start + 1;
            while (Scr_IsIdentChar(Scr_Char(end)))
                ++end;
            // End of the first word. Comparing it with the final end tells an identifier from a
            // path without a separate flag.
            const int wordEnd = end;
            // Joins path parts: maps\mp\_load is a single token. A backslash not followed by a
            // letter or underscore is left behind and becomes a bad token on the next call.
            while (Scr_Char(end) == '\\' && Scr_IsIdentStart(Scr_Char(end + 1)))
            {
                end += 2;
                while (Scr_IsIdentChar(Scr_Char(end)))
                    ++end;
            }
            Scr_MatchText(start, end - start);
            // Only a word without a backslash can be a keyword.
            if (end == wordEnd)
            {
                const int length = end - start;
                // Length and bytes must match exactly, so keywords are case-sensitive: "return" is
                // a keyword, "Return" is an identifier that is then interned in lower case.
                for (int k = 0; k <= SCR_TOK_BREAKON - SCR_TOK_RETURN; ++k)
                    if (static_cast<int>(strlen(s_keywords[k])) == length &&
                        memcmp(s_keywords[k], s_text + start, static_cast<size_t>(length)) == 0)
                        return SCR_TOK_RETURN + k;
            }
            value->id = Scr_InternName(start, end - start);
            return end == wordEnd ? SCR_TOK_IDENTIFIER : SCR_TOK_PATH;
        }
        // Any other character is a bad token: reported here, and the report
        // ends the compile.
        Scr_MatchText(start, 1);
        // The report needs a string for its %s, so the character is given a closing 0.
        const char text[2] = {c, 0};
        Scr_ParseFail(start, "bad token '%s'", text);
    }
}

// Single-token entry for use outside the parser: the exception stops here and becomes SCR_TOK_BAD.
// The parser calls Scr_ScanNext directly, so that the same exception unwinds the whole parse. Both
// use the same running offset.
int Scr_ScanToken(ScrTokenValue *value, int *pos)
{
    try
    {
        return Scr_ScanNext(value, pos);
    }
    catch (const ScrParseAbort &)
    {
        return SCR_TOK_BAD;
    }
}

// ---------------------------------------------------------------------------
// Parser state

struct ScrTok
{
    int type;
    // Which member counts depends on the type: id for identifiers, paths and strings, i for
    // integers and f for floats.
    ScrTokenValue value;
    int pos;
};

// Lookahead: the parser looks at most three tokens ahead.
constexpr int SCR_LOOKAHEAD = 4;
// Ring of tokens scanned but not yet consumed: the valid ones are the s_aheadCount slots from
// s_aheadFirst on, wrapping around.
static ScrTok s_ahead[SCR_LOOKAHEAD];
static int s_aheadFirst;
static int s_aheadCount;
// Current depth, counting both the recursion of the rules and the nodes added by postfix and
// operator chains.
static int s_nesting;
// Counts each "file::name" in the script and each #include line.
static int s_farFunctionCount;

// What a rule gives its enclosing rule: its node and the position it carries.
struct ScrParsed
{
    ScrParseNode *node;
    // Not necessarily where the rule's text starts: a binary expression carries its operator's
    // position and a call that of its "(".
    int pos;
};

// Scans as many tokens as needed to reach the k-th one ahead; k must be below SCR_LOOKAHEAD, or
// the ring would overwrite itself. The reference points into the ring and its slot is refilled
// later, so callers that consume tokens first take a copy or read what they need beforehand.
static const ScrTok &Scr_Peek(int k = 0)
{
    while (s_aheadCount <= k)
    {
        // Next free slot: with the first token in slot 3 and two tokens held, the new one goes to
        // (3 + 2) % 4 = 1.
        ScrTok &t = s_ahead[(s_aheadFirst + s_aheadCount) % SCR_LOOKAHEAD];
        t.type = Scr_ScanNext(&t.value, &t.pos);
        ++s_aheadCount;
    }
    return s_ahead[(s_aheadFirst + k) % SCR_LOOKAHEAD];
}

// Returns a copy, because the slot is free for the next scanned token as soon as the ring
// advances.
static ScrTok Scr_Next()
{
    const ScrTok t = Scr_Peek();
    s_aheadFirst = (s_aheadFirst + 1) % SCR_LOOKAHEAD;
    --s_aheadCount;
    return t;
}

[[noreturn]] static void Scr_SyntaxError(const ScrTok &t)
{
    // The end token carries the position of the last text before the end, so the report points at
    // something visible in the script.
    if (t.type == SCR_TOK_END)
        Scr_ParseFail(t.pos, "%s", "unexpected end of file found");
    if (t.type == SCR_TOK_BAD)
        Scr_ParseFail(t.pos, nullptr, nullptr); // the scanner reported it
    Scr_ParseFail(t.pos, "%s", "bad syntax");
}

// Looks before consuming, so the error is placed at the token that did not fit.
static ScrTok Scr_Expect(int type)
{
    if (Scr_Peek().type != type)
        Scr_SyntaxError(Scr_Peek());
    return Scr_Next();
}

// For optional tokens: on a mismatch nothing is consumed and the caller may try another rule.
static bool Scr_Accept(int type)
{
    if (Scr_Peek().type != type)
        return false;
    Scr_Next();
    return true;
}

// One more level of nesting; too deep is a syntax error at the token where
// it happens.
static void Scr_EnterNesting()
{
    // The limit bounds the recursion, so deeply nested input ends in a syntax error instead of
    // using up the stack.
    if (++s_nesting > SCR_PARSE_MAX_NESTING)
        Scr_SyntaxError(Scr_Peek());
}

// One level of nesting for as long as it lives.
struct ScrNestLevel
{
    // When this throws, the destructor does not run and the count stays raised. That does no harm,
    // as the throw ends the parse and Scr_ParseScriptText starts again from 0.
    ScrNestLevel() { Scr_EnterNesting(); }
    ~ScrNestLevel() { --s_nesting; }
};

// Node makers by word count.
static ScrParseNode *Scr_Node(int kind, ScrNodeWord a)
{
    return Scr_NewNode(kind, 1, &a);
}
// The overload is chosen by the number of words, which keeps the count given to Scr_NewNode right.
// A word the parser leaves empty must still be passed, as Scr_WordNone, or the node comes out
// shorter.
static ScrParseNode *Scr_Node(int kind, ScrNodeWord a, ScrNodeWord b)
{
    const ScrNodeWord w[] = {a, b};
    return Scr_NewNode(kind, 2, w);
}
static ScrParseNode *Scr_Node(int kind, ScrNodeWord a, ScrNodeWord b, ScrNodeWord c)
{
    const ScrNodeWord w[] = {a, b, c};
    return Scr_NewNode(kind, 3, w);
}
static ScrParseNode *Scr_Node(int kind, ScrNodeWord a, ScrNodeWord b, ScrNodeWord c, ScrNodeWord d)
{
    const ScrNodeWord w[] = {a, b, c, d};
    return Scr_NewNode(kind, 4, w);
}
static ScrParseNode *Scr_Node(int kind, ScrNodeWord a, ScrNodeWord b, ScrNodeWord c, ScrNodeWord d, ScrNodeWord e)
{
    const ScrNodeWord w[] = {a, b, c, d, e};
    return Scr_NewNode(kind, 5, w);
}
static ScrParseNode *Scr_Node(int kind, ScrNodeWord a, ScrNodeWord b, ScrNodeWord c, ScrNodeWord d, ScrNodeWord e,
                              ScrNodeWord f)
{
    const ScrNodeWord w[] = {a, b, c, d, e, f};
    return Scr_NewNode(kind, 6, w);
}
static ScrParseNode *Scr_Node(int kind, ScrNodeWord a, ScrNodeWord b, ScrNodeWord c, ScrNodeWord d, ScrNodeWord e,
                              ScrNodeWord f, ScrNodeWord g)
{
    const ScrNodeWord w[] = {a, b, c, d, e, f, g};
    return Scr_NewNode(kind, 7, w);
}
static ScrParseNode *Scr_Node(int kind, ScrNodeWord a, ScrNodeWord b, ScrNodeWord c, ScrNodeWord d, ScrNodeWord e,
                              ScrNodeWord f, ScrNodeWord g, ScrNodeWord h)
{
    const ScrNodeWord w[] = {a, b, c, d, e, f, g, h};
    return Scr_NewNode(kind, 8, w);
}

static inline ScrNodeWord N(ScrParseNode *n)
{
    return Scr_WordNode(n);
}
static inline ScrNodeWord I(int32_t i)
{
    return Scr_WordInt(i);
}

// The list is started with the null node at position 0, and the callers append the real entries
// after that.
static ScrNodeList *Scr_NewAppendList()
{
    return Scr_ListNew(N(Scr_NullNode()), 0);
}

// ---------------------------------------------------------------------------
// Expressions

static ScrParsed Scr_ParseExpression();
static ScrParsed Scr_ParsePrimary();

// Decides whether "return" is followed by a value. The list must agree with what Scr_ParseUnary
// and Scr_ParsePrimaryBase accept: a new primary missing here would make "return x;" parse as a
// bare return and then fail for want of a ";".
static bool Scr_StartsExpression(int type)
{
    switch (type)
    {
    case SCR_TOK_LPAREN:
    case SCR_TOK_INTEGER:
    case SCR_TOK_FLOAT:
    case SCR_TOK_MINUS:
    case SCR_TOK_STRING:
    case SCR_TOK_LOC_STRING:
    case SCR_TOK_IDENTIFIER:
    case SCR_TOK_PATH:
    case SCR_TOK_UNDEFINED:
    case SCR_TOK_SELF:
    case SCR_TOK_LEVEL:
    case SCR_TOK_GAME:
    case SCR_TOK_ANIM:
    case SCR_TOK_FALSE:
    case SCR_TOK_TRUE:
    case SCR_TOK_SCOPE:
    case SCR_TOK_LBRACKET:
    case SCR_TOK_MODULUS:
    case SCR_TOK_ANIMTREE:
    case SCR_TOK_THREAD:
    case SCR_TOK_NOT:
    case SCR_TOK_COMPLEMENT:
    case SCR_TOK_DOLLAR:
        return true;
    default:
        return false;
    }
}

// A file name, a "::" and a function name: the far function name node.
static ScrParseNode *Scr_ParseFarName(int *scopePos)
{
    // Taken without a check: callers have already seen an identifier or path followed by "::".
    const ScrTok file = Scr_Next();
    *scopePos = Scr_Expect(SCR_TOK_SCOPE).pos;
    // The function name must be a plain identifier; a path is allowed only on the left of "::".
    const ScrTok name = Scr_Expect(SCR_TOK_IDENTIFIER);
    ++s_farFunctionCount;
    return Scr_Node(SCR_NODE_FAR_FUNCTION, I(static_cast<int32_t>(file.value.id)), I(static_cast<int32_t>(name.value.id)),
                    I(file.pos));
}

// callee: a function name (kind 18) or "[[" expression "]]" (kind 22).
static ScrParsed Scr_ParseCallee()
{
    const ScrTok &t = Scr_Peek();
    if (t.type == SCR_TOK_LBRACKET && Scr_Peek(1).type == SCR_TOK_LBRACKET)
    {
        // "[[" is not a token of its own, so the two brackets are consumed one by one, and
        // likewise the closing pair after the expression.
        const int pos = Scr_Next().pos;
        Scr_Next();
        const ScrParsed e = Scr_ParseExpression();
        Scr_Expect(SCR_TOK_RBRACKET);
        Scr_Expect(SCR_TOK_RBRACKET);
        return ScrParsed{Scr_Node(SCR_NODE_FUNCTION_POINTER, N(e.node), I(e.pos)), pos};
    }
    if (t.type == SCR_TOK_IDENTIFIER || t.type == SCR_TOK_PATH)
    {
        // Copied now, since t refers to a lookahead slot that may be refilled once tokens are
        // consumed.
        const int pos = t.pos;
        if (Scr_Peek(1).type == SCR_TOK_SCOPE)
        {
            int scopePos;
            ScrParseNode *far = Scr_ParseFarName(&scopePos);
            return ScrParsed{Scr_Node(SCR_NODE_FUNCTION, N(far), I(pos)), pos};
        }
        // A path can name only a file. Without "::" after it the error goes to the token that
        // stands in its place.
        if (t.type == SCR_TOK_PATH)
            Scr_SyntaxError(Scr_Peek(1));
        const ScrTok name = Scr_Next();
        // A bare name is a function looked up by its own name, without a file part.
        ScrParseNode *local = Scr_Node(SCR_NODE_LOCAL_FUNCTION, I(static_cast<int32_t>(name.value.id)), I(pos));
        return ScrParsed{Scr_Node(SCR_NODE_FUNCTION, N(local), I(pos)), pos};
    }
    Scr_SyntaxError(t);
}

// call_head "(" optional_arguments ")", on an object or not: the call value.
static ScrParsed Scr_ParseCall(const ScrParsed *object)
{
    ScrParsed head;
    // "thread" changes only the head node; the callee and the arguments are parsed the same way
    // for both kinds of call.
    if (Scr_Peek().type == SCR_TOK_THREAD)
    {
        const int threadPos = Scr_Next().pos;
        const ScrParsed callee = Scr_ParseCallee();
        head = ScrParsed{Scr_Node(SCR_NODE_THREAD_CALL_HEAD, N(callee.node), I(threadPos), I(callee.pos)), threadPos};
    }
    else
    {
        const ScrParsed callee = Scr_ParseCallee();
        head = ScrParsed{Scr_Node(SCR_NODE_PLAIN_CALL_HEAD, N(callee.node), I(callee.pos)), callee.pos};
    }
    const int parenPos = Scr_Expect(SCR_TOK_LPAREN).pos;
    // Arguments are prepended as they are read, so f(1, 2, 3) is stored with 3 in front.
    ScrPrependList *args = Scr_PrependListNew();
    int count = 0;
    if (Scr_Peek().type != SCR_TOK_RPAREN)
    {
        do
        {
            const ScrParsed e = Scr_ParseExpression();
            // Checked before the argument joins the list, so the error sits at the first argument
            // over the limit.
            if (++count > SCR_MAX_CALL_ARGUMENTS)
                Scr_ParseFail(e.pos, "%s", "parameter count exceeds 256");
            Scr_ListPrepend(N(e.node), e.pos, args);
        } while (Scr_Accept(SCR_TOK_COMMA));
    }
    Scr_Expect(SCR_TOK_RPAREN);
    ScrParseNode *call;
    if (object)
        call = Scr_Node(SCR_NODE_METHOD_CALL, N(object->node), N(head.node), Scr_WordPrepend(args), I(object->pos),
                        I(parenPos));
    else
        call = Scr_Node(SCR_NODE_CALL, N(head.node), Scr_WordPrepend(args), I(parenPos));
    // The wrapper marks the call as a value. Scr_ParsePrimaryStatement recognises this kind and
    // takes the call back out of its first word.
    return ScrParsed{Scr_Node(SCR_NODE_CALL_VALUE, N(call)), parenPos};
}

// Each readable variable form gets this wrapper, with the variable itself in the first word.
// Assignments rely on that to turn a value that was just parsed into a target.
static ScrParsed Scr_VariableValue(ScrParseNode *variable, int pos)
{
    return ScrParsed{Scr_Node(SCR_NODE_VARIABLE_VALUE, N(variable), I(pos)), pos};
}

// Keywords that are a primary by themselves, and their nodes.
struct ScrKeywordPrimary
{
    int token;
    int kind;
};

static const ScrKeywordPrimary s_keywordPrimaries[] = {
    {SCR_TOK_UNDEFINED, SCR_NODE_UNDEFINED}, {SCR_TOK_SELF, SCR_NODE_SELF},   {SCR_TOK_LEVEL, SCR_NODE_LEVEL},
    {SCR_TOK_GAME, SCR_NODE_GAME},           {SCR_TOK_ANIM, SCR_NODE_ANIM},   {SCR_TOK_FALSE, SCR_NODE_FALSE},
    {SCR_TOK_TRUE, SCR_NODE_TRUE},           {SCR_TOK_ANIMTREE, SCR_NODE_ANIMTREE},
};

static ScrParsed Scr_ParsePrimaryBase()
{
    // A copy, as most cases consume the token and still need its value and position.
    const ScrTok t = Scr_Peek();
    switch (t.type)
    {
    case SCR_TOK_LPAREN: {
        Scr_Next();
        // (a), (a, b, c) and () all give the same kind of node. The parser does not judge the
        // number of items, which is left to the users of the tree.
        ScrPrependList *items = Scr_PrependListNew();
        if (Scr_Peek().type != SCR_TOK_RPAREN)
        {
            do
            {
                const ScrParsed e = Scr_ParseExpression();
                Scr_ListPrepend(N(e.node), e.pos, items);
            } while (Scr_Accept(SCR_TOK_COMMA));
        }
        Scr_Expect(SCR_TOK_RPAREN);
        return ScrParsed{Scr_Node(SCR_NODE_PAREN_LIST, Scr_WordPrepend(items), I(t.pos)), t.pos};
    }
    case SCR_TOK_INTEGER:
        Scr_Next();
        return ScrParsed{Scr_Node(SCR_NODE_INTEGER, I(t.value.i), I(t.pos)), t.pos};
    case SCR_TOK_FLOAT:
        Scr_Next();
        return ScrParsed{Scr_Node(SCR_NODE_FLOAT, Scr_WordFloat(t.value.f), I(t.pos)), t.pos};
    case SCR_TOK_MINUS: {
        Scr_Next();
        // A minus sign is accepted in front of a number literal only. "-x" is a syntax error and
        // has to be written as 0 - x, where the binary rule takes the minus.
        const ScrTok literal = Scr_Peek();
        if (literal.type == SCR_TOK_INTEGER)
        {
            Scr_Next();
            // The node keeps the literal without its sign; the node kind carries the negation.
            return ScrParsed{Scr_Node(SCR_NODE_NEG_INTEGER, I(literal.value.i), I(t.pos)), t.pos};
        }
        if (literal.type == SCR_TOK_FLOAT)
        {
            Scr_Next();
            return ScrParsed{Scr_Node(SCR_NODE_NEG_FLOAT, Scr_WordFloat(literal.value.f), I(t.pos)), t.pos};
        }
        // Does not return, so control cannot run on into the string case.
        Scr_SyntaxError(literal);
    }
    case SCR_TOK_STRING:
    case SCR_TOK_LOC_STRING:
        Scr_Next();
        return ScrParsed{Scr_Node(t.type == SCR_TOK_STRING ? SCR_NODE_STRING : SCR_NODE_LOC_STRING,
                                  I(static_cast<int32_t>(t.value.id)), I(t.pos)),
                         t.pos};
    case SCR_TOK_LBRACKET:
        // One more token separates the uses of "[" at the start of a primary: "[]" is an empty
        // array and "[[" a call through a function pointer; anything else is an error.
        if (Scr_Peek(1).type == SCR_TOK_RBRACKET)
        {
            Scr_Next();
            Scr_Next();
            return ScrParsed{Scr_Node(SCR_NODE_EMPTY_ARRAY, I(t.pos)), t.pos};
        }
        if (Scr_Peek(1).type == SCR_TOK_LBRACKET)
            return Scr_ParseCall(nullptr);
        Scr_SyntaxError(Scr_Peek(1));
    // Here "%" stands where an operand is due and names an animation. Between two operands
    // Scr_ParseBinary consumes it first, as the modulus operator.
    case SCR_TOK_MODULUS: {
        Scr_Next();
        const ScrTok name = Scr_Expect(SCR_TOK_IDENTIFIER);
        return ScrParsed{Scr_Node(SCR_NODE_ANIMATION, I(static_cast<int32_t>(name.value.id)), I(name.pos)), t.pos};
    }
    case SCR_TOK_SCOPE: {
        Scr_Next();
        const ScrTok name = Scr_Expect(SCR_TOK_IDENTIFIER);
        // "::name" without a file in front is a reference to a function by its local name.
        ScrParseNode *local = Scr_Node(SCR_NODE_LOCAL_FUNCTION, I(static_cast<int32_t>(name.value.id)), I(t.pos));
        return ScrParsed{Scr_Node(SCR_NODE_FUNCTION, N(local), I(t.pos)), t.pos};
    }
    case SCR_TOK_IDENTIFIER:
    case SCR_TOK_PATH: {
        // What a name means depends on the next token: "::" makes it a file, "(" a call and
        // anything else a variable. Telling file::name( from a plain reference needs the token at
        // index 3, which is what fixes the ring at four slots.
        const int next = Scr_Peek(1).type;
        if (next == SCR_TOK_SCOPE)
        {
            // A far function: called when "(" follows, else a reference.
            if (Scr_Peek(2).type == SCR_TOK_IDENTIFIER && Scr_Peek(3).type == SCR_TOK_LPAREN)
                return Scr_ParseCall(nullptr);
            // The reference takes the position of the "::", unlike a called function, which takes
            // that of the file name.
            int scopePos;
            ScrParseNode *far = Scr_ParseFarName(&scopePos);
            return ScrParsed{Scr_Node(SCR_NODE_FUNCTION, N(far), I(scopePos)), scopePos};
        }
        if (t.type == SCR_TOK_PATH)
            Scr_SyntaxError(Scr_Peek(1));
        if (next == SCR_TOK_LPAREN)
            return Scr_ParseCall(nullptr);
        // Neither a call nor a far name: a local variable, wrapped as a value so that it can be
        // read, extended or assigned to.
        Scr_Next();
        return Scr_VariableValue(Scr_Node(SCR_NODE_LOCAL_VARIABLE, I(static_cast<int32_t>(t.value.id)), I(t.pos)), t.pos);
    }
    case SCR_TOK_THREAD:
        return Scr_ParseCall(nullptr);
    case SCR_TOK_DOLLAR: {
        Scr_Next();
        const ScrTok name = Scr_Expect(SCR_TOK_IDENTIFIER);
        return Scr_VariableValue(Scr_Node(SCR_NODE_DEBUGGER_VARIABLE, I(static_cast<int32_t>(name.value.id)), I(t.pos)),
                                 t.pos);
    }
    default:
        // The remaining primaries are single keywords whose nodes hold just a position, so a table
        // serves them all.
        for (const ScrKeywordPrimary &k : s_keywordPrimaries)
        {
            if (k.token == t.type)
            {
                Scr_Next();
                return ScrParsed{Scr_Node(k.kind, I(t.pos)), t.pos};
            }
        }
        Scr_SyntaxError(t);
    }
}

// A primary and its postfix forms. Each postfix form deepens the tree by one
// node, so each counts as a level of nesting.
static ScrParsed Scr_ParsePrimary()
{
    ScrNestLevel level;
    // Read after the level above was added. Restoring it at the end removes the postfix levels,
    // while the destructor removes the remaining one.
    const int nestingBefore = s_nesting;
    // The loop then wraps p in one node per postfix form, so a.b[0].c is built from the inside out
    // with .c as the outermost node.
    ScrParsed p = Scr_ParsePrimaryBase();
    for (;;)
    {
        const ScrTok t = Scr_Peek();
        if (t.type == SCR_TOK_SIZE)
        {
            Scr_EnterNesting();
            Scr_Next();
            p = ScrParsed{Scr_Node(SCR_NODE_SIZE, N(p.node), I(p.pos)), t.pos};
        }
        else if (t.type == SCR_TOK_DOT)
        {
            Scr_EnterNesting();
            Scr_Next();
            // After a dot only an identifier or "self" is a field name; other keywords are
            // refused. The scanner delivers ".size" as one token, so it does not come this way.
            const ScrTok name = Scr_Peek();
            if (name.type == SCR_TOK_IDENTIFIER)
            {
                Scr_Next();
                p = Scr_VariableValue(
                    Scr_Node(SCR_NODE_FIELD, N(p.node), I(static_cast<int32_t>(name.value.id)), I(p.pos)), name.pos);
            }
            else if (name.type == SCR_TOK_SELF)
            {
                Scr_Next();
                p = Scr_VariableValue(Scr_Node(SCR_NODE_SELF_FIELD, N(p.node), I(p.pos)), name.pos);
            }
            else
            {
                Scr_SyntaxError(name);
            }
        }
        else if (t.type == SCR_TOK_LBRACKET &&
                 !(Scr_Peek(1).type == SCR_TOK_LBRACKET && Scr_Peek(2).type != SCR_TOK_RBRACKET))
        {
            // An index is read here. Two opening brackets are taken as an index only when "]"
            // follows, as in a[[]], because obj [[f]](x) is a call on obj through a pointer. An
            // index that itself begins with [[f]]() therefore needs parentheses around it.
            Scr_EnterNesting();
            Scr_Next();
            const ScrParsed index = Scr_ParseExpression();
            Scr_Expect(SCR_TOK_RBRACKET);
            p = Scr_VariableValue(Scr_Node(SCR_NODE_ARRAY_ELEMENT, N(p.node), N(index.node), I(p.pos), I(index.pos)), t.pos);
        }
        else if (t.type == SCR_TOK_BREAKON)
        {
            // The condition in parentheses is attached to the value in front, and the new node
            // keeps that value's position.
            Scr_EnterNesting();
            Scr_Next();
            Scr_Expect(SCR_TOK_LPAREN);
            const ScrParsed e = Scr_ParseExpression();
            Scr_Expect(SCR_TOK_RPAREN);
            p = ScrParsed{Scr_Node(SCR_NODE_BREAKON, N(p.node), N(e.node), I(t.pos)), p.pos};
        }
        else if (t.type == SCR_TOK_IDENTIFIER || t.type == SCR_TOK_PATH || t.type == SCR_TOK_THREAD ||
                 t.type == SCR_TOK_LBRACKET)
        {
            // A name, "thread" or "[[" right after a primary makes that primary the object of a
            // call, as in ent foo(1). Line ends do not matter, so after a missing ";" the next
            // statement's first word is read as a method and the error appears at the token where
            // "(" was due.
            Scr_EnterNesting();
            // Passing p while assigning to it is fine: the callee finishes reading the old value
            // before the result is stored.
            p = Scr_ParseCall(&p);
        }
        else
        {
            break;
        }
    }
    s_nesting = nestingBefore;
    return p;
}

// Prefix operators nest to the right and apply to a complete primary with its postfix forms, so
// !a.b means !(a.b). They bind tighter than any binary operator: !a == b is (!a) == b.
static ScrParsed Scr_ParseUnary()
{
    ScrNestLevel level;
    const ScrTok t = Scr_Peek();
    if (t.type == SCR_TOK_NOT || t.type == SCR_TOK_COMPLEMENT)
    {
        Scr_Next();
        const ScrParsed operand = Scr_ParseUnary();
        return ScrParsed{Scr_Node(t.type == SCR_TOK_NOT ? SCR_NODE_NOT : SCR_NODE_COMPLEMENT, N(operand.node), I(operand.pos)),
                         t.pos};
    }
    const ScrParsed p = Scr_ParsePrimary();
    // Even a lone primary gets this wrapper, so the operands of unary and binary nodes are
    // expression nodes throughout.
    return ScrParsed{Scr_Node(SCR_NODE_PRIMARY_EXPRESSION, N(p.node), I(p.pos)), p.pos};
}

// Binary operators: precedence (higher binds tighter; 0 = not binary) and
// the byte-code opcode of those that compute a value.
struct ScrBinaryOp
{
    int precedence;
    // 0 for "||" and "&&", which get their own node kinds, and for tokens that are not binary
    // operators.
    int opcode;
};

// As in C, comparisons bind tighter than the bit operators: a & b == c groups as a & (b == c),
// since 6 is above 5.
static ScrBinaryOp Scr_BinaryOp(int type)
{
    switch (type)
    {
    case SCR_TOK_OR: return {1, 0};
    case SCR_TOK_AND: return {2, 0};
    case SCR_TOK_BITOR: return {3, ScrOp_BitOr};
    case SCR_TOK_BITXOR: return {4, ScrOp_BitXor};
    case SCR_TOK_BITAND: return {5, ScrOp_BitAnd};
    case SCR_TOK_EQUAL: return {6, ScrOp_Equal};
    case SCR_TOK_NOT_EQUAL: return {6, ScrOp_NotEqual};
    case SCR_TOK_LESS: return {7, ScrOp_Less};
    case SCR_TOK_GREATER: return {7, ScrOp_Greater};
    case SCR_TOK_LESS_EQUAL: return {7, ScrOp_LessEqual};
    case SCR_TOK_GREATER_EQUAL: return {7, ScrOp_GreaterEqual};
    case SCR_TOK_SHIFT_LEFT: return {8, ScrOp_ShiftLeft};
    case SCR_TOK_SHIFT_RIGHT: return {8, ScrOp_ShiftRight};
    case SCR_TOK_PLUS: return {9, ScrOp_Add};
    case SCR_TOK_MINUS: return {9, ScrOp_Subtract};
    case SCR_TOK_MULTIPLY: return {10, ScrOp_Multiply};
    case SCR_TOK_DIVIDE: return {10, ScrOp_Divide};
    case SCR_TOK_MODULUS: return {10, ScrOp_Modulus};
    default: return {0, 0};
    }
}

// Operators of at least minPrecedence, left-associative. Every operator of a
// chain deepens the tree by one node and counts as a level of nesting.
static ScrParsed Scr_ParseBinary(int minPrecedence)
{
    const int nestingBefore = s_nesting;
    ScrParsed left = Scr_ParseUnary();
    for (;;)
    {
        const ScrTok op = Scr_Peek();
        const ScrBinaryOp info = Scr_BinaryOp(op.type);
        // An operator that binds too loosely for this level is left unread for the caller's loop.
        // Precedence 0 stops on everything else, such as ")" or ";".
        if (info.precedence == 0 || info.precedence < minPrecedence)
            break;
        Scr_EnterNesting();
        Scr_Next();
        // The + 1 makes equal operators group to the left. In a - b - c the right side is read
        // with a minimum of 10, stops at the second minus (9), and the loop builds (a - b) - c. In
        // a + b * c the "*" (10) is still accepted, giving a + (b * c).
        const ScrParsed right = Scr_ParseBinary(info.precedence + 1);
        ScrParseNode *node;
        // "||" and "&&" have no opcode to store; their nodes keep the positions of both operands
        // instead.
        if (op.type == SCR_TOK_OR || op.type == SCR_TOK_AND)
            node = Scr_Node(op.type == SCR_TOK_OR ? SCR_NODE_OR : SCR_NODE_AND, N(left.node), N(right.node), I(left.pos),
                            I(right.pos), I(op.pos));
        else
            node = Scr_Node(SCR_NODE_BINARY, N(left.node), N(right.node), I(info.opcode), I(op.pos));
        left = ScrParsed{node, op.pos};
    }
    // Gives back the levels of this chain, so that expressions next to each other do not add up.
    s_nesting = nestingBefore;
    return left;
}

static ScrParsed Scr_ParseExpression()
{
    ScrNestLevel level;
    // 1 is the lowest precedence, so every binary operator is accepted.
    return Scr_ParseBinary(1);
}

// ---------------------------------------------------------------------------
// Statements

static ScrParsed Scr_ParseStatement();
static ScrParsed Scr_ParseStatementOrLabel();

// Stops in front of "}" or "#/" without consuming it. The caller then expects the one that fits
// its opening, so a block closed by the wrong mark is an error. The end of the file does not stop
// the loop: the statement rule fails on it.
static ScrNodeList *Scr_ParseStatementList()
{
    ScrNodeList *list = Scr_NewAppendList();
    while (Scr_Peek().type != SCR_TOK_RBRACE && Scr_Peek().type != SCR_TOK_DEV_END)
    {
        const ScrParsed s = Scr_ParseStatementOrLabel();
        Scr_ListAppend(list, N(s.node), s.pos);
    }
    return list;
}

// 0 means the token is no compound assignment; this relies on none of the opcodes listed being 0.
static int Scr_CompoundOpcode(int type)
{
    switch (type)
    {
    case SCR_TOK_OR_ASSIGN: return ScrOp_BitOr;
    case SCR_TOK_XOR_ASSIGN: return ScrOp_BitXor;
    case SCR_TOK_AND_ASSIGN: return ScrOp_BitAnd;
    case SCR_TOK_SHIFT_LEFT_ASSIGN: return ScrOp_ShiftLeft;
    case SCR_TOK_SHIFT_RIGHT_ASSIGN: return ScrOp_ShiftRight;
    case SCR_TOK_PLUS_ASSIGN: return ScrOp_Add;
    case SCR_TOK_MINUS_ASSIGN: return ScrOp_Subtract;
    case SCR_TOK_MULTIPLY_ASSIGN: return ScrOp_Multiply;
    case SCR_TOK_DIVIDE_ASSIGN: return ScrOp_Divide;
    case SCR_TOK_MODULUS_ASSIGN: return ScrOp_Modulus;
    default: return 0;
    }
}

// Returns the string token from between the parentheses; the caller needs its id.
static ScrTok Scr_ExpectString()
{
    Scr_Expect(SCR_TOK_LPAREN);
    const ScrTok s = Scr_Expect(SCR_TOK_STRING);
    Scr_Expect(SCR_TOK_RPAREN);
    return s;
}

// The statements that start with a primary: assignments, waits on objects,
// notifies, endons and calls.
static ScrParsed Scr_ParsePrimaryStatement()
{
    // The whole left side is parsed as a primary first. The token after it then decides which
    // statement this is.
    const ScrParsed p = Scr_ParsePrimary();
    const ScrTok t = Scr_Peek();
    // The variable of an assignment: a primary that is a variable's value.
    ScrParseNode *variable = p.node->kind == SCR_NODE_VARIABLE_VALUE ? p.node->w[0].node : nullptr;
    switch (t.type)
    {
    case SCR_TOK_ASSIGN: {
        // A left side that is not a variable, as in f() = 1, is reported at the "=".
        if (!variable)
            Scr_SyntaxError(t);
        Scr_Next();
        const ScrParsed value = Scr_ParseExpression();
        // The node gets the variable taken out of its value wrapper, so the target is a place to
        // store to and not a value that was read.
        return ScrParsed{Scr_Node(SCR_NODE_ASSIGNMENT, N(variable), N(value.node), I(t.pos), I(value.pos)), p.pos};
    }
    case SCR_TOK_INCREMENT:
    case SCR_TOK_DECREMENT:
        if (!variable)
            Scr_SyntaxError(t);
        Scr_Next();
        return ScrParsed{Scr_Node(t.type == SCR_TOK_INCREMENT ? SCR_NODE_INCREMENT : SCR_NODE_DECREMENT, N(variable), I(p.pos)),
                         p.pos};
    case SCR_TOK_WAITTILL:
    case SCR_TOK_WAITTILLMATCH: {
        Scr_Next();
        Scr_Expect(SCR_TOK_LPAREN);
        // The first entry is the event expression. For waittill the rest are identifiers stored as
        // plain ids, for waittillmatch they are expression nodes, so readers of the list must go
        // by the statement's kind.
        ScrNodeList *list = Scr_NewAppendList();
        const ScrParsed event = Scr_ParseExpression();
        Scr_ListAppend(list, N(event.node), event.pos);
        while (Scr_Accept(SCR_TOK_COMMA))
        {
            // The extra names after a waittill must be plain identifiers; fields and array
            // elements are refused.
            if (t.type == SCR_TOK_WAITTILL)
            {
                const ScrTok name = Scr_Expect(SCR_TOK_IDENTIFIER);
                Scr_ListAppend(list, I(static_cast<int32_t>(name.value.id)), name.pos);
            }
            else
            {
                const ScrParsed e = Scr_ParseExpression();
                Scr_ListAppend(list, N(e.node), e.pos);
            }
        }
        Scr_Expect(SCR_TOK_RPAREN);
        return ScrParsed{Scr_Node(t.type == SCR_TOK_WAITTILL ? SCR_NODE_WAITTILL : SCR_NODE_WAITTILLMATCH, N(p.node),
                                  Scr_WordList(list), I(p.pos), I(t.pos)),
                         p.pos};
    }
    case SCR_TOK_NOTIFY: {
        Scr_Next();
        Scr_Expect(SCR_TOK_LPAREN);
        // Prepended like call arguments, so the last one is in front. The do loop requires at
        // least one expression, the event.
        ScrPrependList *args = Scr_PrependListNew();
        do
        {
            const ScrParsed e = Scr_ParseExpression();
            Scr_ListPrepend(N(e.node), e.pos, args);
        } while (Scr_Accept(SCR_TOK_COMMA));
        Scr_Expect(SCR_TOK_RPAREN);
        return ScrParsed{Scr_Node(SCR_NODE_NOTIFY, N(p.node), Scr_WordPrepend(args), I(p.pos), I(t.pos)), p.pos};
    }
    case SCR_TOK_ENDON: {
        Scr_Next();
        Scr_Expect(SCR_TOK_LPAREN);
        const ScrParsed e = Scr_ParseExpression();
        Scr_Expect(SCR_TOK_RPAREN);
        return ScrParsed{Scr_Node(SCR_NODE_ENDON, N(p.node), N(e.node), I(p.pos), I(e.pos)), p.pos};
    }
    default:
        break;
    }
    // Checked after the switch because ten tokens share this form and differ only in the opcode. a
    // += b keeps the variable once, together with ScrOp_Add.
    const int compound = Scr_CompoundOpcode(t.type);
    if (compound)
    {
        if (!variable)
            Scr_SyntaxError(t);
        Scr_Next();
        const ScrParsed value = Scr_ParseExpression();
        return ScrParsed{Scr_Node(SCR_NODE_COMPOUND_ASSIGNMENT, N(variable), N(value.node), I(compound), I(t.pos)), p.pos};
    }
    // What is left must be a call. A bare value such as "x;" is an error at the token after it.
    if (p.node->kind != SCR_NODE_CALL_VALUE)
        Scr_SyntaxError(t);
    // The call is taken out of its value wrapper, as a statement makes no use of the result.
    return ScrParsed{Scr_Node(SCR_NODE_CALL_STATEMENT, N(p.node->w[0].node)), p.pos};
}

// expression_statement: a call or a simple statement (without its ";").
static ScrParsed Scr_ParseExpressionStatement()
{
    // The ";" is left to the caller, because the step of a for loop is parsed with this rule too
    // and ends at ")".
    const ScrTok t = Scr_Peek();
    switch (t.type)
    {
    case SCR_TOK_RETURN:
        Scr_Next();
        // Tells "return;" from "return x;" by the next token alone, without consuming it.
        if (Scr_StartsExpression(Scr_Peek().type))
        {
            const ScrParsed e = Scr_ParseExpression();
            return ScrParsed{Scr_Node(SCR_NODE_RETURN_VALUE, N(e.node), I(t.pos)), t.pos};
        }
        return ScrParsed{Scr_Node(SCR_NODE_RETURN, I(t.pos)), t.pos};
    // The delay is an ordinary expression, so "wait 0.05" needs no parentheses.
    case SCR_TOK_WAIT: {
        Scr_Next();
        const ScrParsed e = Scr_ParseExpression();
        return ScrParsed{Scr_Node(SCR_NODE_WAIT, N(e.node), I(e.pos), I(t.pos)), t.pos};
    }
    case SCR_TOK_WAITTILLFRAMEEND:
        Scr_Next();
        return ScrParsed{Scr_Node(SCR_NODE_WAITTILLFRAMEEND, I(t.pos)), t.pos};
    // Accepted wherever a statement may stand; this rule does not check for an enclosing loop or
    // switch, and the same holds for "continue".
    case SCR_TOK_BREAK:
        Scr_Next();
        return ScrParsed{Scr_Node(SCR_NODE_BREAK, I(t.pos)), t.pos};
    case SCR_TOK_CONTINUE:
        Scr_Next();
        return ScrParsed{Scr_Node(SCR_NODE_CONTINUE, I(t.pos)), t.pos};
    case SCR_TOK_BREAKPOINT:
        Scr_Next();
        return ScrParsed{Scr_Node(SCR_NODE_BREAKPOINT, I(t.pos)), t.pos};
    case SCR_TOK_PROF_BEGIN:
    case SCR_TOK_PROF_END: {
        Scr_Next();
        const ScrTok s = Scr_ExpectString();
        return ScrParsed{Scr_Node(t.type == SCR_TOK_PROF_BEGIN ? SCR_NODE_PROF_BEGIN : SCR_NODE_PROF_END,
                                  I(static_cast<int32_t>(s.value.id)), I(t.pos)),
                         t.pos};
    }
    default:
        return Scr_ParsePrimaryStatement();
    }
}

// Shared by if, while and switch, for which the parentheses are compulsory.
static ScrParsed Scr_ParseParenCondition()
{
    Scr_Expect(SCR_TOK_LPAREN);
    const ScrParsed e = Scr_ParseExpression();
    Scr_Expect(SCR_TOK_RPAREN);
    return e;
}

static ScrParsed Scr_ParseStatement()
{
    // One level per statement, so nested blocks count towards the same limit as nested
    // expressions.
    ScrNestLevel level;
    const ScrTok t = Scr_Peek();
    // Fills the words for which the parser has no value, which gives these nodes their full number
    // of words from the start.
    const ScrNodeWord none = Scr_WordNone();
    switch (t.type)
    {
    case SCR_TOK_LBRACE: {
        Scr_Next();
        ScrNodeList *list = Scr_ParseStatementList();
        const int closePos = Scr_Expect(SCR_TOK_RBRACE).pos;
        return ScrParsed{Scr_Node(SCR_NODE_STATEMENT_BLOCK, Scr_WordList(list), I(t.pos), I(closePos)), t.pos};
    }
    case SCR_TOK_IF: {
        Scr_Next();
        const ScrParsed cond = Scr_ParseParenCondition();
        // Bodies are read with Scr_ParseStatement, which does not accept a lone ";" or a label. An
        // empty body has to be written as {}.
        const ScrParsed body = Scr_ParseStatement();
        // Checked right after the body, so an else goes to the nearest if: in "if (a) if (b) x();
        // else y();" the inner if has already taken it.
        if (Scr_Peek().type == SCR_TOK_ELSE)
        {
            const int elsePos = Scr_Next().pos;
            const ScrParsed elseBody = Scr_ParseStatement();
            return ScrParsed{Scr_Node(SCR_NODE_IF_ELSE, N(cond.node), N(body.node), N(elseBody.node), I(cond.pos), I(elsePos),
                                      none, none),
                             t.pos};
        }
        return ScrParsed{Scr_Node(SCR_NODE_IF, N(cond.node), N(body.node), I(cond.pos), none), t.pos};
    }
    case SCR_TOK_WHILE: {
        Scr_Next();
        const ScrParsed cond = Scr_ParseParenCondition();
        const ScrParsed body = Scr_ParseStatement();
        return ScrParsed{Scr_Node(SCR_NODE_WHILE, N(cond.node), N(body.node), I(cond.pos), I(t.pos), none), t.pos};
    }
    case SCR_TOK_FOR: {
        Scr_Next();
        Scr_Expect(SCR_TOK_LPAREN);
        // The initial part uses the rule that accepts a lone ";", which yields the null node. It
        // consumes its own ";", so none is expected here.
        const ScrParsed init = Scr_ParseStatementOrLabel();
        ScrParseNode *cond = Scr_NullNode();
        // Without a condition the node gets the position of the ";" that stands in its place.
        int condPos = Scr_Peek().pos;
        if (Scr_Peek().type != SCR_TOK_SEMICOLON)
        {
            const ScrParsed e = Scr_ParseExpression();
            cond = Scr_Node(SCR_NODE_EXPRESSION, N(e.node));
            condPos = e.pos;
        }
        Scr_Expect(SCR_TOK_SEMICOLON);
        // A missing step stays the null node. The step takes no ";", hence the rule for statements
        // without one.
        ScrParseNode *step = Scr_NullNode();
        if (Scr_Peek().type != SCR_TOK_RPAREN)
            step = Scr_ParseExpressionStatement().node;
        Scr_Expect(SCR_TOK_RPAREN);
        const ScrParsed body = Scr_ParseStatement();
        return ScrParsed{Scr_Node(SCR_NODE_FOR, N(init.node), N(cond), N(step), N(body.node), I(condPos), I(t.pos), none, none),
                         t.pos};
    }
    case SCR_TOK_SWITCH: {
        Scr_Next();
        const ScrParsed e = Scr_ParseParenCondition();
        Scr_Expect(SCR_TOK_LBRACE);
        // Case labels are entries in the same flat list as the statements that follow them, so
        // falling through from one case to the next needs nothing special in the tree.
        ScrNodeList *list = Scr_ParseStatementList();
        Scr_Expect(SCR_TOK_RBRACE);
        return ScrParsed{Scr_Node(SCR_NODE_SWITCH, N(e.node), Scr_WordList(list), I(e.pos)), t.pos};
    }
    // The statements between "/#" and "#/" are kept as a block of their own, so later stages can
    // treat them apart.
    case SCR_TOK_DEV_BEGIN: {
        Scr_Next();
        ScrNodeList *list = Scr_ParseStatementList();
        Scr_Expect(SCR_TOK_DEV_END);
        return ScrParsed{Scr_Node(SCR_NODE_DEVELOPER_BLOCK, Scr_WordList(list), I(t.pos), none), t.pos};
    }
    default: {
        // Simple statements end here with their ";". Compound ones above end with their body or
        // closing mark and take none.
        const ScrParsed s = Scr_ParseExpressionStatement();
        Scr_Expect(SCR_TOK_SEMICOLON);
        return s;
    }
    }
}

static ScrParsed Scr_ParseStatementOrLabel()
{
    const ScrTok t = Scr_Peek();
    switch (t.type)
    {
    case SCR_TOK_SEMICOLON:
        Scr_Next();
        // An empty statement still adds an entry to the list, the null node.
        return ScrParsed{Scr_NullNode(), t.pos};
    case SCR_TOK_CASE: {
        Scr_Next();
        // A case value is a primary, so numbers, negative numbers and strings fit, while 1 + 2
        // would stop at the "+" where ":" is due.
        const ScrParsed p = Scr_ParsePrimary();
        Scr_Expect(SCR_TOK_COLON);
        return ScrParsed{Scr_Node(SCR_NODE_CASE, N(p.node), I(t.pos), Scr_WordNone()), t.pos};
    }
    case SCR_TOK_DEFAULT:
        Scr_Next();
        // Labels end with ":" and take no statement of their own; what follows is the next entry
        // of the list.
        Scr_Expect(SCR_TOK_COLON);
        return ScrParsed{Scr_Node(SCR_NODE_DEFAULT, I(t.pos), Scr_WordNone()), t.pos};
    default:
        return Scr_ParseStatement();
    }
}

// ---------------------------------------------------------------------------
// Definitions and the file

static ScrTok Scr_ParseFileName()
{
    // File names are written without quotes. A single word such as utility scans as an identifier
    // and one with backslashes as a path, so both are accepted.
    const ScrTok t = Scr_Peek();
    if (t.type != SCR_TOK_IDENTIFIER && t.type != SCR_TOK_PATH)
        Scr_SyntaxError(t);
    return Scr_Next();
}

static ScrParsed Scr_ParseFunctionDefinition()
{
    // The caller has already seen that this is an identifier.
    const ScrTok name = Scr_Next();
    Scr_Expect(SCR_TOK_LPAREN);
    // Parameters are kept as name ids with their positions, not as nodes.
    ScrNodeList *params = Scr_NewAppendList();
    if (Scr_Peek().type != SCR_TOK_RPAREN)
    {
        do
        {
            const ScrTok param = Scr_Expect(SCR_TOK_IDENTIFIER);
            Scr_ListAppend(params, I(static_cast<int32_t>(param.value.id)), param.pos);
        } while (Scr_Accept(SCR_TOK_COMMA));
    }
    Scr_Expect(SCR_TOK_RPAREN);
    Scr_Expect(SCR_TOK_LBRACE);
    ScrNodeList *body = Scr_ParseStatementList();
    // The position of the closing brace is stored beside that of the name, so the end of the
    // function has a place in the source too.
    const int closePos = Scr_Expect(SCR_TOK_RBRACE).pos;
    return ScrParsed{Scr_Node(SCR_NODE_FUNCTION_DEF, I(static_cast<int32_t>(name.value.id)), Scr_WordList(params),
                              Scr_WordList(body), I(name.pos), I(closePos), Scr_WordNone()),
                     name.pos};
}

static ScrParseNode *Scr_ParseScript()
{
    // The marker scans as "+" because Scr_Char returns it at offset -1. A text that begins with
    // "+" or "=" joins with it to "++" or "+=" and fails here, which loses nothing, as no
    // definition starts that way.
    Scr_Expect(SCR_TOK_PLUS); // the marker in front of the file
    ScrNodeList *includes = Scr_NewAppendList();
    // Includes must come before everything else. A later #include reaches the loop below and is a
    // syntax error.
    while (Scr_Peek().type == SCR_TOK_INCLUDE)
    {
        const int pos = Scr_Next().pos;
        const ScrTok file = Scr_ParseFileName();
        Scr_Expect(SCR_TOK_SEMICOLON);
        // An include is counted together with the far function names, so the total covers both.
        ++s_farFunctionCount;
        Scr_ListAppend(includes, N(Scr_Node(SCR_NODE_INCLUDE, I(static_cast<int32_t>(file.value.id)), I(pos))), pos);
    }
    ScrNodeList *definitions = Scr_NewAppendList();
    for (;;)
    {
        const ScrTok t = Scr_Peek();
        if (t.type == SCR_TOK_END)
            break;
        if (t.type == SCR_TOK_IDENTIFIER)
        {
            // A name at file level can start only a function definition.
            const ScrParsed def = Scr_ParseFunctionDefinition();
            Scr_ListAppend(definitions, N(def.node), def.pos);
        }
        else if (t.type == SCR_TOK_USING_ANIMTREE)
        {
            Scr_Next();
            Scr_Expect(SCR_TOK_LPAREN);
            const ScrTok s = Scr_Expect(SCR_TOK_STRING);
            Scr_Expect(SCR_TOK_RPAREN);
            Scr_Expect(SCR_TOK_SEMICOLON);
            Scr_ListAppend(definitions,
                           N(Scr_Node(SCR_NODE_USING_ANIMTREE, I(static_cast<int32_t>(s.value.id)), I(t.pos), I(s.pos))), t.pos);
        }
        else if (t.type == SCR_TOK_DEV_BEGIN || t.type == SCR_TOK_DEV_END)
        {
            // At file level the two marks become separate entries between the definitions. The
            // parser does not pair them, so whoever walks the list has to keep track of the open
            // region.
            Scr_Next();
            Scr_ListAppend(definitions,
                           N(Scr_Node(t.type == SCR_TOK_DEV_BEGIN ? SCR_NODE_DEV_REGION_BEGIN : SCR_NODE_DEV_REGION_END, I(t.pos))),
                           t.pos);
        }
        else
        {
            Scr_SyntaxError(t);
        }
    }
    return Scr_Node(SCR_NODE_SCRIPT, Scr_WordList(includes), Scr_WordList(definitions));
}

// Returns 0 with the tree in *root, or 1 with *root null after a reported error. Scr_SetParseText
// must have been called before, since this starts at the marker again but does not set the text.
int Scr_ParseScriptText(ScrParseNode **root)
{
    *root = nullptr;
    s_offset = -1;
    s_inComment = false;
    s_lastTextPos = -1;
    // Tokens left over from an earlier parse must not be read into this one, so the ring is
    // emptied together with the scanner position.
    s_aheadFirst = 0;
    s_aheadCount = 0;
    s_nesting = 0;
    s_farFunctionCount = 0;
    // The one place where a failed parse comes to rest. It is reached when the error report
    // returns; a report that jumps out of the compile bypasses it.
    try
    {
        *root = Scr_ParseScript();
    }
    catch (const ScrParseAbort &)
    {
        *root = nullptr;
        return 1;
    }
    return 0;
}

int Scr_ParseFarFunctionCount()
{
    // Reset at the start of Scr_ParseScriptText, so the value belongs to the latest parse and is
    // complete only when that parse returned 0.
    return s_farFunctionCount;
}
