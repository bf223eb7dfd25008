// The text tokenizer: modes, line counts, UngetToken, the comma-separated
// fields, brace skipping, comment stripping, sessions and their error texts.
#include "universal/com_parse.h"

#include "universal/com_error.h"
#include "universal/com_print.h"
#include "universal/threads.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

std::string g_printed;
std::vector<int> g_printChannels;

void Capture(PrintDestination destination, int channel, const char *text)
{
    if (destination == PRINT_DEST_SYSTEM_CONSOLE)
    {
        g_printed += text;
        g_printChannels.push_back(channel);
    }
}

class ComParse : public testing::Test
{
protected:
    void SetUp() override
    {
        Sys_InitMainThread();
        g_printed.clear();
        g_printChannels.clear();
        Com_SetPrintTap(Capture);
    }
    void TearDown() override
    {
        Com_SetPrintTap(nullptr);
        Com_ResetParseSessions();
        // The errors raised here are never recovered (there is no game to
        // drop); the next test starts with none in progress.
        Com_ResetErrorStateForTests();
    }

    // Every token of text with its line, read with Com_ReadToken.
    static std::vector<std::pair<std::string, int>> Tokens(const char *text)
    {
        std::vector<std::pair<std::string, int>> out;
        const char *p = text;
        for (;;)
        {
            const char *token = Com_ReadToken(&p);
            if (!p)
                break;
            out.emplace_back(token, Com_ParseLineNumber());
        }
        return out;
    }
};

using Tok = std::vector<std::pair<std::string, int>>;

TEST_F(ComParse, SpaceDelimitedTokensAndLines)
{
    Com_BeginParseSession("test");
    const char *p = "a  b\nc";
    EXPECT_STREQ(Com_ReadToken(&p), "a");
    EXPECT_STREQ(Com_ReadTokenOnLine(&p), "b");
    EXPECT_EQ(Com_ParseLineNumber(), 1);
    EXPECT_STREQ(Com_ReadTokenOnLine(&p), "");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, '\n');
    EXPECT_STREQ(Com_ReadToken(&p), "c");
    EXPECT_EQ(Com_ParseLineNumber(), 2);
    EXPECT_STREQ(Com_ReadToken(&p), "");
    EXPECT_EQ(p, nullptr);
    EXPECT_STREQ(Com_ReadToken(&p), "");

    Com_EndParseSession();

    // Comments are skipped and their newlines counted; runs keep punctuation.
    Com_BeginParseSession("test2");
    EXPECT_EQ(Tokens("x+=1 // rest\n/* a\nb */ y;"), (Tok{{"x+=1", 1}, {"y;", 3}}));
    Com_EndParseSession();
}

TEST_F(ComParse, CStyleTokensWithAndWithoutSignedNumbers)
{
    Com_BeginParseSession("c");
    Com_ParseSetCStyleTokens();
    EXPECT_EQ(Tokens("x+=-3.5e+2;"), (Tok{{"x", 1}, {"+=", 1}, {"-", 1}, {"3.5e+2", 1}, {";", 1}}));
    Com_ParseSetSignedNumbers();
    EXPECT_EQ(Tokens("x+=-3.5e+2;"), (Tok{{"x", 1}, {"+=", 1}, {"-3.5e+2", 1}, {";", 1}}));
    EXPECT_EQ(Tokens("a_1 /b .5 1e a!=b ||"),
              (Tok{{"a_1", 1}, {"/b", 1}, {".5", 1}, {"1", 1}, {"e", 1}, {"a", 1}, {"!=", 1}, {"b", 1}, {"||", 1}}));
    Com_EndParseSession();
}

TEST_F(ComParse, QuotedStrings)
{
    Com_BeginParseSession("q");
    const char *text = "\"a\\\"b\" \"line\nbreak\" \"open";
    const char *p = text;

    // Over-long tokens are cut to fit their buffer, quoted or not.
    const std::string longQuoted = "\"" + std::string(5000, 'z') + "\" next";
    const std::string longWord = std::string(5000, 'w') + " next";
    for (const std::string &longText : {longQuoted, longWord})
    {
        p = longText.c_str();
        EXPECT_EQ(Com_ReadToken(&p), std::string(MAX_TOKEN_CHARS - 1, longText[1]));
        EXPECT_STREQ(Com_ReadToken(&p), "next");
    }

    p = "\"a\\\\b\"";
    EXPECT_STREQ(Com_ReadToken(&p), "a\\b"); // a doubled backslash is one
    p = text;
    EXPECT_STREQ(Com_ReadToken(&p), "a\"b");
    EXPECT_STREQ(Com_ReadToken(&p), "line\nbreak");
    EXPECT_EQ(Com_ParseLineNumber(), 2);
    EXPECT_STREQ(Com_ReadToken(&p), "open");
    Com_ParseSetKeepQuotes();
    p = text;
    EXPECT_STREQ(Com_ReadToken(&p), "\"a\"b\"");
    Com_EndParseSession();
}

