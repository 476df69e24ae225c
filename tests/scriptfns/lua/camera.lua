-- The "Scene" camera, sun and projection functions, checked against the
-- camera's fields and against projection matrices built here by hand
-- (row-major, left-handed, as D3DX builds them).
local MISSING = 99999
local cases = {}

local function perspective_lh(fov_degrees, aspect, n, f)
    local ys = 1 / math.tan(fov_degrees * math.pi / 180 / 2)
    local xs = ys / aspect
    return {xs, 0, 0, 0, 0, ys, 0, 0, 0, 0, f / (f - n), 1, 0, 0, -n * f / (f - n), 0}
end

local function ortho_off_center_lh(l, r, b, t, n, f)
    return {2 / (r - l), 0, 0, 0, 0, 2 / (t - b), 0, 0, 0, 0, 1 / (f - n), 0,
            (l + r) / (l - r), (t + b) / (b - t), n / (n - f), 1}
end

local function state(s, which) return camera_state(s.id, which or "camera") end

function cases.zoom_is_clamped_maximum_first()
    local s = make_scene("Cam")
    Scene.set_camera_zoom(s, 5000)
    eq(state(s).zoom, 1000, "default limits")
    Scene.set_camera_zoom(s, -5000)
    eq(state(s).zoom, -1000)
    Scene.set_camera_zoom(s, 990)
    Scene.add_camera_zoom(s, 20)
    eq(state(s).zoom, 1000, "add clamps too")
    Scene.set_camera_zoom_limits(s, 10, 5)
    eq(state(s).zoom, 1000, "limits do not re-clamp")
    Scene.set_camera_zoom(s, 7)
    eq(state(s).zoom, 10, "a minimum above the maximum wins")
    s:set_camera_zoom_limits(-50, 50)
    s:set_camera_zoom(20)
    eq(state(s).zoom, 20, "method calls")
    local r = pack(Scene.get_camera_zoom(s))
    eq(r.n, 1)
    eq(r[1], state(s).zoom_current, "the current zoom")
end

function cases.turn_impulses_accumulate()
    local s = make_scene("Cam")
    Scene.set_camera_roll(s, 5)
    Scene.set_camera_roll(s, 5)
    eq(state(s).rotation_rate[3], 10, "roll adds")
    Scene.add_camera_orientation(s, 2, 3)
    Scene.add_camera_orientation(s, 2, 3)
    eq(state(s).rotation_rate[2], 4, "pitch")
    eq(state(s).rotation_rate[1], 6, "yaw")
end

function cases.position_orientation_and_up()
    local s = make_scene("Cam")
    Scene.set_camera_position(s, 1, 2, 3)
    near_all({Scene.get_camera_position(s)}, {1, 2, 3})
    Scene.set_camera_orientation(s, 0, 0, 5)
    near_all({Scene.get_camera_orientation(s)}, {0, 0, 1}, 1e-6, "normalised")
    Scene.set_camera_position(s, 0, 0, 0)
    Scene.set_camera_look_at(s, 0, 10, 0)
    near_all({Scene.get_camera_orientation(s)}, {0, 1, 0}, 1e-6, "look at")
    Scene.set_camera_look_at(s, 0, 0, 0)
    near_all({Scene.get_camera_orientation(s)}, {0, 0, 0}, 1e-6, "the eye itself: the zero vector")
    Scene.set_camera_up(s, 0, 2, 0)
    near_all(state(s).up, {0, 2, 0}, 1e-6, "up is not normalised")
    Scene.set_camera_fov(s, 70)
    eq(state(s).fov, 70)
    Scene.set_camera_range(s, 5, 500)
    eq(state(s).near, 5)
    eq(state(s).far, 500)
    eq(state(s, "sun").near, 5, "the sun's near too")
    eq(state(s, "sun").far, 500, "the sun's far too")
    Scene.set_camera_cinematic(s, true)
    eq(state(s).cinematic_target, -7)
    Scene.set_camera_cinematic(s, false)
    eq(state(s).cinematic_target, 0)
    Scene.shake_camera(s, 2)
    eq(state(s).shake, 2)
