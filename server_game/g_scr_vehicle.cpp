// The script methods of vehicles and helicopters ("self" is the vehicle):
// they set the goal, speed, yaw, turret and weapon fields that the vehicle's
// think then acts on. When a script error returns to a handler (loading
// passes), the handler goes on with the safe values the errors name.
#include "server_game/g_scr_builtins.h"
#include "server_game/g_vehicle.h"

#include "server_game/g_combat.h"
#include "server_game/g_scr_main.h"
#include "server_game/g_weapon_fire.h"
#include "server_game/g_spawn.h"

#include "player/bg_weapons.h"
#include "script/scr_builtins.h"
#include "script/scr_entity.h"
#include "server/sv_game.h"
#include "universal/com_math.h"
#include "universal/com_print.h"
#include "universal/com_string.h"

#include <cmath>
#include <cstring>

namespace
{

ScriptVehicle *Record(gentity *vehicle)
{
    return G_VehicleRecord(vehicle);
}

const char *ModelName(const gentity *vehicle, char *buffer, int size)
{
    return G_VehicleModelName(vehicle, buffer, size);
}

// The driver slot holds an entity number, and ENTITYNUM_NONE marks it empty. Setting a look-at
// entity or a turret target position is refused while the slot is taken, and clearturrettarget
// then leaves hasTurretTarget alone.
bool PlayerDriven(const ScriptVehicle *veh)
{
    return veh->rideSlots[VEH_SLOT_DRIVER].occupant != ENTITYNUM_NONE;
}

// Script numbers are held to +-1e6: speeds in units per second, their
// squares and the distances they cover then stay finite (a larger speed
// overflowed the length of the velocity step and left the vehicle stuck).
constexpr float VALUE_LIMIT = 1.0e6f;

// NaN and the infinities become 0, not the nearest bound; a finite 5e6 becomes 1e6. The bound
// holds for the number as the script wrote it: callers that convert from mph multiply afterwards.
float ReadFloat(int index)
{
    const float v = Scr_ReadParamFloat(index);
    return std::isfinite(v) ? Float_Clamp(v, -VALUE_LIMIT, VALUE_LIMIT) : 0.0f;
}

// A point or offset, each part finite and within the same bound.
void ReadPoint(int index, float *out)
{
    Scr_ReadParamVector(index, out);
    for (int i = 0; i < 3; ++i)
        out[i] = std::isfinite(out[i]) ? Float_Clamp(out[i], -VALUE_LIMIT, VALUE_LIMIT) : 0.0f;
}

// The vehicle, or null after a script error.
ScriptVehicle *Self(uint32_t entref, gentity **vehicle)
{
    *vehicle = G_ScriptVehicleSelf(entref);
    // On failure *vehicle is null as well, so callers test only the returned record before they
    // use either.
    return *vehicle ? Record(*vehicle) : nullptr;
}

// False after the script error, so the caller must return without touching the vehicle. Health of
// exactly 0 already counts as dead.
bool RequireHealth(const gentity *vehicle, const char *message)
{
    if (vehicle->health > 0)
        return true;
    Scr_ErrorNoParamf("%s", message);
    return false;
}


} // namespace


// An entref carries the object class in its upper 16 bits and the entity number in its lower 16,
// so lower bits of 0x0105 mean entity 261. The class is tested first because the number indexes
// g_entities only when the reference is an entity. A returned entity has the exact classname
// script_vehicle and a vehicle record.
gentity *G_ScriptVehicleSelf(uint32_t entref)
{
    if ((entref >> 16) != SCR_CLASS_ENTITY)
    {
        Scr_ErrorNoParamf("not an entity");
        return nullptr;
    }
    gentity *entity = &g_entities[entref & 0xFFFF];
    // The classname id may be 0, so it is tested before its text is read. The comparison is
    // case-sensitive.
    if (!entity->classname || strcmp(Scr_StringText(entity->classname), "script_vehicle"))
    {
        Scr_ErrorNoParamf("entity %i is not a script_vehicle\n", G_EntityNumber(entity));
        return nullptr;
    }
    if (!entity->vehicle)
    {
        Scr_ErrorNoParamf("entity %i doesn't have a script_vehicle\n", G_EntityNumber(entity));
        return nullptr;
    }
    return entity;
}

