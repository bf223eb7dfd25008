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

void Capture(PrintDestination destination, int, const char *text)
{
    if (destination == PRINT_DEST_SYSTEM_CONSOLE)
        g_printed += text;
}

class ComParse : public testing::Test
{
protected:
    void SetUp() override
    {
        Sys_InitMainThread();
        g_printed.clear();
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

} // namespace
