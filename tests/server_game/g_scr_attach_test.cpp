// Attached models, hidden parts, links and the small entity queries called
// from compiled scripts: slots and their order, the part bits, link refusals
// with their reasons, link offsets, and useby's notify and re-check.
#include "server_game/g_scr_common.h"
#include "server_game/g_taglink.h"

#include "animation/dobj.h"
#include "tests/server_game/g_scr_fixture.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Runs short script bodies against a started game room and compares the text each one outputs, and
// the error it raises, with a table row. Native helpers registered with the script engine let
// those bodies read entity fields that the assertions need. Each test starts the room first, then
// adds whatever its rows need, such as players, precached models or dvars holding entity numbers,
// and then runs the rows in order. Rows in several tables build on entities that earlier rows left
// in level variables, so their order is part of the test.
void TestPartBits()
{
    // The low 16 bits of the reference are the entity's index in g_entities; the mask drops the
    // rest before indexing.
    const uint32_t ref = Scr_ReadParamEntityRef(0);
    const unsigned *bits = g_entities[ref & 0xFFFF].state.partBits;
    // Bone 0 is the top bit of the first word, so hiding bone 0 reads 80000000. Bone 33 is the
    // second bit from the top of the second word, 40000000, and bone 31 is the lowest bit of the
    // first, 00000001.
    Scr_PushResultString(va("%08x %08x %08x %08x", bits[0], bits[1], bits[2], bits[3]));
}

// The number of the entity e is linked to, -1 when it is not linked.
void TestTagParent()
{
    gentity *parent = G_TagLinkParent(&g_entities[Scr_ReadParamEntityRef(0) & 0xFFFF]);
    Scr_PushResultInt(parent ? G_EntityNumber(parent) : -1);
}

// Whether e's kind is the hurt trigger that hurts what touches it (1), the
// one switched off (0), or another kind (-1).
void TestHurtOn()
{
    const int handler = g_entities[Scr_ReadParamEntityRef(0) & 0xFFFF].handler;
    Scr_PushResultInt(handler == ENT_HANDLER_TRIGGER_HURT_TOUCH ? 1 : handler == ENT_HANDLER_TRIGGER_HURT ? 0 : -1);
}

// Marks e as a physics object.
void TestSetPhysics()
{
    g_entities[Scr_ReadParamEntityRef(0) & 0xFFFF].physicsItem = 1;
}

// Registers the helpers in SetUp, so they are known before a test body calls Start with scripts
// that name them.
class ScrAttach : public GameScriptTest
{
protected:
    void SetUp() override
    {
        AddFunction("partbits", TestPartBits);
        AddFunction("tagparent", TestTagParent);
        AddFunction("hurton", TestHurtOn);
        AddFunction("setphysics", TestSetPhysics);
    }
};

