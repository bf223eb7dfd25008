// Vehicles: definitions read from vehicle files ("vehicles/<name>", 32 at
// most), the pool of 8 vehicle records, map vehicles ("script_vehicle_mp")
// with their collision maps, seats and riders, damage rules, the think of a
// ground vehicle and its physics (g_vehicle_physics.cpp), helicopters that
// scripts steer by goals or that fly freely (g_heli.cpp), and the vehicle
// script methods (g_scr_vehicle.cpp). Main thread only, on the 50 ms think.
#pragma once

#include "server_game/g_local.h"

#include <cstdint>

constexpr int MAX_VEHICLE_INFOS = 32;
constexpr int MAX_VEHICLES = 8;
constexpr int VEHICLE_NAME_SIZE = 64;
constexpr int VEHICLE_SOUND_COUNT = 6;
constexpr int VEHICLE_RIDE_SLOTS = 3;
constexpr int VEHICLE_WHEELS = 4;
constexpr int VEHICLE_FLASH_TAGS = 5;
// 1 mile per hour in world units per second.
constexpr float VEHICLE_MPH_TO_UPS = 17.6f;
constexpr float VEHICLE_STEP_SECONDS = 0.05f;
constexpr int VEHICLE_THINK_MSEC = 50;

enum VehicleType : int16_t
{
    VEH_WHEELS_4 = 0,
    VEH_TANK = 1,
    VEH_PLANE = 2,
    VEH_BOAT = 3,
    VEH_ARTILLERY = 4,
    VEH_HELICOPTER = 5,

    VEH_TYPE_COUNT
};

// The field type of the vehicle file's "type" key.
constexpr int VEHICLE_FIELD_TYPE = 12;

// A vehicle definition as loaded from its file.
struct VehicleInfo
{
    char name[VEHICLE_NAME_SIZE];
    int16_t type;
    int steerWheels;
    int texureScroll;
    int quadBarrel;
    int bulletDamage;
    int armorPiercingDamage;
    int grenadeDamage;
    int projectileDamage;
    int projectileSplashDamage;
    int heavyExplosiveDamage;
    float texureScrollScale;
    float maxSpeed;        // units per second
    float accel;           // units per second squared
    float rotRate;
    float rotAccel;
    float maxBodyPitch;
    float maxBodyRoll;
    float collisionDamage;
    float collisionSpeed;  // units per second
    float suspensionTravel;
    char turretWeapon[VEHICLE_NAME_SIZE];
    float turretHorizSpanLeft;
    float turretHorizSpanRight;
    float turretVertSpanUp;
    float turretVertSpanDown;
    float turretRotRate;
    char lowIdleSnd[VEHICLE_NAME_SIZE];
    char highIdleSnd[VEHICLE_NAME_SIZE];
    char lowEngineSnd[VEHICLE_NAME_SIZE];
    char highEngineSnd[VEHICLE_NAME_SIZE];
    char turretSpinSnd[VEHICLE_NAME_SIZE];
    char turretStopSnd[VEHICLE_NAME_SIZE];
    uint8_t soundIndices[VEHICLE_SOUND_COUNT];
    float engineSndSpeed;  // units per second
};

// The pose and physics state of one vehicle.
struct VehiclePhysics
{
    float origin[3];
    float prevOrigin[3];
    float angles[3];
    float prevAngles[3];
    float maxAngularSpeed[3]; // pitch, yaw (the script yaw speed), roll
    float yawAccel;
    float yawDecel;
    int throttle;             // -115..115, dead zone 10
    int steer;                // -127..127
    float throttleFrac;
    float steerFrac;
    int onWalkableGround;
    float collisionImpulse[3];
    float mins[3];
    float maxs[3];
    float vel[3];
    float localVel[3];        // forward, right, up in the yaw frame
    float angVel[3];          // its yaw is the steering yaw rate
    float smoothedAccel[3];
    float maxPitch;
    float maxRoll;
    float wheelFallSpeed[VEHICLE_WHEELS];
    float wheelHeight[VEHICLE_WHEELS];
    float tilt[3];
    float tiltRate[3];
};

struct VehicleRideSlot
{
    ScrStringId tagName;
    int boneIndex; // -1 when the model lacks the tag
    int occupant;  // entity number, ENTITYNUM_NONE when empty
};

struct VehicleHoverJitter
{
    int minInterval;
    int maxInterval;
    int nextChange;
    float amplitude[3];
    float step[3];
    float target[3];
    float value[3];
};

enum VehicleRideSlotIndex
{
    VEH_SLOT_DRIVER = 0,
    VEH_SLOT_PASSENGER = 1,
    VEH_SLOT_GUNNER = 2,
};

