// Hardware auto-configuration: picks recommended settings from the table
// "configure_mp.csv" by the machine's CPU power, memory and graphics adapter,
// runs "configure_mp.cfg" and sets the table's dvars (archived). Owns nothing
// beyond one run; the machine figures are the platform's hardware record.
#pragma once

#include "universal/com_shared.h"

// ---------------------------------------------------------------------------
// Limits of the table

// Dvar columns of one section.
constexpr int CONFIG_MAX_DVARS = 64;
// Dvar names and values: 31 characters.
constexpr int CONFIG_MAX_FIELD_CHARS = 31;
// GPU "find" patterns, white-space runs counted once: fewer than this.
constexpr int CONFIG_MAX_GPU_PATTERN_CHARS = 1022;

// ---------------------------------------------------------------------------
// Running the configuration

// Picks and applies the recommended settings; with restartSound, queues
// "snd_restart" when latched values changed. A missing table is the fatal
// error "EXE_ERR_NOT_FOUND\x15configure_mp.csv". Bad rows are reported and
// skipped; a section with no matching row leaves its dvars as they are.
// Returns true when a CPU and a GPU row were applied.
bool Com_AutoConfigure(int localClientNum, bool restartSound);
// The menus' "recommended settings": Com_AutoConfigure with a sound restart.
void Com_SetRecommendedSettings(int localClientNum);
// True when the table changed since the settings were stored and the user
// agreed to run the configuration again; stores the new checksum.
bool Com_ConfigTableChanged(int localClientNum);

// ---------------------------------------------------------------------------
// Pieces (exposed for the table's tests)

// h = h * 31337 + b over the signed bytes (32-bit wrap); (h & 0x0FFFFFFF) + 1.
int Com_ConfigChecksum(const char *text, int length);
// A table field matched against the adapter description: white-space runs
// become one space, the field is wrapped in '*'. False also for a field of
// CONFIG_MAX_GPU_PATTERN_CHARS or more (reported by the caller).
bool Com_GpuNameMatches(const char *field, const char *description);
// '*' any run, '?' one character, ' ' an empty run or a run that does not
// begin with a digit; other characters themselves, without case.
bool Com_MatchGpuPattern(const char *pattern, const char *text);
