/*
 * Tests the velocity pattern catalogue: its category listings and step counts, the rebuild on
 * re-initialising, chosen rows and level rules, the ranges of the dense patterns, lookup by id or
 * display name, applying levels with a depth, clamping of the depth, adding patterns, and the
 * trace printed on construction. The helpers build string arrays inline, copy a pattern's levels,
 * count exact lines in captured output and compare level lists within a tolerance. Each fixture
 * test starts from a newly built library, so tests that re-initialise, add, replace or change the
 * depth don't affect the others. Tests that check printed text take the output between creating a
 * StdoutCapture and calling finish().
 */
#include "library/VelocityPatterns.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

using swingloom::test::StdoutCapture;

namespace
{
    // Used for float comparisons of levels, so values computed in double (such as 0.5 + 0.05 * i)
    // still match the stored floats.
    constexpr float tolerance = 1.0e-6f;

    // Adds the literals in the given order, so an expected listing can be written inline and
    // compared element by element.
    juce::StringArray strings (std::initializer_list<const char*> items)
    {
        juce::StringArray result;
        for (auto* item : items)
            result.add (item);
        return result;
    }

    // Returns a copy of the levels, or an empty vector when the text matches no pattern, so a
    // missing pattern fails a later size or value check.
    std::vector<float> levelsOf (const VelocityPatterns& library, const juce::String& id)
    {
        const auto* pattern = library.findPattern (id);
        return pattern != nullptr ? pattern->velocities : std::vector<float>();
    }

    // Counts only whole lines equal to the given text, so a line with extra leading spaces or
    // trailing words is not counted.
    int countLines (const juce::String& text, const juce::String& line)
    {
        const auto lines = juce::StringArray::fromLines (text);
        return (int) std::count (lines.begin(), lines.end(), line);
    }

    // A size mismatch ends only this helper, because a fatal gtest assertion returns from the
    // current function; the test then goes on with its other checks.
    void expectLevels (const std::vector<float>& actual, const std::vector<float>& expected, const char* what)
    {
        ASSERT_EQ (actual.size(), expected.size()) << what;
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR (actual[i], expected[i], tolerance) << what << ", step " << i;
    }

    // gtest creates a new fixture for each TEST_F, so every test sees the catalogue exactly as the
    // constructor built it.
    class VelocityPatternsTest : public ::testing::Test
    {
    protected:
        VelocityPatterns library;
    };
}

//==============================================================================
// The catalogue and its listings