// The vehicle type is not tested: self may be any script_vehicle, not just a helicopter.
void VehCmd_freehelicopter(uint32_t entref)
{
    if (gentity *vehicle = G_ScriptVehicleSelf(entref))
        G_FreeVehicle(vehicle);
}

// Arguments are goal speed, acceleration and deceleration, in mph and mph per second, stored in
// units. For a helicopter at rest, a goal of 30 with an acceleration of 50 and no third argument
// ends with an acceleration of 30 and a deceleration of 15.
void VehCmd_setspeed(uint32_t entref)
{
    gentity *vehicle;
    ScriptVehicle *veh = Self(entref, &vehicle);
    if (!veh)
        return;
    const int count = Scr_ParamCount();
    veh->goalSpeed = ReadFloat(0) * VEHICLE_MPH_TO_UPS;
    if (veh->goalSpeed < 0.0f)
    {
        Scr_ParamError(0, "Cannot set negative speed on vehicle");
        // Reached when the error returns; the vehicle is then told to stop instead of keeping a
        // negative goal.
        veh->goalSpeed = 0.0f;
    }
    // Left out, the acceleration of an earlier call stays in force and goes through the checks
    // below again.
    if (count > 1)
        veh->accel = ReadFloat(1) * VEHICLE_MPH_TO_UPS;
    const VehicleInfo *info = G_VehicleEntityInfo(vehicle);
    // Only a helicopter that has to speed up is capped. An acceleration no greater than the goal
    // speed means that reaching the goal from rest takes at least a second.
    if (info && info->type == VEH_HELICOPTER && veh->speed < veh->goalSpeed && veh->accel > veh->goalSpeed)
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "WARNING: capping acceleration to speed / sec for vehicle '%d'\n",
                         G_EntityNumber(vehicle));
        veh->accel = veh->goalSpeed;
    }
    // Worked out after the cap, so the default is half of the capped acceleration. Unlike the
    // acceleration, a deceleration left out is derived anew and does not keep its earlier value.
    veh->decel = count > 2 ? ReadFloat(2) * VEHICLE_MPH_TO_UPS : veh->accel * 0.5f;
    // Zero is refused too, so a call with the speed alone fails on a vehicle that has no
    // acceleration yet. One bad value replaces both with 1 mph per second.
    if (!(veh->accel > 0.0f) || !(veh->decel > 0.0f))
    {
        Scr_ParamError(1, "Acceleration/deceleration must be > 0");
        veh->accel = VEHICLE_MPH_TO_UPS;
        veh->decel = VEHICLE_MPH_TO_UPS;
    }
}

void VehCmd_getspeed(uint32_t entref)
{
    gentity *vehicle;
    if (ScriptVehicle *veh = Self(entref, &vehicle))
        Scr_PushResultFloat(veh->speed);
}

void VehCmd_getspeedmph(uint32_t entref)
{
    gentity *vehicle;
    if (ScriptVehicle *veh = Self(entref, &vehicle))
        Scr_PushResultFloat(veh->speed / VEHICLE_MPH_TO_UPS);
}

// Changes the acceleration alone: goalSpeed and decel stay as they were last set.
void VehCmd_resumespeed(uint32_t entref)
{
    gentity *vehicle;
    ScriptVehicle *veh = Self(entref, &vehicle);
    if (!veh)
        return;
    veh->accel = ReadFloat(0) * VEHICLE_MPH_TO_UPS;
    if (veh->accel < 0.0f)
        Scr_ParamError(0, "Cannot set negative acceleration on vehicle");
}

