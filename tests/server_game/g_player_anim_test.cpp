// The server game's player animation: a player's model instance built from
// his entity's model and animated at his end of frame, turret player
// positioning over a small turret tree, the turret's bone controller through
// the tag pose and tag links, and the entity info drawing.
#include "server_game/g_player_anim.h"

#include "animation/dobj.h"
#include "client/client.h"
#include "player/bg_weapons.h"
#include "server/sv_skel.h"
#include "server/sv_game.h"
#include "script/scr_animtree.h"
#include "script/scr_string.h"
#include "server/sv_world.h"
#include "server_game/g_bullet.h"
#include "server_game/g_corpse.h"
#include "server_game/g_entinfo.h"
#include "server_game/g_items.h"
#include "server_game/g_main.h"
#include "server_game/g_taglink.h"
#include "server_game/g_turret.h"
#include "tests/support/engine_env.h"
#include "tests/support/g_game_harness.h"
#include "tests/support/xfile_writer.h"
#include "universal/dvar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace
{

void AddModel(std::vector<FsTestZipEntry> &entries, const std::string &name, const XPartsTest &parts)
{
    const std::vector<FsTestZipEntry> files = XModelTest_OneTriangleModelFiles(name, parts, 20.0f);
    entries.insert(entries.end(), files.begin(), files.end());
}

// An animation whose root stands at a fixed offset from the start.
XAnim *RootAt(const char *name, float x, float y, float z)
{
    XAnimTest desc;
    desc.frames = 10;
    desc.looping = true;
    desc.delta = true;
    desc.rootTrans.constTrans = true;
    desc.rootTrans.mins[0] = x;
    desc.rootTrans.mins[1] = y;
    desc.rootTrans.mins[2] = z;
    const std::string bytes = XAnimTest_File(desc);
    return XAnim_LoadFromBuffer(name, bytes.data(), static_cast<int>(bytes.size()), Hunk_Alloc);
}

class GamePlayerAnim : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::vector<FsTestZipEntry> files;
        XPartsTest body;
        body.roots = {"tag_origin"};
        body.bones = {{"back_low", 0, {0, 0, 30}, {0, 0, 0}, 1}, {"neck", 1, {0, 0, 20}, {0, 0, 0}, 1}};
        AddModel(files, "pa_body", body);
        XPartsTest gun;
        gun.roots = {"tag_origin"};
        gun.bones = {{"tag_aim", 0, {0, 0, 40}, {0, 0, 0}, 1}, {"tag_weapon", 1, {10, 0, 0}, {0, 0, 0}, 1}};
        AddModel(files, "pa_turret", gun);
        GameHarness_AddPackFiles(files);
        std::string error;
        ASSERT_TRUE(GameHarness_StartRoom(&harness, "{\n\"classname\" \"worldspawn\"\n}\n", &error)) << error;
        ASSERT_EQ(GameHarness_Connect(&harness, 0, "Walker"), "");
        GameHarness_Begin(&harness, 0);
        GameHarness_Spawn(&harness, 0, -40.0f, 0.0f, 0.125f, 0.0f);
        player = &g_entities[0];
        ctx = G_ServerAnimContext();
        // The program's start empties the pool of playing animations.
        XAnim_InitInfoPool();
    }
    void TearDown() override
    {
        CL_SetDebugLinesClientRunning(false);
        CL_ClearDebugTexts();
        if (weapon)
            *weapon = saved;
        GameHarness_Stop(&harness);
    }

    // The turret tree: entry 1 the turret animation with two height variants
    // (2 stands 20 below the gun, 3 stands 40 below), each of three yaw
    // variants 45 degrees apart whose roots stand 30 behind the gun.
    void BuildTurretTree()
    {
        def = XAnim_AllocTreeDef("pa_turret_tree", 10, Hunk_Alloc);
        XAnim_SetTreeBlendNode(1, def, 0, "root", 1, 0);
        XAnim_SetTreeBlendNode(2, def, 1, "turret_stand", 2, 0);
        XAnim_SetTreeBlendNode(3, def, 2, "high", 4, 0);
        XAnim_SetTreeBlendNode(3, def, 3, "low", 7, 0);
        for (int i = 0; i < 6; i++)
        {
            const std::string name = "pa_leaf" + std::to_string(i);
            XAnim_SetTreeLeafAnim(RootAt(name.c_str(), -30.0f, 0.0f, i < 3 ? -20.0f : -40.0f), def, 4 + i,
                                  name.c_str());
        }
        inst = XAnimInstance{def, 0};
        ctx->numAnimations = 2;
        ctx->animations[1] = PlayerAnimation{};
        snprintf(ctx->animations[1].name, sizeof(ctx->animations[1].name), "turret_stand");
        ctx->animations[1].flags = ANIMFL_TURRET | ANIMFL_BLEND;
        AnimClientInfo *ci = G_AnimClientInfo(0);
        ci->turn.legs.animationNumber = 1;
        ci->turn.legs.animation = &ctx->animations[1];
        const DObjModel model = {SV_LoadXModelByName("pa_body"), 0, 0};
        userObj = Com_BuildServerDObj(0, &model, 1, &inst);
        ASSERT_NE(userObj, nullptr);
        XAnim_BlendToWeight(1, userObj, 1.0f, 0.0f, 1.0f, 0, false);

        weapon = BG_GetWeaponDef(0);
        saved = *weapon;
        weapon->animHorRotateInc = 45.0f;
        turret = G_Spawn();
        turret->turret = &g_turrets[0];
        turret->state.eType = ET_MG42;
        turret->handler = ENT_HANDLER_TURRET;
        const DObjModel gunModel = {SV_LoadXModelByName("pa_turret"), 0, 0};
        ASSERT_NE(Com_BuildServerDObj(G_EntityNumber(turret), &gunModel, 1, nullptr), nullptr);
    }

    float Weight(int entry) const
    {
        return XAnim_GetWeight(entry, &inst);
    }

    GameHarness harness;
    gentity *player = nullptr;
    gentity *turret = nullptr;
    PlayerAnimContext *ctx = nullptr;
    XAnimTreeDef *def = nullptr;
    XAnimInstance inst = {};
    DObj *userObj = nullptr;
    WeaponDef *weapon = nullptr;
    WeaponDef saved{};
};

