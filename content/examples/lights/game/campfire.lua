-- A camp fire at dusk: a dim sun, a point light and an emitter of sparks over
-- a lit ground. The light target holds 0 to 1 a channel, so the sun is kept
-- dim: a point light adds only what the sun leaves below full light.
-- "-quit_after N" leaves after N steps.
Campfire = {}

-- A white ground of 600 x 600 units ("Plane@Model" is 100 x 100).
Ground = {}
function Ground.on_created(self)
    Instance.add_component(self, "transform", {position = {0, 0, 0}})
    Instance.add_component(self, "draw", {model = "Plane@Model", scale = {6, 1, 6}, texture = "gfx/white.png"})
end

-- The fire: an orange light reaching 250 units and sparks rising from it.
-- Particles add light to what lies under them: over the ground they show,
-- over the empty sky they would not.
Fire = {}
function Fire.on_created(self)
    Instance.add_component(self, "transform", {position = {0, 30, 0}})
    Instance.add_component(self, "light", {radius = 250, color = {1, 0.55, 0.2, 1}})
    Instance.add_component(self, "particle", {
        texture = "gfx/spot.png",
        filter = PARTICLE_FILTER_ADD,
        color = {1, 0.45, 0.1, 1},
        spawn_rate = 0.5,           -- particles a step
        decay = 1 / 90,             -- each lives 90 steps
        size = 6,                   -- world units
        velocity = {0, 0.8, 0},     -- world units a step
        velocity_rand = {0.5, 0.3, 0.5},
        spawn_radius = 10,
    })
end

function Campfire.on_created(self)
    Scene.set_camera_position(self, 0, 300, -380)
    Scene.set_camera_look_at(self, 0, 0, 0)
    Scene.set_camera_range(self, 10, 4000)
    Scene.set_sun_position(self, -300, 600, -360)
    Scene.set_sun_look_at(self, 0, 0, 0)
    Scene.set_sun_projection(self, 0, 600)
    -- A dim blue dusk light travelling down and away from the camera.
    Scene.set_shader_params(self, {lights = {{normal = {0.3, -1, 0.5}, color = {0.2, 0.22, 0.35, 1}}},
                                   fog = {color = {0, 0, 0, 0}, params = {0, 0, 0, 0, 0, 0, 0, 0}}})
    Scene.instance_create(self, "Ground", {})
    Scene.instance_create(self, "Fire", {})
end

function Campfire.on_render_foreground(self)
    set_texture(nil)
    set_draw_align(0, 0)
    set_blend_color(0.05, 0.05, 0.12, 1) -- the night sky
    draw_rect(0, 0, 1920, 1080, 0)
end

function Campfire.on_render(self)
    Scene.render_content_deferred(self, {})
end

function Campfire.on_render_overlay(self)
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
    set_render_architecture("32:high")
    scene_jump(scene_create("Campfire", {}), false)
end

function on_engine_step()
    steps = steps + 1
    if quit_after and steps == quit_after then
        print("lights: leaving after " .. steps .. " steps")
        quit_to_desktop()
    end
end