void VehCmd_setyawspeed(uint32_t entref)
{
    gentity *vehicle;
    ScriptVehicle *veh = Self(entref, &vehicle);
    if (!veh)
        return;
    const int count = Scr_ParamCount();
    VehiclePhysics *phys = &veh->phys;
    // Element 1 of the angular speeds is the yaw.
    phys->maxAngularSpeed[1] = ReadFloat(0);
    phys->yawAccel = ReadFloat(1);
    // The default is the full yaw acceleration, not half of it as in setspeed.
    phys->yawDecel = count > 2 ? ReadFloat(2) : phys->yawAccel;
    if (count > 3)
    {
        // Left out, the overshoot keeps its earlier value. A value of 1.5 raises the error and, if
        // that returns, is held to 1.
        veh->overshoot = ReadFloat(3);
        if (veh->overshoot < 0.0f || veh->overshoot > 1.0f)
        {
            Scr_ParamError(3, "Overshoot must be in 0 to 1 range");
            veh->overshoot = Float_Clamp(veh->overshoot, 0.0f, 1.0f);
        }
    }
    if (phys->maxAngularSpeed[1] < 0.0f)
        Scr_ParamError(0, "Cannot set negative yaw speed on vehicle");
    if (phys->yawAccel < 0.0f)
        Scr_ParamError(1, "Cannot set negative yaw acceleration on vehicle");
}

void VehCmd_setmaxpitchroll(uint32_t entref)
{
    gentity *vehicle;
    ScriptVehicle *veh = Self(entref, &vehicle);
    if (!veh)
        return;
    // The info pointer is tested for null before its type is read; such a vehicle gets the same
    // error as one that is no helicopter.
    const VehicleInfo *info = G_VehicleEntityInfo(vehicle);
    if (!info || info->type != VEH_HELICOPTER)
    {
        Scr_ErrorNoParamf("Max Pitch Roll only valid for helicopters");
        return;
    }
    veh->phys.maxPitch = ReadFloat(0);
    veh->phys.maxRoll = ReadFloat(1);
    if (veh->phys.maxPitch < 0.0f)
        Scr_ParamError(0, "Cannot set negative max pitch");
    if (veh->phys.maxRoll < 0.0f)
        Scr_ParamError(1, "Cannot set negative max roll");
}

void VehCmd_setturningability(uint32_t entref)
{
    gentity *vehicle;
    if (ScriptVehicle *veh = Self(entref, &vehicle))
        veh->turningAbility = ReadFloat(0);
}

void VehCmd_setairresistance(uint32_t entref)
{
    gentity *vehicle;
    if (ScriptVehicle *veh = Self(entref, &vehicle))
        veh->airResistance = ReadFloat(0) * VEHICLE_MPH_TO_UPS;
}

// The radius is set on each call, while a speed or acceleration left out keeps its earlier value.
void VehCmd_sethoverparams(uint32_t entref)
{
    gentity *vehicle;
    ScriptVehicle *veh = Self(entref, &vehicle);
    if (!veh)
        return;
    const int count = Scr_ParamCount();
    veh->hoverRadius = ReadFloat(0);
    if (count > 1)
        veh->hoverSpeed = ReadFloat(1);
    if (count > 2)
        veh->hoverAccel = ReadFloat(2);
}

void VehCmd_setneargoalnotifydist(uint32_t entref)
{
    gentity *vehicle;
    if (ScriptVehicle *veh = Self(entref, &vehicle))
        veh->nearGoalNotifyDist = ReadFloat(0);
}

void VehCmd_setvehgoalpos(uint32_t entref)
{
    gentity *vehicle;
    ScriptVehicle *veh = Self(entref, &vehicle);
    if (!veh)
        return;
    ReadPoint(0, veh->goalPosition);
    veh->stopAtGoal = Scr_ParamCount() > 1 && Scr_ReadParamInt(1) != 0;
    // A call to setspeed must come first. It leaves both accelerations above zero but accepts a
    // goal speed of 0, and resumespeed accepts an acceleration of 0, so all three are tested here.
    if (veh->goalSpeed == 0.0f || veh->accel == 0.0f || veh->decel == 0.0f)
    {
        Scr_ErrorNoParamf("Speed and acceleration must not be zero before setting goal pos");
        return;
    }
    // Restarts the approach: the state goes back to moving and the braking mark of an earlier goal
    // is dropped, so a vehicle that had arrived sets off again.
    veh->flags |= VEH_FLAG_HAS_GOAL;
    veh->goalState = VEH_GOAL_MOVING;
    veh->brakingForGoal = 0;
}

void VehCmd_setgoalyaw(uint32_t entref)
{
    gentity *vehicle;
    if (ScriptVehicle *veh = Self(entref, &vehicle))
    {
        veh->goalYaw = ReadFloat(0);
        // The separate flag is needed because 0 is a valid yaw and cannot stand for "no goal".
        veh->hasGoalYaw = 1;
    }
}

