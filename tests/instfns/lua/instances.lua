-- Instance creation, lookup and destruction, and the "Scene" functions over a
-- scene's whole content.

Level = {}
Crate = {}
function Crate.on_created(self, args)
    self.tag = args and args.tag
    Instance.add_component(self, "tag", {})
    if args and args.probe then Instance.add_component(self, "probe", args.probe) end
end
Barrel = {}
function Barrel.on_created(self, args)
    self.tag = args and args.tag
    Instance.add_component(self, "tag", {})
end

local function level() return scene_create("Level", {}) end
local function crate(scene, tag, probe) return Scene.instance_create(scene, "Crate", {tag = tag, probe = probe}) end
local function tags(scene)
    local seen = {}
    Scene.for_each_instance(scene, function(inst) seen[#seen + 1] = inst.tag end)
    return table.concat(seen, " ")
end

local cases = {}

function cases.global_create_outside_callbacks_needs_an_active_scene()
    check(none(instance_create("Crate", {})), "no scene: nil")
    local s = level()
    scene_push_stack(s)
    local inst = instance_create("Crate", {tag = "a"})
    scene_pop_stack()
    check(inst ~= nil, "created")
    eq(inst.scene_id, s.id)
    eq(inst.scene, s)
    eq(inst.tag, "a", "arguments reached on_created")
    eq(inst.just_created, true)
end

function cases.global_create_inside_a_callback_uses_that_scene()
    local made
    function Level.on_step(self) if not made then made = instance_create("Crate", {}) end end
    local s = level()
    scene_jump(s, false)
    step(1)
    Level.on_step = nil
    eq(made.scene_id, s.id)
end

function cases.scene_create_refusals()
    local s = level()
    check(none(Scene.instance_create(777, "Crate", {})), "missing scene")
    check(none(Scene.instance_create(s, "NoSuchTemplate", {})), "no template")
    eq(Scene.instance_count(s), 0)
end

function cases.global_find_by_global_uid_uid_and_name()
    local s = level()
    local a = crate(s, "a")
    local b = crate(s, "b")
    set_global_uid(b, "42")
    eq(Instance.get_global_uid(b), "U42")
    eq(instance_find("U42"), b, "by global uid")
    eq(instance_find(a.id), a, "by uid")
    eq(instance_find(a), a, "by table")
    eq(instance_find("Crate"), a, "by name: the lowest uid")
    check(none(instance_find("Nothing")), "nothing")
end

function cases.global_find_U_text_falls_back_to_uid_then_name()
    U999 = {}
    function U999.on_created(self) Instance.add_component(self, "tag", {}) end
    local s = level()
    local u = Scene.instance_create(s, "U999", {})
    eq(instance_find("U999"), u, "no such global uid, no uid: the name")
    check(none(instance_find("U4294967296")), "nothing at all")
end

function cases.scene_find_keeps_to_its_scene()
    local s, t = level(), level()
    local a = crate(s, "a")
    local b = crate(t, "b")
    eq(Scene.instance_find(s, a.id), a, "uid in the scene")
    check(none(Scene.instance_find(s, b.id)), "uid of another scene")
    eq(instance_find(b.id), b, "the global finds it anywhere")
    eq(Scene.instance_find(t, "Crate"), b, "by type")
    check(none(Scene.instance_find(s, nil)), "nil key")
    check(none(Scene.instance_find(999, a.id)), "missing scene")
end

function cases.count_exists_and_stale_uids()
    local s = level()
    crate(s, "a"); crate(s, "b")
    Scene.instance_create(s, "Barrel", {})
    eq(Scene.instance_count(s), 3)
    eq(Scene.instance_count(s, "Crate"), 2)
    eq(Scene.instance_count(s, "Barrel"), 1)
    list_uid(s, 31337)
    eq(Scene.instance_count(s), 4, "a stale uid still counts without a type")
    eq(Scene.instance_count(s, "Crate"), 2, "but not by type")
    eq(Scene.instance_exists(s, "Barrel"), true)
    eq(Scene.instance_exists(s, "Nope"), false)
    eq(Scene.instance_exists(s, nil), false)
    eq(Scene.instance_count(999), 0)
    eq(Scene.instance_exists(999, "Crate"), false)
    eq(s:instance_count(), 4, "method syntax")
end

function cases.component_count_by_subsystem()
    local s = level()
    crate(s, "a", {}); crate(s, "b", {}); crate(s, "c")
    eq(Scene.component_count(s, "probe"), 2)
    eq(Scene.component_count(s, "tag"), 3)
    eq(Scene.component_count(s, "nope"), 0)
    eq(Scene.component_count(999, "tag"), 0)
    set_subsystem_active("probe", false)
    eq(Scene.component_count(s, "probe"), 0, "inactive")
    set_subsystem_active("probe", true)
end

function cases.for_each_survives_destroy_and_create()
    local s = level()
    local a, b, c = crate(s, "a"), crate(s, "b"), crate(s, "c")
    local seen = {}
    Scene.for_each_instance(s, function(inst)
        seen[#seen + 1] = inst.tag
        if inst == a then
            instance_destroy(c)
            crate(s, "new")
        end
    end)
    eq(table.concat(seen, " "), "a b", "c skipped, new not visited")
    eq(tags(s), "a b new")
    Scene.for_each_instance(999, function() error("called") end)
end

function cases.for_each_by_type()
    local s = level()
    crate(s, "a")
    Scene.instance_create(s, "Barrel", {tag = "x"})
    crate(s, "b")
    local seen = {}
    Scene.for_each_instance_by_type(s, "Crate", function(inst) seen[#seen + 1] = inst.tag end)
    eq(table.concat(seen, " "), "a b")
    Scene.for_each_instance_by_type(s, "Nope", function() error("called") end)
end

function cases.for_each_with_component()
    local s, t = level(), level()
    local a = crate(s, "a", {})
    crate(s, "b")
    local c = crate(s, "c", {})
    crate(t, "elsewhere", {})
    Instance.add_component(c, "probe", {})
    local seen = {}
    Scene.for_each_instance_with_component(s, "probe", function(inst) seen[#seen + 1] = inst.tag end)
    eq(table.concat(seen, " "), "a c c", "one visit per live component, this scene only")
    local function fail() error("called") end
    Scene.for_each_instance_with_component(s, "nope", fail)
    Scene.for_each_instance_with_component(s, nil, fail)
    Scene.for_each_instance_with_component(999, "probe", fail)
    set_subsystem_active("probe", false)
    Scene.for_each_instance_with_component(s, "probe", fail)
    set_subsystem_active("probe", true)
    -- a callback that destroys the other owner: that one is passed over
    seen = {}
    Scene.for_each_instance_with_component(s, "probe", function(inst)
        seen[#seen + 1] = inst.tag
        if inst == a then instance_destroy(c) end
    end)
    eq(table.concat(seen, " "), "a")
end

function cases.remove_instances_of_type()
    local s = level()
    crate(s, "a")
    Scene.instance_create(s, "Barrel", {tag = "x"})
    crate(s, "b")
    Scene.remove_instances_of_type(s, "Crate")
    eq(tags(s), "x")
    Scene.remove_instances_of_type(s, nil)
    Scene.remove_instances_of_type(999, "Barrel")
    eq(Scene.instance_count(s), 1)
end

function cases.clear_instances_outside_a_step_is_immediate()
    local s = level()
    local a, b = crate(s, "a"), crate(s, "b")
    local ua, ub = a.id, b.id
    Scene.clear_instances(s)
    eq(Scene.instance_count(s), 0)
    eq(registered(ua), false, "erased at once")
    eq(registered(ub), false)
    Scene.clear_instances(999)
end

function cases.clear_instances_inside_a_step_is_deferred()
    local s = level()
    local a = crate(s, "a")
    local ua = a.id
    local during = {}
    function Level.on_step(self)
        if during.done then return end
        during.done = true
        during.busy = busy()
        Scene.clear_instances(self)
        during.count = Scene.instance_count(self)
        during.registered = registered(ua)
    end
    scene_jump(s, false)
    step(1)
    Level.on_step = nil
    eq(during.busy, true, "the scene system was updating")
    eq(during.count, 0, "unlisted at once")
    eq(during.registered, true, "erased only by the step's own clear")
    eq(registered(ua), false, "gone after the step")
end

function cases.destroy_results()
    local s = level()
    local a = crate(s, "a")
    eq(instance_destroy(a), true)
    eq(instance_destroy(a), false, "already destroyed")
    eq(instance_destroy(123456), false, "missing")
    eq(Scene.instance_count(s), 0)
end

function cases.register_object_shadows_globals_only_for_new_names()
    local s = level()
    register_object("Ghost", {on_created = function(self)
        self.kind = "ghost"
        Instance.add_component(self, "tag", {})
    end})
    eq(Ghost, nil, "not a global")
    local g = Scene.instance_create(s, "Ghost", {})
    eq(g.kind, "ghost")
    crate(s, "first")
    register_object("Crate", {on_created = function(self) self.kind = "shadow" end})
    local c = crate(s, "second")
    eq(c.kind, nil, "a registered template is not replaced")
    eq(c.tag, "second")
end

function cases.copy_makes_a_component_copy_without_on_created()
    local s, t = level(), level()
    local a = crate(s, "a", {position = {1, 2, 3}})
    local copy = Scene.instance_copy(t, a, {})
    check(copy ~= nil and copy ~= a, "a new instance")
    eq(copy.scene_id, t.id)
    eq(copy.tag, "a", "fields copied")
    eq(results(Instance.get_position(copy)), "1,2,3", "components copied")
    eq(Scene.component_count(t, "probe"), 1)
    check(none(Scene.instance_copy(t, 424242, {})), "missing source")
    check(none(Scene.instance_copy(999, a, {})), "missing scene")
end

function cases.heightmap_table()
    local s = level()
    eq(Scene.serialize(s), false, "no table")
    eq(Scene.serialize(999, {}), false, "missing scene")
    local saved = {}
    eq(Scene.serialize(s, saved), true)
    check(type(saved.heightmap) == "table", "heightmap written")
    eq(Scene.deserialize(s), false, "no table")
    eq(Scene.deserialize(s, {}), false, "no heightmap in it")
    eq(Scene.deserialize(999, saved), false, "missing scene")
end

function cases.undo_and_reset_undo()
    local s = level()
    local a = crate(s, "a")
    check(undo_count(s) > 0, "creation recorded")
    Scene.undo(s)
    eq(Scene.instance_count(s, "Crate"), 0, "the creation taken back")
    crate(s, "b")
    Scene.reset_undo(s)
    eq(undo_count(s), 0)
    Scene.undo(s)
    eq(Scene.instance_count(s, "Crate"), 1, "nothing left to undo")
    Scene.undo(999)
    Scene.reset_undo(999)
end

-- References the engine hands out and takes back, so a slot released too
-- early would soon name another value.
local function churn(s)
    for i = 1, 40 do
        local c = Scene.instance_create(s, {name = "churn" .. i})
        Instance.get_template(c)
        instance_destroy(c)
    end
    collectgarbage("collect")
end

function cases.a_table_template_lives_as_long_as_its_instance()
    local s = level()
    local seen = {}
    local a = Scene.instance_create(s, {name = "anon", on_destroyed = function(self) seen[#seen + 1] = "anon " .. self.id end})
    local a_id = a.id
    collectgarbage("collect")
    churn(s)
    local template = Instance.get_template(a)
    eq(type(template), "table")
    eq(template.name, "anon")
    -- Callbacks of another table template run on their own instance only.
    local b = Scene.instance_create(s, {name = "other",
        on_created = function(self) instance_destroy(a) end,
        on_destroyed = function(self) seen[#seen + 1] = "other " .. self.id end})
    check(b ~= nil, "second instance made")
    churn(s)
    eq(table.concat(seen, ","), "anon " .. a_id)
    eq(Instance.get_template(b).name, "other")
end

function cases.an_undone_instance_keeps_its_template_table()
    local s = level()
    local a = Scene.instance_create(s, {name = "lonely", on_created = function(self) self.made = true end})
    Scene.reset_undo(s)
    instance_destroy(a)
    Scene.undo(s)
    churn(s)
    local found
    Scene.for_each_instance(s, function(inst) if inst.made then found = inst end end)
    check(found ~= nil, "the instance came back")
    eq(type(Instance.get_template(found)), "table")
    eq(Instance.get_template(found).__template, "lonely")
end

-- An instance table reaches its template's fields through its metatable,
-- after the "Instance" functions and its own fields; nothing is copied in.
function cases.an_instance_reaches_its_templates_functions()
    Gun = {rounds = 6}
    function Gun.on_created(self)
        Instance.add_component(self, "tag", {})
        self.first = self:fire(1)
    end
    function Gun.fire(self, n) self.fired = (self.fired or 0) + n return self.id end
    function Gun.get_position(self) return "the template's" end
    local s = level()
    local g = Scene.instance_create(s, "Gun", {})
    eq(g.first, g.id, "on_created calls a template function on self")
    eq(g:fire(2), g.id)
    eq(g.fired, 3)
    eq(g.rounds, 6, "template fields too")
    eq(rawget(g, "fire"), nil, "nothing copied into the instance")
    check(g.get_position == Instance.get_position, "the Instance functions come first")
    local copy = Scene.instance_copy(s, g, {})
    eq(copy:fire(1), copy.id, "a copy has its template")
    g.fire = function() return "own" end
    eq(g:fire(), "own", "the instance's own field comes before both")
    eq(copy:fire(1), copy.id)
    eq(g.no_such_name, nil)
    -- A template that inherits through its own metatable, and a table template.
    Base = {}
    function Base.hello(self) return "base " .. self.id end
    Derived = setmetatable({on_created = Gun.on_created, fire = Gun.fire}, {__index = Base})
    local d = Scene.instance_create(s, "Derived", {})
    eq(d:hello(), "base " .. d.id)
    local loose = Scene.instance_create(s, {name = "loose", ping = function(self) return "pong" end}, {})
    eq(loose:ping(), "pong")
    -- Each instance reaches its own template.
    Shield = {on_created = Gun.on_created, fire = function(self) return "blocked" end}
    local sh = Scene.instance_create(s, "Shield", {})
    eq(sh:fire(), "blocked")
    eq(Scene.instance_create(s, "Gun", {}).rounds, 6)
    eq(sh.rounds, nil)
end

return cases
