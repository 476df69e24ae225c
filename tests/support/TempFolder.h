// A fresh folder under /tmp whose name starts with a prefix, removed with
// all it holds when the object goes (or at remove()). path() is empty when
// no folder could be made; a default-made or moved-from one holds none.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace OrvTestSupport {

class TempFolder {
public:
    TempFolder() = default;
    explicit TempFolder(const std::string& prefix) {
        std::string pattern = "/tmp/" + prefix + "XXXXXX";
        if (::mkdtemp(pattern.data()))
            folder = pattern;
    }
    ~TempFolder() { remove(); }
    TempFolder(TempFolder&& other) noexcept : folder(std::exchange(other.folder, {})) {}
    TempFolder& operator=(TempFolder&& other) noexcept {
        if (this != &other) {
            remove();
            folder = std::exchange(other.folder, {});
        }
        return *this;
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    bool made() const { return !folder.empty(); }
    const std::filesystem::path& path() const { return folder; }
    std::string string() const { return folder.string(); }

    // Removes the folder now; afterwards the object holds none.
    void remove() {
        if (folder.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        folder.clear();
    }

private:
    std::filesystem::path folder;
};

}  // namespace OrvTestSupport
