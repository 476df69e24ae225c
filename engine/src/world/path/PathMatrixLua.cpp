// The path matrix as scripts see it: the userdata, its tables and the
// conversion of result lists into Lua arrays of tables.
#include "world/path/PathMatrixLua.h"

#include "OrvLua/Bind.h"
#include "OrvLua/StateInterface.h"
#include "os/Report.h"

#include <cstdio>

namespace OrvEngine {
namespace {

// Counts blocks over all Lua states of the process. The constructor raises it and the first
// collect() of a block lowers it, so a block whose grid has been released no longer counts, even
// while Lua still holds its memory.
int live_blocks = 0;

}  // namespace

// A constructor cannot return a failure, so the outcome of resize() is judged by create(), which
// compares the grid's sides with the requested ones afterwards.
PathMatrixLua::PathMatrixLua(OrvLua::StateInterface* owner_, int width, int height) : owner(owner_) {
    ++live_blocks;
    matrix.resize(width, height);
}

int PathMatrixLua::live_count() { return live_blocks; }

OrvLua::Object PathMatrixLua::create(OrvLua::StateInterface& lua, int width, int height) {
    // Tested before any Lua object is made, so a refusal leaves nothing for the collector. Both
    // limits are inclusive: 0 x 0 passes, and the largest grid is 2048 x 2048, that is 4194304
    // nodes.
    if (width < 0 || height < 0 || width > max_side || height > max_side) {
        OrvOs::report_format("create_path_matrix: refused size %d x %d (each side 0 to %d)\n", width, height, max_side);
        return {};
    }
    // Both tables are made anew for each block, so a method that a script replaces through one
    // block changes for that block alone. Methods sit apart from the metatable and are reached
    // through "__index"; indexing the block therefore does not find "__gc".
    OrvLua::Object methods = lua.create_table();
    OrvLua::Object type = lua.create_table();
    methods.bind_method<&PathMatrixLua::find_path>("find_path", type);
    methods.bind_method<&PathMatrixLua::find_open_nodes>("find_open_nodes", type);
    methods.bind_method<&PathMatrixLua::find_open_nodes_range>("find_open_nodes_range", type);
    methods.bind_method<&PathMatrixLua::find_objects_radius>("find_objects_radius", type);
    methods.bind_method<&PathMatrixLua::find_adjacent_nodes>("find_adjacent_nodes", type);
    methods.bind_method<&PathMatrixLua::clear>("clear", type);
    methods.bind_method<&PathMatrixLua::clear_path>("clear_path", type);
    methods.bind_method<&PathMatrixLua::set_append_mode>("set_append_mode", type);
    methods.bind_method<&PathMatrixLua::get_path>("get_path", type);
    methods.bind_method<&PathMatrixLua::get_open_nodes>("get_open_nodes", type);
    methods.bind_method<&PathMatrixLua::get_edges>("get_edges", type);
    methods.bind_method<&PathMatrixLua::get_open_edges>("get_open_edges", type);
    methods.bind_method<&PathMatrixLua::get_object_nodes>("get_object_nodes", type);
    methods.bind_method<&PathMatrixLua::get_available_nodes>("get_available_nodes", type);
    methods.bind_method<&PathMatrixLua::get_cover_between>("get_cover_between", type);
    methods.bind_method<&PathMatrixLua::get_los_between>("get_los_between", type);
    methods.bind_method<&PathMatrixLua::discard_object>("discard_object", type);
    methods.bind_method<&PathMatrixLua::put_object>("put_object", type);
    methods.bind_method<&PathMatrixLua::set_node_cost>("set_node_cost", type);
    methods.bind_method<&PathMatrixLua::set_node_active>("set_node_active", type);
    methods.bind_method<&PathMatrixLua::set_node_cover>("set_node_cover", type);
    methods.bind_method<&PathMatrixLua::is_node_solid>("is_node_solid", type);
    methods.bind_method<&PathMatrixLua::update_clearance>("update_clearance", type);
    type.set("__index", methods);
    type.bind_method<&PathMatrixLua::collect>("__gc", type);
    // Locked: a script that could write this table could give the block a
    // "__gc" of its own, or take the engine's away. getmetatable answers a
    // stand-in that shows the methods.
    OrvLua::Object shown = lua.create_table();
    shown.set("__index", methods);
    type.set("__metatable", shown);

    // The block is made after its method closures: Lua finalises the newest
    // userdata first, so "__gc" still has its closure when the block and its
    // tables die in one collection (or when the state closes).
    OrvLua::Object block = lua.new_userdata<PathMatrixLua>(&lua, width, height);
    auto* self = static_cast<PathMatrixLua*>(block.to_userdata());
    if (!self)
        return {};
    // Set before the size test below, so that a block refused there already has its finaliser.
    lua.connector->set_metatable(&block, &type);
    // Sides that differ from the request mean the nodes were not allocated. collect() is called
    // here instead of being left to "__gc", so that the live count drops at once; when Lua
    // finalises the block later, owner is already null and nothing happens twice.
    if (self->matrix.width != width || self->matrix.height != height) {
        self->collect();
        OrvOs::report_format("create_path_matrix: cannot allocate %d x %d nodes\n", width, height);
        return {};
    }
    return block;
}

// Lua runs no C++ destructor when it frees a userdata, so the grid's memory has to be released
// here. A null owner marks the block as collected: a second call returns early, which keeps
// live_blocks from being lowered twice for one block.
void PathMatrixLua::collect() {
    if (!owner)
        return;
    matrix.release();
    owner = nullptr;
    --live_blocks;
}

// The owner test stands first here and in the other queries: for a collected block && stops before
// the released grid is reached, and the script gets false.
bool PathMatrixLua::find_path(int start_x, int start_y, int target_x, int target_y, int size, int mode) {
    return owner && matrix.find_path(start_x, start_y, target_x, target_y, size, mode);
}

bool PathMatrixLua::find_open_nodes(int x, int y, int size, float range, float unused, int mode) {
    return owner && matrix.find_open_nodes(x, y, size, range, unused, mode);
}

bool PathMatrixLua::find_open_nodes_range(int x, int y, int size, float range, int mode) {
    return owner && matrix.find_open_nodes_range(x, y, size, range, mode);
}

bool PathMatrixLua::find_objects_radius(int x, int y, int size, float radius) {
    return owner && matrix.find_objects_radius(x, y, size, radius);
}

bool PathMatrixLua::find_adjacent_nodes(float radius) { return owner && matrix.find_adjacent_nodes(radius); }

// Methods without a result skip the grid silently when the block was collected; no Lua error is
// raised.
void PathMatrixLua::clear() {
    if (owner)
        matrix.clear();
}

void PathMatrixLua::clear_path() {
    if (owner)
        matrix.clear_path();
}

void PathMatrixLua::set_append_mode(bool on) {
    if (owner)
        matrix.set_append_mode(on);
}

// Leaves the list on the Lua stack and reports one return value. The owner must not be null here,
// which each getter checks first; their {0} stands for no value at all, which a script reads as
// nil, while an empty result list is still a table.
OrvLua::VarReturn PathMatrixLua::push(OrvLua::Object& list) {
    owner->push_object(list);
    return {1};
}

// Copies the stored path, in its stored order, into new tables on each call, so a script may edit
// or keep the result without changing the grid.
OrvLua::VarReturn PathMatrixLua::get_path() {
    if (!owner)
        return {0};
    OrvLua::Object list = owner->create_table();
    for (const PathStep& step : matrix.path) {
        OrvLua::Object entry = owner->create_table();
        entry.set("x", step.x);
        entry.set("y", step.y);
        entry.set("cost", step.cost);
        entry.set("direction", step.direction);
        entry.set("object", step.object);
        list.append(entry);
    }
    return push(list);
}

// The second argument is accepted and ignored. With only_open false, open and closed records both
// come back and the "open" field tells them apart. With it true, closed ones are skipped before
// append, so records open, closed, open give a list of two entries without a gap.
OrvLua::VarReturn PathMatrixLua::get_open_nodes(bool only_open, unsigned int) {
    if (!owner)
        return {0};
    OrvLua::Object list = owner->create_table();
    for (const OpenNodeRecord& record : matrix.open_nodes) {
        if (only_open && !record.open)
            continue;
        OrvLua::Object entry = owner->create_table();
        entry.set("x", record.x);
        entry.set("y", record.y);
        entry.set("cost", record.cost);
        entry.set("open", record.open);
        entry.set("object", record.object);
        list.append(entry);
    }
    return push(list);
}

namespace {

// Shared by the two edge getters, whose lists hold the same record type. It adds to the list it is
// given and leaves the pushing to the caller.
void append_edges(OrvLua::StateInterface& lua, OrvLua::Object& list, const std::vector<EdgeRecord>& edges) {
    for (const EdgeRecord& edge : edges) {
        OrvLua::Object entry = lua.create_table();
        entry.set("x", edge.x);
        entry.set("y", edge.y);
        entry.set("side", edge.side);
        list.append(entry);
    }
}

}  // namespace

OrvLua::VarReturn PathMatrixLua::get_edges() {
    if (!owner)
        return {0};
    // The edges are worked out on this call, before matrix.edges is read, whereas get_path() and
    // get_open_nodes() only copy what is already stored.
    matrix.compute_edges();
    OrvLua::Object list = owner->create_table();
    append_edges(*owner, list, matrix.edges);
    return push(list);
}

OrvLua::VarReturn PathMatrixLua::get_open_edges() {
    if (!owner)
        return {0};
    // Same order as in get_edges(): compute first, then copy. The result has a vector of its own,
    // so the two kinds of edges are not mixed.
    matrix.compute_open_edges();
    OrvLua::Object list = owner->create_table();
    append_edges(*owner, list, matrix.open_edges);
    return push(list);
}

OrvLua::VarReturn PathMatrixLua::get_object_nodes() {
    if (!owner)
        return {0};
    OrvLua::Object list = owner->create_table();
    for (const ObjectNodeRecord& record : matrix.object_nodes) {
        OrvLua::Object entry = owner->create_table();
        entry.set("x", record.x);
        entry.set("y", record.y);
        entry.set("object", record.object);
        entry.set("cover", record.cover);
        entry.set("coverage", record.coverage);
        entry.set("range", record.range);
        list.append(entry);
    }
    return push(list);
}

OrvLua::VarReturn PathMatrixLua::get_available_nodes(int size) {
    if (!owner)
        return {0};
    OrvLua::Object list = owner->create_table();
    // The nodes are read through pointers inside this loop only. Lua receives their field values,
    // so no script keeps a reference to a node.
    for (const PathNode* node : matrix.available_nodes(size)) {
        OrvLua::Object entry = owner->create_table();
        entry.set("x", node->x);
        entry.set("y", node->y);
        entry.set("clearance", node->clearance);
        list.append(entry);
    }
    return push(list);
}

float PathMatrixLua::get_cover_between(int from_x, int from_y, int to_x, int to_y, int extend, bool all, int ends) {
    // The result is a number, so the && form of the other queries would turn it into 0 or 1; a
    // collected block answers 0.0 instead.
    return owner ? matrix.get_cover_between(from_x, from_y, to_x, to_y, extend, all, ends) : 0.0f;
}

bool PathMatrixLua::get_los_between(int from_x, int from_y, int to_x, int to_y, int range) {
    return owner && matrix.get_los_between(from_x, from_y, to_x, to_y, range);
}

void PathMatrixLua::discard_object(unsigned int object) {
    if (owner)
        matrix.discard_object(object);
}

void PathMatrixLua::put_object(unsigned int object, int x, int y, int size, int faction) {
    if (owner)
        matrix.put_object(object, x, y, size, faction);
}

void PathMatrixLua::set_node_cost(int x, int y, float cost) {
    // The store itself happens inside this condition. The method ends quietly when the block was
    // collected, when the grid took the cost, or when there is no connector to raise an error
    // through; what remains is a refused cost.
    if (!owner || matrix.set_node_cost(x, y, cost) || !owner->connector)
        return;
    // A plain array, because a Lua error may leave the function by a long jump that skips
    // destructors. snprintf cuts the text at 160 bytes if it ever grew longer.
    char text[160];
    std::snprintf(text, sizeof text, "set_node_cost: cost %g refused (the lowest is %g, a free step)",
                  static_cast<double>(cost), static_cast<double>(PathMatrix::lowest_cost));
    owner->connector->raise_error(text);
}

void PathMatrixLua::set_node_active(int x, int y, bool active) {
    if (owner)
        matrix.set_node_active(x, y, active);
}

void PathMatrixLua::set_node_cover(int x, int y, float cover) {
    if (owner)
        matrix.set_node_cover(x, y, cover);
}

// A collected block reports every node as not solid.
bool PathMatrixLua::is_node_solid(int x, int y) { return owner && matrix.is_node_solid(x, y); }

void PathMatrixLua::update_clearance() {
    if (owner)
        matrix.update_clearance(0);
}

}  // namespace OrvEngine
