// Mantling: climbing onto a marked ledge, or over a marked low wall, from a
// standing start. The step's check probes the surface in front of the player
// and the ledge above it; jump then starts the climb, which moves the player
// along the root motion of an "up" animation chosen by the ledge height and,
// for a wall, an "over" animation. Client and server both follow the same
// motion, so the climb predicts exactly.
#include "player/pm_local.h"
#include "animation/xanim.h"
#include "database/db_registry.h"
#include "database/fs.h"
#include "universal/com_error.h"
#include "universal/com_print.h"
#include "universal/surfaceflags.h"

#include <climits>

namespace
{

constexpr int MANTLE_ANIM_COUNT = 11;

const char *const s_mantleAnimNames[MANTLE_ANIM_COUNT] = {
    "mp_mantle_root",      "mp_mantle_up_57",      "mp_mantle_up_51",    "mp_mantle_up_45",
    "mp_mantle_up_39",     "mp_mantle_up_33",      "mp_mantle_up_27",    "mp_mantle_up_21",
    "mp_mantle_over_high", "mp_mantle_over_mid",   "player_mantle_over_low",
};

// One height class of ledge. MantleState::transIndex selects a row, and both animations and the
// total length of the climb follow from it.
struct MantleRow
{
    int upAnim;
    int overAnim;
    float height;
};

// Heights fall from row to row, and row i must hold up animation i + 1, because
// StandInEndTranslation finds the height with anim - 1. The over animations are shared: 8 serves
// 57 and 51, 9 serves 45 to 33, and 10 serves 27 and 21.
const MantleRow s_mantleRows[MANTLE_ROW_COUNT] = {
    {1, 8, 57}, {2, 8, 51}, {3, 9, 45}, {4, 9, 39}, {5, 9, 33}, {6, 10, 27}, {7, 10, 21},
};

constexpr int MANTLE_OVER_LOW_ANIM = 10;
// These distances serve both the probes and the animations: TryLedge and ProbeOver trace them, and
// Mantle_LoadAnims demands that the root motion ends on them. Changing one without new animations
// makes that check fail.
constexpr float MANTLE_UP_FORWARD = 16.0f;
constexpr float MANTLE_OVER_FORWARD = 31.0f;
constexpr float MANTLE_OVER_DROP = 18.0f;

// The stand-in motion while the animation system cannot sample root motion:
// a straight line to the end each animation must reach, at fixed lengths.
int StandInDuration(int anim)
{
    return anim >= 8 ? 400 : 500;
}

void StandInEndTranslation(int anim, Vec3 out)
{
    // The over range is tested first because those numbers would also pass the test for 1 and up.
    // Each end is relative to the start of its own animation: number 2 reads row 1 and gives (16,
    // 0, 51), number 8 gives (31, 0, -18).
    if (anim >= 8)
        Vec3_Set(out, MANTLE_OVER_FORWARD, 0.0f, -MANTLE_OVER_DROP);
    else if (anim >= 1)
        Vec3_Set(out, MANTLE_UP_FORWARD, 0.0f, s_mantleRows[anim - 1].height);
    else
        Vec3_Clear(out);
}

void StandInRootTranslation(int anim, float fraction, Vec3 out)
{
    StandInEndTranslation(anim, out);
    // Scaling the end point gives constant speed: animation 1 at fraction 0.5 yields (8, 0, 28.5).
    Vec3_Scale(out, fraction, out);
}

const MantleAnimSource s_standInSource = {StandInDuration, StandInRootTranslation};
const MantleAnimSource *s_source = &s_standInSource;
// Set only after each row has passed the end checks in Mantle_LoadAnims; changing or forgetting
// the source clears it so that the checks run again.
bool s_animsLoaded;

// The animation set "PLAYER_MANTLE": a blend root over the ten animations.
XAnimTreeDef *s_mantleTree;

const XAnim *TreeAnim(int anim)
{
    // Entry 0 is refused as well, because it is the blend node and holds no animation of its own.
    if (!s_mantleTree || anim < 1 || anim >= MANTLE_ANIM_COUNT)
        return nullptr;
    return s_mantleTree->entries[anim].u.anim;
}

int TreeDuration(int anim)
{
    return XAnim_GetLengthMsec(TreeAnim(anim));
}

void TreeRootTranslation(int anim, float fraction, Vec3 out)
{
    // Cleared before the lookup, so an animation that is not in the tree yields no movement
    // instead of leaving the caller's vector unset.
    Vec3_Clear(out);
    if (!TreeAnim(anim))
        return;
    // The call also delivers a rotation, which is dropped: a mantle keeps the yaw fixed in
    // StartMantle from start to end.
    float rot[2];
    XAnim_RootMotionAt(anim, s_mantleTree, out, rot, fraction);
}

const MantleAnimSource s_treeSource = {TreeDuration, TreeRootTranslation};

bool MantleAnimPresent(const char *name)
{
    if (Dvar_ReadBoolByName("useFastFile"))
        return DB_ResolveAssetHeader(ASSET_TYPE_XANIMPARTS, name).data != nullptr;
    char path[MAX_QPATH];
    snprintf(path, sizeof(path), "xanim/%s", name);
    // No buffer is passed; only the sign of the result matters here.
    return FS_ReadFile(path, nullptr) >= 0;
}

// Builds the set when any of its animations can be found (a missing one then
// fails the check below); with none of them the straight-line motion stays.
void BuildMantleTree(HunkAllocator allocator)
{
    bool any = false;
    // Starts at 1 because the root's name stands for a blend node, and stops at the first
    // animation found.
    for (int i = 1; i < MANTLE_ANIM_COUNT && !any; i++)
        any = MantleAnimPresent(s_mantleAnimNames[i]);
    if (!any)
    {
        Com_PrintChannel(CON_CHANNEL_PLAYERWEAP,
                         "WARNING: no mantle animations found: mantling follows straight lines\n");
        return;
    }
    XAnimTreeDef *def = XAnim_AllocTreeDef("PLAYER_MANTLE", MANTLE_ANIM_COUNT, allocator);
    XAnim_SetTreeBlendNode(MANTLE_ANIM_COUNT - 1, def, 0, s_mantleAnimNames[0], 1, 0);
    const bool fastFile = Dvar_ReadBoolByName("useFastFile");
    for (int i = 1; i < MANTLE_ANIM_COUNT; i++)
    {
        if (fastFile)
            XAnim_SetTreeLeaf(s_mantleAnimNames[i], def, i);
        else
            XAnim_SetTreeLeafAnim(XAnim_FindOrLoad(s_mantleAnimNames[i], allocator), def, i, s_mantleAnimNames[i]);
    }
    s_mantleTree = def;
    // From here on durations and motion come from the tree. Mantle_ForgetAnims compares against
    // this same address to know that the source depends on s_mantleTree.
    s_source = &s_treeSource;
}

// All six stay null until PM_RegisterMantleDvars sets them together. Code that has passed
// MantleEnabled may therefore read the others without a null check, and code that has not must
// test first, as MantleDebug does.
const Dvar *mantle_enable, *mantle_debug, *mantle_check_range, *mantle_check_radius, *mantle_check_angle,
    *mantle_view_yawcap;

bool MantleEnabled()
{
    return mantle_enable && mantle_enable->current.enabled;
}

void MantleDebug(const char *text)
{
    if (mantle_debug && mantle_debug->current.enabled)
        Com_PrintChannel(CON_CHANNEL_PLAYERWEAP, "%s\n", text);
}

// Each use of transIndex as a table index goes through here, so a player state holding -1 reads
// row 0 and one holding 9 reads the last row.
int ClampRow(int transIndex)
{
    return transIndex < 0 ? 0 : transIndex >= MANTLE_ROW_COUNT ? MANTLE_ROW_COUNT - 1 : transIndex;
}

int AnimDuration(int anim)
{
    // A negative length counts as zero, which SampleRoot then treats as an animation already at
    // its end.
    const int msec = s_source->duration(anim);
    return msec < 0 ? 0 : msec;
}

// The up duration, plus the over duration when the mantle crosses the wall.
int MantleTotal(const MantleState *mantle)
{
    const MantleRow &row = s_mantleRows[ClampRow(mantle->transIndex)];
    int64_t total = AnimDuration(row.upAnim);
    if (mantle->flags & MANTLE_FLAG_OVER)
        total += AnimDuration(row.overAnim);
    // Two very long animations (a zone's frame rate can be tiny) would not
    // fit an int together.
    return total > INT_MAX ? INT_MAX : static_cast<int>(total);
}

void SampleRoot(int anim, int msec, int duration, Vec3 out)
{
    // A zero duration maps to the end of the animation, which avoids the division and still
    // delivers the full movement. Otherwise 125 ms of 500 ms gives 0.25.
    float fraction = duration > 0 ? static_cast<float>(msec) / static_cast<float>(duration) : 1.0f;
    fraction = Float_Clamp(fraction, 0.0f, 1.0f);
    s_source->rootTranslation(anim, fraction, out);
}

// The root translation at t ms into the mantle, turned to the mantle's yaw.
void MantleTranslation(const MantleState *mantle, int t, Vec3 out)
{
    const MantleRow &row = s_mantleRows[ClampRow(mantle->transIndex)];
    const int upDuration = AnimDuration(row.upAnim);
    Vec3 local;
    // The exact end of the up animation still belongs to it, the same boundary
    // PM_CurrentMantleAnim uses. Without the over flag a later time just holds the end of the
    // climb, because SampleRoot clamps the fraction.
    if (t <= upDuration || !(mantle->flags & MANTLE_FLAG_OVER))
    {
        SampleRoot(row.upAnim, t, upDuration, local);
    }
    else
    {
        Vec3 over;
        SampleRoot(row.upAnim, upDuration, upDuration, local);
        SampleRoot(row.overAnim, t - upDuration, AnimDuration(row.overAnim), over);
        Vec3_Add(local, over, local);
    }
    const float yaw = mantle->yaw * (static_cast<float>(M_PI) / 180.0f);
    const float c = Float_Cos(yaw), s = Float_Sin(yaw);
    // A turn about the vertical axis: at yaw 90 a local forward of 16 becomes 16 along world y,
    // and the height passes through unchanged.
    out[0] = local[0] * c - local[1] * s;
    out[1] = local[0] * s + local[1] * c;
    out[2] = local[2];
}

// Working data of one PM_TryMantle call. It is filled in stages: direction and startPos from the
// surface trace, ledgePos by TryLedge, overPos by StartMantle, whose result is then copied into
// the player's MantleState.
struct MantleProbe
{
    // Horizontal unit vector pointing into the surface, not the player's view direction.
    Vec3 direction;
    Vec3 startPos;
    Vec3 ledgePos;
    // Where the whole mantle ends: beyond the wall, or the same as ledgePos when the player stays
    // on top.
    Vec3 overPos;
    int flags;
};

void Trace(PlayerMoveContext *pm, TraceResult *trace, const Vec3 start, const Vec3 mins, const Vec3 maxs,
           const Vec3 end, int contents)
{
    PM_TraceWithSide(pm, trace, start, mins, maxs, end, pm->ps->clientNum, contents);
}

// Tests a 30 by 30 box resting on the given point with a trace of zero length, so only the solid
// flags can tell whether it fits.
bool BoxFits(PlayerMoveContext *pm, const Vec3 at, float height)
{
    const Vec3 mins = {-15.0f, -15.0f, 0.0f};
    const Vec3 maxs = {15.0f, 15.0f, height};
    TraceResult trace;
    Trace(pm, &trace, at, mins, maxs, at, pm->contentsMask);
    return !trace.startSolid && !trace.allSolid;
}

void EndPoint(const Vec3 start, const Vec3 end, float fraction, Vec3 out)
{
    Vec3_Lerp(start, end, fraction, out);
}

// The over test: 31 units further along must be free, and the 18 units below
// that must hold no ground; otherwise the mantle ends on the ledge.
void ProbeOver(PlayerMoveContext *pm, MantleProbe *probe)
{
    const Vec3 mins = {-15.0f, -15.0f, 0.0f};
    const Vec3 maxs = {15.0f, 15.0f, 50.0f};
    Vec3 across, below;
    Vec3_MultiplyAdd(probe->ledgePos, MANTLE_OVER_FORWARD, probe->direction, across);
    TraceResult trace;
    Trace(pm, &trace, probe->ledgePos, mins, maxs, across, pm->contentsMask);
    // Any contact on the way counts as blocked; a partial crossing is not used.
    bool over = !trace.startSolid && !trace.allSolid && trace.fraction == 1.0f;
    if (over)
    {
        Vec3_Copy(across, below);
        below[2] -= MANTLE_OVER_DROP;
        Trace(pm, &trace, across, mins, maxs, below, pm->contentsMask);
        over = !trace.startSolid && !trace.allSolid && trace.fraction == 1.0f;
    }
    if (over)
    {
        Vec3_Copy(below, probe->overPos);
    }
    else
    {
        // Dropping the flag matters beyond this probe: MantleTotal and MantleTranslation read it
        // from the copied state and then leave out the over animation.
        probe->flags &= ~MANTLE_FLAG_OVER;
        Vec3_Copy(probe->ledgePos, probe->overPos);
    }
}

int NearestRow(float height)
{
    int best = 0;
    for (int row = 1; row < MANTLE_ROW_COUNT; row++)
    {
        // The strict comparison lets the earlier, higher row win a tie: a height of 54 is 3 away
        // from both 57 and 51 and takes row 0. Heights beyond the table take the nearest end.
        if (Float_Abs(s_mantleRows[row].height - height) < Float_Abs(s_mantleRows[best].height - height))
            best = row;
    }
    return best;
}

void StartMantle(PlayerMoveContext *pm, MantleProbe *probe)
{
    PlayerState *ps = pm->ps;
    // The over test has to come first, because it settles both overPos, needed by the standing
    // test, and the over flag, needed for the total time.
    if (probe->flags & MANTLE_FLAG_OVER)
        ProbeOver(pm, probe);
    else
        Vec3_Copy(probe->ledgePos, probe->overPos);
    // Crouching is decided on the ledge and standing at the end point, so a mantle under a low
    // ceiling can carry both flags: crouched on the way, upright after the wall.
    if (!BoxFits(pm, probe->ledgePos, 70.0f))
        probe->flags |= MANTLE_FLAG_CROUCH;
    if (BoxFits(pm, probe->overPos, 70.0f))
        probe->flags |= MANTLE_FLAG_STAND_FITS;

    MantleState *mantle = &ps->mantleState;
    mantle->yaw = Vec3_YawDegrees(probe->direction);
    mantle->timer = 0;
    mantle->transIndex = NearestRow(probe->ledgePos[2] - probe->startPos[2]);
    // Replaces the old flags entirely. The row and flags must be in place before MantleTotal and
    // MantleTranslation read them below.
    mantle->flags = probe->flags;

    const int total = MantleTotal(mantle);
    Vec3 motion;
    MantleTranslation(mantle, total, motion);
    // The start is worked out backwards from the end, so the motion lands exactly on overPos even
    // when the ledge height lies between two rows. A ledge 54 units up uses the 57 row, so without
    // an over the climb begins 3 units below the player's old height.
    Vec3_Subtract(probe->overPos, motion, ps->origin);
    // PM_RunPlayerMoveStep tests this flag right after PM_TryMantle, so the first part of the
    // climb runs in the same step.
    ps->pm_flags |= PMF_MANTLE;
    ps->eFlags |= EF_MANTLE;
    pm->mantleJustStarted = 1;
    Vec3_Copy(probe->overPos, pm->mantleFinalPos);
    pm->mantleLength = total;
}

// Moves a 30 unit high box up by the given height, 16 units forward, then down to find the ledge.
// Returning true means a usable ledge was found, whether or not a climb started, and ends the
// search over heights.
bool TryLedge(PlayerMoveContext *pm, MantleProbe *probe, float height)
{
    if (mantle_debug && mantle_debug->current.enabled)
        Com_PrintChannel(CON_CHANNEL_PLAYERWEAP, "Checking for ledge at %f units\n", height);
    const Vec3 mins = {-15.0f, -15.0f, 0.0f};
    const Vec3 maxs = {15.0f, 15.0f, 30.0f};
    Vec3 from, forward, down;
    Vec3_Copy(probe->startPos, from);
    from[2] += height;
    Vec3_MultiplyAdd(from, MANTLE_UP_FORWARD, probe->direction, forward);
    TraceResult trace;
    Trace(pm, &trace, from, mins, maxs, forward, pm->contentsMask);
    if (trace.startSolid || trace.fraction < 1.0f)
    {
        MantleDebug("Mantle Failed: Forward movement is blocked");
        return false;
    }

    Vec3_Copy(forward, down);
    // The search stops 18 units above the player's feet, so lower steps never count as ledges.
    // From height 60 the trace is 42 long, and a fraction of 0.25 puts the ledge at 49.5, which
    // NearestRow maps to the 51 row.
    down[2] = probe->startPos[2] + 18.0f;
    Trace(pm, &trace, forward, mins, maxs, down, pm->contentsMask);
    if (trace.startSolid || trace.fraction == 1.0f)
    {
        MantleDebug("Mantle Failed: Can't find ledge");
        return false;
    }
    if (!trace.walkable)
    {
        MantleDebug("Mantle Failed: Ledge is too steep");
        return false;
    }
    EndPoint(forward, down, trace.fraction, probe->ledgePos);

    if (!BoxFits(pm, probe->ledgePos, 50.0f))
    {
        MantleDebug("Mantle Failed: Player can't fit crouched on ledge");
        return false;
    }

    // Set in both places: the player state reports the ledge even when jump is not pressed, and
    // the probe's copy keeps the bit when StartMantle overwrites the state's flags.
    pm->ps->mantleState.flags |= MANTLE_FLAG_AVAILABLE;
    probe->flags |= MANTLE_FLAG_AVAILABLE;
    MantleDebug("Mantle available!");
    if (pm->cmd.buttons & BUTTON_JUMP)
        StartMantle(pm, probe);
    return true;
}

} // namespace

