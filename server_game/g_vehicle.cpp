// Vehicle definitions, vehicle entities, seats and riders, damage and the
// ground vehicle's think; see g_vehicle.h.
#include "server_game/g_vehicle.h"

#include "server_game/g_client.h"
#include "server_game/g_combat.h"
#include "server_game/g_items.h"
#include "server_game/g_misc.h"
#include "server_game/g_weapon_fire.h"
#include "server_game/g_spawn.h"
#include "server_game/g_taglink.h"
#include "server_game/g_turret.h"

#include "animation/dobj.h"
#include "database/fs.h"
#include "database/typedfile.h"
#include "player/bg_weapons.h"
#include "script/scr_builtins.h"
#include "server/sv_game.h"
#include "universal/com_error.h"
#include "universal/com_fieldparse.h"
#include "universal/com_math.h"
#include "universal/com_print.h"
#include "universal/com_string.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

// Loads vehicle definitions from text into a fixed table, ties each vehicle entity to a record in
// g_scriptVehicles, and runs boarding, damage and movement from the two. G_ResetVehiclesAndTurrets
// has to run first, since it marks the records free and fills the handler rows through which
// think, touch, use, pain and die arrive. G_SpawnVehicle then picks a definition, checks the
// model's tags, fills the record and looks up the bones that seats, gun and wheels rely on. Later
// calls reach the record through entity->vehicle and the definition through its infoIndex.
// Handlers may wake scripts that free the vehicle, so the think checks that it still exists after
// such steps.
ScriptVehicle g_scriptVehicles[MAX_VEHICLES];

const Dvar *vehDebugServer;
const Dvar *vehTextureScrollScale;
const Dvar *vehTestHorsepower;
const Dvar *vehTestWeight;
const Dvar *vehTestMaxMPH;

