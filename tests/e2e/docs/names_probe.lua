-- Lists what the program gives its scripts: "name: X" for every global the
-- engine set (the standard library's and this script's own left out), the
-- fields of each table among them and the path matrix's methods; then asks
-- for a component type that does not exist, whose line names the types the
-- program has; then, for each type of probe_kinds (the test's, in
-- probe_kinds.lua), "field: TYPE KEY" for every key its creation reads from
-- the table it is given. Ends with "names: done".
local standard = {}
for _, name in ipairs({"_G", "_VERSION", "assert", "collectgarbage", "error", "getmetatable", "ipairs", "next",
                       "pairs", "pcall", "print", "rawequal", "rawget", "rawset", "select", "setmetatable",
                       "tonumber", "tostring", "type", "unpack", "xpcall", "string", "table", "math", "coroutine",
                       "os", "bit", "jit", "gcinfo", "load", "loadstring", "newproxy", "getfenv", "setfenv",
                       "dofile", "loadfile", "module", "require", "package", "debug", "io"}) do
    standard[name] = true
end
local own = {main = true, on_engine_step = true, ProbeScene = true, ProbeThing = true, probe = true,
             probe_kinds = true}

local function sorted_keys(t)
    local keys = {}
    for key in pairs(t) do
        if type(key) == "string" then keys[#keys + 1] = key end
    end
    table.sort(keys)
    return keys
end

local function list_names()
    for _, name in ipairs(sorted_keys(_G)) do
        if not standard[name] and not own[name] then
            print("name: " .. name)
            local value = _G[name]
            if type(value) == "table" then
                for _, field in ipairs(sorted_keys(value)) do
                    print("name: " .. name .. "." .. field)
                end
            end
        end
    end
    local matrix = create_path_matrix(4, 4)
    local methods = getmetatable(matrix).__index
    for _, name in ipairs(sorted_keys(methods)) do
        print("name: matrix:" .. name)
    end
    matrix, methods = nil, nil
    collectgarbage("collect")
end

-- A table that records every key read from it and answers from `values`.
local function recorder(kind, values)
    local read = {}
    local proxy = setmetatable({}, {__index = function(_, key)
        if type(key) == "string" and not read[key] then
            read[key] = true
            print("field: " .. kind .. " " .. key)
        end
        return values[key]
    end})
    return proxy
end

-- Values that reach each component's later reads (a source that resolves,
-- a model, a target...); every component is also made from an empty table.
local function full_values(kind, thing)
    if kind == "sound" then return {source = "probe/beep.wav", loop = true} end
    if kind == "draw" then return {source = "Sphere@Model", material = {}} end
    if kind == "collision" then return {shape = "Sphere@Model"} end
    if kind == "transform" then return {face_towards = 0, position_spread = {0, 0, 0}, transform_normal = {0, 1, 0}} end
    if kind == "mount" then return {target = Instance.get_global_uid(thing)} end
    if kind == "armature" then return {source = "probe/missing.oarmature"} end
    return {}
end

ProbeScene = {}
ProbeThing = {}

-- Listed at the second step, once the main loop has set its globals.
probe = {steps = 0}
function main(args) end

function on_engine_step()
    probe.steps = probe.steps + 1
    if probe.steps ~= 2 then return end
    list_names()
    local scene = scene_create("ProbeScene", {capacity = 100})
    scene_jump(scene, true)
    Instance.add_component(Scene.instance_create(scene, "ProbeThing", {}), "probe-none", {})
    for _, kind in ipairs(probe_kinds) do
        for _, values in ipairs({{}, full_values(kind, nil)}) do
            local thing = Scene.instance_create(scene, "ProbeThing", {})
            if thing then
                if kind == "mount" then values = full_values(kind, Scene.instance_create(scene, "ProbeThing", {})) end
                if kind ~= "transform" then Instance.add_component(thing, "transform", {}) end
                Instance.add_component(thing, kind, recorder(kind, values))
            end
        end
    end
    print("names: done")
    quit_to_desktop()
end
