// The player animation script ("mp/playeranim.script"): its records, the
// side's context the shared code is pointed at, and the animation tree the
// script's names are entered into. Used by the two game sides and the player
// move.
#pragma once

#include "player/pm_local.h"
#include "universal/com_memory.h"

#include <cstdint>

constexpr int MAX_PLAYER_ANIMATIONS = 512;
constexpr int MAX_ANIMSCRIPT_ITEMS_PER_SCRIPT = 128;
constexpr int MAX_ANIMSCRIPT_ITEMS = 2048;
constexpr int MAX_ANIMSCRIPT_COMMANDS = 8;
constexpr int MAX_ANIMSCRIPT_CONDITIONS = 10;
constexpr int MAX_ANIMSCRIPT_DEFINES = 16;
constexpr int ANIMSCRIPT_VALUE_NAME_SIZE = 64;
constexpr int ANIMSCRIPT_STRING_BUFFER_SIZE = 10000;
constexpr int ANIM_CLIENT_COUNT = 64;

enum AnimBodyPart
{
    ANIM_BP_UNUSED,
    ANIM_BP_LEGS,
    ANIM_BP_TORSO,
    ANIM_BP_BOTH,
};

enum AnimScriptConditionIndex
{
    ANIM_COND_PLAYERANIMTYPE,
    ANIM_COND_WEAPONCLASS,
    ANIM_COND_MOUNTED,
    ANIM_COND_MOVETYPE,
    ANIM_COND_UNDERHAND,
    ANIM_COND_CROUCHING,
    ANIM_COND_FIRING,
    ANIM_COND_WEAPON_POSITION,
    ANIM_COND_STRAFING_INDEX, // ANIM_COND_STRAFING
    ANIM_COND_PERK,
    ANIM_COND_COUNT
};
static_assert(ANIM_COND_STRAFING_INDEX == ANIM_COND_STRAFING, "the strafing condition keeps its number");

// PlayerAnimation::flags
constexpr uint32_t ANIMFL_BLEND = 0x1;
constexpr uint32_t ANIMFL_CLIMB_MOVES = 0x2;
constexpr uint32_t ANIMFL_TURRET = 0x4;
constexpr uint32_t ANIMFL_FIRE = 0x8;
constexpr uint32_t ANIMFL_STRAFE_LEFT = 0x10;
constexpr uint32_t ANIMFL_STRAFE_RIGHT = 0x20;
constexpr uint32_t ANIMFL_DEATH = 0x40;
constexpr uint32_t ANIMFL_LOOPING = 0x80;
constexpr uint32_t ANIMFL_KNIFE_MELEE = 0x100;
constexpr uint32_t ANIMFL_UNUSED = 0x200;

struct PlayerAnimation
{
    char name[64];
    int blendTime;   // ms; -1 the defaults
    float moveSpeed; // root-motion distance per second
    int duration;    // ms
    int nameHash;
    uint32_t flags;
    uint64_t moveTypes;
    int reloadAnim;
};

struct AnimScriptCondition
{
    int index;
    uint32_t value[2]; // low, high
};

struct SoundAliasList;

// Durations are kept whole here; they are cut only where a 16-bit field
// stores them.
struct AnimScriptCommand
{
    int16_t bodyPart[2];
    int16_t animIndex[2];
    int32_t duration[2];
    SoundAliasList *soundAlias;
};

struct AnimScriptItem
{
    int numConditions;
    AnimScriptCondition conditions[MAX_ANIMSCRIPT_CONDITIONS];
    int numCommands;
    AnimScriptCommand commands[MAX_ANIMSCRIPT_COMMANDS];
};

struct AnimScript
{
    int numItems;
    AnimScriptItem *items[MAX_ANIMSCRIPT_ITEMS_PER_SCRIPT];
};

constexpr int ANIM_CLIENT_ATTACH_COUNT = 6;
constexpr int ANIM_BONE_CONTROLLER_COUNT = 8;
constexpr int ANIM_CLIENT_NAME_SIZE = 64;

struct XAnimInstance;
struct XAnimTreeDef;
struct XModel;
struct DObj;
struct DObjModel;
struct EntityState;

struct AnimClientInfo
{
    uint64_t conditions[ANIM_COND_COUNT];
    AnimClientTurn turn; // the legs and torso frames with the legs-turn state
    int clientNum;
    char name[16];
    int team;
    int infoValid;
    char model[ANIM_CLIENT_NAME_SIZE];
    char attachModelNames[ANIM_CLIENT_ATTACH_COUNT][ANIM_CLIENT_NAME_SIZE];
    char attachTagNames[ANIM_CLIENT_ATTACH_COUNT][ANIM_CLIENT_NAME_SIZE];
    float moveYaw; // degrees: the movement direction's offset
    float lean;    // -1..1
    float playerAngles[3];
    int stanceChanged;
    int modelDirty;
    float boneControllers[ANIM_BONE_CONTROLLER_COUNT][3]; // smoothed; 7 is a translation
    XAnimInstance *animTree;
    int weapon;      // what the model instance was built for
    int weaponModel;
    int stanceTransitionTime; // ms
};

