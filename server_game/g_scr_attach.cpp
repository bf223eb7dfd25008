// Attached models, hidden parts, links and the small entity queries; see
// g_scr_common.h.
#include "server_game/g_scr_common.h"

#include "server_game/g_local.h"
#include "server_game/g_scr_conststrings.h"
#include "server_game/g_spawn.h"
#include "server_game/g_taglink.h"

#include "animation/dobj.h"
#include "script/scr_builtins.h"
#include "script/scr_entity.h"
#include "script/scr_vm.h"
#include "server/sv_game.h"
#include "universal/com_print.h"
#include "universal/com_string.h"

#include <cmath>
#include <cstring>

namespace
{
// A tag parameter, lower-cased; absent or "" is no tag (0).
ScrStringId ReadTag(int index)
{
    // The count is tested first because the tag is optional for the commands that call this, so a
    // short call yields 0 instead of a read past the last parameter.
    if (Scr_ParamCount() <= index)
        return 0;
    const ScrStringId id = Scr_ReadParamLowerStringId(index);
    // An id whose text is empty is folded into 0, so callers can test for a tag with a plain truth
    // test.
    return id && Scr_StringText(id)[0] ? id : 0;
}

// Turns tag 0 back into "", the reverse of ReadTag, for error texts and for the tag name handed to
// scripts.
const char *TagText(ScrStringId tag)
{
    return tag ? Scr_StringText(tag) : "";
}

// The model name of a model index (its config string).
void ModelName(int model, char *buffer, int size)
{
    // The buffer is emptied before the range test, so index 0 or an index out of range leaves an
    // empty string; size must be at least 1.
    buffer[0] = 0;
    if (model > 0 && model < MAX_MODELS)
        SV_GetConfigstring(CS_MODELS + model, buffer, size);
}

// Stops at the first empty slot, so the count relies on used slots being packed from slot 0:
// models {5, 9, 0, 0} give 2.
int AttachCount(const gentity *entity)
{
    int count = 0;
    while (count < ENTITY_ATTACH_COUNT && entity->attachModels[count])
        ++count;
    return count;
}

// The slot an index parameter names: "bad index" unless it is used.
int AttachSlot(const gentity *entity)
{
    const int index = Scr_ReadParamInt(0);
    if (Scr_PendingError())
        return -1;
    // The range tests come first, since the last operand reads the array with this index.
    if (index < 0 || index >= ENTITY_ATTACH_COUNT || !entity->attachModels[index])
    {
        Scr_ParamError(0, "bad index");
        return -1;
    }
    return index;
}

// The bone a part parameter names in the entity's model instance, -1 after
// the script error.
int FindPart(gentity *entity, DObj **outObj)
{
    // Hidden parts are addressed by bone index, which exists only in a model instance, so an
    // entity without one is refused here.
    DObj *obj = Com_LookupServerDObj(G_EntityNumber(entity));
    if (!obj)
    {
        Scr_Error("entity has no model");
        return -1;
    }
    const ScrStringId part = Scr_ReadParamLowerStringId(0);
    if (Scr_PendingError())
        return -1;
    uint8_t cache = 0;
    // With one parameter the whole instance is searched; a second one names the model whose bones
    // count, which settles a part name that several attached models share.
    if (Scr_ParamCount() < 2)
    {
        if (!DObj_FindBoneCached(obj, part, &cache))
        {
            Scr_Error("cannot find part '%s' in entity model", Scr_StringText(part));
            return -1;
        }
    }
    else
    {
        const char *modelName = Scr_ReadParamString(1);
        if (Scr_PendingError())
            return -1;
        if (!DObj_FindBoneInModelCached(obj, modelName, part, &cache))
        {
            Scr_Error("cannot find part '%s' in entity model '%s'", Scr_StringText(part), modelName);
            return -1;
        }
    }
    *outObj = obj;
    // The bone index is a byte widened to int, so it can't be mistaken for -1. outObj is written
    // only on this path.
    return cache;
}

// Mirrors the entity's bits into its model instance, so call it after each change to partBits. The
// length is that of the destination, which partBits must at least fill.
void CopyPartBits(gentity *entity, DObj *obj)
{
    if (obj)
        std::memcpy(obj->hiddenPartBits.words, entity->state.partBits, sizeof(obj->hiddenPartBits.words));
}

void SetPartHidden(uint32_t entref, bool hidden)
{
    gentity *self = GScr_GetEntity(entref);
    if (!self)
        return;
    DObj *obj = nullptr;
    const int bone = FindPart(self, &obj);
    if (bone < 0)
        return;
    // Bone 0 is the top bit of word 0. For bone 37 the word is 37 >> 5 = 1 and the mask 0x80000000
    // >> 5 = 0x04000000.
    const uint32_t bit = 0x80000000u >> (bone & 31);
    if (hidden)
        self->state.partBits[bone >> 5] |= bit;
    else
        self->state.partBits[bone >> 5] &= ~bit;
    CopyPartBits(self, obj);
}

// Runs after G_LinkToTag has refused and repeats the likely checks, from a missing model to a
// missing tag, to find the message that fits. It changes no link itself.
void RaiseLinkFailure(gentity *parent, ScrStringId tag)
{
    char model[MAX_QPATH];
    ModelName(parent->model, model, sizeof(model));
    // A link without a tag needs no bone, so the model checks apply only when a tag was given.
    if (tag && !G_EntityHasModelInstance(parent))
    {
        if (!parent->model)
            Scr_Error("failed to link entity since parent has no model");
        else
            Scr_Error("failed to link entity since parent model '%s' is invalid", model);
        return;
    }
    if (tag && SV_EntityBoneIndex(G_SharedEntity(parent), tag) < 0)
    {
        SV_PrintEntityModel(G_SharedEntity(parent));
        Scr_Error("failed to link entity since tag '%s' does not exist in parent model '%s'", Scr_StringText(tag),
                  model);
        return;
    }
    // Reached for each refusal that the tag checks above don't explain, including all of those
    // without a tag.
    Scr_Error("failed to link entity");
}
} // namespace

