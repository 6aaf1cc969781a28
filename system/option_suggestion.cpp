/*
 * Words the message for an argument that getopt_long refused, suggesting a table entry when one is
 * close enough. refusedOption chooses the wording from the typed text and getopt's global optopt,
 * so it has to run before another getopt call changes that. Unknown long options pass through
 * unknownLongOption to nearestLongOption, which scores the table's rows with editsBetween.
 */
#include "system/option_suggestion.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

namespace linpal7 {

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Edits from a to b: letters inserted, deleted, replaced, or two side by
// side swapped (the optimal string alignment distance), case aside.
std::size_t editsBetween(std::string_view a, std::string_view b) {
    const std::size_t n = a.size(), m = b.size();
    // One flat table, m + 1 cells to a row: cell (i, j) holds the edits that turn the first i
    // letters of a into the first j of b.
    std::vector<std::size_t> d((n + 1) * (m + 1));
    const auto at = [&](std::size_t i, std::size_t j) -> std::size_t& {
        return d[i * (m + 1) + j];
    };
    for (std::size_t i = 0; i <= n; ++i)
        at(i, 0) = i;
    for (std::size_t j = 0; j <= m; ++j)
        at(0, j) = j;
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
            at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + cost});
            // A swap counts as one edit: for "fti" and "fit", cell (3, 3) takes cell (1, 1) + 1 =
            // 1, where two replacements would give 2.
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
                lower(a[i - 2]) == lower(b[j - 1])) {
                at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
            }
        }
    }
    return at(n, m);
}

constexpr std::size_t LONG_WORD = 6;  // letters from which two slips are still near

}  // namespace

std::string nearestLongOption(const std::string& typed, const option* options) {
    std::string_view word(typed);
    if (word.starts_with("--")) word.remove_prefix(2);
    word = word.substr(0, word.find('='));
    if (word.empty()) return {};
    const std::size_t near = word.size() >= LONG_WORD ? 2 : 1;
    const char* best = nullptr;
    // Starting one past the limit lets the strict comparison below both reject far names and keep
    // the first of equals: "fitt" has limit 1, so "fit" at 1 edit beats the initial 2.
    std::size_t bestEdits = near + 1;
    for (const option* o = options; o->name != nullptr; ++o) {
        const std::size_t edits = editsBetween(word, o->name);
        if (edits < bestEdits) {
            bestEdits = edits;
            best = o->name;
        }
    }
    return best != nullptr ? std::string("--") + best : std::string();
}

std::string unknownLongOption(const std::string& typed, const option* options) {
    const std::string name = typed.substr(0, typed.find('='));
    std::string line = "unknown option '" + name + "'";
    if (const std::string meant = nearestLongOption(name, options); !meant.empty()) {
        line += "; did you mean '" + meant + "'?";
    }
    return line;
}

std::string optionName(const std::string& typed) { return typed.substr(0, typed.find('=')); }

std::string refusedOption(const std::string& typed, const option* options) {
    if (typed.starts_with("--")) {
        // For an unknown long name getopt_long leaves optopt at 0, so "--fitt=3" falls through to
        // the suggestion.
        if (typed.find('=') != std::string::npos && optopt != 0) {
            return "option '" + optionName(typed) + "' takes no value";
        }
        return unknownLongOption(optionName(typed), options);
    }
    // Only a value that fits one byte can be shown as a letter; otherwise the whole argument is
    // quoted.
    if (optopt > 0 && optopt < 256) return std::string("unknown option '-") + char(optopt) + "'";
    return "unknown option '" + typed + "'";
}

}  // namespace linpal7
