// Turns the bytes into a structured script (nested if/else, while and for
// loops with and without a condition, switches with cases, a default and
// fall-through, break, continue, return and /# ... #/ blocks) over a few
// locals, each assignment giving its local a value of its own. The same
// structure is run here alongside: when the script compiles, its run must
// print exactly what this walk printed (every read gives the value last
// assigned on the path taken, every mark the path itself), and each mark
// point must see the machine's stack at one height every time it is passed.
// A compile error is a fine outcome. The first byte chooses developer
// scripts and the values of the level's fields the conditions read.
// Loops count with their own locals to a few turns, so a run stays short;
// an input whose walk takes too many steps is only compiled.
#include "script/scr_builtins.h"
#include "script/scr_variable.h"
#include "script/scr_vm.h"
#include "tests/support/engine_env.h"
#include "tests/support/scr_harness.h"
#include "win32/sys_clock.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{

// The locals share one numbering: 6 v slots and 8 counters make 14 slots, so a set of them fits a
// 32-bit mask with one bit per slot.
constexpr int kVars = 6;      // v0..v5
constexpr int kLoops = 8;     // each loop counts with its own n0..n7
constexpr int kFields = 4;    // level.f0..f3
constexpr int kMaxDepth = 4;
constexpr int kMaxStatements = 80;
constexpr int kMaxSteps = 400; // statements walked, loop turns included
// Must stay above what a script can hold. A statement brings at most two marks (a loop has one
// opening its body and one after it), so 80 statements need at most 160 ids.
constexpr int kMarks = 256;

struct Input
{
    const uint8_t *data;
    size_t size;
    // Gives 0 once the bytes are used up. BuildList takes a 0 as the end of its list, so building
    // closes all open lists and stops when the input runs out.
    int Next()
    {
        if (size == 0)
            return 0;
        --size;
        return *data++;
    }
};

enum class Kind
{
    Assign,
    Copy,
    Print,
    Mark,
    If,
    While,     // n = 0; while (n < limit) { n++; ... }
    WhileTrue, // n = 0; while (1) { n++; if (n > limit) break; ... }
    For,       // for (n = 0; n < limit; n++) { ... }
    ForEver,   // for (n = 0;; n++) { if (n >= limit) break; ... }
    Switch,
    Break,
    Continue,
    Return,
    Developer,
};

enum class CondKind
{
    Literal,
    Field,
    Equal,
    NotEqual,
};

// A local: v0..v5 are slots 0..5, the loop counters n0..n7 slots 6..13.
struct Cond
{
    CondKind kind = CondKind::Literal;
    int slot = 0; // the local compared, or the field read
    int value = 0;
};

// Stmt and Case contain lists of each other, so a list holds pointers to a type that is only
// declared at this point. Each node owns its children, and dropping the outermost list frees the
// whole tree.
struct Stmt;
using List = std::vector<std::unique_ptr<Stmt>>;

struct Case
{
    // When set, label keeps its 0 and means nothing; code that compares labels has to test this
    // first.
    bool isDefault = false;
    int label = 0;
    List body;
};

struct Stmt
{
    Kind kind = Kind::Print;
    int slot = 0;   // assigned or printed local, loop counter, switch local
    int value = 0;  // assigned value, loop limit, mark id
    int source = 0; // copied local
    // Changes the meaning of slot: it is then a level field number, 0 to 3, and not a local.
    bool switchOnField = false;
    Cond cond;
    List body, orElse;
    bool hasElse = false;
    std::vector<Case> cases;
};

std::string SlotName(int slot)
{
    // Slot 5 gives "v5", slot 6 gives "n0" and slot 13 gives "n7".
    return slot < kVars ? "v" + std::to_string(slot) : "n" + std::to_string(slot - kVars);
}

// ---------------------------------------------------------------------------
// Building the structure. Each list tracks the locals assigned on every path
// to its current point, as the compiler judges them, so that reads and
// comparisons mostly name locals the compiler accepts.

