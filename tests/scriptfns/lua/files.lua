-- Saved tables in "~", "config" and a mounted folder; hostile names, paths
-- and strings; what a saved file may run; file listings and file texts.
local roaming = "xdg/Tasmorin/"
local cases = {}

function cases.appdata_round_trip()
    local t = {name = "hero", level = 3, ratio = 0.1, flags = {true, false}, nested = {1, 2, {deep = "yes"}}}
    eq(save_table_to_appdata("profile", t), true, "saved")
    eq(has_appdata("profile"), true, "has_appdata")
    check(real_exists(roaming .. "profile.lua"), "file in the roaming folder")
    eq(real_exists(roaming .. ".profile.lua.saving"), false, "no temporary file left")
    check(real_read(roaming .. "profile.lua"):sub(1, 7) == "return ", "saved as source text")
    same(load_table_from_appdata("profile"), t)
    -- Saving again replaces the file.
    eq(save_table_to_appdata("profile", {level = 4}), true)
    same(load_table_from_appdata("profile"), {level = 4})
end

function cases.appdata_missing()
    local r = pack(load_table_from_appdata("never_saved"))
    eq(r.n, 1, "one result")
    eq(r[1], nil, "nil")
    eq(has_appdata("never_saved"), false)
end

function cases.config_round_trip()
    eq(save_table_to_config("video", {width = 1280, mode = "windowed"}), true)
    check(real_exists("tasmorin_config/video.config.lua"), "file in the config folder")
    eq(has_config("video"), true)
    same(load_table_from_config("video"), {width = 1280, mode = "windowed"})
    eq(has_config("audio"), false)
    eq(load_table_from_config("audio"), nil)
end

function cases.config_chunk_returning_a_number_loads_as_nil()
    eq(save_table_to_config("number", {}), true)
    real_write("tasmorin_config/number.config.lua", "return 42")
    eq(load_table_from_config("number"), nil)
end

function cases.package_round_trip()
    eq(save_table_to_package("game", "saved.lua", {a = 1, b = {"x"}}), true)
    check(real_exists("game/saved.lua"), "file in the mounted folder")
    check(contains(find_files("lua"), "saved.lua"), "listed at once")
    same(load_table_from_file("saved.lua"), {a = 1, b = {"x"}})
    eq(save_table_to_package("game", "saved.lua", {a = 2}), true)
    same(load_table_from_file("saved.lua"), {a = 2})
end

-- A table of `levels` levels (the top one included), the innermost {v = 1}.
local function nested(levels)
    local t = {v = 1}
    for _ = 2, levels do t = {child = t} end
    return t
end

-- Each save keeps its depth of nested tables; a table that does not fit, or
-- that contains itself, is refused whole: false, one line that names the save
-- and where, and the file saved before stays as it was.
function cases.tables_that_do_not_fit_are_refused_whole()
    local looped = {name = "loop", inner = {}}
    looped.inner.back = looped
    local saves = {
        {"save_table_to_appdata", {"deep"}, 20, function(t) return save_table_to_appdata("deep", t) end,
         function() return real_read(roaming .. "deep.lua") end},
        {"save_table_to_config", {"deep"}, 9, function(t) return save_table_to_config("deep", t) end,
         function() return real_read("tasmorin_config/deep.config.lua") end},
        {"save_table_to_package", {"game", "deep.lua"}, 9,
         function(t) return save_table_to_package("game", "deep.lua", t) end,
         function() return real_read("game/deep.lua") end},
    }
    for _, s in ipairs(saves) do
        local name, args, levels, save, on_disk = s[1], s[2], s[3], s[4], s[5]
        local call = name .. '("' .. table.concat(args, '", "') .. '")'
        eq(save(nested(levels)), true, call .. " at its depth")
        local kept = on_disk()
        check(kept ~= nil and kept:find("v = 1", 1, true), call .. " keeps the innermost table")
        for _, too_deep in ipairs({levels + 1, 25}) do
            capture_begin()
            eq(save(nested(too_deep)), false, call .. " one level too deep")
            eq(capture_end(), call .. " saved nothing, and an earlier file stays as it was: table" ..
                string.rep(".child", levels) .. " is nested " .. levels .. " levels below the top table, more than the " ..
                (levels - 1) .. " the text keeps\n")
            eq(on_disk(), kept, call .. " leaves the file")
        end
        capture_begin()
        eq(save(looped), false, call .. " of a cycle")
        eq(capture_end(), call .. " saved nothing, and an earlier file stays as it was: " ..
            "table.inner.back is table itself: a table that contains itself has no text\n")
        eq(on_disk(), kept, call .. " leaves the file after a cycle")
    end
    -- The same table twice, not inside itself, is no cycle.
    local shared = {1}
    capture_begin()
    eq(save_table_to_config("twice", {a = shared, b = shared}), true)
    eq(capture_end(), "")
    same(load_table_from_config("twice"), {a = {1}, b = {1}})
