#include <cstdio>
#include <string>
#include <vector>

#include "tools/linpal7/run_sequence.hpp"

int main(int argc, char** argv) {
    return linpal7::runConversion(std::vector<std::string>(argv + 1, argv + argc), stdout, stderr);
}
