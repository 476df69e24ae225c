-- The global scene functions and the three "Scene" questions about one scene.
-- Jumps away from a main scene wait out a fade of 12 steps; step(13) lets it end.

local function template(name)
    local t = {created = 0}
    function t.on_created(self) t.created = t.created + 1 end
    _G[name] = t
    return t
end

local function three_on_stack()
    template("A"); template("B"); template("C")
    local a, b, c = scene_create("A", {}), scene_create("B", {}), scene_create("C", {})
    scene_jump(a, false)
    scene_push(b)
    scene_push(c)
    return a, b, c
end

local cases = {}

function cases.create_registers_configures_but_does_not_push()
    local t = template("Menu")
    local s = scene_create("Menu", {})
    check(type(s) == "table", "scene table")
    check(type(s.id) == "number" and s.id > 0, "id")
    eq(t.created, 1, "on_created")
    eq(scene_find(s.id), s, "found by id")
    eq(scene_find(s), s, "found by table")
    eq(scene_is_open(s), false, "not pushed")
    eq(get_main_top_scene(), nil, "empty stack")
    -- method syntax through the scene metatable
    eq(s:get_template(), Menu, "template by method")
end

function cases.create_of_unknown_template_gives_nil()
    check(none(scene_create("NoSuchTemplate", {})), "no scene")
    eq(scene_find(1), nil, "nothing registered")
end

function cases.query_is_idempotent()
    local t = template("Q")
    local first = scene_query("Q", {})
    local again = scene_query("Q", {})
    eq(again, first, "same scene")
    eq(t.created, 1, "on_created once")
    local other = template("R")
    local r = scene_query("R", {})
    check(r ~= nil and r ~= first, "new name makes a scene")
    eq(other.created, 1, "exactly one")
end

function cases.get_by_index()
    local a, b, c = three_on_stack()
    local expect = {[-1] = c, [-2] = b, [-3] = a, [0] = a, [1] = b, [2] = c}
    for index, scene in pairs(expect) do eq(scene_get(index), scene, "index " .. index) end
    check(none(scene_get(-4)), "-4")
    check(none(scene_get(3)), "3")
    eq(get_main_top_scene(), c, "top")
    eq(get_root_scene(), a, "root")
    eq(get_main_root_scene(), a, "main root")
end

function cases.push_insert_pop_and_is_open()
    local a, b, c = three_on_stack()
    template("D")
    local d = scene_create("D", {})
    eq(scene_insert_before(d, b), true)
    eq(scene_get(1), d, "before b")
    eq(scene_pop(d), true)
    eq(scene_is_open(d), false, "popped")
    eq(scene_insert(d, b), true)
    eq(scene_get(2), d, "after b")
    scene_pop(d)
    eq(scene_insert_after(d, 424242), true, "missing reference")
    eq(scene_get(1), d, "after the bottom scene")
    eq(scene_is_open(d), true)
    eq(scene_is_open(424242), false, "missing scene")
    eq(scene_push(424242), true, "missing scene pushes nothing")
    eq(scene_pop(424242), true)
    eq(scene_get(-1), c, "unchanged top")
end

function cases.jump_back_with_one_entry_does_nothing()
    template("A")
    local a = scene_create("A", {})
    scene_jump(a, false)
    eq(scene_jump_back(), true)
    step(13)
    eq(get_root_scene(), a)
end

function cases.jump_back_goes_to_the_older_scene_without_its_condition()
    local ta = template("A"); template("B")
    local a, b = scene_create("A", {}), scene_create("B", {})
    scene_jump(a, false)
    scene_jump(b, false)
    step(13)
    eq(get_root_scene(), b, "jumped to b")
    function ta.on_enter_condition() return false end
    eq(scene_jump_back(), true)
    step(13)
    eq(get_root_scene(), a, "back to a despite its condition")
    eq(scene_is_open(b), false)
end

function cases.jump_back_while_a_change_is_queued_does_nothing()
    template("A"); template("B")
    local a, b = scene_create("A", {}), scene_create("B", {})
    scene_jump(a, false)
    scene_jump(b, false)
    step(13)
    template("C")
    local c = scene_create("C", {})
    scene_jump(c, false)            -- queued behind the fade
    eq(scene_jump_back(), true)     -- ignored: the queue holds the jump
    step(13)
    eq(get_root_scene(), c, "the queued jump ran alone")
    eq(scene_jump_back(), true)
    step(13)
    eq(get_root_scene(), b, "history was intact")