end

function cases.rotation_around_y()
    local s = make_scene("Cam")
    Scene.set_camera_rotation_around_y(s, 0.5)
    near(Scene.get_camera_rotation_around_y(s), 0.5)
    local turned = {math.sin(-0.5), 0, math.cos(-0.5)}
    near_all({Scene.get_camera_rotated_orientation(s)}, turned, 1e-5, "rotated orientation")
    near_all({Scene.transform_with_camera_rotation(s, 0, 0, 1)}, turned, 1e-5, "transform")
    near_all({Scene.transform_with_camera_rotation(s, 0, 3, 0)}, {0, 3, 0}, 1e-5, "the axis stays")
end

function cases.motion_and_glides()
    local s = make_scene("Cam")
    Scene.move_camera(s, 1, 2, 3)
    near_all(state(s).velocity, {1, 2, 3})
    Scene.watch_camera(s, 100, 0, 0, 0.5)
    eq(state(s).moving, true, "a glide starts")
    Scene.add_camera_motion(s, 1, 0, 0)
    near_all(state(s).velocity, {2, 2, 3}, 1e-5, "sideways is up x orientation")
    eq(state(s).moving, false, "motion stops the glide")
    Scene.add_camera_hover_motion(s, 0, 0, 2)
    near_all(state(s).velocity, {2, 2, 5}, 1e-5, "level forward")
    Scene.watch_camera(s, 0.5, 0, 0, 0.5)
    near_all(state(s).position, {0.5, 0, 0}, 1e-6, "a close target snaps")
    Scene.set_camera_position(s, 0, 0, 0)
    near_all({Scene.get_camera_watch_position(s, 0, 0, 0, 5)}, {0, 0, -355}, 1e-3, "watch position")
    Scene.watch2_camera(s, -10, 0, -10, 10, 0, 10, 5, 12345)
    near_all(state(s).move_to, {0, 0, -355}, 1e-3, "watch2 glides to the box's watch position")
    Scene.set_camera_position(s, 0, 0, 0)
    Scene.watch_cinematic_camera(s, 100, 0, 0, 0, 0, 0, 2, 0.5)
    near_all(state(s).move_to, {55, 2, 2}, 1e-3, "the eighth number before the seventh")
    Scene.watch_orientation(s, 1, 0, 0)
    eq(state(s).turning, true)
    Scene.set_camera_orientation(s, 0, 0, 1)
    eq(state(s).turning, false, "setting the orientation stops the blend")
end

function cases.unproject_the_view_axis_to_the_screen_centre()
    local s = make_scene("Cam")
    camera_update(s.id)
    local r = pack(Scene.unproject_camera(s, 0, 0, 100))
    eq(r.n, 2)
    near(r[1], 960, 1e-2, "x")
    near(r[2], 540, 1e-2, "y")
    local right = Scene.unproject_camera(s, 50, 0, 100)
    check(right > 960, "to the right")
    local _, up = Scene.unproject_camera(s, 0, 50, 100)
    check(up < 540, "up is towards the top")
    eq(pack(Scene.unproject_camera(s, 0, 0, -100)).n, 0, "behind the eye: no value")
    eq(pack(Scene.unproject_camera(s, 5, 0, 0)).n, 0, "on the eye plane: no value")
end

function cases.project_a_canvas_point_onto_the_corner_rays()
    local s = make_scene("Cam")
    camera_update(s.id)
    local x, y, z = Scene.project_camera(s, 960, 540, 0.01)
    near_all({x, y, z}, {0, 0, 30}, 1e-2, "the centre at depth 0.01 of the far plane")
    local lx, ly = Scene.project_camera(s, 0, 0, 1)
    check(lx < 0 and ly > 0, "the top-left corner")
end

