// Test assembler for script byte code (see scr_assembler.h).
#include "tests/support/scr_assembler.h"

#include "script/scr_bytecode.h"
#include "script/scr_memorytree.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace
{
// Operand schema letters: b u8, h u16, i i32/u32, f f32, s string, n name,
// x built-in index, p position (label), F forward u16 jump, J i32 jump,
// B backward u16 jump, S switch table offset, l local index (u8).
struct OpInfo
{
    const char *name;
    // One letter per operand, in the order written in the source; an empty string means the opcode
    // stands alone.
    const char *operands;
};

// The row number is the opcode byte written to the code, so the rows must follow the ScrOp order
// exactly. A row out of place gives the names after it the wrong opcodes.
const OpInfo s_ops[ScrOp_Count] = {
    {"End", ""}, {"Return", ""}, {"PushUndefined", ""}, {"PushZero", ""}, {"PushByte", "b"}, {"PushNegByte", "b"},
    {"PushUShort", "h"}, {"PushNegUShort", "h"}, {"PushInt", "i"}, {"PushFloat", "f"}, {"PushString", "s"},
    {"PushLocString", "s"}, {"PushVector", "fff"}, {"SelectLevel", ""}, {"SelectAnim", ""}, {"PushSelf", ""},
    {"PushLevel", ""}, {"PushGame", ""}, {"PushAnim", ""}, {"PushAnimation", "i"}, {"RefGame", ""},
    {"PushFunction", "p"}, {"DeclareLocal", "n"}, {"DropLocals", "b"}, {"PushLocal0", ""}, {"PushLocal1", ""},
    {"PushLocal2", ""}, {"PushLocal3", ""}, {"PushLocal4", ""}, {"PushLocal5", ""}, {"PushLocal", "l"},
    {"PushLocalElement", "l"}, {"PushElement", ""}, {"RefLocal0Element", ""}, {"RefLocalElement", "l"},
    {"RefElement", ""}, {"ClearElement", ""}, {"PushNewArray", ""}, {"SelectSelf", ""}, {"PushLevelField", "n"},
    {"PushAnimField", "n"}, {"PushSelfField", "n"}, {"PushObjectField", "n"}, {"RefLevelField", "n"},
    {"RefAnimField", "n"}, {"RefSelfField", "n"}, {"RefObjectField", "n"}, {"ClearObjectField", "n"},
    {"DeclareParam", "n"}, {"TakeParam0", ""}, {"TakeParam", "l"}, {"TakeWaitArg", "l"}, {"DropWaitArgs", ""},
    {"CheckParamsDone", ""}, {"RefLocal0", ""}, {"RefLocal", "l"}, {"SetLevelField", "n"}, {"SetRef", ""},
    {"SetAnimField", "n"}, {"SetSelfField", "n"}, {"SetLocal0", ""}, {"SetLocal", "l"}, {"CallBuiltin0", "x"},
    {"CallBuiltin1", "x"}, {"CallBuiltin2", "x"}, {"CallBuiltin3", "x"}, {"CallBuiltin4", "x"},
    {"CallBuiltin5", "x"}, {"CallBuiltin", "bx"}, {"CallBuiltinMethod0", "x"}, {"CallBuiltinMethod1", "x"},
    {"CallBuiltinMethod2", "x"}, {"CallBuiltinMethod3", "x"}, {"CallBuiltinMethod4", "x"},
    {"CallBuiltinMethod5", "x"}, {"CallBuiltinMethod", "bx"}, {"Wait", ""}, {"WaitTillFrameEnd", ""},
    {"PushArgMark", ""}, {"CallNoArgs", "p"}, {"Call", "p"}, {"CallPointer", ""}, {"CallMethod", "p"},
    {"CallMethodPointer", ""}, {"Thread", "pi"}, {"ThreadPointer", "i"}, {"MethodThread", "pi"},
    {"MethodThreadPointer", "i"}, {"Pop", ""}, {"SelectTopObject", ""}, {"SelectLocalObject", "l"},
    {"CastBool", ""}, {"Not", ""}, {"Complement", ""}, {"JumpIfFalse", "F"}, {"JumpIfTrue", "F"},
    {"JumpIfFalseKeep", "F"}, {"JumpIfTrueKeep", "F"}, {"Jump", "J"}, {"JumpBack", "B"}, {"Increment", ""},
    {"Decrement", ""}, {"BitOr", ""}, {"BitXor", ""}, {"BitAnd", ""}, {"Equal", ""}, {"NotEqual", ""},
    {"Less", ""}, {"Greater", ""}, {"LessEqual", ""}, {"GreaterEqual", ""}, {"ShiftLeft", ""},
    {"ShiftRight", ""}, {"Add", ""}, {"Subtract", ""}, {"Multiply", ""}, {"Divide", ""}, {"Modulus", ""},
    {"Size", ""}, {"WaitTillMatch", "b"}, {"WaitTill", ""}, {"Notify", ""}, {"EndOn", ""},
    {"PushNotifyMark", ""}, {"Switch", "S"}, {"EndSwitch", "h"}, {"MakeVector", ""}, {"Nop", ""}, {"Halt", ""},
    {"PushEntityObject", "ii"}, {"PushObjectId", "h"}, {"PushLocalByName", "n"}, {"RefLocalByName", "n"},
    {"Skip1", "b"}, {"Skip1b", "b"},
};

struct BuiltinRow
{
    ScrBuiltinHandler function;
    ScrBuiltinMethodHandler method;
};
// Looked up while assembling, so a built-in has to be added before the source that calls it is
// assembled.
std::map<std::string, BuiltinRow> s_builtins;
// Not cleared between assemblies, so an identifier keeps its id for the whole process and
// separately assembled sources agree on it.
std::map<std::string, uint16_t> s_names;

struct Fixup
{
    uint32_t at;     // where the operand goes
    // Distances are measured from here; kind p stores an absolute offset and does not use it.
    uint32_t base;   // the byte after the operand
    char kind;       // p F J B S
    std::string label;
};

// Appends the value's bytes in the host's order and without alignment, so an operand directly
// follows its opcode.
void Put(std::vector<uint8_t> &code, const void *p, size_t n)
{
    const uint8_t *b = static_cast<const uint8_t *>(p);
    code.insert(code.end(), b, b + n);
}

// Splits a line into tokens; "quoted text" stays one token (quotes kept).
std::vector<std::string> Tokens(const std::string &line)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size())
    {
        // Commas count as blanks: "1, 2", "1 2" and "1,,2" all give two tokens, and no token is
        // ever empty.
        if (isspace(static_cast<unsigned char>(line[i])) || line[i] == ',')
        {
            ++i;
            continue;
        }
        // A comment is recognised only where a token would begin. In "end;x" the semicolon belongs
        // to the token.
        if (line[i] == ';' || line[i] == '#')
            break;
        if (line[i] == '"')
        {
            // There are no escapes, so the next quote ends the text. Without a closing quote the
            // rest of the line is taken.
            const size_t end = line.find('"', i + 1);
            out.push_back(line.substr(i, end == std::string::npos ? std::string::npos : end - i + 1));
            i = end == std::string::npos ? line.size() : end + 1;
            continue;
        }
        size_t j = i;
        while (j < line.size() && !isspace(static_cast<unsigned char>(line[j])) && line[j] != ',')
            ++j;
        out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

ScrStringId InternToken(const std::string &token, ScrAssembly *out)
{
    std::string text = token;
    // Quotes are stripped only as a pair, so a quoted text may hold blanks or be empty, and a bare
    // word is interned as it stands. The length passed on includes the terminating zero.
    if (text.size() >= 2 && text.front() == '"')
        text = text.substr(1, text.size() - 2);
    const ScrStringId id = Scr_InternString(text.c_str(), 0, static_cast<int>(text.size()) + 1);
    // Recorded at each use, even for a text already interned, so that ScrAsm_Release gives back
    // exactly as many references as were taken.
    out->strings.push_back(id);
    return id;
}
} // namespace

