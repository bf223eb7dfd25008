// The terminal console: the line reader fed through a pipe (long lines, binary
// bytes, end of input), the output conversion, the echo, the start-up backlog
// and the close action.
#include "tests/support/engine_env.h"
#include "universal/threads.h"
#include "win32/sys_console.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{

// Reads every line until the input ends; a null answer only means "not yet".
std::vector<std::string> ReadAllLines()
{
    std::vector<std::string> lines;
    while (!Sys_ConsoleInputEnded())
    {
        const char *line = Sys_ConsoleInput();
        if (line)
            lines.emplace_back(line);
    }
    return lines;
}

// stdout captured into a temporary file for the length of a test.
class StdoutCapture
{
public:
    StdoutCapture()
    {
        // Prints an earlier test made before a console existed wait for the
        // next console: they go out now, to the real stdout.
        Sys_CreateConsole();
        Sys_DestroyConsole();
        fflush(stdout);
        file = tmpfile();
        saved = dup(STDOUT_FILENO);
        dup2(fileno(file), STDOUT_FILENO);
    }
    ~StdoutCapture()
    {
        Restore();
        fclose(file);
    }
    std::string Text()
    {
        Restore();
        std::string all;
        rewind(file);
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
            all.append(buffer, n);
        return all;
    }

private:
    void Restore()
    {
        if (saved >= 0)
        {
            fflush(stdout);
            dup2(saved, STDOUT_FILENO);
            close(saved);
            saved = -1;
        }
    }
    FILE *file;
    int saved;
};

class ConsoleReaderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Sys_InitMainThread();
        // A terminal does its own echo: keep these tests' stdout quiet.
        ASSERT_TRUE(EngineEnv_OpenConsolePipe(fds));
    }
    void TearDown() override
    {
        EngineEnv_CloseConsolePipe(fds);
    }
    void CloseWriter()
    {
        EngineEnv_CloseConsoleWriter(fds);
    }
    // Writes from another thread (more than a pipe holds), then ends the input.
    void FeedAndClose(std::string bytes)
    {
        int fd = fds[1];
        fds[1] = -1;
        writer = std::thread([fd, bytes] {
            size_t done = 0;
            while (done < bytes.size())
            {
                ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
                if (n <= 0)
                    break;
                done += static_cast<size_t>(n);
            }
            close(fd);
        });
    }
    void JoinWriter()
    {
        if (writer.joinable())
            writer.join();
    }
    int fds[2] = {-1, -1};
    std::thread writer;
};

TEST_F(ConsoleReaderTest, NothingTypedGivesNullWithoutBlocking)
{
    EXPECT_EQ(Sys_ConsoleInput(), nullptr);
    EXPECT_FALSE(Sys_ConsoleInputEnded());
}

TEST_F(ConsoleReaderTest, HugeLineIsCutAndTheNextLineSurvives)
{
    std::string input(100000, 'x');
    input += "\nstatus\n";
    FeedAndClose(input);
    std::vector<std::string> lines = ReadAllLines();
    JoinWriter();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(SYS_CONSOLE_MAX_LINE, 'x') + "\n");
    EXPECT_EQ(lines[1], "status\n");
}

TEST_F(ConsoleReaderTest, BinaryBytesAndLineEndsAreCleaned)
{
    // Control bytes (NUL and 31 among them) vanish, a tab becomes a blank, a
    // blank and bytes of 128 and above are kept, "\r\n" ends one line.
    const char typed[] = "a\x01\x00" "b\xff" "c\x7f\td\x1f e\r\n";
    std::string input(typed, sizeof(typed) - 1);
    input += std::string("\x00\x00\n", 3);
    FeedAndClose(input);
    std::vector<std::string> lines = ReadAllLines();
    JoinWriter();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "ab\xff" "c d e\n");
    EXPECT_EQ(lines[1], "\n");
}

TEST_F(ConsoleReaderTest, EndOfInputWithoutNewlineKeepsTheLastCharacter)
{
    FeedAndClose("first\nquit");
    std::vector<std::string> lines = ReadAllLines();
    JoinWriter();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "first\n");
    EXPECT_EQ(lines[1], "quit\n");
    // Ended input stays ended and quiet.
    EXPECT_EQ(Sys_ConsoleInput(), nullptr);
    EXPECT_TRUE(Sys_ConsoleInputEnded());
}

TEST_F(ConsoleReaderTest, LongLineAtEndOfInputIsCutToo)
{
    FeedAndClose(std::string(3000, 'y'));
    std::vector<std::string> lines = ReadAllLines();
    JoinWriter();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string(SYS_CONSOLE_MAX_LINE, 'y') + "\n");
}

