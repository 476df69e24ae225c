// Package building: selection, placement across rebuilds, the sidecar.
#include "FsTestUtil.h"

#include <regex>

namespace {

using namespace fstest;
using OrvFS::path_hash;

// Bytes that do not compress, so stored sizes follow file sizes.
std::string noise(std::size_t n, std::uint32_t seed) {
    std::string s(n, '\0');
    for (auto& c : s) {
        // Unsigned arithmetic wraps at 2^32 by definition, so one seed gives the same bytes on
        // each platform and in each run.
        seed = seed * 1103515245u + 12345u;
        // The shift leaves 9 bits and the cast keeps the lower 8, bits 23 to 30 of the state. The
        // lowest bits of such a generator repeat after short periods and would make the bytes
        // compressible.
        c = static_cast<char>(seed >> 23);
    }
    return s;
}

std::size_t count_of(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches count too: "aa"
    // occurs twice in "aaa".
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
        ++n;
    return n;
}

// The pointer leads into the caller's vector and lasts only as long as that does. entries()
// returns a new vector per call, so the tests keep it in a local before looking names up. A name
// that is not there gives null.
const ParsedEntry* entry_named(const std::vector<ParsedEntry>& entries, const std::string& name) {
    for (const auto& e : entries)
        if (e.name == name)
            return &e;
    return nullptr;
}

// Fixture for building one package from a source folder, often several times. Each build runs in
// its own file system, so all that one build can know of the last is on disk: the package and the
// "-struct" sidecar beside it, which records where each file was placed. The tests change the
// source between builds and compare the offsets.
class FsBuilder : public FsTest {
protected:
    // A fresh file system mounts the source folder and builds the package
    // file, as the packer does. Returns what it printed.
    std::string build(const std::string& extension = "") {
        auto f = new_filesystem(&callbacks);
        f->initialize();
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and build()
        // returns a string.
        EXPECT_TRUE(f->mount(src().c_str(), "", false));
        std::string out = reports_of([&] {
            // The source folder is passed again as the mount key, which limits the package to
            // files mounted from there. An empty extension becomes a null pointer, which selects
            // by the default rules and not by one extension.
            f->save_package(package().c_str(), "", src().c_str(), extension.empty() ? nullptr : extension.c_str());
        });
        delete_filesystem(f);
        return out;
    }
    std::string src() const { return root + "/src"; }
    // The package lies beside the source folder and not in it, so a rebuild does not come across
    // its own output.
    std::string package() const { return root + "/out.orvum.package"; }
    std::string bytes() const { return read_file(package()); }
    std::vector<ParsedEntry> entries() const { return parse_directory(bytes()); }

