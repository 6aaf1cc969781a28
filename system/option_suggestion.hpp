// For a program's line about an option it does not know: the nearest one it
// does, so that a slip of the keyboard ("--fitt") is answered with the
// option meant ("did you mean '--fit'?").
#pragma once

#include <getopt.h>

#include <string>

namespace linpal7 {

// The long option of `options` (getopt_long's table, ended by a row with no
// name) nearest to `typed` ("--fitt", or "fitt"), as "--fit"; empty when
// none is near. Near: at most one letter added, dropped, changed or two
// swapped (two for a word of six letters or more), case aside; the first in
// the table wins a tie.
std::string nearestLongOption(const std::string& typed, const option* options);

// "unknown option '--fitt'", and "; did you mean '--fit'?" when one is near.
std::string unknownLongOption(const std::string& typed, const option* options);

// "--name=value" as the user typed it, without the value.
std::string optionName(const std::string& typed);

// What getopt_long refused in `typed`, the argument it stopped at, in words:
// a long option it does not know (with the nearest one it does), one it
// knows given a value it takes none of (getopt then names it in optopt), or
// a short option it does not know.
std::string refusedOption(const std::string& typed, const option* options);

}  // namespace linpal7
