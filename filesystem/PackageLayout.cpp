/*
 * Turns a selection of nodes into package records, decides where their stored bytes lie, and
 * passes the result to Archive for writing. For a package on disk, a text sidecar remembers the
 * previous layout, so files that still fit keep their offsets from build to build. The work runs
 * in passes over records_: collect sizes and flags, produce the stored bytes while placing each
 * entry, then sort by offset and write. Placement reads and updates previous_, the map of known
 * regions; a stream build starts with it empty.
 */
#include "PackageLayout.h"

#include "MountDirectory.h"
#include "OrvOs/Report.h"
#include "RealFiles.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <string>

namespace OrvFS {

namespace {

std::uint32_t crc_of(const std::vector<char>& bytes) {
    uLong crc = ::crc32(0L, Z_NULL, 0);
    if (!bytes.empty())
        crc = ::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
    return static_cast<std::uint32_t>(crc);
}

std::string sidecar_path(const std::string& package) { return package + "-struct"; }

// Keeps the record in the package but without bytes. Its zero offset sorts it ahead of the placed
// entries, and the next build's read_previous drops it for lying before data_start_, so the file
// then counts as new.
void make_empty_slot(PackageRecord& record) {
    record.unreadable = true;
    record.stored.clear();
    record.size = 0;
    record.stored_size = 0;
    record.stored_offset = 0;
}

}  // namespace

PackageLayout::PackageLayout(std::string path) : path_(std::move(path)) {}

std::vector<NodePtr> PackageLayout::storable(const std::vector<NodePtr>& selection) const {
    std::vector<NodePtr> kept;
    for (const auto& node : selection) {
        // A path of exactly kNameSize bytes is already too long; the longest one kept is a byte
        // shorter.
        if (node->path.size() >= PackageFormat::kNameSize) {
            OrvOs::report("name too long for a package entry, left out: " + node->path + "\n");
            continue;
        }
        kept.push_back(node);
    }
    return kept;
}

bool PackageLayout::build_file(const std::vector<NodePtr>& selection_in) {
    std::vector<NodePtr> selection = storable(selection_in);
    // Counted after storable, so files with overlong names use up no slots.
    if (selection.size() > PackageFormat::kFileSlots) {
        OrvOs::report("too many files for one package (" + std::to_string(selection.size()) + ", at most " +
                      std::to_string(PackageFormat::kFileSlots) + "), not written: " + path_ + "\n");
        return false;
    }
    // Sized for all kFileSlots whatever the selection holds, so the data start stays put between
    // builds and old offsets remain usable. It must be set before read_previous, which rejects
    // entries below it.
    data_start_ = PackageFormat::data_start(PackageFormat::kFileSlots);
    read_previous();
    collect_file_records(selection);
    if (!produce_stored())
        return false;
    auto order = written_order();
    if (!Archive::write_package_file(write_records(order), path_, PackageFormat::kFileSlots))
        return false;
    // Written last, so a build that fails earlier leaves the previous sidecar as it was.
    write_sidecar(order);
    return true;
}

bool PackageLayout::build_stream(const std::vector<NodePtr>& selection_in, std::ostream& out) {
    std::vector<NodePtr> selection = storable(selection_in);
    auto slots = static_cast<std::uint32_t>(selection.size());
    data_start_ = PackageFormat::data_start(slots);
    // With no old regions the entries follow one another: with data_start_ at 400, stored sizes of
    // 30 and 50 land at 400 and 430.
    previous_.clear();
    collect_memory_records(selection);
    if (!produce_stored())
        return false;
    return Archive::write_package(write_records(written_order()), out, slots);
}

void PackageLayout::read_previous() {
    previous_.clear();
    std::ifstream in(sidecar_path(path_));
    if (!in.is_open())
        return;
    auto field = [&in](std::uint32_t& value) {
        // Jumps past the next space, at most 128 characters on, and parses the number there. The
        // label itself is not compared, so the order of the fields is what counts.
        in.ignore(128, ' ');
        in >> value;
        return static_cast<bool>(in);
    };
    std::vector<LayoutEntry> read;
    while (true) {
        LayoutEntry entry;
        if (!field(entry.hash) || !field(entry.checksum) || !field(entry.size) || !field(entry.stored_size) ||
            !field(entry.stored_offset))
            break;
        // Finishes the stored_offset line, then skips the end line and the blank line that
        // write_sidecar adds.
        for (int i = 0; i < 3; ++i)
            in.ignore(128, '\n');
        read.push_back(entry);
    }
    // A stale or foreign sidecar must not make two entries share bytes: an
    // entry inside the directory or over the one before it is forgotten,
    // and its file is placed anew.
    std::stable_sort(read.begin(), read.end(),
                     [](const LayoutEntry& a, const LayoutEntry& b) { return a.stored_offset < b.stored_offset; });
    std::uint64_t end = data_start_;
    for (const auto& entry : read) {
        // Added in 64 bits: offset 4294967000 plus 500 bytes gives 4294967500 and is rejected,
        // where a 32-bit sum would wrap to 204 and pass. A rejected entry does not move end.
        std::uint64_t entry_end = std::uint64_t(entry.stored_offset) + entry.stored_size;
        if (entry.stored_offset < end || entry_end > std::numeric_limits<std::uint32_t>::max() ||
            previous_.count(entry.hash))
            continue;
        previous_[entry.hash] = entry;
        end = entry_end;
    }
}

// Runs over the whole selection before anything is placed, because it claims the old regions.
// Placing during this pass could give a new file the region of an unchanged file that comes later.
void PackageLayout::collect_file_records(const std::vector<NodePtr>& selection) {
    records_.clear();
    for (const auto& node : selection) {
        PackageRecord record;
        record.node = node;
        // No checksum is taken for a package entry, so it cannot be recognised as unchanged and is
        // placed anew in each build.
        if (node->in_package) {
            record.size = node->entry_size;
            record.modified = 1;
            record.is_new = 1;
            records_.push_back(std::move(record));
            continue;
        }
        std::vector<char> bytes;
        if (!read_whole_file(node->real_path, bytes)) {
            // Logged and left as an empty slot; the build goes on.
            OrvOs::report("file could not be opened " + node->real_path + "\n");
            make_empty_slot(record);
            records_.push_back(std::move(record));
            continue;
        }
        record.size = static_cast<std::uint32_t>(bytes.size());
        record.checksum = crc_of(bytes);
        auto previous = previous_.find(node->hash);
        if (previous != previous_.end()) {
            record.stored_offset = previous->second.stored_offset;
            record.stored_size = previous->second.stored_size;
            // Claims the region, so place_entry counts it as occupied.
            previous->second.free = 0;
            record.modified = record.checksum != previous->second.checksum ? 1 : 0;
            record.is_new = 0;
        } else {
            record.stored_offset = data_start_;
            record.stored_size = 0;
            record.modified = 1;
            record.is_new = 1;
        }
        records_.push_back(std::move(record));
    }
}

// Marks every record as new. A file that cannot be read is only reported here; produce_stored
// tries it again and makes the empty slot.
void PackageLayout::collect_memory_records(const std::vector<NodePtr>& selection) {
    records_.clear();
    for (const auto& node : selection) {
        PackageRecord record;
        record.node = node;
        if (node->in_package) {
            record.size = node->entry_size;
        } else {
            std::vector<char> bytes;
            if (read_whole_file(node->real_path, bytes))
                record.size = static_cast<std::uint32_t>(bytes.size());
            else
                OrvOs::report("file could not be opened " + node->real_path + "\n");
        }
        record.modified = 1;
        record.is_new = 1;
        records_.push_back(std::move(record));
    }
}

// Fetches and places in one step, since place_entry needs the final stored length. Unreadable
// input costs one empty slot, while a compression failure gives up the whole package.
bool PackageLayout::produce_stored() {
    for (auto& record : records_) {
        if (record.unreadable)
            continue;
        const Node& node = *record.node;
        if (node.in_package) {
            auto* package = dynamic_cast<MountPackageDirectory*>(node.mount.get());
            // Copied in stored form, without compressing again, so the full size has to come from
            // the node.
            if (!package || !package->read_stored(node.hash, record.stored)) {
                OrvOs::report("file could not be opened " + node.path + "\n");
                make_empty_slot(record);
                continue;
            }
            record.size = node.entry_size;
            place_entry(record, static_cast<std::uint32_t>(record.stored.size()));
            continue;
        }
        std::vector<char> bytes;
        if (!read_whole_file(node.real_path, bytes)) {
            make_empty_slot(record);
            continue;
        }
        OrvOs::report(" * compressing: " + node.path);
        std::vector<char> compressed;
        // Unchanged files are compressed too: the writer is given the bytes of each record, and
        // place_entry compares their length with the recorded one.
        if (!Archive::compress_entry(bytes.data(), bytes.size(), compressed)) {
            OrvOs::report("ERROR compressing: " + node.path + "\n");
            OrvOs::report("package not written: " + (path_.empty() ? std::string("(stream)") : path_) + "\n");
            return false;
        }
        OrvOs::report(" DONE\n");
        record.size = static_cast<std::uint32_t>(bytes.size());
        record.stored = std::move(compressed);
        place_entry(record, static_cast<std::uint32_t>(record.stored.size()));
    }
    return true;
}

// Settles offset and stored size for n bytes. An entry of equal or smaller length stays where it
// is; a new or grown one goes into a gap between claimed regions, or after the last. Each change
// is copied to previous_, so the next record sees it.
void PackageLayout::place_entry(PackageRecord& record, std::uint32_t n) {
    const std::string& path = record.node->path;
    std::uint32_t hash = record.node->hash;
    auto old_it = previous_.find(hash);
    LayoutEntry* old = old_it == previous_.end() ? nullptr : &old_it->second;

    if (!record.modified) {
        // Equal contents can still compress to another length, for instance under a different zlib
        // release.
        if (record.stored_size != n) {
            OrvOs::report("compressed size differed " + path + "\n");
            record.modified = 1;
        }
        if (!record.modified)
            return;
    }
    OrvOs::report("file has been modified " + path + "\n");
    OrvOs::report("  new compressed size " + std::to_string(n) + "\n");
    if (n == record.stored_size)
        return;
    // Shrinks in place: when 200 bytes become 150, the offset stays and the last 50 become a gap
    // that later records can fill.
    if (n < record.stored_size && !record.is_new) {
        record.stored_size = n;
        if (old)
            old->stored_size = n;
        return;
    }

    // Regions still marked free are left out and so count as room. The record's own claimed region
    // is included and counts as taken during the search.
    std::vector<const LayoutEntry*> used;
    for (const auto& [key, entry] : previous_)
        if (!entry.free)
            used.push_back(&entry);
    std::stable_sort(used.begin(), used.end(),
                     [](const LayoutEntry* a, const LayoutEntry* b) { return a->stored_offset < b->stored_offset; });
    std::uint32_t candidate = data_start_;
    if (!used.empty()) {
        bool found = false;
        std::uint64_t best = 0;
        // candidate already equals data_start_, so only the gap's size is noted.
        if (used.front()->stored_offset > data_start_) {
            std::uint64_t gap = used.front()->stored_offset - data_start_;
            if (gap > n) {
                best = gap;
                found = true;
            }
        }
        for (std::size_t i = 0; i + 1 < used.size(); ++i) {
            const LayoutEntry* current = used[i];
            const LayoutEntry* next = used[i + 1];
            std::uint64_t end = std::uint64_t(current->stored_offset) + current->stored_size;
            std::uint64_t gap = next->stored_offset > end ? next->stored_offset - end : 0;
            // The gap just before the file's own old region ends the search at once, even if an
            // earlier one was tighter. It must hold n by itself.
            if (next == old && gap >= n) {
                candidate = static_cast<std::uint32_t>(end);
                found = true;
                break;
            }
            // Best fit, the later gap winning a tie. With regions 1000-1100, 1150-1200 and
            // 1300-1400, 40 bytes go to 1100, 60 go to 1200, and 120 fit nowhere and are appended
            // at 1400.
            if (gap >= n && (!found || gap <= best)) {
                candidate = static_cast<std::uint32_t>(end);
                best = gap;
                found = true;
            }
        }
        if (!found) {
            // Claimed regions do not overlap, so the one with the highest offset also ends last.
            const LayoutEntry* last = used.back();
            candidate = last->stored_offset + last->stored_size;
            OrvOs::report("  end slot found, file will be appended " + path + "\n");
            OrvOs::report("  new compressed size " + std::to_string(n) + "\n");
            OrvOs::report("  is modified " + std::to_string(int(record.modified)) + "\n");
        }
    }
    record.stored_offset = candidate;
    record.stored_size = n;
    // Moving the old entry turns its former region into a gap for the records that follow.
    if (!record.is_new && old) {
        old->stored_offset = candidate;
        old->stored_size = n;
    } else {
        LayoutEntry entry;
        entry.name = path;
        entry.hash = hash;
        entry.checksum = record.checksum;
        entry.size = record.size;
        entry.free = 0;
        entry.stored_size = n;
        entry.stored_offset = candidate;
        // Replaces an unclaimed entry of the same file (a package entry is
        // always placed as new), so later records see this placement.
        previous_[hash] = entry;
    }
}

std::vector<std::size_t> PackageLayout::written_order() const {
    std::vector<std::size_t> order(records_.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Ascending offsets are what write_sidecar needs to subtract neighbours. Full ties, such as
    // several empty slots, keep their collection order.
    std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
        const auto& ra = records_[a];
        const auto& rb = records_[b];
        if (ra.stored_offset != rb.stored_offset)
            return ra.stored_offset < rb.stored_offset;
        return ra.stored_size < rb.stored_size;
    });
    return order;
}

