// The server game's player animation: its context and callbacks, the script
// tree behind "multiplayer", the tree instances of clients and corpses, the
// per-frame player update and bone controllers, and entity skeletons with
// their controllers for tag poses.
#include "server_game/g_player_anim.h"

#include "animation/dobj.h"
#include "client/client.h"
#include "database/fs.h"
#include "database/typedfile.h"
#include "script/scr_animtree.h"
#include "server/sv_game.h"
#include "server/sv_skel.h"
#include "server_game/g_corpse.h"
#include "server_game/g_main.h"
#include "server_game/g_scr_common.h"
#include "server_game/g_scr_conststrings.h"
#include "server_game/g_turret.h"
#include "sound/snd.h"
#include "universal/com_error.h"
#include "universal/com_main.h"
#include "universal/com_print.h"
#include "universal/com_string.h"

#include <cmath>
#include <cstdio>
#include "universal/dvar.h"

#include <cstring>

namespace
{

// The one context of the server game. It is reset in place by assignment, so pointers to it or to
// its client records keep their address from level to level, though what they point at is emptied.
PlayerAnimContext s_context;
// Slot i belongs to s_context.clientInfo[i], whose animTree points here while a tree is built and
// is null otherwise.
XAnimInstance s_clientTrees[ANIM_CLIENT_COUNT];
XAnimInstance s_corpseTrees[CORPSE_RECORD_COUNT];

XModel *ServerGetXModel(const char *name)
{
    return SV_LoadXModelByName(name);
}

// The instance is registered under the entity number, which is the key Com_LookupServerDObj and
// ServerFreeModelInstance use later. The two unnamed parameters are part of the callback's
// signature and have no use here.
DObj *ServerCreateModelInstance(const DObjModel *models, int count, XAnimInstance *tree, int entnum, int,
                                AnimClientInfo *)
{
    DObj *obj = Com_BuildServerDObj(entnum, models, count, tree);
    // A tree without a root plays nothing and has no nodes to map. One that is already playing
    // when its model is rebuilt needs its maps made again for the new bones.
    if (obj && tree && tree->root)
        XAnim_RebuildTreeBoneMaps(obj);
    return obj;
}

void ServerFreeModelInstance(int entnum)
{
    Com_FreeServerDObj(entnum);
}

void ServerPlayAnimSound(int clientNum, SoundAliasList *alias)
{
    // The client number is passed on as an entity number, so it is held to the client range first.
    // A missing alias or an alias without a name plays nothing.
    if (alias && alias->aliasName && clientNum >= 0 && clientNum < MAX_NET_CLIENTS)
        G_PlaySoundAliasOnEntity(clientNum, alias->aliasName);
}

// Needed again whenever s_context is overwritten as a whole, since that wipes these pointers along
// with the data.
void InstallCallbacks(PlayerAnimContext *ctx)
{
    ctx->isServer = 1;
    ctx->getXModel = ServerGetXModel;
    ctx->createModelInstance = ServerCreateModelInstance;
    ctx->modelInstanceHook = nullptr;
    ctx->getModelInstance = Com_LookupServerDObj;
    ctx->freeModelInstance = ServerFreeModelInstance;
    ctx->allocTreeMemory = Hunk_Alloc;
    ctx->getSoundAlias = SND_LookupAliasList;
    ctx->playSound = ServerPlayAnimSound;
}

// ---------------------------------------------------------------------------
// "multiplayer" from the script's animation tree: names become references
// of the tree, resolved into their entries when it is built.

XAnimTreeDef *s_builtTree;
// The sites given out: a resolved site holds the tree's list index above the
// entry, which is all the script keeps.
int *s_sites[MAX_PLAYER_ANIMATIONS + 8];
int s_siteCount;

// First step of a build: begin, then add for each name, then finish. Until finish succeeds, the
// count is 0 and each entry reads as empty.
void ScriptTreeBegin()
{
    s_builtTree = nullptr;
    s_siteCount = 0;
}

// Keeps the caller's address, not a value: the index is written there when the tree is loaded. The
// int must therefore stay where it is until ScriptTreeFinish has returned.
void ScriptTreeAdd(const char *name, int *treeIndex)
{
    *treeIndex = 0;
    // With the list full the name is not referenced at all, and its index stays at the 0 set
    // above.
    if (s_siteCount == static_cast<int>(sizeof(s_sites) / sizeof(s_sites[0])))
        return;
    s_sites[s_siteCount++] = treeIndex;
    Scr_AddPlayerAnimReference(name, SCR_SERVER_ANIM_USER, reinterpret_cast<uint8_t *>(treeIndex));
}

// Turns the gathered references into a built tree. The masking has to follow the load, because the
// load is what fills the sites; false means that no tree was found afterwards.
bool ScriptTreeFinish(HunkAllocator allocator)
{
    int index = 0;
    Scr_UseAnimTree(SCR_SERVER_ANIM_USER, "multiplayer", &index);
    Scr_LoadAnimTree(SCR_SERVER_ANIM_USER, index, allocator);
    // Leaves just the entry number in each site. For example 0x20013 (list index 2, entry 0x13)
    // becomes 19, which can index s_builtTree->entries directly.
    for (int i = 0; i < s_siteCount; i++)
        *s_sites[i] &= 0xFFFF;
    s_builtTree = Scr_FindPlayerAnimTree();
    return s_builtTree != nullptr;
}

int ScriptTreeCount()
{
    return s_builtTree ? static_cast<int>(s_builtTree->size) : 0;
}

// The output is cleared first, so an index out of range, or a call with no tree built, yields an
// empty entry and not stale values.
void ScriptTreeEntry(int treeIndex, PlayerAnimTreeEntry *out)
{
    *out = PlayerAnimTreeEntry{};
    if (!s_builtTree || treeIndex < 0 || treeIndex >= static_cast<int>(s_builtTree->size))
        return;
    const XAnimEntry &entry = s_builtTree->entries[treeIndex];
    out->isBlend = entry.numChildren != 0;
    out->looping = XAnim_IsLooped(treeIndex, s_builtTree);
    // u.anim is looked at only for an entry without children. Blend entries and leaves without an
    // animation keep a length and distance of 0.
    if (out->isBlend || !entry.u.anim)
        return;
    const XAnim *anim = entry.u.anim;
    // 30 frames at a rate of 15 give 2 seconds. A rate of 0 gives a length of 0 instead of a
    // division by zero.
    out->lengthSeconds = anim->framerate > 0.0f ? static_cast<float>(anim->numframes) / anim->framerate : 0.0f;
    float trans[3];
    float rot[2];
    // Time 1.0 is the end of the animation, so trans is the movement of one whole pass. A
    // translation of (30, 40, 0) gives a distance of 50.
    XAnim_RootMotionAt(treeIndex, s_builtTree, trans, rot, 1.0f);
    out->distance = std::sqrt(trans[0] * trans[0] + trans[1] * trans[1] + trans[2] * trans[2]);
}

XAnimTreeDef *ScriptTreeBuilt()
{
    return s_builtTree;
}

const PlayerAnimTreeBuilder s_scriptTree = {ScriptTreeBegin, ScriptTreeAdd,   ScriptTreeFinish, ScriptTreeCount,
                                            ScriptTreeEntry, ScriptTreeBuilt, ScriptTreeAdd};

bool AnimScriptAvailable()
{
    // Looks where the loader will find the script: in the zone when fast files are on, else in the
    // file system. The null buffer asks for the file's length without loading it, and a negative
    // result means it is not there.
    const char *path = "mp/playeranim.script";
    if (com_useFastFile && com_useFastFile->current.enabled)
        return Com_LoadRawTextFromZone(path) != nullptr;
    return FS_ReadFile(path, nullptr) >= 0;
}

const char *ConfigString(int index)
{
    const ScrStringId id = SV_ConfigstringId(index);
    // String id 0 means no string, so an unset config string reads as an empty name.
    return id ? Scr_StringText(id) : "";
}

bool TakeName(char *slot, const char *name)
{
    if (!strcmp(slot, name))
        return false;
    I_strncpyz(slot, ANIM_CLIENT_NAME_SIZE, name);
    return true;
}

} // namespace

