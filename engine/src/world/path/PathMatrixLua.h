// OrvEngine::PathMatrixLua: the block of a path-matrix userdata.
//
// The block holds the Lua state holder through which result tables are made,
// then the grid by value. Its members are the grid's 23 Lua methods under
// their Lua names, with the argument kinds the binding converts (int, uint,
// number, bool); "__gc" is collect(), which frees the grid and its results.
// A block that was collected (and reached again through a reference another
// finaliser resurrected) answers every method with nothing done.
#pragma once

#include <cstdint>

#include "OrvLua/Object.h"
#include "world/path/PathMatrix.h"

namespace OrvLua {
class StateInterface;
}

namespace OrvEngine {

class PathMatrixLua {
public:
    static constexpr int max_side = 2048;

    PathMatrixLua(OrvLua::StateInterface* owner, int width, int height);

    // The userdata with its own method and type tables; an invalid reference
    // (and one line on stdout) when a side lies outside 0..max_side or the
    // nodes cannot be allocated.
    static OrvLua::Object create(OrvLua::StateInterface& lua, int width, int height);
    // Blocks constructed and not yet collected, in this process.
    static int live_count();

    bool find_path(int start_x, int start_y, int target_x, int target_y, int size, int mode);
    bool find_open_nodes(int x, int y, int size, float range, float unused, int mode);
    bool find_open_nodes_range(int x, int y, int size, float range, int mode);
    bool find_objects_radius(int x, int y, int size, float radius);
    bool find_adjacent_nodes(float radius);
    void clear();
    void clear_path();
    void set_append_mode(bool on);
    OrvLua::VarReturn get_path();
    OrvLua::VarReturn get_open_nodes(bool only_open, unsigned int unused);
    OrvLua::VarReturn get_edges();
    OrvLua::VarReturn get_open_edges();
    OrvLua::VarReturn get_object_nodes();
    OrvLua::VarReturn get_available_nodes(int size);
    float get_cover_between(int from_x, int from_y, int to_x, int to_y, int extend, bool all, int ends);
    bool get_los_between(int from_x, int from_y, int to_x, int to_y, int range);
    void discard_object(unsigned int object);
    void put_object(unsigned int object, int x, int y, int size, int faction);
    void set_node_cost(int x, int y, float cost);
    void set_node_active(int x, int y, bool active);
    void set_node_cover(int x, int y, float cover);
    bool is_node_solid(int x, int y);
    void update_clearance();
    // "__gc": frees the grid; later calls do nothing.
    void collect();

    bool alive() const { return owner != nullptr; }

    OrvLua::StateInterface* owner;
    PathMatrix matrix;

private:
    OrvLua::VarReturn push(OrvLua::Object& list);
};

}  // namespace OrvEngine
