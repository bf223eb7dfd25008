// Weapon files and the weapon registry: the field table of the weapon file,
// its custom kinds, the loose-file and asset loaders, registration with its
// pools and item entries, the refresh after zones change, the player
// animation type list and the bullet penetration table.
#include "player/bg_weapons.h"

#include "database/db_registry.h"
#include "database/fs.h"
#include "database/typedfile.h"
#include "script/scr_string.h"
#include "server_game/g_weapon.h"
#include "sound/snd.h"
#include "universal/com_error.h"
#include "universal/com_fieldparse.h"
#include "universal/com_held_strings.h"
#include "universal/com_memory.h"
#include "universal/com_parse.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"

#include <cmath>
#include <cstddef>
#include <cstring>

// ---------------------------------------------------------------------------
// Registry state

struct WeaponRegistry
{
    // Slot 0 is "none" and may be null between levels; registered weapons fill 1 to count with no
    // gaps. A weapon index is a position here, so entries may be replaced but must not be moved.
    WeaponDef *defs[MAX_WEAPONS];
    int count; // registered weapons besides "none"
    // Each pool list holds the first definition that brought in a given name, and the position in
    // the list is the pool index stored in the definitions. Entry 0 is "none". After a reset a
    // weapon adds at most one entry to a list, so MAX_WEAPONS slots are enough without a bounds
    // check.
    const WeaponDef *ammoList[MAX_WEAPONS];
    int ammoCount;
    const WeaponDef *clipList[MAX_WEAPONS];
    int clipCount;
    const WeaponDef *sharedCapList[MAX_WEAPONS];
    int sharedCapCount;
    // Indexed by weapon index plus MAX_WEAPONS times the model variant; a nonzero entry marks that
    // item as registered.
    int items[MAX_WEAPON_ITEMS];
    // Decides whether BG_GetWeaponItemByName may load a weapon it doesn't know or may just look
    // among those already registered.
    bool registrationAllowed;
    // Read from its weapon file, so the registry holds the references its
    // reader took on its strings (a zone's record holds none of its own).
    bool fromFile[MAX_WEAPONS];
};
static WeaponRegistry s_reg;

struct BounceSoundEntry
{
    // The prefix is a hunk copy and lists points to a hunk array with one entry per surface type.
    // Weapons with the same prefix share that array, so it must not be changed for a single
    // weapon.
    const char *prefix;
    SoundAliasList **lists;
};
static BounceSoundEntry s_bounceSounds[WEAPON_BOUNCE_SOUND_LISTS];
static int s_bounceSoundCount;

struct PlayerAnimTypeName
{
    const char *name;
    int hash;
};
// The position of a word in this list is the number stored in a definition's playerAnimType, so
// the list has to be loaded before a weapon file is parsed.
static const char *s_animTypes[PLAYER_ANIM_TYPE_LIMIT];
static int s_animTypeCount;
// The {name, hash} table the animation script's playerAnimType condition reads.
static PlayerAnimTypeName s_animTypeHashes[2 * PLAYER_ANIM_TYPE_LIMIT];

// Static storage, so "none" can answer even when no level is loaded; just its accuracy graphs
// point into hunk memory.
static WeaponDef s_noneDef;

static const char s_emptyText[] = "";

// Every text of a definition is set: the weapon code reads them as strings.
// Those it was given none are the empty text, as for a weapon file that
// leaves out their keys.
static void BG_FillMissingTexts(WeaponDef *def)
{
// Expands to one null check per text key, so a text added to the key list is covered here without
// further work.
#define WEAPON_MISSING_TEXT(name) \
    if (!def->name)               \
        def->name = s_emptyText;
    WEAPON_TEXT_KEYS(WEAPON_MISSING_TEXT)
#undef WEAPON_MISSING_TEXT
    for (int i = 0; i < WEAPON_VIEW_ANIM_COUNT; i++)
    {
        if (!def->szXAnims[i])
            def->szXAnims[i] = s_emptyText;
    }
}

// Copies the text with its terminator into hunk memory. The copy can't be freed by itself: it
// lives as long as the hunk does, so a pointer to it kept in static data has to be dropped when
// the level's hunk goes.
static char *BG_HunkCopyString(const char *text)
{
    const int length = static_cast<int>(strlen(text));
    char *copy = static_cast<char *>(Hunk_AllocAlign(length + 1, 1));
    memcpy(copy, text, static_cast<size_t>(length) + 1);
    return copy;
}

// ---------------------------------------------------------------------------
// The field table

static const char *const s_weaponTypeNames[] = {"bullet", "grenade", "projectile", "binoculars"};
// In these word lists the position is the stored value: "rifle" gives 0 and "pistol" gives 4. The
// order must match the enumeration in the header, so a new word belongs at the place its
// enumerator has.
static const char *const s_weaponClassNames[] = {"rifle", "mg", "smg", "spread", "pistol", "grenade",
                                                 "rocketlauncher", "turret", "non-player", "item"};
static const char *const s_overlayReticleNames[] = {"none", "crosshair"};
static const char *const s_penetrateTypeNames[] = {"none", "small", "medium", "large"};
static const char *const s_impactTypeNames[] = {"none", "bullet_small", "bullet_large", "bullet_ap", "shotgun",
                                                "grenade_bounce", "grenade_explode", "rocket_explode",
                                                "projectile_dud"};
static const char *const s_stanceNames[] = {"stand", "duck", "prone"};
static const char *const s_projExplosionNames[] = {"grenade", "rocket", "flashbang", "none",
                                                   "dud", "smoke", "heavy explosive"};
static const char *const s_offhandClassNames[] = {"None", "Frag Grenade", "Smoke Grenade", "Flash Grenade"};
static const char *const s_activeReticleNames[] = {"None", "Pip-On-A-Stick", "Bouncing diamond"};
static const char *const s_guidedMissileNames[] = {"None", "Sidewinder", "Hellfire", "Javelin"};
static const char *const s_stickinessNames[] = {"Don't stick", "Stick to all", "Stick to ground",
                                                "Stick to ground, maintain yaw"};
static const char *const s_overlayInterfaceNames[] = {"None", "Javelin", "Turret Scope"};
static const char *const s_inventoryTypeNames[] = {"primary", "offhand", "item", "altmode"};
// The match covers the whole word, ignoring case, so "3-round burst" is accepted and stores 3.
static const char *const s_fireTypeNames[] = {"Full Auto", "Single Shot", "2-Round Burst", "3-Round Burst",
                                              "4-Round Burst"};
static const char *const s_ammoCounterClipNames[] = {"None",   "Magazine", "ShortMagazine", "Shotgun",
                                                     "Rocket", "Beltfed",  "AltWeapon"};
static const char *const s_iconRatioNames[] = {"1:1", "2:1", "4:1"};

// One row per enumerated custom kind, indexed by kind - 12 (playerAnimType,
// whose words come from a file, has no word list here).
struct WeaponEnumKind
{
    // Null for the kinds without a fixed word list; BG_WeaponCustomField and BG_WeaponEnumWord
    // both test for that.
    const char *const *words;
    int count;
    // Byte offset of the field inside WeaponDef, where the index of the word found is written as
    // an int.
    int offset;
    const char *message; // takes the word and the weapon's internalName
};