TEST_F (VelocityPatternsTest, ListsEveryCategoryWithItsPatternsInIdOrder)
{
    struct Expected
    {
        const char* listingName;
        juce::StringArray ids;
    };

    // Listings in category order, and ids in ascending byte order inside each one: "Straight"
    // follows "Basic_FourOnFloor", "Trap Hi-Hats" follows "Jazz_Swing", and the lowercase
    // "dynamic_" ids come after the rest. The sizes add up to 4 + 7 + 6 + 7 + 8 + 23 + 4 + 5 + 4 +
    // 24 = 92.
    const std::vector<Expected> expected {
        { "Basic", strings ({ "Basic_Accent", "Basic_Backbeat", "Basic_FourOnFloor", "Straight" }) },
        { "Kicks", strings ({ "Kick_BoomBap", "Kick_Downbeats", "Kick_FourOnFloor_Live", "Kick_HalfTime",
                              "Kick_RnB1", "Kick_RnB2", "Kick_Syncopated" }) },
        { "Snares", strings ({ "Snare_2Harder", "Snare_4Harder", "Snare_Backbeat", "Snare_Backbeat_Flam",
                               "Snare_Backbeat_Ghost", "Snare_GhostGroove" }) },
        { "Hats", strings ({ "Hat_Eighths", "Hat_Eighths_Open", "Hat_Offbeat", "Hat_Offbeat_12Acc",
                             "Hat_Offbeat_24Acc", "Hat_Sixteenths", "Hat_Sixteenths_Acc" }) },
        { "Genres", strings ({ "Electronic_DnB", "Electronic_Dubstep", "Electronic_House", "Electronic_Techno",
                               "HipHop_Boom", "Jazz_Bebop", "Jazz_Swing", "Trap Hi-Hats" }) },
        { "World", strings ({ "African_Djembe", "African_Highlife", "Afrobeat_Hat", "Afrobeat_Kick",
                              "Afrobeat_Snare", "Asian_Taiko", "Bhangra", "BossaNova_Hat", "BossaNova_Kick",
                              "BossaNova_Snare", "Caribbean_Dancehall", "Caribbean_Reggae", "Latin_Bossa",
                              "Latin_Reggaeton", "Latin_Samba", "MiddleEast_Baladi", "MiddleEast_Dabke",
                              "Reggae_Hat", "Reggae_Kick", "Reggae_Snare", "Samba_Hat", "Samba_Kick",
                              "Samba_Snare" }) },
        { "Dynamics", strings ({ "dynamic_crescendo", "dynamic_decrescendo", "dynamic_pulse", "dynamic_wave" }) },
        { "Accents", strings ({ "Accent_Every2", "Accent_Every3", "Accent_Every5", "Accent_Every7",
                                "Accent_Syncopated" }) },
        { "Experimental", strings ({ "Experimental_Euclidean", "Experimental_Fibonacci", "Experimental_Random",
                                     "Experimental_Stutter" }) },
        { "Fills", strings ({ "Fill_Accent_Hat", "Fill_Accent_Kick", "Fill_Accent_Snare", "Fill_Dropout_Hat",
                              "Fill_Dropout_Kick", "Fill_Dropout_Snare", "Fill_ExpoRamp", "Fill_Flam_Hat",
                              "Fill_Flam_Kick", "Fill_Flam_Snare", "Fill_Kick_1Bar", "Fill_Minimal",
                              "Fill_OneBeat_Hat", "Fill_OneBeat_Kick", "Fill_OneBeat_Snare", "Fill_Pickup",
                              "Fill_Push_Hat", "Fill_Push_Kick", "Fill_Push_Snare", "Fill_Snare_1Bar",
                              "Fill_Snare_2Bar", "Fill_Tap_Hat", "Fill_Tap_Kick", "Fill_Tap_Snare" }) },
    };

    EXPECT_EQ (library.getNumPatterns(), 92);

    const auto categories = library.getCategorizedPatterns();
    // The test stops here on a size mismatch, because the loop below indexes expected by the same
    // number.
    ASSERT_EQ (categories.size(), (int) expected.size());

    for (int number = 0; number < categories.size(); ++number)
    {
        const auto& category = categories.getReference (number);
        const auto& wanted = expected[(size_t) number];
        SCOPED_TRACE (wanted.listingName);

        EXPECT_EQ (category.categoryName, wanted.listingName);
        EXPECT_EQ (category.patternIds, wanted.ids);
        ASSERT_EQ (category.patternNames.size(), category.patternIds.size());

        // Names run parallel to the ids, and the per-category listing agrees.
        for (int k = 0; k < category.patternIds.size(); ++k)
        {
            const auto* pattern = library.findPattern (category.patternIds[k]);
            ASSERT_NE (pattern, nullptr);
            // The listing holds each name as a juce::String converted from UTF-8, so display names
            // such as "R&B 2 (Complex)" must match byte for byte.
            EXPECT_EQ (category.patternNames[k], juce::String::fromUTF8 (pattern->name.c_str()));
            // A pattern's category field equals the position of its listing, so listing indices
            // and the category constants agree.
            EXPECT_EQ (pattern->category, number);
        }
        EXPECT_EQ (library.getPatternNamesInCategory (number), category.patternNames);
    }
}

TEST_F (VelocityPatternsTest, ShortCategoryNamesAndPerCategoryNameListings)
{
    // The short names differ from the listing names above: "Genre", "Dynamic" and "Accent" drop
    // the plural.
    EXPECT_EQ (library.getCategoryNames(),
               strings ({ "Basic", "Kicks", "Snares", "Hats", "Genre", "World", "Dynamic", "Accent",
                          "Experimental", "Fills" }));

    EXPECT_EQ (library.getPatternNamesInCategory (VelocityPatterns::basic),
               strings ({ "Basic Accent", "Backbeat", "Four on Floor", "Straight" }));

    const auto fills = library.getPatternNamesInCategory (VelocityPatterns::fills);
    ASSERT_EQ (fills.size(), 24);
    // Takes the first four of the 24 fill names; they follow the id order (Fill_Accent_Hat gives
    // "Accent - Hat").
    EXPECT_EQ (juce::StringArray (fills.begin(), 4),
               strings ({ "Accent - Hat", "Accent - Kick", "Accent - Snare", "Dropout - Hat" }));

    // Indices outside 0 to numCategories - 1 give an empty list rather than failing.
    EXPECT_TRUE (library.getPatternNamesInCategory (-1).isEmpty());
    EXPECT_TRUE (library.getPatternNamesInCategory (VelocityPatterns::numCategories).isEmpty());
}

TEST_F (VelocityPatternsTest, StepCountsMatchTheLevels)
{
    std::map<int, int> patternsPerLength;
    for (const auto& category : library.getCategorizedPatterns())
        for (const auto& id : category.patternIds)
        {
            const auto* pattern = library.findPattern (id);
            EXPECT_EQ (pattern->stepCount, (int) pattern->velocities.size()) << id;
            ++patternsPerLength[pattern->stepCount];
        }

    // 44 + 1 + 47 = 92, so every listed pattern has 16, 32 or 64 steps, and the next check shows
    // that Kick_RnB2 is the one 32-step pattern.
    EXPECT_EQ (patternsPerLength, (std::map<int, int> { { 16, 44 }, { 32, 1 }, { 64, 47 } }));
    EXPECT_EQ (library.findPattern ("Kick_RnB2")->stepCount, 32);
}

