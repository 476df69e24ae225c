#include "resource/Video.h"

#include "core/Holders.h"
#include "core/ThreadPool.h"
#include "resource/ResourceFactory.h"
#include "resource/Texture.h"

#include "OrvAudio/AudioSystemConnector.h"
#include "OrvRenderer/TextureConnector.h"
#include "os/Os.h"
#include "os/Report.h"
#include "theora/TheoraDecoder.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace OrvEngine {

void VideoClock::start() { start_count = OrvOs::monotonic_ns(); }

float VideoClock::elapsed_seconds() const {
    return static_cast<float>(OrvOs::monotonic_ns() - start_count) / static_cast<float>(counts_per_second);
}

Video::Video(std::shared_ptr<AudioSystem> audio_) : audio(std::move(audio_)) {}

Video::~Video() {
    if (std::shared_ptr<Resource> alive = texture_alive.lock(); alive && factory)
        factory->free_resource(alive.get());
    if (stream && audio)
        audio->connector->release_sound(stream);
    for (OrvTheora::VideoFrame* frame : frame_queue)
        OrvTheora::Decoder::free_frame(frame);
    if (held_frame)
        OrvTheora::Decoder::free_frame(held_frame);
    {
        std::lock_guard guard(lock);
        while (audio_head) {
            VideoAudioNode* next = audio_head->next;
            OrvTheora::Decoder::free_packet(audio_head->packet);
            delete audio_head;
            audio_head = next;
        }
        audio_tail = nullptr;
    }
    if (decoder)
        decoder->stop();
    if (audio_system)
        audio_system->stop(sound_id);
}

void Video::upload(OrvTheora::VideoFrame* frame) {
    if (!texture_alive.lock() || texture->texture == nullptr || frame->pixels.empty())
        return;
    texture->texture->upload_pixels(frame->pixels.data());
}

// The frame becomes the one the texture shows, at once; the one it replaces
// is freed. The pictures the load took early stay queued behind it.
void Video::show(OrvTheora::VideoFrame* frame) {
    upload(frame);
    if (frame_queue.empty()) {
        frame_queue.assign(1, frame);
    } else {
        if (frame_queue.front() != frame)
            OrvTheora::Decoder::free_frame(frame_queue.front());
        frame_queue.front() = frame;
    }
    current_frame = frame;
}

// The pictures the load took early come first, in order, then the decoder's.
OrvTheora::VideoFrame* Video::next_frame() {
    if (frame_queue.size() > 1) {
        OrvTheora::VideoFrame* next = frame_queue[1];
        frame_queue.erase(frame_queue.begin() + 1);
        return next;
    }
    return decoder->take_video_frame();
}

void Video::update() {
    const float elapsed_ms = video_clock.elapsed_seconds() * 1000.0f;
    const std::uint32_t now = elapsed_ms > 0 ? static_cast<std::uint32_t>(elapsed_ms) : 0;
    if (texture != nullptr && decoder != nullptr) {
        if (held_frame == nullptr)
            held_frame = next_frame();
        // How late a frame is, negative before its time.
        auto lateness = [now](const OrvTheora::VideoFrame* f) {
            return static_cast<std::int64_t>(now) - static_cast<std::int64_t>(f->play_ms);
        };
        if (held_frame != nullptr && lateness(held_frame) >= 0) {
            if (lateness(held_frame) >= frame_ms) {
                // Late: the frames in between are dropped unseen.
                while (OrvTheora::VideoFrame* next = next_frame()) {
                    OrvTheora::Decoder::free_frame(held_frame);
                    held_frame = next;
                    if (lateness(held_frame) < frame_ms)
                        break;
                }
            }
            if (held_frame != current_frame)
                show(held_frame);
            held_frame = nullptr;
        } else {
            OrvOs::sleep_ms(1);
        }
        if (has_audio)
            update_audio();
    }
    // Everything delivered, and the last picture shown for its duration (a
    // video of one picture lasts that long too): the video goes once this
    // frame is drawn.
    const bool last_shown = current_frame == nullptr || now >= std::uint64_t{current_frame->play_ms} + frame_ms;
    if (decoder == nullptr ||
        (!decoder->is_decoding() && held_frame == nullptr && frame_queue.size() <= 1 && last_shown))
        post_free();
}

void Video::update_audio() {
    if (audio_system == nullptr)
        return;
    if (!audio_started) {
        audio_system->resume(sound_id);
        audio_started = 1;
    }
    const float seconds = audio_clock.elapsed_seconds();
    pull_audio(seconds > 0 ? static_cast<std::uint32_t>(seconds * 1000.0f) : 0);
    const float volume = std::min(1.0f, seconds * 10.0f) * fade;
    audio_system->set_volume(sound_id, volume);
    if (fading)
        fade *= fade_step;
}

