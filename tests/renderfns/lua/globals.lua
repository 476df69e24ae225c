-- Quads and canvas transforms taken from instances.
local cases = {}

function cases.draw_quad_reads_its_corners_from_a_table()
    local before = last_drawn("block")
    draw_quad(5)
    draw_quad(nil)
    draw_quad_fade("corners", 1, 1, 1, 1)
    eq(last_drawn("block"), before, "anything but a table draws nothing")
    draw_quad({a = {1, 2, 3}})
    eq(last_drawn("block"), "block(6:1,2,3 0,0,0)", "missing corners at the origin")
    draw_quad_fade({a = {1, 0, 0}, b = {2, 0, 0}, c = {3, 0, 0}, d = {4, 0, 0}}, 1, 0.5, 0.25, 0)
    eq(last_drawn("block"), "block(6:1,0,0 2,0,0 3,0,0 4,0,0)")
end

local function transform_after(f)
    set_identity()
    f()
    return last_drawn("transform")
end

function cases.transforms_come_from_the_instance()
    Thing = {}
    local s = make_scene("Level")
    local plain = Scene.instance_create(s, "Thing")
    local jointed = Scene.instance_create(s, "Thing")
    Instance.add_component(plain, "posed", {})
    Instance.add_component(jointed, "posed", {joints = true})
    local own = transform_after(function() add_translation(1, 2, 3) end)
    local joint3 = transform_after(function() add_translation(10, 8, 9) end)
    local none = transform_after(function() end)
    check(own ~= none and joint3 ~= own, "distinct transforms")
    eq(transform_after(function() add_transformation_from(jointed, 0) end), own, "joint 0: the instance's own")
    eq(transform_after(function() add_transformation_from(jointed, 3) end), joint3, "joint 3")
    eq(transform_after(function() add_transformation_from(plain, 3) end), own, "no joint answer: its own")
    eq(transform_after(function() add_rotation_from(jointed) end), none, "a rotation without the translation")
    eq(transform_after(function() add_transformation_from(987654, 0) end), none, "a missing instance")
    eq(transform_after(function() add_rotation_from(987654) end), none)
end

return cases
