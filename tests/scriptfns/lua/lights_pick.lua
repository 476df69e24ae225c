-- Lights and shader parameters, the pointer, picking, bounds and the terrain.
-- shader_block(id) gives the scene's 44 constants: 16 light colours, 16
-- light directions, 4 fog colour values and 8 fog parameters.
local MISSING = 99999
local cases = {}

local function block(s) return shader_block(s.id) end
local function light_colour(b, k) return {b[4 * k - 3], b[4 * k - 2], b[4 * k - 1], b[4 * k]} end
local function light_direction(b, k) return {b[16 + 4 * k - 3], b[16 + 4 * k - 2], b[16 + 4 * k - 1], b[16 + 4 * k]} end

function cases.shader_params_from_a_table()
    local s = make_scene("Lit")
    Scene.set_directional_light(s, 1, 1, 0, 0, 1, 1, 1, 1)
    Scene.set_shader_params(s, {lights = {{color = {255, 128, 0, 1}, normal = {0, -2, 0}}}})
    local b = block(s)
    near_all(light_colour(b, 1), {1, 128 / 255, 0, 1}, 1e-6, "byte colours scaled")
    near_all(light_direction(b, 1), {0, -1, 0, 1}, 1e-6, "normalised, w = 1")
    for k = 2, 4 do
        near_all(light_colour(b, k), {0, 0, 0, 0}, 0, "light " .. k .. " zeroed")
        near_all(light_direction(b, k), {0, 0, 0, 0}, 0, "light " .. k .. " zeroed")
    end
    for i = 33, 44 do eq(b[i], 0, "fog zeroed") end
end

function cases.shader_params_take_four_lights_at_most()
    local s = make_scene("Lit")
    local lights = {}
    for k = 1, 6 do lights[k] = {color = {k / 10, 0, 0, 1}, normal = {0, 0, k}} end
    Scene.set_shader_params(s, {lights = lights})
    local b = block(s)
    for k = 1, 4 do near(b[4 * k - 3], k / 10, 1e-6, "light " .. k) end
end