TEST_F(GamePlayerAnim, APlayerWithAModelGetsAnInstanceAndItsRecordFollowsHim)
{
    EXPECT_EQ(Com_LookupServerDObj(0), nullptr) << "no model, no instance";
    level.initializing = 1; // models are precached at the level's start
    player->model = static_cast<uint16_t>(G_ModelIndex("pa_body"));
    level.initializing = 0;
    g_clients[0].ps.viewangles[1] = 70.0f;
    GameHarness_Frame(&harness, 50);
    const AnimClientInfo *ci = G_AnimClientInfo(0);
    EXPECT_STREQ(ci->model, "pa_body");
    EXPECT_EQ(ci->infoValid, 1);
    EXPECT_FLOAT_EQ(ci->playerAngles[1], 70.0f);
    DObj *obj = Com_LookupServerDObj(0);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(ci->modelDirty, 0);
    // The body swings toward the view over the frames.
    for (int i = 0; i < 20; i++)
        GameHarness_Frame(&harness, 50);
    EXPECT_EQ(Com_LookupServerDObj(0), obj) << "an unchanged model keeps its instance";
    EXPECT_NEAR(ci->turn.torso.yawAngle, 70.0f, 1.0f);

    // The controllers reach the spine and neck bones when a tag is posed.
    float origin[3];
    EXPECT_TRUE(G_EntityTagLocalOrigin(player, "neck", origin));
    EXPECT_TRUE(PartMask_Has(obj->skel.controlPartBits, 1));
    EXPECT_FALSE(G_EntityTagLocalOrigin(player, "no_such_bone", origin));

    // A bone by number: the last one is posed, one past it and below zero are not.
    float axis[3][3];
    EXPECT_TRUE(G_EntityBoneLocalMatrix(player, obj->numBones - 1, axis, origin));
    EXPECT_FALSE(G_EntityBoneLocalMatrix(player, obj->numBones, axis, origin));
    EXPECT_FALSE(G_EntityBoneLocalMatrix(player, -1, axis, origin));
}

