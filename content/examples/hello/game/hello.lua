-- The smallest game: a scene that writes a line of text, a key that changes
-- it, and "-quit_after N" to leave on its own after N steps.
local KEY_SPACE = 32
local KEY_ESCAPE = 27
FONT = "fonts/DejaVuSans.ttf"

Hello = {}

function Hello.on_created(self, args)
    self.text = "Hello, world! Press SPACE."
    self.presses = 0
end

-- Runs 60 times a second.
function Hello.on_step(self, step)
    if is_input_pressed(KEY_SPACE) then
        self.presses = self.presses + 1
        self.text = "SPACE pressed " .. self.presses .. " times"
        print("hello: " .. self.text)
    end
    if is_input_pressed(KEY_ESCAPE) then
        quit_to_desktop()
    end
end

-- Each frame a scene draws its backdrop, then its 3D world, then its
-- overlay. The canvas is 1920 x 1080 whatever the window's size; (0, 0) is
-- the top left corner.
function Hello.on_render_foreground(self, fade)
    set_texture(nil)
    set_draw_align(0, 0)
    set_blend_color(0.1, 0.12, 0.2, 1)
    draw_rect(0, 0, 1920, 1080, 0)
end

-- Text takes the blend colour. Until the font is ready (it is built in the
-- background) draw_text draws nothing.
function Hello.on_render_overlay(self, fade)
    set_blend_color(1, 0.9, 0.6, 1)
    set_text_font(FONT)
    set_text_size(64)
    draw_text(self.text, 100, 100)
end

local steps = 0
local quit_after = nil

function main(args)
    quit_after = tonumber(core.option_value(args, "-quit_after"))
    print("hello: started with " .. #args .. " arguments")
    -- Asked for at once, so that it is ready by the first frames.
    load_resource(FONT, {})
    scene_jump(scene_create("Hello", {}), false)
end

function on_engine_step()
    steps = steps + 1
    if quit_after and steps == quit_after then
        print("hello: leaving after " .. steps .. " steps")
        quit_to_desktop()
    end
end
