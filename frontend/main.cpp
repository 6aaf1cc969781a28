#include <cstdio>

#include "frontend/run_sequence.hpp"

int main(int argc, char** argv) {
    return linpal7::runConversion(linpal7::joinArguments(argc, argv), stdout);
}
