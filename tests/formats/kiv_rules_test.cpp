#include "formats/kiv_rules.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "formats/field_stream.hpp"
#include "formats/kiv_container.hpp"

namespace linpal7 {
namespace {

// A container of one field 0 of three lines: line 0 and 1 (display lines 0
// and 2) show slot 0 in their left pixels and slot 1 in their right ones,
// and line 1 slot 3 in its last left pixel only; line 2 (display line 4)
// shows slots 0 and 2. Line 2's records bring colour 100 into slot 2, then
// rewrite slot 1 as it is; the later lines show slot 0 and rewrite it black.
KivFile threeLineFile() {
    KivFile file{};
    writeHeader(file);
    FieldBuffers field;
    Palette palette;
    palette.fill(NO_COLOUR);
    palette[0] = 0;
    palette[1] = 7;
    field.appendPalette(palette);
    field.appendChangeRecord(2, 100);
    field.appendChangeRecord(1, 7);
    for (int line = 0; line < 3; ++line) {
        const auto pixels = field.appendLine();
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = packPixelPair(0, line < 2 ? 1 : 2);
        if (line == 1) pixels.back() = packPixelPair(3, 1);
    }
    writeFieldSections(file, 0, field);
    FieldBuffers empty;
    writeFieldSections(file, 1, empty);
    return file;
}

TEST(KivRules, AWellFormedFileKeepsThem) {
    EXPECT_EQ(checkKivRules(threeLineFile()), Result{});
    KivFile allZero{};
    writeHeader(allZero);
    EXPECT_EQ(checkKivRules(allZero), Result{});  // a picture of no lines
}

TEST(KivRules, ReportTheFirstBreachWithItsPlace) {
    const std::size_t stream = KIV_PALETTE_STREAM_OFFSET[0];
    const std::size_t records = stream + KIV_PALETTE_BYTES;
    const struct {
        const char* what;
        std::function<void(KivFile&)> breakIt;
        const char* expected;
    } cases[] = {
        {"header", [](KivFile& f) { f[6] = 5; }, "the header is not the KIV header"},
        {"record into a shown slot", [&](KivFile& f) { f[records] = 1; },
         "field 0, line 2, slot 1: change record changes a slot that the previous line shows"},
        {"record into a slot shown by a left pixel only", [&](KivFile& f) { f[records] = 3; },
         "field 0, line 2, slot 3: change record changes a slot that the previous line shows"},
        {"record that puts a slot's earlier colour back while it is shown",
         [&](KivFile& f) {
             // Line 3's first record: slot 2, white again, as line 2 shows 100 in it.
             f[records + 6] = 2;
             f[records + 7] = 0x77;
             f[records + 8] = 0x07;
         },
         "field 0, line 3, slot 2: change record changes a slot that the previous line shows"},
        {"slot 0 changed", [&](KivFile& f) { f[records + 3] = 0; },
         "field 0, line 2, slot 0: slot 0 is not black"},
        {"slot number", [&](KivFile& f) { f[records] = 16; },
         "field 0, line 2, slot 16: change record names slot 16"},
        {"level bits in a record", [&](KivFile& f) { f[records + 2] = 0x08; },
         "field 0, line 2, slot 2: palette entry with bits outside the 3-bit levels"},
        {"level bits in the palette", [&](KivFile& f) { f[stream + 2 * 5] = 0x80; },
         "field 0, line 0, slot 5: palette entry with bits outside the 3-bit levels"},
        {"bit 3 of byte A in the palette", [&](KivFile& f) { f[stream + 2 * 5] = 0x08; },
         "field 0, line 0, slot 5: palette entry with bits outside the 3-bit levels"},
        {"slot 0 in the palette", [&](KivFile& f) { f[stream] = 0x10; },
         "field 0, line 0, slot 0: slot 0 is not black"},
        {"field 1",
         [](KivFile& f) {
             // Its empty lines show slot 0, so a colour into slot 0 breaks it.
             f[KIV_PALETTE_STREAM_OFFSET[1] + KIV_PALETTE_BYTES + 1] = 0x01;
         },
         "field 1, line 2, slot 0: slot 0 is not black"},
    };
    for (const auto& c : cases) {
        KivFile file = threeLineFile();
        c.breakIt(file);
        const Result rules = checkKivRules(file);
        EXPECT_EQ(rules.outcome, Outcome::kivRuleBroken) << c.what;
        EXPECT_EQ(describe(rules), c.expected) << c.what;
    }
    const KivFile good = threeLineFile();
    const auto shortFile = checkKivRules(std::span(good).first(1000));
    EXPECT_EQ(shortFile.outcome, Outcome::kivRuleBroken);
    EXPECT_EQ(describe(shortFile), "the file has 1000 bytes, not 111160");
}

}  // namespace
}  // namespace linpal7