namespace
{
// Entries are filled in order and counted by s_vehicleInfoCount. The array never moves, so
// pointers from G_VehicleInfo stay usable, but after a reset without restart the same entries are
// filled with other vehicles.
VehicleInfo s_vehicleInfos[MAX_VEHICLE_INFOS];
int16_t s_vehicleInfoCount;

constexpr const char *DEFAULT_VEHICLE = "defaultvehicle_mp";
constexpr int PMF_VEHICLE = 0x100000;
constexpr int WEAPFLAG_VEHICLE = 0x80;
constexpr int VEHICLE_CONTENTS = 0x2080;
constexpr int VEHICLE_CONTENTS_USABLE = 0x200000;
constexpr int VEHICLE_CLIP_MASK = 0x810211;
// Dealt to script movers and prone players, whatever the vehicle's speed or its collisionDamage,
// provided that collisionDamage is above zero.
constexpr int CRUSH_DAMAGE = 999999;

// The position in this list becomes VehicleInfo::type, so the order has to match the VEH_
// constants: "tank" is entry 1 and is compared with VEH_TANK.
const char *const s_vehicleTypeNames[VEH_TYPE_COUNT] = {"4 wheel", "tank", "plane", "boat", "artillery",
                                                        "helicopter"};
// Indexed by the VEH_SLOT_ constants. A model without one of these tags has no such seat: the
// slot's bone stays -1 and the seat searches pass over it.
const char *const s_rideSlotTags[VEHICLE_RIDE_SLOTS] = {"tag_driver", "tag_passenger", "tag_gunner"};
// The turret fires from the first tag. A tank needs the first two to be accepted by
// G_VehicleHasRequiredTags; the others may be missing.
const char *const s_flashTags[VEHICLE_FLASH_TAGS] = {"tag_flash", "tag_flash_11", "tag_flash_2", "tag_flash_22",
                                                     "tag_flash_3"};
// Entries 0 and 1 must stay the front pair, because G_VehicleFirstThink measures the vehicle's
// width between them.
const char *const s_wheelTags[VEHICLE_WHEELS] = {"tag_wheel_front_left", "tag_wheel_front_right",
                                                 "tag_wheel_back_left", "tag_wheel_back_right"};

// The file key is the member's own spelling turned into text, so renaming a member also renames
// the key that vehicle files must use. That is why "texureScroll" has to keep its spelling here
// and in the files.
#define VEH_FIELD(key, type) {#key, static_cast<int>(offsetof(VehicleInfo, key)), type}
const FieldParseRow s_vehicleFields[] = {
    {"type", static_cast<int>(offsetof(VehicleInfo, type)), VEHICLE_FIELD_TYPE},
    VEH_FIELD(steerWheels, FIELD_TYPE_BOOL),
    VEH_FIELD(texureScroll, FIELD_TYPE_BOOL),
    VEH_FIELD(quadBarrel, FIELD_TYPE_BOOL),
    VEH_FIELD(bulletDamage, FIELD_TYPE_BOOL),
    VEH_FIELD(armorPiercingDamage, FIELD_TYPE_BOOL),
    VEH_FIELD(grenadeDamage, FIELD_TYPE_BOOL),
    VEH_FIELD(projectileDamage, FIELD_TYPE_BOOL),
    VEH_FIELD(projectileSplashDamage, FIELD_TYPE_BOOL),
    VEH_FIELD(heavyExplosiveDamage, FIELD_TYPE_BOOL),
    VEH_FIELD(texureScrollScale, FIELD_TYPE_FLOAT),
    VEH_FIELD(maxSpeed, FIELD_TYPE_FLOAT),
    VEH_FIELD(accel, FIELD_TYPE_FLOAT),
    VEH_FIELD(rotRate, FIELD_TYPE_FLOAT),
    VEH_FIELD(rotAccel, FIELD_TYPE_FLOAT),
    VEH_FIELD(collisionDamage, FIELD_TYPE_FLOAT),
    VEH_FIELD(collisionSpeed, FIELD_TYPE_FLOAT),
    VEH_FIELD(suspensionTravel, FIELD_TYPE_FLOAT),
    VEH_FIELD(maxBodyPitch, FIELD_TYPE_FLOAT),
    VEH_FIELD(maxBodyRoll, FIELD_TYPE_FLOAT),
    VEH_FIELD(turretWeapon, FIELD_TYPE_CALLBACK_TEXT),
    VEH_FIELD(turretHorizSpanLeft, FIELD_TYPE_FLOAT),
    VEH_FIELD(turretHorizSpanRight, FIELD_TYPE_FLOAT),
    VEH_FIELD(turretVertSpanUp, FIELD_TYPE_FLOAT),
    VEH_FIELD(turretVertSpanDown, FIELD_TYPE_FLOAT),
    VEH_FIELD(turretRotRate, FIELD_TYPE_FLOAT),
    VEH_FIELD(lowIdleSnd, FIELD_TYPE_CALLBACK_TEXT),
    VEH_FIELD(highIdleSnd, FIELD_TYPE_CALLBACK_TEXT),
    VEH_FIELD(lowEngineSnd, FIELD_TYPE_CALLBACK_TEXT),
    VEH_FIELD(highEngineSnd, FIELD_TYPE_CALLBACK_TEXT),
    VEH_FIELD(turretSpinSnd, FIELD_TYPE_CALLBACK_TEXT),
    VEH_FIELD(turretStopSnd, FIELD_TYPE_CALLBACK_TEXT),
    VEH_FIELD(engineSndSpeed, FIELD_TYPE_FLOAT),
};
#undef VEH_FIELD
// Adding or removing a row means changing this number too.
static_assert(sizeof(s_vehicleFields) / sizeof(s_vehicleFields[0]) == 33, "33 vehicle file keys");

// Every text field of the record is char[64]: a longer value is cut.
void G_CopyVehicleText(void *destination, const char *value)
{
    // A value of exactly VEHICLE_NAME_SIZE characters is already too long, as the terminator needs
    // a place: with 64 bytes, 63 characters are kept.
    const size_t length = strlen(value);
    if (length >= VEHICLE_NAME_SIZE)
        Com_PrintWarningChannel(CON_CHANNEL_SERVER,
                                "WARNING: vehicle file value '%.32s...' is longer than %i characters and is cut\n",
                                value, VEHICLE_NAME_SIZE - 1);
    I_strncpyz(static_cast<char *>(destination), VEHICLE_NAME_SIZE, value);
}

// Called by Info_ParseFieldTable for the one row whose type is not built in. It stores the
// position of the matching name, letter case ignored, so "Tank" gives 1. An unknown name ends the
// load with a drop error instead of falling back to a default.
bool G_ParseVehicleFieldType(void *record, const char *value, int type)
{
    if (type != VEHICLE_FIELD_TYPE)
        Com_Error(ERR_DROP, "Bad vehicle field type %i\n", type);
    auto *info = static_cast<VehicleInfo *>(record);
    for (int i = 0; i < VEH_TYPE_COUNT; ++i)
    {
        if (!I_CompareNoCase(value, s_vehicleTypeNames[i]))
        {
            info->type = static_cast<int16_t>(i);
            return true;
        }
    }
    Com_Error(ERR_DROP, "Unknown vehicle type '%s'\n", value);
    return false;
}

// An empty name gives 0, which stands for no sound throughout this code. Other names are looked up
// in the sound alias configstrings, and the index is narrowed to the byte that soundIndices holds.
uint8_t G_VehicleSoundIndex(const char *name)
{
    if (!name[0])
        return 0;
    return static_cast<uint8_t>(G_FindConfigstringIndex(name, CS_SOUND_ALIASES, MAX_SOUND_ALIASES, true, "sound"));
}

// The order of this list fixes what each entry of soundIndices means, since both the loader and
// G_RegisterVehicleSounds walk the two side by side. The caller keeps which within 0 and
// VEHICLE_SOUND_COUNT - 1.
char *G_VehicleSoundName(VehicleInfo *info, int which)
{
    char *const names[VEHICLE_SOUND_COUNT] = {info->lowIdleSnd,    info->highIdleSnd,   info->lowEngineSnd,
                                              info->highEngineSnd, info->turretSpinSnd, info->turretStopSnd};
    return names[which];
}

// A vehicle name is a file name in "vehicles/": no folders, no way out of it.
bool G_VehicleNameUsable(const char *name)
{
    // The length limit also keeps the name whole when it is copied into the record; a cut name
    // would not be found again by G_FindLoadedVehicleInfo and the file would be loaded twice.
    const size_t length = strlen(name);
    if (length == 0 || length >= VEHICLE_NAME_SIZE || strstr(name, ".."))
        return false;
    for (const char *c = name; *c; ++c)
    {
        // The cast matters for bytes from 0x80 up: where char is signed they are negative and
        // would be taken for control characters.
        if (*c == '/' || *c == '\\' || *c == ':' || static_cast<unsigned char>(*c) < 0x20)
            return false;
    }
    return true;
}

bool G_VehicleFileExists(const char *path)
{
    // With a null buffer FS_ReadFile only reports the length, so nothing is loaded here. A file of
    // length 0 counts as present, and the zone is asked only when no file was found.
    return FS_ReadFile(path, nullptr) >= 0 || Com_LoadRawTextFromZone(path) != nullptr;
}

int G_FindLoadedVehicleInfo(const char *name)
{
    for (int i = 0; i < s_vehicleInfoCount; ++i)
    {
        if (!I_CompareNoCase(name, s_vehicleInfos[i].name))
            return i;
    }
    return -1;
}

// Gives -1 when the entity has no model instance, when the tag text is not a known script string,
// or when the bone lookup itself finds nothing. The text is only looked up, not interned, so
// asking for a tag leaves no string reference to release.
int G_EntityBone(const gentity *entity, const char *tagName)
{
    if (!SV_EntityHasModelInstance(G_SharedEntity(const_cast<gentity *>(entity))))
        return -1;
    const ScrStringId id = Scr_FindStringIdOfText(tagName);
    if (!id)
        return -1;
    return SV_EntityBoneIndex(G_SharedEntity(const_cast<gentity *>(entity)), id);
}

// Must follow every change of entity->model, because bone lookups read the instance and not the
// model index. The old instance is freed first. If the new model cannot be had the entity is left
// with none, which G_VehicleHasRequiredTags then reports as a failure.
void G_VehicleRebuildModelInstance(gentity *entity)
{
    const int number = G_EntityNumber(entity);
    Com_FreeServerDObj(number);
    entity->state.un2 = entity->model;
    auto *model = static_cast<XModel *>(G_CachedModel(entity->model));
    if (!model)
        return;
    DObjModel part = {};
    part.model = model;
    Com_BuildServerDObj(number, &part, 1, nullptr);
}

const char *G_EntityModelName(const gentity *entity, char *buffer, int size)
{
    // Clearing the first byte makes the result an empty string for an entity without a model.
    buffer[0] = 0;
    if (entity->model)
        SV_GetConfigstring(CS_MODELS + entity->model, buffer, size);
    return buffer;
}

// A missing model keeps its name and takes the default vehicle's contents.
bool G_VehicleModelMissing(gentity *entity)
{
    auto *model = static_cast<XModel *>(G_CachedModel(entity->model));
    return !model || model->bad;
}

// Overwrites the cached model record itself, so every entity using that model index gets the
// default's contents, not just this one. Nothing happens if either model is unavailable or both
// are the same record.
void G_ReplaceWithDefaultModel(gentity *entity)
{
    auto *model = static_cast<XModel *>(G_CachedModel(entity->model));
    XModel *fallback = SV_LoadXModelByName(DEFAULT_VEHICLE);
    if (!model || !fallback || model == fallback)
        return;
    // The name is saved around the structure copy; otherwise the record would answer to the
    // default vehicle's name.
    const char *name = model->name;
    *model = *fallback;
    model->name = name;
}

// Settles model and definition together; infoIndex is both input and output, so callers must fetch
// the VehicleInfo afterwards. A vehicle asking for the default definition gets the default model,
// a missing model gets the default's contents, and any other model lacking a required tag is
// swapped for the default. If the default itself lacks the tags there is nothing left to try and
// the game drops.
void G_VehicleValidateModel(gentity *entity, int *infoIndex)
{
    const int fallback = G_FindVehicleInfo(DEFAULT_VEHICLE);
    bool isDefault = false;
    if (*infoIndex == fallback)
    {
        entity->model = static_cast<uint16_t>(G_ModelIndex(DEFAULT_VEHICLE));
        isDefault = true;
    }
    else if (entity->model && G_VehicleModelMissing(entity))
    {
        G_ReplaceWithDefaultModel(entity);
        *infoIndex = fallback;
        isDefault = true;
    }
    // The tag check below works on the instance, so it has to be rebuilt after the model was
    // chosen and before the tags are looked for.
    G_VehicleRebuildModelInstance(entity);
    if (G_VehicleHasRequiredTags(*infoIndex, entity))
        return;
    if (isDefault)
        Com_Error(ERR_DROP, "ERROR: default vehicle is missing a required tag!");
    char name[MAX_QPATH];
    Com_PrintChannel(CON_CHANNEL_SERVER,
                     "WARNING: vehicle '%s' is missing a required tag! switching to default vehicle model and info.\n",
                     G_EntityModelName(entity, name, sizeof(name)));
    entity->model = static_cast<uint16_t>(G_ModelIndex(DEFAULT_VEHICLE));
    *infoIndex = fallback;
    G_VehicleRebuildModelInstance(entity);
    if (!G_VehicleHasRequiredTags(*infoIndex, entity))
        Com_Error(ERR_DROP, "ERROR: default vehicle is missing a required tag!");
}

// Finds a free record but does not mark it taken: that happens when G_InitVehicleRecord sets the
// owner. A spawn that fails in between therefore costs no record, and two calls without that step
// would return the same one.
ScriptVehicle *G_TakeVehicleRecord()
{
    for (ScriptVehicle &veh : g_scriptVehicles)
    {
        if (veh.owner == ENTITYNUM_NONE)
            return &veh;
    }
    Com_Error(ERR_DROP, "Hit max vehicle count [%d]\n", MAX_VEHICLES);
    return nullptr;
}

// Sets the entity half of a new vehicle. The model instance has to exist already, since the bounds
// are read from it, and entity->vehicle is set here so that later calls can reach the record.
void G_InitVehicleEntity(gentity *entity, ScriptVehicle *veh, const VehicleInfo *info)
{
    entity->handler = ENT_HANDLER_VEHICLE;
    entity->svFlags = 4;
    // Spawnflag 1 makes a vehicle one that players can board: G_VehicleCanBeUsed refuses a vehicle
    // without this contents bit, which is the same value as USE_TRIGGER_CONTENTS.
    entity->contents = (entity->spawnflags & 1) ? VEHICLE_CONTENTS | VEHICLE_CONTENTS_USABLE : VEHICLE_CONTENTS;
    entity->state.eType = ET_VEHICLE;
    entity->state.lerp.eFlags = 0;
    // Not being stationary yet also matters to G_VehicleSetPose: its early return is not taken on
    // the first call, although the origin and angles passed are the entity's own.
    entity->state.lerp.pos.trType = TR_INTERPOLATE;
    entity->state.lerp.apos.trType = TR_INTERPOLATE;
    LerpEntityStateUnion &u = entity->state.lerp.u;
    u.vehicle.materialTime = 0;
    entity->state.time2 = 0;
    entity->state.loopSound = 0;
    int weapon = 0;
    // A definition without a turret weapon leaves weapon 0, and G_VehicleTurretFire does nothing
    // for such a vehicle.
    if (info->turretWeapon[0])
        weapon = G_FindItemWeapon(info->turretWeapon, level.initializing != 0);
    entity->state.weapon = weapon;
    entity->state.weaponModel = 0;
    u.vehicle.bodyPitch = u.vehicle.bodyRoll = u.vehicle.steerYaw = 0.0f;
    u.vehicle.gunPitch = u.vehicle.gunYaw = 0.0f;
    entity->vehicle = veh;
    entity->nextThink = level.time + VEHICLE_THINK_MSEC;
    entity->takeDamage = 1;
    entity->active = 1;
    entity->clipMask = VEHICLE_CLIP_MASK;
    SV_EntityModelBounds(G_SharedEntity(entity), entity->mins, entity->maxs);
    G_LinkEntity(entity);
}

// Expects a zeroed record and sets only the fields whose starting value is not zero. Previous and
// current pose start equal, so the first step sees no movement.
void G_InitVehicleRecord(gentity *entity, ScriptVehicle *veh, int infoIndex)
{
    VehiclePhysics *phys = &veh->phys;
    Vec3_Copy(entity->currentOrigin, phys->origin);
    Vec3_Copy(entity->currentOrigin, phys->prevOrigin);
    Vec3_Copy(entity->currentAngles, phys->angles);
    Vec3_Copy(entity->currentAngles, phys->prevAngles);
    phys->maxPitch = 30.0f;
    phys->maxRoll = 30.0f;
    // From here on the record counts as taken, both for G_TakeVehicleRecord and for
    // G_AttachAllVehicleCollmaps.
    veh->owner = G_EntityNumber(entity);
    veh->infoIndex = static_cast<int16_t>(infoIndex);
    veh->goalState = VEH_GOAL_IDLE;
    veh->turningAbility = 0.5f;
    veh->lastDesiredYaw = -1.0f;
    veh->turretTargetEnt = ENTITYNUM_NONE;
    G_VehicleSetPose(entity, phys->origin, phys->angles);
}

} // namespace

