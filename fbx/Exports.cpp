/*
 * C entry points that create a scene, null if its allocation fails, and delete it.
 */
#include "Scene.h"

#include <new>

extern "C" {

ORV_FBX_API OrvFbx::SceneConnector* new_scene(void* holder) { return new (std::nothrow) OrvFbx::Scene(holder); }

ORV_FBX_API void delete_scene(OrvFbx::SceneConnector* scene) { delete static_cast<OrvFbx::Scene*>(scene); }
}