// The per-client and per-corpse records exist only for their own slots.
TEST(GamePlayerAnimRecords, OnlyTheirSlotsHaveRecords)
{
    EXPECT_NE(G_AnimClientInfo(0), nullptr);
    EXPECT_NE(G_AnimClientInfo(ANIM_CLIENT_COUNT - 1), nullptr);
    EXPECT_EQ(G_AnimClientInfo(ANIM_CLIENT_COUNT), nullptr);
    EXPECT_EQ(G_AnimClientInfo(-1), nullptr);
    EXPECT_NE(G_CorpseAnimTree(CORPSE_RECORD_COUNT - 1), nullptr);
    EXPECT_EQ(G_CorpseAnimTree(CORPSE_RECORD_COUNT), nullptr);
    EXPECT_EQ(G_CorpseAnimTree(-1), nullptr);
}

// A player with a model instance is hit through its hit boxes by traces that
// ask for them (the game brings his skeleton up to date first), and by his
// box otherwise.
TEST_F(GamePlayerAnim, HitBoxTracesMeetAPlayersInstance)
{
    level.initializing = 1;
    player->model = static_cast<uint16_t>(G_ModelIndex("pa_body"));
    level.initializing = 0;
    GameHarness_Frame(&harness, 50);
    DObj *obj = Com_LookupServerDObj(0);
    ASSERT_NE(obj, nullptr);
    ASSERT_TRUE(player->svFlags & SVF_HITBOXES);
    uint8_t priorities[256];
    memset(priorities, 2, sizeof(priorities));
    // Through the neck (3 units each way, 50 above the origin).
    const float z = player->currentOrigin[2] + 50.0f;
    const float start[3] = {-140, 0, z}, end[3] = {60, 0, z};
    const float zero[3] = {0, 0, 0};
    TraceFilter filter;
    SV_InitTraceFilter(&filter, ENTITYNUM_NONE);
    TraceResult trace;
    SV_TraceBoxThroughWorld(&trace, start, zero, zero, end, &filter, CONTENTS_BODY, true, priorities, false);
    EXPECT_EQ(trace.hitType, TRACE_HITTYPE_ENTITY);
    EXPECT_EQ(trace.hitId, 0);
    EXPECT_EQ(trace.partName, Scr_FindStringIdOfText("neck"));
    EXPECT_NEAR(trace.fraction * 200.0f, 97.0f, 0.01f);
    EXPECT_NE(obj->skel.mat, nullptr) << "the skeleton was computed for the trace";

    SV_TraceBoxThroughWorld(&trace, start, zero, zero, end, &filter, CONTENTS_BODY, false, nullptr, false);
    EXPECT_EQ(trace.hitId, 0);
    EXPECT_EQ(trace.partName, 0);
    EXPECT_NEAR(trace.fraction * 200.0f, 85.0f - 0.125f, 0.01f);

    // A bullet's priorities cover every class a model may give a bone: one
    // past the hit locations takes no hits.
    SV_TraceBoxThroughWorld(&trace, start, zero, zero, end, &filter, CONTENTS_BODY, true, g_riflePriorityMap, false);
    EXPECT_EQ(trace.partName, Scr_FindStringIdOfText("neck"));
    XModel *body = DObj_GetModel(obj, 0);
    const uint8_t neckClass = body->partClassification[2];
    body->partClassification[2] = 200;
    SV_TraceBoxThroughWorld(&trace, start, zero, zero, end, &filter, CONTENTS_BODY, true, g_riflePriorityMap, false);
    body->partClassification[2] = neckClass;
    EXPECT_NE(trace.partName, Scr_FindStringIdOfText("neck"));
}

