// Test fixtures of the file system: zip packs written in code (minizip's zip
// writer), with stored or deflated entries.
#pragma once

#include <string>
#include <vector>

struct FsTestZipEntry
{
    std::string name;
    std::string data;
    bool deflate = true;
};

// Writes a zip with the entries in order; false when minizip fails.
bool FsTest_WriteZip(const std::string &path, const std::vector<FsTestZipEntry> &entries);
// The bytes of such a zip (written through a temporary file).
std::string FsTest_ZipBytes(const std::vector<FsTestZipEntry> &entries);
// Writes bytes to a file (parent folders created).
bool FsTest_WriteFile(const std::string &path, const std::string &bytes);
std::string FsTest_ReadFile(const std::string &path);