// Record flags.
constexpr uint32_t VEH_FLAG_DRIVEN = 0x1;
constexpr uint32_t VEH_FLAG_HAS_GOAL = 0x2;
constexpr uint32_t VEH_FLAG_FIRST_THINK_DONE = 0x8;

enum VehicleGoalState
{
    VEH_GOAL_IDLE = 0,
    VEH_GOAL_MOVING = 1,
    VEH_GOAL_HOVERING = 2,
};

enum VehicleTurretState
{
    VEH_TURRET_IDLE = 0,
    VEH_TURRET_STOPPED = 1,
    VEH_TURRET_TURNING = 2,
};

struct ScriptVehicle
{
    VehiclePhysics phys;
    int owner;      // entity number; ENTITYNUM_NONE: a free record
    int16_t infoIndex;
    uint32_t flags; // VEH_FLAG_*
    int team;
    int goalState;
    int fireCooldown;
    int barrelToggle;
    int turretState;
    VehicleHoverJitter jitter;
    float hoverRadius;
    float hoverSpeed;
    float hoverAccel;
    float hoverOffset[3];
    int hoverSettled;
    float goalSpeed;
    float accel;
    float decel;
    float speed;
    float airResistance;
    float turningAbility;
    int hasTurretTarget;
    int hasTargetYaw;
    int hasGoalYaw;
    int stopAtGoal;
    int brakingForGoal;
    int turretTargetEnt;
    EntHandle lookAtEnt;
    float turretTargetPos[3];
    float turretTargetOffset[3];
    float targetYaw;
    float goalPosition[3];
    float goalYaw;
    float lastDesiredYaw;
    float overshoot;
    int reducedYawAccel;
    float nearGoalNotifyDist;
    float joltPitch;
    float joltRoll;
    float joltAmplitude;
    float joltPhase;
    float joltSpeed;
    float joltTime;
    float engineIdleFrac;
    float engineSpeedFrac;
    VehicleRideSlot rideSlots[VEHICLE_RIDE_SLOTS];
    int boneDetach;
    int bonePopout;
    int boneBody;
    int boneTurret;
    int boneTurretBase; // not looked up: the model's root bone
    int boneBarrel;
    int boneFlash[VEHICLE_FLASH_TAGS];
    int boneWheel[VEHICLE_WHEELS];
    int turretSightBlocked;
};

// ---------------------------------------------------------------------------
// Definitions (g_vehicle.cpp)

extern const Dvar *vehDebugServer;
extern const Dvar *vehTextureScrollScale;
extern const Dvar *vehTestHorsepower;
extern const Dvar *vehTestWeight;
extern const Dvar *vehTestMaxMPH;

void G_VehicleRegisterDvars();
// Index of the loaded definition, -1 when the file cannot be parsed or the
// table is full (a warning says which).
int G_LoadVehicleInfo(const char *name);
// The parse of a vehicle file's text after its type word into the next entry.
int G_AddVehicleInfoFromText(const char *name, const char *text);
// -1 for a null or empty name; a missing file falls back to
// "defaultvehicle_mp" with a warning, a missing default is a drop error.
int G_FindVehicleInfo(const char *name);
const VehicleInfo *G_VehicleInfo(int index);
VehicleInfo *G_VehicleInfoForWrite(int index);
int G_VehicleInfoCount();
void G_RegisterVehicleSounds();
// The level start: the definitions kept on restart (their sounds registered
// again), emptied otherwise; every record free; the handler rows filled.
void G_ResetVehiclesAndTurrets(bool restart);

// ---------------------------------------------------------------------------
// Vehicle entities (g_vehicle.cpp)

extern ScriptVehicle g_scriptVehicles[MAX_VEHICLES];

ScriptVehicle *G_VehicleRecord(const gentity *entity);
const VehicleInfo *G_VehicleEntityInfo(const gentity *entity);
void SP_script_vehicle(gentity *entity);
void SP_script_vehicle_collmap(gentity *entity);
void G_SpawnVehicle(gentity *entity, const char *typeName);
void G_VehicleSetPose(gentity *entity, const float *origin, const float *angles);
void G_AttachVehicleCollmap(gentity *entity);
void G_AttachAllVehicleCollmaps();
void G_FreeVehicle(gentity *entity);
bool G_VehicleHasRequiredTags(int infoIndex, gentity *entity);
bool G_VehicleCanBeUsed(gentity *player, gentity *vehicle);
bool G_VehicleImmuneToDamage(gentity *vehicle, int meansOfDeath, int damageFlags, int weapon);
void LinkPlayerToVehicle(gentity *vehicle, gentity *player);
void G_VehUnlinkPlayer(gentity *vehicle, gentity *player);
void VehicleClearRideSlotForPlayer(gentity *vehicle, int playerNumber);
// The ride slot the player occupies, -1 for none.
int G_VehicleRideSlotOfPlayer(const gentity *vehicle, int playerNumber);
void G_VehicleDamageEntity(gentity *target, gentity *vehicle, const float *direction, int damage);
void G_VehicleJolt(gentity *vehicle, const float *direction, float strength, float speedFactor, float time);
void G_VehicleThink(gentity *vehicle);
void G_VehicleTouch(gentity *vehicle, gentity *other, int touched);
void G_VehicleUse(gentity *vehicle, gentity *other, gentity *activator);
void G_VehiclePain(gentity *vehicle, gentity *attacker, int damage, const float *point, int meansOfDeath,
                   const float *direction, int hitLocation, int weapon);
