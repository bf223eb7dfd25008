// Player animation playback: a player entity's animation numbers and angles
// turned into its blended animation tree (legs and torso layers with their
// blend times, start phases and move-speed rates), its swinging legs and torso
// yaw, the eight bone controllers that bend the body toward the view and the
// lean, and the building of the player's model instance. Both game sides run
// it for each player they animate, each through its own animation context.
#include "player/bg_animscript.h"

#include "animation/dobj.h"
#include "player/bg_weapons.h"
#include "universal/com_error.h"
#include "universal/com_math.h"
#include "universal/dvar.h"

#include <cmath>
#include <cstring>

// The order is fixed: a tag's place here is its index into boneControllers and into the tagBones
// array that CG_ApplyBoneControllerAngles walks. Controllers 6 and 7 have no tag; they hold the
// root bone's angles and offset.
const char *const g_playerControllerTags[ANIM_CONTROLLER_TAG_COUNT] = {"back_low", "back_mid", "back_up",
                                                                        "neck",     "head",     "pelvis"};

namespace
{

// Bits of the entity state's eFlags. PEF_MOUNTED covers two bits, so it is tested for non-zero and
// either bit counts as mounted.
constexpr int PEF_CROUCHING = 0x4;
constexpr int PEF_PRONE = 0x8;
constexpr int PEF_FIRING = 0x40;
constexpr int PEF_MOUNTED = 0x300;
constexpr int PEF_MANTLE = 0x8000;
constexpr int PEF_VEHICLE = 0x20000;
constexpr int PEF_AIMING = 0x40000;
constexpr int PEF_DEATH_PLAYING = 0x80000;

// The 64-bit one lets move types above 31 have their own bit; the shift is defined only for move
// types 0 to 63.
constexpr uint64_t MoveTypeBit(int moveType)
{
    return 1ull << moveType;
}
constexpr uint64_t CLIMB_MOVES = MoveTypeBit(ANIM_MT_CLIMBUP) | MoveTypeBit(ANIM_MT_CLIMBDOWN);
constexpr uint64_t CROUCH_MOVES = MoveTypeBit(ANIM_MT_IDLECR) | MoveTypeBit(ANIM_MT_WALKCR) |
                                  MoveTypeBit(ANIM_MT_WALKCRBK) | MoveTypeBit(ANIM_MT_STUMBLE_CROUCH_FORWARD) |
                                  MoveTypeBit(ANIM_MT_STUMBLE_CROUCH_BACKWARD);
constexpr uint64_t PRONE_MOVES =
    MoveTypeBit(ANIM_MT_IDLEPRONE) | MoveTypeBit(ANIM_MT_WALKPRONE) | MoveTypeBit(ANIM_MT_WALKPRONEBK);

PlayerAnimContext *Context()
{
    return BG_GetPlayerAnimContext();
}

float FrameMsec()
{
    return Context()->frameTime * 1000.0f;
}

// Strips the toggle bit first. Index 0 means no animation, and a number out of range gives null
// here, whereas SetLerpFrameAnimation raises an error for it.
const PlayerAnimation *TableEntry(int number)
{
    PlayerAnimContext *ctx = Context();
    const int index = number & ~ANIM_TOGGLEBIT;
    if (index <= 0 || index >= ctx->numAnimations)
        return nullptr;
    return &ctx->animations[index];
}

// The reverse of TableEntry: null maps back to 0, which callers treat as no animation. The pointer
// must point into the current context's table.
int AnimIndexOf(const PlayerAnimation *anim)
{
    return anim ? static_cast<int>(anim - Context()->animations) : 0;
}

// ---------------------------------------------------------------------------
// Body angles

void UpdateBodyAngles(const EntityState *es, AnimClientInfo *ci)
{
    AnimLerpFrame &legs = ci->turn.legs;
    AnimLerpFrame &torso = ci->turn.torso;
    const int ef = es->lerp.eFlags;
    const float yaw = AngleNormalize360(ci->playerAngles[1]);
    // These conditions are still those of the previous update, because BG_AdvancePlayerAnims
    // refreshes them only after the body angles.
    const uint64_t moveTypes = ci->conditions[ANIM_COND_MOVETYPE];
    const bool mounted = (ef & PEF_MOUNTED) != 0;
    const bool climbing = (moveTypes & CLIMB_MOVES) != 0;
    const bool idle = (moveTypes & (MoveTypeBit(ANIM_MT_IDLE) | MoveTypeBit(ANIM_MT_IDLECR))) != 0;
    // Setting a swing flag makes BG_SwingAngle skip its tolerance test, so a moving, mounted,
    // climbing or mantling player turns at once. An idle player who fires frees only the torso;
    // his legs may stay planted.
    if (mounted || climbing || (ef & PEF_MANTLE) || !idle)
    {
        legs.yawing = 1;
        torso.yawing = 1;
        torso.pitching = 1;
    }
    else if (ci->conditions[ANIM_COND_FIRING])
    {
        torso.yawing = 1;
        torso.pitching = 1;
    }

    float torsoTarget;
    float legsTarget;
    // The clamp is how far the torso may trail its target, not a limit on the target itself.
    // Climbing sets it to 0, which puts the torso on the target in the same frame.
    float clamp = 90.0f;
    if (ef & PEF_VEHICLE)
        torsoTarget = legsTarget = yaw;
    else if (climbing)
    {
        torsoTarget = legsTarget = yaw + ci->moveYaw;
        clamp = 0.0f;
    }
    else if (ef & PEF_MANTLE)
        torsoTarget = legsTarget = yaw;
    else if (ef & (PEF_PRONE | PEF_FIRING | PEF_AIMING))
    {
        // Prone, firing or aiming keeps the torso on the view while the legs take the movement
        // direction: at yaw 90 and moveYaw 45 the torso aims for 90 and the legs for 135.
        torsoTarget = yaw;
        legsTarget = yaw + ci->moveYaw;
        if (!(ef & PEF_PRONE) && (ef & PEF_FIRING))
            clamp = 45.0f;
    }
    else
    {
        // The dvar gives the torso a share of the movement yaw. With a factor of 0.5 and moveYaw
        // 60 the torso turns 30 degrees off the view and the legs the full 60.
        torsoTarget = yaw + ci->moveYaw * bgDvars.player_move_factor_on_torso->current.value;
        legsTarget = yaw + ci->moveYaw;
    }

    const float swingSpeed = bgDvars.bg_swingSpeed->current.value;
    BG_SwingAngle(&torso.yawing, &torso.yawAngle, torsoTarget, 0.0f, clamp, swingSpeed);

    const PlayerAnimation *legsAnim = legs.animation;
    if (ef & PEF_VEHICLE)
        BG_SwingAngle(&legs.yawing, &legs.yawAngle, yaw, 0.0f, 150.0f, swingSpeed);
    else if (ef & PEF_PRONE)
    {
        // Prone legs do not swing: they take the view yaw directly, and clearing the flag leaves
        // no turn running for when the player gets up.
        legs.yawAngle = yaw;
        legs.yawing = 0;
    }
    else if (legsAnim && (legsAnim->flags & (ANIMFL_STRAFE_LEFT | ANIMFL_STRAFE_RIGHT)))
    {
        // Strafing legs follow the view yaw, not legsTarget. With the flag cleared and a tolerance
        // of 0, BG_SwingAngle sets it again as soon as there is any difference.
        legs.yawing = 0;
        BG_SwingAngle(&legs.yawing, &legs.yawAngle, yaw, 0.0f, 150.0f, swingSpeed);
    }
    else
    {
        // Resting legs stay put until they are off by more than the dvar; once turning, they go on
        // until they reach the target.
        const float tolerance = legs.yawing ? 0.0f : bgDvars.bg_legYawTolerance->current.value;
        BG_SwingAngle(&legs.yawing, &legs.yawAngle, legsTarget, tolerance, 150.0f, swingSpeed);
    }

    if (mounted)
        torso.yawAngle = legs.yawAngle = yaw;
    else if (climbing)
        torso.yawAngle = legs.yawAngle = yaw + ci->moveYaw;

    float pitchTarget = 0.0f;
    if (!(ef & (PEF_VEHICLE | PEF_MANTLE)) && !mounted && !climbing)
    {
        float pitch = ci->playerAngles[0];
        if (pitch > 180.0f)
            pitch -= 360.0f;
        // The torso aims for twice the signed view pitch: 350 becomes -10 and then -20. In a
        // vehicle, mounted, climbing or mantling the target stays 0 and the torso straightens.
        pitchTarget = pitch * 2.0f;
    }
    BG_SwingAngle(&torso.pitching, &torso.pitchAngle, pitchTarget, 0.0f, 45.0f, 0.15f);
}

// ---------------------------------------------------------------------------
// Conditions from the entity state

void UpdateConditions(const EntityState *es, AnimClientInfo *ci)
{
    const int ef = es->lerp.eFlags;
    const WeaponDef *weapon = BG_GetWeaponDef(es->weapon);
    // Enum values become single bits, so 3 is stored as 8. The mask with 63 keeps the shift
    // defined for whatever value the weapon holds.
    ci->conditions[ANIM_COND_PLAYERANIMTYPE] = 1ull << (static_cast<unsigned>(weapon->playerAnimType) & 63);
    ci->conditions[ANIM_COND_WEAPONCLASS] = 1ull << (static_cast<unsigned>(weapon->weaponClass) & 63);
    ci->conditions[ANIM_COND_WEAPON_POSITION] = (ef & PEF_AIMING) ? 1 : 0;
    ci->conditions[ANIM_COND_MOUNTED] = (ef & PEF_MOUNTED) ? 1 : 0;
    ci->conditions[ANIM_COND_UNDERHAND] = ci->playerAngles[0] > 0.0f ? 1 : 0;
    ci->conditions[ANIM_COND_CROUCHING] = (ef & PEF_CROUCHING) ? 1 : 0;
    ci->conditions[ANIM_COND_FIRING] = (ef & PEF_FIRING) ? 1 : 0;
    // A legs animation without move types leaves the last known move type in place, and that is
    // what the next UpdateBodyAngles and the bone controllers read. The strafing condition, by
    // contrast, is set afresh on each update.
    const PlayerAnimation *legs = TableEntry(es->legsAnim);
    if (legs && legs->moveTypes)
        ci->conditions[ANIM_COND_MOVETYPE] = legs->moveTypes;
    if (legs && (legs->flags & ANIMFL_STRAFE_LEFT))
        ci->conditions[ANIM_COND_STRAFING] = 1;
    else if (legs && (legs->flags & ANIMFL_STRAFE_RIGHT))
        ci->conditions[ANIM_COND_STRAFING] = 2;
    else
        ci->conditions[ANIM_COND_STRAFING] = 0;
}

// ---------------------------------------------------------------------------
// Lerp frames

bool HasStanceMoves(const PlayerAnimation *anim, uint64_t moves)
{
    return anim && (anim->moveTypes & moves) != 0;
}

// Both animations are children of one blend node that keeps its looping
// children in step.
bool ShareLoopingCycle(const XAnimTreeDef *def, int a, int b)
{
    if (!def || a <= 0 || b <= 0 || a >= static_cast<int>(def->size) || b >= static_cast<int>(def->size))
        return false;
    const int parent = def->entries[a].parent;
    if (parent != def->entries[b].parent)
        return false;
    const XAnimEntry &node = def->entries[parent];
    // The entry's union holds blend data only for a node with children, so the child count is
    // tested before the flags are read.
    return node.numChildren && (node.u.blend.flags & XANIM_SYNC_LOOPING);
}

// The cycle length used to place a looping animation in time. A blend node counts as 1000 ms, a
// leaf as its own length plus 200, and otherwise the table's duration plus 200 is used. The caller
// takes a remainder by the result, so it must not fall below 1.
float AnimLengthMsec(const XAnimTreeDef *def, int index, const PlayerAnimation *anim)
{
    if (anim->flags & ANIMFL_BLEND)
        return 1000.0f;
    if (def && index < static_cast<int>(def->size) && !def->entries[index].numChildren && def->entries[index].u.anim)
        return static_cast<float>(XAnim_GetLengthMsec(def->entries[index].u.anim)) + 200.0f;
    return static_cast<float>(anim->duration) + 200.0f;
}

// Switches a frame to a new animation: records it, settles the blend time, fades the old one out
// and the new one in, and shifts weight between the torso and legs nodes. Without a model instance
// it returns before recording the number, so RunLerpFrame tries again on the next frame.
void SetLerpFrameAnimation(const EntityState *es, AnimClientInfo *ci, AnimLerpFrame *frame, int number, bool isLegs)
{
    PlayerAnimContext *ctx = Context();
    DObj *obj = ctx->getModelInstance ? ctx->getModelInstance(es->number) : nullptr;
    if (!obj)
        return;
    const int index = number & ~ANIM_TOGGLEBIT;
    if (index < 0 || index >= ctx->numAnimations)
        Com_Error(ERR_DROP, "Player animation index out of range (%i): %i", ctx->numAnimations, index);
    // The old animation has to be read before the frame is overwritten; the blend time, the start
    // phase and the fade-out below all depend on it.
    const PlayerAnimation *old = frame->animation;
    const int oldIndex = AnimIndexOf(old);
    // The number is kept with its toggle bit, so flipping that bit alone counts as a change and
    // brings RunLerpFrame back here for the same animation.
    frame->animationNumber = number;
    const PlayerAnimation *anim = index ? &ctx->animations[index] : nullptr;
    frame->animation = anim;
    if (!anim)
        frame->animationTime = 200;
    else
    {
        frame->animationTime = anim->blendTime;
        if (isLegs && (HasStanceMoves(old, CROUCH_MOVES) != HasStanceMoves(anim, CROUCH_MOVES) ||
                       HasStanceMoves(old, PRONE_MOVES) != HasStanceMoves(anim, PRONE_MOVES)))
            ci->stanceTransitionTime = ctx->time + 400;
    }

    // Settles the blend time. Legs with nothing before them appear at once. Otherwise d is a lower
    // limit: 120 ms for a moving animation without its own blend time, and 250 or 170 when nothing
    // or an unmoving one follows, depending on whether the old one moved. A running stance change
    // raises it to the time left, so with 300 ms to go a 120 ms blend becomes 300. The torso gets
    // this too, as the legs run first.
    const bool moves = anim && anim->moveSpeed != 0.0f;
    if (isLegs && !old)
        frame->animationTime = 0;
    else
    {
        int d = -1;
        if (!anim || (anim->blendTime < 1 && !moves))
            d = old && old->moveSpeed != 0.0f ? 250 : 170;
        if (anim && anim->blendTime < 1 && moves)
            d = 120;
        if (ci->stanceTransitionTime - ctx->time > d)
            d = ci->stanceTransitionTime - ctx->time;
        if (d > frame->animationTime)
            frame->animationTime = d;
    }

    XAnimInstance *tree = obj->tree;
    if (!tree || !tree->anims)
        return;
    const XAnimTreeDef *def = tree->anims;
    const float blend = static_cast<float>(frame->animationTime) * 0.001f;

    bool hasPhase = false;
    float phase = 0.0f;
    // Moving loops start at a chosen phase. Between two that share a synchronised blend node, the
    // old one's time carries over, so a walk at 0.6 continues at 0.6 in the next gait.
    if (moves && (anim->flags & ANIMFL_LOOPING))
    {
        hasPhase = true;
        if (old && old->moveSpeed != 0.0f && ShareLoopingCycle(def, oldIndex, index))
            phase = XAnim_GetTime(oldIndex, tree);
        else
        {
            const float period = AnimLengthMsec(def, index, anim);
            // Otherwise the phase comes from the clock plus an offset per client, which keeps
            // players from stepping in unison. With time 10000, period 1200 and client 2: 400 /
            // 1200 = 0.333, plus 0.72 is 1.053, which wraps to 0.053.
            const float cycle = static_cast<float>(ctx->time % static_cast<int>(period)) / period;
            phase = std::fmod(cycle + static_cast<float>(es->clientNum) * 0.36f, 1.0f);
        }
    }

    if (oldIndex > 0 && oldIndex < static_cast<int>(def->size))
        XAnim_FadeOutAnim(oldIndex, tree, blend);

    if (!anim || index >= static_cast<int>(def->size))
    {
        // With no torso animation the torso node fades to 0 and the legs node takes full weight,
        // undoing the split made at the end of this function.
        if (!isLegs && ctx->torsoNode && ctx->legsNode)
        {
            XAnim_BlendToWeight(ctx->torsoNode, obj, 0.0f, blend, 1.0f, 0, false);
            XAnim_BlendToWeight(ctx->legsNode, obj, 1.0f, blend, 1.0f, 0, false);
        }
        return;
    }

    // The rebuild a stance change asks for waits until the torso switches animation; modelDirty
    // then makes BG_SetupPlayerModelObject build the model again. BG_AdvancePlayerAnims handles
    // the case of no torso animation.
    if (!isLegs && ci->stanceChanged)
    {
        ci->stanceChanged = 0;
        ci->modelDirty = 1;
    }

    if (!(anim->flags & ANIMFL_DEATH))
    {
        // The weight is read before the blend call. Only an animation that starts from zero jumps
        // to the phase; one still fading out keeps its own time and does not skip.
        const float before = XAnim_GetWeight(index, tree);
        XAnim_BlendToWeight(index, obj, 1.0f, blend, 1.0f, anim->reloadAnim, isLegs);
        if (hasPhase && before == 0.0f)
            XAnim_JumpToTime(index, tree, phase);
    }
    else
    {
        // A death animation must end on a last frame that the body can hold, and a loop has none.
        if (anim->flags & ANIMFL_LOOPING)
            Com_Error(ERR_DROP, "death animation '%s' is looping", anim->name);
        if (es->lerp.eFlags & PEF_DEATH_PLAYING)
            XAnim_BlendToWeight(index, obj, 1.0f, blend, 1.0f, anim->reloadAnim, isLegs);
        else
        {
            // The body is already dead: its last frame at once.
            XAnim_BlendToWeight(index, obj, 1.0f, 0.0f, 1.0f, 0, false);
            XAnim_JumpToTime(index, tree, 1.0f);
        }
    }

    if (!isLegs && ctx->torsoNode && ctx->legsNode)
    {
        XAnim_BlendToWeight(ctx->torsoNode, obj, 1.0f, blend, 1.0f, anim->reloadAnim, false);
        XAnim_BlendToWeight(ctx->legsNode, obj, 0.01f, blend, 1.0f, 0, false);
    }
}

// Gives the playback rate that matches the animation's feet to the distance covered between
// snapshots. It also keeps the position and time of the last sample in the frame.
float MoveSpeedRate(AnimLerpFrame *frame, const PlayerAnimation *anim, const float *pos)
{
    PlayerAnimContext *ctx = Context();
    // An oldSnapshotTime of 0 means no sample yet: the position is stored and the animation plays
    // at normal speed until there are two samples to compare.
    if (anim->moveSpeed == 0.0f || frame->oldSnapshotTime == 0)
    {
        frame->oldSnapshotTime = ctx->snapshotTime;
        for (int i = 0; i < 3; i++)
            frame->oldPos[i] = pos[i];
        return 1.0f;
    }
    // Several frames can fall on one snapshot. They reuse the stored rate, which also keeps the
    // time difference below from being zero.
    if (ctx->snapshotTime == frame->oldSnapshotTime)
        return frame->animSpeedScale;
    const bool climb = (anim->flags & ANIMFL_CLIMB_MOVES) != 0;
    float distance;
    // Only height counts when climbing, so sideways drift does not drive the climb animation.
    if (climb)
        distance = std::fabs(pos[2] - frame->oldPos[2]);
    else
    {
        const float d[3] = {pos[0] - frame->oldPos[0], pos[1] - frame->oldPos[1], pos[2] - frame->oldPos[2]};
        distance = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    }
    // Real speed over the animation's own speed: 10 units in 50 ms is 200 a second, which for a
    // moveSpeed of 100 gives a rate of 2.
    float rate = distance / (static_cast<float>(ctx->snapshotTime - frame->oldSnapshotTime) * 0.001f) / anim->moveSpeed;
    frame->oldSnapshotTime = ctx->snapshotTime;
    for (int i = 0; i < 3; i++)
        frame->oldPos[i] = pos[i];
    if (!std::isfinite(rate))
        rate = 1.0f;
    // Slow movement keeps at least a tenth of the speed, but a climber who has all but stopped
    // freezes in place with rate 0.
    if (rate < 0.1f)
        rate = climb && rate < 0.01f ? 0.0f : 0.1f;
    else if (rate > 2.0f)
    {
        // The cap falls evenly from 3 at moveSpeed 20 to 2 at 150; at 85 it is 3 - 65 / 130 = 2.5.
        // It is never below 2, so smaller rates need no test.
        float cap;
        if (climb)
            cap = 4.0f;
        else if (anim->moveSpeed > 150.0f)
            cap = 2.0f;
        else if (anim->moveSpeed < 20.0f)
            cap = 3.0f;
        else
            cap = 3.0f - (anim->moveSpeed - 20.0f) / 130.0f;
        if (rate > cap)
            rate = cap;
    }
    return rate;
}

void RunLerpFrame(const EntityState *es, AnimClientInfo *ci, AnimLerpFrame *frame, int number, const float *pos,
                  bool isLegs)
{
    // A non-zero number with no animation behind it is set again even when the number has not
    // changed.
    if (number != frame->animationNumber || (!frame->animation && (number & ~ANIM_TOGGLEBIT)))
        SetLerpFrameAnimation(es, ci, frame, number, isLegs);
    if (!(number & ~ANIM_TOGGLEBIT) || !frame->animation)
        return;
    const float rate = MoveSpeedRate(frame, frame->animation, pos);
    // Stored whether or not a tree exists, because MoveSpeedRate returns it for further frames of
    // the same snapshot.
    frame->animSpeedScale = rate;
    if (ci->animTree && ci->animTree->root)
    {
        if (const int node = XAnim_FindInfoNode(ci->animTree, AnimIndexOf(frame->animation), 0))
            XAnim_Info(node)->rate = rate;
    }
}

// The frame's animation lost its node or was faded out completely: it plays
// nothing now.
void ResetLostFrame(const AnimClientInfo *ci, AnimLerpFrame *frame)
{
    if (!frame->animation || !ci->animTree)
        return;
    const int node = ci->animTree->root ? XAnim_FindInfoNode(ci->animTree, AnimIndexOf(frame->animation), 0) : 0;
    // The goal weight is tested rather than the current one, so an animation that has only begun
    // to fade in is kept.
    if (node && XAnim_Info(node)->goalWeight != 0.0f)
        return;
    // Clearing the number makes RunLerpFrame see a change and start the animation again if the
    // entity still asks for it. Legs restarted this way have no old animation and so appear
    // without a blend.
    frame->animationNumber = 0;
    frame->animation = nullptr;
    frame->animationTime = 150;
}

// ---------------------------------------------------------------------------
// Bone controllers

float LeanDvar(const Dvar *left, const Dvar *right, const Dvar *crouchLeft, const Dvar *crouchRight, float lean,
               bool crouched)
{
    // The sign of the lean picks the side, positive being right, and the stance picks the dvar.
    const Dvar *d = lean > 0.0f ? (crouched ? crouchRight : right) : (crouched ? crouchLeft : left);
    return d->current.value;
}

// The controllers are angles whose targets wrap at +-180 (the root's yaw is
// the legs' own yaw): each moves the short way round, so that a player
// turning through 180 does not spin his body a whole turn back.
void SmoothController(float *value, const float *target, float maxStep)
{
    for (int i = 0; i < 3; i++)
    {
        // The stored value may run past 180, since only the difference is wrapped: from 178 a step
        // of 5 gives 183, and the way on to -170 is then 7. The last step lands exactly on the
        // target.
        const float d = AngleNormalize180(target[i] - value[i]);
        if (std::fabs(d) <= maxStep)
            value[i] = target[i];
        else
            value[i] += d > 0.0f ? maxStep : -maxStep;
    }
}

} // namespace