// ---------------------------------------------------------------------------
// Dvars and definitions

void G_VehicleRegisterDvars()
{
    const float largest = 3.4028235e38f;
    vehDebugServer = Dvar_DeclareBool("vehDebugServer", false, DVAR_CHEAT, "Turn on debug information for vehicles");
    // The default 0 leaves the choice to the definition's texureScrollScale; a value above 0
    // replaces that scale instead of multiplying it.
    vehTextureScrollScale =
        Dvar_DeclareFloat("vehTextureScrollScale", 0.0f, 0.0f, largest, DVAR_CHEAT,
                          "Scale vehicle texture scroll scale by this amount (debug only)");
    vehTestHorsepower = Dvar_DeclareFloat("vehTestHorsepower", 200.0f, 0.0f, largest, DVAR_CHEAT, "");
    vehTestWeight = Dvar_DeclareFloat("vehTestWeight", 5200.0f, 0.0f, largest, DVAR_CHEAT, "lbs");
    vehTestMaxMPH = Dvar_DeclareFloat("vehTestMaxMPH", 40.0f, 0.0f, largest, DVAR_CHEAT, "");
}

// Gives the index of the new definition, or -1 for an unusable name, a full table, a missing file
// or text that cannot be parsed. It does not look for a definition loaded earlier, so callers try
// G_FindLoadedVehicleInfo first to avoid duplicates.
int G_LoadVehicleInfo(const char *name)
{
    if (!G_VehicleNameUsable(name))
        return -1;
    if (s_vehicleInfoCount >= MAX_VEHICLE_INFOS)
    {
        Com_PrintWarningChannel(CON_CHANNEL_SERVER,
                                "WARNING: vehicle info for '%s' not loaded: %i vehicle files are loaded already\n",
                                name, MAX_VEHICLE_INFOS);
        return -1;
    }
    // A name too long for the path would name another file once cut short.
    char path[MAX_QPATH];
    const int length = snprintf(path, sizeof(path), "vehicles/%s", name);
    if (length < 0 || length >= static_cast<int>(sizeof(path)) || !G_VehicleFileExists(path))
        return -1;
    // The loaded text may lie in this stack buffer, so it is parsed before returning and no
    // pointer into it may be kept.
    char buffer[TYPED_TEXT_BUFFER_SIZE];
    const char *text = Com_LoadTypedTextFile(path, "vehicle file", "VEHICLEFILE", buffer);
    if (!text)
        return -1;
    return G_AddVehicleInfoFromText(name, text);
}

// Parses into the first unused entry and counts it only when all went well. After a failed parse
// the count is unchanged, and the next load clears and reuses the same entry.
int G_AddVehicleInfoFromText(const char *name, const char *text)
{
    if (s_vehicleInfoCount >= MAX_VEHICLE_INFOS)
        return -1;
    VehicleInfo *info = &s_vehicleInfos[s_vehicleInfoCount];
    memset(info, 0, sizeof(*info));
    I_strncpyz(info->name, sizeof(info->name), name);
    const int rows = static_cast<int>(sizeof(s_vehicleFields) / sizeof(s_vehicleFields[0]));
    if (!Info_ParseFieldTable(info, s_vehicleFields, rows, text, VEHICLE_FIELD_TYPE + 1, G_ParseVehicleFieldType,
                              G_CopyVehicleText))
        return -1;
    // The file gives these four in miles per hour; from here on they are in units per second. The
    // conversion happens once, so code writing through G_VehicleInfoForWrite has to use the
    // converted unit.
    info->maxSpeed *= VEHICLE_MPH_TO_UPS;
    info->accel *= VEHICLE_MPH_TO_UPS;
    info->collisionSpeed *= VEHICLE_MPH_TO_UPS;
    info->engineSndSpeed *= VEHICLE_MPH_TO_UPS;
    for (int i = 0; i < VEHICLE_SOUND_COUNT; ++i)
        info->soundIndices[i] = G_VehicleSoundIndex(G_VehicleSoundName(info, i));
    return s_vehicleInfoCount++;
}

// Tries the loaded definitions, then the file of that name, then the default vehicle in the same
// two steps. Only a null or empty name gives -1; any other name gives a valid index, possibly the
// default's, or a drop error when even the default is absent.
int G_FindVehicleInfo(const char *name)
{
    if (!name || !name[0])
        return -1;
    int index = G_FindLoadedVehicleInfo(name);
    if (index < 0)
        index = G_LoadVehicleInfo(name);
    if (index >= 0)
        return index;
    Com_PrintChannel(CON_CHANNEL_SERVER,
                     "WARNING: couldn't find vehicle info for '%s', attempting to use 'defaultvehicle'.\n", name);
    index = G_FindLoadedVehicleInfo(DEFAULT_VEHICLE);
    if (index < 0)
        index = G_LoadVehicleInfo(DEFAULT_VEHICLE);
    if (index < 0)
        Com_Error(ERR_DROP,
                  "Cannot find vehicle info for 'defaultvehicle'. This is a default vehicle info that you should have.\n");
    return index;
}

// Null for an index outside the loaded range, including the -1 of a failed search, so callers can
// pass a search result straight in.
const VehicleInfo *G_VehicleInfo(int index)
{
    return index >= 0 && index < s_vehicleInfoCount ? &s_vehicleInfos[index] : nullptr;
}

VehicleInfo *G_VehicleInfoForWrite(int index)
{
    return index >= 0 && index < s_vehicleInfoCount ? &s_vehicleInfos[index] : nullptr;
}

int G_VehicleInfoCount()
{
    return s_vehicleInfoCount;
}

// Looks the sound names up again and stores the new indices. An index of 0 means the vehicle has
// no such sound and is left alone.
void G_RegisterVehicleSounds()
{
    for (int i = 0; i < s_vehicleInfoCount; ++i)
    {
        VehicleInfo *info = &s_vehicleInfos[i];
        for (int s = 0; s < VEHICLE_SOUND_COUNT; ++s)
        {
            if (info->soundIndices[s])
                info->soundIndices[s] = G_VehicleSoundIndex(G_VehicleSoundName(info, s));
        }
    }
}

