#include <cstdio>
#include <string>
#include <vector>

#include "formats/file_io.hpp"
#include "tools/linpal7/run_conversion.hpp"

namespace {

// The temporary file under way: a signal that ends the run removes it. Global
// because a signal handler reaches nothing else.
linpal7::Temporaries temporaries;

void endOnSignal(int number) {
    linpal7::endAfterSignal(temporaries, number);
}

}  // namespace

int main(int argc, char** argv) {
    linpal7::catchEndingSignals(endOnSignal);
    return linpal7::runConversion(std::vector<std::string>(argv + 1, argv + argc), stdout, stderr,
                                  temporaries);
}
