// Weapons as data: the WeaponDef record read from a weapon file (or taken
// from the asset database with fast files), the 128-slot registry whose index
// is the weapon number that player states, entities, commands and items
// carry, the ammo, clip and shared-cap pools, the item table and the player
// animation type list. Also the pure queries over a player state and the
// registry (ownership, ammo room, taking a weapon), the bullet penetration
// table, the aim and spread rules and the view-model motion routines. Owns
// the registry, the pool lists, the item table, the bounce sound cache and the
// penetration table; both game sides of a process share them.
#pragma once

#include "player/bg_public.h"
#include "player/pm_public.h"
#include "universal/com_shared.h"

struct XModel;
struct Material;
struct SoundAliasList;
struct FxEffectDef;

// ---------------------------------------------------------------------------
// Limits. Weapon numbers are 7 bits on the wire, so 127 weapons besides "none".

constexpr int MAX_WEAPONS = 128;
constexpr int MAX_WEAPON_ITEMS = 2048;            // weapon number + 128 x model variant
constexpr int WEAPON_MODEL_VARIANTS = 16;
constexpr int WEAPON_VIEW_ANIM_COUNT = 33;        // 0 is the root, 1..32 the animation keys
constexpr int WEAPON_HIDE_TAG_COUNT = 8;
constexpr int WEAPON_NOTETRACK_SOUND_PAIRS = 16;
constexpr int WEAPON_NOTETRACK_NAME_CHARS = 63;   // a notetrack name must be shorter
constexpr int WEAPON_FILE_BODY_LIMIT = 10240;     // the text after "WEAPONFILE" must be shorter
constexpr int WEAPON_BOUNCE_SOUND_LISTS = 16;     // MAX_SURFACE_TYPE_SOUND_LISTS
constexpr int PLAYER_ANIM_TYPE_LIMIT = 64;
constexpr int WEAPON_HIT_LOCATIONS = 19;
constexpr int WEAPON_ACCURACY_GRAPH_KNOTS = 16;
constexpr int WEAPON_WIRE_TIME_MAX_MSEC = 32767;  // weapon times travel in signed 16 bits

// ---------------------------------------------------------------------------
// Enumerations of the weapon file. Stored in records that both sides compare
// and in the zone's weapon assets: the values never move.

enum WeaponType { WEAPTYPE_BULLET, WEAPTYPE_GRENADE, WEAPTYPE_PROJECTILE, WEAPTYPE_BINOCULARS, WEAPTYPE_COUNT };
enum WeaponClass
{
    WEAPCLASS_RIFLE, WEAPCLASS_MG, WEAPCLASS_SMG, WEAPCLASS_SPREAD, WEAPCLASS_PISTOL, WEAPCLASS_GRENADE,
    WEAPCLASS_ROCKETLAUNCHER, WEAPCLASS_TURRET, WEAPCLASS_NON_PLAYER, WEAPCLASS_ITEM, WEAPCLASS_COUNT
};
enum PenetrateType { PENETRATE_NONE, PENETRATE_SMALL, PENETRATE_MEDIUM, PENETRATE_LARGE, PENETRATE_COUNT };
enum OffhandClass { OFFHAND_NONE, OFFHAND_FRAG, OFFHAND_SMOKE, OFFHAND_FLASH, OFFHAND_COUNT };
enum WeaponInventoryType { WEAPINVENTORY_PRIMARY, WEAPINVENTORY_OFFHAND, WEAPINVENTORY_ITEM, WEAPINVENTORY_ALTMODE };
enum WeaponFireType
{
    WEAPON_FIRETYPE_FULLAUTO, WEAPON_FIRETYPE_SINGLESHOT, WEAPON_FIRETYPE_BURSTFIRE2, WEAPON_FIRETYPE_BURSTFIRE3,
    WEAPON_FIRETYPE_BURSTFIRE4, WEAPON_FIRETYPE_COUNT
};

