#include "theora/TheoraDecoder.h"

#include <ogg/ogg.h>
#include <theora/theoradec.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

namespace OrvTheora {

namespace {

constexpr std::uint32_t kMaxPicture = 4096;
constexpr int kMaxChannels = 8;
constexpr int kMinRate = 8000;
constexpr int kMaxRate = 192000;
constexpr long kReadSize = 4096;
// While its pictures wait, the decoder reads on for the sound, up to this far
// ahead of what was taken, holding the picture packets it passes undecoded
// (up to kMaxHeldBytes of them).
constexpr std::uint64_t kSoundAheadMs = 4000;
constexpr std::size_t kMaxHeldBytes = 32u << 20;

std::uint8_t clamp_byte(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

void ycbcr_row_to_rgba(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, int shift_x, int x0,
                       int width, std::uint8_t* out) {
    // 16.16 fixed point of the BT.601 matrix.
    for (int i = 0; i < width; ++i) {
        const int x = x0 + i;
        const int c = x >> shift_x;
        const int yy = (static_cast<int>(y[x]) - 16) * 76309;
        const int u = static_cast<int>(cb[c]) - 128;
        const int v = static_cast<int>(cr[c]) - 128;
        out[0] = clamp_byte((yy + 104597 * v + 32768) >> 16);
        out[1] = clamp_byte((yy - 25675 * u - 53279 * v + 32768) >> 16);
        out[2] = clamp_byte((yy + 132201 * u + 32768) >> 16);
        out[3] = 255;
        out += 4;
    }
}

class Decoder::Impl {
public:
    Impl(InputRecord* input, unsigned max_frames) : input(input), max_frames(std::max(1u, max_frames)) {
        ogg_sync_init(&sync);
        th_info_init(&theora_info);
        th_comment_init(&theora_comment);
        vorbis_info_init(&vinfo);
        vorbis_comment_init(&vcomment);
    }

    ~Impl() {
        for (VideoFrame* f : frames)
            delete f;
        for (AudioPacket* p : packets)
            delete p;
        for (AudioPacket* p : unplaced)
            delete p;
        if (theora_ctx)
            th_decode_free(theora_ctx);
        if (setup)
            th_setup_free(setup);
        if (vorbis_ready) {
            vorbis_block_clear(&vblock);
            vorbis_dsp_clear(&vdsp);
        }
        if (theora_serial_set)
            ogg_stream_clear(&theora_stream);
        if (vorbis_serial_set)
            ogg_stream_clear(&vorbis_stream);
        th_comment_clear(&theora_comment);
        th_info_clear(&theora_info);
        vorbis_comment_clear(&vcomment);
        vorbis_info_clear(&vinfo);
        ogg_sync_clear(&sync);
    }

    void run() {
        const bool ok = read_headers();
        {
            std::lock_guard<std::mutex> guard(lock);
            video = ok && theora_ctx != nullptr;
            audio = ok && vorbis_ready;
            initialised = true;
        }
        if (ok && (video || audio))
            decode();
        std::lock_guard<std::mutex> guard(lock);
        finished = true;
        done = true;
    }

    // --- queries (under the lock)
    std::mutex lock;
    std::condition_variable room;  // a frame or a packet was taken, or stop was asked
    std::deque<VideoFrame*> frames;
    std::deque<AudioPacket*> packets;
    std::uint64_t packet_frames = 0;  // sample frames in packets
    bool sound_taken = false;         // a packet was taken: the sound plays
    bool initialised = false;
    bool finished = false;    // the whole file is read
    bool sound_over = false;  // the sound stream's every packet is queued
    bool done = false;        // and the thread has ended
    bool video = false;
    bool audio = false;
    bool stopping = false;

    InputRecord* input;
    unsigned max_frames;
    std::thread thread;

private:
    // One more page of the file into the sync state; false at its end.
    bool read_more() {
        char* buffer = ogg_sync_buffer(&sync, kReadSize);
        const long got = input->read(input, buffer, kReadSize);
        if (got <= 0)
            return false;
        ogg_sync_wrote(&sync, got);
        return true;
    }

    bool next_page(ogg_page& page) {
        for (;;) {
            const int r = ogg_sync_pageout(&sync, &page);
            if (r == 1)
                return true;
            if (r == 0 && !read_more())
                return false;
            // r < 0: skipped bytes of a damaged stretch; go on.
        }
    }

    void feed(ogg_page& page) {
        if (theora_serial_set)
            ogg_stream_pagein(&theora_stream, &page);
        if (vorbis_serial_set)
            ogg_stream_pagein(&vorbis_stream, &page);
    }

    // The identification pages first, then the remaining header packets of
    // the one Theora and the one Vorbis stream we play.
    bool read_headers() {
        ogg_page page;
        int theora_headers = 0;
        int vorbis_headers = 0;
        bool in_bos = true;
        while (in_bos) {
            if (!next_page(page))
                return false;
            if (!ogg_page_bos(&page)) {
                in_bos = false;
                feed(page);
                break;
            }
            ogg_stream_state probe;
            ogg_stream_init(&probe, ogg_page_serialno(&page));
            ogg_stream_pagein(&probe, &page);
            ogg_packet packet;
            bool kept = false;
            if (ogg_stream_packetout(&probe, &packet) == 1) {
                if (!theora_serial_set && th_decode_headerin(&theora_info, &theora_comment, &setup, &packet) > 0) {
                    theora_stream = probe;
                    theora_serial_set = true;
                    theora_headers = 1;
                    kept = true;
                } else if (!vorbis_serial_set && vorbis_synthesis_headerin(&vinfo, &vcomment, &packet) == 0) {
                    vorbis_stream = probe;
                    vorbis_serial_set = true;
                    vorbis_headers = 1;
                    kept = true;
                }
            }
            if (!kept)
                ogg_stream_clear(&probe);
        }
        while ((theora_serial_set && theora_headers < 3) || (vorbis_serial_set && vorbis_headers < 3)) {
            bool progressed = false;
            ogg_packet packet;
            while (theora_serial_set && theora_headers < 3 && ogg_stream_packetpeek(&theora_stream, &packet) == 1) {
                const int r = th_decode_headerin(&theora_info, &theora_comment, &setup, &packet);
                if (r < 0)
                    return false;
                if (r == 0) {
                    theora_headers = 3;  // the first picture packet: leave it queued
                    break;
                }
                ogg_stream_packetout(&theora_stream, &packet);
                ++theora_headers;
                progressed = true;
            }
            while (vorbis_serial_set && vorbis_headers < 3 && ogg_stream_packetout(&vorbis_stream, &packet) == 1) {
                if (vorbis_synthesis_headerin(&vinfo, &vcomment, &packet) != 0)
                    return false;
                ++vorbis_headers;
                progressed = true;
            }
            if (progressed)
                continue;
            if (!next_page(page))
                return false;
            feed(page);
        }
        if (theora_serial_set) {
            if (theora_info.pic_width == 0 || theora_info.pic_height == 0 || theora_info.pic_width > kMaxPicture ||
                theora_info.pic_height > kMaxPicture || theora_info.frame_width > kMaxPicture + 16 ||
                theora_info.frame_height > kMaxPicture + 16)
                return false;
            theora_ctx = th_decode_alloc(&theora_info, setup);
            if (!theora_ctx)
                return false;
        }
        if (vorbis_serial_set) {
            if (vinfo.channels < 1 || vinfo.channels > kMaxChannels || vinfo.rate < kMinRate || vinfo.rate > kMaxRate)
                return false;
            if (vorbis_synthesis_init(&vdsp, &vinfo) != 0)
                return false;
            vorbis_block_init(&vdsp, &vblock);
            vorbis_ready = true;
        }
        return true;
    }

    // The time of a sample of the sound stream.
    std::uint32_t sample_ms(std::uint64_t sample) const {
        const auto rate = static_cast<std::uint64_t>(vinfo.rate);
        const std::uint64_t ms = sample / rate * 1000u + sample % rate * 1000u / rate;
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, UINT32_MAX));
    }

