-- What the demo's scenes draw. Everything goes through the engine's drawing
-- functions: the menu through the media renderer (panels, bars, tiles, text
-- with colour tags, a model preview and a guide grid). The server has no
-- renderer: its scenes are never drawn.
demo = demo or {}

local kFont = "fonts/DejaVuSans.ttf"
local kPanel = "gfx/demo/panel.png"
local kBar = "gfx/demo/bar.png"
local kIcons = "gfx/demo/icons.png"
local kCrate = "models/crate.png"

-- The keys the menu draws with; the fault cases swap them for ones that
-- cannot be loaded.
demo.keys = demo.keys or {font = kFont, panel = kPanel, bar = kBar, icons = kIcons, crate = kCrate,
                          model = "Sphere@Model"}

-- Asked for once, when the menu is made, so they are Ready long before the
-- menu's picture is taken.
function demo.preload_menu()
    for _, key in ipairs({demo.keys.panel, demo.keys.bar, demo.keys.icons, demo.keys.crate}) do
        load_texture(key, {})
    end
    load_resource(demo.keys.font, {})
end

function demo.setup_menu_camera(scene)
    Scene.set_camera_position(scene, 0, 6, -12)
    Scene.set_camera_look_at(scene, 0, 1, 0)
end

-- The backdrop, under everything else.
function demo.draw_menu_background(scene, fade)
    set_texture(nil)
    set_draw_align(0, 0)
    set_blend_color(0.07, 0.09, 0.15, 1)
    draw_rect(0, 0, 1920, 1080, 0)
    draw_rect_fade(0, 540, 1920, 540, 0, 0, 0.6, 0.6, 0)
end

-- The 3D part: a guide grid on the ground and the model preview turning
-- slowly above it (by the scene's own step count, never the clock).
function demo.draw_menu_world(scene, fade)
    local step = demo.menu_step or 0
    set_texture(nil)
    set_blend_color(0.35, 0.5, 0.75, 1)
    draw_grid(12, 12)
    set_blend_color(0.9, 0.6, 0.3, 1)
    draw_circle_flat(0, 0.01, 0, 2.5, 0.08, 0, 0)
    set_draw_model(demo.keys.model)
    push()
    add_translation(0, 1.5, 0)
    add_rotation_y(step * 0.02)
    -- The built-in sphere's radius is 100 units.
    add_scaling(0.018, 0.018, 0.018)
    set_texture(demo.keys.crate)
    set_blend_color(1, 1, 1, 1)
    draw_model()
    pop()
    set_texture(nil)
end

local kWelcome = "Welcome to [color=gold]Tasmorin[/color]: a [color=green]menu[/color] of panels and " ..
                 "[color=blue]tagged text[/color], then a level with [alert=burning ground] and " ..
                 "[color=yellow]fog[/color] to clear."

-- The user interface: a nine-patch panel, a text line and a tagged text
-- area, a three-part bar and a row of icon tiles.
function demo.draw_menu_overlay(scene, fade)
    set_draw_align(0, 0)
    set_blend_color(1, 1, 1, 1)
    set_texture(demo.keys.panel)
    draw_tile_3x3(1080, 120, 740, 840, 0, 0, 3, 3, 32)

    set_text_font(demo.keys.font)
    set_text_size(72)
    set_text_align(0, 0)
    set_blend_color(1, 0.92, 0.7, 1)
    demo.title_width = draw_text("Tasmorin", 1140, 160)
    set_text_size(40)
    set_text_color(0)
    set_blend_color(1, 1, 1, 1)
    draw_text_area(kWelcome, 1140, 300, 620, 320)

    set_texture(demo.keys.bar)
    local progress = math.min(0.7, (demo.menu_step or 0) / 60)
    draw_tile_3x1(1140, 680, 620, 48, 0, 0, 3, 1, 32, 0, 0)
    set_blend_color(0.4, 1, 0.5, 1)
    draw_tile_3x1(1148, 688, 604 * progress, 32, 0, 0, 3, 1, 32, 0, 0)

    set_blend_color(1, 1, 1, 1)
    set_texture(demo.keys.icons)
    for i = 0, 3 do
        draw_tile_stretched(1160 + i * 150, 790, 112, 112, i % 2, math.floor(i / 2), 1, 1, 32, 0)
    end
    set_texture(nil)
end