// ---------------------------------------------------------------------------
// The keys of a weapon file by kind, each a field of its own named as its key.

#define WEAPON_TEXT_KEYS(X)                                                                                       \
    X(displayName) X(AIOverlayDescription) X(modeName) X(script) X(ammoName) X(clipName) X(sharedAmmoCapName)      \
    X(altWeapon) X(useHintString) X(dropHintString) X(aiVsAiAccuracyGraph) X(aiVsPlayerAccuracyGraph)               \
    X(fireRumble) X(meleeImpactRumble)

// The view-model animation keys and their numbers.
#define WEAPON_ANIM_KEYS(X)                                                                                       \
    X(idleAnim, 1) X(emptyIdleAnim, 2) X(fireAnim, 3) X(holdFireAnim, 4) X(lastShotAnim, 5) X(detonateAnim, 25)    \
    X(rechamberAnim, 6) X(meleeAnim, 7) X(meleeChargeAnim, 8) X(reloadAnim, 9) X(reloadEmptyAnim, 10)              \
    X(reloadStartAnim, 11) X(reloadEndAnim, 12) X(raiseAnim, 13) X(dropAnim, 15) X(firstRaiseAnim, 14)             \
    X(altRaiseAnim, 16) X(altDropAnim, 17) X(quickRaiseAnim, 18) X(quickDropAnim, 19) X(emptyRaiseAnim, 20)        \
    X(emptyDropAnim, 21) X(sprintInAnim, 22) X(sprintLoopAnim, 23) X(sprintOutAnim, 24)                            \
    X(nightVisionWearAnim, 26) X(nightVisionRemoveAnim, 27) X(adsFireAnim, 28) X(adsLastShotAnim, 29)              \
    X(adsRechamberAnim, 30) X(adsUpAnim, 31) X(adsDownAnim, 32)

#define WEAPON_MODEL_KEYS(X) X(handModel) X(worldClipModel) X(rocketModel) X(knifeModel) X(worldKnifeModel) X(projectileModel)

#define WEAPON_EFFECT_KEYS(X)                                                                                     \
    X(viewFlashEffect) X(worldFlashEffect) X(viewShellEjectEffect) X(worldShellEjectEffect)                        \
    X(viewLastShotEjectEffect) X(worldLastShotEjectEffect) X(projExplosionEffect) X(projDudEffect)                 \
    X(projTrailEffect) X(projIgnitionEffect)

#define WEAPON_MATERIAL_KEYS(X)                                                                                   \
    X(reticleCenter) X(reticleSide) X(hudIcon) X(ammoCounterIcon) X(killIcon) X(dpadIcon) X(adsOverlayShader)      \
    X(adsOverlayShaderLowRes)

#define WEAPON_SOUND_KEYS(X)                                                                                      \
    X(pickupSound) X(pickupSoundPlayer) X(ammoPickupSound) X(ammoPickupSoundPlayer) X(projectileSound)             \
    X(pullbackSound) X(pullbackSoundPlayer) X(fireSound) X(fireSoundPlayer) X(loopFireSound)                       \
    X(loopFireSoundPlayer) X(stopFireSound) X(stopFireSoundPlayer) X(lastShotSound) X(lastShotSoundPlayer)         \
    X(emptyFireSound) X(emptyFireSoundPlayer) X(meleeSwipeSound) X(meleeSwipeSoundPlayer) X(meleeHitSound)         \
    X(meleeMissSound) X(rechamberSound) X(rechamberSoundPlayer) X(reloadSound) X(reloadSoundPlayer)                \
    X(reloadEmptySound) X(reloadEmptySoundPlayer) X(reloadStartSound) X(reloadStartSoundPlayer) X(reloadEndSound)  \
    X(reloadEndSoundPlayer) X(detonateSound) X(detonateSoundPlayer) X(nightVisionWearSound)                        \
    X(nightVisionWearSoundPlayer) X(nightVisionRemoveSound) X(nightVisionRemoveSoundPlayer) X(altSwitchSound)      \
    X(altSwitchSoundPlayer) X(raiseSound) X(raiseSoundPlayer) X(firstRaiseSound) X(firstRaiseSoundPlayer)          \
    X(putawaySound) X(putawaySoundPlayer) X(projExplosionSound) X(projDudSound) X(projIgnitionSound)