// ---------------------------------------------------------------------------

void BG_SwingAngle(int *swinging, float *angle, float target, float tolerance, float clamp, float speed)
{
    // The flag makes the turn sticky. At rest the angle holds until it is off by more than the
    // tolerance; once swinging it ignores the tolerance and runs on to the target.
    if (!*swinging)
    {
        const float off = AngleNormalize180(*angle - target);
        if (off > tolerance || off < -tolerance)
            *swinging = 1;
        else
            return;
    }
    const float d = AngleNormalize180(target - *angle);
    // Larger gaps close faster, with a floor of 0.5 for gaps under 10 degrees so that the end does
    // not crawl. A gap of 40 gives 2, and with 16 ms and speed 0.2 that moves 6.4 degrees.
    float scale = std::fabs(d) * 0.05f;
    if (scale < 0.5f)
        scale = 0.5f;
    float move = scale * FrameMsec() * speed;
    if (d >= 0.0f)
    {
        // A step that would pass the target is cut to the remaining gap, and the swing ends.
        if (move >= d)
        {
            move = d;
            *swinging = 0;
        }
    }
    else
    {
        move = -move;
        if (move <= d)
        {
            move = d;
            *swinging = 0;
        }
    }
    *angle = AngleNormalize360(*angle + move);
    // Measured after the step, so a fast-turning target drags the angle along: at angle 10, target
    // 120 and clamp 90 the gap is 110 and the angle is pulled to 30.
    const float gap = AngleNormalize180(target - *angle);
    if (gap > clamp)
        *angle = AngleNormalize360(target - clamp);
    else if (gap < -clamp)
        *angle = AngleNormalize360(target + clamp);
}

