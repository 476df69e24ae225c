-- The demo's level: a heightmap with ground effects and fog, objects with
-- draw components (the built-in sphere and plane, the OBJ crate), three
-- coloured point lights and two particle emitters, drawn deferred; the
-- scene's output texture goes to the screen with a HUD over it. The terrain,
-- its ground effects and the fog are the engine core's and exist in both
-- programs; the server has no draw, light, particle or render subsystem, so
-- its level has no components that need them.
demo = demo or {}

local kColumns = 32          -- quads along x and z
local kSpacing = 32          -- the heightmap's units per quad
local kHalf = kColumns * kSpacing / 2
local kTerrainTexture = "gfx/demo/terrain.png"
local kParticleTexture = "gfx/particles/mask01.png"
local kWhite = "gfx/other/white.png"

demo.level_keys = demo.level_keys or {terrain = kTerrainTexture, crate = "models/crate.obj",
                                      particle = kParticleTexture}

-- ---- the heightmap table: heights as base64 of little-endian float32 -------

local function float32_bytes(x)
    if x == 0 then return "\0\0\0\0" end
    local sign = 0
    if x < 0 then sign = 128; x = -x end
    local m, e = math.frexp(x)  -- x = m * 2^e, 0.5 <= m < 1
    local exponent = e + 126
    local mantissa = math.floor((m * 2 - 1) * 8388608 + 0.5)
    if mantissa == 8388608 then mantissa = 0; exponent = exponent + 1 end
    local b0 = mantissa % 256
    local b1 = math.floor(mantissa / 256) % 256
    local b2 = math.floor(mantissa / 65536) + (exponent % 2) * 128
    local b3 = sign + math.floor(exponent / 2)
    return string.char(b0, b1, b2, b3)
end

local kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"

