#include "tools/img2kiv/bitmap_refusal.hpp"

namespace linpal7::img2kiv {

std::string describeBitmapRefusal(const Result& decoded, BitmapDecode problem) {
    const std::string what = describe(decoded);
    switch (problem) {
        case BitmapDecode::os2Header:
            return what + ": save it as PNG or as a Windows bitmap";
        case BitmapDecode::palette:
        case BitmapDecode::otherDepth:
            return what + ": img2kiv reads 24- and 32-bit bitmaps; save it as PNG";
        case BitmapDecode::rle:
        case BitmapDecode::otherCompression:
            return what + ": img2kiv reads uncompressed ones; save it as PNG";
        case BitmapDecode::unusualMasks:
            return what + "; save it as PNG";
        default:
            return what;
    }
}

}  // namespace linpal7::img2kiv
