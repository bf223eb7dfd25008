// The server game's console variables, declared in one table order at each
// level start (a restart that keeps them skips this); the game reads them
// through the pointers kept here.
#include "server_game/g_vehicle.h"
#include "server_game/g_local.h"

#include "player/pm_public.h"
#include "server_game/g_missile.h"

#include <cfloat>
#include <climits>

// G_RegisterGameDvars fills these pointers, and they are null until it has run, which is why
// readers such as G_DrawEntityInfo test theirs first. They point to const, so code reads a setting
// through current and cannot write it this way. Pointer and console names often differ: g_cheats
// is "sv_cheats", g_mgUseRadius is "player_MGUseRadius", so look up a setting by its declaration
// below.
const Dvar *g_cheats;
const Dvar *g_gametype;
const Dvar *g_maxclients;
const Dvar *g_synchronousClients;
const Dvar *g_log;
const Dvar *g_logSync;
const Dvar *g_password;
const Dvar *g_banIPs;
const Dvar *g_dedicated;
const Dvar *g_speed;
const Dvar *g_gravity;
const Dvar *g_knockback;
const Dvar *g_maxDroppedWeapons;
const Dvar *g_inactivity;
const Dvar *g_debugDamage;
const Dvar *g_debugBullets;
const Dvar *g_penetrationEnabled;
const Dvar *g_entinfo;
const Dvar *g_motd;
const Dvar *g_playerCollisionEjectSpeed;
const Dvar *g_dropForwardSpeed;
const Dvar *g_dropUpSpeedBase;
const Dvar *g_dropUpSpeedRand;
const Dvar *g_dropHorzSpeedRand;
const Dvar *g_clonePlayerMaxVelocity;
const Dvar *g_voiceGlobal;
const Dvar *g_voiceLocalEcho;
const Dvar *g_voiceDeadChat;
const Dvar *g_allowVote;
const Dvar *g_listEntity;
const Dvar *g_deadChat;
const Dvar *g_voiceChatTalkingDuration;
const Dvar *g_smoothClients;
const Dvar *g_antilag;
const Dvar *g_oldVoting;
const Dvar *g_voteAbstainWeight;
const Dvar *g_noScriptSpam;
const Dvar *g_debugLocDamage;
const Dvar *g_friendlyfireDist;
const Dvar *g_friendlyNameDist;
const Dvar *g_meleeDebug;
const Dvar *g_radiusDamageDebug;
const Dvar *g_throwbackInnerRadius;
const Dvar *g_throwbackOuterRadius;
const Dvar *g_mgUseRadius;
const Dvar *g_minGrenadeDamageSpeed;
const Dvar *g_compassShowEnemies;
const Dvar *g_pickupPrints;
const Dvar *g_dumpAnims;
const Dvar *g_useholdtime;
const Dvar *g_useholdspawndelay;
const Dvar *g_redCrosshairs;
const Dvar *g_mantleBlockTimeBuffer;
const Dvar *g_fogColorReadOnly;
const Dvar *g_fogStartDistReadOnly;
const Dvar *g_fogHalfDistReadOnly;

// A name's place is the enum's value: 0 is the listen server, 1 and 2 the dedicated kinds. The
// declaration passes no count, so the closing null has to stay last.
static const char *const s_dedicatedNames[] = {"listen server", "dedicated LAN server", "dedicated internet server",
                                               nullptr};
// G_DrawEntityInfo compares the value with 1, the place of "all ents". A name inserted before it
// would shift that number and must be matched in g_entinfo.cpp.
static const char *const s_entinfoNames[] = {"off", "all ents", nullptr};