void PM_RegisterMantleDvars()
{
    constexpr uint16_t flags = DVAR_CHEAT | DVAR_CONFIGSTRING;
    mantle_enable = Dvar_DeclareBool("mantle_enable", true, flags, "Enable player mantling");
    mantle_debug = Dvar_DeclareBool("mantle_debug", false, flags, "Show debug information for mantling");
    mantle_check_range = Dvar_DeclareFloat("mantle_check_range", 20.0f, 0.0f, 128.0f, flags,
                                           "The minimum distance from a player to a mantle surface to allow a mantle");
    mantle_check_radius = Dvar_DeclareFloat("mantle_check_radius", 0.1f, 0.0f, 15.0f, flags,
                                            "The player radius to test against while mantling");
    mantle_check_angle = Dvar_DeclareFloat("mantle_check_angle", 60.0f, 0.0f, 180.0f, flags,
                                           "The minimum angle from the player to a mantle surface to allow a mantle");
    mantle_view_yawcap = Dvar_DeclareFloat("mantle_view_yawcap", 60.0f, 0.0f, 180.0f, flags,
                                           "The angle at which to restrict a sideways turn while mantling");
}

void Mantle_SetAnimSource(const MantleAnimSource *source)
{
    s_source = source ? source : &s_standInSource;
    s_mantleTree = nullptr;
    s_animsLoaded = false;
}

