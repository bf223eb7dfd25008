// Script scanner and parser: the token set and its longest-match rules, every
// grammar rule into its tree node (checked through a dump of the tree), the
// list orders the compiler relies on, and the compile errors of bad sources
// with their file, line and marker.
#include "script/scr_debug.h"
#include "script/scr_parser.h"
#include "script/scr_vm.h"
#include "tests/support/engine_env.h"
#include "universal/com_error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

// How the dump shows each kind: its name and its words (n node, l list of
// nodes, L list of names, w waittill list, p prepend list, s string id, i int,
// f float, o opcode, x position, b block slot; the last three are not shown
// except o).
struct KindDump
{
    int kind;
    const char *name;
    // One letter for each word of the node, hidden ones included, so the length of this string is
    // also the word count Dump expects: "nnxx" stands for four words of which two are printed.
    const char *words;
};

// A node kind without a row here dumps as "<kind N>", and a row whose letters do not match the
// node's word count dumps as a complaint, so a change to a node's layout has to be repeated in
// this table.
const KindDump kKinds[] = {
    {SCR_NODE_NULL, "null", ""},
    {SCR_NODE_SCRIPT, "script", "ll"},
    {SCR_NODE_ASSIGNMENT, "=", "nnxx"},
    {SCR_NODE_LOCAL_VARIABLE, "local", "sx"},
    {SCR_NODE_PRIMARY_EXPRESSION, "E", "nx"},
    {SCR_NODE_INTEGER, "int", "ix"},
    {SCR_NODE_FLOAT, "float", "fx"},
    {SCR_NODE_NEG_INTEGER, "-int", "ix"},
    {SCR_NODE_NEG_FLOAT, "-float", "fx"},
    {SCR_NODE_STRING, "str", "sx"},
    {SCR_NODE_LOC_STRING, "loc", "sx"},
    {SCR_NODE_ARRAY_ELEMENT, "elem", "nnxx"},
    {SCR_NODE_FIELD, "field", "nsx"},
    {SCR_NODE_VARIABLE_VALUE, "V", "nx"},
    {SCR_NODE_FUNCTION, "fn", "nx"},
    {SCR_NODE_CALL_VALUE, "callv", "n"},
    {SCR_NODE_LOCAL_FUNCTION, "lfn", "sx"},
    {SCR_NODE_FAR_FUNCTION, "ffn", "ssx"},
    {SCR_NODE_FUNCTION_POINTER, "ptr", "nx"},
    {SCR_NODE_CALL, "call", "npx"},
    {SCR_NODE_METHOD_CALL, "mcall", "nnpxx"},
    {SCR_NODE_CALL_STATEMENT, "callst", "n"},
    {SCR_NODE_PLAIN_CALL_HEAD, "head", "nx"},
    {SCR_NODE_RETURN_VALUE, "return", "nx"},
    {SCR_NODE_RETURN, "return0", "x"},
    {SCR_NODE_WAIT, "wait", "nxx"},
    {SCR_NODE_THREAD_CALL_HEAD, "thread", "nxx"},
    {SCR_NODE_UNDEFINED, "undefined", "x"},
    {SCR_NODE_SELF, "self", "x"},
    {SCR_NODE_LEVEL, "level", "x"},
    {SCR_NODE_GAME, "game", "x"},
    {SCR_NODE_ANIM, "anim", "x"},
    {SCR_NODE_IF, "if", "nnxb"},
    {SCR_NODE_IF_ELSE, "ifelse", "nnnxxbb"},
    {SCR_NODE_WHILE, "while", "nnxxb"},
    {SCR_NODE_FOR, "for", "nnnnxxbb"},
    {SCR_NODE_INCREMENT, "++", "nx"},
    {SCR_NODE_DECREMENT, "--", "nx"},
    {SCR_NODE_COMPOUND_ASSIGNMENT, "op=", "nnox"},
    {SCR_NODE_STATEMENT_BLOCK, "block", "lxx"},
    {SCR_NODE_DEVELOPER_BLOCK, "dev", "lxb"},
    {SCR_NODE_PAREN_LIST, "paren", "px"},
    {SCR_NODE_OR, "||", "nnxxx"},
    {SCR_NODE_AND, "&&", "nnxxx"},
    {SCR_NODE_BINARY, "bin", "nnox"},
    {SCR_NODE_NOT, "!", "nx"},
    {SCR_NODE_COMPLEMENT, "~", "nx"},
    {SCR_NODE_SIZE, "size", "nx"},
    {SCR_NODE_SELF_FIELD, "selffield", "nx"},
    {SCR_NODE_WAITTILL, "waittill", "nwxx"},
    {SCR_NODE_WAITTILLMATCH, "waittillmatch", "nlxx"},
    {SCR_NODE_WAITTILLFRAMEEND, "waittillframeend", "x"},
    {SCR_NODE_NOTIFY, "notify", "npxx"},
    {SCR_NODE_ENDON, "endon", "nnxx"},
    {SCR_NODE_SWITCH, "switch", "nlx"},
    {SCR_NODE_CASE, "case", "nxb"},
    {SCR_NODE_DEFAULT, "default", "xb"},
    {SCR_NODE_BREAK, "break", "x"},
    {SCR_NODE_CONTINUE, "continue", "x"},
    {SCR_NODE_EXPRESSION, "cond", "n"},
    {SCR_NODE_EMPTY_ARRAY, "[]", "x"},
    {SCR_NODE_ANIMATION, "%", "sx"},
    {SCR_NODE_FUNCTION_DEF, "def", "sLlxxb"},
    {SCR_NODE_DEV_REGION_BEGIN, "/#", "x"},
    {SCR_NODE_DEV_REGION_END, "#/", "x"},
    {SCR_NODE_USING_ANIMTREE, "usinganimtree", "sxx"},
    {SCR_NODE_FALSE, "false", "x"},
    {SCR_NODE_TRUE, "true", "x"},
    {SCR_NODE_ANIMTREE, "#animtree", "x"},
    {SCR_NODE_BREAKON, "breakon", "nnx"},
    {SCR_NODE_BREAKPOINT, "breakpoint", "x"},
    {SCR_NODE_PROF_BEGIN, "prof_begin", "sx"},
    {SCR_NODE_PROF_END, "prof_end", "sx"},
    {SCR_NODE_DEBUGGER_VARIABLE, "$", "sx"},
    {SCR_NODE_INCLUDE, "include", "sx"},
};

