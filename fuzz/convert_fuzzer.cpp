// Fuzz target: the whole conversion of an in-memory file, from the header
// checks to the finished container.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "engine/classic/convert_picture.hpp"
#include "formats/bitmap_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace linpal7;
    InputBitmap bitmap;
    if (!readBitmap({data, size}, bitmap).ok()) return 0;
    const auto conversion = std::make_unique<Conversion>();
    // Every accepted picture converts: the engine's invariant checks must
    // never fire, and the container is always whole.
    if (!convertPicture(bitmap, *conversion).ok()) std::abort();
    if (!isKivContainer(conversion->container)) std::abort();
    return 0;
}
