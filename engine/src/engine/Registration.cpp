#include "engine/Registration.h"

#include "core/Holders.h"
#include "engine/Engine.h"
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

namespace OrvEngine {

namespace {

// Shares of the engine's holders: a loader or subsystem keeps what it was
// made with for as long as it lives. Null where the record has none (or a
// part that no shared pointer owns).
std::shared_ptr<Renderer> renderer_of(const EngineSystems& systems) {
    return systems.renderer ? systems.renderer->weak_from_this().lock() : nullptr;
}

std::shared_ptr<AudioSystem> audio_of(const EngineSystems& systems) {
    auto* audio = dynamic_cast<AudioSystem*>(systems.audio);
    return audio ? audio->weak_from_this().lock() : nullptr;
}

template <class T>
std::shared_ptr<ObjectSubsystem> make_plain(const EngineSystems&) {
    return std::make_shared<T>();
}

// Needs no renderer: both programs read armatures.
std::shared_ptr<ResourceLoader> make_armature_loader(const EngineSystems&) {
    return std::make_shared<ArmatureLoader_Native>();
}

std::shared_ptr<ObjectSubsystem> make_sound_subsystem(const EngineSystems& systems) {
    auto audio = audio_of(systems);
    if (!audio)
        return nullptr;
    return std::make_shared<SoundObjectSubsystem>(audio);
}

std::shared_ptr<ObjectSubsystem> make_render_subsystem(const EngineSystems& systems) {
    return std::make_shared<RenderObjectSubsystem>(renderer_of(systems));
}

std::shared_ptr<ObjectSubsystem> make_draw_subsystem(const EngineSystems& systems) {
    return std::make_shared<DrawObjectSubsystem>(renderer_of(systems));
}

std::shared_ptr<ObjectSubsystem> make_network_subsystem(const EngineSystems& systems) {
    return systems.make_network ? systems.make_network() : nullptr;
}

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

std::shared_ptr<ResourceLoader> make_fbx_model_loader(const EngineSystems& systems) {
    auto renderer = renderer_of(systems);
    if (!renderer)
        return nullptr;
    return std::make_shared<MeshModelLoader_FBX>(renderer);
}

// One font loader serves "ttf" and "otf"; it needs nothing of the other systems.
std::shared_ptr<ResourceLoader> make_font_loader(const EngineSystems&) { return std::make_shared<FontLoader>(); }

std::shared_ptr<ResourceLoader> make_video_loader(const EngineSystems& systems) {
    auto audio = audio_of(systems);
    if (!audio)
        return nullptr;
    return std::make_shared<VideoLoader>(audio);
}

const std::vector<LoaderRow> kClientLoaders = {
    {"otexture", "TextureLoader_Native", false, nullptr, false, &make_texture_loader<TextureLoader_Native>},
    {"omodel", "ModelLoader_Native", false, nullptr, false, &make_model_loader<ModelLoader_Native>},
    {"oarmature", "ArmatureLoader_Native", false, nullptr, false, &make_armature_loader},
    {"png", "TextureLoader", false, nullptr, false, &make_texture_loader<TextureLoader>},
    {"jpg", "TextureLoader", false, nullptr, false, &make_texture_loader<TextureLoader>},
    {"tga", "TextureLoader_TGA", true, nullptr, false, &make_texture_loader<TextureLoader_TGA>},
    {"tga-pure", "TextureLoader_TGA", true, nullptr, false, &make_texture_loader<TextureLoader_TGA>},
    {"dds", "TextureLoader_DDS", false, nullptr, false, &make_texture_loader<TextureLoader_DDS>},
    {"Texture", "TextureLoader", false, nullptr, false, &make_texture_loader<TextureLoader>},
    {"Model", "MeshModelLoader_OSM", false, nullptr, false, &make_model_loader<MeshModelLoader_OSM>},
    {"ttf", "FontLoader", true, nullptr, false, &make_font_loader},
    {"otf", "FontLoader", true, "ttf", false, nullptr},
    {"wav", "SoundLoader", false, nullptr, false, &make_sound_loader},
    {"ogg", "SoundLoader", false, "wav", false, nullptr},
    {"ogv", "VideoLoader", false, nullptr, false, &make_video_loader},
    {"osm", "MeshModelLoader_OSM", false, nullptr, false, &make_model_loader<MeshModelLoader_OSM>},
    {"obj", "MeshModelLoader_OBJ", false, nullptr, false, &make_model_loader<MeshModelLoader_OBJ>},
    {"fbx", "MeshModelLoader_FBX", false, nullptr, true, &make_fbx_model_loader},
    {"fbx-armature", "ArmatureLoader_FBX", false, nullptr, true, &make_fbx_armature_loader},
};

const std::vector<ConversionRow> kClientConversions = {
    {"tga", "dds"},
    {"jpg", "dds"},
    {"fbx", "omodel"},
    {"fbx-armature", "oarmature"},
};

const std::vector<SubsystemRow> kClientSubsystems = {
    {"transform", "TransformObjectSubsystem", &make_plain<TransformObjectSubsystem>},
    {"physics", "PhysicsObjectSubsystem", &make_plain<PhysicsObjectSubsystem>},
    {"collision", "CollisionObjectSubsystem", &make_plain<CollisionObjectSubsystem>},
    {"script", "ScriptObjectSubsystem", &make_plain<ScriptObjectSubsystem>},
    {"network", "NetworkSubsystemClient", &make_network_subsystem},
    {"timer", "ObjectBasicSubsystem<TimerObjectComponent>", &make_plain<TimerObjectSubsystem>},
    {"interval", "ObjectBasicSubsystem<IntervalObjectComponent>", &make_plain<IntervalObjectSubsystem>},
    {"draw", "DrawObjectSubsystem", &make_draw_subsystem},
    {"particle", "ParticleObjectSubsystem", &make_plain<ParticleObjectSubsystem>},
    {"sound", "SoundObjectSubsystem", &make_sound_subsystem},
    {"edit", "EditableObjectSubsystem", &make_plain<EditableObjectSubsystem>},
    {"order", "OrderObjectSubsystem", &make_plain<OrderObjectSubsystem>},
    {"mount", "MountObjectSubsystem", &make_plain<MountObjectSubsystem>},
    {"light", "LightObjectSubsystem", &make_plain<LightObjectSubsystem>},
    {"armature", "ArmatureObjectSubsystem", &make_plain<ArmatureObjectSubsystem>},
    {"__render", "RenderObjectSubsystem", &make_render_subsystem},
};

const std::vector<LoaderRow> kServerLoaders = {
    {"oarmature", "ArmatureLoader_Native", false, nullptr, false, &make_armature_loader},
    {"fbx-armature", "ArmatureLoader_FBX", false, nullptr, true, &make_fbx_armature_loader},
};

const std::vector<ConversionRow> kServerConversions = {
    {"fbx-armature", "oarmature"},
};

const std::vector<SubsystemRow> kServerSubsystems = {
    {"transform", "TransformObjectSubsystem", &make_plain<TransformObjectSubsystem>},
    {"physics", "PhysicsObjectSubsystem", &make_plain<PhysicsObjectSubsystem>},
    {"collision", "CollisionObjectSubsystem", &make_plain<CollisionObjectSubsystem>},
    {"script", "ScriptObjectSubsystem", &make_plain<ScriptObjectSubsystem>},
    {"network", "NetworkSubsystemServer", &make_network_subsystem},
    {"timer", "ObjectBasicSubsystem<TimerObjectComponent>", &make_plain<TimerObjectSubsystem>},
    {"order", "OrderObjectSubsystem", &make_plain<OrderObjectSubsystem>},
    {"mount", "MountObjectSubsystem", &make_plain<MountObjectSubsystem>},
    {"armature", "ArmatureObjectSubsystem", &make_plain<ArmatureObjectSubsystem>},
};

}  // namespace

const RegistrationTable& client_registration_table() {
    static const RegistrationTable table{kClientLoaders, kClientConversions, kClientSubsystems};
    return table;
}

const RegistrationTable& server_registration_table() {
    static const RegistrationTable table{kServerLoaders, kServerConversions, kServerSubsystems};
    return table;
}

Registered register_table(const RegistrationTable& table, ResourceFactory& resources, Engine& engine) {
    const EngineSystems& systems = engine.get_systems();
    Registered registered;
    std::shared_ptr<std::mutex> fbx_lock;
    for (const LoaderRow& row : table.loaders) {
        std::shared_ptr<ResourceLoader> loader;
        if (row.same_as) {
            auto shared = registered.loaders.find(row.same_as);
            if (shared != registered.loaders.end())
                loader = shared->second;
        } else if (row.make) {
            loader = row.make(systems);
        }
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
        registered.loaders[row.key] = loader;
    }
    for (const ConversionRow& row : table.conversions) {
        if (resources.find_loader(row.source) && resources.find_loader(row.target))
            resources.add_conversion(row.source, row.target);
    }
    for (const SubsystemRow& row : table.subsystems) {
        std::shared_ptr<ObjectSubsystem> subsystem = row.make ? row.make(systems) : nullptr;
        if (!subsystem) {
            registered.missing.push_back(row.name);
            continue;
        }
        engine.register_subsystem(row.name, subsystem);
        registered.subsystems[row.name] = subsystem;
    }
    const RegistrationTable& other =
        &table == &client_registration_table() ? server_registration_table() : client_registration_table();
    if (systems.system_factory)
        for (const SubsystemRow& row : other.subsystems)
            if (!systems.system_factory->find(row.name))
                systems.system_factory->other_program_types.insert(row.name);
    return registered;
}

}  // namespace OrvEngine