struct Context
{
    // Copied for each nested statement, so changes made for an inner body never reach the
    // statements after it.
    int depth = 0;
    // Stays set inside a switch that stands in a loop: a continue there is allowed and goes to the
    // loop, while a break belongs to the switch.
    bool inLoop = false;
    bool breakable = false;
    bool developer = false;
    // Points to a vector on the stack of the BuildStatement call that handles the nearest loop or
    // switch. It is set together with breakable, and null outside of both.
    std::vector<uint32_t> *breakMasks = nullptr;
};

struct Builder
{
    Input in;
    int statements = 0;
    int loops = 0;
    int marks = 0;
    // Grows by one with each assignment and starts far above the small numbers 0 to 3 used for
    // limits and labels, so a printed value tells which assignment it came from.
    int nextValue = 1000;
    std::vector<int> values; // every value assigned so far

    int Pick(int n) { return in.Next() % n; }

    // A local assigned on every path (from the mask), or any v local.
    int ReadSlot(uint32_t mask)
    {
        // One byte decides. With slots 0, 2 and 6 in the mask, a 7 picks index 7 % 3 = 1, which is
        // slot 2. Bytes from 240 up ignore the mask and may name a v local that has no value yet,
        // so that reads of unassigned locals are tried too.
        std::vector<int> known;
        for (int s = 0; s < kVars + kLoops; s++)
        {
            if (mask & (1u << s))
                known.push_back(s);
        }
        const int choice = in.Next();
        if (known.empty() || choice >= 240)
            return choice % kVars;
        return known[static_cast<size_t>(choice) % known.size()];
    }

    // A small number, or a value some assignment gives.
    int PoolValue()
    {
        // The lowest bit chooses the source and the rest the entry. A 6 gives 6 / 2 % 4 = 3; a 7
        // with 1000 and 1001 assigned gives index 3 % 2 = 1, so 1001.
        const int choice = in.Next();
        if (choice % 2 == 0 || values.empty())
            return choice / 2 % 4;
        return values[static_cast<size_t>(choice / 2) % values.size()];
    }

    // A case label no earlier case of the switch has.
    int FreshLabel(const std::vector<Case> &cases)
    {
        int label = PoolValue();
        // Counts up past the labels in use: with cases 1 and 2 present, a drawn 1 becomes 3.
        // Distinct labels let the walk take the first match without having to know how the
        // compiler treats duplicates.
        while (std::any_of(cases.begin(), cases.end(),
                           [label](const Case &c) { return !c.isDefault && c.label == label; }))
            label++;
        return label;
    }

    // Of the eight choices, 0 is a literal, 1 and 2 read a field, 3 to 5 test for equality and 6
    // and 7 for inequality. With an empty mask there is no assigned local to compare, so
    // everything but the literal becomes a field.
    Cond MakeCond(uint32_t mask)
    {
        Cond c;
        const int choice = Pick(8);
        if (choice == 0)
        {
            c.kind = CondKind::Literal;
            c.value = Pick(2);
        }
        else if (choice < 3 || mask == 0)
        {
            c.kind = CondKind::Field;
            c.slot = Pick(kFields);
        }
        else
        {
            c.kind = choice < 6 ? CondKind::Equal : CondKind::NotEqual;
            c.slot = ReadSlot(mask);
            c.value = PoolValue();
        }
        return c;
    }

    std::unique_ptr<Stmt> MarkStmt()
    {
        auto m = std::make_unique<Stmt>();
        m->kind = Kind::Mark;
        // Ids follow the order of building. The cap keeps an id inside s_markTop, which Hb_Mark
        // indexes with it.
        m->value = marks < kMarks ? marks++ : kMarks - 1;
        return m;
    }

    // Builds a list into out; *mask is updated to the locals assigned on
    // every path out of its end, *reaches to whether its end is reached.
    void BuildList(const Context &ctx, List *out, uint32_t *mask, bool *reaches)
    {
        // Stopping once the end is not reached means that nothing is ever placed after a break,
        // continue or return in the same list. The statement budget is shared by all lists of the
        // script, nested ones included.
        while (*reaches && statements < kMaxStatements)
        {
            const int choice = Pick(16);
            if (choice == 0)
                return;
            statements++;
            BuildStatement(ctx, choice, out, mask, reaches);
        }
    }