void VehCmd_cleargoalyaw(uint32_t entref)
{
    gentity *vehicle;
    if (ScriptVehicle *veh = Self(entref, &vehicle))
    {
        veh->goalYaw = 0.0f;
        veh->hasGoalYaw = 0;
    }
}

// Kept apart from the goal yaw: setting or clearing one leaves the other untouched.
void VehCmd_settargetyaw(uint32_t entref)
{
    gentity *vehicle;
    if (ScriptVehicle *veh = Self(entref, &vehicle))
    {
        veh->targetYaw = ReadFloat(0);
        veh->hasTargetYaw = 1;
    }
}

void VehCmd_cleartargetyaw(uint32_t entref)
{
    gentity *vehicle;
    if (ScriptVehicle *veh = Self(entref, &vehicle))
    {
        veh->targetYaw = 0.0f;
        veh->hasTargetYaw = 0;
    }
}

void VehCmd_setlookatent(uint32_t entref)
{
    gentity *vehicle;
    ScriptVehicle *veh = Self(entref, &vehicle);
    if (!veh)
        return;
    if (PlayerDriven(veh))
    {
        Scr_ErrorNoParamf("Can't set target on player's vehicle");
        return;
    }
    if (!RequireHealth(vehicle, "Vehicle must have health to control"))
        return;
    gentity *target = Scr_GetEntityArg(0);
    if (!target)
    {
        Scr_ParamError(0, "Invalid entity");
        return;
    }
    // Held through an entity handle, where the turret's target is kept as a plain entity number.
    G_SetEntityHandle(&veh->lookAtEnt, target);
}

void VehCmd_clearlookatent(uint32_t entref)
{
    gentity *vehicle;
    if (ScriptVehicle *veh = Self(entref, &vehicle))
        G_SetEntityHandle(&veh->lookAtEnt, nullptr);
}

// The record serves only to validate self; the weapon itself is stored in the entity's state,
// where fireweapon reads it and refuses an index of 0 or less.
void VehCmd_setvehweapon(uint32_t entref)
{
    gentity *vehicle;
    if (!Self(entref, &vehicle))
        return;
    vehicle->state.weapon = BG_FindRegisteredWeapon(Scr_ReadParamString(0));
    vehicle->state.weaponModel = 0;
}

