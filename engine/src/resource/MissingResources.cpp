/*
 * Turns a resource name that cannot load into one message with the reason. The public functions
 * only pick the loader class and the words for the kind; the shared template asks first whether a
 * loader takes the type, then whether the file is there, and stays silent when both hold.
 */
#include "resource/MissingResources.h"

#include "core/MissingNames.h"
#include "resource/MeshModelLoader.h"
#include "resource/ResourceFactory.h"
#include "resource/SoundLoader.h"
#include "resource/TextureLoader.h"

namespace OrvEngine {

namespace {

// Loader: the class of the loaders of that kind.
template <class Loader>
void report_unloadable(const ResourceFactory& factory, const char* kind, const char* kinds, const std::string& key,
                       OrvLua::StateConnector* lua) {
    if (key.empty())
        return;
    const std::string start = std::string("Cannot load ") + kind + " " + told_name(key) + ": ";
    // A file no loader reads is the mistake whether it is there or not.
    if (!factory.has_loader_for(key)) {
        // The separator goes in front, so dds and jpg become ".dds, .jpg". The text stays empty
        // when the factory lists no extension for this loader class, and the bracketed hint is
        // then left out.
        std::string known;
        for (const std::string& extension : factory.file_extensions<Loader>())
            known += (known.empty() ? "." : ", .") + extension;
        const std::string type = told_name(key.substr(key.rfind('.')));
        const std::string which = known.empty() ? "" : std::string(" (") + kinds + " load from " + known + ")";
        report_missing(start + "no loader for " + type + " files" + which, lua);
    } else if (!factory.has_file_for(key)) {
        report_missing(start + "no such file", lua);
    }
}

}  // namespace

void report_unloadable_texture(const ResourceFactory& factory, const std::string& key, OrvLua::StateConnector* lua) {
    report_unloadable<TextureLoader>(factory, "texture", "textures", key, lua);
}

void report_unloadable_model(const ResourceFactory& factory, const std::string& key, OrvLua::StateConnector* lua) {
    report_unloadable<MeshModelLoader>(factory, "model", "models", key, lua);
}

void report_unloadable_sound(const ResourceFactory& factory, const std::string& key, OrvLua::StateConnector* lua) {
    report_unloadable<SoundLoader>(factory, "sound", "sounds", key, lua);
}

}  // namespace OrvEngine
