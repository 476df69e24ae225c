-- Helpers for the script cases. A case file returns a table of functions;
-- run_cases calls each (in name order) under pcall and lists the failures.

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

-- The results of a call as text: "1,2,3"; "" for no results. Numbers are
-- printed with a negative zero as 0.
function results(...)
    local t = pack(...)
    local parts = {}
    for i = 1, t.n do
        local v = t[i]
        if type(v) == "number" then v = v + 0 end
        parts[i] = tostring(v)
    end
    return table.concat(parts, ",")
end

function run_cases(cases)
    local names = {}
    for name, case in pairs(cases) do
        if type(case) == "function" then names[#names + 1] = name end
    end
    table.sort(names)
    for _, name in ipairs(names) do
        local ok, err = pcall(cases[name])
        if not ok then __failures[#__failures + 1] = name .. ": " .. tostring(err) end
    end
end