TEST_F(ComParse, UngetTokenRestoresTokenAndLine)
{
    Com_BeginParseSession("u");
    const char *p = "one\ntwo three";
    Com_ReadToken(&p);
    EXPECT_STREQ(Com_ReadToken(&p), "two");
    EXPECT_EQ(Com_ParseLineNumber(), 2);
    UngetToken();
    EXPECT_STREQ(Com_ReadToken(&p), "two");
    EXPECT_EQ(Com_ParseLineNumber(), 2);
    EXPECT_STREQ(Com_ReadToken(&p), "three");

    // C-style: the token given back is the token read again, even on a read
    // that stays on its line after the token crossed one.
    Com_BeginParseSession("c");
    Com_ParseSetCStyleTokens();
    p = "a\nb";
    Com_ReadToken(&p);
    EXPECT_STREQ(Com_ReadToken(&p), "b");
    UngetToken();
    EXPECT_STREQ(Com_ReadTokenOnLine(&p), "b");
    Com_EndParseSession();

    UngetToken();
    EXPECT_FALSE(Com_Guarded([] { UngetToken(); }));
    EXPECT_STREQ(Com_ErrorMessage(), "File u, line 2: UngetToken called twice");
}

TEST_F(ComParse, CommaSeparatedFields)
{
    Com_BeginParseSession("csv");
    Com_ParseSetCommaSeparated();
    const char *p = "a,\"b,\"\"c\"\"\",,d\r\ne";
    EXPECT_STREQ(Com_ReadTokenOnLine(&p), "a");
    EXPECT_STREQ(Com_ReadTokenOnLine(&p), "b,\"c\"");
    EXPECT_STREQ(Com_ReadTokenOnLine(&p), "");
    EXPECT_STREQ(Com_ReadTokenOnLine(&p), "d");
    EXPECT_STREQ(Com_ReadTokenOnLine(&p), ""); // the line break stops the line
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(Com_ReadToken(&p), "e");
    EXPECT_EQ(Com_ParseLineNumber(), 2);
    EXPECT_STREQ(Com_ReadToken(&p), "");
    EXPECT_EQ(p, nullptr);

    // Long fields are cut to fit the token, quoted or not.
    for (const std::string &field : {std::string(5000, 'f'), "\"" + std::string(5000, 'q') + "\""})
    {
        const std::string line = field + ",next";
        p = line.c_str();
        EXPECT_EQ(Com_ReadTokenOnLine(&p), std::string(MAX_TOKEN_CHARS - 1, field[1]));
        EXPECT_STREQ(Com_ReadTokenOnLine(&p), "next");
    }
    Com_EndParseSession();
}

TEST_F(ComParse, MatchTokenBracesVectorsAndComments)
{
    Com_BeginParseSession("m");
    Com_ParseSetCStyleTokens();
    Com_ParseSetSignedNumbers();
    const char *p = "( 1 2.5 -3 ) { a { b } c } tail";
    float v[3];
    Com_ParseVec3InParens(&p, v);
    EXPECT_FLOAT_EQ(v[0], 1.0f);
    EXPECT_FLOAT_EQ(v[1], 2.5f);
    EXPECT_FLOAT_EQ(v[2], -3.0f);
    EXPECT_TRUE(MatchToken(&p, "{", false));
    // The "{" met at depth 1 is not counted: the first "}" ends the block.
    EXPECT_TRUE(Com_SkipBraceBlock(&p, 1));
    EXPECT_STREQ(Com_ReadToken(&p), "c");

    p = "x";
    EXPECT_FALSE(MatchToken(&p, "y", true));
    EXPECT_NE(g_printed.find("File m, line 1: MatchToken: got 'x', expected 'y'"), std::string::npos);

    char text[] = "a // one\nb /* two\nthree */ c";
    const int length = Com_StripComments(text);
    EXPECT_STREQ(text, "a \nb \n c");
    EXPECT_EQ(length, static_cast<int>(strlen(text)));

    p = "rest of line\nnext";
    Com_SkipToLineEnd(&p);
    EXPECT_STREQ(p, "next");

    // Last: the error stays in progress until the fixture forgets it.
    p = "x";
    EXPECT_FALSE(Com_Guarded([&] { MatchToken(&p, "(", false); }));
    EXPECT_STREQ(Com_ErrorMessage(), "File m, line 2: MatchToken: got 'x', expected '('");
}

