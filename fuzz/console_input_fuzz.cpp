// Arbitrary bytes on the terminal's input: every line handed on is at most
// SYS_CONSOLE_MAX_LINE characters plus its newline, holds no control bytes,
// and the reader reaches the end of input without blocking.
#include "tests/support/engine_env.h"
#include "universal/threads.h"
#include "win32/sys_console.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// A pipe holds at least this much without a reader (Linux: 64 KB).
static constexpr size_t FUZZ_MAX_INPUT = 60000;

static int FuzzOneInput(const uint8_t *data, size_t size)
{
    if (size > FUZZ_MAX_INPUT)
        size = FUZZ_MAX_INPUT;

    int fds[2];
    if (pipe(fds) != 0)
        return 0;
    if (size && write(fds[1], data, size) != static_cast<ssize_t>(size))
        abort();
    close(fds[1]);

    Sys_ConsoleSetInputFd(fds[0], true);
    Sys_CreateConsole();
    // Every call consumes input or reports the end; bound the loop so that a
    // reader that stops making progress shows up as a crash, not a hang.
    for (size_t calls = 0; !Sys_ConsoleInputEnded(); calls++)
    {
        if (calls > 2 * size + 16)
            abort();
        const char *line = Sys_ConsoleInput();
        if (!line)
            continue;
        size_t length = strlen(line);
        if (length == 0 || length > SYS_CONSOLE_MAX_LINE + 1 || line[length - 1] != '\n')
            abort();
        for (size_t i = 0; i + 1 < length; i++)
        {
            unsigned char c = static_cast<unsigned char>(line[i]);
            if (c < 32 || c == 127)
                abort();
        }
    }
    Sys_DestroyConsole();
    Sys_ConsoleSetInputFd(-1, false);
    close(fds[0]);
    return 0;
}

// Every call runs under the test environment's error frame with its clock.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    EngineEnv_StartFuzzing();
    EngineEnv_FuzzGuarded([&] { FuzzOneInput(data, size); });
    return 0;
}
