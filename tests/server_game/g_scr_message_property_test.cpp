// The message assembler against a small model of its rules, on random piece
// lists (localized references, plain texts with marker bytes and quotes,
// numbers, players and a non-player) and random maximum lengths: the same
// bytes or the same error, the result shorter than the maximum, and marker
// bytes only where a piece starts.
#include "server_game/g_scr_common.h"

#include "tests/server_game/g_scr_fixture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

namespace
{
// Random piece lists go through a script call into the real assembler and, separately, through
// Model, and the two outcomes are compared. Each trial fills g_pieces and g_maxLength, then runs a
// script whose arg calls push those pieces as arguments of build, and Build leaves the text in
// g_built. The globals carry the data because script functions take no C++ arguments, so they must
// be set before Run.
enum PieceKind
{
    PIECE_LOCALIZED,
    PIECE_PLAIN,
    PIECE_INT,
    PIECE_PLAYER,
    PIECE_WORLD,
};

// text is used by the localized and plain kinds and number by the integer kind; the player and
// world kinds need neither.
struct Piece
{
    PieceKind kind;
    std::string text;
    int number;
};

std::vector<Piece> g_pieces;
int g_maxLength;
std::string g_built;

void PushArg()
{
    // The script passes only an index, so the same compiled calls serve every random list.
    const Piece &piece = g_pieces[static_cast<size_t>(Scr_ReadParamInt(0))];
    switch (piece.kind)
    {
    case PIECE_LOCALIZED:
        Scr_PushResultLocString(piece.text.c_str());
        break;
    case PIECE_PLAIN:
        Scr_PushResultString(piece.text.c_str());
        break;
    case PIECE_INT:
        Scr_PushResultInt(piece.number);
        break;
    case PIECE_PLAYER:
        Scr_PushResultObject(Scr_EntityObjectId(SCR_CLASS_ENTITY, 0));
        break;
    case PIECE_WORLD:
        Scr_PushResultObject(Scr_EntityObjectId(SCR_CLASS_ENTITY, ENTITYNUM_WORLD));
        break;
    }
}

void Build()
{
    // The nonzero fill means that the terminator assign stops at was written by the assembler, not
    // left over from a cleared buffer.
    std::vector<char> buffer(static_cast<size_t>(g_maxLength) + 16, '\x7f');
    // The last argument is given as an inclusive index, hence the count less one.
    Scr_ConstructMessageString(0, Scr_ParamCount() - 1, SCR_MESSAGE_GAME, buffer.data(), g_maxLength);
    g_built.assign(buffer.data());
}

bool IsMarker(char c)
{
    return c == 0x14 || c == 0x15 || c == 0x16;
}

// The rules, written out once more: the expected bytes, or the error.
std::string Model(const std::vector<Piece> &pieces, int maxLength, const std::string &playerName, std::string *error)
{
    std::string out;
    auto fits = [&](size_t length) {
        // The extra 1 is the marker byte, counted even for a first localized piece that gets none.
        // With a maximum of 10 and nothing written yet, 8 characters fit and 9 do not.
        if (out.size() + length + 1 < static_cast<size_t>(maxLength))
            return true;
        *error = "Game Message is too long. Max length is " + std::to_string(maxLength) + "\n";
        return false;
    };
    auto copy = [&](const std::string &text) {
        for (char c : text)
            out += IsMarker(c) ? '.' : (c == '"' ? '\'' : c);
    };
    for (const Piece &piece : pieces)
    {
        std::string text;
        switch (piece.kind)
        {
        case PIECE_LOCALIZED:
            // A one-character reference skips this check, so a lone marker byte passes and is
            // copied as a dot.
            if (piece.text.size() > 1)
                for (char c : piece.text)
                    if (!isalnum(static_cast<unsigned char>(c)) && c != '_')
                    {
                        *error = "Illegal localized string reference: " + piece.text +
                                 " must contain only alpha-numeric characters and underscores";
                        return "";
                    }
            if (!fits(piece.text.size()))
                return "";
            // A leading localized piece carries no marker, unlike the other kinds, which are
            // marked even in first place.
            if (!out.empty())
                out += '\x14';
            copy(piece.text);
            continue;
        case PIECE_WORLD:
            *error = "Entity is not a player";
            return "";
        case PIECE_PLAYER:
            text = playerName + "^7";
            if (!fits(text.size()))
                return "";
            out += '\x15';
            copy(text);
            continue;
        case PIECE_INT:
            text = std::to_string(piece.number);
            break;
        case PIECE_PLAIN:
            text = piece.text;
            break;
        }
        for (char c : text)
        {
            if (IsMarker(c))
            {
                *error = "bad escape character (" + std::to_string(static_cast<int>(c)) + ") present in string";
                return "";
            }
            // Only the bytes before the first letter can raise the error. A 0x14 after a digit is
            // refused, while one after a letter is turned into a dot by copy.
            if (isalpha(static_cast<unsigned char>(c)))
                break;
        }
        // Runs for an empty text too, which adds nothing but still fails once the message has
        // reached maxLength - 1 bytes.
        if (!fits(text.size()))
            return "";
        if (!text.empty())
        {
            out += '\x15';
            copy(text);
        }
    }
    return out;
}

using ScrMessageProperty = GameScriptTest;

TEST_F(ScrMessageProperty, AssemblerMatchesTheModel)
{
    constexpr int MAX_PIECES = 6;
    AddFunction("arg", PushArg);
    AddFunction("build", Build);
    // Case k builds a message from pieces 0 .. k - 1.
    std::vector<std::string> bodies;
    for (int k = 1; k <= MAX_PIECES; ++k)
    {
        std::string call = "build(";
        for (int i = 0; i < k; ++i)
            call += (i ? ", arg(" : "arg(") + std::to_string(i) + ")";
        bodies.push_back(call + ");");
    }
    std::vector<ScrCallCase> cases;
    // The cases keep pointers into the strings of bodies, so bodies must be complete before this
    // loop and outlive the cases.
    for (const std::string &body : bodies)
        cases.push_back({body.c_str(), "", ""});
    ASSERT_EQ(Start(cases), "");
    AddPlayer(0, "Ann");
    // Read back from the client, so the model uses the name as it is stored; client 0 matches the
    // entity PushArg pushes.
    const std::string playerName = g_clients[0].sess.cs.name;

    // The fixed seed repeats the same trials in every run, so a reported trial number can be
    // reproduced.
    std::mt19937 random(1234);
    const std::string alphabet = std::string("abZ09_ -.\"'^;\\") + '\x14' + '\x15' + '\x16' + '\x01';
    auto randomText = [&](int longest, const std::string &letters) {
        std::string text;
        const int length = static_cast<int>(random() % static_cast<unsigned>(longest + 1));
        for (int i = 0; i < length; ++i)
            text += letters[random() % letters.size()];
        return text;
    };
    int errors = 0;
    for (int trial = 0; trial < 3000; ++trial)
    {
        const int count = 1 + static_cast<int>(random() % MAX_PIECES);
        g_pieces.clear();
        for (int i = 0; i < count; ++i)
        {
            Piece piece{static_cast<PieceKind>(random() % 5), "", static_cast<int>(random() % 2001) - 1000};
            // Keeps one world draw in four, since each one ends its message with an error and
            // would hide the pieces after it.
            if (piece.kind == PIECE_WORLD && random() % 4)
                piece.kind = PIECE_PLAIN;
            // One piece in eight may reach 400 characters, so that lists also overrun the maximum,
            // which lies between 2 and 1101.
            const int longest = random() % 8 == 0 ? 400 : 12;
            if (piece.kind == PIECE_LOCALIZED)
                piece.text = random() % 6 ? randomText(longest, "ABZ_09") : randomText(longest, alphabet);
            else if (piece.kind == PIECE_PLAIN)
                piece.text = randomText(longest, alphabet);
            g_pieces.push_back(piece);
        }
        g_maxLength = 2 + static_cast<int>(random() % 1100);
        g_built.clear();
        std::string error;
        // Cases count from 0, so case count - 1 is the call with count pieces.
        Run(static_cast<size_t>(count - 1), &error);
        std::string expectedError;
        const std::string expected = Model(g_pieces, g_maxLength, playerName, &expectedError);
        ASSERT_EQ(error, expectedError) << "trial " << trial;
        errors += !error.empty();
        if (!error.empty())
            continue;
        ASSERT_EQ(g_built, expected) << "trial " << trial;
        ASSERT_LT(g_built.size(), static_cast<size_t>(g_maxLength));
        ASSERT_EQ(g_built.find('\x16'), std::string::npos);
        ASSERT_EQ(g_built.find('"'), std::string::npos) << "quotes travel as apostrophes";
    }
    // Both bounds guard the generator: a change that made nearly all trials fail, or nearly none,
    // would leave one side of the comparison barely tested.
    EXPECT_GT(errors, 100) << "the lists reach every error";
    EXPECT_LT(errors, 2900) << "and many messages are built";
}
} // namespace