    // Nested lists work on copies of the mask; each case below decides what of those copies holds
    // after the statement. Where a case leaves *mask or *reaches alone, the statement may be
    // skipped as a whole, so what held before it still holds.
    void BuildStatement(const Context &ctx, int choice, List *out, uint32_t *mask, bool *reaches)
    {
        auto s = std::make_unique<Stmt>();
        const bool nest = ctx.depth < kMaxDepth;
        Context inner = ctx;
        inner.depth++;
        // A choice that is not allowed here (too deep, no loop or switch to leave, a developer
        // block within another, no counter left) turns into one of the simple statements 1 to 4. A
        // break outside of a loop, 12, becomes 1 + 12 % 4 = 1, an assignment; a 15 becomes 4, a
        // print.
        if ((choice >= 5 && choice <= 11 && !nest) || (choice == 12 && !ctx.breakable) ||
            (choice == 13 && !ctx.inLoop) || (choice == 15 && (ctx.developer || !nest)) ||
            (choice >= 7 && choice <= 10 && loops >= kLoops))
            choice = 1 + choice % 4;
        switch (choice)
        {
        case 1:
        case 2:
            s->kind = Kind::Assign;
            s->slot = Pick(kVars);
            s->value = nextValue++;
            values.push_back(s->value);
            *mask |= 1u << s->slot;
            break;
        case 3:
            s->kind = Kind::Copy;
            s->slot = Pick(kVars);
            // Picked before the target's own bit is set, so the target does not count as assigned
            // merely because of this copy.
            s->source = ReadSlot(*mask);
            *mask |= 1u << s->slot;
            break;
        case 4:
            s->kind = Kind::Print;
            s->slot = ReadSlot(*mask);
            break;
        case 5:
        case 6: {
            s->kind = Kind::If;
            s->cond = MakeCond(*mask);
            // Both branches start from the same state. With an else, the locals assigned in both
            // remain: 011 and 110 leave 010. If only one branch reaches its end, its mask counts
            // alone. Without an else, the false condition skips the body, and the mask from before
            // stands.
            uint32_t thenMask = *mask, elseMask = *mask;
            bool thenReaches = true, elseReaches = true;
            BuildList(inner, &s->body, &thenMask, &thenReaches);
            s->hasElse = choice == 6;
            if (s->hasElse)
            {
                BuildList(inner, &s->orElse, &elseMask, &elseReaches);
                *reaches = thenReaches || elseReaches;
                *mask = thenReaches && elseReaches ? thenMask & elseMask : thenReaches ? thenMask : elseMask;
            }
            break;
        }
        case 7:
        case 8:
        case 9:
        case 10: {
            static const Kind kinds[] = {Kind::While, Kind::WhileTrue, Kind::For, Kind::ForEver};
            s->kind = kinds[choice - 7];
            // No two loops of a script share a counter, and assignments and copies pick v locals
            // only, so a body cannot disturb the count that ends its loop.
            s->slot = kVars + loops++;
            s->value = Pick(4);
            *mask |= 1u << s->slot;
            // Only gives breaks in the body a place to push to. After the loop nothing assigned in
            // its body counts, as it may run no turn at all; the counter does, because it is set
            // to 0 before the first test.
            std::vector<uint32_t> breaks;
            inner.inLoop = true;
            inner.breakable = true;
            inner.breakMasks = &breaks;
            uint32_t bodyMask = *mask;
            bool bodyReaches = true;
            // Opens each turn with a mark, so the output shows how many turns ran, and every turn
            // costs the walk at least one step.
            s->body.push_back(MarkStmt());
            BuildList(inner, &s->body, &bodyMask, &bodyReaches);
            break;
        }
        case 11: {
            s->kind = Kind::Switch;
            s->switchOnField = *mask == 0 || Pick(4) == 0;
            s->slot = s->switchOnField ? Pick(kFields) : ReadSlot(*mask);
            std::vector<uint32_t> breaks;
            inner.breakable = true;
            inner.breakMasks = &breaks;
            const int count = 1 + Pick(4);
            bool hasDefault = false;
            uint32_t caseMask = *mask;
            bool caseReaches = true;
            for (int i = 0; i < count; i++)
            {
                Case c;
                // At most one default, at any position among the cases. The byte for this choice
                // is only taken while there is no default yet.
                if (!hasDefault && Pick(4) == 0)
                    hasDefault = c.isDefault = true;
                else
                    c.label = FreshLabel(s->cases);
                // A case can be entered straight from the switch, so it may rely only on what was
                // assigned before the switch, even when the case above falls into it.
                caseMask = *mask;
                caseReaches = true;
                BuildList(inner, &c.body, &caseMask, &caseReaches);
                s->cases.push_back(std::move(c));
            }
            // All bits set is the neutral start for the & over the ways out. The result is cut
            // down to the mask from before the switch, so a local first assigned in the cases does
            // not count afterwards, even if every case assigns it.
            uint32_t after = ~0u;
            bool afterReached = false;
            for (uint32_t m : breaks)
            {
                after &= m;
                afterReached = true;
            }
            // After the loop these two describe the last case, the only one whose end leads out of
            // the switch; the others fall through into the next.
            if (caseReaches)
            {
                after &= caseMask;
                afterReached = true;
            }
            // Without a default, a value that matches no label goes past all cases. With one, and
            // with every way out closed by a return or continue, the code after the switch is not
            // reached and the list ends there.
            if (!hasDefault)
            {
                after &= *mask;
                afterReached = true;
            }
            *mask = afterReached ? after & *mask : *mask;
            *reaches = afterReached;
            break;
        }
        case 12:
            s->kind = Kind::Break;
            // The pointer is set here, since a break without a loop or switch around it was
            // replaced above.
            ctx.breakMasks->push_back(*mask);
            *reaches = false;
            break;
        case 13:
            s->kind = Kind::Continue;
            *reaches = false;
            break;
        case 14:
            s->kind = Kind::Return;
            *reaches = false;
            break;
        case 15: {
            s->kind = Kind::Developer;
            inner.developer = true;
            // With developer scripts off the block is left out, so neither its assignments nor a
            // return in it may count for the code that follows.
            uint32_t devMask = *mask;
            bool devReaches = true;
            BuildList(inner, &s->body, &devMask, &devReaches);
            break;
        }
        }
        // Read from s before it is moved into the list. The mark after a compound statement sits
        // where its paths join, which is where a path that left something on the stack shows up.
        const bool compound = s->kind == Kind::If || s->kind == Kind::Switch || s->kind == Kind::Developer ||
                              s->kind == Kind::While || s->kind == Kind::WhileTrue || s->kind == Kind::For ||
                              s->kind == Kind::ForEver;
        out->push_back(std::move(s));
        if (compound && *reaches)
            out->push_back(MarkStmt());
    }
};

