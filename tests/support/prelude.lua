-- Helpers for the script cases. A case file returns a table of functions;
-- a test runs one case in a fresh world (run_case, which returns its error)
-- or every case in name order (run_cases, which appends "name: message" to
-- __failures for each one that raised).

function check(condition, what)
    if not condition then error(what or "check failed", 2) end
end

function eq(actual, expected, what)
    if actual ~= expected then
        error((what or "value") .. ": expected " .. tostring(expected) .. ", got " .. tostring(actual), 2)
    end
end

function near(actual, expected, what, tolerance)
    tolerance = tolerance or 1e-4
    if type(actual) ~= "number" or math.abs(actual - expected) > tolerance then
        error((what or "value") .. ": expected " .. tostring(expected) .. ", got " .. tostring(actual), 2)
    end
end

-- Every result of a call, with its count in n.
function pack(...) return {n = select("#", ...), ...} end

-- The results of a call as text, numbers rounded to 4 decimals: "1,2,3"; ""
-- for no results.
function results(...)
    local t = pack(...)
    local parts = {}
    for i = 1, t.n do
        local v = t[i]
        if type(v) == "number" then
            v = string.format("%.4f", v):gsub("0+$", ""):gsub("%.$", "")
            if v == "-0" then v = "0" end
        end
        parts[i] = tostring(v)
    end
    return table.concat(parts, ",")
end

-- The 32-bit value of a light userdata (component handle).
function handle_value(h)
    check(type(h) == "userdata", "handle expected, got " .. type(h))
    return tonumber(tostring(h):match("0x(%x+)"), 16)
end

function run_case(cases, name)
    local ok, err = pcall(cases[name])
    if not ok then return tostring(err) end
    return nil
end

function case_names(cases)
    local names = {}
    for name, case in pairs(cases) do
        if type(case) == "function" then names[#names + 1] = name end
    end
    table.sort(names)
    return names
end

-- True when a call gave nothing or the single value nil.
function none(...)
    local n = select("#", ...)
    return n == 0 or (n == 1 and (...) == nil)
end

function run_cases(cases)
    for _, name in ipairs(case_names(cases)) do
        local ok, err = pcall(cases[name])
        if not ok then __failures[#__failures + 1] = name .. ": " .. tostring(err) end
    end
end
