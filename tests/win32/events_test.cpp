// The system event queue: ring order, overflow, time stamps, several producer
// threads, and console lines and close requests turned into events.
#include "tests/support/engine_env.h"
#include "universal/com_memory.h"
#include "universal/com_print.h"
#include "universal/threads.h"
#include "win32/sys_clock.h"
#include "win32/sys_console.h"
#include "win32/sys_events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

int CountOccurrences(const std::string &text, const std::string &what)
{
    return EngineEnv_CountOccurrences(text, what);
}

class EventQueueTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The test clock stands at 1000 until a test advances it, so time stamps can be compared
        // with exact numbers.
        Sys_InitMainThread();
        Sys_UseTestClock(1000);
        EngineEnv_StartPrintCollect();
    }
    void TearDown() override
    {
        EngineEnv_StopPrintCollect();
        // Events a test left unread are dropped here with their heap blocks, so the next test
        // starts from an empty queue.
        Sys_DropQueuedEvents();
        Sys_UseRealClock();
    }

    static std::string Printed()
    {
        return EngineEnv_Printed();
    }
};

TEST_F(EventQueueTest, EmptyQueueGivesNoneStampedWithNow)
{
    Sys_AdvanceTestClock(234);
    SystemEvent ev = Sys_GetEvent();
    EXPECT_EQ(ev.type, SE_NONE);
    EXPECT_EQ(ev.time, 1234);
    EXPECT_EQ(ev.data, nullptr);
    EXPECT_EQ(ev.dataLength, 0);
}

TEST_F(EventQueueTest, TimeZeroIsStampedAtQueueingOtherTimesKept)
{
    // The clock reads 1000 here and 1100 by the time the events are taken. The first must still
    // say 1000, so its stamp is set when it is queued and not when it is read.
    Sys_QueEvent(0, SE_KEY, 13, 1, 0, nullptr);
    Sys_AdvanceTestClock(50);
    Sys_QueEvent(777, SE_CHAR, 'a', 0, 0, nullptr);
    Sys_AdvanceTestClock(50);

    SystemEvent first = Sys_GetEvent();
    EXPECT_EQ(first.type, SE_KEY);
    EXPECT_EQ(first.time, 1000);
    EXPECT_EQ(first.value, 13);
    EXPECT_EQ(first.value2, 1);
    SystemEvent second = Sys_GetEvent();
    EXPECT_EQ(second.type, SE_CHAR);
    EXPECT_EQ(second.time, 777);
    EXPECT_EQ(second.value, 'a');
}

TEST_F(EventQueueTest, OverflowDropsOldestWithOneMessage)
{
    // Each event carries a heap block: the dropped one must be freed (ASan).
    for (int i = 0; i < SYS_EVENT_QUEUE_SIZE + 1; i++)
    {
        // The block passes to the queue with the event. Whoever takes the event must free it, and
        // the queue frees the blocks of events it drops.
        int *data = static_cast<int *>(Z_Malloc(sizeof(int)));
        *data = i;
        Sys_QueEvent(0, SE_KEY, i, 0, sizeof(int), data);
    }
    EXPECT_EQ(Sys_QueuedEventCount(), SYS_EVENT_QUEUE_SIZE);
    EXPECT_EQ(CountOccurrences(Printed(), "Sys_QueEvent: overflow\n"), 1);

    // Event 0 was the oldest and made room for the last one, so the values left start at 1.
    for (int i = 1; i <= SYS_EVENT_QUEUE_SIZE; i++)
    {
        SystemEvent ev = Sys_GetEvent();
        ASSERT_EQ(ev.type, SE_KEY);
        EXPECT_EQ(ev.value, i);
        ASSERT_NE(ev.data, nullptr);
        EXPECT_EQ(*static_cast<int *>(ev.data), i);
        free(ev.data);
    }
    EXPECT_EQ(Sys_GetEvent().type, SE_NONE);
}

TEST_F(EventQueueTest, OrderHoldsAcrossManyWrapsOfTheRing)
{
    for (int round = 0; round < 10; round++)
    {
        // A batch must fit in the ring, or its oldest events would be dropped. Values are unique
        // across rounds: round 3, event 7 gives 3007, so a stale slot from an earlier round would
        // show.
        for (int i = 0; i < 200; i++)
            Sys_QueEvent(0, SE_CHAR, round * 1000 + i, 0, 0, nullptr);
        for (int i = 0; i < 200; i++)
            ASSERT_EQ(Sys_GetEvent().value, round * 1000 + i);
    }
    EXPECT_EQ(Sys_QueuedEventCount(), 0);
}

