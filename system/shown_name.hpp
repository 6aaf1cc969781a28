// A file name as every program shows it in its messages: as it is, unless it
// holds a control character (a newline, an escape sequence), which would
// break the message's one line or reach the terminal raw. Such a name is
// quoted as coreutils quotes it for a shell: 'a'$'\n''b', $'\033''[31m'.
#pragma once

#include <string>
#include <string_view>

namespace linpal7 {

std::string shownName(std::string_view name);

// A whole message line, its trailing newline kept, with any control
// character left in it shown as '?' (as ls shows one), so that the line is
// always one line.
std::string oneLine(std::string_view line);

}  // namespace linpal7
