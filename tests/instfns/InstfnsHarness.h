// A scripting world for the scene and instance functions: the real Lua state,
// object factory and registry, system factory, scene factory and scene system,
// and the sandbox with its whole interface registered, built in the engine's
// order (no renderer, audio or file system: none of these functions needs one).
//
// The shared test components "probe" and "tag" are registered
// (tests/support/ProbeComponent.h).
//
// Lua sees a few helpers besides the engine's names (see install_helpers):
// step(n), probe_last(instance), probe_set(instance, field, ...),
// set_subsystem_active(name, flag), list_uid(scene, uid), registered(uid),
// busy() and the case helpers of tests/support/prelude.lua. The world itself
// is the shared one (tests/support/EngineWorld.h).
#pragma once

#include "EngineWorld.h"
#include "ProbeComponent.h"

#include "lua/Sandbox.h"
#include "object/Hash.h"
#include "object/Object.h"
#include "object/ObjectBasicSubsystem.h"
#include "object/ObjectFactory.h"
#include "object/ObjectSystem.h"
#include "object/SystemFactory.h"
#include "object/TableHandle.h"
#include "resource/ResourceFactory.h"
#include "scene/Scene.h"
#include "scene/SceneContext.h"
#include "scene/SceneFactory.h"
#include "scene/SceneSystem.h"

#include "OrvLua/StateInterface.h"
#include "OrvMath/Geometry.h"
#include "OrvMath/Matrix.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace InstfnsTest {

using namespace OrvEngine;

using OrvTestSupport::ProbeComponent;

// The Lua holder with printed lines kept, so a test can say nothing was printed.
using TestLua = OrvTestSupport::RecordingLua<OrvLua::StateInterface>;

inline std::string read_source(const std::string& relative) {
    return OrvTestSupport::read_source_file("tests/instfns/" + relative);
}

class Harness : public OrvTestSupport::EngineWorld<TestLua>, public OrvTestSupport::ProbeKit {
public:
    Harness() {
        build(std::make_shared<TestLua>(), nullptr, OrvTestSupport::WorldParts{},
              [this](SystemFactory& factory) { register_probes(factory); });
        install_helpers();
        bind_step();
        load_prelude();
    }

    OrvLua::Object run_source(const std::string& relative) {
        const std::string text = read_source(relative);
        EXPECT_FALSE(text.empty()) << relative;
        return run(text, relative.c_str());
    }

    // The case names of a script (a chunk returning a table of functions), sorted.
    std::vector<std::string> case_names(const std::string& relative) {
        std::vector<std::string> names;
        OrvLua::Object list = lua->get_global("case_names").call(run_source(relative));
        for (int i = 1; i <= list.length(); ++i)
            names.push_back(list.get_at(i).to_string());
        return names;
    }
    // Runs one case protected; its error, or "" when it passed.
    std::string run_case(const std::string& relative, const std::string& name) {
        OrvLua::Object cases = run_source(relative);
        if (!cases.is_table())
            return relative + " did not return a table of cases";
        OrvLua::Object error = lua->get_global("run_case").call(std::move(cases), name);
        return error.is_valid() ? error.to_string("?") : std::string();
    }

    ProbeComponent* probe_of(std::uint32_t uid) const { return probe_in(*objects, uid); }

private:
    // name, x, y, z, float, int, flag, text of the probe's last recorded message.
    OrvLua::VarReturn probe_last(OrvLua::Object& instance) {
        ProbeComponent* probe = probe_of(instance.to_uint(0));
        if (!probe)
            return {0};
        lua->push_string(probe->last);
        lua->push_float(probe->last_vector.x);
        lua->push_float(probe->last_vector.y);
        lua->push_float(probe->last_vector.z);
        lua->push_float(probe->last_float);
        lua->push_int(probe->last_int);
        lua->push_bool(probe->last_flag);
        lua->push_string(probe->last_text);
        return {8};
    }
    // The probe's counters: intersect calls, intersect2 calls, frames, last joint.
    OrvLua::VarReturn probe_counts(OrvLua::Object& instance) {
        ProbeComponent* probe = probe_of(instance.to_uint(0));
        if (!probe)
            return {0};
        lua->push_int(probe->intersect_calls);
        lua->push_int(probe->intersect2_calls);
        lua->push_int(probe->frames);
        lua->push_int(probe->last_joint);
        return {4};
    }
    void set_subsystem_active(std::string& name, bool active) {
        if (auto subsystem = system_factory->find(name))
            subsystem->active = active;
    }
    // Appends a uid to a scene's list without an object behind it.
    void list_uid(OrvLua::Object& scene, unsigned int uid) {
        if (Scene* s = scenes->find_scene(scene.to_uint(0)))
            s->instances.push_back(uid);
    }
    bool registered(unsigned int uid) { return objects->find_instance(uid) != nullptr; }
    bool busy() { return scenes->busy; }
    int undo_count(OrvLua::Object& scene) {
        Scene* s = scenes->find_scene(scene.to_uint(0));
        return s ? static_cast<int>(s->undo_records.size()) : -1;
    }
    // Mounts child on parent (collect_relatives walks mounts).
    void mount(OrvLua::Object& parent, OrvLua::Object& child) {
        Object* p = objects->find_instance(parent.to_uint(0));
        Object* c = objects->find_instance(child.to_uint(0));
        if (p && c) {
            p->mounted.insert(c);
            c->mounted_on = p;
            p->add_child(c);
        }
    }
    void set_global_uid(OrvLua::Object& instance, std::string& decimal) {
        Object* object = objects->find_instance(instance.to_uint(0));
        if (!object)
            return;
        objects->by_global_uid.erase(object->global_uid);
        object->global_uid = std::stoull(decimal);
        objects->by_global_uid[object->global_uid] = object;
    }

    void install_helpers() {
        OrvLua::Object globals = lua->get_globals();
        globals.bind("probe_last", &Harness::probe_last, this);
        globals.bind("probe_counts", &Harness::probe_counts, this);
        globals.bind("set_subsystem_active", &Harness::set_subsystem_active, this);
        globals.bind("list_uid", &Harness::list_uid, this);
        globals.bind("registered", &Harness::registered, this);
        globals.bind("busy", &Harness::busy, this);
        globals.bind("undo_count", &Harness::undo_count, this);
        globals.bind("mount", &Harness::mount, this);
        globals.bind("set_global_uid", &Harness::set_global_uid, this);
    }
};

}  // namespace InstfnsTest