#define WEAPON_INT_KEYS(X)                                                                                        \
    X(reticleCenterSize) X(reticleSideSize) X(reticleMinOfs) X(startAmmo) X(maxAmmo) X(clipSize) X(shotCount)      \
    X(sharedAmmoCap) X(damage) X(playerDamage) X(meleeDamage) X(minDamage) X(minPlayerDamage)                      \
    X(destabilizeDistance) X(reloadAmmoAdd) X(reloadStartAdd) X(dropAmmoMin) X(dropAmmoMax) X(explosionRadius)     \
    X(explosionRadiusMin) X(explosionInnerDamage) X(explosionOuterDamage) X(projectileSpeed) X(projectileSpeedUp)  \
    X(projectileSpeedForward) X(projectileActivateDist) X(projIgnitionDelay) X(adsGunKickReducedKickBullets)       \
    X(hipGunKickReducedKickBullets)

#define WEAPON_FLAG_KEYS(X)                                                                                       \
    X(requireLockonToFire) X(noAdsWhenMagEmpty) X(avoidDropCleanup) X(crosshairColorChange) X(rifleBullet)         \
    X(armorPiercing) X(boltAction) X(aimDownSight) X(rechamberWhileAds) X(cookOffHold) X(clipOnly) X(adsFire)      \
    X(cancelAutoHolsterWhenEmpty) X(suppressAmmoReserveDisplay) X(enhanced) X(laserSightDuringNightvision)         \
    X(flipKillIcon) X(noPartialReload) X(segmentedReload) X(blocksProne) X(silenced)                               \
    X(projExplosionEffectForceNormalUp) X(projImpactExplode) X(hasDetonator) X(timedDetonation) X(rotate)          \
    X(holdButtonToThrow) X(freezeMovementWhenFiring)

#define WEAPON_MSEC_KEYS(X)                                                                                       \
    X(fireDelay) X(meleeDelay) X(meleeChargeDelay) X(detonateDelay) X(fireTime) X(rechamberTime)                   \
    X(rechamberBoltTime) X(holdFireTime) X(detonateTime) X(meleeTime) X(meleeChargeTime) X(reloadTime)             \
    X(reloadShowRocketTime) X(reloadEmptyTime) X(reloadAddTime) X(reloadStartTime) X(reloadStartAddTime)           \
    X(reloadEndTime) X(dropTime) X(raiseTime) X(altDropTime) X(altRaiseTime) X(quickDropTime) X(quickRaiseTime)    \
    X(firstRaiseTime) X(emptyRaiseTime) X(emptyDropTime) X(sprintInTime) X(sprintLoopTime) X(sprintOutTime)        \
    X(nightVisionWearTime) X(nightVisionWearTimeFadeOutEnd) X(nightVisionWearTimePowerUp)                          \
    X(nightVisionRemoveTime) X(nightVisionRemoveTimePowerDown) X(nightVisionRemoveTimeFadeInStart) X(fuseTime)     \
    X(aifuseTime) X(adsTransInTime) X(adsTransOutTime) X(adsReloadTransTime)

