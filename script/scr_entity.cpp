// Entity objects, the class field tables, the game's fields through the
// game's interface, detaching the objects of freed entities, the key lists of
// arrays for the game, and the spawn-key type list.
#include "script/scr_entity.h"

#include "database/db_registry.h"
#include "database/fs.h"
#include "script/scr_builtins.h"
#include "script/scr_canonical.h"
#include "script/scr_vm_internal.h"
#include "universal/com_error.h"
#include "universal/com_main.h"
#include "universal/com_parse.h"
#include "universal/com_string.h"
#include "universal/dvar.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Entries are indexed by ScrClassNum, so their order must stay that of the enum. Both ids start at
// 0, meaning "not created yet"; Scr_InitClassArraysOf creates whichever is missing.
ScrClassDef g_scrClassDefs[SCR_CLASS_COUNT] = {
    {0, 0, 'e', "entity"},
    {0, 0, 'h', "hudelem"},
    {0, 0, 'p', "pathnode"},
    {0, 0, 'v', "vehiclenode"},
};

static ScrEntityGame s_game;
static bool s_allowDetach = true;
// Removed entities waiting to be freed, linked through their kind data.
static ScrVarId s_removedHead;
// Object 0 means that no field is pending; the name has a meaning only while the object is set.
static ScrVarId s_pendingObject;
static ScrVarName s_pendingName;

void Scr_SetEntityGame(const ScrEntityGame *game)
{
    // A null game empties every callback, after which Scr_GetEntityField finds no getter and
    // yields undefined.
    s_game = game ? *game : ScrEntityGame{};
}

static inline int Scr_EntityClass(ScrVarId object)
{
    // The class sits in bits 8 to 15 of the type word: a word ending in 0x01xx gives 1, a hud
    // element. The field can hold values up to 255, hence the range checks before g_scrClassDefs
    // is indexed with it.
    return static_cast<int>((g_scrObjects[object].typeWord >> 8) & 0xFF);
}

static inline int Scr_EntityNumber(ScrVarId object)
{
    // Holds the entity number only until Scr_DetachEntityObject runs; from then on the same field
    // links the list of removed entities.
    return g_scrObjects[object].kindData;
}

static inline ScrVarId Scr_SlotObject(ScrVarId slot)
{
    // The slot's value is read without a type check: callers test for SCR_OBJECT first.
    return static_cast<ScrVarId>(g_scrChildren[slot].value.u);
}

// ---------------------------------------------------------------------------
// Classes

void Scr_ResetClassDefs()
{
    // The ids are only forgotten here and nothing is released; giving the arrays back is the work
    // of Scr_ShutdownClassArrays. The list of removed entities is dropped in the same way.
    for (ScrClassDef &c : g_scrClassDefs)
    {
        c.fieldTable = 0;
        c.entityArray = 0;
    }
    s_allowDetach = true;
    s_removedHead = 0;
    Scr_ClearPendingEntityField();
}

void Scr_SetAllowDetach(bool allow)
{
    s_allowDetach = allow;
}

static void Scr_InitClassArraysOf(ScrClassDef &c)
{
    // Creates only what is missing, so repeated calls keep the existing arrays. Scr_AddClassField
    // and Scr_EntityObjectId rely on this to work before Scr_InitClassArrays has run.
    if (!c.entityArray)
        c.entityArray = Scr_NewArray();
    if (!c.fieldTable)
        c.fieldTable = Scr_NewArray();
}

void Scr_InitClassArrays()
{
    for (ScrClassDef &c : g_scrClassDefs)
        Scr_InitClassArraysOf(c);
}

void Scr_ShutdownClassArrays()
{
    for (ScrClassDef &c : g_scrClassDefs)
    {
        // Forgotten first: the objects released with the array must not try
        // to leave it again.
        const ScrVarId entities = c.entityArray;
        const ScrVarId fields = c.fieldTable;
        c.entityArray = 0;
        c.fieldTable = 0;
        // An id of 0 is an array that was never created, so there is no reference to give back.
        if (entities)
            Scr_ReleaseObjectRef(entities);
        if (fields)
            Scr_ReleaseObjectRef(fields);
    }
}

