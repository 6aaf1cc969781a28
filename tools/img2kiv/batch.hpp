// img2kiv's run over many pictures: the worker threads, the signals that
// end it, the progress line and the figures in argument order.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace linpal7::img2kiv {

// The whole program: returns the exit status. SIGINT, SIGTERM, SIGHUP and
// SIGPIPE end it alike: no new picture is started, what was written stays
// whole, no temporary file is left, and the status is 128 + the signal. A
// second one ends it at once, after removing the temporary files.
int runImg2kiv(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err);

}  // namespace linpal7::img2kiv
