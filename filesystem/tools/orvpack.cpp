// orvpack: packs a folder into a .orvum.package with the file system's own
// package building, so the bundled content is laid out exactly as the
// engine would build it (offsets kept across rebuilds through the sidecar).
//
//   orvpack [--all] [--ext EXT] [--stream] [--quiet] SOURCE_DIR OUTPUT
//
// The folder is mounted at the root, so SOURCE_DIR/scripts/main.lua is
// stored as "scripts/main.lua". Without --ext every file except ".tga" and
// ".fbx" is packed (the engine's rule); --all packs those too. --stream
// writes the compact form the engine sends over the network (directory of
// exactly as many slots as entries, no sidecar); it needs --ext.
#include "FileSystem.h"
#include "OrvOs/Report.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

namespace {

int usage() {
    std::cerr << "usage: orvpack [--all] [--ext EXT] [--stream] [--quiet] SOURCE_DIR OUTPUT" << std::endl;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool all = false;
    bool stream = false;
    bool quiet = false;
    std::string extension;
    std::string positional[2];
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--all")
            all = true;
        else if (arg == "--stream")
            stream = true;
        else if (arg == "--quiet")
            quiet = true;
        else if (arg == "--ext" && i + 1 < argc)
            extension = argv[++i];
        else if (!arg.empty() && arg[0] == '-')
            return usage();
        else if (count < 2)
            positional[count++] = arg;
        else
            return usage();
    }
    if (count != 2 || (stream && extension.empty()))
        return usage();
    const std::string& source = positional[0];
    const std::string& output = positional[1];

    // Quiet: the library's progress lines and reports are dropped; its
    // errors still reach standard error.
    OrvOs::ReportSink saved;
    if (quiet)
        saved = OrvOs::set_report_sink([](OrvOs::Stream stream, std::string_view text) {
            if (stream == OrvOs::Stream::error) {
                std::fwrite(text.data(), 1, text.size(), stderr);
                std::fflush(stderr);
            }
        });

    OrvFS::FileSystem fs(nullptr);
    bool ok = false;
    if (stream) {
        std::ofstream out(output, std::ios::binary | std::ios::trunc);
        ok = out.is_open() && fs.build_package_stream(out, source.c_str(), extension.c_str());
        out.close();
        ok = ok && !out.fail();
        if (!ok)
            std::remove(output.c_str());
    } else if (fs.mount(source.c_str(), "", false)) {
        ok = fs.build_package_file(output, source.c_str(), extension.empty() ? nullptr : extension.c_str(), all);
    } else {
        std::cerr << "orvpack: cannot read folder " << source << std::endl;
    }

    if (quiet)
        OrvOs::set_report_sink(std::move(saved));
    if (!ok)
        std::cerr << "orvpack: package not written: " << output << std::endl;
    return ok ? 0 : 1;
}