// An existing entry is overwritten, so adding the same field name again replaces its index.
static void Scr_SetIntEntry(ScrVarId array, ScrVarName name, int value)
{
    const ScrValue v{{static_cast<uint32_t>(value)}, SCR_INT};
    Scr_AssignVariable(Scr_GetOrCreateVariable(array, name), &v);
}

// Each field is entered twice with the same index. A name with canonical id 37 and field index 5
// gives integer key 37 -> 5, which Scr_GameFieldIndex looks up, and string key -> 5, which
// Scr_EntityFieldIndexByName looks up. Integer and string keys occupy separate name ranges, so the
// two cannot collide. classNum is used unchecked and must be a valid class.
void Scr_AddClassField(int classNum, const char *name, int fieldIndex)
{
    ScrClassDef &c = g_scrClassDefs[classNum];
    Scr_InitClassArraysOf(c);
    const uint16_t canonical = Scr_CanonicalNameIdOfText(name);
    Scr_SetIntEntry(c.fieldTable, Scr_IntKeyName(canonical), fieldIndex);
    const ScrStringId id = Scr_InternText(name);
    Scr_SetIntEntry(c.fieldTable, id, fieldIndex);
    Scr_ReleaseString(id); // the key keeps its own reference
}

int Scr_EntityFieldIndexByName(const char *name)
{
    const ScrVarId table = g_scrClassDefs[SCR_CLASS_ENTITY].fieldTable;
    const ScrStringId id = Scr_FindStringIdOfText(name);
    // Scr_AddClassField interns each name it enters, so a text without a string id cannot be a key
    // of the table.
    if (!table || !id)
        return -1;
    const ScrVarId slot = Scr_FindVariable(table, id);
    return slot && Scr_ChildType(slot) == SCR_INT ? g_scrChildren[slot].value.i : -1;
}

// The name is a canonical id and is wrapped as an integer key before the lookup: name 37 searches
// for Scr_IntKeyName(37), the key Scr_AddClassField wrote. Names from SCR_NAME_OBJECT_BASE up are
// not canonical ids and are turned away.
int Scr_GameFieldIndex(ScrVarId entityObject, ScrVarName name)
{
    const int classNum = Scr_EntityClass(entityObject);
    if (classNum >= SCR_CLASS_COUNT || name >= SCR_NAME_OBJECT_BASE)
        return -1;
    const ScrVarId table = g_scrClassDefs[classNum].fieldTable;
    if (!table)
        return -1;
    const ScrVarId slot = Scr_FindVariable(table, Scr_IntKeyName(static_cast<int>(name)));
    return slot && Scr_ChildType(slot) == SCR_INT ? g_scrChildren[slot].value.i : -1;
}

// ---------------------------------------------------------------------------
// Entity objects

ScrVarId Scr_EntityObjectId(int classNum, int entnum)
{
    ScrClassDef &c = g_scrClassDefs[classNum];
    Scr_InitClassArraysOf(c);
    const ScrVarId slot = Scr_GetIntKeyVariable(c.entityArray, entnum);
    if (Scr_ChildType(slot) == SCR_OBJECT)
        return Scr_SlotObject(slot);
    const ScrVarId object = Scr_NewObject(SCR_ENTITY, static_cast<uint16_t>(entnum), static_cast<uint32_t>(classNum));
    const ScrValue v{{object}, SCR_OBJECT};
    Scr_AssignVariable(slot, &v);
    return object;
}

// Unlike Scr_EntityObjectId this creates neither array nor slot nor object, so asking about an
// entity no script has touched leaves no trace.
ScrVarId Scr_FindEntityObjectId(int classNum, int entnum)
{
    if (classNum < 0 || classNum >= SCR_CLASS_COUNT)
        return 0;
    const ScrVarId array = g_scrClassDefs[classNum].entityArray;
    if (!array)
        return 0;
    const ScrVarId slot = Scr_FindVariable(array, Scr_IntKeyName(entnum));
    return slot && Scr_ChildType(slot) == SCR_OBJECT ? Scr_SlotObject(slot) : 0;
}

