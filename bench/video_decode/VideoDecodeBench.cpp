// A 10-second 320 x 240 Theora file (encoded here, no sound) decoded into
// RGBA frames through platform/theora, taking every frame as it comes,
// against a plain libtheora loop over the same bytes with its own BT.601
// Y'CbCr-to-RGBA conversion of every picture (the limit).
#include "RatioReporter.h"
#include "VideoFiles.h"

#include "theora/TheoraDecoder.h"

#include <ogg/ogg.h>
#include <theora/theoradec.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// The static is filled by the first call and handed out by reference afterwards, so both
// benchmarks read identical bytes and the encoding is done once.
const std::vector<std::uint8_t>& video_file() {
    static const std::vector<std::uint8_t> file = [] {
        VideoTests::VideoSpec spec;
        spec.width = 320;
        spec.height = 240;
        // 320 frames at 32 a second make the 10 seconds of the clip.
        spec.fps = 32;
        spec.frames = 320;
        spec.square_size = 40;
        spec.square_y = 100;
        spec.square_step = 1;
        spec.sound = false;
        return VideoTests::encode_video(spec);
    }();
    return file;
}

// Keeps a reference to the bytes, not a copy, so the vector must outlive it; the static behind
// video_file does. The callbacks are lambdas without captures and find their state by casting the
// record back, which holds because the record is the base of this struct.
struct MemoryInput : OrvTheora::InputRecord {
    explicit MemoryInput(const std::vector<std::uint8_t>& data) : bytes(data) {
        read = [](OrvTheora::InputRecord* record, void* buffer, long length) -> long {
            auto* self = static_cast<MemoryInput*>(record);
            // Near the end the read is cut short: with 100 bytes left and 4096 asked for it copies
            // 100, and the next read returns 0.
            const std::size_t n =
                std::min<std::size_t>(static_cast<std::size_t>(length), self->bytes.size() - self->at);
            std::memcpy(buffer, self->bytes.data() + self->at, n);
            self->at += n;
            return static_cast<long>(n);
        };
        // Nothing to release: the bytes belong to video_file and the record is a local of the
        // caller.
        close = [](OrvTheora::InputRecord*) {};
    }
    const std::vector<std::uint8_t>& bytes;
    std::size_t at = 0;
};

// Every picture through the decoder; the number of frames.
int decode_with_decoder() {
    // Declared before the decoder and alive until after stop, as the decoder reads through this
    // pointer.
    MemoryInput input(video_file());
    OrvTheora::Decoder* decoder = OrvTheora::Decoder::start(&input, 30);
    int frames = 0;
    std::uint32_t check = 0;
    for (;;) {
        // A null frame alone does not end the loop, since the next picture may just not be ready;
        // is_decoding tells the two cases apart.
        OrvTheora::VideoFrame* frame = decoder->take_video_frame();
        if (frame != nullptr) {
            // One byte of the picture goes into a sum that DoNotOptimize consumes, so the compiler
            // cannot drop the work. It has to be read before free_frame.
            check += frame->pixels[frame->pixels.size() / 2];
            OrvTheora::Decoder::free_frame(frame);
            ++frames;
            continue;
        }
        if (!decoder->is_decoding())
            break;
        // Yielding instead of sleeping adds no fixed wait to the measured time.
        std::this_thread::yield();
    }
    decoder->stop();
    benchmark::DoNotOptimize(check);
    return frames;
}