    // The sound made before the stream's start was known gets its times and
    // is queued; what follows is timed on from it. libvorbis itself drops
    // the extra samples of a first page that holds more than its granule
    // position and cuts the last page's end, so a start below 0 only comes
    // from a damaged stream: it plays from 0.
    void place_sound(std::int64_t start) {
        next_sample = start < 0 ? 0 : static_cast<std::uint64_t>(start);
        start_known = true;
        for (AudioPacket* p : unplaced)
            queue_packet(p);
        unplaced.clear();
    }

    void queue_packet(AudioPacket* p) {
        p->play_ms = sample_ms(next_sample);
        next_sample += static_cast<std::uint64_t>(p->frames);
        std::lock_guard<std::mutex> guard(lock);
        packets.push_back(p);
        packet_frames += static_cast<std::uint64_t>(p->frames);
    }

    // All the sound that can be decoded now. The stream's first granule
    // position (the sample count at the end of its packet) less the samples
    // made up to it is where the sound starts; until one is read the sound
    // waits unqueued.
    void decode_audio() {
        ogg_packet packet;
        for (;;) {
            float** pcm = nullptr;
            const int ready = vorbis_synthesis_pcmout(&vdsp, &pcm);
            if (ready > 0) {
                auto* p = new AudioPacket;
                p->channels = vinfo.channels;
                p->frequency = static_cast<int>(vinfo.rate);
                p->frames = ready;
                p->samples.resize(static_cast<std::size_t>(ready) * static_cast<std::size_t>(p->channels));
                for (int i = 0; i < ready; ++i)
                    for (int c = 0; c < p->channels; ++c)
                        p->samples[static_cast<std::size_t>(i * p->channels + c)] = pcm[c][i];
                vorbis_synthesis_read(&vdsp, ready);
                if (start_known) {
                    queue_packet(p);
                } else {
                    unplaced.push_back(p);
                    unplaced_frames += ready;
                }
                continue;
            }
            if (!start_known && first_granule >= 0)
                place_sound(first_granule - unplaced_frames);
            if (ogg_stream_packetout(&vorbis_stream, &packet) != 1) {
                if (last_packet_in && start_known) {
                    std::lock_guard<std::mutex> guard(lock);
                    sound_over = true;  // and all it made is queued
                }
                return;
            }
            if (packet.e_o_s)
                last_packet_in = true;
            if (vorbis_synthesis(&vblock, &packet) == 0) {
                vorbis_synthesis_blockin(&vdsp, &vblock);
                // -1 is unknown; other negative positions are invalid.
                if (!start_known && first_granule < 0 && packet.granulepos >= 0)
                    first_granule = packet.granulepos;
            }
        }
    }

