-- Helpers for the script-function cases. A case file returns a table of
-- functions; run_cases calls each (sorted by name) under pcall and appends
-- "name: message" to __failures for every one that raised.

function check(condition, message)
    if not condition then error(message or "check failed", 2) end
end

local function show(value)
    if type(value) == "string" then return string.format("%q", value) end
    return tostring(value)
end

function eq(actual, expected, message)
    if actual ~= expected then
        error(string.format("%s: expected %s, got %s", message or "eq", show(expected), show(actual)), 2)
    end
end

function near(actual, expected, tolerance, message)
    tolerance = tolerance or 1e-4
    if type(actual) ~= "number" or math.abs(actual - expected) > tolerance then
        error(string.format("%s: expected %s (+-%g), got %s", message or "near", tostring(expected), tolerance,
                            show(actual)), 2)
    end
end

-- near() for every pair of two arrays of numbers.
function near_all(actual, expected, tolerance, message)
    check(type(actual) == "table", (message or "near_all") .. ": not a table")
    eq(#actual, #expected, (message or "near_all") .. " length")
    for i = 1, #expected do
        local scale = math.max(1, math.abs(expected[i]))
        if math.abs(actual[i] - expected[i]) > (tolerance or 1e-4) * scale then
            error(string.format("%s: element %d expected %s, got %s", message or "near_all", i,
                                tostring(expected[i]), tostring(actual[i])), 2)
        end
    end
end

-- The results of a call as {n = count, ...}.
function pack(...) return {n = select("#", ...), ...} end

function same(a, b, path)
    path = path or "value"
    if type(a) ~= type(b) then error(path .. ": type " .. type(a) .. " vs " .. type(b), 2) end
    if type(a) ~= "table" then
        if a ~= b then error(path .. ": " .. show(a) .. " vs " .. show(b), 2) end
        return
    end
    for k, v in pairs(a) do same(v, b[k], path .. "." .. tostring(k)) end
    for k in pairs(b) do
        if a[k] == nil then error(path .. "." .. tostring(k) .. " missing", 2) end
    end
end

function contains(list, value)
    for _, v in ipairs(list) do
        if v == value then return true end
    end
    return false
end

function run_cases(cases)
    local names = {}
    for name in pairs(cases) do names[#names + 1] = name end
    table.sort(names)
    for _, name in ipairs(names) do
        local ok, message = pcall(cases[name])
        if not ok then __failures[#__failures + 1] = name .. ": " .. tostring(message) end
    end
end
