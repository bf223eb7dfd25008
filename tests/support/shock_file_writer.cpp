// Shock file texts and their writing for tests.
#include "tests/support/shock_file_writer.h"

#include "database/fs.h"
#include "sound/snd.h"
#include "universal/dvar.h"

#include <algorithm>

namespace
{

// ShockFile_CurrentLines looks these up in order, which is also the order of the lines it returns.
// The channel volumes are not listed, since their names are built from the sound system's channel
// list.
const char *const s_fixedNames[] = {
    "bg_shock_screenType", "bg_shock_screenBlurBlendTime", "bg_shock_screenBlurBlendFadeTime",
    "bg_shock_screenFlashWhiteFadeTime", "bg_shock_screenFlashShotFadeTime", "bg_shock_viewKickPeriod",
    "bg_shock_viewKickRadius", "bg_shock_viewKickFadeTime", "bg_shock_soundLoop", "bg_shock_soundLoopSilent",
    "bg_shock_soundEnd", "bg_shock_soundEndAbort", "bg_shock_sound", "bg_shock_soundFadeInTime",
    "bg_shock_soundFadeOutTime", "bg_shock_soundLoopFadeTime", "bg_shock_soundLoopEndDelay",
    "bg_shock_soundRoomType", "bg_shock_soundDryLevel", "bg_shock_soundWetLevel", "bg_shock_soundModEndDelay",
    "bg_shock_lookControl", "bg_shock_lookControl_maxpitchspeed", "bg_shock_lookControl_maxyawspeed",
    "bg_shock_lookControl_mousesensitivityscale", "bg_shock_lookControl_fadeTime", "bg_shock_movement",
};

} // namespace

// The pair bg_shock_sound and 1 becomes bg_shock_sound "1" and a line end. Values are not escaped,
// so a double quote inside one is written unchanged.
std::string ShockFile_Text(const ShockFileLines &lines)
{
    std::string text;
    for (const auto &line : lines)
        text += line.first + " \"" + line.second + "\"\n";
    return text;
}

ShockFileLines ShockFile_CurrentLines(const std::vector<std::string> &leaveOut)
{
    std::vector<std::string> names(std::begin(s_fixedNames), std::end(s_fixedNames));
    for (int i = 0; i < SND_GetChannelCount(); i++)
        names.push_back(std::string("bg_shock_volume_") + SND_GetChannelName(i));
    ShockFileLines lines;
    for (const std::string &name : names)
    {
        // A dvar that is not registered is skipped without an error, so the code that declares the
        // shock dvars must have run first or the list comes out short.
        const Dvar *dvar = Dvar_LookupByName(name.c_str());
        if (!dvar || std::find(leaveOut.begin(), leaveOut.end(), name) != leaveOut.end())
            continue;
        lines.emplace_back(name, Dvar_FormatValue(dvar, dvar->current));
    }
    return lines;
}

bool ShockFile_Write(const std::string &name, const std::string &text)
{
    const std::string path = "shock/" + name + ".shock";
    // The length comes from the string's size, so no terminating zero is written and an empty text
    // is passed on with length 0.
    return FS_WriteWholeFile(path.c_str(), text.data(), static_cast<int>(text.size()));
}
