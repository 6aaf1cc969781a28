// kiv2rom's run: the command line, the pictures and the cartridge written.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace linpal7::kiv2rom {

// The whole program on its arguments (without the program name): prints
// --help and --version to out, every refusal and failure to err, and
// returns the exit status. SIGINT, SIGTERM, SIGHUP and SIGPIPE end it with
// 128 + the signal, the cartridge's temporary file removed.
int runKiv2rom(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err);

}  // namespace linpal7::kiv2rom