TEST_F (VelocityPatternsTest, ReinitialisingRebuildsTheSameCatalogueAndSequenceNumbers)
{
    // The first 45 patterns are numbered in creation order; the rest have none.
    const std::vector<std::pair<const char*, int>> sequenceNumbers {
        { "Straight", 0 }, { "Basic_FourOnFloor", 3 }, { "Electronic_Dubstep", 20 }, { "African_Djembe", 21 },
        { "Bhangra", 31 }, { "dynamic_crescendo", 32 }, { "Accent_Every2", 36 }, { "Experimental_Stutter", 44 },
        { "Kick_FourOnFloor_Live", -1 }, { "Fill_Flam_Hat", -1 },
    };

    // A copy of the listings taken before the rebuild, so the id lists can be compared afterwards.
    const auto before = library.getCategorizedPatterns();
    library.initializePatterns();
    const auto after = library.getCategorizedPatterns();

    // Still 92 after the rebuild, so re-initialising replaces the catalogue rather than adding a
    // second copy.
    EXPECT_EQ (library.getNumPatterns(), 92);
    ASSERT_EQ (after.size(), before.size());
    for (int i = 0; i < before.size(); ++i)
        EXPECT_EQ (after[i].patternIds, before[i].patternIds);

    for (const auto& [id, sequence] : sequenceNumbers)
        EXPECT_EQ (library.getSequenceNumber (id), sequence) << id;

    // Sequence numbers 0 to 44 are each used exactly once.
    std::set<int> used;
    for (const auto& category : after)
        for (const auto& id : category.patternIds)
            if (const auto sequence = library.getSequenceNumber (id); sequence >= 0)
                EXPECT_TRUE (used.insert (sequence).second) << id;
    // 45 distinct numbers whose largest is 44 means exactly 0 to 44, with no gaps.
    EXPECT_EQ (used.size(), 45u);
    EXPECT_EQ (*used.rbegin(), 44);
}

TEST_F (VelocityPatternsTest, CatalogueRowsHoldTheirNamesDescriptionsAndLevels)
{
    // A handful of rows from different groups, written out whole: a level, a
    // name or a description moved in the catalogue shows here.
    struct Row
    {
        const char* id;
        const char* name;
        int category;
        const char* description;
        std::vector<float> levels;
    };
    const Row rows[] = {
        { "Basic_Backbeat", "Backbeat", VelocityPatterns::basic, "Emphasizes beats 2 and 4",
          { 0.7f, 0.5f, 0.5f, 0.5f, 1, 0.5f, 0.5f, 0.5f, 0.7f, 0.5f, 0.5f, 0.5f, 1, 0.5f, 0.5f, 0.5f } },
        { "Kick_RnB1", "R&B 1 (1 & 2+)", VelocityPatterns::kicks, "Kick on 1 and the 'and' of 2",
          { 1, 0, 0, 0, 0, 0, 0.945f, 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
        { "Snare_Backbeat_Ghost", "Backbeat + Ghosts", VelocityPatterns::snares, "Backbeat with ghost notes",
          { 0, 0, 0.3f, 0, 1, 0, 0.25f, 0, 0, 0, 0.3f, 0, 1, 0, 0.25f, 0 } },
        { "HipHop_Boom", "Boom Bap", VelocityPatterns::genre, "Classic boom bap pattern",
          { 1, 0, 0.5f, 0, 0.9f, 0, 0, 0.6f, 0.8f, 0, 0.5f, 0, 1, 0, 0.4f, 0 } },
        { "Caribbean_Dancehall", "Dancehall", VelocityPatterns::world, "Dancehall riddim",
          { 1, 0, 0.6f, 0.8f, 0, 0.6f, 0.9f, 0, 0.6f, 0.8f, 0, 0.6f, 1, 0, 0.6f, 0.8f } },
        { "Experimental_Random", "Random", VelocityPatterns::experimental, "Pseudo-random velocities (deterministic)",
          { 0.85f, 0.45f, 0.72f, 0.58f, 0.91f, 0.33f, 0.67f, 0.79f, 0.52f, 0.88f, 0.41f, 0.76f, 0.63f, 0.94f, 0.37f, 0.71f } },
        { "Experimental_Fibonacci", "Fibonacci", VelocityPatterns::experimental, "Fibonacci sequence",
          { 0.8f, 0.8f, 0.6f, 0.7f, 0.7f, 0.9f, 0.6f, 0.8f, 0.8f, 0.6f, 0.8f, 0.8f, 0.6f, 0.7f, 0.7f, 0.9f } },
        { "Kick_RnB2", "R&B 2 (Complex)", VelocityPatterns::kicks, "2-bar R&B kick pattern with syncopation",
          { 1, 0, 0, 0, 0, 0, 0, 0.945f, 0, 0, 0, 0, 0, 0, 0, 0,
            0.984f, 0, 0, 0, 0, 0, 0, 0.937f, 0, 0, 0.961f, 0, 0, 0, 0, 0 } },
    };

    // Checks every field of each row; the label from SCOPED_TRACE names the row in any failure.
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.id);
        const auto* pattern = library.findPattern (row.id);
        ASSERT_NE (pattern, nullptr);
        EXPECT_EQ (pattern->name, row.name);
        EXPECT_EQ (pattern->category, row.category);
        EXPECT_EQ (pattern->description, row.description);
        EXPECT_EQ (pattern->stepCount, (int) row.levels.size());
        expectLevels (pattern->velocities, row.levels, row.id);
    }
}