void G_VehicleDie(gentity *vehicle, gentity *inflictor, gentity *attacker, int damage, int meansOfDeath,
                  int weapon, const float *direction, int hitLocation, int timeOffset);
void G_HelicopterDie(gentity *vehicle, gentity *inflictor, gentity *attacker, int damage, int meansOfDeath,
                     int weapon, const float *direction, int hitLocation, int timeOffset);
void G_VehicleController(const gentity *vehicle, int *boneMask);
// The integer collision damage of a hit at cosine dot with speed ratio ratio.
int G_VehicleCollisionDamage(float dot, float ratio, float collisionDamage);

// Bones of the vehicle's model instance (base pose); false without one.
bool G_VehicleBoneLocal(const gentity *vehicle, int bone, float axis[3][3], float *origin);
bool G_VehicleBoneWorld(const gentity *vehicle, int bone, float axis[3][3], float *origin);
// A bone as the entity's skeleton poses it this frame (the controller's
// body, turret and barrel turns applied), in the world; the base pose
// without a computed skeleton. Guns fire from it.
bool G_VehicleBonePosedWorld(gentity *vehicle, int bone, float axis[3][3], float *origin);
// Each wheel with a bone: its height from its tag.
void G_VehicleWheelHeightsFromTags(gentity *vehicle);
// The weapon fire frame of a tag (rows forward, right, up) from its axis
// (rows forward, left, up).
void G_VehicleFireFrame(const float tagAxis[3][3], float frame[3][3]);
// The vehicle's model name ("" without one).
const char *G_VehicleModelName(const gentity *vehicle, char *buffer, int size);

// ---------------------------------------------------------------------------
// Ground vehicle physics (g_vehicle_physics.cpp)

void G_VehicleReadDriverInput(gentity *vehicle);
int G_VehicleSteerFromView(float viewYaw, float physicsYaw);
void G_VehicleGroundMove(gentity *vehicle, float dt);
void G_VehiclePlantWheels(gentity *vehicle, bool falling, float dt);
void G_VehicleTouchEntities(gentity *vehicle, float dt);
bool G_VehicleWheelOffset(const gentity *vehicle, int wheel, float *offset);
void G_VehicleClipVelocity(const float *in, const float *normal, float *out);
// Touch candidates of a vehicle that moved (players, movers, vehicles and
// missiles by the owner rule) into list (MAX_GENTITIES); and a candidate's
// precise box, false when it has none.
int G_VehicleTouchCandidates(gentity *vehicle, int *list);
bool G_VehicleTouchBox(gentity *entity, float *mins, float *maxs);
// A sticky grenade lying on a vehicle moves and turns with it from the
// previous pose to the new one.
bool G_EntityIsStickyGrenade(const gentity *entity);
void G_VehicleCarryGrenade(gentity *vehicle, const VehiclePhysics *phys, gentity *grenade);
// The slide move without gravity or ground plane (helicopters): true when blocked.
bool G_HelicopterSlideMove(gentity *vehicle, float dt);
// The engine, drag, brake and gravity acceleration of one step.
void G_VehicleAcceleration(gentity *vehicle, float engineForce, float *accel);

// ---------------------------------------------------------------------------
// Helicopters and script-driven vehicles (g_heli.cpp)

void G_HeliRegisterDvars();
void G_SpawnHelicopter(gentity *entity, gentity *owner, const char *typeName, const char *modelName);
void G_HelicopterThink(gentity *vehicle);
void G_ScriptVehicleUpdate(gentity *vehicle);
void G_HeliFreeFlight(gentity *vehicle);
float Float_ApproachAtRate(float value, float target, float rate, float time);
// The random source of hover offsets and jitter (0..32767); tests seed it.
void G_VehicleSeedRandom(uint32_t seed);
int G_VehicleRandom();

// ---------------------------------------------------------------------------
// Script methods (g_scr_vehicle.cpp)

typedef void (*VehicleMethod)(uint32_t entref);
gentity *G_ScriptVehicleSelf(uint32_t entref);
// The handlers (VehCmd_<name>) are declared with the built-in tables
// (server_game/g_scr_builtins.h).

