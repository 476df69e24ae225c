// A case run in both programs, the parameter naming which: an install whose
// one package is all the client has (so it carries the shaders every device
// loads), scripts the test writes into its "game" folder, and the program
// started there (a server on the loopback, at a port the kernel picks).
#pragma once

#include "ChildProcess.h"
#include "ProgramFolders.h"
#include "TestInstall.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace E2e {

class ProgramCase : public ::testing::TestWithParam<const char*> {
protected:
    explicit ProgramCase(const char* folder_prefix) : folders{folder_prefix} {}

    void SetUp() override {
        ASSERT_FALSE(root.empty());
        install = make_install(root, {.shaders = Shaders::device});
    }
    bool is_client() const { return std::string(GetParam()) == "Client"; }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(install / "game" / name) << text;
    }
    // error_file: see ChildProcess.
    std::unique_ptr<ChildProcess> start(const std::string& error_file = "") const {
        const std::vector<std::string> arguments =
            is_client() ? std::vector<std::string>{} : std::vector<std::string>{"-bind", "127.0.0.1", "-port", "0"};
        auto child = std::make_unique<ChildProcess>(std::string(ORV_PRODUCTION_DIR) + "/" + GetParam(), arguments,
                                                    folders.environment(), install.string(), error_file);
        EXPECT_TRUE(child->started());
        return child;
    }
    // Runs the program to `marker` and its end (the server is stopped with
    // SIGTERM); the exit code, or -2 when the marker never came.
    int run_until(ChildProcess& child, const std::string& marker) const {
        if (!child.wait_for(marker, kRunWait))
            return -2;
        if (!is_client())
            child.signal(SIGTERM);
        return child.wait(kStopWait);
    }

    ProgramFolders folders;
    const std::filesystem::path& root = folders.root;
    std::filesystem::path install;
};

}  // namespace E2e
