// Entity state methods called from compiled scripts: touching tests between
// brushes, players and points, model and contents, health fractions with
// their refusals, visibility to one client, effect and behaviour flags,
// stance, ragdoll trajectories, item ammunition, turret arcs and spawn
// points dropped onto the floor.
#include "server_game/g_items.h"
#include "server_game/g_turret.h"

#include "tests/server_game/g_scr_fixture.h"
#include "tests/support/fs_zip_writer.h"
#include "tests/support/weapon_file_writer.h"
#include "universal/com_string.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace
{
// Calls entity methods from compiled scripts and checks the engine state they leave behind. Small
// test functions, registered as script functions, read or set that state; they take the entity as
// their first parameter, found by the low 16 bits of its reference, and further values from
// parameter 1 on. The fixture registers them first, then StartWithPlayers starts the level with
// the cases and places the players, and RunTable runs the rows. Rows of one table share a level,
// so a row can see what an earlier one left, and several rows put back what they change.
gentity *EntityArg()
{
    return &g_entities[Scr_ReadParamEntityRef(0) & 0xFFFF];
}

// Readers of what the methods set: modelindex(e), linked(e), vis(e) (hidden
// bit and client mask), eflags(e) (laser and aim-assist bits), stable(e),
// trtypes(e), ammo(e, slot), arcs(e), ground(e), supports(e), animvalue(a);
// and setters the cases start from: setpmflags(p, flags), settr(e, pos,
// apos), setlegsanim(e, anim), setitemindex(e, index), maketurret(e).
void TestModelIndex()
{
    Scr_PushResultInt(EntityArg()->model);
}
void TestLinked()
{
    Scr_PushResultInt(EntityArg()->linked);
}
void TestVisibility()
{
    const gentity *e = EntityArg();
    // Prints the hidden bit and then both mask words. A set mask bit hides the entity from that
    // client, so eight f digits mean hidden from all 32 clients of the word.
    Scr_PushResultString(
        va("%d %08x %08x", (e->state.lerp.eFlags & 0x20) ? 1 : 0, e->clientMask[0], e->clientMask[1]));
}
void TestEffectFlags()
{
    // Other effect bits are masked out so that they cannot disturb the expected text; laseron
    // shows as 4000 and enableaimassist as 800.
    Scr_PushResultString(va("%x", EntityArg()->state.lerp.eFlags & (0x800 | 0x4000)));
}
void TestStable()
{
    Scr_PushResultInt((EntityArg()->flags & 0x20000) ? 1 : 0);
}
void TestTrajectoryTypes()
{
    const gentity *e = EntityArg();
    Scr_PushResultString(va("%d %d", e->state.lerp.pos.trType, e->state.lerp.apos.trType));
}
void TestAmmo()
{
    const ItemSlot &slot = G_ItemSlots(EntityArg())[Scr_ReadParamInt(1)];
    // Prints the reserve before the clip, the reverse of the order in which itemweaponsetammo
    // takes them.
    Scr_PushResultString(va("%d %d", slot.reserve, slot.clip));
}
void TestArcs()
{
    const TurretRecord *t = G_TurretRecord(EntityArg());
    // The order is yaw minimum, yaw maximum, pitch minimum, pitch maximum, which the expected
    // texts of the turret test follow.
    Scr_PushResultString(va("%g %g %g %g", t->yawMin, t->yawMax, t->pitchMin, t->pitchMax));
}
void TestGround()
{
    Scr_PushResultInt(EntityArg()->state.groundEntityNum);
}
void TestSupports()
{
    Scr_PushResultInt((EntityArg()->flags & FL_SUPPORTS_OTHERS) ? 1 : 0);
}
void TestSetPmFlags()
{
    // The entity must be a player, because its client pointer is used without a check.
    EntityArg()->client->ps.pm_flags = Scr_ReadParamInt(1);
}
void TestSetTrajectoryTypes()
{
    gentity *e = EntityArg();
    e->state.lerp.pos.trType = Scr_ReadParamInt(1);
    e->state.lerp.apos.trType = Scr_ReadParamInt(2);
}
void TestSetLegsAnim()
{
    EntityArg()->state.legsAnim = Scr_ReadParamInt(1);
}
void TestAnimValue()
{
    Scr_PushResultString(va("%x", Scr_ReadFirstParamAnim()));
}
void TestSetItemIndex()
{
    EntityArg()->state.index = Scr_ReadParamInt(1);
}
void TestMakeTurret()
{
    // Record 0 is cleared on each call, so a case starts with all arcs at 0. One turret at a time
    // is enough: a second call reuses the record that the earlier entity still points to.
    g_turrets[0] = TurretRecord{};
    g_turrets[0].inUse = 1;
    // This pointer is what makes a plain script_model pass as a turret; without it the arc methods
    // answer that the entity is not a turret.
    EntityArg()->turret = &g_turrets[0];
}

// Both entities use the same inline model and give no origin, so they fill the same space.
// Different target names let getent pick out either one, since it refuses a name shared by two.
const char kBrushes[] = "{\n\"classname\" \"script_brushmodel\"\n\"targetname\" \"brush\"\n\"model\" \"*1\"\n}\n"
                        "{\n\"classname\" \"script_brushmodel\"\n\"targetname\" \"brush2\"\n\"model\" \"*1\"\n}\n";

// Adds the state readers and setters to the script fixture, along with a level holding two brushes
// and two players at known places.
class ScrEntityState : public GameScriptTest
{
protected:
    void SetUp() override
    {
        // The blocks refer to the model *1, so the inline model has to be asked for before the
        // level starts.
        withInlineModel = true;
        // Registration happens here, before a test calls Start, so that the cases can name these
        // functions when they are compiled.
        AddFunction("modelindex", TestModelIndex);
        AddFunction("linked", TestLinked);
        AddFunction("vis", TestVisibility);
        AddFunction("eflags", TestEffectFlags);
        AddFunction("stable", TestStable);
        AddFunction("trtypes", TestTrajectoryTypes);
        AddFunction("ammo", TestAmmo);
        AddFunction("arcs", TestArcs);
        AddFunction("ground", TestGround);
        AddFunction("supports", TestSupports);
        AddFunction("setpmflags", TestSetPmFlags);
        AddFunction("settr", TestSetTrajectoryTypes);
        AddFunction("maketurret", TestMakeTurret);
        AddFunction("setitemindex", TestSetItemIndex);
        AddFunction("setlegsanim", TestSetLegsAnim);
        AddFunction("animvalue", TestAnimValue);
    }

    // The level with the blocks, Alice at the origin and Bob at (200, 0, 0).
    void StartWithPlayers(const std::vector<ScrCallCase> &cases, const std::string &blocks = kBrushes)
    {
        ASSERT_EQ(Start(cases, blocks), "");
        AddPlayer(0, "Alice");
        AddPlayer(1, "Bob");
        // Bob is moved 200 units away so that the brushes at the origin touch Alice but not him.
        GameHarness_Spawn(&harness, 1, 200.0f, 0.0f, 0.0f, 0.0f);
        // Recording begins after the players are in, and some tests compare the whole recorded
        // text with what their rows should print.
        RecordPrints();
    }
};

TEST_F(ScrEntityState, IsTouching)
{
    // The result 110 reads as brush against Alice, Alice against brush, brush against Bob, so the
    // order of the two entities must not matter. The script_origin at height 30 lies within
    // Alice's box and far from Bob's. Two brushes raise an error instead of giving an answer.
    const std::vector<ScrCallCase> cases = {
        {"b = getent(\"brush\", \"targetname\"); out(b istouching(getentbynum(0)), getentbynum(0) istouching(b), "
         "b istouching(getentbynum(1)));",
         "110;", ""},
        {"o = spawn(\"script_origin\", (0, 0, 30)); out(o istouching(getentbynum(0)), o istouching(getentbynum(1)));",
         "10;", ""},
        {"getent(\"brush\", \"targetname\") istouching(getent(\"brush2\", \"targetname\"));", "",
         "istouching cannot be called on 2 brush/cylinder entities"},
        {"getentbynum(0) istouching(5);", "", "not an entity"},
    };
    StartWithPlayers(cases);
    RunTable(cases);
}

// A radius trigger (radius 50, height 100 at the origin) is a cylinder: it
// is tested against the other entity's box, in either order, and never
// against a brush.
TEST_F(ScrEntityState, IsTouchingACylinder)
{
    const char *radius = "t = spawn(\"trigger_radius\", (0, 0, 0), 0, 50, 100); ";
    // The script_origin at x = 40 is inside the radius of 50 and the one at x = 60 is outside,
    // which gives 11 and then 00. Heights 150 and -10 miss the cylinder above its top at 100 and
    // below its base at 0. The texts stay in this vector because the cases point into them.
    const std::vector<std::string> bodies = {
        std::string(radius) + "out(t istouching(getentbynum(0)), getentbynum(0) istouching(t), t istouching(getentbynum(1)));",
        std::string(radius) + "for (x = 40; x <= 60; x += 20) { o = spawn(\"script_origin\", (x, 0, 10)); "
                              "out(t istouching(o), o istouching(t)); }",
        std::string(radius) + "out(t istouching(spawn(\"script_origin\", (0, 0, 150))), t istouching(spawn("
                              "\"script_origin\", (0, 0, -10))));",
        std::string(radius) + "t istouching(getent(\"brush\", \"targetname\"));",
    };
    const std::vector<ScrCallCase> cases = {
        {bodies[0].c_str(), "110;", ""},
        {bodies[1].c_str(), "11;00;", ""},
        {bodies[2].c_str(), "00;", ""},
        {bodies[3].c_str(), "", "istouching cannot be called on 2 brush/cylinder entities"},
    };
    StartWithPlayers(cases);
    RunTable(cases);
}

// getent takes one entity by a string field: two are an error, a key that
// is no string field of the entity table finds nothing.
TEST_F(ScrEntityState, GetEntByAStringField)
{
    // The first row expects both an output and an error: getentarray accepts two matches and
    // prints 2, then getent refuses them. In the second row sessionteam and an unknown key both
    // give undefined, even for getentarray, and the last lookup proves that the brush itself can
    // be found.
    const std::vector<ScrCallCase> cases = {
        {"a = spawn(\"script_origin\", (0, 0, 0)); a.targetname = \"twin\"; b = spawn(\"script_origin\", (0, 0, 0)); "
         "b.targetname = \"twin\"; out(getentarray(\"twin\", \"targetname\").size); getent(\"twin\", \"targetname\");",
         "2;", "getent used with more than one entity"},
        {"out(isdefined(getent(\"allies\", \"sessionteam\")), isdefined(getentarray(\"allies\", \"sessionteam\")), "
         "isdefined(getent(\"brush\", \"nosuchfield\")), isdefined(getent(\"brush\", \"targetname\")));",
         "0001;", ""},
    };
    StartWithPlayers(cases);
    RunTable(cases);
}

TEST_F(ScrEntityState, ModelContentsAndNumber)
{
    // Setcontents returns the previous contents, hence 0 and then 1 for the script_origin. In the
    // trace row both brushes must be emptied, since either one alone would stop the trace at
    // height 64.125; it then reaches its end at 10. The saved value is given back to both brushes
    // so that the level is left as it was.
    const std::vector<ScrCallCase> cases = {
        {"e = spawn(\"script_model\", (0, 0, 0)); e setmodel(\"m1\"); out(modelindex(e) > 0); e setmodel(\"\"); "
         "out(modelindex(e));",
         "1;0;", ""},
        {"spawn(\"script_model\", (0, 0, 0)) setmodel(\"not_precached\");", "", "model 'not_precached' not precached"},
        {"e = spawn(\"script_origin\", (0, 0, 0)); out(e setcontents(1)); out(linked(e)); out(e setcontents(0));",
         "0;1;1;", ""},
        {"out(getentbynum(1) getentitynumber());", "1;", ""},
        // A brush without contents no longer stops traces; given them back it does.
        {"b = getent(\"brush\", \"targetname\"); b2 = getent(\"brush2\", \"targetname\"); out(physicstrace((0, 0, "
         "100), (0, 0, 10))); c = b setcontents(0); b2 setcontents(0); out(c, physicstrace((0, 0, 100), (0, 0, 10))); "
         "b setcontents(c); out(physicstrace((0, 0, 100), (0, 0, 10))); b2 setcontents(c);",
         "(0, 0, 64.125);1(0, 0, 10);(0, 0, 64.125);", ""},
    };
    StartWithPlayers(cases);
    // Precaching m1 before the table runs is what separates the first row from the one with
    // not_precached.
    PrecacheModels({"m1"});
    RunTable(cases);
}

TEST_F(ScrEntityState, HealthFractions)
{
    const char *refused = "23:ERROR: Cannot setnormalhealth to 0 or below.\n";
    // A player's fraction is taken of a maximum of 100: 0.5 gives 50, 1.5 is held at 100, and
    // 0.001 would round down to 0 and is refused. Setting health to 40 on a model also sets its
    // maximum, so 0.25 gives 10, and getnormalhealth then returns that 10 instead of a fraction. A
    // script_origin without a maximum takes the number itself, cut from 1.9 to 1. The huge
    // negative value, near -1e36, is refused and leaves 40.
    const std::vector<ScrCallCase> cases = {
        {"p = getentbynum(0); p setnormalhealth(0.5); out(p.health); out(p getnormalhealth());", "50;0.5;", "",
         "J \"0\""},
        {"p = getentbynum(0); p setnormalhealth(1.5); out(p.health);", "100;", ""},
        {"p = getentbynum(0); p setnormalhealth(0.001); out(p.health);", "100;", "", "J \"0\""},
        {"p = getentbynum(0); p.health = 0; out(p getnormalhealth()); p.health = 100;", "0;", ""},
        {"e = spawn(\"script_model\", (0, 0, 0)); e.health = 40; e setnormalhealth(0.25); out(e.health); "
         "out(e getnormalhealth());",
         "10;10;", ""},
        {"e = spawn(\"script_origin\", (0, 0, 0)); e setnormalhealth(1.9); out(e.health); e setnormalhealth(0.9); "
         "out(e.health);",
         "1;1;", ""},
        {"e = spawn(\"script_model\", (0, 0, 0)); e.health = 40; huge = 1000000.0 * 1000000.0 * 1000000.0; "
         "e setnormalhealth(0 - huge * huge); out(e.health);",
         "40;", ""},
        // Bob's scripts never gave him a maximum: no fraction of it.
        {"out(getentbynum(1) getnormalhealth());", "0;", ""},
    };
    StartWithPlayers(cases);
    // Done after Bob has joined and before the table runs. Getnormalhealth must answer 0 here, as
    // there is no maximum to divide by.
    g_clients[1].sess.maxHealth = 0;
    RunTable(cases);
    // Exactly three refusals are expected: the player's 0.001, the 0.9 on the script_origin, and
    // the huge negative fraction.
    EXPECT_EQ(scrfixture::g_printed, std::string(refused) + refused + refused) << scrfixture::g_printed;
}

TEST_F(ScrEntityState, VisibilityAndFlags)
{
    // Hide sets the hidden bit and fills both mask words. Showtoplayer swaps the hidden bit for
    // the mask and clears one client's bit: client 1 turns ffffffff into fffffffd, and client 40
    // clears bit 40 - 32 = 8 of the second word, giving fffffeff. Show clears everything.
    const std::vector<ScrCallCase> cases = {
        {"e = spawn(\"script_model\", (0, 0, 0)); e hide(); out(vis(e)); e showtoplayer(getentbynum(1)); "
         "out(vis(e)); e show(); out(vis(e));",
         "1 ffffffff ffffffff;0 fffffffd ffffffff;0 00000000 00000000;", ""},
        // A client past the first 32 has its bit in the second word.
        {"e = spawn(\"script_model\", (0, 0, 0)); e hide(); e showtoplayer(getentbynum(40)); out(vis(e));",
         "0 ffffffff fffffeff;", ""},
        {"e = spawn(\"script_model\", (0, 0, 0)); e showtoplayer(e);", "",
         "showToClient error: param must be a client entity\n"},
        // The first entity after the client slots (the first corpse) has no
        // bit in the mask.
        {"b = getentbynum(0) cloneplayer(1000); out(b getentitynumber()); e = spawn(\"script_model\", (0, 0, 0)); "
         "e hide(); e showtoplayer(b);",
         "64;", "showToClient error: param must be a client entity\n"},
        {"e = spawn(\"script_model\", (0, 0, 0)); e laseron(); out(eflags(e)); e laseroff(); out(eflags(e));",
         "4000;0;", ""},
        {"b = getent(\"brush\", \"targetname\"); b enableaimassist(); out(eflags(b)); b disableaimassist(); "
         "out(eflags(b));",
         "800;0;", ""},
        {"spawn(\"script_model\", (0, 0, 0)) enableaimassist();", "",
         "Currently only supported on entities with brush models"},
        {"p = getentbynum(0); p setstablemissile(1); out(stable(p)); p setstablemissile(0); out(stable(p));",
         "1;0;", ""},
        {"spawn(\"script_origin\", (0, 0, 0)) setstablemissile(1);", "", "Type should be a player"},
    };
    // Must be set before the level starts. With 64 client slots, numbers 0 to 63 are clients,
    // client 40 can exist, and the first corpse is entity 64.
    harness.maxClients = 64;
    StartWithPlayers(cases);
    AddPlayer(40, "Carl");
    GameHarness_Spawn(&harness, 40, -200.0f, 0.0f, 0.0f, 0.0f);
    RunTable(cases);
}

TEST_F(ScrEntityState, StanceAndMovement)
{
    // The second row sets two bits at once, 10 = 8 + 2, and must report crouch and ladder
    // together. With flag 4 the player is mantling while the stance still reads as stand. The
    // table is not const because its last error text is filled in below.
    std::vector<ScrCallCase> cases = {
        {"p = getentbynum(0); setpmflags(p, 1); out(p getstance(), p isonladder(), p ismantling());", "prone00;", ""},
        {"p = getentbynum(0); setpmflags(p, 10); out(p getstance(), p isonladder(), p ismantling());", "crouch10;", ""},
        {"p = getentbynum(0); setpmflags(p, 4); out(p getstance(), p isonladder(), p ismantling());", "stand01;", ""},
        {"getent(\"brush\", \"targetname\") getstance();", "", "GetStance is only defined for players."},
        {"getent(\"brush\", \"targetname\") ismantling();", "", ""},
    };
    StartWithPlayers(cases);
    // The message contains the entity's number, which is known only once the level is running. The
    // search is by class, so it relies on the block named brush being the first script_brushmodel
    // found.
    const std::string notPlayer =
        "entity " + std::to_string(G_EntityNumber(GameHarness_FindClass("script_brushmodel"))) + " is not a player";
    cases.back().error = notPlayer.c_str();
    RunTable(cases);
}

TEST_F(ScrEntityState, RagdollsAndCorpses)
{
    const char *model = "e = spawn(\"script_model\", (0, 0, 0)); ";
    // Startragdoll converts the position and angle trajectories separately: type 1 becomes 11,
    // type 5 becomes 10, and types 0 and 3 become 9. Swapping 1 and 5 between the first two bodies
    // shows that each keeps its own result, and that the parameter 1 does not change the mapping.
    const std::vector<std::string> bodies = {
        std::string(model) + "settr(e, 1, 5); out(e isragdoll()); e startragdoll(); out(trtypes(e), e isragdoll());",
        std::string(model) + "settr(e, 5, 1); e startragdoll(1); out(trtypes(e));",
        std::string(model) + "settr(e, 0, 3); e startragdoll(); out(trtypes(e));",
        std::string(model) + "e getcorpseanim();",
        "body = getentbynum(0) cloneplayer(1000); setlegsanim(body, 517); out(animvalue(body getcorpseanim()));",
        // Only the three ragdoll types count.
        std::string(model) + "for (t = 8; t <= 12; t++) { settr(e, t, 0); out(e isragdoll()); }",
    };
    // In 11 101 the final 1 is the isragdoll answer printed straight after the types 11 and 10.
    // The loop over types 8 to 12 gives 0;1;1;1;0, so just 9, 10 and 11 count as ragdolls. For the
    // corpse, 517 is 512 + 5, and 5 remains once the restart bit is gone.
    const std::vector<ScrCallCase> cases = {
        {bodies[0].c_str(), "0;11 101;", ""},
        {bodies[1].c_str(), "10 11;", ""},
        {bodies[2].c_str(), "9 9;", ""},
        {bodies[5].c_str(), "0;1;1;1;0;", ""},
        {bodies[3].c_str(), "", "Only valid on player corpses"},
        // The restart bit is dropped; the harness lists no animation trees, so the tree is 0.
        {bodies[4].c_str(), "5;", ""},
    };
    StartWithPlayers(cases);
    RunTable(cases);
}

TEST_F(ScrEntityState, TurretArcs)
{
    const char *turret = "e = spawn(\"script_model\", (0, 0, 0)); maketurret(e); ";
    // Right and top arcs are stored as negative minimums, left and bottom arcs as positive
    // maximums, so 30, 40, 20 and 10 become -30 40 -20 10. Negative arcs are held at 0, and they
    // must not turn into a negative zero, which %g would print as -0.
    const std::vector<std::string> bodies = {
        std::string(turret) + "e setrightarc(30); e setleftarc(40); e settoparc(20); e setbottomarc(10); out(arcs(e));",
        std::string(turret) + "e setrightarc(-10); e setleftarc(-10); e settoparc(-5); e setbottomarc(-5); "
                              "out(arcs(e));",
    };
    const std::vector<ScrCallCase> cases = {
        {bodies[0].c_str(), "-30 40 -20 10;", ""},
        {bodies[1].c_str(), "0 0 0 0;", ""},
        {"spawn(\"script_model\", (0, 0, 0)) setleftarc(10);", "", "entity is not a turret"},
    };
    StartWithPlayers(cases);
    RunTable(cases);
}

TEST_F(ScrEntityState, SpawnPointsDropOntoWhatLiesBelow)
{
    // On the open floor the point comes to rest at 0.125 with the world, 1022, as its ground.
    // Above the brush it rests at 64.125, names the brush as its ground and marks it as supporting
    // others. A point at height 30, inside the brush, ends on top of it as well. Inside Bob the
    // origin does not move and the ground is his entity number, 1. Ground number 1023 means none.
    const std::vector<ScrCallCase> cases = {
        {"e = spawn(\"script_origin\", (200, 200, 100)); e placespawnpoint(); out(e.origin, ground(e));",
         "(200, 200, 0.125)1022;", ""},
        {"e = spawn(\"script_origin\", (0, 0, 100)); e placespawnpoint(); b = getent(\"brush\", \"targetname\"); "
         "out(e.origin, ground(e) == b getentitynumber(), supports(b));",
         "(0, 0, 64.125)11;", ""},
        {"e = spawn(\"script_origin\", (0, 0, 30)); e placespawnpoint(); out(e.origin);", "(0, 0, 64.125);", ""},
        {"e = spawn(\"script_origin\", (-300, 300, 0)); e placespawnpoint(); out(e.origin, ground(e));",
         "(-300, 300, 0)1;", ""},
        // The brush it stood on goes: no point is left on a freed entity.
        {"e = spawn(\"script_origin\", (0, 0, 100)); e placespawnpoint(); b = getent(\"brush\", \"targetname\"); "
         "out(ground(e) == b getentitynumber()); b delete(); out(ground(e));",
         "1;1023;", ""},
    };
    // One brush is used here instead of the usual pair: with two in the same place the ground
    // could be either, and deleting one would leave the other below the point.
    StartWithPlayers(cases, "{\n\"classname\" \"script_brushmodel\"\n\"targetname\" \"brush\"\n\"model\" \"*1\"\n}\n");
    // Alice and Bob stand away from the first points; the last one starts inside Bob.
    GameHarness_Spawn(&harness, 0, -300.0f, -300.0f, 0.0f, 0.0f);
    GameHarness_Spawn(&harness, 1, -300.0f, 300.0f, 0.0f, 0.0f);
    RunTable(cases);
    // Only the point inside Bob is in solid.
    EXPECT_TRUE(std::regex_match(scrfixture::g_printed,
                                 std::regex("23:WARNING: Spawn point entity \\d+ is in solid at \\(-300, 300, 0\\)\n")))
        << scrfixture::g_printed;
}

// Adds a rifle to the level's files so that a weapon item can be placed in it.
class ScrEntityStateItems : public ScrEntityState
{
protected:
    void SetUp() override
    {
        ScrEntityState::SetUp();
        const WeaponTestFile rifle = WeaponFile_Rifle("rifle_mp");
        // The weapon file has to be in the pack before Start, because the entity block names
        // weapon_rifle_mp.
        GameHarness_AddPackFiles({{"weapons/mp/" + rifle.name, WeaponFile_Text(rifle.keys)}});
    }
};

TEST_F(ScrEntityStateItems, ItemWeaponAmmo)
{
    const char *item = "w = getent(\"weapon_rifle_mp\", \"classname\"); ";
    // The parameters are clip, reserve and an optional slot that defaults to 0. A clip of 99 is
    // held at 30, so the second result is 5 30. Slot 1 is a valid number, but setting it changes
    // nothing on this item.
    const std::vector<std::string> bodies = {
        std::string(item) + "w itemweaponsetammo(7, 40); out(ammo(w, 0)); w itemweaponsetammo(99, 5, 0); "
                            "out(ammo(w, 0));",
        std::string(item) + "before = ammo(w, 1); w itemweaponsetammo(1, 2, 1); out(ammo(w, 1) == before);",
        std::string(item) + "w itemweaponsetammo(-1, 5);",
        std::string(item) + "w itemweaponsetammo(1, -5);",
        std::string(item) + "w itemweaponsetammo(1, 5, 2);",
        std::string(item) + "out(ammo(w, 0));",
        std::string(item) + "w itemweaponsetammo(1, 5, -1);",
        // An item of weapon 0 holds no weapon.
        std::string(item) + "setitemindex(w, 128); w itemweaponsetammo(1, 1);",
    };
    // The order of the rows matters. Reading 5 30 again after three refused calls shows that they
    // left the ammunition alone, and the row that changes the item's index comes after the others
    // that use this rifle, since nothing sets it back.
    const std::vector<ScrCallCase> cases = {
        {bodies[0].c_str(), "40 7;5 30;", ""},
        {bodies[1].c_str(), "1;", ""},
        {bodies[2].c_str(), "", "Ammo count must not be negative"},
        {bodies[3].c_str(), "", "Ammo count must not be negative"},
        {bodies[4].c_str(), "", "Value out of range.  Allowed values: 0 to 1"},
        {bodies[5].c_str(), "5 30;", ""},
        {bodies[6].c_str(), "", "Value out of range.  Allowed values: 0 to 1"},
        {bodies[7].c_str(), "", "Item entity is not a weapon."},
        {"spawn(\"script_model\", (0, 0, 0)) itemweaponsetammo(1, 1);", "", "Entity is not an item."},
    };
    // The rifle lies at x = 300, clear of Alice at the origin and Bob at 200.
    StartWithPlayers(cases, "{\n\"classname\" \"weapon_rifle_mp\"\n\"origin\" \"300 0 16\"\n}\n");
    RunTable(cases);
}
} // namespace
