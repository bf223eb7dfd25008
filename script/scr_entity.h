// Entity objects: the bridge from script objects to the game's entities. Each
// object class (entity, hud element, path node, vehicle node) owns an entity
// array (entity number -> entity object) and a field table (the game's own
// fields by canonical id and by name). Fields the game keeps itself are read
// and written through the game's interface; objects of freed entities are
// detached and freed later. Also the spawn-key type list of the "keys" files.
#pragma once

#include "script/scr_vm.h"

#include <cstdint>

// Object classes; the number is the name bits of an entity object's type word
// and the high half of an entity reference.
enum ScrClassNum : int
{
    SCR_CLASS_ENTITY = 0,
    SCR_CLASS_HUDELEM = 1,
    SCR_CLASS_PATHNODE = 2,
    SCR_CLASS_VEHICLENODE = 3,
    SCR_CLASS_COUNT = 4,
};

struct ScrClassDef
{
    ScrVarId fieldTable;  // array: canonical id and name string -> field index
    ScrVarId entityArray; // array: entity number -> entity object
    int letter;
    const char *name;
};
extern ScrClassDef g_scrClassDefs[SCR_CLASS_COUNT];

// What the game provides, by field index and entity number: the getters push
// the field's value with the result pushes of the built-in interface
// (nothing for none); the setters read parameter 0. The entity setter returns
// 0 for a field it does not handle. Null members mean the class has no game
// fields.
struct ScrEntityGame
{
    void (*getEntityField)(int fieldIndex, int entnum);
    int (*setEntityField)(int fieldIndex, int entnum);
    void (*getHudElemField)(int fieldIndex, int entnum);
    void (*setHudElemField)(int fieldIndex, int entnum);
};
void Scr_SetEntityGame(const ScrEntityGame *game);

// ---------------------------------------------------------------------------
// Classes and their arrays

// Forgets the class arrays and allows detaching (the variable system's reset).
void Scr_ResetClassDefs();
// The game's script set-up: every class gets its entity array, then its field
// table. The shutdown releases them.
void Scr_InitClassArrays();
void Scr_ShutdownClassArrays();
void Scr_AddClassField(int classNum, const char *name, int fieldIndex);
// Field index of an entity-class field by name (a script string's text); -1.
int Scr_EntityFieldIndexByName(const char *name);
// Field index of a game field of an entity object's class; -1 when not one.
int Scr_GameFieldIndex(ScrVarId entityObject, ScrVarName name);

// ---------------------------------------------------------------------------
// Entity objects

ScrVarId Scr_EntityObjectId(int classNum, int entnum); // created on first use
ScrVarId Scr_FindEntityObjectId(int classNum, int entnum); // 0 when none
inline uint32_t Scr_EntityRef(int classNum, int entnum)
{
    return (static_cast<uint32_t>(classNum) << 16) | static_cast<uint32_t>(entnum & 0xFFFF);
}
// The game frees an entity: its object becomes a removed entity, freed by the
// next Scr_FreeDetachedEntities (only while detaching is allowed).
void Scr_DetachEntityObject(int classNum, int entnum);
void Scr_FreeDetachedEntities();
void Scr_SetAllowDetach(bool allow);
// The last script holder of an entity object without fields went away: the
// object leaves its entity array (and is freed).
void Scr_DetachUnheldEntityObject(ScrVarId object);

// Threads and notifications of the game's entities, with the arguments pushed
// before (argument 0 last).
ScrVarId Scr_RunEntityThread(ScrFunctionHandle handle, uint32_t entityRef, int argCount);
void Scr_NotifyEntityByNumber(int entnum, int classNum, ScrStringId event, int argCount);

// ---------------------------------------------------------------------------
// Game fields

// Pending entity field: set when a write to an entity object's field finds no
// script variable (the field may be the game's), consumed by the next store.
void Scr_SetPendingEntityField(ScrVarId object, ScrVarName name);
bool Scr_PendingEntityField(ScrVarId *object, ScrVarName *name);
void Scr_ClearPendingEntityField();
// Stores value (its reference moves) into the pending field; false when none
// is pending (the caller keeps the value).
bool Scr_AssignPendingEntityField(ScrValue *value);
void Scr_AssignObjectField(ScrVarId object, ScrVarName name, ScrValue *value);
// The game's value of a game field as the game gives it (undefined when the
// name is not a game field of the object's class).
ScrValue Scr_ReadGameField(ScrVarId object, ScrVarName name);
// The same for a script: an array the game shares comes as a copy.
ScrValue Scr_ReadEntityField(ScrVarId object, ScrVarName name);
ScrValue Scr_ReadVariableOrEntityField(ScrVarId slot);
// The built-in interface's field bridges (the game's own field functions of
// the same names take a field index and an entity number).
ScrValue Scr_GetEntityField(int classNum, int entnum, int fieldIndex);
bool Scr_SetEntityField(int classNum, int entnum, int fieldIndex, ScrValue *value);

// Pushes a new result array of the array's keys, newest entry first.
void Scr_PushArrayKeys(ScrVarId array);

// ---------------------------------------------------------------------------
// Spawn keys: "type name" pairs of the keys files (types "float" 5, "int" 6,
// "string" 2, "vector" 4).

void Scr_AddFields(const char *fileName);
void Scr_AddFieldsFromFolder(const char *folder, const char *extension);
void Scr_AddFieldsFromKeysFile(const char *folder, const char *extension);
// Canonical id of a listed key (0 when not listed) and its type.
int Scr_FindFieldKey(const char *name, int *type);
void Scr_ClearFieldKeys();