    // At the end of the file: sound without a known start starts at 0.
    void finish_audio() {
        decode_audio();
        if (!start_known)
            place_sound(0);
    }

    // The picture packets the stream has complete, kept aside in order: the
    // pages that carry them are passed while reading on for the sound.
    void hold_pictures() {
        ogg_packet packet;
        while (ogg_stream_packetout(&theora_stream, &packet) == 1) {
            HeldPacket held;
            held.bytes.assign(packet.packet, packet.packet + packet.bytes);
            held.packet = packet;
            held_bytes += held.bytes.size();
            held_pictures.push_back(std::move(held));
        }
    }

    // One picture packet, the held ones first; false when none is queued.
    bool decode_picture() {
        ogg_packet packet;
        HeldPacket held;
        if (!held_pictures.empty()) {
            held = std::move(held_pictures.front());
            held_pictures.pop_front();
            held_bytes -= held.bytes.size();
            packet = held.packet;
            packet.packet = held.bytes.data();
        } else if (ogg_stream_packetout(&theora_stream, &packet) != 1) {
            return false;
        }
        ogg_int64_t granule = -1;
        const int r = th_decode_packetin(theora_ctx, &packet, &granule);
        if (r != 0 && r != TH_DUPFRAME)
            return true;
        th_ycbcr_buffer planes;
        if (th_decode_ycbcr_out(theora_ctx, planes) != 0)
            return true;
        double fps = theora_info.fps_denominator ? double(theora_info.fps_numerator) / theora_info.fps_denominator : 0;
        const ogg_int64_t index = granule >= 0 ? th_granule_frame(theora_ctx, granule) : frames_made;
        ++frames_made;
        auto* f = new VideoFrame;
        f->fps = fps;
        f->width = theora_info.pic_width;
        f->height = theora_info.pic_height;
        f->play_ms = fps > 0 ? static_cast<std::uint32_t>(double(index) * 1000.0 / fps) : 0;
        f->pixels.resize(static_cast<std::size_t>(f->width) * f->height * 4);
        const int shift_x = theora_info.pixel_fmt == TH_PF_444 ? 0 : 1;
        const int shift_y = theora_info.pixel_fmt == TH_PF_420 ? 1 : 0;
        const int x0 = static_cast<int>(theora_info.pic_x);
        const int y0 = static_cast<int>(theora_info.pic_y);
        for (std::uint32_t row = 0; row < f->height; ++row) {
            const int y = y0 + static_cast<int>(row);
            const std::uint8_t* luma = planes[0].data + static_cast<std::ptrdiff_t>(y) * planes[0].stride;
            const std::uint8_t* cb = planes[1].data + static_cast<std::ptrdiff_t>(y >> shift_y) * planes[1].stride;
            const std::uint8_t* cr = planes[2].data + static_cast<std::ptrdiff_t>(y >> shift_y) * planes[2].stride;
            ycbcr_row_to_rgba(luma, cb, cr, shift_x, x0, static_cast<int>(f->width),
                              f->pixels.data() + static_cast<std::size_t>(row) * f->width * 4);
        }
        std::lock_guard<std::mutex> guard(lock);
        frames.push_back(f);
        return true;
    }

    // Under the lock: the sound that plays needs the file read on, though
    // the pictures wait.
    bool sound_wanted() const {
        return audio && sound_taken && !sound_over && !at_end && held_bytes < kMaxHeldBytes &&
               packet_frames < static_cast<std::uint64_t>(vinfo.rate) * kSoundAheadMs / 1000u;
    }

