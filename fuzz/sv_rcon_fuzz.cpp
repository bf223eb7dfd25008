// Remote-console requests: any text after "rcon", tokenized the way the
// connectionless dispatcher does, from a few addresses on a moving clock, so
// the password compare, the gates, the logged command and the output pieces
// all run. The first byte picks the form: a text whose first word must be
// the password (never equal: the password holds a quote, which no word can),
// or the right password followed by "echo" and the text (the output path
// without running arbitrary console lines).
#include "server/sv_local.h"
#include "tests/support/sv_game_stub.h"
#include "universal/cmd.h"
#include "universal/dvar.h"
#include "win32/sys_clock.h"

#include <string>

static const char PASSWORD[] = "fuzz-Pw";
static const char UNMATCHABLE[] = "no\"match";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started)
    {
        started = true;
        Sys_UseTestClock(1000);
        SvTestEnv_Start(false);
        Dvar_AssignIntByName("developer", 0);
        SvTestEnv_SpawnMap("mp_fuzz");
    }
    if (size < 1)
        return 0;
    const bool valid = data[0] & 1;
    Dvar_AssignTextByName("rcon_password", valid ? PASSWORD : ((data[0] & 2) ? UNMATCHABLE : ""),
                          DVAR_SOURCE_INTERNAL);
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::string line = valid ? std::string("rcon ") + PASSWORD + " echo " + text : "rcon " + text;

    NetAddress from = {};
    from.type = NA_BOT;  // sends to it are dropped
    from.ip[3] = static_cast<uint8_t>(data[0] >> 4);
    Sys_AdvanceTestClock((data[0] >> 2) & 3 ? 600 : 100);
    if (Cmd_SvTokenize(line.c_str()))
    {
        SVC_RemoteCommand(&from, nullptr);
        Cmd_SvEndTokenizing();
    }
    return 0;
}
