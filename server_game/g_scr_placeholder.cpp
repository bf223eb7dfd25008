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
void ScrCmd_radiusdamage(uint32_t) { Scr_Error("%s", "radiusdamage is not available yet"); }
void ScrCmd_damageconetrace(uint32_t) { Scr_Error("%s", "damageconetrace is not available yet"); }
void ScrCmd_sightconetrace(uint32_t) { Scr_Error("%s", "sightconetrace is not available yet"); }

