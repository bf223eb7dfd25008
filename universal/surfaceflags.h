// Contents and surface-flag bits shared by the collision world, the player
// move, the server and client game, the renderer and the effects. Stored in
// maps and zones (material records) and carried in trace results: the values
// never move.
#pragma once

#include "universal/com_string.h" // SURF_TYPE_SHIFT, SURF_TYPE_MASK and the surface type names

#include <cstdint>

// ---------------------------------------------------------------------------
// Contents bits (what a brush, terrain material or entity is made of)

constexpr int CONTENTS_SOLID = 0x1;
constexpr int CONTENTS_FOLIAGE = 0x2;
constexpr int CONTENTS_NONCOLLIDING = 0x4;        // never kept on loaded map materials
constexpr int CONTENTS_TRIGGER = 0x8;
constexpr int CONTENTS_GLASS = 0x10;
constexpr int CONTENTS_WATER = 0x20;
constexpr int CONTENTS_CANSHOOTCLIP = 0x40;
constexpr int CONTENTS_MISSILECLIP = 0x80;
constexpr int CONTENTS_VEHICLECLIP = 0x200;
constexpr int CONTENTS_ITEMCLIP = 0x400;
constexpr int CONTENTS_SKY = 0x800;
constexpr int CONTENTS_AI_NOSIGHT = 0x1000;
constexpr int CONTENTS_CLIPSHOT = 0x2000;
constexpr int CONTENTS_PLAYERCLIP = 0x10000;
constexpr int CONTENTS_MONSTERCLIP = 0x20000;
constexpr int CONTENTS_TRIGGER_KIND1 = 0x40000;    // trigger kinds of the server game
constexpr int CONTENTS_TRIGGER_KIND2 = 0x80000;
constexpr int CONTENTS_TRIGGER_KIND3 = 0x100000;
constexpr int CONTENTS_USE_TRIGGER = 0x200000;
constexpr int CONTENTS_SHOOTABLE = 0x400000;       // hit by bullets and blasts
constexpr int CONTENTS_MANTLE = 0x1000000;
constexpr int CONTENTS_BODY = 0x2000000;           // living players; a player trace starting inside is let out
constexpr int CONTENTS_DETAIL = 0x8000000;
constexpr int CONTENTS_STRUCTURAL = 0x10000000;
constexpr int CONTENTS_LOOKAT_TRIGGER = 0x20000000; // never kept on loaded map materials
constexpr int CONTENTS_PLAYER_TOUCH = 0x40000000;  // touchable by players
constexpr int CONTENTS_NODROP = static_cast<int>(0x80000000u);

// Contents masks of the common queries.
constexpr int MASK_PLAYERSOLID = 0x2810011;     // living players, the lean test
constexpr int MASK_DEADSOLID = 0x0810011;       // dead players
constexpr int MASK_PLAYER_FEET = 0x0810011;     // the prone body test, foot traces
constexpr int MASK_SHOT = 0x2806831;            // bullets
constexpr int MASK_MELEE = 0x2806891;
constexpr int MASK_TURRET_REST = 0x811;
constexpr int MASK_VEHICLE_AREA = 0x2806081;
constexpr int MASK_VEHICLE_SIGHT = 0x801;
constexpr int MASK_OPAQUE_SIGHT = 0x11;         // sight tests
constexpr int MASK_RENDER_OUTDOOR = 0x2001;     // the renderer's outdoor image and light grid
constexpr int MASK_RENDER_SUN = 0x2003;         // the sun visibility test

// ---------------------------------------------------------------------------
// Surface flags (how a surface behaves when hit or stood on)

constexpr int SURF_NODAMAGE = 0x1;         // no fall damage
constexpr int SURF_SLICK = 0x2;
constexpr int SURF_SKY = 0x4;
constexpr int SURF_LADDER = 0x8;
constexpr int SURF_NOIMPACT = 0x10;
constexpr int SURF_NOMARKS = 0x20;
constexpr int SURF_NODRAW = 0x80;
constexpr int SURF_NOPENETRATE = 0x100;
constexpr int SURF_NOLIGHTMAP = 0x400;
constexpr int SURF_NOSTEPS = 0x2000;       // makes no sound
constexpr int SURF_NONSOLID = 0x4000;
constexpr int SURF_NODLIGHT = 0x20000;
constexpr int SURF_NOCASTSHADOW = 0x40000;
constexpr int SURF_MANTLEON = 0x2000000;
constexpr int SURF_MANTLEOVER = 0x4000000;
constexpr int SURF_PORTAL = static_cast<int>(0x80000000u);

// The surface type (0 default, 1..28 the named types) sits in bits 20..24
// (SURF_TYPE_MASK of universal/com_string.h).
constexpr int SURF_TYPE_FLESH = 7; // 0x700000: what a hit on a player or corpse without a material becomes
inline int Surf_TypeFromFlags(int surfaceFlags) { return static_cast<int>((static_cast<uint32_t>(surfaceFlags) & SURF_TYPE_MASK) >> SURF_TYPE_SHIFT); }