PlayerAnimContext *G_ServerAnimContext()
{
    return &s_context;
}

// Null for a number outside the client records. Callers pass plain entity numbers, so they must
// test the result.
AnimClientInfo *G_AnimClientInfo(int clientNum)
{
    return clientNum >= 0 && clientNum < ANIM_CLIENT_COUNT ? &s_context.clientInfo[clientNum] : nullptr;
}

XAnimInstance *G_CorpseAnimTree(int record)
{
    return record >= 0 && record < CORPSE_RECORD_COUNT ? &s_corpseTrees[record] : nullptr;
}

void G_SetupServerAnimContext()
{
    InstallCallbacks(&s_context);
    BG_SetPlayerAnimContext(&s_context);
}

void G_SetServerAnimTime(int time, int frametime)
{
    s_context.time = time;
    s_context.snapshotTime = time;
    // Milliseconds to seconds: a frame of 50 becomes 0.05. The two times above stay in
    // milliseconds.
    s_context.frameTime = static_cast<float>(frametime) * 0.001f;
    G_SetupServerAnimContext();
}

void G_ClearCurrentAnimContext()
{
    BG_SetPlayerAnimContext(nullptr);
}

void G_CreatePlayerAnimTrees()
{
    // The info pool is emptied with each level: the instances start empty.
    for (int i = 0; i < ANIM_CLIENT_COUNT; i++)
    {
        s_clientTrees[i] = XAnimInstance{s_context.animTree, 0};
        // A null pointer in the record marks that no tree is built, so it is never aimed at an
        // instance without a definition.
        s_context.clientInfo[i].animTree = s_context.animTree ? &s_clientTrees[i] : nullptr;
    }
    for (XAnimInstance &tree : s_corpseTrees)
        tree = XAnimInstance{s_context.animTree, 0};
}

