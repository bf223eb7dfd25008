// Model instances: creation with model melding, destruction, release and
// rebuild around zone changes, bone lookup, masks, base poses, bone
// controllers, levels of detail and the debug dump.
#include "animation/dobj.h"

#include "database/db_registry.h"
#include "renderer/scene/r_model_surface.h"
#include "script/scr_memorytree.h"
#include "universal/com_error.h"
#include "universal/com_held_strings.h"
#include "universal/com_print.h"
#include "universal/com_string.h"
#include "universal/dvar.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <type_traits>

// Joins one or more models into a single instance with one bone numbering, and answers questions
// about its bones, poses, detail levels and collision data. DObj_Create resets the record, then
// DObj_MeldModels gives it a models block and an interned duplicate table; later bone queries walk
// these two to turn an instance bone into a model and a local bone. Parents and duplicate targets
// have lower numbers than the bones that hang from them, so chains can be resolved in a single
// pass. Around a zone change the record is overwritten with a saved form, which only
// DObj_RebuildAfterZoneChange and DObj_DiscardReleased can read.
static_assert(std::is_trivially_copyable_v<DObj>, "released records are written over the live form");

// ---------------------------------------------------------------------------
// The models block: numModels pointers, then numModels parent bytes. Its
// bytes are read and written with memcpy: memory-tree blocks are only 4-byte
// aligned.

static int DObj_ModelsBlockSize(int numModels)
{
    // One pointer and one parent byte per model: with 8-byte pointers, 3 models take 27 bytes.
    // Allocation and release must both pass the same model count, because the size is not stored
    // with the block.
    return numModels * static_cast<int>(sizeof(XModel *) + 1);
}

// The index is not checked, so it must lie in 0..numModels-1 and the models block must be present.
XModel *DObj_GetModel(const DObj *obj, int index)
{
    XModel *model;
    memcpy(&model, obj->models + index * sizeof(XModel *), sizeof(model));
    return model;
}

int DObj_GetModelParent(const DObj *obj, int index)
{
    // The parent bytes start right after the last pointer, so their position depends on numModels.
    // The result is an instance bone number, or DOBJ_NO_PARENT.
    return obj->models[obj->numModels * sizeof(XModel *) + index];
}

static void DObj_ReleaseModelsBlock(uint8_t *block, int numModels)
{
    MT_ReleaseIndex(DObj_ModelsBlockSize(numModels), MT_NodeIndex(block));
}

// ---------------------------------------------------------------------------
// The duplicate table

bool DObj_HasDuplicates(const DObj *obj)
{
    // Two ids mean that there are no duplicates: 0 in a reset record, and the shared empty table
    // in an instance built without any. Neither carries a reference to give back.
    return obj->duplicatePartsId && obj->duplicatePartsId != DObj_EmptyPartMaskString();
}

static const uint8_t *DObj_DuplicateTable(const DObj *obj)
{
    return reinterpret_cast<const uint8_t *>(Scr_StringText(obj->duplicatePartsId));
}

static bool DObj_IsDuplicate(const DObj *obj, int bone)
{
    if (!DObj_HasDuplicates(obj))
        return false;
    // The table begins with the mask of duplicated bones, which answers most lookups without a
    // walk through the pairs. It is copied out because string text need not be aligned for a
    // PartMask.
    PartMask mask;
    memcpy(&mask, DObj_DuplicateTable(obj), sizeof(mask));
    return PartMask_Has(mask, bone);
}