const KindDump *FindKind(int kind)
{
    for (const KindDump &k : kKinds)
        if (k.kind == kind)
            return &k;
    // Dump turns this into visible text, so an unlisted kind makes a comparison fail instead of
    // crashing the test.
    return nullptr;
}

// Declared ahead because lists contain nodes and nodes contain lists: DumpList and DumpPrepend
// call Dump, which calls them back.
std::string Dump(const ScrParseNode *n);

std::string DumpString(uint32_t id)
{
    // Id 0 means no string and is not looked up; it prints as a pair of quotes, like an empty
    // string would.
    return id ? std::string("'") + Scr_StringText(static_cast<ScrStringId>(id)) + "'" : "''";
}

std::string DumpList(const ScrNodeList *list, char how)
{
    std::string out = "[";
    int index = 0;
    // Starts at the first real item. These lists begin with a dummy element, which would otherwise
    // show up as a "null" in front of every list.
    for (const ScrListElem *e = Scr_ListFirstItem(list); e; e = e->next, ++index)
    {
        if (index)
            out += " ";
        // An element holds either a string id or a node pointer and does not say which, so the
        // letter decides. In a waittill list only the first element is a node: waittill("e", a, b)
        // gives [(E (str 'e')) 'a' 'b']. Taking a name for a node would follow a string id as a
        // pointer.
        const bool name = how == 'L' || (how == 'w' && index > 0);
        out += name ? DumpString(e->value.u) : Dump(e->value.node);
    }
    return out + "]";
}

std::string DumpPrepend(const ScrPrependList *list)
{
    std::string out = "[";
    // This kind of list has no dummy, so the walk begins at first itself. New elements go in at
    // the front, which is why the arguments of foo(a, b, c) print as c, b, a.
    for (const ScrListElem *e = list->first; e; e = e->next)
        out += (e == list->first ? "" : " ") + Dump(e->value.node);
    return out + "]";
}

std::string Dump(const ScrParseNode *n)
{
    const KindDump *k = FindKind(n->kind);
    if (!k)
        return "<kind " + std::to_string(n->kind) + ">";
    // Answered before the word count is looked at, so a null node prints the same whatever count
    // it carries.
    if (n->kind == SCR_NODE_NULL)
        return "null";
    const int words = static_cast<int>(strlen(k->words));
    // Checked before any word is read, because the letters say which union member is valid; with a
    // wrong layout the loop could follow a number as a pointer.
    if (n->wordCount != words)
        return std::string("<") + k->name + " has " + std::to_string(n->wordCount) + " words>";
    std::string out = std::string("(") + k->name;
    for (int i = 0; i < words; ++i)
    {
        const ScrNodeWord &w = n->w[i];
        switch (k->words[i])
        {
        case 'n': out += " " + Dump(w.node); break;
        case 'l':
        case 'L':
        case 'w': out += " " + DumpList(w.list, k->words[i]); break;
        case 'p': out += " " + DumpPrepend(w.prepend); break;
        case 's': out += " " + DumpString(w.u); break;
        case 'i':
        case 'o': out += " " + std::to_string(w.i); break;
        case 'f': {
            char text[32];
            snprintf(text, sizeof text, " %g", static_cast<double>(w.f));
            out += text;
            break;
        }
        // The parser is expected to leave block slots empty. A filled one adds text that no
        // expected tree contains, so the comparison fails.
        case 'b':
            if (w.block)
                out += " <block set>";
            break;
        // Positions end up here and stay out of the dump, which keeps the expected trees
        // independent of spacing; NodesCarryTheRulePositions checks them separately.
        default: break;
        }
    }
    return out + ")";
}

// Sets up the script services for one test and offers two ways in: Parse runs the parser over a
// whole file and leaves the tree in root, and Body wraps statements in a function and returns them
// dumped. Tests of bad sources read the console output collected since the last Parse, as well as
// error.
class ScrParser : public testing::Test
{
protected:
    // Filled by the guard in Parse when an error unwinds. It stays empty when the error only
    // becomes pending.
    std::string error;
    // Cleared at the start of each Parse, so a failed one does not leave the tree of an earlier
    // source behind.
    ScrParseNode *root = nullptr;
    std::string text; // kept alive for the parse and its reports
    // Handed to the developer flags on each Parse, so a test has to change it before parsing.
    // Without it, reports carry no file and line.
    bool debug = true;

    void SetUp() override
    {
        EngineEnv_StartCommonServices();
        Sys_UseTestClock(1000);
        Scr_SetDeveloperFlags(true, false, false);
        Scr_InitVariables();
        Scr_InitDebugInfo();
        // Begins last, so output from starting the services is not collected.
        EngineEnv_StartPrintCollect();
    }

    void TearDown() override
    {
        EngineEnv_StopPrintCollect();
        // Runs whether or not a tree is still there: a compile error has already released the
        // arena by now, while a successful parse leaves it open for the test to read.
        Scr_ShutdownAllocNode();
        Scr_ShutdownDebugInfo();
        // Gives back the strings held on behalf of loading, which has to happen while the services
        // are still running.
        Scr_ReleaseUserStrings(SCR_STRING_USER_LOADING);
        EngineEnv_StopCommonServices();
        Sys_UseRealClock();
    }

    // Parses source as file "test.gsc"; true when it parsed.
    bool Parse(const std::string &source)
    {
        text = source;
        root = nullptr;
        EngineEnv_ClearPrinted();
        // The recovery from a compile error sets the switches from the dvars.
        Scr_SetDeveloperFlags(debug, false, false);
        // The size counts bytes behind an embedded zero, although the scanner, given only a
        // pointer, stops at that zero.
        Scr_AddSourceBuffer("test.gsc", 0, text.c_str(), static_cast<int>(text.size()));
        Scr_InitAllocNode();
        Scr_SetParseText(text.c_str());
        // Starts as a failure, so an error that unwinds before the assignment cannot pass for a
        // successful parse.
        int result = 1;
        const bool ok = EngineEnv_Guarded([&] { result = Scr_ParseScriptText(&root); }, &error);
        // Both parts are needed: ok turns false when an error unwinds, and result is nonzero when
        // the parser returns normally after an error that only became pending.
        return ok && result == 0;
    }