void Mantle_ForgetAnims()
{
    // Only the tree source is replaced, since it reads the tree being dropped; a source installed
    // through Mantle_SetAnimSource stays. The next Mantle_LoadAnims can then build a new tree with
    // its own allocator.
    if (s_source == &s_treeSource)
        s_source = &s_standInSource;
    s_mantleTree = nullptr;
    s_animsLoaded = false;
}

const char *Mantle_AnimName(int anim)
{
    return anim >= 0 && anim < MANTLE_ANIM_COUNT ? s_mantleAnimNames[anim] : "";
}

static void CheckAnimAxis(int anim, const char *axis, float found, float expected)
{
    // One unit of difference is tolerated on each axis. Beyond that the error drops out of
    // Mantle_LoadAnims before it marks the animations as loaded.
    if (Float_Abs(found - expected) > 1.0f)
        Com_Error(ERR_DROP, "Mantle anim [%s] has %s translation %f, should be %f\n", s_mantleAnimNames[anim], axis,
                  found, expected);
}

static void CheckAnimEnd(int anim, float x, float y, float z)
{
    Vec3 end;
    s_source->rootTranslation(anim, 1.0f, end);
    CheckAnimAxis(anim, "X", end[0], x);
    CheckAnimAxis(anim, "Y", end[1], y);
    CheckAnimAxis(anim, "Z", end[2], z);
}

