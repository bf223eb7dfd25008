// The map's "script_struct" blocks become the structs of level.struct.
initstructs()
{
    level.struct = [];
}

createstruct()
{
    s = spawnstruct();
    level.struct[level.struct.size] = s;
    return s;
}
