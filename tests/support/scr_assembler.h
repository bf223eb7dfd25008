// Test assembler for script byte code: turns opcode names and operands, one
// instruction per line, into the bytes the virtual machine runs, until the
// compiler exists. Lines:
//   func NAME [NEED]      a function label (NEED: its recorded stack need)
//   NAME:                 a label
//   OPCODE [OPERANDS]     ScrOp_ names without the prefix, e.g. "PushByte 5"
//   case int V LABEL | case str TEXT LABEL | default LABEL   (after EndSwitch)
// Operands: numbers, identifiers for names (each gets its own name id),
// "quoted text" for strings, labels for positions and jumps, and built-in names
// registered with ScrAsm_AddBuiltin.
#pragma once

#include "script/scr_vm.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct ScrAssembly
{
    std::vector<uint8_t> code;
    std::map<std::string, uint32_t> labels;
    std::vector<ScrStringId> strings; // references the assembly holds
    std::string error;                // empty when assembled
};

// Registers a built-in for the assembler's CallBuiltin operands.
void ScrAsm_AddBuiltin(const char *name, ScrBuiltinHandler function, ScrBuiltinMethodHandler method = nullptr);
void ScrAsm_ClearBuiltins();
// The name id the assembler gives an identifier (the same one every time).
uint16_t ScrAsm_NameId(const char *identifier);

bool ScrAsm_Assemble(const char *source, ScrAssembly *out);
// Makes the assembly the machine's code arena (the assembly must outlive its use).
void ScrAsm_Load(const ScrAssembly &assembly);
ScrFunctionHandle ScrAsm_Function(const ScrAssembly &assembly, const char *name);
void ScrAsm_Release(ScrAssembly *assembly);
// Free nodes of the memory tree (a test compares it before and after to find leaks).
int ScrAsm_FreeTreeNodes();
