#include "resource/ConvertedFiles.h"

#include "OrvFS/FileSystemInterface.h"
#include "OrvFS/PathCheck.h"
#include "OrvFS/PathHash.h"
#include "os/Os.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace OrvEngine {

namespace {

namespace fs = std::filesystem;

constexpr const char* kPackageSuffix = ".orvum.package";

// The package's own identity: its absolute path, links resolved, however
// the mount named it. Two packages of one file name in two folders differ.
std::string identity_of(const std::string& package_path) {
    std::error_code error;
    fs::path path = fs::absolute(package_path, error);
    if (error)
        return package_path;
    const fs::path resolved = fs::weakly_canonical(path, error);
    return (error ? path.lexically_normal() : resolved).string();
}

std::string hex_hash(const std::string& text) {
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    static const char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, h >>= 4)
        out[static_cast<std::size_t>(i)] = digits[h & 0xF];
    return out;
}

// "size write-time path" of the package file; "" when it cannot be read.
std::string stamp_of(const std::string& package_path) {
    std::error_code error;
    const auto size = fs::file_size(package_path, error);
    if (error)
        return {};
    const auto time = fs::last_write_time(package_path, error);
    if (error)
        return {};
    std::ostringstream text;
    text << size << " " << time.time_since_epoch().count() << " " << identity_of(package_path);
    return text.str();
}

// A package entry's name is its whole stored path: only its last part names the file.
std::string last_part(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The folder holds converted files of this very package: emptied and
// stamped anew otherwise. False when the folder cannot be made.
// Beside the folder, so that mounting the folder shows only converted files.
fs::path stamp_file_of(const std::string& folder) { return fs::path(folder).parent_path().string() + ".stamp"; }

bool make_current(const std::string& folder, const std::string& stamp) {
    std::error_code error;
    const fs::path stamp_file = stamp_file_of(folder);
    if (fs::is_directory(folder, error) && read_text(stamp_file) == stamp)
        return true;
    fs::remove_all(folder, error);
    fs::create_directories(folder, error);
    if (error)
        return false;
    std::ofstream(stamp_file, std::ios::binary) << stamp;
    return fs::is_regular_file(stamp_file, error);
}

}  // namespace

ConvertedFiles::ConvertedFiles(OrvFS::FileSystemInterface& file_system_)
    : ConvertedFiles(file_system_, OrvOs::roaming_directory()) {}

ConvertedFiles::ConvertedFiles(OrvFS::FileSystemInterface& file_system_, std::string roaming_)
    : file_system(file_system_), roaming(std::move(roaming_)) {}

std::string ConvertedFiles::folder_of(const std::string& package_path, const std::string& roaming) {
    if (roaming.empty())
        return {};
    std::string name = fs::path(package_path).filename().string();
    const std::size_t suffix = name.rfind(kPackageSuffix);
    if (suffix != std::string::npos && suffix + std::string(kPackageSuffix).size() == name.size())
        name.erase(suffix);
    if (!OrvFS::is_safe_name(name))
        return {};
    // Named for people, keyed by the package's path.
    return roaming + "/converted/" + name + "-" + hex_hash(identity_of(package_path)) + "/";
}

std::string ConvertedFiles::game_name(const std::string& source, const std::string& name) {
    const std::size_t slash = source.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : source.substr(0, slash + 1);
    return "/" + directory + last_part(name);
}

std::string ConvertedFiles::target_path(const std::string& source, const std::string& name_in) const {
    const std::string name = last_part(name_in);
    if (!OrvFS::is_safe_name(name) || !OrvFS::is_c_text(source))
        return {};
    OrvFS::FileSystemConnector& connector = *file_system.connector;
    if (const char* beside = connector.resolve_texture_name(source.c_str(), name.c_str()))
        return beside;
    const char* package = connector.get_file_package(OrvFS::path_hash(source));
    if (!package)
        return {};
    const std::string folder = folder_of(package, roaming);
    const std::size_t slash = source.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : source.substr(0, slash);
    if (folder.empty() || (!directory.empty() && !OrvFS::is_safe_package_path(directory)))
        return {};
    const std::string stamp = stamp_of(package);
    if (stamp.empty() || !make_current(folder, stamp))
        return {};
    std::error_code error;
    const fs::path target = fs::path(folder) / directory;
    fs::create_directories(target, error);
    if (error)
        return {};
    return (target / name).string();
}

bool ConvertedFiles::register_file(const std::string& source, const std::string& real_path) const {
    const std::size_t slash = source.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : source.substr(0, slash + 1);
    return file_system.connector->add_file(real_path.c_str(), directory.c_str());
}

bool ConvertedFiles::write_file(const std::string& source, const std::string& name, const std::string& bytes) const {
    const std::string target = target_path(source, name);
    if (target.empty() ||
        !file_system.connector->write_real_file(target.c_str(), bytes.data(), static_cast<std::uint32_t>(bytes.size())))
        return false;
    register_file(source, target);
    return true;
}

void ConvertedFiles::mount_before_package(OrvFS::FileSystemConnector& file_system, const std::string& package_path,
                                          const std::string& roaming) {
    const std::string folder = folder_of(package_path, roaming);
    std::error_code error;
    if (folder.empty() || !fs::is_directory(folder, error))
        return;
    const std::string stamp = stamp_of(package_path);
    if (stamp.empty() || read_text(stamp_file_of(folder)) != stamp) {
        // Made for another state of the package: nothing in it can be trusted.
        fs::remove_all(folder, error);
        return;
    }
    // At the root whatever the package's target: the folder holds its files
    // under their whole virtual paths.
    file_system.mount(folder.c_str(), "", false);
}

}  // namespace OrvEngine