#define WEAPON_FLOAT_KEYS(X)                                                                                      \
    X(standMoveF) X(standMoveR) X(standMoveU) X(standRotP) X(standRotY) X(standRotR) X(duckedOfsF) X(duckedOfsR)   \
    X(duckedOfsU) X(duckedMoveF) X(duckedMoveR) X(duckedMoveU) X(duckedRotP) X(duckedRotY) X(duckedRotR)           \
    X(proneOfsF) X(proneOfsR) X(proneOfsU) X(proneMoveF) X(proneMoveR) X(proneMoveU) X(proneRotP) X(proneRotY)     \
    X(proneRotR) X(posMoveRate) X(posProneMoveRate) X(standMoveMinSpeed) X(duckedMoveMinSpeed)                     \
    X(proneMoveMinSpeed) X(posRotRate) X(posProneRotRate) X(standRotMinSpeed) X(duckedRotMinSpeed)                 \
    X(proneRotMinSpeed) X(maxDamageRange) X(minDamageRange) X(destabilizationRateTime)                             \
    X(destabilizationCurvatureMax) X(autoAimRange) X(aimAssistRange) X(aimAssistRangeAds) X(aimPadding)            \
    X(enemyCrosshairRange) X(moveSpeedScale) X(adsMoveSpeedScale) X(sprintDurationScale) X(idleCrouchFactor)       \
    X(idleProneFactor) X(gunMaxPitch) X(gunMaxYaw) X(swayMaxAngle) X(swayLerpSpeed) X(swayPitchScale)              \
    X(swayYawScale) X(swayHorizScale) X(swayVertScale) X(swayShellShockScale) X(adsSwayMaxAngle)                   \
    X(adsSwayLerpSpeed) X(adsSwayPitchScale) X(adsSwayYawScale) X(adsSwayHorizScale) X(adsSwayVertScale)           \
    X(adsViewErrorMin) X(adsViewErrorMax) X(damageConeAngle) X(projectileLifetime) X(timeToAccelerate)             \
    X(projectileCurvature) X(lowAmmoWarningThreshold) X(projectileRed) X(projectileGreen) X(projectileBlue)        \
    X(maxSteeringAccel) X(adsIdleAmount) X(adsIdleSpeed) X(adsZoomFov) X(adsZoomInFrac) X(adsZoomOutFrac)          \
    X(adsOverlayWidth) X(adsOverlayHeight) X(adsBobFactor) X(adsViewBobMult) X(adsAimPitch)                        \
    X(adsCrosshairInFrac) X(adsCrosshairOutFrac) X(adsGunKickReducedKickPercent) X(adsGunKickPitchMin)             \
    X(adsGunKickPitchMax) X(adsGunKickYawMin) X(adsGunKickYawMax) X(adsGunKickAccel) X(adsGunKickSpeedMax)         \
    X(adsGunKickSpeedDecay) X(adsGunKickStaticDecay) X(adsViewKickPitchMin) X(adsViewKickPitchMax)                 \
    X(adsViewKickYawMin) X(adsViewKickYawMax) X(adsViewKickCenterSpeed) X(adsSpread) X(hipSpreadStandMin)          \
    X(hipSpreadDuckedMin) X(hipSpreadProneMin) X(hipSpreadMax) X(hipSpreadDuckedMax) X(hipSpreadProneMax)          \
    X(hipSpreadDecayRate) X(hipSpreadFireAdd) X(hipSpreadTurnAdd) X(hipSpreadMoveAdd) X(hipSpreadDuckedDecay)      \
    X(hipSpreadProneDecay) X(hipReticleSidePos) X(hipIdleAmount) X(hipIdleSpeed) X(hipGunKickReducedKickPercent)   \
    X(hipGunKickPitchMin) X(hipGunKickPitchMax) X(hipGunKickYawMin) X(hipGunKickYawMax) X(hipGunKickAccel)         \
    X(hipGunKickSpeedMax) X(hipGunKickSpeedDecay) X(hipGunKickStaticDecay) X(hipViewKickPitchMin)                  \
    X(hipViewKickPitchMax) X(hipViewKickYawMin) X(hipViewKickYawMax) X(hipViewKickCenterSpeed) X(leftArc)          \
    X(rightArc) X(topArc) X(bottomArc) X(accuracy) X(aiSpread) X(playerSpread) X(minVertTurnSpeed)                 \
    X(minHorTurnSpeed) X(maxVertTurnSpeed) X(maxHorTurnSpeed) X(pitchConvergenceTime) X(yawConvergenceTime)        \
    X(suppressionTime) X(maxRange) X(animHorRotateInc) X(playerPositionDist) X(horizViewJitter)                    \
    X(vertViewJitter) X(fightDist) X(maxDist) X(adsDofStart) X(adsDofEnd)

