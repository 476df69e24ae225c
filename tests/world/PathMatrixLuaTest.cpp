// The path matrix through the real sandbox: create_path_matrix, the methods,
// the result tables, separate grids and collection.
#include "PathSuite.h"
#include "ReportCapture.h"

#include "EngineWorld.h"

#include "ReportCapture.h"
#include "world/path/PathMatrixLua.h"

#include <algorithm>
#include <climits>

namespace PathTest {
namespace {

using TestLua = OrvTestSupport::RecordingLua<OrvLua::StateInterface>;

// Every test builds its own World, so grids, globals and recorded errors do not carry over from
// one Lua state to the next. The chunks call eq, check and near without defining them, and the
// constructor loads the prelude before any chunk runs.
class World : public OrvTestSupport::EngineWorld<TestLua> {
public:
    World() {
        build(std::make_shared<TestLua>(), nullptr, OrvTestSupport::WorldParts{}, nullptr);
        load_prelude();
    }
    // Runs the chunk; the errors it raised, empty when none.
    std::vector<std::string> script(const std::string& chunk) {
        // Emptying the list first makes the result hold the errors of this chunk alone. It is
        // returned as a copy, so a later call does not change a result already taken.
        lua->errors.clear();
        run(chunk);
        return lua->errors;
    }
};

// Comparing the whole error list with an empty one, rather than testing a flag, lets a failed
// expectation print the Lua messages themselves.
const std::vector<std::string> none;

TEST(PATH_SUITE(PathMatrixLua), EveryMethodAnswersWithTheMethodSyntax) {
    World w;
    // The counted loop near the end pins the method table at 23 entries, and the chunk calls each
    // of those 23 by name; a new method needs a call here and a higher count. select("#", ...)
    // tells a method that returns nothing (0) from one that returns nil (1). The order matters for
    // is_node_solid(3, 3), which is true because set_node_cost gave that node 1000 just before.
    EXPECT_EQ(w.script(R"(
        local m = create_path_matrix(16, 8)
        eq(type(m), "userdata")
        eq(type(m.find_path), "function")
        eq(m.nope, nil)
        eq(type(m:find_path(0, 0, 3, 3, 1, 0)), "boolean")
        eq(m:find_open_nodes(4, 4, 1, 250, 0, 0), true)
        eq(m:find_open_nodes_range(4, 4, 1, 250, 4), true)
        eq(m:find_objects_radius(1, 1, 1, 3), true)
        eq(m:find_adjacent_nodes(2), true)
        eq(select("#", m:clear()), 0)
        eq(select("#", m:clear_path()), 0)
        eq(select("#", m:set_append_mode(false)), 0)
        eq(type(m:get_path()), "table")
        eq(type(m:get_open_nodes(false, 0)), "table")
        eq(type(m:get_edges()), "table")
        eq(type(m:get_open_edges()), "table")
        eq(type(m:get_object_nodes()), "table")
        eq(type(m:get_available_nodes(1)), "table")
        eq(type(m:get_cover_between(0, 1, 6, 1, 0, false, 0)), "number")
        eq(m:get_los_between(0, 0, 5, 5, 10), true)
        eq(select("#", m:discard_object(0)), 0)
        eq(select("#", m:put_object(7, 2, 2, 1, 1)), 0)
        eq(select("#", m:set_node_cost(3, 3, 1000)), 0)
        eq(select("#", m:set_node_active(4, 4, false)), 0)
        eq(select("#", m:set_node_cover(5, 5, 0.5)), 0)
        eq(m:is_node_solid(3, 3), true)
        eq(m:is_node_solid(-1, 0), false)
        eq(select("#", m:update_clearance()), 0)
        local count = 0
        for name, f in pairs(getmetatable(m).__index) do
            eq(type(f), "function", name)
            count = count + 1
        end
        eq(count, 23)
        -- What getmetatable answers is a stand-in: a "__gc" written there
        -- never reaches the block.
        local shown = getmetatable(m)
        eq(shown.__gc, nil)
        shown.__gc = function() error("reached") end
        check(getmetatable(m).__index == shown.__index, "one stand-in")
        m, shown = nil, nil
        collectgarbage()
        collectgarbage()
    )"),
              none);
}

TEST(PATH_SUITE(PathMatrixLua), ResultTablesCarryTheirFieldsWithIntegerAndNumberKinds) {
    World w;
    // The object number 3000000000 does not fit a signed 32-bit integer, so it shows that
    // identifiers reach Lua unsigned. The path takes three diagonal steps of about 141.42, in all
    // 424.26, which is cut to 424; its last node repeats direction 1 of the step that led there.
    // In the size 2 search with range 150, nodes that merely lie under a footprint have open set
    // to false, so asking for open nodes gives fewer records. The helper fields() sorts the names
    // because pairs() has no fixed order.
    EXPECT_EQ(w.script(R"(
        local function is_int(v) return type(v) == "number" and math.floor(v) == v end
        local function fields(t)
            local names = {}
            for k in pairs(t) do names[#names + 1] = k end
            table.sort(names)
            return table.concat(names, ",")
        end
        local m = create_path_matrix(16, 8)
        m:put_object(3000000000, 0, 0, 1, 2)
        check(m:find_path(0, 0, 3, 3, 1, 4), "path")
        local path = m:get_path()
        eq(#path, 4)
        eq(fields(path[1]), "cost,direction,object,x,y")
        eq(path[1].object, 3000000000)
        eq(path[4].cost, 424)
        eq(path[4].direction, 1)
        for _, p in ipairs(path) do check(is_int(p.x) and is_int(p.y) and is_int(p.cost) and is_int(p.direction)) end

        m:find_open_nodes(0, 0, 2, 150, 0, 4)
        local all, open = m:get_open_nodes(false, 0), m:get_open_nodes(true, 12345)
        eq(fields(all[1]), "cost,object,open,x,y")
        check(#open > 0 and #open < #all, "footprint nodes are skipped: " .. #open .. " of " .. #all)
        for _, r in ipairs(open) do eq(r.open, true) end
        eq(type(all[1].open), "boolean")
        local edges = m:get_open_edges()
        check(#edges > 0)
        eq(fields(edges[1]), "side,x,y")

        m:set_node_active(15, 7, false)
        eq(fields(m:get_edges()[1]), "side,x,y")

        local available = m:get_available_nodes(2)
        eq(fields(available[1]), "clearance,x,y")
        check(is_int(available[1].clearance))

        m:set_node_cover(3, 1, 1.0)
        m:put_object(9, 1, 1, 1, 0)
        local total = m:get_cover_between(0, 1, 6, 1, 0, false, 0)
        near(total, 1.001, "cover", 1e-5)
        local records = m:get_object_nodes()
        eq(fields(records[1]), "cover,coverage,object,range,x,y")
        eq(records[1].object, 9)
        near(records[2].cover, 0, "cover in front")
        m:find_adjacent_nodes(4)
        local adjacent = m:get_object_nodes()
        check(#adjacent > 0)
        check(type(adjacent[1].range) == "number")
    )"),
              none);
}

TEST(PATH_SUITE(PathMatrixLua), GridsAreIndependentAndRefuseEachOthersMethods) {
    World w;
    // A method belongs to the grid it was taken from. Called with another grid, with a plain table
    // or with nothing, it returns no values and raises no error, and the last line shows that b
    // got no path from the attempt. The path of a from (0, 0) to (5, 0) has 6 nodes because both
    // ends count.
    EXPECT_EQ(w.script(R"(
        local a, b = create_path_matrix(16, 8), create_path_matrix(16, 8)
        check(getmetatable(a) ~= getmetatable(b), "metatables")
        check(getmetatable(a).__index ~= getmetatable(b).__index, "method tables")
        a:set_node_cost(2, 2, 5000)
        eq(a:is_node_solid(2, 2), true)
        eq(b:is_node_solid(2, 2), false)
        a:find_path(0, 0, 5, 0, 1, 4)
        eq(#a:get_path(), 6)
        eq(#b:get_path(), 0)
        local find_path = getmetatable(a).__index.find_path
        eq(select("#", find_path(b, 0, 0, 5, 0, 1, 4)), 0)
        eq(select("#", find_path({}, 0, 0, 5, 0, 1, 4)), 0)
        eq(select("#", find_path()), 0)
        eq(#b:get_path(), 0)
    )"),
              none);
}

TEST(PATH_SUITE(PathMatrixLua), RefusedSizesGiveNilAndOneLine) {
    World w;
    // 2049 x 1 lies one past 2048 x 1, which is accepted further down. The last pair has a product
    // that does not fit an int, so the sides must be judged before they are multiplied as ints.
    const std::pair<int, int> refused[] = {{-1, 8}, {8, -1}, {2049, 1}, {1, 100000}, {INT_MIN, INT_MAX}};
    for (auto [width, height] : refused) {
        // A new capture for each pair, made before the call, keeps the count of lines to the
        // report of that one refusal.
        OrvTestSupport::ReportCapture reports;
        OrvLua::Object result =
            w.eval("create_path_matrix(" + std::to_string(width) + ", " + std::to_string(height) + ")");
        const std::string out = reports.text();
        EXPECT_FALSE(result.is_valid());
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_NE(out.find(std::to_string(width) + " x " + std::to_string(height)), std::string::npos) << out;
    }
    // Zero is a legal size: the result is a real grid whose queries answer with an empty table or
    // false, so callers need no special case for it.
    EXPECT_EQ(w.script(R"(
        local empty = create_path_matrix(0, 0)
        eq(type(empty), "userdata")
        eq(#empty:get_available_nodes(1), 0)
        eq(empty:find_path(0, 0, 0, 0, 1, 4), false)
        eq(type(create_path_matrix(2048, 1)), "userdata")
    )"),
              none);
}

// A cost that would make a step gain is a Lua error and changes nothing; a
// flood over the grid then ends (two such neighbours made it run without end).
TEST(PATH_SUITE(PathMatrixLua), CostsThatWouldMakeAStepGainAreLuaErrors) {
    World w;
    // A step is weighed as its length times (cost + 100), so -101 would give a negative step while
    // -100 gives a free one and is the lowest cost taken. 0/0 is in the list because every ordered
    // comparison with NaN is false, so a plain "less than -100" test would let it pass. The
    // pattern with :8: names the eighth line of this chunk, counting the empty line after the
    // opening bracket; adding a line above it means changing that number. The cost 241 is 141.42 +
    // 100, cut to a whole number.
    EXPECT_EQ(w.script(R"(
        local m = create_path_matrix(4, 4)
        for _, cost in ipairs({-200, -101, -math.huge, 0/0}) do
            local ok, message = pcall(m.set_node_cost, m, 1, 1, cost)
            eq(ok, false, tostring(cost))
            check(tostring(message):find("set_node_cost: cost .* refused"), tostring(message))
        end
        local ok, message = pcall(function() m:set_node_cost(2, 1, -200) end)
        check(not ok and message:find("^[^:]+:8: set_node_cost"), "the calling line first: " .. message)
        eq(m:find_open_nodes(0, 0, 1, 1000, 0, 4), true)
        local costs = {}
        for _, node in ipairs(m:get_open_nodes(false, 0)) do costs[node.x .. "," .. node.y] = node.cost end
        eq(costs["1,1"], 141, "the node kept its cost")
        eq(costs["2,1"], 241)
        eq(select("#", m:set_node_cost(1, 1, -100)), 0, "the lowest cost is taken")
        eq(m:find_open_nodes(0, 0, 1, 1000, 0, 4), true)
        costs = {}
        for _, node in ipairs(m:get_open_nodes(false, 0)) do costs[node.x .. "," .. node.y] = node.cost end
        eq(costs["1,1"], 0)
    )"),
              none);
}

TEST(PATH_SUITE(PathMatrixLua), CollectionFreesEveryGrid) {
    // The counts are compared with this starting value rather than with zero, so grids alive
    // elsewhere in the process do not disturb the test.
    const int before = OrvEngine::PathMatrixLua::live_count();
    {
        // The inner block ends the World, and with it the Lua state, before the last count is
        // taken.
        World w;
        EXPECT_EQ(w.script(R"(
            for i = 1, 10000 do
                local m = create_path_matrix(8, 8)
                if i % 100 == 0 then
                    m:find_open_nodes(3, 3, 1, 300, 0, 4)
                    m:find_path(0, 0, 7, 7, 1, 4)
                end
                if i % 1000 == 0 then collectgarbage() end
            end
            collectgarbage()
            collectgarbage()
        )"),
                  none);
        EXPECT_EQ(OrvEngine::PathMatrixLua::live_count(), before);
        // Grids still alive when the state closes are freed with it.
        w.script("kept = {create_path_matrix(64, 64), create_path_matrix(3, 3)}");
        // The global table keeps both grids reachable, so here they must still be counted.
        EXPECT_EQ(OrvEngine::PathMatrixLua::live_count(), before + 2);
    }
    EXPECT_EQ(OrvEngine::PathMatrixLua::live_count(), before);
}

TEST(PATH_SUITE(PathMatrixLua), ACollectedGridReachedAgainDoesNothing) {
    World w;
    const int before = OrvEngine::PathMatrixLua::live_count();
    // The locals live inside make() so that nothing refers to them once it returns. The proxy is
    // created after the grid, and Lua 5.1 runs finalisers in reverse order of creation, so the
    // proxy stores the grid in a global before the grid's own finaliser runs. What the script then
    // holds is a handle whose grid is gone; its calls may answer nil, false or an empty table, but
    // must not raise an error.
    EXPECT_EQ(w.script(R"(
        local function make()
            local m = create_path_matrix(8, 8)
            m:find_path(0, 0, 3, 3, 1, 0)
            -- A finaliser that runs first hands the grid back to the script.
            local p = newproxy(true)
            getmetatable(p).__gc = function() resurrected = m end
        end
        make()
        collectgarbage()
        collectgarbage()
        check(resurrected ~= nil, "resurrected")
        local r = resurrected
        local found = r:find_path(0, 0, 3, 3, 1, 0)
        check(found == nil or found == false, "find_path on a collected grid")
        local path = r:get_path()
        check(path == nil or #path == 0, "path of a collected grid")
        r:put_object(1, 0, 0, 100, 1)
        r:set_node_cost(0, 0, 1)
    )"),
              none);
    // The World is still open and the global still holds the handle, so this shows that the grid
    // went with its finaliser and not with the last reference.
    EXPECT_EQ(OrvEngine::PathMatrixLua::live_count(), before);
}

}  // namespace
}  // namespace PathTest
