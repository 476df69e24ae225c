// Ogg Theora (+ Vorbis) files made by the video suites and the benchmark:
// a bright square moving across a dark picture, and a tone.
#pragma once

#include <ogg/ogg.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace VideoTests {

struct VideoSpec {
    int width = 64;
    int height = 64;
    int fps = 32;
    int frames = 16;
    int square_step = 3;  // pixels a frame
    int square_size = 8;
    int square_y = 20;
    bool sound = true;
    int channels = 1;
    int rate = 48000;
    float tone_hz = 440.0f;
    float seconds_of_sound = 0.5f;
    int pixel_format = 0;  // 0: 4:2:0, 2: 4:2:2, 3: 4:4:4 (libtheora's numbering)
};

std::vector<std::uint8_t> encode_video(const VideoSpec& spec);

// The left edge of the bright square in an RGBA picture's middle row of the
// square; -1 when there is none.
int square_x(const std::uint8_t* rgba, int width, int row);

// The file with its identification header's picture size patched to
// 65536 x 65536 (the page's checksum made anew).
std::vector<std::uint8_t> with_huge_picture(const std::vector<std::uint8_t>& file);

// The file's pages in order, each handed to patch first; a page patch says it
// changed gets its checksum made anew.
std::vector<std::uint8_t> with_pages_patched(const std::vector<std::uint8_t>& file,
                                             const std::function<bool(ogg_page& page)>& patch);

// Writes, with ffmpeg, a 3 s 64 x 64 Theora file at 30 pictures a second
// whose 440 Hz Vorbis tone (48 kHz, mono) starts 2 s in and lasts 1 s. False
// when ffmpeg fails.
bool write_late_sound_file(const std::string& path);

}  // namespace VideoTests