TEST_F (VelocityPatternsTest, LevelsFollowTheCataloguesRules)
{
    // Accent_EveryN: 1.0 where the step is a multiple of N, else 0.5.
    for (int n : { 2, 3, 5, 7 })
    {
        const auto levels = levelsOf (library, "Accent_Every" + juce::String (n));
        ASSERT_EQ (levels.size(), 16u);
        for (size_t i = 0; i < levels.size(); ++i)
            EXPECT_FLOAT_EQ (levels[i], i % (size_t) n == 0 ? 1.0f : 0.5f) << "Every" << n << " step " << i;
    }

    const auto crescendo = levelsOf (library, "dynamic_crescendo");
    const auto decrescendo = levelsOf (library, "dynamic_decrescendo");
    for (int i = 0; i < 16; ++i)
    {
        // Crescendo rises by 0.05 from 0.5 and caps at 1.0: step 6 is 0.8, step 10 reaches 1.0 and
        // step 15 stays at 1.0 instead of 1.25.
        EXPECT_NEAR (crescendo[(size_t) i], std::min (1.0, 0.5 + 0.05 * i), tolerance) << i;
        // Decrescendo holds 1.0 through step 4, then falls by 0.05 a step to a floor of 0.5: step
        // 9 is 0.75, step 14 is 0.5 and step 15 stays at 0.5 instead of 0.45.
        EXPECT_NEAR (decrescendo[(size_t) i], i <= 4 ? 1.0 : std::max (0.5, 1.0 - 0.05 * (i - 4)), tolerance) << i;
    }

    // dynamic_pulse and Accent_Every2 carry the same 16 levels.
    expectLevels (levelsOf (library, "dynamic_pulse"), levelsOf (library, "Accent_Every2"), "pulse");

    // Patterns whose bar repeats with a shorter period.
    const std::vector<std::pair<const char*, size_t>> periodic {
        { "Basic_Accent", 8 }, { "Jazz_Bebop", 8 }, { "Latin_Bossa", 8 }, { "Bhangra", 8 },
        { "Electronic_Techno", 4 }, { "Experimental_Stutter", 4 }, { "Jazz_Swing", 6 }, { "dynamic_wave", 6 },
    };
    for (const auto& [id, period] : periodic)
    {
        const auto levels = levelsOf (library, id);
        // Each step equals the step one period earlier; for Jazz_Swing with period 6, steps 12 and
        // 6 both match step 0.
        for (size_t i = period; i < levels.size(); ++i)
            EXPECT_FLOAT_EQ (levels[i], levels[i - period]) << id << " step " << i;
    }

    // Fills are silent until their last bar (the two-bar build until bar 3, position 8).
    for (const auto& id : library.getCategorizedPatterns()[VelocityPatterns::fills].patternIds)
    {
        const auto levels = levelsOf (library, id);
        // 48 is the first step of bar 4 (3 × 16); 40 is position 8 of bar 3 (2 × 16 + 8). Each
        // fill is indexed up to step 47, which needs 48 or more steps.
        const size_t firstSounding = id == "Fill_Snare_2Bar" ? 40 : 48;
        for (size_t i = 0; i < firstSounding; ++i)
            EXPECT_EQ (levels[i], 0.0f) << id << " step " << i;
        if (id == "Fill_Snare_2Bar")
            EXPECT_FLOAT_EQ (levels[firstSounding], 0.65f);
    }
}

