// Physics as this build has it: no world holds a body, so a step moves nothing.
#include "physics/phys.h"

void Phys_RunFrame(int) {}
void Phys_ShutdownWorlds() {}
