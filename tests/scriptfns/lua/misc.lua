-- The small globals: Catmull-Rom points, print_r, the game guide page and
-- service requests answered through the network loopback.
local cases = {}

local function catmull_rom(p0, p1, p2, p3, t)
    return 0.5 * (2 * p1 + (p2 - p0) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t * t +
                  (p3 - 3 * p2 + 3 * p1 - p0) * t * t * t)
end

function cases.catmull_rom_points()
    local p0, p1, p2, p3 = {0, 0, 0}, {1, 2, 3}, {4, 6, 5}, {9, 7, 8}
    local r = pack(point_on_curve(p0, p1, p2, p3, 0))
    eq(r.n, 3, "three results")
    near_all({r[1], r[2], r[3]}, p1, 1e-5, "t = 0 gives p1")
    near_all({point_on_curve(p0, p1, p2, p3, 1)}, p2, 1e-5, "t = 1 gives p2")
    for _, t in ipairs({0.25, 0.5, 0.8}) do
        local expected = {}
        for k = 1, 3 do expected[k] = catmull_rom(p0[k], p1[k], p2[k], p3[k], t) end
        near_all({point_on_curve(p0, p1, p2, p3, t)}, expected, 1e-5, "t = " .. t)
    end
    -- Missing array elements, or no arrays at all, read as 0.
    near_all({point_on_curve({}, {1}, {2, 4}, nil, 0)}, {1, 0, 0}, 1e-6, "short arrays")
    near_all({point_on_curve()}, {0, 0, 0}, 1e-6, "no arguments")
end

function cases.print_r_writes_the_display_text_and_a_line_end()
    capture_begin()
    local r = pack(print_r({alpha = 1, list = {"x"}}))
    local printed = capture_end()
    eq(r.n, 0, "no results")
    eq(printed:sub(-1), "\n", "ends with a line end")
    check(printed:find("alpha", 1, true), "names the field: " .. printed)
    check(printed:find("x", 1, true), "shows nested values: " .. printed)
    capture_begin()
    print_r(42)
    eq(capture_end(), "42\n")
end

function cases.open_game_guide_page_starts_the_opener_without_a_shell()
    eq(pack(open_game_guide_page()).n, 0)
    if SERVER_BUILD then
        eq(opened(), "", "the server opens nothing")
    else
        local started = opened()
        check(started:match("^xdg%-open https?://[^ |]+ | $"), "one argument vector: " .. started)
    end
end

function cases.a_service_request_is_answered_after_twenty_steps()
    local answers = {}
    local r = pack(send_service_request("store", {item = 3}, function(ok) answers[#answers + 1] = ok end))
    eq(r.n, 1)
    eq(r[1], true)
    step(19)
    eq(#answers, 0, "not before the 20th step")
    step(1)
    eq(#answers, 1, "during the 20th step")
    eq(answers[1], true)
    step(25)
    eq(#answers, 1, "never twice")
end

function cases.service_requests_keep_their_order_and_accept_anything()
    local order = {}
    eq(send_service_request("a", nil, function() order[#order + 1] = "a" end), true)
    eq(send_service_request(17, nil, function() order[#order + 1] = "b" end), true, "a number as the name")
    eq(send_service_request(nil, nil, 5), true, "a callback that is no function")
    eq(send_service_request(), true, "no arguments")
    step(20)
    eq(table.concat(order, ","), "a,b")
end

function cases.breakpoint_does_nothing()
    eq(pack(breakpoint()).n, 0)
end

return cases
