// Aim targets and the aim assist of the local player (see aim_assist.h).
#include "player/aim_assist.h"

#include "player/bg_weapons.h"
#include "universal/com_error.h"
#include "universal/com_string.h"
#include "universal/dvar.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
// Sizes the per-client arrays below. The functions index them with localClientNum unchecked, so 0
// is the one valid number.
constexpr int kLocalClients = 1;
constexpr int kPlayerEntityType = 1;
constexpr int kAimTargetFlag = 0x800;
constexpr int kTraceMask = 0x803003;
constexpr int kButtonMelee = 0x4;
constexpr int kButtonAds = 0x800;
// Two bits, tested together: either one set counts as mounted.
constexpr int kMountedFlags = 0x300;
constexpr int kWeaponStateMeleeSwing = 12;
// Equal to 1 - 1/2048. In the projection of AimAssist_UpdateFrame it scales x and y and is the
// depth that far points approach.
constexpr float kProjectionK = 0.99951171875f;

// New targets go into s_building, while AimAssist_UpdateFrame reads s_frame. A target therefore
// has no effect on the aim assist until it stands in the frame list.
AimTargetList s_building[kLocalClients];
AimTargetList s_frame[kLocalClients];
AimAssistState s_assist[kLocalClients];
GraphFloat s_inputGraphs[AIM_INPUT_GRAPH_COUNT];

const Dvar *aim_target_sentient_radius;

struct AimAssistDvars
{
    const Dvar *slowdownDebug, *slowdownWidth, *slowdownHeight;
    const Dvar *autoAimDebug, *autoAimWidth, *autoAimHeight;
    const Dvar *autoMeleeEnabled, *autoMeleeDebug, *autoMeleeLerp, *autoMeleeWidth, *autoMeleeHeight,
        *autoMeleeRange;
    const Dvar *lockOnDebug, *lockOnWidth, *lockOnHeight;
    const Dvar *meleeRange;
} s_dvars;

// A dvar that is not registered yet reads as 0, so a region or range built from it shrinks to
// nothing instead of crashing.
float DvarFloat(const Dvar *dvar)
{
    return dvar ? dvar->current.value : 0.0f;
}

bool DvarBool(const Dvar *dvar)
{
    return dvar && dvar->current.enabled;
}

// The first position whose key is greater than key: equal keys stay ahead.
template <typename Entry, typename Key>
int SortedInsertPosition(const Entry *entries, int count, float key, Key keyOf)
{
    // Binary search over ascending keys. For keys 1, 4, 4, 9 and key 4: mid 2 holds 4, so low
    // becomes 3; mid 3 holds 9, so high becomes 3; the result is 3, behind both equal entries.
    int low = 0, high = count;
    while (low < high)
    {
        const int mid = (low + high) / 2;
        if (keyOf(entries[mid]) > key)
            high = mid;
        else
            low = mid + 1;
    }
    return low;
}

// The sorted insert of both lists: a position at the end of a full list
// drops the new entry, otherwise a full list drops its last entry.
template <typename Entry, typename Key>
void SortedInsert(Entry *entries, int *count, const Entry &entry, float key, Key keyOf)
{
    const int at = SortedInsertPosition(entries, *count, key, keyOf);
    // The position can reach the list size only when the list is full and no entry has a greater
    // key.
    if (at >= AIM_TARGET_LIST_SIZE)
        return;
    // The count must drop before the move: it then shifts one entry less, and the last one is
    // overwritten instead of being pushed past the array's end.
    if (*count == AIM_TARGET_LIST_SIZE)
        *count = AIM_TARGET_LIST_SIZE - 1;
    memmove(&entries[at + 1], &entries[at], sizeof(Entry) * (*count - at));
    entries[at] = entry;
    ++*count;
}
} // namespace

// ---------------------------------------------------------------------------
// Aim targets

void AimTarget_RegisterDvars()
{
    aim_target_sentient_radius =
        Dvar_DeclareFloat("aim_target_sentient_radius", 10, 0, 128, DVAR_CHEAT,
                          "The radius used to calculate target bounds for a sentient(actor or player)");
}

AimTargetList *AimTarget_BuildingList(int localClientNum)
{
    return &s_building[localClientNum];
}

AimTargetList *AimTarget_FrameList(int localClientNum)
{
    return &s_frame[localClientNum];
}

// The two ways of failing differ: a model without the tag raises an ERR_DROP error, while an
// entity without a model just gives false, which callers have to handle.
bool AimTarget_GetTagPos(const AimClientGame *cg, const AimClientEntity *entity, const char *tag, float *out)
{
    const AimTagResult found = cg->tagPos(entity, tag, out);
    if (found == AIM_TAG_MISSING)
        Com_Error(ERR_DROP, "AimTarget_GetTagPos: Cannot find tag [%s] on entity\n", tag);
    return found == AIM_TAG_FOUND;
}