// Covers attach, detach and the indexed queries. Each row spawns its own entity, or uses player 0,
// so slots filled by one row don't count in another.
TEST_F(ScrAttach, AttachedModels)
{
    const char *newModel = "e = spawn(\"script_model\", (0, 0, 0));";
    auto withModel = [&](const char *body) { return std::string(newModel) + body; };
    // Paired by position with the expected results in shape below: a row added to one list needs
    // its partner at the same index in the other.
    const std::vector<std::string> bodies = {
        withModel("e attach(\"m1\", \"TAG_A\"); out(e getattachsize(), e getattachmodelname(0), e "
                  "getattachtagname(0), e getattachignorecollision(0));"),
        withModel("e attach(\"m1\", \"tag_a\"); e attach(\"m1\", \"tag_a\"); out(e getattachsize()); e attach(\"m1\", "
                  "\"tag_a\"); out(e getattachsize());"),
        withModel("for (i = 0; i < 19; i++) e attach(\"m1\", \"t\" + i); e attach(\"m2\"); out(e getattachsize());"),
        withModel("e attach(\"m1\", \"a\"); e attach(\"m2\", \"b\"); e attach(\"m3\", \"c\", 1); e detach(\"m2\", "
                  "\"b\"); out(e getattachsize(), e getattachmodelname(1), e getattachtagname(1), e "
                  "getattachignorecollision(1));"),
        withModel("e attach(\"m1\"); e detach(\"M1\"); out(e getattachsize());"),
        withModel("e attach(\"m1\"); e getattachmodelname(19);"),
        withModel("e attach(\"m1\"); e getattachtagname(1);"),
        withModel("e getattachignorecollision(-1);"),
        withModel("e attach(\"m1\", \"a\"); e attach(\"m2\"); e detach(\"m9\", \"X\");"),
        withModel("e attach(\"m1\", \"a\"); e attach(\"m2\", \"b\", 1); e detachall(); out(e getattachsize());"),
        withModel("e attach(\"not_precached\");"),
        "getentbynum(0) attach(\"m1\", \"tag_weapon_right\"); out(getentbynum(0) getattachsize());",
        // Index 19 is past the last slot even when the slots before it are tagged.
        withModel("e attach(\"m1\", \"tag_a\"); e getattachmodelname(19);"),
    };
    // Each out call prints its arguments run together and closes with a semicolon: size 1, model
    // m1, tag tag_a and flag 0 give "1m1tag_a0;". In the second row the refused duplicate also
    // takes the existing attachment away, so the size reads 0, and the third attach brings it back
    // to 1. In the third row tags t0 to t18 fill all 19 slots, so m2 is refused. In the fourth,
    // detaching the middle model moves m3 down to index 1 with its tag and flag.
    const std::vector<ScrCallCase> shape = {
        {"", "1m1tag_a0;", ""},
        {"", "0;1;", "model 'm1' already attached to tag 'tag_a'"},
        {"", "19;", "failed to attach model 'm2' to tag ''"},
        {"", "2m3c1;", ""},
        {"", "0;", ""},
        {"", "", "bad index"},
        {"", "", "bad index"},
        {"", "", "bad index"},
        {"", "", "failed to detach model 'm9' from tag 'x'"},
        {"", "0;", ""},
        {"", "", "model 'not_precached' not precached"},
        {"", "1;", ""},
        {"", "", "bad index"},
    };
    std::vector<ScrCallCase> cases = shape;
    for (size_t i = 0; i < cases.size(); ++i)
        cases[i].body = bodies[i].c_str();
    ASSERT_EQ(Start(cases), "");
    AddPlayer(0, "Alice");
    // The name not_precached is left out of this list on purpose; its row expects the refusal.
    PrecacheModels({"m1", "m2", "m3"});
    // Recording has to begin before the table runs, because the attachment listing is printed
    // while a row's failed detach is handled.
    RecordPrints();
    RunTable(cases);
    // This listing comes from the row that detaches m9 from an entity holding m1 on tag a and an
    // untagged m2.
    EXPECT_NE(scrfixture::g_printed.find("23:Current attachments:\n23:model: 'm1', tag: 'a'\n"), std::string::npos) << scrfixture::g_printed;
    // The search covers everything recorded during the run, so a new row that prints 'm2' in
    // quotes would fail here too.
    EXPECT_EQ(scrfixture::g_printed.find("'m2'"), std::string::npos) << "only tagged attachments are listed";
}