// The custom kinds (value kinds 12..34 of the field table).
#define WEAPON_ENUM_KEYS(X)                                                                                       \
    X(weaponType, 12) X(weaponClass, 13) X(adsOverlayReticle, 14) X(penetrateType, 15) X(impactType, 16)           \
    X(stance, 17) X(projExplosionType, 18) X(offhandClass, 19) X(playerAnimType, 20) X(activeReticleType, 21)      \
    X(guidedMissileType, 22) X(stickiness, 24) X(adsOverlayInterface, 25) X(inventoryType, 26) X(fireType, 27)     \
    X(ammoCounterClip, 28) X(hudIconRatio, 29) X(ammoCounterIconRatio, 30) X(killIconRatio, 31)                    \
    X(dpadIconRatio, 32)
// The kind number of each enumerated key: WEAPON_KIND_weaponType is 12.
#define WEAPON_DECLARE_ENUM_KIND(name, kind) constexpr int WEAPON_KIND_##name = kind;
WEAPON_ENUM_KEYS(WEAPON_DECLARE_ENUM_KIND)
#undef WEAPON_DECLARE_ENUM_KIND
constexpr int WEAPON_FIELD_BOUNCE_SOUND = 23;
constexpr int WEAPON_FIELD_HIDE_TAGS = 33;
constexpr int WEAPON_FIELD_NOTETRACK_SOUND_MAP = 34;
constexpr int WEAPON_FIELD_TYPE_COUNT = 35;

struct WeaponDef
{
    const char *internalName; // the name as asked for
#define WEAPON_DECLARE_TEXT(name) const char *name;
    WEAPON_TEXT_KEYS(WEAPON_DECLARE_TEXT)
#undef WEAPON_DECLARE_TEXT
    const char *szXAnims[WEAPON_VIEW_ANIM_COUNT]; // by view-model animation number; 0 has no key
    XModel *gunModel[WEAPON_MODEL_VARIANTS];      // gunModel, gunModel2 .. gunModel16
    XModel *worldModel[WEAPON_MODEL_VARIANTS];    // worldModel, worldModel2 .. worldModel16
#define WEAPON_DECLARE_MODEL(name) XModel *name;
    WEAPON_MODEL_KEYS(WEAPON_DECLARE_MODEL)
#undef WEAPON_DECLARE_MODEL
#define WEAPON_DECLARE_EFFECT(name) const FxEffectDef *name;
    WEAPON_EFFECT_KEYS(WEAPON_DECLARE_EFFECT)
#undef WEAPON_DECLARE_EFFECT
#define WEAPON_DECLARE_MATERIAL(name) Material *name;
    WEAPON_MATERIAL_KEYS(WEAPON_DECLARE_MATERIAL)
#undef WEAPON_DECLARE_MATERIAL
#define WEAPON_DECLARE_SOUND(name) SoundAliasList *name;
    WEAPON_SOUND_KEYS(WEAPON_DECLARE_SOUND)
#undef WEAPON_DECLARE_SOUND
#define WEAPON_DECLARE_INT(name) int name;
    WEAPON_INT_KEYS(WEAPON_DECLARE_INT)
    WEAPON_FLAG_KEYS(WEAPON_DECLARE_INT)
    WEAPON_MSEC_KEYS(WEAPON_DECLARE_INT)
#undef WEAPON_DECLARE_INT
#define WEAPON_DECLARE_FLOAT(name) float name;
    WEAPON_FLOAT_KEYS(WEAPON_DECLARE_FLOAT)
#undef WEAPON_DECLARE_FLOAT
    float parallelBounce[SURF_TYPE_COUNT];      // parallel<S>Bounce by surface type
    float perpendicularBounce[SURF_TYPE_COUNT]; // perpendicular<S>Bounce by surface type
    float locationDamageMultipliers[WEAPON_HIT_LOCATIONS]; // locNone .. locGun
#define WEAPON_DECLARE_ENUM(name, kind) int name;
    WEAPON_ENUM_KEYS(WEAPON_DECLARE_ENUM)
#undef WEAPON_DECLARE_ENUM
    SoundAliasList **bounceSound; // 29 lists by surface type, or null
    uint16_t hideTags[WEAPON_HIDE_TAG_COUNT];
    uint16_t notetrackSoundMapKeys[WEAPON_NOTETRACK_SOUND_PAIRS];
    uint16_t notetrackSoundMapValues[WEAPON_NOTETRACK_SOUND_PAIRS];