    // The statements of the first function, dumped.
    std::string Body(const std::string &statements)
    {
        if (!Parse("f()\n{\n" + statements + "\n}\n"))
            return "<error: " + error + ">";
        // Word 1 of the script node is the list of definitions, and word 2 of a definition is its
        // statement list, after the name and the parameter names.
        const ScrNodeList *defs = root->w[1].list;
        const ScrParseNode *def = Scr_ListFirstItem(defs)->value.node;
        return DumpList(def->w[2].list, 'l');
    }
};

// ---------------------------------------------------------------------------
// Tokens

struct TokenRow
{
    // A C string, so the row "a\0b" ends at its zero byte and yields one identifier.
    const char *text;
    std::vector<int> tokens; // after the marker
};

TEST_F(ScrParser, EveryTokenScansByLongestMatch)
{
    // Longest match has no word boundary after some tokens: "a.sizex" gives a, the size token and
    // the name x, and "#includefoo" gives the include token and foo. Keywords are case-sensitive,
    // so IF is a plain name. An ampersand joins a string only when it touches the quote. "1e5"
    // splits into the integer 1 and the name e5.
    const TokenRow rows[] = {
        {"{ } ( ) [ ] , ; : . = ? ! ~",
         {SCR_TOK_LBRACE, SCR_TOK_RBRACE, SCR_TOK_LPAREN, SCR_TOK_RPAREN, SCR_TOK_LBRACKET, SCR_TOK_RBRACKET, SCR_TOK_COMMA,
          SCR_TOK_SEMICOLON, SCR_TOK_COLON, SCR_TOK_DOT, SCR_TOK_ASSIGN, SCR_TOK_QUESTION, SCR_TOK_NOT, SCR_TOK_COMPLEMENT}},
        {"|| && | ^ & == != < > <= >= << >> + - * / %",
         {SCR_TOK_OR, SCR_TOK_AND, SCR_TOK_BITOR, SCR_TOK_BITXOR, SCR_TOK_BITAND, SCR_TOK_EQUAL, SCR_TOK_NOT_EQUAL, SCR_TOK_LESS,
          SCR_TOK_GREATER, SCR_TOK_LESS_EQUAL, SCR_TOK_GREATER_EQUAL, SCR_TOK_SHIFT_LEFT, SCR_TOK_SHIFT_RIGHT, SCR_TOK_PLUS,
          SCR_TOK_MINUS, SCR_TOK_MULTIPLY, SCR_TOK_DIVIDE, SCR_TOK_MODULUS}},
        {" ++ -- |= ^= &= <<= >>= += -= *= /= %=",
         {SCR_TOK_INCREMENT, SCR_TOK_DECREMENT, SCR_TOK_OR_ASSIGN, SCR_TOK_XOR_ASSIGN, SCR_TOK_AND_ASSIGN,
          SCR_TOK_SHIFT_LEFT_ASSIGN, SCR_TOK_SHIFT_RIGHT_ASSIGN, SCR_TOK_PLUS_ASSIGN, SCR_TOK_MINUS_ASSIGN,
          SCR_TOK_MULTIPLY_ASSIGN, SCR_TOK_DIVIDE_ASSIGN, SCR_TOK_MODULUS_ASSIGN}},
        {"return wait thread undefined self level game anim if else while for waittill waittillmatch",
         {SCR_TOK_RETURN, SCR_TOK_WAIT, SCR_TOK_THREAD, SCR_TOK_UNDEFINED, SCR_TOK_SELF, SCR_TOK_LEVEL, SCR_TOK_GAME, SCR_TOK_ANIM,
          SCR_TOK_IF, SCR_TOK_ELSE, SCR_TOK_WHILE, SCR_TOK_FOR, SCR_TOK_WAITTILL, SCR_TOK_WAITTILLMATCH}},
        {"waittillframeend notify switch case default break continue endon false true breakpoint prof_begin prof_end "
         "breakon",
         {SCR_TOK_WAITTILLFRAMEEND, SCR_TOK_NOTIFY, SCR_TOK_SWITCH, SCR_TOK_CASE, SCR_TOK_DEFAULT, SCR_TOK_BREAK,
          SCR_TOK_CONTINUE, SCR_TOK_ENDON, SCR_TOK_FALSE, SCR_TOK_TRUE, SCR_TOK_BREAKPOINT, SCR_TOK_PROF_BEGIN,
          SCR_TOK_PROF_END, SCR_TOK_BREAKON}},
        {"a.sizex #includefoo #animtree #using_animtree :: /# #/ $",
         {SCR_TOK_IDENTIFIER, SCR_TOK_SIZE, SCR_TOK_IDENTIFIER, SCR_TOK_INCLUDE, SCR_TOK_IDENTIFIER, SCR_TOK_ANIMTREE,
          SCR_TOK_USING_ANIMTREE, SCR_TOK_SCOPE, SCR_TOK_DEV_BEGIN, SCR_TOK_DEV_END, SCR_TOK_DOLLAR}},
        // Numbers have no exponent, suffix or hexadecimal form.
        {"1e5 1. 0x10 .5 2.25",
         {SCR_TOK_INTEGER, SCR_TOK_IDENTIFIER, SCR_TOK_INTEGER, SCR_TOK_DOT, SCR_TOK_INTEGER, SCR_TOK_IDENTIFIER, SCR_TOK_FLOAT,
          SCR_TOK_FLOAT}},
        {"IF maps\\mp\\_util a \"s\" &\"loc\" & \"x\"",
         {SCR_TOK_IDENTIFIER, SCR_TOK_PATH, SCR_TOK_IDENTIFIER, SCR_TOK_STRING, SCR_TOK_LOC_STRING, SCR_TOK_BITAND,
          SCR_TOK_STRING}},
        {"x // comment\n/* block\n */ y /* unclosed", {SCR_TOK_IDENTIFIER, SCR_TOK_IDENTIFIER}},
        {"a\0b", {SCR_TOK_IDENTIFIER}},
    };
    for (const TokenRow &row : rows)
    {
        SCOPED_TRACE(row.text);
        Scr_SetParseText(row.text);
        ScrTokenValue v;
        int pos;
        // Each new text is preceded by a marker token, a plus sign at position -1, just before
        // offset 0. Without taking it off first, each comparison below would be shifted by one.
        ASSERT_EQ(Scr_ScanToken(&v, &pos), SCR_TOK_PLUS);
        EXPECT_EQ(pos, -1);
        std::vector<int> got;
        // Bounds the loop in case the scanner stops making progress; the longest row has 18
        // tokens.
        for (int guard = 0; guard < 64; ++guard)
        {
            const int t = Scr_ScanToken(&v, &pos);
            if (t == SCR_TOK_END)
                break;
            // A bad token is kept in the list before the loop ends, so it shows up as a mismatch.
            // The end token is not kept.
            got.push_back(t);
            if (t == SCR_TOK_BAD)
                break;
        }
        EXPECT_EQ(got, row.tokens);
    }
}