// Freed through the factory from the main thread's work after this frame
// (a pool task's completion): the media renderer may still draw with it now.
void Video::post_free() {
    if (free_posted || factory == nullptr)
        return;
    free_posted = true;
    ThreadPool::instance()->add_task([] {},
                                     [weak = weak_from_this(), owner = factory](const TaskResult&) {
                                         if (std::shared_ptr<Resource> alive = weak.lock())
                                             owner->free_resource(alive.get());
                                     });
}

void Video::queue_audio(OrvTheora::AudioPacket* packet) {
    if (packet == nullptr)
        return;
    std::lock_guard guard(lock);
    append_audio(packet);
}

void Video::append_audio(OrvTheora::AudioPacket* packet) {
    auto* node = new VideoAudioNode{packet, 0, nullptr};
    if (!lead_set) {
        // Sound that starts later in the file than its pictures: silence
        // until then, so the two stay together.
        lead_frames = static_cast<std::uint64_t>(packet->play_ms) *
                      static_cast<std::uint64_t>(std::max(0, packet->frequency)) / 1000u;
        lead_set = true;
    }
    if (audio_tail)
        audio_tail->next = node;
    else
        audio_head = node;
    audio_tail = node;
}

bool Video::pull_audio(std::uint32_t until_ms) {
    if (decoder == nullptr)
        return false;
    bool ahead = false;
    {
        // Taken and queued in one hold: the stream callback takes from the
        // decoder too, and the packets keep their order.
        std::lock_guard guard(lock);
        while (OrvTheora::AudioPacket* packet = decoder->take_audio_packet()) {
            const std::uint32_t play_ms = packet->play_ms;
            append_audio(packet);
            if (play_ms >= until_ms + 500) {
                ahead = true;
                break;
            }
        }
    }
    OrvOs::yield_thread();
    return ahead;
}

int Video::feed_audio(void* user, void* buffer, std::uint32_t bytes) {
    auto* video = static_cast<Video*>(user);
    auto* out = static_cast<std::int16_t*>(buffer);
    std::uint32_t samples_left = bytes / 2;
    std::lock_guard guard(video->lock);
    for (;;) {
        // The decoder's sound comes straight from it when the pending sound
        // runs short: a main thread that stalls does not starve the stream.
        if (video->audio_head == nullptr && samples_left > 0 && video->decoder != nullptr) {
            OrvTheora::AudioPacket* packet = video->decoder->take_audio_packet();
            if (packet == nullptr)
                break;
            video->append_audio(packet);
        }
        if (samples_left == 0 || video->audio_head == nullptr)
            break;
        VideoAudioNode* node = video->audio_head;
        const OrvTheora::AudioPacket& packet = *node->packet;
        const int channels = std::max(1, packet.channels);
        if (video->lead_frames > 0) {
            std::uint32_t n = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(video->lead_frames * static_cast<std::uint64_t>(channels), samples_left));
            n -= n % static_cast<std::uint32_t>(channels);
            if (n == 0)
                break;
            std::memset(out, 0, n * sizeof(std::int16_t));
            out += n;
            samples_left -= n;
            video->lead_frames -= n / static_cast<std::uint32_t>(channels);
            continue;
        }
        if (node->consumed < packet.frames) {
            // Whole sample frames only, so left and right stay in place.
            std::uint32_t n = std::min<std::uint32_t>(
                static_cast<std::uint32_t>(packet.frames - node->consumed) * channels, samples_left);
            n -= n % static_cast<std::uint32_t>(channels);
            if (n == 0)
                break;
            const float* in = packet.samples.data() + static_cast<std::size_t>(node->consumed) * channels;
            for (std::uint32_t i = 0; i < n; ++i) {
                const float sample = in[i];
                if (sample < -1.0f)
                    out[i] = -32768;
                else if (sample > 1.0f)
                    out[i] = 32767;
                else
                    out[i] = static_cast<std::int16_t>(sample * 32767.0f);
            }
            out += n;
            samples_left -= n;
            node->consumed += static_cast<int>(n / static_cast<std::uint32_t>(channels));
        }
        if (node->consumed >= packet.frames) {
            const float elapsed = video->video_clock.elapsed_seconds() * 1000.0f;
            OrvOs::report("audio & video " + std::to_string(packet.play_ms) + " - " +
                          std::to_string(static_cast<long long>(elapsed)) + "\n");
            video->audio_head = node->next;
            if (video->audio_head == nullptr)
                video->audio_tail = nullptr;
            OrvTheora::Decoder::free_packet(node->packet);
            delete node;
        }
    }
    const std::uint32_t filled = bytes / 2 - samples_left;
    const std::uint32_t empty = bytes - filled * 2;
    if (empty > 0) {
        OrvOs::report("stream: adding empty bits " + std::to_string(empty) + "\n");
        std::memset(static_cast<std::uint8_t*>(buffer) + filled * 2, 0, empty);
    }
    return 0;
}

}  // namespace OrvEngine
