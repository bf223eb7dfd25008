// Hardware auto-configuration: GPU patterns, the table checksum, CPU and GPU
// row choice, junk rows, the shipped table on any machine, and the
// recommended settings applied once at start-up.
#include "tests/support/com_profile_fixture.h"

#include <cstring>

namespace
{

using profiletest::ProfileFixture;

// The tests here describe a machine in sys_info, write a table file, run Com_AutoConfigure and
// then judge the run by the dvars it set and by the text it printed.
class ComAutoconfig : public ProfileFixture
{
protected:
    // Stands in for hardware detection by overwriting the fields of sys_info directly. The copy is
    // bounded by the size of gpuDescription, so a longer name would be cut and not run past the
    // field. The values stay in force until the next call.
    static void Machine(double ghz, int mb, const char *gpu)
    {
        sys_info.configureGHz = ghz;
        sys_info.sysMB = mb;
        I_strncpyz(sys_info.gpuDescription, sizeof(sys_info.gpuDescription), gpu);
    }

    // Replaces the table on disk, so a test can call this again to change the table between two
    // runs. The checksum tests read the same path back.
    static void Table(const std::string &text)
    {
        WriteFile("main_shared/configure_mp.csv", text);
    }

    // The shipped table, read from the source tree beside this file.
    static std::string ShippedTable()
    {
        // Keeps what stands before the last "/tests/" of this file's compile-time path:
        // "/src/tests/universal/x.cpp" gives "/src". This needs a path with a directory in front
        // of "tests", because rfind otherwise gives npos and substr then keeps the whole string.
        std::string here = __FILE__;
        std::string top = here.substr(0, here.rfind("/tests/"));
        return ReadFile(top + "/data/packs/qz_00/configure_mp.csv");
    }
};

// Com_GpuNameMatches takes the find string as a table row spells it and looks for it anywhere in
// the description, while Com_MatchGpuPattern takes a bare pattern. Both limits on length are
// tested with patterns of '*', which match any text, so only the length can cause a refusal.
TEST_F(ComAutoconfig, GpuPatternsMatchVendorWordsAndSpacing)
{
    struct Row
    {
        const char *field;
        const char *description;
        bool match;
    };
    // Case is ignored, a run of blanks counts as one, and '?' takes exactly one character, as
    // "X1?00" does with "X1900". A blank may stand for no text, as in "GeForce8800", or for other
    // characters, as in "Radeon X9800", where it covers " X". In "GeForce18800" it would have to
    // cover the "1", which is a digit, so that row fails.
    const Row rows[] = {
        {"GeForce 8800", "NVIDIA GeForce 8800 GTX", true},
        {"GeForce 8800", "NVIDIA GeForce8800 GTX", true},
        {"GeForce 8800", "NVIDIA GeForce   8800", true},
        {"geforce   8800", "NVIDIA GEFORCE 8800 GTS/PCIe/SSE2", true},
        {"GeForce 8800", "NVIDIA GeForce 8600 GT", false},
        {"GeForce 8800", "GeForce", false},
        {"GeForce 8800", "NVIDIA GeForce18800", false}, // a blank's run never starts with a digit
        {"Radeon HD 2600", "ATI Radeon HD2600 XT", true},
        {"Radeon HD 2600", "ATI Radeon HD 2900 XT", false},
        {"Radeon X1?00", "Radeon X1900", true},
        // A blank matches no text only before a digit or at the end.
        {"ATI Radeon", "ATIRadeon 9800", false},
        {"ATI Radeon", "ATI Radeon 9800", true},
        {"ATI Radeon", "ATI-Radeon 9800", true},
        {"GeForce ", "NVIDIA GeForce", true},
        {"Radeon 9800", "Radeon9800", true},
        {"Radeon 9800", "Radeon X9800", true},
        {"*", "", true},
        {"*", "anything at all", true},
        {"llvmpipe", "", false},
        {"llvmpipe", "llvmpipe (LLVM 15.0.6, 256 bits)", true},
    };
    for (const Row &row : rows)
        EXPECT_EQ(Com_GpuNameMatches(row.field, row.description), row.match) << row.field << " / " << row.description;
    EXPECT_FALSE(Com_GpuNameMatches(std::string(1022, 'a').c_str(), std::string(511, 'a').c_str()));
    // A find string is at most 1021 characters, even one that would match anything.
    EXPECT_TRUE(Com_GpuNameMatches(std::string(1021, '*').c_str(), "Some Card"));
    // Same pattern character and same description as the check before, one character longer: 1021
    // is accepted and 1022 is not.
    EXPECT_FALSE(Com_GpuNameMatches(std::string(1022, '*').c_str(), "Some Card"));
    // A description longer than the table's rows matches nothing; one of the
    // rows' full length still matches.
    EXPECT_TRUE(Com_MatchGpuPattern("*", std::string(SYS_GPU_DESCRIPTION_SIZE, 'a').c_str()));
    EXPECT_FALSE(Com_MatchGpuPattern("*", std::string(SYS_GPU_DESCRIPTION_SIZE + 1, 'a').c_str()));
    // Many '*' do not make matching slow.
    EXPECT_FALSE(Com_MatchGpuPattern(std::string(1000, '*').append("b").c_str(), std::string(500, 'a').c_str()));
}

// The sum is built byte by byte as sum * 31337 + byte, cut to 28 bits, and raised by one. The
// result therefore lies between 1 and 0x10000000 and is never 0.
TEST_F(ComAutoconfig, ChecksumTakesSignedBytes)
{
    EXPECT_EQ(Com_ConfigChecksum("", 0), 1);
    // 97 * 31337 + 98 is 3039787, which the mask leaves alone, so the result is 3039788.
    EXPECT_EQ(Com_ConfigChecksum("ab", 2), static_cast<int>(((97u * 31337u + 98u) & 0x0FFFFFFFu) + 1));
    // As a signed char the byte is -1, or 0xFFFFFFFF unsigned. The mask leaves 0x0FFFFFFF and
    // adding one gives 0x10000000. Read as an unsigned byte it would give 256.
    EXPECT_EQ(Com_ConfigChecksum("\xff", 1), 0x10000000);
    EXPECT_NE(Com_ConfigChecksum("cpu ghz,sys mb\n", 15), Com_ConfigChecksum("cpu ghz,sys mc\n", 15));
}

TEST_F(ComAutoconfig, CpuRowsPickTheBestFitAndGpuRowsTheFirstMatch)
{
    // The comment line, the blank line and the CRLF ending must all be passed over without an
    // error. The 1 GHz row asks for 2048 MB, more than any machine below has, so "one" must never
    // be chosen. The GPU rows go from narrow to broad, since the first match wins and "*" at the
    // top would hide the others.
    Table("# comment line\n"
          "cpu ghz,sys mb,r_cpu,r_mem\r\n"
          "\n"
          "0,128,low,m128\n"
          "2,512,two,m512\n"
          "2,1024,two,m1024\n"
          "2,1024,later,mlater\n" // the same fit: the first row wins
          "2.1,512,twoone,m512\n"
          "1,2048,one,m2048\n"
          "gpu,r_gpu\n"
          "GeForce 8800,g8800\n"
          "GeForce,geforce\n"
          "*,any\n");
    struct Row
    {
        double ghz;
        int mb;
        const char *gpu;
        const char *cpu;
        const char *mem;
        const char *gpuValue;
    };
    // Speed is compared with a margin of 2 percent and memory with one of 8 MB: 2.0 GHz counts as
    // 2.04 and misses the 2.1 row, while 2.06 counts as 2.1012 and reaches it. The last machine
    // has only 64 MB and still gets the 128 MB row, the smallest size a row may name.
    const Row rows[] = {
        {2.0, 1020, "NVIDIA GeForce 8800 GTX", "two", "m1024", "g8800"}, // 2.04 >= 2; 1028 >= 1024
        {2.06, 512, "NVIDIA GeForce 7600", "twoone", "m512", "geforce"}, // 2.1012 >= 2.1
        {2.0, 900, "", "two", "m512", "any"},
        {0.5, 64, "Intel", "low", "m128", "any"},
    };
    for (const Row &row : rows)
    {
        Machine(row.ghz, row.mb, row.gpu);
        // Without this the checks on the printed text could be met, or failed, by the output of
        // the machine before.
        profiletest::g_printed.clear();
        EXPECT_TRUE(Com_AutoConfigure(0, false));
        EXPECT_STREQ(Dvar_ReadStringByName("r_cpu"), row.cpu) << row.ghz << " " << row.mb;
        EXPECT_STREQ(Dvar_ReadStringByName("r_mem"), row.mem) << row.ghz << " " << row.mb;
        EXPECT_STREQ(Dvar_ReadStringByName("r_gpu"), row.gpuValue) << row.gpu;
        EXPECT_TRUE(PrintedContains("========= autoconfigure\n"));
        EXPECT_EQ(Printed().find("Error"), std::string::npos) << Printed();
    }
    EXPECT_TRUE(Dvar_LookupByName("r_cpu")->flags & DVAR_ARCHIVE);
    // The text is that of the loop's last machine. The sizes printed are those of the chosen row,
    // 0 GHz and 128 MB, and not the machine's own 0.5 GHz and 64 MB.
    EXPECT_TRUE(PrintedContains("configure_mp.csv: using CPU configuration 0 GHz 128 MB\n"));
    EXPECT_TRUE(PrintedContains("configure_mp.csv: using GPU configuration \"*\"\n"));
    // The run stores the checksum of the file's raw bytes, carriage return and comment line
    // included. It is this number that later tells whether the table has changed.
    EXPECT_EQ(Dvar_ReadIntByName("sys_configSum"),
              Com_ConfigChecksum(ReadFile("main_shared/configure_mp.csv").data(),
                                 static_cast<int>(ReadFile("main_shared/configure_mp.csv").size())));
}

// A bad row costs only itself: the run still returns true and goes on to the rows after it.
TEST_F(ComAutoconfig, JunkRowsAreReportedAndSkipped)
{
    const std::string longValue(32, 'v'); // one over the limit
    Table("cpu ghz,sys mb,r_cpu\n"
          "abc,512,junk\n"
          "-1,512,junk\n"
          "1,127,junk\n"
          "1,512\n"
          "1,512,junk,extra\n"
          "1,512," + longValue + "\n"
          "0.5,256,good\n"
          "1,-4294966272,wrapped\n" // past the int range: no size that wraps to 1024
          "1,2147483648,wrapped\n"
          "gpu,r_gpu\n"
          "Radeon,one,two\n" +
          std::string(1022, 'x') + ",long\n" // the shortest find string refused
          "Radeon,\n"
          "Radeon,radeon\n");
    // At 3 GHz and 1024 MB this machine would satisfy the 1 GHz, 512 MB rows, which ask for more
    // than the 0.5 GHz row does. Getting "good" thus shows that they were dropped and not just
    // outranked. The first two "Radeon" rows would likewise match before the valid one.
    Machine(3.0, 1024, "ATI Radeon HD 2600");
    EXPECT_TRUE(Com_AutoConfigure(0, false));
    EXPECT_STREQ(Dvar_ReadStringByName("r_cpu"), "good");
    EXPECT_STREQ(Dvar_ReadStringByName("r_gpu"), "radeon");
    const char *messages[] = {
        "line 2: cpu ghz \"abc\" is not a number",
        "line 3: cpu ghz -1 not allowed to be less than 0",
        "line 4: sys mb 127 not allowed to be less than 128",
        "line 5: missing entry in dvar value column 1",
        "line 6: extra dvar value column(s): value = extra",
        "line 7: entry 'vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv' in dvar value column 1 is longer than 31",
        "line 9: sys mb \"-4294966272\" is not a number",
        "line 10: sys mb \"2147483648\" is not a number",
        "line 12: extra dvar value column(s): value = two",
        "line 13: \"find\" string is too long",
        "line 14: missing entry in dvar value column 1",
    };
    for (const char *message : messages)
        EXPECT_TRUE(PrintedContains(message)) << message << "\n" << Printed();
}

TEST_F(ComAutoconfig, BrokenHeadersAndNoMatchKeepTheSettings)
{
    // Marker values: a write by either section would replace them.
    Dvar_AssignStringByName("r_cpu", "before");
    Dvar_AssignStringByName("r_gpu", "before");
    struct Row
    {
        std::string table;
        const char *message;
    };
    // Every GPU section names a card this machine lacks, so neither section has a row to apply. In
    // the two tables with "gpu,r_gpu" inside the broken line, the next row is "Some,128". Were the
    // rest of that line taken as a GPU header, "Some" would match "Some Card" and r_gpu would
    // become 128.
    const Row rows[] = {
        {"ghz,sys mb,r_cpu\n0,128,x\ngpu,r_gpu\nNoSuchCard,x\n", "\"cpu ghz\" should be the first column"},
        {"cpu ghz,mb,r_cpu\n0,128,x\ngpu,r_gpu\nNoSuchCard,x\n", "\"sys mb\" should be the second column"},
        {"cpu ghz,sys mb,r_cpu;quit\n0,128,x\ngpu,r_gpu\nNoSuchCard,x\n", "is not a valid dvar name"},
        // The rest of a broken header line is no section header of its own.
        {"cpu ghz,mb,gpu,r_gpu\nSome,128\ngpu,r_gpu\nNoSuchCard,x\n", "\"sys mb\" should be the second column"},
        {"cpu ghz,sys mb,r_cpu;quit,gpu,r_gpu\nSome,128\ngpu,r_gpu\nNoSuchCard,x\n", "is not a valid dvar name"},
        {"cpu ghz,sys mb,r_cpu\n9,128,x\ngpu,r_gpu\nNoSuchCard,x\n", "no CPU configuration fits"},
        // A name cut to fit would set another dvar.
        {"cpu ghz,sys mb,r_" + std::string(30, 'n') + "\n0,128,x\ngpu,r_gpu\nNoSuchCard,x\n", "longer than 31"},
        {"", "the GPU section is missing"},
    };
    Machine(1.0, 512, "Some Card");
    for (const Row &row : rows)
    {
        Table(row.table);
        profiletest::g_printed.clear();
        EXPECT_FALSE(Com_AutoConfigure(0, false));
        EXPECT_TRUE(PrintedContains(row.message)) << row.message << "\n" << Printed();
        EXPECT_STREQ(Dvar_ReadStringByName("r_cpu"), "before");
        EXPECT_STREQ(Dvar_ReadStringByName("r_gpu"), "before");
    }
}

// The header's limits are exact: 64 dvars of 31 characters are taken, one
// dvar more is refused.
TEST_F(ComAutoconfig, HeaderLimitsAreExact)
{
    const auto header = [](int count) {
        std::string names, values;
        for (int i = 0; i < count; i++)
        {
            // "r_", 27 letters and two digits make exactly 31 characters. The leading zero keeps
            // names below 10 at that length too, and the number keeps them distinct.
            names += ",r_" + std::string(27, 'n') + (i < 10 ? "0" : "") + std::to_string(i);
            values += ",v";
        }
        return "cpu ghz,sys mb" + names + "\n0,128" + values + "\ngpu,r_gpu\n*,any\n";
    };
    Machine(1.0, 512, "Some Card");
    Table(header(CONFIG_MAX_DVARS));
    EXPECT_TRUE(Com_AutoConfigure(0, false)) << Printed();
    EXPECT_STREQ(Dvar_ReadStringByName("r_gpu"), "any");
    EXPECT_FALSE(PrintedContains("more than")) << Printed();
    Table(header(CONFIG_MAX_DVARS + 1));
    profiletest::g_printed.clear();
    // The GPU section of this table is valid and its "*" matches, yet the refused CPU header alone
    // makes the run return false.
    EXPECT_FALSE(Com_AutoConfigure(0, false));
    EXPECT_TRUE(PrintedContains("more than 64 dvars")) << Printed();
}

TEST_F(ComAutoconfig, TheShippedTableMatchesAnyMachine)
{
    const std::string shipped = ShippedTable();
    // An unreadable source tree would otherwise show up later as a confusing complaint about an
    // empty table.
    ASSERT_FALSE(shipped.empty());
    Table(shipped);
    struct Row
    {
        double ghz;
        int mb;
        const char *gpu;
    };
    // The extremes matter most: a machine with nothing detected, one far faster than any real one,
    // and card names that no specific row can be expected to know.
    const Row rows[] = {
        {0, 0, ""}, {0.1, 64, "Unknown video card"}, {100, 1024, "Some Future GPU 9000"},
        {1.5, 256, "NVIDIA GeForce 8800 GTS"}, {3.0, 1024, "llvmpipe (LLVM 15.0.6, 256 bits)"},
    };
    for (const Row &row : rows)
    {
        Machine(row.ghz, row.mb, row.gpu);
        profiletest::g_printed.clear();
        EXPECT_TRUE(Com_AutoConfigure(0, false)) << row.gpu << "\n" << Printed();
        EXPECT_EQ(Printed().find("Error"), std::string::npos) << Printed();
    }
}

TEST_F(ComAutoconfig, ADedicatedServerTakesTheCatchAllGpuRow)
{
    Table("cpu ghz,sys mb\n0,128\ngpu,r_gpu\nGeForce,geforce\n*,any\n");
    com_dedicated = Dvar_DeclareInt("dedicated", 1, 0, 2, 0, "True if this is a dedicated server");
    // The name would match the "GeForce" row, so getting "any" proves that a dedicated server does
    // not go by its card.
    Machine(2, 512, "NVIDIA GeForce 8800");
    EXPECT_TRUE(Com_AutoConfigure(0, false));
    EXPECT_STREQ(Dvar_ReadStringByName("r_gpu"), "any");
    // The pointer is global and outlives the test. EXPECT macros do not leave the function, so
    // this line is reached even after a failed check and later tests do not run as a server.
    com_dedicated = nullptr;
}

// "configure_mp.cfg" runs before the CPU row's values are set, so the table
// has the last word on the dvars it names; the GPU row comes after both.
TEST_F(ComAutoconfig, TheTableOverridesTheConfigurationItRuns)
{
    WriteFile("main/configure_mp.cfg", "set r_cpu cfg\nset r_gpu cfg\nset r_cfg_only 1\n");
    Table("cpu ghz,sys mb,r_cpu\n0,128,table\ngpu,r_gpu\n*,gputable\n");
    Machine(1.0, 512, "Some Card");
    EXPECT_TRUE(Com_AutoConfigure(0, false));
    EXPECT_STREQ(Dvar_ReadStringByName("r_cpu"), "table");
    EXPECT_STREQ(Dvar_ReadStringByName("r_gpu"), "gputable");
    // Only the configuration file sets this dvar, so it proves that the file really ran and that
    // the table's values came on top.
    EXPECT_EQ(Dvar_ReadIntByName("r_cfg_only"), 1);
    EXPECT_TRUE(Dvar_LookupByName("r_gpu")->flags & DVAR_ARCHIVE);
}

// A table value that waits in a latched dvar restarts the sound, but only on
// a run that asks for it.
TEST_F(ComAutoconfig, ALatchedValueRestartsTheSoundWhenAsked)
{
    // Shows the commands still waiting in client 0's buffer, so a queued restart can be seen
    // without being run.
    const auto pending = [] {
        char text[1024];
        Cbuf_CopyPendingText(0, text, sizeof(text));
        return std::string(text);
    };
    Machine(1.0, 512, "");
    Table("cpu ghz,sys mb,r_plain\n0,128,1\ngpu\n*\n");
    // Starts from an empty buffer, so that a restart found later can only come from the runs
    // below.
    Cbuf_ClearClientBuffer(0);
    Com_AutoConfigure(0, true);
    EXPECT_EQ(pending().find("snd_restart"), std::string::npos) << pending();

    Dvar *latched = Dvar_DeclareInt("snd_test_latched", 0, 0, 10, DVAR_LATCHED, "test");
    Table("cpu ghz,sys mb\n0,128\ngpu,snd_test_latched\n*,4\n");
    Com_AutoConfigure(0, false);
    // A latched dvar keeps its current value and parks the new one, so 4 waits while 0 stays in
    // force.
    EXPECT_EQ(latched->latched.integer, 4);
    EXPECT_EQ(latched->current.integer, 0);
    EXPECT_EQ(pending().find("snd_restart"), std::string::npos) << pending();
    // The table is the same as in the run before. The value 4 is still waiting, and that is enough
    // for the restart once it is asked for.
    Com_AutoConfigure(0, true);
    EXPECT_NE(pending().find("snd_restart\n"), std::string::npos) << pending();
}

TEST_F(ComAutoconfig, AMissingTableIsFatal)
{
    // The fixture has already put a table there. If it could not be removed, the check below would
    // say nothing about a missing one.
    ASSERT_EQ(unlink("main_shared/configure_mp.csv"), 0);
    // The literal is split because 'c' is a hexadecimal digit: written in one piece, "\x15c" would
    // be read as a single escape.
    EXPECT_EQ(ErrorOf([] { Com_AutoConfigure(0, false); }), "EXE_ERR_NOT_FOUND\x15" "configure_mp.csv");
}

TEST_F(ComAutoconfig, RecommendedSettingsApplyOnceAndAfterATableChangeAsk)
{
    Table("cpu ghz,sys mb,r_cpu\n0,128,first\ngpu\n*\n");
    Machine(2, 512, "");
    Com_ApplyRecommendedSettings(0);
    EXPECT_TRUE(com_recommendedSet->current.enabled);
    EXPECT_STREQ(Dvar_ReadStringByName("r_cpu"), "first");

    // Clears the first run's banner, whose absence is checked below.
    profiletest::g_printed.clear();
    Table("cpu ghz,sys mb,r_cpu\n0,128,second\ngpu\n*\n");
    Com_ApplyRecommendedSettings(0);
    // Nobody answers the question here: the settings stay, the new checksum is kept.
    EXPECT_FALSE(PrintedContains("========= autoconfigure"));
    EXPECT_STREQ(Dvar_ReadStringByName("r_cpu"), "first");
    EXPECT_EQ(Dvar_ReadIntByName("sys_configSum"),
              Com_ConfigChecksum(ReadFile("main_shared/configure_mp.csv").data(),
                                 static_cast<int>(ReadFile("main_shared/configure_mp.csv").size())));
    // With the new sum stored, the same table no longer counts as changed, so the question is not
    // put again at the next start.
    EXPECT_FALSE(Com_ConfigTableChanged(0));

    // Forgetting that the settings were applied applies them again.
    Dvar_AssignBool(com_recommendedSet, false);
    Com_ApplyRecommendedSettings(0);
    // With the flag off the table is applied without a question, and it is the present file that
    // is read, not the one applied first.
    EXPECT_STREQ(Dvar_ReadStringByName("r_cpu"), "second");
}

} // namespace