// Without the limits the cast would wrap: 300 would become 44 instead of 255.
std::uint8_t clamp_byte(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// BT.601 studio range, 4:2:0, in floating point: the reference's own conversion.
void convert(const th_ycbcr_buffer planes, const th_info& info, std::vector<std::uint8_t>& out) {
    const int w = static_cast<int>(info.pic_width), h = static_cast<int>(info.pic_height);
    out.resize(static_cast<std::size_t>(w) * h * 4);
    for (int row = 0; row < h; ++row) {
        // The picture is a rectangle inside the coded frame, so pic_x and pic_y shift the source
        // position while the output stays tightly packed.
        const int y = static_cast<int>(info.pic_y) + row;
        // The offset is computed as a signed value, so a negative stride works too.
        const unsigned char* luma = planes[0].data + static_cast<std::ptrdiff_t>(y) * planes[0].stride;
        // Chroma has half the rows and columns of luma: luma rows 6 and 7 both read chroma row 3.
        const unsigned char* cb = planes[1].data + static_cast<std::ptrdiff_t>(y >> 1) * planes[1].stride;
        const unsigned char* cr = planes[2].data + static_cast<std::ptrdiff_t>(y >> 1) * planes[2].stride;
        std::uint8_t* o = out.data() + static_cast<std::size_t>(row) * w * 4;
        for (int col = 0; col < w; ++col) {
            const int x = static_cast<int>(info.pic_x) + col;
            const float yy = 1.164f * (luma[x] - 16);
            const float u = static_cast<float>(cb[x >> 1] - 128);
            const float v = static_cast<float>(cr[x >> 1] - 128);
            // Adding 0.5 before the truncating cast rounds to nearest; negative results are
            // clamped to 0 anyway. Y' 81, Cb 90, Cr 240 gives yy = 75.66, u = -38, v = 112 and so
            // the pixel 254, 0, 0.
            o[0] = clamp_byte(static_cast<int>(yy + 1.596f * v + 0.5f));
            o[1] = clamp_byte(static_cast<int>(yy - 0.392f * u - 0.813f * v + 0.5f));
            o[2] = clamp_byte(static_cast<int>(yy + 2.017f * u + 0.5f));
            o[3] = 255;
            o += 4;
        }
    }
}

// The same bytes through libtheora directly; the number of frames.
int decode_plain() {
    const std::vector<std::uint8_t>& file = video_file();
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    // The whole file goes into one buffer, so the page loop never has to supply more data and ends
    // when no further page comes out.
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
    std::memcpy(buffer, file.data(), file.size());
    ogg_sync_wrote(&sync, static_cast<long>(file.size()));
    th_info info;
    th_comment comment;
    th_info_init(&info);
    th_comment_init(&comment);
    th_setup_info* setup = nullptr;
    th_dec_ctx* decoder = nullptr;
    ogg_stream_state stream;
    bool have_stream = false;
    int headers = 0, frames = 0;
    std::uint32_t check = 0;
    std::vector<std::uint8_t> rgba;
    ogg_page page;
    ogg_packet packet;
    while (ogg_sync_pageout(&sync, &page) == 1) {
        // The first page's serial number picks the stream; pages with another one are skipped.
        if (!have_stream) {
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            have_stream = true;
        }
        if (ogg_page_serialno(&page) != stream.serialno)
            continue;
        ogg_stream_pagein(&stream, &page);
        // A page may complete several packets or none, hence the inner loop.
        while (ogg_stream_packetout(&stream, &packet) == 1) {
            if (headers < 3) {
                // A header counts only when accepted, and the third one completes info and setup,
                // which th_decode_alloc needs.
                if (th_decode_headerin(&info, &comment, &setup, &packet) > 0 && ++headers == 3)
                    decoder = th_decode_alloc(&info, setup);
                continue;
            }
            // Only 0 means a newly decoded picture; repeated frames and errors are neither
            // converted nor counted.
            if (th_decode_packetin(decoder, &packet, nullptr) != 0)
                continue;
            th_ycbcr_buffer planes;
            // The planes point into the decoder's own buffers, which the next packet may
            // overwrite, so they are converted at once.
            th_decode_ycbcr_out(decoder, planes);
            convert(planes, info, rgba);
            check += rgba[rgba.size() / 2];
            ++frames;
        }
    }
    if (decoder)
        th_decode_free(decoder);
    th_setup_free(setup);
    th_comment_clear(&comment);
    th_info_clear(&info);
    // Without a page the stream was never initialised and must not be cleared.
    if (have_stream)
        ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    benchmark::DoNotOptimize(check);
    return frames;
}

void BM_Decoder(benchmark::State& state) {
    // Encodes the clip before the timed loop, so that its cost is not measured.
    video_file();
    int frames = 0;
    for (auto _ : state)
        frames = decode_with_decoder();
    state.counters["frames"] = frames;
}
BENCHMARK(BM_Decoder)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PlainLibtheora(benchmark::State& state) {
    video_file();
    int frames = 0;
    for (auto _ : state)
        frames = decode_plain();
    state.counters["frames"] = frames;
}
BENCHMARK(BM_PlainLibtheora)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    OrvBench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double ratio = 0;
    if (reporter.ratio("BM_Decoder", "BM_PlainLibtheora", ratio))
        std::printf("decode to RGBA: platform/theora / plain libtheora = %.2f (target 1.3)\n", ratio);
    benchmark::Shutdown();
    return 0;
}