// The rows after the first two act on one posed entity and inherit the bits left by the row
// before, so they can't be reordered.
TEST_F(ScrAttach, HiddenParts)
{
    // The entity's number isn't known when the scripts are handed to Start, so the body reads it
    // from a dvar that is set just before the rows run.
    const char *withPart = "e = getentbynum(getdvarint(\"test_posed\"));";
    const std::vector<std::string> bodies = {
        "e = spawn(\"script_model\", (0, 0, 0)); e hidepart(\"bone0\");",
        "e = spawn(\"script_model\", (0, 0, 0)); e showallparts();",
        std::string(withPart) + "e hidepart(\"BONE0\"); out(partbits(e)); e hidepart(\"bone33\"); out(partbits(e));",
        std::string(withPart) + "e showpart(\"bone0\"); out(partbits(e)); e hidepart(\"bone31\", \"posed\"); "
                                "out(partbits(e));",
        std::string(withPart) + "e showallparts(); out(partbits(e));",
        std::string(withPart) + "e hidepart(\"nosuch\");",
        std::string(withPart) + "e hidepart(\"bone1\", \"othermodel\");",
        std::string(withPart) + "e hidepart(500);",
        std::string(withPart) + "e hidepart(\"\");",
    };
    // Hiding bone0 and then bone33 leaves 80000000 40000000. The next row shows bone0, clearing
    // the first word, and hides bone31, which sets its lowest bit while the second word keeps
    // bone33. After showallparts the four refused calls leave nothing set, which the check after
    // the run relies on.
    const std::vector<ScrCallCase> shape = {
        {"", "", "entity has no model"},
        {"", "", "entity has no model"},
        {"", "80000000 00000000 00000000 00000000;80000000 40000000 00000000 00000000;", ""},
        {"", "00000000 40000000 00000000 00000000;00000001 40000000 00000000 00000000;", ""},
        {"", "00000000 00000000 00000000 00000000;", ""},
        {"", "", "cannot find part 'nosuch' in entity model"},
        {"", "", "cannot find part 'bone1' in entity model 'othermodel'"},
        {"", "", "cannot find part '500' in entity model"},
        {"", "", "cannot find part '' in entity model"},
    };
    std::vector<ScrCallCase> cases = shape;
    for (size_t i = 0; i < cases.size(); ++i)
        cases[i].body = bodies[i].c_str();
    ASSERT_EQ(Start(cases, "{\n\"classname\" \"script_model\"\n}\n"), "");

    // A model of 40 root bones named bone0 .. bone39.
    static ScrStringId names[40];
    static uint8_t classes[40];
    static BoneMatrix base[40];
    // Forty bones spill past the 32 bits of one word, so bone33 tests the second word. Each name
    // interned here is released at the end of the test.
    for (int i = 0; i < 40; ++i)
        names[i] = Scr_InternText(va("bone%d", i));
    // A local that the model instance is built from by pointer, so the instance is freed before
    // this function returns.
    XModel model = {};
    model.name = "posed";
    model.numBones = 40;
    model.numRootBones = 40;
    model.boneNames = names;
    model.partClassification = classes;
    model.baseMat = base;
    // Found before the rows run, so this is the entity from the map text and not one of the
    // script_model entities that the first two rows spawn.
    gentity *posed = GameHarness_FindClass("script_model");
    ASSERT_NE(posed, nullptr);
    const DObjModel part = {&model, 0, 0};
    // The instance is filed under the entity's number, which is how the script calls reach its
    // bones and why freeing it takes the same number.
    DObj *obj = Com_BuildServerDObj(G_EntityNumber(posed), &part, 1, nullptr);
    ASSERT_NE(obj, nullptr);
    Dvar_AssignIntByName("test_posed", G_EntityNumber(posed));
    RunTable(cases);
    EXPECT_EQ(obj->hiddenPartBits.words[1], 0u) << "the instance keeps the entity's bits";
    obj->hiddenPartBits.words[0] = 0;
    Com_FreeServerDObj(G_EntityNumber(posed));
    for (ScrStringId name : names)
        Scr_ReleaseString(name);
}

