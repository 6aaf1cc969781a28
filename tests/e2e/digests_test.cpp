// The converter's output pinned byte for byte: SHA-256 digests of the KIV
// files of pictures that take every path of the engine. A change to any of
// these digests changes what users' MSX machines show.
#include <gtest/gtest.h>

#include "engine/engine_fixtures.hpp"
#include "support/bitmap_builder.hpp"
#include "support/sha256.hpp"
#include "support/temp_dir.hpp"

namespace linpal7 {
namespace {

using test::Bytes;

Bytes bandsPicture(int lines) {
    return test::makeBitmap(lines, [](int x, int y) {
        const int band = (x / 64 + y / 5) % 8;
        return test::Bgr{static_cast<std::uint8_t>(band * 32),
                         static_cast<std::uint8_t>(y % 8 * 32),
                         static_cast<std::uint8_t>((7 - band) * 32)};
    });
}

Bytes blackFoldingPicture() {
    const test::Row row = test::rowOfCodes(test::blackFoldingLine());
    return test::makeBitmap(424, [&](int x, int) {
        return test::Bgr{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
    });
}

std::string digestOfConversion(const Bytes& bmp) {
    test::TempDir dir;
    test::writeFile(dir / "pic.bmp", bmp);
    const auto r = test::runProgram(LINPAL7_BINARY, {dir / "pic.bmp"});
    EXPECT_EQ(r.status, 0) << r.output;
    return test::sha256Hex(test::readFile(dir / "pic.KIV"));
}

TEST(Digests, Sha256OfKnownInput) {
    const std::string abc = "abc";
    EXPECT_EQ(test::sha256Hex({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()}),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Digests, OutputsStayByteIdentical) {
    const test::PixelFn random = test::randomPixels(2024);
    const struct {
        const char* what;
        Bytes picture;
        const char* digest;
    } cases[] = {
        {"example photo", test::readFile(LINPAL7_EXAMPLE),
         "c3e19064ff670e4e7e8fc072889abaa10dad54bcb78f48194dc422ee1d257f76"},
        {"random bytes", test::makeBitmap(424, random),
         "3190259f0b31e87900f3e11510d8b2b78b3ec9c67a784e9ea2772428a50366e8"},
        {"random bytes, top-down", test::makeBitmap(424, random, {.topDown = true}),
         "3190259f0b31e87900f3e11510d8b2b78b3ec9c67a784e9ea2772428a50366e8"},
        {"gradients", test::makeBitmap(424, test::gradientPixels()),
         "d71d96c2c9452e80e91fb3d568f99c22f64445e377f1e15d51ca0c41b77e170f"},
        {"few-colour bands", bandsPicture(424),
         "9c756c860aa8626319c96d868d4a70dc4448b0928819b2ee6670f1cf40d657fe"},
        {"15-slot opening palette", blackFoldingPicture(),
         "e2f49918e5ee1c6d99af2897911c62ad5fc6386cd8e72522abbb58c75e5524cc"},
        {"height 0", test::makeBitmap(0, random),
         "b048318d9883684f14c69e36124a1156df41b7e6ddfee06c04d79cee812654f2"},
        {"height 3", test::makeBitmap(3, random),
         "8cb4e4985b739ff36446299f53a3d153ae4c3b5b8e4605438ce19f1142a97ef0"},
        {"height 423", test::makeBitmap(423, random),
         "b6d2db6f53ff8d4cb3206ffd506bede2348267e06ea805011404f738c735e999"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(digestOfConversion(c.picture), c.digest) << c.what;
    }
}

}  // namespace
}  // namespace linpal7
