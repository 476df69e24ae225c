// The one check for names and paths that come from outside (scripts,
// packages, the network) before they can name a file on disk. The file
// system applies it at its own doors (open_for_write, open_in_mount, package
// entry names); engine code calls it for anything else it turns into a path.
#pragma once

#include <string_view>

namespace OrvFS {

namespace detail {
inline bool has_drive_prefix(std::string_view s) {
    return s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}
}  // namespace detail

// A text that a C string carries whole: no NUL. A script's text with one is
// refused, never passed on cut short at it.
inline bool is_c_text(std::string_view text) { return text.find('\0') == std::string_view::npos; }

// A single file name: not empty, no "/" or "\", not "." or "..", no NUL,
// no drive prefix ("C:").
inline bool is_safe_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0')
            return false;
    return !detail::has_drive_prefix(name);
}

// A relative path that stays inside its folder: not empty, not absolute (no
// leading "/" or "\", no drive prefix), no ".." component (either separator),
// no NUL.
inline bool is_safe_relative_path(std::string_view path) {
    if (path.empty() || path[0] == '/' || path[0] == '\\' || detail::has_drive_prefix(path))
        return false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] == '\0')
            return false;
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            if (path.substr(start, i - start) == "..")
                return false;
            start = i + 1;
        }
    }
    return true;
}

// A relative path of plain names (see is_safe_name) joined by "/": what a
// script may name inside a package or mount.
inline bool is_safe_package_path(std::string_view path) {
    if (!is_safe_relative_path(path))
        return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        if (!is_safe_name(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start)))
            return false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

}  // namespace OrvFS