// Only the kind bits are replaced; the rest of the type word stays as it was.
static void Scr_SetKindKeepState(ScrVarId object, int kind)
{
    g_scrObjects[object].typeWord = (g_scrObjects[object].typeWord & ~SCR_VAR_TYPE_MASK) | static_cast<uint32_t>(kind);
}

// The entity array's slot that holds object, or 0.
static ScrVarId Scr_EntityArraySlot(ScrVarId object, ScrVarId *array)
{
    const int classNum = Scr_EntityClass(object);
    if (classNum >= SCR_CLASS_COUNT)
        return 0;
    *array = g_scrClassDefs[classNum].entityArray;
    if (!*array)
        return 0;
    const ScrVarId slot = Scr_FindVariable(*array, Scr_IntKeyName(Scr_EntityNumber(object)));
    // Comparing the object itself matters because entity numbers are reused: the slot may already
    // hold a newer object under the same number, and that one must not be taken for this one.
    return slot && Scr_ChildType(slot) == SCR_OBJECT && Scr_SlotObject(slot) == object ? slot : 0;
}

// An object that is no longer in its class array is left alone, which is what ends the call during
// Scr_ShutdownClassArrays, when the array ids are already 0. The kind changes before the slot
// goes, so the object is no longer a live entity when its last reference is dropped. It never
// enters the removed list, as no script holds it.
void Scr_DetachUnheldEntityObject(ScrVarId object)
{
    ScrVarId array = 0;
    const ScrVarId slot = Scr_EntityArraySlot(object, &array);
    if (!slot)
        return;
    Scr_SetKindKeepState(object, SCR_REMOVED_ENTITY);
    Scr_RemoveChild(array, slot); // the array's reference was the last
}

void Scr_DetachEntityObject(int classNum, int entnum)
{
    if (!s_allowDetach)
        return;
    const ScrVarId object = Scr_FindEntityObjectId(classNum, entnum);
    if (!object)
        return;
    ScrVarId array = 0;
    // The slot has to be found before kindData is overwritten below, because the search reads the
    // entity number from that field.
    const ScrVarId slot = Scr_EntityArraySlot(object, &array);
    Scr_SetKindKeepState(object, SCR_REMOVED_ENTITY);
    // This reference belongs to the removed list. It keeps the object alive when the array's
    // reference goes and is given back by Scr_FreeDetachedEntities.
    Scr_AddRefToObject(object);
    // Pushed at the front: with 25 at the head, detaching object 40 stores 25 in its kindData and
    // makes 40 the head.
    g_scrObjects[object].kindData = s_removedHead;
    s_removedHead = object;
    if (slot)
        Scr_RemoveChild(array, slot);
}

void Scr_FreeDetachedEntities()
{
    while (s_removedHead)
    {
        const ScrVarId object = s_removedHead;
        // The object is unlinked before its listeners are ended, so the list is consistent if that
        // work detaches further entities; the loop then frees those as well.
        s_removedHead = g_scrObjects[object].kindData;
        g_scrObjects[object].kindData = 0;
        Scr_TerminateObjectListeners(object);
        // The fields are cleared even if a script still holds the object; such a holder keeps an
        // empty removed entity.
        if (Scr_LastChildId(object))
            Scr_ClearObject(object);
        Scr_ReleaseObjectRef(object);
    }
}

ScrVarId Scr_RunEntityThread(ScrFunctionHandle handle, uint32_t entityRef, int argCount)
{
    // Splits what Scr_EntityRef packed: 0x0001000C is class 1, entity 12. The object is created if
    // the entity has none yet.
    const ScrVarId self = Scr_EntityObjectId(static_cast<int>(entityRef >> 16), static_cast<int>(entityRef & 0xFFFF));
    return Scr_RunObjectThread(handle, self, argCount);
}

