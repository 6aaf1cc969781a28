#include <cstdio>
#include <string>
#include <vector>

#include "system/file_output.hpp"
#include "system/temporary_files.hpp"
#include "tools/linpal7/run_conversion.hpp"

int main(int argc, char** argv) {
    // One output file, written by this thread.
    linpal7::Temporaries temporaries(linpal7::OUTPUT_TEMPORARY_SLOTS);
    linpal7::EndingSignals signals(temporaries, nullptr, "linpal7");
    signals.start();
    const int status = linpal7::runConversion(std::vector<std::string>(argv + 1, argv + argc),
                                              stdout, stderr, temporaries);
    signals.finish();
    return status;
}
