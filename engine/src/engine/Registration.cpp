/*
 * Decides which resource loaders, conversions and object subsystems each program has, and creates
 * them. Constant rows pair a key or name with a maker function; rows_of picks one program's rows,
 * and register_table calls the makers and hands the results to the resource factory and the
 * engine. Makers read the engine's record when register_table runs, so renderer, audio and
 * make_network must be in it by then. A maker that lacks its part returns null, and the row goes
 * into the missing list instead of stopping the registration. Loaders come before conversions,
 * because a conversion is added only when both its loaders are found.
 */
#include "engine/Registration.h"

#include "core/Holders.h"
#include "engine/Engine.h"
#include "object/Hash.h"
#include "object/IntervalObjectComponent.h"
#include "object/ScriptObjectComponent.h"
#include "object/SystemFactory.h"
#include "object/TimerObjectComponent.h"
#include "render/DrawObjectSubsystem.h"
#include "render/LightObjectSubsystem.h"
#include "render/RenderObjectSubsystem.h"
#include "render/particles/ParticleObjectSubsystem.h"
#include "resource/ArmatureLoader_FBX.h"
#include "resource/ArmatureLoader_Native.h"
#include "resource/FontLoader.h"
#include "resource/MeshModelLoader_FBX.h"
#include "resource/MeshModelLoader_OBJ.h"
#include "resource/MeshModelLoader_OSM.h"
#include "resource/ModelLoader_Native.h"
#include "resource/ResourceFactory.h"
#include "resource/SoundLoader.h"
#include "resource/TextureLoader.h"
#include "resource/TextureLoader_DDS.h"
#include "resource/TextureLoader_Native.h"
#include "resource/TextureLoader_TGA.h"
#include "resource/VideoLoader.h"
#include "world/ArmatureObjectComponent.h"
#include "world/CollisionObjectSubsystem.h"
#include "world/EditableObjectComponent.h"
#include "world/MountObjectComponent.h"
#include "world/OrderObjectComponent.h"
#include "world/PhysicsObjectComponent.h"
#include "world/SoundObjectSubsystem.h"
#include "world/TransformObjectComponent.h"

#include <mutex>
#include <string_view>