TEST_F(EventQueueTest, DropQueuedEventsFreesAndEmpties)
{
    for (int i = 0; i < 10; i++)
        Sys_QueEvent(0, SE_CONSOLE, 0, 0, 16, Z_Malloc(16));
    Sys_DropQueuedEvents();
    EXPECT_EQ(Sys_QueuedEventCount(), 0);
    EXPECT_EQ(Sys_GetEvent().type, SE_NONE);
}

TEST_F(EventQueueTest, FlushTakesEverythingAndRunsTheLostDeviceCheck)
{
    // Static, so that the lambda below can count without a capture; it is reset by hand because it
    // keeps its value when the test is repeated in one process.
    static int checks;
    checks = 0;
    Sys_SetLostDeviceCheck([] { checks++; });
    for (int i = 0; i < 5; i++)
        Sys_QueEvent(0, SE_CONSOLE, 0, 0, 8, Z_Malloc(8));
    Sys_FlushEventQueue();
    EXPECT_EQ(Sys_QueuedEventCount(), 0);
    EXPECT_EQ(checks, 1);
    Sys_SetLostDeviceCheck(nullptr);
}

TEST_F(EventQueueTest, ThreadsQueueingTogetherKeepEachThreadsOrder)
{
    // Exactly a ring's worth without a reader: nothing may be lost.
    constexpr int kThreads = 4;
    // The ring size must divide evenly by the thread count. With a remainder fewer events would be
    // queued than the loop below takes, and its last takes would give SE_NONE.
    constexpr int kEach = SYS_EVENT_QUEUE_SIZE / kThreads;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; t++)
        producers.emplace_back([t] {
            for (int i = 0; i < kEach; i++)
                Sys_QueEvent(0, SE_KEY, t, i, 0, nullptr);
        });
    for (std::thread &p : producers)
        p.join();

    // Holds the sequence number expected next from each thread. Events of different threads may
    // interleave freely; only the order within one thread is checked.
    int next[kThreads] = {};
    for (int n = 0; n < SYS_EVENT_QUEUE_SIZE; n++)
    {
        SystemEvent ev = Sys_GetEvent();
        ASSERT_EQ(ev.type, SE_KEY);
        // These two stop the test on failure because the value is used as an index into next just
        // below.
        ASSERT_GE(ev.value, 0);
        ASSERT_LT(ev.value, kThreads);
        EXPECT_EQ(ev.value2, next[ev.value]);
        next[ev.value]++;
    }
    for (int t = 0; t < kThreads; t++)
        EXPECT_EQ(next[t], kEach);
    EXPECT_EQ(Printed().find("overflow"), std::string::npos);
}

TEST_F(EventQueueTest, ThreadsQueueingWhileTheMainThreadTakes)
{
    // A reader racing the producers. The producers hold back while the ring is
    // nearly full, so nothing overflows and every event must arrive, each
    // thread's in the order queued.
    constexpr int kThreads = 4;
    constexpr int kEach = 5000;
    std::atomic<int> finished{0};
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; t++)
        producers.emplace_back([t, &finished] {
            for (int i = 0; i < kEach; i++)
            {
                // The count is read before the event is queued, so all four threads may pass on
                // the same reading. They pass at size - 8 or less and each adds one event before
                // looking again, which brings the ring to size - 4 at most.
                while (Sys_QueuedEventCount() > SYS_EVENT_QUEUE_SIZE - 2 * kThreads)
                    std::this_thread::yield();
                Sys_QueEvent(0, SE_KEY, t, i, 0, nullptr);
            }
            finished++;
        });

    int next[kThreads] = {};
    bool inOrder = true;
    auto take = [&] {
        for (;;)
        {
            SystemEvent ev = Sys_GetEvent();
            // SE_NONE only means that the ring is empty at this moment; producers may still be
            // running.
            if (ev.type == SE_NONE)
                return;
            // The range is tested before the value is used as an index. After a mismatch next
            // stays where it is, so one lost event also leaves that thread's final count short.
            if (ev.value < 0 || ev.value >= kThreads || ev.value2 != next[ev.value])
                inOrder = false;
            else
                next[ev.value]++;
        }
    };
    while (finished.load() < kThreads)
        take();
    for (std::thread &p : producers)
        p.join();
    // A producer can queue its last events after the loop's final take found the ring empty, so
    // what is left is taken once all threads have ended.
    take();
    EXPECT_TRUE(inOrder);
    for (int t = 0; t < kThreads; t++)
        EXPECT_EQ(next[t], kEach);
    EXPECT_EQ(Printed().find("overflow"), std::string::npos);
}

