-- The demo's network play. "-demo_host" makes the dedicated server play the
-- networked scene; "-demo_net=host:port" makes a client join it, with
-- "-demo_name=NAME" as its player name and "-demo_steps=N" as the step it
-- leaves at. Both sides share the templates below; each object's network
-- component is made with the table of its side.
--
-- Server functions (sent to the clients by the server's own calls):
--   kind 1 "place" (position; also runs on the server) and "wave" (relayed),
--   kind 2 "set_state" (the server's step count, once a second),
--   kind 4 "mark" (runs on the server first, sent when it answers true),
--   kind 5 "owned" and "pong" (to the object's owner only).
-- Routes for clients: "wave" 1 (to the others), "move_to" 2 (to everybody),
-- "ping" 5 (answered to the owner), "poke" 1 on the crates (refused by the
-- filter: a client may only call functions on the objects it owns).
demo = demo or {}
demo.net = demo.net or {}
local net = demo.net

local function on_server() return ENGINE_TAG == "server" end

-- Room in the scene's component pools for an object per player: the load
-- generator brings hundreds.
local kLevelCapacity = 2100

local function option_text(args, name)
    local pattern = "^" .. name:gsub("%-", "%%-") .. "=(.*)$"
    for i = 1, #args do
        local value = string.match(tostring(args[i]), pattern)
        if value then return value end
    end
    return nil
end

-- A counter of events, so the order in which objects arrived can be compared.
net.sequence = 0
local function tick()
    net.sequence = net.sequence + 1
    return net.sequence
end

DemoNetLevel = {}
function DemoNetLevel.on_created(self) end

-- The shared board: both sides make it and bind it by its shared name. The
-- server states its step count on it once a second.
DemoNetBoard = {}
function DemoNetBoard.on_created(self, args)
    Instance.add_component(self, "transform", {position = {0, 0, 0}})
    if on_server() then
        Instance.add_component(self, "network", {
            priority = 0,
            sync = {shared = "demo_board"},
            server = {place = 1, set_state = 2},
            on_sync = function(me) me:place(Instance.get_position(me)) end,
        })
    else
        Instance.add_component(self, "network", {sync = {shared = "demo_board"}})
        net.board = self
    end
end
function DemoNetBoard.place(self, x, y, z)
    Instance.set_position(self, x, y, z)
    if not on_server() then
        self.placed_at = self.placed_at or tick()
    end
    return true
end
function DemoNetBoard.set_state(self, steps)
    self.states = self.states or {}
    self.states[#self.states + 1] = steps
end

-- Crates: made by the server, announced to every client; nobody owns them.
DemoNetCrate = {}
function DemoNetCrate.on_created(self, args)
    local at = args and args.position or {0, 0, 0}
    Instance.add_component(self, "transform", {position = at})
    if on_server() then
        Instance.add_component(self, "network", {
            priority = 5,
            sync = {create = true, destroy = true},
            client = {poke = 1},
            server = {place = 1},
            on_sync = function(me) me:place(Instance.get_position(me)) end,
        })
    else
        Instance.add_component(self, "network", {client = {poke = 1}})
        self.created_at = tick()
        net.crates = net.crates or {}
        net.crates[#net.crates + 1] = self
    end
end
DemoNetCrate.place = DemoNetBoard.place
-- Reached on the server only when the filter lets it through (it never does).
function DemoNetCrate.poke(self)
    if on_server() then
        self:place(0, 99, 0)
    end
end

-- A player's own object: the server makes one for every client that joins,
-- owned by it, and ends it when the client leaves. Players come and go for
-- as long as the server runs: the layer "def" keeps their objects out of the
-- scene's undo list, which would otherwise keep a copy of every one that left.
DemoNetAvatar = {}
function DemoNetAvatar.on_created(self, args)
    self.__layer = "def"
    local at = args and args.position or {0, 0, 0}
    Instance.add_component(self, "transform", {position = at})
    if on_server() then
        self.owner = args and args.owner or 0
        Instance.add_component(self, "network", {
            priority = 5,
            owner = self.owner,
            sync = {create = true, destroy = true},
            client = {wave = 1, move_to = 2, ping = 5},
            server = {place = 1, wave = 1, mark = 4, owned = 5, pong = 5},
            on_sync = function(me) me:place(Instance.get_position(me)) end,
        })
    else
        Instance.add_component(self, "network", {client = {wave = 1, move_to = 2, mark = 3}})
        self.created_at = tick()
    end
end
function DemoNetAvatar.place(self, x, y, z)
    Instance.set_position(self, x, y, z)
    if not on_server() and self == net.mine and y == 7 then
        net.move_came_back = true
    elseif not on_server() and self ~= net.mine and y == 7 then
        net.others_moved = true
    end
    return true
end
function DemoNetAvatar.owned(self)
    net.mine = self
end
function DemoNetAvatar.wave(self, from)
    if on_server() then return end
    if from == net.id then
        net.waved_here = true
    elseif type(from) == "number" then
        net.waves_from = net.waves_from or {}
        net.waves_from[from] = true
    end
end
function DemoNetAvatar.move_to(self, x, y, z)
    if on_server() then
        self:place(x, y, z)
        self:mark(net.steps or 0)
    else
        net.moved_locally = true
    end
end
function DemoNetAvatar.mark(self, steps)
    if not on_server() then
        self.marked = steps
    end
    return true
end
function DemoNetAvatar.ping(self, seq)
    if on_server() then
        self:pong(seq)
    end
end
function DemoNetAvatar.pong(self) return true end

-- ---- The server --------------------------------------------------------------------------

local function host_sequence(args, wait)
    print("demo: hosting the networked scene")
    local level = scene_create("DemoNetLevel", {capacity = kLevelCapacity})
    scene_jump(level, false)
    wait(13)
    local board = Scene.instance_create(level, "DemoNetBoard", {})
    board:place(10, 0, 10)
    for i = 1, 2 do
        local crate = Scene.instance_create(level, "DemoNetCrate", {})
        crate:place(20 + i * 5, 0, 30)
    end
    local avatars = {}
    local clients = 0
    local someone_left = false

    server.set_event_handler(function(event, id, value)
        if event == "new_client" then
            clients = clients + 1
            print("demo: new client " .. tostring(id))
            server.send_first_sync(id)
            local avatar = Scene.instance_create(level, "DemoNetAvatar", {owner = id})
            if not avatar then
                -- The level's pools are full: no room for another player.
                server.drop_client(id, "no room for another player")
                return
            end
            avatars[id] = avatar
            avatar:place(clients % 50, 0, math.floor(clients / 50))
            avatar:owned()
        elseif event == "dropped_client" then
            print("demo: dropped client " .. tostring(id))
            if avatars[id] then
                instance_destroy(avatars[id])
                avatars[id] = nil
            end
            someone_left = true
        elseif event == "new_remote_host" then
            print("demo: owner is client " .. tostring(id))
        elseif event == "status" then
            local name = type(value) == "table" and tostring(value.name) or "?"
            print("demo: cmd status from " .. tostring(id) .. " (" .. name .. ")")
            server.say_to(id, "status received " .. name)
        end
    end)
    -- A client may call a routed function only on an object it owns.
    server.set_filter("owner_only", function(sender, name, arguments, target)
        return type(target) == "table" and target.owner == sender and sender ~= 0
    end)

    print("demo: server ready")
    while true do
        wait(60)
        server.broadcast("state", {steps = net.steps})
        board:set_state(net.steps)
        print("demo: server step " .. net.steps)
        -- What players left behind goes now, not when the collector gets round
        -- to it; with nobody gone the incremental collector keeps up, and a full
        -- pass over a thousand players' objects would stall this step.
        if someone_left then
            someone_left = false
            collectgarbage("collect")
        end
    end
end

-- ---- A client ----------------------------------------------------------------------------

local function client_sequence(args, wait)
    local address = option_text(args, "-demo_net")
    local host, port = string.match(address, "^(.+):(%d+)$")
    local name = option_text(args, "-demo_name") or "player"
    local last_step = demo.number_option(args, "-demo_steps") or 900
    local chats = {}
    local left = {}
    local players = {}
    local shown = 0
    local hidden = 0
    local answered = false
    local connected = nil
    local rejected = false

    client.set_event_callback(function(event, a, b)
        if event == "connected" then
            connected = a
        elseif event == "connect_rejected" then
            rejected = true
        elseif event == "peer_list_changed" then
            -- The demo's players carry their name as "player" in their peer
            -- entry (the peer's "name" is the platform's player name).
            local peer = network.get_peer(a)
            if peer then
                if peer.player then players[a] = peer.player end
            else
                left[a] = true
                if players[a] then
                    print("demo: player " .. players[a] .. " (peer " .. tostring(a) .. ") left")
                    players[a] = nil
                end
            end
        end
    end)
    client.set_chat_callback(function(id, a, b)
        local text = b ~= nil and b or a
        -- The load generator's clients come and go by the hundred: counted, not shown.
        local quiet = type(text) == "string" and (string.find(text, '"load ', 1, true) or
                      string.find(text, '"Peer (', 1, true) or string.find(text, "hello from load", 1, true))
        if quiet then
            hidden = hidden + 1
        else
            shown = shown + 1
            print("demo: chat " .. tostring(id) .. " " .. tostring(text))
        end
        chats[#chats + 1] = {id = id, name = b ~= nil and a or nil, text = text}
        if id == 0 and b == nil and type(text) == "string" then
            if string.match(text, '^player disconnected "') and not net.disconnect_seen then
                net.disconnect_seen = true
                demo.check("a player disconnected line reached us", true)
            end
        end
        if id == 0 and b ~= nil and b == "status received " .. name then
            answered = true
        end
        if id ~= 0 and id ~= net.id and b ~= nil and network.get_peer(id) ~= nil and
           string.find(text, "^hello from ") then
            net.relayed_chat = true
        end
    end)

    if not (host and port) then
        demo.check("-demo_net names host:port", false, address)
        return
    end
    local level = scene_create("DemoNetLevel", {capacity = kLevelCapacity})
    scene_jump(level, false)
    wait(13)
    Scene.instance_create(level, "DemoNetBoard", {})

    -- The server may not listen yet: a refused attempt is tried again.
    local deadline = os.time() + demo.kEventSeconds
    repeat
        rejected = false
        client.connect(host, tonumber(port))
        demo.wait_for(wait, function() return connected ~= nil or rejected end)
        if not connected then wait(30) end
    until connected or os.time() > deadline
    net.id = connected
    print("demo: connected as " .. tostring(connected))
    if not demo.check("connected with an id of its own", type(connected) == "number" and connected > 0 and
                      connected == client.get_network_id(), connected) then
        return
    end
    local me = client.get_self()
    if me then me.player = name end
    client.update_self()
    client.say("hello from " .. name)
    client.send("status", {name = name})

    local function wait_for(condition) return demo.wait_for(wait, condition) end
    demo.check("the server made an object we own", wait_for(function() return net.mine ~= nil end))
    demo.check("the server answered our command", wait_for(function() return answered end))
    local board = net.board
    demo.check("the shared object is bound with its position", wait_for(function()
        local x, _, z = Instance.get_position(board)
        return board.__verified == true and demo.near(x, 10) and demo.near(z, 10)
    end))
    demo.check("each created object arrived with its position", wait_for(function()
        local crates = net.crates or {}
        if #crates < 2 then return false end
        for i, crate in ipairs(crates) do
            local x, _, z = Instance.get_position(crate)
            if not (crate.__verified == true and demo.near(x, 20 + i * 5) and demo.near(z, 30)) then return false end
        end
        return true
    end))
    local first_created = math.huge
    for _, crate in ipairs(net.crates or {}) do first_created = math.min(first_created, crate.created_at) end
    demo.check("the shared object (priority 0) came before the created ones (priority 5)",
               board.placed_at ~= nil and board.placed_at < first_created,
               tostring(board.placed_at) .. " / " .. tostring(first_created))

    local mine = net.mine
    if not mine then return end
    -- The bound functions answer whether the script's own function runs here.
    mine:wave(net.id)
    demo.check("a wave (code 1) runs here as well", net.waved_here == true)
    mine:move_to(1, 7, 1)
    demo.check("a move (code 2) runs only when the server sends it back", not net.moved_locally)
    demo.check("our move came back from the server", wait_for(function() return net.move_came_back end))
    demo.check("the server's mark (code 3) ran on our object", wait_for(function() return mine.marked ~= nil end))
    mine.marked = nil
    mine:mark(-1)
    demo.check("calling mark ourselves runs nothing", mine.marked == nil)

    local crate = (net.crates or {})[1]
    if crate then
        crate:poke()
        wait(60)
        local x, y, z = Instance.get_position(crate)
        demo.check("a call on an object we do not own changed nothing", demo.near(y, 0) and demo.near(x, 25),
                   tostring(x) .. "," .. tostring(y) .. "," .. tostring(z))
    end

    -- Playing: a wave and a move every second until the last step.
    local count = 0
    while net.steps < last_step do
        wait(1)
        count = count + 1
        if count % 60 == 0 then
            mine:wave(net.id)
            mine:move_to(count % 13, 7, 1)
        end
        if count % 300 == 0 then
            client.say("hello from " .. name)
        end
    end

    local waves = 0
    for _ in pairs(net.waves_from or {}) do waves = waves + 1 end
    demo.check("a wave from another client reached us", waves > 0, waves)
    demo.check("another client's move reached us", net.others_moved == true)
    local states = board.states or {}
    local rising = #states >= 2
    for i = 2, #states do
        if not (type(states[i]) == "number" and states[i] > states[i - 1]) then rising = false end
    end
    demo.check("the server's step count rises with every state", rising, #states)
    local joined_line = false
    for _, chat in ipairs(chats) do
        if chat.id == 0 and chat.name == nil and string.find(chat.text, '^player connected "') then joined_line = true end
    end
    demo.check("a player connected line reached us", joined_line)
    demo.check("chat from another client carries its id", net.relayed_chat == true)
    if net.disconnect_seen then
        local still = {}
        for _, peer in ipairs(network.get_peers()) do
            if left[peer.id] then still[#still + 1] = tostring(peer.id) end
        end
        demo.check("the players that left are gone from our peer list", #still == 0, table.concat(still, ","))
    end
    print("demo: " .. hidden .. " chat lines about the load generator's clients not shown")
end

-- ---- Over the local Steam (ORVUM_STEAM=local) ---------------------------------------------
-- "-demo_net=local": starts a local server, joins it through Steam as its
-- owner, waits for another player and kicks it once that one has tried to
-- kick the owner. "-demo_net=internet": finds a server in the "internet"
-- list, joins it, tries to kick its owner (nothing happens) and is kicked.

local kSteamServerName = "demo steam game"

-- A value as an event line shows it: a table by its kind, not its address.
local function shown(value)
    return type(value) == "table" and "(table)" or tostring(value)
end

local function steam_events()
    local seen = {events = {}, chats = {}}
    client.set_event_callback(function(event, a, b)
        print("demo: event " .. tostring(event) .. " " .. shown(a) .. (b ~= nil and (" " .. shown(b)) or ""))
        if event == "server_info_add" and type(a) == "table" then
            print("demo: listed " .. tostring(a.server_name) .. " at " .. tostring(a.connect))
            if a.server_name == kSteamServerName then seen.listed = a end
        end
        seen.events[event] = a
        if event == "disconnected" then seen.disconnected = true end
    end)
    client.set_chat_callback(function(id, a, b)
        local text = b ~= nil and b or a
        print("demo: chat " .. tostring(id) .. " " .. tostring(text))
        seen.chats[#seen.chats + 1] = text
    end)
    return seen
end

local function heard(seen, text)
    for _, chat in ipairs(seen.chats) do
        if chat == text then return true end
    end
    return false
end

local function steam_owner(wait)
    local seen = steam_events()
    local level = scene_create("DemoNetLevel", {capacity = kLevelCapacity})
    scene_jump(level, false)
    wait(13)
    client.start_local_server({server_name = kSteamServerName, access = "public"})
    demo.check("the local server started", client.has_local_server())
    local announced = demo.wait_for(wait, function() return seen.events.local_server_started ~= nil end)
    local server_id = seen.events.local_server_started
    print("demo: local server's game-server id " .. tostring(server_id))
    if not demo.check("the local server announced its game-server id", announced and tonumber(server_id) ~= nil) then
        return
    end
    demo.check("a connect request goes to it through Steam", steam.connect(server_id) == true)
    if not demo.check("joined our local server through Steam",
                      demo.wait_for(wait, function() return seen.events.connected ~= nil end)) then
        return
    end
    demo.check("we own the server", demo.wait_for(wait, function()
        local me = client.get_self()
        return me ~= nil and me.host == true
    end))
    local other = nil
    demo.wait_for(wait, function()
        for _, peer in ipairs(network.get_peers()) do
            if peer.id ~= client.get_network_id() then other = peer.id end
        end
        return other ~= nil
    end)
    if not demo.check("another player joined", other ~= nil) then return end
    demo.check("the other player's kick did nothing", demo.wait_for(wait, function()
        return heard(seen, "I tried to kick the owner")
    end) and client.is_connected())
    client.kick(other, "the demo is over")
    demo.check("our kick removed the other player", demo.wait_for(wait, function()
        return network.get_peer(other) == nil
    end))
end

local function steam_guest(wait)
    local seen = steam_events()
    local level = scene_create("DemoNetLevel", {capacity = kLevelCapacity})
    scene_jump(level, false)
    wait(13)
    -- The list is asked for again until the server shows in it.
    local deadline = os.time() + demo.kEventSeconds
    repeat
        client.refresh_server_list("internet")
        demo.wait_for(wait, function() return seen.listed ~= nil end, 1)
    until seen.listed ~= nil or os.time() > deadline
    if not demo.check("found the server in the internet list", seen.listed ~= nil) then return end
    demo.check("a connect request goes to it through Steam", steam.connect(seen.listed.connect) == true)
    if not demo.check("joined it through Steam", demo.wait_for(wait, function()
        return seen.events.connected ~= nil
    end)) then
        return
    end
    local owner = nil
    demo.wait_for(wait, function()
        for _, peer in ipairs(network.get_peers()) do
            if peer.host == true then owner = peer.id end
        end
        return owner ~= nil
    end)
    if not demo.check("the server has an owner", owner ~= nil) then return end
    client.kick(owner, "trying")
    wait(60)
    demo.check("our kick of the owner did nothing", network.get_peer(owner) ~= nil and client.is_connected())
    client.say("I tried to kick the owner")
    demo.check("the owner kicked us", demo.wait_for(wait, function() return seen.disconnected == true end))
end

-- True when the command line asks for network play (then it runs instead of
-- the demo's own stages).
function demo.net_run(args, wait)
    net.steps = net.steps or 0
    -- The local server the demo's Steam owner starts plays the networked scene too.
    local started_by_owner = false
    for i = 1, #args - 1 do
        if args[i] == "-server_name" and args[i + 1] == kSteamServerName then started_by_owner = true end
    end
    if on_server() and (demo.has_option(args, "-demo_host") or started_by_owner) then
        host_sequence(args, wait)
        return true
    end
    local address = not on_server() and option_text(args, "-demo_net")
    if address == "local" or address == "internet" then
        if address == "local" then steam_owner(wait) else steam_guest(wait) end
        demo.report()
        quit_to_desktop()
        return true
    end
    if address then
        client_sequence(args, wait)
        demo.report()
        quit_to_desktop()
        return true
    end
    return false
end

function demo.net_step()
    net.steps = (net.steps or 0) + 1
end
