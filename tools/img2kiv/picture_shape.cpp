#include "tools/img2kiv/picture_shape.hpp"

#include <algorithm>
#include <cstring>

namespace linpal7::img2kiv {

FitOptions fitOptionsOf(const ShapeOptions& shape) {
    return {shape.fit, shape.fitGiven, shape.cropAt, shape.pixelAspect};
}

PictureFit fitOf(std::int64_t w, std::int64_t h, PictureKind kind, const ShapeOptions& shape) {
    return fitPicture(w, h, kind, fitOptionsOf(shape));
}

std::string refusalOf(const PictureFit& fit) {
    std::string words = describe(fit.refusal);
    if (fit.refusal.outcome == Outcome::pictureTooThin) words += "; try --fit pad";
    return words;
}

// Makes the picture view its own rows: `height` lines, top first.
void viewRows(int height, ScreenPicture& picture) {
    picture.bitmap.header = {};
    picture.bitmap.header.lines = height;
    picture.bitmap.header.topDown = true;
    picture.bitmap.rows = picture.rows;
}

// The kind of file its first bytes say, for a failure libvips gives no
// words for.
const char* kindBySignature(std::span<const std::uint8_t> head) {
    const auto starts = [&](std::size_t at, const char* magic) {
        const std::size_t n = std::strlen(magic);
        return head.size() >= at + n && std::memcmp(head.data() + at, magic, n) == 0;
    };
    if (starts(0, "\x89PNG")) return "PNG";
    if (starts(0, "\xFF\xD8")) return "JPEG";
    if (starts(0, "GIF8")) return "GIF";
    if (starts(0, "RIFF") && starts(8, "WEBP")) return "WebP";
    if (starts(0, "II*") || starts(0, "MM")) return "TIFF";
    if (starts(4, "ftyp")) return "HEIF";
    return "picture";
}

// Its first line, without the name of the operation that failed, and a
// sentence for the common cases; empty when libvips said nothing.
std::string plainVipsError(const char* what) {
    std::string text = what;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.empty()) return {};
    if (text.find("is not a known file format") != std::string::npos ||
        text.find("is not in a known format") != std::string::npos) {
        return "not a picture img2kiv reads (JPEG, PNG, WebP, TIFF, GIF, HEIF or Windows bitmap)";
    }
    if (text.find("blocked") != std::string::npos) {
        return "a kind of file that img2kiv does not read from untrusted sources";
    }
    if (text.find("Premature end") != std::string::npos ||
        text.find("truncated") != std::string::npos) {
        return "the picture is truncated (libvips: " + text.substr(0, text.find('\n')) + ")";
    }
    const std::size_t end = text.find('\n');
    std::string line = text.substr(0, end);
    if (const std::size_t colon = line.find(": "); colon != std::string::npos && colon < 24) {
        line = line.substr(colon + 2);
    }
    if (line.empty()) return {};
    return "cannot read the picture: " + line;
}

void swapRedAndBlue(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
    out.resize(in.size());
    for (std::size_t i = 0; i + 2 < in.size(); i += 3) {
        out[i] = in[i + 2];
        out[i + 1] = in[i + 1];
        out[i + 2] = in[i];
    }
}

}  // namespace linpal7::img2kiv
