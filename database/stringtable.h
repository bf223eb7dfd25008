// String tables: comma-separated tables ("mp/rankTable.csv") that arrive as
// stringtable assets with every cell as text. Lookups match one column
// against a value and read another column of the same row; the later of two
// matching rows wins. Holds no state of its own.
#pragma once

#include "database/db_registry.h"

// The row (searched from the last) whose cell in compareColumn equals value
// without case, or -1. A compare column outside the table raises ERR_DROP
// "Unable to compare against column number %i - there are only %i columns".
int StringTable_FindRow(const StringTable *table, int compareColumn, const char *value);
// The cell in returnColumn of that row; the empty text when the table is
// missing (with a print), nothing matches, or the column or cell is absent.
const char *StringTable_LookupByColumn(const StringTable *table, int compareColumn, const char *value,
                                       int returnColumn);
