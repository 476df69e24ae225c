-- The "Instance" functions for identity, saving, scenes, children,
-- components and messages. The "probe" subsystem is registered first, "tag"
-- second.

Level = {}
Crate = {}
function Crate.on_created(self, args)
    self.tag = args and args.tag
    Instance.add_component(self, "tag", {})
    if args and args.probe then Instance.add_component(self, "probe", args.probe) end
end
function Crate.on_deserialized(self) self.restored = true end
Loose = {}   -- no component of its own

local function level() return scene_create("Level", {}) end
local function crate(scene, tag, probe) return Scene.instance_create(scene, "Crate", {tag = tag, probe = probe}) end
local MISSING = 4040404

local cases = {}

function cases.global_uid_round_trip()
    local s = level()
    local a = crate(s, "a")
    set_global_uid(a, "42")
    eq(Instance.get_global_uid(a), "U42")
    eq(a:get_global_uid(), "U42", "method syntax")
    eq(instance_find(Instance.get_global_uid(a)), a)
    local b = crate(s, "b")
    eq(instance_find(b:get_global_uid()), b, "a drawn global uid too")
    check(none(Instance.get_global_uid(MISSING)))
end

function cases.name_template_and_saving()
    local s = level()
    local a = crate(s, "a")
    eq(Instance.get_object_name(a), "Crate")
    eq(Instance.get_template(a), Crate)
    check(none(Instance.get_object_name(MISSING)))
    check(none(Instance.get_template(MISSING)))
    a.colour = "red"
    local saved = Instance.serialize(a)
    eq(saved.__template, "Crate")
    eq(saved.__guid, Instance.get_global_uid(a))
    eq(saved.colour, "red")
    eq(saved.id, nil, "the uid is not saved")
    check(type(saved.__components) == "table", "components list")
    check(none(Instance.serialize(MISSING)))
    local b = crate(s, "b")
    eq(results(Instance.deserialize(b, {colour = "blue"})), "")
    eq(b.colour, "blue")
    eq(b.restored, true, "on_deserialized")
    b.restored = nil
    Instance.deserialize(b, nil)
    eq(b.restored, nil, "nil table: nothing")
    Instance.deserialize(MISSING, {})
end

function cases.move_between_scenes()
    local s, t = level(), level()
    local a = crate(s, "a", {position = {1, 2, 3}})
    Instance.move(a, s)
    eq(Scene.instance_count(s), 1, "already there: nothing")
    Instance.move(a, 999)
    eq(Scene.instance_count(s), 1, "missing scene: nothing")
    Instance.move(a, t)
    eq(Scene.instance_count(s), 0)
    eq(Scene.instance_count(t), 1)
    eq(Scene.component_count(t, "probe"), 1, "components moved with it")
    eq(results(Instance.get_position(a)), "1,2,3")
    Instance.move(MISSING, t)
end

