#pragma once

#include "resource/ResourceLoader.h"

#include <memory>
#include <mutex>
#include <string>

namespace OrvFont {
class BuilderInterface;
}

namespace OrvEngine {

class Font;

// TrueType and OpenType files ("ttf", "otf") into Font resources: the font
// builder rasterises the glyphs into an atlas, which becomes a texture
// resource of its own ("font-family#<handle>@Texture", made from the atlas
// pixels by the "Texture" loader); the font keeps the builder's handle for
// the text drawer's glyph sets. Registered asynchronous: the build runs on a
// pool worker and the font is finished on the main thread. The builder is
// not thread-safe, so every call into it is made under the loader's mutex,
// and only during those calls: the atlas texture is requested with the mutex
// released, so the factory's lock and this one are never taken in both orders.
class FontLoader : public ResourceLoader {
public:
    FontLoader();
    ~FontLoader() override;

    // Built on the calling thread; empty (and one line naming the file) when
    // the bytes are no font or no atlas texture could be made.
    std::shared_ptr<Resource> load(OrvFS::File& file, const ResourceOptions& options) override;
    std::shared_ptr<Resource> load_by_name(const ResourceOptions&) override { return {}; }
    // The font at once, still Loading; one pool task builds it. A build that
    // fails marks it Rejected (it then stays Loading) and prints one line.
    std::shared_ptr<Resource> load_async(OrvFS::File& file, const ResourceOptions& options) override;

    // The language of fonts built from now on.
    void set_language(const std::string& language);
    std::string get_language() const;

private:
    std::string language;  // under *mutex
    std::shared_ptr<OrvFont::BuilderInterface> builder;
    std::shared_ptr<std::mutex> mutex;  // shared with the fonts' release of their handles
};

}  // namespace OrvEngine
