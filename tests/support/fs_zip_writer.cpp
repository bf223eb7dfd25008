// Zip packs for the file system tests.
#include "tests/support/fs_zip_writer.h"

#include <minizip/zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

static void MakeParents(const std::string &path)
{
    // Starting at 1 skips the root of an absolute path. "a/b/c.zip" makes "a", then "a/b". The
    // result of mkdir is ignored: a folder that exists already is fine, and one that could not be
    // made shows when the file is opened.
    for (size_t i = 1; i < path.size(); i++)
    {
        if (path[i] == '/')
            mkdir(path.substr(0, i).c_str(), 0755);
    }
}

bool FsTest_WriteZip(const std::string &path, const std::vector<FsTestZipEntry> &entries)
{
    MakeParents(path);
    zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    bool ok = true;
    for (const FsTestZipEntry &entry : entries)
    {
        zip_fileinfo info;
        // Zeroed, info gives each entry the same date, so the bytes do not depend on when the test
        // runs.
        memset(&info, 0, sizeof(info));
        if (zipOpenNewFileInZip(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                entry.deflate ? Z_DEFLATED : 0, entry.deflate ? Z_DEFAULT_COMPRESSION : 0) != ZIP_OK)
        {
            // Leaves only the loop, so that zipClose below still releases the handle.
            ok = false;
            break;
        }
        if (!entry.data.empty() &&
            zipWriteInFileInZip(zip, entry.data.data(), static_cast<unsigned>(entry.data.size())) != ZIP_OK)
            ok = false;
        // Runs after a failed write too, since an entry has to be closed before the next one is
        // opened.
        if (zipCloseFileInZip(zip) != ZIP_OK)
            ok = false;
    }
    if (zipClose(zip, nullptr) != ZIP_OK)
        ok = false;
    return ok;
}

std::string FsTest_ZipBytes(const std::vector<FsTestZipEntry> &entries)
{
    char path[] = "/tmp/fs_zip_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return std::string();
    // The descriptor only served to claim a unique name; FsTest_WriteZip opens the path again
    // itself.
    close(fd);
    std::string bytes;
    if (FsTest_WriteZip(path, entries))
        bytes = FsTest_ReadFile(path);
    unlink(path);
    return bytes;
}

bool FsTest_WriteFile(const std::string &path, const std::string &bytes)
{
    MakeParents(path);
    FILE *file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first so that it runs even after a short write. It flushes buffered bytes, so
    // its own failure counts as well.
    return fclose(file) == 0 && ok;
}

std::string FsTest_ReadFile(const std::string &path)
{
    FILE *file = fopen(path.c_str(), "rb");
    // A file that cannot be opened and an empty one both give an empty string.
    if (!file)
        return std::string();
    std::string bytes;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0)
        bytes.append(chunk, got);
    fclose(file);
    return bytes;
}