// The entity number comes before the class here, the reverse of Scr_FindEntityObjectId.
void Scr_NotifyEntityByNumber(int entnum, int classNum, ScrStringId event, int argCount)
{
    const ScrVarId object = Scr_FindEntityObjectId(classNum, entnum);
    if (object)
    {
        Scr_NotifyObject(object, event, argCount);
        return;
    }
    // Nobody can listen: the arguments are dropped.
    ScrVmState &vm = g_scrVm;
    Scr_DropParams();
    vm.pushedCount -= argCount;
    // Pops from the top down, one release for each argument. Each slot is marked undefined so that
    // no released value stays behind on the stack.
    for (int i = 0; i < argCount; ++i)
    {
        Scr_ReleaseValue(*vm.paramTop);
        vm.paramTop->type = SCR_UNDEFINED;
        --vm.paramTop;
    }
}

// ---------------------------------------------------------------------------
// Game fields

void Scr_SetPendingEntityField(ScrVarId object, ScrVarName name)
{
    // Only the two ids are noted; no reference to the object is taken.
    s_pendingObject = object;
    s_pendingName = name;
}

bool Scr_PendingEntityField(ScrVarId *object, ScrVarName *name)
{
    *object = s_pendingObject;
    *name = s_pendingName;
    // Both outputs are written even when nothing is pending, so callers must go by the result.
    return s_pendingObject != 0;
}

void Scr_ClearPendingEntityField()
{
    s_pendingObject = 0;
    s_pendingName = 0;
}

// The built-in state a field bridge borrows; restored afterwards so that a
// built-in that reaches a game field keeps its own arguments and results.
struct ScrParamStateSave
{
    // Saved on construction and put back by the destructor, so an instance must be declared before
    // the bridge changes any of the three.
    ScrValue *paramTop;
    int paramCount;
    int pushedCount;
    ScrParamStateSave()
        : paramTop(g_scrVm.paramTop), paramCount(g_scrVm.paramCount), pushedCount(g_scrVm.pushedCount)
    {
    }
    ~ScrParamStateSave()
    {
        g_scrVm.paramTop = paramTop;
        g_scrVm.paramCount = paramCount;
        g_scrVm.pushedCount = pushedCount;
    }
};

// The first value slot above everything in use: the field bridges work
// there, so that the game's pushes and reads stay on the value stack.
static ScrValue *Scr_FieldBridgeSlot()
{
    // The result is the highest slot in use, taken from the larger of the two stack tops; callers
    // put their values from the next slot on. The limit check guarantees two free slots above it.
    ScrVmState &vm = g_scrVm;
    ScrValue *base = vm.top > vm.paramTop ? vm.top : vm.paramTop;
    if (base >= vm.stack + SCR_VM_STACK_SIZE - 2)
        Scr_StackOverflowFatal();
    return base;
}

// The getter runs as if it were a built-in called without arguments, and its first push lands in
// base[1]. If it pushes three values, base[1] is returned and base[2] and base[3] are released.
// The caller owns the result. Path and vehicle nodes have no getter and read as undefined.
ScrValue Scr_GetEntityField(int classNum, int entnum, int fieldIndex)
{
    ScrVmState &vm = g_scrVm;
    void (*getter)(int, int) = classNum == SCR_CLASS_ENTITY ? s_game.getEntityField
                               : classNum == SCR_CLASS_HUDELEM ? s_game.getHudElemField
                                                               : nullptr;
    if (!getter)
        return ScrValue{{0}, SCR_UNDEFINED};
    const ScrParamStateSave saved;
    ScrValue *base = Scr_FieldBridgeSlot();
    vm.paramTop = base;
    vm.paramCount = 0;
    vm.pushedCount = 0;
    base[1].type = SCR_UNDEFINED;
    getter(fieldIndex, entnum);
    // A getter pushes one value; any more are dropped.
    const int pushed = vm.pushedCount;
    ScrValue result{{0}, SCR_UNDEFINED};
    if (pushed >= 1)
        result = base[1];
    for (int i = 2; i <= pushed; ++i)
        Scr_ReleaseValue(base[i]);
    return result;
}

