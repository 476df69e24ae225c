-- The demo's run: a sequence of stages driven by the engine's steps. Each
-- stage checks what it made happen and prints one line per check; at the end
-- the count of passed and failed checks. The client then leaves through
-- quit_to_desktop (unless "-steps N" sets its own end); the server runs on.
-- The game's own start-up (main, on_engine_step) still runs first.
demo = demo or {}

local base_main = main
local base_step = on_engine_step
local run = nil
local steps = 0
local args_seen = {}

local function wait(count)
    for _ = 1, count or 1 do
        coroutine.yield()
    end
end

-- Waits until the engine has run `step` steps: the scenes' pictures are
-- taken at fixed steps, so each scene stays settled around its own.
local function wait_until_step(step)
    while steps < step do
        coroutine.yield()
    end
end

-- The steps the menu's picture is taken after and the menu is left at, and
-- those of the level's pictures: deferred in "32:high", in "32:low" and in
-- the map view (each view is set up right after the picture before it).
local kMenuSettled = 90
local kMenuLeave = 100
local kLevelHigh = 200
local kLevelLow = 230
local kLevelMap = 260
local kLevelCapacity = 48
local is_client = ENGINE_TAG ~= "server"

-- A jump away from a main scene waits out a short fade.
local kJumpSteps = 13

local function expect_input(word)
    local event = demo.next_input()
    demo.check("input " .. word, event == word, event)
    return event == word
end

local function saved_table_stage()
    local name = "demo_save"
    local had = has_appdata(name)
    local saved = load_table_from_appdata(name)
    local valid = type(saved) == "table" and type(saved.starts) == "number" and saved.starts >= 1 and
                  saved.starts < 1000000 and saved.starts == math.floor(saved.starts) and
                  type(saved.player) == "string" and #saved.player <= 32
    -- The fog the level cleared last time: base64 text of at most 128 x 128
    -- float values.
    if valid and saved.fog ~= nil then
        valid = type(saved.fog) == "string" and #saved.fog <= 87384 and string.find(saved.fog, "^[A-Za-z0-9+/=]*$") ~= nil
    end
    if valid then
        for key in pairs(saved) do
            if key ~= "starts" and key ~= "player" and key ~= "fog" then valid = false end
        end
    end
    local starts = 1
    demo.saved_fog = nil
    if valid then
        starts = saved.starts + 1
        demo.saved_fog = saved.fog
        demo.check("saved table loaded (start " .. starts .. ")", true)
    elseif had then
        print("demo: saved table refused")
        demo.check("a bad saved table does not stop the game", true)
    else
        demo.check("first start: nothing saved", saved == nil)
    end
    demo.starts = starts
    demo.check("table saved to ~", save_table_to_appdata(name, {starts = starts, player = "demo", fog = demo.saved_fog}) == true)
    local back = load_table_from_appdata(name)
    demo.check("saved table reads back", type(back) == "table" and back.starts == starts and back.player == "demo")
end

-- Errors in what draws: each prints its traceback, and the next frames are
-- drawn (their counters go on).
local function drawing_faults_stage(level)
    -- Frames follow steps at their own pace: wait for a counter of drawn
    -- frames to move on.
    local function frames_after(key, count)
        return demo.wait_for(wait, function() return (demo.log[key] or 0) > count + 1 end)
    end
    local drawn = demo.log["terrain drawn"] or 0
    demo.fault = "draw"
    local went_on = frames_after("terrain drawn", drawn)
    demo.check("an error in a draw component's render function does not stop the game",
               demo.fault == nil and went_on)
    local shown = demo.log["level overlay"] or 0
    demo.fault = "render"
    went_on = frames_after("level overlay", shown)
    demo.check("an error in a scene's on_render does not stop the game", demo.fault == nil and went_on)
    Scene.instance_create(level, "DemoEmitter", {position = {0, 10, 0}, particle = {
        texture = demo.level_keys.particle, spawn_rate = 1, decay = 0.05,
        size = function() error("a deliberate error in a particle curve function") end}})
    wait(6)
    demo.check("an error in a particle curve function does not stop the game",
               frames_after("level overlay", demo.log["level overlay"] or 0))