// ---------------------------------------------------------------------------
// Attached models

void ScrCmd_attach(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    if (!self)
        return;
    const char *model = Scr_ReadParamString(0);
    const ScrStringId tag = ReadTag(1);
    const bool ignoreCollision = Scr_ParamCount() > 2 && Scr_ReadParamInt(2) != 0;
    // One test covers the three reads above, so nothing is attached when a parameter was bad.
    if (Scr_PendingError())
        return;
    if (G_RemoveAttachedModel(model, self, tag))
    {
        Scr_Error("model '%s' already attached to tag '%s'", model, TagText(tag));
        return;
    }
    if (!G_AttachModel(self, model, tag, ignoreCollision))
        Scr_Error("failed to attach model '%s' to tag '%s'", model, TagText(tag));
}

void ScrCmd_detach(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    if (!self)
        return;
    const char *model = Scr_ReadParamString(0);
    const ScrStringId tag = ReadTag(1);
    if (Scr_PendingError())
        return;
    if (G_RemoveAttachedModel(model, self, tag))
        return;
    // The failed detach lists what is attached before raising the error, to let a script writer
    // compare names.
    Com_PrintChannel(CON_CHANNEL_PARSERSCRIPT, "Current attachments:\n");
    for (int slot = 0; slot < ENTITY_ATTACH_COUNT; ++slot)
    {
        // Slots without a tag are left out, so the print below never looks up the text of string
        // 0. Empty slots are skipped and don't end the loop.
        if (!self->attachModels[slot] || !self->attachTags[slot])
            continue;
        char name[MAX_QPATH];
        ModelName(self->attachModels[slot], name, sizeof(name));
        Com_PrintChannel(CON_CHANNEL_PARSERSCRIPT, "model: '%s', tag: '%s'\n", name,
                         Scr_StringText(self->attachTags[slot]));
    }
    Scr_Error("failed to detach model '%s' from tag '%s'", model, TagText(tag));
}

void ScrCmd_detachall(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    if (self)
        G_DetachAllModels(self);
}

void ScrCmd_getattachsize(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    if (self)
        Scr_PushResultInt(AttachCount(self));
}

void ScrCmd_getattachmodelname(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    // A missing entity and a bad index both end up as -1, so a single test guards the array read.
    const int slot = self ? AttachSlot(self) : -1;
    if (slot < 0)
        return;
    char name[MAX_QPATH];
    ModelName(self->attachModels[slot], name, sizeof(name));
    Scr_PushResultString(name);
}

void ScrCmd_getattachtagname(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    const int slot = self ? AttachSlot(self) : -1;
    if (slot >= 0)
        Scr_PushResultString(TagText(self->attachTags[slot]));
}

void ScrCmd_getattachignorecollision(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    const int slot = self ? AttachSlot(self) : -1;
    // Each slot owns one bit of the mask: with mask 5 (binary 101), slots 0 and 2 give 1 and slot
    // 1 gives 0.
    if (slot >= 0)
        Scr_PushResultInt((self->attachIgnoreCollisionMask >> slot) & 1u);
}

// ---------------------------------------------------------------------------
// Hidden parts

void ScrCmd_hidepart(uint32_t entref)
{
    SetPartHidden(entref, true);
}

void ScrCmd_showpart(uint32_t entref)
{
    SetPartHidden(entref, false);
}

void ScrCmd_showallparts(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    if (!self)
        return;
    DObj *obj = Com_LookupServerDObj(G_EntityNumber(self));
    if (!obj)
    {
        Scr_Error("entity has no model");
        return;
    }
    // A set bit hides a part, so zeroing all words shows everything. The instance was looked up
    // first, so a call that fails leaves the bits as they were.
    std::memset(self->state.partBits, 0, sizeof(self->state.partBits));
    CopyPartBits(self, obj);
}

