-- The render subsystem through real scenes: what each pass writes into the
-- scene's frame state and what each walk draws.
local cases = {}

function cases.each_render_content_runs_its_own_walk()
    local s = make_scene("Level")
    file_in_layer("object", "a")
    Scene.render_content(s)
    local drawn, count = walks()
    eq(drawn, "a")
    eq(count, 1)
    file_in_layer("object", "b")
    Scene.render_content(s)
    drawn, count = walks()
    eq(drawn, "b", "only what was filed for this pass")
    eq(count, 1)
end

function cases.view_mode_stays_until_a_deferred_call_sets_it()
    local s = make_scene("Level")
    Scene.render_content_deferred(s, {mode = 1})
    Scene.render_content_with_postprocessing(s)
    local state = render_state(s.id)
    eq(state.deferred, true)
    eq(state.view_mode, 1, "still the map view")
    Scene.render_content(s)
    state = render_state(s.id)
    eq(state.deferred, false, "render_content draws forward")
    eq(state.view_mode, 1, "and keeps the view mode")
    Scene.render_content_deferred(s, {})
    eq(render_state(s.id).view_mode, 0, "a table without mode")
    Scene.render_content_deferred(s, {mode = 2})
    Scene.render_content_deferred_forced(s)
    eq(render_state(s.id).view_mode, 0, "forced: view mode 0")
end

function cases.a_viewport_set_first_serves_the_first_deferred_walk()
    local s = make_scene("Level")
    Scene.set_render_viewport(s, 64, 32, 0, 0, 64, 32)
    eq(Scene.get_render_texture(s), 0, "no output yet")
    Scene.render_content(s)
    eq(Scene.get_render_texture(s), 0, "a forward walk makes none")
    set_render_architecture("32:low")
    Scene.render_content_deferred(s, {})
    check(Scene.get_render_texture(s) ~= 0, "the deferred walk made the output")
    local state = render_state(s.id)
    eq(state.width, 64)
    eq(state.height, 32)
end

function cases.two_scenes_keep_their_own_states()
    local a, b = make_scene("Level"), make_scene("Menu")
    Scene.set_render_viewport(a, 100, 50, 1, 2, 3, 4)
    eq(render_state(b.id).width, 0, "the other scene's state is untouched")
    eq(render_state(a.id).width, 100)
    set_render_architecture("32:high")
    Scene.render_content_deferred(a, {})
    eq(Scene.get_render_texture(b), 0)
    check(Scene.get_render_texture(a) ~= 0)
end

function cases.overlay_content_calls_no_overlay_function_here()
    called = false
    Level = {on_render_overlay = function() called = true end}
    local s = make_scene("Level")
    Scene.render_overlay_content(s)
    eq(called, false)
end

return cases
