// Triggers: invisible map volumes that tell the game-type scripts when
// something happens inside them (touch, hurt and damage triggers, the
// look-at volume), and the damage triggers' reaction to bullet and missile
// paths. A trigger never acts by itself: it queues "trigger" notifies.
#include "server_game/g_trigger.h"

#include "server_game/g_combat.h"
#include "server_game/g_main.h"
#include "server_game/g_scr_main.h"
#include "server_game/g_spawn.h"

#include "script/scr_string.h"

#include "script/scr_builtins.h"
#include "universal/com_error.h"
#include "universal/com_math.h"
#include "universal/com_print.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// The kind words at the start of kindData.
struct TriggerData
{
    // Smallest single hit that can make a damage trigger react; 0 or less switches the test off.
    int threshold;
    // Total damage a damage trigger gathers before it reacts. Zero means there is no account, and
    // a single hit is enough.
    int accumulate;
    // The level time before which a hurt trigger ignores touches. Damage triggers leave this word
    // alone.
    int nextHurtTime;
};
// The struct is laid over the entity's raw kind data, so a larger one would write into whatever
// follows it.
static_assert(sizeof(TriggerData) <= ENTITY_KIND_DATA_SIZE, "trigger words fit the kind data");

// What a spawnflag bit means depends on the trigger's class. 0x10 is one-shot for touch triggers,
// slow for hurt triggers and "refuse splash" for damage triggers, which is why the damage
// triggers' one-shot bit is a different one.
constexpr int TRIGGER_ONE_SHOT = 0x10;
constexpr int DAMAGE_TRIGGER_ONE_SHOT = 0x200;
constexpr int HURT_START_OFF = 0x1;
constexpr int HURT_SLOW = 0x10;
constexpr int HURT_ONCE = 0x20;

} // namespace

static TriggerData *G_TriggerData(gentity *entity)
{
    return reinterpret_cast<TriggerData *>(entity->kindData);
}

// ---------------------------------------------------------------------------
// Set-up

static bool G_InitTriggerModel(gentity *entity, const char *message)
{
    // On failure the position is printed first and the entity released after it. The caller must
    // then return at once without touching the entity.
    if (!SV_SetEntityBrushModel(G_SharedEntity(entity)))
    {
        const float *at = entity->state.lerp.pos.trBase;
        Com_PrintErrorChannel(CON_CHANNEL_ERROR, message, at[0], at[1], at[2]);
        G_ReleaseEntity(entity);
        return false;
    }
    entity->state.lerp.eFlags |= 0x1;
    if (!entity->model)
        entity->state.lerp.eFlags |= 0x20;
    // Assigned, not or-ed: server flags set before this call are lost.
    entity->svFlags = SVF_NOCLIENT;
    return true;
}

bool G_InitTrigger(gentity *entity)
{
    if (!G_InitTriggerModel(entity, "Killing trigger at (%f %f %f) because the brush model is invalid.\n"))
        return false;
    // Callers that want other contents overwrite these afterwards, but before they link the
    // entity.
    entity->contents = TRIGGER_DEFAULT_CONTENTS;
    return true;
}

// Turns a map's "wait" key into a one-shot bit. "0" and "-1" set the bit and "0.5" does not; text
// that is no number reads as 0 and so sets it too. Without the key the bit stays as the spawnflags
// had it.
void G_SpawnWaitFlag(gentity *entity, int bit)
{
    // A trigger spawned by a script has no map keys to look up.
    if (!g_spawnVars.valid)
        return;
    const char *wait;
    if (G_FindSpawnVar(&g_spawnVars, "wait", "", &wait) && atof(wait) <= 0.0)
        entity->spawnflags |= bit;
}

// Builds the contents from independent spawnflag bits: 0x8 removes the base bit, while 0x1, 0x2
// and 0x4 each add one. Spawnflags 0x5 give 0x40140000, and 0x9 gives 0x40000 alone.
void G_SetTriggerContents(gentity *entity)
{
    entity->contents = (entity->spawnflags & 0x8) ? 0 : 0x40000000;
    if (entity->spawnflags & 0x1)
        entity->contents |= 0x40000;
    if (entity->spawnflags & 0x2)
        entity->contents |= 0x80000;
    if (entity->spawnflags & 0x4)
        entity->contents |= 0x100000;
}

