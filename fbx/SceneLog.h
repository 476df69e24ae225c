// The scene's logger: named at each load, it composes its lines and drops
// them, as every engine logger does. A sink (tools and tests) may watch them.
#pragma once

#include <functional>
#include <string>
#include <utility>

namespace OrvFbx {

class SceneLog {
public:
    using Sink = std::function<void(const std::string& line)>;

    void set_name(std::string text) { name_text = std::move(text); }
    const std::string& name() const { return name_text; }
    void set_sink(Sink function) { sink = std::move(function); }
    void line(const std::string& text) const {
        if (sink)
            sink(text);
    }

private:
    std::string name_text;
    Sink sink;
};

}  // namespace OrvFbx
