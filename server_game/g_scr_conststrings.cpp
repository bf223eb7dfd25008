// The constant script strings; see g_scr_conststrings.h.
#include "server_game/g_scr_conststrings.h"

#include <cstring>
#include <initializer_list>

namespace
{
// Position is meaning here: a GameConstString value indexes this table directly, so the order must
// match that enum, and a name added or removed in one place has to change in the other. "j_head"
// stands in it twice, at slot 4 and again after "intermission"; dropping the second would shift
// every later name by one. A list shorter than G_CONST_COUNT still compiles, but leaves null
// pointers at the end, on which strlen in InternConst would fail.
const char *const kConstNames[G_CONST_COUNT] = {
    "", "active", "j_spine4", "j_helmet", "j_head", "all", "allies", "axis", "bad_path", "begin_firing",
    "cancel_location", "confirm_location", "crouch", "current", "damage", "dead", "death", "detonate",
    "direct", "dlight", "done", "empty", "end_firing", "entity", "explode", "failed", "free", "fraction",
    "goal", "goal_changed", "goal_yaw", "grenade", "grenade danger", "grenade_fire", "grenade_pullback",
    "info_notnull", "invisible", "key1", "key2", "killanimscript", "left", "light", "movedone", "noclass",
    "none", "normal", "player", "position", "projectile_impact", "prone", "right", "reload", "reload_start",
    "rocket", "rotatedone", "script_brushmodel", "script_model", "script_origin", "snd_enveffectsprio_level",
    "snd_enveffectsprio_shellshock", "snd_channelvolprio_holdbreath", "snd_channelvolprio_pain",
    "snd_channelvolprio_shellshock", "stand", "suppression", "suppression_end", "surfacetype", "tag_aim",
    "tag_aim_animated", "tag_brass", "tag_butt", "tag_clip", "tag_flash", "tag_flash_11", "tag_flash_2",
    "tag_flash_22", "tag_flash_3", "tag_fx", "tag_inhand", "tag_knife_attach", "tag_knife_fx", "tag_laser",
    "tag_origin", "tag_weapon", "tag_player", "tag_camera", "tag_weapon_right", "tag_gasmask", "tag_gasmask2",
    "tag_sync", "target_script_trigger", "tempEntity", "top", "touch", "trigger", "trigger_use",
    "trigger_use_touch", "trigger_damage", "trigger_lookat", "truck_cam", "weapon_change", "weapon_fired",
    "worldspawn", "flashbang", "flash", "smoke", "night_vision_on", "night_vision_off", "MOD_UNKNOWN",
    "MOD_PISTOL_BULLET", "MOD_RIFLE_BULLET", "MOD_GRENADE", "MOD_GRENADE_SPLASH", "MOD_PROJECTILE",
    "MOD_PROJECTILE_SPLASH", "MOD_MELEE", "MOD_HEAD_SHOT", "MOD_CRUSH", "MOD_TELEFRAG", "MOD_FALLING",
    "MOD_SUICIDE", "MOD_TRIGGER_HURT", "MOD_EXPLOSIVE", "MOD_IMPACT", "script_vehicle",
    "script_vehicle_collision", "script_vehicle_collmap", "script_vehicle_corpse", "turret_fire",
    "turret_on_target", "turret_not_on_target", "turret_on_vistarget", "turret_no_vis",
    "turret_rotate_stopped", "turret_deactivate", "turretstatechange", "turretownerchange",
    "reached_end_node", "reached_wait_node", "reached_wait_speed", "near_goal", "veh_collision",
    "veh_predictedcollision", "auto_change", "back_low", "back_mid", "back_up", "begin", "call_vote",
    "freelook", "head", "intermission", "j_head", "manual_change", "menuresponse", "neck", "pelvis", "pistol",
    "plane_waypoint", "playing", "spectator", "vote", "sprint_begin", "sprint_end", "tag_driver",
    "tag_passenger", "tag_gunner", "tag_wheel_front_left", "tag_wheel_front_right", "tag_wheel_back_left",
    "tag_wheel_back_right", "tag_wheel_middle_left", "tag_wheel_middle_right", "tag_detach", "tag_popout",
    "tag_body", "tag_turret", "tag_turret_base", "tag_barrel", "tag_engine_left", "tag_engine_right",
    "front_left", "front_right", "back_left", "back_right", "tag_gunner_pov",
};

// Runs parallel to kConstNames. Static storage starts at zero, and zero is read as "not interned
// yet".
ScrStringId s_constStrings[G_CONST_COUNT];

ScrStringId InternConst(int slot)
{
    // The length counts the terminating zero, so "death" is passed as 6.
    const char *text = kConstNames[slot];
    return Scr_InternString(text, 1, static_cast<int>(strlen(text)) + 1);
}
} // namespace

void G_InitScriptConstStrings()
{
    // Overwrites each slot whatever it holds, unlike G_ConstScriptString, which fills only zero
    // slots and would keep returning an old id.
    for (int i = 0; i < G_CONST_COUNT; ++i)
        s_constStrings[i] = InternConst(i);
    // The vehicle class names are interned a second time where the vehicle
    // code takes them: the same ids land in the same slots.
    for (GameConstString slot : {G_CONST_SCRIPT_VEHICLE_COLLISION, G_CONST_SCRIPT_VEHICLE_COLLMAP,
                                 G_CONST_SCRIPT_VEHICLE_CORPSE})
        s_constStrings[slot] = InternConst(slot);
}

// Works before G_InitScriptConstStrings has run, since a slot still at zero is interned on first
// use and the id kept for later calls. The index is not checked, so it must lie from 0 to below
// G_CONST_COUNT.
ScrStringId G_ConstScriptString(GameConstString which)
{
    if (!s_constStrings[which])
        s_constStrings[which] = InternConst(which);
    return s_constStrings[which];
}

// Relies on the 16 MOD_ names standing together, in the numeric order of the means of death: 0
// gives "MOD_UNKNOWN", 7 "MOD_MELEE" and 15 "MOD_IMPACT".
ScrStringId G_MeansOfDeathConstString(int meansOfDeath)
{
    // Without the upper limit, 16 would run on into the next name, "script_vehicle". Callers get 0
    // instead of an id for a number outside the range.
    if (meansOfDeath < 0 || meansOfDeath >= 16)
        return 0;
    return G_ConstScriptString(static_cast<GameConstString>(G_CONST_MOD_UNKNOWN + meansOfDeath));
}
