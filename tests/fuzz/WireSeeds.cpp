// Writes the framing tests' streams as seeds of the wire fuzzer: a split
// selector, then each write as a record (u32 length, bytes).
#include "WireStreams.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    int n = 0;
    for (const NetTest::WireRow& row : NetTest::wire_rows()) {
        for (std::uint8_t selector : {0, 5}) {
            std::string path = std::string(argv[1]) + "/" + row.name + "_" + std::to_string(selector);
            FILE* f = std::fopen(path.c_str(), "wb");
            if (!f)
                return 1;
            std::fputc(selector, f);
            for (const auto& w : row.writes) {
                std::uint32_t length = static_cast<std::uint32_t>(w.size());
                std::fwrite(&length, 4, 1, f);
                std::fwrite(w.data(), 1, w.size(), f);
            }
            std::fclose(f);
            ++n;
        }
    }
    std::printf("%d seeds\n", n);
    return 0;
}
