#include "tools/img2kiv/preview_writer.hpp"

#include "tools/img2kiv/vips_side.hpp"

namespace linpal7::img2kiv {

Result encodePreviewPng(const std::vector<std::uint8_t>& screenBgr, double pixelAspect,
                        std::vector<std::uint8_t>& png) {
    Result why;
    const VipsSide* side = vipsSide(why);
    return side != nullptr ? side->encodePreviewPng(screenBgr, pixelAspect, png) : why;
}

}  // namespace linpal7::img2kiv