// ---------------------------------------------------------------------------
// Spawn functions

void SP_trigger_multiple(gentity *entity)
{
    entity->handler = ENT_HANDLER_TRIGGER_MULTIPLE;
    G_SpawnWaitFlag(entity, TRIGGER_ONE_SHOT);
    if (!G_InitTrigger(entity))
        return;
    // Replaces the default contents from G_InitTrigger. It has to happen before the link, because
    // the area tree keeps the contents it is given there.
    G_SetTriggerContents(entity);
    G_LinkEntity(entity);
}

void SP_trigger_once(gentity *entity)
{
    // Forces the one-shot bit whatever "wait" says; from here on this is a trigger_multiple.
    entity->spawnflags |= TRIGGER_ONE_SHOT;
    entity->handler = ENT_HANDLER_TRIGGER_MULTIPLE;
    if (!G_InitTrigger(entity))
        return;
    G_SetTriggerContents(entity);
    G_LinkEntity(entity);
}

// A required number of a map block; its absence drops the level.
static float G_RequiredSpawnFloat(gentity *entity, const char *key, const char *what)
{
    const char *text;
    if (!G_FindSpawnVar(&g_spawnVars, key, "", &text))
    {
        const float *at = entity->currentOrigin;
        Com_Error(ERR_DROP, "%s not specified for trigger_radius at (%g %g %g)", what, at[0], at[1], at[2]);
    }
    // A key that is present but holds no number gives 0, since atof reports no error.
    return static_cast<float>(atof(text));
}

// Takes its size from numbers instead of a brush model: from the map block's keys, or from
// parameters 3 and 4 of the script's spawn call.
void SP_trigger_radius(gentity *entity)
{
    float radius;
    float height;
    if (g_spawnVars.valid)
    {
        radius = G_RequiredSpawnFloat(entity, "radius", "radius");
        height = G_RequiredSpawnFloat(entity, "height", "height");
    }
    else
    {
        // A refused spawn frees its entity before the error unwinds the call.
        if (Scr_ParamCount() < 5)
        {
            G_ReleaseEntity(entity);
            Scr_ThrowError("USAGE: spawn( \"trigger_radius\", <origin>, <spawnflags>, <radius>, <height> )");
            return;
        }
        // Both types are checked before either value is read, so that the entity can still be
        // released ahead of the error.
        for (int index = 3; index <= 4; ++index)
        {
            const int type = Scr_ParamValueType(index);
            if (type != SCR_FLOAT && type != SCR_INT)
            {
                G_ReleaseEntity(entity);
                Scr_ReadParamFloat(index); // raises the type error
                return;
            }
        }
        radius = Scr_ReadParamFloat(3);
        height = Scr_ReadParamFloat(4);
    }
    entity->handler = ENT_HANDLER_TRIGGER_MULTIPLE;
    entity->svFlags = SVF_NOCLIENT | SVF_CYLINDER;
    // The origin is the centre of the base, not of the volume: radius 64 and height 128 span -64
    // to 64 sideways and 0 to 128 upward.
    const float mins[3] = {-radius, -radius, 0.0f};
    const float maxs[3] = {radius, radius, height};
    Vec3_Copy(mins, entity->mins);
    Vec3_Copy(maxs, entity->maxs);
    // Does nothing for a script's spawn, where the one-shot bit can come from the spawnflags
    // alone.
    G_SpawnWaitFlag(entity, TRIGGER_ONE_SHOT);
    G_SetTriggerContents(entity);
    G_LinkEntity(entity);
}

void SP_trigger_disk(gentity *entity)
{
    // The bounds reach 64 units beyond the given radius: "radius" 100 gives -164 to 164 sideways.
    // The height is practically unbounded.
    const float r = G_RequiredSpawnFloat(entity, "radius", "radius") + 64.0f;
    entity->handler = ENT_HANDLER_TRIGGER_MULTIPLE;
    entity->svFlags = SVF_NOCLIENT | SVF_DISK;
    const float mins[3] = {-r, -r, -100000.0f};
    const float maxs[3] = {r, r, 100000.0f};
    Vec3_Copy(mins, entity->mins);
    Vec3_Copy(maxs, entity->maxs);
    G_SpawnWaitFlag(entity, TRIGGER_ONE_SHOT);
    G_SetTriggerContents(entity);
    G_LinkEntity(entity);
}