TEST_F (VelocityPatternsTest, DensePatternsStayWithinTheirRangesAndVaryFromBarToBar)
{
    struct Range
    {
        // Inclusive bounds for one position in the bar; the checks below widen them by the
        // tolerance.
        float low, high;
    };

    // One range per position in the bar; {0, 0} is a silent position.
    using BarRanges = std::array<Range, 16>;

    // Ranges by position class: beats (0, 4, 8, 12), off-beats (2, 6, 10, 14), odd positions.
    const auto byClass = [] (Range beat, Range offBeat, Range odd)
    {
        BarRanges ranges {};
        for (size_t position = 0; position < 16; ++position)
            ranges[position] = position % 4 == 0 ? beat : (position % 2 == 0 ? offBeat : odd);
        return ranges;
    };

    const Range silent { 0.0f, 0.0f };

    // The beat range is left at {0, 0} here, and the four lines below replace it with a separate
    // range for each beat.
    auto accentedSixteenths = byClass ({}, { 0.63f, 0.66f }, { 0.47f, 0.52f });
    accentedSixteenths[0] = { 0.97f, 1.0f };
    accentedSixteenths[4] = { 0.89f, 0.92f };
    accentedSixteenths[8] = { 0.93f, 0.96f };
    accentedSixteenths[12] = { 0.88f, 0.91f };

    BarRanges sambaSnare;
    // Every position starts in the ghost range; 2, 4, 10 and 12 are raised a little, and 6 and 14
    // carry the accents.
    sambaSnare.fill ({ 0.22f, 0.26f });
    for (size_t position : { 2, 4, 10, 12 })
        sambaSnare[position] = { 0.26f, 0.30f };
    sambaSnare[6] = sambaSnare[14] = { 0.88f, 0.94f };

    BarRanges afrobeatSnare;
    afrobeatSnare.fill (silent);
    for (size_t position : { 2, 6, 10, 14 })
        afrobeatSnare[position] = { 0.20f, 0.25f };
    afrobeatSnare[4] = afrobeatSnare[12] = { 0.90f, 0.96f };

    const std::vector<std::pair<const char*, BarRanges>> densePatterns {
        { "Hat_Sixteenths", byClass ({ 0.78f, 0.81f }, { 0.70f, 0.73f }, { 0.52f, 0.56f }) },
        { "Hat_Sixteenths_Acc", accentedSixteenths },
        { "Samba_Snare", sambaSnare },
        { "Samba_Hat", byClass ({ 0.80f, 0.83f }, { 0.72f, 0.75f }, { 0.57f, 0.63f }) },
        { "BossaNova_Hat", byClass ({ 0.63f, 0.66f }, { 0.57f, 0.61f }, silent) },
        { "Reggae_Hat", byClass ({ 0.68f, 0.72f }, { 0.86f, 0.91f }, silent) },
        { "Afrobeat_Snare", afrobeatSnare },
        { "Afrobeat_Hat", byClass ({ 0.70f, 0.73f }, { 0.88f, 0.91f }, silent) },
    };

    for (const auto& [id, ranges] : densePatterns)
    {
        SCOPED_TRACE (id);
        const auto levels = levelsOf (library, id);
        ASSERT_EQ (levels.size(), 64u);

        for (size_t step = 0; step < levels.size(); ++step)
        {
            // A step maps to its position in the bar, so step 37 uses the range of position 5, an
            // odd position.
            const auto range = ranges[step % 16];
            EXPECT_GE (levels[step], range.low - tolerance) << "step " << step;
            EXPECT_LE (levels[step], range.high + tolerance) << "step " << step;
            // A level with two decimals times 100 lies within 1e-4 of a whole number; 0.625 would
            // give 62.5 and fail.
            EXPECT_NEAR (levels[step] * 100.0f, std::round (levels[step] * 100.0f), 1.0e-4f)
                << "step " << step << " has more than two decimals";
        }

        // Compares all six pairs among the four bars, so no bar of a dense pattern repeats another
        // exactly.
        for (size_t a = 0; a < 4; ++a)
            for (size_t b = a + 1; b < 4; ++b)
                EXPECT_FALSE (std::equal (levels.begin() + (long) (16 * a), levels.begin() + (long) (16 * a + 16),
                                          levels.begin() + (long) (16 * b)))
                    << "bars " << a + 1 << " and " << b + 1 << " are equal";
    }

    // The same list, fixed on every start.
    VelocityPatterns another;
    for (const auto& entry : densePatterns)
        EXPECT_EQ (levelsOf (another, entry.first), levelsOf (library, entry.first)) << entry.first;
}

//==============================================================================
// Lookups

