// libFuzzer target over one of the engine's own image readers, chosen when
// it is built (ORV_FUZZ_FORMAT): "dds" (read_dds, which lays out the levels
// in the file's bytes) or "tga" (TgaImage, which decodes to RGBA8). Every
// byte a read answers is touched, so a level or a row laid out past what
// the reader had reaches the address sanitizer.
#include "image/Dds.h"
#include "resource/TgaImage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#ifndef ORV_FUZZ_FORMAT
#error "ORV_FUZZ_FORMAT names the reader"
#endif

namespace {

const std::string kFormat = ORV_FUZZ_FORMAT;

// Sums the bytes so that no read is optimised away.
unsigned touch(const std::uint8_t* data, std::size_t size) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; ++i)
        sum += data[i];
    return sum;
}

void read_as_dds(const std::uint8_t* data, std::size_t size) {
    OrvImage::DdsTexture dds;
    std::string error;
    if (!OrvImage::read_dds(data, size, &dds, &error)) {
        if (error.empty())
            std::abort();  // a refusal says why
        return;
    }
    if (dds.levels.size() != std::size_t(dds.mip_count) * dds.array_size || dds.width == 0 || dds.height == 0)
        std::abort();
    unsigned sum = 0;
    for (const OrvImage::DdsLevel& level : dds.levels) {
        if (!level.data || level.width == 0 || level.height == 0)
            std::abort();
        sum += touch(level.data, level.size);
    }
    volatile unsigned keep = sum;
    (void)keep;
}

void read_as_tga(const std::uint8_t* data, std::size_t size) {
    OrvEngine::TgaImage image;
    if (!image.decode(data, static_cast<std::uint32_t>(size))) {
        if (!image.refusal)
            std::abort();
        return;
    }
    if (!image.pixels || image.width == 0 || image.height == 0 || image.width > OrvEngine::TgaImage::kMaxSide ||
        image.height > OrvEngine::TgaImage::kMaxSide)
        std::abort();
    volatile unsigned keep = touch(image.pixels.get(), std::size_t(image.width) * image.height * 4);
    (void)keep;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (kFormat == "dds")
        read_as_dds(data, size);
    else
        read_as_tga(data, size);
    return 0;
}