// Returns a pointer into the context's own client record, so writes through it change the live
// state; null without a context or for a client number out of range.
AnimClientTurn *BG_GetAnimClientTurn(int clientNum)
{
    PlayerAnimContext *ctx = Context();
    if (!ctx || clientNum < 0 || clientNum >= ANIM_CLIENT_COUNT)
        return nullptr;
    return &ctx->clientInfo[clientNum].turn;
}

int BG_AnimSideTime()
{
    PlayerAnimContext *ctx = Context();
    return ctx ? ctx->time : 0;
}

void BG_AdvancePlayerAnims(const EntityState *es, AnimClientInfo *ci, const float *legsPos, const float *torsoPos)
{
    if (!Context())
        return;
    // Order matters here. Lost frames are reset before the run so that they can restart in this
    // same update, and the legs run before the torso because a stance change found by the legs
    // lengthens the torso's blend as well.
    UpdateBodyAngles(es, ci);
    UpdateConditions(es, ci);
    ResetLostFrame(ci, &ci->turn.legs);
    ResetLostFrame(ci, &ci->turn.torso);
    // No torso animation is there to wait for, so the model is marked for rebuilding right away.
    if (ci->stanceChanged && !ci->turn.torso.animation)
    {
        ci->stanceChanged = 0;
        ci->modelDirty = 1;
    }
    RunLerpFrame(es, ci, &ci->turn.legs, es->legsAnim, legsPos, true);
    RunLerpFrame(es, ci, &ci->turn.torso, es->torsoAnim, torsoPos, false);
}