void SP_trigger_hurt(gentity *entity)
{
    if (!G_InitTrigger(entity))
        return;
    // Zero counts as not given, so a hurt trigger cannot be set to do no damage through this
    // field.
    if (!entity->dmg)
        entity->dmg = 5;
    entity->contents = TRIGGER_DEFAULT_CONTENTS;
    // The handler is the on/off state. The touch row hurts, the other row has no touch function,
    // and a use swaps the two.
    entity->handler = (entity->spawnflags & HURT_START_OFF) ? ENT_HANDLER_TRIGGER_HURT : ENT_HANDLER_TRIGGER_HURT_TOUCH;
    // The area tree keeps the contents an entity was linked with.
    G_LinkEntity(entity);
}

void SP_trigger_damage(gentity *entity)
{
    TriggerData *data = G_TriggerData(entity);
    const char *text;
    // The default "0" means text is set even without the key, so neither result needs a test.
    G_FindSpawnVar(&g_spawnVars, "threshold", "0", &text);
    data->threshold = atoi(text);
    G_FindSpawnVar(&g_spawnVars, "accumulate", "0", &text);
    data->accumulate = atoi(text);
    // The health field serves as the account: DAMAGE_TRIGGER_HEALTH minus health is the damage
    // taken since the last reset.
    entity->health = DAMAGE_TRIGGER_HEALTH;
    entity->takeDamage = 1;
    entity->handler = ENT_HANDLER_TRIGGER_DAMAGE;
    G_SpawnWaitFlag(entity, DAMAGE_TRIGGER_ONE_SHOT);
    if (!G_InitTrigger(entity))
        return;
    G_LinkEntity(entity);
}

void SP_trigger_lookat(gentity *entity)
{
    // Skips G_InitTrigger because this volume gets contents of its own and no reaction: it exists
    // to be found, not touched.
    if (!G_InitTriggerModel(entity, "Killing trigger_lookat at (%f %f %f) because the brush model is invalid.\n"))
        return;
    entity->contents = 0x20000000;
    entity->handler = ENT_HANDLER_NULL;
    G_LinkEntity(entity);
}

// ---------------------------------------------------------------------------
// Touch and hurt

static void G_TouchMultipleTrigger(gentity *self, gentity *other, int)
{
    // There is no waiting time here, so each touch call queues a notify. The notify goes first
    // because the delete script may free the trigger.
    G_QueueTriggerNotify(self, other);
    if (self->spawnflags & TRIGGER_ONE_SHOT)
        G_RunDeleteScript(self);
}

static void G_HurtTriggerTouch(gentity *self, gentity *other, int)
{
    TriggerData *data = G_TriggerData(self);
    // The waiting time belongs to the trigger, not to the victim: once one entity is hurt, others
    // touching it are ignored until the time is over.
    if (!other->takeDamage || level.time < data->nextHurtTime)
        return;
    G_QueueTriggerNotify(self, other);
    // At level time 10000 the next hurt is possible at 10050, or at 11000 for a slow trigger.
    data->nextHurtTime = level.time + ((self->spawnflags & HURT_SLOW) ? 1000 : 50);
    G_ApplyDamage(other, self, self, nullptr, nullptr, self->dmg, 0, MOD_TRIGGER_HURT, -1, 0, 0);
    // The damage may have led to the trigger being freed, hence the inUse test. Changing the
    // handler turns the trigger off, and a later use can turn it on again.
    if ((self->spawnflags & HURT_ONCE) && self->inUse)
        self->handler = ENT_HANDLER_TRIGGER_HURT;
}

static void G_HurtTriggerUse(gentity *self, gentity *, gentity *)
{
    self->handler =
        self->handler == ENT_HANDLER_TRIGGER_HURT_TOUCH ? ENT_HANDLER_TRIGGER_HURT : ENT_HANDLER_TRIGGER_HURT_TOUCH;
}