local function base64(bytes)
    local out = {}
    for i = 1, #bytes, 3 do
        local a, b, c = bytes:byte(i, i + 2)
        local n = a * 65536 + (b or 0) * 256 + (c or 0)
        local s = {}
        for k = 3, 0, -1 do
            local v = math.floor(n / 64 ^ k) % 64
            s[#s + 1] = kAlphabet:sub(v + 1, v + 1)
        end
        if not b then s[3] = "=" end
        if not c then s[4] = "=" end
        out[#out + 1] = table.concat(s)
    end
    return table.concat(out)
end
demo.base64 = base64
demo.float32_bytes = float32_bytes

-- Rolling ground with two hills and a hollow, the same on every run.
function demo.terrain_height(x, z)
    local h = 6 + 4 * math.sin(x * 0.011) * math.cos(z * 0.009)
    h = h + 150 * math.exp(-((x + 200) ^ 2 + (z - 170) ^ 2) / 16000)
    h = h + 110 * math.exp(-((x - 250) ^ 2 + (z - 260) ^ 2) / 12000)
    h = h - 5 * math.exp(-((x - 60) ^ 2 + (z + 120) ^ 2) / 9000)
    return math.max(h, 0)
end

function demo.terrain_table()
    local samples = {}
    for j = 0, kColumns do
        for i = 0, kColumns do
            samples[#samples + 1] = float32_bytes(demo.terrain_height(i * kSpacing - kHalf, j * kSpacing - kHalf))
        end
    end
    return {heightmap = {width = kColumns + 1, height = kColumns + 1, offset = {0, 0, 0},
                         data = base64(table.concat(samples))}}
end

-- ---- ground effects and fog ------------------------------------------------

-- Burning and frozen cells (heightmap samples), repainted every update.
demo.ground_cells = {
    {x = 11, y = 17, burning = 2}, {x = 12, y = 17, burning = 3}, {x = 12, y = 18, burning = 1},
    {x = 11, y = 18, burning = 0.5},
    {x = 20, y = 10, ice = 1}, {x = 21, y = 10, ice = 1.5}, {x = 21, y = 11, ice = 0.8},
}

-- The fog map is 128 x 128 over the whole heightmap.
local function fog_texel(x, z)
    return math.floor((x + kHalf) / (2 * kHalf) * 128), math.floor((z + kHalf) / (2 * kHalf) * 128)
end

function demo.clear_fog_around(level, x, z)
    local fx, fz = fog_texel(x, z)
    Scene.remove_fog(level, fx, fz, 14, 1.2)
end

-- ---- the level's objects (client) -------------------------------------------

DemoTerrain = {}
function DemoTerrain.on_created(self, args)
    self.level = args.level
    Instance.add_component(self, "transform", {position = {0, 0, 0}})
    Instance.add_component(self, "draw", {layer = "level", callback = function(me)
        set_blend_color(1, 1, 1, 1)
        set_texture(demo.level_keys.terrain)
        Scene.render_heightmap(me.level, {})
        demo.log["terrain drawn"] = (demo.log["terrain drawn"] or 0) + 1
        if demo.fault == "draw" then
            demo.fault = nil
            error("a deliberate error in a draw component's render function")
        end
    end})
end

DemoGroundEffects = {}
function DemoGroundEffects.on_created(self, args)
    self.level = args.level
    Instance.add_component(self, "transform", {position = {0, 0, 0}})
    Instance.add_component(self, "draw", {layer = "ground_effects", callback = function(me)
        set_blend_color(1, 1, 1, 1)
        Scene.render_ground_effects(me.level)
        demo.log["ground effects drawn"] = (demo.log["ground effects drawn"] or 0) + 1
    end})
end

-- A model on the ground, with its draw component's own settings.
DemoProp = {}
function DemoProp.on_created(self, args)
    local at = args.position
    Instance.add_component(self, "transform", {position = {at[1], demo.terrain_height(at[1], at[3]) + (args.lift or 0),
                                                           at[3]}})
    Instance.add_component(self, "draw", args.draw)
end

DemoLight = {}
function DemoLight.on_created(self, args)
    local at = args.position
    Instance.add_component(self, "transform", {position = {at[1], demo.terrain_height(at[1], at[3]) + at[2], at[3]}})
    Instance.add_component(self, "light", {radius = args.radius, color = args.color})
end

DemoEmitter = {}
function DemoEmitter.on_created(self, args)
    local at = args.position
    Instance.add_component(self, "transform", {position = {at[1], demo.terrain_height(at[1], at[3]) + at[2], at[3]}})
    Instance.add_component(self, "particle", args.particle)
end

-- The player: walks a slow circle and clears the fog around itself; each
-- start begins further round, so every start clears some fog of its own.
DemoPlayer = {}
function DemoPlayer.on_created(self, args)
    self.level = args.level
    self.steps = 0
    Instance.add_component(self, "transform", {position = {0, 0, 0}})
    Instance.add_component(self, "script", {})
end
function DemoPlayer.on_update(self, step)
    self.steps = self.steps + 1
    local a = self.steps * 0.01 + ((demo.starts or 1) - 1) * 1.3
    local x, z = -60 + 140 * math.cos(a), -40 + 140 * math.sin(a)
    Instance.set_position(self, x, demo.terrain_height(x, z), z)
    if self.steps % 4 == 0 then
        demo.clear_fog_around(self.level, x, z)
    end
end

function demo.make_level_objects(level)
    Scene.instance_create(level, "DemoTerrain", {level = level})
    Scene.instance_create(level, "DemoGroundEffects", {level = level})
    local sphere = Scene.instance_create(level, "DemoProp", {position = {-120, 0, 40}, lift = 28,
        draw = {source = "Sphere@Model", scale = {0.28, 0.28, 0.28}, shadow_caster = true,
                texture = kWhite, color = {0.75, 0.8, 0.9, 1}}})
    local plane = Scene.instance_create(level, "DemoProp", {position = {140, 0, -150}, lift = 3,
        draw = {source = "Plane@Model", scale = {1.2, 1, 1.2}, texture = kWhite, color = {0.55, 0.5, 0.45, 1}}})
    local crates = {}
    for i, at in ipairs({{40, 0, 60}, {80, 0, 20}, {10, 0, -40}}) do
        crates[i] = Scene.instance_create(level, "DemoProp", {position = at, lift = 18,
            draw = {source = demo.level_keys.crate, scale = {18, 18, 18}, shadow_caster = true,
                    angle_around_y = i * 0.7}})
    end
    local lights = {
        Scene.instance_create(level, "DemoLight", {position = {-40, 40, 10}, radius = 180, color = {1, 0.35, 0.2, 1}}),
        Scene.instance_create(level, "DemoLight", {position = {110, 40, 60}, radius = 170, color = {0.25, 0.5, 1, 1}}),
        Scene.instance_create(level, "DemoLight", {position = {40, 50, -120}, radius = 190, color = {0.3, 1, 0.35, 1}}),
    }
    -- Sparks (additive) and smoke (normal) over the burning ground.
    local emitters = {
        Scene.instance_create(level, "DemoEmitter", {position = {-145, 8, 45}, particle = {
            filter = PARTICLE_FILTER_ADD, texture = demo.level_keys.particle, spawn_rate = 3, decay = 0.025,
            size = 14, velocity = 1.4, velocity_rand = {0.7, 0.4, 0.7}, color = {1, 0.6, 0.25, 1},
            spawn_radius = 18}}),
        Scene.instance_create(level, "DemoEmitter", {position = {-140, 20, 50}, particle = {
            filter = PARTICLE_FILTER_NORMAL, texture = demo.level_keys.particle, spawn_rate = 1, decay = 0.012,
            size = 30, velocity = 0.6, velocity_rand = {0.3, 0.1, 0.3}, color = {0.35, 0.34, 0.36, 0.8},
            spawn_radius = 10}}),
    }
    return {sphere = sphere, plane = plane, crates = crates, lights = lights, emitters = emitters}
end

-- ---- the level's pictures ---------------------------------------------------

function demo.setup_level_view(level)
    Scene.set_camera_position(level, -40, 330, -520)
    Scene.set_camera_look_at(level, 0, 20, 30)
    Scene.set_camera_range(level, 10, 4000)
    Scene.set_sun_position(level, -300, 600, -200)
    Scene.set_sun_look_at(level, 0, 0, 0)
    Scene.set_sun_projection(level, 0, 600)
    Scene.set_shader_params(level, {
        lights = {{normal = {0.45, -1, 0.35}, color = {0.75, 0.7, 0.62, 1}},
                  {normal = {-0.3, -1, -0.5}, color = {0.18, 0.2, 0.28, 1}}},
        fog = {color = {0.55, 0.62, 0.75, 0.6}, params = {500, 1400, 0, 0, 0, 0, 0, 0}}})
end

-- The map view looks down on the whole heightmap.
function demo.setup_map_view(level)
    Scene.set_camera_position(level, 0, 1150, -260)
    Scene.set_camera_look_at(level, 0, 0, 0)
end

-- The HUD over the scene's picture: the view's name and the fog map.
function demo.draw_level_overlay(level)
    set_draw_align(0, 0)
    set_texture(nil)
    set_blend_color(0.42, 0.55, 0.75, 1)
    draw_rect(0, 0, 1920, 1080, 0)
    set_blend_color(0.85, 0.88, 0.92, 1)
    draw_rect_fade(0, 0, 1920, 700, 0, 0, 1, 1, 0)
    local picture = Scene.get_render_texture(level)
    if picture ~= 0 then
        set_blend_color(1, 1, 1, 1)
        set_texture(picture)
        draw_rect(0, 0, 1920, 1080, 0)
    end
    set_texture(nil)
    set_blend_color(0, 0, 0, 0.45)
    draw_rect(40, 40, 620, 90, 0)
    set_text_font(demo.keys.font)
    set_text_size(44)
    set_blend_color(1, 1, 1, 1)
    draw_text(demo.level_caption or "", 70, 58)
    local fog = Scene.get_fog_texture(level)
    if fog ~= 0 then
        set_blend_color(0, 0, 0, 0.5)
        draw_rect(1600, 40, 280, 280, 0)
        set_blend_color(1, 1, 1, 1)
        set_texture(fog)
        draw_rect(1610, 50, 260, 260, 0)
        set_texture(nil)
    end
end