// Note the parameter order: maxs comes first and mins last. The bounds are relative to the
// entity's origin.
void AimTarget_GetTargetBounds(float *maxs, const AimClientGame *cg, const AimClientEntity *entity, float *mins)
{
    if (entity->eType == kPlayerEntityType)
    {
        const float r = DvarFloat(aim_target_sentient_radius);
        // Starts at the origin, so that if no tag position is written the player's box gets height
        // 0 rather than a stray value. The result of the tag lookup is not checked here for that
        // reason.
        float helmet[3] = {entity->origin[0], entity->origin[1], entity->origin[2]};
        AimTarget_GetTagPos(cg, entity, "j_helmet", helmet);
        mins[0] = -r;
        mins[1] = -r;
        mins[2] = 0;
        maxs[0] = r;
        maxs[1] = r;
        // The height follows the pose: an origin at z 100 and a helmet tag at z 160 give a box 60
        // high, and a lower stance gives a lower box.
        maxs[2] = helmet[2] - entity->origin[2];
        return;
    }
    cg->brushModelBounds(entity->brushModelHandle, mins, maxs);
}

// For a player this is the dvar's radius alone, without the height. For other entities it is the
// distance from the origin to the farthest corner of the bounds.
float AimTarget_GetTargetRadius(const AimClientGame *cg, const AimClientEntity *entity)
{
    if (entity->eType == kPlayerEntityType)
        return DvarFloat(aim_target_sentient_radius);
    float mins[3], maxs[3];
    AimTarget_GetTargetBounds(maxs, cg, entity, mins);
    float corner[3];
    // Takes the larger extent by magnitude on each axis. Mins (-10, -4, 0) and maxs (6, 8, 3) give
    // the corner (-10, 8, 3) and a radius of about 13.2.
    for (int i = 0; i < 3; ++i)
        corner[i] = std::fabs(mins[i]) > std::fabs(maxs[i]) ? mins[i] : maxs[i];
    return std::sqrt(Vec3_LengthSq(corner));
}

void AimTarget_GetTargetCenter(const AimClientGame *cg, const AimClientEntity *entity, float *out)
{
    float mins[3], maxs[3];
    AimTarget_GetTargetBounds(maxs, cg, entity, mins);
    for (int i = 0; i < 3; ++i)
        out[i] = entity->origin[i] + (mins[i] + maxs[i]) * 0.5f;
}

bool AimTarget_IsTargetValid(const AimClientGame *cg, const AimClientEntity *entity)
{
    if (entity->eType == kPlayerEntityType)
    {
        if (!cg->clientInfoValid(entity->clientNum))
            return false;
        // A localTeam of 0 turns the team test off, so players of any team then count as targets.
        if (cg->localTeam && cg->localTeam == cg->clientTeam(entity->clientNum))
            return false;
    }
    else if (!(entity->eFlags & kAimTargetFlag) || !entity->brushModel)
    {
        return false;
    }
    float toTarget[3];
    Vec3_Subtract(entity->origin, cg->predicted->origin, toTarget);
    // Rejects what lies wholly behind the player, with the radius as slack along the view
    // direction. At radius 10 a target 5 units behind gives 5 and passes; one 30 units behind
    // gives -20 and fails.
    return AimTarget_GetTargetRadius(cg, entity) + Vec3_Dot(cg->viewForward, toTarget) >= 0;
}

// With a tag the line is tested to that tag, without one to the centre of the bounds. Anything in
// the way hides a player; a brush model gets a second chance, because its own surface can stop the
// line.
bool AimTarget_IsTargetVisible(const AimClientGame *cg, const char *tag, const AimClientEntity *entity)
{
    float aim[3];
    // A player whose model instance is not there (yet) has no head to look
    // at: there is no line to test, and the aim assist could not place him.
    if (tag)
    {
        if (!AimTarget_GetTagPos(cg, entity, tag, aim))
            return false;
    }
    else
        AimTarget_GetTargetCenter(cg, entity, aim);
    TraceResult trace;
    int hit = AIM_NO_ENTITY;
    cg->trace(&trace, cg->viewOrigin, aim, cg->predicted->clientNum, kTraceMask, &hit);
    // A fraction of 1 means the line reached the aim point; a hit on the target itself counts as
    // seen too.
    if (trace.fraction != 1.0f && hit != entity->entityNum)
    {
        if (!entity->brushModel)
            return false;
        float point[3];
        // Rebuilds the point where the line stopped. With a fraction of 0.25 and an aim point 400
        // units away it lies 100 units from the eye. If that point is inside the target's brush
        // model, the target still counts as reached.
        for (int i = 0; i < 3; ++i)
            point[i] = cg->viewOrigin[i] + trace.fraction * (aim[i] - cg->viewOrigin[i]);
        if (!cg->pointInBrushModel(entity->brushModelHandle, entity->origin, entity->angles, point))
            return false;
    }
    // A clear trace is not enough: visibility along the line must also exceed a small threshold,
    // so a value of practically zero hides the target.
    return cg->sightVisibility(aim, cg->viewOrigin) > 0.0001f;
}

// Keeps the list ordered nearest first, so a full list gives up its farthest target.
void AimTarget_AddToList(const AimTarget *target, int localClientNum)
{
    AimTargetList &list = s_building[localClientNum];
    SortedInsert(list.targets, &list.count, *target, target->distSqr,
                 [](const AimTarget &entry) { return entry.distSqr; });
}

