// Localized string files: the ".str" files under "localizedstrings" of the
// search path, read without fast files. Each file defines references (keys
// "<FILE>_<NAME>") with one text per language; the table keeps, for each key,
// the English text and the text of the current language. Owns that table and
// the loader's state; both live from a file-system start to its shutdown.
#pragma once

#include "universal/com_shared.h"

// The folder the files are listed under, and their extension.
#define STRFILE_FOLDER "localizedstrings"
#define STRFILE_EXTENSION "str"
// The one file format version there is.
constexpr int STRFILE_VERSION = 1;
// Longest language name after "LANG_" (longer ones are cut).
constexpr int STRFILE_MAX_LANGUAGE_NAME = 1023;
// An error text returned by the loader, with its terminator; longer texts
// (a 10 MB line quoted in a message) are cut.
constexpr int STRFILE_ERROR_SIZE = 1024;
// Folder levels below "localizedstrings" that are searched for files.
constexpr int STRFILE_MAX_FOLDER_DEPTH = 16;

// Makes, frees and empties the table and the loader's state.
void StrFile_Create();
void StrFile_Destroy();
void StrFile_Reset();

// Empties the table and loads every ".str" file under "localizedstrings" and
// its subfolders in turn; stops at the first file that fails. Returns that
// file's error text (valid until the next load), or null.
const char *StrFile_LoadAll(bool forceEnglish);
// Loads one file into the table; the error text, or null.
const char *StrFile_LoadFile(const char *name, bool forceEnglish);
// Loads a file's text given in memory (length bytes, not terminated) as if
// read from name; the error text, or null.
const char *StrFile_LoadFromMemory(const char *name, const char *text, int length, bool forceEnglish);
// The key's text for the current language, or null.
const char *StrFile_Lookup(const char *key);
// Keys in the table.
int StrFile_EntryCount();
// True from the start of StrFile_LoadAll until it returns: still set after an
// error unwound out of a load, which left the table part-filled.
bool StrFile_LoadInterrupted();
void StrFile_ClearLoadInterrupted();
