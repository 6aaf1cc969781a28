#include "tools/img2kiv/preview_writer.hpp"

#include <vips/vips8>

#include "formats/screen_model.hpp"
#include "tools/img2kiv/picture_source.hpp"

namespace linpal7::img2kiv {

std::string encodePreviewPng(const std::vector<std::uint8_t>& screenBgr, double pixelAspect,
                             std::vector<std::uint8_t>& png) {
    startVips();
    try {
        std::vector<std::uint8_t> rgb;
        swapRedAndBlue(screenBgr, rgb);
        vips::VImage screen = vips::VImage::new_from_memory(rgb.data(), rgb.size(), LINE_PIXELS,
                                                            SCREEN_LINES, 3, VIPS_FORMAT_UCHAR);
        screen = screen.resize(pixelAspect, vips::VImage::option()->set("vscale", 1.0));
        void* buffer = nullptr;
        std::size_t size = 0;
        screen.write_to_buffer(".png", &buffer, &size);
        png.assign(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + size);
        g_free(buffer);
        return {};
    } catch (const vips::VError& e) {
        return plainVipsError(e.what());
    }
}

}  // namespace linpal7::img2kiv