// With restart the loaded definitions are kept and only their sound indices renewed; otherwise the
// table counts as empty and files are read again on demand. The vehicle records are wiped in both
// cases, without unlinking riders or releasing the seat strings as G_FreeVehicle does.
void G_ResetVehiclesAndTurrets(bool restart)
{
    if (restart)
        G_RegisterVehicleSounds();
    else
        s_vehicleInfoCount = 0;
    memset(g_scriptVehicles, 0, sizeof(g_scriptVehicles));
    // Zeroing is not enough: 0 is a valid entity number, so every record would look owned by
    // entity 0 and none could be taken.
    for (ScriptVehicle &veh : g_scriptVehicles)
        veh.owner = ENTITYNUM_NONE;

    EntityHandlerRow &ground = entityHandlers[ENT_HANDLER_VEHICLE];
    ground.think = G_VehicleThink;
    ground.touch = G_VehicleTouch;
    ground.use = G_VehicleUse;
    ground.pain = G_VehiclePain;
    ground.die = G_VehicleDie;
    ground.controller = G_VehicleController;
    // Helicopters share pain and controller with ground vehicles but have their own think and die.
    // No touch or use handler is set for them here.
    EntityHandlerRow &heli = entityHandlers[ENT_HANDLER_HELICOPTER];
    heli.think = G_HelicopterThink;
    heli.pain = G_VehiclePain;
    heli.die = G_HelicopterDie;
    heli.controller = G_VehicleController;
}

// ---------------------------------------------------------------------------
// Vehicle entities

ScriptVehicle *G_VehicleRecord(const gentity *entity)
{
    return static_cast<ScriptVehicle *>(entity->vehicle);
}

// Null when the entity has no vehicle record, so one test covers both that and an index outside
// the table.
const VehicleInfo *G_VehicleEntityInfo(const gentity *entity)
{
    const ScriptVehicle *veh = G_VehicleRecord(entity);
    return veh ? G_VehicleInfo(veh->infoIndex) : nullptr;
}

// A map entity without a "vehicletype" key passes an empty name, for which G_FindVehicleInfo gives
// -1, and G_SpawnVehicle ends that with a drop error.
void SP_script_vehicle(gentity *entity)
{
    const char *type = "";
    G_FindSpawnVar(&g_spawnVars, "vehicletype", "", &type);
    G_SpawnVehicle(entity, type);
}

// The entity only carries a brush model for G_AttachVehicleCollmap to find; with no contents it
// blocks nothing itself.
void SP_script_vehicle_collmap(gentity *entity)
{
    entity->contents = 0;
    entity->state.eType = ET_VEHICLE_COLLMAP;
}

// Turns an entity, placed and with its model set, into a vehicle. Everything that can fail on bad
// data comes before the record is touched, so an error leaves the record free.
void G_SpawnVehicle(gentity *entity, const char *typeName)
{
    ScriptVehicle *veh = G_TakeVehicleRecord();
    int infoIndex = G_FindVehicleInfo(typeName);
    if (infoIndex < 0)
        Com_Error(ERR_DROP, "Can't find info for script vehicle [%s]\n", typeName);
    entity->state.eType = ET_VEHICLE;
    G_VehicleValidateModel(entity, &infoIndex);
    // Fetched only now because the validation may have switched infoIndex to the default vehicle.
    const VehicleInfo *info = G_VehicleInfo(infoIndex);
    // Script spawns come after the weapons are registered: the turret's
    // weapon must have been precached. The entity the script took for the
    // vehicle goes with the error, so a failed spawn leaves none behind.
    if (!level.initializing && info->turretWeapon[0] && !BG_FindRegisteredWeapon(info->turretWeapon))
    {
        G_ReleaseEntity(entity);
        Scr_Error("vehicle '%s' not precached", info->name);
    }
    memset(veh, 0, sizeof(*veh));
    G_InitVehicleEntity(entity, veh, info);
    G_InitVehicleRecord(entity, veh, infoIndex);

    for (int i = 0; i < VEHICLE_RIDE_SLOTS; ++i)
    {
        VehicleRideSlot &slot = veh->rideSlots[i];
        // This takes a string reference for each seat, which G_FreeVehicle releases. The occupant
        // must be set explicitly, since the zero left by memset would mean entity 0.
        slot.tagName = Scr_InternText(s_rideSlotTags[i]);
        slot.boneIndex = G_EntityBone(entity, s_rideSlotTags[i]);
        slot.occupant = ENTITYNUM_NONE;
    }
    veh->boneDetach = G_EntityBone(entity, "tag_detach");
    veh->bonePopout = G_EntityBone(entity, "tag_popout");
    veh->boneBody = G_EntityBone(entity, "tag_body");
    veh->boneTurret = G_EntityBone(entity, "tag_turret");
    veh->boneTurretBase = 0;
    veh->boneBarrel = G_EntityBone(entity, "tag_barrel");
    for (int i = 0; i < VEHICLE_FLASH_TAGS; ++i)
        veh->boneFlash[i] = G_EntityBone(entity, s_flashTags[i]);
    for (int i = 0; i < VEHICLE_WHEELS; ++i)
        veh->boneWheel[i] = G_EntityBone(entity, s_wheelTags[i]);
}

// The one place that moves a vehicle: trajectory, current origin and angles, and world link change
// together, so they cannot disagree. A vehicle at rest that is given its own pose again returns
// early and is not relinked.
void G_VehicleSetPose(gentity *entity, const float *origin, const float *angles)
{
    if (Vec3_Equal(origin, entity->currentOrigin) && Vec3_Equal(angles, entity->currentAngles) &&
        entity->state.lerp.pos.trType == TR_STATIONARY)
        return;
    Trajectory *pos = &entity->state.lerp.pos;
    pos->trType = TR_STATIONARY;
    pos->trTime = pos->trDuration = 0;
    Vec3_Copy(origin, pos->trBase);
    Vec3_Clear(pos->trDelta);
    Trajectory *apos = &entity->state.lerp.apos;
    apos->trType = TR_STATIONARY;
    apos->trTime = apos->trDuration = 0;
    Vec3_Copy(angles, apos->trBase);
    Vec3_Clear(apos->trDelta);
    Vec3_Copy(origin, entity->currentOrigin);
    Vec3_Copy(angles, entity->currentAngles);
    G_LinkEntity(entity);
}

// Wheeled vehicles need the four wheel tags and tanks also the first two flash tags. For example,
// a tank model with all wheels but no "tag_flash_11" fails, while the same model passes as "4
// wheel". Other types only need a model instance. An invalid infoIndex fails as well.
bool G_VehicleHasRequiredTags(int infoIndex, gentity *entity)
{
    const VehicleInfo *info = G_VehicleInfo(infoIndex);
    if (!info || !SV_EntityHasModelInstance(G_SharedEntity(entity)))
        return false;
    if (info->type != VEH_WHEELS_4 && info->type != VEH_TANK)
        return true;
    for (const char *tag : s_wheelTags)
    {
        if (G_EntityBone(entity, tag) < 0)
            return false;
    }
    if (info->type == VEH_TANK)
        return G_EntityBone(entity, "tag_flash") >= 0 && G_EntityBone(entity, "tag_flash_11") >= 0;
    return true;
}

bool G_VehicleBoneLocal(const gentity *vehicle, int bone, float axis[3][3], float *origin)
{
    return G_EntityBoneLocalTransform(vehicle, bone, axis, origin);
}

bool G_VehicleBoneWorld(const gentity *vehicle, int bone, float axis[3][3], float *origin)
{
    return G_EntityBoneWorldTransform(vehicle, bone, axis, origin);
}

// Prefers the bone as currently posed, which includes the turned turret and barrel, and falls back
// to the unposed transform when no posed one is available. False means that both failed.
bool G_VehicleBonePosedWorld(gentity *vehicle, int bone, float axis[3][3], float *origin)
{
    return G_EntityBonePosedWorldTransform(vehicle, bone, axis, origin) ||
           G_VehicleBoneWorld(vehicle, bone, axis, origin);
}

// Only the z of each wheel tag is used. A wheel without a bone or transform keeps the height it
// had.
void G_VehicleWheelHeightsFromTags(gentity *vehicle)
{
    ScriptVehicle *veh = G_VehicleRecord(vehicle);
    for (int i = 0; i < VEHICLE_WHEELS; ++i)
    {
        float axis[3][3], origin[3];
        if (veh->boneWheel[i] >= 0 && G_VehicleBoneWorld(vehicle, veh->boneWheel[i], axis, origin))
            veh->phys.wheelHeight[i] = origin[2];
    }
}

