// The game's built-in tables and their lookups; see g_scr_builtins.h.
#include "server_game/g_scr_builtins.h"

#include "script/scr_builtins.h"
#include "script/scr_compiler.h"
#include "server_game/g_hudelem.h"
#include "server_game/g_mover.h"
#include "server_game/g_spawn.h"

#include <cstring>

// Stands behind names that scripts may call but that do nothing here, such as "logstring",
// "matchend" or "openfile". The rows must stay in the table, because a name without a row makes
// the lookup return null, which means an unknown function. The parameters are left unread and no
// result is pushed.
void Scr_EmptyFunction() {}
// The method form of the same stub, used for the rumble rows among others. It ignores the entity
// reference, so it doesn't check what it was called on and raises no script error for a wrong
// object.
void Scr_EmptyMethod(uint32_t) {}

// For names whose callers use the result, such as "issplitscreen" and "getassignedteam". Unlike
// Scr_EmptyFunction it pushes a value, so a script that compares or stores the result gets a
// defined 0.
void Scr_ConstZeroFunction()
{
    Scr_PushResultInt(0);
}

// Used for the "buttonpressed" row of the player methods. The reference is not looked at, so the
// answer is 0 whatever object the script calls it on.
void Scr_ConstZeroMethod(uint32_t)
{
    Scr_PushResultInt(0);
}

// Takes no parameters and looks at none; the new struct goes straight to the script as the call's
// result, and no pointer to it is kept here.
void GScr_spawnstruct()
{
    Scr_PushResultNewStruct();
}

// Restarts the script system's loop timer, which lets a script with a long loop go on without
// being stopped for running too long. It pushes no result.
void GScr_resettimeout()
{
    Scr_ResetLoopTimer();
}

