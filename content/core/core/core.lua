-- The engine's core package: small helpers every game script may use.
core = core or {}

-- The elements of a list joined by sep (tostring of each).
function core.join(list, sep)
    local parts = {}
    for i = 1, #list do
        parts[i] = tostring(list[i])
    end
    return table.concat(parts, sep or " ")
end

-- The value after the option name in an argument list, or nil.
function core.option_value(args, name)
    for i = 1, #args - 1 do
        if args[i] == name then
            return args[i + 1]
        end
    end
    return nil
end

function core.is_server()
    return ENGINE_TAG == "server"
end