// The second axis is turned round and the other two are copied, which changes the handedness of
// the frame. G_VehicleTurretFire passes the result, not the raw tag axis, to G_FireVehicleWeapon.
void G_VehicleFireFrame(const float tagAxis[3][3], float frame[3][3])
{
    Vec3_Copy(tagAxis[0], frame[0]);
    Vec3_Negate(tagAxis[1], frame[1]);
    Vec3_Copy(tagAxis[2], frame[2]);
}

const char *G_VehicleModelName(const gentity *vehicle, char *buffer, int size)
{
    return G_EntityModelName(vehicle, buffer, size);
}

// ---------------------------------------------------------------------------
// Collision maps

void G_AttachVehicleCollmap(gentity *vehicle)
{
    char modelName[MAX_QPATH];
    G_EntityModelName(vehicle, modelName, sizeof(modelName));
    gentity *collmap = nullptr;
    // The first collision map whose targetname matches the vehicle's model name wins. The
    // collision map entities must therefore exist before this runs.
    for (int i = 0; i < level.num_entities && !collmap; ++i)
    {
        gentity *e = &g_entities[i];
        if (!e->inUse || !e->classname || strcmp(Scr_StringText(e->classname), "script_vehicle_collmap"))
            continue;
        const char *name = e->targetname ? Scr_StringText(e->targetname) : "";
        // Map names may carry a folder prefix that the model name lacks: "xmodel/truck" and
        // "xmodel\truck" both become "truck", seven characters being skipped. "xmodeltruck" has no
        // slash and stays whole.
        if (!I_CompareNoCaseN(name, "xmodel", 6) && (name[6] == '/' || name[6] == '\\'))
            name += 7;
        if (!I_CompareNoCase(name, modelName))
            collmap = e;
    }
    if (!collmap)
    {
        Com_PrintChannel(CON_CHANNEL_SERVER, "WARNING: Cannot find vehicle collmap for [%s]\n", modelName);
        return;
    }
    vehicle->state.index = collmap->state.index;
    // The index is copied first because SV_SetEntityBrushModel works from the vehicle's own state.
    // On failure it goes back to 0, and the vehicle keeps the contents it had from its spawn.
    if (collmap->state.index <= 0 || !SV_SetEntityBrushModel(G_SharedEntity(vehicle)))
    {
        vehicle->state.index = 0;
        Com_PrintChannel(CON_CHANNEL_SERVER, "WARNING: Cannot use empty vehicle collmap for [%s]\n", modelName);
        return;
    }
    // A boardable vehicle keeps the VEHICLE_CONTENTS_USABLE bit (0xa00000 is 0x800000 with
    // 0x200000 added); without it players could no longer get in once the collision map is
    // attached.
    vehicle->contents = (vehicle->spawnflags & 1) ? 0xa00000 : 0x800000;
    G_LinkEntity(vehicle);
}

void G_AttachAllVehicleCollmaps()
{
    for (ScriptVehicle &veh : g_scriptVehicles)
    {
        if (veh.owner != ENTITYNUM_NONE)
            G_AttachVehicleCollmap(&g_entities[veh.owner]);
    }
}

// ---------------------------------------------------------------------------
// Freeing

void G_FreeVehicle(gentity *entity)
{
    ScriptVehicle *veh = G_VehicleRecord(entity);
    if (!veh)
        return;
    // Riders get off first: their owner handles would name a vehicle without
    // a record.
    for (VehicleRideSlot &slot : veh->rideSlots)
    {
        if (slot.occupant == ENTITYNUM_NONE)
            continue;
        gentity *rider = &g_entities[slot.occupant];
        if (G_TagLinkParent(rider) == entity)
            G_UnlinkFromTag(rider);
        // Both the slot and the player's flag are tested again because unlinking from the tag may
        // already have taken the rider off, and G_VehUnlinkPlayer raises a drop error for a player
        // who is not riding. The slot must still be filled at this call, so it is cleared only
        // afterwards.
        if (slot.occupant != ENTITYNUM_NONE && rider->client && (rider->client->ps.pm_flags & PMF_VEHICLE))
            G_VehUnlinkPlayer(entity, rider);
        slot.occupant = ENTITYNUM_NONE;
    }
    entity->health = 0;
    entity->state.loopSound = 0;
    entity->nextThink = 0;
    entity->takeDamage = 0;
    entity->active = 0;
    entity->state.lerp.eFlags = 0;
    entity->state.lerp.pos.trType = TR_STATIONARY;
    entity->state.lerp.apos.trType = TR_STATIONARY;
    G_SetEntityHandle(&veh->lookAtEnt, nullptr);
    for (VehicleRideSlot &slot : veh->rideSlots)
    {
        // Gives back the reference taken at the spawn. Zeroing the name keeps it from being
        // released twice.
        if (slot.tagName)
            Scr_ReleaseString(slot.tagName);
        slot.tagName = 0;
    }
    // Last, since an owner of ENTITYNUM_NONE is what lets the next spawn take the record.
    veh->owner = ENTITYNUM_NONE;
    entity->vehicle = nullptr;
}

// ---------------------------------------------------------------------------
// Seats

int G_VehicleRideSlotOfPlayer(const gentity *vehicle, int playerNumber)
{
    const ScriptVehicle *veh = G_VehicleRecord(vehicle);
    if (!veh)
        return -1;
    for (int i = 0; i < VEHICLE_RIDE_SLOTS; ++i)
    {
        if (veh->rideSlots[i].occupant == playerNumber)
            return i;
    }
    return -1;
}

static bool G_VehicleHasFreeSeat(const ScriptVehicle *veh)
{
    for (const VehicleRideSlot &slot : veh->rideSlots)
    {
        if (slot.boneIndex >= 0 && slot.occupant == ENTITYNUM_NONE)
            return true;
    }
    return false;
}

// The full set of boarding rules: a client not riding and without an owner, a free seat, a speed
// of at most 1 unit per second, health left and the usable contents bit. LinkPlayerToVehicle
// repeats only the player and seat tests, so speed, health and contents have to be checked here
// beforehand.
bool G_VehicleCanBeUsed(gentity *player, gentity *vehicle)
{
    const ScriptVehicle *veh = G_VehicleRecord(vehicle);
    if (!player->client || !veh)
        return false;
    if (player->client->ps.pm_flags & PMF_VEHICLE)
        return false;
    if (G_EntityHandleIsSet(&player->owner))
        return false;
    return G_VehicleHasFreeSeat(veh) && veh->speed <= 1.0f && vehicle->health > 0 &&
           (vehicle->contents & VEHICLE_CONTENTS_USABLE);
}

// Puts the player into the free seat nearest to him. A broken precondition is a drop error and not
// a refusal, which is why G_VehicleUse asks G_VehicleCanBeUsed first.
void LinkPlayerToVehicle(gentity *vehicle, gentity *player)
{
    ScriptVehicle *veh = G_VehicleRecord(vehicle);
    PlayerState *ps = &player->client->ps;
    if (ps->pm_flags & PMF_VEHICLE)
        Com_Error(ERR_DROP, "LinkPlayerToVehicle: Player is already using a vehicle\n");
    if (G_EntityHandleIsSet(&player->owner))
        Com_Error(ERR_DROP, "LinkPlayerToVehicle: Player already has an owner\n");
    if (!G_VehicleHasFreeSeat(veh))
        Com_Error(ERR_DROP, "LinkPlayerToVehicle: Vehicle has all seats filled\n");

    // Standing 40 units from the driver's tag and 90 from the gunner's, a player becomes the
    // driver if that seat is free and the gunner if it is taken. At equal distances the lower slot
    // wins.
    int best = -1;
    float bestDist = 999999.0f;
    float bestOrigin[3] = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < VEHICLE_RIDE_SLOTS; ++i)
    {
        const VehicleRideSlot &slot = veh->rideSlots[i];
        if (slot.boneIndex < 0 || slot.occupant != ENTITYNUM_NONE)
            continue;
        float axis[3][3], origin[3];
        if (!G_VehicleBoneWorld(vehicle, slot.boneIndex, axis, origin))
            continue;
        const float dist = Vec3_PointDistance(origin, player->currentOrigin);
        if (dist < bestDist)
        {
            best = i;
            bestDist = dist;
            Vec3_Copy(origin, bestOrigin);
        }
    }
    // Still possible after the free-seat test above, when no free seat's bone gives a world
    // transform.
    if (best < 0)
        Com_Error(ERR_DROP, "LinkPlayerToVehicle: Tried to mount player on a full vehicle.\n");

    VehicleRideSlot &slot = veh->rideSlots[best];
    // The player state has its own origin, so both copies move to the seat before the link is
    // made.
    Vec3_Copy(bestOrigin, player->currentOrigin);
    Vec3_Copy(bestOrigin, ps->origin);
    // Driver and passenger sit 35 units below their tag, the gunner exactly at his.
    const float verticalOffset = best == VEH_SLOT_GUNNER ? 0.0f : -35.0f;
    if (!G_LinkToTag(player, vehicle, slot.tagName))
        Com_Error(ERR_DROP, "LinkPlayerToVehicle: Cannot link to vehicle bone \"%s\"\n", s_rideSlotTags[best]);
    const float identity[3][3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    const float offset[3] = {0.0f, 0.0f, verticalOffset};
    G_SetTagOffset(player, identity, offset);

    // Set for a rider in any seat, not just the driver's. It is also what lets G_VehicleThink run
    // the turret, so a lone gunner can fire.
    veh->flags |= VEH_FLAG_DRIVEN;
    slot.occupant = G_EntityNumber(player);
    G_SetEntityHandle(&player->owner, vehicle);
    ps->pm_flags |= PMF_VEHICLE;
    // Only driver and gunner get the vehicle weapon flag; a passenger does not.
    if (best != VEH_SLOT_PASSENGER)
        ps->weapFlags |= WEAPFLAG_VEHICLE;
    ps->viewlocked_entNum = G_EntityNumber(vehicle);
}

