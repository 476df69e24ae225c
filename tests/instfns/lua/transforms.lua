-- The "Instance" transform, physics, joint, bounds and ray functions against
-- the "probe" component, which answers from its creation arguments.

Level = {}
Crate = {}
function Crate.on_created(self, args)
    Instance.add_component(self, "tag", {})
    if args and args.probe then Instance.add_component(self, "probe", args.probe) end
end

local scene
local function crate(probe)
    scene = scene or scene_create("Level", {})
    return Scene.instance_create(scene, "Crate", {probe = probe})
end
local MISSING = 4040404
local function single_nil(...) return select("#", ...) == 1 and (...) == nil end

local cases = {}

function cases.vector_getters()
    local a = crate({position = {1, 2, 3}, velocity = {4, 5, 6}, angle = {7, 8, 9}})
    eq(results(Instance.get_position(a)), "1,2,3")
    eq(results(a:get_position()), "1,2,3", "method syntax")
    eq(results(Instance.get_velocity(a)), "4,5,6")
    eq(results(Instance.get_local_position(a)), "1,2,3")
    eq(results(Instance.get_local_angle(a)), "7,8,9")
    local plain = crate()   -- nobody answers: the zero vector
    for _, f in ipairs({"get_position", "get_velocity", "get_normal", "get_transform_normal",
                        "get_local_position", "get_local_angle"}) do
        eq(results(Instance[f](plain)), "0,0,0", f .. " unanswered")
        check(single_nil(Instance[f](MISSING)), f .. " of a missing instance")
    end
    -- A table standing for an instance is read by its "id" at each call.
    local stand_in = {id = a.id}
    eq(results(Instance.get_position(stand_in)), "1,2,3", "a table with the instance's id")
    stand_in.id = plain.id
    eq(results(Instance.get_position(stand_in)), "0,0,0", "its id changed: the other instance")
    stand_in.id = "not a number"
    check(single_nil(Instance.get_position(stand_in)), "an id that is no number")
    stand_in.id = nil
    check(single_nil(Instance.get_position(stand_in)), "no id")
end

function cases.normals_and_their_length()
    local a = crate({normal = {0, 1, 0}})
    eq(results(Instance.get_normal(a)), "0,1,0", "no length")
    eq(results(Instance.get_normal(a, nil)), "0,1,0", "nil is no length")
    eq(results(Instance.get_normal(a, 0)), "0,0,0", "length 0: the zero vector")
    eq(results(Instance.get_transform_normal(a, 0)), "0,0,0", "length 0: the zero vector")
    eq(results(Instance.get_normal(a, 2)), "0,2,0")
    eq(results(Instance.get_normal(a, -1)), "0,-1,0")
    eq(results(Instance.get_transform_normal(a)), "1,0,0")
    eq(results(Instance.get_transform_normal(a, 3)), "3,0,0")
end

function cases.local_scale()
    local a = crate({scale = {2, 3, 6}, uniform = 2})
    eq(results(Instance.get_local_scale(a)), "2,3,6")
    eq(results(Instance.get_local_uniform_scale(a)), "2")
    eq(results(Instance.get_local_uniform_scale(a, true)), "14", "times the scale's length 7")
    local flat = crate({no_scale = true, uniform = 2})
    eq(select("#", Instance.get_local_scale(flat)), 0, "unanswered: nothing")
    eq(results(Instance.get_local_uniform_scale(flat, true)), "2", "without a scale: the uniform scale")
    local plain = crate()
    check(single_nil(Instance.get_local_uniform_scale(plain)), "unanswered")
    eq(select("#", Instance.get_local_scale(MISSING)), 0)
    check(single_nil(Instance.get_local_uniform_scale(MISSING, true)))
end

function cases.look_position()
    local a = crate({translation = {1, 2, 3}})
    eq(results(Instance.get_look_position(a, 5)), "1,2,-2", "forward is -z")
    local turned = crate({translation = {1, 2, 3}, yaw = math.pi / 2})
    eq(results(Instance.get_look_position(turned, 2)), "-1,2,3", "turned a quarter")
    local blind = crate({no_transform = true})
    eq(results(Instance.get_look_position(blind, 5)), "0,0,0", "no transform: the origin, not NaN")
    eq(results(Instance.get_look_position(crate({}), 5)), "0,0,-5", "identity")
    check(single_nil(Instance.get_look_position(MISSING, 1)))
end

function cases.joint_position()
    local a = crate({joints = true, position = {9, 9, 9}})
    eq(results(Instance.get_joint_position(a, 4)), "4,0,0")
    eq(select(4, probe_counts(a)), 4, "the joint reached the component")
    local stiff = crate({position = {1, 2, 3}})
    eq(results(Instance.get_joint_position(stiff, 4)), "1,2,3", "no armature: the position")
    check(single_nil(Instance.get_joint_position(MISSING, 1)))
end

function cases.joint_normal_lengths()
    local a = crate({joints = true})
    local expect = {[0] = "0,1,0", [0.005] = "0,1,0", [-0.005] = "0,1,0", [2] = "0,2,0", [-2] = "0,-2,0",
                    [0.5] = "0,0.5,0"}
    for length, text in pairs(expect) do
        eq(results(Instance.get_joint_normal(a, 3, length)), text, "length " .. length)
        eq(results(Instance.get_joint_normal_to(a, 3, 5, length)), text, "to, length " .. length)
    end
    eq(select(4, probe_counts(a)), 305, "both joints reached the component")
    local turned = crate({joints = true, yaw = math.pi / 2, translation = {5, 5, 5}})
    eq(results(Instance.get_joint_normal(turned, 1, 1)), "0,1,0", "a direction: no translation")
    local stiff = crate()
    local n = pack(Instance.get_joint_normal(stiff, 1, 2))
    eq(results(unpack(n, 1, n.n)), "0,1,0", "unanswered")
    eq(n.n, 3)
    eq(results(Instance.get_joint_normal_to(stiff, 1, 2, 2)), "0,1,0")
    check(single_nil(Instance.get_joint_normal(MISSING, 1, 1)))
    check(single_nil(Instance.get_joint_normal_to(MISSING, 1, 2, 1)))