// What the script needs of the animation tree "multiplayer" being built; the
// animation system provides it. Tree index 0 is the root.
struct PlayerAnimTreeEntry
{
    bool isBlend;
    bool looping;
    float lengthSeconds; // frames / frame rate
    float distance;      // root-motion translation over the whole animation
};
struct PlayerAnimTreeBuilder
{
    void (*begin)();
    // The name's tree index is written to *treeIndex at once or when the tree
    // is finished.
    void (*addAnimation)(const char *name, int *treeIndex);
    bool (*finish)(HunkAllocator allocator); // false: no tree was built
    int (*animationCount)();
    void (*entry)(int treeIndex, PlayerAnimTreeEntry *out);
    XAnimTreeDef *(*builtTree)(); // none for a tree without definition
    // The nodes "torso", "legs" and "turning" (left 0 when the tree has none).
    void (*addLayerNode)(const char *name, int *treeIndex);
};

struct PlayerAnimContext
{
    PlayerAnimation animations[MAX_PLAYER_ANIMATIONS];
    int numAnimations;
    AnimScript moveTypeScripts[ANIM_MT_COUNT];
    AnimScript cannedScripts[ANIM_MT_COUNT];
    AnimScript stateChangeScripts;
    AnimScript eventScripts[ANIM_ET_COUNT];
    AnimScriptItem items[MAX_ANIMSCRIPT_ITEMS];
    int numItems;
    SoundAliasList *(*getSoundAlias)(const char *name);
    void (*playSound)(int clientNum, SoundAliasList *alias);
    int time;
    int snapshotTime;
    float frameTime; // s
    int isServer;
    XAnimTreeDef *animTree; // "multiplayer"; none with the stand-in tree
    uint16_t rootNode, torsoNode, legsNode, turningNode;
    XModel *(*getXModel)(const char *name);
    DObj *(*createModelInstance)(const DObjModel *models, int count, XAnimInstance *tree, int entnum, int local,
                                 AnimClientInfo *ci);
    // May add models after the body (at most maxModels in all); the new count.
    int (*modelInstanceHook)(DObjModel *models, int count, int maxModels, const EntityState *es,
                             const AnimClientInfo *ci);
    DObj *(*getModelInstance)(int entnum);
    void (*freeModelInstance)(int entnum);
    HunkAllocator allocTreeMemory;
    AnimClientInfo clientInfo[ANIM_CLIENT_COUNT];
};

// The shared code works on the context last set (each side sets its own
// before calling in); none means no script is loaded.
void BG_SetPlayerAnimContext(PlayerAnimContext *context);
PlayerAnimContext *BG_GetPlayerAnimContext();
// Null restores the stand-in tree, whose animations all last 500 ms and do
// not move.
void BG_SetPlayerAnimTreeBuilder(const PlayerAnimTreeBuilder *builder);

int BG_AnimStringHash(const char *text);
// Both passes of "mp/playeranim.script" into the side's context; every
// error is a drop error "<message>: (mp/playeranim.script, line <n>)".
void BG_InitPlayerAnimations();
// The same over text in memory (the file's name for the messages).
void BG_InitPlayerAnimationsFromText(const char *text);
int BG_AnimationIndexForName(const char *name); // -1 when none
AnimScriptItem *BG_FindMatchingAnimItem(AnimScript *script, int clientNum);
bool BG_AnimUsesCrouchMove(int animIndex);
bool BG_AnimUsesProneMove(int animIndex);
bool BG_AnimIsKnifeMelee(int animIndex);

// ---------------------------------------------------------------------------
// Playback (bg_animation.cpp): the entity's animation numbers and angles
// turned into its blended tree, swinging body angles and bone controllers.

// Controller tags: back_low, back_mid, back_up, neck, head, pelvis.
constexpr int ANIM_CONTROLLER_TAG_COUNT = 6;
extern const char *const g_playerControllerTags[ANIM_CONTROLLER_TAG_COUNT];

void BG_AdvancePlayerAnims(const EntityState *es, AnimClientInfo *ci, const float *legsPos, const float *torsoPos);
void BG_SetupPlayerModelObject(int local, bool rebuild, const EntityState *es, AnimClientInfo *ci,
                               uint32_t ignoreCollisionBits);
void BG_ApplyPlayerBoneControllers(const EntityState *es, AnimClientInfo *ci, int msec);
// Writes the controllers (none: identity) into the model instance for the
// tags' bones (index 254 and above: none) within the part mask.
void CG_ApplyBoneControllerAngles(const float (*controllers)[3], const uint8_t *tagBones, DObj *obj,
                                  const struct PartMask *partMask);
// Swings an angle toward its target: tolerance, clamp in degrees; speed per ms.
void BG_SwingAngle(int *swinging, float *angle, float target, float tolerance, float clamp, float speed);
