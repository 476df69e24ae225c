-- Resources, subsystems, world speed, architectures and renderer values.
local cases = {}

function cases.load_texture_answers_one_id_per_key_and_passes_forced()
    local a = load_texture("gfx/a.png")
    check(a ~= 0, "a loaded")
    eq(load_texture("gfx/a.png"), a, "the same key, the same id")
    eq(load_resource("gfx/a.png", {forced = true}), a, "one handler")
    eq(loads(), "load forced=0", "the cached key loads once")
    local b = load_texture("gfx/b.png", {forced = true})
    check(b ~= 0 and b ~= a, "b loaded")
    eq(loads(), "load forced=0;load forced=1", "forced reaches the loader")
    load_sound("gfx/kept.png")
    eq(loads(), "load forced=0;load forced=1;load forced=0", "load_sound is never forced")
    eq(load_texture("gfx/missing.png"), 0, "a missing file")
    eq(load_texture("nothing.xyz"), 0, "no loader")
end

function cases.freed_resources_are_gone_persistent_ones_stay()
    local a = load_texture("gfx/a.png")
    check(resource_exists(a), "exists")
    resource_free(a)
    check(not resource_exists(a), "freed")
    check(not resource_exists(0), "id 0")
    resource_free(0)
    local kept = persistent("gfx/kept.png")
    check(kept ~= 0, "persistent loaded")
    reports()
    resource_free(kept)
    check(resource_exists(kept), "a persistent resource stays")
    check(reports():find("Attempting to free persistent resource: ", 1, true) ~= nil, "the factory's message")
end

function cases.set_value_switches_vsync_only_for_its_exact_name()
    Renderer.set_value("VSYNC", false)
    Renderer.set_value("vsyncX", false)
    eq(vsync_calls(), "", "other names change nothing")
    Renderer.set_value("vsync")
    eq(vsync_calls(), "vsync(1)", "no value: on")
    Renderer.set_value("vsync", false)
    Renderer.set_value("vsync", 0)
    eq(vsync_calls(), "vsync(1) vsync(0) vsync(1)", "Lua truth: false off, 0 on")
end

local function timer_scene()
    local s = make_scene("Timed")
    local o = Scene.instance_create(s, "Thing")
    return s, o
end

function cases.inactive_subsystems_take_no_components()
    Thing = {}
    local s, o = timer_scene()
    set_component_active("timer", false)
    eq(select("#", Instance.add_component(o, "timer", {[5] = function() end})), 0, "inactive: nothing")
    set_component_active("timer", true)
    check(Instance.add_component(o, "timer", {[5] = function() end}) ~= nil, "active again")
    set_component_active("no such subsystem", false)
end

-- The number of forced updates until a timer set for step 2 fires.
local function updates_until_fired(speed)
    Thing = {}
    local s, o = timer_scene()
    local fired = false
    Instance.add_component(o, "timer", {[2] = function() fired = true end})
    set_world_speed(speed)
    for n = 1, 20 do
        Scene.force_update_instances(s)
        if fired then return n end
    end
    return nil
end

function cases.world_speed_scales_timers()
    eq(updates_until_fired(1), 3, "normal speed")
    eq(updates_until_fired(0.5), 5, "half speed: half the progress")
    eq(updates_until_fired(0), nil, "speed 0 stops")
    set_world_speed(1)
    set_world_speed(0 / 0)
    set_world_speed(math.huge)
    eq(updates_until_fired(1), 3, "NaN and infinity are ignored")
end

function cases.render_architectures()
    eq(select("#", get_render_architecture()), 0, "no value before any architecture")
    eq(set_render_architecture("32:low"), true)
    eq(get_render_architecture(), "32:low")
    eq(set_render_architecture("32:low"), false, "already active")
    eq(set_render_architecture("foo"), false, "unknown with a context")
    eq(get_render_architecture(), "32:low")
    eq(set_render_architecture("32:high"), true)
    eq(get_render_architecture(), "32:high")
end

function cases.kill_all_reaches_the_active_subsystem_of_that_name()
    kill_all_particles()
    kill_all_sounds()
    kill_all_sounds()
    eq(extra_updates("particle"), 1)
    eq(extra_updates("sound"), 2)
    set_component_active("particle", false)
    set_component_active("sound", false)
    kill_all_particles()
    kill_all_sounds()
    eq(extra_updates("particle"), 1, "inactive")
    eq(extra_updates("sound"), 2, "inactive")
    eq(extra_updates("smoke"), 0, "another name is never reached")
end

return cases
