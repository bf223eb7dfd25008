// Script parse tree: the only product of the parser and the only input of the
// compiler. Nodes are small records of words allocated from one growing arena
// that lives for the compile of one file; nothing is freed node by node: the
// arena goes when the file is compiled or a compile error is reported.
#pragma once

#include "script/scr_string.h"

#include <cstdint>

struct ScrParseNode;
struct ScrNodeList;
struct ScrPrependList;

// One field of a node: a child, a list, a string id, a literal, a source
// position (byte offset, -1 is the marker before the text), an opcode, or the
// annotation slot the block analysis fills (null until then).
union ScrNodeWord
{
    ScrParseNode *node;
    ScrNodeList *list;
    ScrPrependList *prepend;
    void *block;
    int32_t i;
    uint32_t u;
    float f;
};

// A node: its kind, the number of words, then the words in the order the
// kind's row below gives. Children are referenced by pointer; a node has one
// parent.
struct ScrParseNode
{
    int32_t kind;
    int32_t wordCount;
    ScrNodeWord w[1]; // wordCount words (the record is allocated to fit)
};

// A list element: a value word (a node, or a string id for names), the
// position of the item, the next element.
struct ScrListElem
{
    ScrNodeWord value;
    int32_t pos;
    ScrListElem *next;
};

// Append list: first is a dummy element whose value is the null node; items
// follow in source order. Statement, parameter, waittill, match, definition
// and include lists.
struct ScrNodeList
{
    ScrListElem *first;
    ScrListElem *last;
};

// Prepend list: items in reverse source order (the last item first), the
// order in which they are evaluated. Call arguments, parenthesised lists and
// notify arguments. An empty list has no first element.
struct ScrPrependList
{
    ScrListElem *first;
};

// Node kinds. The words after the kind, in order, are listed with each; "pos"
// words are byte offsets into the file's text, "block" words are annotation
// slots. Kinds stored by the compiler elsewhere do not exist: these numbers
// are internal to the compiler.
enum ScrNodeKind : int32_t
{
    SCR_NODE_NULL = 0,               // (none): an absent optional part; the dummy of lists
    SCR_NODE_SCRIPT = 1,             // include list, definition list: the root of a file
    SCR_NODE_ASSIGNMENT = 2,         // variable, value, pos of "=", pos of value
    SCR_NODE_LOCAL_VARIABLE = 4,     // name (string id), pos
    SCR_NODE_PRIMARY_EXPRESSION = 6, // primary, pos
    SCR_NODE_INTEGER = 7,            // value (i), pos
    SCR_NODE_FLOAT = 8,              // value (f), pos
    SCR_NODE_NEG_INTEGER = 9,        // value as written (i), pos of "-"
    SCR_NODE_NEG_FLOAT = 10,         // value as written (f), pos of "-"
    SCR_NODE_STRING = 11,            // string id, pos
    SCR_NODE_LOC_STRING = 12,        // string id, pos
    SCR_NODE_ARRAY_ELEMENT = 13,     // array primary, index expression, pos of array, pos of index
    SCR_NODE_FIELD = 15,             // object primary, field name (string id), pos of object
    SCR_NODE_VARIABLE_VALUE = 17,    // variable, pos
    SCR_NODE_FUNCTION = 18,          // function name or reference (20 or 21), pos
    SCR_NODE_CALL_VALUE = 19,        // call (23 or 24)
    SCR_NODE_LOCAL_FUNCTION = 20,    // name (string id), pos
    SCR_NODE_FAR_FUNCTION = 21,      // file name (string id), function name (string id), pos of file name
    SCR_NODE_FUNCTION_POINTER = 22,  // expression, pos of expression
    SCR_NODE_CALL = 23,              // call head (26 or 30), arguments (prepend), pos of "("
    SCR_NODE_METHOD_CALL = 24,       // object primary, call head, arguments (prepend), pos of object, pos of "("
    SCR_NODE_CALL_STATEMENT = 25,    // call (23 or 24)
    SCR_NODE_PLAIN_CALL_HEAD = 26,   // callee (18 or 22), pos
    SCR_NODE_RETURN_VALUE = 27,      // expression, pos of "return"
    SCR_NODE_RETURN = 28,            // pos
    SCR_NODE_WAIT = 29,              // expression, pos of expression, pos of "wait"
    SCR_NODE_THREAD_CALL_HEAD = 30,  // callee, pos of "thread", pos of callee
    SCR_NODE_UNDEFINED = 31,         // pos
    SCR_NODE_SELF = 32,              // pos
    SCR_NODE_LEVEL = 34,             // pos
    SCR_NODE_GAME = 35,              // pos
    SCR_NODE_ANIM = 36,              // pos
    SCR_NODE_IF = 37,                // condition, statement, pos of condition, block
    SCR_NODE_IF_ELSE = 38,           // condition, statement, else statement, pos of condition, pos of "else", block, else block
    SCR_NODE_WHILE = 39,             // condition, statement, pos of condition, pos of "while", block
    SCR_NODE_FOR = 40,               // initialiser, condition (null or 65), step, statement, pos of condition, pos of "for", block, step block
    SCR_NODE_INCREMENT = 41,         // variable, pos
    SCR_NODE_DECREMENT = 42,         // variable, pos
    SCR_NODE_COMPOUND_ASSIGNMENT = 43, // variable, value, operator opcode, pos of operator
    SCR_NODE_STATEMENT_BLOCK = 44,   // statement list, pos of "{", pos of "}"
    SCR_NODE_DEVELOPER_BLOCK = 45,   // statement list, pos of "/#", block
    SCR_NODE_PAREN_LIST = 46,        // expressions (prepend), pos of "("
    SCR_NODE_OR = 47,                // left, right, pos of left, pos of right, pos of operator
    SCR_NODE_AND = 48,               // left, right, pos of left, pos of right, pos of operator
    SCR_NODE_BINARY = 49,            // left, right, operator opcode, pos of operator
    SCR_NODE_NOT = 50,               // operand, pos of operand
    SCR_NODE_COMPLEMENT = 51,        // operand, pos of operand
    SCR_NODE_SIZE = 52,              // primary, pos of primary
    SCR_NODE_SELF_FIELD = 53,        // object primary, pos of object
    SCR_NODE_WAITTILL = 55,          // object primary, list (event expression, then names), pos of object, pos of keyword
    SCR_NODE_WAITTILLMATCH = 56,     // object primary, list of expressions, pos of object, pos of keyword
    SCR_NODE_WAITTILLFRAMEEND = 57,  // pos
    SCR_NODE_NOTIFY = 58,            // object primary, arguments (prepend), pos of object, pos of keyword
    SCR_NODE_ENDON = 59,             // object primary, expression, pos of object, pos of expression
    SCR_NODE_SWITCH = 60,            // expression, statement list, pos of expression
    SCR_NODE_CASE = 61,              // primary, pos of "case", block
    SCR_NODE_DEFAULT = 62,           // pos, block
    SCR_NODE_BREAK = 63,             // pos
    SCR_NODE_CONTINUE = 64,          // pos
    SCR_NODE_EXPRESSION = 65,        // expression (a present "for" condition)
    SCR_NODE_EMPTY_ARRAY = 66,       // pos
    SCR_NODE_ANIMATION = 67,         // name (string id), pos of name
    SCR_NODE_FUNCTION_DEF = 68,      // name, parameter list, statement list, pos of name, pos of closing "}", block
    SCR_NODE_DEV_REGION_BEGIN = 69,  // pos
    SCR_NODE_DEV_REGION_END = 70,    // pos
    SCR_NODE_USING_ANIMTREE = 71,    // string id, pos of directive, pos of string
    SCR_NODE_FALSE = 72,             // pos
    SCR_NODE_TRUE = 73,              // pos
    SCR_NODE_ANIMTREE = 74,          // pos
    SCR_NODE_BREAKON = 75,           // primary, expression, pos of "breakon"
    SCR_NODE_BREAKPOINT = 76,        // pos
    SCR_NODE_PROF_BEGIN = 77,        // string id, pos
    SCR_NODE_PROF_END = 78,          // string id, pos
    SCR_NODE_DEBUGGER_VARIABLE = 80, // name (string id), pos of "$"
    SCR_NODE_INCLUDE = 86,           // file name (string id), pos of "#include"
};