TEST_F(ConsoleReaderTest, EndlessStreamYieldsAfterABurst)
{
    const auto type = [this](int count) {
        std::string input;
        for (int i = 0; i < count; i++)
            input += "say " + std::to_string(i) + "\n";
        ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    };
    const auto linesInARow = [] {
        int n = 0;
        while (Sys_ConsoleInput())
            n++;
        return n;
    };
    type(100);
    EXPECT_EQ(linesInARow(), 64);
    EXPECT_EQ(linesInARow(), 36);
    // An answer of "nothing" starts a new burst: lines typed later are not
    // held back by the count of those before.
    type(50);
    EXPECT_EQ(linesInARow(), 50);
}

// A stream that never ends a line (stdin from /dev/zero, say) must not hold
// one call forever: a call reads a bounded amount and answers "nothing yet".
TEST_F(ConsoleReaderTest, BytesWithoutLineEndsYieldAfterABoundedRead)
{
    const std::string input(60000, 'x');
    ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    EXPECT_EQ(Sys_ConsoleInput(), nullptr);
    int unread = 0;
    ASSERT_EQ(ioctl(fds[0], FIONREAD, &unread), 0);
    EXPECT_GT(unread, 0);

    ASSERT_EQ(write(fds[1], "\nstatus\n", 8), 8);
    std::vector<std::string> lines;
    for (int call = 0; call < 64 && lines.size() < 2; call++)
    {
        if (const char *line = Sys_ConsoleInput())
            lines.emplace_back(line);
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(SYS_CONSOLE_MAX_LINE, 'x') + "\n");
    EXPECT_EQ(lines[1], "status\n");
}

TEST_F(ConsoleReaderTest, InputStopsAfterAnErrorIsShown)
{
    ASSERT_EQ(write(fds[1], "map x\n", 6), 6);
    // The text reaches stderr as one line, whether or not it ends one itself.
    testing::internal::CaptureStderr();
    Sys_ShowErrorInConsole("Something broke");
    EXPECT_STREQ(Sys_ConsoleErrorText(), "Something broke");
    Sys_ShowErrorInConsole("Then this\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Something broke\nThen this\n");
    EXPECT_EQ(Sys_ConsoleInput(), nullptr);
}

TEST(ConsoleOutputTest, ConvertDropsColourCodesAndUnifiesLineEnds)
{
    struct
    {
        const char *source;
        const char *expected;
    } cases[] = {
        {"^1red ^7white", "red white"},
        {"a\r\nb\n\rc\rd\ne", "a\nb\nc\nd\ne"},
        {"\n\n", "\n\n"},
        {"caret^", "caret^"},
        {"^^12", "^2"},
        {"^a", "^a"},
        {"", ""},
    };
    for (const auto &c : cases)
    {
        char out[64];
        int n = Sys_ConvertConsoleText(out, sizeof(out), c.source);
        EXPECT_STREQ(out, c.expected) << c.source;
        EXPECT_EQ(n, static_cast<int>(strlen(c.expected)));
    }
    char small[4];
    EXPECT_EQ(Sys_ConvertConsoleText(small, sizeof(small), "abcdef"), 3);
    EXPECT_STREQ(small, "abc");
    // A buffer of no size is not written at all, not even a terminator.
    char none[1] = {'#'};
    EXPECT_EQ(Sys_ConvertConsoleText(none, 0, "abc"), 0);
    EXPECT_EQ(none[0], '#');
}

TEST(ConsoleOutputTest, PrintsBeforeCreationAppearAfterItAndOtherThreadsAreNotMirrored)
{
    Sys_InitMainThread();
    StdoutCapture capture;
    Sys_ConsoleWindowPrint("^2early ^7line\n");
    std::thread other([] { Sys_ConsoleWindowPrint("from another thread\n"); });
    other.join();
    Sys_CreateConsole();
    Sys_ConsoleWindowPrint("later\r\n");
    Sys_DestroyConsole();
    EXPECT_EQ(capture.Text(), "early line\nlater\n");
}

// The backlog keeps the newest 16383 characters, starting at a line boundary
// when it had to be cut; a print of exactly the backlog's size, or one that
// fills it to one over, is cut like any longer one.
TEST(ConsoleOutputTest, BacklogKeepsTheNewestTextUpToItsSize)
{
    Sys_InitMainThread();
    const size_t size = 16384;
    struct
    {
        const char *head;
        size_t tail;
        bool cut;
    } cases[] = {
        {"", size, true},              // one print of exactly the size
        {"head\n", size - 5, true},    // two prints together one over what is kept
        {"head\n", size - 7, false},   // two prints together within it
    };
    for (const auto &c : cases)
    {
        StdoutCapture capture;
        const std::string tail = c.head[0] ? std::string(c.tail, 'm') : "old\n" + std::string(c.tail - 4, 'm');
        if (c.head[0])
            Sys_ConsoleWindowPrint(c.head);
        Sys_ConsoleWindowPrint(tail.c_str());
        Sys_CreateConsole();
        Sys_DestroyConsole();
        const std::string kept = std::string(tail.c_str() + tail.find('m'));
        EXPECT_EQ(capture.Text(), c.cut ? kept : std::string(c.head) + tail) << c.tail;
    }
}