void Mantle_LoadAnims(HunkAllocator allocator)
{
    if (s_animsLoaded)
        return;
    if (s_source == &s_standInSource)
        BuildMantleTree(allocator);
    // The end points must match because StartMantle subtracts the total motion from the final
    // position; an animation ending elsewhere would shift the start of the climb. Over animations
    // shared by several rows are simply checked again.
    for (const MantleRow &row : s_mantleRows)
    {
        CheckAnimEnd(row.upAnim, MANTLE_UP_FORWARD, 0.0f, row.height);
        CheckAnimEnd(row.overAnim, MANTLE_OVER_FORWARD, 0.0f, -MANTLE_OVER_DROP);
    }
    s_animsLoaded = true;
}

int PM_CurrentMantleAnim(const MantleState *mantle)
{
    const MantleRow &row = s_mantleRows[ClampRow(mantle->transIndex)];
    // Without an over, PM_RunMantle holds the timer at the up duration, so the second choice is
    // reached only while crossing a wall.
    return mantle->timer <= AnimDuration(row.upAnim) ? row.upAnim : row.overAnim;
}

void PM_TryMantle(PlayerMoveContext *pm, PlayerMoveLocal *)
{
    PlayerState *ps = pm->ps;
    // Both flags go first, so that the HUD's flag never outlives a switch-off.
    ps->mantleState.flags &= ~(MANTLE_FLAG_ENDED | MANTLE_FLAG_AVAILABLE);
    MantleDebug("====== Mantle Debug ======");
    if (!MantleEnabled())
    {
        MantleDebug("Mantle Failed: Not enabled");
        return;
    }
    if (ps->pm_type >= PM_DEAD)
    {
        MantleDebug("Mantle Failed: Player is dead");
        return;
    }
    // The step calls this during a climb too; leaving here keeps held jump from restarting it.
    if (ps->pm_flags & PMF_MANTLE)
    {
        MantleDebug("Mantle Failed: Player already mantling");
        return;
    }
    if (ps->eFlags & (EF_CROUCHING | EF_PRONE))
    {
        MantleDebug("Mantle Failed: Player not standing");
        return;
    }

    const float r = mantle_check_radius->current.value;
    const float viewYaw = ps->viewangles[1] * (static_cast<float>(M_PI) / 180.0f);
    // Built from yaw alone, so looking up or down does not change the reach.
    Vec3 dir = {Float_Cos(viewYaw), Float_Sin(viewYaw), 0.0f};
    Vec3_NormalizeAndLength(dir);
    const Vec3 mins = {-r, -r, 0.0f};
    const Vec3 maxs = {r, r, 70.0f};
    Vec3 start, end;
    // The thin box sweeps from the back of the player's 15 unit half width to the check range
    // beyond its front. With the defaults, radius 0.1 and range 20, it runs from 14.9 behind the
    // origin to 34.9 ahead, putting its leading edge at 35.
    Vec3_MultiplyAdd(ps->origin, -(15.0f - r), dir, start);
    Vec3_MultiplyAdd(ps->origin, 15.0f - r + mantle_check_range->current.value, dir, end);
    TraceResult trace;
    Trace(pm, &trace, start, mins, maxs, end, CONTENTS_MANTLE);
    if (trace.startSolid || trace.allSolid)
    {
        MantleDebug("Mantle Failed: Mantle brush is too thick");
        return;
    }
    if (trace.fraction == 1.0f)
    {
        MantleDebug("Mantle Failed: No mantle surface found");
        return;
    }
    if (!(trace.surfaceFlags & (SURF_MANTLEON | SURF_MANTLEOVER)))
    {
        MantleDebug("Mantle Failed: No mantle surface with MANTLE_ON or MANTLE_OVER found");
        return;
    }

    MantleProbe probe = {};
    Vec3_Set(probe.direction, -trace.normal[0], -trace.normal[1], 0.0f);
    // A surface facing straight up or down leaves nothing after flattening, and so no direction to
    // climb in.
    if (Vec3_NormalizeAndLength(probe.direction) < 0.0001f)
    {
        MantleDebug("Mantle Failed: Mantle surface has vertical normal");
        return;
    }
    // Rounding can push the dot product of two unit vectors slightly past 1, where the arc cosine
    // is undefined.
    const float facing = Float_Clamp(Vec3_Dot(probe.direction, dir), -1.0f, 1.0f);
    // Compares the view yaw with the direction into the surface: at the default of 60 a player
    // turned 45 degrees away still passes, one at 75 does not.
    if (Float_Acos(facing) * (180.0f / static_cast<float>(M_PI)) > mantle_check_angle->current.value)
    {
        MantleDebug("Mantle Failed: Player is not facing mantle surface");
        return;
    }

    Vec3_Copy(ps->origin, probe.startPos);
    if (trace.surfaceFlags & SURF_MANTLEOVER)
        probe.flags |= MANTLE_FLAG_OVER;
    // Tried from the top down, and the first success wins. The lower heights matter where an
    // overhang blocks the raised box: 40 may pass beneath what stopped 60, and then finds ledges
    // between 18 and 40.
    static const float heights[] = {60.0f, 40.0f, 20.0f};
    for (float height : heights)
    {
        if (TryLedge(pm, &probe, height))
            return;
    }
}