// ---------------------------------------------------------------------------
// Damage triggers

bool G_DamageTriggerAccepts(const gentity *self, int meansOfDeath)
{
    const int flags = self->spawnflags;
    // A range test: it relies on the order of the MOD_ values from MOD_GRENADE to
    // MOD_PROJECTILE_SPLASH.
    const bool explosive = meansOfDeath >= MOD_GRENADE && meansOfDeath <= MOD_PROJECTILE_SPLASH;
    if ((flags & 0x1) && meansOfDeath == MOD_PISTOL_BULLET)
        return false;
    if ((flags & 0x2) && meansOfDeath == MOD_RIFLE_BULLET)
        return false;
    if ((flags & 0x4) && explosive)
        return false;
    // Refuses all that 0x4 does, and MOD_EXPLOSIVE as well.
    if ((flags & 0x8) && (explosive || meansOfDeath == MOD_EXPLOSIVE))
        return false;
    // Blasts are refused here, while direct hits by the same weapons still pass.
    if ((flags & 0x10) && (meansOfDeath == MOD_GRENADE_SPLASH || meansOfDeath == MOD_PROJECTILE_SPLASH))
        return false;
    if ((flags & 0x20) && meansOfDeath == MOD_MELEE)
        return false;
    if ((flags & 0x100) &&
        (meansOfDeath == MOD_UNKNOWN || (meansOfDeath >= MOD_CRUSH && meansOfDeath <= MOD_TRIGGER_HURT)))
        return false;
    return true;
}

// A hit must pass the threshold, the cause and the account, in that order. The caller has already
// taken the damage off the health, so a hit refused here still counts toward the account.
void G_DamageTriggerReact(gentity *self, int meansOfDeath, gentity *attacker, int damage)
{
    const TriggerData *data = G_TriggerData(self);
    if (data->threshold > 0 && damage < data->threshold)
        return;
    if (!G_DamageTriggerAccepts(self, meansOfDeath))
        return;
    // With accumulate 100, a first hit of 60 leaves the account at 60 and nothing happens; a
    // second of 50 makes it 110, so the trigger reacts and starts again from zero.
    if (data->accumulate && DAMAGE_TRIGGER_HEALTH - self->health < data->accumulate)
        return;
    // A cause of -1 suppresses the notify alone; the reset and the one-shot removal still follow.
    if (meansOfDeath != -1)
        G_QueueTriggerNotify(self, attacker);
    self->health = DAMAGE_TRIGGER_HEALTH;
    if (self->spawnflags & DAMAGE_TRIGGER_ONE_SHOT)
        G_RunDeleteScript(self);
}

// After a reaction, a trigger without an account never dies from single hits.
static void G_DamageTriggerAfterHit(gentity *self)
{
    // The reaction may have run the delete script, so the entity is tested before its kind data is
    // read.
    if (self->inUse && !G_TriggerData(self)->accumulate)
        self->health = DAMAGE_TRIGGER_HEALTH;
}

static void G_DamageTriggerPain(gentity *self, gentity *attacker, int damage, const float *, int meansOfDeath,
                                const float *, int, int)
{
    G_DamageTriggerReact(self, meansOfDeath, attacker, damage);
    G_DamageTriggerAfterHit(self);
}

// Running out of health is no death for a trigger: it is handled exactly like pain.
static void G_DamageTriggerDie(gentity *self, gentity *, gentity *attacker, int damage, int meansOfDeath, int,
                               const float *, int, int)
{
    G_DamageTriggerReact(self, meansOfDeath, attacker, damage);
    G_DamageTriggerAfterHit(self);
}

static void G_DamageTriggerUse(gentity *self, gentity *, gentity *)
{
    // A use counts as a hit of accumulate + 1 against the threshold: with threshold 50 and
    // accumulate 10 it is refused. Passing resets the account and may remove the trigger, but
    // queues no notify.
    const TriggerData *data = G_TriggerData(self);
    // accumulate + 1 < threshold, without overflow for any map number.
    if (data->threshold > 0 && data->accumulate < data->threshold - 1)
        return;
    if (data->accumulate && DAMAGE_TRIGGER_HEALTH - self->health < data->accumulate)
        return;
    self->health = DAMAGE_TRIGGER_HEALTH;
    if (self->spawnflags & DAMAGE_TRIGGER_ONE_SHOT)
        G_RunDeleteScript(self);
}