// Optional arguments are a tag name, a target entity and an offset. The method checks health and
// weapon, jolts ground vehicles, finds the bones of all barrels, and only then fires, so a missing
// flash tag stops the call before any shot. A projectile weapon returns its missile to the script;
// a bullet weapon returns nothing.
void VehCmd_fireweapon(uint32_t entref)
{
    gentity *vehicle;
    ScriptVehicle *veh = Self(entref, &vehicle);
    if (!veh)
        return;
    char model[MAX_QPATH];
    if (!RequireHealth(vehicle, "Vehicle must have health to control the turret"))
        return;
    const int weapon = vehicle->state.weapon;
    if (weapon <= 0)
    {
        Scr_ErrorNoParamf("Invalid weapon specified for [%s]\n", ModelName(vehicle, model, sizeof(model)));
        return;
    }
    const WeaponDef *def = BG_GetWeaponDef(weapon);
    if (def->weaponType != WEAPTYPE_BULLET && def->weaponType != WEAPTYPE_PROJECTILE)
    {
        Scr_ErrorNoParamf("Vehicles only support bullet and projectile weapons\n");
        return;
    }
    const VehicleInfo *info = G_VehicleEntityInfo(vehicle);
    // Planes and helicopters need no barrel tag and get no recoil. The others must have one even
    // when the script names a flash tag, because the jolt pushes against the barrel's forward
    // axis.
    if (info->type != VEH_PLANE && info->type != VEH_HELICOPTER)
    {
        float axis[3][3], origin[3];
        if (veh->boneBarrel < 0 || !G_VehicleBonePosedWorld(vehicle, veh->boneBarrel, axis, origin))
        {
            Scr_ErrorNoParamf("No tag_barrel for [%s]\n", ModelName(vehicle, model, sizeof(model)));
            return;
        }
        float back[3];
        Vec3_Negate(axis[0], back);
        G_VehicleJolt(vehicle, back, 1.0f, 0.0f, 0.0f);
    }

    const int count = Scr_ParamCount();
    // Any argument, even an empty tag name, turns the paired fire off and leaves one barrel.
    const bool quad = count == 0 && info->quadBarrel;
    const int barrels = quad ? 2 : 1;
    // The toggle picks the pair: 0 gives entries 0 and 1 (tag_flash, tag_flash_11), 1 gives
    // entries 2 and 3 (tag_flash_2, tag_flash_22). Single fire uses entry 0.
    const int firstFlash = quad ? veh->barrelToggle * 2 : 0;
    int bones[2] = {-1, -1};
    const char *tagText = count > 0 ? Scr_ReadParamString(0) : "";
    static const char *const flashNames[VEHICLE_FLASH_TAGS] = {"tag_flash", "tag_flash_11", "tag_flash_2",
                                                               "tag_flash_22", "tag_flash_3"};
    for (int i = 0; i < barrels; ++i)
    {
        if (tagText[0])
        {
            char lower[MAX_QPATH];
            // Lowered in a local copy, since the script's own text is const.
            I_strncpyz(lower, sizeof(lower), tagText);
            I_ToLowerInPlace(lower);
            const ScrStringId id = Scr_FindStringIdOfText(lower);
            bones[i] = id ? SV_EntityBoneIndex(G_SharedEntity(vehicle), id) : -1;
            if (bones[i] < 0)
            {
                Scr_ErrorNoParamf("No tag %s for [%s]\n", lower, ModelName(vehicle, model, sizeof(model)));
                return;
            }
        }
        else
        {
            // Also reached with an empty tag name, which lets a script pass a target and still
            // fire from tag_flash.
            bones[i] = veh->boneFlash[firstFlash + i];
            if (bones[i] < 0)
            {
                Scr_ErrorNoParamf("No %s for [%s]\n", flashNames[firstFlash + i],
                                  ModelName(vehicle, model, sizeof(model)));
                return;
            }
        }
    }
    gentity *target = count > 1 ? Scr_GetEntityArg(1) : nullptr;
    float offset[3] = {0.0f, 0.0f, 0.0f};
    if (count > 2)
        ReadPoint(2, offset);

    // Stays null for bullets. When a pair fires projectiles, the last one is the missile returned.
    gentity *missile = nullptr;
    const gentity *owner = G_EntityHandleTarget(&vehicle->owner);
    for (int i = 0; i < barrels; ++i)
    {
        float tagAxis[3][3], origin[3], frame[3][3];
        // The barrel as the turret is turned: shots leave where the gun points.
        if (!G_VehicleBonePosedWorld(vehicle, bones[i], tagAxis, origin))
            continue;
        G_VehicleFireFrame(tagAxis, frame);
        // Applies only to an owned vehicle firing one barrel at a position set by
        // setturrettargetvec; an entity target leaves turretTargetEnt other than ENTITYNUM_NONE.
        if (owner && barrels == 1 && veh->hasTurretTarget && veh->turretTargetEnt == ENTITYNUM_NONE)
        {
            // Toward the target position, by at most the weapon's aim padding.
            float to[3], wanted[3], current[3];
            Vec3_Subtract(veh->turretTargetPos, origin, to);
            Vec3_ToAngles(to, wanted);
            Vec3_ToAngles(frame[0], current);
            const float pad = def->aimPadding;
            // Pitch and yaw each turn the short way round. With a padding of 5, a gun at yaw 10
            // and a target at yaw 350 differ by -20, which is held to -5, so the shot leaves at
            // yaw 5.
            float turned[3] = {
                current[0] + Float_Clamp(Angle_Delta180(wanted[0], current[0]), -pad, pad),
                current[1] + Float_Clamp(Angle_Delta180(wanted[1], current[1]), -pad, pad), 0.0f};
            // Only the forward row is replaced; the other two keep the directions of the tag.
            Angles_ToVectors(turned, frame[0], nullptr, nullptr);
        }
        if (def->weaponType == WEAPTYPE_BULLET)
            G_FireVehicleWeapon(vehicle, vehicle, weapon, frame, origin, 0.0f, nullptr, nullptr);
        else
            missile = G_FireVehicleWeapon(vehicle, vehicle, weapon, frame, origin, def->adsSpread, target, offset);
    }
    // A script the shot woke (a damage trigger's waiter) may have freed the
    // vehicle: its released slot gets no event and no notify.
    if (vehicle->inUse && vehicle->vehicle == veh)
    {
        // Chosen before the toggle flips below, so the event matches the pair that has just fired.
        const int event =
            !quad ? EV_FIRE_WEAPON : (veh->barrelToggle ? EV_FIRE_QUADBARREL_2 : EV_FIRE_QUADBARREL_1);
        G_QueueEntityEvent(vehicle, event, 0);
        Scr_NotifyEntityNamed(G_EntityNumber(vehicle), "weapon_fired", SCR_NOTIFY_NO_ENTITY, nullptr, nullptr);
        veh->fireCooldown = def->fireTime;
        // Flips after single shots too, so a shot from a named tag also changes which pair a
        // quad-barrel vehicle fires next.
        veh->barrelToggle ^= 1;
    }
    if (missile)
        Scr_PushEntity(missile);
}