TEST_F(ComParse, SessionsNestAndOverflowIsFatal)
{
    for (int i = 0; i < PARSE_SESSION_SLOTS - 1; i++)
        Com_BeginParseSession(("file" + std::to_string(i)).c_str());
    EXPECT_EQ(Com_ParseSessionDepth(), 15);
    EXPECT_FALSE(Com_Guarded([] { Com_BeginParseSession("one too many"); }));
    EXPECT_STREQ(Com_ErrorMessage(), "Com_BeginParseSession: session overflow trying to parse one too many");
    EXPECT_NE(g_printed.find("Already parsing:"), std::string::npos);
    EXPECT_NE(g_printed.find("15. file14"), std::string::npos);
}

TEST_F(ComParse, EndWithoutSessionIsFatal)
{
    EXPECT_FALSE(Com_Guarded([] { Com_EndParseSession(); }));
    EXPECT_STREQ(Com_ErrorMessage(), "Com_EndParseSession: session underflow");
}

TEST_F(ComParse, ThreadsHaveTheirOwnSessions)
{
    Com_BeginParseSession("main");
    Com_ParseSetCStyleTokens();
    std::string seen;
    std::thread([&] {
        Com_BeginParseSession("other");
        const char *p = "a+b";
        seen = Com_ReadToken(&p); // space-delimited: the thread's own session
        Com_EndParseSession();
    }).join();
    EXPECT_EQ(seen, "a+b");
    const char *p = "a+b";
    EXPECT_STREQ(Com_ReadToken(&p), "a");
    Com_EndParseSession();
}

// Comments and quotes that never close end the text: no read past the
// terminator, the newlines inside still count, and a read that must stay on
// its line stops at a newline hidden in a comment without moving.
TEST_F(ComParse, UnclosedCommentsAndQuotesEndTheText)
{
    const struct
    {
        const char *text;
        bool cStyle;
        Tok tokens;
        int lastLine;
    } cases[] = {
        {"a /* never\nclosed\n", false, {{"a", 1}}, 3},
        {"a /* never\nclosed\n", true, {{"a", 1}}, 3},
        {"a /", false, {{"a", 1}, {"/", 1}}, 1},
        {"a /*/ b", true, {{"a", 1}}, 1}, // "/*/" does not close itself
        {"a // to the end", true, {{"a", 1}}, 1},
        {"x \"open\nquote", false, {{"x", 1}, {"open\nquote", 2}}, 2},
        {"x \"ends in a backslash\\", true, {{"x", 1}, {"ends in a backslash\\", 1}}, 1},
        {"\"\"", false, {{"", 1}}, 1}, // an empty quoted token is a token
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.text);
        Com_BeginParseSession("unclosed");
        if (c.cStyle)
            Com_ParseSetCStyleTokens();
        EXPECT_EQ(Tokens(c.text), c.tokens);
        EXPECT_EQ(Com_ParseLineNumber(), c.lastLine);
        Com_EndParseSession();
    }

    for (const char *text : {"a /* one\ntwo */ b", "a // note\nb", "a\n"})
    {
        SCOPED_TRACE(text);
        Com_BeginParseSession("online");
        const char *p = text;
        Com_ReadToken(&p);
        const char *before = p;
        EXPECT_STREQ(Com_ReadTokenOnLine(&p), "");
        EXPECT_EQ(p, before);
        EXPECT_EQ(Com_ParseLineNumber(), 1);
        const char *next = Com_ReadToken(&p);
        EXPECT_STREQ(next, p ? "b" : "");
        if (p) {
            EXPECT_EQ(Com_ParseLineNumber(), 2);
        }
        Com_EndParseSession();
    }

    char stripped[] = "keep /* lost\nto the end";
    EXPECT_EQ(Com_StripComments(stripped), 6);
    EXPECT_STREQ(stripped, "keep \n");
}