namespace
{
// The position in this list is the Row argument of ScriptMover_Adapter, so it must keep the order
// of s_moverMethods: ScriptMover_Adapter<12> looks up "vibrate". If an entry moves in one list
// alone, a script name runs another method's handler. The three "devadd" names use a stub in the
// table and never reach the adapter, but they hold places 9 to 11 so that the later numbers stay
// right.
const char *const kMoverNames[18] = {"moveto", "movex", "movey", "movez", "movegravity", "rotateto", "rotatepitch", "rotateyaw", "rotateroll", "devaddpitch", "devaddyaw", "devaddroll", "vibrate", "rotatevelocity", "solid", "notsolid", "setcandamage", "physicslaunch"};
// The same pairing holds for HudElem_Adapter and s_hudElemMethods: Row 16 is "reset" in both. A
// new method needs its name here, a row there with the same number, and a larger bound on both
// arrays.
const char *const kHudElemNames[22] = {"settext", "clearalltextafterhudelem", "setshader", "settargetent", "cleartargetent", "settimer", "settimerup", "settenthstimer", "settenthstimerup", "setclock", "setclockup", "setvalue", "setwaypoint", "fadeovertime", "scaleovertime", "moveovertime", "reset", "destroy", "setpulsefx", "setplayernamestring", "setmapnamestring", "setgametypestring"};

// The mover and hud-element rows reach the handlers of the mover and
// hud-element code, looked up once by the row's name.
template <int Row>
void ScriptMover_Adapter(uint32_t entref)
{
    // Each Row is a separate instantiation with its own static, so the lookup runs on the first
    // call of that method and its result is kept from then on, even when it is null. The mover
    // code therefore has to be able to answer by the time a script first calls the method.
    static const MoverMethod method = [] {
        // The lookup takes the address of a name pointer and may redirect it, so it gets a local
        // copy; the entries of kMoverNames are constant.
        const char *name = kMoverNames[Row];
        return G_GetMoverMethod(&name);
    }();
    // A name the mover code doesn't know leaves the pointer null, and the call then does nothing
    // and raises no script error. The reference is passed on whole, with its class bits, so
    // checking the object is left to the handler.
    if (method)
        method(entref);
}

// Differs from the mover adapter in what it hands on: it checks the class of the reference itself
// and passes only the element number.
template <int Row>
void HudElem_Adapter(uint32_t entref)
{
    // Resolved before the class test below, so even a first call on a wrong object fills in the
    // handler for later calls.
    static const HudElemMethod method = [] {
        const char *name = kHudElemNames[Row];
        return HudElem_FindMethod(&name);
    }();
    // Methods are found by name alone, so a script can call "settext" on a player or any other
    // entity, and this is where that is caught. Class 1 in the high half marks a hud element:
    // 0x00010007 is element 7. Without the test, the number of an ordinary entity would be taken
    // for an element number.
    if ((entref >> 16) != 1)
        Scr_Error("not a hud element");
    else if (method)
        method(static_cast<int>(entref & 0xFFFF));
}

// Global functions.
const ScrBuiltinDef s_functions[205] = {
    {"createprintchannel", GScr_createprintchannel, 1},
    {"setprintchannel", GScr_setprintchannel, 1},
    {"print", GScr_print, 1},
    {"println", GScr_println, 1},
    {"iprintln", GScr_iprintln, 0},
    {"iprintlnbold", GScr_iprintlnbold, 0},
    {"print3d", GScr_print3d, 1},
    {"line", GScr_line, 1},
    {"logstring", Scr_EmptyFunction, 0},
    {"getent", GScr_GetEnt, 0},
    {"getentarray", GScr_GetEntArray, 0},
    {"spawn", GScr_spawn, 0},
    {"spawnplane", GScr_spawnplane, 0},
    {"spawnturret", GScr_spawnturret, 0},
    {"precacheturret", GScr_precacheturret, 0},
    {"spawnstruct", GScr_spawnstruct, 0},
    {"spawnhelicopter", GScr_spawnhelicopter, 0},
    {"assert", GScr_assert, 1},
    {"assertex", GScr_assertex, 1},
    {"assertmsg", GScr_assertmsg, 1},
    {"isdefined", GScr_isdefined, 0},
    {"isstring", GScr_isstring, 0},
    {"isalive", GScr_isalive, 0},
    {"getdvar", GScr_getdvar, 0},
    {"getdvarint", GScr_getdvarint, 0},
    {"getdvarfloat", GScr_getdvarfloat, 0},
    {"setdvar", GScr_setdvar, 0},
    {"gettime", GScr_gettime, 0},
    {"getentbynum", GScr_getentbynum, 1},
    {"getweaponmodel", GScr_getweaponmodel, 0},
    {"getanimlength", GScr_getanimlength, 0},
    {"animhasnotetrack", GScr_animhasnotetrack, 0},
    {"getnotetracktimes", GScr_getnotetracktimes, 0},
    {"getbrushmodelcenter", GScr_getbrushmodelcenter, 0},
    {"objective_add", GScr_objective_add, 0},
    {"objective_delete", GScr_objective_delete, 0},
    {"objective_state", GScr_objective_state, 0},
    {"objective_icon", GScr_objective_icon, 0},
    {"objective_position", GScr_objective_position, 0},
    {"objective_onentity", GScr_objective_onentity, 0},
    {"objective_current", GScr_objective_current, 0},
    {"missile_createattractorent", GScr_missile_createattractorent, 0},
    {"missile_createattractororigin", GScr_missile_createattractororigin, 0},
    {"missile_createrepulsorent", GScr_missile_createrepulsorent, 0},
    {"missile_createrepulsororigin", GScr_missile_createrepulsororigin, 0},
    {"missile_deleteattractor", GScr_missile_deleteattractor, 0},
    {"bullettrace", GScr_bullettrace, 0},
    {"bullettracepassed", GScr_bullettracepassed, 0},
    {"sighttracepassed", GScr_sighttracepassed, 0},
    {"physicstrace", GScr_physicstrace, 0},
    {"playerphysicstrace", GScr_playerphysicstrace, 0},
    {"getmovedelta", GScr_getmovedelta, 0},
    {"getangledelta", GScr_getangledelta, 0},
    {"getnorthyaw", GScr_getnorthyaw, 0},
    {"randomint", GScr_randomint, 0},
    {"randomfloat", GScr_randomfloat, 0},
    {"randomintrange", GScr_randomintrange, 0},
    {"randomfloatrange", GScr_randomfloatrange, 0},
    {"sin", GScr_sin, 0},
    {"cos", GScr_cos, 0},
    {"tan", GScr_tan, 0},
    {"asin", GScr_asin, 0},
    {"acos", GScr_acos, 0},
    {"atan", GScr_atan, 0},
    {"int", GScr_int, 0},
    {"abs", GScr_abs, 0},
    {"min", GScr_min, 0},
    {"max", GScr_max, 0},
    {"floor", GScr_floor, 0},
    {"ceil", GScr_ceil, 0},
    {"sqrt", GScr_sqrt, 0},
    {"vectorfromlinetopoint", GScr_vectorfromlinetopoint, 0},
    {"pointonsegmentnearesttopoint", GScr_pointonsegmentnearesttopoint, 0},
    {"distance", GScr_distance, 0},
    {"distance2d", GScr_distance2d, 0},
    {"distancesquared", GScr_distancesquared, 0},
    {"length", GScr_length, 0},
    {"lengthsquared", GScr_lengthsquared, 0},
    {"closer", GScr_closer, 0},
    {"vectordot", GScr_vectordot, 0},
    {"vectornormalize", GScr_vectornormalize, 0},
    {"vectortoangles", GScr_vectortoangles, 0},
    {"vectorlerp", GScr_vectorlerp, 0},
    {"anglestoup", GScr_anglestoup, 0},
    {"anglestoright", GScr_anglestoright, 0},
    {"anglestoforward", GScr_anglestoforward, 0},
    {"combineangles", GScr_combineangles, 0},
    {"issubstr", GScr_issubstr, 0},
    {"getsubstr", GScr_getsubstr, 0},
    {"tolower", GScr_tolower, 0},
    {"strtok", GScr_strtok, 0},
    {"musicplay", GScr_musicplay, 0},
    {"musicstop", GScr_musicstop, 0},
    {"soundfade", GScr_soundfade, 0},
    {"ambientplay", GScr_ambientplay, 0},
    {"ambientstop", GScr_ambientstop, 0},
    {"precachemodel", GScr_precachemodel, 0},
    {"precacheshellshock", GScr_precacheshellshock, 0},
    {"precacheitem", GScr_precacheitem, 0},
    {"precacheshader", GScr_precacheshader, 0},
    {"precachestring", GScr_precachestring, 0},
    {"precacherumble", Scr_EmptyFunction, 0},
    {"loadfx", GScr_loadfx, 0},
    {"playfx", GScr_playfx, 0},
    {"playfxontag", GScr_playfxontag, 0},
    {"playloopedfx", GScr_playloopedfx, 0},
    {"spawnfx", GScr_spawnfx, 0},
    {"triggerfx", GScr_triggerfx, 0},
    {"physicsexplosionsphere", GScr_physicsexplosionsphere, 0},
    {"physicsexplosioncylinder", GScr_physicsexplosioncylinder, 0},
    {"physicsjolt", GScr_physicsjolt, 0},
    {"physicsjitter", GScr_physicsjitter, 0},
    {"setexpfog", GScr_setexpfog, 0},
    {"grenadeexplosioneffect", GScr_grenadeexplosioneffect, 0},
    {"radiusdamage", GScr_radiusdamage, 0},
    {"setplayerignoreradiusdamage", GScr_setplayerignoreradiusdamage, 0},
    {"getnumparts", GScr_getnumparts, 0},
    {"getpartname", GScr_getpartname, 0},
    {"earthquake", GScr_earthquake, 0},
    {"newhudelem", GScr_NewHudElem, 0},
    {"newclienthudelem", GScr_NewClientHudElem, 0},
    {"newteamhudelem", GScr_NewTeamHudElem, 0},
    {"resettimeout", GScr_resettimeout, 0},
    {"weaponfiretime", GScr_weaponfiretime, 0},
    {"isweaponcliponly", GScr_isweaponcliponly, 0},
    {"isweapondetonationtimed", GScr_isweapondetonationtimed, 0},
    {"weaponfiretime", GScr_weaponfiretime, 0},
    {"weaponclipsize", GScr_weaponclipsize, 0},
    {"weaponissemiauto", GScr_weaponissemiauto, 0},
    {"weaponisboltaction", GScr_weaponisboltaction, 0},
    {"weapontype", GScr_weapontype, 0},
    {"weaponclass", GScr_weaponclass, 0},
    {"weaponinventorytype", GScr_weaponinventorytype, 0},
    {"weaponstartammo", GScr_weaponstartammo, 0},
    {"weaponmaxammo", GScr_weaponmaxammo, 0},
    {"weaponaltweaponname", GScr_weaponaltweaponname, 0},
    {"isplayer", GScr_isplayer, 0},
    {"isplayernumber", GScr_isplayernumber, 0},
    {"setwinningplayer", GScr_setwinningplayer, 0},
    {"setwinningteam", GScr_setwinningteam, 0},
    {"announcement", GScr_announcement, 0},
    {"clientannouncement", GScr_clientannouncement, 0},
    {"getteamscore", GScr_getteamscore, 0},
    {"setteamscore", GScr_setteamscore, 0},
    {"setclientnamemode", GScr_setclientnamemode, 0},
    {"updateclientnames", GScr_updateclientnames, 0},
    {"getteamplayersalive", GScr_getteamplayersalive, 0},
    {"objective_team", GScr_objective_team, 0},
    {"logprint", GScr_logprint, 0},
    {"worldentnumber", GScr_worldentnumber, 0},
    {"obituary", GScr_obituary, 0},
    {"positionwouldtelefrag", GScr_positionwouldtelefrag, 0},
    {"getstarttime", GScr_getstarttime, 0},
    {"precachemenu", GScr_precachemenu, 0},
    {"precachestatusicon", GScr_precachestatusicon, 0},
    {"precacheheadicon", GScr_precacheheadicon, 0},
    {"precachelocationselector", GScr_precachelocationselector, 0},
    {"map_restart", GScr_map_restart, 0},
    {"exitlevel", GScr_exitlevel, 0},
    {"addtestclient", GScr_addtestclient, 0},
    {"makedvarserverinfo", GScr_makedvarserverinfo, 0},
    {"setarchive", Scr_EmptyFunction, 0},
    {"allclientsprint", GScr_allclientsprint, 0},
    {"clientprint", GScr_clientprint, 0},
    {"mapexists", GScr_mapexists, 0},
    {"isvalidgametype", GScr_isvalidgametype, 0},
    {"matchend", Scr_EmptyFunction, 0},
    {"setplayerteamrank", Scr_EmptyFunction, 0},
    {"sendranks", Scr_EmptyFunction, 0},
    {"endparty", Scr_EmptyFunction, 0},
    {"setteamradar", GScr_setteamradar, 0},
    {"getteamradar", GScr_getteamradar, 0},
    {"getassignedteam", Scr_ConstZeroFunction, 0},
    {"setvotestring", GScr_setvotestring, 0},
    {"setvotetime", GScr_setvotetime, 0},
    {"setvoteyescount", GScr_setvoteyescount, 0},
    {"setvotenocount", GScr_setvotenocount, 0},
    {"openfile", Scr_EmptyFunction, 1},
    {"closefile", Scr_EmptyFunction, 1},
    {"fprintln", Scr_EmptyFunction, 1},
    {"fprintfields", Scr_EmptyFunction, 1},
    {"freadln", Scr_EmptyFunction, 1},
    {"fgetarg", Scr_EmptyFunction, 1},
    {"kick", GScr_kick, 0},
    {"ban", GScr_ban, 0},
    {"map", GScr_map, 0},
    {"playrumbleonposition", Scr_EmptyFunction, 0},
    {"playrumblelooponposition", Scr_EmptyFunction, 0},
    {"stopallrumbles", Scr_EmptyFunction, 0},
    {"soundexists", GScr_soundexists, 0},
    {"issplitscreen", Scr_ConstZeroFunction, 0},
    {"setminimap", GScr_setminimap, 0},
    {"setmapcenter", GScr_setmapcenter, 0},
    {"setgameendtime", GScr_setgameendtime, 0},
    {"getarraykeys", GScr_getarraykeys, 0},
    {"searchforonlinegames", Scr_EmptyFunction, 0},
    {"quitlobby", Scr_EmptyFunction, 0},
    {"quitparty", Scr_EmptyFunction, 0},
    {"startparty", Scr_EmptyFunction, 0},
    {"startprivatematch", Scr_EmptyFunction, 0},
    {"visionsetnaked", GScr_visionsetnaked, 0},
    {"visionsetnight", GScr_visionsetnight, 0},
    {"tablelookup", GScr_tablelookup, 0},
    {"tablelookupistring", GScr_tablelookupistring, 0},
    {"endlobby", Scr_EmptyFunction, 0},
};

// Player methods.
const ScrMethodDef s_playerMethods[83] = {
    {"giveweapon", PlayerCmd_giveweapon, 0},
    {"takeweapon", PlayerCmd_takeweapon, 0},
    {"takeallweapons", PlayerCmd_takeallweapons, 0},
    {"getcurrentweapon", PlayerCmd_getcurrentweapon, 0},
    {"getcurrentoffhand", PlayerCmd_getcurrentoffhand, 0},
    {"hasweapon", PlayerCmd_hasweapon, 0},
    {"switchtoweapon", PlayerCmd_switchtoweapon, 0},
    {"switchtooffhand", PlayerCmd_switchtooffhand, 0},
    {"givestartammo", PlayerCmd_givestartammo, 0},
    {"givemaxammo", PlayerCmd_givemaxammo, 0},
    {"getfractionstartammo", PlayerCmd_getfractionstartammo, 0},
    {"getfractionmaxammo", PlayerCmd_getfractionmaxammo, 0},
    {"setorigin", PlayerCmd_setorigin, 0},
    {"getvelocity", PlayerCmd_getvelocity, 0},
    {"setplayerangles", PlayerCmd_setplayerangles, 0},
    {"getplayerangles", PlayerCmd_getplayerangles, 0},
    {"usebuttonpressed", PlayerCmd_usebuttonpressed, 0},
    {"attackbuttonpressed", PlayerCmd_attackbuttonpressed, 0},
    {"adsbuttonpressed", PlayerCmd_adsbuttonpressed, 0},
    {"meleebuttonpressed", PlayerCmd_meleebuttonpressed, 0},
    {"fragbuttonpressed", PlayerCmd_fragbuttonpressed, 0},
    {"secondaryoffhandbuttonpressed", PlayerCmd_secondaryoffhandbuttonpressed, 0},
    {"playerads", PlayerCmd_playerads, 0},
    {"isonground", PlayerCmd_isonground, 0},
    {"pingplayer", PlayerCmd_pingplayer, 0},
    {"setviewmodel", PlayerCmd_setviewmodel, 0},
    {"getviewmodel", PlayerCmd_getviewmodel, 0},
    {"setoffhandsecondaryclass", PlayerCmd_setoffhandsecondaryclass, 0},
    {"getoffhandsecondaryclass", PlayerCmd_getoffhandsecondaryclass, 0},
    {"beginlocationselection", PlayerCmd_beginlocationselection, 0},
    {"endlocationselection", PlayerCmd_endlocationselection, 0},
    {"buttonpressed", Scr_ConstZeroMethod, 0},
    {"sayall", PlayerCmd_sayall, 0},
    {"sayteam", PlayerCmd_sayteam, 0},
    {"showscoreboard", PlayerCmd_showscoreboard, 0},
    {"setspawnweapon", PlayerCmd_setspawnweapon, 0},
    {"dropitem", PlayerCmd_dropitem, 0},
    {"finishplayerdamage", PlayerCmd_finishplayerdamage, 0},
    {"suicide", PlayerCmd_suicide, 0},
    {"openmenu", PlayerCmd_openmenu, 0},
    {"openmenunomouse", PlayerCmd_openmenunomouse, 0},
    {"closemenu", PlayerCmd_closemenu, 0},
    {"closeingamemenu", PlayerCmd_closeingamemenu, 0},
    {"freezecontrols", PlayerCmd_freezecontrols, 0},
    {"disableweapons", PlayerCmd_disableweapons, 0},
    {"enableweapons", PlayerCmd_enableweapons, 0},
    {"setreverb", PlayerCmd_setreverb, 0},
    {"deactivatereverb", PlayerCmd_deactivatereverb, 0},
    {"setchannelvolumes", PlayerCmd_setchannelvolumes, 0},
    {"deactivatechannelvolumes", PlayerCmd_deactivatechannelvolumes, 0},
    {"setweaponammoclip", PlayerCmd_setweaponammoclip, 0},
    {"setweaponammostock", PlayerCmd_setweaponammostock, 0},
    {"getweaponammoclip", PlayerCmd_getweaponammoclip, 0},
    {"getweaponammostock", PlayerCmd_getweaponammostock, 0},
    {"anyammoforweaponmodes", PlayerCmd_anyammoforweaponmodes, 0},
    {"iprintln", PlayerCmd_iprintln, 0},
    {"iprintlnbold", PlayerCmd_iprintlnbold, 0},
    {"spawn", PlayerCmd_spawn, 0},
    {"setentertime", PlayerCmd_setentertime, 0},
    {"cloneplayer", PlayerCmd_cloneplayer, 0},
    {"setclientdvar", PlayerCmd_setclientdvar, 0},
    {"setclientdvars", PlayerCmd_setclientdvars, 0},
    {"playlocalsound", PlayerCmd_playlocalsound, 0},
    {"stoplocalsound", PlayerCmd_stoplocalsound, 0},
    {"istalking", PlayerCmd_istalking, 0},
    {"allowspectateteam", PlayerCmd_allowspectateteam, 0},
    {"getguid", PlayerCmd_getguid, 0},
    {"getxuid", PlayerCmd_getxuid, 0},
    {"allowads", PlayerCmd_allowads, 0},
    {"allowjump", PlayerCmd_allowjump, 0},
    {"allowsprint", PlayerCmd_allowsprint, 0},
    {"setspreadoverride", PlayerCmd_setspreadoverride, 0},
    {"resetspreadoverride", PlayerCmd_resetspreadoverride, 0},
    {"setactionslot", PlayerCmd_setactionslot, 0},
    {"getweaponslist", PlayerCmd_getweaponslist, 0},
    {"getweaponslistprimaries", PlayerCmd_getweaponslistprimaries, 0},
    {"setperk", PlayerCmd_setperk, 0},
    {"hasperk", PlayerCmd_hasperk, 0},
    {"clearperks", PlayerCmd_clearperks, 0},
    {"unsetperk", PlayerCmd_unsetperk, 0},
    {"updatescores", PlayerCmd_updatescores, 0},
    {"updatedmscores", PlayerCmd_updatedmscores, 0},
    {"setrank", PlayerCmd_setrank, 0},
};

// Script-mover methods.
const ScrMethodDef s_moverMethods[18] = {
    {"moveto", ScriptMover_Adapter<0>, 0},
    {"movex", ScriptMover_Adapter<1>, 0},
    {"movey", ScriptMover_Adapter<2>, 0},
    {"movez", ScriptMover_Adapter<3>, 0},
    {"movegravity", ScriptMover_Adapter<4>, 0},
    {"rotateto", ScriptMover_Adapter<5>, 0},
    {"rotatepitch", ScriptMover_Adapter<6>, 0},
    {"rotateyaw", ScriptMover_Adapter<7>, 0},
    {"rotateroll", ScriptMover_Adapter<8>, 0},
    {"devaddpitch", Scr_EmptyMethod, 1},
    {"devaddyaw", Scr_EmptyMethod, 1},
    {"devaddroll", Scr_EmptyMethod, 1},
    {"vibrate", ScriptMover_Adapter<12>, 0},
    {"rotatevelocity", ScriptMover_Adapter<13>, 0},
    {"solid", ScriptMover_Adapter<14>, 0},
    {"notsolid", ScriptMover_Adapter<15>, 0},
    {"setcandamage", ScriptMover_Adapter<16>, 0},
    {"physicslaunch", ScriptMover_Adapter<17>, 0},
};

// Hud-element methods.
const ScrMethodDef s_hudElemMethods[22] = {
    {"settext", HudElem_Adapter<0>, 0},
    {"clearalltextafterhudelem", HudElem_Adapter<1>, 0},
    {"setshader", HudElem_Adapter<2>, 0},
    {"settargetent", HudElem_Adapter<3>, 0},
    {"cleartargetent", HudElem_Adapter<4>, 0},
    {"settimer", HudElem_Adapter<5>, 0},
    {"settimerup", HudElem_Adapter<6>, 0},
    {"settenthstimer", HudElem_Adapter<7>, 0},
    {"settenthstimerup", HudElem_Adapter<8>, 0},
    {"setclock", HudElem_Adapter<9>, 0},
    {"setclockup", HudElem_Adapter<10>, 0},
    {"setvalue", HudElem_Adapter<11>, 0},
    {"setwaypoint", HudElem_Adapter<12>, 0},
    {"fadeovertime", HudElem_Adapter<13>, 0},
    {"scaleovertime", HudElem_Adapter<14>, 0},
    {"moveovertime", HudElem_Adapter<15>, 0},
    {"reset", HudElem_Adapter<16>, 0},
    {"destroy", HudElem_Adapter<17>, 0},
    {"setpulsefx", HudElem_Adapter<18>, 0},
    {"setplayernamestring", HudElem_Adapter<19>, 0},
    {"setmapnamestring", HudElem_Adapter<20>, 0},
    {"setgametypestring", HudElem_Adapter<21>, 0},
};

// Vehicle (helicopter) methods.
const ScrMethodDef s_vehicleMethods[25] = {
    {"freehelicopter", VehCmd_freehelicopter, 0},
    {"setspeed", VehCmd_setspeed, 0},
    {"getspeed", VehCmd_getspeed, 0},
    {"getspeedmph", VehCmd_getspeedmph, 0},
    {"resumespeed", VehCmd_resumespeed, 0},
    {"setyawspeed", VehCmd_setyawspeed, 0},
    {"setmaxpitchroll", VehCmd_setmaxpitchroll, 0},
    {"setturningability", VehCmd_setturningability, 0},
    {"setairresistance", VehCmd_setairresistance, 0},
    {"sethoverparams", VehCmd_sethoverparams, 0},
    {"setneargoalnotifydist", VehCmd_setneargoalnotifydist, 0},
    {"setvehgoalpos", VehCmd_setvehgoalpos, 0},
    {"setgoalyaw", VehCmd_setgoalyaw, 0},
    {"cleargoalyaw", VehCmd_cleargoalyaw, 0},
    {"settargetyaw", VehCmd_settargetyaw, 0},
    {"cleartargetyaw", VehCmd_cleartargetyaw, 0},
    {"setlookatent", VehCmd_setlookatent, 0},
    {"clearlookatent", VehCmd_clearlookatent, 0},
    {"setvehweapon", VehCmd_setvehweapon, 0},
    {"fireweapon", VehCmd_fireweapon, 0},
    {"setturrettargetvec", VehCmd_setturrettargetvec, 0},
    {"setturrettargetent", VehCmd_setturrettargetent, 0},
    {"clearturrettarget", VehCmd_clearturrettarget, 0},
    {"setvehicleteam", VehCmd_setvehicleteam, 0},
    {"setdamagestage", VehCmd_setdamagestage, 0},
};

// Entity methods.
const ScrMethodDef s_entityMethods[82] = {
    {"attach", ScrCmd_attach, 0},
    {"detach", ScrCmd_detach, 0},
    {"detachall", ScrCmd_detachall, 0},
    {"getattachsize", ScrCmd_getattachsize, 0},
    {"getattachmodelname", ScrCmd_getattachmodelname, 0},
    {"getattachtagname", ScrCmd_getattachtagname, 0},
    {"getattachignorecollision", ScrCmd_getattachignorecollision, 0},
    {"getammocount", ScrCmd_getammocount, 0},
    {"getclanid", ScrCmd_getclanid, 0},
    {"getclanname", ScrCmd_getclanname, 0},
    {"hidepart", ScrCmd_hidepart, 0},
    {"showpart", ScrCmd_showpart, 0},
    {"showallparts", ScrCmd_showallparts, 0},
    {"linkto", ScrCmd_linkto, 0},
    {"unlink", ScrCmd_unlink, 0},
    {"enablelinkto", ScrCmd_enablelinkto, 0},
    {"getorigin", ScrCmd_getorigin, 0},
    {"geteye", ScrCmd_geteye, 0},
    {"useby", ScrCmd_useby, 0},
    {"setstablemissile", ScrCmd_setstablemissile, 0},
    {"istouching", ScrCmd_istouching, 0},
    {"playsound", ScrCmd_playsound, 0},
    {"playsoundasmaster", ScrCmd_playsoundasmaster, 0},
    {"playsoundtoteam", ScrCmd_playsoundtoteam, 0},
    {"playsoundtoplayer", ScrCmd_playsoundtoplayer, 0},
    {"playloopsound", ScrCmd_playloopsound, 0},
    {"stoploopsound", ScrCmd_stoploopsound, 0},
    {"playrumbleonentity", Scr_EmptyMethod, 0},
    {"playrumblelooponentity", Scr_EmptyMethod, 0},
    {"stoprumble", Scr_EmptyMethod, 0},
    {"delete", ScrCmd_delete, 0},
    {"setmodel", ScrCmd_setmodel, 0},
    {"getnormalhealth", ScrCmd_getnormalhealth, 0},
    {"setnormalhealth", ScrCmd_setnormalhealth, 0},
    {"show", ScrCmd_show, 0},
    {"hide", ScrCmd_hide, 0},
    {"laseron", ScrCmd_laseron, 0},
    {"laseroff", ScrCmd_laseroff, 0},
    {"showtoplayer", ScrCmd_showtoplayer, 0},
    {"setcontents", ScrCmd_setcontents, 0},
    {"getstance", ScrCmd_getstance, 0},
    {"setcursorhint", ScrCmd_setcursorhint, 0},
    {"sethintstring", ScrCmd_sethintstring, 0},
    {"usetriggerrequirelookat", ScrCmd_usetriggerrequirelookat, 0},
    {"shellshock", ScrCmd_shellshock, 0},
    {"gettagorigin", ScrCmd_gettagorigin, 0},
    {"gettagangles", ScrCmd_gettagangles, 0},
    {"stopshellshock", ScrCmd_stopshellshock, 0},
    {"setdepthoffield", ScrCmd_setdepthoffield, 0},
    {"setviewmodeldepthoffield", ScrCmd_setviewmodeldepthoffield, 0},
    {"viewkick", ScrCmd_viewkick, 0},
    {"localtoworldcoords", ScrCmd_localtoworldcoords, 0},
    {"setrightarc", ScrCmd_setrightarc, 0},
    {"setleftarc", ScrCmd_setleftarc, 0},
    {"settoparc", ScrCmd_settoparc, 0},
    {"setbottomarc", ScrCmd_setbottomarc, 0},
    {"radiusdamage", ScrCmd_radiusdamage, 0},
    {"detonate", ScrCmd_detonate, 0},
    {"damageconetrace", ScrCmd_damageconetrace, 0},
    {"sightconetrace", ScrCmd_sightconetrace, 0},
    {"getentitynumber", ScrCmd_getentitynumber, 0},
    {"enablegrenadetouchdamage", ScrCmd_enablegrenadetouchdamage, 0},
    {"disablegrenadetouchdamage", ScrCmd_disablegrenadetouchdamage, 0},
    {"enableaimassist", ScrCmd_enableaimassist, 0},
    {"disableaimassist", ScrCmd_disableaimassist, 0},
    {"placespawnpoint", ScrCmd_placespawnpoint, 0},
    {"setteamfortrigger", ScrCmd_setteamfortrigger, 0},
    {"clientclaimtrigger", ScrCmd_clientclaimtrigger, 0},
    {"clientreleasetrigger", ScrCmd_clientreleasetrigger, 0},
    {"releaseclaimedtrigger", ScrCmd_releaseclaimedtrigger, 0},
    {"getstat", ScrCmd_getstat, 0},
    {"setstat", ScrCmd_setstat, 0},
    {"sendleaderboards", Scr_EmptyMethod, 0},
    {"setmovespeedscale", ScrCmd_setmovespeedscale, 0},
    {"logstring", Scr_EmptyMethod, 0},
    {"missile_settarget", ScrCmd_missile_settarget, 0},
    {"isonladder", ScrCmd_isonladder, 0},
    {"ismantling", ScrCmd_ismantling, 0},
    {"startragdoll", ScrCmd_startragdoll, 0},
    {"isragdoll", ScrCmd_isragdoll, 0},
    {"getcorpseanim", ScrCmd_getcorpseanim, 0},
    {"itemweaponsetammo", ScrCmd_itemweaponsetammo, 0},
};

// Works for function rows and method rows alike, because it needs only a name field. The table is
// taken by reference to an array, so N is deduced from its bound and can't disagree with it. The
// returned pointer refers to the static table and stays valid while the program runs.
template <typename Row, int N>
const Row *FindRow(const Row (&table)[N], const char *name)
{
    // A plain scan over the full bound, so each row must have a name. If a bound is larger than
    // the number of rows written, the rest are filled with null names, and strcmp can't take
    // those.
    for (const Row &row : table)
    {
        // The comparison is exact, and the tables hold lower-case names, so the caller must pass
        // the name in lower case: "getEnt" would not match "getent". The first match ends the
        // scan, so a name listed twice resolves to its earlier row.
        if (!strcmp(row.name, name))
            return &row;
    }
    // Null is an ordinary answer here. Scr_GetMethod relies on it to go on to the next table.
    return nullptr;
}

// Shared by the four method lookups that report no developer flag. The name parameter serves both
// ways: it brings in the name to find and, on success, takes back the table's own spelling.
template <typename Row, int N>
ScrBuiltinMethodHandler FindMethod(const Row (&table)[N], const char **name)
{
    const Row *row = FindRow(table, *name);
    // On a miss the caller's name is left untouched. Scr_GetMethod needs that, since it passes the
    // same pointer to one table after another.
    if (!row)
        return nullptr;
    *name = row->name;
    // By now the caller's name points to the literal in the table, which outlives whatever buffer
    // the name was read from.
    return row->handler;
}

// Has the signature that the script system's registration expects and adds nothing of its own;
// changes to the function lookup belong in Scr_GetFunction.
ScrBuiltinHandler Scr_GetFunctionEntry(const char **name, bool *developer)
{
    return Scr_GetFunction(name, developer);
}

// The counterpart for methods, which passes the name and the flag through to the search across all
// five method tables.
ScrBuiltinMethodHandler Scr_GetMethodEntry(const char **name, bool *developer)
{
    return Scr_GetMethod(name, developer);
}
} // namespace