    // Every entry of the built package reads back as the file it came from.
    void expect_sound(const std::vector<std::string>& names) {
        // Mounting the result in a new file system tests the package alone, without the source
        // folder being able to answer for it. Only the names given are checked; entries beyond
        // them go unnoticed.
        auto f = new_filesystem(&callbacks);
        f->initialize();
        ASSERT_TRUE(f->mount(package().c_str(), "", false));
        for (const auto& name : names) {
            SCOPED_TRACE(name);
            OrvFS::File file;
            f->open(file, name.c_str(), false);
            ASSERT_NE(file.hash, 0u);
            // The string is built from pointer and size because noise contains zero bytes, at
            // which a plain C string would end.
            EXPECT_EQ(std::string(file.data, file.size), read_file(src() + "/" + name));
        }
        delete_filesystem(f);
    }
};

TEST_F(FsBuilder, FirstBuildAppendsFromTheFixedDataStart) {
    write_file(src() + "/a.lua", noise(100, 1));
    write_file(src() + "/b.lua", noise(200, 2));
    write_file(src() + "/c/d.lua", noise(300, 3));
    std::string out = build();
    // rfind with position 0 can match only at the start, so this asks whether the output begins
    // with that line.
    EXPECT_EQ(out.rfind("before writing package: " + package() + "\n", 0), 0u) << out;
    // Three files but two such lines: the first file goes to the fixed data start, and only the
    // later ones are placed after an existing end.
    EXPECT_EQ(count_of(out, "  end slot found, file will be appended "), 2u);
    EXPECT_EQ(count_of(out, " * writing: "), 3u);
    auto e = entries();
    ASSERT_EQ(e.size(), 3u);
    // 573484 = 44 + 4096 * 140, the header and room for 4096 directory entries. Because that room
    // is reserved however few files there are, later builds can add entries without moving any
    // data.
    EXPECT_EQ(e[0].offset, 573484u);
    EXPECT_EQ(e[1].offset, e[0].offset + e[0].stored_size);
    EXPECT_EQ(e[2].offset, e[1].offset + e[1].stored_size);
    EXPECT_EQ(bytes().size(), std::size_t(e[2].offset + e[2].stored_size));
    std::string b = bytes();
    // The explicit length of 14 takes in the zero byte after the 13 characters, which a plain
    // literal would lose.
    EXPECT_EQ(b.substr(0, 14), std::string("orvum archive\0", 14));
    EXPECT_EQ(get32(b, 36), 9u);
    EXPECT_EQ(get32(b, 40), 3u);
    expect_sound({"a.lua", "b.lua", "c/d.lua"});
}

TEST_F(FsBuilder, UnchangedRebuildIsByteIdentical) {
    write_file(src() + "/a.lua", noise(100, 1));
    write_file(src() + "/b.txt", "plain text plain text");
    build();
    std::string first = bytes();
    std::string sidecar = read_file(package() + "-struct");
    std::string out = build();
    // The sidecar of the first build lets the second one see that nothing changed and keep each
    // place. The sidecar has to come out the same as well, since the next build starts from it.
    EXPECT_EQ(out.find("file has been modified "), std::string::npos) << out;
    EXPECT_EQ(bytes(), first);
    EXPECT_EQ(read_file(package() + "-struct"), sidecar);
}

TEST_F(FsBuilder, ShrunkFileStaysInPlaceAndLeavesAZeroGap) {
    write_file(src() + "/a.bin", noise(1000, 1));
    write_file(src() + "/b.bin", noise(1000, 2));
    build();
    std::string before = bytes();
    auto old_entries = entries();
    write_file(src() + "/a.bin", noise(600, 9));
    std::string out = build();
    EXPECT_NE(out.find("file has been modified a.bin"), std::string::npos);
    EXPECT_EQ(out.find("file has been modified b.bin"), std::string::npos);
    auto e = entries();
    const ParsedEntry* a = entry_named(e, "a.bin");
    const ParsedEntry* b = entry_named(e, "b.bin");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->offset, entry_named(old_entries, "a.bin")->offset);
    EXPECT_LT(a->stored_size, entry_named(old_entries, "a.bin")->stored_size);
    EXPECT_EQ(b->offset, entry_named(old_entries, "b.bin")->offset);
    std::string after = bytes();
    // "b.bin" keeps its place behind the smaller "a.bin", so the package does not shrink. The
    // freed bytes stay as a gap.
    ASSERT_EQ(after.size(), before.size());
    // Beyond the directory, only a's old range changed; its tail is zeros.
    std::uint32_t a_end = a->offset + a->stored_size;
    EXPECT_EQ(after.substr(a_end, b->offset - a_end), std::string(b->offset - a_end, '\0'));
    EXPECT_EQ(after.substr(b->offset), before.substr(b->offset));
    // 44 + 2 * 140 = 324 is where the two used directory entries end. From there to the data start
    // lies the unused part of the reserved directory, which a rebuild must leave as it was.
    EXPECT_EQ(after.substr(44 + 2 * 140, a->offset - (44 + 2 * 140)),
              before.substr(44 + 2 * 140, a->offset - (44 + 2 * 140)));
    std::string sidecar = read_file(package() + "-struct");
    // The sidecar gives the gap as the distance from the end of "a.bin" to the start of "b.bin".
    EXPECT_NE(
        sidecar.find("end: " + std::to_string(a_end) + " space to next: " + std::to_string(b->offset - a_end) + "\n"),
        std::string::npos)
        << sidecar;
    expect_sound({"a.bin", "b.bin"});
}