// The team colours and names the clients read as config-string keys.
static void G_RegisterTeamDvars()
{
    // None of the declarations below keeps its result, so the game has no pointer to these here
    // and has to find them by name.
    constexpr uint16_t V = DVAR_CONFIGSTRING;
    Dvar_DeclareString("g_TeamIcon_Allies", "faction_128_usmc", V, "Shader name for the allied scores banner");
    Dvar_DeclareString("g_TeamIcon_Axis", "faction_128_arab", V, "Shader name for the axis scores banner");
    Dvar_DeclareString("g_TeamIcon_Free", "", V, "Shader name for the scores of players with no team");
    Dvar_DeclareString("g_TeamIcon_Spectator", "", V, "Shader name for the scores of players who are spectators");
    // The scoreboard colours and the g_TeamColor set further down are separate variables with
    // their own defaults. Allies is 0.09, 0.46, 0.07 here and 0.6, 0.64, 0.69 there, so changing
    // one set leaves the other as it was.
    Dvar_DeclareColor("g_ScoresColor_MyTeam", 0.25f, 0.72f, 0.25f, 1, V, "Player team color on scoreboard");
    Dvar_DeclareColor("g_ScoresColor_EnemyTeam", 0.69f, 0.07f, 0.05f, 1, V, "Enemy team color on scoreboard");
    Dvar_DeclareColor("g_ScoresColor_Spectator", 0.25f, 0.25f, 0.25f, 1, V, "Spectator team color on scoreboard");
    Dvar_DeclareColor("g_ScoresColor_Free", 0.76f, 0.78f, 0.1f, 1, V, "Free Team color on scoreboard");
    Dvar_DeclareColor("g_ScoresColor_Allies", 0.09f, 0.46f, 0.07f, 1, V, "Allies team color on scoreboard");
    Dvar_DeclareColor("g_ScoresColor_Axis", 0.69f, 0.07f, 0.05f, 1, V, "Axis team color on scoreboard");
    Dvar_DeclareString("g_TeamName_Allies", "GAME_ALLIES", V, "Allied team name");
    Dvar_DeclareString("g_TeamName_Axis", "GAME_AXIS", V, "Axis team name");
    Dvar_DeclareColor("g_TeamColor_Allies", 0.6f, 0.64f, 0.69f, 1, V, "Allies team color");
    Dvar_DeclareColor("g_TeamColor_Axis", 0.65f, 0.57f, 0.41f, 1, V, "Axis team color");
    Dvar_DeclareColor("g_TeamColor_MyTeam", 0.4f, 0.6f, 0.85f, 1, V, "Player team color");
    Dvar_DeclareColor("g_TeamColor_EnemyTeam", 0.75f, 0.25f, 0.25f, 1, V, "Enemy team color");
    Dvar_DeclareColor("g_TeamColor_Spectator", 0.25f, 0.25f, 0.25f, 1, V, "Spectator team color");
    Dvar_DeclareColor("g_TeamColor_Free", 0.75f, 0.25f, 0.25f, 1, V, "Free Team color");
}

