// The scene and instance functions for scripts: every case of the scripts
// under lua/ runs in a fresh world through the real sandbox and must print
// nothing but the line for a name it asks for on purpose that is not there;
// the C++ checks read the test component's own fields.
#include "InstfnsHarness.h"

#include "ReportCapture.h"
#include "lua/SandboxApi.h"

#include <cstddef>
#include <set>
#include <sstream>

namespace InstfnsTest {
namespace {

// Runs every case of one script, each in its own world.
void run_script(const std::string& script) {
    // Declared outside the block so that the harness used for listing is destroyed before the
    // first case builds its own; two worlds never exist here at once.
    std::vector<std::string> names;
    {
        Harness h;
        names = h.case_names(script);
    }
    // A script that fails to load or has no cases would otherwise run the loop zero times and
    // pass.
    ASSERT_FALSE(names.empty()) << script;
    for (const std::string& name : names) {
        // Adds the script and case to every failure below, since the cases are not GoogleTest
        // tests of their own.
        SCOPED_TRACE(script + ": " + name);
        // run_case loads the script again in this world, so the top level of the script runs anew
        // for each case and no globals or instances carry over from the one before.
        Harness h;
        // Made after the harness, so what is printed while the world is built does not count
        // against the case.
        OrvTestSupport::ReportCapture reports;
        const std::string failure = h.run_case(script, name);
        const std::string printed = reports.take();
        // run_case returns the error text, or an empty string on success. EXPECT lets the output
        // checks below run even when the case failed, and their lines often help explain it.
        EXPECT_EQ(failure, "");
        std::istringstream lines(printed);
        // With no output the loop does not run. A line passes only if it starts with "Cannot "
        // (rfind from position 0 is a prefix test) and also names this script as the place that
        // asked. The second part works because run_source gives the relative path as the chunk
        // name, so for lua/scenes.lua the text is ", asked for at lua/scenes.lua:".
        for (std::string line; std::getline(lines, line);)
            EXPECT_TRUE(line.rfind("Cannot ", 0) == 0 &&
                        line.find(", asked for at " + script + ":") != std::string::npos)
                << "nothing else is printed: " << line;
        // Lines printed from Lua and errors are recorded by the Lua holder, apart from the report
        // text checked above, so each needs its own check.
        EXPECT_TRUE(h.lua->lines.empty()) << (h.lua->lines.empty() ? "" : h.lua->lines.front());
        EXPECT_TRUE(h.lua->errors.empty()) << (h.lua->errors.empty() ? "" : h.lua->errors.front());
    }
}

// One test for each script, so the area shows in the test name. A script is named here by its path
// under tests/instfns, and its cases are found at run time: a new case in the script needs no
// change here, a new script needs a line.
TEST(InstfnsScripts, SceneFunctions) { run_script("lua/scenes.lua"); }
TEST(InstfnsScripts, InstanceCreationLookupAndContents) { run_script("lua/instances.lua"); }
TEST(InstfnsScripts, InstanceIdentityComponentsAndMessages) { run_script("lua/identity.lua"); }
TEST(InstfnsScripts, InstanceTransformsJointsAndBounds) { run_script("lua/transforms.lua"); }

// Every name of the scene and instance functions is bound and is a function
// in its table.
TEST(InstfnsNames, AllBound) {
    // Each entry is evaluated as a Lua expression: a plain name is a global, and a dotted one is a
    // field of the Scene or Instance table.
    const std::vector<std::string> names = {"scene_create",
                                            "scene_query",
                                            "scene_find",
                                            "scene_push",
                                            "scene_insert",
                                            "scene_insert_after",
                                            "scene_insert_before",
                                            "scene_pop",
                                            "scene_get",
                                            "scene_is_open",
                                            "scene_jump",
                                            "scene_jump_back",
                                            "scene_leave",
                                            "scene_reopen",
                                            "scene_update",
                                            "scene_push_ctx",
                                            "scene_pop_ctx",
                                            "scene_jump_ctx",
                                            "scene_reopen_ctx",
                                            "scene_push_stack",
                                            "scene_pop_stack",
                                            "scene_push_history",
                                            "scene_pop_history",
                                            "get_current_scene",
                                            "get_current_scene_id",
                                            "get_root_scene",
                                            "get_main_root_scene",
                                            "get_main_top_scene",
                                            "instance_create",
                                            "instance_find",
                                            "instance_destroy",
                                            "register_object",
                                            "Scene.get_template",
                                            "Scene.has_focus",
                                            "Scene.set_update_skip",
                                            "Scene.serialize",
                                            "Scene.deserialize",
                                            "Scene.undo",
                                            "Scene.reset_undo",
                                            "Scene.instance_create",
                                            "Scene.instance_copy",
                                            "Scene.clear_instances",
                                            "Scene.remove_instances_of_type",
                                            "Scene.for_each_instance",
                                            "Scene.for_each_instance_by_type",
                                            "Scene.for_each_instance_with_component",
                                            "Scene.instance_count",
                                            "Scene.instance_find",
                                            "Scene.instance_exists",
                                            "Scene.component_count",
                                            "Instance.get_global_uid",
                                            "Instance.get_template",
                                            "Instance.serialize",
                                            "Instance.deserialize",
                                            "Instance.move",
                                            "Instance.get_position",
                                            "Instance.get_velocity",
                                            "Instance.get_normal",
                                            "Instance.get_transform_normal",
                                            "Instance.get_local_position",
                                            "Instance.get_local_angle",
                                            "Instance.get_look_position",
                                            "Instance.get_local_scale",
                                            "Instance.get_local_uniform_scale",
                                            "Instance.get_joint_position",
                                            "Instance.get_joint_normal",
                                            "Instance.get_joint_normal_to",
                                            "Instance.set_socket_angle_speed",
                                            "Instance.set_socket_angle_offset",
                                            "Instance.set_position",
                                            "Instance.set_velocity",
                                            "Instance.set_velocity_towards",
                                            "Instance.slide_to",
                                            "Instance.set_uniform_scale",
                                            "Instance.set_angle_by_position",
                                            "Instance.add_impulse",
                                            "Instance.add_angular_impulse",
                                            "Instance.add_impulse_by_trajectory",
                                            "Instance.get_mount_target",
                                            "Instance.get_object_name",
                                            "Instance.add_component",
                                            "Instance.add_weak_component",
                                            "Instance.find_component",
                                            "Instance.remove_components",
                                            "Instance.remove_components_from_relatives",
                                            "Instance.queue_order",
                                            "Instance.intersect",
                                            "Instance.get_bounds",
                                            "Instance.network_relay",
                                            "Instance.post",
                                            "Instance.post_to_relatives",
                                            "Instance.get_child_objects"};
    const std::vector<std::string> pending = SandboxApi::still_to_come();
    // A set, so that each name below is one lookup.
    const std::set<std::string> waiting(pending.begin(), pending.end());
    // One world serves all names, because evaluating a name only reads it.
    Harness h;
    for (const std::string& name : names) {
        // Two separate conditions: the name must be off the pending list and must give a function.
        // Binding a function while leaving it on that list fails here, so the two have to change
        // together.
        EXPECT_EQ(waiting.count(name), 0u) << name << " is still to come";
        EXPECT_TRUE(h.eval(name).is_function()) << name;
    }
}

// The handle of a component: registration position above bit 24, pool index
// below, for the first and a later entry of a pool.
TEST(InstfnsComponents, HandleBitsMatchTheComponent) {
    Harness h;
    // The empty tables Level and Crate are the templates that the two create calls look up by
    // name, so they have to be set first.
    h.run("Level = {} Crate = {} s = scene_create('Level', {}) a = Scene.instance_create(s, 'Crate', {})");
    // The order of these three calls matters: the loop below pairs the handles with the object's
    // components by position. The two probes share a pool, which gives the first and the later
    // entry to compare.
    OrvLua::Object first = h.eval("Instance.add_component(a, 'tag', {})");
    OrvLua::Object second = h.eval("Instance.add_component(a, 'probe', {})");
    OrvLua::Object third = h.eval("Instance.add_component(a, 'probe', {})");
    Object* object = h.objects->find_instance(h.eval("a.id").to_uint(0));
    ASSERT_NE(object, nullptr);
    // Must stop the test on a mismatch, since the loop indexes all three.
    ASSERT_EQ(object->components.size(), 3u);
    const OrvLua::Object* handles[] = {&first, &second, &third};
    for (std::size_t i = 0; i < 3; ++i) {
        const ObjectComponent* c = object->components[i];
        // The pointer in the userdata is a packed number, not an address, and must not be
        // dereferenced. For subsystem index 2 and pool index 1 it is 0x2000001: shifting right by
        // 24 gives 2, and the low 24 bits give 1.
        const auto value = reinterpret_cast<std::uintptr_t>(handles[i]->to_userdata(nullptr));
        EXPECT_EQ(value >> 24, c->subsystem->index) << i;
        EXPECT_EQ(value & 0xFFFFFFu, c->pool_index) << i;
    }
    // The loop only compares a handle with its own component; this pins the actual position of the
    // tag subsystem, so a change in the registration order is noticed.
    EXPECT_EQ(h.tags->index, 2u);
    // Without this the loop would also pass if both probes reported the same pool entry.
    EXPECT_NE(object->components[1]->pool_index, object->components[2]->pool_index);
    const auto found =
        reinterpret_cast<std::uintptr_t>(h.eval("Instance.find_component(a, 'probe')").to_userdata(nullptr));
    // With two probes on the object, the lookup by type must return the one added first, which is
    // the second handle.
    EXPECT_EQ(found, reinterpret_cast<std::uintptr_t>(second.to_userdata(nullptr)));
}

// What the setters hand the component, read from the component itself.
TEST(InstfnsTransforms, SettersReachTheComponentExactly) {
    Harness h;
    // The string pieces are joined into one chunk, so the later ones start with a space to keep
    // the statements apart. Only b is given a position, which set_velocity_towards aims at below.
    h.run(
        "Level = {} Crate = {} s = scene_create('Level', {})"
        " a = Scene.instance_create(s, 'Crate', {}) Instance.add_component(a, 'probe', {})"
        " b = Scene.instance_create(s, 'Crate', {}) Instance.add_component(b, 'probe', {position = {1, 2, 3}})");
    // Kept for the whole loop. That holds because none of the calls below adds or removes a
    // component or an instance.
    ProbeComponent* probe = h.probe_of(h.eval("a.id").to_uint(0));
    ASSERT_NE(probe, nullptr);
    // What the probe must have recorded after the call. Fields that a message does not carry are
    // expected to be 0 or false.
    struct Case {
        const char* call;
        const char* message;
        Vector3 vector;
        float f;
        int i;
        bool flag;
    };
    // The rows run in order on one probe, so values left from the row before would show: the angle
    // speed row expects 0 right after a row that sent 4. For set_velocity_towards, b stands at (1,
    // 2, 3) and the 0.5 is added to y, giving 2.5. The socket numbers lose their fraction towards
    // zero: 7.9 becomes 7 and -7.9 becomes -7, where rounding down would give -8. The table {1, 2,
    // 3, 4} passes only its first three values.
    const Case cases[] = {
        {"Instance.set_position(a, 0.25, -8, 1e6, true)", "set_position", {0.25f, -8.0f, 1e6f}, 0, 0, true},
        {"Instance.slide_to(a, 1, 2, 3, false)", "slide_to", {1, 2, 3}, 0, 0, false},
        {"Instance.add_impulse_by_trajectory(a, 0.75, 4, 5, 6)",
         "add_impulse_by_trajectory",
         {4, 5, 6},
         0.75f,
         0,
         false},
        {"Instance.set_velocity_towards(a, b, 9, 0.5)", "set_velocity_towards", {1, 2.5f, 3}, 9, 0, false},
        {"Instance.set_socket_angle_offset(a, 7.9, 1, 2, 3, 4)", "set_socket_angle_offset", {1, 2, 3}, 4, 7, false},
        {"Instance.set_socket_angle_speed(a, -7.9, 1, 2, 3)", "set_socket_angle_speed", {1, 2, 3}, 0, -7, false},
        {"Instance.set_angle_by_position(a, {1, 2, 3, 4}, 2)", "set_angle_by_position", {1, 2, 3}, 2, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        h.run(c.call);
        EXPECT_EQ(probe->last, c.message);
        // Compared as floats within a few units in the last place, because the numbers pass
        // through Lua before they reach the component.
        EXPECT_FLOAT_EQ(probe->last_vector.x, c.vector.x);
        EXPECT_FLOAT_EQ(probe->last_vector.y, c.vector.y);
        EXPECT_FLOAT_EQ(probe->last_vector.z, c.vector.z);
        EXPECT_FLOAT_EQ(probe->last_float, c.f);
        EXPECT_EQ(probe->last_int, c.i);
        EXPECT_EQ(probe->last_flag, c.flag);
    }
}

// A hit distance written by the answering component into the record's first
// field is what the sender reads.
TEST(InstfnsTransforms, IntersectReadsTheDistanceFromTheRecordsStart) {
    // The answering component writes a float to the start of the record, so distance has to be the
    // first field and a float. Moving it or changing its type stops the build here.
    static_assert(offsetof(OrvMath::IntersectResult, distance) == 0);
    static_assert(std::is_same_v<decltype(OrvMath::IntersectResult::distance), float>);
    Harness h;
    // The probe answers with hit_distance 0.5, and the call below runs from (0, 0, 0) to (4, 0,
    // 0). The expected 2.0 is 0.5 * 4, so the stored value is a fraction of the segment and the
    // script receives a length.
    h.run(
        "Level = {} Crate = {} s = scene_create('Level', {}) a = Scene.instance_create(s, 'Crate', {})"
        " Instance.add_component(a, 'probe', {intersect2 = true, hit_distance = 0.5})");
    // select(2, ...) drops the first result and leaves the distance. The default of -1 makes a
    // missing distance fail instead of reading as a plausible 0.
    OrvLua::Object hit = h.eval("select(2, Instance.intersect(a, 0, 0, 0, 4, 0, 0))");
    EXPECT_FLOAT_EQ(hit.to_float(-1.0f), 2.0f);
}

// Clearing while the scene system is busy unlists and queues; the step's own
// clear erases. Outside, the registry lets go at once.
TEST(InstfnsContents, ClearInstancesWhileBusyOnlyQueues) {
    Harness h;
    // The on_created hook gives each crate its own probe, so the number of probes in the scene
    // tells how many crates are still really there.
    h.run(
        "Level = {} Crate = {} function Crate.on_created(self) Instance.add_component(self, 'probe', {}) end"
        " s = scene_create('Level', {}) a = Scene.instance_create(s, 'Crate', {})"
        " b = Scene.instance_create(s, 'Crate', {})");
    Scene* scene = h.scenes->find_scene(h.eval("s.id").to_uint(0));
    ASSERT_NE(scene, nullptr);
    // Taken before the clearing, so the checks that follow use a plain number.
    const std::uint32_t a = h.eval("a.id").to_uint(0);
    // Shows that the hook ran; without a probe on the crate the counts below would prove nothing.
    ASSERT_NE(h.probe_of(a), nullptr);
    // Set by hand to put the scene system in the state it has during a step, and reset right after
    // the call so that the rest of the test runs outside one.
    h.scenes->busy = true;
    h.run("Scene.clear_instances(s)");
    h.scenes->busy = false;
    // The scene forgets its instances at once, while the registry keeps both and lists them for
    // destruction. Code that is still walking over the objects can therefore finish.
    EXPECT_TRUE(scene->instances.empty());
    EXPECT_NE(h.objects->find_instance(a), nullptr) << "still registered";
    EXPECT_EQ(h.objects->pending_destroy.size(), 2u);
    // The components go with their objects, so both probes are still in the pool at this point.
    EXPECT_EQ(h.probes->count_components(scene->get_subsystem_state(h.probes->id)), 2);
    // This is the registry's own clear, not the scene function of the same name. It works off the
    // queue, after which the object and both probes are gone.
    h.objects->clear_instances();
    EXPECT_EQ(h.objects->find_instance(a), nullptr);
    EXPECT_EQ(h.probes->count_components(scene->get_subsystem_state(h.probes->id)), 0);

    // The same scene function again, now with busy false: c is destroyed within the call, and
    // nothing is queued.
    h.run("c = Scene.instance_create(s, 'Crate', {}) Scene.clear_instances(s)");
    // The handle in c outlives its object, so its id can still be read and looked up.
    EXPECT_EQ(h.objects->find_instance(h.eval("c.id").to_uint(0)), nullptr);
    EXPECT_TRUE(h.objects->pending_destroy.empty());
}

// Every handler of a missing scene or instance: nil, no value, false or 0,
// no error and no output.
TEST(InstfnsMissing, MissingIdsAreQuiet) {
    Harness h;
    // Started before the script runs, so that any report a handler makes is caught.
    OrvTestSupport::ReportCapture reports;
    // No scene or instance is created in this world, so 99999 matches nothing. Each call goes
    // through pcall and failures are collected by name, so one run shows them all. Instance is
    // walked with pairs, which takes in functions added later; the Scene and global names are
    // listed by hand and must be extended. The function given to the Scene calls raises an error,
    // so a handler that calls it for a missing scene is recorded.
    OrvLua::Object failures = h.run(R"lua(
        local bad = {}
        local M = 99999
        local function try(name, f, ...)
            local ok, err = pcall(f, ...)
            if not ok then bad[#bad + 1] = name .. ": " .. tostring(err) end
        end
        for name, f in pairs(Instance) do try("Instance." .. name, f, M, "x", 1, 2, 3, 4, 5) end
        for _, name in ipairs({"get_template", "has_focus", "set_update_skip", "serialize", "deserialize",
                               "undo", "reset_undo", "instance_create", "instance_copy", "clear_instances",
                               "remove_instances_of_type", "for_each_instance", "for_each_instance_by_type",
                               "for_each_instance_with_component", "instance_count", "instance_find",
                               "instance_exists", "component_count"}) do
            try("Scene." .. name, Scene[name], M, "x", function() error("called") end)
        end
        for _, name in ipairs({"scene_find", "scene_push", "scene_insert", "scene_insert_before", "scene_pop",
                               "scene_is_open", "scene_jump", "scene_leave", "scene_update", "scene_push_stack",
                               "scene_push_history", "instance_destroy", "instance_find"}) do
            try(name, _G[name], M, M)
        end
        return table.concat(bad, "; ")
    )lua");
    const std::string printed = reports.take();
    // An empty string means no call failed. The default "?" keeps a chunk that returned no string,
    // for instance because it did not compile, from passing as one.
    EXPECT_EQ(failures.to_string("?"), "");
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(h.lua->lines.empty());
    EXPECT_TRUE(h.lua->errors.empty());
    // The default is 7, so a result that is not a number cannot pass for the expected 0. It also
    // shows that none of the calls above left a scene open.
    EXPECT_EQ(h.eval("get_current_scene_id()").to_uint(7), 0u);
}

}  // namespace
}  // namespace InstfnsTest