TEST_F(FsBuilder, GrownFileMovesToTheSmallestGapThatHoldsIt) {
    // Layout a b c d e f; b and d leave, a grows to fit d's space but not b's
    // ... both fit; the smaller (d's) wins.
    const std::size_t sizes[] = {1000, 3000, 500, 1800, 300, 400};
    const char* names[] = {"a.bin", "b.bin", "c.bin", "d.bin", "e.bin", "f.bin"};
    for (int i = 0; i < 6; ++i)
        write_file(src() + "/" + names[i], noise(sizes[i], i + 1));
    build();
    auto old_entries = entries();
    stdfs::remove(src() + "/b.bin");
    stdfs::remove(src() + "/d.bin");
    // The new 1500 bytes no longer fit in the old 1000. With b.bin gone the space right behind is
    // free too, yet the file is not extended in place: it goes to the 1800-byte gap of d.bin, the
    // tightest one that holds it.
    write_file(src() + "/a.bin", noise(1500, 77));
    build();
    auto e = entries();
    ASSERT_EQ(e.size(), 4u);
    const ParsedEntry* a = entry_named(e, "a.bin");
    ASSERT_NE(a, nullptr);
    const ParsedEntry* old_c = entry_named(old_entries, "c.bin");
    // The first build packs files without gaps, so the end of c.bin is where d.bin used to start.
    EXPECT_EQ(a->offset, old_c->offset + old_c->stored_size);
    for (const char* kept : {"c.bin", "e.bin", "f.bin"})
        EXPECT_EQ(entry_named(e, kept)->offset, entry_named(old_entries, kept)->offset) << kept;
    // a's old space is now a gap of zeros.
    std::string b = bytes();
    const ParsedEntry* old_a = entry_named(old_entries, "a.bin");
    EXPECT_EQ(b.substr(old_a->offset, old_a->stored_size), std::string(old_a->stored_size, '\0'));
    expect_sound({"a.bin", "c.bin", "e.bin", "f.bin"});

    // Grown past every gap: appended at the end.
    write_file(src() + "/e.bin", noise(5000, 78));
    // The largest gap now is the old space of a.bin and b.bin together, about 1000 + 3000 bytes,
    // so 5000 cannot fit and must go to the end.
    std::string out = build();
    EXPECT_NE(out.find("  end slot found, file will be appended e.bin"), std::string::npos) << out;
    e = entries();
    std::uint32_t end = 0;
    for (const auto& x : e)
        end = std::max(end, x.offset + x.stored_size);
    // Ending at the highest end of all entries proves that e.bin is the last data in the package.
    EXPECT_EQ(entry_named(e, "e.bin")->offset + entry_named(e, "e.bin")->stored_size, end);
    expect_sound({"a.bin", "c.bin", "e.bin", "f.bin"});
}

TEST_F(FsBuilder, RemovedFileFreesItsSpaceForANewOne) {
    write_file(src() + "/a.bin", noise(500, 1));
    write_file(src() + "/b.bin", noise(2000, 2));
    write_file(src() + "/c.bin", noise(500, 3));
    build();
    auto old_entries = entries();
    stdfs::remove(src() + "/b.bin");
    write_file(src() + "/n.bin", noise(700, 4));
    build();
    auto e = entries();
    const ParsedEntry* old_b = entry_named(old_entries, "b.bin");
    // The gap of b.bin is the only one between kept files, and the new file starts at its
    // beginning: 700 of about 2000 bytes are used, with the rest left free.
    EXPECT_EQ(entry_named(e, "n.bin")->offset, old_b->offset);
    expect_sound({"a.bin", "c.bin", "n.bin"});
}