function cases.overlay_position_of_an_instance()
    local s = make_scene("Cam")
    camera_update(s.id)
    local ahead = spawn(s.id, "Thing", {position = {0, 0, 100}})
    near_all({Scene.get_overlay_position(s, ahead, 0, 0, 0)}, {960, 540}, 1e-2, "on the view axis")
    local _, raised = Scene.get_overlay_position(s, ahead.id, 0, 0, 10)
    check(raised < 540, "up moves it up the screen")
    local behind = spawn(s.id, "Thing", {position = {0, 0, -100}})
    eq(pack(Scene.get_overlay_position(s, behind, 0, 0, 0)).n, 0, "behind the eye")
    eq(pack(Scene.get_overlay_position(s, 123456, 0, 0, 0)).n, 0, "a missing instance")
end

function cases.perspective_projection_with_and_without_a_back_buffer()
    local s = make_scene("Cam")
    -- The deviceless renderer has no back buffer: the full-HD aspect.
    Scene.set_camera_projection_world(s, true, 0)
    near_all(state(s).projection, perspective_lh(50, 1920 / 1080, 10, 3000), 1e-5, "fallback aspect")
    near(state(s).aspect, 1920 / 1080)
    eq(state(s).overlay, false)
    Scene.set_camera_fov(s, 70)
    Scene.set_camera_projection_world(s, true, 2)
    near_all(state(s).projection, perspective_lh(70, 2, 10, 3000), 1e-5, "given aspect")
    eq(state(s).fov, 70, "the field of view is kept")
end

function cases.orthographic_projection_is_clamped_below_one()
    local s = make_scene("Cam")
    Scene.set_camera_projection_world(s, false, 0.5)
    near_all(state(s).projection, ortho_off_center_lh(-480, 480, 270, -270, 10, 3000), 1e-6, "960 x 540")
    eq(state(s).aspect, 480)
    eq(state(s).overlay, true)
    Scene.set_camera_projection_world(s, false, 0)
    near_all(state(s).projection, ortho_off_center_lh(-960, 960, 540, -540, 10, 3000), 1e-6, "full view")
    for _, value in ipairs({1, 3, 1e30}) do
        Scene.set_camera_projection_world(s, false, value)
        for i, m in ipairs(state(s).projection) do
            check(m == m and math.abs(m) < 1e30, "finite at " .. i .. " for " .. value)
        end
        check(state(s).aspect > 0, "some size is left for " .. value)
    end
    Scene.set_camera_projection_hud(s)
    near_all(state(s).projection, ortho_off_center_lh(0, 1920, 1080, 0, 10, 3000), 1e-6, "hud")
    eq(state(s).overlay, true)
end

function cases.sun_camera()
    local s = make_scene("Cam")
    Scene.set_sun_position(s, 1, 2, 3)
    near_all({Scene.get_sun_position(s)}, {1, 2, 3})
    Scene.set_sun_orientation(s, 0, -2, 0)
    near_all({Scene.get_sun_orientation(s)}, {0, -1, 0}, 1e-6)
    Scene.set_sun_look_at(s, 1, 2, 13)
    near_all({Scene.get_sun_orientation(s)}, {0, 0, 1}, 1e-6)
    Scene.set_sun_projection(s, 0, 500)
    near_all(state(s, "sun").projection, ortho_off_center_lh(-500, 500, 500, -500, 40, 2000), 1e-6, "ortho")
    local r = pack(Scene.get_sun_projection(s))
    eq(r.n, 2)
    eq(r[1], false)
    eq(r[2], 500)
    Scene.set_sun_projection(s, 0.5, 2)
    near_all(state(s, "sun").projection, perspective_lh(60, 2, 40, 2000), 1e-5, "up to 1 keeps the field of view")
    eq(state(s, "sun").fov, 60)
    Scene.set_sun_projection(s, 90, 1)
    near_all(state(s, "sun").projection, perspective_lh(90, 1, 40, 2000), 1e-5)
    eq(state(s, "sun").fov, 90)
end

function cases.camera_from_another_scene()
    local s, other = make_scene("Cam"), make_scene("Cam")
    Scene.set_camera_position(other, 7, 8, 9)
    Scene.set_camera_from(s, other)
    near_all({Scene.get_camera_position(s)}, {7, 8, 9})
    Scene.set_camera_from(s, MISSING)
    near_all({Scene.get_camera_position(s)}, {7, 8, 9}, 1e-6, "a missing source changes nothing")
