-- The demo's bookkeeping: one line per checked event, a count of what passed
-- and failed, and the input the headless run injects from the command line.
demo = demo or {}
demo.passed = 0
demo.failed = 0

function demo.check(name, ok, detail)
    if ok then
        demo.passed = demo.passed + 1
        print("demo: ok " .. name)
    else
        demo.failed = demo.failed + 1
        print("demo: FAILED " .. name .. (detail and (" (" .. tostring(detail) .. ")") or ""))
    end
    return ok
end

-- How long the demo waits for an event, in seconds of the wall clock: a
-- worker's load, a drawn frame or a network answer can be held back far
-- longer than any count of steps on a busy machine.
demo.kEventSeconds = 120

-- Waits a step at a time, `wait` being the caller's, until condition() is
-- true or `seconds` (kEventSeconds when nil) have passed; true when it came.
function demo.wait_for(wait, condition, seconds)
    local deadline = os.time() + (seconds or demo.kEventSeconds)
    while not condition() do
        if os.time() > deadline then return false end
        wait(1)
    end
    return true
end

function demo.near(a, b, tolerance)
    return type(a) == "number" and type(b) == "number" and math.abs(a - b) <= (tolerance or 1e-3)
end

-- "-demo_input=start,pause,resume" gives the events the player would make;
-- each stage of the demo takes the next one.
function demo.parse_input(args)
    demo.input = {}
    for i = 1, #args do
        local list = string.match(tostring(args[i]), "^%-demo_input=(.*)$")
        if list then
            for word in string.gmatch(list, "[^,]+") do
                demo.input[#demo.input + 1] = word
            end
        end
    end
end

function demo.next_input()
    return table.remove(demo.input, 1)
end

function demo.has_option(args, name)
    for i = 1, #args do
        if args[i] == name then
            return true
        end
    end
    return false
end

-- A numeric "-name=N" option, or nil.
function demo.number_option(args, name)
    for i = 1, #args do
        local value = string.match(tostring(args[i]), "^" .. name:gsub("%-", "%%-") .. "=(%d+)$")
        if value then
            return tonumber(value)
        end
    end
    return nil
end

function demo.report()
    print(demo.passed .. " passed, " .. demo.failed .. " failed")
end
