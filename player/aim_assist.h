// Aim help of the local player on the client: the aim targets gathered while
// the client game adds a frame's entities (players and marked brush models,
// sorted by distance), their projection onto the screen (sorted by distance
// from the crosshair), the auto melee that turns the view toward a target
// during the first phase of a melee swing, the melee charge target and the
// debug drawing of the regions. Everything it reads of the client game comes
// through AimClientGame, which the client game fills in.
#pragma once

#include "collision/cm_public.h"
#include "player/bg_public.h"
#include "universal/com_graph.h"
#include "universal/com_math.h"
#include "universal/net_fields.h"

constexpr int AIM_TARGET_LIST_SIZE = 64;
constexpr int AIM_INPUT_GRAPH_COUNT = 4;
constexpr int AIM_NO_ENTITY = 1023;

// A client entity as the aim code sees it.
struct AimClientEntity
{
    int entityNum;
    int eType;   // 1 = player
    int eFlags;  // 0x800 marks a non-player entity as an aim target
    int clientNum;
    bool brushModel; // its collision is a brush model (solid 0xffffff)
    int brushModelHandle;
    float origin[3]; // lerped
    float angles[3];
    Trajectory currentPos; // the current snapshot's state
    Trajectory nextPos;    // the next snapshot's state
};

// Tag lookup answers.
enum AimTagResult
{
    AIM_TAG_FOUND,
    AIM_TAG_NO_MODEL, // the entity has no model instance
    AIM_TAG_MISSING,  // the model lacks the tag
};

// What the aim code reads of the client game.
struct AimClientGame
{
    const PlayerState *predicted; // the predicted player state
    float viewOrigin[3];
    float viewForward[3];
    int snapshotTime;     // the current snapshot's server time
    int nextSnapshotTime; // the next one's
    int localTeam;        // the local player's team
    float placementScale[2]; // virtual 640 x 480 to real pixels (ScreenPlacement)
    float screenSize[2];     // real pixels

    // Client-info records of players: in use, second validity byte, team.
    bool (*clientInfoValid)(int clientNum);
    int (*clientTeam)(int clientNum);
    // The entity's record when it is valid this frame, else null.
    const AimClientEntity *(*entityThisFrame)(int entityNum);
    AimTagResult (*tagPos)(const AimClientEntity *entity, const char *tag, float *out);
    // The client trace (world and entities) and the hit entity number (1022
    // the world, 1023 none).
    void (*trace)(TraceResult *result, const float *start, const float *end, int skipEntity, int contentsMask,
                  int *hitEntity);
    void (*brushModelBounds)(int handle, float *mins, float *maxs);
    // Whether a world point lies inside the brush model placed at origin and angles.
    bool (*pointInBrushModel)(int handle, const float *origin, const float *angles, const float *point);
    // Visibility (0..1) along a line through sight-blocking effects.
    float (*sightVisibility)(const float *start, const float *end);
    // The weapon of the turret the player is mounted on.
    int (*turretWeapon)(const PlayerState *ps);
    // Debug drawing in real pixels, and the field of view dvar.
    void (*drawRect)(float x, float y, float w, float h, const float *colour);
    void (*drawText)(float x, float y, float scale, const float *colour, const char *text);
    float fov; // "cg_fov"
};

// ---------------------------------------------------------------------------
// Aim targets

struct AimTarget
{
    int entityNum;
    float distSqr;
    float mins[3];
    float maxs[3];
    float velocity[3];
};

struct AimTargetList
{
    AimTarget targets[AIM_TARGET_LIST_SIZE];
    int count;
};

void AimTarget_RegisterDvars();
// The list the client game builds during its frame and the one the aim
// assist reads (copied by the client game once the scene is complete).
AimTargetList *AimTarget_BuildingList(int localClientNum);
AimTargetList *AimTarget_FrameList(int localClientNum);
void AimTarget_ConsiderEntity(const AimClientGame *cg, const AimClientEntity *entity, int localClientNum);
// False, with out untouched, when the entity has no model instance.
bool AimTarget_GetTagPos(const AimClientGame *cg, const AimClientEntity *entity, const char *tag, float *out);
void AimTarget_GetTargetBounds(float *maxs, const AimClientGame *cg, const AimClientEntity *entity, float *mins);
float AimTarget_GetTargetRadius(const AimClientGame *cg, const AimClientEntity *entity);
void AimTarget_GetTargetCenter(const AimClientGame *cg, const AimClientEntity *entity, float *out);
bool AimTarget_IsTargetValid(const AimClientGame *cg, const AimClientEntity *entity);
bool AimTarget_IsTargetVisible(const AimClientGame *cg, const char *tag, const AimClientEntity *entity);
void AimTarget_CreateTarget(AimTarget *target, const AimClientGame *cg, int localClientNum,
                            const AimClientEntity *entity);
void AimTarget_AddToList(const AimTarget *target, int localClientNum);

// ---------------------------------------------------------------------------
// Aim assist

struct AimScreenTarget
{
    int entityNum;
    float screenMins[2];
    float screenMaxs[2];
    float aimPoint[3];
    float velocity[3];
    float distSqr;
    float crosshairDistSqr;
};

struct AimAssistState
{
    bool enabled;
    float slowdownRegion[2]; // half extents in projected units
    float autoAimRegion[2];
    float autoMeleeRegion[2];
    float lockOnRegion[2];
    float viewOrigin[3];
    float viewAngles[3];
    Mat33 viewAxis;
    float zoomScale;
    float adsFraction;
    float screenWidth;
    float screenHeight;
    Mat44 viewProjection; // transposed
    Mat44 inverseViewProjection;
    AimScreenTarget screenTargets[AIM_TARGET_LIST_SIZE];
    int screenTargetCount;
    int meleeTarget;
    bool meleeLocked;
    bool meleeSearched;
    float meleePitch;
    float meleeTargetPitch;
    float meleeYaw;
    float meleeTargetYaw;
};

struct AimInput
{
    float deltaTime;
    float pitch;
    float unused0[2];
    float yaw;
    float unused1[4];
    int buttons; // 0x4 melee, 0x800 aim down the sight
    int localClientNum;
    const PlayerState *ps;
};

struct AimOutput
{
    float pitch;
    float yaw;
    float meleeChargeYaw;
    uint8_t meleeChargeDist;
};

void AimAssist_RegisterDvars();
void AimAssist_Setup(int localClientNum);
AimAssistState *AimAssist_State(int localClientNum);
// What the client game does at its first snapshot: a cleared, enabled state.
void AimAssist_Enable(int localClientNum, const AimClientGame *cg);
const GraphFloat *AimAssist_InputGraph(int index);
void AimAssist_UpdateFrame(const AimClientGame *cg, const float *viewOrigin, const float *viewAngles,
                           int localClientNum, float tanHalfFovX, float tanHalfFovY);
void AimAssist_ApplyToViewInput(const AimClientGame *cg, const AimInput *input, AimOutput *output);
void AimAssist_DrawDebugInfo(const AimClientGame *cg, int localClientNum);