// ---------------------------------------------------------------------------
// Links

void ScrCmd_linkto(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    if (!self)
        return;
    if (Scr_ParamValueType(0) != SCR_OBJECT || Scr_ParamObjectType(0) != SCR_ENTITY)
    {
        Scr_ParamError(0, "not an entity");
        return;
    }
    const uint32_t parentRef = Scr_ReadParamEntityRef(0);
    // A reference holds its class in the high 16 bits and its number in the low 16. Script
    // entities of another class, such as hud elements, pass the type test above, and their number
    // must not index g_entities.
    if ((parentRef >> 16) != SCR_CLASS_ENTITY)
    {
        Scr_ParamError(0, "not an entity");
        return;
    }
    gentity *parent = &g_entities[parentRef & 0xFFFF];
    if (!(self->flags & FL_SUPPORTS_LINKTO))
    {
        Scr_ErrorNoParamf("entity (classname: '%s') does not currently support linkTo",
                          self->classname ? Scr_StringText(self->classname) : "");
        return;
    }
    const ScrStringId tag = ReadTag(1);
    float originOffset[3];
    float anglesOffset[3];
    const bool offsets = Scr_ParamCount() >= 3;
    // Both vectors are read before the unlink below, so a bad offset leaves the existing link in
    // place.
    if (offsets && (!GScr_ReadFiniteVector(2, originOffset) || !GScr_ReadFiniteVector(3, anglesOffset)))
        return;
    if (Scr_PendingError())
        return;
    // The old link goes first, also when the new one is refused: a script
    // that asked for another parent never has its entity follow the old one.
    G_UnlinkFromTag(self);
    if (!G_LinkToTag(self, parent, tag))
    {
        RaiseLinkFailure(parent, tag);
        return;
    }
    // Offsets can be set only once the link exists. Given ones are applied as they are; otherwise
    // G_StoreTagOffset supplies them.
    if (offsets)
        G_SetTagOffset(self, originOffset, anglesOffset);
    else
        G_StoreTagOffset(self);
}

void ScrCmd_unlink(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    if (self)
        G_UnlinkFromTag(self);
}

void ScrCmd_enablelinkto(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    if (!self)
        return;
    if (self->flags & FL_SUPPORTS_LINKTO)
    {
        Scr_Error("entity already has linkTo enabled");
        return;
    }
    // Only general entities that aren't physics items can opt in; the flag set below is the one
    // ScrCmd_linkto demands.
    if (self->state.eType != ET_GENERAL || self->physicsItem)
    {
        Scr_Error("entity (classname: '%s') does not currently support enableLinkTo",
                  self->classname ? Scr_StringText(self->classname) : "");
        return;
    }
    self->flags |= FL_SUPPORTS_LINKTO;
}

// ---------------------------------------------------------------------------
// Positions, use and clan data

void ScrCmd_getorigin(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    if (self)
        Scr_PushResultVector(self->currentOrigin);
}

void ScrCmd_geteye(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    if (!self)
        return;
    // A fixed height, not the player's view height.
    const float eye[3] = {self->currentOrigin[0], self->currentOrigin[1], self->currentOrigin[2] + 40.0f};
    Scr_PushResultVector(eye);
}

void ScrCmd_useby(uint32_t entref)
{
    gentity *self = GScr_GetEntity(entref);
    if (!self)
        return;
    const uint32_t userRef = Scr_ReadParamEntityRef(0);
    if (Scr_PendingError())
        return;
    if ((userRef >> 16) != SCR_CLASS_ENTITY)
    {
        Scr_ParamError(0, "not an entity");
        return;
    }
    gentity *user = &g_entities[userRef & 0xFFFF];
    // The pointers stay valid when a slot of g_entities is freed and reused, so the reuse counts
    // are saved before the notify to tell the old occupant from a new one.
    const int selfStamp = self->reuseCount;
    const int userStamp = user->reuseCount;
    // The call's own parameter is dropped first, so the notify carries exactly one argument, the
    // user, matching the count of 1 passed below.
    Scr_DropParams();
    Scr_PushEntity(user);
    Scr_NotifyEntityByNumber(G_EntityNumber(self), SCR_CLASS_ENTITY, G_ConstScriptString(G_CONST_TRIGGER), 1);
    // A waiter of the notify may have freed either of them.
    if (!G_SameEntity(self, selfStamp) || !G_SameEntity(user, userStamp))
        return;
    // The handler is read after the notify, so a change made by a script in the meantime takes
    // effect.
    const EntityUseFunc use = entityHandlers[self->handler].use;
    if (use)
        use(self, user, user);
}

// This game has no clans.
void ScrCmd_getclanid(uint32_t entref)
{
    if (GScr_GetEntity(entref))
        Scr_PushResultString("0");
}

void ScrCmd_getclanname(uint32_t entref)
{
    if (GScr_GetEntity(entref))
        Scr_PushResultString("");
}