// A print longer than the writer's piece converts as a whole would: a line-end
// pair or a colour code on a piece boundary is neither split nor doubled.
TEST(ConsoleOutputTest, LongPrintKeepsPairsAcrossPieces)
{
    Sys_InitMainThread();
    for (size_t lead = 4092; lead <= 4097; lead++)
    {
        StdoutCapture capture;
        Sys_CreateConsole();
        const std::string a(lead, 'a');
        Sys_ConsoleWindowPrint((a + "\r\nb^1c\n\rd").c_str());
        Sys_DestroyConsole();
        EXPECT_EQ(capture.Text(), a + "\nbc\nd") << lead;
    }
}

TEST(ConsoleOutputTest, TerminalGetsAnsiColoursResetAtLineEnd)
{
    Sys_InitMainThread();
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios mode;
    tcgetattr(slave, &mode);
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);

    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    dup2(slave, STDOUT_FILENO);
    Sys_CreateConsole();
    Sys_ConsoleWindowPrint("^1bad^7 ok\nplain\n");
    Sys_DestroyConsole();
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);

    char got[256] = {};
    pollfd pfd = {master, POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 2000), 1);
    ssize_t n = read(master, got, sizeof(got) - 1);
    ASSERT_GT(n, 0);
    EXPECT_STREQ(got, "\033[31mbad\033[0m ok\nplain\n");
    close(slave);
    close(master);
}

// A line from a pipe is echoed for whoever reads the output; a terminal
// shows what was typed itself, so nothing is added there.
TEST(ConsoleOutputTest, LineFromAPipeIsEchoedFromATerminalNot)
{
    Sys_InitMainThread();
    for (bool terminal : {false, true})
    {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        StdoutCapture capture;
        Sys_ConsoleSetInputFd(fds[0], terminal);
        Sys_CreateConsole();
        ASSERT_EQ(write(fds[1], "status\n", 7), 7);
        const char *line = Sys_ConsoleInput();
        ASSERT_NE(line, nullptr);
        EXPECT_STREQ(line, "status\n");
        Sys_DestroyConsole();
        EXPECT_EQ(capture.Text(), terminal ? "" : "]status\n") << terminal;
        Sys_ConsoleSetInputFd(-1, false);
        close(fds[0]);
        close(fds[1]);
    }
}

TEST(ConsoleCloseTest, EachRequestIsHandedOnOnce)
{
    EXPECT_FALSE(Sys_ConsoleTakeCloseRequest());
    Sys_ConsoleCloseRequest(SIGTERM);
    EXPECT_TRUE(Sys_ConsoleTakeCloseRequest());
    EXPECT_FALSE(Sys_ConsoleTakeCloseRequest());
    Sys_ConsoleCloseRequest(SIGHUP);
    Sys_ConsoleCloseRequest(SIGHUP);
    EXPECT_TRUE(Sys_ConsoleTakeCloseRequest());
    EXPECT_FALSE(Sys_ConsoleTakeCloseRequest());
}

// A signal sent to the process may be handled on any of its threads. Meant
// for the thread-sanitizer build, which reports the handler's count and the
// main thread's read of it if they are not atomic.
TEST(ConsoleCloseTest, ARequestHandledOnAnotherThreadReachesTheMainThread)
{
    struct sigaction action = {};
    struct sigaction previous = {};
    action.sa_handler = Sys_ConsoleSignalHandler;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGTERM, &action, &previous), 0);
    std::thread loader([] { raise(SIGTERM); });
    while (!Sys_ConsoleTakeCloseRequest())
        std::this_thread::yield();
    loader.join();
    sigaction(SIGTERM, &previous, nullptr);
    EXPECT_FALSE(Sys_ConsoleTakeCloseRequest());
}

TEST(ConsoleCloseTest, SecondInterruptEndsTheProcessAtOnce)
{
    EXPECT_EXIT(
        {
            Sys_ConsoleCloseRequest(SIGINT);
            if (!Sys_ConsoleTakeCloseRequest())
                _exit(1);
            Sys_ConsoleCloseRequest(SIGINT);
            _exit(2);
        },
        testing::ExitedWithCode(128 + SIGINT), "");
}

// Started with stdin and stdout closed, the console keeps their numbers
// taken, so the next file opened gets neither: it is not read as typed lines
// and prints do not go into it.
TEST(ConsoleCloseTest, ClosedStandardDescriptorsAreNotHandedToFiles)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            Sys_InitMainThread();
            close(STDIN_FILENO);
            close(STDOUT_FILENO);
            Sys_CreateConsole();
            int fd = open("/dev/zero", O_RDONLY);
            _exit(fd > STDERR_FILENO && Sys_ConsoleInput() == nullptr ? 3 : 4);
        },
        testing::ExitedWithCode(3), "");
}

TEST(ConsoleClipboardTest, NoDisplayMeansNoClipboard)
{
    EXPECT_EQ(Sys_GetClipboardData(), nullptr);
}

} // namespace
