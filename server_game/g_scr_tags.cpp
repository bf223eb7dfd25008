// Script functions that read model skeletons, entity tags and animation root
// motion: the part count and part names of a model, where a tag of an entity
// lies in the world (through the tag cache), how far and how much an
// animation moves and turns its root, and where a local offset of an entity
// lies in the world. The handlers are declared with the built-in tables.
#include "server_game/g_scr_common.h"

#include "server_game/g_local.h"
#include "server_game/g_main.h"
#include "server_game/g_player_anim.h"

#include "animation/dobj.h"
#include "animation/xanim.h"
#include "animation/xmodel.h"
#include "script/scr_animtree.h"
#include "script/scr_builtins.h"
#include "script/scr_vm.h"
#include "server/sv_game.h"
#include "universal/com_math.h"

namespace
{
// The last tag lookup. Scripts often ask for the same tag of the same entity
// several times in one frame; the cache answers those without computing the
// skeleton again. A lookup hits when entity, tag and level time match, and
// the entity's reuse count and model index too, so that a slot freed and
// taken again or given another model in the same frame is computed afresh.
// An entity that moved within the frame still gets the cached matrix.
struct TagCache
{
    int entnum;
    int reuseCount;
    int model;
    int time;
    ScrStringId tag; // holds one reference; 0 when the cache is empty
    Mat43 matrix;    // the tag's world axis and origin
};

TagCache s_tagCache;

bool TagCacheHolds(const gentity *entity, ScrStringId tag)
{
    return s_tagCache.tag && s_tagCache.tag == tag && s_tagCache.entnum == G_EntityNumber(entity) &&
           s_tagCache.reuseCount == entity->reuseCount && s_tagCache.model == entity->model &&
           s_tagCache.time == level.time;
}

void RaiseMissingTag(gentity *entity, ScrStringId tag)
{
    char model[MAX_QPATH] = "";
    if (entity->model > 0 && entity->model < MAX_MODELS)
        SV_GetConfigstring(CS_MODELS + entity->model, model, sizeof(model));
    SV_PrintEntityModel(G_SharedEntity(entity));
    Scr_ParamError(0, "tag '%s' does not exist in model '%s' (or any attached submodels)", Scr_StringText(tag), model);
}

void CopyMatrix(const Mat43 from, Mat43 to)
{
    for (int i = 0; i < 4; ++i)
        Vec3_Copy(from[i], to[i]);
}

// The world matrix of self's tag named by argument 1 (any case); false after
// an error.
bool TagMatrixOfParam(uint32_t entref, Mat43 matrix)
{
    gentity *entity = GScr_GetEntity(entref);
    if (!entity)
        return false;
    // The cached tag is in lower case, so a name equal to it needs no
    // lowering: the common repeat of a literal skips the interning.
    const ScrStringId given = Scr_ReadParamStringId(0);
    if (Scr_PendingError())
        return false;
    const ScrStringId tag = TagCacheHolds(entity, given) ? given : Scr_ReadParamLowerStringId(0);
    if (Scr_PendingError())
        return false;
    if (TagCacheHolds(entity, tag))
    {
        CopyMatrix(s_tagCache.matrix, matrix);
        return true;
    }
    if (!Com_LookupServerDObj(G_EntityNumber(entity)))
    {
        Scr_ErrorNoParamf("entity has no model defined (classname '%s')",
                          entity->classname ? Scr_StringText(entity->classname) : "");
        return false;
    }
    if (!G_GetEntityTagWorldMatrix(Scr_StringText(tag), entity, matrix, matrix[3]))
    {
        RaiseMissingTag(entity, tag);
        return false;
    }
    s_tagCache.entnum = G_EntityNumber(entity);
    s_tagCache.reuseCount = entity->reuseCount;
    s_tagCache.model = entity->model;
    s_tagCache.time = level.time;
    Scr_SetString(&s_tagCache.tag, tag);
    CopyMatrix(matrix, s_tagCache.matrix);
    return true;
}

// Reads an optional fraction of the animation's length; false after an error.
bool ReadFraction(int index, float *fraction, const char *error)
{
    if (Scr_ParamCount() <= index)
        return true;
    *fraction = Scr_ReadParamFloat(index);
    if (Scr_PendingError())
        return false;
    if (!(*fraction >= 0.0f && *fraction <= 1.0f))
    {
        Scr_ParamError(index, "%s", error);
        return false;
    }
    return true;
}

// The root motion of the animation of argument 1 between the fractions of
// arguments 2 and 3 (0 and 1 when left out; the end is read first). The
// rotation is about the vertical axis (z, w). False after an error.
bool ReadRootMotion(float *trans, float *rot)
{
    float start = 0.0f;
    float end = 1.0f;
    if (!ReadFraction(2, &end, "end time must be between 0 and 1") ||
        !ReadFraction(1, &start, "start time must be between 0 and 1"))
        return false;
    const uint32_t value = Scr_ReadFirstParamAnim();
    if (Scr_PendingError())
        return false;
    int entry = 0;
    const XAnimTreeDef *def = Scr_AnimTreeDefOfValue(SCR_SERVER_ANIM_USER, value, &entry);
    XAnim_RootMotionBetween(entry, def, trans, rot, start, end);
    return true;
}
} // namespace

