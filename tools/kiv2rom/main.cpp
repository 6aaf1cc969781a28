// kiv2rom: a cartridge image (ASCII16 MegaROM) that shows KIV pictures on an
// MSX2, one, or several as a slideshow, for an emulator or a flash cartridge.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/kiv2rom/run_kiv2rom.hpp"

int main(int argc, char** argv) {
    return linpal7::kiv2rom::runKiv2rom(std::vector<std::string>(argv + 1, argv + argc), stdout,
                                        stderr);
}
