// Script strings: interning and lookup, chains of one bucket, lower-case forms,
// user bits, the hash rule for long texts, the error texts, and interning from
// several threads at once.
#include "script/scr_string.h"

#include "script/scr_canonical.h"
#include "script/scr_memorytree.h"
#include "universal/com_error.h"
#include "win32/sys_critsect.h"
#include "tests/support/scr_print_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace
{
class ScrString : public ::testing::Test
{
protected:
    void SetUp() override { Scr_InitStrings(); }
    // The errors raised here are never recovered (there is no game to drop):
    // the next test starts with none in progress.
    void TearDown() override { Com_ResetErrorStateForTests(); }
};

ScrStringId Intern(const std::string &text, int userBits = 0)
{
    return Scr_InternString(text.c_str(), userBits, static_cast<int>(text.size()) + 1);
}

ScrStringId Find(const std::string &text)
{
    return Scr_FindStringId(text.c_str(), static_cast<int>(text.size()) + 1);
}

int Hash(const std::string &text)
{
    return Scr_StringHash(text.c_str(), static_cast<int>(text.size()) + 1);
}

// Short texts "k0", "k1", ... in order, with their hashes, to pick collisions from.
std::string FindTextWithHash(int bucket, int start = 0, std::string *skip = nullptr)
{
    for (int i = start;; ++i)
    {
        std::string text = "k" + std::to_string(i);
        if (Hash(text) == bucket && (!skip || text != *skip))
            return text;
    }
}

// Each test raises at most one error, which the fixture forgets afterwards.
void ExpectDropError(const std::function<void()> &fn, const char *message)
{
    EXPECT_FALSE(Com_Guarded(fn));
    EXPECT_STREQ(Com_ErrorMessage(), message);
}

void ExpectPoolAsSetUp()
{
    for (int bucket = 0; bucket < 16; ++bucket)
        EXPECT_EQ(MT_CountFreeBlocks(bucket), 1) << "bucket " << bucket;
    EXPECT_EQ(MT_CountFreeBlocks(16), 0);
}
} // namespace

