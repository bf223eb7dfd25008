// Test helper: collects every print made while it lives (through the print
// redirect, so nothing reaches the console or the log meanwhile).
#pragma once

#include "universal/com_print.h"

#include <string>

struct ScrPrintCapture
{
    static constexpr int SIZE = 64 * 1024;
    std::string text;
    char buffer[SIZE];

    ScrPrintCapture()
    {
        Active() = this;
        Com_StartPrintRedirect(buffer, SIZE, Flush);
    }
    ~ScrPrintCapture() { Stop(); }
    ScrPrintCapture(const ScrPrintCapture &) = delete;
    ScrPrintCapture &operator=(const ScrPrintCapture &) = delete;

    // Ends the capture (idempotent) and returns everything printed.
    const std::string &Stop()
    {
        if (Active() == this)
        {
            Com_StopPrintRedirect();
            Active() = nullptr;
        }
        return text;
    }
    bool Contains(const std::string &part) { return Stop().find(part) != std::string::npos; }

    static ScrPrintCapture *&Active()
    {
        static ScrPrintCapture *active = nullptr;
        return active;
    }
    static void Flush(char *b)
    {
        if (Active())
            Active()->text += b;
    }
};