// Rows share level.parent and level.child, and two of them need work done between rows, so the
// test loops over the table itself instead of calling RunTable.
TEST_F(ScrAttach, Links)
{
    // Links that would close a loop are refused, whether an entity is linked to itself or two are
    // linked to each other. In the overflow row x becomes 100000 to the ninth power, 1e45, far
    // above the 3.4e38 a 32-bit float can hold, so the offset is infinite and refused. In the row
    // that deletes p, the child stays where it was, at (110, 5, 0).
    const std::vector<ScrCallCase> cases = {
        {"level.parent = spawn(\"script_origin\", (100, 0, 0)); level.child = spawn(\"info_notnull\", (110, 0, 0)); "
         "level.child linkto(level.parent);",
         "", "entity (classname: 'info_notnull') does not currently support linkTo"},
        {"level.child enablelinkto(); level.child enablelinkto();", "", "entity already has linkTo enabled"},
        {"getentbynum(0) enablelinkto();", "", "entity (classname: 'player') does not currently support enableLinkTo"},
        {"level.child linkto(5);", "", "not an entity"},
        {"level.child linkto(level.parent, \"tag_x\");", "", "failed to link entity since parent has no model"},
        {"level.child linkto(getentbynum(getdvarint(\"test_modelled\")), \"tag_x\");", "",
         "failed to link entity since tag 'tag_x' does not exist in parent model 'm1'"},
        {"level.child linkto(level.child);", "", "failed to link entity"},
        {"level.child linkto(level.parent); level.parent enablelinkto(); level.parent linkto(level.child);", "",
         "failed to link entity"},
        {"out(level.child getorigin());", "(120, 0, 0);", ""},
        {"level.child unlink(); level.child linkto(level.parent, \"\", (0, 5, 0), (0, 90, 0));", "", ""},
        {"out(level.child getorigin(), level.child geteye());", "(110, 5, 0)(110, 5, 40);", ""},
        {"x = 100000.0; x = x * x * x * x * x * x * x * x * x; level.child linkto(level.parent, \"\", (0, 0, x), "
         "(0, 0, 0));",
         "", "non-finite vector"},
        {"out(level.child getclanid(), level.child getclanname());", "0;", ""},
        {"p = spawn(\"script_origin\", (0, 0, 0)); level.child linkto(p); p delete(); waittillframeend; "
         "out(level.child getorigin()); level.child linkto(p);",
         "(110, 5, 0);", "not an entity"},
        {"a = spawn(\"script_origin\", (0, 0, 0)); a enablelinkto(); b = spawn(\"script_origin\", (0, 0, 0)); "
         "b enablelinkto(); a linkto(b); b linkto(a);",
         "", "failed to link entity"},
        {"level.child linkto(newhudelem());", "", "not an entity"},
        // An origin offset needs its angles offset too.
        {"level.child linkto(level.parent, \"\", (0, 5, 0));", "", "parameter 4 does not exist"},
    };
    const std::vector<ScrCallCase> &table = cases;
    // The map's script_model carries model m1 but no tag_x, which gives the missing-tag row its
    // parent.
    ASSERT_EQ(Start(table, "{\n\"classname\" \"script_model\"\n\"model\" \"m1\"\n}\n"), "");
    AddPlayer(0, "Alice");
    gentity *modelled = GameHarness_FindClass("script_model");
    ASSERT_NE(modelled, nullptr);
    Dvar_AssignIntByName("test_modelled", G_EntityNumber(modelled));
    // A player supports links; without the flag it still may not have it back.
    g_entities[0].flags &= ~FL_SUPPORTS_LINKTO;
    for (size_t i = 0; i < table.size(); ++i)
    {
        // Tied to the position of the row that reads the child's origin: inserting a row before it
        // means changing this number, and the 10 below.
        if (i == 8)
        {
            // The parent moves; its child follows at its kept offset.
            gentity *parent = GameHarness_FindClass("script_origin");
            ASSERT_NE(parent, nullptr);
            // The child was linked 10 units from the parent, at 110 against 100, so moving the
            // parent to 110 puts the child at 120.
            const float to[3] = {110, 0, 0};
            G_SetEntityOrigin(parent, to);
            // The child takes up its new place when the frame runs, so the frame must come before
            // the row that reads its origin.
            GameHarness_Frame(&harness);
        }
        // The row before relinked the child with offset (0, 5, 0). This frame applies it to the
        // parent at (110, 0, 0), giving (110, 5, 0).
        if (i == 10)
            GameHarness_Frame(&harness);
        // Fresh for each row, so an error from one row can't be taken for the next one's.
        std::string error;
        EXPECT_EQ(Run(i, &error), table[i].output) << table[i].body;
        EXPECT_EQ(error, table[i].error) << table[i].body;
    }
}