end

-- The three saves, each with its file on disk, for the refusals below.
local function saves_of(name)
    return {
        {'save_table_to_appdata("' .. name .. '")', function(v) return save_table_to_appdata(name, v) end,
         function() return real_read(roaming .. name .. ".lua") end},
        {'save_table_to_config("' .. name .. '")', function(v) return save_table_to_config(name, v) end,
         function() return real_read("tasmorin_config/" .. name .. ".config.lua") end},
        {'save_table_to_package("game", "' .. name .. '.lua")',
         function(v) return save_table_to_package("game", name .. ".lua", v) end,
         function() return real_read("game/" .. name .. ".lua") end},
    }
end

-- A save whose text does not come is refused: false, the line, and the file
-- saved before left as it was.
local function refused(call, save, on_disk, value, why)
    local kept = on_disk()
    capture_begin()
    eq(save(value), false, call .. " refused")
    eq(capture_end(), call .. " saved nothing, and an earlier file stays as it was: " .. why .. "\n")
    eq(on_disk(), kept, call .. " leaves the file")
end

-- A value that is not a table would load back as nil: it is refused.
function cases.values_that_are_not_tables_are_refused()
    local values = {{5, "a number"}, {"five", "a string"}, {true, "a boolean"}, {false, "a boolean"},
                    {nil, "nil"}, {print, "a function"}}
    for _, s in ipairs(saves_of("best")) do
        local call, save, on_disk = s[1], s[2], s[3]
        eq(save({best = 12}), true, call)
        for _, v in ipairs(values) do
            refused(call, save, on_disk, v[1], "the value given is " .. v[2] .. ", not a table")
        end
    end
    same(load_table_from_appdata("best"), {best = 12})
    same(load_table_from_config("best"), {best = 12})
    same(load_table_from_file("best.lua"), {best = 12})
end

-- A sub-table kept in several places is written once for each: seven levels
-- of two references to the one below make 128 copies of the innermost table
-- and its 1 MiB string, a text of 128 MiB (as depth 19 with three references
-- makes 10^9 copies of a small one). The text is bounded, and a save past
-- the bound is refused.
function cases.a_save_past_the_text_bound_is_refused()
    local t = {text = string.rep("x", 1024 * 1024)}
    for _ = 1, 7 do t = {t, t} end
    for _, s in ipairs(saves_of("shared")) do
        local call, save, on_disk = s[1], s[2], s[3]
        eq(save({small = true}), true, call)
        refused(call, save, on_disk, t, "the text would be longer than 64 MiB (a table kept in several places " ..
                "is written out once for each place)")
    end
    same(load_table_from_appdata("shared"), {small = true})
end

function cases.package_path_with_a_folder_is_found_by_its_full_path()
    eq(save_table_to_package("game", "levels/two.lua", {b = 2}), true)
    check(real_exists("game/levels/two.lua"), "written inside the folder")
    eq(real_exists("game/two.lua"), false, "not beside it")
    same(load_table_from_file("levels/two.lua"), {b = 2})
    check(contains(find_files("lua"), "levels/two.lua"), "listed by its full path")
    -- A folder that does not exist: false, and nothing is created.
    eq(save_table_to_package("game", "nofolder/x.lua", {}), false)
    eq(real_exists("game/nofolder"), false)
    eq(real_exists("game/x.lua"), false)
end

local function count(list, value)
    local n = 0
    for _, v in ipairs(list) do if v == value then n = n + 1 end end
    return n
