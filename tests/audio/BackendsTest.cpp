// The backends OpenAL Soft may set up: the list given for each kind of
// device, and the "drivers" setting read from alsoft.conf files as OpenAL
// Soft reads it.
#include "TempFolder.h"
#include "sound/Backends.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using OrvSound::DeviceKind;

TEST(Backends, TheListKeepsJackOutUnlessTheUserChose) {
    const struct {
        DeviceKind kind;
        bool environment;
        bool configuration;
        const char* list;
    } cases[] = {
        {DeviceKind::silent, false, false, "null"},
        {DeviceKind::manual, false, false, "null"},
        // The loopback plays through no backend: alsoft.conf's list is for outputs.
        {DeviceKind::silent, false, true, "null"},
        {DeviceKind::automatic, false, false, "-jack,"},
        {DeviceKind::automatic, false, true, ""},
        {DeviceKind::automatic, true, false, ""},
        {DeviceKind::silent, true, false, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OrvSound::backend_list(c.kind, c.environment, c.configuration), c.list)
            << static_cast<int>(c.kind) << " " << c.environment << " " << c.configuration;
}

TEST(Backends, TheDriversSettingIsReadAsOpenAlSoftReadsIt) {
    const OrvTestSupport::TempFolder folder("orv-backends-");
    ASSERT_TRUE(folder.made());
    const struct {
        std::vector<const char*> files;
        const char* drivers;
    } cases[] = {
        {{"drivers = pulse\n"}, "pulse"},
        {{"[General]\n  drivers=alsa,  \n"}, "alsa,"},
        {{"drivers = \"jack\"\n"}, "jack"},
        {{"drivers = pulse # the desktop's\n"}, "pulse"},
        {{"#drivers = pulse\n[general]\n"}, ""},
        {{"[pulse]\ndrivers = pulse\n"}, ""},
        {{"[pulse]\nallow-moves = true\n[general]\ndrivers = oss\n"}, "oss"},
        {{"drivers =\n"}, ""},
        // A later file's value replaces an earlier one's, an empty one too.
        {{"drivers = pulse\n", "drivers = alsa\n"}, "alsa"},
        {{"drivers = pulse\n", "drivers =\n"}, ""},
        {{"drivers = pulse\n", "[alsa]\ndevice = hw\n"}, "pulse"},
    };
    for (const auto& c : cases) {
        std::vector<std::filesystem::path> files;
        for (const char* text : c.files) {
            files.push_back(folder.path() / ("alsoft" + std::to_string(files.size()) + ".conf"));
            std::ofstream(files.back()) << text;
        }
        files.push_back(folder.path() / "missing.conf");
        EXPECT_EQ(OrvSound::configured_drivers(files), c.drivers) << c.files.front();
    }
}

}  // namespace