// The player must still hold a slot, otherwise this is a drop error. Code that empties slots
// itself therefore has to do so after G_VehUnlinkPlayer, which ends up here.
void VehicleClearRideSlotForPlayer(gentity *vehicle, int playerNumber)
{
    const int slot = G_VehicleRideSlotOfPlayer(vehicle, playerNumber);
    if (slot < 0)
        Com_Error(ERR_DROP, "VehicleClearRideSlotForPlayer(): player ent #%i was not using vehicle.\n", playerNumber);
    G_VehicleRecord(vehicle)->rideSlots[slot].occupant = ENTITYNUM_NONE;
}

// The reverse of LinkPlayerToVehicle: slot, owner handle, both flags and the view lock are all
// taken back. It works without a vehicle record too, in which case only the player's side is
// cleared.
void G_VehUnlinkPlayer(gentity *vehicle, gentity *player)
{
    PlayerState *ps = &player->client->ps;
    if (!(ps->pm_flags & PMF_VEHICLE))
        Com_Error(ERR_DROP, "G_VehUnlinkPlayer: Player is not using a vehicle\n");
    ScriptVehicle *veh = G_VehicleRecord(vehicle);
    // Ridden while anyone else is still aboard: a gunner left alone keeps his
    // turret and the vehicle its ridden ground handling.
    if (veh)
    {
        bool othersAboard = false;
        // The leaving player still holds his slot at this point, so he is left out of the count by
        // number.
        for (const VehicleRideSlot &slot : veh->rideSlots)
            othersAboard = othersAboard || (slot.occupant != ENTITYNUM_NONE && slot.occupant != G_EntityNumber(player));
        if (!othersAboard)
            veh->flags &= ~VEH_FLAG_DRIVEN;
    }
    // The player keeps his x and y and is put at the top of the vehicle's box: with the vehicle at
    // height 100 and maxs[2] 80 he lands at 180. Of the view only the yaw is kept, so he stands
    // level.
    const float origin[3] = {player->currentOrigin[0], player->currentOrigin[1],
                             vehicle->currentOrigin[2] + vehicle->maxs[2]};
    const float angles[3] = {0.0f, ps->viewangles[1], 0.0f};
    G_MovePlayerTo(player, origin, angles);
    if (veh)
        VehicleClearRideSlotForPlayer(vehicle, G_EntityNumber(player));
    G_SetEntityHandle(&player->owner, nullptr);
    ps->pm_flags &= ~PMF_VEHICLE;
    ps->weapFlags &= ~WEAPFLAG_VEHICLE;
    ps->viewlocked_entNum = ENTITYNUM_NONE;
}

// One button both boards and leaves. A riding player always takes the leaving branch and can't
// change seats or vehicles in the same use; without a tag link he is released only by the vehicle
// that owns him.
void G_VehicleUse(gentity *vehicle, gentity *, gentity *activator)
{
    if (!activator || !activator->client)
        return;
    if (activator->client->ps.pm_flags & PMF_VEHICLE)
    {
        if (activator->tagLink)
            G_UnlinkFromTag(activator);
        else if (G_EntityHandleTarget(&activator->owner) == vehicle)
            G_VehUnlinkPlayer(vehicle, activator);
        return;
    }
    // The hold time lies between the hint and the use: the vehicle may have
    // filled up, started moving or died meanwhile.
    if (G_VehicleCanBeUsed(activator, vehicle))
        LinkPlayerToVehicle(vehicle, activator);
}

// ---------------------------------------------------------------------------
// Damage

bool G_VehicleImmuneToDamage(gentity *vehicle, int meansOfDeath, int damageFlags, int weapon)
{
    const VehicleInfo *info = G_VehicleEntityInfo(vehicle);
    if (!info)
        return false;
    switch (meansOfDeath)
    {
    case MOD_PISTOL_BULLET:
    case MOD_RIFLE_BULLET:
        // Either switch is enough: with bulletDamage off and armorPiercingDamage on, plain bullets
        // do nothing while those flagged armor piercing still hurt.
        return !(info->bulletDamage || ((damageFlags & DFLAGS_ARMOR_PIERCING) && info->armorPiercingDamage));
    case MOD_GRENADE:
    case MOD_GRENADE_SPLASH:
    {
        // Direct hits and splash of a grenade share one rule, and a weapon with this explosion
        // type is judged by heavyExplosiveDamage alone, whatever grenadeDamage says.
        const WeaponDef *def = BG_GetWeaponDef(weapon);
        if (def->projExplosionType == 6) // "heavy explosive"
            return !info->heavyExplosiveDamage;
        return !info->grenadeDamage;
    }
    case MOD_PROJECTILE:
        return !info->projectileDamage;
    case MOD_PROJECTILE_SPLASH:
        return !info->projectileSplashDamage;
    case MOD_EXPLOSIVE:
        return false;
    default:
        return true;
    }
}

void G_VehicleDamageEntity(gentity *target, gentity *vehicle, const float *direction, int damage)
{
    if (vehDebugServer && vehDebugServer->current.enabled)
        Com_PrintChannel(CON_CHANNEL_SYSTEM, "Vehicle damage to ent #%i: %.2f\n", G_EntityNumber(target),
                         static_cast<float>(damage));
    const ScriptVehicle *veh = G_VehicleRecord(vehicle);
    // The driver is credited with what the vehicle runs over. With the driver's seat empty the
    // world is the attacker, even if a gunner or passenger is aboard.
    const int driver = veh ? veh->rideSlots[VEH_SLOT_DRIVER].occupant : ENTITYNUM_NONE;
    gentity *attacker = &g_entities[driver == ENTITYNUM_NONE ? ENTITYNUM_WORLD : driver];
    float point[3];
    Vec3_Copy(target->currentOrigin, point);
    G_ApplyDamage(target, vehicle, attacker, direction, point, damage, 0, MOD_CRUSH, -1, 0, 0);
}

// Scales damage from nothing at a dot of 0.8 to the full amount at 1. With collisionDamage 100, a
// dot of 0.875 at full ratio gives 0.375 * 100, cut to 37; a dot of 1 at half ratio gives 50.
int G_VehicleCollisionDamage(float dot, float ratio, float collisionDamage)
{
    // In double with a small bias: a full-speed head-on hit deals the whole
    // collision damage, which the float product misses by one.
    const double damage = (static_cast<double>(dot) - 0.8) / 0.2 * ratio * collisionDamage + 1e-6;
    // Written as a negated comparison so that a NaN also gives 0 and never reaches the conversion
    // to int.
    if (!(damage > 0.0))
        return 0;
    // Converting a double beyond the int range is undefined, so large values stop at the largest
    // int.
    return damage >= 2147483647.0 ? 2147483647 : static_cast<int>(damage);
}