// ---------------------------------------------------------------------------
// The script text

struct Writer
{
    std::string text;

    void Line(int indent, const std::string &line) { text += std::string(static_cast<size_t>(indent) * 4, ' ') + line + "\n"; }

    static std::string CondText(const Cond &c)
    {
        switch (c.kind)
        {
        case CondKind::Literal:
            return std::to_string(c.value);
        case CondKind::Field:
            return "level.f" + std::to_string(c.slot);
        case CondKind::Equal:
            return SlotName(c.slot) + " == " + std::to_string(c.value);
        case CondKind::NotEqual:
            return SlotName(c.slot) + " != " + std::to_string(c.value);
        }
        return "0";
    }

    void WriteList(int indent, const List &list)
    {
        for (const auto &s : list)
            WriteStatement(indent, *s);
    }

    void Block(int indent, const List &list)
    {
        Line(indent, "{");
        WriteList(indent + 1, list);
        Line(indent, "}");
    }

    void WriteStatement(int indent, const Stmt &s)
    {
        // Built for every kind, though only some use them. With switchOnField the slot is a field
        // number and n is not used.
        const std::string n = SlotName(s.slot), limit = std::to_string(s.value);
        switch (s.kind)
        {
        case Kind::Assign:
            Line(indent, n + " = " + std::to_string(s.value) + ";");
            break;
        case Kind::Copy:
            Line(indent, n + " = " + SlotName(s.source) + ";");
            break;
        case Kind::Print:
            Line(indent, "println(" + n + ");");
            break;
        case Kind::Mark:
            Line(indent, "mark(" + std::to_string(s.value) + ");");
            break;
        case Kind::If:
            Line(indent, "if (" + CondText(s.cond) + ")");
            Block(indent, s.body);
            if (s.hasElse)
            {
                Line(indent, "else");
                Block(indent, s.orElse);
            }
            break;
        case Kind::While:
            Line(indent, n + " = 0;");
            Line(indent, "while (" + n + " < " + limit + ")");
            Line(indent, "{");
            // Counting comes first in the body, so a continue further down cannot skip it and keep
            // the loop going. The for forms count in their header, which a continue passes
            // through.
            Line(indent + 1, n + "++;");
            WriteList(indent + 1, s.body);
            Line(indent, "}");
            break;
        case Kind::WhileTrue:
            Line(indent, n + " = 0;");
            Line(indent, "while (1)");
            Line(indent, "{");
            Line(indent + 1, n + "++;");
            // The test follows the count here: with limit 2 the body runs for 1 and 2 and the loop
            // leaves at 3. The for form without a condition tests before counting, runs for 0 and
            // 1 and leaves at 2. Both make two turns but end with different counters.
            Line(indent + 1, "if (" + n + " > " + limit + ")");
            Line(indent + 2, "break;");
            WriteList(indent + 1, s.body);
            Line(indent, "}");
            break;
        case Kind::For:
            Line(indent, "for (" + n + " = 0; " + n + " < " + limit + "; " + n + "++)");
            Block(indent, s.body);
            break;
        case Kind::ForEver:
            Line(indent, "for (" + n + " = 0;; " + n + "++)");
            Line(indent, "{");
            Line(indent + 1, "if (" + n + " >= " + limit + ")");
            Line(indent + 2, "break;");
            WriteList(indent + 1, s.body);
            Line(indent, "}");
            break;
        case Kind::Switch:
            Line(indent, "switch (" + (s.switchOnField ? "level.f" + std::to_string(s.slot) : n) + ")");
            Line(indent, "{");
            for (const Case &c : s.cases)
            {
                Line(indent, c.isDefault ? "default:" : "case " + std::to_string(c.label) + ":");
                WriteList(indent + 1, c.body);
            }
            Line(indent, "}");
            break;
        case Kind::Break:
            Line(indent, "break;");
            break;
        case Kind::Continue:
            Line(indent, "continue;");
            break;
        case Kind::Return:
            Line(indent, "return;");
            break;
        case Kind::Developer:
            Line(indent, "/#");
            WriteList(indent + 1, s.body);
            Line(indent, "#/");
            break;
        }
    }
};

