// img2kiv: pictures into KIV files for the MSX2's screen 7, by the fidelity
// engine (the best picture the format holds) or the classic engine.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/img2kiv/batch.hpp"

int main(int argc, char** argv) {
    return linpal7::img2kiv::runImg2kiv(std::vector<std::string>(argv + 1, argv + argc), stdout,
                                        stderr);
}
