// Package building: which bytes each selected file becomes and where they
// go. A package file is rebuilt so that unchanged files keep their offsets;
// the layout of the last build lives in the "-struct" sidecar beside it.
#pragma once

#include "Archive.h"
#include "Node.h"

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace OrvFS {

struct PackageRecord {
    NodePtr node;
    std::vector<char> stored;
    std::uint32_t size = 0;
    std::uint32_t checksum = 0;
    std::uint8_t modified = 0;
    std::uint8_t is_new = 0;
    std::uint32_t stored_size = 0;
    std::uint32_t stored_offset = 0;
    bool unreadable = false;  // left as an empty slot
};

struct LayoutEntry {
    std::string name;
    std::uint32_t hash = 0;
    std::uint32_t checksum = 0;
    std::uint32_t size = 0;
    std::uint8_t free = 1;
    std::uint32_t stored_size = 0;
    std::uint32_t stored_offset = 0;
};

class PackageLayout {
public:
    // path is the package file (file mode) or "" (stream mode).
    explicit PackageLayout(std::string path);

    // Both report problems on standard output and return false without
    // writing a package when the result would be unsound.
    bool build_file(const std::vector<NodePtr>& selection);
    bool build_stream(const std::vector<NodePtr>& selection, std::ostream& out);

    const std::vector<PackageRecord>& records() const { return records_; }

private:
    std::vector<NodePtr> storable(const std::vector<NodePtr>& selection) const;
    void read_previous();
    void collect_file_records(const std::vector<NodePtr>& selection);
    void collect_memory_records(const std::vector<NodePtr>& selection);
    bool produce_stored();
    void place_entry(PackageRecord& record, std::uint32_t n);
    std::vector<std::size_t> written_order() const;
    std::vector<Archive::WriteRecord> write_records(const std::vector<std::size_t>& order) const;
    void write_sidecar(const std::vector<std::size_t>& order) const;

    std::string path_;
    std::uint32_t data_start_ = 0;
    std::vector<PackageRecord> records_;
    std::map<std::uint32_t, LayoutEntry> previous_;
};

}  // namespace OrvFS
