#include "engine/classic/colour_merge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

namespace linpal7 {
namespace {

// A list to merge with its counts; the remap table starts as the identity.
struct MergeCase {
    std::array<ColourCode, CODE_COUNT> list{};
    std::array<std::int16_t, CODE_COUNT> histogram{};
    RemapTable remap;
    int n = 0;

    MergeCase(std::initializer_list<std::pair<ColourCode, int>> entries) {
        for (const auto& [code, count] : entries) {
            list[n++] = code;
            histogram[code] = static_cast<std::int16_t>(count);
        }
        setIdentity(remap);
    }
    std::unique_ptr<MergeWork> work = std::make_unique<MergeWork>();
    int merge(const MergeVariant& v) { return mergeColours(list, n, v, histogram, remap, *work); }
    std::vector<ColourCode> front(int length) const {
        return {list.begin(), list.begin() + length};
    }
};

// Codes whose levels are all even are at distance 4 or more from one another.
constexpr ColourCode far(int b, int g, int r) {
    return codeOf(2 * b, 2 * g, 2 * r);
}

TEST(ColourMerge, DistanceBoundGrowsPassByPass) {
    const ColourCode y = far(1, 1, 1), x = far(2, 0, 0);
    const ColourCode d = codeOf(3, 3, 2);  // distance 2 from y (blue and green one step)
    const ColourCode e = codeOf(4, 0, 1);  // distance 1 from x
    ASSERT_EQ(colourDistance(d, y), 2);
    ASSERT_EQ(colourDistance(e, x), 1);
    MergeCase c{{0, 100}, {y, 50}, {x, 40}, {e, 5}, {d, 3}};
    // The first pass reaches d first but folds only distance 1, so e goes.
    EXPECT_EQ(c.merge({.protectedPrefix = 1,
                       .moveUpFloor = 1,
                       .equalCountMovesAhead = true,
                       .stopLength = 4}),
              4);
    EXPECT_EQ(c.remap.entry[e], x);
    EXPECT_EQ(c.remap.entry[d], d);
    EXPECT_EQ(c.histogram[x], 45);

    // Going on, the second pass accepts distance 2.
    MergeCase again{{0, 100}, {y, 50}, {x, 40}, {e, 5}, {d, 3}};
    EXPECT_EQ(again.merge({1, 1, true, 3}), 3);
    EXPECT_EQ(again.remap.entry[d], y);
    EXPECT_EQ(again.remap.entry[e], x);
}

TEST(ColourMerge, EqualCountMovesAheadOnlyInTheOpeningVariant) {
    const ColourCode a = far(3, 3, 3), b = far(1, 0, 1), c = codeOf(2, 0, 3);
    ASSERT_EQ(colourDistance(b, c), 1);
    MergeCase opening{{0, 100}, {a, 10}, {b, 6}, {c, 4}};
    opening.merge({1, 1, true, 3});
    EXPECT_EQ(opening.front(3), (std::vector<ColourCode>{0, b, a}));

    MergeCase carry{{0, 100}, {a, 10}, {b, 6}, {c, 4}};
    carry.merge(carryOverMerge(1, 2));
    EXPECT_EQ(carry.front(3), (std::vector<ColourCode>{0, a, b}));
    EXPECT_EQ(carry.histogram[b], 10);
}

TEST(ColourMerge, OpeningVariantLetsAGrownColourOvertakeBlack) {
    const ColourCode one = codeOf(0, 0, 1), two = codeOf(0, 0, 2);
    MergeCase c{{0, 41}, {one, 30}, {two, 11}, {far(3, 3, 3), 5}};
    c.merge({1, 1, true, 3});
    EXPECT_EQ(c.front(2), (std::vector<ColourCode>{one, 0}));

    // Black, no longer first, is folded like any colour.
    MergeCase next{{0, 41}, {one, 30}, {two, 11}, {far(3, 3, 3), 5}};
    next.merge({1, 1, true, 2});
    EXPECT_EQ(next.remap.entry[0], one);
    EXPECT_EQ(next.remap.entry[two], one);
}

TEST(ColourMerge, FoldsFollowChains) {
    const ColourCode u = codeOf(4, 0, 2), t = codeOf(4, 0, 3), c = codeOf(4, 0, 4);
    MergeCase m{{0, 100}, {u, 50}, {t, 5}, {c, 3}};
    // c folds into t, then t into u: whatever stood for t stands for u.
    EXPECT_EQ(m.merge({1, 1, true, 2}), 2);
    EXPECT_EQ(m.remap.entry[c], u);
    EXPECT_EQ(m.remap.entry[t], u);
    EXPECT_EQ(m.remap.entry[u], u);
    EXPECT_EQ(m.histogram[u], 58);
}

TEST(ColourMerge, KeptPrefixIsNeverFoldedNorOvertaken) {
    const ColourCode k1 = far(1, 1, 1), k2 = codeOf(2, 2, 3);  // kept, distance 1 apart
    const ColourCode x = codeOf(2, 2, 4), y = codeOf(7, 7, 7), z = codeOf(7, 7, 6);
    MergeCase m{{0, 300}, {k1, 5}, {k2, 2}, {y, 90}, {z, 80}, {x, 70}};
    EXPECT_EQ(m.merge(carryOverMerge(3, 0)), 3);
    EXPECT_EQ(m.front(3), (std::vector<ColourCode>{0, k1, k2}));
    for (ColourCode kept : {ColourCode{0}, k1, k2})
        EXPECT_EQ(m.remap.entry[kept], kept);
    EXPECT_EQ(m.remap.entry[x], k2);
    EXPECT_EQ(m.remap.entry[z], m.remap.entry[y]);
}

// Whatever the list: the merge leaves exactly its stop length of the starting
// codes as their own representatives, and maps every other code to one.
TEST(ColourMerge, LeavesExactlyTheSurvivorsOnRandomLists) {
    std::mt19937 random(1234);
    const auto work = std::make_unique<MergeWork>();  // one for all trials, as in a run
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<ColourCode> codes(CODE_COUNT - 1);
        std::iota(codes.begin(), codes.end(), ColourCode{1});
        std::shuffle(codes.begin(), codes.end(), random);
        const int n = 15 + static_cast<int>(random() % 300);
        std::array<ColourCode, CODE_COUNT> list{};
        std::array<std::int16_t, CODE_COUNT> histogram{};
        list[0] = 0;
        histogram[0] = 600;
        for (int i = 1; i < n; ++i) {
            list[i] = codes[i];
            histogram[codes[i]] = static_cast<std::int16_t>(1 + random() % 40);
        }
        const std::vector<ColourCode> start(list.begin(), list.begin() + n);
        const bool opening = trial % 2 == 0;
        const int m = opening ? 1 : 1 + static_cast<int>(random() % 12);
        const MergeVariant variant = opening ? openingMerge() : carryOverMerge(m, 2);
        RemapTable remap;
        setIdentity(remap);
        EXPECT_EQ(mergeColours(list, n, variant, histogram, remap, *work), variant.stopLength);

        int survivors = 0;
        for (ColourCode c : start) {
            const ColourCode r = remap.entry[c];
            survivors += r == c;
            EXPECT_NE(std::find(start.begin(), start.end(), r), start.end());
            EXPECT_EQ(remap.entry[r], r) << "a representative must represent itself";
        }
        EXPECT_EQ(survivors, variant.stopLength) << "trial " << trial;
        if (!opening) {
            for (int i = 0; i < m; ++i)
                EXPECT_EQ(remap.entry[start[i]], start[i]);
        }
    }
}

// The merge exactly as the procedure reads, one step at a time: the fast
// merge must give the same list, counts and remap table on any input.
int referenceMerge(std::array<ColourCode, CODE_COUNT>& list, int n, const MergeVariant& v,
                   std::array<std::int16_t, CODE_COUNT>& histogram, RemapTable& remap) {
    for (int threshold = 2;; ++threshold) {
        for (int i = n - 1; i >= v.protectedPrefix; --i) {
            const ColourCode c = list[i];
            int j = 0;
            while (j < i && colourDistance(list[j], c) >= threshold)
                ++j;
            if (j == i) continue;
            const ColourCode t = list[j];
            for (ColourCode& e : remap.entry) {
                if (e == c) e = t;
            }
            histogram[t] = static_cast<std::int16_t>(histogram[t] + histogram[c]);
            while (j >= v.moveUpFloor &&
                   (v.equalCountMovesAhead ? histogram[t] >= histogram[list[j - 1]]
                                           : histogram[t] > histogram[list[j - 1]])) {
                std::swap(list[j - 1], list[j]);
                --j;
            }
            --n;
            if (n <= v.stopLength) return n;
            for (int k = i; k < n; ++k)
                list[k] = list[k + 1];
        }
    }
}

TEST(ColourMerge, GivesWhatTheStepByStepProcedureGives) {
    std::mt19937 random(77);
    const auto work = std::make_unique<MergeWork>();
    for (int trial = 0; trial < 300; ++trial) {
        // Lists like a line's: black first, then codes by falling count.
        std::vector<ColourCode> codes(CODE_COUNT - 1);
        std::iota(codes.begin(), codes.end(), ColourCode{1});
        std::shuffle(codes.begin(), codes.end(), random);
        const int n = 4 + static_cast<int>(random() % 400);
        std::vector<int> counts(n - 1);
        for (int& c : counts)
            c = 1 + static_cast<int>(random() % (trial % 3 == 0 ? 3 : 60));
        std::sort(counts.begin(), counts.end(), std::greater<>());
        std::array<ColourCode, CODE_COUNT> list{};
        std::array<std::int16_t, CODE_COUNT> histogram{};
        histogram[0] = static_cast<std::int16_t>(counts[0] + 1);
        for (int i = 1; i < n; ++i) {
            list[i] = codes[i];
            histogram[codes[i]] = static_cast<std::int16_t>(counts[i - 1]);
        }
        const bool opening = trial % 2 == 0 && n > OPENING_COLOUR_LIMIT;
        const int m = 1 + static_cast<int>(random() % std::min(KEEP_LIMIT, n - 3));
        const MergeVariant variant =
            opening ? openingMerge() : carryOverMerge(m, static_cast<int>(random() % 3));
        if (n <= variant.stopLength) continue;

        auto expectedList = list;
        auto expectedHistogram = histogram;
        RemapTable expectedRemap, remap;
        setIdentity(expectedRemap);
        setIdentity(remap);
        const int expectedN =
            referenceMerge(expectedList, n, variant, expectedHistogram, expectedRemap);
        ASSERT_EQ(mergeColours(list, n, variant, histogram, remap, *work), expectedN)
            << "trial " << trial;
        // The list as it stands when the merge stops: its survivors and,
        // where the last fold happened, the colour folded there.
        EXPECT_TRUE(std::equal(list.begin(), list.begin() + expectedN + 1, expectedList.begin()))
            << "trial " << trial;
        EXPECT_EQ(histogram, expectedHistogram) << "trial " << trial;
        EXPECT_EQ(remap.entry, expectedRemap.entry) << "trial " << trial;
    }
}

}  // namespace
}  // namespace linpal7