// The count comes from the array itself, so a word list can grow without a second number to keep
// in step.
#define WEAPON_ENUM(words, field, message) {words, static_cast<int>(sizeof(words) / sizeof(words[0])), static_cast<int>(offsetof(WeaponDef, field)), message}
// Row i serves kind FIELD_TYPE_FIRST_CUSTOM + i, so the rows must follow the order of the custom
// kinds in the header. The kinds with their own parser keep a blank row to hold the later ones in
// place.
static const WeaponEnumKind s_enumKinds[WEAPON_FIELD_TYPE_COUNT - FIELD_TYPE_FIRST_CUSTOM] = {
    WEAPON_ENUM(s_weaponTypeNames, weaponType, "Unknown weapon type \"%s\" in \"%s\"\n"),
    WEAPON_ENUM(s_weaponClassNames, weaponClass, "Unknown weapon class \"%s\" in \"%s\"\n"),
    WEAPON_ENUM(s_overlayReticleNames, adsOverlayReticle, "Unknown weapon overlay reticle \"%s\" in \"%s\"\n"),
    WEAPON_ENUM(s_penetrateTypeNames, penetrateType, "Unknown penetration type \"%s\" in \"%s\"\n"),
    WEAPON_ENUM(s_impactTypeNames, impactType, "Unknown impact type \"%s\" in \"%s\"\n"),
    WEAPON_ENUM(s_stanceNames, stance, "Unknown weapon stance \"%s\" in \"%s\"\n"),
    WEAPON_ENUM(s_projExplosionNames, projExplosionType, "Unknown projectile explosion \"%s\" in \"%s\"\n"),
    WEAPON_ENUM(s_offhandClassNames, offhandClass, "Unknown offhand class \"%s\" in \"%s\"\n"),
    {nullptr, 0, static_cast<int>(offsetof(WeaponDef, playerAnimType)), "Unknown playerAnimType \"%s\" in \"%s\"\n"},
    WEAPON_ENUM(s_activeReticleNames, activeReticleType, "Unknown activeReticleType \"%s\" in \"%s\"\n"),
    WEAPON_ENUM(s_guidedMissileNames, guidedMissileType, "Unknown guided missile type \"%s\" in \"%s\"\n"),
    {nullptr, 0, 0, nullptr}, // bounceSound
    WEAPON_ENUM(s_stickinessNames, stickiness, "Unknown weapon stickiness \"%s\" in \"%s\"\n"),
    WEAPON_ENUM(s_overlayInterfaceNames, adsOverlayInterface, "Unknown weapon ads overlay interface \"%s\" in \"%s\"\n"),
    WEAPON_ENUM(s_inventoryTypeNames, inventoryType, "Unknown weapon inventory type \"%s\" in \"%s\"\n"),
    WEAPON_ENUM(s_fireTypeNames, fireType, "Unknown weapon fire type \"%s\" in \"%s\"\n"),
    WEAPON_ENUM(s_ammoCounterClipNames, ammoCounterClip, "Unknown ammoCounter clip type \"%s\" in \"%s\"\n"),
    WEAPON_ENUM(s_iconRatioNames, hudIconRatio, "Unknown icon ratio type \"%s\" in \"%s\"\n"),
    WEAPON_ENUM(s_iconRatioNames, ammoCounterIconRatio, "Unknown icon ratio type \"%s\" in \"%s\"\n"),
    WEAPON_ENUM(s_iconRatioNames, killIconRatio, "Unknown icon ratio type \"%s\" in \"%s\"\n"),
    WEAPON_ENUM(s_iconRatioNames, dpadIconRatio, "Unknown icon ratio type \"%s\" in \"%s\"\n"),
    {nullptr, 0, 0, nullptr}, // hideTags
    {nullptr, 0, 0, nullptr}, // notetrackSoundMap
};
#undef WEAPON_ENUM

// The reverse of parsing: turns a stored value back into its word, such as fire type 1 into
// "Single Shot". It gives null for a kind outside the custom range, for a kind without a word list
// (playerAnimType included) and for a value outside the list, so callers must be ready for null.
const char *BG_WeaponEnumWord(int kind, int value)
{
    if (kind < FIELD_TYPE_FIRST_CUSTOM || kind >= WEAPON_FIELD_TYPE_COUNT)
        return nullptr;
    const WeaponEnumKind &entry = s_enumKinds[kind - FIELD_TYPE_FIRST_CUSTOM];
    if (!entry.words || value < 0 || value >= entry.count)
        return nullptr;
    return entry.words[value];
}

// The key in the weapon file is the member's own name turned into text, so renaming a WeaponDef
// member also renames the key that files must use.
#define WEAPON_ROW(name, type) {#name, static_cast<int>(offsetof(WeaponDef, name)), type},
#define WEAPON_TEXT_ROW(name) WEAPON_ROW(name, FIELD_TYPE_CALLBACK_TEXT)
// The animations share one array, so the offset is that of the array plus n pointers: with 8-byte
// pointers, slot 3 lies 24 bytes after szXAnims.
#define WEAPON_ANIM_ROW(name, n) {#name, static_cast<int>(offsetof(WeaponDef, szXAnims) + (n) * sizeof(const char *)), FIELD_TYPE_CALLBACK_TEXT},
#define WEAPON_MODEL_ROW(name) WEAPON_ROW(name, FIELD_TYPE_MODEL)
#define WEAPON_EFFECT_ROW(name) WEAPON_ROW(name, FIELD_TYPE_EFFECT)
#define WEAPON_MATERIAL_ROW(name) WEAPON_ROW(name, FIELD_TYPE_MATERIAL)
#define WEAPON_SOUND_ROW(name) WEAPON_ROW(name, FIELD_TYPE_SOUND_ALIAS)
#define WEAPON_INT_ROW(name) WEAPON_ROW(name, FIELD_TYPE_INT)
#define WEAPON_FLAG_ROW(name) WEAPON_ROW(name, FIELD_TYPE_BOOL)
#define WEAPON_MSEC_ROW(name) WEAPON_ROW(name, FIELD_TYPE_MILLISECONDS)
#define WEAPON_FLOAT_ROW(name) WEAPON_ROW(name, FIELD_TYPE_FLOAT)
#define WEAPON_ENUM_ROW(name, kind) WEAPON_ROW(name, kind)

// The last three rows have offset 0 because their handlers work on the whole record and pick the
// fields themselves.
static const FieldParseRow s_weaponFixedRows[] = {
    WEAPON_TEXT_KEYS(WEAPON_TEXT_ROW)
    WEAPON_ANIM_KEYS(WEAPON_ANIM_ROW)
    WEAPON_MODEL_KEYS(WEAPON_MODEL_ROW)
    WEAPON_EFFECT_KEYS(WEAPON_EFFECT_ROW)
    WEAPON_MATERIAL_KEYS(WEAPON_MATERIAL_ROW)
    WEAPON_SOUND_KEYS(WEAPON_SOUND_ROW)
    WEAPON_INT_KEYS(WEAPON_INT_ROW)
    WEAPON_FLAG_KEYS(WEAPON_FLAG_ROW)
    WEAPON_MSEC_KEYS(WEAPON_MSEC_ROW)
    WEAPON_FLOAT_KEYS(WEAPON_FLOAT_ROW)
    WEAPON_ENUM_KEYS(WEAPON_ENUM_ROW)
    {"bounceSound", 0, WEAPON_FIELD_BOUNCE_SOUND},
    {"hideTags", 0, WEAPON_FIELD_HIDE_TAGS},
    {"notetrackSoundMap", 0, WEAPON_FIELD_NOTETRACK_SOUND_MAP},
};

// The order is that of locationDamageMultipliers: the key at position i fills element i, so
// "locHead" sets element 2.
static const char *const s_hitLocationKeys[WEAPON_HIT_LOCATIONS] = {
    "locNone", "locHelmet", "locHead", "locNeck", "locTorsoUpper", "locTorsoLower", "locRightArmUpper",
    "locLeftArmUpper", "locRightArmLower", "locLeftArmLower", "locRightHand", "locLeftHand", "locRightLegUpper",
    "locLeftLegUpper", "locRightLegLower", "locLeftLegLower", "locRightFoot", "locLeftFoot", "locGun"};

// The bounce factors' keys use the surface words with a capital first letter.
static const char *const s_bounceSurfaceWords[SURF_TYPE_COUNT] = {
    "Default", "Bark", "Brick", "Carpet", "Cloth", "Concrete", "Dirt", "Flesh", "Foliage", "Glass",
    "Grass", "Gravel", "Ice", "Metal", "Mud", "Paper", "Plaster", "Rock", "Sand", "Snow",
    "Water", "Wood", "Asphalt", "Ceramic", "Plastic", "Rubber", "Cushion", "Fruit", "PaintedMetal"};

// The whole table: the fixed rows plus the built ones (model variants, bounce
// factors, hit locations), made once.
constexpr int WEAPON_BUILT_ROWS = 2 * (WEAPON_MODEL_VARIANTS) + 2 * SURF_TYPE_COUNT + WEAPON_HIT_LOCATIONS;
constexpr int WEAPON_FIXED_ROWS = static_cast<int>(sizeof(s_weaponFixedRows) / sizeof(s_weaponFixedRows[0]));
// Counts the terminator. The longest built key, "perpendicularPaintedMetalBounce", has 31
// characters and fills the slot exactly; a longer surface word needs a larger size here.
constexpr int WEAPON_KEY_NAME_CHARS = 32;
static FieldParseRow s_weaponRows[WEAPON_FIXED_ROWS + WEAPON_BUILT_ROWS];
static char s_builtRowNames[WEAPON_BUILT_ROWS][WEAPON_KEY_NAME_CHARS];
static int s_weaponRowCount;