// ---------------------------------------------------------------------------
// The walk: what the script must print

enum class Flow
{
    Normal,
    Break,
    Continue,
    Return,
};

struct Walker
{
    bool developer = false;
    int fields[kFields] = {};
    // Empty means that no value was assigned yet, and a copy carries that state along.
    std::optional<int> slots[kVars + kLoops];
    std::string output;
    int steps = 0;
    bool tooLong = false;

    std::string Text(const std::optional<int> &v) { return v ? std::to_string(*v) : "undefined"; }

    bool Test(const Cond &c)
    {
        switch (c.kind)
        {
        case CondKind::Literal:
            return c.value != 0;
        case CondKind::Field:
            return fields[c.slot] != 0;
        case CondKind::Equal:
            // An empty slot equals no number, so this is false for an unassigned local and the
            // inequality below is true.
            return slots[c.slot] == c.value;
        case CondKind::NotEqual:
            return slots[c.slot] != c.value;
        }
        return false;
    }

    Flow RunList(const List &list)
    {
        for (const auto &s : list)
        {
            // Anything but Normal skips the rest of the list and is handed up until a loop or
            // switch takes it; a Return goes all the way out.
            const Flow f = Run(*s);
            if (f != Flow::Normal)
                return f;
        }
        return Flow::Normal;
    }