end

-- A game package ships configuration defaults ("config/NAME.config.lua"):
-- they load where the user has no file of that name; the user's own file,
-- and whatever the user saves, is what loads.
function cases.shipped_configuration_defaults_under_the_users_own()
    eq(has_config("shipped"), true, "a default the game ships")
    same(load_table_from_config("shipped"), {from = "package"})
    same(load_table_from_config("keys"), {from = "user"}, "the user's file comes first")
    eq(save_table_to_config("shipped", {from = "save"}), true)
    check(real_exists("tasmorin_config/shipped.config.lua"), "written in the config folder")
    same(load_table_from_config("shipped"), {from = "save"}, "the save loads back as saved")
    same(load_table_from_config("other"), {from = "package"}, "the other defaults stay")
    local listed = find_files("lua")
    for _, path in ipairs({"config/shipped.config.lua", "config/keys.config.lua", "config/other.config.lua"}) do
        eq(count(listed, path), 1, path .. " listed once")
    end
end

-- A save reported done loads back by the path it was saved under: in the
-- roaming folder (whose mount shows it under "~" as well), and over a
-- package's file of the same name.
function cases.a_save_inside_a_mount_loads_back()
    eq(save_table_to_package("Tasmorin", "x.lua", {a = 1}), true)
    check(real_exists(roaming .. "x.lua"), "in the roaming folder")
    same(load_table_from_file("x.lua"), {a = 1}, "by its path")
    same(load_table_from_file("~/x.lua"), {a = 1}, "beside the folder's other files")
    local listed = find_files("lua")
    eq(count(listed, "x.lua"), 1)
    eq(count(listed, "~/x.lua"), 1)
    eq(save_table_to_package("Tasmorin", "x.lua", {a = 2}), true)
    same(load_table_from_file("x.lua"), {a = 2})
    same(load_table_from_file("~/x.lua"), {a = 2})
    eq(#find_files("lua"), #listed, "nothing more listed")

    same(load_table_from_file("menu.lua"), {from = "package"})
    eq(save_table_to_package("game", "menu.lua", {from = "save"}), true)
    same(load_table_from_file("menu.lua"), {from = "save"}, "the save, not the package's file")
    eq(count(find_files("lua"), "menu.lua"), 1)
end

-- A NUL inside a name, path or filter refuses the call; the text is never
-- cut short at it (which would name another mount or file).
function cases.texts_with_a_nul_are_refused_whole()
    eq(save_table_to_appdata("profile", {level = 1}), true)
    eq(save_table_to_package("game", "saved.lua", {a = 1}), true)
    local refusals = {
        {"save_table_to_appdata", function() return save_table_to_appdata("cut\0x", {}) end, false},
        {"save_table_to_config", function() return save_table_to_config("cut\0x", {}) end, false},
        {"save_table_to_package mount", function() return save_table_to_package("game\0x", "cut.lua", {}) end, false},
        {"save_table_to_package path", function() return save_table_to_package("game", "cut.lua\0x", {}) end, false},
        {"has_appdata", function() return has_appdata("profile\0x") end, false},
        {"has_config", function() return has_config("video\0x") end, false},
        {"load_table_from_appdata", function() return load_table_from_appdata("profile\0x") end, nil},
        {"load_table_from_config", function() return load_table_from_config("video\0x") end, nil},
        {"load_table_from_file", function() return load_table_from_file("saved.lua\0x") end, nil},
        {"load_string_from_file", function() return load_string_from_file("saved.lua\0x") end, nil},
    }
    for _, case in ipairs(refusals) do
        eq(case[2](), case[3], case[1])
    end
    eq(#find_files("lua\0x"), 0, "find_files lists nothing")
    for _, name in ipairs({roaming .. "cut", roaming .. "cut.lua", "tasmorin_config/cut", "tasmorin_config/cut.config.lua",
                           "game/cut.lua", "game/cut"}) do
        eq(real_exists(name), false, name .. " not written")
    end
end

function cases.package_without_a_matching_mount()
    eq(save_table_to_package("no such mount", "x.lua", {}), false)
    -- A mounted package file cannot be written.
    eq(save_table_to_package("extra.orvum", "x.lua", {}), false)
    eq(real_exists("packed/x.lua"), false)
end

function cases.hostile_names_never_leave_their_folder()
    for _, name in ipairs({"../escape", "../../escape", "sub/name", "/abs", "x\0y", "..\\win"}) do
        eq(save_table_to_appdata(name, {x = 1}), false, "appdata " .. name)
        eq(save_table_to_config(name, {x = 1}), false, "config " .. name)
        eq(load_table_from_appdata(name), nil, "load " .. name)
        eq(has_appdata(name), false, "has " .. name)
        eq(has_config(name), false, "has_config " .. name)
    end
    eq(real_exists("xdg/escape.lua"), false)
    eq(real_exists("escape.lua"), false)
    eq(real_exists("escape.config.lua"), false)
end

function cases.hostile_package_paths_are_refused()
    for _, path in ipairs({"../escape.lua", "/abs.lua", "levels/../../escape.lua", "levels//x.lua", "./x.lua",
                           "levels\\x.lua", "", "levels/", "x\0.lua"}) do
        eq(save_table_to_package("game", path, {x = 1}), false, "path " .. path)
    end
    eq(real_exists("escape.lua"), false)
    eq(real_exists("abs.lua"), false)
end

function cases.hostile_strings_round_trip()
    local t = {
        quoted = '"quoted"', bracket = "]]", long = "]=]", newline = "a\nb\r\n", nul = "a\0b",
        code = '" .. os.exit() .. "', high = "\200\255\1", backslash = "\\", escaped = "\\\"",
        ["key with ]] and \0"] = 1, [1] = "first", [2.5] = "half", big = 2^53, tiny = 1e-300,
        negative = -0.0, list = {"a", "b", {c = "\0"}},
    }
    eq(save_table_to_appdata("strings", t), true)
    same(load_table_from_appdata("strings"), t)
end

function cases.a_saved_file_runs_in_an_empty_environment()
    eq(save_table_to_appdata("evil", {}), true)
    real_write(roaming .. "evil.lua", "leaked = true; return {p = print, s = string, n = 1}")
    same(load_table_from_appdata("evil"), {n = 1})
    eq(leaked, nil, "no global written")
    real_write(roaming .. "evil.lua", "return {g = _G, r = rawget}")
    same(load_table_from_appdata("evil"), {})
end

function cases.a_saved_file_is_text_only_and_must_return_a_table()
    eq(save_table_to_appdata("bytes", {}), true)
    real_write(roaming .. "bytes.lua", string.dump(function() return {x = 1} end))
    eq(load_table_from_appdata("bytes"), nil, "bytecode")
    real_write(roaming .. "bytes.lua", "return 'text'")
    eq(load_table_from_appdata("bytes"), nil, "a string")
    real_write(roaming .. "bytes.lua", "error('boom')")
    eq(load_table_from_appdata("bytes"), nil, "an error")
    real_write(roaming .. "bytes.lua", "return {")
    eq(load_table_from_appdata("bytes"), nil, "does not compile")
    eq(load_table_from_file("readme.txt"), nil, "not Lua at all")
end

function cases.find_files_over_a_folder_and_a_package()
    local cfg = find_files("cfg")
    check(contains(cfg, "units.cfg"), "folder file")
    check(contains(cfg, "rules.cfg"), "package entry")
    check(not contains(cfg, "readme.txt"), "other extension")
    local both = find_files("cfg|dat")
    for _, path in ipairs({"units.cfg", "rules.cfg", "levels/one.dat", "deep/more.cfg"}) do
        check(contains(both, path), "lists " .. path)
    end
    check(not contains(both, "readme.txt"), "no txt")
    check(contains(find_files("lua"), "tests/prelude.lua"), "scripts")
    eq(#find_files("nothing_has_this"), 0)
end

function cases.load_string_keeps_every_byte()
    local s = load_string_from_file("blob.bin")
    eq(#s, 6, "length")
    eq(s, "a\0b\0\0c")
    eq(load_string_from_file("readme.txt"), "game folder")
    eq(load_string_from_file("rules.cfg"), "rules", "package entry")
    local r = pack(load_string_from_file("missing.txt"))
    eq(r.n, 1)
    eq(r[1], nil)
end

return cases
