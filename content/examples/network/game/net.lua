-- Two players over a Server: the server makes an avatar for each client and
-- places it on every client; a client walks its own avatar with the arrow
-- keys and prints when it sees the other player's avatar walk. "-port N"
-- names the server's port; with "-auto" a client walks by itself and leaves
-- once it saw the other walk and walked far enough to be seen itself.
net = net or {steps = 0}

Arena = {}

Avatar = {}
function Avatar.on_created(self, args)
    Instance.add_component(self, "transform", {position = {0, 0, 0}})
    if ENGINE_TAG == "server" then
        self.owner = args.owner -- the filter reads it
        Instance.add_component(self, "network", {
            owner = args.owner,
            sync = {create = true, destroy = true},
            client = {walk = NETWORK_ROUTE_REPLACE},
            server = {place = NETWORK_ROUTE_FORWARD, mine = NETWORK_ROUTE_TO_OWNER},
            on_sync = function(me) me:place(Instance.get_position(me)) end,
        })
    else
        Instance.add_component(self, "network", {client = {walk = NETWORK_ROUTE_REPLACE}})
    end
end

-- A client's call runs here, on the server.
function Avatar.walk(self, dx, dz)
    local x, y, z = Instance.get_position(self)
    self:place(x + dx, y, z + dz)
end

-- The server's call runs on the server and on every client.
function Avatar.place(self, x, y, z)
    Instance.set_position(self, x, y, z)
    if ENGINE_TAG ~= "server" and net.mine and self ~= net.mine and x >= 3 and not net.saw_walk then
        net.saw_walk = true
        print(string.format("net: the other player walked to x = %.1f", x))
    end
end

-- Runs on the owner's client only.
function Avatar.mine(self)
    if ENGINE_TAG ~= "server" then
        net.mine = self
        print("net: my avatar is here")
    end
end

local function host()
    server.set_event_handler(function(event, id, value)
        if event == "new_client" then
            server.send_first_sync(id)
            local avatar = Scene.instance_create(net.arena, "Avatar", {owner = id})
            if not avatar then
                server.drop_client(id, "no room for another player")
                return
            end
            net[id] = avatar
            avatar:mine()
            print("net: client " .. id .. " joined")
        elseif event == "dropped_client" and net[id] then
            instance_destroy(net[id])
            net[id] = nil
        end
    end)
    -- A client may walk its own avatar only.
    server.set_filter("own_avatar", function(sender, name, arguments, target)
        return type(target) == "table" and target.owner == sender
    end)
end

local function has_option(args, name)
    for _, argument in ipairs(args) do
        if argument == name then return true end
    end
    return false
end

function main(args)
    net.auto = has_option(args, "-auto")
    net.arena = scene_create("Arena", {capacity = 100})
    scene_jump(net.arena, false)
    if ENGINE_TAG == "server" then
        host()
    else
        client.set_event_callback(function(event, a, b)
            print("net: " .. tostring(event) .. " " .. tostring(a))
        end)
        client.connect("127.0.0.1", tonumber(core.option_value(args, "-port")) or 32801)
    end
end

function on_engine_step()
    net.steps = net.steps + 1
    if ENGINE_TAG ~= "server" and net.mine then
        if is_input_down(37) then net.mine:walk(-0.1, 0) end -- Left
        if is_input_down(39) or (net.auto and net.steps % 10 == 0) then net.mine:walk(0.1, 0) end -- Right
    end
    if net.auto and net.saw_walk and Instance.get_position(net.mine) >= 6 then
        print("net: leaving")
        net.auto = false
        quit_to_desktop()
    end
end