void PM_RunMantle(PlayerMoveContext *pm, PlayerMoveLocal *pml)
{
    // A running mantle always finishes, even when mantling was switched off
    // on the way: the switch only stops new ones.
    PlayerState *ps = pm->ps;
    MantleState *mantle = &ps->mantleState;
    mantle->transIndex = ClampRow(mantle->transIndex);
    mantle->flags &= ~MANTLE_FLAG_AVAILABLE;
    if (mantle->flags & MANTLE_FLAG_CROUCH)
        BG_QueuePlayerStateEvent(ps, EV_STANCE_FORCE_CROUCH, 0);

    const int total = MantleTotal(mantle);
    const int old = mantle->timer < 0 ? 0 : mantle->timer > total ? total : mantle->timer;
    // Added in 64 bits, so a long timer plus the frame cannot overflow before it is held to the
    // total.
    const int64_t next = static_cast<int64_t>(old) + pml->frameMsec;
    mantle->timer = next > total ? total : static_cast<int>(next);
    // Also guards the division below, which would otherwise be by zero when no time has passed.
    if (mantle->timer != old)
    {
        Vec3 from, to, move;
        MantleTranslation(mantle, old, from);
        MantleTranslation(mantle, mantle->timer, to);
        // The origin moves by the difference between two samples, so the steps add up to the full
        // motion and end at overPos however the time is cut.
        Vec3_Subtract(to, from, move);
        Vec3_Add(ps->origin, move, ps->origin);
        Vec3_Scale(move, 1000.0f / static_cast<float>(mantle->timer - old), ps->velocity);
    }

    BG_PlayMantleLegsAnim(ps, PM_CurrentMantleAnim(mantle));

    // A total of zero also ends here, on the first step.
    if (mantle->timer >= total)
    {
        ps->pm_flags &= ~PMF_MANTLE;
        pm->mantleJustStarted = 0;
        if ((mantle->flags & MANTLE_FLAG_OVER) && ps->pm_type < PM_DEAD)
            BG_TriggerAnimEvent(ANIM_ET_JUMP, ps, false);
        if (mantle->flags & MANTLE_FLAG_STAND_FITS)
        {
            BG_QueuePlayerStateEvent(ps, EV_STANCE_FORCE_STAND, 0);
            ps->eFlags &= ~EF_MANTLE;
        }
        // Stays set until the next PM_TryMantle call clears it.
        mantle->flags |= MANTLE_FLAG_ENDED;
    }
}