end

function cases.bounds()
    local a = crate({box = {min = {-1, 0, -2}, max = {1, 4, 2}}})
    eq(results(Instance.get_bounds(a)), "0,2,0,4,0")
    local b = crate({box = {min = {2, 1, 0}, max = {10, 2, 3}}})
    eq(results(Instance.get_bounds(b)), "6,1.5,1.5,8,1")
    eq(results(Instance.get_bounds(crate())), "0,0,0,0,0", "unanswered box")
    eq(results(Instance.get_bounds(MISSING)), "0,0,0,0,0", "missing instance")
end

function cases.intersect_falls_back_to_intersect2()
    local first = crate({intersect = true, intersect2 = true, hit_distance = 2})
    eq(results(Instance.intersect(first, 1, 2, 3, 0, 0, 1)), "true,1,2,5")
    eq(results(probe_counts(first)), "1,0,0,-1", "intersect2 not asked after a hit")
    local second = crate({intersect2 = true, hit_distance = 3})
    eq(results(Instance.intersect(second, 0, 10, 0, 0, -1, 0)), "true,0,7,0", "only intersect2")
    eq(results(Instance.intersect(crate(), 0, 0, 0, 1, 0, 0)), "false,0,0,0")
    eq(results(Instance.intersect(MISSING, 0, 0, 0, 1, 0, 0)), "false,0,0,0")
end

function cases.setters_send_their_message()
    local a = crate({})
    local cases_ = {
        {function() Instance.set_position(a, 1, 2, 3, true) end, "set_position,1,2,3,0,0,true"},
        {function() Instance.slide_to(a, 4, 5, 6) end, "slide_to,4,5,6,0,0,false"},
        {function() Instance.set_velocity(a, 1, 0, -1) end, "set_velocity,1,0,-1,0,0,false"},
        {function() Instance.add_impulse(a, 0, 9, 0) end, "add_impulse,0,9,0,0,0,false"},
        {function() Instance.add_angular_impulse(a, 3, 2, 1) end, "add_angular_impulse,3,2,1,0,0,false"},
        {function() Instance.set_uniform_scale(a, 1.5) end, "set_uniform_scale,0,0,0,1.5,0,false"},
        {function() Instance.add_impulse_by_trajectory(a, 5, 1, 2, 3) end,
         "add_impulse_by_trajectory,1,2,3,5,0,false"},
        {function() Instance.set_angle_by_position(a, {7, 8, 9}, 0.5) end, "set_angle_by_position,7,8,9,0.5,0,false"},
        {function() Instance.set_angle_by_position(a, {7}, 1) end, "set_angle_by_position,7,0,0,1,0,false"},
        {function() Instance.set_socket_angle_speed(a, 2, 1, 2, 3) end, "set_socket_angle_speed,1,2,3,0,2,false"},
        {function() Instance.set_socket_angle_offset(a, -3, 1, 2, 3, 0.25) end,
         "set_socket_angle_offset,1,2,3,0.25,-3,false"},
        {function() a:set_position(9, 8, 7, false) end, "set_position,9,8,7,0,0,false"},
    }
    for i, c in ipairs(cases_) do
        eq(results(c[1]()), "", "no results " .. i)
        local all = pack(probe_last(a))
        eq(results(unpack(all, 1, 7)), c[2], "case " .. i)
    end
    -- a missing instance: nothing happens, nothing fails
    Instance.set_position(MISSING, 1, 2, 3, true)
    Instance.set_velocity_towards(MISSING, a, 1, 1)
    Instance.set_socket_angle_offset(MISSING, 1, 1, 1, 1, 1)
end

function cases.velocity_towards_both_target_forms()
    local a = crate({})
    local target = crate({position = {1, 2, 3}})
    Instance.set_velocity_towards(a, target, 5, 1)
    eq(results(probe_last(a)), "set_velocity_towards,1,3,3,5,0,false,", "one unit above the other instance")
    Instance.set_velocity_towards(a, target.id, 2, 0)
    eq(results(probe_last(a)), "set_velocity_towards,1,2,3,2,0,false,", "by uid")
    Instance.set_velocity_towards(a, {4, 5, 6}, 5, 1)
    eq(results(probe_last(a)), "set_velocity_towards,4,6,6,5,0,false,", "one unit above the point")
    local mute = crate({no_position = true})
    Instance.slide_to(a, 0, 0, 0)
    Instance.set_velocity_towards(a, mute, 5, 1)
    eq(probe_last(a), "slide_to", "a target that cannot say where it is: nothing sent")
end

function cases.queue_order()
    local a = crate({})
    eq(Instance.queue_order(a, {kind = "move"}, {mode = "fast"}), true)
    eq(select(8, probe_last(a)), "move,fast")
    eq(Instance.queue_order(a), true, "nil order and options still reach it")
    eq(select(8, probe_last(a)), "nil,nil")
    eq(Instance.queue_order(crate(), {}, {}), false, "unanswered")
    eq(Instance.queue_order(MISSING, {}, {}), false, "missing instance")
end

return cases