TEST_F(FsBuilder, SidecarTextIsExact) {
    write_file(src() + "/a.lua", "return 1");
    write_file(src() + "/z/b.lua", "return 2");
    build();
    auto e = entries();
    ASSERT_EQ(e.size(), 2u);
    // The checksum covers the file as it is in the source folder, before compression, so a build
    // can tell a changed file without inflating the stored bytes.
    auto crc = [](const std::string& s) {
        return static_cast<std::uint32_t>(
            crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(s.data()), s.size()));
    };
    std::string expected;
    for (std::size_t i = 0; i < e.size(); ++i) {
        std::string data = read_file(src() + "/" + e[i].name);
        std::uint32_t end = e[i].offset + e[i].stored_size;
        // The last entry has no successor and gets 0. The others come to 0 here as well, because a
        // first build leaves no gaps.
        std::uint32_t space = i + 1 < e.size() ? e[i + 1].offset - end : 0;
        expected += e[i].name + "\n";
        expected += "hash: " + std::to_string(path_hash(e[i].name)) + "\n";
        expected += "crc32: " + std::to_string(crc(data)) + "\n";
        expected += "size: " + std::to_string(data.size()) + "\n";
        expected += "stored_size: " + std::to_string(e[i].stored_size) + "\n";
        expected += "stored_offset: " + std::to_string(e[i].offset) + "\n";
        expected += "end: " + std::to_string(end) + " space to next: " + std::to_string(space) + "\n\n";
    }
    EXPECT_EQ(read_file(package() + "-struct"), expected);
}

TEST_F(FsBuilder, NameWithASpaceEndsTheSidecarReading) {
    write_file(src() + "/a.lua", noise(100, 1));
    write_file(src() + "/my file.lua", noise(100, 2));
    build();
    // The second build is the one that reads a sidecar. Neither file has changed, so reporting "my
    // file.lua" as modified shows that its block was not recognised. This costs a new placement
    // but no content.
    std::string out = build();
    // Blocks from "my file.lua" on are not read back, so it is placed anew.
    EXPECT_NE(out.find("file has been modified my file.lua"), std::string::npos) << out;
    expect_sound({"a.lua", "my file.lua"});
}

TEST_F(FsBuilder, ForeignSidecarCannotMakeEntriesOverlap) {
    write_file(src() + "/a.bin", noise(800, 1));
    write_file(src() + "/b.bin", noise(800, 2));
    write_file(src() + "/c.bin", noise(800, 3));
    // Every file claims the same old place.
    std::string sidecar;
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
        std::string data = read_file(src() + "/" + name);
        auto c = static_cast<std::uint32_t>(
            crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), data.size()));
        // Hash, checksum and sizes are true, so each file looks unchanged and has a claim to its
        // old place. Only the offset is false: all three name 573484. The builder may honour it
        // for one file at most and must place the others elsewhere.
        sidecar += std::string(name) + "\nhash: " + std::to_string(path_hash(name)) + "\ncrc32: " + std::to_string(c) +
                   "\nsize: 800\nstored_size: " + std::to_string(zlib_compress(data).size()) +
                   "\nstored_offset: 573484\nend: 0 space to next: 0\n\n";
    }
    write_file(package() + "-struct", sidecar);
    // No package exists yet, so the sidecar is the only trace of an earlier build. Overlapping
    // places would show as a negative distance between entries, or as content that does not read
    // back.
    std::string out = build();
    EXPECT_EQ(out.find("negative padding"), std::string::npos) << out;
    expect_sound({"a.bin", "b.bin", "c.bin"});
}

