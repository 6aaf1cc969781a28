#include "tools/linpal7/output_name.hpp"

namespace linpal7 {

std::string makeOutputName(const std::string& inputPath) {
    const std::size_t length = inputPath.size();
    // Only the last four characters can hold the dot of an extension.
    const std::size_t start = length > 4 ? length - 4 : 0;
    std::size_t baseLength = length;
    for (std::size_t p = length; p > start; --p) {
        const char ch = inputPath[p - 1];
        if (ch == '/') break;  // a dot before this belongs to a folder
        if (ch == '.') {
            baseLength = p - 1;
            break;
        }
    }
    return inputPath.substr(0, baseLength) + ".KIV";
}

}  // namespace linpal7
