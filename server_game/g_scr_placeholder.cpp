// The built-ins whose handlers are not built yet: each raises the script
// error "<name> is not available yet". A handler that lands replaces its line.
#include "server_game/g_scr_builtins.h"
#include "server_game/g_scr_math.h"

#include "script/scr_builtins.h"

void GScr_bullettrace() { Scr_Error("%s", "bullettrace is not available yet"); }
void GScr_bullettracepassed() { Scr_Error("%s", "bullettracepassed is not available yet"); }
void GScr_sighttracepassed() { Scr_Error("%s", "sighttracepassed is not available yet"); }
void GScr_physicstrace() { Scr_Error("%s", "physicstrace is not available yet"); }
void GScr_playerphysicstrace() { Scr_Error("%s", "playerphysicstrace is not available yet"); }
void GScr_physicsexplosionsphere() { Scr_Error("%s", "physicsexplosionsphere is not available yet"); }
void GScr_physicsexplosioncylinder() { Scr_Error("%s", "physicsexplosioncylinder is not available yet"); }
void GScr_physicsjolt() { Scr_Error("%s", "physicsjolt is not available yet"); }
void GScr_physicsjitter() { Scr_Error("%s", "physicsjitter is not available yet"); }
void GScr_radiusdamage() { Scr_Error("%s", "radiusdamage is not available yet"); }
void GScr_setplayerignoreradiusdamage() { Scr_Error("%s", "setplayerignoreradiusdamage is not available yet"); }
void GScr_earthquake() { Scr_Error("%s", "earthquake is not available yet"); }
void GScr_positionwouldtelefrag() { Scr_Error("%s", "positionwouldtelefrag is not available yet"); }
void ScrCmd_setstablemissile(uint32_t) { Scr_Error("%s", "setstablemissile is not available yet"); }
void ScrCmd_istouching(uint32_t) { Scr_Error("%s", "istouching is not available yet"); }
void ScrCmd_setmodel(uint32_t) { Scr_Error("%s", "setmodel is not available yet"); }
void ScrCmd_getnormalhealth(uint32_t) { Scr_Error("%s", "getnormalhealth is not available yet"); }
void ScrCmd_setnormalhealth(uint32_t) { Scr_Error("%s", "setnormalhealth is not available yet"); }
void ScrCmd_show(uint32_t) { Scr_Error("%s", "show is not available yet"); }
void ScrCmd_hide(uint32_t) { Scr_Error("%s", "hide is not available yet"); }
void ScrCmd_laseron(uint32_t) { Scr_Error("%s", "laseron is not available yet"); }
void ScrCmd_laseroff(uint32_t) { Scr_Error("%s", "laseroff is not available yet"); }
void ScrCmd_showtoplayer(uint32_t) { Scr_Error("%s", "showtoplayer is not available yet"); }
void ScrCmd_setcontents(uint32_t) { Scr_Error("%s", "setcontents is not available yet"); }
void ScrCmd_getstance(uint32_t) { Scr_Error("%s", "getstance is not available yet"); }
void ScrCmd_setcursorhint(uint32_t) { Scr_Error("%s", "setcursorhint is not available yet"); }
void ScrCmd_sethintstring(uint32_t) { Scr_Error("%s", "sethintstring is not available yet"); }
void ScrCmd_usetriggerrequirelookat(uint32_t) { Scr_Error("%s", "usetriggerrequirelookat is not available yet"); }
void ScrCmd_setrightarc(uint32_t) { Scr_Error("%s", "setrightarc is not available yet"); }
void ScrCmd_setleftarc(uint32_t) { Scr_Error("%s", "setleftarc is not available yet"); }
void ScrCmd_settoparc(uint32_t) { Scr_Error("%s", "settoparc is not available yet"); }
void ScrCmd_setbottomarc(uint32_t) { Scr_Error("%s", "setbottomarc is not available yet"); }
void ScrCmd_radiusdamage(uint32_t) { Scr_Error("%s", "radiusdamage is not available yet"); }
void ScrCmd_damageconetrace(uint32_t) { Scr_Error("%s", "damageconetrace is not available yet"); }
void ScrCmd_sightconetrace(uint32_t) { Scr_Error("%s", "sightconetrace is not available yet"); }
void ScrCmd_getentitynumber(uint32_t) { Scr_Error("%s", "getentitynumber is not available yet"); }
void ScrCmd_enablegrenadetouchdamage(uint32_t) { Scr_Error("%s", "enablegrenadetouchdamage is not available yet"); }
void ScrCmd_disablegrenadetouchdamage(uint32_t) { Scr_Error("%s", "disablegrenadetouchdamage is not available yet"); }
void ScrCmd_enableaimassist(uint32_t) { Scr_Error("%s", "enableaimassist is not available yet"); }
void ScrCmd_disableaimassist(uint32_t) { Scr_Error("%s", "disableaimassist is not available yet"); }
void ScrCmd_placespawnpoint(uint32_t) { Scr_Error("%s", "placespawnpoint is not available yet"); }
void ScrCmd_setteamfortrigger(uint32_t) { Scr_Error("%s", "setteamfortrigger is not available yet"); }
void ScrCmd_clientclaimtrigger(uint32_t) { Scr_Error("%s", "clientclaimtrigger is not available yet"); }
void ScrCmd_clientreleasetrigger(uint32_t) { Scr_Error("%s", "clientreleasetrigger is not available yet"); }
void ScrCmd_releaseclaimedtrigger(uint32_t) { Scr_Error("%s", "releaseclaimedtrigger is not available yet"); }
void ScrCmd_isonladder(uint32_t) { Scr_Error("%s", "isonladder is not available yet"); }
void ScrCmd_ismantling(uint32_t) { Scr_Error("%s", "ismantling is not available yet"); }
void ScrCmd_startragdoll(uint32_t) { Scr_Error("%s", "startragdoll is not available yet"); }
void ScrCmd_isragdoll(uint32_t) { Scr_Error("%s", "isragdoll is not available yet"); }
void ScrCmd_getcorpseanim(uint32_t) { Scr_Error("%s", "getcorpseanim is not available yet"); }
void ScrCmd_itemweaponsetammo(uint32_t) { Scr_Error("%s", "itemweaponsetammo is not available yet"); }