end

-- Twenty window sizes between two pictures, the last the window's own
-- 640 x 360: each drawn at least once.
local function resize_stage()
    local sizes = {{800, 450}, {1024, 576}, {480, 270}, {1280, 720}}
    for i = 1, 20 do
        local size = i == 20 and {640, 360} or sizes[(i - 1) % #sizes + 1]
        Window.resize(size[1], size[2], 0, 0, false)
        wait(1)
        print("demo: resized " .. i .. " to " .. size[1] .. " x " .. size[2])
    end
    wait(1)
    local w, h = Window.get_size()
    demo.check("window back at 640 x 360", w == 640 and h == 360, tostring(w) .. " x " .. tostring(h))
end

-- The level's terrain, ground effects and fog (both programs), its objects,
-- lights and particles drawn deferred in three views (the client).
local function level_stage(level)
    demo.wait_for(wait, function() return demo.terrain_loaded == true end)
    demo.check("level terrain loaded", demo.terrain_loaded == true and
               (Scene.get_heightmap_height(level, -200, 170) or 0) > 40, Scene.get_heightmap_height(level, -200, 170))
    if demo.saved_fog then
        demo.check("fog restored from the saved table", Scene.get_fog_values(level) == demo.saved_fog)
    else
        demo.check("fog starts hidden", demo.fog_at_start ~= nil and demo.fog_at_start ~= "")
    end
    demo.level_caption = "32:high"
    set_render_architecture("32:high")
    wait_until_step(kLevelHigh)
    demo.wait_for(wait, function() return (demo.log["ground effects"] or 0) > 0 end)
    demo.check("ground effects painted", (demo.log["ground effects"] or 0) > 0)
    if is_client then
        -- Drawn once the level's textures and models are loaded, which the
        -- workers of a busy machine may not have done by this step.
        demo.wait_for(wait, function()
            return Scene.get_fog_values(level) ~= demo.fog_at_start and Scene.get_render_texture(level) ~= 0 and
                   (demo.log["terrain drawn"] or 0) > 0
        end)
        -- The server makes no fog texture (no device), and fog is cleared only where it is shown.
        demo.check("fog cleared around the player", Scene.get_fog_values(level) ~= demo.fog_at_start)
        demo.check("level drawn deferred", Scene.get_render_texture(level) ~= 0 and (demo.log["terrain drawn"] or 0) > 0)
        demo.check("ground effect and fog textures", Scene.get_ground_effect_texture(level) ~= 0 and
                   Scene.get_fog_texture(level) ~= 0)
    end
    wait(1)
    if demo.resizing and is_client then
        resize_stage()
    end
    demo.level_caption = "32:low"
    set_render_architecture("32:low")
    if is_client then
        demo.check("render architecture 32:low", get_render_architecture() == "32:low", get_render_architecture())
    end
    wait_until_step(kLevelLow)
    wait(1)
    demo.level_caption = "map"
    demo.level_view_mode = 1
    if is_client then demo.setup_map_view(level) end
    wait_until_step(kLevelMap)
    wait(1)
    demo.level_view_mode = 0
    demo.level_caption = "32:high"
    set_render_architecture("32:high")
    if is_client then demo.setup_level_view(level) end
    demo.check("fog saved to ~", save_table_to_appdata("demo_save", {starts = demo.starts, player = "demo",
                                                                      fog = Scene.get_fog_values(level)}) == true)
    if demo.faults and is_client then
        drawing_faults_stage(level)
    end
end

local function instances_stage(level)
    local receiver = Scene.instance_create(level, "DemoReceiver", {})
    local sender = Scene.instance_create(level, "DemoSender", {receiver = receiver})
    demo.check("instances created", receiver ~= nil and sender ~= nil)
    if not (receiver and sender) then return end
    if demo.faults then
        demo.fault = "instance"
        wait(2)
        demo.check("an error in an instance callback does not stop the game", demo.fault == nil)
        demo.fault = "timer"
    end
    wait(10)
    demo.check("script component updates", (receiver.updates or 0) >= 9, receiver.updates)
    demo.check("sender pings every 3 steps", receiver.pings >= 3, receiver.pings)
    demo.check("receiver answers pong", sender.pongs == receiver.pings, sender.pongs)
    demo.check("timer fired once", sender.timer_fired == true)
    if demo.faults then
        demo.check("an error in a timer callback does not stop the game", demo.fault == nil)
    end
    demo.check("instance found by id", instance_find(receiver.id) == receiver)
    local copy = Scene.instance_copy(level, receiver, {})
    demo.check("instance copied", copy ~= nil and copy ~= receiver)
    demo.check("two receivers", Scene.instance_count(level, "DemoReceiver") == 2,
               Scene.instance_count(level, "DemoReceiver"))
    demo.check("copy destroyed", copy ~= nil and instance_destroy(copy) == true)
    wait(1)
    demo.check("one receiver left", Scene.instance_count(level, "DemoReceiver") == 1,
               Scene.instance_count(level, "DemoReceiver"))
    demo.check("destroyed copy not found", copy == nil or instance_find(copy.id) == nil)
end

local function terrain_stage(level)
    -- Flat ground of 5 x 5 samples (no object stands on it), then a hill.
    Scene.set_heightmap_from_objects(level, 0, 0, 4, 4, nil)
    local before = Scene.get_heightmap_height(level, 2, 2)
    Scene.raise_heightmap_y(level, 2, 2, 5, 40)
    local after = Scene.get_heightmap_height(level, 2, 2)
    demo.check("heightmap raised", type(after) == "number" and type(before) == "number" and after > before,
               tostring(before) .. " -> " .. tostring(after))
end

local function camera_stage(level)
    Scene.set_camera_position(level, 0, 100, 0)
    Scene.set_camera_orientation(level, 0, -1, 1)
    wait(2)
    local x, y, z = Scene.get_camera_position(level)
    demo.check("camera moved", demo.near(x, 0) and demo.near(y, 100) and demo.near(z, 0),
               tostring(x) .. "," .. tostring(y) .. "," .. tostring(z))
    local px, py, pz = Scene.pick_on_plane(level, 0, 0.5, 0.5)
    demo.check("camera picks the ground", demo.near(px, 0, 0.05) and demo.near(py, 0, 0.05) and demo.near(pz, 100, 0.05),
               tostring(px) .. "," .. tostring(py) .. "," .. tostring(pz))
end

-- A unit walks a path found around a wall, one "move" order per step of the
-- path, with a rider mounted on it; a crate falls onto a solid box. Far from
-- the level's hill, on flat ground.
local function world_stage(level)
    local kCell = 4
    local origin = {400, 0, 400}
    local function place(node) return {origin[1] + node.x * kCell, 0, origin[3] + node.y * kCell} end

    local grid = create_path_matrix(8, 6)
    for y = 0, 3 do grid:set_node_active(3, y, false) end
    local found = grid:find_path(0, 0, 6, 0, 1, 4)
    local path = grid:get_path()
    local around = found == true and #path > 7
    for _, node in ipairs(path) do
        if node.x == 3 and node.y <= 3 then around = false end
    end
    demo.check("world path found around the wall", around, #path)
    if not around then return end

    local unit = Scene.instance_create(level, "DemoUnit", {position = place(path[1])})
    local rider = Scene.instance_create(level, "DemoRider", {target = unit.id})
    demo.check("rider mounted on the unit", rider ~= nil and Instance.get_mount_target(rider) == unit and
               rider.mounted_on == unit)
    for i = 2, #path do
        Instance.queue_order(unit, "move", {position = place(path[i])})
    end
    local top = {origin[1] - 20, 0, origin[3]}
    Scene.instance_create(level, "DemoTable", {position = top})
    local crate = Scene.instance_create(level, "DemoFallingCrate", {position = {top[1], 8, top[3]}})

    local followed = true
    local steps = 0
    while unit.done == nil and steps < 1200 do
        wait(1)
        steps = steps + 1
        local ux, uy, uz = Instance.get_position(unit)
        local rx, ry, rz = Instance.get_position(rider)
        if not (demo.near(rx, ux) and demo.near(ry, uy + 2) and demo.near(rz, uz)) then followed = false end
    end
    local moves = 0
    for _, status in ipairs(unit.statuses) do
        if status == "move" then moves = moves + 1 end
    end
    demo.check("unit reports a move for every step of the path", moves == #path - 1,
               moves .. " of " .. (#path - 1))
    demo.check("rider follows the unit", followed)
    local last = place(path[#path])
    local ux, _, uz = Instance.get_position(unit)
    demo.check("unit ends at the path's end", demo.near(ux, last[1], 1) and demo.near(uz, last[3], 1),
               tostring(ux) .. "," .. tostring(uz))
    demo.check("orders done ends the walk", unit.done == false and unit.statuses[#unit.statuses] == "null",
               tostring(unit.done))
    local _, y1 = Instance.get_position(crate)
    wait(5)
    local _, y2 = Instance.get_position(crate)
    demo.check("crate rests on the solid box", crate.touched ~= nil and demo.near(y1, y2) and y2 > 1 and y2 <= 1.5,
               tostring(y1) .. " -> " .. tostring(y2))
end

local function exhaust_stage(level)
    print("demo: exhausting a component pool")
    local keep = function() end
    for _ = 1, 100000 do
        local crate = Scene.instance_create(level, "DemoRock", {})
        if crate then
            Instance.add_component(crate, "timer", {[1000000] = keep})
        end
    end
    print("demo: the pool did not run out")
end

-- A field of 2,000 objects on its own scene (sized for them), pushed over
-- the level; every step the 50 oldest go and 50 new ones come.
local function soak_stage(total)
    local kAlive = 2000
    local kChurn = 50
    local level = scene_create("DemoLevel", {capacity = kAlive + kChurn, bare = true})
    scene_push(level)
    local alive = {}
    for i = 1, kAlive do
        alive[#alive + 1] = Scene.instance_create(level, "DemoRock", {label = i})
    end
    local first = nil
    local quarter = math.max(1, math.floor(total / 4))
    for step = 1, total do
        for _ = 1, kChurn do
            instance_destroy(table.remove(alive, 1))
            alive[#alive + 1] = Scene.instance_create(level, "DemoRock", {})
        end
        wait(1)
        if step % quarter == 0 then
            collectgarbage("collect")
            local kib = math.floor(collectgarbage("count"))
            first = first or kib
            print("demo: soak step " .. step .. " objects " .. Scene.instance_count(level, "DemoRock") ..
                  " lua " .. kib .. " KiB")
        end
    end
    collectgarbage("collect")
    local last = math.floor(collectgarbage("count"))
    demo.check("soak keeps " .. kAlive .. " objects", Scene.instance_count(level, "DemoRock") == kAlive,
               Scene.instance_count(level, "DemoRock"))
    demo.check("soak lua memory bounded", first == nil or last <= first * 1.25 + 64, first .. " -> " .. last)
end

local function sequence(args)
    if demo.net_run and demo.net_run(args, wait) then
        return
    end
    demo.parse_input(args)
    demo.faults = demo.has_option(args, "-demo_faults")
    demo.resizing = demo.has_option(args, "-demo_resize")
    -- Keys that cannot be loaded: textures draw white, models and text not at all.
    if demo.has_option(args, "-demo_missing") then
        demo.missing = true
        demo.keys.font = "fonts/missing.ttf"
        demo.keys.panel = "gfx/demo/missing_panel.png"
        demo.keys.model = "models/missing.obj"
        demo.level_keys.crate = "models/missing.obj"
        demo.level_keys.terrain = "gfx/demo/missing_terrain.png"
    end
    print("demo: start")
    saved_table_stage()

    local answered = nil
    demo.check("service request sent", send_service_request("demo_store", {item = 1}, function(ok)
        answered = ok
    end) == true)

    local menu = scene_create("DemoMenu", {})
    demo.check("menu scene created", menu ~= nil and demo.log["menu created"] == 1)
    scene_jump(menu, false)
    wait(kJumpSteps)
    demo.check("menu is the main scene", get_root_scene() == menu)
    demo.check("menu steps", (demo.log["menu step"] or 0) > 0)
    if demo.faults then
        demo.fault = "scene"
        wait(2)
        demo.check("an error in a scene callback does not stop the game", demo.fault == nil)
    end
    wait_until_step(kMenuSettled)
    if is_client then
        demo.wait_for(wait, function() return (demo.log["menu drawn"] or 0) > 0 end)
        demo.check("menu drawn", (demo.log["menu drawn"] or 0) > 0)
        -- The font is built on a worker, which a busy machine can hold back
        -- well past the menu's picture: a font not ready yet is not taken,
        -- so it is asked for again until it measures.
        local function measured()
            set_text_font(demo.keys.font)
            set_text_size(40)
            return measure_text("Tasmorin")
        end
        local width = measured()
        if not demo.missing then
            demo.wait_for(wait, function()
                width = measured()
                return type(width) == "number" and width > 0
            end)
        end
        if demo.missing then
            demo.check("a missing font measures and draws no text", width == 0, width)
        else
            demo.check("menu font ready", type(width) == "number" and width > 0, width)
        end
    end
    wait_until_step(kMenuLeave)

    expect_input("start")
    -- Room for the level's dressing and the stages' objects.
    local level = scene_create("DemoLevel", {capacity = kLevelCapacity})
    -- The level draws deferred from its first frame, so the pipeline is chosen first.
    demo.level_caption = "32:high"
    set_render_architecture("32:high")
    scene_jump(level, false)
    wait(kJumpSteps)
    demo.check("jumped to the level", get_root_scene() == level)
    demo.check("level steps", (demo.log["level step"] or 0) > 0)
    level_stage(level)

    expect_input("pause")
    local pause = scene_create("DemoMenu", {})
    scene_push(pause)
    wait(1)
    demo.check("pause menu pushed", scene_get(-1) == pause and scene_is_open(pause))
    expect_input("resume")
    scene_pop(pause)
    wait(1)
    demo.check("pause menu popped", not scene_is_open(pause) and scene_get(-1) == level)

    instances_stage(level)
    terrain_stage(level)
    camera_stage(level)
    world_stage(level)

    demo.wait_for(wait, function() return answered ~= nil end)
    demo.check("service request answered", answered == true)

    if demo.faults then
        demo.fault = "engine"
        wait(2)
        demo.check("an error in on_engine_step does not stop the game", demo.fault == nil)
    end
    if demo.has_option(args, "-demo_exhaust") then
        exhaust_stage(level)
    end
    local soak = demo.number_option(args, "-demo_soak")
    if soak then
        soak_stage(soak)
    end
    demo.check("input used up", #demo.input == 0, #demo.input)
    demo.report()
    if ENGINE_TAG ~= "server" and not demo.has_option(args, "-steps") then
        quit_to_desktop()
    end
end

function main(args)
    if base_main then base_main(args) end
    args_seen = args
    run = coroutine.create(sequence)
    local ok, message = coroutine.resume(run, args)
    if not ok then error(message) end
end

function on_engine_step()
    steps = steps + 1
    if demo.net_step then demo.net_step() end
    if base_step then base_step() end
    if run and coroutine.status(run) == "suspended" then
        local ok, message = coroutine.resume(run)
        if not ok then
            run = nil
            demo.check("demo ran to its end", false, message)
            demo.report()
        end
    end
    if demo.fault == "engine" then
        demo.fault = nil
        error("a deliberate error in on_engine_step")
    end
end
