// The terminal console. Output goes to stdout, one line at a time; input is
// read from stdin with poll and read only, so the descriptor the process shares
// with its parent keeps its blocking mode; the close signals only set a flag
// that the event pump turns into a "quit" line.
#include "win32/sys_console.h"

#include "universal/com_memory.h"
#include "universal/threads.h"

#include <SDL.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Limits

// Bytes taken from stdin per read; a longer line spans several reads.
static constexpr int CONSOLE_READ_CHUNK = 4096;
// Lines handed on in a row before one call answers "nothing": the event loop
// drains the queue until nothing waits, so an endless stream on stdin must not
// hold the frame forever.
static constexpr int CONSOLE_LINES_PER_BURST = 64;
// Reads one call makes before it answers "nothing": a stream that never ends
// a line (stdin from /dev/zero) must not hold the frame either.
static constexpr int CONSOLE_READS_PER_CALL = 4;
// Prints kept while the console does not exist yet, written when it is
// created, so that a dedicated server shows its start-up (the newest 16 KB).
static constexpr int CONSOLE_BACKLOG_SIZE = 16384;
// Text converted per pass of the output writer.
static constexpr int CONSOLE_OUTPUT_CHUNK = 4096;

// ---------------------------------------------------------------------------
// State

static bool s_consoleExists;
static bool s_stdoutIsTerminal;
static char s_errorText[SYS_CONSOLE_ERROR_SIZE];

// Input. The line being typed holds at most SYS_CONSOLE_MAX_LINE characters;
// the rest of a longer line is dropped up to its newline.
struct ConsoleInput
{
    int fd;                 // stdin, or a test's descriptor
    bool isTerminal;        // the terminal echoes typed lines itself
    bool ended;             // end of input, an error, or stopped after an error
    bool discarding;        // the line being typed went past its limit
    int lineLength;
    char line[SYS_CONSOLE_MAX_LINE + 1];
    int readPos;            // unconsumed bytes of `chunk` are readPos .. readEnd
    int readEnd;
    int burst;              // lines handed on since the last empty answer
    char chunk[CONSOLE_READ_CHUNK];
    char returned[SYS_CONSOLE_MAX_LINE + 2]; // "line\n" handed to the caller
};
static ConsoleInput s_input = {0, false, false, false, 0, {}, 0, 0, 0, {}, {}};
static bool s_inputFdOverridden;

static char s_backlog[CONSOLE_BACKLOG_SIZE];
static int s_backlogLength;