// The instances are overwritten without freeing their nodes one by one, unlike in
// G_ResetAnimClientInfo. The records' pointers are cleared as well, so nothing reaches the old
// tree through them.
void G_FreePlayerAnimTrees()
{
    Mantle_ForgetAnims();
    for (int i = 0; i < ANIM_CLIENT_COUNT; i++)
    {
        s_clientTrees[i] = XAnimInstance{};
        s_context.clientInfo[i].animTree = nullptr;
    }
    for (XAnimInstance &tree : s_corpseTrees)
        tree = XAnimInstance{};
    s_context.animTree = nullptr;
    s_context.numAnimations = 0;
}

void G_LoadPlayerAnimations()
{
    // The data goes; the callbacks stay.
    s_context = PlayerAnimContext{};
    InstallCallbacks(&s_context);
    BG_SetPlayerAnimContext(&s_context);
    if (AnimScriptAvailable())
    {
        // The builder is installed just for the length of the init call, which makes the tree
        // through it, and is taken away again afterwards.
        BG_SetPlayerAnimTreeBuilder(&s_scriptTree);
        BG_InitPlayerAnimations();
        BG_SetPlayerAnimTreeBuilder(nullptr);
    }
    else
        Com_PrintChannel(CON_CHANNEL_SERVER, "WARNING: no player animation script: players are not animated\n");
    // The records were zeroed above, which left each one claiming client 0.
    for (int i = 0; i < ANIM_CLIENT_COUNT; i++)
        s_context.clientInfo[i].clientNum = i;
    // Comes last because the instances copy s_context.animTree. Without a script that is still
    // null, and the records get no tree.
    G_CreatePlayerAnimTrees();
}

void G_LoadMantleAnims()
{
    Mantle_LoadAnims(Hunk_Alloc);
}

void G_InitPlayerAnimHandlers()
{
    entityHandlers[ENT_HANDLER_CLIENT].controller = G_UpdatePlayerBoneControllers;
    entityHandlers[ENT_HANDLER_CLIENT_DEAD].controller = G_UpdatePlayerBoneControllers;
}

void G_ResetAnimClientInfo(int clientNum)
{
    AnimClientInfo *ci = G_AnimClientInfo(clientNum);
    if (!ci)
        return;
    XAnimInstance *tree = ci->animTree;
    if (tree && tree->anims)
    {
        // The nodes must be given back before the record is cleared. Each call frees the tree at
        // the current root, and the loop ends once the root is 0.
        while (tree->root)
            XAnim_FreeInfoTree(tree, tree->root);
    }
    *ci = AnimClientInfo{};
    ci->clientNum = clientNum;
    // The assignment above cleared the pointer too. The instance belongs to the slot and not to
    // the player in it, so it is put back.
    ci->animTree = tree;
}

bool G_UpdateAnimClientNames(gentity *entity)
{
    AnimClientInfo *ci = G_AnimClientInfo(G_EntityNumber(entity));
    if (!ci)
        return false;
    // Model 0 means no model and is stored as an empty name, so removing a model counts as a
    // change too.
    bool changed = TakeName(ci->model, entity->model ? ConfigString(CS_MODELS + entity->model) : "");
    for (int slot = 0; slot < ANIM_CLIENT_ATTACH_COUNT; slot++)
    {
        const int model = entity->attachModels[slot];
        const char *modelName = model ? ConfigString(CS_MODELS + model) : "";
        const char *tagName = model && entity->attachTags[slot] ? Scr_StringText(entity->attachTags[slot]) : "";
        // TakeName stands on the left of the || so that it runs even when a change was already
        // found. The other way round, the first change would stop the remaining names from being
        // copied.
        changed = TakeName(ci->attachModelNames[slot], modelName) || changed;
        changed = TakeName(ci->attachTagNames[slot], tagName) || changed;
    }
    ci->infoValid = 1;
    // A changed name rebuilds the model instance at the player's update.
    if (changed)
        ci->modelDirty = 1;
    return changed;
}