TEST_F(ScrString, SameTextSharesOneIdAndIsFreedAtZero)
{
    const ScrStringId a = Intern("tag_flash");
    const ScrStringId b = Intern("tag_flash");
    EXPECT_NE(a, 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(Scr_StringRefCount(a), 2);
    EXPECT_STREQ(Scr_StringText(a), "tag_flash");
    EXPECT_EQ(Scr_StringLength(a), 9);
    EXPECT_EQ(Find("tag_flash"), a);
    EXPECT_EQ(Find("TAG_FLASH"), 0);
    Scr_ReleaseString(a);
    EXPECT_EQ(Find("tag_flash"), a);
    Scr_ReleaseString(a);
    EXPECT_EQ(Find("tag_flash"), 0);
    EXPECT_EQ(Scr_StringCount(), 0);
    ExpectPoolAsSetUp();
}

TEST_F(ScrString, ByteStringsWithZerosAreDistinct)
{
    const char first[] = {'a', 0, 'b', 0};
    const char second[] = {'a', 0, 'c', 0};
    const ScrStringId a = Scr_InternString(first, 0, 4);
    const ScrStringId b = Scr_InternString(second, 0, 4);
    EXPECT_NE(a, b);
    EXPECT_EQ(Scr_FindStringId(first, 4), a);
    EXPECT_EQ(Scr_FindStringId(second, 4), b);
    EXPECT_EQ(Scr_FindStringId("a", 2), 0);
}

TEST_F(ScrString, UserBitsHoldOneReferenceEach)
{
    const ScrStringId id = Intern("velocity", SCR_STRING_USER_SCRIPT);
    EXPECT_EQ(Intern("velocity", SCR_STRING_USER_SCRIPT), id);
    EXPECT_EQ(Scr_StringRefCount(id), 1);
    EXPECT_EQ(Scr_StringUserBits(id), SCR_STRING_USER_SCRIPT);

    Scr_AddStringUser(SCR_STRING_USER_LOADING, id);
    Scr_AddStringUser(SCR_STRING_USER_LOADING, id);
    EXPECT_EQ(Scr_StringRefCount(id), 2);
    Intern("velocity"); // a plain reference besides the users
    EXPECT_EQ(Scr_StringRefCount(id), 3);

    Scr_ReleaseUserStrings(SCR_STRING_USER_SCRIPT);
    EXPECT_EQ(Scr_StringRefCount(id), 2);
    EXPECT_EQ(Scr_StringUserBits(id), SCR_STRING_USER_LOADING);
    Scr_ReleaseUserStrings(SCR_STRING_USER_LOADING);
    EXPECT_EQ(Scr_StringRefCount(id), 1);
    EXPECT_EQ(Scr_StringUserBits(id), 0);
    EXPECT_EQ(Find("velocity"), id);
    Scr_ReleaseString(id);
    EXPECT_EQ(Find("velocity"), 0);
}

// A canonical id is kept by string id: the loading pass holds the text, so
// the id cannot pass to another text interned later in the pass.
TEST_F(ScrString, CanonicalIdsHoldTheirTextsForThePass)
{
    Scr_ClearCanonicalNames();
    const uint16_t id = Scr_CanonicalNameIdOfText("velocity");
    EXPECT_NE(id, 0);
    const ScrStringId text = Find("velocity");
    ASSERT_NE(text, 0);
    EXPECT_EQ(Scr_StringUserBits(text), SCR_STRING_USER_LOADING);
    EXPECT_EQ(Scr_CanonicalNameIdOfText("velocity"), id);
    EXPECT_NE(Scr_CanonicalNameIdOfText("origin"), id);
    Scr_ReleaseUserStrings(SCR_STRING_USER_LOADING);
    EXPECT_EQ(Find("velocity"), 0);
    // A text someone already holds keeps that holder's reference.
    const ScrStringId held = Intern("angles");
    EXPECT_NE(Scr_CanonicalNameIdOfText("angles"), 0);
    Scr_ReleaseUserStrings(SCR_STRING_USER_LOADING);
    EXPECT_EQ(Find("angles"), held);
    EXPECT_EQ(Scr_StringRefCount(held), 1);
    Scr_ReleaseString(held);
    EXPECT_EQ(Find("angles"), 0);
    Scr_ClearCanonicalNames();
}

TEST_F(ScrString, ReleaseUserStringsFreesWholeChains)
{
    // Two texts of one bucket plus one elsewhere, all held by the loading pass.
    const std::string first = "k0";
    const std::string second = FindTextWithHash(Hash(first), 1);
    Intern(first, SCR_STRING_USER_LOADING);
    Intern(second, SCR_STRING_USER_LOADING);
    Intern("other", SCR_STRING_USER_LOADING);
    const ScrStringId kept = Intern("kept", SCR_STRING_USER_SCRIPT);
    Scr_ReleaseUserStrings(SCR_STRING_USER_LOADING);
    EXPECT_EQ(Find(first), 0);
    EXPECT_EQ(Find(second), 0);
    EXPECT_EQ(Find("other"), 0);
    EXPECT_EQ(Find("kept"), kept);
    EXPECT_EQ(Scr_StringCount(), 1);
}

TEST_F(ScrString, AssetUsersShiftToThePruneBit)
{
    const ScrStringId stillUsed = Intern("xmodel_a", SCR_STRING_USER_ASSETS);
    const ScrStringId unused = Intern("xmodel_b", SCR_STRING_USER_ASSETS);
    const ScrStringId script = Intern("xmodel_c", SCR_STRING_USER_SCRIPT);
    Scr_ShiftUserStrings();
    EXPECT_EQ(Scr_StringUserBits(stillUsed), SCR_STRING_USER_ASSETS_PRUNE);
    EXPECT_EQ(Scr_StringRefCount(stillUsed), 1);
    EXPECT_EQ(Scr_StringUserBits(script), SCR_STRING_USER_SCRIPT);
    // Re-marking after the shift, then the prune, keeps what is still used.
    Scr_AddStringUser(SCR_STRING_USER_ASSETS, stillUsed);
    EXPECT_EQ(Scr_StringRefCount(stillUsed), 2);
    Scr_ReleaseUserStrings(SCR_STRING_USER_ASSETS_PRUNE);
    EXPECT_EQ(Find("xmodel_a"), stillUsed);
    EXPECT_EQ(Scr_StringRefCount(stillUsed), 1);
    EXPECT_EQ(Scr_StringUserBits(stillUsed), SCR_STRING_USER_ASSETS);
    EXPECT_EQ(Find("xmodel_b"), 0);
    EXPECT_NE(unused, 0);
    EXPECT_EQ(Find("xmodel_c"), script);
}

TEST_F(ScrString, CollidingTextsShareABucketChain)
{
    const std::string earlier = "k0";
    const int bucket = Hash(earlier);
    const std::string later = FindTextWithHash(bucket, 1);
    const ScrStringId a = Intern(earlier);
    const ScrStringId b = Intern(later);
    EXPECT_EQ(Scr_StringAtHome(bucket), b) << "the newest string sits at home";
    EXPECT_EQ(Find(later), b);
    EXPECT_EQ(Find(earlier), a);
    EXPECT_EQ(Scr_StringAtHome(bucket), a) << "a hit moves home";
    // Removing the home string moves the other member home.
    Scr_ReleaseString(a);
    EXPECT_EQ(Scr_StringAtHome(bucket), b);
    EXPECT_EQ(Find(earlier), 0);
    EXPECT_EQ(Find(later), b);
    Scr_ReleaseString(b);
    EXPECT_EQ(Scr_StringAtHome(bucket), 0);
    EXPECT_EQ(Scr_StringCount(), 0);
}

TEST_F(ScrString, ThreeMemberChainMovesTheHitToTheFront)
{
    const std::string t0 = "k0";
    const int bucket = Hash(t0);
    const std::string t1 = FindTextWithHash(bucket, 1);
    const std::string t2 = FindTextWithHash(bucket, std::stoi(t1.substr(1)) + 1);
    const ScrStringId a = Intern(t0);
    const ScrStringId b = Intern(t1);
    const ScrStringId c = Intern(t2);
    EXPECT_EQ(Find(t0), a); // the oldest, at the end of the chain
    EXPECT_EQ(Scr_StringAtHome(bucket), a);
    EXPECT_EQ(Find(t1), b);
    EXPECT_EQ(Find(t2), c);
    Scr_ReleaseString(b); // a member in the middle of the chain
    EXPECT_EQ(Find(t0), a);
    EXPECT_EQ(Find(t1), 0);
    EXPECT_EQ(Find(t2), c);
}

TEST_F(ScrString, HomeEntryHeldByAnotherChainIsTakenBack)
{
    // Two colliding texts put the older one into the first free entry; a text
    // whose bucket is that entry claims it back as its home.
    const std::string t0 = FindTextWithHash(500);
    const std::string t1 = FindTextWithHash(500, std::stoi(t0.substr(1)) + 1);
    const ScrStringId a = Intern(t0);
    const ScrStringId b = Intern(t1); // a moves to entry 1, the first free one
    const std::string claimer = FindTextWithHash(1);
    const ScrStringId c = Intern(claimer);
    EXPECT_EQ(Scr_StringAtHome(1), c);
    EXPECT_EQ(Find(t0), a);
    EXPECT_EQ(Find(t1), b);
    EXPECT_EQ(Find(claimer), c);
    Scr_ReleaseString(a);
    Scr_ReleaseString(b);
    Scr_ReleaseString(c);
    EXPECT_EQ(Scr_StringCount(), 0);
}

TEST_F(ScrString, LongTextsHashByLengthOnly)
{
    const struct
    {
        int length;
        int bucket;
    } cases[] = {{256, 65}, {301, 76}, {1024, 257}, {80000 * 4 + 3, (80000 % 19999) + 1}};
    for (const auto &c : cases)
    {
        const std::string text(static_cast<size_t>(c.length - 1), 'x');
        EXPECT_EQ(Scr_StringHash(text.c_str(), c.length), c.bucket) << c.length;
    }
    // Below 256 the text counts: h = h * 31 + c over every byte with the 0.
    EXPECT_EQ(Hash("a"), static_cast<int>((97u * 31u) % 19999u) + 1);
    EXPECT_NE(Hash(std::string(254, 'x')), Hash(std::string(254, 'y')));

    const std::string first(300, 'a');
    std::string second(300, 'a');
    second[150] = 'b';
    const ScrStringId a = Intern(first);
    const ScrStringId b = Intern(second);
    EXPECT_NE(a, b);
    EXPECT_EQ(Find(first), a);
    EXPECT_EQ(Find(second), b);
    EXPECT_EQ(Scr_StringLength(a), 300);
}

TEST_F(ScrString, LengthsPastOneByteAreMeasured)
{
    for (int length : {255, 256, 511, 512, 1000})
    {
        const ScrStringId id = Intern(std::string(static_cast<size_t>(length), 'q'));
        EXPECT_EQ(Scr_StringLength(id), length);
        Scr_ReleaseString(id);
    }
    ExpectPoolAsSetUp();
}

TEST_F(ScrString, LowerCaseForms)
{
    const ScrStringId lower = Scr_InternLowerString("Tag_Weapon", 0, 11);
    EXPECT_STREQ(Scr_StringText(lower), "tag_weapon");
    EXPECT_EQ(Scr_FindLowerStringId("TAG_WEAPON"), lower);
    EXPECT_EQ(Scr_InternLowerText("TAG_weapon"), lower);
    EXPECT_EQ(Scr_StringRefCount(lower), 2);

    const ScrStringId mixed = Intern("MixedCase");
    const ScrStringId converted = Scr_ToLowerStringId(mixed, 0);
    EXPECT_STREQ(Scr_StringText(converted), "mixedcase");
    EXPECT_EQ(Find("MixedCase"), 0) << "the id given is released";

    // The limit counts the terminating 0.
    const std::string atLimit(8191, 'A');
    const std::string overLimit(8192, 'A');
    EXPECT_EQ(Scr_FindLowerStringId(atLimit.c_str()), 0);
    EXPECT_EQ(Scr_FindLowerStringId(overLimit.c_str()), 0);
    const ScrStringId longId = Intern(overLimit);
    EXPECT_EQ(Scr_ToLowerStringId(longId, 0), longId);
    EXPECT_EQ(Scr_StringRefCount(longId), 1);
    const ScrStringId limitId = Scr_InternLowerString(atLimit.c_str(), 0, 8192);
    EXPECT_EQ(Scr_StringLength(limitId), 8191);

    const std::string expected = "max string length exceeded: \"" + overLimit + "\"";
    EXPECT_FALSE(Com_Guarded([&] { Scr_InternLowerString(overLimit.c_str(), 0, 8193); }));
    EXPECT_EQ(std::string(Com_ErrorMessage()), expected.substr(0, MAXPRINTMSG_ERROR - 1));
}

TEST_F(ScrString, CountsStopAtTheImmortalValue)
{
    const ScrStringId id = Intern("forever", SCR_STRING_USER_SCRIPT);
    for (int i = 1; i < 0xFFFF + 10; ++i)
        Scr_AddStringRef(id);
    EXPECT_EQ(Scr_StringRefCount(id), SCR_STRING_IMMORTAL_COUNT);
    EXPECT_EQ(Scr_StringUserBits(id), SCR_STRING_USER_SCRIPT) << "the count never carries into the user bits";
    for (int i = 0; i < 10; ++i)
        Scr_ReleaseString(id);
    Scr_ReleaseUserStrings(SCR_STRING_USER_SCRIPT);
    EXPECT_EQ(Scr_StringRefCount(id), SCR_STRING_IMMORTAL_COUNT);
    EXPECT_EQ(Find("forever"), id);
}

TEST_F(ScrString, SetStringAddsBeforeItReleases)
{
    ScrStringId slot = 0;
    const ScrStringId id = Intern("origin");
    Scr_SetString(&slot, id);
    EXPECT_EQ(Scr_StringRefCount(id), 2);
    Scr_SetString(&slot, id); // the same id again must not free it on the way
    EXPECT_EQ(Scr_StringRefCount(id), 2);
    Scr_ReleaseString(id);
    Scr_SetString(&slot, 0);
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(Find("origin"), 0);
}

TEST_F(ScrString, NumbersAndVectors)
{
    const float v[3] = {1.0f, 2.5f, -0.0f};
    EXPECT_STREQ(Scr_StringText(Scr_InternFloat(1.5f)), "1.5");
    EXPECT_STREQ(Scr_StringText(Scr_InternInt(-3)), "-3");
    EXPECT_STREQ(Scr_StringText(Scr_InternVector(v)), "(1, 2.5, -0)");
}

// A text and one a whole number of 256 bytes longer agree in the stored
// length byte and can share a bucket: the longer one beginning with the
// shorter is still another string.
TEST_F(ScrString, ATextDoesNotMatchALongerOneOfTheSameLengthByte)
{
    std::string shortText;
    int longLength = 0;
    for (int i = 100000; !longLength; ++i)
    {
        const std::string text = "k" + std::to_string(i);
        const int bucket = Hash(text);
        for (int turns = 1; turns <= 200 && !longLength; ++turns)
        {
            const int length = static_cast<int>(text.size()) + 1 + 256 * turns;
            if ((length / 4) % SCR_STRING_BUCKET_COUNT + 1 == bucket)
            {
                shortText = text;
                longLength = length;
            }
        }
    }
    const std::string longText = shortText + std::string(static_cast<size_t>(longLength) - 1 - shortText.size(), 'x');
    ASSERT_EQ(Hash(longText), Hash(shortText));
    const ScrStringId longId = Intern(longText);
    EXPECT_EQ(Find(shortText), 0);
    const ScrStringId shortId = Intern(shortText);
    EXPECT_NE(shortId, longId);
    EXPECT_STREQ(Scr_StringText(shortId), shortText.c_str());
    EXPECT_EQ(Find(longText), longId);
    Scr_ReleaseString(shortId);
    Scr_ReleaseString(longId);
}

TEST_F(ScrString, CanonicalFilenames)
{
    const struct
    {
        const char *name;
        const char *canonical;
    } cases[] = {
        {"\\\\Maps\\MP//_Load.GSC", "maps/mp/_load.gsc"},
        {"a\\/\\b", "a/b"},
        {"dir/", "dir/"},
        {"ab\x01" "cd", "ab"},
        {"ab\x1F" "cd", "ab"}, // the last control character ends the name
        {"ab cd", "ab cd"},     // a space is the first that does not
        {"\xC8x", "\xC8x"},
        {"///", ""},
    };
    char buffer[1024];
    for (const auto &c : cases)
    {
        Scr_CanonicalFilename(c.name, buffer);
        EXPECT_STREQ(buffer, c.canonical) << c.name;
    }
    EXPECT_STREQ(Scr_StringText(Scr_InternCanonicalFilename("\\Maps\\x")), "maps/x");

    const std::string fits(1023, 'a');
    Scr_CanonicalFilename(fits.c_str(), buffer);
    EXPECT_EQ(strlen(buffer), 1023u);
    const std::string tooLong(1024, 'a');
    ExpectDropError([&] { Scr_CanonicalFilename(tooLong.c_str(), buffer); },
                    ("\x15" "Filename '" + tooLong + "' exceeds maximum length of 1024").c_str());
}

// Fills all 19,999 entries with one-node strings and finds a new text whose
// bucket entry is home to a chain (atHome) or holds a member of another chain.
std::vector<std::string> FillTable(bool atHome, std::string *newText)
{
    std::vector<std::string> texts;
    for (int i = 0; i < SCR_STRING_BUCKET_COUNT; ++i)
    {
        texts.push_back("s" + std::to_string(i));
        Intern(texts.back());
    }
    EXPECT_EQ(Scr_StringCount(), SCR_STRING_BUCKET_COUNT);
    for (int i = 0;; ++i)
    {
        *newText = "n" + std::to_string(i);
        if ((Scr_StringAtHome(Hash(*newText)) != 0) == atHome)
            return texts;
    }
}

TEST_F(ScrString, FullTableRefusesANewChainMember)
{
    std::string text;
    const std::vector<std::string> texts = FillTable(true, &text);
    ExpectDropError([&] { Intern(text); }, "\x15" "exceeded maximum number of script strings (increase STRINGLIST_SIZE)\n");
    EXPECT_EQ(Scr_StringCount(), SCR_STRING_BUCKET_COUNT);
    // The form for error reports gives 0 instead, and still shares what exists.
    const int length = static_cast<int>(text.size()) + 1;
    EXPECT_EQ(Scr_TryInternString(text.c_str(), 0, length), 0);
    const ScrStringId first = Scr_TryInternString(texts[0].c_str(), 0, static_cast<int>(texts[0].size()) + 1);
    EXPECT_EQ(first, Find(texts[0]));
    Scr_ReleaseString(first);
    // Existing strings are still found and shared; releasing them empties the table.
    EXPECT_EQ(Intern(texts[0]), Find(texts[0]));
    Scr_ReleaseString(Find(texts[0]));
    for (const std::string &t : texts)
        Scr_ReleaseString(Find(t));
    EXPECT_EQ(Scr_StringCount(), 0);
    ExpectPoolAsSetUp();
}

TEST_F(ScrString, FullTableRefusesToTakeAHomeBack)
{
    std::string text;
    FillTable(false, &text);
    ScrPrintCapture capture;
    ExpectDropError([&] { Intern(text); }, "\x15" "exceeded maximum number of script strings\n");
    // The thread dump comes first, showing what the waiting threads hold.
    EXPECT_TRUE(capture.Contains("var usage: 0, endon usage: 0\n")) << capture.text;
    EXPECT_EQ(Scr_StringCount(), SCR_STRING_BUCKET_COUNT);
}

// Error recovery holds the error lock and interns strings (the message it
// publishes); a thread that meets the full table meanwhile must raise its
// error after leaving the string lock, or the two wait for each other.
std::atomic<bool> g_dumpPrinted{false};
std::string g_printed; // only the loader prints
void FlagDump(char *text)
{
    g_printed += text;
    if (g_printed.find("var usage") != std::string::npos)
        g_dumpPrinted.store(true);
}

// Holding the error lock as recovery does, lets a loader thread intern
// `failing` (which must fail) and, once the loader has printed the dump that
// comes right before its error, interns an existing text as recovery would.
// True when that intern finished, i.e. the loader's error did not wait for
// the error lock while holding the string lock.
bool InternWhileALoaderFails(const char *failing, bool *raised, ScrStringId *recovered)
{
    // A two-byte redirect hands every print to FlagDump as it is made, a
    // character at a time.
    char buffer[2];
    Com_StartPrintRedirect(buffer, sizeof buffer, FlagDump);
    Sys_EnterCriticalSection(CRITSECT_ERROR);
    std::thread loader([&] { *raised = !Com_Guarded([&] { Intern(failing); }); });
    while (!g_dumpPrinted.load())
        std::this_thread::yield();
    std::future<ScrStringId> recovery = std::async(std::launch::async, [] { return Intern("s0"); });
    const bool interned = recovery.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    Sys_LeaveCriticalSection(CRITSECT_ERROR);
    loader.join();
    Com_StopPrintRedirect();
    *recovered = recovery.get();
    return interned;
}

TEST_F(ScrString, FullTableErrorDoesNotHoldTheStringLock)
{
    std::string text;
    FillTable(true, &text);
    bool raised = false;
    ScrStringId recovered = 0;
    EXPECT_TRUE(InternWhileALoaderFails(text.c_str(), &raised, &recovered))
        << "the full table's error waited for the error lock holding the string lock";
    EXPECT_TRUE(raised);
    EXPECT_STREQ(Com_ErrorMessage(), "\x15" "exceeded maximum number of script strings (increase STRINGLIST_SIZE)\n");
    Scr_ReleaseString(recovered);
}

// The database thread interns and releases asset strings while the main thread
// does the same with script strings: the table and the pool stay consistent.
TEST_F(ScrString, ThreadsInternAndReleaseAtOnce)
{
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 3000;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
    {
        threads.emplace_back([t, &failures] {
            const bool ok = Com_Guarded([t, &failures] {
                for (int round = 0; round < ROUNDS; ++round)
                {
                    // Shared texts (every thread) and texts of this thread only.
                    const std::string shared = "shared_" + std::to_string(round % 64);
                    const std::string own = "own_" + std::to_string(t) + "_" + std::to_string(round % 200) +
                                            std::string(static_cast<size_t>(round % 40), 'x');
                    const ScrStringId a = Intern(shared);
                    const ScrStringId b = Intern(own, round % 3 == 0 ? SCR_STRING_USER_ASSETS : 0);
                    if (strcmp(Scr_StringText(a), shared.c_str()) != 0 || strcmp(Scr_StringText(b), own.c_str()) != 0)
                        failures.fetch_add(1);
                    if (Find(shared) != a)
                        failures.fetch_add(1);
                    Scr_AddStringRef(a);
                    Scr_ReleaseString(a);
                    Scr_ReleaseString(a);
                    if (round % 3 != 0)
                        Scr_ReleaseString(b);
                }
            });
            if (!ok)
                failures.fetch_add(1000);
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    Scr_ReleaseUserStrings(SCR_STRING_USER_ASSETS);
    EXPECT_EQ(Scr_StringCount(), 0);
    ExpectPoolAsSetUp();
}

// The longest text a block holds (its 4-byte head and text fill the largest
// block) is stored and measured whole; one byte more is refused before any
// table entry or block is taken.
TEST_F(ScrString, TheLongestTextFitsTheLargestBlock)
{
    const int longest = MT_MAX_ALLOC_BYTES - 4; // with its 0
    const std::string text(static_cast<size_t>(longest - 1), 'q');
    const int strings = Scr_StringCount();
    const ScrStringId id = Intern(text);
    EXPECT_EQ(Scr_StringLength(id), longest - 1);
    EXPECT_EQ(Find(text), id);
    Scr_ReleaseString(id);
    EXPECT_EQ(Find(text), 0);
    ExpectPoolAsSetUp();

    EXPECT_FALSE(Com_Guarded([&] { Intern(text + "q"); }));
    EXPECT_EQ(Scr_StringCount(), strings);
    ExpectPoolAsSetUp();
}

namespace
{
// Takes every free node of the memory tree; the returned blocks give it back.
std::vector<uint16_t> ExhaustPool()
{
    int free = 0;
    for (int bucket = 0; bucket < MT_BUCKET_COUNT; ++bucket)
        free += MT_CountFreeBlocks(bucket) << bucket;
    std::vector<uint16_t> taken;
    for (int i = 0; i < free; ++i)
        taken.push_back(MT_AllocIndex(12));
    return taken;
}
void GiveBack(const std::vector<uint16_t> &taken)
{
    for (const uint16_t index : taken)
        MT_ReleaseIndex(12, index);
}
} // namespace

// With no block left for a new text, interning it is the memory tree's
// terminal error and the table is unchanged; the error report's form gives 0
// instead and still shares what exists.
TEST_F(ScrString, NoBlockForANewTextLeavesTheTableAsItWas)
{
    const ScrStringId existing = Intern("existing");
    const std::vector<uint16_t> taken = ExhaustPool();
    const int strings = Scr_StringCount();
    ScrPrintCapture capture;
    EXPECT_FALSE(Com_Guarded([] { Intern("brand new"); }));
    EXPECT_TRUE(capture.Contains("MT_AllocIndex: failed memory allocation of 14 bytes for script usage\n")) << capture.text;
    Com_ResetErrorStateForTests();
    EXPECT_EQ(Scr_StringCount(), strings);
    EXPECT_EQ(Find("brand new"), 0);
    EXPECT_EQ(Scr_TryInternString("brand new", 0, 10), 0);
    EXPECT_EQ(Scr_StringCount(), strings);
    EXPECT_EQ(Scr_TryInternString("existing", 0, 9), existing);
    EXPECT_EQ(Scr_StringRefCount(existing), 2);
    Scr_ReleaseString(existing);
    Scr_ReleaseString(existing);
    GiveBack(taken);
    ExpectPoolAsSetUp();
}

// As with the full table: a thread that finds no block for a new text
// raises the memory tree's error after leaving the string lock, so error
// recovery, holding the error lock and interning its message, goes on.
TEST_F(ScrString, NoBlockErrorDoesNotHoldTheStringLock)
{
    const ScrStringId existing = Intern("s0");
    const std::vector<uint16_t> taken = ExhaustPool();
    g_printed.clear();
    g_dumpPrinted.store(false);
    bool raised = false;
    ScrStringId recovered = 0;
    EXPECT_TRUE(InternWhileALoaderFails("no room for this", &raised, &recovered))
        << "the memory tree's error waited for the error lock holding the string lock";
    EXPECT_TRUE(raised);
    EXPECT_NE(g_printed.find("MT_AllocIndex: failed memory allocation of 21 bytes for script usage\n"), std::string::npos);
    Scr_ReleaseString(recovered);
    Scr_ReleaseString(existing);
    GiveBack(taken);
    ExpectPoolAsSetUp();
}
