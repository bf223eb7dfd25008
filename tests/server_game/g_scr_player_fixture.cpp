// The player method fixture; see g_scr_player_fixture.h.
#include "tests/server_game/g_scr_player_fixture.h"

#include "player/bg_weapons.h"
#include "script/scr_builtins.h"
#include "script/scr_entity.h"
#include "script/scr_vm.h"
#include "server/sv_local.h"
#include "server_game/g_items.h"
#include "tests/support/engine_env.h"
#include "tests/support/fs_zip_writer.h"
#include "tests/support/weapon_file_writer.h"

#include <cstring>
#include <map>
#include <regex>

namespace
{
std::string s_output;

void Tb_Println()
{
    for (int i = 0; i < Scr_ParamCount(); ++i)
    {
        const char *text = Scr_ReadParamDebugText(i);
        s_output += text ? text : "";
    }
    s_output += "\n";
}

// getplayer(n): the entity of client slot n.
void Tb_GetPlayer()
{
    Scr_PushResultObject(Scr_EntityObjectId(SCR_CLASS_ENTITY, Scr_ReadParamInt(0)));
}

// getentnum(e): an entity's number.
void Tb_GetEntNum()
{
    Scr_PushResultInt(static_cast<int>(Scr_ReadParamEntityRef(0) & 0xFFFF));
}

// The callbacks of the test's game type; a connecting player waits for the
// test's "test_run" notifies.
const char *const kCallbacks = R"(
CodeCallback_StartGameType()
{
}
CodeCallback_PlayerConnect()
{
    self thread testwait();
}
CodeCallback_PlayerDisconnect()
{
}
CodeCallback_PlayerDamage(eInflictor, eAttacker, iDamage, iDFlags, sMeansOfDeath, sWeapon, vPoint, vDir, sHitLoc, timeOffset)
{
    self finishplayerdamage(eInflictor, eAttacker, iDamage, iDFlags, sMeansOfDeath, sWeapon, vPoint, vDir, sHitLoc, timeOffset);
}
CodeCallback_PlayerKilled(eInflictor, eAttacker, iDamage, sMeansOfDeath, sWeapon, vDir, sHitLoc, timeOffset, deathAnimDuration)
{
}
CodeCallback_PlayerLastStand(eInflictor, eAttacker, iDamage, sMeansOfDeath, sWeapon, vDir, sHitLoc, timeOffset, deathAnimDuration)
{
}
)";

std::vector<WeaponTestFile> TestWeapons()
{
    const WeaponFileKeys frag = {{"weaponType", "grenade"}, {"weaponClass", "grenade"},
                                 {"offhandClass", "Frag Grenade"}, {"inventoryType", "offhand"},
                                 {"clipSize", "1"}, {"maxAmmo", "3"}, {"startAmmo", "2"}, {"fuseTime", "3.5"}};
    return {
        WeaponFile_Default(),
        WeaponFile_Rifle("rifle_mp", {{"altWeapon", "gl_mp"}, {"startAmmo", "60"}}),
        WeaponFile_Rifle("gl_mp", {{"altWeapon", "rifle_mp"}, {"inventoryType", "altmode"}, {"clipSize", "1"},
                                   {"maxAmmo", "2"}, {"startAmmo", "1"}}),
        {"frag_grenade_mp", frag},
        WeaponFile_Rifle("rpg_mp", {{"clipOnly", "1"}, {"clipSize", "2"}, {"maxAmmo", "2"}, {"startAmmo", "2"}}),
        WeaponFile_Rifle("spare_mp"), // on file, never registered
    };
}
} // namespace