static void G_CheckDamageTriggers(gentity *attacker, const float *start, const float *end, int damage,
                                  int meansOfDeath, bool missileOnly)
{
    float mins[3];
    float maxs[3];
    for (int i = 0; i < 3; ++i)
    {
        // The path may run in either direction along each axis, so the ends are sorted into a
        // proper box for the area query.
        mins[i] = start[i] < end[i] ? start[i] : end[i];
        maxs[i] = start[i] < end[i] ? end[i] : start[i];
    }
    // On the stack: a script woken by a trigger's "damage" may fire again and
    // come back here before this path is done.
    int list[MAX_GENTITIES];
    // This bit is part of TRIGGER_DEFAULT_CONTENTS but never among those G_SetTriggerContents
    // gives. Hurt triggers carry it too, so the class name is tested below.
    const int count = G_AreaEntities(mins, maxs, list, MAX_GENTITIES, 0x400000);
    for (int i = 0; i < count; ++i)
    {
        gentity *trigger = &g_entities[list[i]];
        // Tested afresh for each entry, since a script run for an earlier trigger may have freed a
        // later one in the list.
        if (!trigger->inUse || !trigger->classname || strcmp(Scr_StringText(trigger->classname), "trigger_damage"))
            continue;
        if (missileOnly && !(trigger->flags & FL_MISSILE_DAMAGE_TRIGGER))
            continue;
        // The box around a slanted path is much larger than the path, so the segment itself is
        // tested.
        if (!SV_SegmentHitsEntity(start, end, list[i]))
            continue;
        const int reuse = trigger->reuseCount;
        float dir[3];
        Vec3_Subtract(end, start, dir);
        Vec3_NormalizeAndLength(dir);
        // Sent before the threshold, cause and account are looked at: scripts hear of hits that
        // G_DamageTriggerReact then ignores.
        Scr_NotifyTriggerDamage(list[i], attacker, damage, dir, meansOfDeath);
        // The script may have freed or replaced the trigger.
        if (!G_SameEntity(trigger, reuse))
            continue;
        // A path hit lowers the account as a radius hit does, so accumulating
        // triggers fire from bullets too.
        if (G_TriggerData(trigger)->accumulate)
            trigger->health -= damage;
        G_DamageTriggerReact(trigger, meansOfDeath, attacker, damage);
        G_DamageTriggerAfterHit(trigger);
    }
}

void G_CheckDamageTriggersOnPath(gentity *attacker, const float *start, const float *end, int damage, int meansOfDeath)
{
    G_CheckDamageTriggers(attacker, start, end, damage, meansOfDeath, false);
}

void G_CheckDamageTriggersOnMissilePath(gentity *attacker, const float *start, const float *end, int damage,
                                        int meansOfDeath)
{
    G_CheckDamageTriggers(attacker, start, end, damage, meansOfDeath, true);
}

void G_InitTriggerHandlers()
{
    // The rows decide what a trigger can do: ENT_HANDLER_TRIGGER_HURT gets no touch function here,
    // which is what makes it the "off" state.
    entityHandlers[ENT_HANDLER_TRIGGER_MULTIPLE].touch = G_TouchMultipleTrigger;
    entityHandlers[ENT_HANDLER_TRIGGER_HURT].use = G_HurtTriggerUse;
    entityHandlers[ENT_HANDLER_TRIGGER_HURT_TOUCH].use = G_HurtTriggerUse;
    entityHandlers[ENT_HANDLER_TRIGGER_HURT_TOUCH].touch = G_HurtTriggerTouch;
    entityHandlers[ENT_HANDLER_TRIGGER_DAMAGE].use = G_DamageTriggerUse;
    entityHandlers[ENT_HANDLER_TRIGGER_DAMAGE].pain = G_DamageTriggerPain;
    entityHandlers[ENT_HANDLER_TRIGGER_DAMAGE].die = G_DamageTriggerDie;
}
