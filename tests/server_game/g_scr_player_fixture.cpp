// The player method fixture; see g_scr_player_fixture.h.
#include "tests/server_game/g_scr_player_fixture.h"

#include "player/bg_weapons.h"
#include "script/scr_builtins.h"
#include "script/scr_compiler.h"
#include "script/scr_entity.h"
#include "script/scr_vm.h"
#include "server/sv_local.h"
#include "tests/support/engine_env.h"
#include "tests/support/fs_zip_writer.h"
#include "tests/support/weapon_file_writer.h"

#include <sys/stat.h>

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

ScrBuiltinHandler TestFunction(const char **name, bool *developerOnly)
{
    *developerOnly = false;
    if (!strcmp(*name, "println"))
        return Tb_Println;
    if (!strcmp(*name, "getplayer"))
        return Tb_GetPlayer;
    if (!strcmp(*name, "getentnum"))
        return Tb_GetEntNum;
    return nullptr;
}

#define PLAYER_METHOD(name) {#name, PlayerCmd_##name}
const std::map<std::string, ScrBuiltinMethodHandler> s_methods = {
    PLAYER_METHOD(giveweapon), PLAYER_METHOD(takeweapon), PLAYER_METHOD(takeallweapons),
    PLAYER_METHOD(getcurrentweapon), PLAYER_METHOD(getcurrentoffhand), PLAYER_METHOD(hasweapon),
    PLAYER_METHOD(switchtoweapon), PLAYER_METHOD(switchtooffhand), PLAYER_METHOD(givestartammo),
    PLAYER_METHOD(givemaxammo), PLAYER_METHOD(getfractionstartammo), PLAYER_METHOD(getfractionmaxammo),
    PLAYER_METHOD(setoffhandsecondaryclass), PLAYER_METHOD(getoffhandsecondaryclass),
    PLAYER_METHOD(setweaponammoclip), PLAYER_METHOD(setweaponammostock), PLAYER_METHOD(getweaponammoclip),
    PLAYER_METHOD(getweaponammostock), PLAYER_METHOD(anyammoforweaponmodes), PLAYER_METHOD(setspawnweapon),
    PLAYER_METHOD(dropitem), PLAYER_METHOD(setactionslot), PLAYER_METHOD(getweaponslist),
    PLAYER_METHOD(getweaponslistprimaries), PLAYER_METHOD(setorigin), PLAYER_METHOD(getvelocity),
    PLAYER_METHOD(setplayerangles), PLAYER_METHOD(getplayerangles), PLAYER_METHOD(usebuttonpressed),
    PLAYER_METHOD(attackbuttonpressed), PLAYER_METHOD(adsbuttonpressed), PLAYER_METHOD(meleebuttonpressed),
    PLAYER_METHOD(fragbuttonpressed), PLAYER_METHOD(secondaryoffhandbuttonpressed), PLAYER_METHOD(playerads),
    PLAYER_METHOD(isonground), PLAYER_METHOD(pingplayer), PLAYER_METHOD(setviewmodel),
    PLAYER_METHOD(getviewmodel), PLAYER_METHOD(freezecontrols), PLAYER_METHOD(disableweapons),
    PLAYER_METHOD(enableweapons), PLAYER_METHOD(allowads), PLAYER_METHOD(allowjump), PLAYER_METHOD(allowsprint),
    PLAYER_METHOD(setspreadoverride), PLAYER_METHOD(resetspreadoverride), PLAYER_METHOD(allowspectateteam),
    PLAYER_METHOD(beginlocationselection), PLAYER_METHOD(endlocationselection), PLAYER_METHOD(setperk),
    PLAYER_METHOD(unsetperk), PLAYER_METHOD(hasperk), PLAYER_METHOD(clearperks), PLAYER_METHOD(istalking),
    PLAYER_METHOD(setentertime), PLAYER_METHOD(getguid), PLAYER_METHOD(getxuid),
    PLAYER_METHOD(finishplayerdamage), PLAYER_METHOD(suicide), PLAYER_METHOD(spawn), PLAYER_METHOD(cloneplayer),
    PLAYER_METHOD(openmenu), PLAYER_METHOD(openmenunomouse), PLAYER_METHOD(closemenu),
    PLAYER_METHOD(closeingamemenu), PLAYER_METHOD(showscoreboard), PLAYER_METHOD(setclientdvar),
    PLAYER_METHOD(setclientdvars), PLAYER_METHOD(updatescores), PLAYER_METHOD(updatedmscores),
    PLAYER_METHOD(setrank), PLAYER_METHOD(setreverb), PLAYER_METHOD(deactivatereverb),
    PLAYER_METHOD(setchannelvolumes), PLAYER_METHOD(deactivatechannelvolumes), PLAYER_METHOD(playlocalsound),
    PLAYER_METHOD(stoplocalsound),
};
#undef PLAYER_METHOD