    // Derived, never read from the file.
    int ammoIndex;
    int clipIndex;
    int sharedAmmoCapIndex; // -1: none
    int altWeaponIndex;     // 0: none
    float adsTransInRate;   // per millisecond
    float adsTransOutRate;
    float (*accuracyGraphKnots[2])[2]; // 0 "aivsai", 1 "aivsplayer"
    int accuracyGraphKnotCount[2];
    float (*baseAccuracyGraphKnots[2])[2];
    int baseAccuracyGraphKnotCount[2];
};

// ---------------------------------------------------------------------------
// The registry

// Called with the number of a newly registered weapon.
typedef void (*WeaponRegisterCallback)(int weaponIndex);

// Empties the registry to "none" in slot 0 and of the three pool lists,
// clears the item table and reads "mp/playeranimtypes.txt". The caller has set
// the count to 0 (BG_ClearWeaponDefs).
void BG_InitWeaponDefs();
void BG_ClearWeaponDefs();
// The number of the weapon of that name, registering it (and its alternate
// chain) on first use; 0 for "", "none" or a weapon that cannot be loaded.
// A 128th weapon is a drop error: the numbers are 7 bits on the wire.
// Weapons are the zones' assets with fast files and no mod; otherwise they
// are read from their weapon files (a missing one gives the default weapon).
bool BG_WeaponsComeFromAssets();
int BG_GetOrRegisterWeapon(const char *name, WeaponRegisterCallback callback);
int BG_FindRegisteredWeapon(const char *name);
int BG_WeaponIndexForDef(const WeaponDef *def);
// The slot of the number; "none" for 0 and for any number outside 1..count
// (numbers arrive from the network).
WeaponDef *BG_GetWeaponDef(int weaponIndex);
// The weapon's registered name: "none" for 0, for numbers outside the
// registry and for a record without a name.
const char *BG_WeaponName(int weapon);
int BG_GetNumWeapons(); // weapons registered besides "none"
// After zones were linked or unloaded: every definition is fetched again by
// name and the pool lists, alternates and item entries rebuilt. Numbers stay.
void BG_RefreshAllWeaponDefs();
// Gives back the strings of the registered weapons read from their files (a
// mod's, or every level's without fast files); a zone's record holds none of
// its own. The game's shutdown calls it, then empties the registry.
void BG_ReleaseWeaponDefStrings();
void BG_ClearBounceSoundCache();
// The level's high hunk memory is about to be given back: the bounce sound
// cache, the player animation type list and the built-in "none" weapon's
// accuracy graph copies, which the level start put there, are forgotten.
void BG_ReleaseLevelHunkData();
// One reference of each hide tag and notetrack string of the record.
void BG_ReleaseWeaponStrings(WeaponDef *def);
WeaponDef *BG_LoadWeaponDef(const char *name);
WeaponDef *BG_FindWeaponDefAsset(const char *name);
// The record of one weapon file, or null (with a warning) when it cannot be read.
// A record read holds one reference on each of its strings, which the caller
// then owns (BG_ReleaseWeaponStrings); a read that fails, returned or raised,
// holds none.
WeaponDef *BG_LoadWeaponDefFile(const char *name);
// The record of a weapon file's bytes (readLength of fileLength read), or null
// with the file's warning; its strings as BG_LoadWeaponDefFile's.
WeaponDef *BG_ParseWeaponFile(const char *name, const char *path, const char *bytes, int readLength, int fileLength);
bool G_LoadWeaponAccuracyGraphs(WeaponDef *def);
// The sight's transition rates per millisecond from adsTransInTime and
// adsTransOutTime (1/300 and 1/500 for times of 0 or less). Derived, so a
// zone's record gets them when it is loaded, as a weapon file's does.
void BG_SetAdsTransitionRates(WeaponDef *def);
// What a weapon file refuses as a whole, a zone's record is checked for text
// by text: the name of the first text holding '"' or ';', or null.
const char *BG_FindUnsafeWeaponText(const WeaponDef *def);
// The pools compare ammunition and clip names as they stand: both are kept
// lower-case, from a weapon file or a zone alike.
void BG_LowerPoolNames(WeaponDef *def);
// Item table entry (weapon + 128 x variant): 1 for an item of a registered weapon.
int BG_WeaponItemRegistered(int itemIndex);
// The item-table entry of the named weapon (registering it while
// registration is allowed, else only looking it up); null for weapon 0.
int *BG_GetWeaponItemByName(const char *name);
// Registration is allowed from BG_InitWeaponDefs until the game side closes it.
void BG_AllowWeaponRegistration(bool allowed);
// The weapon file's word for a value of an enumerated key of that kind
// ("rifle" for weaponClass 0); null for a value outside the word list (a
// zone's record is not checked) or a kind without a list.
const char *BG_WeaponEnumWord(int kind, int value);
// Player animation types read by BG_InitWeaponDefs.
int BG_GetPlayerAnimTypeCount();
const char *BG_GetPlayerAnimTypeName(int index);
// Entry i of the shared-ammo-cap list: the first weapon that named cap i.
const WeaponDef *BG_GetSharedAmmoCapDef(int capIndex);

