// Float graphs: piecewise curves of up to 32 knots read from small typed text
// files ("GRAPH_FLOAT_FILE"), for the aim assistance's view-input response
// curves. Loading only; a graph's user evaluates it.
#pragma once

#include "universal/com_shared.h"

// Knots of one graph: the files the curves come from never need more.
constexpr int GRAPH_FLOAT_MAX_KNOTS = 32;
// The file name kept in the record, with its terminator.
constexpr int GRAPH_FLOAT_NAME_SIZE = 64;

struct GraphFloat
{
    char name[GRAPH_FLOAT_NAME_SIZE];
    float knots[GRAPH_FLOAT_MAX_KNOTS][2]; // (x, y) in file order
    int knotCount;                         // as the file declares it
    float scale;                           // the caller's, stored at load
};

// Zeroes the record, reads the typed text file (ERR_DROP on a missing file or
// a wrong type word), parses it and stores the scale.
void GraphFloat_Load(GraphFloat *graph, const char *fileName, float scale);
// Parses the text after the type word: the knot count, then x y pairs,
// optionally ended by "}". ERR_DROP on a 33rd knot and on a count that differs
// from the knots read; the record then counts the knots it holds (0..32).
void GraphFloat_ParseBuffer(GraphFloat *graph, const char *text, const char *fileName);