void BG_ApplyPlayerBoneControllers(const EntityState *es, AnimClientInfo *ci, int msec)
{
    // Targets 0 to 5 are tag angles, 6 the root's angles and 7 the root's offset. They start at
    // zero, so a mounted player, who skips the block below, eases back to an unbent body.
    float targets[ANIM_BONE_CONTROLLER_COUNT][3] = {};
    const int ef = es->lerp.eFlags;
    if (!(ef & PEF_MOUNTED))
    {
        const bool climbing = (ci->conditions[ANIM_COND_MOVETYPE] & CLIMB_MOVES) != 0;
        const bool prone = (ef & PEF_PRONE) != 0;
        const bool crouched = (ef & PEF_CROUCHING) != 0;
        float torso[3] = {ci->turn.torso.pitchAngle, ci->turn.torso.yawAngle, 0.0f};
        if (climbing)
            torso[0] = 0.0f;
        else if (prone)
        {
            // Swing angles are stored as 0 to 360, so the pitch must be made signed before it is
            // scaled. 320 becomes -40 and then -10, while 40 becomes 20.
            torso[0] = AngleNormalize180(torso[0]);
            torso[0] *= torso[0] > 0.0f ? 0.5f : 0.25f;
        }
        float view[3] = {ci->playerAngles[0], ci->playerAngles[1], ci->playerAngles[2]};
        float legs[3] = {0.0f, ci->turn.legs.yawAngle, 0.0f};
        for (int i = 0; i < 3; i++)
        {
            // View relative to torso is taken first, while the torso is still absolute; then the
            // torso is made relative to the legs. Yaws of 60, 40 and 10 for view, torso and legs
            // give 20 and 30.
            view[i] = AngleNormalize180(view[i] - torso[i]);
            torso[i] = AngleNormalize180(torso[i] - legs[i]);
        }

        // Eases the lean so that it rises quickly and flattens out at the end: 0.5 gives 0.75 and
        // 1 gives 1, with the sign kept.
        const float l = (2.0f - std::fabs(ci->lean)) * ci->lean;
        float r = 0.925f * 50.0f * l;
        float s = 0.0f;
        float f = 0.0f;
        if (l != 0.0f)
            s = -l * LeanDvar(bgDvars.player_lean_shift_left, bgDvars.player_lean_shift_right,
                              bgDvars.player_lean_shift_crouch_left, bgDvars.player_lean_shift_crouch_right, l,
                              crouched);
        view[2] = r;
        if (!(ef & PEF_VEHICLE))
            legs[1] = AngleNormalize180(legs[1] - view[1]);

        // This difference bends back_low, and the pelvis target further down gets its negative, so
        // the two offset each other: torso pitch 20 and waist pitch 5 give 15 and -15.
        const float w = (es->fTorsoPitch != 0.0f || es->fWaistPitch != 0.0f)
                            ? AngleNormalize180(es->fTorsoPitch - es->fWaistPitch)
                            : 0.0f;
        if (!prone)
        {
            if (l != 0.0f)
            {
                const float rotate =
                    LeanDvar(bgDvars.player_lean_rotate_left, bgDvars.player_lean_rotate_right,
                             bgDvars.player_lean_rotate_crouch_left, bgDvars.player_lean_rotate_crouch_right, l,
                             crouched);
                r *= rotate;
                view[2] *= rotate;
            }
            legs[2] = 50.0f * l * 0.075f;
            // The bend is spread over three back bones whose pitch shares (0.2, 0.3, 0.5) and yaw
            // shares (0.4, 0.4, 0.2) each add up to 1. A torso yaw of 30 becomes 12, 12 and 6;
            // changing one share means rebalancing the others.
            const float c0[3] = {torso[0] * 0.2f + w, torso[1] * 0.4f, r * 0.5f};
            const float c1[3] = {torso[0] * 0.3f, torso[1] * 0.4f, r * 0.5f};
            const float c2[3] = {torso[0] * 0.5f, torso[1] * 0.2f, r * -0.6f};
            memcpy(targets[0], c0, sizeof(c0));
            memcpy(targets[1], c1, sizeof(c1));
            memcpy(targets[2], c2, sizeof(c2));
        }
        else
        {
            if (l != 0.0f)
                view[2] *= 0.5f;
            legs[0] = es->fTorsoPitch;
            // Turning the prone torso against the legs also shifts the root: at 90 degrees f is
            // -24 and s drops by 12. A lean to the same side as the turn takes off up to 16 more.
            const float y = torso[1] * static_cast<float>(M_PI / 180.0);
            f = -(1.0f - std::cos(y)) * 24.0f;
            s -= std::sin(y) * 12.0f;
            if (l * std::sin(y) > 0.0f)
                s -= l * (1.0f - std::cos(y)) * 16.0f;
            const float c0[3] = {w, r * -1.2f, r * 0.3f};
            const float c1[3] = {0.0f, torso[1] * 0.1f - r * 0.2f, r * 0.2f};
            const float c2[3] = {torso[0], torso[1] * 0.8f + r, r * -0.2f};
            memcpy(targets[0], c0, sizeof(c0));
            memcpy(targets[1], c1, sizeof(c1));
            memcpy(targets[2], c2, sizeof(c2));
        }
        // Neck and head share the view angles left over by the torso, 0.3 and 0.7, so together
        // they reach the full view direction.
        targets[3][0] = view[0] * 0.3f;
        targets[3][1] = view[1] * 0.3f;
        targets[4][0] = view[0] * 0.7f;
        targets[4][1] = view[1] * 0.7f;
        targets[4][2] = view[2] * -0.3f;
        if (es->fTorsoPitch != 0.0f || es->fWaistPitch != 0.0f)
            targets[5][0] = AngleNormalize180(es->fWaistPitch - es->fTorsoPitch);
        memcpy(targets[6], legs, sizeof(legs));
        targets[7][0] = f;
        targets[7][1] = s;
    }

    // Angles move at most 0.36 degrees per millisecond, 5.76 in a 16 ms frame. The loop stops
    // before controller 7, which is an offset and must not be wrapped like an angle.
    const float step = 0.36f * static_cast<float>(msec);
    for (int c = 0; c < 7; c++)
        SmoothController(ci->boneControllers[c], targets[c], step);
    float *shift = ci->boneControllers[7];
    const float gap[3] = {targets[7][0] - shift[0], targets[7][1] - shift[1], targets[7][2] - shift[2]};
    const float d2 = gap[0] * gap[0] + gap[1] * gap[1] + gap[2] * gap[2];
    if (d2 != 0.0f)
    {
        // The offset moves in a straight line at 0.1 units per millisecond: 16 ms across a gap of
        // 8 covers 1.6 units, a fraction of 0.2. A zero gap is skipped above because it has no
        // inverse length.
        const float fraction = 0.1f * static_cast<float>(msec) * XAnim_InvSqrt(d2);
        if (fraction >= 1.0f)
            memcpy(shift, targets[7], sizeof(targets[7]));
        else
            for (int i = 0; i < 3; i++)
                shift[i] += gap[i] * fraction;
    }
}