TEST_F(ScrParser, TokenValuesAndPositions)
{
    // Offsets count source bytes from 0: two blanks put Foo at 2, 12 starts at 6 and the path
    // starts at 29, which is also what the end token reports.
    const char *source = "  Foo 12 3.5 \"a\\\"b\\n\" &\"Loc\" maps\\MP\\x";
    Scr_SetParseText(source);
    ScrTokenValue v;
    int pos;
    // Takes off the marker; it comes back after every Scr_SetParseText, so each new text below
    // needs the same call.
    Scr_ScanToken(&v, &pos);
    EXPECT_EQ(Scr_ScanToken(&v, &pos), SCR_TOK_IDENTIFIER);
    EXPECT_EQ(pos, 2);
    EXPECT_STREQ(Scr_StringText(static_cast<ScrStringId>(v.id)), "foo"); // names are lower-cased
    EXPECT_EQ(Scr_ScanToken(&v, &pos), SCR_TOK_INTEGER);
    EXPECT_EQ(v.i, 12);
    EXPECT_EQ(pos, 6);
    EXPECT_EQ(Scr_ScanToken(&v, &pos), SCR_TOK_FLOAT);
    EXPECT_EQ(v.f, 3.5f);
    EXPECT_EQ(Scr_ScanToken(&v, &pos), SCR_TOK_STRING);
    // The source spells the literal with two escapes, a quote and a line feed, and the stored
    // string holds the four characters they stand for.
    EXPECT_STREQ(Scr_StringText(static_cast<ScrStringId>(v.id)), "a\"b\n");
    EXPECT_EQ(Scr_ScanToken(&v, &pos), SCR_TOK_LOC_STRING);
    EXPECT_STREQ(Scr_StringText(static_cast<ScrStringId>(v.id)), "Loc"); // literals keep their case
    EXPECT_EQ(Scr_ScanToken(&v, &pos), SCR_TOK_PATH);
    EXPECT_STREQ(Scr_StringText(static_cast<ScrStringId>(v.id)), "maps\\mp\\x");
    EXPECT_EQ(Scr_ScanToken(&v, &pos), SCR_TOK_END);
    // The end is reported at the last text before it.
    EXPECT_EQ(pos, 29);

    // Escapes other than \n, \r and \t stand for the character itself.
    Scr_SetParseText("\"\\t\\r\\q\\\\\"");
    Scr_ScanToken(&v, &pos);
    EXPECT_EQ(Scr_ScanToken(&v, &pos), SCR_TOK_STRING);
    EXPECT_STREQ(Scr_StringText(static_cast<ScrStringId>(v.id)), "\t\rq\\");

    // A name is lower-cased while the lower-case form holds it; a longer one
    // keeps its case.
    for (const int length : {SCR_MAX_LOWER_STRING_LENGTH - 1, SCR_MAX_LOWER_STRING_LENGTH})
    {
        const std::string name(static_cast<size_t>(length), 'N');
        Scr_SetParseText(name.c_str());
        Scr_ScanToken(&v, &pos);
        ASSERT_EQ(Scr_ScanToken(&v, &pos), SCR_TOK_IDENTIFIER) << length;
        // One character below the limit still becomes lower case, while a name exactly at the
        // limit comes through unchanged.
        const std::string expected(static_cast<size_t>(length), length < SCR_MAX_LOWER_STRING_LENGTH ? 'n' : 'N');
        EXPECT_EQ(Scr_StringText(static_cast<ScrStringId>(v.id)), expected) << length;
    }

    // The first token of a file is at 0, whatever the marker.
    Scr_SetParseText("x");
    Scr_ScanToken(&v, &pos);
    Scr_ScanToken(&v, &pos);
    EXPECT_EQ(pos, 0);
}

TEST_F(ScrParser, SourceLinesComeMarkerFirstThenTextLineByLine)
{
    Scr_SetParseText("ab\ncd");
    char buffer[16];
    std::vector<std::string> lines;
    // Each read may deliver at most two characters. "ab" uses that up, so its line end arrives as
    // a read of its own, and the return value 0 ends the loop.
    while (int n = Scr_ReadSourceLine(buffer, 2))
        lines.emplace_back(buffer, static_cast<size_t>(n));
    EXPECT_EQ(lines, (std::vector<std::string>{"+", "ab", "\n", "cd"}));
    EXPECT_TRUE(Scr_IsIdentifier("a_1"));
    // An empty name passes, as it has no character to object to; a caller that needs a real name
    // has to test for that itself.
    EXPECT_TRUE(Scr_IsIdentifier(""));
    EXPECT_FALSE(Scr_IsIdentifier("a-b"));
}

// ---------------------------------------------------------------------------
// Grammar rules into nodes

struct RuleRow
{
    // Placed inside a function by Body, so a row may hold several statements.
    const char *statements;
    const char *tree;
};

