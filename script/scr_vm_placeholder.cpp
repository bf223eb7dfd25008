// The script VM as this build has it: no script is compiled or run. The
// switches are kept, since the common services set them and read them back.
#include "script/scr_vm.h"

static bool s_developerCode;
static bool s_developerScript;
static bool s_developer;
static bool s_animTreeCheck;

void Scr_InitVariables() {}

void Scr_SetDeveloperFlags(bool developerCode, bool developerScript, bool developer)
{
    s_developerCode = developerCode;
    s_developerScript = developerScript;
    s_developer = developer;
}

bool Scr_DeveloperCodeEnabled()
{
    return s_developerCode;
}

bool Scr_DeveloperScriptEnabled()
{
    return s_developerScript;
}

bool Scr_DeveloperEnabled()
{
    return s_developer;
}

void Scr_SetAnimTreeCheck(bool check)
{
    s_animTreeCheck = check;
    (void)s_animTreeCheck;
}

void Scr_ReleaseStartupStrings() {}
