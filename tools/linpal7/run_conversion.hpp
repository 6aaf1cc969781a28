// The converter's run: command line, input checks, both field passes, output.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "system/temporary_files.hpp"
#include "tools/linpal7/failure.hpp"

namespace linpal7 {

// All arguments after the program name joined with single spaces, so that a
// path with blanks works unquoted.
std::string joinArguments(const std::vector<std::string>& arguments);

// The whole program on its arguments (without the program name): prints its
// messages and progress lines to out, explanations of failures to err, and
// returns the exit status. The output's temporary file is registered in
// temporaries while it exists, so that an ending signal can remove it.
int runConversion(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err,
                  Temporaries& temporaries);

}  // namespace linpal7