void CG_ApplyBoneControllerAngles(const float (*controllers)[3], const uint8_t *tagBones, DObj *obj,
                                  const PartMask *partMask)
{
    // Null controllers still write zero rotations, so the bones get an unbent pose.
    static const float zero[3] = {};
    for (int i = 0; i < ANIM_CONTROLLER_TAG_COUNT; i++)
    {
        // Bone numbers 254 and 255 are not treated as bones, and their tags are skipped.
        if (tagBones[i] < 254)
            DObj_OverrideBoneRotation(tagBones[i], obj, partMask, controllers ? controllers[i] : zero);
    }
    // The root is set only while its local bit is clear, and the bit is set here, so a later call
    // on the same skeleton leaves it alone.
    if (obj->numBones && !PartMask_Has(obj->skel.localPartBits, 0))
    {
        PartMask_Set(obj->skel.controlPartBits, 0);
        PartMask_Set(obj->skel.localPartBits, 0);
        DObj_SetBoneMatrixFromAngles(0, obj, controllers ? controllers[7] : zero, controllers ? controllers[6] : zero);
    }
}

void BG_SetupPlayerModelObject(int local, bool rebuild, const EntityState *es, AnimClientInfo *ci,
                               uint32_t ignoreCollisionBits)
{
    PlayerAnimContext *ctx = Context();
    if (!ctx)
        return;
    // A mounted player counts as having no weapon. The same value is compared and stored below, so
    // mounting or dismounting can itself trigger a rebuild.
    const int weapon = (es->lerp.eFlags & PEF_MOUNTED) ? 0 : es->weapon;
    if (!ci->infoValid || !ci->model[0])
    {
        // The root index is cleared along with the freed nodes because the animation code takes a
        // non-zero root as a live tree.
        if (ci->animTree && ci->animTree->root)
        {
            XAnim_FreeInfoTree(ci->animTree, ci->animTree->root);
            ci->animTree->root = 0;
        }
        if (ctx->freeModelInstance)
            ctx->freeModelInstance(es->number);
        return;
    }
    if (rebuild)
    {
        // A rebuild is skipped while weapon, weapon model and dirty flag are unchanged, which
        // keeps the existing instance; otherwise it is freed before the new one is made.
        if (weapon == ci->weapon && es->weaponModel == ci->weaponModel && !ci->modelDirty)
            return;
        if (ctx->freeModelInstance)
            ctx->freeModelInstance(es->number);
    }
    if (!ctx->getXModel || !ctx->createModelInstance)
        return;
    DObjModel models[DOBJ_MAX_MODELS] = {};
    int count = 0;
    models[count++].model = ctx->getXModel(ci->model);
    // The hook may add models after the body, but its limit leaves room for all the attachments.
    if (ctx->modelInstanceHook)
        count = ctx->modelInstanceHook(models, count, DOBJ_MAX_MODELS - ANIM_CLIENT_ATTACH_COUNT, es, ci);
    // The first empty name ends the list, so attachments must fill their slots without gaps.
    for (int i = 0; i < ANIM_CLIENT_ATTACH_COUNT && ci->attachModelNames[i][0] && count < DOBJ_MAX_MODELS; i++)
    {
        DObjModel &m = models[count];
        m.model = ctx->getXModel(ci->attachModelNames[i]);
        m.boneName = ci->attachTagNames[i][0] ? Scr_FindLowerStringId(ci->attachTagNames[i]) : 0;
        // The bit belongs to the attachment slot, not to the model's place in the array, which
        // shifts with what the hook added or what was left out.
        m.ignoreCollision = static_cast<uint8_t>((ignoreCollisionBits >> i) & 1);
        // A tag no model names cannot be found: the model is left out.
        if (!m.model || (ci->attachTagNames[i][0] && !m.boneName))
            continue;
        count++;
    }
    if (!models[0].model)
        return;
    ctx->createModelInstance(models, count, ci->animTree, es->number, local, ci);
    // Recorded only once the instance has been requested; an early return above leaves the old
    // values and the dirty flag as they were.
    ci->weapon = weapon;
    ci->weaponModel = es->weaponModel;
    ci->modelDirty = 0;
}
