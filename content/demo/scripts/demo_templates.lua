-- The demo's scene templates (a menu and a level) and object templates. The
-- objects talk through named messages: a sender's interval posts "ping" to
-- its receiver, which answers "pong"; a timer fires once and goes.
demo = demo or {}
demo.log = {}

local function note(event)
    demo.log[event] = (demo.log[event] or 0) + 1
end
demo.note = note

-- A named message to an object: the handler "on_<name>" of its template.
function demo.send(target, name, ...)
    local template = target and Instance.get_template(target)
    local handler = template and template["on_" .. name]
    if type(handler) ~= "function" then
        return nil
    end
    return handler(target, ...)
end

DemoMenu = {}
function DemoMenu.on_created(self)
    note("menu created")
    self.steps = 0
    if ENGINE_TAG ~= "server" then
        demo.preload_menu()
        demo.setup_menu_camera(self)
    end
end
function DemoMenu.on_enter(self) note("menu entered") end
-- The menu draws itself: a backdrop, the 3D preview, then its panel.
function DemoMenu.on_render_foreground(self, fade) demo.draw_menu_background(self, fade) end
function DemoMenu.on_render(self, fade) demo.draw_menu_world(self, fade) end
function DemoMenu.on_render_overlay(self, fade)
    demo.draw_menu_overlay(self, fade)
    note("menu drawn")
end
function DemoMenu.on_step(self)
    note("menu step")
    self.steps = self.steps + 1
    demo.menu_step = self.steps
    if demo.fault == "scene" then
        demo.fault = nil
        error("a deliberate error in a scene callback")
    end
end

-- The level: terrain, ground effects and fog in both programs; objects,
-- lights and particles where they can be drawn. A bare level (the soak's)
-- has none of them.
DemoLevel = {}
function DemoLevel.on_created(self, args)
    note("level created")
    if args and args.bare then
        self.bare = true
        return
    end
    demo.terrain_loaded = Scene.deserialize(self, demo.terrain_table())
    Scene.restore_fog(self, demo.saved_fog or "")
    demo.fog_at_start = Scene.get_fog_values(self)
    Scene.instance_create(self, "DemoPlayer", {level = self})
    if ENGINE_TAG ~= "server" then
        demo.level_objects = demo.make_level_objects(self)
        demo.setup_level_view(self)
    end
    Scene.add_impact_effect(self, 0.55, 0.45, 14, 1)
    Scene.add_impact_effect(self, 0.62, 0.52, 9, 0.8)
end
function DemoLevel.on_enter(self) note("level entered") end
function DemoLevel.on_step(self)
    note("level step")
    if not self.bare and (demo.log["level step"] % 10) == 1 then
        Scene.update_ground_effects(self, demo.ground_cells)
        note("ground effects")
    end
end
function DemoLevel.on_render(self, fade)
    if self.bare then return end
    Scene.render_content_deferred(self, {mode = demo.level_view_mode or 0})
    if demo.fault == "render" then
        demo.fault = nil
        error("a deliberate error in a scene's on_render")
    end
end
function DemoLevel.on_render_overlay(self, fade)
    if self.bare then return end
    demo.draw_level_overlay(self)
    note("level overlay")
end

DemoReceiver = {}
function DemoReceiver.on_created(self, args)
    self.pings = 0
    Instance.add_component(self, "script", {})
end
function DemoReceiver.on_update(self, step)
    self.updates = step + 1
    if demo.fault == "instance" then
        demo.fault = nil
        error("a deliberate error in an instance callback")
    end
end
function DemoReceiver.on_ping(self, from, count)
    self.pings = self.pings + 1
    return demo.send(from, "pong", self, count)
end

DemoSender = {}
function DemoSender.on_created(self, args)
    self.receiver = args and args.receiver
    self.pongs = 0
    self.timer_fired = false
    -- The dedicated server has no interval components; there the script
    -- component keeps the same beat.
    if ENGINE_TAG == "server" then
        Instance.add_component(self, "script", {})
    else
        Instance.add_component(self, "interval", {[3] = function(me, count)
            demo.send(me.receiver, "ping", me, count)
        end})
    end
    Instance.add_component(self, "timer", {[5] = function(me)
        me.timer_fired = true
        if demo.fault == "timer" then
            demo.fault = nil
            error("a deliberate error in a timer callback")
        end
    end})
end
function DemoSender.on_update(self, step)
    if step % 3 == 2 then
        demo.send(self.receiver, "ping", self, math.floor(step / 3))
    end
end
function DemoSender.on_pong(self, from, count)
    self.pongs = self.pongs + 1
    return count
end

-- Ground for the heightmap: a plain object the demo raises terrain under.
DemoCrate = {}
function DemoCrate.on_created(self, args)
    self.label = args and args.label
    Instance.add_component(self, "script", {})
end
function DemoCrate.on_update(self) end

-- The soak's objects: plain instances, made and destroyed by the thousand.
-- Their layer "def" keeps them out of the scene's undo list, which would
-- otherwise keep every one of them.
DemoRock = {}
function DemoRock.on_created(self, args)
    self.__layer = "def"
    self.label = args and args.label
    Instance.add_component(self, "script", {})
end

-- The world stage's objects. A unit walks a found path by unit orders; its
-- script hears each order's start and the end of its queue.
DemoUnit = {}
function DemoUnit.on_created(self, args)
    self.statuses = {}
    self.done = nil
    local at = args and args.position or {0, 0, 0}
    Instance.add_component(self, "transform", {position = at})
    -- Without friction a leg's pushes would add up: each step moves the unit by one push.
    Instance.add_component(self, "physics", {gravity = -0.05, friction = 0})
    Instance.add_component(self, "collision", {width = 1, height = 1, depth = 1})
    Instance.add_component(self, "order", {})
    self.resolve_order_status = function(me, status, _, repeats)
        me.statuses[#me.statuses + 1] = status
    end
    self.orders_done = function(me, flag)
        me.done = flag
    end
end

-- A rider: mounted on the unit, two units up; its own "on_mounted" hears
-- the mount.
DemoRider = {}
function DemoRider.on_created(self, args)
    self.on_mounted = function(me, target)
        me.mounted_on = target
    end
    Instance.add_component(self, "transform", {position = {0, 2, 0}})
    Instance.add_component(self, "mount", {target = args and args.target or 0})
end

-- A solid table and a crate that falls onto it.
DemoTable = {}
function DemoTable.on_created(self, args)
    Instance.add_component(self, "transform", {position = args.position})
    Instance.add_component(self, "collision", {width = 3, height = 1, depth = 3, solid = true})
end

DemoFallingCrate = {}
function DemoFallingCrate.on_created(self, args)
    Instance.add_component(self, "transform", {position = args.position})
    Instance.add_component(self, "physics", {gravity = -0.05})
    Instance.add_component(self, "collision", {width = 0.5, height = 0.5, depth = 0.5})
end
function DemoFallingCrate.on_collision_enter(self, other)
    self.touched = other
end