void AimTarget_CreateTarget(AimTarget *target, const AimClientGame *cg, int localClientNum,
                            const AimClientEntity *entity)
{
    target->entityNum = entity->entityNum;
    // Measured from the player's origin, not from the eye. The range tests of the aim assist later
    // compare against this same value.
    target->distSqr = Vec3_SquaredDistance(cg->predicted->origin, entity->origin);
    AimTarget_GetTargetBounds(target->maxs, cg, entity, target->mins);
    // Milliseconds to seconds. A target that moves 10 units between snapshots 50 ms apart gets a
    // velocity of 200 units per second.
    const float dt = static_cast<float>(cg->nextSnapshotTime - cg->snapshotTime) * 0.001f;
    // Snapshots with equal or reversed times would divide by zero or flip the velocity, so such a
    // target is taken as standing still.
    if (dt > 0)
    {
        float now[3], next[3];
        BG_EvaluateTrajectory(&entity->currentPos, cg->snapshotTime, now);
        BG_EvaluateTrajectory(&entity->nextPos, cg->nextSnapshotTime, next);
        for (int i = 0; i < 3; ++i)
            target->velocity[i] = (next[i] - now[i]) / dt;
    }
    else
    {
        target->velocity[0] = target->velocity[1] = target->velocity[2] = 0;
    }
    AimTarget_AddToList(target, localClientNum);
}

void AimTarget_ConsiderEntity(const AimClientGame *cg, const AimClientEntity *entity, int localClientNum)
{
    const PlayerState *ps = cg->predicted;
    if (ps->otherFlags & 0x2)
        return;
    // Targets are gathered for the normal, noclip-free and "ufo"-free move types only.
    if (!(ps->pm_type == 0 || ps->pm_type == 1 || ps->pm_type == 6))
        return;
    const char *tag = entity->eType == kPlayerEntityType ? "j_head" : nullptr;
    // The order matters for cost: the validity test rejects teammates and entities behind the
    // player before the trace of the visibility test is run.
    if (AimTarget_IsTargetValid(cg, entity) && AimTarget_IsTargetVisible(cg, tag, entity))
    {
        AimTarget target;
        AimTarget_CreateTarget(&target, cg, localClientNum, entity);
    }
}

// ---------------------------------------------------------------------------
// Aim assist

