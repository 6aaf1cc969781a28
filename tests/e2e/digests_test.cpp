// The converter's output pinned byte for byte: SHA-256 digests of the KIV
// files of pictures that take every path of the engine. A change to any of
// these digests changes what users' MSX machines show.
#include <gtest/gtest.h>

#include "engine/classic/engine_fixtures.hpp"
#include "formats/kiv_rules.hpp"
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
    const Bytes kiv = test::readFile(dir / "pic.KIV");
    // Every file the converter writes shows on the machine as drawn.
    if (const Result rules = checkKivRules(kiv); !rules.ok()) ADD_FAILURE() << describe(rules);
    return test::sha256Hex(kiv);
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
         "7748563e7dc982270442d978f0106f74f72985897926e3a66177c0ece1b38abb"},
        {"random bytes", test::makeBitmap(424, random),
         "ae01b7f7ed26f16eb751a0b00097f434402e62c735a49710054c99a17601ed1c"},
        {"random bytes, top-down", test::makeBitmap(424, random, {.topDown = true}),
         "ae01b7f7ed26f16eb751a0b00097f434402e62c735a49710054c99a17601ed1c"},
        {"gradients", test::makeBitmap(424, test::gradientPixels()),
         "5fd0385a2385412d7fbda9ed05d160b36ca6c798989ae61bee36f7d725216bd8"},
        {"few-colour bands", bandsPicture(424),
         "db442f839d854be4b0cb589d09d24c2e709dfd0536d441acfec9f7c8017d092f"},
        {"15-slot opening palette", blackFoldingPicture(),
         "c4bc0fc0e15f18aa6ec10433ad929065123bd7bbf3b39ef9454c1fae192a663e"},
        {"height 0", test::makeBitmap(0, random),
         "b048318d9883684f14c69e36124a1156df41b7e6ddfee06c04d79cee812654f2"},
        {"height 3", test::makeBitmap(3, random),
         "8cb4e4985b739ff36446299f53a3d153ae4c3b5b8e4605438ce19f1142a97ef0"},
        {"height 423", test::makeBitmap(423, random),
         "1c835369530e64a185e88aa14c8c69567a8de81c6624d2dbdf4bff2f9fdc401d"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(digestOfConversion(c.picture), c.digest) << c.what;
    }
}

TEST(Digests, Img2kivGivesTheSameBytesAtAnyNumberOfJobs) {
    // The fidelity engine's files, from one job or eight, twice each: the
    // refinement and the shared plan hold nothing between pictures.
    test::TempDir dir;
    const std::vector<std::string> names = {"photo", "noise", "gradients", "bands", "noise2"};
    test::writeFile(dir / "photo.bmp", test::readFile(LINPAL7_EXAMPLE));
    test::writeFile(dir / "noise.bmp", test::makeBitmap(424, test::randomPixels(7)));
    test::writeFile(dir / "gradients.bmp", test::makeBitmap(424, test::gradientPixels()));
    test::writeFile(dir / "bands.bmp", bandsPicture(300));
    test::writeFile(dir / "noise2.bmp", test::makeBitmap(423, test::randomPixels(8)));
    std::vector<std::string> inputs;
    for (const std::string& n : names)
        inputs.push_back(dir / (n + ".bmp"));
    std::vector<std::vector<Bytes>> runs;
    for (const char* jobs : {"1", "8", "1", "8"}) {
        const std::string out = dir / ("out" + std::to_string(runs.size()) + "/");
        std::vector<std::string> args = {"-q", "-j", jobs, "-o", out};
        args.insert(args.end(), inputs.begin(), inputs.end());
        const auto r = test::runProgram(IMG2KIV_BINARY, args);
        ASSERT_EQ(r.status, 0) << r.output;
        std::vector<Bytes> files;
        for (const std::string& n : names)
            files.push_back(test::readFile(out + n + ".KIV"));
        runs.push_back(files);
    }
    for (std::size_t run = 1; run < runs.size(); ++run) {
        for (std::size_t n = 0; n < names.size(); ++n)
            EXPECT_EQ(runs[run][n], runs[0][n]) << names[n] << ", run " << run;
    }
}

}  // namespace
}  // namespace linpal7