// Appends one row whose name was put together at run time. The row keeps a pointer to its name,
// and the caller writes its next name into the same buffer, so the text is first copied to a
// static slot of its own. Both counters move on: built picks the name slot, s_weaponRowCount the
// row.
static void BG_AddBuiltRow(int *built, const char *name, int offset, int type)
{
    char *slot = s_builtRowNames[*built];
    I_strncpyz(slot, WEAPON_KEY_NAME_CHARS, name);
    s_weaponRows[s_weaponRowCount++] = {slot, offset, type};
    ++*built;
}

// Joins the fixed rows with those that follow a numbered or per-surface pattern. The number of
// rows added here must equal WEAPON_BUILT_ROWS, which sizes both the row table and the name slots.
static void BG_BuildWeaponFieldTable()
{
    // The row count doubles as the "already built" mark. The table holds no hunk or zone pointers,
    // so it stays valid from one level to the next.
    if (s_weaponRowCount)
        return;
    int built = 0;
    char name[WEAPON_KEY_NAME_CHARS];
    // The model variants sit with the models, in the key list's order.
    for (int v = 0; v < WEAPON_MODEL_VARIANTS; v++)
    {
        // The first variant has no number and the second is 2: v = 0 gives "gunModel", v = 1 gives
        // "gunModel2". The world models follow the same pattern.
        if (v == 0)
            I_strncpyz(name, sizeof(name), "gunModel");
        else
            I_FormatToBuffer(name, sizeof(name), "gunModel%i", v + 1);
        BG_AddBuiltRow(&built, name, static_cast<int>(offsetof(WeaponDef, gunModel) + v * sizeof(XModel *)),
                       FIELD_TYPE_MODEL);
    }
    for (int v = 0; v < WEAPON_MODEL_VARIANTS; v++)
    {
        if (v == 0)
            I_strncpyz(name, sizeof(name), "worldModel");
        else
            I_FormatToBuffer(name, sizeof(name), "worldModel%i", v + 1);
        BG_AddBuiltRow(&built, name, static_cast<int>(offsetof(WeaponDef, worldModel) + v * sizeof(XModel *)),
                       FIELD_TYPE_MODEL);
    }
    for (int i = 0; i < WEAPON_FIXED_ROWS; i++)
        s_weaponRows[s_weaponRowCount++] = s_weaponFixedRows[i];
    for (int s = 0; s < SURF_TYPE_COUNT; s++)
    {
        // Example: s = 13 is "Metal", so the keys are "parallelMetalBounce" and
        // "perpendicularMetalBounce", and each value lands 13 * 4 = 52 bytes into its array.
        I_FormatToBuffer(name, sizeof(name), "parallel%sBounce", s_bounceSurfaceWords[s]);
        BG_AddBuiltRow(&built, name, static_cast<int>(offsetof(WeaponDef, parallelBounce) + s * sizeof(float)),
                       FIELD_TYPE_FLOAT);
        I_FormatToBuffer(name, sizeof(name), "perpendicular%sBounce", s_bounceSurfaceWords[s]);
        BG_AddBuiltRow(&built, name,
                       static_cast<int>(offsetof(WeaponDef, perpendicularBounce) + s * sizeof(float)),
                       FIELD_TYPE_FLOAT);
    }
    for (int i = 0; i < WEAPON_HIT_LOCATIONS; i++)
        BG_AddBuiltRow(&built, s_hitLocationKeys[i],
                       static_cast<int>(offsetof(WeaponDef, locationDamageMultipliers) + i * sizeof(float)),
                       FIELD_TYPE_FLOAT);
}

// Handler for the text rows. The value comes from the parse buffer, which the next file
// overwrites, so a non-empty text is copied to the hunk; an empty one shares s_emptyText and uses
// no hunk memory.
static void BG_WeaponTextField(void *destination, const char *value)
{
    *static_cast<const char **>(destination) = *value ? BG_HunkCopyString(value) : s_emptyText;
}

// ---------------------------------------------------------------------------
// Custom kinds

static int BG_FindWordNoCase(const char *const *words, int count, const char *value)
{
    // The first match wins. Zero is a valid index, so a miss is reported as -1.
    for (int i = 0; i < count; i++)
        if (!I_CompareNoCase(words[i], value))
            return i;
    return -1;
}

// Splits the value into tokens and stores each as an interned, lower-cased string number. Each
// intern takes a reference that BG_ReleaseWeaponStrings later gives back. Slots after the last tag
// stay 0 from the cleared record, which the release reads as unused.
static void BG_ParseHideTags(WeaponDef *def, const char *value)
{
    const char *text = value;
    int count = 0;
    Com_BeginParseSession("weapon hideTags");
    for (;;)
    {
        const char *token = Com_ReadToken(&text);
        if (!token[0])
            break;
        if (count == WEAPON_HIDE_TAG_COUNT)
        {
            // Com_Error does not come back, so the parse session has to be closed first. The store
            // below relies on that too: with count at the limit it would write past the array.
            Com_EndParseSession();
            Com_Error(ERR_DROP, "maximum hide tags (%s) exceeded: %i > %i", token, WEAPON_HIDE_TAG_COUNT,
                      WEAPON_HIDE_TAG_COUNT);
        }
        def->hideTags[count++] = Scr_InternLowerText(token);
    }
    Com_EndParseSession();
}

// Reads the value as alternating words: a notetrack name, then the sound it plays. "fire_a snd_a
// fire_b snd_b" fills pairs 0 and 1, with key and value at the same index in the two arrays.
static void BG_ParseNotetrackSoundMap(WeaponDef *def, const char *value)
{
    const char *text = value;
    int count = 0;
    Com_BeginParseSession("weapon notetrackSoundMap");
    for (;;)
    {
        const char *token = Com_ReadToken(&text);
        if (!token[0])
            break;
        if (count == WEAPON_NOTETRACK_SOUND_PAIRS)
        {
            Com_EndParseSession();
            Com_Error(ERR_DROP, "Max notetrack-to-sound mappings (%i) exceeded with entry \"%s\".\n",
                      WEAPON_NOTETRACK_SOUND_PAIRS, token);
        }
        const int length = static_cast<int>(strlen(token));
        // The limit includes the terminator, so a name of exactly WEAPON_NOTETRACK_NAME_CHARS
        // characters is already too long.
        if (length >= WEAPON_NOTETRACK_NAME_CHARS)
        {
            Com_EndParseSession();
            Com_Error(ERR_DROP, "Notetrack-to-sound: keyname \"%s\" is too long (length %i/%i).\n", token, length,
                      WEAPON_NOTETRACK_NAME_CHARS);
        }
        // The key is copied out before the sound is read, so it doesn't depend on what the next
        // Com_ReadToken does to the token's text.
        char key[WEAPON_NOTETRACK_NAME_CHARS];
        I_strncpyz(key, sizeof(key), token);
        const char *sound = Com_ReadToken(&text);
        // An odd number of words leaves the last name without a sound. This is a warning rather
        // than an error: the pairs stored so far remain and the weapon still loads.
        if (!sound[0])
        {
            Com_PrintWarningChannel(CON_CHANNEL_DONT_FILTER,
                                    "Notetrack-to-Sound: Weapon '%s' has bad entry; notetrack '%s' doesn't have a "
                                    "corresponding sound.\n",
                                    def->internalName, key);
            break;
        }
        // Both strings are interned once the pair is complete, so a name without a sound leaves no
        // reference behind.
        def->notetrackSoundMapKeys[count] = Scr_InternLowerText(key);
        def->notetrackSoundMapValues[count] = Scr_InternLowerText(sound);
        count++;
    }
    Com_EndParseSession();
}