void ScrAsm_AddBuiltin(const char *name, ScrBuiltinHandler function, ScrBuiltinMethodHandler method)
{
    // Adding a name again replaces its handlers.
    s_builtins[name] = BuiltinRow{function, method};
}

void ScrAsm_ClearBuiltins()
{
    s_builtins.clear();
}

uint16_t ScrAsm_NameId(const char *identifier)
{
    auto it = s_names.find(identifier);
    if (it != s_names.end())
        return it->second;
    // The size is read before the insertion: the first identifier gets 0x8000, the second 0x8001.
    // The ids fit in 16 bits for up to 32768 names.
    const uint16_t id = static_cast<uint16_t>(0x8000 + s_names.size());
    s_names[identifier] = id;
    return id;
}

// Works in two passes. The first emits the bytes, with zeros where a label is needed, and notes a
// fixup for each; the second fills them in, so a label may be used before it is defined. On
// failure the strings interned so far remain in out and still need ScrAsm_Release.
bool ScrAsm_Assemble(const char *source, ScrAssembly *out)
{
    // The strings are not cleared with the rest: they hold references that only ScrAsm_Release
    // gives back.
    out->code.clear();
    out->labels.clear();
    out->error.clear();
    // Offset 0 is never code: it means "no position".
    out->code.push_back(ScrOp_End);
    std::vector<Fixup> fixups;
    // Function offsets with their stack needs, held back until the labels resolve, so a source
    // that fails registers none.
    std::vector<std::pair<uint32_t, int>> needs;
    std::istringstream lines(source);
    std::string line;
    int lineNo = 0;
    auto fail = [&](const std::string &what) {
        out->error = "line " + std::to_string(lineNo) + ": " + what;
        return false;
    };
    while (std::getline(lines, line))
    {
        ++lineNo;
        std::vector<std::string> t = Tokens(line);
        if (t.empty())
            continue;
        const uint32_t here = static_cast<uint32_t>(out->code.size());
        if (t[0] == "func")
        {
            if (t.size() < 2)
                return fail("func without a name");
            // A function is an ordinary label as well, so calls and jumps find it in the same map.
            // If a name is repeated, the last definition counts.
            out->labels[t[1]] = here;
            needs.push_back({here, t.size() > 2 ? atoi(t[2].c_str()) : SCR_VM_DEFAULT_NEED});
            continue;
        }
        // Safe to call back() because Tokens yields no empty token. The rest of a label's line is
        // ignored, so an instruction goes on a line of its own.
        if (t[0].back() == ':')
        {
            out->labels[t[0].substr(0, t[0].size() - 1)] = here;
            continue;
        }
        if (t[0] == "case" || t[0] == "default")
        {
            // A table row is 8 bytes, a 4-byte key and the 4-byte position of the branch. The
            // default row keeps key 0.
            uint32_t key = 0;
            std::string label;
            if (t[0] == "case")
            {
                if (t.size() < 4)
                    return fail("case needs a kind, a key and a label");
                // Only the kind "int" makes a number key; with any other word the key is interned
                // as a string.
                key = t[1] == "int" ? Scr_IntKeyName(atoi(t[2].c_str())) : InternToken(t[2], out);
                label = t[3];
            }
            else
            {
                if (t.size() < 2)
                    return fail("default needs a label");
                label = t[1];
            }
            Put(out->code, &key, 4);
            // Base 0 is enough, since kind p stores the label's offset itself.
            fixups.push_back({static_cast<uint32_t>(out->code.size()), 0, 'p', label});
            const uint32_t zero = 0;
            Put(out->code, &zero, 4);
            continue;
        }
        if (t[0] == "byte")
        {
            // Base 0 lets a number be decimal, hexadecimal or octal: 16, 0x10 and 020 all give the
            // same byte.
            for (size_t k = 1; k < t.size(); ++k)
                out->code.push_back(static_cast<uint8_t>(strtol(t[k].c_str(), nullptr, 0)));
            continue;
        }
        int op = -1;
        for (int k = 0; k < ScrOp_Count; ++k)
            if (t[0] == s_ops[k].name)
                op = k;
        if (op < 0)
            return fail("unknown opcode " + t[0]);
        out->code.push_back(static_cast<uint8_t>(op));
        const char *schema = s_ops[op].operands;
        if (t.size() - 1 != strlen(schema))
            return fail("wrong operand count for " + t[0]);
        // Jumps measure from the byte after their operand.
        size_t operandBytes = 0;
        // These sizes must agree with what the switch below writes for each letter; otherwise the
        // distances of the jumps are wrong.
        for (const char *c = schema; *c; ++c)
            operandBytes += (*c == 'b' || *c == 'l') ? 1 : (*c == 'h' || *c == 'n' || *c == 's' || *c == 'x' || *c == 'F' || *c == 'B') ? 2 : 4;
        // The opcode is already in the code here. For JumpIfFalse at offset 10 the operand takes
        // 11 and 12, so this is 13, and a label at 20 is stored as 7.
        const uint32_t after = static_cast<uint32_t>(out->code.size() + operandBytes);
        for (size_t k = 1; k < t.size(); ++k)
        {
            const std::string &a = t[k];
            switch (schema[k - 1])
            {
            case 'b':
            case 'l': {
                // The cast keeps the low byte: -1 becomes 255 and 300 becomes 44.
                const uint8_t v = static_cast<uint8_t>(strtol(a.c_str(), nullptr, 0));
                Put(out->code, &v, 1);
                break;
            }
            case 'h': {
                const uint16_t v = static_cast<uint16_t>(strtol(a.c_str(), nullptr, 0));
                Put(out->code, &v, 2);
                break;
            }
            case 'i': {
                // Parsed in 64 bits so that an unsigned value such as 0xFFFFFFFF is read whole
                // before it is cut to 32 bits, where it becomes -1.
                const int32_t v = static_cast<int32_t>(strtoll(a.c_str(), nullptr, 0));
                Put(out->code, &v, 4);
                break;
            }
            case 'f': {
                const float v = strtof(a.c_str(), nullptr);
                Put(out->code, &v, 4);
                break;
            }
            case 's': {
                const uint16_t v = InternToken(a, out);
                Put(out->code, &v, 2);
                break;
            }
            case 'n': {
                // A leading digit means the id is given directly; everything else is an identifier
                // that gets its id from ScrAsm_NameId.
                const uint16_t v = isdigit(static_cast<unsigned char>(a[0]))
                                       ? static_cast<uint16_t>(strtol(a.c_str(), nullptr, 0))
                                       : ScrAsm_NameId(a.c_str());
                Put(out->code, &v, 2);
                break;
            }
            case 'x': {
                auto it = s_builtins.find(a);
                if (it == s_builtins.end())
                    return fail("unknown built-in " + a);
                const uint16_t v = static_cast<uint16_t>(Scr_AddBuiltinCall(it->second.function, it->second.method));
                Put(out->code, &v, 2);
                break;
            }
            // The letters p, F, J, B and S name a label. The placeholder must already have the
            // final width, because the patching overwrites bytes and cannot insert them.
            default: {
                const char kind = schema[k - 1];
                fixups.push_back({static_cast<uint32_t>(out->code.size()), after, kind, a});
                const uint32_t zero = 0;
                Put(out->code, &zero, (kind == 'F' || kind == 'B') ? 2 : 4);
                break;
            }
            }
        }
    }
    // All labels are known by now. The line number is no longer meaningful, so the error names
    // just the label.
    for (const Fixup &f : fixups)
    {
        auto it = out->labels.find(f.label);
        if (it == out->labels.end())
        {
            out->error = "unknown label " + f.label;
            return false;
        }
        const uint32_t target = it->second;
        if (f.kind == 'p')
            memcpy(&out->code[f.at], &target, 4);
        else if (f.kind == 'F')
        {
            // The label must lie at or after the operand's end, at most 65535 bytes on.
            const uint16_t d = static_cast<uint16_t>(target - f.base);
            memcpy(&out->code[f.at], &d, 2);
        }
        else if (f.kind == 'B')
        {
            // Stored as a positive distance back: JumpBack at 20 has its base at 23, so a loop
            // head at 4 gives 19.
            const uint16_t d = static_cast<uint16_t>(f.base - target);
            memcpy(&out->code[f.at], &d, 2);
        }
        else if (f.kind == 'J')
        {
            // Signed, so this jump can go either way.
            const int32_t d = static_cast<int32_t>(target - f.base);
            memcpy(&out->code[f.at], &d, 4);
        }
        else if (f.kind == 'S')
        {
            // The table starts at the operand of the EndSwitch the label marks.
            const int32_t d = static_cast<int32_t>(target + 1 - f.base);
            memcpy(&out->code[f.at], &d, 4);
        }
    }
    for (const auto &n : needs)
        Scr_SetFunctionStackNeed(n.first, n.second);
    return true;
}

void ScrAsm_Load(const ScrAssembly &assembly)
{
    // The arena begins with the padding byte at offset 0, so label offsets match positions in it
    // unchanged.
    Scr_SetCodeArena(assembly.code.data(), static_cast<uint32_t>(assembly.code.size()));
}

ScrFunctionHandle ScrAsm_Function(const ScrAssembly &assembly, const char *name)
{
    auto it = assembly.labels.find(name);
    // Finds plain labels as well as functions. 0 is a clear "not found", because the padding byte
    // keeps every label at 1 or above.
    return it == assembly.labels.end() ? 0 : it->second;
}

void ScrAsm_Release(ScrAssembly *assembly)
{
    for (ScrStringId id : assembly->strings)
        Scr_ReleaseString(id);
    // Clearing the list makes a second call harmless; the code and labels stay.
    assembly->strings.clear();
}

int ScrAsm_FreeTreeNodes()
{
    int total = 0;
    // A free block in bucket b counts as 2 to the power b nodes: 3 blocks in bucket 0 and 2 in
    // bucket 2 add up to 3 + 8 = 11.
    for (int b = 0; b < MT_BUCKET_COUNT; ++b)
        total += MT_CountFreeBlocks(b) << b;
    return total;
}