TEST_F(ScrParser, EveryStatementRuleBuildsItsNode)
{
    // The numbers in op= nodes are the opcodes of the plain operators: x += 1 carries 113, as does
    // a + b, so renumbering the opcodes changes these strings. Call and notify arguments appear
    // last first. A negative literal keeps its value positive under its own kind, so -2 is (-int
    // 2). An else-if is an ifelse in the else slot of the outer one. Case labels are siblings of
    // the statements in a switch. Labels, break and continue also parse outside a switch or loop,
    // so the grammar does not check their place.
    const RuleRow rows[] = {
        {";", "[null]"},
        {"case 1: case -2: case \"s\": default:", "[(case (int 1)) (case (-int 2)) (case (str 's')) (default)]"},
        {"x = 1;", "[(= (local 'x') (E (int 1)))]"},
        {"x++; x--;", "[(++ (local 'x')) (-- (local 'x'))]"},
        {"x |= 1; x ^= 1; x &= 1; x <<= 1; x >>= 1;",
         "[(op= (local 'x') (E (int 1)) 102) (op= (local 'x') (E (int 1)) 103) (op= (local 'x') (E (int 1)) 104) "
         "(op= (local 'x') (E (int 1)) 111) (op= (local 'x') (E (int 1)) 112)]"},
        {"x += 1; x -= 1; x *= 1; x /= 1; x %= 1;",
         "[(op= (local 'x') (E (int 1)) 113) (op= (local 'x') (E (int 1)) 114) (op= (local 'x') (E (int 1)) 115) "
         "(op= (local 'x') (E (int 1)) 116) (op= (local 'x') (E (int 1)) 117)]"},
        {"return 1; return;", "[(return (E (int 1))) (return0)]"},
        {"wait 0.05; waittillframeend;", "[(wait (E (float 0.05))) (waittillframeend)]"},
        {"self waittill(\"e\", a, b);", "[(waittill (self) [(E (str 'e')) 'a' 'b'])]"},
        {"level waittillmatch(\"e\", \"m\");", "[(waittillmatch (level) [(E (str 'e')) (E (str 'm'))])]"},
        {"self notify(\"e\", 1, 2);", "[(notify (self) [(E (int 2)) (E (int 1)) (E (str 'e'))])]"},
        {"self endon(\"e\");", "[(endon (self) (E (str 'e')))]"},
        {"break; continue; breakpoint;", "[(break) (continue) (breakpoint)]"},
        {"prof_begin(\"p\"); prof_end(\"p\");", "[(prof_begin 'p') (prof_end 'p')]"},
        {"{ x = 1; }", "[(block [(= (local 'x') (E (int 1)))])]"},
        {"if (a) b();", "[(if (E (V (local 'a'))) (callst (call (head (fn (lfn 'b'))) [])))]"},
        {"if (a) {} else if (b) {} else {}",
         "[(ifelse (E (V (local 'a'))) (block []) (ifelse (E (V (local 'b'))) (block []) (block [])))]"},
        {"while (1) wait 1;", "[(while (E (int 1)) (wait (E (int 1))))]"},
        {"for (;;) {}", "[(for null null null (block []))]"},
        {"for (i = 0; i < 3; i++) {}",
         "[(for (= (local 'i') (E (int 0))) (cond (bin (E (V (local 'i'))) (E (int 3)) 107)) (++ (local 'i')) (block []))]"},
        {"switch (x) { case 1: break; default: }", "[(switch (E (V (local 'x'))) [(case (int 1)) (break) (default)])]"},
        {"/# x = 1; #/", "[(dev [(= (local 'x') (E (int 1)))])]"},
        {"foo(a, b, c);",
         "[(callst (call (head (fn (lfn 'foo'))) [(E (V (local 'c'))) (E (V (local 'b'))) (E (V (local 'a')))]))]"},
        {"thread maps\\mp\\u::go(); self [[f]](); ent thread x::y();",
         "[(callst (call (thread (fn (ffn 'maps\\mp\\u' 'go'))) [])) "
         "(callst (mcall (self) (head (ptr (E (V (local 'f'))))) [])) "
         "(callst (mcall (V (local 'ent')) (thread (fn (ffn 'x' 'y'))) []))]"},
        {"[[level.f]](1);", "[(callst (call (head (ptr (E (V (field (level) 'f'))))) [(E (int 1))]))]"},
    };
    for (const RuleRow &row : rows)
    {
        SCOPED_TRACE(row.statements);
        EXPECT_EQ(Body(row.statements), row.tree);
    }
}