void AimAssist_RegisterDvars()
{
    // A pointer is kept in s_dvars for the dvars that the code below reads on every frame; the
    // others are declared by name alone.
    const uint16_t C = DVAR_CHEAT;
    Dvar_DeclareBool("aim_input_graph_enabled", true, C, "Use graph for adjusting view input");
    Dvar_DeclareBool("aim_input_graph_debug", false, C, "Debug the view input graphs");
    Dvar_DeclareInt("aim_input_graph_index", 3, 0, 3, C, "Which input graph to use");
    Dvar_DeclareFloat("aim_turnrate_pitch", 90, 0, 1080, C,
                      "The vertical turn rate for aim assist when firing from the hip");
    Dvar_DeclareFloat("aim_turnrate_pitch_ads", 55, 0, 1080, C,
                      "The turn rate up and down for aim assist when aiming down the sight");
    Dvar_DeclareFloat("aim_turnrate_yaw", 260, 0, 1080, C,
                      "The horizontal turn rate for aim assist when firing from the hip");
    Dvar_DeclareFloat("aim_turnrate_yaw_ads", 90, 0, 1080, C,
                      "The horizontal turn rate for aim assist when aiming down the sight");
    Dvar_DeclareBool("aim_accel_turnrate_enabled", true, C, "Enable/disable acceleration of the turnrates");
    Dvar_DeclareBool("aim_accel_turnrate_debug", false, C, "Turn on debugging info for the acceleration");
    Dvar_DeclareFloat("aim_accel_turnrate_lerp", 1200, 0, 4000, C, "The acceleration of the turnrates");
    Dvar_DeclareBool("aim_slowdown_enabled", true, C, "Slowdown the turn rate when the cross hair passes over a target");
    s_dvars.slowdownDebug = Dvar_DeclareBool("aim_slowdown_debug", false, C, "Turn on debugging info for aim slowdown");
    s_dvars.slowdownWidth =
        Dvar_DeclareFloat("aim_slowdown_region_width", 90, 0, 640, C, "The screen width of the aim slowdown region");
    s_dvars.slowdownHeight = Dvar_DeclareFloat("aim_slowdown_region_height", 90, 0, 480, C,
                                               "The screen height of the aim assist slowdown region");
    Dvar_DeclareFloat("aim_slowdown_pitch_scale", 0.4f, 0, 1, C, "The vertical aim assist slowdown ratio from the hip");
    Dvar_DeclareFloat("aim_slowdown_pitch_scale_ads", 0.5f, 0, 1, C,
                      "The vertical aim assist slowdown ratio when aiming down the sight");
    Dvar_DeclareFloat("aim_slowdown_yaw_scale", 0.4f, 0, 1, C, "The horizontal aim assist slowdown ratio from the hip");
    Dvar_DeclareFloat("aim_slowdown_yaw_scale_ads", 0.5f, 0, 1, C,
                      "The horizontal aim assist slowdown ratio when aiming down the sight");
    Dvar_DeclareBool("aim_autoaim_enabled", false, C, "Turn on auto aim");
    s_dvars.autoAimDebug = Dvar_DeclareBool("aim_autoaim_debug", false, C, "Turn on auto aim debugging");
    Dvar_DeclareFloat("aim_autoaim_lerp", 40, 0, 100, C,
                      "The rate in degrees per second that the auto aim will converge to its target");
    s_dvars.autoAimWidth = Dvar_DeclareFloat("aim_autoaim_region_width", 160, 0, 640, C,
                                             "The width of the auto aim region in virtual screen coordinates (0 - 640)");
    s_dvars.autoAimHeight = Dvar_DeclareFloat(
        "aim_autoaim_region_height", 120, 0, 480, C,
        "The height of the auto aim region in virtual screen coordinates (0 - 480)");
    s_dvars.autoMeleeEnabled = Dvar_DeclareBool("aim_automelee_enabled", true, C, "Turn on auto melee");
    s_dvars.autoMeleeDebug = Dvar_DeclareBool("aim_automelee_debug", false, C, "Turn on auto melee debugging");
    s_dvars.autoMeleeLerp = Dvar_DeclareFloat(
        "aim_automelee_lerp", 40, 0, 100, C,
        "The rate in degrees per second that the auto melee will converge to its target");
    s_dvars.autoMeleeWidth = Dvar_DeclareFloat(
        "aim_automelee_region_width", 320, 0, 640, C,
        "The width of the auto melee region in virtual screen coordinates (0 - 640)");
    s_dvars.autoMeleeHeight = Dvar_DeclareFloat(
        "aim_automelee_region_height", 240, 0, 480, C,
        "The height of the auto melee region in virtual screen coordinates (0 - 480)");
    s_dvars.autoMeleeRange = Dvar_DeclareFloat("aim_automelee_range", 128, 0, 255, C, "The range of the auto melee");
    Dvar_DeclareBool("aim_lockon_enabled", true, C, "Aim lock on helps the player to stay on target");
    s_dvars.lockOnDebug = Dvar_DeclareBool("aim_lockon_debug", false, C, "Turn on debugging info for aim lock on");
    Dvar_DeclareFloat("aim_lockon_deflection", 0.05f, 0, 1, C,
                      "The amount of stick deflection for the lockon to activate");
    Dvar_DeclareFloat("aim_lockon_strength", 0.6f, 0, 1, C, "The amount of aim assistance given by the target lock on");
    s_dvars.lockOnWidth = Dvar_DeclareFloat("aim_lockon_region_width", 90, 0, 640, C,
                                            "The width of the auto aim region in virtual screen coordinates(0-640)");
    s_dvars.lockOnHeight = Dvar_DeclareFloat("aim_lockon_region_height", 90, 0, 480, C,
                                             "The height of the auto aim region in virtual screen coordinates(0-480)");
    Dvar_DeclareBool("aim_scale_view_axis", true, C,
                     "Scale the influence of each input axis so that the major axis has more influence on the control");
    // May give null when that dvar is not registered yet; AimAssist_UpdateMeleeCharge then looks
    // it up again.
    s_dvars.meleeRange = Dvar_LookupByName("player_meleeRange");
}

AimAssistState *AimAssist_State(int localClientNum)
{
    return &s_assist[localClientNum];
}

const GraphFloat *AimAssist_InputGraph(int index)
{
    return &s_inputGraphs[index];
}

// Resets the client's state, then registers the dvars and loads the input graphs
// "aim_assist/view_input_0.graph" and onwards. The graphs are shared by all local clients.
// AimAssist_Enable is still needed afterwards to switch the assist on.
void AimAssist_Setup(int localClientNum)
{
    s_assist[localClientNum] = AimAssistState{};
    AimAssist_RegisterDvars();
    for (int n = 0; n < AIM_INPUT_GRAPH_COUNT; ++n)
    {
        char name[64];
        snprintf(name, sizeof(name), "aim_assist/view_input_%d.graph", n);
        GraphFloat_Load(&s_inputGraphs[n], name, 1.0f);
    }
}

void AimAssist_Enable(int localClientNum, const AimClientGame *cg)
{
    AimAssistState &state = s_assist[localClientNum];
    state = AimAssistState{};
    state.zoomScale = 1.0f;
    // The screen size is taken here and AimAssist_UpdateFrame does not refresh it, so a change of
    // size needs another call. Both values must be nonzero, as AimAssist_CalcRegions divides by
    // them.
    state.screenWidth = cg->screenSize[0];
    state.screenHeight = cg->screenSize[1];
    state.enabled = true;
    state.meleeTarget = AIM_NO_ENTITY;
}