TEST_F(FsBuilder, ExtensionSelection) {
    for (const char* name : {"a.lua", "b.tga", "c.fbx", "d.dds", "e.fbxa"})
        write_file(src() + "/" + name, name);
    build();
    std::vector<std::string> names;
    for (const auto& e : entries())
        names.push_back(e.name);
    std::sort(names.begin(), names.end());
    // Without an extension given, ".tga" and ".fbx" files are left out. ".fbxa" stays in, so the
    // comparison is with the whole extension and not its beginning.
    EXPECT_EQ(names, (std::vector<std::string>{"a.lua", "d.dds", "e.fbxa"}));
    // This builds over the package just made. "d.dds" and "e.fbxa" must vanish from it: the
    // directory follows the current selection, not the earlier content.
    build("lua");
    names.clear();
    for (const auto& e : entries())
        names.push_back(e.name);
    EXPECT_EQ(names, std::vector<std::string>{"a.lua"});
}

TEST_F(FsBuilder, MountKeyRestrictsAndUnknownKeyDoesNot) {
    write_file(src() + "/a.lua", "a");
    write_file(root + "/other/b.lua", "b");
    ASSERT_TRUE(fs->mount(src().c_str(), "", false));
    ASSERT_TRUE(fs->mount((root + "/other").c_str(), "", false));
    reports_of([&] { fs->save_package(package().c_str(), "", src().c_str(), "lua"); });
    EXPECT_EQ(entries().size(), 1u);
    // A key that matches no mounted source lifts the restriction, and files from both folders are
    // packed. Callers that mistype the key get more than they asked for, not an empty package.
    reports_of([&] { fs->save_package(package().c_str(), "", "nothing registered", "lua"); });
    EXPECT_EQ(entries().size(), 2u);
}

TEST_F(FsBuilder, UnreadableFileIsLoggedAndLeftAsAnEmptySlot) {
    write_file(src() + "/a.lua", "a");
    write_file(src() + "/gone.lua", "g");
    ASSERT_TRUE(fs->mount(src().c_str(), "", false));
    // Removed after mounting, the file is still known to the file system but can no longer be
    // opened. The build goes on, and the entry stays in the directory with offset 0, the mark that
    // makes a reader pass over it.
    stdfs::remove(src() + "/gone.lua");
    std::string out = reports_of([&] { fs->save_package(package().c_str(), "", src().c_str(), nullptr); });
    EXPECT_NE(out.find("file could not be opened " + src() + "/gone.lua"), std::string::npos) << out;
    auto e = entries();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(entry_named(e, "gone.lua")->offset, 0u);
    expect_sound({"a.lua"});
}

TEST_F(FsBuilder, TooLongNamesAreLeftOutAndTooManyFilesRefused) {
    std::string long_name = std::string(130, 'x') + ".lua";
    write_file(src() + "/" + long_name, "x");
    write_file(src() + "/ok.lua", "ok");
    std::string out = build();
    // 130 + 4 = 134 characters exceed the 127 that an entry's name field can hold. Only this file
    // is left out; the build itself succeeds.
    EXPECT_NE(out.find("name too long for a package entry, left out: " + long_name), std::string::npos);
    EXPECT_EQ(entries().size(), 1u);

    std::string first = bytes();
    // With ok.lua these make 4098 files, more than the 4096 entries that fit before the fixed data
    // start. The refusal must come before anything is written, so that the package of the last
    // good build survives.
    for (int i = 0; i < 4097; ++i)
        write_file(src() + "/many/" + std::to_string(i) + ".lua", "");
    out = build();
    EXPECT_NE(out.find("too many files for one package"), std::string::npos);
    EXPECT_EQ(bytes(), first);
}

TEST_F(FsBuilder, EntriesOfAMountedPackageAreCopiedUnchanged) {
    std::string inner = make_package({{"x.lua", noise(300, 5)}, {"y.lua", "why"}}, -1, 10);
    write_file(root + "/in.orvum.package", inner);
    ASSERT_TRUE(fs->mount((root + "/in.orvum.package").c_str(), "", false));
    // The mount key is a package here, not a folder. Its entries move over in their stored form,
    // so sizes and compressed bytes must match exactly and only the offsets may differ.
    reports_of([&] { fs->save_package(package().c_str(), "", (root + "/in.orvum.package").c_str(), nullptr); });
    auto in_entries = parse_directory(inner);
    auto out_entries = entries();
    ASSERT_EQ(out_entries.size(), 2u);
    std::string out_bytes = bytes();
    for (const auto& in : in_entries) {
        const ParsedEntry* out = entry_named(out_entries, in.name);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->size, in.size);
        EXPECT_EQ(out->stored_size, in.stored_size);
        EXPECT_GE(out->offset, 573484u);
        EXPECT_EQ(out_bytes.substr(out->offset, out->stored_size), inner.substr(in.offset, in.stored_size));
    }
}