TEST_F (VelocityPatternsTest, FindsPatternsByIdThenByExactDisplayName)
{
    // Each text with the id it should find; a null id means no match. Display names match only
    // exactly, so a different case or a trailing space finds nothing, and neither "None" nor an
    // empty string names a pattern.
    const std::vector<std::pair<const char*, const char*>> cases {
        { "Basic_Accent", "Basic_Accent" },
        { "Basic Accent", "Basic_Accent" },
        { "Trap Hi-Hats", "Trap Hi-Hats" },
        { "Dropout - Kick", "Fill_Dropout_Kick" },
        { "R&B 2 (Complex)", "Kick_RnB2" },
        { "basic accent", nullptr },
        { "Basic Accent ", nullptr },
        { "None", nullptr },
        { "", nullptr },
    };

    for (const auto& [text, id] : cases)
    {
        const auto* pattern = library.findPattern (text);
        EXPECT_EQ (library.hasPattern (text), id != nullptr) << text;
        if (id == nullptr)
            EXPECT_EQ (pattern, nullptr) << text;
        else
            EXPECT_EQ (pattern != nullptr ? pattern->id : "(none)", id) << text;
    }

    // A display name shared by two patterns finds the first in id order.
    library.addPattern ("Zulu", "Shared Name", VelocityPatterns::basic, { 0.1f }, "later in id order");
    library.addPattern ("Alpha", "Shared Name", VelocityPatterns::basic, { 0.2f }, "earlier in id order");
    // "Zulu" was added first, yet "Alpha" is found, so a shared display name resolves in id order
    // and not in order of insertion.
    EXPECT_EQ (library.findPattern ("Shared Name")->id, "Alpha");
}

//==============================================================================
// Applying patterns

TEST_F (VelocityPatternsTest, AppliesLevelsScaledAroundTheMiddleByTheDepth)
{
    struct Case
    {
        const char* pattern;
        float depth;
        std::vector<float> firstSteps;
    };

    // Levels scale around 0.5 as 0.5 + (level - 0.5) × depth, then clamp to 0..1. At depth 0.5,
    // 1.0 becomes 0.75 and 0.6 becomes 0.55. At depth 2, 0.6 becomes 0.7, 1.0 becomes 1.5 and
    // clamps to 1.0, and a silent step becomes -0.5 and clamps to 0. At depth 0.5 a silent step
    // becomes 0.25.
    const std::vector<Case> cases {
        { "Basic_Accent", 1.0f, { 1.0f, 0.6f, 0.7f, 0.6f, 0.9f, 0.6f, 0.7f, 0.6f } },
        { "Basic_Accent", 0.5f, { 0.75f, 0.55f, 0.6f, 0.55f, 0.7f, 0.55f, 0.6f, 0.55f } },
        { "Basic_Accent", 0.0f, { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f } },
        // An explicit depth above 1 spreads the levels and clamps them to 0..1.
        { "Basic_Accent", 2.0f, { 1.0f, 0.7f, 0.9f, 0.7f, 1.0f, 0.7f, 0.9f, 0.7f } },
        { "Basic_FourOnFloor", 2.0f, { 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f } },
        // A silent step stays silent at full depth.
        { "Fill_Dropout_Kick", 1.0f, { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f } },
        { "Fill_Dropout_Kick", 0.5f, { 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f } },
        // By display name.
        { "Basic Accent", 1.0f, { 1.0f, 0.6f, 0.7f, 0.6f, 0.9f, 0.6f, 0.7f, 0.6f } },
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (juce::String (testCase.pattern) + " at depth " + juce::String (testCase.depth));
        // Starting from -1 makes any step that was not written stand out, since no applied level
        // is negative.
        std::vector<float> velocities (64, -1.0f);
        library.applyPatternById (testCase.pattern, velocities, 64, testCase.depth);

        // The pattern repeats over the whole groove (the 8-step pattern eight times).
        const auto period = testCase.firstSteps.size();
        // Each expected list gives a period that the applied levels repeat with across all 64
        // steps.
        for (size_t i = 0; i < velocities.size(); ++i)
            EXPECT_NEAR (velocities[i], testCase.firstSteps[i % period], tolerance) << "step " << i;
        // The current id records the text as given, so applying by display name stores "Basic
        // Accent" and not the id.
        EXPECT_EQ (library.getCurrentPatternId(), testCase.pattern);
    }
}

TEST_F (VelocityPatternsTest, WithoutAnExplicitDepthTheLibrarysDepthApplies)
{
    library.setDepth (0.5f);

    // A negative explicit depth, even one just below zero, falls back to the library depth of 0.5:
    // 1.0 becomes 0.75.
    for (float depth : { -1.0f, -0.01f })
    {
        std::vector<float> velocities (16, -1.0f);
        library.applyPatternById ("Basic_Accent", velocities, 16, depth);
        EXPECT_NEAR (velocities[0], 0.75f, tolerance) << depth;
    }

    std::vector<float> velocities (16, -1.0f);
    library.applyPatternById ("Basic_Accent", velocities, 16);
    // With no depth argument the library depth applies as well: step 1 moves from 0.6 to 0.55.
    EXPECT_NEAR (velocities[1], 0.55f, tolerance);

    // The capture starts after the earlier calls, so only the explicit-zero call's trace is
    // checked. The trace gives the display name and the depth to two decimals.
    StdoutCapture capture;
    library.applyPatternById ("Basic_Accent", velocities, 16, 0.0f);
    EXPECT_NEAR (velocities[0], 0.5f, tolerance) << "an explicit depth of 0 is honoured";
    EXPECT_TRUE (capture.finish().contains ("  Applying pattern 'Basic Accent' with depth 0.00\n"));
}