// Hurts what the vehicle drives into. Only players and script movers that take damage and are not
// linked to a tag count, which leaves out riders in their seats.
void G_VehicleTouch(gentity *vehicle, gentity *other, int)
{
    const int type = other->state.eType;
    if (type != ET_PLAYER && type != ET_SCRIPTMOVER)
        return;
    if (!other->takeDamage || other->tagLink)
        return;
    const ScriptVehicle *veh = G_VehicleRecord(vehicle);
    const VehicleInfo *info = G_VehicleEntityInfo(vehicle);
    if (!veh || !info || info->collisionDamage <= 0.0f)
        return;
    float dir[3];
    Vec3_Copy(veh->phys.vel, dir);
    // A vehicle at rest has no direction and crushes nothing, even if someone walks into it.
    if (Vec3_NormalizeAndLength(dir) < 0.001f)
        return;
    if (type == ET_SCRIPTMOVER)
    {
        G_VehicleDamageEntity(other, vehicle, dir, CRUSH_DAMAGE);
        return;
    }
    // Only the horizontal direction to the other entity counts, so a height difference between the
    // two origins doesn't weaken a hit.
    float toOther[2] = {other->currentOrigin[0] - vehicle->currentOrigin[0],
                        other->currentOrigin[1] - vehicle->currentOrigin[1]};
    Vec2_Normalize(toOther);
    const float dot = dir[0] * toOther[0] + dir[1] * toOther[1];
    // A dot of 0.8 is about 37 degrees to either side of the movement; someone brushing the
    // vehicle's flank or standing behind it is not hurt.
    if (dot < 0.8f)
        return;
    if (other->client && (other->client->ps.pm_flags & PMF_PRONE))
    {
        G_VehicleDamageEntity(other, vehicle, dir, CRUSH_DAMAGE);
        return;
    }
    // Damage grows with speed up to collisionSpeed and no further: at half that speed the ratio is
    // 0.5. A definition without a collisionSpeed deals the full amount at any speed, and this also
    // avoids a division by zero.
    const float ratio = info->collisionSpeed > 0.0f ? Float_Min(veh->speed / info->collisionSpeed, 1.0f) : 1.0f;
    const int damage = G_VehicleCollisionDamage(dot, ratio, info->collisionDamage);
    if (damage >= 1)
        G_VehicleDamageEntity(other, vehicle, dir, damage);
}

// Starts a rocking of the body that G_VehicleWobble plays out over the next thinks. A new jolt
// replaces one still running.
void G_VehicleJolt(gentity *vehicle, const float *direction, float strength, float speedFactor, float time)
{
    ScriptVehicle *veh = G_VehicleRecord(vehicle);
    const VehicleInfo *info = G_VehicleEntityInfo(vehicle);
    if (!veh || !info)
        return;
    strength = Float_Clamp(strength, 0.0f, 1.0f);
    float axis[3][3];
    Axis_FromAngles(veh->phys.angles, axis);
    // The hit direction is split along the vehicle's own forward and sideways axes, so the result
    // doesn't depend on its heading. A push straight along the forward axis gives (1, 0): all
    // pitch, no roll.
    float parts[2] = {Vec3_Dot(direction, axis[0]), -Vec3_Dot(direction, axis[1])};
    Vec2_Normalize(parts);
    veh->joltPitch = parts[0] * strength * info->maxBodyPitch;
    veh->joltRoll = parts[1] * strength * info->maxBodyRoll;
    veh->joltAmplitude = 1.0f;
    veh->joltPhase = 0.0f;
    veh->joltSpeed = veh->speed * speedFactor;
    veh->joltTime = time;
}

// Only grenade and projectile weapons rock the vehicle; bullets don't. The weapon is the one the
// attacker holds at this moment, taken from the player state for clients and from the entity state
// for others.
static void G_VehicleJoltFromWeapon(gentity *vehicle, gentity *attacker, const float *direction)
{
    if (!attacker || !direction)
        return;
    const int weapon = attacker->client ? attacker->client->ps.weapon : attacker->state.weapon;
    if (weapon <= 0)
        return;
    const int type = BG_GetWeaponDef(weapon)->weaponType;
    if (type == WEAPTYPE_GRENADE || type == WEAPTYPE_PROJECTILE)
        G_VehicleJolt(vehicle, direction, 1.0f, 0.0f, 0.0f);
}

void G_VehiclePain(gentity *vehicle, gentity *attacker, int, const float *, int, const float *direction, int, int)
{
    G_VehicleJoltFromWeapon(vehicle, attacker, direction);
}

void G_HelicopterDie(gentity *vehicle, gentity *, gentity *attacker, int, int, int, const float *direction, int,
                     int)
{
    G_VehicleJoltFromWeapon(vehicle, attacker, direction);
}

// Lets the riders go from their tags and rocks the body. The record stays with the entity until
// G_FreeVehicle, so the wreck can still be looked up.
void G_VehicleDie(gentity *vehicle, gentity *, gentity *attacker, int, int, int, const float *direction, int, int)
{
    ScriptVehicle *veh = G_VehicleRecord(vehicle);
    if (veh)
    {
        for (VehicleRideSlot &slot : veh->rideSlots)
        {
            if (slot.occupant != ENTITYNUM_NONE)
                G_UnlinkFromTag(&g_entities[slot.occupant]);
        }
    }
    G_VehicleJoltFromWeapon(vehicle, attacker, direction);
}

// Poses body, turret and barrel from the angles the think stored in the entity state, each bone
// turning only about its own axes. Bones the model lacks are skipped. The parts already in
// boneMask are copied in first, so the overrides respect the caller's selection.
void G_VehicleController(const gentity *vehicle, int *boneMask)
{
    const ScriptVehicle *veh = G_VehicleRecord(vehicle);
    DObj *obj = Com_LookupServerDObj(G_EntityNumber(vehicle));
    if (!veh || !obj)
        return;
    PartMask mask;
    memcpy(mask.words, boneMask, sizeof(mask.words));
    const LerpEntityStateUnion &u = vehicle->state.lerp.u;
    const float body[3] = {u.vehicle.bodyPitch, 0.0f, u.vehicle.bodyRoll};
    const float turret[3] = {0.0f, u.vehicle.gunYaw, 0.0f};
    const float barrel[3] = {u.vehicle.gunPitch, 0.0f, 0.0f};
    if (veh->boneBody >= 0)
        DObj_OverrideBoneRotation(veh->boneBody, obj, &mask, body);
    if (veh->boneTurret >= 0)
        DObj_OverrideBoneRotation(veh->boneTurret, obj, &mask, turret);
    if (veh->boneBarrel >= 0)
        DObj_OverrideBoneRotation(veh->boneBarrel, obj, &mask, barrel);
}

// ---------------------------------------------------------------------------
// The ground vehicle's think