void VehCmd_setturrettargetvec(uint32_t entref)
{
    gentity *vehicle;
    ScriptVehicle *veh = Self(entref, &vehicle);
    if (!veh)
        return;
    if (PlayerDriven(veh))
    {
        Scr_ErrorNoParamf("Can't set target position on player's vehicle");
        return;
    }
    if (!RequireHealth(vehicle, "Vehicle must have health to control the turret"))
        return;
    veh->hasTurretTarget = 1;
    // With hasTurretTarget set, ENTITYNUM_NONE here marks the target as a fixed position;
    // fireweapon tests for this before it corrects the aim.
    veh->turretTargetEnt = ENTITYNUM_NONE;
    ReadPoint(0, veh->turretTargetPos);
    Vec3_Clear(veh->turretTargetOffset);
}

void VehCmd_setturrettargetent(uint32_t entref)
{
    gentity *vehicle;
    ScriptVehicle *veh = Self(entref, &vehicle);
    if (!veh)
        return;
    if (!RequireHealth(vehicle, "Vehicle must have health to control the turret"))
        return;
    gentity *target = Scr_GetEntityArg(0);
    if (!target)
    {
        Scr_ParamError(0, "Invalid entity");
        return;
    }
    veh->hasTurretTarget = 1;
    veh->turretTargetEnt = G_EntityNumber(target);
    target->flags |= 0x80000;
    if (Scr_ParamCount() > 1)
        ReadPoint(1, veh->turretTargetOffset);
    else
        Vec3_Clear(veh->turretTargetOffset);
    // An entity and a position are exclusive targets, so setting one wipes what the other had
    // stored.
    Vec3_Clear(veh->turretTargetPos);
}

void VehCmd_clearturrettarget(uint32_t entref)
{
    gentity *vehicle;
    ScriptVehicle *veh = Self(entref, &vehicle);
    if (!veh)
        return;
    // On a driven vehicle hasTurretTarget stays as it is; only the stored entity, position and
    // offset are wiped.
    if (!PlayerDriven(veh))
        veh->hasTurretTarget = 0;
    veh->turretTargetEnt = ENTITYNUM_NONE;
    Vec3_Clear(veh->turretTargetPos);
    Vec3_Clear(veh->turretTargetOffset);
}

// Names match in any case. An unknown name raises the error and leaves the team unchanged.
void VehCmd_setvehicleteam(uint32_t entref)
{
    gentity *vehicle;
    ScriptVehicle *veh = Self(entref, &vehicle);
    if (!veh)
        return;
    const char *team = Scr_ReadParamString(0);
    if (!I_CompareNoCase(team, "axis"))
        veh->team = TEAM_AXIS;
    else if (!I_CompareNoCase(team, "allies"))
        veh->team = TEAM_ALLIES;
    else if (!I_CompareNoCase(team, "none"))
        veh->team = TEAM_FREE;
    else
        Scr_ErrorNoParamf("setVehicleTeam: invalid team used must be 'axis', 'allies', or 'none'\n");
}

void VehCmd_setdamagestage(uint32_t entref)
{
    gentity *vehicle;
    if (Self(entref, &vehicle))
        vehicle->state.un1.helicopterStage = Scr_ReadParamInt(0);
}