    void decode() {
        ogg_page page;
        for (;;) {
            bool picture_room = true;
            {
                std::unique_lock<std::mutex> guard(lock);
                // Enough pictures wait: decode again once one is taken, or
                // read on while the sound needs it.
                room.wait(guard, [&] { return stopping || !video || frames.size() < max_frames || sound_wanted(); });
                if (stopping)
                    return;
                picture_room = !video || frames.size() < max_frames;
            }
            if (audio && !at_end)
                decode_audio();
            if (video && picture_room && decode_picture())
                continue;
            if (at_end) {
                if (picture_room)
                    return;  // every held picture is out
                continue;
            }
            if (!next_page(page)) {
                if (audio)
                    finish_audio();
                std::lock_guard<std::mutex> guard(lock);
                finished = true;
                at_end = true;
                continue;
            }
            feed(page);
            if (!picture_room)
                hold_pictures();
        }
    }

    ogg_sync_state sync;
    th_info theora_info;
    th_comment theora_comment;
    th_setup_info* setup = nullptr;
    th_dec_ctx* theora_ctx = nullptr;
    ogg_stream_state theora_stream{};
    bool theora_serial_set = false;
    vorbis_info vinfo;
    vorbis_comment vcomment;
    vorbis_dsp_state vdsp{};
    vorbis_block vblock{};
    ogg_stream_state vorbis_stream{};
    bool vorbis_serial_set = false;
    bool vorbis_ready = false;
    // The sound's times: made before its start was known, and the stream's
    // sample the next packet starts at once it is.
    std::vector<AudioPacket*> unplaced;
    std::int64_t unplaced_frames = 0;
    ogg_int64_t first_granule = -1;
    bool start_known = false;
    std::uint64_t next_sample = 0;
    ogg_int64_t frames_made = 0;
    // Picture packets passed while reading on for the sound, in order.
    struct HeldPacket {
        ogg_packet packet{};
        std::vector<unsigned char> bytes;
    };
    std::deque<HeldPacket> held_pictures;
    std::size_t held_bytes = 0;
    bool at_end = false;          // the file is read; held pictures may remain
    bool last_packet_in = false;  // the sound stream's end has been read
};

Decoder* Decoder::start(InputRecord* input, unsigned max_frames) {
    if (!input || !input->read)
        return nullptr;
    auto* impl = new (std::nothrow) Impl(input, max_frames);
    if (!impl)
        return nullptr;
    auto* decoder = new (std::nothrow) Decoder(impl);
    if (!decoder) {
        delete impl;
        return nullptr;
    }
    impl->thread = std::thread([impl] { impl->run(); });
    return decoder;
}

bool Decoder::is_initialised() {
    std::lock_guard<std::mutex> guard(impl->lock);
    return impl->initialised;
}

bool Decoder::is_decoding() {
    std::lock_guard<std::mutex> guard(impl->lock);
    return !impl->frames.empty() || !impl->packets.empty() || !impl->done;
}

bool Decoder::is_finished() {
    std::lock_guard<std::mutex> guard(impl->lock);
    return impl->finished;
}

bool Decoder::has_all_sound() {
    std::lock_guard<std::mutex> guard(impl->lock);
    return impl->finished || impl->sound_over;
}

bool Decoder::has_video() {
    std::lock_guard<std::mutex> guard(impl->lock);
    return impl->video;
}

bool Decoder::has_audio() {
    std::lock_guard<std::mutex> guard(impl->lock);
    return impl->audio;
}

VideoFrame* Decoder::take_video_frame() {
    std::lock_guard<std::mutex> guard(impl->lock);
    if (impl->frames.empty())
        return nullptr;
    VideoFrame* f = impl->frames.front();
    impl->frames.pop_front();
    impl->room.notify_all();
    return f;
}

AudioPacket* Decoder::take_audio_packet() {
    std::lock_guard<std::mutex> guard(impl->lock);
    if (impl->packets.empty())
        return nullptr;
    AudioPacket* p = impl->packets.front();
    impl->packets.pop_front();
    impl->packet_frames -= static_cast<std::uint64_t>(p->frames);
    impl->sound_taken = true;
    impl->room.notify_all();
    return p;
}

unsigned Decoder::buffered_frames() {
    std::lock_guard<std::mutex> guard(impl->lock);
    return static_cast<unsigned>(impl->frames.size());
}

void Decoder::free_frame(VideoFrame* frame) { delete frame; }
void Decoder::free_packet(AudioPacket* packet) { delete packet; }

void Decoder::stop() {
    {
        std::lock_guard<std::mutex> guard(impl->lock);
        impl->stopping = true;
    }
    impl->room.notify_all();
    if (impl->thread.joinable())
        impl->thread.join();
    if (impl->input->close)
        impl->input->close(impl->input);
    delete impl;
    delete this;
}

}  // namespace OrvTheora
