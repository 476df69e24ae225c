// A video resource: an Ogg Theora file played into a texture, its Vorbis
// sound played through the audio library's user stream.
//
// The video loader starts one decoder (one decoding thread) per video, waits
// for the first picture, which the texture shows at once, and for the first
// half second of sound (or all the decoder can give), queued before the
// sound's channel exists: the audio library fills the channel's first buffers
// from it at once, even while paused, and what is missing then would play as
// silence. Sound that starts later in the file than the pictures is preceded
// by silence up to its first packet's time. A file whose first sound lies
// past the decoder's buffer of pictures has up to a few seconds of pictures
// taken early into the video's frame queue, so the decoder reads on; they are
// shown at their times like the decoder's. From then on the video advances on
// its own clock each time the media renderer draws with it (update): the
// picture that is due is uploaded, late pictures are skipped, and the pending
// sound is topped up to about half a second ahead of the sound clock. The
// stream callback takes the decoder's sound itself when the pending sound
// runs short, and the decoder reads on for the sound while its pictures wait,
// so a main thread that stalls does not silence the video. Once
// the decoder has delivered everything, the video frees itself through the
// factory, after the frame that drew it.
//
// Threads: the decoder's thread reads the file and fills the decoder's queues
// under the decoder's lock. The main thread runs load_into, update,
// pull_audio, queue_audio and the destructor; it alone touches the frames and
// the texture. The audio library's thread runs feed_audio. The pending sound
// list is shared by queue_audio, pull_audio and feed_audio under the video's
// lock, which each holds while it takes packets from the decoder; the
// destructor releases the stream (after which feed_audio is not called) before
// it frees the pending packets.
#pragma once

#include "resource/Resource.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace OrvAudio {
class AudioSystemConnector;
class SoundSourceConnector;
}  // namespace OrvAudio
namespace OrvTheora {
class Decoder;
struct AudioPacket;
struct VideoFrame;
}  // namespace OrvTheora

namespace OrvEngine {

class AudioSystem;
class Texture;

// One pending sound packet.
struct VideoAudioNode {
    OrvTheora::AudioPacket* packet = nullptr;
    int consumed = 0;  // sample frames already handed to the audio library
    VideoAudioNode* next = nullptr;
};

// Seconds on the engine's monotonic clock since start(); read from any thread.
struct VideoClock {
    std::atomic<std::int64_t> start_count{0};  // the sound thread reads it too
    std::int64_t counts_per_second = 1000000000;

    void start();
    float elapsed_seconds() const;
};

class Video : public Resource {
public:
    static constexpr float fade_step = 0.94f;

    explicit Video(std::shared_ptr<AudioSystem> audio);
    ~Video() override;

    // Advances the picture and the sound to the video's clocks; main thread.
    // At most one upload into the texture.
    void update();
    // Appends a packet to the pending sound (taking it over).
    void queue_audio(OrvTheora::AudioPacket* packet);
    // Takes decoded packets until one plays at until_ms + 500 or later; true
    // when it took that one (the half second ahead is queued).
    bool pull_audio(std::uint32_t until_ms);
    // The stream callback: fills bytes of signed 16-bit samples from the
    // pending sound, silence where it runs out. user is the video.
    static int feed_audio(void* user, void* buffer, std::uint32_t bytes);
    // The texture that shows the video; null once it is gone.
    Texture* current_texture() const { return texture_alive.expired() ? nullptr : texture; }
    // set_video_fade_out: the sound fades from the next update on.
    void fade_out() { fading = true; }

    bool has_audio = false;
    std::uint32_t audio_started = 0;
    VideoAudioNode* audio_head = nullptr;
    VideoAudioNode* audio_tail = nullptr;
    // Silence the stream plays before the first packet, in sample frames:
    // that packet's time in the file (0 when the sound starts with the
    // pictures). Under the lock, like the pending sound.
    std::uint64_t lead_frames = 0;
    bool lead_set = false;
    std::uint32_t sound_id = 0;
    OrvAudio::AudioSystemConnector* audio_system = nullptr;
    OrvAudio::SoundSourceConnector* stream = nullptr;
    OrvTheora::Decoder* decoder = nullptr;
    OrvTheora::VideoFrame* current_frame = nullptr;  // the frame the texture shows
    OrvTheora::VideoFrame* held_frame = nullptr;     // taken from the decoder, not yet due
    Texture* texture = nullptr;                      // registered in the factory
    std::weak_ptr<Resource> texture_alive;           // a script may free the texture first
    VideoClock audio_clock;
    VideoClock video_clock;
    std::uint32_t frame_ms = 0;
    std::mutex lock;
    // current_frame first, then the pictures the load took from the decoder
    // early (so it read on to the first sound), in order.
    std::vector<OrvTheora::VideoFrame*> frame_queue;
    std::shared_ptr<AudioSystem> audio;
    bool fading = false;
    float fade = 1.0f;
    bool free_posted = false;  // the free after the last frame is on its way

private:
    void upload(OrvTheora::VideoFrame* frame);
    void show(OrvTheora::VideoFrame* frame);
    OrvTheora::VideoFrame* next_frame();
    void update_audio();
    void post_free();
    // queue_audio with the lock held.
    void append_audio(OrvTheora::AudioPacket* packet);
};

}  // namespace OrvEngine
