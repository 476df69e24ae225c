-- The "Instance" transform and physics functions against real transform and
-- physics components (each case runs in a fresh world kit).

local function spawn(transform, physics)
    local components = {{"transform", transform or {}}}
    if physics then components[2] = {"physics", physics} end
    return __kit_spawn("KitThing", components)
end

local cases = {}

function cases.position_snapping_and_relative()
    local a = spawn({position = {1, 2, 3}})
    eq(results(Instance.get_position(a)), "1,2,3")
    eq(results(Instance.get_local_position(a)), "1,2,3")
    Instance.set_position(a, 1, 1, 1, true)
    eq(results(Instance.get_local_position(a)), "2,3,4", "relative")
    eq(results(Instance.get_position(a)), "2,3,4", "rebuilt at once")
    Instance.set_position(a, 5, 6, 7)
    eq(results(Instance.get_position(a)), "5,6,7", "absolute")
    local snapping = spawn({always_snap = true})
    Instance.set_position(snapping, 40, 10, -20, true)
    eq(results(Instance.get_position(snapping)), "32,0,-32", "snapped, the flag ignored")
    Instance.set_position(snapping, 45, 5, -25)
    eq(results(Instance.get_position(snapping)), "32,0,-32", "less than half a cell away")
    local centred = spawn({always_snap = true, snap_center = true})
    Instance.set_position(centred, 40, 10, -20)
    eq(results(Instance.get_position(centred)), "48,0,-16")
end

function cases.local_angle()
    local a = spawn({angle = {0.1, 0.2, 0.3}})
    eq(results(Instance.get_local_angle(a)), "0.1,0.2,0.3")
    local b = spawn({angle_speed = {0, 0.25, 0}})
    step(2)
    eq(results(Instance.get_local_angle(b)), "0,0.75,0", "one turn at creation, one per step")
end

function cases.normals_with_lengths()
    local a = spawn({normal = {0, 3, 0}, transform_normal = {2, 0, 0}})
    eq(results(Instance.get_normal(a)), "0,1,0")
    eq(results(Instance.get_normal(a, 2)), "0,2,0")
    eq(results(Instance.get_transform_normal(a)), "1,0,0")
    eq(results(Instance.get_transform_normal(a, -3)), "-3,0,0")
    eq(results(Instance.get_transform_normal(spawn())), "0,0,0", "none given")
end

function cases.scales()
    local a = spawn({scale_x = 2, scale_y = 3, scale_z = 6, scale = 2})
    eq(results(Instance.get_local_scale(a)), "2,3,6")
    eq(results(Instance.get_local_uniform_scale(a)), "2")
    eq(results(Instance.get_local_uniform_scale(a, true)), "14", "times the scale's length 7")
    Instance.set_uniform_scale(a, 0.5)
    eq(results(Instance.get_local_uniform_scale(a)), "0.5")
end

function cases.look_position_of_a_turned_object()
    local a = spawn({position = {1, 0, 0}, angle_around_y = math.pi / 2})
    eq(results(Instance.get_look_position(a, 10)), "-9,0,0")
    local b = spawn({position = {0, 2, 0}})
    eq(results(Instance.get_look_position(b, 4)), "0,2,-4")
end

function cases.velocity_towards_an_instance_and_a_point()
    local target = spawn({position = {3, 3, 0}})
    local a = spawn({}, {})
    Instance.set_velocity_towards(a, target, 5, 1)
    eq(results(Instance.get_velocity(a)), "3,4,0", "one unit above the instance")
    Instance.set_velocity_towards(a, {0, -1, 3}, 2, 1)
    eq(results(Instance.get_velocity(a)), "0,0,2", "one unit above the point")
end

function cases.slide_to()
    local a = spawn({}, {})
    Instance.slide_to(a, 10, 0, 0)
    step(7)
    eq(results(Instance.get_local_position(a)), "10,0,0", "relative")
    Instance.slide_to(a, 0, 0, 4, true)
    step(8)
    eq(results(Instance.get_local_position(a)), "0,0,4", "absolute")
end

function cases.impulses_and_velocity()
    local a = spawn({}, {flying = true})
    Instance.add_impulse(a, 1, 0, 0)
    eq(results(Instance.get_velocity(a)), "0,0,0", "the impulse waits for the step")
    step(1)
    eq(results(Instance.get_velocity(a)), "1,0,0")
    eq(results(Instance.get_local_position(a)), "1,0,0")
    Instance.add_angular_impulse(a, 0, 0.5, 0)
    step(1)
    eq(results(Instance.get_local_angle(a)), "0,0.5,0")
    Instance.set_velocity(a, 0, 2, 0)
    eq(results(Instance.get_velocity(a)), "0,2,0")
end

function cases.angle_by_position()
    local a = spawn({position = {1, 0, 1}})
    Instance.set_angle_by_position(a, {1, 0, 11}, 0)
    eq(results(Instance.get_local_angle(a)), "0,1.5708,0")
    Instance.set_angle_by_position(a, {11, 0, 1}, 0.5)
    eq(results(Instance.get_local_angle(a)), "0,3.6416,0")
end

function cases.trajectory()
    local a = spawn({}, {gravity = -0.1})
    Instance.add_impulse_by_trajectory(a, 45, 20, 0, 0)
    step(1)
    local vx, vy, vz = Instance.get_velocity(a)
    near(vx, 0.94, "x", 0.005)
    near(vy, 0.97, "y after one gravity step", 0.005)
    eq(vz, 0)
    local stuck = spawn({}, {gravity = -0.1})
    Instance.add_impulse_by_trajectory(stuck, 45, 5000, 0, 0)
    step(1)
    eq(results(Instance.get_velocity(stuck)), "0,0,0", "unreachable: nothing")
end

return cases