function cases.shader_params_round_trip()
    local s = make_scene("Lit")
    local params = {
        lights = {{color = {0.5, 0.25, 0.125, 1}, normal = {0, 1, 0}}, {color = {1, 1, 1, 0.5}, normal = {1, 0, 0}}},
        fog = {color = {255, 0, 0, 255}, params = {1, 2, 3, 4, 5, 6, 7, 8}},
    }
    Scene.set_shader_params(s, params)
    local first = block(s)
    near_all({first[33], first[34], first[35], first[36]}, {1, 0, 0, 255}, 1e-6, "fog colour, alpha unscaled")
    near_all({first[37], first[38], first[44]}, {1, 2, 8}, 0, "fog parameters")
    local got = Scene.get_shader_params(s)
    near_all(got.lights[1].color, {0.5, 0.25, 0.125, 1}, 1e-6)
    near_all(got.lights[2].normal, {1, 0, 0}, 1e-6)
    near_all(got.fog.params, {1, 2, 3, 4, 5, 6, 7, 8}, 0)
    eq(#got.lights, 4)
    Scene.set_shader_params(s, got)
    -- The two unset lights come back as lights with no direction but w = 1.
    first[28], first[32] = 1, 1
    near_all(block(s), first, 1e-6, "what get returns sets the same block")
    eq(next(Scene.get_shader_params(MISSING)), nil, "a missing scene: an empty table")
    Scene.set_shader_params(MISSING, params)
end

function cases.directional_lights()
    local s = make_scene("Lit")
    Scene.set_directional_light(s, 2, 0, 1, 0, 0.5, 0.5, 0.5, 1)
    local lights = Scene.get_directional_lights(s)
    eq(#lights, 4)
    same(lights[3].color, {127, 127, 127, 1})
    near_all(lights[3].normal, {0, 1, 0}, 1e-6)
    Scene.set_directional_light(s, 1, 3, 4, 0, 255, 128, 0, 1)
    lights = Scene.get_directional_lights(s)
    near_all(lights[2].normal, {0.6, 0.8, 0}, 1e-6, "directions keep their fractions")
    same(lights[2].color, {255, 128, 0, 1})
    eq(pack(Scene.get_directional_lights(MISSING)).n, 0)
end

function cases.light_index_bounds()
    local s = make_scene("Lit")
    local before = block(s)
    for _, index in ipairs({-1, -100, 4, 5, 2147483647}) do
        Scene.set_directional_light(s, index, 0, 1, 0, 1, 1, 1, 1)
        near_all(block(s), before, 0, "index " .. index .. " ignored")
    end
    Scene.set_directional_light(s, 0, 0, 1, 0, 1, 1, 1, 1)
    near_all(light_direction(block(s), 1), {0, 1, 0, 1}, 1e-6, "index 0")
    Scene.set_directional_light(s, 3, 0, 0, 1, 1, 1, 1, 1)
    near_all(light_direction(block(s), 4), {0, 0, 1, 1}, 1e-6, "index 3")
    Scene.set_directional_light(MISSING, 0, 0, 1, 0, 1, 1, 1, 1)
end

function cases.pointer_position_and_object()
    local s = make_scene("Pick")
    set_pointer(s.id, 0, 0, 1, 2, 3, 0, 0, 0)
    near_all({Scene.get_interact_position(s)}, {1, 2, 3})
    local r = pack(Scene.get_interact_position(MISSING))
    eq(r.n, 1)
    eq(r[1], nil)
    eq(Scene.get_interact_object(s), nil, "nothing answers")
    spawn(s.id, "Thing", {})
    local second = spawn(s.id, "Thing", {intersect = true, distance = 9})
    spawn(s.id, "Thing", {intersect = true, distance = 1})
    eq(Scene.get_interact_object(s).id, second.id, "the first in list order, not the nearest")
    eq(Scene.get_interact_object(MISSING), nil)
end

function cases.pick_on_an_instance()
    local s = make_scene("Pick")
    set_pointer(s.id, 0, 0, 0, 10, 0, 0, -1, 0)
    local target = spawn(s.id, "Thing", {intersect2 = true, distance = 2})
    local r = pack(Scene.pick_on(s, target))
    eq(r.n, 4)
    eq(r[1], true)
    near_all({r[2], r[3], r[4]}, {0, 8, 0}, 1e-6, "origin + direction x distance")
    local deaf = spawn(s.id, "Thing", {})
    r = pack(Scene.pick_on(s, deaf))
    eq(r.n, 1)
    eq(r[1], false, "no answer to intersect2")
    eq(Scene.pick_on(s, 123456), false, "a missing instance")
    eq(Scene.pick_on(MISSING, target), false, "a missing scene")
end

function cases.pick_under_the_pointer()
    local s = make_scene("Pick")
    set_pointer(s.id, 0, 0, 0, 10, 0, 0, -1, 0)
    spawn(s.id, "Thing", {intersect2 = true, distance = 5})
    local near_one = spawn(s.id, "Thing", {intersect2 = true, distance = 3})
    eq(Scene.pick(s).id, near_one.id, "the nearest")
    eq(Scene.pick(s, function() return false end), nil, "filtered out")
    eq(Scene.pick(MISSING), nil)
end

function cases.blocking_instance()
    local s = make_scene("Pick")
    Scene.set_blocking_instance(s, 123456)
    eq(Scene.get_blocking_instance(s), nil, "an id that names no instance")
    local ground = spawn(s.id, "Thing", {})
    Scene.set_blocking_instance(s, ground)
    eq(Scene.get_blocking_instance(s).id, ground.id)
    eq(Scene.get_blocking_instance(MISSING), nil)
    Scene.set_blocking_resource_loading(s, true)
    eq(blocking_loading(s.id), true)
    Scene.set_blocking_resource_loading(s, false)
    eq(blocking_loading(s.id), false)
end

function cases.bounds_start_from_the_first_box()
    local s = make_scene("Bounds")
    spawn(s.id, "Rock", {silent_position = true, box = {min = {10, 0, 10}, max = {12, 4, 14}}})
    local r = pack(Scene.get_bounds(s))
    eq(r.n, 5)
    near_all({r[1], r[2], r[3], r[4], r[5]}, {11, 2, 12, 4, 0}, 1e-6, "the box alone, not the origin")
    local tree = spawn(s.id, "Tree", {position = {100, 0, 0}, box = {min = {-1, 1, -1}, max = {1, 3, 1}}})
    near_all({Scene.get_bounds(s)}, {55.5, 2, 6.5, 91, 0}, 1e-5, "both, the second moved by its position")
    near_all({Scene.get_bounds(s, "Tree")}, {100, 2, 0, 2, 1}, 1e-6, "by template name")
    near_all({Scene.get_bounds(s, "Rock")}, {11, 2, 12, 4, 0}, 1e-6)
    near_all({Scene.get_bounds(s, "Tre")}, {0, 0, 0, 0, 0}, 0, "the whole name only")
    near_all({Scene.get_bounds(s, function(i) return i.id == tree.id end)}, {100, 2, 0, 2, 1}, 1e-6,
             "a function filter")
    near_all({Scene.get_bounds(s, function() return nil end)}, {0, 0, 0, 0, 0}, 0, "nothing counts")
    near_all({Scene.get_bounds(s, function() return 1 end)}, {0, 0, 0, 0, 0}, 0, "true as a boolean only")
    near_all({Scene.get_bounds(s, 5)}, {55.5, 2, 6.5, 91, 0}, 1e-5, "any other filter counts all")
    near_all({Scene.get_bounds(make_scene("Empty"))}, {0, 0, 0, 0, 0}, 0, "an empty scene")
    eq(pack(Scene.get_bounds(MISSING)).n, 0)
end

function cases.heightmap_samples_of_a_scene_without_terrain()
    local s = make_scene("Ground")
    eq(Scene.get_heightmap_y(s, 2.9, 3.1), 10, "sample (2, 3) of the default 20 x 20")
    eq(Scene.get_heightmap_y(s, 19, 19), 10)
    eq(Scene.get_heightmap_y(s, 20, 0), 0, "outside")
    eq(Scene.get_heightmap_y(s, -1, 0), 0, "outside")
    eq(Scene.get_heightmap_y(s, 0 / 0, 1e30), 0, "not a number, far away")
    near_all({Scene.get_heightmap_height(s, 0, 0)}, {0, 0, 1, 0}, 0, "no mesh: a miss")
    near_all({Scene.get_heightmap_normal(s, 0, 0)}, {0, 1, 0}, 0)
    near_all({Scene.get_heightmap_height(MISSING, 0, 0)}, {0, 0, 1, 0}, 0)
    near_all({Scene.get_heightmap_normal(MISSING, 0, 0)}, {0, 1, 0}, 0)
    eq(Scene.get_heightmap_y(MISSING, 0, 0), 0)
end

function cases.heightmap_from_objects()
    local s = make_scene("Ground")
    spawn(s.id, "Thing", {intersect2 = true, top = 5})
    eq(pack(Scene.set_heightmap_from_objects(s, 0, 0, 4, 4, nil)).n, 0)
    eq(Scene.get_heightmap_y(s, 0, 0), 5)
    eq(Scene.get_heightmap_y(s, 4, 4), 5)
    eq(Scene.get_heightmap_y(s, 5, 0), 0, "5 x 5 samples")
    near_all({Scene.get_heightmap_height(s, 0, 0)}, {7, 0, 1, 0}, 1e-4, "the mesh lies 2 above its samples")
    near_all({Scene.get_heightmap_normal(s, 0, 0)}, {0, 1, 0}, 1e-6)
    Scene.raise_heightmap_y(s, 0, 0, 3, 40)
    check(Scene.get_heightmap_height(s, 0, 0) > 7, "raised")
    Scene.set_heightmap_from_objects(s, 0, 0, 4, 4, function() return false end)
    eq(Scene.get_heightmap_y(s, 0, 0), 0, "filtered out: no hits")
end

function cases.heightmap_from_objects_caps_its_grid()
    local s = make_scene("Ground")
    spawn(s.id, "Thing", {intersect2 = true, top = 5})
    Scene.set_heightmap_from_objects(s, 0, 0, 100000, 0, nil)
    eq(Scene.get_heightmap_y(s, 1364, 0), 5, "1365 samples, as many as a saved heightmap table holds")
    eq(Scene.get_heightmap_y(s, 1365, 0), 0, "no more")
    Scene.set_heightmap_from_objects(s, 0, 0, -5, -2147483647, nil)
    eq(Scene.get_heightmap_y(s, 0, 0), 5, "negative sizes give one sample")
    eq(Scene.get_heightmap_y(s, 1, 0), 0)
end

return cases
