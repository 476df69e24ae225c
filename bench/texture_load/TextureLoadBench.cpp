// A 1024 x 1024 PNG, TGA and uncompressed DDS file, each loaded through the
// resource factory (real file system on a temporary folder, a headless
// renderer) into a Ready texture, against the same work without the engine:
// stb_image's decode of the same bytes followed by the same texture creation
// (upload and mip build); for the DDS, a plain read of the file and the
// upload of its levels. That is what a program without the engine would do
// at best with a well-known decoder, and the texture creation is the same
// code, so the figure is the engine's decoding and what the factory and the
// pool add. No conversion is registered, so the engine's TGA texture keeps
// no CPU copy (only a DDS write-back needs one). Each file is in the operating
// system's cache before it is loaded. One line per format: "<format> load /
// reference: <ratio>x", of the medians of the rounds after the first few.
#include "BenchQuick.h"
#include "TempFolder.h"

#include "core/Holders.h"
#include "core/ThreadPool.h"
#include "image/Dds.h"
#include "image/Image.h"
#include "resource/ResourceFactory.h"
#include "resource/Texture.h"
#include "resource/TextureLoader.h"
#include "resource/TextureLoader_DDS.h"
#include "resource/TextureLoader_TGA.h"

#include "OrvFS/FileSystemInterface.h"
#include "OrvRenderer/TextureConnector.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace OrvEngine;
using Clock = std::chrono::steady_clock;

constexpr int kSide = 1024;
// The first rounds also pay for each pool worker's first texture (its GL
// context) and are left out.
const int kRounds = OrvBench::rounds(21);
const int kWarmRounds = kRounds > 5 ? 4 : 0;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// A picture with structure, so PNG compresses it as it would real art.
std::vector<std::uint8_t> picture() {
    std::vector<std::uint8_t> pixels(kSide * kSide * 4);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            std::uint8_t* p = &pixels[(y * kSide + x) * 4];
            p[0] = static_cast<std::uint8_t>(x ^ y);
            p[1] = static_cast<std::uint8_t>((x * 3 + y) / 5);
            p[2] = static_cast<std::uint8_t>((x * y) >> 8);
            p[3] = 255;
        }
    return pixels;
}

std::string png_of(const std::vector<std::uint8_t>& pixels) {
    std::string out;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            static_cast<std::string*>(context)->append(static_cast<const char*>(data), size);
        },
        &out, kSide, kSide, 4, pixels.data(), kSide * 4);
    return out;
}

std::string tga_of(const std::vector<std::uint8_t>& pixels) {
    std::string out(18, '\0');
    out[2] = 2;
    out[12] = static_cast<char>(kSide & 0xFF);
    out[13] = static_cast<char>(kSide >> 8);
    out[14] = static_cast<char>(kSide & 0xFF);
    out[15] = static_cast<char>(kSide >> 8);
    out[16] = 32;
    out[17] = 0x20;
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        const char bgra[4] = {static_cast<char>(pixels[i + 2]), static_cast<char>(pixels[i + 1]),
                              static_cast<char>(pixels[i]), static_cast<char>(pixels[i + 3])};
        out.append(bgra, 4);
    }
    return out;
}

std::string dds_of(const std::vector<std::uint8_t>& pixels) {
    OrvImage::Image image;
    image.width = image.height = kSide;
    image.pixels = pixels;
    const std::vector<std::uint8_t> bytes = OrvImage::write_dds(OrvImage::mip_chain(image));
    return std::string(bytes.begin(), bytes.end());
}

struct Bench {
    std::string root;
    std::shared_ptr<OrvFS::FileSystemInterface> files;
    std::shared_ptr<Renderer> renderer;
    std::unique_ptr<ResourceFactory> factory;
    int serial = 0;

    // Through the factory: a fresh file name each time, so nothing is cached
    // but the bytes; freed again afterwards.
    double load(const std::string& extension, const std::string& bytes) {
        const std::string name = "bench" + std::to_string(serial++) + "." + extension;
        std::ofstream(root + "/" + name, std::ios::binary) << bytes;
        files->connector->mount(root.c_str(), "", true);  // just written: in the operating system's cache
        const auto start = Clock::now();
        Resource* resource = factory->get_resource(name);
        while (resource && !resource->is_ready()) {
            ThreadPool::instance()->update();
            std::this_thread::yield();
        }
        renderer->connector->begin_frame();  // the texture takes its new device objects
        const auto end = Clock::now();
        auto* texture = dynamic_cast<Texture*>(resource);
        if (!texture || !texture->texture || texture->texture->get_width() != kSide)
            std::printf("%s: the load failed\n", extension.c_str());
        factory->free_resource(resource);
        std::filesystem::remove(root + "/" + name);
        // Two steps of a running game, which let the file buffers go.
        files->connector->update_cache();
        files->connector->update_cache();
        return seconds(start, end);
    }

