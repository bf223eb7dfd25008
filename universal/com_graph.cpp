// Float graph files.
#include "universal/com_graph.h"

#include "database/typedfile.h"
#include "universal/com_error.h"
#include "universal/com_parse.h"
#include "universal/com_string.h"

#include <cstring>

void GraphFloat_ParseBuffer(GraphFloat *graph, const char *text, const char *fileName)
{
    I_strncpyz(graph->name, sizeof(graph->name), fileName);
    Com_BeginParseSession(fileName);
    const char *cursor = text;
    graph->knotCount = I_atoi(Com_ReadToken(&cursor));
    int knots = 0;
    for (;;)
    {
        const char *token = Com_ReadToken(&cursor);
        if (!token[0] || !strcmp(token, "}"))
            break;
        const float x = I_atof(token);
        token = Com_ReadToken(&cursor);
        if (!token[0] || !strcmp(token, "}"))
            break;
        if (knots >= GRAPH_FLOAT_MAX_KNOTS)
        {
            // The error unwinds: the session must not stay open behind it,
            // and the record left behind holds only the knots it has.
            graph->knotCount = knots;
            Com_EndParseSession();
            Com_Error(ERR_DROP, "\x15" "GraphFloat_ParseBuffer: File [%s] has too many knots.  Max is [%d]\n",
                      graph->name, GRAPH_FLOAT_MAX_KNOTS);
            return;
        }
        graph->knots[knots][0] = x;
        graph->knots[knots][1] = I_atof(token);
        knots++;
    }
    Com_EndParseSession();
    if (knots != graph->knotCount)
    {
        // The declared count is not what the file holds: the record keeps
        // the count of knots it actually holds, never one past its array.
        graph->knotCount = knots;
        Com_Error(ERR_DROP, "\x15" "GraphFloat_ParseBuffer: Error parsing graph file [%s]", graph->name);
    }
}

void GraphFloat_Load(GraphFloat *graph, const char *fileName, float scale)
{
    memset(graph, 0, sizeof(*graph));
    char buffer[TYPED_TEXT_BUFFER_SIZE];
    const char *text = Com_LoadTypedTextFile(fileName, "graph", "GRAPH_FLOAT_FILE", buffer);
    GraphFloat_ParseBuffer(graph, text, fileName);
    graph->scale = scale;
}