TEST_F(GamePlayerAnim, LeaningTurnsTheBonesTheControllersName)
{
    level.initializing = 1;
    player->model = static_cast<uint16_t>(G_ModelIndex("pa_body"));
    level.initializing = 0;
    GameHarness_Frame(&harness, 50);
    // A lean rolls the whole body at its root and, on top of that, the back
    // bones the controllers name: "back_low" (straight in the bind pose)
    // turns against the root.
    G_AnimClientInfo(0)->lean = 1.0f;
    SV_BeginSkeletonFrame();
    float rootAxis[3][3], backAxis[3][3], origin[3];
    ASSERT_TRUE(G_EntityTagLocalMatrix(player, "tag_origin", rootAxis, origin));
    ASSERT_TRUE(G_EntityTagLocalMatrix(player, "back_low", backAxis, origin));
    float turn = 0.0f;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            turn = std::max(turn, std::fabs(backAxis[i][j] - rootAxis[i][j]));
    EXPECT_GT(turn, 0.05f);
}

TEST_F(GamePlayerAnim, TheTurretUserStandsBetweenHeightVariantsAndYawVariants)
{
    BuildTurretTree();
    // Target height: 15 above the gun's base less the tag's 40 = -25, between
    // the variants at -20 and -40; the tag looks along +x (yaw 0, f = 1.5).
    turret->currentOrigin[2] = 0.0f;
    player->currentOrigin[2] = 15.0f;
    G_PositionPlayerOnTurret(turret, player);
    EXPECT_NEAR(Weight(2), 0.75f, 1e-5f) << "the higher variant";
    EXPECT_NEAR(Weight(3), 0.25f, 1e-5f);
    EXPECT_NEAR(Weight(5), 0.5f, 1e-5f);
    EXPECT_NEAR(Weight(6), 0.5f, 1e-5f);
    EXPECT_NEAR(Weight(8), 0.5f, 1e-5f);
    EXPECT_EQ(Weight(4), 0.0f);
    // 30 behind the tag's 10: at x -20; the foot trace puts him on the floor.
    EXPECT_NEAR(g_clients[0].ps.origin[0], -20.0f, 1e-3f);
    EXPECT_NEAR(g_clients[0].ps.origin[1], 0.0f, 1e-3f);
    EXPECT_NEAR(g_clients[0].ps.origin[2], 0.0f, 0.2f);
    EXPECT_NEAR(player->currentOrigin[0], -20.0f, 1e-3f);

    // The gun turned 90 degrees left: the controller turns the tag, the last
    // yaw variant alone; standing high, the first visited (lowest) variant
    // would not do, the higher one alone when no other was visited before it.
    G_TurretGunAngles(turret)[1] = 90.0f;
    DObj_ClearSkeleton(Com_LookupServerDObj(G_EntityNumber(turret)));
    player->currentOrigin[2] = 30.0f; // target -10: above both
    G_PositionPlayerOnTurret(turret, player);
    EXPECT_NEAR(Weight(2), 1.0f, 1e-5f) << "none reaches the target: the first child alone";
    EXPECT_EQ(Weight(3), 0.0f);
    EXPECT_NEAR(Weight(6), 1.0f, 1e-5f);
    EXPECT_EQ(Weight(5), 0.0f);
    // Behind a gun looking along +y: 30 toward -y from the tag (0, 10).
    EXPECT_NEAR(g_clients[0].ps.origin[0], 0.0f, 1e-3f);
    EXPECT_NEAR(g_clients[0].ps.origin[1], -20.0f, 1e-3f);
}

