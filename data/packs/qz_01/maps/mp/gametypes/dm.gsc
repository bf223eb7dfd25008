// Deathmatch: every player for himself.
#include maps\mp\gametypes\_globallogic;

main()
{
    init("dm", false);
}
