// A mounted player placed behind his turret: his turret legs animation is a
// blend node of stance-height variants, each a blend of yaw variants; the two
// yaw variants around the gun's yaw and the two height variants around his
// height against the gun are blended, and the blended root motion puts him
// where he stands relative to the gun's "tag_weapon". Also the turret's bone
// controller, which poses the gun's aim and flash bones.
#include "server_game/g_turret.h"

#include "animation/dobj.h"
#include "player/bg_weapons.h"
#include "player/pm_public.h"
#include "server_game/g_main.h"
#include "server_game/g_misc.h"
#include "server_game/g_player_anim.h"
#include "server_game/g_scr_player.h"
#include "universal/com_error.h"
#include "universal/com_math.h"
#include "universal/com_print.h"

#include <cmath>
#include <cstring>

namespace
{

constexpr int TURRET_FOOT_TRACE_MASK = 0x810011;
constexpr float TURRET_FOOT_TRACE_DROP = 60.0f;

// An empty blend ends here with its name in the message, so the code after each check can count on
// at least one child.
[[noreturn]] void NoChildren(const XAnimTreeDef *def, int entry)
{
    Com_Error(ERR_DROP, "Player anim '%s' has no children", XAnim_DescribeEntry(def, entry));
    abort(); // not reached: the error unwinds
}

// The root translation at the start of the yaw leaf k, blended toward k + 1.
void YawVariantRoot(const XAnimTreeDef *def, int child, int k, float frac, float *out)
{
    // The yaw variants are consecutive entries, so k + 1 is the neighbour. With frac 0 it is not
    // read, which lets k be the last variant.
    const int leaf = def->entries[child].u.blend.firstChild + k;
    float rot[2];
    XAnim_RootMotionAt(leaf, def, out, rot, 0.0f);
    if (frac != 0.0f)
    {
        float next[3];
        XAnim_RootMotionAt(leaf + 1, def, next, rot, 0.0f);
        for (int i = 0; i < 3; i++)
            out[i] += (next[i] - out[i]) * frac;
    }
}

void BlendYawVariant(const XAnimTreeDef *def, DObj *obj, int child, int k, float frac)
{
    const int leaf = def->entries[child].u.blend.firstChild + k;
    // The weights add up to 1: frac 0.25 gives leaf k 0.75 and its neighbour 0.25, the same mix
    // YawVariantRoot measured.
    XAnim_BlendToWeight(leaf, obj, 1.0f - frac, 0.0f, 1.0f, 0, false);
    if (frac != 0.0f)
        XAnim_BlendToWeight(leaf + 1, obj, frac, 0.0f, 1.0f, 0, false);
}

} // namespace