    // A loop's body turn: Break and Return leave the loop.
    bool Turn(const Stmt &s, Flow *out)
    {
        // Continue counts as a finished turn, like Normal. A Break is used up here, so the loop as
        // a statement ends with Normal and the list around it goes on.
        const Flow f = RunList(s.body);
        if (f == Flow::Break || f == Flow::Return)
        {
            *out = f == Flow::Return ? Flow::Return : Flow::Normal;
            return false;
        }
        return true;
    }

    Flow Run(const Stmt &s)
    {
        // The 401st statement gives up by unwinding like a return. The output is then incomplete,
        // which is why tooLong keeps the script from being run and compared.
        if (++steps > kMaxSteps)
        {
            tooLong = true;
            return Flow::Return;
        }
        std::optional<int> &n = slots[s.slot];
        Flow out = Flow::Normal;
        switch (s.kind)
        {
        case Kind::Assign:
            n = s.value;
            break;
        case Kind::Copy:
            n = slots[s.source];
            break;
        case Kind::Print:
            output += Text(n) + "\n";
            break;
        case Kind::Mark:
            output += "m" + std::to_string(s.value) + "\n";
            break;
        case Kind::If:
            return Test(s.cond) ? RunList(s.body) : s.hasElse ? RunList(s.orElse) : Flow::Normal;
        case Kind::While:
        case Kind::For:
            // One loop serves both forms. While adds its 1 at the start of the turn, so the body
            // sees 1 to the limit; For adds it in the header, so the body sees 0 to the limit less
            // 1. A break skips the header's step, as in the script.
            for (n = 0; *n < s.value && !tooLong; n = *n + (s.kind == Kind::For ? 1 : 0))
            {
                if (s.kind == Kind::While)
                    n = *n + 1;
                if (!Turn(s, &out))
                    break;
            }
            return tooLong ? Flow::Return : out;
        case Kind::WhileTrue:
        case Kind::ForEver:
            for (n = 0; !tooLong; n = *n + (s.kind == Kind::ForEver ? 1 : 0))
            {
                if (s.kind == Kind::WhileTrue)
                    n = *n + 1;
                // Has to come after WhileTrue's count and before ForEver's, in the order of the
                // written script, or the counter's final value would differ.
                if (s.kind == Kind::WhileTrue ? *n > s.value : *n >= s.value)
                    break;
                if (!Turn(s, &out))
                    break;
            }
            return tooLong ? Flow::Return : out;
        case Kind::Switch: {
            const std::optional<int> value = s.switchOnField ? std::optional<int>(fields[s.slot]) : n;
            // The number of cases stands for "none found". Labels are tried first and the default
            // only after all of them, wherever it stands. With case 1, default, case 2 and the
            // value 5, start becomes 1, and the run falls through into case 2.
            size_t start = s.cases.size();
            for (size_t i = 0; i < s.cases.size() && start == s.cases.size(); i++)
            {
                if (!s.cases[i].isDefault && s.cases[i].label == value)
                    start = i;
            }
            for (size_t i = 0; i < s.cases.size() && start == s.cases.size(); i++)
            {
                if (s.cases[i].isDefault)
                    start = i;
            }
            for (size_t i = start; i < s.cases.size(); i++)
            {
                const Flow f = RunList(s.cases[i].body);
                // Ends the switch alone. A continue or return is passed on below, to the loop or
                // the script around it.
                if (f == Flow::Break)
                    break;
                if (f != Flow::Normal)
                    return f;
            }
            break;
        }
        case Kind::Break:
            return Flow::Break;
        case Kind::Continue:
            return Flow::Continue;
        case Kind::Return:
            return Flow::Return;
        case Kind::Developer:
            return developer ? RunList(s.body) : Flow::Normal;
        }
        return out;
    }
};

// ---------------------------------------------------------------------------
// The run's marks: each mark point sees one stack height.

const void *s_markTop[kMarks];

