#include "tools/img2kiv/heif_damage.hpp"

#include <libde265/de265.h>
#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace linpal7::img2kiv {

namespace {

// How libheif passes on this decoder's words: "Decoder plugin generated
// an error: Unspecified: " and the words, which must outlive the decoder
// (libde265's own texts are constants).
constexpr char HEARD[] = "Unspecified: ";
// Preferred to libheif's own HEVC decoder in the one context it is
// registered with.
constexpr int PRIORITY = 1000;

const heif_error OK{heif_error_Ok, heif_suberror_Unspecified, "Success"};

// One HEVC picture's decoder (libheif makes one for each tile).
struct Hearing {
    de265_decoder_context* context = de265_new_decoder();
    ~Hearing() { de265_free_decoder(context); }
};

const char* pluginName() { return "img2kiv's hearing of libde265"; }
void nothing() {}
int supports(heif_compression_format format) {
    return format == heif_compression_HEVC ? PRIORITY : 0;
}
heif_error newDecoder(void** decoder) {
    *decoder = new Hearing;
    return OK;
}
void freeDecoder(void* decoder) { delete static_cast<Hearing*>(decoder); }

// libheif hands over NAL units, each after its length in 4 bytes.
heif_error pushData(void* decoder, const void* data, std::size_t size) {
    auto& h = *static_cast<Hearing*>(decoder);
    const auto* at = static_cast<const std::uint8_t*>(data);
    while (size >= 4) {
        std::size_t n = std::size_t{at[0]} << 24 | std::size_t{at[1]} << 16 |
                        std::size_t{at[2]} << 8 | at[3];
        at += 4;
        size -= 4;
        n = std::min(n, size);
        de265_push_NAL(h.context, at, int(n), 0, nullptr);
        at += n;
        size -= n;
    }
    return OK;
}

// libde265's picture as libheif's, plane by plane.
heif_image* copied(const de265_image* picture) {
    const de265_chroma chroma = de265_get_chroma_format(picture);
    const heif_chroma heifChroma = chroma == de265_chroma_mono  ? heif_chroma_monochrome
                                   : chroma == de265_chroma_420 ? heif_chroma_420
                                   : chroma == de265_chroma_422 ? heif_chroma_422
                                                                : heif_chroma_444;
    heif_image* image = nullptr;
    if (heif_image_create(de265_get_image_width(picture, 0), de265_get_image_height(picture, 0),
                          chroma == de265_chroma_mono ? heif_colorspace_monochrome
                                                      : heif_colorspace_YCbCr,
                          heifChroma, &image)
            .code != heif_error_Ok) {
        return nullptr;
    }
    const heif_channel channels[] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
    for (int c = 0; c < (chroma == de265_chroma_mono ? 1 : 3); ++c) {
        const int w = de265_get_image_width(picture, c), h = de265_get_image_height(picture, c);
        const int bits = de265_get_bits_per_pixel(picture, c);
        if (heif_image_add_plane(image, channels[c], w, h, bits).code != heif_error_Ok) {
            heif_image_release(image);
            return nullptr;
        }
        int from = 0, to = 0;
        const std::uint8_t* source = de265_get_image_plane(picture, c, &from);
        std::uint8_t* target = heif_image_get_plane(image, channels[c], &to);
        const std::size_t row = std::size_t(w) * (bits > 8 ? 2 : 1);
        for (int y = 0; y < h; ++y)
            std::memcpy(target + std::size_t(y) * to, source + std::size_t(y) * from, row);
    }
    return image;
}

heif_error decodeImage(void* decoder, heif_image** out) {
    auto& h = *static_cast<Hearing*>(decoder);
    *out = nullptr;
    const char* words = nullptr;
    de265_flush_data(h.context);
    for (int more = 1; more != 0;) {
        const de265_error e = de265_decode(h.context, &more);
        // Each picture as it comes out (it is valid only until the next call).
        if (const de265_image* picture = de265_get_next_picture(h.context);
            picture != nullptr && *out == nullptr) {
            *out = copied(picture);
        }
        if (e == DE265_ERROR_WAITING_FOR_INPUT_DATA) break;
        if (!de265_isOK(e)) {
            words = de265_get_error_text(e);
            break;
        }
    }
    if (words == nullptr) {
        if (const de265_error w = de265_get_warning(h.context); w != DE265_OK) {
            words = de265_get_error_text(w);
        }
    }
    if (words == nullptr && *out == nullptr) words = "no picture in the data";
    if (words == nullptr) return OK;
    if (*out != nullptr) heif_image_release(*out);
    *out = nullptr;
    return {heif_error_Decoder_plugin_error, heif_suberror_Unspecified, words};
}

void strictness(void*, int) {}

constexpr heif_decoder_plugin HEARING{3,          pluginName,  nothing,    nothing,
                                      supports,   newDecoder,  freeDecoder, pushData,
                                      decodeImage, strictness, "img2kiv-hearing"};

}  // namespace

std::string heifDamage(std::span<const std::uint8_t> bytes) {
    // Only a HEIF of HEVC pictures (an AVIF's AV1 would be decoded once
    // more by libheif's own decoder, and nothing heard).
    const int size = int(std::min<std::size_t>(bytes.size(), 1u << 20));
    bool hevc = false;
    for (const char* brand : {"heic", "heix", "heim", "heis", "hevc", "hevx"})
        hevc = hevc || heif_has_compatible_brand(bytes.data(), size, brand) == 1;
    if (!hevc) return {};
    const std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(),
                                                                             heif_context_free);
    if (!context || heif_register_decoder(context.get(), &HEARING).code != heif_error_Ok) return {};
    if (heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(),
                                                   nullptr)
            .code != heif_error_Ok) {
        return {};
    }
    heif_image_handle* handle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &handle).code != heif_error_Ok) return {};
    heif_image* image = nullptr;
    const heif_error e =
        heif_decode_image(handle, &image, heif_colorspace_undefined, heif_chroma_undefined, nullptr);
    std::string words;
    if (e.code == heif_error_Decoder_plugin_error && e.message != nullptr) {
        const std::string said = e.message;
        if (const std::size_t at = said.find(HEARD); at != std::string::npos) {
            words = said.substr(at + sizeof HEARD - 1);
        }
    }
    if (image != nullptr) heif_image_release(image);
    heif_image_handle_release(handle);
    return words;
}

}  // namespace linpal7::img2kiv
