/*
 * Keeps control characters out of text meant for one line of output. shownName quotes a name so
 * that a shell could read it back, while oneLine overwrites the characters and so loses them. Both
 * go by isControl, which leaves bytes from 0x80 up alone, so UTF-8 text passes through unchanged.
 */
#include "system/shown_name.hpp"

namespace linpal7 {

namespace {

bool isControl(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

// The escape a shell's $'...' takes for c.
std::string escaped(unsigned char c) {
    switch (c) {
        case '\a':
            return "\\a";
        case '\b':
            return "\\b";
        case '\t':
            return "\\t";
        case '\n':
            return "\\n";
        case '\v':
            return "\\v";
        case '\f':
            return "\\f";
        case '\r':
            return "\\r";
        default: {
            // Three octal digits, high to low: 0x1b is 27, giving 0, 3 and 3, so "\033".
            const char digits[] = {'\\', char('0' + (c >> 6)), char('0' + ((c >> 3) & 7)),
                                   char('0' + (c & 7)), '\0'};
            return digits;
        }
    }
}

}  // namespace

std::string shownName(std::string_view name) {
    bool any = false;
    for (const char c : name)
        any |= isControl(static_cast<unsigned char>(c));
    if (!any) return std::string(name);
    std::string shown;
    std::size_t i = 0;
    // Each pass takes one whole run, control or plain, so i always advances.
    while (i < name.size()) {
        if (isControl(static_cast<unsigned char>(name[i]))) {
            shown += "$'";
            for (; i < name.size() && isControl(static_cast<unsigned char>(name[i])); ++i)
                shown += escaped(static_cast<unsigned char>(name[i]));
            shown += '\'';
            continue;
        }
        shown += '\'';
        for (; i < name.size() && !isControl(static_cast<unsigned char>(name[i])); ++i) {
            // Single quotes cannot hold a quote, so they are closed, an escaped one added, and
            // reopened: "it's" becomes 'it'\''s'.
            if (name[i] == '\'') {
                shown += "'\\''";
            } else {
                shown += name[i];
            }
        }
        shown += '\'';
    }
    return shown;
}

std::string oneLine(std::string_view line) {
    std::string shown(line);
    // Just one final newline is spared: "a\n\n" becomes "a?\n".
    const std::size_t end =
        !shown.empty() && shown.back() == '\n' ? shown.size() - 1 : shown.size();
    for (std::size_t i = 0; i < end; ++i) {
        if (isControl(static_cast<unsigned char>(shown[i]))) shown[i] = '?';
    }
    return shown;
}

}  // namespace linpal7
