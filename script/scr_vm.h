// The script virtual machine and its variables: start-up of the variable
// store and the VM, the developer switches the compiler and the VM read, and
// the animation-tree check switch. This header is the VM's face to the common
// services.
#pragma once

#include "universal/com_shared.h"

// Starts the script variables (objects, arrays, the level and game objects).
void Scr_InitVariables();
// The three developer switches: compiled developer code ("developer" or
// "logfile"), developer script comments ("developer_script"), and developer
// mode ("developer").
void Scr_SetDeveloperFlags(bool developerCode, bool developerScript, bool developer);
bool Scr_DeveloperCodeEnabled();
bool Scr_DeveloperScriptEnabled();
bool Scr_DeveloperEnabled();
// "com_animCheck": the animation trees check themselves.
void Scr_SetAnimTreeCheck(bool check);
// The quit releases the two script strings the start-up holds.
void Scr_ReleaseStartupStrings();
