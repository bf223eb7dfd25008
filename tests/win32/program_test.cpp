// Runs the built program as a host would: from its installation folder, with
// a command line and a stdin, and checks what it prints and how it exits.
// The program is found through VELMORA_BINARY or at ../game/velmora from the
// tests' working directory.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

// A run that has not ended by then hangs: it is killed and fails the test.
constexpr int PROGRAM_TIMEOUT_MSEC = 30000;

struct ProgramRun
{
    std::string output; // stdout and stderr together
    int exitCode = -1;  // -1 when it did not exit normally
};

std::string ProgramPath()
{
    const char *fromEnv = getenv("VELMORA_BINARY");
    std::string path = fromEnv && fromEnv[0] ? fromEnv : "../game/velmora";
    char resolved[4096];
    if (realpath(path.c_str(), resolved))
        return resolved;
    return path;
}

std::string GameDirectory()
{
    std::string program = ProgramPath();
    return program.substr(0, program.rfind('/'));
}

// With signalWhenReady, that signal is sent once the output holds readyText
// (by default the end of start-up) and the program has run for a moment
// longer.
ProgramRun RunProgram(const std::vector<std::string> &args, const std::string &input,
                      const std::string &workingDirectory, int signalWhenReady = 0,
                      const char *readyText = "Complete ---")
{
    ProgramRun run;
    std::string program = ProgramPath();
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        return run;
    pid_t pid = fork();
    if (pid == 0)
    {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        if (chdir(workingDirectory.c_str()) != 0)
            _exit(127);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    signal(SIGPIPE, SIG_IGN);
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0)
    {
    }
    close(in[1]);

    int waited = 0;
    int readySince = -1;
    char buffer[4096];
    for (;;)
    {
        pollfd pfd = {out[0], POLLIN, 0};
        int ready = poll(&pfd, 1, 100);
        if (ready > 0)
        {
            ssize_t got = read(out[0], buffer, sizeof(buffer));
            if (got <= 0)
                break;
            run.output.append(buffer, static_cast<size_t>(got));
            continue;
        }
        waited += 100;
        if (signalWhenReady && readySince < 0 && run.output.find(readyText) != std::string::npos)
            readySince = waited;
        if (signalWhenReady && readySince >= 0 && waited - readySince >= 300)
        {
            kill(pid, signalWhenReady);
            signalWhenReady = 0;
        }
        if (waited >= PROGRAM_TIMEOUT_MSEC)
        {
            kill(pid, SIGKILL);
            break;
        }
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    return run;
}

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

// A folder of its own for each test program: what a run writes (the
// configuration, the log) goes there, not into the installation.
struct HomeFolder
{
    HomeFolder()
    {
        char pattern[] = "/tmp/velmora_home_XXXXXX";
        if (mkdtemp(pattern))
            path = pattern;
    }
    ~HomeFolder()
    {
        if (!path.empty())
            nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    std::string path;
};

const std::string &HomePath()
{
    static HomeFolder home;
    return home.path;
}

// A dedicated server that opens no socket, so that runs in parallel do not
// meet, and writes only below its own home folder.
std::vector<std::string> DedicatedArgs(std::vector<std::string> more)
{
    std::vector<std::string> args = {"allowdupe", "+set", "dedicated", "1", "+set", "net_noudp", "1",
                                     "+set", "fs_homepath", HomePath()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

bool Contains(const std::string &text, const char *part)
{
    return text.find(part) != std::string::npos;
}

TEST(Program, QuitOnTheCommandLine)
{
    ProgramRun run = RunProgram(DedicatedArgs({"+quit"}), "", GameDirectory());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, "Vlm4 MP 1.7 build linux-x86_64 Jun 18 2008\n")) << run.output;
    EXPECT_TRUE(Contains(run.output, "--- Common Initialization Complete ---\n")) << run.output;
    EXPECT_TRUE(Contains(run.output, "quitting...\n")) << run.output;
    // A dedicated server has no renderer to name the video card.
    EXPECT_TRUE(Contains(run.output, "Video card is \"Unknown video card\"\n")) << run.output;
    // The banner comes first, the quit last.
    EXPECT_LT(run.output.find("Vlm4 MP"), run.output.find("--- Common Initialization Complete ---"));
    EXPECT_LT(run.output.find("--- Common Initialization Complete ---"), run.output.find("quitting..."));
}

TEST(Program, TypedLinesRunAsCommands)
{
    ProgramRun run = RunProgram(DedicatedArgs({}), "set typed_value 42\ntyped_value\nquit\n", GameDirectory());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, "42")) << run.output;
    EXPECT_TRUE(Contains(run.output, "quitting...\n")) << run.output;
}

TEST(Program, EndOfInputDoesNotQuitButATerminationDoes)
{
    // stdin ends at once: the server keeps running until SIGTERM queues "quit".
    ProgramRun run = RunProgram(DedicatedArgs({}), "", GameDirectory(), SIGTERM);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, "quitting...\n")) << run.output;
}

TEST(Program, FatalErrorExitsWithOne)
{
    ProgramRun run = RunProgram(DedicatedArgs({"+set", "developer", "1", "+error"}), "", GameDirectory());
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(Contains(run.output, "Testing fatal error")) << run.output;
    EXPECT_FALSE(Contains(run.output, "quitting...")) << run.output;
}