// Runs from top to bottom with two places where order matters: "ui_maxclients" must exist before
// "sv_maxclients" takes its limit from it, and "dedicated" must be declared once before its value
// can be tested. A new variable needs a pointer above only if game code reads it often enough to
// want one; otherwise the result can be dropped, as for "gamename".
void G_RegisterGameDvars()
{
    // Local one-letter names keep the table readable where flags are combined, as in A | S | L.
    // DVAR_NOFLAG stands where a variable has none.
    constexpr uint16_t A = DVAR_ARCHIVE, S = DVAR_SERVERINFO, Y = DVAR_SYSTEMINFO, L = DVAR_LATCHED,
                       R = DVAR_READONLY, C = DVAR_CHEAT;

    g_cheats = Dvar_DeclareBool("sv_cheats", false, DVAR_NOFLAG, "Enable cheats");
    Dvar_DeclareString("gamename", "Velmora 4", S | R, "The name of the game");
    Dvar_DeclareString("gamedate", "Jun 18 2008", R, "The date compiled");
    Dvar_DeclareString("sv_mapname", "", S | R, "The current map name");
    g_gametype = Dvar_DeclareString("g_gametype", "war", S | L, "The current campaign");
    // Kept in a local because only the next declaration needs it. The current value is used rather
    // than the default of 32, since an archived setting may differ: with 24 here, "sv_maxclients"
    // gets the range 1 to 24. A later change does not move that limit until this function runs
    // again.
    const Dvar *uiMaxClients = Dvar_DeclareInt("ui_maxclients", 32, 1, 64, A | S | L,
                                               "The maximum number of clients that can connect to a server");
    // The server's own limit cannot pass what the menus offer at this moment.
    g_maxclients = Dvar_DeclareInt("sv_maxclients", 32, 1, uiMaxClients->current.integer, A | S | L,
                                   "The maximum number of clients that can connect to a server");
    g_synchronousClients = Dvar_DeclareBool("g_synchronousClients", false, Y,
                                            "Call 'client think' exactly once for each server frame to make smooth demos");
    g_log = Dvar_DeclareString("g_log", "games_mp.log", A, "Log file name");
    g_logSync = Dvar_DeclareBool("g_logSync", false, A, "Enable synchronous logging");
    g_password = Dvar_DeclareString("g_password", "", DVAR_SECRET, "Password");
    g_banIPs = Dvar_DeclareString("g_banIPs", "", A, "IP addresses to ban from playing");
    // A running dedicated server cannot be switched back into a listen server.
    g_dedicated = Dvar_DeclareEnum("dedicated", 0, L, "Dedicated server", s_dedicatedNames);
    // The value may already be set when the first declaration returns, and only then can it be
    // read, hence the two steps. At 0 the variable stays as first declared; at 1 or 2 the same
    // name is declared again with the read-only flag added, and the pointer is taken from that
    // second call.
    if (g_dedicated->current.integer != 0)
        g_dedicated = Dvar_DeclareEnum("dedicated", 0, L | R, "Dedicated server", s_dedicatedNames);
    // The full int range means that no value is refused here, negative ones included, so code that
    // uses the speed cannot count on a positive number.
    g_speed = Dvar_DeclareInt("g_speed", 190, INT_MIN, INT_MAX, DVAR_NOFLAG, "Player speed");
    // The minimum of 1 keeps zero and negative gravity out of range, so falling things are always
    // pulled down.
    g_gravity = Dvar_DeclareFloat("g_gravity", 800, 1, FLT_MAX, DVAR_NOFLAG,
                                  "Game gravity in inches per second per second");
    g_knockback = Dvar_DeclareFloat("g_knockback", 1000, -FLT_MAX, FLT_MAX, DVAR_NOFLAG, "Maximum knockback");
    // At least 2 and at most 32, so a limit of zero dropped weapons cannot be set.
    g_maxDroppedWeapons =
        Dvar_DeclareInt("g_maxDroppedWeapons", 16, 2, 32, DVAR_NOFLAG, "Maximum number of dropped weapons");
    g_inactivity = Dvar_DeclareInt("g_inactivity", 0, 0, INT_MAX, DVAR_NOFLAG,
                                   "Time delay before player is kicked for inactivity");
    g_debugDamage = Dvar_DeclareBool("g_debugDamage", false, C, "Show debug information for damage");
    // A level rather than a switch, and negative levels are within its range; test for a
    // particular value, not just for more than zero.
    g_debugBullets = Dvar_DeclareInt("g_debugBullets", 0, -3, 6, C, "Show debug information for bullets");
    g_penetrationEnabled =
        Dvar_DeclareBool("bullet_penetrationEnabled", true, C, "Enable/Disable bullet penetration.");
    // The default 0 is "off", with which G_DrawEntityInfo returns before it looks at an entity.
    g_entinfo = Dvar_DeclareEnum("g_entinfo", 0, C, "Display entity information", s_entinfoNames);
    g_motd = Dvar_DeclareString("g_motd", "", DVAR_NOFLAG, "The message of the day");
    g_playerCollisionEjectSpeed =
        Dvar_DeclareInt("g_playerCollisionEjectSpeed", 25, 0, 32000, A,
                        "Speed at which to push intersecting players away from each other");
    g_dropForwardSpeed = Dvar_DeclareFloat("g_dropForwardSpeed", 10, 0, 1000, A, "Forward speed of a dropped item");
    g_dropUpSpeedBase = Dvar_DeclareFloat("g_dropUpSpeedBase", 10, 0, 1000, A,
                                          "Base component of the initial vertical speed of a dropped item");
    g_dropUpSpeedRand = Dvar_DeclareFloat("g_dropUpSpeedRand", 5, 0, 1000, A,
                                          "Random component of the initial vertical speed of a dropped item");
    g_dropHorzSpeedRand = Dvar_DeclareFloat("g_dropHorzSpeedRand", 100, 0, 1000, A,
                                            "Random component of the initial horizontal speed of a dropped item");
    // The limit applies to each axis and not to the length of the velocity: at 80, a diagonal
    // motion can still reach about 139, which is 80 times the square root of 3.
    g_clonePlayerMaxVelocity =
        Dvar_DeclareFloat("g_clonePlayerMaxVelocity", 80, 0, FLT_MAX, A,
                          "Maximum velocity in each axis of a cloned player\n(for death animations)");
    g_voiceGlobal = Dvar_DeclareBool("voice_global", false, A, "Send voice messages to everybody");
    g_voiceLocalEcho = Dvar_DeclareBool("voice_localEcho", false, A, "Echo voice chat back to the player");
    // Voice only; text chat of dead players has its own switch, "g_deadChat", so the two can be
    // set differently.
    g_voiceDeadChat = Dvar_DeclareBool("voice_deadChat", false, A, "Allow dead players to talk to living players");
    g_allowVote = Dvar_DeclareBool("g_allowVote", true, DVAR_NOFLAG, "Enable voting on this server");
    g_listEntity = Dvar_DeclareBool("g_listEntity", false, DVAR_NOFLAG, "List the entities");
    g_deadChat = Dvar_DeclareBool("g_deadChat", false, A, "Allow dead players to chat with living players");
    // With 500, a player whose last talk packet came 400 milliseconds ago still counts as talking,
    // and one whose last came 600 ago does not. The window bridges short gaps between packets.
    g_voiceChatTalkingDuration = Dvar_DeclareInt(
        "g_voiceChatTalkingDuration", 500, 0, 10000, A,
        "Time after the last talk packet was received that the player is considered by the\nserver to still be "
        "talking in milliseconds");
    // Called in the middle so that the team variables keep their place in the table order.
    G_RegisterTeamDvars();
    g_smoothClients =
        Dvar_DeclareBool("g_smoothClients", true, DVAR_NOFLAG, "Enable extrapolation between client states");
    // Flagged read-only with a default of true, unlike the plain switches around it, so it is not
    // meant as a console setting.
    g_antilag = Dvar_DeclareBool("g_antilag", true, R, "Turn on antilag checks for weapon hits");
    g_oldVoting = Dvar_DeclareBool("g_oldVoting", true, A, "Use old voting method");
    // A fraction from 0 to 1: at 0.5, four abstentions weigh as much as two "no" votes, at 0 they
    // do not count and at 1 each is a full "no".
    g_voteAbstainWeight = Dvar_DeclareFloat("g_voteAbstainWeight", 0.5f, 0, 1, A,
                                            "How much an abstained vote counts as a 'no' vote");
    g_noScriptSpam = Dvar_DeclareBool("g_no_script_spam", false, DVAR_NOFLAG, "Turn off script debugging info");
    g_debugLocDamage =
        Dvar_DeclareBool("g_debugLocDamage", false, C, "Turn on debugging information for locational damage");
    g_friendlyfireDist = Dvar_DeclareFloat("g_friendlyfireDist", 256, 0, 15000, C,
                                           "Maximum range for disabling fire at a friendly");
    g_friendlyNameDist = Dvar_DeclareFloat("g_friendlyNameDist", 15000, 0, 15000, C,
                                           "Maximum range for seeing a friendly's name");
    g_meleeDebug = Dvar_DeclareBool("melee_debug", false, C, "Turn on debug lines for melee traces");
    g_radiusDamageDebug =
        Dvar_DeclareBool("radius_damage_debug", false, C, "Turn on debug lines for radius damage traces");
    // The two throwback radii work as a pair. A player must first come within 90 and may then move
    // out to 160: at a distance of 120, one who has been at 80 can still throw, one who came no
    // closer than 120 cannot. The margin exists only while the outer radius is the larger.
    g_throwbackInnerRadius = Dvar_DeclareFloat(
        "player_throwbackInnerRadius", 90, 0, FLT_MAX, C,
        "The radius to a live grenade player must be within initially to do a throwback");
    g_throwbackOuterRadius = Dvar_DeclareFloat(
        "player_throwbackOuterRadius", 160, 0, FLT_MAX, C,
        "The radius player is allow to throwback a grenade once the player has been in the inner radius");
    g_mgUseRadius = Dvar_DeclareFloat("player_MGUseRadius", 128, 0, FLT_MAX, C,
                                      "The radius within which a player can mount a machine gun");
    g_minGrenadeDamageSpeed = Dvar_DeclareFloat(
        "g_minGrenadeDamageSpeed", 400, 0, FLT_MAX, C,
        "Minimum speed at which getting hit be a grenade will do damage (not the grenade explosion damage)");
    g_compassShowEnemies = Dvar_DeclareBool("g_compassShowEnemies", false, S | C,
                                            "Whether enemies are visible on the compass at all times");
    g_pickupPrints = Dvar_DeclareBool("pickupPrints", false, C,
                                      "Print a message to the game window when picking up ammo, etc.");
    // An entity number, with -1 for none: G_DumpEntityAnims returns at once on a negative value.
    // The top, 1023, is the last slot of the 1024-slot entity array.
    g_dumpAnims = Dvar_DeclareInt("g_dumpAnims", -1, -1, 1023, C,
                                  "Animation debugging info for the given character number");
    g_useholdtime = Dvar_DeclareInt("g_useholdtime", 0, 0, INT_MAX, DVAR_NOFLAG,
                                    "Time to hold the 'use' button to activate use");
    g_useholdspawndelay = Dvar_DeclareInt("g_useholdspawndelay", 500, 0, 1000, A | C,
                                          "Time in milliseconds that the player is unable to 'use' after spawning");
    g_redCrosshairs = Dvar_DeclareBool("g_redCrosshairs", true, A | L, "Whether red crosshairs are enabled");
    g_mantleBlockTimeBuffer = Dvar_DeclareInt("g_mantleBlockTimeBuffer", 500, 0, 60000, C,
                                              "Time that the client think is delayed after mantling");

    // These modules declare their own variables from here, so a level start that skips this
    // function skips these calls too.
    G_HeliRegisterDvars();
    G_VehicleRegisterDvars();
    G_RegisterMissileDvars();
    G_RegisterMissileDebugDvars();
    BG_RegisterSharedDvars();

    // Read-only because the three fog values report what a script call set and are not settings
    // themselves. Until such a call is made they show the defaults given here.
    constexpr uint16_t FOG = R | C | DVAR_FLAG_1000;
    g_fogColorReadOnly = Dvar_DeclareColor("g_fogColorReadOnly", 1, 0, 0, 1, FOG,
                                           "Fog color that was set in the most recent call to \"setexpfog\"");
    g_fogStartDistReadOnly =
        Dvar_DeclareFloat("g_fogStartDistReadOnly", 0, 0, FLT_MAX, FOG,
                          "Fog start distance that was set in the most recent call to \"setexpfog\"");
    g_fogHalfDistReadOnly =
        Dvar_DeclareFloat("g_fogHalfDistReadOnly", 0.1f, 0, FLT_MAX, FOG,
                          "Fog start distance that was set in the most recent call to \"setexpfog\"");
}