void G_UpdatePlayerAnimation(gentity *entity)
{
    GameClient *client = entity->client;
    AnimClientInfo *ci = G_AnimClientInfo(G_EntityNumber(entity));
    if (!client || !ci || !BG_GetPlayerAnimContext())
        return;
    const EntityState &es = entity->state;
    ci->moveYaw = static_cast<float>(es.lerp.u.player.movementDir);
    ci->lean = es.lerp.u.player.leanf;
    for (int i = 0; i < 3; i++)
        ci->playerAngles[i] = client->ps.viewangles[i];
    ci->team = client->sess.cs.team;
    I_strncpyz(ci->name, sizeof(ci->name), client->sess.cs.name);
    // Tells the setup whether an instance exists beforehand. The setup may replace or drop it,
    // which is why it is looked up afresh below and not kept in a pointer.
    const bool haveInstance = Com_LookupServerDObj(es.number) != nullptr;
    BG_SetupPlayerModelObject(-1, haveInstance, &es, ci, 0);
    if (!Com_LookupServerDObj(es.number))
        return;
    BG_AdvancePlayerAnims(&es, ci, entity->currentOrigin, entity->currentOrigin);
    if (g_debugLocDamage && g_debugLocDamage->current.enabled)
    {
        // Every part computed, the hit boxes drawn and the record's angles shown.
        DObj *obj = Com_LookupServerDObj(es.number);
        PartMask all = {};
        for (int bone = 0; bone < obj->numBones; bone++)
            PartMask_Set(all, bone);
        G_ComputeEntitySkeleton(entity, obj, &all);
        SV_DrawEntityBoneBoxes(G_SharedEntity(entity));
        if (CL_DebugTextAvailable())
        {
            static const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
            char text[CL_DEBUG_TEXT_SIZE];
            snprintf(text, sizeof(text), "[%i] %.3f, %.3f, %.3f\n", es.clientNum, ci->playerAngles[0],
                     ci->playerAngles[1], ci->playerAngles[2]);
            CL_AppendDebugTextEntry(entity->currentOrigin, white, 0.25f, text, 1);
        }
    }
}

// Works in two steps: the shared code works out the controller angles in the client's record, then
// these are applied to the bones found by tag. An entity outside the client range, or without an
// instance, is left alone.
void G_UpdatePlayerBoneControllers(const gentity *entity, int *boneMask)
{
    const int number = G_EntityNumber(entity);
    AnimClientInfo *ci = G_AnimClientInfo(number);
    DObj *obj = Com_LookupServerDObj(number);
    if (!ci || !obj)
        return;
    BG_ApplyPlayerBoneControllers(&entity->state, ci, level.frametime);
    // The bones of g_playerControllerTags, by their constant strings: this runs
    // every time a player's skeleton is computed.
    static const GameConstString controllerTags[ANIM_CONTROLLER_TAG_COUNT] = {
        G_CONST_BACK_LOW, G_CONST_BACK_MID, G_CONST_BACK_UP, G_CONST_NECK, G_CONST_HEAD, G_CONST_PELVIS};
    // Entry i pairs with ci->boneControllers[i], so the order of controllerTags must match the
    // order of the controllers. 254 stands for a bone this model does not have.
    uint8_t bones[ANIM_CONTROLLER_TAG_COUNT];
    for (int i = 0; i < ANIM_CONTROLLER_TAG_COUNT; i++)
    {
        bones[i] = 254; // not looked up yet
        if (!DObj_FindBoneCached(obj, G_ConstScriptString(controllerTags[i]), &bones[i]))
            bones[i] = 254;
    }
    PartMask mask;
    memcpy(mask.words, boneMask, sizeof(mask.words));
    CG_ApplyBoneControllerAngles(ci->boneControllers, bones, obj, &mask);
}

// ---------------------------------------------------------------------------
// Entity skeletons

