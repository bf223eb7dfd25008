// The zone tests' common ground: the services a zone load stands on, a zone
// folder of the test's own under the temporary folder, writing zones there
// and loading them by name.
#pragma once

#include "database/db_load.h"
#include "database/db_registry.h"
#include "database/db_zone.h"
#include "script/scr_string.h"
#include "tests/support/zone_writer.h"
#include "universal/cmd.h"
#include "universal/com_error.h"
#include "universal/dvar.h"
#include "universal/threads.h"
#include "win32/sys_clock.h"
#include "win32/sys_critsect.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

class DbZoneFixture : public ::testing::Test
{
public:
    std::string root;

protected:
    // folder: the zone folder's name, made unique by the process id.
    explicit DbZoneFixture(const char *folder) : folder_(folder) {}

    void SetUp() override
    {
        Sys_InitCriticalSections();
        Sys_InitMainThread();
        Sys_UseTestClock(0);
        Scr_InitStrings();
        Dvar_Init();
        DB_ResetRegistry();
        DB_SetRendererHooks(nullptr);
        root = (std::filesystem::temp_directory_path() / (folder_ + "_" + std::to_string(getpid()))).string();
        std::filesystem::remove_all(root);
        DB_SetZoneRootFolder(root.c_str());
    }
    void TearDown() override
    {
        // A failed load's error is never recovered here (there is no game to
        // drop): the next test starts with none in progress, and with no zone
        // loaded, as the program's shutdown leaves it.
        Com_ResetErrorStateForTests();
        DB_UnloadAllZones();
        // Later tests load on their own thread, as they would in a process
        // where the database thread never started.
        DB_UseDatabaseThreadForTests(false);
        DB_SetRendererHooks(nullptr);
        std::filesystem::remove_all(root);
        // The dvars a test declared ("fs_game", "dedicated") go with it; so
        // do the store's commands, which the next start adds again.
        Dvar_Shutdown();
        Cmd_Shutdown();
    }

    std::string ZonePath(const std::string &name) const { return root + "/zone/english/" + name + ".ff"; }
    void Put(const std::string &name, const std::string &bytes)
    {
        ASSERT_TRUE(ZoneTest_WriteFile(ZonePath(name), bytes));
    }
    static void Load(const char *name, int flags, int freeFlags = 0, int sync = 0)
    {
        ZoneLoadRequest request{name, flags, freeFlags};
        DB_LoadZones(&request, 1, sync);
    }
    void LoadOk(const char *name, int flags = 4)
    {
        ASSERT_TRUE(Com_Guarded([&] { Load(name, flags); })) << Com_ErrorMessage();
    }
    template <typename T>
    static T *Get(int type, const char *name)
    {
        return static_cast<T *>(DB_ResolveAssetHeader(type, name).data);
    }

private:
    std::string folder_;
};