TEST_F(GamePlayerAnim, TurretPositioningNeedsATurretAnimationAndATag)
{
    BuildTurretTree();
    const float before = g_clients[0].ps.origin[0];
    ctx->animations[1].flags = ANIMFL_BLEND;
    G_PositionPlayerOnTurret(turret, player);
    EXPECT_EQ(g_clients[0].ps.origin[0], before) << "not a turret animation";

    ctx->animations[1].flags |= ANIMFL_TURRET;
    Com_FreeServerDObj(G_EntityNumber(turret));
    GameHarness_TakeEvents(&harness);
    G_PositionPlayerOnTurret(turret, player);
    EXPECT_EQ(g_clients[0].ps.origin[0], before) << "no tag_weapon";

    // A turret animation without children stops the game.
    const DObjModel gunModel = {SV_LoadXModelByName("pa_turret"), 0, 0};
    Com_BuildServerDObj(G_EntityNumber(turret), &gunModel, 1, nullptr);
    XAnim_SetTreeLeafAnim(RootAt("pa_lone", 0.0f, 0.0f, 0.0f), def, 3, "low");
    std::string error;
    EXPECT_FALSE(EngineEnv_Guarded([&] { G_PositionPlayerOnTurret(turret, player); }, &error));
    EXPECT_EQ(error.rfind("Player anim '", 0), 0u) << error;
    EXPECT_NE(error.find("' has no children"), std::string::npos) << error;
}

TEST_F(GamePlayerAnim, ACorpseTakesThePlayersAnimationsAndItsRootMotionPushesIt)
{
    // The player plays a walk whose root moves 100 units a second.
    XAnimTest walk;
    walk.frames = 16;
    walk.looping = true;
    walk.framerate = 16;
    walk.delta = true;
    walk.rootTrans.transKeys = {{0, 0, 0}, {100, 0, 0}};
    walk.rootTrans.transFrames = {0, 16};
    const std::string bytes = XAnimTest_File(walk);
    def = XAnim_AllocTreeDef("pa_walk_tree", 2, Hunk_Alloc);
    XAnim_SetTreeBlendNode(1, def, 0, "root", 1, 0);
    XAnim_SetTreeLeafAnim(XAnim_LoadFromBuffer("pa_walk", bytes.data(), static_cast<int>(bytes.size()), Hunk_Alloc),
                          def, 1, "pa_walk");
    inst = XAnimInstance{def, 0};
    AnimClientInfo *ci = G_AnimClientInfo(0);
    ci->animTree = &inst;
    snprintf(ci->model, sizeof(ci->model), "pa_body");
    const DObjModel model = {SV_LoadXModelByName("pa_body"), 0, 0};
    DObj *playerObj = Com_BuildServerDObj(0, &model, 1, &inst);
    ASSERT_NE(playerObj, nullptr);
    XAnim_BlendToWeight(1, playerObj, 1.0f, 0.0f, 1.0f, 0, false);

    gentity *corpse = G_TakeBodyQueueEntity();
    const int index = G_TakeCorpseRecord(player);
    CorpseRecord &record = g_corpseRecords[index];
    record.entityNum = G_EntityNumber(corpse);
    record.falling = 0;
    G_CorpseTakePlayerAnims(index, player);
    EXPECT_STREQ(record.clientInfo.model, "pa_body");
    ASSERT_NE(record.animTree, nullptr);
    EXPECT_EQ(record.clientInfo.animTree, record.animTree);
    EXPECT_FLOAT_EQ(XAnim_GetWeight(1, record.animTree), 1.0f) << "the record plays what the player played";

    corpse->state.eType = ET_PLAYER_CORPSE;
    const float mins[3] = {-15.0f, -15.0f, 0.0f};
    const float maxs[3] = {15.0f, 15.0f, 30.0f};
    Vec3_Copy(mins, corpse->mins);
    Vec3_Copy(maxs, corpse->maxs);
    corpse->clipMask = 0x10001;
    const float at[3] = {100.0f, 0.0f, 0.125f};
    G_SetEntityOrigin(corpse, at);
    corpse->state.lerp.pos.trType = TR_INTERPOLATE;
    G_LinkEntity(corpse);
    DObj *obj = Com_BuildServerDObj(G_EntityNumber(corpse), &model, 1, record.animTree);
    ASSERT_NE(obj, nullptr);

    // A step of 0.2 s: 20 units along the corpse's facing.
    XAnim_AdvanceTreeTime(obj, 0.2f, false);
    G_CorpsePhysicsFrame(corpse);
    EXPECT_NEAR(corpse->currentOrigin[0], 120.0f, 0.01f);
    EXPECT_EQ(record.falling, 0) << "still on the floor";
}