std::string PlayerMethodTest::Start(const std::string &script)
{
    // The test's weapons in the harness pack.
    std::vector<FsTestZipEntry> entries;
    for (const WeaponTestFile &file : TestWeapons())
        entries.push_back({"weapons/mp/" + file.name, WeaponFile_Text(file.keys)});
    GameHarness_AddPackFiles(entries);

    // The test's functions sit beside the callbacks, called by name from
    // the waiting thread (a new waiter first: an error ends only the call).
    std::string dispatch = "testwait()\n{\n    self waittill(\"test_run\", name);\n    self thread testwait();\n";
    const std::regex head("^([A-Za-z_][A-Za-z_0-9]*)\\s*\\(\\s*\\)", std::regex::ECMAScript | std::regex::multiline);
    for (std::sregex_iterator m(script.begin(), script.end(), head), end; m != end; ++m)
        dispatch += "    if (name == \"" + (*m)[1].str() + "\")\n        self " + (*m)[1].str() + "();\n";
    dispatch += "}\n";
    GameHarness_SetGameScripts({{"maps/mp/gametypes/_callbacksetup.gsc", kCallbacks + script + dispatch}});
    GameHarness_AddTestFunction("println", Tb_Println);
    GameHarness_AddTestFunction("getplayer", Tb_GetPlayer);
    GameHarness_AddTestFunction("getentnum", Tb_GetEntNum);

    std::string startError;
    if (!GameHarness_StartRoom(&harness, "{\n\"classname\" \"worldspawn\"\n}\n", &startError))
        return startError.empty() ? "level failed" : startError;

    // Weapons register only while the level initializes.
    level.initializing = 1;
    rifle = G_FindItemWeapon("rifle_mp", true);
    gl = BG_FindRegisteredWeapon("gl_mp");
    grenade = G_FindItemWeapon("frag_grenade_mp", true);
    rpg = G_FindItemWeapon("rpg_mp", true);
    level.initializing = 0;
    // Model loading is the models' own: any model serves as the gun model.
    static int dummyModel;
    for (int w = 1; w <= BG_GetNumWeapons(); ++w)
        BG_GetWeaponDef(w)->gunModel[0] = reinterpret_cast<XModel *>(&dummyModel);

    for (int slot = 0; slot < 2; ++slot)
    {
        const std::string refusal = GameHarness_Connect(&harness, slot, slot ? "two" : "one");
        if (!refusal.empty())
            return "connect: " + refusal;
        GameHarness_Begin(&harness, slot);
        GameHarness_Spawn(&harness, slot, 100.0f * static_cast<float>(slot), 0.0f, 0.0f, 0.0f);
    }
    // A frame makes the spawned players living players.
    GameHarness_Frame(&harness);
    TakeSent(0);
    TakeSent(1);
    const std::string scriptError = GameHarness_LastScriptError();
    if (!scriptError.empty())
        return "script: " + scriptError;
    return "";
}

std::string PlayerMethodTest::Run(const std::string &function, int slot)
{
    s_output.clear();
    // Without debug positions an error is only recorded: "" marks none.
    Scr_RaiseRuntimeError(0, 0, "");
    Scr_PushResultString(function.c_str());
    const ScrStringId run = Scr_InternText("test_run");
    Scr_NotifyEntityByNumber(slot, SCR_CLASS_ENTITY, run, 1);
    Scr_ReleaseString(run);
    // The woken thread runs with the threads of the current time.
    Scr_RunCurrentTime();
    error = Scr_LastRuntimeError() ? Scr_LastRuntimeError() : "";
    return s_output;
}

std::string &PlayerMethodTest::Printed()
{
    return s_output;
}

std::vector<std::string> PlayerMethodTest::TakeSent(int slot)
{
    ServerClient &cl = svs.clients[slot];
    std::vector<std::string> out;
    for (int seq = cl.reliableSent + 1; seq <= cl.reliableSequence; ++seq)
        out.push_back(cl.reliableCommands[seq & (MAX_RELIABLE_COMMANDS - 1)].text);
    cl.reliableSent = cl.reliableSequence;
    cl.reliableAcknowledge = cl.reliableSequence;
    return out;
}

void PlayerMethodTest::TearDown()
{
    GameHarness_Stop(&harness);
}
