// Why a texture, model or sound a component was given by name loads nothing,
// when the name is the mistake: no file of that name, or a file type no
// loader reads. Told once per name with the script line (core/MissingNames.h):
//
//     Cannot load texture wood.jpeg: no loader for .jpeg files (textures load
//     from .dds, .jpg, .otexture, .png, .tga), asked for at main.lua:12
//
// The file types listed are those the factory's loaders of that kind read.
// Nothing is told for an empty name or one that can load.
#pragma once

#include <string>

namespace OrvLua {
class StateConnector;
}

namespace OrvEngine {

class ResourceFactory;

void report_unloadable_texture(const ResourceFactory& factory, const std::string& key, OrvLua::StateConnector* lua);
void report_unloadable_model(const ResourceFactory& factory, const std::string& key, OrvLua::StateConnector* lua);
void report_unloadable_sound(const ResourceFactory& factory, const std::string& key, OrvLua::StateConnector* lua);

}  // namespace OrvEngine