function cases.children_and_mount_target()
    local s = level()
    local parent, child = crate(s, "p"), crate(s, "c")
    check(none(Instance.get_child_objects(parent)), "no children")
    mount(parent, child)
    local list = Instance.get_child_objects(parent)
    eq(#list, 1)
    eq(list[1], child)
    check(none(Instance.get_child_objects(MISSING)))
    local rider = crate(s, "r", {mount = true, mount_target = parent.id})
    eq(Instance.get_mount_target(rider), parent)
    local lost = crate(s, "l", {mount = true, mount_target = MISSING})
    check(none(Instance.get_mount_target(lost)), "no such instance")
    check(none(Instance.get_mount_target(parent)), "nobody answers")
    check(none(Instance.get_mount_target(MISSING)))
end

function cases.add_component_handles()
    local s = level()
    local a = crate(s, "a")
    local h = Instance.add_component(a, "probe", {})
    eq(math.floor(handle_value(h) / 2 ^ 24), 1, "probe is the first subsystem")
    local t = Instance.add_weak_component(a, "tag", {})
    eq(math.floor(handle_value(t) / 2 ^ 24), 2, "tag the second")
    eq(select("#", Instance.add_component(a, "nope", {})), 0, "no such subsystem")
    eq(select("#", Instance.add_component(MISSING, "probe", {})), 0, "missing instance")
    eq(select("#", Instance.add_component(a, "probe", {refuse = true})), 0, "arguments refused")
    set_subsystem_active("probe", false)
    eq(select("#", Instance.add_component(a, "probe", {})), 0, "inactive subsystem")
    set_subsystem_active("probe", true)
end

function cases.find_component_returns_the_first()
    local s = level()
    local a = crate(s, "a")
    local first = Instance.add_component(a, "probe", {})
    local second = Instance.add_component(a, "probe", {})
    check(handle_value(first) ~= handle_value(second), "two components")
    eq(handle_value(Instance.find_component(a, "probe")), handle_value(first))
    eq(select("#", Instance.find_component(a, "nope")), 0)
    eq(select("#", Instance.find_component(MISSING, "probe")), 0)
end

function cases.weak_components_do_not_keep_an_instance()
    local s = level()
    local strong = Scene.instance_create(s, "Loose", {})
    Instance.add_component(strong, "tag", {})
    local weak = Scene.instance_create(s, "Loose", {})
    Instance.add_weak_component(weak, "tag", {})
    step(2)
    eq(registered(strong.id), true)
    eq(registered(weak.id), false)
end

function cases.remove_components_and_from_relatives()
    local s = level()
    local a = crate(s, "a", {})
    Instance.remove_components(a, "probe")
    eq(select("#", Instance.find_component(a, "probe")), 0)
    eq(registered(a.id), true, "the tag keeps it")
    local parent, child = crate(s, "p", {}), crate(s, "c", {})
    mount(parent, child)
    Instance.remove_components_from_relatives(parent, "probe")
    eq(select("#", Instance.find_component(child, "probe")), 0, "relative's removed")
    check(Instance.find_component(parent, "probe") ~= nil, "own kept")
    Instance.remove_components(MISSING, "probe")
    Instance.remove_components_from_relatives(MISSING, "probe")
end

function cases.post_results_by_tag()
    local s = level()
    local a = crate(s, "a", {})
    check(none(Instance.post(a, "get_position")), "a vector is not converted")
    eq(Instance.post(a, "probe_bool"), true)
    eq(type(Instance.post(a, "probe_bool")), "boolean")
    eq(Instance.post(a, "probe_int"), 7)
    eq(Instance.post(a, "probe_float"), 2.5)
    check(none(Instance.post(a, "nobody_listens")))
    eq(Instance.post(a, 12345), 7, "a number is the message id itself")
    eq(Instance.post(a, hash_event_name("probe_int")), 7)
    check(none(Instance.post(a, {})), "neither number nor text: id 0")
    eq(a:post("probe_int"), 7, "method syntax")
    eq(select("#", Instance.post(MISSING, "probe_int")), 0, "missing instance: no value")
end

function cases.post_argument_kinds_and_counts()
    local s = level()
    local a = crate(s, "a", {})
    local function frame(...)
        local count = Instance.post(a, "probe_args", ...)
        return count, select(8, probe_last(a))
    end
    local count, text = frame(true, false, 1.5, "txt")
    eq(count, 4)
    eq(text, "4 1:1 1:0 3:1.5 4:txt")
    count, text = frame(nil, {}, print)
    eq(text, "3 2:0 130:table 130:value")
    count, text = frame(1, 2, 3, 4, 5, 6)
    eq(count, 4, "six arguments: the first four")
    eq(text, "4 3:1 3:2 3:3 3:4")
    count, text = frame()
    eq(text, "0")
    check(none(Instance.post(a)), "no message: id 0, nobody answers")
end

function cases.post_to_relatives_sends_the_same_frame()
    local s = level()
    local parent = crate(s, "p", {})
    local child, grandchild = crate(s, "c", {}), crate(s, "g", {})
    mount(parent, child)
    mount(child, grandchild)
    eq(results(Instance.post_to_relatives(parent, "probe_args", 1, "x")), "")
    eq(select(8, probe_last(child)), "2 3:1 4:x")
    eq(select(8, probe_last(grandchild)), "2 3:1 4:x")
    eq(select(3, probe_counts(parent)), 0, "not the instance itself")
    eq(results(Instance.post_to_relatives(MISSING, "probe_args")), "")
end

function cases.network_relay_is_true()
    local s = level()
    local a = crate(s, "a", {})
    eq(Instance.network_relay(a, {call = "fire"}), true)
    eq(probe_last(a), "network_relay")
    eq(select(8, probe_last(a)), "fire")
    eq(Instance.network_relay(MISSING, {call = "fire"}), true, "missing instance")
    local quiet = crate(s, "q")
    eq(Instance.network_relay(quiet, {}), true, "nobody answers")
end

return cases