// The bone a duplicated bone copies, or -1.
static int DObj_DuplicateTarget(const DObj *obj, int bone)
{
    if (!DObj_IsDuplicate(obj, bone))
        return -1;
    // Pairs hold bone numbers plus one, so bone 0 is stored as 1 and a zero byte can end the list.
    // The pair 13, 5 says that bone 12 copies bone 4.
    for (const uint8_t *pair = DObj_DuplicateTable(obj) + sizeof(PartMask); pair[0]; pair += 2)
    {
        if (pair[0] == bone + 1)
            return pair[1] - 1;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Creation and destruction

void DObj_ClearSkeleton(DObj *obj)
{
    obj->skel = DObjSkeleton{};
}

// Bone b of the instance: its model and the model's first bone.
static int DObj_ModelOfBone(const DObj *obj, int bone, int *first)
{
    // Walks the models while adding up their bone counts. With models of 5 and 3 bones, bone 6
    // fails the first test (6 < 5), passes the second (6 < 8), and gives model 1 with a first bone
    // of 5. Past the last bone the result is -1, which callers here prevent by checking the bone
    // range first.
    int start = 0;
    for (int i = 0; i < obj->numModels; ++i)
    {
        const int count = DObj_GetModel(obj, i)->numBones;
        if (bone < start + count)
        {
            *first = start;
            return i;
        }
        start += count;
    }
    *first = start;
    return -1;
}

static const char *DObj_ModelBoneName(const XModel *model, int b)
{
    const char *text = model->boneNames[b] ? Scr_StringText(model->boneNames[b]) : nullptr;
    return text ? text : "";
}

// Works on the creation arguments and not on a record, because DObj_MeldModels calls it when the
// bone count is too high and the record has no models yet.
void DObj_DumpModelBones(const DObjModel *models, int numModels)
{
    int bone = 0;
    for (int i = 0; i < numModels; ++i)
    {
        Com_PrintChannel(CON_CHANNEL_ANIM, "Model '%s':\n", models[i].model->name);
        for (int b = 0; b < models[i].model->numBones; ++b, ++bone)
            Com_PrintChannel(CON_CHANNEL_ANIM, "Bone %d: '%s'\n", bone, DObj_ModelBoneName(models[i].model, b));
    }
}

// Searches models from..0 (nearest first), bones in order; the instance bone
// number or -1.
static int DObj_SearchEarlierModels(const DObjModel *models, const int *firsts, int from, ScrStringId name)
{
    // Going backwards lets the latest earlier model win when several have a bone of this name. The
    // ids are compared, not the texts.
    for (int m = from; m >= 0; --m)
    {
        const XModel *model = models[m].model;
        for (int b = 0; b < model->numBones; ++b)
        {
            if (model->boneNames[b] == name)
                return firsts[m] + b;
        }
    }
    return -1;
}

// Decides for each model after the first whether it hangs from a named bone or melds with the
// models before it, then stores the result in the record. It sets bits in ignoreCollision without
// clearing old ones and overwrites the models pointer and the duplicate id without releasing them,
// so the caller must have reset or released these.
void DObj_MeldModels(DObj *obj, const DObjModel *models, int numModels)
{
    // The local arrays below have DOBJ_MAX_MODELS entries and models[0] is read next, so the count
    // has to be checked before anything else.
    if (numModels < 1 || numModels > DOBJ_MAX_MODELS)
        Com_Error(ERR_DROP, "\x15" "dobj has %d models (1 to %d allowed)", numModels, DOBJ_MAX_MODELS);
    const char *firstName = models[0].model->name;
    int firsts[DOBJ_MAX_MODELS];
    uint8_t parents[DOBJ_MAX_MODELS];
    // Starts zeroed, so whatever the number of pairs, the byte after the last one is already the
    // terminator.
    uint8_t table[DOBJ_DUPLICATE_TABLE_BASE + 2 * DOBJ_MAX_BONES] = {};
    PartMask duplicates = {};
    int pairs = 0;
    int total = 0;
    for (int i = 0; i < numModels; ++i)
    {
        const XModel *model = models[i].model;
        firsts[i] = total;
        total += model->numBones;
        // Checked before any bone of this model is entered in the table: numbers up to 127 fit
        // both the mask and, plus one, a byte. Nothing has been allocated at this point, so an
        // error here leaves no block behind.
        if (total > DOBJ_MAX_BONES)
        {
            DObj_DumpModelBones(models, numModels);
            Com_Error(ERR_DROP, "\x15" "dobj for xmodel '%s' has more than %d bones (see console for details)",
                      firstName, DOBJ_MAX_BONES);
        }
        parents[i] = DOBJ_NO_PARENT;
        if (models[i].ignoreCollision)
            obj->ignoreCollision |= 1u << i;
        if (i == 0)
            continue;
        // An id of 0 and the id of an empty text both select melding; any other name selects
        // attachment.
        const char *attach = models[i].boneName ? Scr_StringText(models[i].boneName) : nullptr;
        if (attach && attach[0])
        {
            // Only models before this one are searched, so the parent bone always has a lower
            // number than the bones of the attached model. When the name is not found, the model
            // stays in the instance without a parent.
            const int target = DObj_SearchEarlierModels(models, firsts, i - 1, models[i].boneName);
            if (target >= 0)
                parents[i] = static_cast<uint8_t>(target);
            else
                Com_PrintChannel(CON_CHANNEL_ANIM,
                                 "WARNING: Part '%s' not found in model '%s' or any of its descendants\n", attach,
                                 firstName);
            // An attached model takes no part in melding: its bones stay separate even if earlier
            // models have bones of the same names.
            continue;
        }
        bool rootFound = false;
        for (int b = 0; b < model->numBones; ++b)
        {
            // Each bone that shares its name with an earlier bone becomes a duplicate of it. The
            // target may itself be a duplicate, in which case chain walks simply take one more
            // step.
            const int target = DObj_SearchEarlierModels(models, firsts, i - 1, model->boneNames[b]);
            if (target < 0)
                continue;
            // Tested before the write: 119 pairs make a table of 17 + 238 = 255 bytes, the largest
            // size that duplicatePartsSize can hold.
            if (pairs == DOBJ_MAX_DUPLICATE_PAIRS)
                Com_Error(ERR_DROP, "\x15" "dobj for xmodel '%s' has more than %d duplicated parts", firstName,
                          DOBJ_MAX_DUPLICATE_PAIRS);
            // If model 0 has 10 bones and bone 2 of model 1 matches bone 4, the bytes written are
            // 10 + 2 + 1 = 13 and 4 + 1 = 5.
            table[sizeof(PartMask) + 2 * pairs] = static_cast<uint8_t>(firsts[i] + b + 1);
            table[sizeof(PartMask) + 2 * pairs + 1] = static_cast<uint8_t>(target + 1);
            ++pairs;
            PartMask_Set(duplicates, firsts[i] + b);
            if (b == 0)
                rootFound = true;
        }
        // Only a warning: without a matching root the model has nothing to follow there, but the
        // pairs found for its other bones are kept.
        if (!rootFound)
            Com_PrintChannel(CON_CHANNEL_ANIM,
                             "WARNING: Attempting to meld model, but root part '%s' of model '%s' not found in "
                             "model '%s' or any of its descendants\n",
                             model->numBones ? DObj_ModelBoneName(model, 0) : "", model->name, firstName);
    }
    obj->numModels = static_cast<uint8_t>(numModels);
    obj->numBones = static_cast<uint8_t>(total);
    // Allocated only after all limits have been checked.
    const uint16_t index = MT_AllocIndex(DObj_ModelsBlockSize(numModels));
    obj->models = static_cast<uint8_t *>(MT_NodePointer(index));
    for (int i = 0; i < numModels; ++i)
        memcpy(obj->models + i * sizeof(XModel *), &models[i].model, sizeof(XModel *));
    memcpy(obj->models + numModels * sizeof(XModel *), parents, static_cast<size_t>(numModels));
    if (pairs > 0)
    {
        // The mask was collected apart from the table and goes into its first bytes now. The
        // explicit size is needed because the table holds zero bytes inside the mask; with 2 pairs
        // it is 17 + 4 = 21 bytes, terminator included.
        memcpy(table, &duplicates, sizeof(duplicates));
        const int size = DOBJ_DUPLICATE_TABLE_BASE + 2 * pairs;
        obj->duplicatePartsSize = static_cast<uint8_t>(size);
        obj->duplicatePartsId = Scr_InternString(reinterpret_cast<const char *>(table), 0, size);
    }
    else
    {
        // The shared empty table is stored without taking a reference, which is why
        // DObj_ReleaseDuplicateTable skips it.
        obj->duplicatePartsSize = DOBJ_DUPLICATE_TABLE_BASE;
        obj->duplicatePartsId = DObj_EmptyPartMaskString();
    }
}

// Adds the radii instead of taking the largest: models of radius 30 and 12 give 42.
void DObj_SumModelRadii(DObj *obj)
{
    obj->radius = 0.0f;
    for (int i = 0; i < obj->numModels; ++i)
        obj->radius += DObj_GetModel(obj, i)->radius;
}

// Overwrites the record without freeing what it held, so a live instance must go through
// DObj_Destroy first. The fields are cleared before melding because DObj_MeldModels adds to
// ignoreCollision, and because an error raised there must leave a record with no models and no
// block.
void DObj_Create(DObj *obj, const DObjModel *models, int numModels, XAnimInstance *tree, int entnum)
{
    DObj_ClearSkeleton(obj);
    obj->duplicatePartsSize = 0;
    obj->duplicatePartsId = 0;
    obj->ignoreCollision = 0;
    obj->locked = 0;
    obj->hiddenPartBits = PartMask{};
    obj->models = nullptr;
    obj->tree = nullptr;
    obj->numModels = 0;
    obj->numBones = 0;
    obj->entnum = static_cast<uint16_t>(entnum);
    DObj_MeldModels(obj, models, numModels);
    DObj_SumModelRadii(obj);
    // The tree is set only once the models are in place, since its bone maps are rebuilt from the
    // finished record.
    obj->tree = tree;
    if (tree)
        XAnim_RebuildTreeBoneMaps(obj);
}

// Drops the record's hold on its duplicate table.
static void DObj_ReleaseDuplicateTable(DObj *obj)
{
    // Must test the id before it is cleared below; only a table with real pairs was interned for
    // this record.
    if (DObj_HasDuplicates(obj))
        Scr_ReleaseString(obj->duplicatePartsId);
    obj->duplicatePartsId = 0;
    obj->duplicatePartsSize = 0;
}

// Gives back the models block and the table reference but leaves the tree itself alone. A second
// call does nothing, as both fields are cleared. The model and bone counts keep their old values,
// so the record must not be queried until it is created again.
void DObj_Destroy(DObj *obj)
{
    if (obj->models)
        DObj_ReleaseModelsBlock(obj->models, obj->numModels);
    obj->models = nullptr;
    obj->tree = nullptr;
    DObj_ReleaseDuplicateTable(obj);
}

// Turns a record back into creation arguments. Both arrays and pointers are the caller's, and
// outModels needs room for numModels entries.
void DObj_SaveModelList(const DObj *obj, DObjModel *outModels, int *outNumModels, XAnimInstance **outTree,
                        int *outEntnum)
{
    for (int i = 0; i < obj->numModels; ++i)
    {
        outModels[i].model = DObj_GetModel(obj, i);
        const int parent = DObj_GetModelParent(obj, i);
        outModels[i].boneName = 0;
        if (parent != DOBJ_NO_PARENT)
        {
            int first;
            // The parent is kept as a bone name, not a number, since numbers shift when an earlier
            // model comes back with a different bone count. A melded model has no parent and gets
            // name 0, which makes it meld again.
            const int m = DObj_ModelOfBone(obj, parent, &first);
            outModels[i].boneName = DObj_GetModel(obj, m)->boneNames[parent - first];
        }
        outModels[i].ignoreCollision = (obj->ignoreCollision >> i) & 1;
    }
    *outNumModels = obj->numModels;
    *outTree = obj->tree;
    *outEntnum = obj->entnum;
}

// What a released record holds in place of its live form.
struct DObjSavedForm
{
    ScrStringId attachNames[DOBJ_MAX_MODELS];
    uint8_t *models;
    uint32_t ignoreCollision;
    uint16_t numModels;
    uint16_t entnum;
    XAnimInstance *tree;
    PartMask hiddenPartBits;
};
static_assert(sizeof(DObjSavedForm) <= sizeof(DObj), "the saved form lies in the record");

// Swaps the live record for its saved form, to be called while the old models can still be read,
// because the attach names come from them. The models block stays allocated and changes owner: the
// saved form now holds it. The skeleton state and the duplicate table are dropped, as the rebuild
// makes them anew.
void DObj_ReleaseForZoneChange(DObj *obj)
{
    DObjModel models[DOBJ_MAX_MODELS];
    int numModels, entnum;
    XAnimInstance *tree;
    DObj_SaveModelList(obj, models, &numModels, &tree, &entnum);
    DObjSavedForm saved = {};
    for (int i = 0; i < numModels; ++i)
    {
        // The names are held while zones change: an unload may otherwise free
        // them and hand their ids to other texts before the rebuild.
        saved.attachNames[i] = models[i].boneName;
        if (saved.attachNames[i])
            Scr_AddStringRef(saved.attachNames[i]);
    }
    saved.models = obj->models;
    saved.ignoreCollision = obj->ignoreCollision;
    saved.numModels = static_cast<uint16_t>(numModels);
    saved.entnum = static_cast<uint16_t>(entnum);
    saved.tree = tree;
    saved.hiddenPartBits = obj->hiddenPartBits;
    // Without this, DObj_Destroy would free the block that the saved form points to.
    obj->models = nullptr; // kept in the saved form
    DObj_Destroy(obj);
    memset(static_cast<void *>(obj), 0, sizeof(*obj));
    memcpy(static_cast<void *>(obj), &saved, sizeof(saved));
}

static void DObj_ReleaseAttachNames(DObjSavedForm *saved)
{
    for (int i = 0; i < saved->numModels; ++i)
        Scr_ReleaseString(saved->attachNames[i]);
}

// Expects a record in its saved form. The form is copied to the stack first, because the record is
// cleared and written again during the rebuild.
void DObj_RebuildAfterZoneChange(DObj *obj)
{
    DObjSavedForm saved;
    memcpy(&saved, static_cast<const void *>(obj), sizeof(saved));
    // The build compares the names, so they are held until it ends. A build
    // that fails (the models now hold too many bones) leaves an empty record
    // that is no longer in its saved form: the names go back then too.
    HeldStringsScope<DObjSavedForm> held(DObj_ReleaseAttachNames, &saved);
    DObjModel models[DOBJ_MAX_MODELS] = {};
    for (int i = 0; i < saved.numModels; ++i)
    {
        // The pointers must be taken out before the block is released below; DObj_Create then
        // allocates a block of its own.
        memcpy(&models[i].model, saved.models + i * sizeof(XModel *), sizeof(XModel *));
        models[i].boneName = saved.attachNames[i];
        models[i].ignoreCollision = (saved.ignoreCollision >> i) & 1;
    }
    DObj_ReleaseModelsBlock(saved.models, saved.numModels);
    memset(static_cast<void *>(obj), 0, sizeof(*obj));
    DObj_Create(obj, models, saved.numModels, saved.tree, saved.entnum);
    // Restored last, because DObj_Create clears the hidden parts.
    obj->hiddenPartBits = saved.hiddenPartBits;
}

// Takes the place of the rebuild, never an addition to it: both give back the same block and
// names. A live record must not be passed, since its bytes would be read as a saved form.
void DObj_DiscardReleased(DObj *obj)
{
    DObjSavedForm saved;
    memcpy(&saved, static_cast<const void *>(obj), sizeof(saved));
    DObj_ReleaseModelsBlock(saved.models, saved.numModels);
    DObj_ReleaseAttachNames(&saved);
    memset(static_cast<void *>(obj), 0, sizeof(*obj));
}

// ---------------------------------------------------------------------------
// Bones

const char *DObj_BoneNameOfIndex(const DObj *obj, int bone)
{
    // Bones outside the instance give null, as does a bone without a name, so callers must handle
    // both.
    if (bone < 0 || bone >= obj->numBones)
        return nullptr;
    int first;
    const int m = DObj_ModelOfBone(obj, bone, &first);
    const ScrStringId id = DObj_GetModel(obj, m)->boneNames[bone - first];
    return id ? Scr_StringText(id) : nullptr;
}

static ScrStringId DObj_BoneNameId(const DObj *obj, int bone, int *model)
{
    int first;
    *model = DObj_ModelOfBone(obj, bone, &first);
    // Does no range check; callers compare the bone with numBones first.
    return DObj_GetModel(obj, *model)->boneNames[bone - first];
}

// The cache byte belongs to the caller and holds an instance bone number. On a miss the search
// runs in bone order, so the lowest-numbered match is stored.
bool DObj_FindBoneCached(const DObj *obj, ScrStringId name, uint8_t *cache)
{
    // A remembered miss is answered without looking at the models, so after a change of models the
    // caller must reset the byte for a new search to happen.
    if (*cache == DOBJ_BONE_MISSING)
        return false;
    int model;
    // A cached number is only a hint: the name at that bone is compared again, so a stale or
    // zero-filled byte costs a search and does not give a wrong bone.
    if (*cache < obj->numBones && DObj_BoneNameId(obj, *cache, &model) == name)
        return true;
    int first = 0;
    for (int i = 0; i < obj->numModels; ++i)
    {
        const XModel *m = DObj_GetModel(obj, i);
        for (int b = 0; b < m->numBones; ++b)
        {
            if (m->boneNames[b] == name)
            {
                *cache = static_cast<uint8_t>(first + b);
                return true;
            }
        }
        first += m->numBones;
    }
    *cache = DOBJ_BONE_MISSING;
    return false;
}

bool DObj_FindBoneInModelCached(const DObj *obj, const char *modelName, ScrStringId name, uint8_t *cache)
{
    if (*cache == DOBJ_BONE_MISSING)
        return false;
    int model;
    // The same bone name can occur in several models, so a cached bone counts only if its model
    // has the requested name too.
    if (*cache < obj->numBones && DObj_BoneNameId(obj, *cache, &model) == name &&
        I_CompareNoCase(DObj_GetModel(obj, model)->name, modelName) == 0)
        return true;
    int first = 0;
    for (int i = 0; i < obj->numModels; ++i)
    {
        const XModel *m = DObj_GetModel(obj, i);
        // The search does not stop at the first model of this name: if that one lacks the bone, a
        // later model of the same name may still have it.
        if (I_CompareNoCase(m->name, modelName) == 0)
        {
            for (int b = 0; b < m->numBones; ++b)
            {
                if (m->boneNames[b] == name)
                {
                    *cache = static_cast<uint8_t>(first + b);
                    return true;
                }
            }
        }
        // Added for skipped models as well, because the result is numbered over the whole
        // instance.
        first += m->numBones;
    }
    *cache = DOBJ_BONE_MISSING;
    return false;
}

// The next bone up a chain: the duplicate target, the parent within the
// model, or the model's attach bone; -1 at the top.
static int DObj_ChainParent(const DObj *obj, int bone)
{
    // Tested first, so a duplicated bone leaves its own model's hierarchy and continues in that of
    // the bone it copies.
    const int target = DObj_DuplicateTarget(obj, bone);
    if (target >= 0)
        return target;
    int first;
    const int m = DObj_ModelOfBone(obj, bone, &first);
    const XModel *model = DObj_GetModel(obj, m);
    const int local = bone - first;
    // parentList has no entries for root bones and stores distances back, not bone numbers. In a
    // model starting at bone 10 with one root, bone 12 is local 2 and reads entry 1; a distance of
    // 1 gives parent 11.
    if (local >= model->numRootBones)
        return bone - model->parentList[local - model->numRootBones];
    const int parent = DObj_GetModelParent(obj, m);
    return parent == DOBJ_NO_PARENT ? -1 : parent;
}

void DObj_GetBoneChainMask(const DObj *obj, int bone, PartMask *outMask)
{
    *outMask = PartMask{};
    if (bone < 0 || bone >= obj->numBones)
        return;
    // Bone 0 is always included, even if the chain ends at the root of another model. An invalid
    // bone leaves the mask empty.
    PartMask_Set(*outMask, 0);
    // Every step goes to a lower bone number, so the walk ends.
    for (int a = bone; a >= 0; a = DObj_ChainParent(obj, a))
        PartMask_Set(*outMask, a);
}

// Adds the ancestors of every bone already in the mask, in place.
void DObj_CompleteAncestorMask(const DObj *obj, PartMask *mask)
{
    PartMask_Set(*mask, 0);
    // Going downwards makes one pass enough: if bone 9 hangs from 4 and 4 from 0, visiting 9 sets
    // 4, which is visited later and sets 0.
    for (int b = obj->numBones - 1; b >= 0; --b)
    {
        if (!PartMask_Has(*mask, b))
            continue;
        const int parent = DObj_ChainParent(obj, b);
        if (parent >= 0)
            PartMask_Set(*mask, parent);
    }
}

void DObj_GetBoneBaseMatrix(const DObj *obj, int bone, BoneMatrix *outMatrix)
{
    // An invalid bone leaves outMatrix unwritten.
    if (bone < 0 || bone >= obj->numBones)
        return;
    const XModel *model0 = DObj_GetModel(obj, 0);
    // Bones of model 0 have the same numbers in the instance as in the model, so the stored base
    // matrix can be used directly.
    if (bone < model0->numBones)
    {
        *outMatrix = model0->baseMat[bone];
        return;
    }
    // The base pose of the chain, ancestors first (they have lower numbers).
    PartMask chain;
    DObj_GetBoneChainMask(obj, bone, &chain);
    // Only the entries in the chain mask are filled. That is enough, since every parent or target
    // read below is itself in the chain and has a lower number.
    BoneMatrix mat[DOBJ_MAX_BONES];
    for (int b = 0; b <= bone; ++b)
    {
        if (!PartMask_Has(chain, b))
            continue;
        const int target = DObj_DuplicateTarget(obj, b);
        if (target >= 0)
        {
            // A duplicate takes the finished matrix of its target; its own stored offset is not
            // used.
            mat[b] = mat[target];
            continue;
        }
        int first;
        const int m = DObj_ModelOfBone(obj, b, &first);
        const XModel *model = DObj_GetModel(obj, m);
        const int local = b - first;
        if (local >= model->numRootBones)
        {
            // Rotations and translations are stored for non-root bones only. Rotation components
            // are scaled integers: 32767 becomes 1.0.
            const int i = local - model->numRootBones;
            const float q[4] = {model->quats[i * 4] / 32767.0f, model->quats[i * 4 + 1] / 32767.0f,
                                model->quats[i * 4 + 2] / 32767.0f, model->quats[i * 4 + 3] / 32767.0f};
            BoneMatrix_CombineWithParent(&mat[b - model->parentList[i]], q, &model->trans[i * 3], &mat[b]);
            continue;
        }
        const int parent = DObj_GetModelParent(obj, m);
        if (parent == DOBJ_NO_PARENT)
        {
            BoneMatrix_SetRootIdentity(&mat[b]);
            continue;
        }
        const float identity[4] = {0, 0, 0, 1};
        const float zero[3] = {0, 0, 0};
        // The root of an attached model sits exactly on its attach bone, hence the identity
        // rotation and zero offset.
        BoneMatrix_CombineWithParent(&mat[parent], identity, zero, &mat[b]);
    }
    *outMatrix = mat[bone];
}

// ---------------------------------------------------------------------------
// Bone controllers

void Quat_FromAngles(const float *angles, float *outQuat)
{
    constexpr float halfDegree = 0.008726646f; // pi / 360
    const float p = angles[0] * halfDegree, y = angles[1] * halfDegree, r = angles[2] * halfDegree;
    const float sp = std::sin(p), cp = std::cos(p);
    const float sy = std::sin(y), cy = std::cos(y);
    const float sr = std::sin(r), cr = std::cos(r);
    outQuat[0] = sr * cy * cp - cr * sp * sy;
    outQuat[1] = sr * sy * cp + cr * sp * cy;
    outQuat[2] = cr * sy * cp - sr * sp * cy;
    outQuat[3] = cy * cp * cr + sr * sp * sy;
}

// Replaces the whole local pose of the bone: null angles mean no rotation and a null translation
// means no offset, not that the old value is kept.
static void DObj_WriteControllerMatrix(BoneMatrix *m, const float *angles, const float *translation)
{
    if (angles)
        Quat_FromAngles(angles, m->quat);
    else
    {
        m->quat[0] = m->quat[1] = m->quat[2] = 0.0f;
        m->quat[3] = 1.0f;
    }
    for (int i = 0; i < 3; ++i)
        m->trans[i] = translation ? translation[i] : 0.0f;
    m->transWeight = 0.0f;
}

// Writes the matrix without reading or setting any part bits, and resets the bone's translation to
// zero. Does nothing while the instance has no matrices.
void DObj_SetBoneAngles(int bone, DObj *obj, const float *angles)
{
    if (bone < 0 || bone >= obj->numBones || !obj->skel.mat)
        return;
    DObj_WriteControllerMatrix(&obj->skel.mat[bone], angles, nullptr);
}

void DObj_OverrideBoneRotation(int bone, DObj *obj, const PartMask *neededMask, const float *angles)
{
    if (bone < 0 || bone >= obj->numBones)
        return;
    // The first writer wins: a bone whose local pose is already set, or that is not needed, is
    // left as it is.
    if (!PartMask_Has(*neededMask, bone) || PartMask_Has(obj->skel.localPartBits, bone))
        return;
    // The bits are set even when there are no matrices to write to.
    PartMask_Set(obj->skel.controlPartBits, bone);
    PartMask_Set(obj->skel.localPartBits, bone);
    if (obj->skel.mat)
        DObj_WriteControllerMatrix(&obj->skel.mat[bone], angles, nullptr);
}

// Follows the same first-writer rule as DObj_OverrideBoneRotation but also takes a translation,
// and leaves controlPartBits unchanged.
void DObj_SetControlBoneAngles(const float *angles, int bone, DObj *obj, const PartMask *neededMask,
                               const float *translation)
{
    if (bone < 0 || bone >= obj->numBones)
        return;
    if (!PartMask_Has(*neededMask, bone) || PartMask_Has(obj->skel.localPartBits, bone))
        return;
    PartMask_Set(obj->skel.localPartBits, bone);
    if (obj->skel.mat)
        DObj_WriteControllerMatrix(&obj->skel.mat[bone], angles, translation);
}

// Unconditional like DObj_SetBoneAngles, but with a translation; a later call replaces an earlier
// one.
void DObj_SetBoneMatrixFromAngles(int bone, DObj *obj, const float *translation, const float *angles)
{
    if (bone < 0 || bone >= obj->numBones || !obj->skel.mat)
        return;
    DObj_WriteControllerMatrix(&obj->skel.mat[bone], angles, translation);
}

// ---------------------------------------------------------------------------
// Levels of detail and queries

void DObj_ChooseModelLods(const float *origin, const DObj *obj, float scale, int8_t *outLods)
{
    // A larger scale brings the instance nearer: at distance 400, a scale of 2 gives 200. With a
    // ramp scale of 1, no bias and level distances of 150 and 300, level 1 is chosen.
    const float d = R_DistanceFromViewOrigin(origin) * (1.0f / scale);
    for (int i = 0; i < obj->numModels; ++i)
    {
        const XModel *model = DObj_GetModel(obj, i);
        // A ramp type out of range falls back to ramp 0 so that the table is not read past its
        // end.
        const LodRamp &ramp = g_lodRamps[model->lodRampType < R_LOD_RAMP_COUNT ? model->lodRampType : 0];
        const float ramped = d * ramp.scale + ramp.bias;
        outLods[i] = -1;
        for (int j = 0; j < model->numLods; ++j)
        {
            // The first level whose distance lies beyond the ramped value is taken, so the order
            // of lodInfo matters. A value equal to the last distance is already too far and leaves
            // -1.
            if (ramped < model->lodInfo[j].dist)
            {
                outLods[i] = static_cast<int8_t>(j);
                break;
            }
        }
    }
}

// Takes the levels chosen by DObj_ChooseModelLods, one per model, and returns the surface total
// with the bones those surfaces use.
int DObj_CountLodSurfaces(const DObj *obj, const int8_t *lods, PartMask *outMask)
{
    *outMask = PartMask{};
    int count = 0;
    int first = 0;
    for (int i = 0; i < obj->numModels; ++i)
    {
        const XModel *model = DObj_GetModel(obj, i);
        if (lods[i] >= 0 && lods[i] < model->numLods)
        {
            const XModelLodInfo &lod = model->lodInfo[lods[i]];
            count += lod.numsurfs;
            for (int b = 0; b < model->numBones; ++b)
            {
                // The level's bits count from the model's own first bone and are shifted to
                // instance numbers here.
                if (PartMask_Has(lod.partBits, b))
                    PartMask_Set(*outMask, first + b);
            }
        }
        // Models that are not drawn still take up their bone numbers, so this lies outside the
        // test.
        first += model->numBones;
    }
    return count;
}

// The caller's array must have numBones entries; every one is written, with null where the model
// has no collision records.
void DObj_ListPartCollisionInfo(const DObj *obj, const XBoneInfo **out)
{
    int bone = 0;
    for (int i = 0; i < obj->numModels; ++i)
    {
        const XModel *model = DObj_GetModel(obj, i);
        for (int b = 0; b < model->numBones; ++b)
            out[bone++] = model->boneInfo ? &model->boneInfo[b] : nullptr;
    }
}

bool DObj_HasModelContents(const DObj *obj, int contentsMask)
{
    for (int i = 0; i < obj->numModels; ++i)
    {
        if (DObj_GetModel(obj, i)->contents & contentsMask)
            return true;
    }
    return false;
}

// Covers model 0 only: attached or melded models do not widen the box.
void DObj_GetRootModelBounds(const DObj *obj, float *outMins, float *outMaxs)
{
    const XModel *model = DObj_GetModel(obj, 0);
    memcpy(outMins, model->mins, sizeof(model->mins));
    memcpy(outMaxs, model->maxs, sizeof(model->maxs));
}

bool DObj_AnyModelMissing(const DObj *obj)
{
    // Chooses the source of the answer: the asset database when fast files are in use, otherwise
    // the flag in the model itself.
    const bool fastFile = Dvar_ReadBoolByName("useFastFile");
    for (int i = obj->numModels - 1; i >= 0; --i)
    {
        const XModel *model = DObj_GetModel(obj, i);
        if (fastFile ? DB_IsAssetUnavailable(ASSET_TYPE_XMODEL, model->name) : model->bad != 0)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Debug dump

void DObj_Dump(const DObj *obj)
{
    if (!obj)
    {
        Com_PrintChannel(CON_CHANNEL_ANIM, "No Dobj\n");
        return;
    }
    Com_PrintChannel(CON_CHANNEL_ANIM, "\nModels:\n");
    int first = 0;
    for (int i = 0; i < obj->numModels; ++i)
    {
        const XModel *model = DObj_GetModel(obj, i);
        Com_PrintChannel(CON_CHANNEL_ANIM, "%d: '%s'\n", first, model->name);
        first += model->numBones;
    }
    Com_PrintChannel(CON_CHANNEL_ANIM, "\nBones:\n");
    for (int b = 0; b < obj->numBones; ++b)
    {
        const char *name = DObj_BoneNameOfIndex(obj, b);
        Com_PrintChannel(CON_CHANNEL_ANIM, "Bone %d: '%s'\n", b, name ? name : "");
    }
    if (DObj_HasDuplicates(obj))
    {
        Com_PrintChannel(CON_CHANNEL_ANIM, "\nPart duplicates:\n");
        // The same walk as in DObj_DuplicateTarget; one is subtracted to print real bone numbers.
        for (const uint8_t *pair = DObj_DuplicateTable(obj) + sizeof(PartMask); pair[0]; pair += 2)
        {
            const char *from = DObj_BoneNameOfIndex(obj, pair[0] - 1);
            const char *to = DObj_BoneNameOfIndex(obj, pair[1] - 1);
            Com_PrintChannel(CON_CHANNEL_ANIM, "%d ('%s') -> %d ('%s')\n", pair[0] - 1, from ? from : "",
                             pair[1] - 1, to ? to : "");
        }
    }
    else
        Com_PrintChannel(CON_CHANNEL_ANIM, "\nNo part duplicates.\n");
    Com_PrintChannel(CON_CHANNEL_ANIM, "\n");
}
