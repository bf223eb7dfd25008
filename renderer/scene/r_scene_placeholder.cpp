// Models as this build has them: there is no model loader yet, so a model is
// "found" when its file "xmodel/<name>" exists, and every found model is the
// same empty stand-in record. Enough for definition files to tell present
// models from missing ones.
#include "renderer/scene/r_scene.h"

#include "database/fs.h"
#include "universal/com_string.h"

struct XModel
{
    int placeholder;
};

static XModel s_standInModel;

XModel *R_LoadXModelByName(const char *name)
{
    if (!name || !name[0])
        return nullptr;
    char path[MAX_OSPATH];
    if (I_FormatToBuffer(path, sizeof(path), "xmodel/%s", name) < 0)
        return nullptr;
    return FS_ReadFile(path, nullptr) >= 0 ? &s_standInModel : nullptr;
}
