// The match logic of the project's game types: every player for himself
// ("dm") or two teams ("war"). Players spawn at the map's "mp_dm_spawn"
// points with a rifle and a pistol, score a point per kill, respawn after a
// short wait, and the first to the score limit ("scr_<type>_scorelimit")
// wins the map.

init(gametype, teamBased)
{
    level.gametype = gametype;
    level.teamBased = teamBased;
    level.primaryWeapon = "vl_rifle_mp";
    level.sidearmWeapon = "vl_pistol_mp";
    level.deadStatusIcon = "hud_status_dead";
    level.respawnDelay = 3;
    level.intermission = false;
}

// Everything used later is precached here, before the first wait.
startGameType()
{
    precacheitem(level.primaryWeapon);
    precacheitem(level.sidearmWeapon);
    precachestatusicon(level.deadStatusIcon);
    precacheheadicon("headicon_allies");
    precacheheadicon("headicon_axis");

    level.scoreLimit = getdvarint("scr_" + level.gametype + "_scorelimit");
    if (level.scoreLimit < 1)
        level.scoreLimit = 30;
    level.spawnPoints = getentarray("mp_dm_spawn", "classname");
}

playerConnect()
{
    if (level.teamBased)
        self.sessionteam = chooseTeam();
    else
        self.sessionteam = "none";
    self.sessionstate = "spectator";
    self.statusicon = "";
    self.score = 0;
    self.deaths = 0;
    self.kills = 0;
    self thread spawnPlayer();
}

playerDisconnect()
{
}

// The team with fewer players.
chooseTeam()
{
    allies = 0;
    axis = 0;
    players = getentarray("player", "classname");
    for (i = 0; i < players.size; i++)
    {
        if (players[i] == self)
            continue;
        if (players[i].sessionteam == "allies")
            allies++;
        else if (players[i].sessionteam == "axis")
            axis++;
    }
    if (allies > axis)
        return "axis";
    return "allies";
}

pickSpawnPoint()
{
    if (level.spawnPoints.size == 0)
    {
        point = spawnstruct();
        point.origin = (0, 0, 0);
        point.angles = (0, 0, 0);
        return point;
    }
    return level.spawnPoints[randomint(level.spawnPoints.size)];
}

spawnPlayer()
{
    self endon("disconnect");
    point = pickSpawnPoint();
    self.sessionstate = "playing";
    self.statusicon = "";
    self.maxhealth = 100;
    self.health = self.maxhealth;
    if (level.teamBased)
    {
        self.headicon = "headicon_" + self.sessionteam;
        self.headiconteam = self.sessionteam;
    }
    self spawn(point.origin, point.angles);
    self giveweapon(level.primaryWeapon);
    self givestartammo(level.primaryWeapon);
    self giveweapon(level.sidearmWeapon);
    self givestartammo(level.sidearmWeapon);
    self setspawnweapon(level.primaryWeapon);
    self switchtoweapon(level.primaryWeapon);
}

// Friendly fire is off in team games; everything else hurts.
playerDamage(eInflictor, eAttacker, iDamage, iDFlags, sMeansOfDeath, sWeapon, vPoint, vDir, sHitLoc, timeOffset)
{
    if (self.sessionstate != "playing")
        return;
    if (level.teamBased && isplayer(eAttacker))
    {
        if (eAttacker != self && eAttacker.sessionteam == self.sessionteam)
            return;
    }
    self finishplayerdamage(eInflictor, eAttacker, iDamage, iDFlags, sMeansOfDeath, sWeapon, vPoint, vDir, sHitLoc, timeOffset);
}

playerLastStand(eInflictor, eAttacker, iDamage, sMeansOfDeath, sWeapon, vDir, sHitLoc, timeOffset)
{
    self finishplayerdamage(eInflictor, eAttacker, iDamage, 0, sMeansOfDeath, sWeapon, undefined, vDir, sHitLoc, timeOffset);
}

playerKilled(eInflictor, eAttacker, iDamage, sMeansOfDeath, sWeapon, vDir, sHitLoc, timeOffset, deathAnimDuration)
{
    self.sessionstate = "dead";
    self.statusicon = level.deadStatusIcon;
    self.deaths = self.deaths + 1;
    if (isplayer(eAttacker))
    {
        if (eAttacker == self)
        {
            self.score = self.score - 1;
        }
        else
        {
            eAttacker.kills = eAttacker.kills + 1;
            eAttacker.score = eAttacker.score + 1;
            if (level.teamBased)
                setteamscore(eAttacker.sessionteam, getteamscore(eAttacker.sessionteam) + 1);
        }
        obituary(self, eAttacker, sWeapon, sMeansOfDeath);
    }
    body = self cloneplayer(deathAnimDuration);
    self thread respawnAfterDelay();
    if (isplayer(eAttacker))
        checkScoreLimit(eAttacker);
}

respawnAfterDelay()
{
    self endon("disconnect");
    wait level.respawnDelay;
    if (!level.intermission)
        self spawnPlayer();
}

checkScoreLimit(player)
{
    if (level.intermission)
        return;
    if (level.teamBased)
    {
        team = player.sessionteam;
        if (getteamscore(team) < level.scoreLimit)
            return;
        setwinningteam(team);
    }
    else
    {
        if (player.score < level.scoreLimit)
            return;
        setwinningplayer(player);
    }
    level.intermission = true;
    level thread endMatch();
}

endMatch()
{
    players = getentarray("player", "classname");
    for (i = 0; i < players.size; i++)
        players[i].sessionstate = "intermission";
    wait 10;
    exitlevel(false);
}
