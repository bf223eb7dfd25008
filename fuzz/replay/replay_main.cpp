// Runs a fuzz target once over each input named on its command line: a file,
// or every file in a folder. Built in place of libFuzzer's driver (with any
// compiler, no sanitizer needed), so that a corpus or a finding can be
// replayed under valgrind or a debugger.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" [[gnu::weak]] int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace
{

bool ReplayFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    // A buffer of its own, sized exactly, as libFuzzer hands each input over.
    std::vector<uint8_t> input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(input.data(), input.size());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    // Every input is named by its absolute path before the first runs: a
    // target may change the working folder. Options meant for libFuzzer
    // (-name=value) are passed over.
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; i++)
    {
        if (argv[i][0] == '-')
            continue;
        std::error_code error;
        const std::filesystem::path named = std::filesystem::absolute(argv[i], error);
        if (!std::filesystem::is_directory(named, error))
        {
            files.push_back(named);
            continue;
        }
        std::vector<std::filesystem::path> inFolder;
        for (const auto &entry : std::filesystem::directory_iterator(named, error))
        {
            if (entry.is_regular_file())
                inFolder.push_back(entry.path());
        }
        std::sort(inFolder.begin(), inFolder.end());
        files.insert(files.end(), inFolder.begin(), inFolder.end());
    }
    int failures = 0;
    for (const auto &file : files)
        failures += !ReplayFile(file);
    printf("%zu inputs run, %d unreadable\n", files.size(), failures);
    return failures ? 1 : 0;
}