void GScr_ReleaseTagCache()
{
    Scr_SetString(&s_tagCache.tag, 0);
}

// ---------------------------------------------------------------------------
// Model parts

void GScr_getnumparts()
{
    const char *name = Scr_ReadParamString(0);
    if (Scr_PendingError())
        return;
    Scr_PushResultInt(XModel_GetAsset(name)->numBones);
}

void GScr_getpartname()
{
    const char *name = Scr_ReadParamString(0);
    const int index = Scr_ReadParamInt(1);
    if (Scr_PendingError())
        return;
    const XModel *model = XModel_GetAsset(name);
    // Unsigned, so that negative indices are out of range too.
    if (static_cast<unsigned>(index) >= model->numBones)
    {
        Scr_ParamError(1, "index out of range (0 - %d)", model->numBones - 1);
        return;
    }
    const ScrStringId bone = model->boneNames[index];
    if (!bone)
    {
        Scr_ParamError(0, "%s", "bad model");
        return;
    }
    Scr_PushResultStringId(bone);
}

// ---------------------------------------------------------------------------
// Tags and local offsets

void ScrCmd_gettagorigin(uint32_t entref)
{
    Mat43 matrix;
    if (TagMatrixOfParam(entref, matrix))
        Scr_PushResultVector(matrix[3]);
}

void ScrCmd_gettagangles(uint32_t entref)
{
    Mat43 matrix;
    if (!TagMatrixOfParam(entref, matrix))
        return;
    Vec3 angles;
    Angles_FromAxis(matrix, angles);
    Scr_PushResultVector(angles);
}

void ScrCmd_localtoworldcoords(uint32_t entref)
{
    gentity *entity = GScr_GetEntity(entref);
    if (!entity)
        return;
    Vec3 local;
    Scr_ReadParamVector(0, local);
    if (Scr_PendingError())
        return;
    Mat43 frame;
    Axis_FromAngles(entity->currentAngles, frame);
    Vec3_Copy(entity->currentOrigin, frame[3]);
    Vec3 world;
    Mat43_TransformPoint(local, frame, world);
    Scr_PushResultVector(world);
}

// ---------------------------------------------------------------------------
// Animation deltas

void GScr_getmovedelta()
{
    float trans[3], rot[2];
    if (ReadRootMotion(trans, rot))
        Scr_PushResultVector(trans);
}

void GScr_getangledelta()
{
    float trans[3], rot[2];
    if (ReadRootMotion(trans, rot))
        Scr_PushResultFloat(Quat_ZWToYaw(rot[0], rot[1]));
}