TEST_F(GamePlayerAnim, EntityInfoDrawsNumbersKindsAndItemAmmunition)
{
    Dvar_AssignIntByName("g_entinfo", 1);
    G_DrawEntityInfo();
    EXPECT_EQ(CL_DebugTextCount(), 0) << "no client side: nothing";

    CL_SetDebugLinesClientRunning(true);
    CL_ClearDebugTexts();
    gentity *item = G_Spawn();
    item->state.eType = ET_ITEM;
    ItemSlot *slots = G_ItemSlots(item);
    slots[0] = ItemSlot{30, 10, 1};
    slots[1] = ItemSlot{};
    const float at[3] = {100, 0, 20};
    G_SetEntityOrigin(item, at);
    G_LinkEntity(item);
    G_DrawEntityInfo();
    bool sawPlayer = false;
    bool sawItem = false;
    for (int i = 0; i < CL_DebugTextCount(); i++)
    {
        const DebugText *t = CL_DebugTextAt(i);
        if (std::string(t->text) == "#0; \"ET_PLAYER\"")
        {
            sawPlayer = true;
            EXPECT_FLOAT_EQ(t->scale, 0.5f);
        }
        if (std::string(t->text).find(" (30 + 10)") != std::string::npos)
        {
            sawItem = true;
            EXPECT_FLOAT_EQ(t->origin[2], 22.0f);
            EXPECT_FLOAT_EQ(t->colour[0], 0.75f);
        }
    }
    EXPECT_TRUE(sawPlayer);
    EXPECT_TRUE(sawItem);

    // Event kinds, unlinked entities and empty item slots are not drawn.
    gentity *event = G_Spawn();
    event->state.eType = ET_EVENTS;
    G_SetEntityOrigin(event, at);
    G_LinkEntity(event);
    gentity *loose = G_Spawn();
    G_SetEntityOrigin(loose, at);
    CL_ClearDebugTexts();
    G_DrawEntityInfo();
    ASSERT_GT(CL_DebugTextCount(), 0);
    for (int i = 0; i < CL_DebugTextCount(); i++)
    {
        const std::string text = CL_DebugTextAt(i)->text;
        EXPECT_NE(text.rfind("#" + std::to_string(G_EntityNumber(event)) + ";", 0), 0u) << text;
        EXPECT_NE(text.rfind("#" + std::to_string(G_EntityNumber(loose)) + ";", 0), 0u) << text;
        EXPECT_EQ(text.find("(0 + 0)"), std::string::npos) << text;
    }
    Dvar_AssignIntByName("g_entinfo", 0);
}

} // namespace

namespace
{

const char SCRIPT[] = R"(animations
state COMBAT
{
	IDLE
	{
		default
		{
			both pa_idle
		}
	}
}
events
DEATH
{
	default
	{
		both pa_die
	}
}
)";

const char TREE[] = R"(pa_idle
pa_die
torso
{
}
legs
{
}
turning
{
}
)";