TEST_F(ScrParser, EveryExpressionRuleBuildsItsNode)
{
    // Operators of equal rank group from the left: a - b - c is (a - b) - c, so the first bin node
    // sits in the left slot of the second. A tighter operator goes into the slot of the looser
    // one, which is why the long row nests step by step from || down to * (115). Only single
    // operands are wrapped in E; a bin node stands bare. A method call on a call's result has the
    // inner call, wrapped in callv, as its object.
    const RuleRow rows[] = {
        {"x = (1, 2, 3);", "[(= (local 'x') (E (paren [(E (int 3)) (E (int 2)) (E (int 1))])))]"},
        {"x = 1.5 + -2 - -0.5;",
         "[(= (local 'x') (bin (bin (E (float 1.5)) (E (-int 2)) 113) (E (-float 0.5)) 114))]"},
        {"x = \"s\" + &\"L\";", "[(= (local 'x') (bin (E (str 's')) (E (loc 'L')) 113))]"},
        {"x = undefined; x = self; x = level; x = game; x = anim; x = false; x = true;",
         "[(= (local 'x') (E (undefined))) (= (local 'x') (E (self))) (= (local 'x') (E (level))) (= (local 'x') (E (game))) "
         "(= (local 'x') (E (anim))) (= (local 'x') (E (false))) (= (local 'x') (E (true)))]"},
        {"x = a.size; x = [];", "[(= (local 'x') (E (size (V (local 'a'))))) (= (local 'x') (E ([])))]"},
        {"x = %run; x = #animtree; x = ::f; x = m::f;",
         "[(= (local 'x') (E (% 'run'))) (= (local 'x') (E (#animtree))) (= (local 'x') (E (fn (lfn 'f')))) "
         "(= (local 'x') (E (fn (ffn 'm' 'f'))))]"},
        {"x = a breakon(1);", "[(= (local 'x') (E (breakon (V (local 'a')) (E (int 1)))))]"},
        {"a.b[0].self = $dbg;",
         "[(= (selffield (V (elem (V (field (V (local 'a')) 'b')) (E (int 0))))) (E (V ($ 'dbg'))))]"},
        {"x = a[[]];", "[(= (local 'x') (E (V (elem (V (local 'a')) (E ([]))))))]"},
        {"x = !a.b + ~c;", "[(= (local 'x') (bin (! (E (V (field (V (local 'a')) 'b')))) (~ (E (V (local 'c')))) 113))]"},
        // Precedence, lowest first: || && | ^ & ==/!= relations shifts +/- */%.
        {"x = a || b && c | d ^ e & f == g < h << i + j * k;",
         "[(= (local 'x') (|| (E (V (local 'a'))) (&& (E (V (local 'b'))) (bin (E (V (local 'c'))) (bin (E (V (local 'd'))) "
         "(bin (E (V (local 'e'))) (bin (E (V (local 'f'))) (bin (E (V (local 'g'))) (bin (E (V (local 'h'))) (bin (E (V "
         "(local 'i'))) (bin (E (V (local 'j'))) (E (V (local 'k'))) 115) 113) 111) 107) 105) 104) 103) 102))))]"},
        {"x = a - b - c; x = a != b >= c > d <= e >> f / g % h;",
         "[(= (local 'x') (bin (bin (E (V (local 'a'))) (E (V (local 'b'))) 114) (E (V (local 'c'))) 114)) "
         "(= (local 'x') (bin (E (V (local 'a'))) (bin (bin (bin (E (V (local 'b'))) (E (V (local 'c'))) 110) (E (V "
         "(local 'd'))) 108) (bin (E (V (local 'e'))) (bin (bin (E (V (local 'f'))) (E (V (local 'g'))) 116) (E (V (local "
         "'h'))) 117) 112) 109) 106))]"},
        {"x = self foo(1) bar();",
         "[(= (local 'x') (E (callv (mcall (callv (mcall (self) (head (fn (lfn 'foo'))) [(E (int 1))])) (head (fn (lfn "
         "'bar'))) []))))]"},
    };
    for (const RuleRow &row : rows)
    {
        SCOPED_TRACE(row.statements);
        EXPECT_EQ(Body(row.statements), row.tree);
    }
}

TEST_F(ScrParser, FileRulesIncludesDefinitionsAndDirectives)
{
    // Developer markers between functions become entries of their own in the definition list, with
    // the functions between them left as siblings; inside a function the same markers build one
    // dev node around the statements.
    ASSERT_TRUE(Parse("#include maps\\mp\\_utility;\n#include common;\n#using_animtree(\"mp\");\n/#\nDbg(A, b) {}\n#/\n"
                      "main() { x = m::f; }\n"));
    EXPECT_EQ(Dump(root),
              "(script [(include 'maps\\mp\\_utility') (include 'common')] [(usinganimtree 'mp') (/#) (def 'dbg' ['a' 'b'] []) "
              "(#/) (def 'main' [] [(= (local 'x') (E (fn (ffn 'm' 'f'))))])])");
    // Two includes and one far function name reserve the file's load list.
    EXPECT_EQ(Scr_ParseFarFunctionCount(), 3);

    // An empty file: both lists hold only their dummy element.
    ASSERT_TRUE(Parse(""));
    EXPECT_EQ(Dump(root), "(script [] [])");
    EXPECT_EQ(Scr_ListCount(root->w[0].list), 0);
    // Reads the raw first element instead of going through Scr_ListFirstItem, to show the dummy
    // that the counting and dumping helpers skip.
    EXPECT_EQ(root->w[1].list->first->value.node->kind, SCR_NODE_NULL);

    // Function names are case-insensitive; a zero byte ends the input.
    ASSERT_TRUE(Parse(std::string("Foo() {}\0 garbage", 17)));
    EXPECT_EQ(Dump(root), "(script [] [(def 'foo' [] [])])");
}

TEST_F(ScrParser, NodesCarryTheRulePositions)
{
    //        0123456789012345678901234567
    ASSERT_TRUE(Parse("f(){x = a.bc + y[2]; g(1);}"));
    const ScrParseNode *def = Scr_ListFirstItem(root->w[1].list)->value.node;
    // The word numbers follow the letters in kKinds: "sLlxxb" puts the two positions of a
    // definition at words 3 and 4.
    EXPECT_EQ(def->w[3].i, 0);  // the name
    EXPECT_EQ(def->w[4].i, 26); // the closing brace
    const ScrListElem *first = Scr_ListFirstItem(def->w[2].list);
    const ScrParseNode *assign = first->value.node;
    EXPECT_EQ(assign->w[2].i, 6); // "="
    EXPECT_EQ(assign->w[3].i, 13); // the value carries the operator's position
    // The value of the assignment is the bin node itself, as operators are not wrapped in E; its
    // position is word 3, behind both operands and the opcode.
    const ScrParseNode *sum = assign->w[1].node;
    EXPECT_EQ(sum->w[3].i, 13);
    const ScrParseNode *field = sum->w[0].node->w[0].node; // E -> V
    EXPECT_EQ(field->w[1].i, 10);                          // a field carries the name after "."
    // Like field above, this stops at the V node, whose word 1 is its position. One level deeper,
    // word 1 of the field node would be the name and word 1 of the element node the index
    // expression.
    const ScrParseNode *element = sum->w[1].node->w[0].node;
    EXPECT_EQ(element->w[1].i, 16); // an element carries "["
    // Word 0 of the call statement is the call, whose words are head, arguments and position.
    const ScrParseNode *call = first->next->value.node->w[0].node;
    EXPECT_EQ(call->w[2].i, 22); // a call carries "("
}

