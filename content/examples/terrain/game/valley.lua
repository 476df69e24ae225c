-- A valley of hills: a terrain written from Lua (heightmap_table.lua), lit by
-- the sun and drawn by a "draw" component. "-quit_after N" leaves after N steps.
Valley = {}

local SAMPLES = 17 -- 17 x 17 samples, 32 units apart: 512 x 512 units

-- Sample i of row j: hills and hollows, 20 to 130 units high, 60 at the centre.
local function height_of(i, j)
    local x, z = (i - 8) / 8, (j - 8) / 8 -- -1 to 1 across the valley
    return 60 + 40 * math.sin(x * 5) * math.cos(z * 4) + 30 * (x * x + z * z)
end

-- The ground draws the terrain from its "draw" component's callback, which
-- runs while the scene's 3D picture is drawn, with the scene's lights.
Ground = {}
function Ground.on_created(self)
    Instance.add_component(self, "transform", {position = {0, 0, 0}})
    Instance.add_component(self, "draw", {callback = function(me)
        set_texture("gfx/grass.png") -- one copy of the picture on each 32 x 32 cell
        set_blend_color(1, 1, 1, 1)
        Scene.render_heightmap(me.scene, {})
        set_texture(nil)
    end})
end

function Valley.on_created(self)
    Scene.deserialize(self, {heightmap = heightmap_table.make(SAMPLES, SAMPLES, 0, 0, height_of)})
    -- The surface lies 2 units above the samples: 62 at the centre.
    local h, nx, ny, nz = Scene.get_heightmap_height(self, 0, 0)
    print(string.format("terrain: the ground at the centre is %.1f high", h))
    Scene.set_camera_position(self, 0, 420, -480)
    Scene.set_camera_look_at(self, 0, 0, 0)
    Scene.set_camera_range(self, 10, 4000)
    -- The direction is the way the light travels: down, and away from the camera.
    Scene.set_shader_params(self, {lights = {{normal = {0.5, -1, 0.6}, color = {1, 0.95, 0.85, 1}}},
                                   fog = {color = {0, 0, 0, 0}, params = {0, 0, 0, 0, 0, 0, 0, 0}}})
    -- The sun camera: where shadows are cast from, a parallel light over 600 units.
    Scene.set_sun_position(self, -300, 600, -360)
    Scene.set_sun_look_at(self, 0, 0, 0)
    Scene.set_sun_projection(self, 0, 600)
    Scene.instance_create(self, "Ground", {})
end

function Valley.on_render_foreground(self)
    set_texture(nil)
    set_draw_align(0, 0)
    set_blend_color(0.55, 0.7, 0.9, 1) -- the sky
    draw_rect(0, 0, 1920, 1080, 0)
end

function Valley.on_render(self)
    Scene.render_content_deferred(self, {})
end

function Valley.on_render_overlay(self)
    local picture = Scene.get_render_texture(self)
    if picture ~= 0 then
        set_draw_align(0, 0)
        set_blend_color(1, 1, 1, 1)
        set_texture(picture)
        draw_rect(0, 0, 1920, 1080, 0)
        set_texture(nil)
    end
end

local steps, quit_after = 0, nil

function main(args)
    quit_after = tonumber(core.option_value(args, "-quit_after"))
    set_render_architecture("32:low")
    scene_jump(scene_create("Valley", {}), false)
end

function on_engine_step()
    steps = steps + 1
    if quit_after and steps == quit_after then
        print("terrain: leaving after " .. steps .. " steps")
        quit_to_desktop()
    end
end
