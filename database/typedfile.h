// Typed text files and raw files: small definition files whose text must
// begin with a fixed type word, read from disk without fast files and from
// the raw-file assets with them, and raw texts from either source. Holds no
// state of its own.
#pragma once

#include "universal/com_shared.h"

// The caller's buffer for a typed file read from disk: the text after the
// type word must fit with its terminator.
constexpr int TYPED_TEXT_BUFFER_SIZE = 8192;

// The text after the type word (from disk into buffer, or the raw-file
// asset's own text with "useFastFile"). Refuses a text holding a double quote
// or a semicolon: "File [%s] is not a valid %s" (ERR_DROP, as every error here).
const char *Com_LoadTypedTextFile(const char *name, const char *typeLabel, const char *typeWord,
                                  char *buffer /* TYPED_TEXT_BUFFER_SIZE */);
const char *Com_LoadTypedDiskFile(const char *name, const char *typeLabel, const char *typeWord,
                                  char *buffer /* TYPED_TEXT_BUFFER_SIZE */);
const char *Com_LoadTypedRawFile(const char *name, const char *typeLabel, const char *typeWord);

// The whole file in temporary memory (release with FS_ReleaseFileBuffer), or null.
char *Com_LoadRawTextFromDisk(const char *name);
// The raw-file asset's text, or null when the asset is missing.
const char *Com_LoadRawTextFromZone(const char *name);