std::vector<Archive::WriteRecord> PackageLayout::write_records(const std::vector<std::size_t>& order) const {
    std::vector<Archive::WriteRecord> out;
    out.reserve(order.size());
    for (std::size_t i : order) {
        const auto& record = records_[i];
        Archive::WriteRecord w;
        w.name = record.node->path;
        w.stored_offset = record.stored_offset;
        w.size = record.size;
        w.stored_size = record.stored_size;
        // Points into records_, which must stay unchanged until the writer is done.
        w.stored = &record.stored;
        out.push_back(std::move(w));
    }
    return out;
}

void PackageLayout::write_sidecar(const std::vector<std::size_t>& order) const {
    std::ofstream out(sidecar_path(path_), std::ios::out | std::ios::trunc);
    // Only reported: the package is already written, and build_file still returns true.
    if (!out.is_open()) {
        OrvOs::report("layout could not be written " + sidecar_path(path_) + "\n");
        return;
    }
    for (std::size_t k = 0; k < order.size(); ++k) {
        const auto& record = records_[order[k]];
        std::uint32_t end = record.stored_offset + record.stored_size;
        // An entry at 1000 with 200 bytes, followed by one at 1250, gives end 1200 and space 50.
        // The last entry gets 0. read_previous skips both values.
        std::uint32_t space = k + 1 < order.size() ? records_[order[k + 1]].stored_offset - end : 0;
        out << record.node->path << "\n";
        out << "hash: " << record.node->hash << "\n";
        out << "crc32: " << record.checksum << "\n";
        out << "size: " << record.size << "\n";
        out << "stored_size: " << record.stored_size << "\n";
        out << "stored_offset: " << record.stored_offset << "\n";
        out << "end: " << end << " space to next: " << space << "\n";
        out << "\n";
    }
}

}  // namespace OrvFS