// A link asked for is first let go of: when the new one is refused the entity
// no longer follows its old parent.
TEST_F(ScrAttach, RefusedLinkLetsGoOfTheOldOne)
{
    // Prints 1 when c really hangs on a, proving there was an old link to let go of before the
    // refused one is tried.
    const char *linked = "c = spawn(\"script_origin\", (10, 0, 0)); c enablelinkto(); a = spawn(\"script_origin\", "
                         "(0, 0, 0)); c linkto(a); level.c = c; out(tagparent(c) == a getentitynumber());";
    const std::vector<std::string> bodies = {
        std::string(linked) + "level.c linkto(spawn(\"script_origin\", (0, 0, 0)), \"tag_x\");",
        std::string(linked) + "level.c linkto(getentbynum(getdvarint(\"test_modelled\")), \"tag_x\");",
        std::string(linked) + "level.c linkto(level.c);",
        std::string(linked) + "b = spawn(\"script_origin\", (0, 0, 0)); b enablelinkto(); b linkto(level.c); "
                              "level.c linkto(b);",
    };
    // Rows go in pairs: one makes a link and has its replacement refused, the next reads the
    // parent of the same entity through level.c and expects -1. The four refusals are a parent
    // without a model, a missing tag, a link to itself and a loop through b.
    const std::vector<ScrCallCase> cases = {
        {bodies[0].c_str(), "1;", "failed to link entity since parent has no model"},
        {"out(tagparent(level.c));", "-1;", ""},
        {bodies[1].c_str(), "1;", "failed to link entity since tag 'tag_x' does not exist in parent model 'm1'"},
        {"out(tagparent(level.c));", "-1;", ""},
        {bodies[2].c_str(), "1;", "failed to link entity"},
        {"out(tagparent(level.c));", "-1;", ""},
        {bodies[3].c_str(), "1;", "failed to link entity"},
        {"out(tagparent(level.c));", "-1;", ""},
    };
    ASSERT_EQ(Start(cases, "{\n\"classname\" \"script_model\"\n\"model\" \"m1\"\n}\n"), "");
    gentity *modelled = GameHarness_FindClass("script_model");
    ASSERT_NE(modelled, nullptr);
    Dvar_AssignIntByName("test_modelled", G_EntityNumber(modelled));
    RunTable(cases);
}

