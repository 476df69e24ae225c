#include "resource/VideoLoader.h"

#include "core/Holders.h"
#include "resource/ResourceFactory.h"
#include "resource/Texture.h"
#include "resource/Video.h"

#include "OrvAudio/AudioSystemConnector.h"
#include "OrvFS/FileSystemConnector.h"
#include "os/Os.h"
#include "os/Report.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace OrvEngine {

namespace {

constexpr unsigned kBufferedFrames = 30;
constexpr int kMaxWaits = 2000;  // 1 ms each
constexpr double kDefaultFps = 30.0;
// Pictures past the first that the load may take from a full decoder while it
// waits for the first sound (the decoder reads nothing while full).
constexpr std::uint32_t kEarlyPicturesMs = 4000;

void pcm_read(void* user, void* data, std::uint32_t length) { Video::feed_audio(user, data, length); }

}  // namespace

VideoFileIo::VideoFileIo(OrvFS::File& file_) : file(std::move(file_)) {
    record.read = &VideoFileIo::read;
    record.close = &VideoFileIo::close;
    record.user = this;
}

long VideoFileIo::read(OrvTheora::InputRecord* record, void* buffer, long length) {
    auto* io = static_cast<VideoFileIo*>(record->user);
    if (length <= 0 || io->file.data == nullptr || io->position >= io->file.size)
        return 0;
    const std::uint32_t count = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::min<long>(length, 0x7FFFFFFF)),
                                                        io->file.size - io->position);
    std::memcpy(buffer, io->file.data + io->position, count);
    io->position += count;
    return static_cast<long>(count);
}

void VideoFileIo::close(OrvTheora::InputRecord* record) {
    auto* io = static_cast<VideoFileIo*>(record->user);
    if (io->file.owner != nullptr && io->file.hash != 0)
        io->file.owner->close_file(io->file.hash, io->file.data);
    delete io;
}

VideoLoader::VideoLoader(std::shared_ptr<AudioSystem> audio_) : audio(std::move(audio_)) {}

VideoLoader::~VideoLoader() = default;

std::shared_ptr<Resource> VideoLoader::create_resource() { return std::make_shared<Video>(audio); }

bool VideoLoader::load_into(Resource* resource, OrvFS::File& file, const ResourceOptions&) {
    auto* video = dynamic_cast<Video*>(resource);
    if (video == nullptr || file.owner == nullptr)
        return false;
    // A stream open has not read the bytes yet.
    if (file.data == nullptr && !file.owner->read(file))
        return false;
    // The bytes stay in the cache until the decoder closes its input.
    file.owner->keep_memory(file.data);
    auto* io = new VideoFileIo(file);

    OrvOs::report("init and decoding\n");
    OrvTheora::Decoder* decoder = OrvTheora::Decoder::start(&io->record, kBufferedFrames);
    if (decoder == nullptr) {
        OrvOs::report("video could not load\n");
        VideoFileIo::close(&io->record);
        return false;
    }
    // From here the destructor stops the decoder (closing the input) on any failure.
    video->decoder = decoder;
    while (!decoder->is_initialised() && decoder->is_decoding()) {
        OrvOs::report(".");
        OrvOs::sleep_ms(1);
    }
    OrvOs::report("\n");
    video->has_audio = decoder->has_audio();
    if (!decoder->has_video()) {
        OrvOs::report("video could not load\n");
        return false;
    }

    // The first picture; the wait ends when the decoder stops without one.
    OrvOs::report("buffer video\n");
    OrvTheora::VideoFrame* first = nullptr;
    for (int waits = 0; (first = decoder->take_video_frame()) == nullptr; ++waits) {
        OrvOs::report(".");
        if (waits >= kMaxWaits || !decoder->is_decoding()) {
            first = decoder->take_video_frame();
            break;
        }
        OrvOs::sleep_ms(1);
    }
    OrvOs::report("\n");
    if (first == nullptr) {
        OrvOs::report("video could not load\n");
        return false;
    }
    video->current_frame = first;
    video->frame_queue.assign(1, first);

    OrvOs::report("buffer audio\n");
    OrvTheora::AudioPacket* packet = nullptr;
    if (video->has_audio) {
        for (int attempts = 1;; ++attempts) {
            packet = decoder->take_audio_packet();
            if (packet != nullptr)
                break;
            if (decoder->buffered_frames() >= kBufferedFrames) {
                // The first sound lies past the decoder's pictures: they move
                // to the video's queue, in order, so the decoder reads on.
                bool moved = false;
                while (video->frame_queue.back()->play_ms - first->play_ms < kEarlyPicturesMs) {
                    OrvTheora::VideoFrame* early = decoder->take_video_frame();
                    if (early == nullptr)
                        break;
                    video->frame_queue.push_back(early);
                    moved = true;
                }
                if (!moved)
                    break;
            }
            OrvOs::sleep_ms(1);
            OrvOs::report(".");
            if (attempts > kMaxWaits) {
                OrvOs::report("audio failed\n");
                video->has_audio = false;
                break;
            }
            if (!decoder->is_decoding()) {
                packet = decoder->take_audio_packet();
                break;
            }
        }
    }
    OrvOs::report("\n");
    if (packet == nullptr)
        video->has_audio = false;

    const double fps = first->fps;
    video->frame_ms = static_cast<std::uint32_t>(1000.0 / (std::isfinite(fps) && fps > 0 ? fps : kDefaultFps));

    ResourceOptions options;
    options.width = first->width;
    options.height = first->height;
    auto* texture = factory != nullptr ? dynamic_cast<Texture*>(factory->create_resource("Texture", options)) : nullptr;
    if (texture == nullptr) {
        OrvOs::report("video could not load\n");
        OrvTheora::Decoder::free_packet(packet);
        return false;
    }
    video->texture = texture;
    video->texture_alive = texture->weak_from_this();
    // The first picture shows from the load on.
    if (texture->texture != nullptr && !first->pixels.empty())
        texture->texture->upload_pixels(first->pixels.data());

    if (video->has_audio) {
        OrvAudio::StreamDescription description;
        description.channels = static_cast<std::uint32_t>(packet->channels);
        description.rate = static_cast<std::uint32_t>(packet->frequency);
        // The sound's first half second is queued before its channel exists:
        // the audio library fills the channel's first buffers at once, even
        // while paused, and plays silence for what is missing then.
        video->queue_audio(packet);
        packet = nullptr;
        for (int waits = 0;; ++waits) {
            const bool finished = decoder->is_finished();  // before the pull, so it takes the last packets
            if (video->pull_audio(0) || finished || waits >= kMaxWaits || decoder->buffered_frames() >= kBufferedFrames)
                break;
            OrvOs::sleep_ms(1);
        }
        description.user = video;
        description.read = &pcm_read;
        OrvAudio::SoundSourceConnector* stream = nullptr;
        if (!audio || !audio->connector->create_stream(&description, &stream) || stream == nullptr) {
            OrvOs::message_box("Failed to load sound", "the audio library refused the video's stream");
            video->has_audio = false;
        } else {
            video->stream = stream;
            video->audio_system = stream->get_audio_system();
            video->sound_id = stream->play();
            video->audio_system->set_volume(video->sound_id, 0.0f);
        }
    }

    video->audio_clock.start();
    video->video_clock.start();
    OrvTheora::Decoder::free_packet(packet);
    return true;
}

}  // namespace OrvEngine