void PM_CapMantleYaw(PlayerState *ps)
{
    if (!MantleEnabled())
        return;
    const float cap = mantle_view_yawcap->current.value;
    const float yaw = ps->mantleState.yaw;
    // Normalised to the short way round, so a mantle yaw of 350 and a view of 10 differ by -20,
    // not 340.
    const float d = AngleNormalize180(yaw - ps->viewangles[1]);
    if (d >= -cap && d <= cap)
        return;
    // Only the part beyond the cap is taken back, once.
    const float excess = d > cap ? d - cap : d + cap;
    // The view and its delta are corrected by the same amount. With mantle yaw 90, view 10 and a
    // cap of 60, d is 80, the excess is 20 and the view becomes 30.
    ps->delta_angles[1] += excess;
    ps->viewangles[1] = AngleNormalize360(excess > 0.0f ? yaw - cap : yaw + cap);
}

bool PM_IsMantlingHigh(const PlayerState *ps)
{
    if (!(ps->pm_flags & PMF_MANTLE) || !MantleEnabled())
        return false;
    // High means the rows from 33 units up, judged by the row alone; the over animation need not
    // be part of this mantle.
    return s_mantleRows[ClampRow(ps->mantleState.transIndex)].overAnim != MANTLE_OVER_LOW_ANIM;
}
