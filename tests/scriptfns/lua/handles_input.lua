-- Component handles read and written like tables, and the key and text
-- queries: inside a focused and an unfocused scene's callback, between
-- callbacks, by scene id and for the engine as a whole.
local KEY = 65
local PRESS, RELEASE = 1, 0
local cases = {}

function cases.handle_fields_reach_the_component()
    local s = make_scene("HandleScene")
    local instance, h = spawn(s.id, "Thing", {label = "alpha"})
    eq(type(h), "userdata")
    eq(h.label, "alpha")
    h.label = "beta"
    eq(h.label, "beta")
    h.size = 2.5
    eq(h.size, 2.5)
    eq(h.unknown, nil, "a field the component does not have")
    check(instance ~= nil)
end

function cases.handle_keys_must_be_strings()
    local s = make_scene("HandleScene")
    local _, h = spawn(s.id, "Thing", {label = "alpha"})
    eq(h[1], nil, "number key")
    eq(h[true], nil, "boolean key")
    eq(h[h], nil, "userdata key")
    h[1] = "changed"
    h[{}] = "changed"
    eq(h.label, "alpha", "nothing written")
end

function cases.forged_handles_read_nil_and_write_nothing()
    local s = make_scene("HandleScene")
    spawn(s.id, "Thing", {label = "alpha"})
    local body = body_index()
    for _, h in ipairs({make_handle(body, 5000), make_handle(body, 2400), make_handle(body, 16777215),
                        make_handle(0, 0), make_handle(body + 1, 0), make_handle(255, 0)}) do
        eq(h.label, nil, "read")
        h.label = "x"
        eq(h.label, nil, "still nothing")
    end
end

function cases.a_freed_entry_reads_nil_and_writes_nothing()
    local s = make_scene("HandleScene")
    local instance, h = spawn(s.id, "Thing", {label = "alpha"})
    remove_body(instance.id)
    eq(h.label, nil, "read after the component went")
    h.label = "gamma"
    eq(h.label, nil, "write after the component went")
end

-- Records what the queries answer inside the scene's step.
local function recording_template(name)
    local seen = {}
    _G[name] = {
        on_step = function(self)
            seen.down = is_input_down(KEY)
            seen.pressed = is_input_pressed(KEY)
            seen.released = is_input_released(KEY)
            seen.scene_down = Scene.is_input_down(self, KEY)
            seen.has_input = Scene.has_input()
            seen.text = get_input_string()
            if seen.type_text then set_input_string(seen.type_text) end
        end,
    }
    return seen
end

function cases.queries_inside_a_focused_scene_ask_that_scene()
    local seen = recording_template("Focused")
    local s = make_scene("Focused")
    push_scene(s.id, true)
    key(KEY, PRESS, "scenes")   -- the scene hears it, the sandbox does not
    step(1)
    eq(seen.down, true, "down")
    eq(seen.pressed, true, "pressed")
    eq(seen.released, false, "released")
    eq(seen.scene_down, true, "Scene.is_input_down")
    eq(seen.has_input, true, "has_input")
    eq(is_global_input_down(KEY), false, "the engine's own keys")
    key(KEY, RELEASE, "scenes")
    step(1)
    eq(seen.down, false)
    eq(seen.released, true)
end

function cases.queries_inside_an_unfocused_scene_answer_false()
    local seen = recording_template("Below")
    local below = make_scene("Below")
    local cover = make_scene("Cover", {block_input = true})
    push_scene(below.id, true)
    push_scene(cover.id, false)
    key(KEY, PRESS, "engine")
    step(1)
    eq(seen.down, false, "down")
    eq(seen.pressed, false, "pressed")
    eq(seen.scene_down, false, "Scene.is_input_down")
    eq(seen.has_input, false, "has_input")
    eq(Scene.is_input_down(below, KEY), false, "by id, outside")
    eq(Scene.is_input_down(cover, KEY), true, "the focused one")
    eq(Scene.is_input_pressed(cover, KEY), true)
end

function cases.queries_between_callbacks()
    local s = make_scene("Idle")
    push_scene(s.id, true)
    key(KEY, PRESS, "engine")
    step(1)
    eq(is_input_down(KEY), false, "no current scene: false")
    eq(is_input_pressed(KEY), true, "the engine's own keys")
    eq(is_input_released(KEY), false)
    eq(Scene.has_input(), false)
    eq(get_input_string(), "")
    key(KEY, RELEASE, "engine")
    step(1)
    eq(is_input_released(KEY), true)
    eq(is_input_pressed(KEY), false)
    step(1)
    eq(is_input_released(KEY), false, "for one step only")
end

-- A tap shorter than a step: that step shows the press and the release.
function cases.a_tap_within_one_step()
    local s = make_scene("Tap")
    push_scene(s.id, true)
    key(KEY, PRESS, "engine")
    key(KEY, RELEASE, "engine")
    step(1)
    eq(is_input_pressed(KEY), true, "the press is kept")
    eq(is_input_released(KEY), true)
    eq(is_input_down(KEY), false)
    step(1)
    eq(is_input_pressed(KEY), false, "for one step only")
    eq(is_input_released(KEY), false)
end

function cases.global_queries()
    key(KEY, PRESS, "sandbox")
    eq(is_global_input_down(KEY), true, "down at once")
    eq(is_global_input_pressed(KEY), false, "pressed after the step")
    step(1)
    eq(is_global_input_pressed(KEY), true)
    key(KEY, RELEASE, "sandbox")
    step(1)
    eq(is_global_input_down(KEY), false)
    eq(is_global_input_released(KEY), true)
    for _, code in ipairs({-1, 1000, 100000}) do
        eq(is_global_input_down(code), false, "code " .. code)
        eq(is_global_input_pressed(code), false, "code " .. code)
        eq(is_input_pressed(code), false, "code " .. code)
    end
end

function cases.text_input_strings()
    local seen = recording_template("Typing")
    local s = make_scene("Typing")
    push_scene(s.id, true)
    set_input_string("ignored")        -- no current scene
    eq(get_input_string(), "")
    seen.type_text = "typed"
    step(1)
    eq(Scene.get_input_string(s), "typed", "set from inside the callback")
    seen.type_text = nil
    step(1)
    eq(seen.text, "typed", "read from inside the callback")
    Scene.set_input_string(s, "by id")
    eq(Scene.get_input_string(s), "by id")
    eq(s:get_input_string(), "by id", "method call")
    local missing = pack(Scene.get_input_string(99999))
    eq(missing.n, 1)
    eq(missing[1], "", "a missing scene has typed nothing")
    Scene.set_input_string(99999, "nowhere")
end

function cases.missing_scenes_answer_false()
    eq(Scene.is_input_down(99999, KEY), false)
    eq(Scene.is_input_pressed(99999, KEY), false)
    eq(Scene.is_input_released(99999, KEY), false)
end

return cases
