// Script scanner and parser: turns the text of one game script file into the
// parse tree of scr_parsetree.h. Hand-written: the scanner takes the longest
// match over the script's token set, the parser descends the grammar with
// the operator precedence below. All state is module state: one parse runs at
// a time, on the main thread.
#pragma once

#include "script/scr_parsetree.h"

#include <cstdint>

// A single matched text (a token, a run of blanks or a "//" comment line)
// longer than this is a compile error.
constexpr int SCR_SCANNER_BUFFER_SIZE = 16384;
// Characters of a string literal before escapes are resolved.
constexpr int SCR_MAX_STRING_LITERAL = 8191;
// The parser source hands out at most this many bytes per line read.
constexpr int SCR_SOURCE_LINE_READ = 8192;
// Nesting of statements, expressions, postfix and operator chains the parser
// accepts: each level costs the parser and the compiler's tree walks some
// native stack, and no script comes near it. Deeper input is a syntax error,
// as a full parser stack would be.
constexpr int SCR_PARSE_MAX_NESTING = 500;
// Arguments of one call: the call opcodes count them in a byte.
constexpr int SCR_MAX_CALL_ARGUMENTS = 255;

enum ScrToken : int
{
    SCR_TOK_END = 0,
    SCR_TOK_BAD,
    SCR_TOK_IDENTIFIER,
    SCR_TOK_PATH,
    SCR_TOK_STRING,
    SCR_TOK_LOC_STRING,
    SCR_TOK_INTEGER,
    SCR_TOK_FLOAT,
    // single characters
    SCR_TOK_LBRACE,
    SCR_TOK_RBRACE,
    SCR_TOK_LPAREN,
    SCR_TOK_RPAREN,
    SCR_TOK_LBRACKET,
    SCR_TOK_RBRACKET,
    SCR_TOK_COMMA,
    SCR_TOK_SEMICOLON,
    SCR_TOK_COLON,
    SCR_TOK_DOT,
    SCR_TOK_ASSIGN,
    SCR_TOK_QUESTION,
    SCR_TOK_NOT,
    SCR_TOK_COMPLEMENT,
    // operators
    SCR_TOK_OR,
    SCR_TOK_AND,
    SCR_TOK_BITOR,
    SCR_TOK_BITXOR,
    SCR_TOK_BITAND,
    SCR_TOK_EQUAL,
    SCR_TOK_NOT_EQUAL,
    SCR_TOK_LESS,
    SCR_TOK_GREATER,
    SCR_TOK_LESS_EQUAL,
    SCR_TOK_GREATER_EQUAL,
    SCR_TOK_SHIFT_LEFT,
    SCR_TOK_SHIFT_RIGHT,
    SCR_TOK_PLUS,
    SCR_TOK_MINUS,
    SCR_TOK_MULTIPLY,
    SCR_TOK_DIVIDE,
    SCR_TOK_MODULUS,
    // assignment operators
    SCR_TOK_INCREMENT,
    SCR_TOK_DECREMENT,
    SCR_TOK_OR_ASSIGN,
    SCR_TOK_XOR_ASSIGN,
    SCR_TOK_AND_ASSIGN,
    SCR_TOK_SHIFT_LEFT_ASSIGN,
    SCR_TOK_SHIFT_RIGHT_ASSIGN,
    SCR_TOK_PLUS_ASSIGN,
    SCR_TOK_MINUS_ASSIGN,
    SCR_TOK_MULTIPLY_ASSIGN,
    SCR_TOK_DIVIDE_ASSIGN,
    SCR_TOK_MODULUS_ASSIGN,
    // keywords
    SCR_TOK_RETURN,
    SCR_TOK_WAIT,
    SCR_TOK_THREAD,
    SCR_TOK_UNDEFINED,
    SCR_TOK_SELF,
    SCR_TOK_LEVEL,
    SCR_TOK_GAME,
    SCR_TOK_ANIM,
    SCR_TOK_IF,
    SCR_TOK_ELSE,
    SCR_TOK_WHILE,
    SCR_TOK_FOR,
    SCR_TOK_WAITTILL,
    SCR_TOK_WAITTILLMATCH,
    SCR_TOK_WAITTILLFRAMEEND,
    SCR_TOK_NOTIFY,
    SCR_TOK_SWITCH,
    SCR_TOK_CASE,
    SCR_TOK_DEFAULT,
    SCR_TOK_BREAK,
    SCR_TOK_CONTINUE,
    SCR_TOK_ENDON,
    SCR_TOK_FALSE,
    SCR_TOK_TRUE,
    SCR_TOK_BREAKPOINT,
    SCR_TOK_PROF_BEGIN,
    SCR_TOK_PROF_END,
    SCR_TOK_BREAKON,
    // the rest
    SCR_TOK_SIZE,           // ".size"
    SCR_TOK_USING_ANIMTREE, // "#using_animtree"
    SCR_TOK_ANIMTREE,       // "#animtree"
    SCR_TOK_INCLUDE,        // "#include"
    SCR_TOK_SCOPE,          // "::"
    SCR_TOK_DEV_BEGIN,      // "/#"
    SCR_TOK_DEV_END,        // "#/"
    SCR_TOK_DOLLAR,         // "$"
    SCR_TOK_COUNT,
};

// A token's value: the string id of an identifier, path, string or localized
// string, the value of an integer or float literal.
union ScrTokenValue
{
    uint32_t id;
    int32_t i;
    float f;
};

// The text to parse: the scanner reads the marker "+" (at offset -1), then
// the text up to its first 0 byte.
void Scr_SetParseText(const char *text);
// User bits of the strings the scanner interns (the compile's owner).
void Scr_SetParseUserBits(int userBits);
// Parses the text into *root (the file's SCR_NODE_SCRIPT node). 0 on success;
// on a syntax error the compile error report has been made (it raises the
// drop error unless the machine does not jump on errors) and *root is null.
// The node arena must be open.
int Scr_ParseScriptText(ScrParseNode **root);
// Far function names and includes of the last parse (the file's share of the
// load list).
int Scr_ParseFarFunctionCount();

// The next token of the text, its value and the offset of its first
// character (the parser's own reader; the tests read tokens with it too).
// Restart with Scr_SetParseText.
int Scr_ScanToken(ScrTokenValue *value, int *pos);
const char *Scr_TokenName(int token);
// The source one line at a time (up to and including its newline, at most
// maxLength bytes): the marker, then the text; 0 at the end.
int Scr_ReadSourceLine(char *buffer, int maxLength);
// Letters, digits and underscores only (true for the empty text).
bool Scr_IsIdentifier(const char *text);
