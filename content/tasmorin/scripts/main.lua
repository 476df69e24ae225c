-- The demo game: prints what it was started with, counts the engine's fixed
-- steps and, in the client, leaves after the number of steps given with
-- "-steps N". Every 30th step is reported, so a watcher can tell the step
-- rate from the time between two reports.
local steps = 0
local quit_after = nil
local report_every = 30

function main(args)
    print("demo: main received " .. #args .. " arguments: " .. core.join(args, " "))
    print("demo: " .. (LANG and LANG.greeting or "no language file"))
    print("demo: engine " .. ENGINE_MAJOR_VERSION .. "." .. ENGINE_MINOR_VERSION .. "." ..
          ENGINE_FEATURE_VERSION .. " '" .. ENGINE_TAG .. "'")
    quit_after = tonumber(core.option_value(args, "-steps"))
    if quit_after and not core.is_server() then
        print("demo: will quit after " .. quit_after .. " steps")
    end
end

function on_engine_step()
    steps = steps + 1
    if steps % report_every == 0 then
        print("demo: step " .. steps)
    end
    if quit_after and steps >= quit_after and not core.is_server() then
        print("demo: " .. string.format(LANG and LANG.quitting or "leaving after %d steps", steps))
        quit_after = nil
        quit_to_desktop()
    end
end