// Turns region sizes in virtual screen units into half extents on the -1 to 1 screen around the
// crosshair. A width of 90 with a placement scale of 2 on a 1280 wide screen gives 0.140625, which
// is 90 pixels to each side.
static void AimAssist_CalcRegions(const AimClientGame *cg, AimAssistState *state)
{
    const float sx = cg->placementScale[0] / state->screenWidth;
    const float sy = cg->placementScale[1] / state->screenHeight;
    state->slowdownRegion[0] = DvarFloat(s_dvars.slowdownWidth) * sx;
    state->slowdownRegion[1] = DvarFloat(s_dvars.slowdownHeight) * sy;
    // The auto aim and auto melee regions grow with the zoom, as the targets do on screen; the
    // slowdown and lock-on regions keep their size.
    state->autoAimRegion[0] = DvarFloat(s_dvars.autoAimWidth) * sx * state->zoomScale;
    state->autoAimRegion[1] = DvarFloat(s_dvars.autoAimHeight) * sy * state->zoomScale;
    state->autoMeleeRegion[0] = DvarFloat(s_dvars.autoMeleeWidth) * sx * state->zoomScale;
    state->autoMeleeRegion[1] = DvarFloat(s_dvars.autoMeleeHeight) * sy * state->zoomScale;
    state->lockOnRegion[0] = DvarFloat(s_dvars.lockOnWidth) * sx;
    state->lockOnRegion[1] = DvarFloat(s_dvars.lockOnHeight) * sy;
}

// The projected screen box of a target's world box; false when it is off screen.
static bool AimAssist_ProjectBox(const AimAssistState &state, const AimClientEntity *entity, const AimTarget &target,
                                 float *screenMins, float *screenMaxs)
{
    Mat33 axis;
    Axis_FromAngles(entity->angles, axis);
    // Starts inside out, so a box with no usable corner still has maxs below mins at the end and
    // is refused.
    float mins[3] = {131072, 131072, 131072};
    float maxs[3] = {-131072, -131072, -131072};
    for (int corner = 0; corner < 8; ++corner)
    {
        // The bits of corner choose max or min for x, y and z: corner 5 (binary 101) takes max x,
        // min y and max z.
        const float local[3] = {(corner & 1) ? target.maxs[0] : target.mins[0],
                                (corner & 2) ? target.maxs[1] : target.mins[1],
                                (corner & 4) ? target.maxs[2] : target.mins[2]};
        float world[3];
        for (int i = 0; i < 3; ++i)
            world[i] = entity->origin[i] + local[0] * axis[0][i] + local[1] * axis[1][i] + local[2] * axis[2][i];
        const float p[4] = {world[0], world[1], world[2], 1.0f};
        float row[4];
        for (int r = 0; r < 4; ++r)
            row[r] = state.viewProjection[r][0] * p[0] + state.viewProjection[r][1] * p[1] +
                     state.viewProjection[r][2] * p[2] + state.viewProjection[r][3] * p[3];
        // A corner at or behind the eye plane has no valid projection: dividing by a negative w
        // would mirror it across the screen. The box is formed from the corners that remain.
        if (row[3] <= 0)
            continue;
        // y is negated so that it grows downwards, as pixel rows do.
        const float projected[3] = {row[0] / row[3], -row[1] / row[3], row[2] / row[3]};
        for (int i = 0; i < 3; ++i)
        {
            if (projected[i] < mins[i])
                mins[i] = projected[i];
            if (projected[i] > maxs[i])
                maxs[i] = projected[i];
        }
    }
    for (int i = 0; i < 3; ++i)
    {
        // Written as a negated "greater" so that a NaN is refused too. A box without extent on any
        // one axis, depth included, is dropped as well.
        if (!(maxs[i] > mins[i]))
            return false;
    }
    // Depth runs from 0, not from -1 as x and y do, hence the different limit for maxs[2].
    if (mins[0] > 1 || mins[1] > 1 || mins[2] > 1 || maxs[0] < -1 || maxs[1] < -1 || maxs[2] < 0)
        return false;
    for (int i = 0; i < 2; ++i)
    {
        // Clamped to the screen, so a box from -1.4 to -0.6 becomes -1 to -0.6. The crosshair
        // distance is later taken from this visible part.
        screenMins[i] = mins[i] < -1 ? -1 : mins[i];
        screenMaxs[i] = maxs[i] > 1 ? 1 : maxs[i];
    }
    return true;
}

