#pragma once

#include "resource/ResourceLoader.h"

#include <cstdint>
#include <memory>

#include "theora/TheoraDecoder.h"

namespace OrvEngine {

class AudioSystem;

// The decoder's input: the file's bytes, kept in the file system's cache
// until the decoder closes the input, with a read position of its own.
// close gives the bytes back and deletes the record.
struct VideoFileIo {
    OrvTheora::InputRecord record;
    OrvFS::File file;
    std::uint32_t position = 0;

    // Takes over file (which gives up its ownership of the bytes).
    explicit VideoFileIo(OrvFS::File& file);
    // The smaller of length and the bytes left, copied; 0 at the end.
    static long read(OrvTheora::InputRecord* record, void* buffer, long length);
    static void close(OrvTheora::InputRecord* record);
};

// Ogg Theora files ("ogv") into Video resources, inside the request on the
// requesting thread: the decoder is started, the first picture is uploaded
// into a texture of the video's size, the first sound is buffered and its
// stream made, paused and muted. A file that yields no picture fails with
// "video could not load" and nothing registered.
class VideoLoader : public ResourceLoader {
public:
    explicit VideoLoader(std::shared_ptr<AudioSystem> audio);
    ~VideoLoader() override;

    bool creates_resource_first() const override { return true; }
    bool opens_as_stream() const override { return true; }
    std::shared_ptr<Resource> create_resource() override;
    std::shared_ptr<Resource> load(OrvFS::File&, const ResourceOptions&) override { return {}; }
    std::shared_ptr<Resource> load_by_name(const ResourceOptions&) override { return {}; }
    bool load_into(Resource* resource, OrvFS::File& file, const ResourceOptions& options) override;

    std::shared_ptr<AudioSystem> audio;
};

}  // namespace OrvEngine
