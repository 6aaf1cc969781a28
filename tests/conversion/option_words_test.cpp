// The page's menus and number boxes against the conversion's words and
// ranges: the page passes its menus' words to the module, which knows only
// these, and holds its numbers to ranges that must be the ones img2kiv
// refuses outside of.
#include "conversion/conversion_options.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <set>
#include <string>

#include "support/bitmap_builder.hpp"

namespace linpal7 {
namespace {

std::string pageFile() {
    const test::Bytes bytes = test::readFile(LINPAL7_PAGE_DIR "/index.html");
    return {bytes.begin(), bytes.end()};
}

// The values of the options of <select id="id">.
std::set<std::string> menuValues(const std::string& page, const std::string& id) {
    std::smatch menu;
    const std::regex select("<select[^>]*id=\"" + id + "\"[^>]*>([\\s\\S]*?)</select>");
    if (!std::regex_search(page, menu, select)) return {};
    std::set<std::string> values;
    const std::string body = menu[1];
    const std::regex option("<option[^>]*value=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), option);
         it != std::sregex_iterator(); ++it) {
        values.insert((*it)[1]);
    }
    return values;
}

template <class T, std::size_t N>
std::set<std::string> wordSet(const Word<T> (&words)[N]) {
    std::set<std::string> set;
    for (const Word<T>& w : words)
        set.insert(w.word);
    return set;
}

// The attribute `name` of <input id="id">, as a number.
double inputAttribute(const std::string& page, const std::string& id, const std::string& name) {
    std::smatch input;
    if (!std::regex_search(page, input, std::regex("<input[^>]*id=\"" + id + "\"[^>]*>")))
        return std::nan("");
    const std::string tag = input[0];
    std::smatch value;
    if (!std::regex_search(tag, value, std::regex(" " + name + "=\"([^\"]*)\"")))
        return std::nan("");
    return std::stod(value[1]);
}

TEST(OptionWords, EveryMenuOfThePageOffersWordsTheConversionKnows) {
    const std::string page = pageFile();
    const struct {
        const char* id;
        std::set<std::string> known;
    } menus[] = {
        {"fit", wordSet(FIT_WORDS)},
        {"crop-at", wordSet(CROP_PLACE_WORDS)},
        {"engine", wordSet(ENGINE_WORDS)},
        {"dither", wordSet(DITHER_WORDS)},
    };
    for (const auto& m : menus) {
        const std::set<std::string> offered = menuValues(page, m.id);
        EXPECT_FALSE(offered.empty()) << "no menu " << m.id << " on the page";
        for (const std::string& value : offered) {
            EXPECT_TRUE(m.known.count(value))
                << m.id << " offers \"" << value << "\", not one of its words";
        }
    }
    // Every fit and engine is offered; the crops the page cannot make
    // (attention, entropy: libvips' own) are the only ones left out.
    EXPECT_EQ(menuValues(page, "fit"), wordSet(FIT_WORDS));
    EXPECT_EQ(menuValues(page, "engine"), wordSet(ENGINE_WORDS));
    EXPECT_EQ(menuValues(page, "dither"), wordSet(DITHER_WORDS));
    std::set<std::string> crops = wordSet(CROP_PLACE_WORDS);
    crops.erase("attention");
    crops.erase("entropy");
    EXPECT_EQ(menuValues(page, "crop-at"), crops);
}

TEST(OptionWords, ThePageHoldsEveryNumberToTheConversionsRange) {
    const std::string page = pageFile();
    const struct {
        const char* id;
        const NumberRange& range;
    } numbers[] = {
        {"dither-strength", DITHER_STRENGTH_RANGE},
        {"brightness", BRIGHTNESS_RANGE},
        {"contrast", CONTRAST_RANGE},
        {"gamma", GAMMA_RANGE},
        {"saturation", SATURATION_RANGE},
    };
    for (const auto& n : numbers) {
        EXPECT_EQ(inputAttribute(page, n.id, "min"), n.range.lowest) << n.id;
        EXPECT_EQ(inputAttribute(page, n.id, "max"), n.range.highest) << n.id;
    }
}

}  // namespace
}  // namespace linpal7