void G_BoneMatrixAxis(const BoneMatrix *m, float (*axis)[3])
{
    // Turns a quaternion (x, y, z, w) into rows, with transWeight as the factor 2 / |q|², so q
    // need not be of unit length. For q = (0, 0, 1, 1) and a factor of 1 the rows are (0, 1, 0),
    // (-1, 0, 0) and (0, 0, 1): a yaw of 90 degrees.
    const float *q = m->quat;
    const float s = m->transWeight;
    axis[0][0] = 1.0f - s * (q[1] * q[1] + q[2] * q[2]);
    axis[0][1] = s * (q[0] * q[1] + q[2] * q[3]);
    axis[0][2] = s * (q[0] * q[2] - q[1] * q[3]);
    axis[1][0] = s * (q[0] * q[1] - q[2] * q[3]);
    axis[1][1] = 1.0f - s * (q[0] * q[0] + q[2] * q[2]);
    axis[1][2] = s * (q[1] * q[2] + q[0] * q[3]);
    axis[2][0] = s * (q[0] * q[2] + q[1] * q[3]);
    axis[2][1] = s * (q[1] * q[2] - q[0] * q[3]);
    axis[2][2] = 1.0f - s * (q[0] * q[0] + q[1] * q[1]);
}

void G_ComputeEntitySkeleton(gentity *entity, DObj *obj, const PartMask *needed)
{
    // True means the needed bones are already there for this generation, so the controller does
    // not run a second time on them.
    if (SV_PrepareSkeletonForBones(needed, obj))
        return;
    // The controller gets a copy, so whatever it does to its mask cannot change which bones are
    // computed below. It has to run before that computation, which takes in the angles it sets.
    PartMask mask = *needed;
    if (const EntityControllerFunc controller = entityHandlers[entity->handler].controller)
        controller(entity, reinterpret_cast<int *>(mask.words));
    DObj_ComputeSkeletonParts(obj, needed);
}

// The bone's model-space pose of this skeleton generation, its chain computed
// first (with the entity's controller) when it is not yet.
static bool G_ComputedBoneLocalMatrix(gentity *entity, DObj *obj, int bone, float (*axis)[3], float *origin)
{
    // A bone's pose depends on its parents, so the whole chain up from it is asked for and not
    // just the bone.
    PartMask needed;
    DObj_GetBoneChainMask(obj, bone, &needed);
    G_ComputeEntitySkeleton(entity, obj, &needed);
    if (!obj->skel.mat)
        return false;
    const BoneMatrix &m = obj->skel.mat[bone];
    if (axis)
        G_BoneMatrixAxis(&m, axis);
    for (int i = 0; i < 3; i++)
        origin[i] = m.trans[i];
    return true;
}

bool G_EntityTagLocalMatrix(gentity *entity, const char *tag, float (*axis)[3], float *origin)
{
    DObj *obj = Com_LookupServerDObj(G_EntityNumber(entity));
    const ScrStringId name = tag ? Scr_FindLowerStringId(tag) : 0;
    uint8_t bone = 254;
    // A tag whose text has no string id cannot name a bone of the model, so it fails here without
    // a search.
    if (!obj || !name || !DObj_FindBoneCached(obj, name, &bone))
        return false;
    return G_ComputedBoneLocalMatrix(entity, obj, bone, axis, origin);
}

bool G_EntityBoneLocalMatrix(gentity *entity, int bone, float (*axis)[3], float *origin)
{
    DObj *obj = Com_LookupServerDObj(G_EntityNumber(entity));
    // The index is used directly on the matrix array, so it is checked against this instance's
    // bone count.
    if (!obj || bone < 0 || bone >= obj->numBones)
        return false;
    return G_ComputedBoneLocalMatrix(entity, obj, bone, axis, origin);
}

bool G_EntityTagLocalOrigin(gentity *entity, const char *tag, float *origin)
{
    return G_EntityTagLocalMatrix(entity, tag, nullptr, origin);
}

bool G_GetEntityTagWorldMatrix(const char *tag, gentity *entity, float (*axis)[3], float *origin)
{
    Mat43 local;
    // Row 3 of a Mat43 is its origin, so the tag's axis and position land in one matrix. On
    // failure the caller's axis and origin are left as they were.
    if (!G_EntityTagLocalMatrix(entity, tag, local, local[3]))
        return false;
    Mat43 frame;
    Axis_FromAngles(entity->currentAngles, frame);
    Vec3_Copy(entity->currentOrigin, frame[3]);
    Mat43 world;
    // The tag's pose comes first and the entity's frame second. A tag at (10, 0, 0) on an entity
    // at (100, 0, 0) with a yaw of 90 ends up at (100, 10, 0).
    Mat43_Multiply(local, frame, world);
    for (int i = 0; i < 3; i++)
        Vec3_Copy(world[i], axis[i]);
    Vec3_Copy(world[3], origin);
    return true;
}
