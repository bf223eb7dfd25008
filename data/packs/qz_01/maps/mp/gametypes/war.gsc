// Team deathmatch: allies against axis.
#include maps\mp\gametypes\_globallogic;

main()
{
    init("war", true);
}