// Finds or builds the array of bounce sounds for a prefix, one per surface type. Results are
// cached by prefix, so ten grenades with the same prefix cost one array and one round of alias
// lookups. The arrays lie in the hunk, which is why BG_ClearBounceSoundCache must run when that
// memory is released.
static SoundAliasList **BG_BounceSoundLists(const char *prefix)
{
    for (int i = 0; i < s_bounceSoundCount; i++)
        if (!strcmp(s_bounceSounds[i].prefix, prefix))
            return s_bounceSounds[i].lists;
    // Tested after the search, so a prefix already in the cache is still served when the table is
    // full.
    if (s_bounceSoundCount == WEAPON_BOUNCE_SOUND_LISTS)
        Com_Error(ERR_DROP, "Exceeded MAX_SURFACE_TYPE_SOUND_LISTS (%d)", WEAPON_BOUNCE_SOUND_LISTS);
    SoundAliasList **lists =
        static_cast<SoundAliasList **>(Hunk_AllocAlign(SURF_TYPE_COUNT * static_cast<int>(sizeof(void *)), 8));
    char alias[MAX_STRING_CHARS];
    I_FormatToBuffer(alias, sizeof(alias), "%s_default", prefix);
    SoundAliasList *fallback = SND_LookupAliasList(alias);
    for (int s = 0; s < SURF_TYPE_COUNT; s++)
    {
        I_FormatToBuffer(alias, sizeof(alias), "%s_%s", prefix, s == 0 ? "default" : SurfaceTypeName(s));
        SoundAliasList *list = s == 0 ? fallback : SND_LookupAliasList(alias);
        // A surface without an alias of its own takes the prefix's default sound. If there is no
        // default either, the entry is null.
        lists[s] = list ? list : fallback;
    }
    // The cache entry is written last, so an error during the lookups leaves no half-filled entry
    // to be found later.
    s_bounceSounds[s_bounceSoundCount].prefix = BG_HunkCopyString(prefix);
    s_bounceSounds[s_bounceSoundCount].lists = lists;
    s_bounceSoundCount++;
    return lists;
}

// Handles the kinds the general field parser doesn't know. Three have parsers of their own; the
// others are words looked up in a list and stored as their index. Bad input ends in Com_Error and
// not in a false return.
static bool BG_WeaponCustomField(void *record, const char *value, int type)
{
    WeaponDef *def = static_cast<WeaponDef *>(record);
    switch (type)
    {
    case WEAPON_FIELD_BOUNCE_SOUND:
        def->bounceSound = *value ? BG_BounceSoundLists(value) : nullptr;
        return true;
    case WEAPON_FIELD_HIDE_TAGS:
        BG_ParseHideTags(def, value);
        return true;
    case WEAPON_FIELD_NOTETRACK_SOUND_MAP:
        BG_ParseNotetrackSoundMap(def, value);
        return true;
    default:
        break;
    }
    // Reached by the word kinds alone. Null words here means playerAnimType, whose list was read
    // from its file by BG_InitWeaponDefs; with that list still empty, no word would match.
    const WeaponEnumKind *kind = &s_enumKinds[type - FIELD_TYPE_FIRST_CUSTOM];
    const int found = kind->words ? BG_FindWordNoCase(kind->words, kind->count, value)
                                  : BG_FindWordNoCase(s_animTypes, s_animTypeCount, value);
    if (found < 0)
        Com_Error(ERR_DROP, kind->message, value, def->internalName);
    // The field is known by its offset alone, so the index is copied as raw bytes. An enumerated
    // field must therefore be as wide as an int; a narrower one would let the copy spill into its
    // neighbour.
    memcpy(reinterpret_cast<char *>(def) + kind->offset, &found, sizeof(found));
    return true;
}

// ---------------------------------------------------------------------------
// Reading a weapon file

static WeaponDef *BG_AllocWeaponDef(const char *internalName)
{
    // Hunk memory, so the definition is not freed by itself. It is cleared here because the parser
    // writes just the fields whose keys are in the file, and the others must read as zero or null.
    WeaponDef *def = static_cast<WeaponDef *>(Hunk_AllocAlign(static_cast<int>(sizeof(WeaponDef)), 32));
    memset(def, 0, sizeof(*def));
    // The pointer is kept as given, so the caller has to pass a name that lives as long as the
    // record.
    def->internalName = internalName;
    BG_FillMissingTexts(def);
    return def;
}

static void BG_SetDefaultSound(SoundAliasList **field, const char *alias)
{
    // Fills the sound just where the file gave none; a sound named in the file stays.
    if (!*field)
        *field = SND_LookupAliasList(alias);
}

// Weapon times travel in signed 16 bits: a longer one would differ between
// the server and a predicting client.
static void BG_WarnLongWeaponTimes(const WeaponDef *def)
{
    struct TimeField
    {
        const char *key;
        int value;
    };
    // Built from the same key list as the field table, so a new millisecond key is checked without
    // a change here.
    const TimeField times[] = {
#define WEAPON_TIME_ENTRY(name) {#name, def->name},
        WEAPON_MSEC_KEYS(WEAPON_TIME_ENTRY)
#undef WEAPON_TIME_ENTRY
    };
    for (const TimeField &t : times)
        if (t.value > WEAPON_WIRE_TIME_MAX_MSEC)
            Com_PrintWarningChannel(CON_CHANNEL_PLAYERWEAP,
                                    "WARNING: weapon '%s' has %s of %i ms; times above %i ms do not survive the "
                                    "network\n",
                                    def->internalName, t.key, t.value, WEAPON_WIRE_TIME_MAX_MSEC);
}

// Turns the aiming times in milliseconds into the fraction of the move made per millisecond: 250
// ms gives 1 / 250 = 0.004. A time of zero or less would divide by zero or run backwards, so it
// gets a fixed rate instead: about 300 ms going in and 500 ms coming out.
void BG_SetAdsTransitionRates(WeaponDef *def)
{
    def->adsTransInRate = def->adsTransInTime > 0 ? 1.0f / static_cast<float>(def->adsTransInTime) : 0.0033333334f;
    def->adsTransOutRate = def->adsTransOutTime > 0 ? 1.0f / static_cast<float>(def->adsTransOutTime) : 0.002f;
}

// Derives the values that depend on others and tests the ranges the rest of the code relies on.
// There are two ways to fail: Com_Error drops the level, while false refuses this one file, and
// BG_LoadWeaponDef then falls back to the default weapon.
static bool BG_CheckWeaponValues(WeaponDef *def)
{
    BG_SetAdsTransitionRates(def);
    // The checks are written so that a "nan" from the file fails them: a NaN
    // range would make every hit do no damage, a NaN curvature would carry
    // NaN into the missile's flight. A range that is not a positive number is
    // taken as not given.
    if (!(def->maxDamageRange > 0.0f))
        def->maxDamageRange = 999999.0f;
    if (!(def->minDamageRange > 0.0f))
        def->minDamageRange = 999999.125f;
    // A range of exactly 15000 passes; anything above it, or a NaN, is an error.
    if (!(def->enemyCrosshairRange <= 15000.0f))
        Com_Error(ERR_DROP, "Enemy crosshair ranges should be less than %f ", 15000.0);
    if (def->weaponType == WEAPTYPE_PROJECTILE)
    {
        if (def->projectileSpeed <= 0)
            Com_Error(ERR_DROP, "Projectile speed for WeapType %s must be greater than 0.0", def->displayName);
        if (!(def->destabilizationCurvatureMax >= 0.0f && def->destabilizationCurvatureMax < 1000000000.0f))
            Com_Error(ERR_DROP, "Destabilization angle for for WeapType %s must be between 0 and 45 degrees",
                      def->displayName);
        if (!(def->destabilizationRateTime >= 0.0f))
            Com_Error(ERR_DROP, "Destabilization rate time for for WeapType %s must be non-negative",
                      def->displayName);
    }
    // Turret positioning divides the gun's yaw by the step between the yaw
    // variants of the mounted player's animations.
    if (def->weaponClass == WEAPCLASS_TURRET && !(def->animHorRotateInc > 0.0f && std::isfinite(def->animHorRotateInc)))
    {
        Com_PrintWarningChannel(CON_CHANNEL_PLAYERWEAP,
                                "WARNING: turret weapon \"%s\" needs a positive animHorRotateInc\n", def->internalName);
        return false;
    }
    // The warning changes no value. The graphs come last, so a definition refused by the checks
    // above doesn't spend hunk memory on them.
    BG_WarnLongWeaponTimes(def);
    return G_LoadWeaponAccuracyGraphs(def);
}

