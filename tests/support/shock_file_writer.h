// Shock files for the shellshock tests and fuzz seeds: the text of a file
// listing the shock dvars (name, a blank, the value in double quotes), and its
// writing into the game folder of the file system.
#pragma once

#include <string>
#include <utility>
#include <vector>

using ShockFileLines = std::vector<std::pair<std::string, std::string>>;

// One line per entry, in order.
std::string ShockFile_Text(const ShockFileLines &lines);
// Every listed shock dvar at its current value (as a save writes it), with
// the given names left out.
ShockFileLines ShockFile_CurrentLines(const std::vector<std::string> &leaveOut = {});
// Writes "shock/<name>.shock" into the game folder; false on a failure.
bool ShockFile_Write(const std::string &name, const std::string &text);