    // The same creation without the engine's loaders.
    double reference_decoded(const std::string& bytes) {
        OrvRenderer::TextureConnector* texture = renderer->connector->create_texture();
        const auto start = Clock::now();
        int w = 0, h = 0, channels = 0;
        stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                                static_cast<int>(bytes.size()), &w, &h, &channels, 4);
        texture->create(w, h, 0, pixels);
        stbi_image_free(pixels);
        renderer->connector->begin_frame();
        const auto end = Clock::now();
        texture->release();
        renderer->connector->destroy_texture(texture);
        return seconds(start, end);
    }

    // What any program must do for a DDS: read the file (from the same
    // operating-system cache the engine's read finds it in), parse the header
    // and upload the levels, which lie one after another in the file.
    double reference_dds(const std::string& bytes_of_file) {
        // A file just written, as each load through the factory reads.
        const std::string name = root + "/reference" + std::to_string(serial++) + ".dds";
        std::ofstream(name, std::ios::binary) << bytes_of_file;
        OrvRenderer::TextureConnector* texture = renderer->connector->create_texture();
        const auto start = Clock::now();
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
        if (FILE* in = std::fopen(name.c_str(), "rb")) {
            std::fseek(in, 0, SEEK_END);
            size = static_cast<std::size_t>(std::ftell(in));
            std::fseek(in, 0, SEEK_SET);
            bytes.reset(new char[size]);
            if (std::fread(bytes.get(), 1, size, in) != size)
                size = 0;
            std::fclose(in);
        }
        OrvImage::DdsTexture parsed;
        OrvImage::read_dds(bytes.get(), size, &parsed);
        OrvRenderer::TextureDescription description;
        description.pixels = parsed.levels.empty() ? nullptr : parsed.levels.front().data;
        description.format = parsed.format;  // the file's own channel order, as the engine uploads it
        description.width = description.height = kSide;
        description.mip_levels = static_cast<int>(parsed.levels.size());
        texture->create_from_description(&description);
        renderer->connector->begin_frame();
        const auto end = Clock::now();
        texture->release();
        renderer->connector->destroy_texture(texture);
        std::filesystem::remove(name);
        return seconds(start, end);
    }
};

}  // namespace

int main() {
    // Freed memory stays with the process for reuse: a large buffer in fresh
    // pages pays for their first touches (on a virtual machine a few
    // microseconds a page, the most of a load), which would measure the
    // allocator's choices rather than either side's work.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    OrvTestSupport::TempFolder folder("orv-texture-bench-");
    if (!folder.made())
        return 1;
    Bench b;
    b.root = folder.string();
    // The whole folder: the renderer's shaders include files of their own.
    std::filesystem::copy(std::string(ORV_SOURCE_DIR) + "/content/core/shaders", b.root + "/shaders");
    b.files = std::make_shared<OrvFS::FileSystemInterface>();
    b.files->connector->mount(b.root.c_str(), "", true);
    b.renderer = std::make_shared<Renderer>(b.files.get());
    OrvRenderer::WindowDescription headless;
    if (!b.renderer->connector->initialize(&headless)) {
        std::printf("texture_load: no device\n");
        return 1;
    }
    b.factory = std::make_unique<ResourceFactory>(b.files);
    b.factory->add_loader("png", false, std::make_shared<TextureLoader>(b.renderer));
    b.factory->add_loader("tga", true, std::make_shared<TextureLoader_TGA>(b.renderer));
    b.factory->add_loader("dds", false, std::make_shared<TextureLoader_DDS>(b.renderer));

    const std::vector<std::uint8_t> pixels = picture();
    const std::string png = png_of(pixels), tga = tga_of(pixels), dds = dds_of(pixels);

    struct Row {
        const char* format;
        const std::string& bytes;
        std::vector<double> loaded, reference;
    } rows[] = {{"png", png, {}, {}}, {"tga", tga, {}, {}}, {"dds", dds, {}, {}}};
    // What a load finds in memory depends on what ran just before it: the
    // reference goes first every other round, and the medians count, not a
    // round that happened to be lucky.
    for (int round = 0; round < kRounds; ++round)
        for (Row& row : rows) {
            const bool warm = round >= kWarmRounds;
            auto reference = [&] {
                const double t =
                    std::string(row.format) == "dds" ? b.reference_dds(row.bytes) : b.reference_decoded(row.bytes);
                if (warm)
                    row.reference.push_back(t);
            };
            if (round % 2)
                reference();
            const double t = b.load(row.format, row.bytes);
            if (warm)
                row.loaded.push_back(t);
            if (round % 2 == 0)
                reference();
        }
    for (const Row& row : rows)
        std::printf("%s: %.2f ms through the factory, %.2f ms reference (%zu bytes)\n", row.format,
                    median(row.loaded) * 1e3, median(row.reference) * 1e3, row.bytes.size());
    for (const Row& row : rows)
        std::printf("%s load / reference: %.2fx\n", row.format, median(row.loaded) / median(row.reference));

    b.factory.reset();
    b.renderer.reset();
    b.files.reset();
    folder.remove();
    return 0;
}