// Weapon texts reach config strings and reliable commands: quotes and
// semicolons would break those command lines.
static bool BG_IsSafeWeaponText(const char *text)
{
    return !strchr(text, '"') && !strchr(text, ';');
}

// Returns the key of the first text holding a quote or semicolon, or null if there is none. View
// animations share one general description instead of a key. Null texts are skipped, so the
// definition needn't have gone through BG_FillMissingTexts.
const char *BG_FindUnsafeWeaponText(const WeaponDef *def)
{
#define WEAPON_UNSAFE_TEXT(name)                      \
    if (def->name && !BG_IsSafeWeaponText(def->name)) \
        return #name;
    WEAPON_TEXT_KEYS(WEAPON_UNSAFE_TEXT)
#undef WEAPON_UNSAFE_TEXT
    for (const char *anim : def->szXAnims)
    {
        if (anim && !BG_IsSafeWeaponText(anim))
            return "view-model animation";
    }
    return nullptr;
}

// BG_PoolIndex compares pool names with case, so they are lowered once here: otherwise "9MM" and
// "9mm" would become two ammo pools. The change is made in place, so the names must be in writable
// memory.
void BG_LowerPoolNames(WeaponDef *def)
{
    if (def->ammoName)
        I_ToLowerInPlace(const_cast<char *>(def->ammoName));
    if (def->clipName)
        I_ToLowerInPlace(const_cast<char *>(def->clipName));
}

// Stored format of a weapon file:
//   "WEAPONFILE" (10 bytes, no terminator)
//   an info string body: \key\value\key\value ..., shorter than 10240 bytes,
//   holding neither '"' nor ';'
static const char kWeaponFileWord[] = "WEAPONFILE";
// The terminator is left off, which gives the 10 bytes the file really holds.
constexpr int WEAPON_FILE_WORD_CHARS = static_cast<int>(sizeof(kWeaponFileWord) - 1);

// Turns the raw bytes of a weapon file into a definition. readLength is how many bytes there are,
// fileLength the size of the whole file, which may be larger. Null means the file was refused with
// a warning. On success the caller owns the string references held by the record and must see that
// they are released.
WeaponDef *BG_ParseWeaponFile(const char *name, const char *path, const char *bytes, int readLength, int fileLength)
{
    // The length is tested first, so the comparison doesn't read past a short buffer.
    if (readLength < WEAPON_FILE_WORD_CHARS || memcmp(bytes, kWeaponFileWord, WEAPON_FILE_WORD_CHARS))
    {
        Com_PrintWarningChannel(CON_CHANNEL_PLAYERWEAP, "WARNING: \"%s\" does not appear to be a weapon file\n",
                                path);
        return nullptr;
    }
    // Uses the full file size, so a file the caller cut short while reading is refused rather than
    // parsed in part. With the limit of 10240, a file of 10249 bytes has a body of 10239 and
    // passes; one of 10250 does not.
    if (fileLength - WEAPON_FILE_WORD_CHARS >= WEAPON_FILE_BODY_LIMIT)
    {
        Com_PrintWarningChannel(
            CON_CHANNEL_PLAYERWEAP,
            "WARNING: \"%s\" Is too long of a weapon file to parse (fileLength = %d identifierLength = %d)\n", path,
            fileLength, WEAPON_FILE_WORD_CHARS);
        return nullptr;
    }
    static char body[WEAPON_FILE_BODY_LIMIT];
    memset(body, 0, sizeof(body));
    const int rest = readLength - WEAPON_FILE_WORD_CHARS;
    // At most one byte less than the buffer is copied, and the buffer was cleared before, so the
    // body ends in a zero whatever the input.
    memcpy(body, bytes + WEAPON_FILE_WORD_CHARS, static_cast<size_t>(rest < WEAPON_FILE_BODY_LIMIT ? rest : WEAPON_FILE_BODY_LIMIT - 1));
    // A zero byte ends the text.
    if (!BG_IsSafeWeaponText(body))
    {
        Com_PrintWarningChannel(CON_CHANNEL_PLAYERWEAP, "WARNING: \"%s\" is not a valid weapon file\n", path);
        return nullptr;
    }
    BG_BuildWeaponFieldTable();
    WeaponDef *def = BG_AllocWeaponDef(BG_HunkCopyString(name));
    // The record holds references to its strings from the first intern on,
    // and nobody else does until the caller takes it: a refusal, or an error
    // unwinding through here, gives each back once.
    HeldStringsScope<WeaponDef> hold(BG_ReleaseWeaponStrings, def);
    if (!Info_ParseFieldTable(def, s_weaponRows, s_weaponRowCount, body, WEAPON_FIELD_TYPE_COUNT,
                              BG_WeaponCustomField, BG_WeaponTextField))
        return nullptr;
    if (I_CompareNoCase(name, "defaultweapon_mp"))
    {
        if (!def->viewLastShotEjectEffect)
            def->viewLastShotEjectEffect = def->viewShellEjectEffect;
        if (!def->worldLastShotEjectEffect)
            def->worldLastShotEjectEffect = def->worldShellEjectEffect;
        BG_SetDefaultSound(&def->raiseSound, "weap_raise");
        BG_SetDefaultSound(&def->putawaySound, "weap_putaway");
        BG_SetDefaultSound(&def->pickupSound, "weap_pickup");
        BG_SetDefaultSound(&def->ammoPickupSound, "weap_ammo_pickup");
        BG_SetDefaultSound(&def->emptyFireSound, "weap_dryfire_smg_npc");
    }
    if (!BG_CheckWeaponValues(def))
        return nullptr;
    BG_LowerPoolNames(def);
    hold.Keep(); // the caller's now
    return def;
}

// Reads a loose weapon file and hands its bytes to the parser. There is no fallback at this level:
// null covers an empty name, a file that can't be opened and a file that is refused.
WeaponDef *BG_LoadWeaponDefFile(const char *name)
{
    if (!name || !name[0])
        return nullptr;
    // The name may come from a server's config string: it opens only a
    // sanitised game path, never an OS path, and a path cut short would
    // name another file.
    char path[MAX_OSPATH];
    char safePath[MAX_OSPATH];
    int handle = 0;
    // The steps depend on each other: a path that was cut short is not sanitised, and one that
    // fails the sanitiser is not opened. Either case ends with length -1 and the warning below.
    const bool fits = I_FormatToBuffer(path, sizeof(path), "weapons/%s/%s", "mp", name) >= 0;
    const int length = fits && FS_SanitizeGamePath(path, safePath) ? FS_FOpenFileRead(safePath, &handle) : -1;
    if (length < 0 || !handle)
    {
        Com_PrintWarningChannel(CON_CHANNEL_PLAYERWEAP, "WARNING: Could not load weapon file 'weapons/%s/%s'\n", "mp",
                                name);
        return nullptr;
    }
    // Reading stops at the longest file that can be accepted.
    static char bytes[WEAPON_FILE_WORD_CHARS + WEAPON_FILE_BODY_LIMIT];
    // The buffer holds 10 + 10240 = 10250 bytes. A longer file fills it, and its true length is
    // still passed on, so the parser refuses it by size.
    const int wanted = length < static_cast<int>(sizeof(bytes)) ? length : static_cast<int>(sizeof(bytes));
    const int got = wanted ? FS_Read(bytes, wanted, handle) : 0;
    // Closed before parsing, because an error raised by the parser would skip a close placed after
    // it.
    FS_CloseFileHandle(handle);
    // A failed read counts as zero bytes, and so does an empty file; the parser then refuses it as
    // too short for the identifying word.
    return BG_ParseWeaponFile(name, path, bytes, got > 0 ? got : 0, length);
}

// Like BG_LoadWeaponDefFile, but a weapon that can't be loaded is replaced by the default weapon.
// For a non-empty name the result is a definition or an error, not null.
WeaponDef *BG_LoadWeaponDef(const char *name)
{
    if (!name || !name[0])
        return nullptr;
    WeaponDef *def = BG_LoadWeaponDefFile(name);
    if (def)
        return def;
    // Copied first: a full hunk fails before the default's record holds
    // references that nobody would give back.
    const char *internalName = BG_HunkCopyString(name);
    def = BG_LoadWeaponDefFile("defaultweapon_mp");
    if (!def)
        Com_Error(ERR_DROP, "BG_LoadWeaponDef: Could not find default weapon");
    def->internalName = internalName;
    return def;
}