ScrBuiltinMethodHandler TestMethod(const char **name, bool *developerOnly)
{
    *developerOnly = false;
    auto it = s_methods.find(*name);
    return it == s_methods.end() ? nullptr : it->second;
}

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
    // The test's scripts and weapons in a pack of their own beside the harness's.
    EngineEnv_EnterTempFolder();
    mkdir("main", 0755);
    std::vector<FsTestZipEntry> entries = {{"test/player.gsc", script}};
    for (const WeaponTestFile &file : TestWeapons())
        entries.push_back({"weapons/mp/" + file.name, WeaponFile_Text(file.keys)});
    FsTest_WriteZip("main/qz_player_methods.qzd", entries);

    std::string startError;
    if (!GameHarness_StartRoom(&harness, "{\n\"classname\" \"worldspawn\"\n}\n", &startError))
        return startError.empty() ? "level failed" : startError;

    // Weapons register only while the level initializes.
    level.initializing = 1;
    rifle = BG_GetOrRegisterWeapon("rifle_mp", nullptr);
    gl = BG_FindRegisteredWeapon("gl_mp");
    grenade = BG_GetOrRegisterWeapon("frag_grenade_mp", nullptr);
    rpg = BG_GetOrRegisterWeapon("rpg_mp", nullptr);
    level.initializing = 0;
    // Model loading is the models' own: any model serves as the gun model.
    static int dummyModel;
    for (int w = 1; w <= BG_GetNumWeapons(); ++w)
        BG_GetWeaponDef(w)->gunModel[0] = reinterpret_cast<XModel *>(&dummyModel);

    Scr_InitClassArrays();
    Scr_InitLevelObjects();
    Scr_SetBuiltinTables(TestFunction, TestMethod);
    EngineEnv_StartPrintCollect();
    std::string loadError;
    const bool loaded = EngineEnv_Guarded(
        [&] {
            Scr_BeginLoadScripts();
            if (!Scr_LoadScriptByName("test/player"))
                Com_Error(ERR_DROP, "Could not find script 'test/player'");
        },
        &loadError);
    if (!loaded)
        return "compile: " + loadError + EngineEnv_Printed();
    // Every function that starts a line: handles are found while the pass is open.
    const std::regex head("^([A-Za-z_][A-Za-z_0-9]*)\\s*\\(", std::regex::ECMAScript | std::regex::multiline);
    for (std::sregex_iterator m(script.begin(), script.end(), head, std::regex_constants::match_default), end;
         m != end; ++m)
        m_handles[(*m)[1]] = Scr_LookupFunctionHandle("test/player", (*m)[1].str().c_str());
    Scr_FinishLoadScripts();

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
    return "";
}

std::string PlayerMethodTest::Run(const std::string &function, int slot)
{
    return RunWithArgs(function, slot, [] {}, 0);
}

std::string PlayerMethodTest::RunWithArgs(const std::string &function, int slot,
                                          const std::function<void()> &pushArgs, int argCount)
{
    s_output.clear();
    error.clear();
    auto it = m_handles.find(function);
    if (it == m_handles.end() || !it->second)
        return "<no function " + function + ">";
    // Without debug positions an error is only recorded: "" marks none.
    Scr_RaiseRuntimeError(0, 0, "");
    pushArgs();
    Scr_ReleaseObjectRef(Scr_RunEntityThread(it->second, Scr_EntityRef(SCR_CLASS_ENTITY, slot), argCount));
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
    Scr_SetBuiltinTables(nullptr, nullptr);
    EngineEnv_StopPrintCollect();
    GameHarness_Stop(&harness);
}