// Item values of the lists: statement, definition and include lists hold the
// nodes; parameter lists the names (value.u, a string id); waittill lists the
// event expression first, then the names of the received values (value.u);
// match, argument and notify lists the expressions. Every item keeps the
// position of its first token.

// The null node: one shared record of kind 0.
ScrParseNode *Scr_NullNode();

// ---------------------------------------------------------------------------
// The node arena

// The arena grows block by block (nodes need not be contiguous). Created
// before a parse, destroyed after the file's compile or by a compile error.
constexpr int SCR_NODE_ARENA_BLOCK_SIZE = 65536;
void Scr_InitAllocNode();
void Scr_ShutdownAllocNode();
bool Scr_NodeArenaOpen();

// Node construction: kind and 0 to 8 words.
ScrParseNode *Scr_NewNode(int kind, int wordCount, const ScrNodeWord *words);
ScrNodeList *Scr_ListNew(ScrNodeWord firstValue, int pos);
void Scr_ListAppend(ScrNodeList *list, ScrNodeWord value, int pos);
ScrPrependList *Scr_PrependListNew();
void Scr_ListPrepend(ScrNodeWord value, int pos, ScrPrependList *cell);

// Word makers for the constructors' argument lists.
inline ScrNodeWord Scr_WordNode(ScrParseNode *n) { ScrNodeWord w; w.node = n; return w; }
inline ScrNodeWord Scr_WordList(ScrNodeList *l) { ScrNodeWord w; w.list = l; return w; }
inline ScrNodeWord Scr_WordPrepend(ScrPrependList *l) { ScrNodeWord w; w.prepend = l; return w; }
inline ScrNodeWord Scr_WordInt(int32_t i) { ScrNodeWord w; w.block = nullptr; w.i = i; return w; }
inline ScrNodeWord Scr_WordFloat(float f) { ScrNodeWord w; w.block = nullptr; w.f = f; return w; }
inline ScrNodeWord Scr_WordNone() { ScrNodeWord w; w.block = nullptr; return w; }

// Readers for walkers. Items of an append list start after the dummy.
inline ScrListElem *Scr_ListFirstItem(const ScrNodeList *list) { return list->first->next; }
int Scr_ListCount(const ScrNodeList *list);
int Scr_PrependCount(const ScrPrependList *list);