end

function cases.unknown_context_changes_nothing()
    local a, b, c = three_on_stack()
    template("D")
    local d = scene_create("D", {})
    eq(scene_push_ctx("nope", d), true)
    eq(scene_pop_ctx("nope", c), true)
    eq(scene_jump_ctx("nope", d), true)
    eq(results(scene_reopen_ctx("nope")), "")
    step(13)
    eq(scene_get(-1), c, "default top")
    eq(scene_is_open(d), false)
    eq(scene_push_ctx("debug", d), true)
    eq(scene_is_open(d), false, "debug is another stack")
    eq(scene_pop_ctx("debug", d), true)
end

function cases.current_scene_in_and_out_of_callbacks()
    local t = template("A")
    local a = scene_create("A", {})
    eq(get_current_scene_id(), 0, "outside callbacks")
    check(none(get_current_scene()), "no current scene")
    function t.on_step(self)
        t.seen_id = get_current_scene_id()
        t.seen = get_current_scene()
    end
    scene_jump(a, false)
    step(1)
    eq(t.seen_id, a.id, "inside on_step")
    eq(t.seen, a)
    eq(get_current_scene_id(), 0, "after the step")
end

function cases.push_stack_of_a_missing_scene_appends_nothing()
    template("A")
    local a = scene_create("A", {})
    scene_push_stack(a)
    eq(get_current_scene_id(), a.id)
    scene_push_stack(987654)
    eq(get_current_scene_id(), a.id, "still a")
    eq(get_current_scene(), a)
    scene_pop_stack()
    eq(get_current_scene_id(), 0)
    scene_pop_stack()   -- empty: nothing
    eq(get_current_scene_id(), 0)
end

function cases.push_stack_inside_a_callback_stays()
    local t = template("A"); template("B")
    local a, b = scene_create("A", {}), scene_create("B", {})
    function t.on_step(self)
        if not t.done then
            t.done = true
            scene_push_stack(b)
            t.inside = get_current_scene_id()
        end
    end
    scene_jump(a, false)
    step(1)
    eq(t.inside, b.id, "pushed during the callback")
    eq(get_current_scene_id(), b.id, "the system removed only its own entry")
    -- an instance made by the global function now lands in b
    Crate = {}
    local inst = instance_create("Crate", {})
    eq(inst.scene_id, b.id)
    scene_pop_stack()
    eq(get_current_scene_id(), 0)
end

function cases.push_history_and_jump_back()
    template("A"); template("B"); template("C")
    local a, b, c = scene_create("A", {}), scene_create("B", {}), scene_create("C", {})
    scene_jump(a, false)
    scene_push_history(b)
    scene_push_history(c)
    scene_push_history(31337)   -- missing: nothing
    scene_pop_history()         -- drops c
    scene_push_history(c)
    eq(scene_jump_back(), true) -- drops c, goes to b
    step(13)
    eq(get_root_scene(), b)
end

function cases.reopen_jumps_to_the_main_scene_with_force()
    local t = template("A")
    local a = scene_create("A", {})
    local entered = 0
    function t.on_enter() entered = entered + 1 end
    scene_jump(a, false)
    eq(entered, 1)
    scene_reopen()
    step(13)
    eq(entered, 2, "entered again")
    eq(get_root_scene(), a)
    scene_leave(a)
    step(13)
    check(none(get_main_top_scene()), "left")
end

function cases.scene_table_questions()
    local t = template("A")
    local a = scene_create("A", {})
    eq(Scene.get_template(a), t)
    eq(select("#", Scene.get_template(55555)), 0, "no value for a missing scene")
    eq(Scene.has_focus(55555), false)
    scene_jump(a, false)
    step(1)
    eq(Scene.has_focus(a), true, "focused")
    eq(a:has_focus(), true, "method syntax")
    eq(results(Scene.set_update_skip(a, 3)), "")
    Scene.set_update_skip(55555, 3)
    scene_update(a, "probe")
    scene_update(55555, "probe")
end

return cases