namespace OrvEngine {

namespace {

// Shares of the engine's holders: a loader or subsystem keeps what it was
// made with for as long as it lives. Null where the record has none (or a
// part that no shared pointer owns).
std::shared_ptr<Renderer> renderer_of(const EngineSystems& systems) {
    // weak_from_this gives an empty weak pointer for an object that no shared pointer owns, so
    // lock returns null here where shared_from_this would throw.
    return systems.renderer ? systems.renderer->weak_from_this().lock() : nullptr;
}

std::shared_ptr<AudioSystem> audio_of(const EngineSystems& systems) {
    // The cast gives null both for a record without audio and for an audio object of another
    // class, so callers have one case to test.
    auto* audio = dynamic_cast<AudioSystem*>(systems.audio);
    return audio ? audio->weak_from_this().lock() : nullptr;
}

// Serves the kinds whose constructor takes nothing. The unused parameter keeps the signature equal
// to SubsystemRow::Maker, so an instance's address can stand in a row.
template <class T>
std::shared_ptr<ObjectSubsystem> make_plain(const EngineSystems&) {
    return std::make_shared<T>();
}

// Needs no renderer: both programs read armatures.
std::shared_ptr<ResourceLoader> make_armature_loader(const EngineSystems&) {
    return std::make_shared<ArmatureLoader_Native>();
}

// Without audio the result is null, and register_table then lists "sound" as missing rather than
// registering a subsystem with nothing to play through.
std::shared_ptr<ObjectSubsystem> make_sound_subsystem(const EngineSystems& systems) {
    auto audio = audio_of(systems);
    if (!audio)
        return nullptr;
    return std::make_shared<SoundObjectSubsystem>(audio);
}

// Unlike the loader makers, this one and make_draw_subsystem pass the renderer on without testing
// it, so a null renderer does not put their rows among the missing.
std::shared_ptr<ObjectSubsystem> make_render_subsystem(const EngineSystems& systems) {
    return std::make_shared<RenderObjectSubsystem>(renderer_of(systems));
}

std::shared_ptr<ObjectSubsystem> make_draw_subsystem(const EngineSystems& systems) {
    return std::make_shared<DrawObjectSubsystem>(renderer_of(systems));
}

std::shared_ptr<ObjectSubsystem> make_network_subsystem(const EngineSystems& systems) {
    // The record's function must be set before register_table runs. While it is empty, the
    // "network" row counts as missing.
    return systems.make_network ? systems.make_network() : nullptr;
}

// Called for the "wav" row only; "ogg" names that row in same_as and receives the same object.
std::shared_ptr<ResourceLoader> make_sound_loader(const EngineSystems& systems) {
    auto audio = audio_of(systems);
    if (!audio)
        return nullptr;
    return std::make_shared<SoundLoader>(audio);
}

// One loader object per row ("png", "jpg" and "Texture" each get their own,
// as do "tga" and "tga-pure").
template <class Loader>
std::shared_ptr<ResourceLoader> make_texture_loader(const EngineSystems& systems) {
    // Loader must be constructible from a shared renderer. Without one, each row using this
    // template is skipped separately, since none of them shares an instance.
    auto renderer = renderer_of(systems);
    if (!renderer)
        return nullptr;
    return std::make_shared<Loader>(renderer);
}

// Model loaders over the renderer ("Model" and "osm" get one object each).
template <class Loader>
std::shared_ptr<ResourceLoader> make_model_loader(const EngineSystems& systems) {
    auto renderer = renderer_of(systems);
    if (!renderer)
        return nullptr;
    return std::make_shared<Loader>(renderer);
}

// FBX armatures need nothing of the other systems (the server has them too).
std::shared_ptr<ResourceLoader> make_fbx_armature_loader(const EngineSystems&) {
    return std::make_shared<ArmatureLoader_FBX>();
}

// The mutex the FBX rows ask for is not passed here: register_table gives it to the resource
// factory together with the loader.
std::shared_ptr<ResourceLoader> make_fbx_model_loader(const EngineSystems& systems) {
    auto renderer = renderer_of(systems);
    if (!renderer)
        return nullptr;
    return std::make_shared<MeshModelLoader_FBX>(renderer);
}

// One font loader serves "ttf" and "otf"; it needs nothing of the other systems.
std::shared_ptr<ResourceLoader> make_font_loader(const EngineSystems&) { return std::make_shared<FontLoader>(); }

// Built over the audio system, not the renderer, so a client without audio loses "ogv" along with
// "wav" and "ogg".
std::shared_ptr<ResourceLoader> make_video_loader(const EngineSystems& systems) {
    auto audio = audio_of(systems);
    if (!audio)
        return nullptr;
    return std::make_shared<VideoLoader>(audio);
}

// Both programs read armatures; every other loader needs the client's
// renderer or audio.
const std::vector<LoaderRow> kLoaders = {
    {"otexture", "texture", "TextureLoader_Native", in_client, false, nullptr, false,
     &make_texture_loader<TextureLoader_Native>},
    {"omodel", "model", "ModelLoader_Native", in_client, false, nullptr, false, &make_model_loader<ModelLoader_Native>},
    {"oarmature", "armature", "ArmatureLoader_Native", in_both, false, nullptr, false, &make_armature_loader},
    {"png", "texture", "TextureLoader", in_client, false, nullptr, false, &make_texture_loader<TextureLoader>},
    {"jpg", "texture", "TextureLoader", in_client, false, nullptr, false, &make_texture_loader<TextureLoader>},
    {"tga", "texture", "TextureLoader_TGA", in_client, true, nullptr, false, &make_texture_loader<TextureLoader_TGA>},
    {"tga-pure", "texture", "TextureLoader_TGA", in_client, true, nullptr, false,
     &make_texture_loader<TextureLoader_TGA>},
    {"dds", "texture", "TextureLoader_DDS", in_client, false, nullptr, false, &make_texture_loader<TextureLoader_DDS>},
    {"Texture", "texture", "TextureLoader", in_client, false, nullptr, false, &make_texture_loader<TextureLoader>},
    {"Model", "model", "MeshModelLoader_OSM", in_client, false, nullptr, false,
     &make_model_loader<MeshModelLoader_OSM>},
    {"ttf", "font", "FontLoader", in_client, true, nullptr, false, &make_font_loader},
    {"otf", "font", "FontLoader", in_client, true, "ttf", false, nullptr},
    {"wav", "sound", "SoundLoader", in_client, false, nullptr, false, &make_sound_loader},
    {"ogg", "sound", "SoundLoader", in_client, false, "wav", false, nullptr},
    {"ogv", "video", "VideoLoader", in_client, false, nullptr, false, &make_video_loader},
    {"osm", "model", "MeshModelLoader_OSM", in_client, false, nullptr, false, &make_model_loader<MeshModelLoader_OSM>},
    {"obj", "model", "MeshModelLoader_OBJ", in_client, false, nullptr, false, &make_model_loader<MeshModelLoader_OBJ>},
    {"fbx", "model", "MeshModelLoader_FBX", in_client, false, nullptr, true, &make_fbx_model_loader},
    {"fbx-armature", "armature", "ArmatureLoader_FBX", in_both, false, nullptr, true, &make_fbx_armature_loader},
};

// Source and target are keys of kLoaders rows, not class names. Both must match a key exactly, or
// the conversion is silently dropped.
const std::vector<ConversionRow> kConversions = {
    {"tga", "dds"},
    {"jpg", "dds"},
    {"fbx", "omodel"},
    {"fbx-armature", "oarmature"},
};

// The network kind is each program's own subsystem (NetworkSubsystemClient,
// NetworkSubsystemServer), made by the program's runner.
const std::vector<SubsystemRow> kSubsystems = {
    {"transform", "TransformObjectSubsystem", in_both, &make_plain<TransformObjectSubsystem>},
    {"physics", "PhysicsObjectSubsystem", in_both, &make_plain<PhysicsObjectSubsystem>},
    {"collision", "CollisionObjectSubsystem", in_both, &make_plain<CollisionObjectSubsystem>},
    {"script", "ScriptObjectSubsystem", in_both, &make_plain<ScriptObjectSubsystem>},
    {"network", "NetworkSubsystem", in_both, &make_network_subsystem},
    {"timer", "ObjectBasicSubsystem<TimerObjectComponent>", in_both, &make_plain<TimerObjectSubsystem>},
    {"interval", "ObjectBasicSubsystem<IntervalObjectComponent>", in_client, &make_plain<IntervalObjectSubsystem>},
    {"draw", "DrawObjectSubsystem", in_client, &make_draw_subsystem},
    {"particle", "ParticleObjectSubsystem", in_client, &make_plain<ParticleObjectSubsystem>},
    {"sound", "SoundObjectSubsystem", in_client, &make_sound_subsystem},
    {"edit", "EditableObjectSubsystem", in_client, &make_plain<EditableObjectSubsystem>},
    {"order", "OrderObjectSubsystem", in_both, &make_plain<OrderObjectSubsystem>},
    {"mount", "MountObjectSubsystem", in_both, &make_plain<MountObjectSubsystem>},
    {"light", "LightObjectSubsystem", in_client, &make_plain<LightObjectSubsystem>},
    {"armature", "ArmatureObjectSubsystem", in_both, &make_plain<ArmatureObjectSubsystem>},
    {"__render", "RenderObjectSubsystem", in_client, &make_render_subsystem},
};

// The rows of one program; a conversion goes with its loaders.
RegistrationTable rows_of(unsigned program) {
    // program is a bit mask tested against each row: in_both is 3, so 3 & in_server gives 2 and
    // the row stays, while in_client & in_server gives 0 and drops it. For the server this leaves
    // two loaders, "oarmature" and "fbx-armature", and the one conversion between them.
    RegistrationTable table;
    for (const LoaderRow& row : kLoaders)
        if (row.programs & program)
            table.loaders.push_back(row);
    // Searches the loaders already picked, so the loader loop has to run first. The string_view
    // makes the comparison one of characters; two const char pointers would compare addresses.
    const auto has = [&](const char* key) {
        for (const LoaderRow& row : table.loaders)
            if (std::string_view(row.key) == key)
                return true;
        return false;
    };
    for (const ConversionRow& row : kConversions)
        if (has(row.source) && has(row.target))
            table.conversions.push_back(row);
    // Appending in row order matters, because the order of registration is the order in which
    // scenes update and render the subsystems.
    for (const SubsystemRow& row : kSubsystems)
        if (row.programs & program)
            table.subsystems.push_back(row);
    return table;
}

}  // namespace

const RegistrationTable& registration_table() {
    // Copies the three constant vectors on the first call, so that call must come after they are
    // initialised, not from another source file's static initialiser. The same holds for the two
    // functions below.
    static const RegistrationTable table{kLoaders, kConversions, kSubsystems};
    return table;
}

const RegistrationTable& client_registration_table() {
    static const RegistrationTable table = rows_of(in_client);
    return table;
}

const RegistrationTable& server_registration_table() {
    static const RegistrationTable table = rows_of(in_server);
    return table;
}

// Works through loaders, conversions and subsystems in that order, and finally marks the names of
// the other program's kinds. The returned record holds shares of what was made, next to those
// handed to the factory and the engine.
Registered register_table(const RegistrationTable& table, ResourceFactory& resources, Engine& engine) {
    const EngineSystems& systems = engine.get_systems();
    Registered registered;
    // Created by the first row that asks for it and then reused, so "fbx" and "fbx-armature"
    // receive the same mutex. A table without such rows creates none.
    std::shared_ptr<std::mutex> fbx_lock;
    for (const LoaderRow& row : table.loaders) {
        std::shared_ptr<ResourceLoader> loader;
        if (row.same_as) {
            // Only rows already handled can be found, so a row must stand after the one it names:
            // "otf" after "ttf", "ogg" after "wav". If the named row was skipped, this one is
            // missing too.
            auto shared = registered.loaders.find(row.same_as);
            if (shared != registered.loaders.end())
                loader = shared->second;
        } else if (row.make) {
            loader = row.make(systems);
        }
        // Null has three causes: no maker, a maker without the part it needs, or a same_as row
        // that was not made.
        if (!loader) {
            registered.missing.push_back(row.key);
            continue;
        }
        std::shared_ptr<std::mutex> lock;
        if (row.fbx_lock) {
            if (!fbx_lock)
                fbx_lock = std::make_shared<std::mutex>();
            lock = fbx_lock;
        }
        resources.add_loader(row.key, row.async, loader, lock);
        // Must be filled within the loop, since later same_as rows look their instance up here.
        registered.loaders[row.key] = loader;
    }
    for (const ConversionRow& row : table.conversions) {
        // Being in the table is not enough, as a loader may have been skipped above. Without a
        // renderer neither "tga" nor "dds" is made, so their conversion is left out.
        if (resources.find_loader(row.source) && resources.find_loader(row.target))
            resources.add_conversion(row.source, row.target);
    }
    for (const SubsystemRow& row : table.subsystems) {
        std::shared_ptr<ObjectSubsystem> subsystem = row.make ? row.make(systems) : nullptr;
        if (!subsystem) {
            // Subsystem names follow the loader keys in the same list.
            registered.missing.push_back(row.name);
            continue;
        }
        engine.register_subsystem(row.name, subsystem);
        registered.subsystems[row.name] = subsystem;
    }
    // A kind of the other program only: a game's shared scripts add it in
    // both, so it is no mistake to tell (a kind of this program that could
    // not be made is).
    const auto in_table = [&](const char* name) {
        // Looks in the table, not in registered.subsystems: a client without audio has no "sound"
        // subsystem, yet the kind is its own and must not be marked as the other program's.
        for (const SubsystemRow& row : table.subsystems)
            if (std::string_view(row.name) == name)
                return true;
        return false;
    };
    // Goes through the rows of both programs. With the server's table this marks the seven
    // client-only kinds, such as "draw" and "light"; the client's table contains every kind, so
    // nothing is marked.
    if (systems.system_factory)
        for (const SubsystemRow& row : kSubsystems)
            if (!in_table(row.name)) {
                remember_name_hash(row.name);
                systems.system_factory->other_program_types.insert(row.name);
            }
    return registered;
}

}  // namespace OrvEngine