// Console lines and close requests through the pump.
class EventConsoleTest : public EventQueueTest
{
protected:
    void SetUp() override
    {
        EventQueueTest::SetUp();
        ASSERT_TRUE(EngineEnv_OpenConsolePipe(fds));
    }
    void TearDown() override
    {
        // The pipe goes before the base class drops the queued events and restores the clock, the
        // reverse of the order in SetUp.
        EngineEnv_CloseConsolePipe(fds);
        EventQueueTest::TearDown();
    }
    void Type(const char *text)
    {
        // The same thread reads the pipe later, through Sys_GetEvent, so the whole text has to fit
        // in the pipe at once.
        ASSERT_EQ(write(fds[1], text, strlen(text)), static_cast<ssize_t>(strlen(text)));
    }
    // Index 1 is the end the tests write to. A test that closes it stores -1, so that teardown is
    // not handed a descriptor number that may since belong to another file.
    int fds[2] = {-1, -1};
};

TEST_F(EventConsoleTest, TypedLineBecomesOneConsoleEventWithoutNewline)
{
    Type("map_restart\n");
    SystemEvent ev = Sys_GetEvent();
    ASSERT_EQ(ev.type, SE_CONSOLE);
    ASSERT_NE(ev.data, nullptr);
    EXPECT_STREQ(static_cast<char *>(ev.data), "map_restart");
    EXPECT_EQ(ev.dataLength, 13); // the line with its newline, plus one
    EXPECT_EQ(ev.time, 1000);
    free(ev.data);
    EXPECT_EQ(Sys_GetEvent().type, SE_NONE);
}

// Lines at and past the console's limit, and a line of control bytes only,
// through the pump: the text is at most the limit, terminated, and the block
// is the text's length plus two (its newline and one) as the event says.
TEST_F(EventConsoleTest, LinesAtAndPastTheLimitAreCutAndSizedToTheirText)
{
    const std::string atLimit(SYS_CONSOLE_MAX_LINE, 'a');
    const std::string pastLimit(SYS_CONSOLE_MAX_LINE + 100, 'b');
    struct
    {
        std::string typed;
        std::string expected;
    } cases[] = {
        {atLimit + "\n", atLimit},
        {pastLimit + "\n", pastLimit.substr(0, SYS_CONSOLE_MAX_LINE)},
        {"\x01\x02\x1b\n", ""},
        {"say\tgo\x7f\n", "say go"},
    };
    for (const auto &c : cases)
    {
        Type(c.typed.c_str());
        SystemEvent ev = Sys_GetEvent();
        ASSERT_EQ(ev.type, SE_CONSOLE) << c.expected;
        ASSERT_NE(ev.data, nullptr);
        EXPECT_EQ(std::string(static_cast<char *>(ev.data)), c.expected);
        // The size follows the text that was kept and not the bytes typed: "say go" has 6
        // characters and gives 8, and the line of control bytes gives 2.
        EXPECT_EQ(ev.dataLength, static_cast<int>(c.expected.size()) + 2) << c.expected;
        free(ev.data);
        EXPECT_EQ(Sys_GetEvent().type, SE_NONE);
    }
}

TEST_F(EventConsoleTest, LastLineAtEndOfInputKeepsItsLastCharacter)
{
    Type("status\nquit");
    // Closing the write end is what ends the input. "quit" has no newline, so only the end of
    // input can complete it.
    close(fds[1]);
    fds[1] = -1;
    SystemEvent first = Sys_GetEvent();
    ASSERT_EQ(first.type, SE_CONSOLE);
    EXPECT_STREQ(static_cast<char *>(first.data), "status");
    free(first.data);
    SystemEvent second = Sys_GetEvent();
    ASSERT_EQ(second.type, SE_CONSOLE);
    EXPECT_STREQ(static_cast<char *>(second.data), "quit");
    free(second.data);
    // After the end nothing more comes, and asking again does not spin.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(Sys_GetEvent().type, SE_NONE);
    EXPECT_TRUE(Sys_ConsoleInputEnded());
}

TEST_F(EventConsoleTest, CloseSignalQueuesQuitOnceEvenAfterEndOfInput)
{
    close(fds[1]);
    fds[1] = -1;
    // This call lets the console meet the end of its input before the signal arrives.
    EXPECT_EQ(Sys_GetEvent().type, SE_NONE);

    struct sigaction action = {};
    struct sigaction previous = {};
    action.sa_handler = Sys_ConsoleSignalHandler;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGTERM, &action, &previous), 0);
    // raise returns only after the handler has run on this thread, so the previous action can be
    // put back right after it. Without the handler SIGTERM would end the test process.
    raise(SIGTERM);
    sigaction(SIGTERM, &previous, nullptr);

    SystemEvent ev = Sys_GetEvent();
    ASSERT_EQ(ev.type, SE_CONSOLE);
    EXPECT_STREQ(static_cast<char *>(ev.data), "quit");
    // The four letters and one more byte. A typed "quit" with its newline would give 6.
    EXPECT_EQ(ev.dataLength, 5);
    free(ev.data);
    EXPECT_EQ(Sys_GetEvent().type, SE_NONE);
}

} // namespace
