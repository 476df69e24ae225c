-- The "Scene" render, terrain-effect and fog functions.
local cases = {}

local MISSING = 987654

-- A 10 x 5 heightmap of zeros: a ground-effect layer of 120 x 60 texels.
local function heightmap_scene()
    local s = make_scene("Level")
    local zeros = string.rep("A", 264) .. "AAA="
    check(Scene.deserialize(s, {heightmap = {width = 10, height = 5, offset = {0, 0, 0}, data = zeros}}) ~= false,
          "heightmap table")
    return s
end

local function layer_sum(s)
    local sum = 0
    for y = 0, 59 do
        for x = 0, 119 do sum = sum + ground_texel(s.id, x, y) end
    end
    return sum
end

function cases.impact_effect_paints_its_spot_and_refuses_non_numbers()
    local s = heightmap_scene()
    check(Scene.get_ground_effect_texture(s) ~= 0, "the layer has its texture")
    eq(layer_sum(s), 0, "a clear layer")
    Scene.add_impact_effect(s, 0 / 0, 0.25, 3, 1)
    Scene.add_impact_effect(s, 0.5, math.huge, 3, 1)
    Scene.add_impact_effect(s, 0.5, 0.25, 0 / 0, 1)
    Scene.add_impact_effect(s, 0.5, 0.25, 3, 0 / 0)
    eq(layer_sum(s), 0, "non-finite arguments paint nothing")
    Scene.add_impact_effect(s, 0.5, 0.25, 3, 1)
    check(ground_texel(s.id, 60, 15) ~= 0, "the spot's centre at (60, 15)")
    eq(ground_texel(s.id, 60, 25), 0, "beyond the radius")
    eq(ground_texel(s.id, 70, 15), 0, "beyond the radius")
end

function cases.fog_functions_before_any_restore()
    local s = heightmap_scene()
    eq(Scene.get_fog_texture(s), 0, "no fog texture yet")
    Scene.remove_fog(s, 10, 10, 5, 1)
    eq(Scene.get_fog_values(s), "", "removing fog before any restore does nothing")
    eq(Scene.get_fog_texture(s), 0)
end

function cases.render_viewport_sizes_are_kept_within_the_renderer()
    local s = make_scene("Level")
    Scene.set_render_viewport(s, -5, 99999, 1, 2, 3, 4)
    local state = render_state(s.id)
    if SERVER_BUILD then
        eq(state, nil, "the server registers no render subsystem")
        return
    end
    eq(state.width, 0, "negative: the back buffer's")
    eq(state.height, 16384, "clamped to the largest texture")
    for i, v in ipairs({1, 2, 3, 4}) do eq(state.viewport[i], v, "viewport " .. i) end
end

function cases.clear_render_texture_clears_the_depth_alone_when_asked()
    local s = make_scene("Level")
    Scene.clear_render_texture(s, false)
    if SERVER_BUILD then return end
    set_render_architecture("32:high")
    Scene.set_render_viewport(s, 64, 32, 0, 0, 64, 32)
    Scene.render_content_deferred(s, {})
    local output, depth = texture_clears(s.id, "output"), texture_clears(s.id, "depth")
    check(output > 0 and depth > 0, "an off-size deferred walk made both")
    Scene.clear_render_texture(s, true)
    eq(texture_clears(s.id, "output"), output, "the output untouched")
    eq(texture_clears(s.id, "depth"), depth + 1, "the depth cleared")
    Scene.clear_render_texture(s, false)
    eq(texture_clears(s.id, "output"), output + 1)
    eq(texture_clears(s.id, "depth"), depth + 2)
end

function cases.missing_scenes_give_the_documented_results()
    for _, name in ipairs({"render_content", "render_content_with_postprocessing", "render_content_deferred_forced",
                           "render_overlay_content", "force_update_instances", "render_ground_effects"}) do
        eq(select("#", Scene[name](MISSING)), 0, name)
    end
    eq(select("#", Scene.render_content_deferred(MISSING, {mode = 1})), 0)
    eq(select("#", Scene.set_render_viewport(MISSING, 1, 2, 3, 4, 5, 6)), 0)
    eq(select("#", Scene.clear_render_texture(MISSING, true)), 0)
    eq(select("#", Scene.render_heightmap(MISSING, {})), 0)
    eq(select("#", Scene.update_ground_effects(MISSING, {})), 0)
    eq(select("#", Scene.add_impact_effect(MISSING, 0.5, 0.5, 1, 1)), 0)
    eq(select("#", Scene.remove_fog(MISSING, 1, 1, 1, 1)), 0)
    eq(select("#", Scene.restore_fog(MISSING, "")), 0)
    eq(Scene.get_render_texture(MISSING), 0)
    eq(Scene.get_ground_effect_texture(MISSING), 0)
    eq(Scene.get_fog_texture(MISSING), 0)
    eq(select("#", Scene.get_fog_values(MISSING)), 0, "get_fog_values: no value")
end

function cases.a_scene_that_never_rendered_has_no_render_texture()
    local s = make_scene("Level")
    eq(Scene.get_render_texture(s), 0)
end

return cases
