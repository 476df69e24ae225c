// libFuzzer target for the package reader: the input is mounted as a
// package from memory (at the root and under a target) and every entry it
// registers is opened whole and read as a stream. A sound reader never
// crashes, never reads outside the input and leaves no buffer behind.
#include "FileSystem.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

struct NoCallbacks : OrvFS::FileSystemCallbacks {
    void on_file_modified(OrvFS::FileInfo&) override {}
};

void collect(OrvFS::FileInfo* info, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(info->path); }

void exercise(OrvFS::FileSystem& fs, const std::uint8_t* data, std::size_t size, const char* target) {
    if (size > 0xFFFFFFFFu || !fs.mount_package_from_memory(data, static_cast<std::uint32_t>(size), "fuzz", target))
        return;
    std::vector<std::string> names;
    fs.list_mount_files("", &collect, &names);
    std::string prefix = target[0] ? std::string(target) + "/" : std::string();
    for (const auto& name : names) {
        std::string path = prefix + name;
        OrvFS::File whole;
        fs.open(whole, path.c_str(), false);
        OrvFS::File stream;
        fs.open(stream, path.c_str(), true);
        if (stream.hash != 0 && fs.read(stream))
            fs.close_file(stream.hash, stream.data);
    }
    fs.update_cache();
    fs.update_cache();
    if (fs.cache_entries() != 0)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static NoCallbacks callbacks;
    OrvFS::FileSystem fs(&callbacks);
    exercise(fs, data, size, "");
    exercise(fs, data, size, "t");
    return 0;
}
