/*
 * Turns a sound file already in memory into a Sound in one synchronous step; the name the file
 * system knows the file by becomes the sound's name.
 */
#include "resource/SoundLoader.h"

#include "core/Holders.h"
#include "resource/Sound.h"

namespace OrvEngine {

SoundLoader::SoundLoader(std::shared_ptr<AudioSystem> audio_) : audio(std::move(audio_)) {}

std::shared_ptr<Resource> SoundLoader::load(OrvFS::File& file, const ResourceOptions&) {
    if (!audio || !file.data || !file.owner)
        return {};
    auto sound = std::make_shared<Sound>();
    const char* name = file.owner->get_file_name(file.hash);
    OrvAudio::SoundBuffer block{file.data, file.size};
    std::uint32_t settings = 0;
    const bool ok = name && audio->connector->load_sound_memory(block, name, &settings, &sound->source);
    // Closed before the result is tested, so a refused sound gives its bytes back too.
    file.owner->close_file(file.hash, file.data);
    if (!ok)
        return {};
    return sound;
}

}  // namespace OrvEngine