namespace
{

// False once a script woken during the think (a touch, a bullet's target)
// has freed the vehicle.
bool G_VehicleStillStands(const gentity *vehicle, const ScriptVehicle *veh)
{
    // The pointer comparison covers an entity that was released and used again for something else
    // meanwhile, which inUse alone would not show.
    return vehicle->inUse && vehicle->vehicle == veh;
}

void G_VehicleUnlinkDeadRiders(ScriptVehicle *veh)
{
    for (VehicleRideSlot &slot : veh->rideSlots)
    {
        if (slot.occupant != ENTITYNUM_NONE && g_entities[slot.occupant].health <= 0)
            G_UnlinkFromTag(&g_entities[slot.occupant]);
    }
}

// Runs once in place of a normal think: sizes the physics box, plants the wheels and sets the
// starting pose. It waits until now instead of running at the spawn, and its flag is set only if
// the vehicle survives the touches.
void G_VehicleFirstThink(gentity *vehicle, ScriptVehicle *veh, const VehicleInfo *info)
{
    VehiclePhysics *phys = &veh->phys;
    if (info->type == VEH_WHEELS_4 || info->type == VEH_TANK)
    {
        float left[3], right[3];
        if (G_VehicleWheelOffset(vehicle, 0, left) && G_VehicleWheelOffset(vehicle, 1, right))
        {
            // The box is one and a half times the half distance between the front wheels. With
            // wheels 100 apart, half is 50 and r is 75, so the box reaches from -75 to 75 sideways
            // and from 0 to 150 in height.
            const float half = Vec3_PointDistance(left, right) * 0.5f;
            const float r = 1.5f * half;
            Vec3_Set(phys->mins, -r, -r, 0.0f);
            Vec3_Set(phys->maxs, r, r, 2.0f * r);
        }
    }
    G_VehicleWheelHeightsFromTags(vehicle);
    G_VehiclePlantWheels(vehicle, false, VEHICLE_STEP_SECONDS);
    G_VehicleSetPose(vehicle, phys->origin, phys->angles);
    // Taken after the planting, so the settling onto the ground doesn't count as movement.
    Vec3_Copy(vehicle->currentOrigin, phys->prevOrigin);
    Vec3_Copy(vehicle->currentAngles, phys->prevAngles);
    // Overwrites the health the entity had, so a value set before the first think does not last.
    vehicle->health = 99999;
    G_VehicleTouchEntities(vehicle, VEHICLE_STEP_SECONDS);
    if (!G_VehicleStillStands(vehicle, veh))
        return;
    vehicle->handler = ENT_HANDLER_VEHICLE;
    vehicle->nextThink = level.time + VEHICLE_THINK_MSEC;
    veh->flags |= VEH_FLAG_FIRST_THINK_DONE;
}

// Fires one shot when the gunner holds the fire button and the cooldown has run out. The cooldown
// counts only in thinks that get this far with a gunner seated.
void G_VehicleTurretFire(gentity *vehicle, ScriptVehicle *veh)
{
    const int gunner = veh->rideSlots[VEH_SLOT_GUNNER].occupant;
    const int weapon = vehicle->state.weapon;
    if (gunner == ENTITYNUM_NONE || weapon <= 0)
        return;
    if (veh->fireCooldown > 0)
    {
        // With a fireTime of 100 and frames of 50, the think after a shot leaves 50 and returns,
        // and the next one reaches 0 and may fire. Time overshot is not carried into the next
        // cooldown.
        veh->fireCooldown -= level.frametime;
        if (veh->fireCooldown > 0)
            return;
    }
    gentity *player = &g_entities[gunner];
    if (!player->client || !(player->client->buttons & 0x1))
        return;
    float axis[3][3], origin[3];
    // The flash as the gun is turned: the gunner aims the turret.
    if (veh->boneFlash[0] < 0 || !G_VehicleBonePosedWorld(vehicle, veh->boneFlash[0], axis, origin))
        Com_Error(ERR_DROP, "Couldn't find tag \"%s\" on vehicle (entity %d).\n", "tag_flash",
                  G_EntityNumber(vehicle));
    if (vehDebugServer->current.enabled)
    {
        float end[3];
        Vec3_MultiplyAdd(origin, 1000.0f, axis[0], end);
        const float colour[4] = {1.0f, 0.0f, 0.0f, 1.0f};
        G_DebugLine(origin, end, colour, 0, 1);
    }
    const WeaponDef *def = BG_GetWeaponDef(weapon);
    if (def->weaponType != WEAPTYPE_BULLET)
        Com_Error(ERR_DROP, "FireTurret(): WeapDef is not a bullet type.\n");
    float frame[3][3];
    G_VehicleFireFrame(axis, frame);
    // The bullet may hit something whose script frees this vehicle, so the record must not be
    // touched before the check that follows.
    G_FireVehicleWeapon(vehicle, player, weapon, frame, origin, def->adsSpread, nullptr, nullptr);
    if (!G_VehicleStillStands(vehicle, veh))
        return;
    G_QueueEntityEvent(vehicle, EV_FIRE_WEAPON, 0);
    veh->fireCooldown = def->fireTime;
}

// A sine that fades out in a straight line: the amplitude falls from 1 to 0 in one second while
// the phase runs 720 degrees, two full swings. With a joltPitch of 10 and steps of 0.05 seconds,
// the second call has phase 36 and amplitude 0.95, giving about 5.6 degrees.
void G_VehicleWobble(gentity *vehicle, ScriptVehicle *veh, float dt)
{
    if (veh->joltAmplitude <= 0.0f)
        return;
    const float s = std::sin(veh->joltPhase * (static_cast<float>(M_PI) / 180.0f)) * veh->joltAmplitude;
    vehicle->state.lerp.u.vehicle.bodyPitch = veh->joltPitch * s;
    vehicle->state.lerp.u.vehicle.bodyRoll = veh->joltRoll * s;
    veh->joltAmplitude -= dt;
    veh->joltPhase += dt * 720.0f;
}

void G_VehicleTextureScroll(gentity *vehicle, const ScriptVehicle *veh, const VehicleInfo *info, float dt)
{
    int &materialTime = vehicle->state.lerp.u.vehicle.materialTime;
    if (!info->texureScroll)
    {
        // Marks a vehicle whose texture does not scroll; real clock values are only advanced
        // below.
        materialTime = -1;
        return;
    }
    // A speed of 176 with a scale of 1 moves the clock at normal rate: over 0.05 seconds it gains
    // about 50 milliseconds. The clock stands still when the vehicle does.
    float rate = veh->speed / 176.0f * dt;
    const float scale = vehTextureScrollScale->current.value;
    rate *= scale > 0.0f ? scale : info->texureScrollScale;
    const float step = rate * 1000.0f;
    // The material clock wraps like any 32-bit time the client reads.
    if (std::isfinite(step) && std::fabs(step) < 1.0e9f)
    {
        // Added as unsigned because signed overflow is undefined, while unsigned wraps. The limit
        // above keeps the conversion from float to int in range.
        const uint32_t advanced = static_cast<uint32_t>(materialTime) + static_cast<uint32_t>(static_cast<int>(step));
        materialTime = static_cast<int>(advanced);
    }
}

} // namespace

// One step of a ground vehicle: save the old pose, read input, move, publish the pose, touch,
// fire, then update what clients see. A vehicle freed on the way returns early without a new
// nextThink, so it does not think again.
void G_VehicleThink(gentity *vehicle)
{
    ScriptVehicle *veh = G_VehicleRecord(vehicle);
    const VehicleInfo *info = G_VehicleEntityInfo(vehicle);
    if (!veh || !info)
        return;
    if (!(veh->flags & VEH_FLAG_FIRST_THINK_DONE))
    {
        G_VehicleFirstThink(vehicle, veh, info);
        return;
    }
    const float dt = static_cast<float>(level.frametime) * 0.001f;
    VehiclePhysics *phys = &veh->phys;
    // Saved before the move, as the steering angle below is computed from the change in yaw over
    // this step.
    Vec3_Copy(vehicle->currentOrigin, phys->prevOrigin);
    Vec3_Copy(vehicle->currentAngles, phys->prevAngles);
    // Dead riders go before the input is read, so a dead driver does not steer this step.
    G_VehicleUnlinkDeadRiders(veh);

    G_VehicleReadDriverInput(vehicle);
    G_VehicleGroundMove(vehicle, dt);
    // The touches that follow work on the entity, so the moved pose has to be stored and linked
    // first.
    G_VehicleSetPose(vehicle, phys->origin, phys->angles);
    G_VehicleTouchEntities(vehicle, dt);
    if (!G_VehicleStillStands(vehicle, veh))
        return;

    if (vehDebugServer->current.enabled)
    {
        const float mins[3] = {-4.0f, -4.0f, -4.0f};
        const float maxs[3] = {4.0f, 4.0f, 4.0f};
        const float yellow[4] = {1.0f, 1.0f, 0.0f, 1.0f};
        G_DebugBox(mins, maxs, phys->origin, 0.0f, yellow);
    }
    if (veh->flags & VEH_FLAG_DRIVEN)
    {
        G_VehicleTurretFire(vehicle, veh);
        if (!G_VehicleStillStands(vehicle, veh))
            return;
    }

    LerpEntityStateUnion &u = vehicle->state.lerp.u;
    const int gunner = veh->rideSlots[VEH_SLOT_GUNNER].occupant;
    if (gunner != ENTITYNUM_NONE && g_entities[gunner].client)
    {
        u.vehicle.gunYaw = g_entities[gunner].client->ps.viewangles[1];
        u.vehicle.gunPitch = g_entities[gunner].client->ps.viewangles[0];
    }
    else
    {
        u.vehicle.gunYaw = 0.0f;
        u.vehicle.gunPitch = 0.0f;
    }
    G_VehicleWobble(vehicle, veh, dt);
    if (info->steerWheels)
    {
        // The wheels show ten times the yaw turned in this step, at most 45 degrees: a turn of 2
        // degrees shows 20, and 4.5 or more shows 45. In reverse the same turn needs the opposite
        // wheel angle, hence the sign change.
        float yaw = Float_Clamp(10.0f * Angle_Delta180(phys->angles[1], phys->prevAngles[1]), -45.0f, 45.0f);
        if (phys->throttle < 0)
            yaw = -yaw;
        u.vehicle.steerYaw = yaw;
    }
    else
        u.vehicle.steerYaw = 0.0f;
    G_VehicleTextureScroll(vehicle, veh, info, dt);

    vehicle->state.loopSound = 0;
    // The suspension travel goes to clients as a whole number of thousandths in time2, so 0.25 is
    // sent as 250.
    vehicle->state.time2 = Double_ToIntSaturated(info->suspensionTravel * 1000.0f);
    vehicle->nextThink = level.time + VEHICLE_THINK_MSEC;
}