// The level loads its player animations from the script and the script's
// animation tree "multiplayer".
class GamePlayerAnimScript : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AddPackFiles();
        // The program's start gives the script its tree services.
        XAnim_RegisterScriptTreeServices();
        std::string error;
        ASSERT_TRUE(GameHarness_StartRoom(&harness, "{\n\"classname\" \"worldspawn\"\n}\n", &error)) << error;
        XAnim_InitInfoPool();
    }
    void TearDown() override { GameHarness_Stop(&harness); }

    // The body, the animations, the script and the tree, for the next start.
    static void AddPackFiles()
    {
        std::vector<FsTestZipEntry> files;
        XPartsTest body;
        body.roots = {"tag_origin"};
        body.bones = {{"back_low", 0, {0, 0, 30}, {0, 0, 0}, 1}};
        AddModel(files, "pa_body", body);
        for (const char *name : {"pa_idle", "pa_die", "void"})
        {
            XAnimTest anim;
            anim.frames = 30;
            anim.looping = std::string(name) == "pa_idle";
            files.push_back({std::string("xanim/") + name, XAnimTest_File(anim)});
        }
        files.push_back({"mp/playeranim.script", SCRIPT});
        files.push_back({"animtrees/multiplayer.atr", TREE});
        GameHarness_AddPackFiles(files);
    }

    GameHarness harness;
};

// The index of the player animation of that name, -1 for none.
int PlayerAnimIndex(const PlayerAnimContext *ctx, const char *name)
{
    for (int i = 0; i < ctx->numAnimations; i++)
        if (!strcmp(ctx->animations[i].name, name))
            return i;
    return -1;
}

TEST_F(GamePlayerAnimScript, AGameScriptNamingTheTreeKeepsThePlayersEntries)
{
    // The game type names only one of the tree's animations: the tree is
    // built once the player animations have added theirs.
    GameHarness_Stop(&harness);
    AddPackFiles();
    GameHarness_SetGameScripts({{"maps/mp/gametypes/war.gsc", "#using_animtree(\"multiplayer\");\nmain()\n{\n"
                                                              "    game[\"idle\"] = getanimlength(%pa_idle);\n}\n"}});
    std::string error;
    ASSERT_TRUE(GameHarness_StartRoom(&harness, "{\n\"classname\" \"worldspawn\"\n}\n", &error)) << error;
    EXPECT_EQ(GameHarness_GameValue("idle"), "1") << GameHarness_LastScriptError();
    const PlayerAnimContext *ctx = G_ServerAnimContext();
    ASSERT_NE(ctx->animTree, nullptr);
    EXPECT_EQ(ctx->animTree, Scr_FindPlayerAnimTree());
    EXPECT_EQ(ctx->numAnimations, static_cast<int>(ctx->animTree->size));
    EXPECT_GT(PlayerAnimIndex(ctx, "pa_idle"), 0);
    EXPECT_GT(PlayerAnimIndex(ctx, "pa_die"), 0);
    EXPECT_NE(ctx->torsoNode, 0);
    EXPECT_NE(ctx->legsNode, 0);
    EXPECT_NE(ctx->turningNode, 0);
}