// Close requests: the handler only increments; the pump compares with what it
// has handed on. The handler runs on whichever thread the signal reaches, so
// the counts are atomics; lock-free ones are safe to change in a handler.
static std::atomic<int> s_closeRequests{0};
static std::atomic<int> s_sigintCount{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only change lock-free atomics");
static int s_closeRequestsTaken;

// ---------------------------------------------------------------------------
// Output

// Sys_ConvertConsoleText that also tells where in the source it stopped: a
// line-end pair or a colour code is always taken whole, so converting a long
// text piece by piece gives what converting it at once would.
static int ConvertConsoleText(char *destination, int size, const char *source, const char **stop)
{
    if (size <= 0)
    {
        *stop = source;
        return 0;
    }
    int n = 0;
    const char *s = source;
    while (*s && n < size - 1)
    {
        if (s[0] == '\n' || s[0] == '\r')
        {
            // One line end for "\n\r", "\r\n", "\n" and "\r".
            if ((s[1] == '\n' || s[1] == '\r') && s[1] != s[0])
                s++;
            destination[n++] = '\n';
            s++;
            continue;
        }
        if (s[0] == '^' && s[1] >= '0' && s[1] <= '9')
        {
            s += 2;
            continue;
        }
        destination[n++] = *s++;
    }
    destination[n] = 0;
    *stop = s;
    return n;
}

int Sys_ConvertConsoleText(char *destination, int size, const char *source)
{
    const char *stop;
    return ConvertConsoleText(destination, size, source, &stop);
}

// ANSI colours of "^0" .. "^9" on a terminal: black, red, green, yellow, blue,
// cyan, magenta, white (the default), and grey and orange-ish for 8 and 9.
static const char *const s_ansiColors[10] = {
    "\033[30m", "\033[31m", "\033[32m", "\033[33m", "\033[34m",
    "\033[36m", "\033[35m", "\033[0m",  "\033[90m", "\033[91m",
};
static bool s_colorActive;

static void WriteOut(const char *text, size_t length)
{
    if (length)
        fwrite(text, 1, length, stdout);
}

// Terminal form: colour codes become ANSI sequences, reset at every line end
// so that a colour never leaks into the shell's prompt.
static void AppendColoredText(const char *text)
{
    char out[CONSOLE_OUTPUT_CHUNK + 16];
    int n = 0;
    for (const char *s = text; *s;)
    {
        if (n >= CONSOLE_OUTPUT_CHUNK)
        {
            WriteOut(out, static_cast<size_t>(n));
            n = 0;
        }
        if (s[0] == '^' && s[1] >= '0' && s[1] <= '9')
        {
            WriteOut(out, static_cast<size_t>(n));
            n = 0;
            int color = s[1] - '0';
            fputs(s_ansiColors[color], stdout);
            s_colorActive = color != 7;
            s += 2;
            continue;
        }
        if (s[0] == '\n' || s[0] == '\r')
        {
            if ((s[1] == '\n' || s[1] == '\r') && s[1] != s[0])
                s++;
            s++;
            if (s_colorActive)
            {
                WriteOut(out, static_cast<size_t>(n));
                n = 0;
                fputs("\033[0m", stdout);
                s_colorActive = false;
            }
            out[n++] = '\n';
            continue;
        }
        out[n++] = *s++;
    }
    WriteOut(out, static_cast<size_t>(n));
}

void Sys_AppendConsoleText(const char *text)
{
    if (!text)
        return;
    if (s_stdoutIsTerminal)
    {
        AppendColoredText(text);
        return;
    }
    char out[CONSOLE_OUTPUT_CHUNK + 1];
    const char *s = text;
    while (*s)
    {
        int n = ConvertConsoleText(out, sizeof(out), s, &s);
        WriteOut(out, static_cast<size_t>(n));
    }
}

// Keeps main-thread prints made before the console exists (newest 16 KB).
static void AddToBacklog(const char *text)
{
    size_t length = strlen(text);
    if (length >= CONSOLE_BACKLOG_SIZE)
    {
        text += length - (CONSOLE_BACKLOG_SIZE - 1);
        length = CONSOLE_BACKLOG_SIZE - 1;
    }
    int keep = CONSOLE_BACKLOG_SIZE - 1 - static_cast<int>(length);
    if (s_backlogLength > keep)
    {
        memmove(s_backlog, s_backlog + (s_backlogLength - keep), static_cast<size_t>(keep));
        s_backlogLength = keep;
    }
    memcpy(s_backlog + s_backlogLength, text, length);
    s_backlogLength += static_cast<int>(length);
    s_backlog[s_backlogLength] = 0;
}

void Sys_ConsoleOutputText(const char *text)
{
    if (!text || !Sys_IsMainThread())
        return;
    if (s_consoleExists)
        Sys_AppendConsoleText(text);
    else
        AddToBacklog(text);
}

void Sys_ConsoleWindowPrint(const char *text)
{
    Sys_ConsoleOutputText(text);
}

// ---------------------------------------------------------------------------
// Life

// A process started with a standard descriptor closed would hand that number
// to the next file it opens: the console would then read a pack as typed
// lines, or prints would be written into a file. /dev/null holds the place.
static void KeepStandardDescriptorOpen(int fd, int mode)
{
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
        return;
    int opened = open("/dev/null", mode);
    if (opened >= 0 && opened != fd)
    {
        dup2(opened, fd);
        close(opened);
    }
}

void Sys_CreateConsole()
{
    if (s_consoleExists)
        return;
    KeepStandardDescriptorOpen(STDIN_FILENO, O_RDONLY);
    KeepStandardDescriptorOpen(STDOUT_FILENO, O_WRONLY);
    KeepStandardDescriptorOpen(STDERR_FILENO, O_WRONLY);
    // Line-buffered even when redirected, so that logs and supervisors see
    // each line as it is printed.
    setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    s_stdoutIsTerminal = isatty(STDOUT_FILENO) == 1;
    if (!s_inputFdOverridden)
    {
        s_input.fd = STDIN_FILENO;
        s_input.isTerminal = isatty(STDIN_FILENO) == 1;
    }
    s_consoleExists = true;

    if (s_backlogLength)
    {
        // Start at a line boundary when the backlog was cut.
        const char *start = s_backlog;
        if (s_backlogLength == CONSOLE_BACKLOG_SIZE - 1)
        {
            const char *nl = strchr(s_backlog, '\n');
            if (nl)
                start = nl + 1;
        }
        Sys_AppendConsoleText(start);
        s_backlogLength = 0;
        s_backlog[0] = 0;
    }
    fflush(stdout);
}

void Sys_ShowConsole()
{
    Sys_CreateConsole();
    fflush(stdout);
}

void Sys_DestroyConsole()
{
    if (!s_consoleExists)
        return;
    if (s_colorActive)
    {
        fputs("\033[0m", stdout);
        s_colorActive = false;
    }
    fflush(stdout);
    s_consoleExists = false;
}

bool Sys_ConsoleExists()
{
    return s_consoleExists;
}

void Sys_ShowErrorInConsole(const char *text)
{
    if (!text)
        text = "";
    snprintf(s_errorText, sizeof(s_errorText), "%s", text);
    fflush(stdout);
    // write(2) rather than stdio: this runs on the way out, maybe with the
    // allocator or stdio in a bad state.
    size_t length = strlen(s_errorText);
    ssize_t ignored = write(STDERR_FILENO, s_errorText, length);
    if (length == 0 || s_errorText[length - 1] != '\n')
        ignored = write(STDERR_FILENO, "\n", 1);
    (void)ignored;
    // Nothing more is read, and nothing already read is handed on.
    s_input.ended = true;
    s_input.readPos = s_input.readEnd = 0;
    s_input.lineLength = 0;
    s_input.discarding = false;
}

const char *Sys_ConsoleErrorText()
{
    return s_errorText;
}

// ---------------------------------------------------------------------------
// Input

// Finishes the line being typed into s_input.returned and resets the line.
static const char *FinishLine()
{
    int length = s_input.lineLength;
    s_input.line[length] = 0;
    // A terminal in its normal mode shows what was typed; a pipe or file does
    // not, so the line is echoed for whoever reads the output.
    if (!s_input.isTerminal && s_consoleExists)
    {
        Sys_AppendConsoleText("]");
        Sys_AppendConsoleText(s_input.line);
        Sys_AppendConsoleText("\n");
    }
    memcpy(s_input.returned, s_input.line, static_cast<size_t>(length));
    s_input.returned[length] = '\n';
    s_input.returned[length + 1] = 0;
    s_input.lineLength = 0;
    s_input.discarding = false;
    s_input.burst++;
    return s_input.returned;
}

// Consumes buffered bytes; returns a finished line or null when the buffer
// ran out first.
static const char *ConsumeChunk()
{
    while (s_input.readPos < s_input.readEnd)
    {
        unsigned char c = static_cast<unsigned char>(s_input.chunk[s_input.readPos++]);
        if (c == '\n')
            return FinishLine();
        if (s_input.discarding)
            continue;
        // Control bytes (NUL included) would cut or garble the command text;
        // a tab is a blank to the command parser anyway.
        if (c == '\t')
            c = ' ';
        else if (c < 32 || c == 127)
            continue;
        if (s_input.lineLength >= SYS_CONSOLE_MAX_LINE)
        {
            s_input.discarding = true;
            continue;
        }
        s_input.line[s_input.lineLength++] = static_cast<char>(c);
    }
    return nullptr;
}

const char *Sys_ConsoleInput()
{
    if (!s_consoleExists || s_input.fd < 0)
        return nullptr;
    if (s_input.burst >= CONSOLE_LINES_PER_BURST)
    {
        s_input.burst = 0;
        return nullptr;
    }

    for (int reads = 0;; reads++)
    {
        const char *line = ConsumeChunk();
        if (line)
            return line;
        if (s_input.ended || reads == CONSOLE_READS_PER_CALL)
            break;

        pollfd pfd = {s_input.fd, POLLIN, 0};
        int ready = poll(&pfd, 1, 0);
        if (ready < 0)
        {
            if (errno == EINTR)
                break;
            s_input.ended = true;
            break;
        }
        if (ready == 0)
            break;
        if (pfd.revents & POLLNVAL)
        {
            s_input.ended = true;
            break;
        }
        // POLLIN, POLLHUP or POLLERR: the read tells which (0 at the end).
        ssize_t got = read(s_input.fd, s_input.chunk, sizeof(s_input.chunk));
        if (got < 0)
        {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            s_input.ended = true;
            break;
        }
        if (got == 0)
        {
            s_input.ended = true;
            break;
        }
        s_input.readPos = 0;
        s_input.readEnd = static_cast<int>(got);
    }

    // At the end of input a last line without its newline is still a line.
    if (s_input.ended && (s_input.lineLength > 0 || s_input.discarding))
        return FinishLine();
    s_input.burst = 0;
    return nullptr;
}

bool Sys_ConsoleInputEnded()
{
    return s_input.ended && s_input.readPos >= s_input.readEnd && s_input.lineLength == 0;
}

void Sys_ConsoleSetInputFd(int fd, bool isTerminal)
{
    s_input = ConsoleInput{};
    if (fd < 0)
    {
        s_inputFdOverridden = false;
        s_input.fd = STDIN_FILENO;
        s_input.isTerminal = isatty(STDIN_FILENO) == 1;
        return;
    }
    s_inputFdOverridden = true;
    s_input.fd = fd;
    s_input.isTerminal = isTerminal;
}

// ---------------------------------------------------------------------------
// Clipboard

// Decodes UTF-8 into the engine's 8-bit set: code points below 256 keep their
// value (Latin-1), others and malformed sequences are dropped.
static int Utf8ToEightBit(const unsigned char *s, char *out, int outSize)
{
    int n = 0;
    while (*s && n < outSize - 1)
    {
        unsigned c = *s;
        unsigned cp;
        int extra;
        if (c < 0x80)
        {
            cp = c;
            extra = 0;
        }
        else if ((c & 0xE0) == 0xC0)
        {
            cp = c & 0x1F;
            extra = 1;
        }
        else if ((c & 0xF0) == 0xE0)
        {
            cp = c & 0x0F;
            extra = 2;
        }
        else if ((c & 0xF8) == 0xF0)
        {
            cp = c & 0x07;
            extra = 3;
        }
        else
        {
            s++;
            continue;
        }
        s++;
        bool valid = true;
        for (int i = 0; i < extra; i++)
        {
            if ((*s & 0xC0) != 0x80)
            {
                valid = false;
                break;
            }
            cp = (cp << 6) | (*s & 0x3F);
            s++;
        }
        if (valid && cp < 256)
            out[n++] = static_cast<char>(cp);
    }
    out[n] = 0;
    return n;
}

char *Sys_GetClipboardData()
{
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0 || !SDL_HasClipboardText())
        return nullptr;
    char *utf8 = SDL_GetClipboardText();
    if (!utf8)
        return nullptr;
    size_t size = strlen(utf8) + 1;
    char *text = static_cast<char *>(Z_Malloc(size));
    Utf8ToEightBit(reinterpret_cast<const unsigned char *>(utf8), text, static_cast<int>(size));
    SDL_free(utf8);
    text[strcspn(text, "\n\r\b")] = 0;
    return text;
}

// ---------------------------------------------------------------------------
// The close action

void Sys_ConsoleCloseRequest(int signalNumber)
{
    if (signalNumber == SIGINT)
    {
        // A second Ctrl+C means the orderly quit is not wanted or is stuck.
        if (s_sigintCount.load() > 0)
            _exit(128 + SIGINT);
        s_sigintCount.store(1);
    }
    s_closeRequests.fetch_add(1);
}

void Sys_ConsoleSignalHandler(int signalNumber)
{
    int savedErrno = errno;
    Sys_ConsoleCloseRequest(signalNumber);
    errno = savedErrno;
}

bool Sys_ConsoleTakeCloseRequest()
{
    const int requests = s_closeRequests.load();
    if (requests == s_closeRequestsTaken)
        return false;
    s_closeRequestsTaken = requests;
    return true;
}
