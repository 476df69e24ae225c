#pragma once

#include "resource/ResourceLoader.h"

#include <memory>

namespace OrvEngine {

class AudioSystem;

// Sound files ("wav", "ogg") into Sound resources: the file's bytes go to the
// audio library under the file's name, at once on the requesting thread. The
// library copies what it keeps, so the file is closed after the call.
class SoundLoader : public ResourceLoader {
public:
    explicit SoundLoader(std::shared_ptr<AudioSystem> audio);

    // Empty when the audio library refuses the bytes (or already has a sound
    // of that name); nothing is logged.
    std::shared_ptr<Resource> load(OrvFS::File& file, const ResourceOptions& options) override;
    std::shared_ptr<Resource> load_by_name(const ResourceOptions&) override { return {}; }

    std::shared_ptr<AudioSystem> audio;
};

}  // namespace OrvEngine