void AimAssist_UpdateFrame(const AimClientGame *cg, const float *viewOrigin, const float *viewAngles,
                           int localClientNum, float tanHalfFovX, float tanHalfFovY)
{
    AimAssistState &state = s_assist[localClientNum];
    if (!state.enabled)
        return;
    // The view and its matrices must be set before the target loop, because AimAssist_ProjectBox
    // reads them from the state.
    Vec3_Copy(viewOrigin, state.viewOrigin);
    Vec3_Copy(viewAngles, state.viewAngles);
    Axis_FromAngles(viewAngles, state.viewAxis);
    // Compares the field of view in cg with the one in use; 0.017453292 turns degrees into
    // radians. At fov 80 the product tan(40) * 0.75 is about 0.629: a tanHalfFovY of 0.629 gives
    // scale 1, and half of that gives 2.
    state.zoomScale = std::tan(cg->fov * 0.017453292f * 0.5f) * 0.75f / tanHalfFovY;

    // Laid out for row vectors: w becomes the view depth z, and depth becomes K - K / z. That is 0
    // at a distance of 1 unit and nears K far away, so there is no far limit.
    Mat44 projection = {};
    projection[0][0] = kProjectionK / tanHalfFovX;
    projection[1][1] = kProjectionK / tanHalfFovY;
    projection[2][2] = kProjectionK;
    projection[2][3] = 1.0f;
    projection[3][2] = -kProjectionK;
    Mat44 view, viewProjection;
    Mat44_ViewFromOriginAxis(state.viewOrigin, state.viewAxis, view);
    Mat44_Multiply(view, projection, viewProjection);
    // The transposed copy serves the row products in AimAssist_ProjectBox, while the inverse is
    // taken from the matrix before transposing. The two stored matrices therefore differ in
    // layout.
    Mat44_Transpose(viewProjection, state.viewProjection);
    Mat44_Invert(viewProjection, state.inverseViewProjection);

    // The screen list is rebuilt from nothing each frame, so pointers into it must not be kept
    // from one frame to the next.
    state.screenTargetCount = 0;
    const AimTargetList &list = s_frame[localClientNum];
    for (int i = 0; i < list.count; ++i)
    {
        const AimTarget &target = list.targets[i];
        // A listed target may no longer be present in this frame; it is then left out instead of
        // being placed by stale data.
        const AimClientEntity *entity = cg->entityThisFrame(target.entityNum);
        if (!entity)
            continue;
        AimScreenTarget screen = {};
        if (!AimAssist_ProjectBox(state, entity, target, screen.screenMins, screen.screenMaxs))
            continue;
        if (entity->eType == kPlayerEntityType)
        {
            // Players are aimed at by the "j_spine4" tag, although their visibility was tested at
            // "j_head". A player without a model has no aim point and is skipped.
            const AimTagResult found = cg->tagPos(entity, "j_spine4", screen.aimPoint);
            if (found == AIM_TAG_NO_MODEL)
                continue;
            if (found == AIM_TAG_MISSING)
                Com_Error(ERR_DROP, "AimTarget_GetTagPos: Cannot find tag [%s] on entity\n", "j_spine4");
        }
        else
        {
            for (int k = 0; k < 3; ++k)
                screen.aimPoint[k] = entity->origin[k] + (target.mins[k] + target.maxs[k]) * 0.5f;
        }
        screen.entityNum = target.entityNum;
        Vec3_Copy(target.velocity, screen.velocity);
        screen.distSqr = target.distSqr;
        // The crosshair is at (0, 0), so the centre's squared length is its distance. A box from
        // 0.1 to 0.3 in x and -0.1 to 0.1 in y has its centre at (0.2, 0), which gives 0.04.
        const float cx = (screen.screenMins[0] + screen.screenMaxs[0]) * 0.5f;
        const float cy = (screen.screenMins[1] + screen.screenMaxs[1]) * 0.5f;
        screen.crosshairDistSqr = cx * cx + cy * cy;
        SortedInsert(state.screenTargets, &state.screenTargetCount, screen, screen.crosshairDistSqr,
                     [](const AimScreenTarget &entry) { return entry.crosshairDistSqr; });
    }
}

// Returns the first match, and since the list is sorted by crosshair distance, that is the match
// closest to the crosshair, not the nearest in the world. Null when nothing fits.
static const AimScreenTarget *AimAssist_FindTargetInRegion(const AimAssistState &state, float range, float halfWidth,
                                                           float halfHeight)
{
    for (int i = 0; i < state.screenTargetCount; ++i)
    {
        const AimScreenTarget &t = state.screenTargets[i];
        if (t.distSqr > range * range)
            continue;
        // Overlap is enough; the centre need not be inside. With a half width of 0.14 a box from
        // 0.1 to 0.3 still counts.
        if (t.screenMins[0] <= halfWidth && t.screenMaxs[0] >= -halfWidth && t.screenMins[1] <= halfHeight &&
            t.screenMaxs[1] >= -halfHeight)
            return &t;
    }
    return nullptr;
}

// keepSearched decides whether the swing's one search stays used up: true after losing a locked
// target, false once the swing is over, so that the next swing searches again.
static void AimAssist_ClearMeleeTarget(AimAssistState *state, bool keepSearched)
{
    const bool searched = keepSearched && state->meleeSearched;
    state->meleeTarget = AIM_NO_ENTITY;
    state->meleeLocked = false;
    state->meleeSearched = searched;
    state->meleePitch = state->meleeTargetPitch = state->meleeYaw = state->meleeTargetYaw = 0;
}

// The weapon index the player is using, with 0 for none. The turret callback is optional, and a
// mounted player without it counts as unarmed.
static int AimAssist_ActiveWeapon(const AimClientGame *cg, const PlayerState *ps)
{
    if (ps->eFlags & kMountedFlags)
        return cg->turretWeapon ? cg->turretWeapon(ps) : 0;
    return (ps->weapFlags & 0x2) ? ps->offHandIndex : ps->weapon;
}