// The value slot of a field setter: whatever the setter left in it is
// released when the bridge is left, also when the setter's script error
// unwinds past it (the error recovery only sees the caller's emptied slot).
struct ScrSetterSlotRelease
{
    ScrValue *slot;
    ~ScrSetterSlotRelease()
    {
        Scr_ReleaseValue(*slot);
        slot->type = SCR_UNDEFINED;
    }
};

bool Scr_SetEntityField(int classNum, int entnum, int fieldIndex, ScrValue *value)
{
    ScrVmState &vm = g_scrVm;
    const ScrParamStateSave saved;
    ScrValue *slot = Scr_FieldBridgeSlot() + 1;
    // Declared after the saved state and therefore destroyed first: the slot is released before
    // the stack tops are put back.
    const ScrSetterSlotRelease release{slot};
    *slot = *value;
    // The reference has moved into the slot; leaving it in the caller's value too would have it
    // released twice.
    value->type = SCR_UNDEFINED;
    // With the top at this slot and a count of 1, the setter reads the value as its parameter 0.
    vm.paramTop = slot;
    vm.paramCount = 1;
    if (classNum == SCR_CLASS_ENTITY && s_game.setEntityField)
    {
        if (!s_game.setEntityField(fieldIndex, entnum))
        {
            // Not the game's: the value goes back to the caller.
            *value = *slot;
            // Emptied so that the release on leaving does not free the value just handed back.
            slot->type = SCR_UNDEFINED;
            return false;
        }
    }
    else if (classNum == SCR_CLASS_HUDELEM && s_game.setHudElemField)
    {
        s_game.setHudElemField(fieldIndex, entnum);
    }
    return true;
}

// The game is asked first. When the name is no game field, or the entity setter refuses it, the
// value is still intact and goes into an ordinary script variable of the object.
void Scr_AssignObjectField(ScrVarId object, ScrVarName name, ScrValue *value)
{
    const int index = Scr_GameFieldIndex(object, name);
    if (index >= 0 && Scr_SetEntityField(Scr_EntityClass(object), Scr_EntityNumber(object), index, value))
        return;
    Scr_AssignVariable(Scr_GetOrCreateVariable(object, name), value);
}

bool Scr_AssignPendingEntityField(ScrValue *value)
{
    ScrVarId object;
    ScrVarName name;
    if (!Scr_PendingEntityField(&object, &name))
        return false;
    // Cleared before the store, so the pending field is used once even if the game's setter raises
    // an error.
    Scr_ClearPendingEntityField();
    // Storing undefined in a field that is not the game's would only create an empty variable. The
    // write still counts as done.
    if (value->type == SCR_UNDEFINED && Scr_GameFieldIndex(object, name) < 0)
        return true; // no field to clear
    Scr_AssignObjectField(object, name, value);
    return true;
}

ScrValue Scr_ReadGameField(ScrVarId object, ScrVarName name)
{
    const int index = Scr_GameFieldIndex(object, name);
    if (index < 0)
        return ScrValue{{0}, SCR_UNDEFINED};
    return Scr_GetEntityField(Scr_EntityClass(object), Scr_EntityNumber(object), index);
}

ScrValue Scr_ReadEntityField(ScrVarId object, ScrVarName name)
{
    ScrValue v = Scr_ReadGameField(object, name);
    // A reference count of 0 is taken as a single holder, so such an array is passed on without a
    // copy.
    if (v.type == SCR_OBJECT && Scr_ObjectType(static_cast<ScrVarId>(v.u.u)) == SCR_ARRAY &&
        Scr_ObjectRefCount(static_cast<ScrVarId>(v.u.u)) > 0)
    {
        // Shared with the game: the script gets its own copy.
        const ScrVarId copy = Scr_NewArray();
        Scr_CopyArrayEntries(static_cast<ScrVarId>(v.u.u), copy);
        Scr_ReleaseObjectRef(static_cast<ScrVarId>(v.u.u));
        v.u.u = copy;
    }
    return v;
}