// Ties the table's bound to the count that other code sees. Adding a function means a new row, a
// larger bound and a larger SCR_FUNCTION_COUNT. The check compares the bound and not the rows
// written, so removing a row while keeping the bound still compiles and leaves an entry with a
// null name at the end.
static_assert(sizeof(s_functions) / sizeof(s_functions[0]) == SCR_FUNCTION_COUNT);

// Finds a global function and reports whether its row is marked for developers: "println" gives
// true and "iprintln" gives false. Functions and methods are searched separately, so "spawn" can
// be GScr_spawn as a function and PlayerCmd_spawn as a method.
ScrBuiltinHandler Scr_GetFunction(const char **name, bool *developer)
{
    const ScrBuiltinDef *row = FindRow(s_functions, *name);
    // Neither output is written on a miss, so a caller must test the returned handler before it
    // reads the flag.
    if (!row)
        return nullptr;
    *name = row->name;
    *developer = row->developer != 0;
    return row->handler;
}

// The first table that Scr_GetMethod tries. Its handlers get the raw entity reference, and nothing
// at this point shows that the object is a player; finding the name says nothing about the object
// it will be called on.
ScrBuiltinMethodHandler Player_GetMethod(const char **name)
{
    return FindMethod(s_playerMethods, name);
}

// Most handlers returned here are adapters, so a match proves only that the name has a row. The
// mover code's own handler is looked up when the script first calls the method.
ScrBuiltinMethodHandler ScriptMover_GetMethod(const char **name)
{
    return FindMethod(s_moverMethods, name);
}