// During a melee swing, turns the view towards one target. The target is searched for once per
// swing and then followed by entity number; leaving the swing state clears everything for the next
// one.
static void AimAssist_UpdateAutoMelee(const AimClientGame *cg, AimAssistState *state, const AimInput *input,
                                      AimOutput *output)
{
    const PlayerState *ps = input->ps;
    const int weapon = AimAssist_ActiveWeapon(cg, ps);
    if (!DvarBool(s_dvars.autoMeleeEnabled) || ps->weaponstate != kWeaponStateMeleeSwing || !weapon)
    {
        AimAssist_ClearMeleeTarget(state, false);
        return;
    }
    const float range = DvarFloat(s_dvars.autoMeleeRange);
    if (!state->meleeSearched)
    {
        if (const AimScreenTarget *target =
                AimAssist_FindTargetInRegion(*state, range, state->autoMeleeRegion[0], state->autoMeleeRegion[1]))
        {
            AimAssist_ClearMeleeTarget(state, false);
            // The easing starts from the current view, so the first step does not jump.
            state->meleePitch = state->viewAngles[0];
            state->meleeYaw = state->viewAngles[1];
            state->meleeTarget = target->entityNum;
            state->meleeLocked = true;
        }
        // Set even when no target was found, so one that walks into the region in mid-swing is not
        // picked up. It must follow the clear above, which resets the flag.
        state->meleeSearched = true;
    }
    if (!state->meleeLocked)
        return;
    const AimScreenTarget *locked = nullptr;
    // The screen list is rebuilt and sorted anew each frame, so the target has to be found again
    // by its entity number.
    for (int i = 0; i < state->screenTargetCount && !locked; ++i)
    {
        if (state->screenTargets[i].entityNum == state->meleeTarget)
            locked = &state->screenTargets[i];
    }
    if (!locked)
    {
        // A target that has left the screen list ends the lock, but the search stays marked as
        // done: the view does not swing over to somebody else.
        AimAssist_ClearMeleeTarget(state, true);
        return;
    }
    float toTarget[3], angles[3];
    Vec3_Subtract(locked->aimPoint, state->viewOrigin, toTarget);
    Vec3_ToAngles(toTarget, angles);
    state->meleeTargetPitch = angles[0];
    state->meleeTargetYaw = angles[1];

    const float lerp = DvarFloat(s_dvars.autoMeleeLerp);
    const float pitch = Angle_EaseToward(state->meleeTargetPitch, state->meleePitch, lerp, input->deltaTime);
    const float yaw = Angle_EaseToward(state->meleeTargetYaw, state->meleeYaw, lerp, input->deltaTime);
    // Only this frame's step is added, on top of the player's own input, so the player can still
    // turn against the pull.
    output->pitch += Angle_Delta180(pitch, state->meleePitch);
    output->yaw += Angle_Delta180(yaw, state->meleeYaw);
    // The next step continues from the eased angles, not from the view angles, which also contain
    // the player's input.
    state->meleePitch = pitch;
    state->meleeYaw = yaw;
}

// Reports the direction and distance of a target that is within auto melee range but beyond melee
// range. It does its own search, so it works without the swing state or the lock of the auto
// melee.
static void AimAssist_UpdateMeleeCharge(AimAssistState *state, const AimInput *input, AimOutput *output)
{
    if (!(input->buttons & kButtonMelee) || (input->ps->pm_flags & 0x1))
        return;
    const AimScreenTarget *target = AimAssist_FindTargetInRegion(*state, DvarFloat(s_dvars.autoMeleeRange),
                                                                 state->autoMeleeRegion[0], state->autoMeleeRegion[1]);
    if (!target)
        return;
    if (!s_dvars.meleeRange)
        s_dvars.meleeRange = Dvar_LookupByName("player_meleeRange");
    const float meleeRange = DvarFloat(s_dvars.meleeRange);
    // Near enough to hit without a charge. With a melee range of 64 and an auto melee range of
    // 128, a target at 50 gives nothing and one at 100 gives a distance of 100.
    if (target->distSqr < meleeRange * meleeRange)
        return;
    float toTarget[3];
    Vec3_Subtract(target->aimPoint, state->viewOrigin, toTarget);
    // Dropping the height leaves a purely horizontal direction; the charge has a yaw but no pitch.
    toTarget[2] = 0;
    output->meleeChargeYaw = Vec3_YawDegrees(toTarget);
    // The fraction is cut off. The value fits a byte because the search above limits it to
    // aim_automelee_range, whose maximum is 255.
    output->meleeChargeDist = static_cast<uint8_t>(static_cast<int>(std::sqrt(target->distSqr)));
}

