// What the networked demo's clients print of their checks, read by the
// end-to-end cases that run it.
#pragma once

#include "ChildProcess.h"

#include <string>
#include <vector>

namespace E2e {

// The checks every client of the networked demo passes, whoever else plays.
inline const std::vector<std::string> kDemoNetChecks = {
    "connected with an id of its own",
    "the server made an object we own",
    "the server answered our command",
    "the shared object is bound with its position",
    "each created object arrived with its position",
    "the shared object (priority 0) came before the created ones (priority 5)",
    "a wave (code 1) runs here as well",
    "a move (code 2) runs only when the server sends it back",
    "our move came back from the server",
    "the server's mark (code 3) ran on our object",
    "calling mark ourselves runs nothing",
    "a call on an object we do not own changed nothing",
    "a wave from another client reached us",
    "another client's move reached us",
    "the server's step count rises with every state",
    "a player connected line reached us",
    "chat from another client carries its id",
};

// The "demo: ok" and "demo: FAILED" checks among a client's lines, in order.
inline std::vector<std::string> demo_checks(const std::vector<Line>& lines) {
    std::vector<std::string> found;
    for (const Line& line : lines) {
        if (line.text.rfind("demo: ok ", 0) == 0)
            found.push_back(line.text.substr(9));
        if (line.text.rfind("demo: FAILED ", 0) == 0)
            found.push_back("FAILED " + line.text.substr(13));
    }
    return found;
}

}  // namespace E2e
