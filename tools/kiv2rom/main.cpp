// kiv2rom: a cartridge image (128 KB ASCII16 MegaROM) that shows a KIV
// picture on an MSX2, for an emulator or a flash cartridge.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/file_io.hpp"
#include "formats/kiv_container.hpp"
#include "formats/exit_status.hpp"
#include "tools/kiv2rom/cartridge.hpp"

namespace {

using namespace linpal7;

constexpr const char* USAGE = "usage: kiv2rom IN.KIV OUT.rom\n";
constexpr const char* HELP =
    "\n"
    "Writes a 128 KB cartridge image (ASCII16 MegaROM) that shows the KIV picture\n"
    "on any MSX2 or later from power-on: in openMSX,\n"
    "  openmsx -machine C-BIOS_MSX2 -cart OUT.rom -romtype ASCII16\n"
    "or on a real machine from a flash cartridge.\n"
    "\n"
    "  --help     print this text\n"
    "  --version  print the version\n"
    "\n"
    "Exit status: 0 when the cartridge was written, 1 when the KIV file cannot be\n"
    "read or the cartridge cannot be written, 2 on wrong arguments.\n"
    "\n"
    "Example:\n"
    "  kiv2rom photo.KIV photo.rom\n";

int fail(const std::string& path, const std::string& why) {
    std::fprintf(stderr, "kiv2rom: %s: %s\n", path.c_str(), why.c_str());
    return EXIT_FAILED;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(USAGE, stdout);
            std::fputs(HELP, stdout);
            return EXIT_WRITTEN;
        }
        if (a == "--version") {
            std::printf("kiv2rom %s\n", LINPAL7_VERSION);
            return EXIT_WRITTEN;
        }
        if (a.starts_with("-") && a != "-") {
            std::fputs(USAGE, stderr);
            return EXIT_USAGE;
        }
        positional.push_back(a);
    }
    if (positional.size() != 2) {
        std::fputs(USAGE, stderr);
        return EXIT_USAGE;
    }
    const std::string& in = positional[0];
    const std::string& out = positional[1];

    std::vector<std::uint8_t> kiv;
    std::string reason;
    switch (readKivFile(in, kiv, reason)) {
        case KivRead::ok:
            break;
        case KivRead::cannotRead:
            return fail(in, reason);
        case KivRead::notKiv:
            return fail(in, "not a KIV file");
    }
    if (isSameFile(in, out)) return fail(out, "would overwrite the KIV file it is made from");

    if (const int error = replaceFile(out, buildCartridge(kiv)); error != 0) {
        return fail(out, std::string("cannot write it: ") + std::strerror(error));
    }
    return EXIT_WRITTEN;
}