// Returns the adapter for the row. The check that the object is a hud element runs on each call,
// not during this lookup.
ScrBuiltinMethodHandler HudElem_GetMethod(const char **name)
{
    return FindMethod(s_hudElemMethods, name);
}

// These rows point straight at their handlers, with no adapter between, so nothing here depends on
// row numbers and rows can be reordered freely.
ScrBuiltinMethodHandler Vehicle_GetMethod(const char **name)
{
    return FindMethod(s_vehicleMethods, name);
}

// The only method lookup that reads the developer column of its table. It does the work of
// FindMethod itself, because it needs the whole row and not just the handler.
ScrBuiltinMethodHandler ScriptEnt_GetMethod(const char **name, bool *developer)
{
    const ScrMethodDef *row = FindRow(s_entityMethods, *name);
    // The flag keeps its earlier value on a miss; within Scr_GetMethod that is the false set at
    // its start.
    if (!row)
        return nullptr;
    *name = row->name;
    *developer = row->developer != 0;
    return row->handler;
}

// Tries the tables in a fixed order: player, mover, hud element, vehicle, entity. The flag is
// cleared first because the first four lookups don't report one. If a name stood in two tables,
// the earlier table would win for all objects, since the object's kind isn't known here; keep
// method names unique across the tables.
ScrBuiltinMethodHandler Scr_GetMethod(const char **name, bool *developer)
{
    *developer = false;
    // A match ends the search at once, with the name already pointing into the table. For "linkto"
    // this and the next three lookups return null, and the entity table then supplies
    // ScrCmd_linkto.
    if (ScrBuiltinMethodHandler handler = Player_GetMethod(name))
        return handler;
    if (ScrBuiltinMethodHandler handler = ScriptMover_GetMethod(name))
        return handler;
    if (ScrBuiltinMethodHandler handler = HudElem_GetMethod(name))
        return handler;
    if (ScrBuiltinMethodHandler handler = Vehicle_GetMethod(name))
        return handler;
    // The last table, so its null becomes the answer for a method name that no table holds.
    return ScriptEnt_GetMethod(name, developer);
}

// Must run before the script system first resolves a built-in name through these callbacks. The
// tables are constant data, so they need no setup of their own beforehand.
void GScr_RegisterBuiltinTables()
{
    // Hands over lookup callbacks instead of the tables, so the script system never depends on
    // their layout or number. The function lookup comes first and the method lookup second; their
    // handler types differ, as methods also take an entity reference.
    Scr_SetBuiltinTables(Scr_GetFunctionEntry, Scr_GetMethodEntry);
}
