// The folders the tests read: the sources, the programs' Production folder
// and the folder of the test binaries. Each test binary gets them from one
// source generated at configure time (orv_test_paths), and every source of a
// test binary sees this header first: the sources themselves then compile
// the same in every clone, and ccache serves them from any.
#pragma once

namespace OrvTestPaths {
extern const char* const source_dir;
extern const char* const production_dir;
extern const char* const binary_dir;
}  // namespace OrvTestPaths

#define ORV_SOURCE_DIR (::OrvTestPaths::source_dir)
#define ORV_PRODUCTION_DIR (::OrvTestPaths::production_dir)
#define ORV_TEST_BINARY_DIR (::OrvTestPaths::binary_dir)
