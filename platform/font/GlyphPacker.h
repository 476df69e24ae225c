// Shelf packing of glyph cells into the atlas: cells go left to right in
// rows as high as their tallest cell, each with a margin of empty texels on
// every side. A trial can be abandoned by restoring a copy of the packer.
#pragma once

namespace OrvFont {

class GlyphPacker {
public:
    static constexpr int margin = 6;

    GlyphPacker(int width_, int height_) : width(width_), height(height_) {}

    // The top-left texel of a width x height cell (its margins lie outside
    // it); false, with nothing changed, when it does not fit.
    bool place(int cell_width, int cell_height, int& x, int& y);

private:
    int width;
    int height;
    int pen_x = 0;
    int pen_y = 0;
    int row_height = 0;
};

}  // namespace OrvFont