end

function cases.pick_on_plane()
    local s = make_scene("Cam")
    Scene.set_camera_position(s, 0, 100, 0)
    Scene.set_camera_orientation(s, 0, -1, 1)
    camera_update(s.id)
    near_all({Scene.pick_on_plane(s, 0, 0.5, 0.5)}, {0, 0, 100}, 1e-2, "the screen centre")
    set_pointer(s.id, 0, 0, 0, 0, 0, 0, 0, 0)
    near_all({Scene.pick_on_plane(s, 0, 0, 0)}, {0, 0, 100}, 1e-2, "the pointer position")
    -- A drag picks through the camera as it was at its start.
    near_all({Scene.pick_on_plane(s, 1, 0.5, 0.5)}, {0, 0, 100}, 1e-2, "drag start")
    Scene.set_camera_position(s, 50, 100, 0)
    camera_update(s.id)
    near_all({Scene.pick_on_plane(s, 1, 0.5, 0.5)}, {0, 0, 100}, 1e-2, "during the drag")
    near_all({Scene.pick_on_plane(s, 0, 0.5, 0.5)}, {50, 0, 100}, 1e-2, "mode 0 sees the moved camera")
    eq(pack(Scene.pick_on_plane(s, 2, 0.5, 0.5)).n, 0, "mode 2 returns nothing")
    eq(state(s).pick_matrix_valid, false)
    near_all({Scene.pick_on_plane(s, 1, 0.5, 0.5)}, {50, 0, 100}, 1e-2, "a new drag")
    -- Looking along the ground: the ray never meets it.
    Scene.set_camera_orientation(s, 0, 0, 1)
    camera_update(s.id)
    eq(pack(Scene.pick_on_plane(s, 0, 0.5, 0.5)).n, 0, "parallel")
    Scene.set_camera_orientation(s, 0, 1, 1)
    camera_update(s.id)
    eq(pack(Scene.pick_on_plane(s, 0, 0.5, 0.5)).n, 0, "looking up")
end

function cases.missing_scene_results()
    local one_nil = {"get_camera_position", "get_camera_orientation", "get_sun_position", "get_sun_orientation"}
    for _, name in ipairs(one_nil) do
        local r = pack(Scene[name](MISSING))
        eq(r.n, 1, name)
        eq(r[1], nil, name)
    end
    local none = {
        {"get_sun_projection"}, {"get_camera_zoom"}, {"get_camera_rotated_orientation"},
        {"transform_with_camera_rotation", 1, 2, 3}, {"unproject_camera", 0, 0, 100},
        {"project_camera", 960, 540, 1}, {"get_overlay_position", 1, 0, 0, 0}, {"pick_on_plane", 0, 0.5, 0.5},
        {"get_camera_watch_position", 0, 0, 0, 0},
    }
    for _, call in ipairs(none) do
        eq(pack(Scene[call[1]](MISSING, call[2], call[3], call[4], call[5])).n, 0, call[1])
    end
    eq(Scene.get_camera_rotation_around_y(MISSING), 0)
    -- Every setter with a missing scene does nothing and raises nothing.
    for _, name in ipairs({"set_camera_position", "set_camera_look_at", "set_camera_orientation", "set_camera_up",
                           "set_camera_roll", "set_camera_fov", "set_camera_zoom", "add_camera_zoom",
                           "set_camera_zoom_limits", "set_camera_range", "shake_camera", "move_camera",
                           "set_camera_projection_hud", "set_camera_projection_world", "watch_camera",
                           "watch_orientation", "watch2_camera", "watch_cinematic_camera", "add_camera_motion",
                           "add_camera_hover_motion", "add_camera_orientation", "set_sun_position",
                           "set_sun_look_at", "set_sun_orientation", "set_sun_projection", "set_camera_cinematic",
                           "set_camera_rotation_around_y", "set_camera_from"}) do
        eq(pack(Scene[name](MISSING, 1, 2, 3, 4)).n, 0, name)
    end
end

return cases