// The builtin behind the script's mark(). It adds the same "m" line the walk adds, in order with
// the printed values, and compares the stack position with the one stored at the first passing;
// null stands for not passed yet.
void Hb_Mark()
{
    const int id = Scr_ReadParamInt(0);
    if (id < 0 || id >= kMarks)
        return;
    ScrHarness_Output() += "m" + std::to_string(id) + "\n";
    const void *top = Scr_ParamTop();
    if (s_markTop[id] && s_markTop[id] != top)
    {
        fprintf(stderr, "mark %d passed with the stack at two heights\n", id);
        abort();
    }
    s_markTop[id] = top;
}

void Fail(const std::string &script, const std::string &expected, const std::string &got, const std::string &error)
{
    fprintf(stderr, "script:\n%s\nexpected output:\n%s\noutput:\n%s\nerror: %s\n", script.c_str(), expected.c_str(),
            got.c_str(), error.c_str());
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The counts are taken once, after the harness and the builtin are set up. Every input has to
    // come back to them, so a variable left behind is caught at the input that left it.
    static int objects = -1, children = -1;
    if (size == 0)
        return 0;
    if (objects < 0)
    {
        ScrHarness_Start(false);
        ScrHarness_AddBuiltin("mark", Hb_Mark);
        objects = Scr_ObjectsInUse();
        children = Scr_ChildrenInUse();
    }
    Sys_UseTestClock(EngineEnv_NextFuzzInputClock());

    Walker walker;
    // Bit 0 is the developer switch and bits 1 to 4 are the fields. A first byte of 0x0B turns
    // developer scripts on and sets f0 and f2 to 1, f1 and f3 to 0. The walk and the script text
    // get the same values.
    walker.developer = (data[0] & 1) != 0;
    std::string script = "main()\n{\n";
    for (int i = 0; i < kFields; i++)
    {
        walker.fields[i] = (data[0] >> (i + 1)) & 1;
        script += "    level.f" + std::to_string(i) + " = " + std::to_string(walker.fields[i]) + ";\n";
    }
    Builder builder;
    builder.in = Input{data + 1, size - 1};
    List body;
    uint32_t mask = 0;
    bool reaches = true;
    builder.BuildList(Context{}, &body, &mask, &reaches);
    Writer writer;
    writer.WriteList(1, body);
    script += writer.text + "}\n";
    // Walked before loading, so that tooLong is known by the time the script could be run.
    walker.RunList(body);

    ScrHarness_SetDeveloperScript(walker.developer);
    ScrHarness_WriteScript("fuzz", script);
    std::string error;
    // Loading comes first in the test, so a script whose walk was too long still goes through the
    // compiler.
    if (ScrHarness_Load("fuzz", &error) && !walker.tooLong)
    {
        // Mark ids start again at 0 with each input; a height kept from the last script would be
        // compared with an unrelated point of this one.
        for (const void *&top : s_markTop)
            top = nullptr;
        // The loop check's clock starts with the run and moves at each of
        // its readings: a loop the compiler made endless is stopped, and no
        // walk short enough to run comes near it.
        ScrHarness_FinishPass();
        Scr_ResetLoopTimer();
        Sys_StepTestClock(1);
        // Assigned only when the run returns; an error that leaves the call early keeps it empty,
        // and its text goes into the report.
        std::string output;
        EngineEnv_Guarded([&] { output = ScrHarness_RunMain("fuzz"); }, &error);
        Sys_StepTestClock(0);
        if (output != walker.output)
            Fail(script, walker.output, output, error + ScrHarness_TakeConsole());
        if (Scr_CallDepth() != 0)
            Fail(script, walker.output, output, "the call stack is not empty after the run");
    }
    // The teardown and the count below run for every outcome, also after a compile error or a walk
    // that was too long.
    ScrHarness_Release();
    Scr_ShutdownLevelObjects(true);
    Scr_InitLevelObjects();
    EngineEnv_ClearPrinted();
    ScrHarness_TakeConsole();
    if (Scr_ObjectsInUse() != objects || Scr_ChildrenInUse() != children)
    {
        fprintf(stderr, "script:\n%sscript variables left behind: %d objects and %d children in use, %d and %d before\n",
                script.c_str(), Scr_ObjectsInUse(), Scr_ChildrenInUse(), objects, children);
        abort();
    }
    return 0;
}