TEST_F (VelocityPatternsTest, WritesOnlyTheFirstCountStepsAndRepeatsShorterPatterns)
{
    const auto rnb2 = levelsOf (library, "Kick_RnB2");
    const auto live = levelsOf (library, "Kick_FourOnFloor_Live");

    // A 32-step pattern on 48 steps: its 32 levels, then its first 16 again.
    std::vector<float> velocities (48, -1.0f);
    // The pattern wraps to its own start: step 40 receives rnb2[8].
    library.applyPatternById ("Kick_RnB2", velocities, 48, 1.0f);
    for (size_t i = 0; i < velocities.size(); ++i)
        EXPECT_NEAR (velocities[i], rnb2[i % 32], tolerance) << "step " << i;

    // A 64-step pattern on a 32-step groove: bars 1 and 2 of the pattern.
    velocities.assign (32, -1.0f);
    library.applyPatternById ("Kick_FourOnFloor_Live", velocities, 32, 1.0f);
    // Only the first 32 of the 64 levels are written, and the rest of the pattern is ignored.
    expectLevels (velocities, std::vector<float> (live.begin(), live.begin() + 32), "first two bars");

    // A count of 10 leaves the steps from 10 on as they were.
    velocities.assign (64, -1.0f);
    library.applyPatternById ("Straight", velocities, 10, 1.0f);
    for (size_t i = 0; i < velocities.size(); ++i)
        EXPECT_FLOAT_EQ (velocities[i], i < 10 ? 0.8f : -1.0f) << "step " << i;

    // A count beyond the array stops at the array's end.
    velocities.assign (12, -1.0f);
    library.applyPatternById ("Basic_FourOnFloor", velocities, 100, 1.0f);
    // The count is cut to the 12 elements; Basic_FourOnFloor sounds steps 0, 4 and 8 at full
    // level.
    expectLevels (velocities, { 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0 }, "short array");
}

TEST_F (VelocityPatternsTest, NoneAndUnknownPatternsFlattenTheWholeArray)
{
    for (const char* text : { "None", "No_Such_Pattern" })
    {
        SCOPED_TRACE (text);
        std::vector<float> velocities (64, 0.1f);

        StdoutCapture capture;
        // The count of 10 is ignored here: all 64 steps become 0.8, for "None" and for an unknown
        // id alike.
        library.applyPatternById (text, velocities, 10, 1.0f);
        const auto log = capture.finish();

        for (size_t i = 0; i < velocities.size(); ++i)
            EXPECT_FLOAT_EQ (velocities[i], 0.8f) << "step " << i;
        // The unknown text is still recorded as the current id.
        EXPECT_EQ (library.getCurrentPatternId(), text);
        // The two cases print different lines, which tells a deliberate "None" apart from a failed
        // lookup.
        EXPECT_TRUE (log.contains (juce::String (text) == "None" ? "  Applied 'None' pattern\n"
                                                                 : "  Pattern not found: 'No_Such_Pattern'\n"));
    }
}

TEST_F (VelocityPatternsTest, AnEmptyArrayOrACountBelowOneChangesOnlyTheCurrentId)
{
    for (int count : { 0, -3 })
    {
        std::vector<float> velocities (16, 0.1f);
        StdoutCapture capture;
        // A count of 0 or below prints "Invalid parameters" and leaves all 16 steps at 0.1.
        library.applyPatternById ("Basic_Accent", velocities, count, 1.0f);
        EXPECT_TRUE (capture.finish().contains ("  Invalid parameters\n"));
        EXPECT_EQ (velocities, std::vector<float> (16, 0.1f)) << count;
    }

    std::vector<float> empty;
    // An empty array stays empty, yet the current id becomes "None".
    library.applyPatternById ("None", empty, 16);
    EXPECT_TRUE (empty.empty());
    EXPECT_EQ (library.getCurrentPatternId(), "None");
}

TEST_F (VelocityPatternsTest, SetDepthClampsToTheUnitRange)
{
    // A new library starts at depth 1.
    EXPECT_FLOAT_EQ (library.getDepth(), 1.0f);

    const std::vector<std::pair<float, float>> cases {
        { 0.3f, 0.3f }, { 1.5f, 1.0f }, { -0.2f, 0.0f },
        { std::numeric_limits<float>::infinity(), 1.0f },
        { std::numeric_limits<float>::quiet_NaN(), 1.0f }, // keeps the previous depth
    };

    for (const auto& [requested, stored] : cases)
    {
        library.setDepth (requested);
        EXPECT_FLOAT_EQ (library.getDepth(), stored) << requested;
    }
}