// Chooses the variants from the gun's yaw and the player's height, sets their weights, then reads
// the blended root motion back as his place. The early returns leave his origin and the weights as
// they were.
void G_PositionPlayerOnTurret(gentity *turret, gentity *user)
{
    GameClient *client = user->client;
    AnimClientInfo *ci = G_AnimClientInfo(user->state.clientNum);
    if (!client || !ci)
        return;
    const AnimLerpFrame &legs = ci->turn.legs;
    if (!legs.animationNumber || !legs.animation || !(legs.animation->flags & ANIMFL_TURRET))
        return;
    Mat33 tagAxis;
    float tagOrigin[3];
    if (!G_EntityTagLocalMatrix(turret, "tag_weapon", tagAxis, tagOrigin))
    {
        Com_PrintChannel(CON_CHANNEL_PLAYERWEAP,
                         "WARNING: aborting player positioning on turret since 'tag_weapon' does not exist\n");
        return;
    }
    DObj *obj = Com_LookupServerDObj(G_EntityNumber(user));
    if (!obj || !obj->tree || !obj->tree->anims)
        return;
    const XAnimTreeDef *def = obj->tree->anims;

    const float tagYaw = Vec3_SignedYawDegrees(tagAxis[0]);
    Mat43 turretFrame;
    Axis_FromAngles(turret->currentAngles, turretFrame);
    Vec3_Copy(turret->currentOrigin, turretFrame[3]);
    float offset[3];
    Vec3_Subtract(user->currentOrigin, turret->currentOrigin, offset);
    // Height is taken along the turret's own up axis, so a tilted turret works too. Less the tag's
    // height it compares with the root heights: h 2 with the tag at 42 gives target -40.
    const float h = Vec3_Dot(offset, turretFrame[2]);
    const float target = h - tagOrigin[2];

    const int node = legs.animationNumber & ~ANIM_TOGGLEBIT;
    if (node >= static_cast<int>(def->size))
        return;
    const int n = def->entries[node].numChildren;
    if (n == 0)
        NoChildren(def, node);
    const int firstChild = def->entries[node].u.blend.firstChild;
    const float rotateInc = BG_GetWeaponDef(turret->state.weapon)->animHorRotateInc;

    // From the last height variant to the first, until one reaches the target.
    int stopped = -1;
    int visited = 0;
    int k = 0;
    float frac = 0.0f;
    float z = 0.0f;
    int kPrev = 0;
    float fracPrev = 0.0f;
    float zPrev = 0.0f;
    for (int i = 0; i < n; i++)
    {
        const int child = firstChild + n - 1 - i;
        const int m = def->entries[child].numChildren;
        if (m == 0)
            NoChildren(def, child);
        if (i > 0)
        {
            // Saved before the overwrite, since the neighbouring height variant is blended with
            // its own yaw mix.
            kPrev = k;
            fracPrev = frac;
            zPrev = z;
        }
        G_TurretYawVariant(tagYaw, rotateInc, m, &k, &frac);
        float root[3];
        YawVariantRoot(def, child, k, frac, root);
        z = root[2];
        visited = i;
        // Example with firstChild 10 and n 3: children 12, 11 and 10 have roots at -48, -40 and
        // -30, and target is -42. Child 12 is too low, child 11 stops the loop with zPrev -48.
        if (target <= z)
        {
            stopped = child;
            break;
        }
    }

    // The last frame's variants must lose their weight first, or they would still pull on the root
    // motion read below.
    XAnim_FadeOutChildren(node, obj->tree, 0.0f);
    // When no variant was high enough, the loop ended on firstChild, so k and frac belong to it.
    const int c = stopped >= 0 ? stopped : firstChild;
    BlendYawVariant(def, obj, c, k, frac);
    if (stopped >= 0 && visited > 0)
    {
        // The variant before lay below the target, so w is above 0 and at most 1. In the example,
        // 6 / 8 gives child 11 a weight of 0.75 and child 12 0.25.
        const float w = z != zPrev ? (target - zPrev) / (z - zPrev) : 1.0f;
        XAnim_BlendToWeight(c, obj, w, 0.0f, 1.0f, 0, false);
        XAnim_BlendToWeight(c + 1, obj, 1.0f - w, 0.0f, 1.0f, 0, false);
        BlendYawVariant(def, obj, c + 1, kPrev, fracPrev);
    }
    else
        XAnim_BlendToWeight(c, obj, 1.0f, 0.0f, 1.0f, 0, false);

    float rot[2];
    float t[3];
    XAnim_RootMotionOfSubtree(node, obj, rot, t);
    Vec2_RotateDegrees(t, tagYaw);

    Mat43 local;
    Axis_FromYaw(Quat_ZWToYaw(rot[0], rot[1]) + tagYaw, local);
    local[3][0] = tagOrigin[0] + t[0];
    local[3][1] = tagOrigin[1] + t[1];
    // The player keeps his height over the turret; the root motion's own height served to choose
    // the variants.
    local[3][2] = h;
    Mat43 world;
    Mat43_Multiply(local, turretFrame, world);

    PlayerState *ps = &client->ps;
    Vec3_Copy(world[3], ps->origin);
    const float start[3] = {ps->origin[0], ps->origin[1], ps->origin[2] + ps->viewHeightCurrent};
    const float end[3] = {ps->origin[0], ps->origin[1], ps->origin[2] - TURRET_FOOT_TRACE_DROP};
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    TraceResult trace;
    G_TraceBox(&trace, start, zero, zero, end, G_EntityNumber(user), TURRET_FOOT_TRACE_MASK);
    // With the start at 160 and the end at 40, fraction 0.55 puts the feet at 94. Without a hit
    // the height stays.
    if (trace.fraction < 1.0f)
        ps->origin[2] = start[2] + (end[2] - start[2]) * trace.fraction;

    // The origin must be final before it is copied. The next frame measures h from this
    // currentOrigin, and the link comes last so that it takes the new place.
    BG_FillEntityStateFromPlayer(ps, &user->state, true, G_PlayerStateEventHook);
    Vec3_Copy(ps->origin, user->currentOrigin);
    Angles_FromAxis(world, user->currentAngles);
    G_LinkEntity(user);
}

void G_TurretBoneController(const gentity *turret, int *boneMask)
{
    gentity *self = const_cast<gentity *>(turret);
    DObj *obj = Com_LookupServerDObj(G_EntityNumber(turret));
    if (!obj)
        return;
    PartMask mask;
    // The overrides work on a copy, so the caller's mask is not written here.
    memcpy(mask.words, boneMask, sizeof(mask.words));
    const float *gun = G_TurretGunAngles(self);
    const float aim[3] = {gun[0], gun[1], 0.0f};
    const float flash[3] = {gun[2], 0.0f, 0.0f};
    struct Posed
    {
        const char *bone;
        const float *angles;
    };
    const Posed posed[] = {{"tag_aim", aim}, {"tag_aim_animated", aim}, {"tag_flash", flash}};
    for (const Posed &p : posed)
    {
        const ScrStringId name = Scr_FindLowerStringId(p.bone);
        uint8_t bone = 254;
        // A model without one of these bones is posed by the others.
        if (name && DObj_FindBoneCached(obj, name, &bone))
            DObj_OverrideBoneRotation(bone, obj, &mask, p.angles);
    }
}