// Slot 0 means that no script variable was found, and the pending field is tried instead. It stays
// pending after the read, so a later store can still use it.
ScrValue Scr_ReadVariableOrEntityField(ScrVarId slot)
{
    if (slot)
        return Scr_ReadVariable(slot);
    ScrVarId object;
    ScrVarName name;
    if (!Scr_PendingEntityField(&object, &name))
        return ScrValue{{0}, SCR_UNDEFINED};
    return Scr_ReadEntityField(object, name);
}

// ---------------------------------------------------------------------------
// Key lists

void Scr_PushArrayKeys(ScrVarId array)
{
    Scr_PushResultNewArray();
    // The walk goes from the last child back through prev, which gives the newest-first order.
    for (ScrVarId c = Scr_LastChildId(array); c; c = g_scrChildren[c].prev)
    {
        // The name's range tells the kind of key: below SCR_NAME_OBJECT_BASE a string id, from
        // 0x18000 an integer, in between an object.
        const ScrVarName name = Scr_ChildName(c);
        if (name < SCR_NAME_OBJECT_BASE)
            Scr_PushResultStringId(static_cast<ScrStringId>(name));
        else if (name >= 0x18000)
            Scr_PushResultInt(Scr_IntOfKeyName(name));
        else
            continue; // object keys exist only in the machine's own arrays
        Scr_AppendResultToArray();
    }
}

// ---------------------------------------------------------------------------
// Spawn keys

struct ScrFieldKey
{
    // A heap copy owned by the list and freed by Scr_ClearFieldKeys.
    char *name; // lower case
    uint16_t canonicalId;
    uint8_t type;
};

// The list lives on across Scr_AddFields calls, so several files add to one list.
static ScrFieldKey *s_keys;
static int s_keyCount;
static int s_keyCapacity;

void Scr_ClearFieldKeys()
{
    for (int i = 0; i < s_keyCount; ++i)
        free(s_keys[i].name);
    free(s_keys);
    s_keys = nullptr;
    s_keyCount = 0;
    s_keyCapacity = 0;
}

// A linear search that ignores case. The result 0 stands for "not listed", and the type is set to
// 0 with it.
int Scr_FindFieldKey(const char *name, int *type)
{
    for (int i = 0; i < s_keyCount; ++i)
    {
        if (I_CompareNoCase(s_keys[i].name, name) == 0)
        {
            *type = s_keys[i].type;
            return s_keys[i].canonicalId;
        }
    }
    *type = 0;
    return 0;
}

// Does not look for duplicates; Scr_AddFields has done so before calling. The list starts with
// room for 64 keys, and the 65th doubles it to 128.
static void Scr_AppendFieldKey(const char *name, uint16_t canonicalId, uint8_t type)
{
    if (s_keyCount == s_keyCapacity)
    {
        const int capacity = s_keyCapacity ? s_keyCapacity * 2 : 64;
        ScrFieldKey *grown = static_cast<ScrFieldKey *>(realloc(s_keys, sizeof(ScrFieldKey) * static_cast<size_t>(capacity)));
        if (!grown)
            Com_Error(ERR_FATAL, "\x15Scr_AddFields: out of memory");
        s_keys = grown;
        s_keyCapacity = capacity;
    }
    const size_t length = strlen(name);
    char *copy = static_cast<char *>(malloc(length + 1));
    if (!copy)
        Com_Error(ERR_FATAL, "\x15Scr_AddFields: out of memory");
    memcpy(copy, name, length + 1);
    s_keys[s_keyCount++] = ScrFieldKey{copy, canonicalId, type};
}