TEST(Program, DropErrorRecoversAndKeepsRunning)
{
    // The drop empties the command buffers, so the quit comes by a signal
    // sent once the error was reported, however long the typed line took to
    // be read.
    ProgramRun run = RunProgram(DedicatedArgs({"+set", "developer", "1"}), "error drop\n", GameDirectory(), SIGTERM,
                                "Testing drop error");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, "ERROR: Testing drop error")) << run.output;
    EXPECT_TRUE(Contains(run.output, "quitting...\n")) << run.output;
}

TEST(Program, SafeLineRunsSafeModeConfigAfterTheConfiguration)
{
    ProgramRun run = RunProgram(DedicatedArgs({"+safe", "+quit"}), "", GameDirectory());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    size_t config = run.output.find("execing config_mp.cfg");
    size_t safe = run.output.find("execing safemode_mp.cfg");
    ASSERT_NE(safe, std::string::npos) << run.output;
    if (config != std::string::npos)
    {
        EXPECT_LT(config, safe);
    }
    EXPECT_FALSE(Contains(run.output, "Unknown command \"safe\"")) << run.output;
}

class ProgramLockTest : public testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/velmora_lock_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        lockPath = dir + "/__velmora";
    }
    void TearDown() override
    {
        nftw(dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    // A start from this folder, with the installation found at its base path.
    ProgramRun Run(std::vector<std::string> first)
    {
        std::vector<std::string> args = first;
        for (const std::string &a : {std::string("+set"), std::string("fs_basepath"), GameDirectory(),
                                     std::string("+set"), std::string("fs_homepath"), dir})
            args.push_back(a);
        for (const char *a : {"+set", "dedicated", "1", "+set", "net_noudp", "1", "+quit"})
            args.push_back(a);
        return RunProgram(args, "", dir);
    }
    std::string dir;
    std::string lockPath;
};

TEST_F(ProgramLockTest, LockFileIsTakenAndRemovedAtQuit)
{
    ProgramRun run = Run({});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, "quitting...")) << run.output;
    EXPECT_NE(access(lockPath.c_str(), F_OK), 0) << "the lock file outlived the quit";
}

TEST_F(ProgramLockTest, RunningCopyRefusesTheStart)
{
    // This process plays the running copy: it holds the lock.
    int fd = open(lockPath.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    uint32_t pid = static_cast<uint32_t>(getpid());
    ASSERT_EQ(write(fd, &pid, 4), 4);

    ProgramRun run = Run({});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(Contains(run.output, "Vlm4 MP")) << run.output;

    // "allowdupe" skips the lock.
    run = Run({"allowdupe"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, "quitting...")) << run.output;
    close(fd);
}

TEST_F(ProgramLockTest, LeftoverLockAsksAndContinues)
{
    // A 4-byte file nobody holds: a run that did not quit properly. A shorter
    // one holds no process id (a run stopped while writing it): no question.
    for (int length : {4, 3})
    {
        int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        uint32_t pid = 1;
        ASSERT_EQ(write(fd, &pid, static_cast<size_t>(length)), length);
        close(fd);

        ProgramRun run = Run({});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(Contains(run.output, "WIN_IMPROPER_QUIT_BODY"), length == 4) << run.output;
        EXPECT_TRUE(Contains(run.output, "quitting...")) << run.output;
    }
}

// The start reports the machine and where it runs, in the order the platform
// start-up prints them, the working directory after the common start-up.
TEST_F(ProgramLockTest, StartPrintsTheMachineAndTheWorkingDirectory)
{
    // Quit from a typed line: a "quit" on the command line ends the start
    // before the working directory is printed.
    ProgramRun run = RunProgram({"+set", "fs_basepath", GameDirectory(), "+set", "fs_homepath", dir, "+set",
                                 "dedicated", "1", "+set", "net_noudp", "1"},
                                "quit\n", dir);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    size_t at = 0;
    for (const std::string &line :
         {std::string("CPU vendor is \""), std::string("CPU name is \""), std::string(" reported\n"),
          std::string(" detected\n"), std::string("Measured CPU speed is "),
          std::string("Total CPU performance is estimated as "), std::string(" MB (capped at 1 GB)\n"),
          std::string("Video card is \"Unknown video card\"\n"), std::string("Streaming SIMD Extensions (SSE) "),
          "Working directory: " + dir + "\n"})
    {
        const size_t found = run.output.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << run.output;
        at = found + line.size();
    }
    // One processor is "CPU", more are "CPUs".
    EXPECT_TRUE(Contains(run.output, " logical CPU reported\n") || Contains(run.output, " logical CPUs reported\n"))
        << run.output;
    EXPECT_FALSE(Contains(run.output, " 1 logical CPUs")) << run.output;
}

// A lock file that cannot be written (here a folder stands where it goes) is
// the disk-full exit: its box texts and status -1, nothing started.
TEST_F(ProgramLockTest, ALockFileThatCannotBeWrittenIsTheDiskFullExit)
{
    ASSERT_EQ(mkdir(lockPath.c_str(), 0755), 0);
    ProgramRun run = Run({});
    EXPECT_EQ(run.exitCode, 255) << run.output;
    EXPECT_TRUE(Contains(run.output, "WIN_DISK_FULL_TITLE: WIN_DISK_FULL_BODY\n")) << run.output;
    EXPECT_FALSE(Contains(run.output, "Common Initialization Complete")) << run.output;
}

} // namespace
