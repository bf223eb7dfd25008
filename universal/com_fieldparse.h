// Definition files (weapons, vehicles, hit locations, penetration depths,
// physics presets) are info strings of key/value pairs; this module turns one
// into a record through a table of {key, offset, conversion} rows. Handles of
// effects, models, materials and sound aliases come from those subsystems'
// registration; conversions of the table owner's own go back to the owner.
#pragma once

#include "universal/com_shared.h"

#include <cstddef>

// Conversions of a row (the value's text to the destination at the row's
// offset). Definition tables name these numbers, so they never move.
enum FieldParseType
{
    FIELD_TYPE_CALLBACK_TEXT = 0, // handed to the caller's text callback
    FIELD_TYPE_STRING_1024 = 1,   // char[1024]: at most 1023 characters
    FIELD_TYPE_STRING_64 = 2,     // char[64]: at most 63 characters
    FIELD_TYPE_STRING_256 = 3,    // char[256]: at most 255 characters
    FIELD_TYPE_INT = 4,           // int32, C text-to-integer
    FIELD_TYPE_BOOL = 5,          // int32: 1 when the integer is non-zero, else 0
    FIELD_TYPE_FLOAT = 6,         // float, C text-to-double
    FIELD_TYPE_MILLISECONDS = 7,  // int32: seconds * 1000, truncated toward zero
    FIELD_TYPE_EFFECT = 8,        // const FxEffectDef *; left alone on a dedicated server
    FIELD_TYPE_MODEL = 9,         // XModel *; a missing model fails the parse
    FIELD_TYPE_MATERIAL = 10,     // Material *; left alone on a dedicated server
    FIELD_TYPE_SOUND_ALIAS = 11,  // SoundAliasList *
    FIELD_TYPE_FIRST_CUSTOM = 12, // 12 .. typeCount - 1 go to the type callback
};

// Model names are cut to this many characters before the lookup.
constexpr int FIELD_MODEL_NAME_CHARS = 8191;

struct FieldParseRow
{
    const char *name; // the key, compared without case
    int offset;       // byte offset of the destination in the record
    int type;         // FieldParseType, or a custom type of the table's owner
};

// typeCallback(record, value, type) converts a custom type; false stops the
// parse, which then returns false. textCallback(destination, value) handles
// type 0.
typedef bool (*FieldTypeCallback)(void *record, const char *value, int type);
typedef void (*FieldTextCallback)(void *destination, const char *value);

// Fills record from the info string text, row by row in table order. A key
// absent from the text, or with an empty value, leaves its field as it was;
// keys of the text that no row names are ignored. When a key appears more
// than once the first pair counts. A row of type 12 or more with typeCount <= 0
// or type >= typeCount (or a type a callback was not given for) raises ERR_DROP
// "Bad field type %i"; so does a key or value of BIG_INFO_KEY characters or
// more that a row's lookup reaches, as Info_ValueForKey would.
// True when every row was handled and every model was found.
//
// The text is indexed once (key to first value), so the cost is one pass over
// the text plus one lookup per row.
bool Info_ParseFieldTable(void *record, const FieldParseRow *rows, int rowCount, const char *text, int typeCount,
                          FieldTypeCallback typeCallback, FieldTextCallback textCallback);

// The checking form: one Info_ValueForKey scan of the whole text per row. Gives
// the same record, result, callbacks and errors as Info_ParseFieldTable (tests
// and benchmarks).
bool Info_ParseFieldTableByScan(void *record, const FieldParseRow *rows, int rowCount, const char *text,
                                int typeCount, FieldTypeCallback typeCallback, FieldTextCallback textCallback);

// Decimal seconds to milliseconds, truncated toward zero from the exact value
// of the text ("1.001" 1001, "0.0015" 1, "2.9999" 2999), with the C reader's
// leading blanks, sign and exponent; no digits gives 0; values beyond the int
// range saturate.
int Info_SecondsTextToMsec(const char *text);
