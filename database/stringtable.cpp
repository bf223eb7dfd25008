// String-table lookups.
#include "database/stringtable.h"

#include "universal/com_error.h"
#include "universal/com_print.h"
#include "universal/com_string.h"

// Finds a row by the text of one of its cells and reads another cell of that row. The cells lie
// row after row in one array, so both functions reach a cell at row * columnCount + column: with 4
// columns, row 2, column 1 is values[9]. The lookup turns a search without a match into the empty
// text.
int StringTable_FindRow(const StringTable *table, int compareColumn, const char *value)
{
    // A table without columns ends here quietly; the check below would raise an error for it.
    if (!table->columnCount)
        return -1;
    // A negative column is as far outside the rows as one past the last.
    if (compareColumn < 0 || compareColumn >= table->columnCount)
    {
        Com_Error(ERR_DROP, "Unable to compare against column number %i - there are only %i columns", compareColumn,
                  table->columnCount);
        return -1;
    }
    if (!table->values)
        return -1;
    for (int row = table->rowCount - 1; row >= 0; row--)
    {
        const char *cell = table->values[row * table->columnCount + compareColumn];
        if (cell && !I_CompareNoCase(cell, value))
            return row;
    }
    return -1;
}

const char *StringTable_LookupByColumn(const StringTable *table, int compareColumn, const char *value,
                                       int returnColumn)
{
    if (!table)
    {
        Com_PrintErrorChannel(CON_CHANNEL_UI, "Unable to find the lookup table in the fastfile, aborting lookup\n");
        return "";
    }
    const int row = StringTable_FindRow(table, compareColumn, value);
    // Unlike a bad compare column, a bad return column raises nothing.
    if (row < 0 || returnColumn < 0 || returnColumn >= table->columnCount)
        return "";
    const char *cell = table->values[row * table->columnCount + returnColumn];
    return cell ? cell : "";
}
