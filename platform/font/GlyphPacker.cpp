/*
 * Computes each cell's place on local copies of the pen, storing them only once the cell fits.
 */
#include "GlyphPacker.h"

#include <algorithm>

namespace OrvFont {

bool GlyphPacker::place(int cell_width, int cell_height, int& x, int& y) {
    const int w = cell_width + 2 * margin;
    const int h = cell_height + 2 * margin;
    if (w > width)
        return false;
    int at_x = pen_x;
    int at_y = pen_y;
    int row = row_height;
    // With margins a 500-wide cell takes 512, so two exactly fill a 1024 row and a third wraps.
    if (at_x + w > width) {
        at_x = 0;
        at_y += row;
        row = 0;
    }
    if (at_y + h > height)
        return false;
    x = at_x + margin;
    y = at_y + margin;
    pen_x = at_x + w;
    pen_y = at_y;
    row_height = std::max(row, h);
    return true;
}

}  // namespace OrvFont