// The match is exact, so "Int" is an unknown type. 0 can mean "unknown" because none of the four
// types has that value.
static int Scr_FieldKeyType(const char *token)
{
    if (!strcmp(token, "float"))
        return SCR_FLOAT;
    if (!strcmp(token, "int"))
        return SCR_INT;
    if (!strcmp(token, "string"))
        return SCR_STRING;
    if (!strcmp(token, "vector"))
        return SCR_VECTOR;
    return 0;
}

// Reads pairs of type and name: "float Speed" adds the key "speed" with type SCR_FLOAT. Keys are
// added to those already listed, and those read before a bad line stay listed.
void Scr_AddFields(const char *fileName)
{
    void *fileBuffer = nullptr;
    const char *text = nullptr;
    // The source is one or the other: with fast files enabled, a missing raw file is not looked
    // for on disk. Only the disk read fills fileBuffer, which is why that alone is released at the
    // end.
    if (com_useFastFile && com_useFastFile->current.enabled)
    {
        const AssetHeader header = DB_ResolveAssetHeader(ASSET_TYPE_RAWFILE, fileName);
        if (header.rawfile && header.rawfile->len >= 0 && header.rawfile->buffer)
            text = header.rawfile->buffer;
    }
    else if (FS_ReadFile(fileName, &fileBuffer) >= 0 && fileBuffer)
    {
        text = static_cast<const char *>(fileBuffer);
    }
    if (!text)
        Com_Error(ERR_DROP, "\x15" "cannot find '%s'", fileName);

    // A bad line ends the file's reading before the drop error is raised, so
    // that the parse session and the file are given back.
    char error[512] = "";
    Com_BeginParseSession("Scr_AddFields");
    const char *p = text;
    for (;;)
    {
        const char *token = Com_ReadToken(&p);
        // The end of the text is fine here, between two pairs; after a type it is an error.
        if (!token[0])
            break;
        const int type = Scr_FieldKeyType(token);
        if (!type)
        {
            snprintf(error, sizeof error, "\x15unknown type '%s' in '%s'", token, fileName);
            break;
        }
        token = Com_ReadToken(&p);
        if (!token[0])
        {
            snprintf(error, sizeof error, "\x15missing field name in '%s'", fileName);
            break;
        }
        char name[256];
        // The token is copied because it is changed to lower case next; names are cut to 255
        // characters.
        I_strncpyz(name, sizeof name, token);
        for (char *c = name; *c; ++c)
            if (*c >= 'A' && *c <= 'Z')
                *c = static_cast<char>(*c + ('a' - 'A'));
        int knownType;
        if (Scr_FindFieldKey(name, &knownType))
        {
            snprintf(error, sizeof error, "\x15" "duplicate key '%s' in '%s'", name, fileName);
            break;
        }
        Scr_AppendFieldKey(name, Scr_CanonicalNameIdOfText(name), static_cast<uint8_t>(type));
    }
    Com_EndParseSession();
    if (fileBuffer)
        FS_ReleaseFileBuffer(fileBuffer);
    // An empty message means success. The text goes through "%s" because it quotes the file, where
    // a percent sign would otherwise be read as a format.
    if (error[0])
        Com_Error(ERR_DROP, "%s", error);
}

// The list is cleared once, before the first file, so a key that appears in two files of the
// folder is a duplicate and raises the drop error.
void Scr_AddFieldsFromFolder(const char *folder, const char *extension)
{
    Scr_ClearFieldKeys();
    int count = 0;
    const char **files = FS_ListFiles(folder, extension, &count);
    // The names are copied out first: a drop error from a file leaves no
    // list behind.
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
        names.push_back(std::string(folder) + "/" + files[i]);
    if (files)
        FS_FreeFileList(files);
    for (const std::string &name : names)
        Scr_AddFields(name.c_str());
}

void Scr_AddFieldsFromKeysFile(const char *folder, const char *extension)
{
    Scr_ClearFieldKeys();
    char name[256];
    // Folder "maps" with extension "txt" gives "maps/keys.txt"; the extension is passed without
    // its dot.
    snprintf(name, sizeof name, "%s/%s.%s", folder, "keys", extension);
    Scr_AddFields(name);
}
