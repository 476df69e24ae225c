// The video decoder stand-in: one thread per video that reads an Ogg file
// through an input record, decodes its Theora pictures into RGBA frames (the
// picture region, BT.601, from 4:2:0, 4:2:2 or 4:4:4) and its Vorbis sound
// into float packets, and queues both for the owner to take.
//
// Threads: the decoding thread fills the queues; every query and take runs
// under the decoder's own lock, from any thread. The thread stops decoding
// pictures while `max_frames` of them wait; once sound has been taken it
// reads on meanwhile, keeping a few seconds of sound ahead of what was taken
// and the picture packets it passes undecoded, so the sound does not wait on
// the pictures' taker. stop() ends the thread, calls the record's close and
// deletes the decoder.
//
// Limits: a picture larger than 4096 × 4096, more than 8 sound channels or a
// rate outside 8,000–192,000 make the file fail: the decoder ends without
// streams, so it reports no video.
#pragma once

#include <cstdint>
#include <vector>

namespace OrvTheora {

// How the decoder reads its file; read answers the bytes copied (0 at the end).
struct InputRecord {
    long (*read)(InputRecord* record, void* buffer, long length) = nullptr;
    void (*close)(InputRecord* record) = nullptr;
    void* user = nullptr;
};

struct VideoFrame {
    std::uint32_t play_ms = 0;
    double fps = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width × height × 4, RGBA, top row first
};

struct AudioPacket {
    std::uint32_t play_ms = 0;
    int channels = 0;
    int frequency = 0;
    int frames = 0;
    std::vector<float> samples;  // frames × channels, interleaved
};

class Decoder {
public:
    // Starts the thread; null when memory is exhausted or the record has no read.
    static Decoder* start(InputRecord* input, unsigned max_frames);

    // The headers have been read (or the file failed: then no streams).
    bool is_initialised();
    // Frames or packets wait, or the thread has not finished.
    bool is_decoding();
    // The thread has read the whole file (or failed, or was stopped); what it
    // made may still wait, and pictures it passed still be decoded.
    bool is_finished();
    // Every sound packet the file holds is queued (or was taken): the sound
    // has nothing more to wait for, though pictures may.
    bool has_all_sound();
    bool has_video();
    bool has_audio();
    // Null when none waits. The caller frees what it takes.
    VideoFrame* take_video_frame();
    AudioPacket* take_audio_packet();
    unsigned buffered_frames();
    static void free_frame(VideoFrame* frame);
    static void free_packet(AudioPacket* packet);
    // Ends the thread, closes the input and deletes the decoder.
    void stop();

    class Impl;

private:
    explicit Decoder(Impl* impl) : impl(impl) {}
    ~Decoder() = default;
    Impl* const impl;
};

// BT.601 studio-range Y'CbCr to RGBA, for one row of pixels; shift_x is 1
// when chroma is halved horizontally. Exposed for the decoder's tests and the
// benchmark's reference.
void ycbcr_row_to_rgba(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, int shift_x, int x0,
                       int width, std::uint8_t* out);

}  // namespace OrvTheora