// The first row passes 0 to the waiter so the trigger survives for the second, which has it freed;
// the third confirms it is gone.
TEST_F(ScrAttach, UseByNotifiesTriggerThenRechecks)
{
    // In the second row "1;" comes before "used1;": the calling script goes on and still sees the
    // trigger, and the waiter wakes and frees it afterwards.
    const std::vector<ScrCallCase> cases = {
        {"t = getentbynum(getdvarint(\"test_trigger\")); thread waiter(t, 0); t useby(getentbynum(0));", "used1;", ""},
        {"t = getentbynum(getdvarint(\"test_trigger\")); thread waiter(t, 1); t useby(getentbynum(0)); "
         "out(isdefined(t));",
         "1;used1;", ""},
        {"out(isdefined(getentbynum(getdvarint(\"test_trigger\"))));", "0;", ""},
        {"spawn(\"script_origin\", (0, 0, 0)) useby(5);", "", "type int is not an entity"},
        {"spawn(\"script_origin\", (0, 0, 0)) useby(newhudelem());", "", "not an entity"},
    };
    // Takes the trigger and a flag saying whether to free it once notified. The 1 in "used1;"
    // means the notify carried player 0 as the user.
    const char *waiter = "waiter(t, free)\n{\nt waittill(\"trigger\", who);\nout(\"used\", who == getentbynum(0));\n"
                         "if (free)\ntestfree(t);\n}\n";
    ASSERT_EQ(Start(cases, "{\n\"classname\" \"trigger_use\"\n}\n", waiter), "");
    AddPlayer(0, "Alice");
    gentity *trigger = GameHarness_FindClass("trigger_use");
    ASSERT_NE(trigger, nullptr);
    Dvar_AssignIntByName("test_trigger", G_EntityNumber(trigger));
    RunTable(cases);
}
// useby runs the use handler of self's kind: a hurt trigger is switched off
// and on by it, whoever the user.
TEST_F(ScrAttach, UseByRunsTheUseHandlerOfSelfsKind)
{
    // The trigger starts switched on, the player's use turns it off, and a use by the trigger
    // itself turns it on again, hence 1, 0, 1.
    const std::vector<ScrCallCase> cases = {
        {"t = getent(\"hurt\", \"targetname\"); out(hurton(t)); t useby(getentbynum(0)); out(hurton(t)); "
         "t useby(t); out(hurton(t));",
         "1;0;1;", ""},
    };
    // Has to be set before Start, because the map text given there has a trigger that uses inline
    // model *1.
    withInlineModel = true;
    ASSERT_EQ(Start(cases, "{\n\"classname\" \"trigger_hurt\"\n\"targetname\" \"hurt\"\n\"model\" \"*1\"\n}\n"),
              "");
    AddPlayer(0, "Alice");
    RunTable(cases);
}
// setmodel rebuilds the model instance: its bones can be hidden and tags
// linked to, and without a model both are gone (a child on a tag lets go).
TEST_F(ScrAttach, SetModelRebuildsTheModelInstance)
{
    // Rows share level.p and its child level.c. The last output, "-11;", is two values run
    // together: -1 for the child's parent, now gone, and 1 for the attachment count, so clearing
    // the model leaves attached models in place.
    const std::vector<ScrCallCase> cases = {
        {"p = spawn(\"script_model\", (0, 0, 0)); level.p = p; p hidepart(\"tag_origin\");", "",
         "entity has no model"},
        {"p = level.p; p setmodel(\"m1\"); p hidepart(\"tag_origin\"); out(partbits(p)); c = spawn(\"script_origin\", "
         "(0, 0, 0)); level.c = c; c linkto(p, \"TAG_ORIGIN\"); out(tagparent(c) == p getentitynumber());",
         "80000000 00000000 00000000 00000000;1;", ""},
        // A model that has the tag too keeps the child and the hidden bone.
        {"p = level.p; p setmodel(\"m2\"); out(tagparent(level.c) == p getentitynumber()); p showpart(\"tag_origin\"); "
         "out(partbits(p));",
         "1;00000000 00000000 00000000 00000000;", ""},
        {"p = level.p; p attach(\"m1\", \"tag_origin\"); out(p getattachsize()); p setmodel(\"\"); "
         "out(tagparent(level.c), p getattachsize()); p showallparts();",
         "1;-11;", "entity has no model"},
    };
    ASSERT_EQ(Start(cases), "");
    // Both models must be precached before the rows set them; the child's link survives the change
    // to m2 because both have tag_origin.
    PrecacheModels({"m1", "m2"});
    RunTable(cases);
}
// Only a general entity that is no physics object may have links enabled.
TEST_F(ScrAttach, EnableLinkToRefusals)
{
    // The last row is the counterpart of the first: the same class without the physics mark is
    // accepted. Its "0;" is the number of the parent, player 0, where an unlinked entity would
    // give -1.
    const std::vector<ScrCallCase> cases = {
        {"e = spawn(\"info_notnull\", (0, 0, 0)); setphysics(e); e enablelinkto();", "",
         "entity (classname: 'info_notnull') does not currently support enableLinkTo"},
        // A player's body (a corpse, with the body queue's class name).
        {"b = getentbynum(0) cloneplayer(1000); b enablelinkto();", "",
         "entity (classname: 'noclass') does not currently support enableLinkTo"},
        {"e = spawn(\"info_notnull\", (0, 0, 0)); e enablelinkto(); e linkto(getentbynum(0)); out(tagparent(e));",
         "0;", ""},
    };
    ASSERT_EQ(Start(cases), "");
    // Player 0 must exist before the rows run, as the body to clone and as the parent to link to.
    AddPlayer(0, "Alice");
    RunTable(cases);
}
} // namespace