TEST_F(ScrParser, AGameTypeScriptParsesWhole)
{
    // The raw string ends at the first closing parenthesis directly followed by a quote, so the
    // script text must not contain that pair.
    const char *source = R"(#include maps\mp\_utility;
#include maps\mp\gametypes\_hud_util;

main()
{
	if ( getdvar( "mapname" ) == "mp_background" )
		return;
	level.scoreLimit = 100;
	level.teams = [];
	level.teams[ level.teams.size ] = "allies";
	level.onSpawnPlayer = ::onSpawnPlayer;
	level thread onPlayerConnect();
	/#
	setdevdvar( "scr_debug", "0" );
	#/
}

onPlayerConnect()
{
	for ( ;; )
	{
		level waittill( "connected", player );
		player thread onPlayerSpawned();
		player.pers[ "score" ] = 0;
	}
}

onPlayerSpawned() // spawns
{
	self endon( "disconnect" );
	while ( true )
	{
		self waittill( "spawned_player" );
		wait 0.05;
		self.health = self.maxhealth;
		origin = self.origin + ( 0, 0, 64 );
		switch ( self.pers[ "team" ] )
		{
			case "allies":
				self.color = ( 1, 0, 0 );
				break;
			case "axis":
			default:
				self.color = ( 0, 0, 1 );
		}
		if ( isdefined( self.hud ) && !self.hud.alpha || self.kills >= level.scoreLimit )
			continue;
		else if ( self.name != "" )
			self notify( "ready", origin, -1 );
		[[ level.onSpawnPlayer ]]();
		self [[ level.onSpawnPlayer ]]( 1, 2 );
		x = maps\mp\gametypes\_globallogic::getValue( self ) * 2 % 3;
		self.deaths++;
		self.score += 10 << 1;
		waittillframeend;
		self waittillmatch( "anim", "end" );
		anims = %run_forward;
		tree = #animtree;
	}
}
#using_animtree( "multiplayer" );
)";
    ASSERT_TRUE(Parse(source)) << error << EngineEnv_Printed();
    EXPECT_EQ(Scr_ListCount(root->w[0].list), 2);
    // Three functions and the animtree directive at the end share this list. The developer block
    // inside main is part of that function and adds nothing.
    EXPECT_EQ(Scr_ListCount(root->w[1].list), 4);
    // Two includes and the one call through a path to getValue.
    EXPECT_EQ(Scr_ParseFarFunctionCount(), 3);
    const std::string dump = Dump(root);
    // The source writes onPlayerSpawned; names are lower-cased while scanning, so the search text
    // has to be too. It stops after the first statement, leaving the rest of the body unchecked
    // here.
    EXPECT_NE(dump.find("(def 'onplayerspawned' [] [(endon (self) (E (str 'disconnect')))"), std::string::npos) << dump;
    EXPECT_NE(dump.find("(++ (field (self) 'deaths'))"), std::string::npos) << dump;
}

// ---------------------------------------------------------------------------
// Bad sources

struct BadRow
{
    // An owning string, because several rows build their source at run time.
    std::string source;
    const char *message;
    // Counted from 1, unlike the column.
    int line;
    // Null where the reported line is too long to spell out; that check is then skipped.
    const char *sourceLine;
    // Number of blanks printed before the star, so 0 is the first character of the line; -1 skips
    // the check.
    int column;
};