TEST_F(FsBuilder, PackageBytesFromAFolderLeaveTheTreeAlone) {
    write_file(src() + "/a.lua", "return 'a'");
    write_file(src() + "/s/b.lua", "return 'b'");
    write_file(src() + "/s/c.lua", "return 'c'");
    write_file(src() + "/notes.txt", "not lua");
    write_file(root + "/mine/mine.lua", "mine");
    ASSERT_TRUE(fs->mount((root + "/mine").c_str(), "", false));
    std::ostringstream stream;
    reports_of([&] { fs->get_package_bytes(stream, "", src().c_str(), "lua"); });
    std::string pkg = stream.str();
    auto e = parse_directory(pkg);
    ASSERT_EQ(e.size(), 3u);
    // Bytes made for a stream are not meant for rebuilding in place, so the directory has no spare
    // room: 44 + 3 * 140 = 464, against the fixed 573484 of a saved package.
    EXPECT_EQ(e[0].offset, 44u + 3u * 140u);
    EXPECT_EQ(e[0].offset, 464u);
    EXPECT_FALSE(fs->exists("a.lua"));
    EXPECT_FALSE(fs->exists("s/b.lua"));
    // The source was read without being mounted in fs. Its files must not appear there, and
    // "mine.lua", which is mounted, must not end up among the 3 packed entries.
    EXPECT_EQ(list_mount(), std::vector<std::string>{"mine.lua"});

    auto f = new_filesystem(&callbacks);
    ASSERT_TRUE(f->mount_package_from_memory(pkg.data(), static_cast<std::uint32_t>(pkg.size()), "campaign", ""));
    OrvFS::File file;
    f->open(file, "s/c.lua", false);
    EXPECT_EQ(std::string(file.data, file.size), "return 'c'");
    delete_filesystem(f);
}

TEST_F(FsBuilder, PackageBytesFromAPackageCopyEntries) {
    std::string inner = make_package({{"x.lua", "ex"}, {"y.dds", "why"}}, -1, 4096);
    write_file(root + "/camp.orvum.package", inner);
    std::ostringstream stream;
    reports_of([&] { fs->get_package_bytes(stream, "", (root + "/camp.orvum.package").c_str(), "lua"); });
    auto e = parse_directory(stream.str());
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].name, "x.lua");
    // The ".dds" entry is filtered out before the directory is sized, so data starts after a
    // single entry, at 184.
    EXPECT_EQ(e[0].offset, 44u + 140u);
}

TEST_F(FsBuilder, PackageBytesOfAnUnreadableSourceWriteNothing) {
    // Mounted files must never stand in for a source that is missing.
    write_file(root + "/mine/secret.lua", "secret");
    ASSERT_TRUE(fs->mount((root + "/mine").c_str(), "", false));
    // Both kinds of source are tried, a folder and a package. This differs from save_package,
    // where an unknown key falls back to all mounted files: here the stream must stay empty,
    // without even a header.
    for (std::string source : {root + "/missing", root + "/missing.orvum.package"}) {
        SCOPED_TRACE(source);
        std::ostringstream stream;
        std::string out = reports_of([&] { fs->get_package_bytes(stream, "", source.c_str(), "lua"); });
        EXPECT_TRUE(stream.str().empty());
        EXPECT_NE(out.find("package source could not be read " + source), std::string::npos);
    }
}

}  // namespace