void AimAssist_ApplyToViewInput(const AimClientGame *cg, const AimInput *input, AimOutput *output)
{
    // Filled in before the enabled test, so a disabled assist passes the input through unchanged
    // and reports no charge.
    output->pitch = input->pitch;
    output->yaw = input->yaw;
    output->meleeChargeYaw = 0;
    output->meleeChargeDist = 0;
    AimAssistState &state = s_assist[input->localClientNum];
    if (!state.enabled)
        return;
    // Has to run before the two melee steps, which search with the regions set here.
    AimAssist_CalcRegions(cg, &state);
    state.adsFraction = input->ps->fWeaponPosFrac;
    // A mounted player who holds this button counts as fully aimed, whatever the weapon position
    // says.
    if ((input->ps->eFlags & kMountedFlags) && (input->buttons & kButtonAds))
        state.adsFraction = 1.0f;
    AimAssist_UpdateAutoMelee(cg, &state, input, output);
    AimAssist_UpdateMeleeCharge(&state, input, output);
}

// ---------------------------------------------------------------------------
// Debug drawing

// Whether a target at distSqr lies within range; a range that is not a number
// (a weapon file may give one) holds nothing.
static bool AimAssist_WithinRange(float distSqr, float range)
{
    // A comparison with NaN is false, so the test must keep this form: asking for "not greater"
    // instead would let every target in.
    return distSqr <= range * range;
}

static void AimAssist_DrawTargets(const AimClientGame *cg, const AimAssistState &state)
{
    static const float red[4] = {1, 0, 0, 0.25f};
    const int weapon = AimAssist_ActiveWeapon(cg, cg->predicted);
    if (!weapon)
        return;
    const WeaponDef *def = BG_GetWeaponDef(weapon);
    // Blends from the hip range to the aimed range: 800 and 1600 with a fraction of 0.25 give
    // 1000.
    const float r = def->aimAssistRange + (def->aimAssistRangeAds - def->aimAssistRange) * state.adsFraction;
    const float meleeRange = DvarFloat(s_dvars.autoMeleeRange);
    const float W = state.screenWidth, H = state.screenHeight;
    for (int i = 0; i < state.screenTargetCount; ++i)
    {
        const AimScreenTarget &t = state.screenTargets[i];
        // The filters add up: with several debug switches on, a target must be within the range of
        // each to be drawn.
        if (DvarBool(s_dvars.autoAimDebug) && !AimAssist_WithinRange(t.distSqr, def->autoAimRange))
            continue;
        if (DvarBool(s_dvars.autoMeleeDebug) && !AimAssist_WithinRange(t.distSqr, meleeRange))
            continue;
        if ((DvarBool(s_dvars.slowdownDebug) || DvarBool(s_dvars.lockOnDebug)) && !AimAssist_WithinRange(t.distSqr, r))
            continue;
        // From the -1 to 1 screen to pixels: -0.5 on a 1280 wide screen becomes 320.
        const float x0 = (t.screenMins[0] + 1) * W / 2, y0 = (t.screenMins[1] + 1) * H / 2;
        const float x1 = (t.screenMaxs[0] + 1) * W / 2, y1 = (t.screenMaxs[1] + 1) * H / 2;
        cg->drawRect(x0, y0, x1 - x0, y1 - y0, red);
        // All five texts must stay intact until the loop below has drawn them.
        const char *lines[5] = {va("Pri: %i", i), va("Ent: %i", t.entityNum), va("Dist: %.2f", std::sqrt(t.distSqr)),
                                va("Speed: %.2f", std::sqrt(Vec3_LengthSq(t.velocity))),
                                va("XHairDist: %.4f", std::sqrt(t.crosshairDistSqr))};
        // The lines stack upwards from the top edge of the box, 10 pixels apart.
        for (int line = 0; line < 5; ++line)
            cg->drawText(x0, y0 - 10.0f * line, 1.0f, red, lines[line]);
    }
}

void AimAssist_DrawDebugInfo(const AimClientGame *cg, int localClientNum)
{
    static const float green[4] = {0, 1, 0, 0.25f};
    const AimAssistState &state = s_assist[localClientNum];
    if (!state.enabled)
        return;
    const float W = state.screenWidth, H = state.screenHeight;
    // Built on each call because the dvar pointers are null until registration; a static table
    // could keep those nulls.
    const struct
    {
        const Dvar *debug;
        const float *region;
    } switches[] = {{s_dvars.slowdownDebug, state.slowdownRegion},
                    {s_dvars.autoAimDebug, state.autoAimRegion},
                    {s_dvars.autoMeleeDebug, state.autoMeleeRegion},
                    {s_dvars.lockOnDebug, state.lockOnRegion}};
    for (const auto &s : switches)
    {
        if (!DvarBool(s.debug))
            continue;
        // Runs once for each switch that is on, so two active switches draw the targets twice.
        AimAssist_DrawTargets(cg, state);
        const float a = s.region[0], b = s.region[1];
        // The regions are half extents on a screen 2 units wide, so W * a is the full width in
        // pixels. With W 1280 and a 0.140625 the rectangle is 180 wide and starts at 550, centred
        // on the crosshair.
        cg->drawRect((W - W * a) / 2, (H - H * b) / 2, W * a, H * b, green);
    }
}