// Over-long C-style tokens of every kind are cut to the token's size and the
// reader goes on after the whole token; quotes kept with their text count.
TEST_F(ComParse, LongTokensAreCutInEveryMode)
{
    const std::string digits(3000, '7');
    const struct
    {
        std::string text;
        std::string token;
    } cases[] = {
        {std::string(3000, 'n') + " next", std::string(MAX_TOKEN_CHARS - 1, 'n')},
        {digits + " next", std::string(MAX_TOKEN_CHARS - 1, '7')},
        {"-" + digits + " next", "-" + std::string(MAX_TOKEN_CHARS - 2, '7')},
        {"1e" + digits + " next", "1e" + std::string(MAX_TOKEN_CHARS - 3, '7')},
        {"_" + digits + " next", "_" + std::string(MAX_TOKEN_CHARS - 2, '7')},
    };
    Com_BeginParseSession("long");
    Com_ParseSetCStyleTokens();
    Com_ParseSetSignedNumbers();
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.text.substr(0, 8));
        const char *p = c.text.c_str();
        EXPECT_EQ(Com_ReadToken(&p), c.token);
        EXPECT_STREQ(Com_ReadToken(&p), "next");
    }

    // With its quotes kept a long quoted token loses the closing one.
    Com_ParseSetKeepQuotes();
    const std::string quoted = "\"" + std::string(3000, 'q') + "\" next";
    const char *p = quoted.c_str();
    EXPECT_EQ(Com_ReadToken(&p), "\"" + std::string(MAX_TOKEN_CHARS - 2, 'q'));
    EXPECT_STREQ(Com_ReadToken(&p), "next");
    const std::string fits = "\"" + std::string(MAX_TOKEN_CHARS - 3, 'q') + "\"";
    p = fits.c_str();
    EXPECT_EQ(Com_ReadToken(&p), fits);
    Com_EndParseSession();
}

// Reports name the file and line with the session's prefix; outside any
// session only the text is reported.
TEST_F(ComParse, ReportsCarryPrefixFileAndLine)
{
    Com_BeginParseSession("menus/main.menu");
    Com_ParseSetWarningPrefix("WARN ");
    Com_ParseSetErrorPrefix("ERR ");
    const char *p = "a\nb";
    Com_ReadToken(&p);
    Com_ReadToken(&p);
    Com_ParseWarning("odd %s", "thing");
    EXPECT_EQ(g_printed, "WARN File menus/main.menu, line 2: odd thing");
    EXPECT_EQ(g_printChannels, std::vector<int>{CON_CHANNEL_PARSERSCRIPT});
    EXPECT_FALSE(Com_Guarded([] { Com_ParseError("bad %i", 7); }));
    EXPECT_STREQ(Com_ErrorMessage(), "ERR File menus/main.menu, line 2: bad 7");
    EXPECT_EQ(Com_ErrorStoredKind(), ERR_DROP);
    Com_ResetErrorStateForTests();
    Com_ResetParseSessions();

    g_printed.clear();
    Com_ParseWarning("bare");
    EXPECT_EQ(g_printed, "bare");
    EXPECT_FALSE(Com_Guarded([] { Com_ParseError("bare error"); }));
    EXPECT_STREQ(Com_ErrorMessage(), "bare error");
}

// The position of the current token follows UngetToken back to the token
// before; brace skipping stops at the end of a text that never closes.
TEST_F(ComParse, PositionsAndBraceBlocks)
{
    Com_BeginParseSession("pos");
    const char *text = "first second";
    const char *p = text;
    Com_ReadToken(&p);
    EXPECT_EQ(Com_ParsePosition(), text);
    Com_ReadToken(&p);
    EXPECT_EQ(Com_ParsePosition(), text + 6);
    UngetToken();
    EXPECT_EQ(Com_ParsePosition(), text);
    EXPECT_STREQ(Com_ReadToken(&p), "second");
    EXPECT_EQ(Com_ParsePosition(), text + 6);

    const struct
    {
        const char *text;
        int depth;
        bool nested;
        const char *after; // the next token, or null at the end of the text
    } blocks[] = {
        {"a } b", 1, false, "b"},
        {"{ } } } c", 2, false, "c"},      // counted at depth 2: three closes end it
        {"{ x } y", 1, true, "y"},         // not counted at depth 1: the first close ends it
        {"a { b", 1, true, nullptr},       // never closed: stops at the end
        {"", 3, false, nullptr},
        {"\"}\" } z", 1, false, "}"},       // a quoted brace is a brace token too
    };
    for (const auto &b : blocks)
    {
        SCOPED_TRACE(b.text);
        p = b.text;
        EXPECT_EQ(Com_SkipBraceBlock(&p, b.depth), b.nested);
        const char *after = Com_ReadToken(&p);
        if (b.after)
            EXPECT_STREQ(after, b.after);
        else
            EXPECT_EQ(p, nullptr);
    }
    Com_EndParseSession();
}

} // namespace