// Looks a weapon up among the zone assets. Missing texts are filled in directly in the zone's
// record, and doing it again is harmless because texts already set are left as they are.
WeaponDef *BG_FindWeaponDefAsset(const char *name)
{
    if (!name || !name[0])
        return nullptr;
    // A zone may leave any of its texts null.
    WeaponDef *def = static_cast<WeaponDef *>(DB_ResolveAssetHeader(ASSET_TYPE_WEAPON, name).data);
    if (def)
        BG_FillMissingTexts(def);
    return def;
}

// The AI accuracy graphs, "aivsai" then "aivsplayer", through the server
// game's accuracy file reader; a weapon without a graph keeps it empty.
bool G_LoadWeaponAccuracyGraphs(WeaponDef *def)
{
    static const char *const folders[2] = {"aivsai", "aivsplayer"};
    const char *const names[2] = {def->aiVsAiAccuracyGraph, def->aiVsPlayerAccuracyGraph};
    for (int g = 0; g < 2; g++)
    {
        // Cleared before reading, so a refusal or a missing graph leaves no pointers from an
        // earlier load.
        def->accuracyGraphKnots[g] = nullptr;
        def->baseAccuracyGraphKnots[g] = nullptr;
        def->accuracyGraphKnotCount[g] = 0;
        def->baseAccuracyGraphKnotCount[g] = 0;
        float knots[WEAPON_ACCURACY_GRAPH_KNOTS][2] = {};
        int count = 0;
        // A false result refuses the whole weapon, while a count of zero merely means it has no
        // such graph.
        if (!G_ReadWeaponAccuracyFile(names[g], def, folders[g], knots, &count))
            return false;
        if (count <= 0)
            continue;
        // The stack array has room for the largest graph, but the hunk copy takes just the knots
        // in use. The graph and its base share that one copy, so a change made through one pointer
        // shows through the other.
        auto *copy = static_cast<float(*)[2]>(Hunk_AllocAlign(count * static_cast<int>(sizeof(knots[0])), 4));
        memcpy(copy, knots, count * sizeof(knots[0]));
        def->accuracyGraphKnots[g] = copy;
        def->baseAccuracyGraphKnots[g] = copy;
        def->accuracyGraphKnotCount[g] = count;
        def->baseAccuracyGraphKnotCount[g] = count;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The player animation type list

static void BG_LoadPlayerAnimTypes()
{
    static const char kPath[] = "mp/playeranimtypes.txt";
    const bool fastFile = Dvar_ReadBoolByName("useFastFile");
    char *diskText = nullptr;
    // diskText is set for text read from disk alone and stays null for zone text, so the later
    // tests release just the buffer that was allocated here.
    const char *text = fastFile ? Com_LoadRawTextFromZone(kPath) : (diskText = Com_LoadRawTextFromDisk(kPath));
    if (!text)
        Com_Error(ERR_DROP, "Couldn't load file '%s'", kPath);
    s_animTypeCount = 0;
    const char *cursor = text;
    Com_BeginParseSession("BG_AnimParseAnimScript");
    for (;;)
    {
        const char *token = Com_ReadToken(&cursor);
        if (!token[0])
            break;
        if (s_animTypeCount == PLAYER_ANIM_TYPE_LIMIT)
        {
            // Com_Error leaves the function for good, so the session is closed and the file buffer
            // given back before it is called.
            Com_EndParseSession();
            if (diskText)
                FS_ReleaseFileBuffer(diskText);
            Com_Error(ERR_DROP, "Player anim type array size exceeded");
        }
        // The token comes from text that is released below, so each word needs a hunk copy of its
        // own.
        s_animTypes[s_animTypeCount++] = BG_HunkCopyString(token);
    }
    Com_EndParseSession();
    if (diskText)
        FS_ReleaseFileBuffer(diskText);
    memset(s_animTypeHashes, 0, sizeof(s_animTypeHashes));
    for (int i = 0; i < s_animTypeCount; i++)
    {
        // The animation script's own string hash: the lower-cased text folded by position.
        int hash = 0;
        // Setting bit 0x20 lowers ASCII letters, so "AB" and "ab" get the same hash: 119 * 97 +
        // 120 * 98 = 23303. The position is part of the factor, so "ba" gives 23302 instead.
        for (int c = 0; s_animTypes[i][c]; c++)
            hash += (c + 119) * (s_animTypes[i][c] | 0x20);
        s_animTypeHashes[i] = {s_animTypes[i], hash};
    }
}

int BG_GetPlayerAnimTypeCount()
{
    return s_animTypeCount;
}

const char *BG_GetPlayerAnimTypeName(int index)
{
    return index >= 0 && index < s_animTypeCount ? s_animTypes[index] : nullptr;
}

// ---------------------------------------------------------------------------
// Registration

// The built-in "none". Its accuracy graphs go into the level's hunk memory, so
// only a level's start reads them: between levels "none" answers without them.
static void BG_SetupNoneDef(bool readGraphs)
{
    memset(&s_noneDef, 0, sizeof(s_noneDef));
    s_noneDef.internalName = "none";
    BG_FillMissingTexts(&s_noneDef);
    s_noneDef.sprintDurationScale = 1.75f;
    s_noneDef.aiVsAiAccuracyGraph = "noweapon.accu";
    s_noneDef.aiVsPlayerAccuracyGraph = "noweapon.accu";
    // Minus one means no shared ammo cap; zero would be a valid position in that list.
    s_noneDef.sharedAmmoCapIndex = -1;
    s_noneDef.adsTransInRate = 0.0033333334f;
    s_noneDef.adsTransOutRate = 0.002f;
    if (readGraphs)
        G_LoadWeaponAccuracyGraphs(&s_noneDef);
}

// With fast files a "none" from the zones takes precedence; the built-in one stands in when there
// is none or fast files are off.
static WeaponDef *BG_NoneDef()
{
    if (Dvar_ReadBoolByName("useFastFile"))
    {
        WeaponDef *def = BG_FindWeaponDefAsset("none");
        if (def)
            return def;
    }
    return &s_noneDef;
}

// Empties the registry without touching the records; entries beyond count are no longer looked at.
// BG_ReleaseWeaponDefStrings goes through the weapons up to count, so it has to run before this or
// their string references stay held.
void BG_ClearWeaponDefs()
{
    s_reg.count = 0;
    // Slot 0 may be a zone's "none", and the zones can go before the next map
    // start fills the registry again: until then the built-in one answers.
    s_reg.defs[0] = nullptr;
}

static void BG_ResetPoolLists()
{
    // Slot 0 must be set before this runs. The built-in "none" has empty pool names, so a weapon
    // with an empty ammo or clip name matches entry 0 and shares its index.
    WeaponDef *none = s_reg.defs[0];
    s_reg.ammoList[0] = s_reg.clipList[0] = s_reg.sharedCapList[0] = none;
    s_reg.ammoCount = s_reg.clipCount = s_reg.sharedCapCount = 1;
}

// Prepares the registry at a level's start. The order matters: "none" goes into slot 0 before the
// pool lists copy it, and the animation types must be there before the first weapon file is
// parsed. The weapon count isn't reset here; BG_ClearWeaponDefs does that.
void BG_InitWeaponDefs()
{
    BG_SetupNoneDef(true);
    s_reg.defs[0] = BG_NoneDef();
    BG_ResetPoolLists();
    memset(s_reg.items + 1, 0, sizeof(s_reg.items) - sizeof(s_reg.items[0]));
    s_reg.registrationAllowed = true;
    BG_LoadPlayerAnimTypes();
}

void BG_AllowWeaponRegistration(bool allowed)
{
    s_reg.registrationAllowed = allowed;
}

int BG_GetNumWeapons()
{
    return s_reg.count;
}

WeaponDef *BG_GetWeaponDef(int weaponIndex)
{
    // An index of zero, below zero or above count falls through to "none", so callers get a
    // definition even for a bad index.
    if (weaponIndex > 0 && weaponIndex <= s_reg.count)
        return s_reg.defs[weaponIndex];
    // Before the first map start and between levels the move still asks:
    // "none" is always there.
    if (!s_reg.defs[0])
    {
        BG_SetupNoneDef(false);
        s_reg.defs[0] = &s_noneDef;
    }
    return s_reg.defs[0];
}

const char *BG_WeaponName(int weapon)
{
    const char *name = BG_GetWeaponDef(weapon)->internalName;
    return name && name[0] ? name : "none";
}

// The -1 of a weapon without a shared cap lands on slot 0, as does a position past the end of the
// list.
const WeaponDef *BG_GetSharedAmmoCapDef(int capIndex)
{
    return capIndex >= 0 && capIndex < s_reg.sharedCapCount ? s_reg.sharedCapList[capIndex] : s_reg.defs[0];
}

// Ignores case. Zero means not found, and it is also the index of "none", so the result works as a
// plain truth value.
int BG_FindRegisteredWeapon(const char *name)
{
    for (int i = 1; i <= s_reg.count; i++)
        if (!I_CompareNoCase(name, s_reg.defs[i]->internalName))
            return i;
    return 0;
}

// Compares addresses rather than names, so a pointer kept from before BG_RefreshAllWeaponDefs may
// no longer be found.
int BG_WeaponIndexForDef(const WeaponDef *def)
{
    for (int i = 1; i <= s_reg.count; i++)
        if (s_reg.defs[i] == def)
            return i;
    return 0;
}

int BG_WeaponItemRegistered(int itemIndex)
{
    return itemIndex > 0 && itemIndex < MAX_WEAPON_ITEMS ? s_reg.items[itemIndex] : 0;
}

// Returns the entry of the weapon's first model variant, or null for "none" and for a weapon that
// isn't found. While registration is allowed this may load the weapon, without a callback.
int *BG_GetWeaponItemByName(const char *name)
{
    const int weapon = s_reg.registrationAllowed ? BG_GetOrRegisterWeapon(name, nullptr) : BG_FindRegisteredWeapon(name);
    return weapon ? &s_reg.items[weapon] : nullptr;
}

// Finds the pool with this name or opens a new one with def as its entry, and returns its index.
// Two rifles with the ammo name "5.56mm" therefore get the same ammoIndex and draw on the same
// ammo. The member pointer lets one function serve both ammo and clip names.
static int BG_PoolIndex(const WeaponDef **list, int *count, const char *name, const WeaponDef *def,
                        const char *WeaponDef::*field)
{
    for (int i = 0; i < *count; i++)
        if (!strcmp(list[i]->*field, name))
            return i;
    list[*count] = def;
    return (*count)++;
}

// Gives the weapon its place in the list of shared caps, matched by name without regard to case.
// Weapons under one name must agree on the number: if one sets 4 and a later one 6, the level is
// dropped with both named in the message.
static void BG_SetupSharedAmmoCap(WeaponDef *def, int weaponIndex)
{
    def->sharedAmmoCapIndex = -1;
    if (!def->sharedAmmoCapName[0])
        return;
    Com_PrintDevChannel(CON_CHANNEL_PLAYERWEAP, "%s: %s\n", def->internalName, def->sharedAmmoCapName);
    for (int i = 0; i < s_reg.sharedCapCount; i++)
    {
        const WeaponDef *listed = s_reg.sharedCapList[i];
        if (I_CompareNoCase(listed->sharedAmmoCapName, def->sharedAmmoCapName))
            continue;
        def->sharedAmmoCapIndex = i;
        if (listed->sharedAmmoCap == def->sharedAmmoCap)
            return;
        // Serves the error message alone: it looks for the earliest registered weapon with this
        // cap name and number, and keeps the list's own entry if no other is found.
        const WeaponDef *first = listed;
        for (int w = 1; w < weaponIndex; w++)
        {
            const WeaponDef *other = s_reg.defs[w];
            if (!I_CompareNoCase(other->sharedAmmoCapName, listed->sharedAmmoCapName) &&
                other->sharedAmmoCap == listed->sharedAmmoCap)
            {
                first = other;
                break;
            }
        }
        Com_Error(ERR_DROP,
                  "Shared ammo cap mismatch for \"%s\" shared ammo cap: '%s\" set it to %i, but \"%s\" already set it "
                  "to %i.\n",
                  def->sharedAmmoCapName, def->internalName, def->sharedAmmoCap, first->internalName,
                  first->sharedAmmoCap);
    }
    s_reg.sharedCapList[s_reg.sharedCapCount] = def;
    def->sharedAmmoCapIndex = s_reg.sharedCapCount++;
}

// Derives what the registry computes from a definition: its ammo, clip and shared cap indices and
// its item entries. It runs at registration and again on a refresh, after BG_ResetPoolLists.
// Keeping the registry order gives weapons with unchanged names the same indices as before.
static void BG_SetupWeaponPools(WeaponDef *def, int weaponIndex)
{
    def->ammoIndex = BG_PoolIndex(s_reg.ammoList, &s_reg.ammoCount, def->ammoName, def, &WeaponDef::ammoName);
    BG_SetupSharedAmmoCap(def, weaponIndex);
    def->clipIndex = BG_PoolIndex(s_reg.clipList, &s_reg.clipCount, def->clipName, def, &WeaponDef::clipName);
    // One item per model variant: weapon 5 marks item 5 for the first variant and item 5 +
    // MAX_WEAPONS for the second.
    for (int v = 0; v < WEAPON_MODEL_VARIANTS; v++)
        s_reg.items[weaponIndex + MAX_WEAPONS * v] = 1;
}

// The offhand checks of the weapon step, run once at map start: a player's
// button press must never be what ends the match.
static void BG_CheckOffhandWeapon(const WeaponDef *def)
{
    // A weapon with neither an offhand class nor the offhand inventory type is not an offhand
    // weapon, so nothing below applies to it.
    if (def->offhandClass == OFFHAND_NONE && def->inventoryType != WEAPINVENTORY_OFFHAND)
        return;
    if (def->weaponType != WEAPTYPE_GRENADE)
        Com_Error(ERR_DROP, "[%s] Only grenades are currently supported for off hand use\n", def->internalName);
    if (def->offhandClass == OFFHAND_NONE)
        Com_Error(ERR_DROP, "[%s] No offhand class set\n", def->internalName);
}

bool BG_WeaponsComeFromAssets()
{
    const char *mod = Dvar_ReadStringByName("fs_game");
    return Dvar_ReadBoolByName("useFastFile") && !(mod && mod[0]);
}

// Returns the index of a weapon, loading and registering it on first use together with its chain
// of alternates. Zero means "none", an empty name or a weapon that isn't available. The callback
// runs once for each weapon newly registered by the call, alternates first.
int BG_GetOrRegisterWeapon(const char *name, WeaponRegisterCallback callback)
{
    if (!name || !name[0] || !I_CompareNoCase(name, "none"))
        return 0;
    // This also ends a loop of alternates: a rifle and its launcher may name each other, since the
    // rifle is already in the registry when the launcher looks for it.
    const int known = BG_FindRegisteredWeapon(name);
    if (known)
        return known;
    const bool fromAssets = BG_WeaponsComeFromAssets();
    WeaponDef *def = fromAssets ? BG_FindWeaponDefAsset(name) : BG_LoadWeaponDef(name);
    if (!def)
    {
        Com_PrintDevChannel(CON_CHANNEL_PLAYERWEAP, "Couldn't find weapon \"%s\"\n", name);
        return 0;
    }
    // Only a definition from the zones can be a placeholder; a mod's loose
    // weapon file is taken as it is.
    if (fromAssets && DB_IsAssetUnavailable(ASSET_TYPE_WEAPON, name))
        return 0;
    // A zone's record holds no references of its own.
    HeldStringsScope<WeaponDef> hold(BG_ReleaseWeaponStrings, fromAssets ? nullptr : def);
    // Slot 0 belongs to "none", so the highest index is MAX_WEAPONS - 1. This check and the
    // offhand one come before count is raised, so a refused weapon takes no slot.
    if (s_reg.count >= MAX_WEAPONS - 1)
        Com_Error(ERR_DROP, "BG_GetOrRegisterWeapon: exceeded the limit of %i weapons", MAX_WEAPONS - 1);
    BG_CheckOffhandWeapon(def);
    const int weaponIndex = ++s_reg.count;
    s_reg.defs[weaponIndex] = def;
    // Tells BG_ReleaseWeaponDefStrings that this record's references are the registry's to give
    // back. It must be set before the hold is let go below, or neither side would release them.
    s_reg.fromFile[weaponIndex] = !fromAssets;
    hold.Keep(); // the shutdown's release gives them back from here on
    BG_SetupWeaponPools(def, weaponIndex);
    def->altWeaponIndex = 0;
    if (def->altWeapon[0])
    {
        // Registers the alternate, and through it the rest of the chain, after this weapon has its
        // index, so a new alternate gets a higher one.
        const int alt = BG_GetOrRegisterWeapon(def->altWeapon, callback);
        if (!alt)
            Com_Error(ERR_DROP, "could not find altWeapon '%s' for weapon '%s'", def->altWeapon, def->internalName);
        def->altWeaponIndex = alt;
    }
    if (callback)
        callback(weaponIndex);
    return weaponIndex;
}

// The alternate's number from its name: every weapon an alternate chain
// names was registered with the chain.
static void BG_SetupAltWeaponIndex(WeaponDef *def)
{
    // A name that isn't registered gives 0, the same as having no alternate.
    def->altWeaponIndex = def->altWeapon[0] ? BG_FindRegisteredWeapon(def->altWeapon) : 0;
}

void BG_RefreshAllWeaponDefs()
{
    // The old definitions may lie in zone memory that is gone, and a newer
    // zone's version of a weapon is copied over the registered record with
    // the zone's zeros in what registration derives: every list is rebuilt
    // from definitions fetched again by name, in registry order, and every
    // alternate found again. An empty registry is built whole at the next
    // map start.
    if (s_reg.count == 0)
        return;
    const bool fastFile = Dvar_ReadBoolByName("useFastFile");
    const char *mod = Dvar_ReadStringByName("fs_game");
    if (!fastFile || (mod && mod[0]))
    {
        // Loose-file definitions live in the hunk, which zones never free.
        BG_ResetPoolLists();
        // The records and their order are unchanged here, so the alternates' indices still hold
        // and aren't looked up again.
        for (int w = 1; w <= s_reg.count; w++)
            BG_SetupWeaponPools(s_reg.defs[w], w);
        return;
    }
    s_reg.defs[0] = BG_NoneDef();
    BG_ResetPoolLists();
    for (int w = 1; w <= s_reg.count; w++)
    {
        // The names were copied before the zone could go away.
        const char *name = s_reg.defs[w]->internalName;
        WeaponDef *def = BG_FindWeaponDefAsset(name);
        if (def)
            s_reg.defs[w] = def;
        BG_SetupWeaponPools(s_reg.defs[w], w);
    }
    // A loop of its own, run once the one above has replaced the definitions: an alternate may
    // stand later in the registry than the weapon that names it.
    for (int w = 1; w <= s_reg.count; w++)
        BG_SetupAltWeaponIndex(s_reg.defs[w]);
}

// Resetting the count is enough, as lookups stop at it. The lists themselves are hunk memory and
// aren't freed here.
void BG_ClearBounceSoundCache()
{
    s_bounceSoundCount = 0;
}

// Frees nothing itself: it drops the pointers that static data holds into the level's hunk, so
// that nothing reads them once that memory is reused. "none" stays usable, without its graphs.
void BG_ReleaseLevelHunkData()
{
    BG_ClearBounceSoundCache();
    s_animTypeCount = 0;
    memset(s_animTypes, 0, sizeof(s_animTypes));
    memset(s_animTypeHashes, 0, sizeof(s_animTypeHashes));
    for (int g = 0; g < 2; g++)
    {
        s_noneDef.accuracyGraphKnots[g] = nullptr;
        s_noneDef.baseAccuracyGraphKnots[g] = nullptr;
        s_noneDef.accuracyGraphKnotCount[g] = 0;
        s_noneDef.baseAccuracyGraphKnotCount[g] = 0;
    }
}

// Gives back one reference for each string the parsers interned; a zero marks an unused slot. The
// numbers stay in the record, so calling this twice for the same definition would release its
// strings twice.
void BG_ReleaseWeaponStrings(WeaponDef *def)
{
    for (uint16_t &tag : def->hideTags)
        if (tag)
            Scr_ReleaseString(tag);
    for (int i = 0; i < WEAPON_NOTETRACK_SOUND_PAIRS; i++)
    {
        if (def->notetrackSoundMapKeys[i])
            Scr_ReleaseString(def->notetrackSoundMapKeys[i]);
        if (def->notetrackSoundMapValues[i])
            Scr_ReleaseString(def->notetrackSoundMapValues[i]);
    }
}

// Releases the strings of weapons read from files and skips those from zones, which hold no
// references of their own. Clearing the flag makes a second call do nothing.
void BG_ReleaseWeaponDefStrings()
{
    for (int w = 1; w <= s_reg.count; w++)
    {
        if (s_reg.fromFile[w])
            BG_ReleaseWeaponStrings(s_reg.defs[w]);
        s_reg.fromFile[w] = false;
    }
}

// ---------------------------------------------------------------------------
// Bullet penetration table

static float s_penetrationDepth[PENETRATE_COUNT][SURF_TYPE_COUNT];
static bool s_penetrationLoaded;

// Clears the flag as well as the depths, so the next BG_LoadPenetrationTable reads the file again.
void BG_ResetPenetrationTable()
{
    s_penetrationLoaded = false;
    memset(s_penetrationDepth, 0, sizeof(s_penetrationDepth));
}

void BG_LoadPenetrationTable()
{
    if (s_penetrationLoaded)
        return;
    static char buffer[TYPED_TEXT_BUFFER_SIZE];
    const char *text =
        Com_LoadTypedTextFile("info/bullet_penetration_mp", "bullet penetration table", "BULLET_PEN_TABLE", buffer);
    BG_ParsePenetrationTable(text);
    // Set after the parse, so an error on the way leaves the table marked as not loaded.
    s_penetrationLoaded = true;
}

// Fills the depth table from an info string, going over the same text once per penetration size
// with keys such as "small_default". Keys missing from the text leave a depth of 0, and the row
// for PENETRATE_NONE stays zero throughout.
void BG_ParsePenetrationTable(const char *text)
{
    memset(s_penetrationDepth, 0, sizeof(s_penetrationDepth));
    constexpr int keyChars = 256;
    // The rows point into these names, so they must stay unchanged until the parse for this size
    // is done; the next size then writes over them.
    static char keys[SURF_TYPE_COUNT][keyChars];
    FieldParseRow rows[SURF_TYPE_COUNT];
    for (int size = PENETRATE_SMALL; size < PENETRATE_COUNT; size++)
    {
        const char *sizeWord = s_penetrateTypeNames[size];
        for (int s = 0; s < SURF_TYPE_COUNT; s++)
        {
            const char *surface = s == 0 ? "default" : SurfaceTypeName(s);
            if (I_FormatToBuffer(keys[s], keyChars, "%s_%s", sizeWord, surface) >= keyChars)
                Com_Error(ERR_DROP, "Bullet penetration table param name [%s_%s] is to long.\n", sizeWord, surface);
            // The offset counts from the start of this size's row, which is the record handed to
            // the parser: surface 13 is stored 13 * 4 = 52 bytes in.
            rows[s] = {keys[s], static_cast<int>(s * sizeof(float)), FIELD_TYPE_FLOAT};
        }
        // All rows here are floats, so no custom kinds and no handlers are needed.
        if (!Info_ParseFieldTable(s_penetrationDepth[size], rows, SURF_TYPE_COUNT, text, 0, nullptr, nullptr))
            Com_Error(ERR_DROP, "Error parsing bullet penetration table [%s].\n", sizeWord);
    }
    // An overflowing depth ("1e999") would let a bullet through anything.
    for (auto &row : s_penetrationDepth)
        for (float &depth : row)
            if (!std::isfinite(depth))
                depth = 0.0f;
}

// Returns 0, meaning no penetration, for surface type 0, for a weapon that doesn't penetrate and
// for values out of range, so the table is indexed within its bounds.
float BG_GetPenetrationDepth(int surfaceType, const WeaponDef *def)
{
    if (surfaceType <= 0 || surfaceType >= SURF_TYPE_COUNT || def->penetrateType <= PENETRATE_NONE ||
        def->penetrateType >= PENETRATE_COUNT)
        return 0.0f;
    return s_penetrationDepth[def->penetrateType][surfaceType];
}