//==============================================================================
// Adding patterns

TEST_F (VelocityPatternsTest, CreatingAnExistingIdReplacesItAndInvalidPatternsAreSkipped)
{
    // Reusing the id "Straight" replaces the entry in place: the count stays 92, and the name,
    // levels and sequence number (now 50) all come from the new call.
    library.createPattern (50, "Straight", "Straighter", VelocityPatterns::basic, { 0.3f, 0.4f }, "replacement", 2);
    EXPECT_EQ (library.getNumPatterns(), 92);
    const auto* replaced = library.findPattern ("Straight");
    EXPECT_EQ (replaced->name, "Straighter");
    EXPECT_EQ (replaced->velocities, (std::vector<float> { 0.3f, 0.4f }));
    EXPECT_EQ (library.getSequenceNumber ("Straight"), 50);

    StdoutCapture capture;
    // An empty id, an empty name and empty levels are each rejected, with one error line for each.
    library.createPattern (60, "", "No Id", VelocityPatterns::basic, { 0.5f }, "", 1);
    library.createPattern (61, "No_Name", "", VelocityPatterns::basic, { 0.5f }, "", 1);
    library.createPattern (62, "No_Levels", "No Levels", VelocityPatterns::basic, {}, "", 0);
    // addPattern rejects empty levels too, but prints no error line, so exactly three error lines
    // are expected.
    library.addPattern ("No_Levels", "No Levels", VelocityPatterns::basic, {}, "");
    const auto log = capture.finish();

    EXPECT_EQ (library.getNumPatterns(), 92);
    EXPECT_EQ (countLines (log, "ERROR: createPattern called with invalid parameters"), 3) << "addPattern is silent";
    // Neither rejected call leaves an entry, so "No_Levels" has no sequence number.
    EXPECT_EQ (library.getSequenceNumber ("No_Levels"), -1);

    // addPattern takes its step count from the levels and assigns no sequence number.
    library.addPattern ("Extra", "Extra", VelocityPatterns::experimental, { 0.1f, 0.2f, 0.3f }, "three steps");
    // A valid addPattern grows the catalogue from 92 to 93 entries.
    EXPECT_EQ (library.getNumPatterns(), 93);
    EXPECT_EQ (library.findPattern ("Extra")->stepCount, 3);
    EXPECT_EQ (library.getSequenceNumber ("Extra"), -1);
}

TEST_F (VelocityPatternsTest, EnsuringBasicPatternsAddsNothingToTheFullCatalogue)
{
    StdoutCapture capture;
    // On a catalogue that is already complete, this only prints the count and creates nothing.
    library.ensureBasicPatterns();
    const auto log = capture.finish();

    EXPECT_EQ (library.getNumPatterns(), 92);
    EXPECT_EQ (library.findPattern ("Basic Accent")->id, "Basic_Accent");
    EXPECT_TRUE (log.contains (" Sufficient patterns available (92 patterns)\n"));
    EXPECT_FALSE (log.contains ("Creating"));
}

// A plain TEST, so the capture begins before the library exists and records the constructor's
// whole trace.
TEST (VelocityPatternsConstruction, TracesTheCatalogueItBuilt)
{
    StdoutCapture capture;
    VelocityPatterns library;
    const auto log = capture.finish();

    // The trace opens with the two banners, then the creation of Straight, which carries sequence
    // number 0.
    EXPECT_TRUE (log.startsWith ("=== VELOCITY PATTERNS CONSTRUCTOR ===\n"
                                 "=== INITIALIZING COMPREHENSIVE VELOCITY PATTERNS ===\n"
                                 "Creating pattern - ID: 'Straight', Name: 'Straight'\n"
                                 " Pattern created successfully: 'Straight'\n"));
    // The closing summary lists patterns in id order, so Accent_Every2 comes first; "Accent" sorts
    // before "African".
    EXPECT_TRUE (log.contains ("=== PATTERNS INITIALIZED: 92 total ===\n"
                               "VelocityPatterns: Constructor completed\n"
                               "  Total patterns loaded: 92\n"
                               "  Available patterns:\n"
                               "    - ID: 'Accent_Every2', Name: 'Every 2'\n"));
    // Lowercase ids sort after uppercase ones, so dynamic_wave appears late in the listing.
    EXPECT_TRUE (log.contains ("    - ID: 'dynamic_wave', Name: 'Wave'\n"));
    // A newly built library reports "None" as its current pattern before any pattern is applied.
    EXPECT_EQ (library.getCurrentPatternId(), "None");
}