std::string Repeat(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

std::string ManyArguments(int n)
{
    std::string args;
    for (int i = 0; i < n; ++i)
        args += i ? ",0" : "0";
    return "f()\n{\nfoo(" + args + ");\n}\n";
}

TEST_F(ScrParser, BadSourcesReportTheirErrorAtFileAndLine)
{
    // The column marks the token at which parsing could not go on, which may lie behind the actual
    // mistake: in "x = a.sizex;" the name x is still accepted after the size token and the
    // semicolon is reported. In the first row the source has a tab and the expected line a blank,
    // so one character stays one column. In the nesting row the brace that exceeds the bound is
    // number SCR_PARSE_MAX_NESTING + 1, hence column SCR_PARSE_MAX_NESTING. Long chains of ".b" or
    // "+ 1" count as nesting too, although they contain no brackets.
    const BadRow rows[] = {
        {"f()\n{\n\tx = 1 +;\n}\n", "bad syntax", 3, " x = 1 +;", 8},
        {"foo() {", "unexpected end of file found", 1, "foo() {", 6},
        {"f() { x = a.sizex; }", "bad syntax", 1, "f() { x = a.sizex; }", 17},
        {"f() { x = a ? 1 : 2; }", "bad syntax", 1, "f() { x = a ? 1 : 2; }", 12},
        {"f() { a = -b; }", "bad syntax", 1, "f() { a = -b; }", 11},
        {"f() {}\n#include x;\n", "bad syntax", 2, "#include x;", 0},
        {"f()\r\n{\r\n  y = \"open\r\n}\r\n", "bad token '\"'", 3, "  y = \"open", 6},
        {"f() { @ }", "bad token '@'", 1, "f() { @ }", 6},
        {"}", "bad syntax", 1, "}", 0},
        {"f() { if (x) ; }", "bad syntax", 1, "f() { if (x) ; }", 13},
        {"f() { x = a\\b; }", "bad syntax", 1, "f() { x = a\\b; }", 13},
        {"f() { foo(); } g() { a b; }", "bad syntax", 1, "f() { foo(); } g() { a b; }", 24},
        {"f() { x = 1 }", "bad syntax", 1, "f() { x = 1 }", 12},
        {"f() {\n/* never closed", "unexpected end of file found", 2, "/* never closed", 14},
        {"f() { #/ }", "bad syntax", 1, "f() { #/ }", 6},
        {"f() { level.self = 1; x.level = 2; }", "bad syntax", 1, "f() { level.self = 1; x.level = 2; }", 24},
        {"f() { foo() = 1; }", "bad syntax", 1, "f() { foo() = 1; }", 12},
        {"f() { x = \"" + std::string(8192, 'a') + "\"; }", "max string length exceeded", 1, nullptr, 10},
        {"// " + std::string(20000, 'c') + "\nf() {}", "scanner input buffer overflow", 1, nullptr, 0},
        {"//" + std::string(16383, 'c') + "\nf() {}", "scanner input buffer overflow", 1, nullptr, 0},
        // a string literal ends on its line, an escaped line end included
        {"f() { x = \"a\nb\"; }", "bad token '\"'", 1, "f() { x = \"a", 10},
        {"f() { x = \"a\\\nb\"; }", "bad token '\"'", 1, "f() { x = \"a\\", 10},
        // a path names a function only before "::"
        {"f() { self a\\b(); }", "bad syntax", 1, "f() { self a\\b(); }", 14},
        {"f() {\n" + Repeat("{", SCR_PARSE_MAX_NESTING + 1) + Repeat("}", SCR_PARSE_MAX_NESTING + 1) + "}", "bad syntax", 2,
         nullptr, SCR_PARSE_MAX_NESTING},
        {"f() { x = " + Repeat("(", 2000) + "1", "bad syntax", 1, nullptr, -1},
        {"f() {\n" + Repeat("{", 2000), "bad syntax", 2, nullptr, -1},
        {"f() { x = a" + Repeat(".b", 2000) + "; }", "bad syntax", 1, nullptr, -1},
        {"f() { x = 1" + Repeat(" + 1", 2000) + "; }", "bad syntax", 1, nullptr, -1},
        {ManyArguments(256), "parameter count exceeds 256", 3, nullptr, 514},
    };
    for (const BadRow &row : rows)
    {
        // Shortened because some sources run to thousands of characters.
        SCOPED_TRACE(row.source.substr(0, 60));
        ASSERT_FALSE(Parse(row.source));
        const std::string printed = EngineEnv_Printed();
        EXPECT_NE(printed.find("******* script compile error *******"), std::string::npos) << printed;
        EXPECT_NE(printed.find(row.message), std::string::npos) << printed.substr(0, 400);
        EXPECT_NE(printed.find(": (file 'test.gsc', line " + std::to_string(row.line) + ")\n"), std::string::npos)
            << printed.substr(0, 400);
        EXPECT_EQ(EngineEnv_CountOccurrences(printed, "******* script compile error"), 1) << "the first report ends the compile";
        // Position 1, since the message begins with a control byte that
        // CompileErrorWithoutDebugPositionsPrintsTheMessageOnly spells out.
        EXPECT_EQ(error.find("script compile error\n" + std::string(row.message)), 1u) << error.substr(0, 200);
        if (row.sourceLine)
        {
            // A line end on both sides makes this match the whole printed line, not part of a
            // longer one.
            EXPECT_NE(printed.find(std::string("\n") + row.sourceLine + "\n"), std::string::npos) << printed;
        }
        if (row.column >= 0)
        {
            // The line ends around the blanks and the star fix the column exactly; one blank more
            // or less would not match.
            EXPECT_NE(printed.find("\n" + std::string(static_cast<size_t>(row.column), ' ') + "*\n"), std::string::npos)
                << printed.substr(0, 400);
        }
        // The report releases the node arena.
        EXPECT_FALSE(Scr_NodeArenaOpen());
    }
    // 255 arguments are fine.
    EXPECT_TRUE(Parse(ManyArguments(255)));
}

// Each bound of the scanner and the parser holds a source exactly at it, and
// a long flat function does not add up to the nesting bound.
TEST_F(ScrParser, SourcesExactlyAtTheLimitsParse)
{
    // Twice as many statements as the nesting bound allows levels, so this fails if the depth is
    // not given back after each statement.
    std::string flat = "f()\n{\n";
    for (int i = 0; i < 2 * SCR_PARSE_MAX_NESTING; ++i)
        flat += "x = a.b[0] + 1;\n";
    // The counterparts of the failing rows above: the comment line has two slashes plus
    // SCR_SCANNER_BUFFER_SIZE - 2 characters, which fills the buffer exactly, and the braces
    // inside the function reach the nesting bound without passing it.
    const std::string sources[] = {
        "f() { x = \"" + std::string(SCR_MAX_STRING_LITERAL, 'a') + "\"; }",
        "//" + std::string(SCR_SCANNER_BUFFER_SIZE - 2, 'c') + "\nf() {}",
        "f() {\n" + Repeat("{", SCR_PARSE_MAX_NESTING) + Repeat("}", SCR_PARSE_MAX_NESTING) + "}",
        flat + "}\n",
    };
    for (const std::string &source : sources)
    {
        SCOPED_TRACE(source.substr(0, 60));
        EXPECT_TRUE(Parse(source)) << EngineEnv_Printed().substr(0, 400);
    }
}

TEST_F(ScrParser, CompileErrorWithoutDebugPositionsPrintsTheMessageOnly)
{
    // Set before Parse, which hands it to the developer flags just ahead of parsing.
    debug = false;
    ASSERT_FALSE(Parse("f() { x = ; }"));
    const std::string printed = EngineEnv_Printed();
    EXPECT_NE(printed.find("bad syntax\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("(file '"), std::string::npos);
    // An empty line stands after the message. The hex escape ends at the s; a following letter
    // from a to f would be read as part of it.
    EXPECT_EQ(error, "\x15script compile error\nbad syntax\n\n(see console for details)\n");
}

TEST_F(ScrParser, CompileErrorInANotifyComparisonOnlyBecomesPending)
{
    // With this on, the parser returns after an error instead of unwinding, so Parse fails through
    // its result value and error stays empty.
    Scr_SetNoJump(true);
    EXPECT_FALSE(Parse("f() { x = ; }"));
    // A later error does not replace the first one.
    EXPECT_FALSE(Parse("f() { @ }"));
    // Switched back before the checks, because a failing ASSERT leaves the test at once and would
    // skip it.
    Scr_SetNoJump(false);
    EXPECT_TRUE(error.empty()) << error;
    ASSERT_NE(Scr_PendingError(), nullptr);
    EXPECT_STREQ(Scr_PendingError(), "bad syntax");
    // Clears the pending error so that it does not outlast this test and hide the first error of a
    // later one.
    Scr_ClearPendingError();
}

} // namespace
