// Writes the common zone: every file of a source folder as a raw file named
// by its path below the folder, in sorted order.
//   gametype_zone <source folder> <output zone file>
#include "tests/support/zone_writer.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 3)
    {
        fprintf(stderr, "usage: gametype_zone <source folder> <output zone file>\n");
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path source = argv[1];
    std::vector<std::string> names;
    std::error_code error;
    for (fs::recursive_directory_iterator it(source, error), end; !error && it != end; it.increment(error))
    {
        if (it->is_regular_file())
            names.push_back(fs::relative(it->path(), source).generic_string());
    }
    if (error || names.empty())
    {
        fprintf(stderr, "gametype_zone: nothing to write from %s\n", argv[1]);
        return 1;
    }
    std::sort(names.begin(), names.end());

    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string &name : names)
    {
        std::ifstream in(source / name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        files.emplace_back(name, text.str());
    }
    if (!ZoneTest_WriteFile(argv[2], ZoneTest_RawFileZone(files)))
    {
        fprintf(stderr, "gametype_zone: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
