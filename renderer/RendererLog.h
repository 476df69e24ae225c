// The renderer's named logger: lines are composed and dropped, as every
// engine logger's are (its output is the null stream).
#pragma once

#include <sstream>

namespace OrvRenderer {

class RendererLog {
public:
    explicit RendererLog(const char* name) : name(name) {}
    template <class T>
    RendererLog& operator<<(const T& value) {
        line << value;
        return *this;
    }
    // Ends the line: dropped.
    void end() { line.str(std::string()); }

private:
    const char* name;
    std::ostringstream line;
};

}  // namespace OrvRenderer