// ---------------------------------------------------------------------------
// Ammo and inventory queries. Weapon numbers must be registered ones; only
// BG_OwnsRegisteredWeapon checks the bound.

inline bool BG_PlayerHasWeaponBit(const unsigned int bits[4], int w) { return (bits[w >> 5] >> (w & 31)) & 1; }
inline void BG_SetWeaponBit(unsigned int bits[4], int w) { bits[w >> 5] |= 1u << (w & 31); }
inline void BG_ClearWeaponBit(unsigned int bits[4], int w) { bits[w >> 5] &= ~(1u << (w & 31)); }

bool BG_OwnsRegisteredWeapon(int weaponIndex, const PlayerState *ps);
int BG_FirstOffhandOfClass(const PlayerState *ps, int offhandClass);
int BG_FirstOffhandWithAmmo(const PlayerState *ps, int offhandClass);
int BG_GetAmmoPlusClip(int weaponIndex, const PlayerState *ps);
int BG_CountPrimaryWeapons(const PlayerState *ps);
bool BG_OwnsWeaponWithSameAmmo(int weaponIndex, const PlayerState *ps);
int BG_GetAmmoCapacity(int weaponIndex, const PlayerState *ps, int excludedWeapon);
int BG_GetAmmoRoom(const PlayerState *ps, int weaponIndex);
int BG_GetReserveAmmoTotal(int weaponIndex, const PlayerState *ps);
bool BG_TakePlayerWeapon(PlayerState *ps, int weaponIndex, bool dropSurplus);

// The item-grab test of weapon items (entity index = weapon + 128 x variant):
// an unregistered weapon is never grabbable.
bool BG_PlayerHasRoomForAllAmmoTypesOfEnt(const PlayerState *ps, const EntityState *item);
bool BG_CanItemBeGrabbed(const EntityState *item, const PlayerState *ps, bool ammoOnly);

