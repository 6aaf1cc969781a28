#include "formats/png_file.hpp"

#include <spng.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>

namespace linpal7 {
namespace {

using Context = std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)>;

}  // namespace

Result encodePng(int width, int lines, std::span<const std::uint8_t> bgr,
                 std::vector<std::uint8_t>& file) {
    file.clear();
    const Result refused{Outcome::outputNotWritten, 0, "the PNG encoder refused the picture"};
    std::vector<std::uint8_t> rgb(bgr.size());
    for (std::size_t i = 0; i + 2 < bgr.size(); i += 3) {
        rgb[i] = bgr[i + 2];
        rgb[i + 1] = bgr[i + 1];
        rgb[i + 2] = bgr[i];
    }
    const Context ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
    if (!ctx) return refused;
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr header{};
    header.width = static_cast<std::uint32_t>(width);
    header.height = static_cast<std::uint32_t>(lines);
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    spng_set_ihdr(ctx.get(), &header);
    if (spng_encode_image(ctx.get(), rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) !=
        0) {
        return refused;
    }
    std::size_t size = 0;
    int error = 0;
    void* png = spng_get_png_buffer(ctx.get(), &size, &error);
    if (png == nullptr || error != 0) return refused;
    const std::unique_ptr<void, decltype(&std::free)> owned(png, std::free);
    const auto* bytes = static_cast<const std::uint8_t*>(png);
    file.assign(bytes, bytes + size);
    return {};
}

Result decodePng(std::span<const std::uint8_t> file, PngPicture& picture) {
    picture = {};
    const Context ctx(spng_ctx_new(0), spng_ctx_free);
    if (!ctx) return systemFailure(ENOMEM);
    int error = spng_set_png_buffer(ctx.get(), file.data(), file.size());
    spng_ihdr header{};
    if (error == 0) error = spng_get_ihdr(ctx.get(), &header);
    std::size_t size = 0;
    if (error == 0) error = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGB8, &size);
    if (error != 0) return {Outcome::pictureRefused, 0, spng_strerror(error)};
    std::vector<std::uint8_t> rgb(size);
    error = spng_decode_image(ctx.get(), rgb.data(), rgb.size(), SPNG_FMT_RGB8, 0);
    if (error != 0) return {Outcome::pictureRefused, 0, spng_strerror(error)};
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
        std::swap(rgb[i], rgb[i + 2]);
    picture.width = static_cast<int>(header.width);
    picture.lines = static_cast<int>(header.height);
    picture.bgr = std::move(rgb);
    return {};
}

}  // namespace linpal7