TEST_F(GamePlayerAnimScript, TheTableComesFromTheTreeAndAPlayerPlaysIt)
{
    PlayerAnimContext *ctx = G_ServerAnimContext();
    ASSERT_NE(ctx->animTree, nullptr);
    EXPECT_EQ(ctx->numAnimations, static_cast<int>(ctx->animTree->size));
    EXPECT_NE(ctx->torsoNode, 0);
    EXPECT_NE(ctx->legsNode, 0);
    EXPECT_NE(ctx->turningNode, 0);
    int idle = -1;
    int die = -1;
    for (int i = 0; i < ctx->numAnimations; i++)
    {
        if (!strcmp(ctx->animations[i].name, "pa_idle"))
            idle = i;
        if (!strcmp(ctx->animations[i].name, "pa_die"))
            die = i;
    }
    ASSERT_GT(idle, 0);
    ASSERT_GT(die, 0);
    EXPECT_TRUE(ctx->animations[idle].flags & ANIMFL_LOOPING);
    EXPECT_TRUE(ctx->animations[die].flags & ANIMFL_DEATH);
    EXPECT_EQ(ctx->animations[idle].duration, 1000) << "30 frames at 30 a second";
    EXPECT_NE(ctx->animations[idle].moveTypes & (1ull << ANIM_MT_IDLE), 0u);
    EXPECT_EQ(G_AnimClientInfo(0)->animTree->anims, ctx->animTree);

    ASSERT_EQ(GameHarness_Connect(&harness, 0, "Walker"), "");
    GameHarness_Begin(&harness, 0);
    GameHarness_Spawn(&harness, 0, -40.0f, 0.0f, 0.125f, 0.0f);
    gentity *player = &g_entities[0];
    level.initializing = 1;
    player->model = static_cast<uint16_t>(G_ModelIndex("pa_body"));
    level.initializing = 0;
    for (int i = 0; i < 10; i++)
    {
        GameHarness_Think(&harness, 0, GameHarness_Command(&harness));
        GameHarness_Frame(&harness, 50);
    }
    const AnimClientInfo *ci = G_AnimClientInfo(0);
    EXPECT_EQ(ci->turn.legs.animation, &ctx->animations[idle]) << (g_clients[0].ps.legsAnim & ~ANIM_TOGGLEBIT);
    DObj *obj = Com_LookupServerDObj(0);
    ASSERT_NE(obj, nullptr);
    EXPECT_NEAR(XAnim_GetWeight(idle, obj->tree), 1.0f, 1e-3f) << "blended in over the frames";
    EXPECT_GT(XAnim_GetTime(idle, obj->tree), 0.0f) << "and playing";
}

} // namespace

// An entity linked to a tag follows the bone as posed this frame: turning
// the gun (the turret's controller turns tag_aim) carries it round.
TEST_F(GamePlayerAnim, AnEntityLinkedToATagFollowsTheControlledBone)
{
    BuildTurretTree();
    gentity *child = G_Spawn();
    const float onTag[3] = {10, 0, 40};
    G_SetEntityOrigin(child, onTag);
    ASSERT_EQ(G_LinkToTag(child, turret, Scr_InternText("tag_weapon")), 1);
    G_StoreTagOffset(child);

    G_TurretGunAngles(turret)[1] = 90.0f;
    DObj_ClearSkeleton(Com_LookupServerDObj(G_EntityNumber(turret)));
    G_FollowTag(child);
    EXPECT_NEAR(child->currentOrigin[0], 0.0f, 1e-3f);
    EXPECT_NEAR(child->currentOrigin[1], 10.0f, 1e-3f);
    EXPECT_NEAR(child->currentOrigin[2], 40.0f, 1e-3f);
    EXPECT_NEAR(child->currentAngles[1], 90.0f, 1e-3f);
}

// A player's bones are tags too: an entity linked to his neck follows him.
TEST_F(GamePlayerAnim, AnEntityLinksToAPlayersTag)
{
    level.initializing = 1;
    player->model = static_cast<uint16_t>(G_ModelIndex("pa_body"));
    level.initializing = 0;
    GameHarness_Frame(&harness, 50);
    ASSERT_NE(Com_LookupServerDObj(0), nullptr);
    gentity *child = G_Spawn();
    const float near[3] = {-40, 0, 60};
    G_SetEntityOrigin(child, near);
    ASSERT_EQ(G_LinkToTag(child, player, Scr_InternText("neck")), 1);
    G_StoreTagOffset(child);

    player->currentOrigin[0] += 100.0f;
    G_FollowTag(child);
    EXPECT_NEAR(child->currentOrigin[0], 60.0f, 1e-3f);
    EXPECT_NEAR(child->currentOrigin[2], 60.0f, 1e-3f);
    EXPECT_EQ(G_LinkToTag(child, player, Scr_InternText("no_such_bone")), 0);
}