// ---------------------------------------------------------------------------
// Bullet penetration ("info/bullet_penetration_mp")

struct BulletPath
{
    int weaponEntityNum;
    int ignoreEntityNum;  // 1022 world geometry, 1023 none
    float damageMultiplier;
    int methodOfDeath;
    Vec3 origStart;
    Vec3 start;
    Vec3 end;
    Vec3 dir;
};

void BG_LoadPenetrationTable();
// Fills the table from the text after the type word (all depths 0 first).
void BG_ParsePenetrationTable(const char *text);
// Forgets the table (the next load reads the file again).
void BG_ResetPenetrationTable();
float BG_GetPenetrationDepth(int surfaceType, const WeaponDef *def);
// Moves the path past a hit at hitPos; false when the bullet grazes world
// geometry (a cosine below 0.125) and stops.
bool BG_ResolveBulletTraceHit(const TraceResult *hit, const Vec3 hitPos, BulletPath *path, float offset);

// ---------------------------------------------------------------------------
// Aiming, breath and spread (advanced by the move step and the weapon step)

struct PlayerMoveLocal;

// The active weapon: the offhand one while weapFlags 0x2, else the held one.
int BG_GetActiveWeapon(const PlayerState *ps);
void PM_UpdateAimRequest(PlayerMoveContext *pm, PlayerMoveLocal *pml);
void PM_UpdateHoldBreath(PlayerMoveContext *pm, PlayerMoveLocal *pml);
void PM_ExtendBreathOnFire(PlayerState *ps);
void PM_AddFireSpread(PlayerState *ps);
void BG_QueueResetAdsEvent(PlayerState *ps);
bool PM_CanLeaveSights(PlayerState *ps);
void BG_GetHipSpreadForStance(const WeaponDef *def, const PlayerState *ps, float *minSpread, float *maxSpread);

// ---------------------------------------------------------------------------
// The weapon state machine

constexpr int WEAPON_ANIM_TOGGLE = 0x200;

void PM_RunWeaponStep(PlayerMoveContext *pm, PlayerMoveLocal *pml);
void PM_CheckNightVisionToggle(PlayerMoveContext *pm);
void PM_SetWeaponAnim(PlayerState *ps, int anim);
void PM_ReturnToIdle(PlayerState *ps);
bool BG_IsBurstInProgress(const PlayerState *ps);

// ---------------------------------------------------------------------------
// View-model motion and kick. Everything kept between frames is the caller's.

struct ViewModelMotion
{
    const PlayerState *ps;
    float xyspeed;
    float frametime;
    float tilt[3];
    float idleScale;
    int time;
    int damageTime;
    float damageKickPitch;
    float damageKickRoll;
    float gunKickPos[3];
    float gunKickVel[3];
    float swayAngles[3];
    int *idleTime;
};

struct ViewOffsetMotion
{
    const PlayerState *ps;
    int damageTime;
    int time;
    float damageKickPitch;
    float damageKickRoll;
    float xyspeed;
    float frametime;
    float idleScale;
    int *idleTime;
};

// The gun-kick spring runs in steps of 5 ms; a long hitch is cut to 1 second
// of them so that a frame can never spin in the spring.
constexpr int GUN_KICK_MAX_SUBSTEPS = 200;

void BG_CalcFireKickAngles(const PlayerState *ps, float viewKick[3], float gunKickVel[2]);
float BG_GetBobCycleRadians(const PlayerState *ps);
float BG_CalcVerticalBob(const PlayerState *ps, float cycle, float speed, float maximum);
float BG_CalcHorizontalBob(const PlayerState *ps, float cycle, float speed, float maximum);
void BG_CalcWeaponViewAngles(float angles[3], ViewModelMotion *motion);
void BG_CalcWeaponViewOffset(ViewOffsetMotion *motion, float angles[3]);
void BG_CalcWeaponSway(float lastViewAngles[3], const PlayerState *ps, float swayOffset[3], float swayAngles[2],
                       float scale, int msec);
