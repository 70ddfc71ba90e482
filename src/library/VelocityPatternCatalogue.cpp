/*
 * Builds the built-in catalogue of velocity patterns. initializePatterns empties the pattern store
 * and its two sequence maps, stores its own group of rows, then calls nine add… methods in a fixed
 * order. Every group is a list of CatalogueRow literals handed to storeRows. storeRows decodes
 * each row's text and passes the row either to createPattern with a running sequence number or,
 * for groups marked unsequenced, to addPattern. The helpers fourBars, lastBar and hits build the
 * 64-value four-bar level vectors. Numbered groups hold one- or two-bar rows, and unsequenced
 * groups hold four-bar rows.
 */
#include "library/VelocityPatterns.h"

#include "diagnostics/DeferredTrace.h"

#include <array>

// The built-in catalogue of velocity patterns. Levels sit on a grid of 16
// sixteenth-note steps per bar: positions 0, 4, 8 and 12 are the beats, 2, 6, 10
// and 14 the off-beat eighths. Multi-bar patterns span four bars, so that they
// cover a 64-step groove once.

struct VelocityPatterns::CatalogueRow
{
    // Borrows a string literal encoded as UTF-8. storeRows copies it into a juce::String, so the
    // row never owns text. The id is the key passed to addPattern or createPattern.
    const char* id;          // UTF-8
    // Display name, decoded from UTF-8 by storeRows in the same way as the id.
    const char* name;        // UTF-8
    // One of the VelocityPatterns category constants used below (basic, kicks, snares, hats,
    // genre, world, dynamic, accent, experimental or fills), passed through unchanged.
    int category;
    // Descriptions can hold characters outside ASCII, such as the dash in the Dropout fills' text.
    // That is why all three strings are decoded as UTF-8 and not read as plain chars.
    const char* description; // UTF-8
    // One value per sixteenth-note step, from 0 (silent) to 1. The catalogue gives 16 values for a
    // one-bar row, 32 for Kick_RnB2's two bars and 64 for every row built with fourBars, lastBar
    // or hits.
    std::vector<float> levels;
};

namespace
{
    // Every one-bar literal and every bar passed to fourBars must have exactly this many values,
    // or the later steps shift.
    constexpr int stepsPerBar = 16;
    // fourBars and hits both produce stepsPerBar * barsPerPhrase = 64 values.
    constexpr int barsPerPhrase = 4;

    /** A group stored through addPattern carries no sequence numbers. */
    constexpr int unsequenced = -1;

    // Sixteen zeros shared by lastBar. Fill_Snare_2Bar uses it for its first two bars, and the
    // Dropout Kick/Hat and Tap Hat fills use it as their whole last bar.
    const std::vector<float> silentBar (stepsPerBar, 0.0f);

    // Concatenates the bars in argument order, so step s of bar n lands at index (n - 1) * 16 + s.
    // For example, step 14 of bar 2 becomes index 30.
    std::vector<float> fourBars (const std::vector<float>& bar1, const std::vector<float>& bar2,
                                 const std::vector<float>& bar3, const std::vector<float>& bar4)
    {
        std::vector<float> levels;
        // Looping over pointers keeps bar 1 to bar 4 in order without copying each vector into the
        // initializer list.
        for (const auto* bar : { &bar1, &bar2, &bar3, &bar4 })
        {
            // This check is a jassert, so it stops only debug builds. A release build would append
            // a short or long bar as it is, moving every step after it.
            jassert (bar->size() == (size_t) stepsPerBar);
            // Appending to the end keeps the growing vector in bar order. After the loop it holds
            // 4 × 16 = 64 values when every bar passed the check.
            levels.insert (levels.end(), bar->begin(), bar->end());
        }
        return levels;
    }

    /** Three silent bars, then a one-bar fill. */
    std::vector<float> lastBar (const std::vector<float>& bar4)
    {
        // The result is 48 zeros followed by bar4 at indices 48 to 63, so the fill always closes
        // the 64-step phrase.
        return fourBars (silentBar, silentBar, silentBar, bar4);
    }

    /** One position within the bar that sounds, with its level in each of the four bars. */
    struct Hit
    {
        // Step within the bar, 0 to 15. The same position is written in all four bars.
        int position;
        // Levels for bars 1 to 4 in order. A 0 leaves the position silent in that bar.
        std::array<float, barsPerPhrase> levelPerBar;
    };

    /** Four bars that are silent except at the given positions. */
    std::vector<float> hits (std::initializer_list<Hit> sounding)
    {
        // Starting from 64 zeros means every position that no Hit names stays silent in all four
        // bars.
        std::vector<float> levels (stepsPerBar * barsPerPhrase, 0.0f);
        // Hits are written in list order. If two name the same position, the later one's levels
        // overwrite the earlier one's.
        for (const auto& hit : sounding)
        {
            // Debug-only check that the position lies within one bar. This keeps bar * 16 +
            // position inside the bar it is meant for.
            jassert (hit.position >= 0 && hit.position < stepsPerBar);
            for (int bar = 0; bar < barsPerPhrase; ++bar)
                levels[(size_t) (bar * stepsPerBar + hit.position)] = hit.levelPerBar[(size_t) bar];
        }
        // Example: { 6, { 0.93, 0.9, 0.95, 0.91 } } writes 0.93, 0.9, 0.95 and 0.91 to indices 6,
        // 22, 38 and 54.
        return levels;
    }
}

// Stores a group of rows in the order given. A group passed as unsequenced goes through
// addPattern. Any other first number sends each row to createPattern with a consecutive sequence
// number: firstSequence 32 with four rows gives 32, 33, 34 and 35. The last argument is the row's
// level count, 16 for one bar or 32 for two.
void VelocityPatterns::storeRows (const std::vector<CatalogueRow>& rows, int firstSequence)
{
    // Counts up only on the createPattern path, so it is unused for unsequenced groups.
    int sequence = firstSequence;
    for (const auto& row : rows)
    {
        // The three strings are decoded per row because the row holds only raw pointers.
        const auto id = juce::String::fromUTF8 (row.id);
        const auto name = juce::String::fromUTF8 (row.name);
        const auto description = juce::String::fromUTF8 (row.description);

        // Tested on firstSequence, not per row, so a whole group is either numbered or not.
        // Passing -1 as a real first number is therefore impossible.
        if (firstSequence == unsequenced)
            addPattern (id, name, row.category, row.levels, description);
        else
            createPattern (sequence++, id, name, row.category, row.levels, description, (int) row.levels.size());
    }
}

// Rebuilds the whole catalogue. The three containers are emptied first so that a repeated call
// starts from nothing instead of adding to the ids and sequence numbers left by the previous
// build.
void VelocityPatterns::initializePatterns()
{
    printTrace ("=== INITIALIZING COMPREHENSIVE VELOCITY PATTERNS ===\n");

    // All three are cleared together; clearing only the patterns would leave the two maps pointing
    // at ids and numbers that no longer exist.
    patterns.clear();
    sequenceToId.clear();
    idToSequence.clear();

    // Basic, kick, snare, hat and genre patterns: sequence numbers 0 to 20.
    storeRows ({
        { "Straight", "Straight", basic,
          "Uniform velocity for all steps",
          { 0.8, 0.8, 0.8, 0.8, 0.8, 0.8, 0.8, 0.8, 0.8, 0.8, 0.8, 0.8, 0.8, 0.8, 0.8, 0.8 } },
        { "Basic_Accent", "Basic Accent", basic,
          "Emphasizes downbeats",
          { 1, 0.6, 0.7, 0.6, 0.9, 0.6, 0.7, 0.6, 1, 0.6, 0.7, 0.6, 0.9, 0.6, 0.7, 0.6 } },
        { "Basic_Backbeat", "Backbeat", basic,
          "Emphasizes beats 2 and 4",
          { 0.7, 0.5, 0.5, 0.5, 1, 0.5, 0.5, 0.5, 0.7, 0.5, 0.5, 0.5, 1, 0.5, 0.5, 0.5 } },
        { "Basic_FourOnFloor", "Four on Floor", basic,
          "Kick on every beat",
          { 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0 } },
        { "Kick_Downbeats", "Downbeats (1 & 3)", kicks,
          "Kick on beats 1 and 3 with subtle velocity variation",
          { 1, 0, 0, 0, 0, 0, 0, 0, 0.929, 0, 0, 0, 0, 0, 0, 0 } },
        { "Kick_RnB1", "R&B 1 (1 & 2+)", kicks,
          "Kick on 1 and the 'and' of 2",
          { 1, 0, 0, 0, 0, 0, 0.945, 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
        { "Kick_RnB2", "R&B 2 (Complex)", kicks,
          "2-bar R&B kick pattern with syncopation",
          { 1, 0, 0, 0, 0, 0, 0, 0.945, 0, 0, 0, 0, 0, 0, 0, 0,
            0.984, 0, 0, 0, 0, 0, 0, 0.937, 0, 0, 0.961, 0, 0, 0, 0, 0 } },
        { "Snare_Backbeat", "Backbeat (2 & 4)", snares,
          "Snare on beats 2 and 4",
          { 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0 } },
        { "Snare_Backbeat_Ghost", "Backbeat + Ghosts", snares,
          "Backbeat with ghost notes",
          { 0, 0, 0.3, 0, 1, 0, 0.25, 0, 0, 0, 0.3, 0, 1, 0, 0.25, 0 } },
        { "Snare_Backbeat_Flam", "Backbeat + Flams", snares,
          "Backbeat with flam grace notes",
          { 0, 0, 0, 0.5, 1, 0, 0, 0, 0, 0, 0, 0.5, 1, 0, 0, 0 } },
        { "Hat_Offbeat", "Offbeats", hats,
          "Hi-hat on offbeats (ands)",
          { 0, 0, 0.8, 0, 0, 0, 0.8, 0, 0, 0, 0.8, 0, 0, 0, 0.8, 0 } },
        { "Hat_Eighths", "Eighth Notes", hats,
          "Hi-hat on every eighth note",
          { 0.75, 0, 0.75, 0, 0.75, 0, 0.75, 0, 0.75, 0, 0.75, 0, 0.75, 0, 0.75, 0 } },
        { "Hat_Eighths_Open", "Eighths (Open Offbeat)", hats,
          "Eighth notes with open hats on offbeats",
          { 0.7, 0, 0.9, 0, 0.7, 0, 0.9, 0, 0.7, 0, 0.9, 0, 0.7, 0, 0.9, 0 } },
        { "HipHop_Boom", "Boom Bap", genre,
          "Classic boom bap pattern",
          { 1, 0, 0.5, 0, 0.9, 0, 0, 0.6, 0.8, 0, 0.5, 0, 1, 0, 0.4, 0 } },
        { "Trap Hi-Hats", "Trap Hi-Hats", genre,
          "Modern trap hi-hat pattern",
          { 0.9, 0.5, 0.7, 0.5, 0.8, 0.6, 0.7, 0.7, 0.9, 0.5, 0.7, 0.5, 0.8, 0.6, 0.7, 0.6 } },
        { "Jazz_Swing", "Swing", genre,
          "Swing rhythm with ghost notes",
          { 0.8, 0, 0.6, 0.7, 0, 0.6, 0.8, 0, 0.6, 0.7, 0, 0.6, 0.8, 0, 0.6, 0.7 } },
        { "Jazz_Bebop", "Bebop", genre,
          "Fast bebop comping",
          { 1, 0.4, 0.9, 0.5, 0.8, 0.4, 0.9, 0.5, 1, 0.4, 0.9, 0.5, 0.8, 0.4, 0.9, 0.5 } },
        { "Electronic_House", "House", genre,
          "Four-on-floor house",
          { 1, 0, 0.7, 0, 0.9, 0, 0.7, 0, 1, 0, 0.7, 0, 0.9, 0, 0.7, 0 } },
        { "Electronic_Techno", "Techno", genre,
          "Driving techno",
          { 1, 0.5, 0.8, 0.5, 1, 0.5, 0.8, 0.5, 1, 0.5, 0.8, 0.5, 1, 0.5, 0.8, 0.5 } },
        { "Electronic_DnB", "Drum & Bass", genre,
          "Two-step DnB",
          { 1, 0, 0, 0, 0.9, 0, 0, 0, 0, 0, 1, 0, 0.9, 0, 0, 0 } },
        { "Electronic_Dubstep", "Dubstep", genre,
          "Half-time dubstep",
          { 1, 0, 0, 0, 0, 0, 0, 0, 0.9, 0, 0, 0, 0, 0, 0.8, 0 } }
    }, 0);

    // Each numbered group passes its first number explicitly, so the call order does not set the
    // numbering. Instead, each start equals the previous start plus that group's row count: 0 + 21
    // = 21, 21 + 11 = 32, 32 + 4 = 36, 36 + 5 = 41. Adding or removing a row in a numbered group
    // means moving every later start by hand, or the numbers overlap or leave a gap.
    addWorldRhythmPatterns();
    addDynamicPatterns();
    addAccentPatterns();
    addExperimentalPatterns();
    // From here on every group is passed as unsequenced and stored through addPattern, with
    // 64-value levels.
    addKickPatterns();
    addSnarePatterns();
    addHatPatterns();
    addWorldInstrumentPatterns();
    addFillPatterns();

    // Across all groups storeRows receives 92 rows, 45 numbered and 47 unsequenced. %zu matches
    // the size_t returned by patterns.size().
    printTrace ("=== PATTERNS INITIALIZED: %zu total ===\n", patterns.size());
}

// Each row here is a single 16-step bar in the world category. The four-bar world parts come
// later, in addWorldInstrumentPatterns, and are stored unsequenced.
void VelocityPatterns::addWorldRhythmPatterns()
{
    // Sixteen-step rhythms from around the world: sequence numbers 21 to 31.
    storeRows ({
        { "African_Djembe", "Djembe", world,
          "West African djembe",
          { 1, 0.6, 0.7, 0.9, 0.6, 0.8, 0.7, 0.6, 1, 0.6, 0.7, 0.9, 0.6, 0.8, 0.7, 0.6 } },
        { "African_Highlife", "Highlife", world,
          "Ghanaian highlife",
          { 0.9, 0.6, 0.8, 0.6, 1, 0.7, 0.6, 0.8, 0.9, 0.6, 0.8, 0.6, 1, 0.7, 0.6, 0.8 } },
        { "Latin_Samba", "Samba", world,
          "Brazilian samba",
          { 1, 0.7, 0.6, 0.8, 0.9, 0.7, 0.6, 0.8, 1, 0.7, 0.6, 0.8, 0.9, 0.7, 0.6, 0.8 } },
        { "Latin_Bossa", "Bossa Nova", world,
          "Smooth bossa nova",
          { 0.8, 0, 0.6, 0.7, 0, 0.9, 0, 0.6, 0.8, 0, 0.6, 0.7, 0, 0.9, 0, 0.6 } },
        { "Latin_Reggaeton", "Reggaeton", world,
          "Dembow rhythm",
          { 1, 0, 0, 0.8, 0, 0, 0.9, 0, 1, 0, 0, 0.8, 0, 0, 0.9, 0 } },
        { "Caribbean_Reggae", "Reggae", world,
          "One drop reggae",
          { 0, 0, 0.9, 0, 0.7, 0, 1, 0, 0, 0, 0.9, 0, 0.7, 0, 1, 0 } },
        { "Caribbean_Dancehall", "Dancehall", world,
          "Dancehall riddim",
          { 1, 0, 0.6, 0.8, 0, 0.6, 0.9, 0, 0.6, 0.8, 0, 0.6, 1, 0, 0.6, 0.8 } },
        { "MiddleEast_Dabke", "Dabke", world,
          "Levantine dabke",
          { 1, 0.7, 0.8, 0.6, 0.9, 0.7, 0.8, 0.6, 1, 0.7, 0.8, 0.6, 0.9, 0.7, 0.8, 0.6 } },
        { "MiddleEast_Baladi", "Baladi", world,
          "Egyptian baladi",
          { 1, 0, 0.8, 0, 0.9, 0.6, 0, 0.7, 1, 0, 0.8, 0, 0.9, 0.6, 0, 0.7 } },
        { "Asian_Taiko", "Taiko", world,
          "Japanese taiko",
          { 1, 0, 0, 0.6, 0.8, 0, 0, 0.6, 1, 0, 0, 0.6, 0.8, 0, 0, 0.6 } },
        { "Bhangra", "Bhangra", world,
          "Punjabi bhangra rhythm",
          { 1, 0.6, 0.8, 0.7, 0.9, 0.6, 0.8, 0.7, 1, 0.6, 0.8, 0.7, 0.9, 0.6, 0.8, 0.7 } }
    }, 21);
}

// Crescendo rises by 0.05 per step from 0.5 at step 0 to 1 at step 10, then holds 1. Decrescendo
// holds 1 for five steps, falls by 0.05 to 0.5 at step 14, and repeats 0.5 at step 15.
void VelocityPatterns::addDynamicPatterns()
{
    // Shapes of loudness over one bar: sequence numbers 32 to 35.
    storeRows ({
        { "dynamic_crescendo", "Crescendo", dynamic,
          "Gradually increasing velocity.",
          { 0.5, 0.55, 0.6, 0.65, 0.7, 0.75, 0.8, 0.85, 0.9, 0.95, 1, 1, 1, 1, 1, 1 } },
        { "dynamic_decrescendo", "Decrescendo", dynamic,
          "Gradually decreasing velocity.",
          { 1, 1, 1, 1, 1, 0.95, 0.9, 0.85, 0.8, 0.75, 0.7, 0.65, 0.6, 0.55, 0.5, 0.5 } },
        { "dynamic_wave", "Wave", dynamic,
          "Wave-like velocity pattern.",
          { 0.5, 0.9, 0.6, 0.8, 0.7, 1, 0.5, 0.9, 0.6, 0.8, 0.7, 1, 0.5, 0.9, 0.6, 0.8 } },
        { "dynamic_pulse", "Pulse", dynamic,
          "Pulsing velocity pattern.",
          { 1, 0.5, 1, 0.5, 1, 0.5, 1, 0.5, 1, 0.5, 1, 0.5, 1, 0.5, 1, 0.5 } }
    }, 32);
}

// Accented steps are 1 and the rest 0.5, counted from step 0 within one bar. In 16 steps, Every 3
// accents steps 0, 3, 6, 9, 12 and 15, Every 5 accents 0, 5, 10 and 15, and Every 7 accents 0, 7
// and 14.
void VelocityPatterns::addAccentPatterns()
{
    // Accents at fixed intervals: sequence numbers 36 to 40.
    storeRows ({
        { "Accent_Every2", "Every 2", accent,
          "Accent every 2nd step",
          { 1, 0.5, 1, 0.5, 1, 0.5, 1, 0.5, 1, 0.5, 1, 0.5, 1, 0.5, 1, 0.5 } },
        { "Accent_Every3", "Every 3", accent,
          "Accent every 3rd step",
          { 1, 0.5, 0.5, 1, 0.5, 0.5, 1, 0.5, 0.5, 1, 0.5, 0.5, 1, 0.5, 0.5, 1 } },
        { "Accent_Every5", "Every 5", accent,
          "Accent every 5th step",
          { 1, 0.5, 0.5, 0.5, 0.5, 1, 0.5, 0.5, 0.5, 0.5, 1, 0.5, 0.5, 0.5, 0.5, 1 } },
        { "Accent_Every7", "Every 7", accent,
          "Accent every 7th step",
          { 1, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 1, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 1, 0.5 } },
        { "Accent_Syncopated", "Syncopated", accent,
          "Off-beat accents",
          { 0.6, 0.9, 0.5, 0.8, 0.6, 0.9, 0.5, 0.8, 0.6, 0.9, 0.5, 0.8, 0.6, 0.9, 0.5, 0.8 } }
    }, 36);
}

// Euclidean puts its five accents of 1 at steps 0, 3, 6, 10 and 13 against 0.4 elsewhere. Stutter
// falls 1, 0.8, 0.6, 0.4 within each beat and repeats this four times.
void VelocityPatterns::addExperimentalPatterns()
{
    // Sequence numbers 41 to 44. "Random" is a fixed table, the same on every start.
    storeRows ({
        { "Experimental_Random", "Random", experimental,
          "Pseudo-random velocities (deterministic)",
          { 0.85, 0.45, 0.72, 0.58, 0.91, 0.33, 0.67, 0.79, 0.52, 0.88, 0.41, 0.76, 0.63, 0.94, 0.37, 0.71 } },
        { "Experimental_Fibonacci", "Fibonacci", experimental,
          "Fibonacci sequence",
          { 0.8, 0.8, 0.6, 0.7, 0.7, 0.9, 0.6, 0.8, 0.8, 0.6, 0.8, 0.8, 0.6, 0.7, 0.7, 0.9 } },
        { "Experimental_Euclidean", "Euclidean", experimental,
          "Euclidean rhythm",
          { 1, 0.4, 0.4, 1, 0.4, 0.4, 1, 0.4, 0.4, 0.4, 1, 0.4, 0.4, 1, 0.4, 0.4 } },
        { "Experimental_Stutter", "Stutter", experimental,
          "Stuttering effect",
          { 1, 0.8, 0.6, 0.4, 1, 0.8, 0.6, 0.4, 1, 0.8, 0.6, 0.4, 1, 0.8, 0.6, 0.4 } }
    }, 41);
}

// Every row is built with hits, so it has 64 values. In Kick_BoomBap, position 8 has levels { 0,
// 0.86, 0, 0.88 }, so it sounds only at index 24 in bar 2 and index 56 in bar 4. Position 14
// sounds only at index 62, the end of bar 4.
void VelocityPatterns::addKickPatterns()
{
    // Four-bar kick lines whose levels vary a little from bar to bar.
    storeRows ({
        { "Kick_FourOnFloor_Live", "Four on Floor (Live)", kicks,
          "Four-on-the-floor with subtle velocity variation across 4 bars",
          hits ({ { 0, { 1, 0.97, 0.99, 1 } },
                  { 4, { 0.91, 0.94, 0.92, 0.93 } },
                  { 8, { 0.98, 1, 0.96, 0.97 } },
                  { 12, { 0.93, 0.9, 0.95, 0.91 } } }) },
        { "Kick_BoomBap", "Boom Bap Kick", kicks,
          "Classic boom bap kick with variation across 4 bars",
          hits ({ { 0, { 1, 0.98, 1, 0.97 } },
                  { 6, { 0.93, 0.9, 0.95, 0.91 } },
                  { 8, { 0, 0.86, 0, 0.88 } },
                  { 14, { 0, 0, 0, 0.83 } } }) },
        { "Kick_HalfTime", "Half-Time Kick", kicks,
          "Kick on beat 1 only, half-time feel",
          hits ({ { 0, { 1, 0.96, 0.99, 0.97 } } }) },
        { "Kick_Syncopated", "Syncopated Kick", kicks,
          "Syncopated kick pattern with off-beat accents",
          hits ({ { 0, { 1, 0.97, 1, 0.98 } },
                  { 3, { 0.87, 0, 0.89, 0 } },
                  { 5, { 0, 0, 0, 0.84 } },
                  { 6, { 0.93, 0.9, 0.91, 0.92 } },
                  { 9, { 0, 0.84, 0, 0.87 } },
                  { 10, { 0.85, 0, 0.86, 0 } } }) }
    }, unsequenced);
}

// The two backbeat rows use hits at positions 4 and 12 with different strengths. Ghost Groove's
// ghost notes change position from bar to bar: bar 1 has step 7, and bar 2 has steps 1, 9 and 15.
// Because a Hit keeps one position in every bar, this row is written out bar by bar with fourBars.
void VelocityPatterns::addSnarePatterns()
{
    // Four-bar snare lines.
    storeRows ({
        { "Snare_2Harder", "Backbeat (2 > 4)", snares,
          "Backbeat with beat 2 accented harder than 4",
          hits ({ { 4, { 1, 0.97, 1, 0.98 } },
                  { 12, { 0.85, 0.83, 0.87, 0.84 } } }) },
        { "Snare_4Harder", "Backbeat (4 > 2)", snares,
          "Backbeat with beat 4 accented harder than 2",
          hits ({ { 4, { 0.85, 0.82, 0.87, 0.84 } },
                  { 12, { 1, 0.97, 1, 0.98 } } }) },
        { "Snare_GhostGroove", "Ghost Groove", snares,
          "Backbeat with varied ghost notes for deep pocket feel",
          fourBars ({ 0, 0, 0.25, 0, 1, 0, 0.2, 0.28, 0, 0, 0.23, 0, 0.9, 0, 0.22, 0 },
                    { 0, 0.18, 0.27, 0, 0.97, 0, 0.22, 0, 0, 0.2, 0.25, 0, 0.88, 0, 0.24, 0.19 },
                    { 0, 0, 0.24, 0, 1, 0, 0.21, 0.26, 0, 0, 0.22, 0, 0.91, 0, 0.23, 0 },
                    { 0, 0.19, 0.28, 0, 0.98, 0, 0.23, 0, 0, 0.21, 0.26, 0, 0.87, 0, 0.25, 0.2 }) }
    }, unsequenced);
}

// The offbeat rows sound only at positions 2, 6, 10 and 14 and differ in which pair is near 1. The
// sixteenth-note rows give all 64 steps a nonzero level.
void VelocityPatterns::addHatPatterns()
{
    // Four-bar hi-hat lines; the sixteenth-note ones vary slightly on every step.
    storeRows ({
        { "Hat_Offbeat_24Acc", "Offbeats (2+ & 4+ Accent)", hats,
          "Offbeat hi-hats with accents on the and-of-2 and and-of-4",
          hits ({ { 2, { 0.72, 0.74, 0.7, 0.73 } },
                  { 6, { 0.95, 0.93, 0.96, 0.94 } },
                  { 10, { 0.7, 0.71, 0.73, 0.72 } },
                  { 14, { 1, 0.97, 1, 0.98 } } }) },
        { "Hat_Offbeat_12Acc", "Offbeats (1+ & 2+ Accent)", hats,
          "Offbeat hi-hats with accents on the and-of-1 and and-of-2",
          hits ({ { 2, { 0.96, 0.94, 0.97, 0.95 } },
                  { 6, { 1, 0.97, 1, 0.98 } },
                  { 10, { 0.7, 0.72, 0.71, 0.73 } },
                  { 14, { 0.72, 0.71, 0.73, 0.7 } } }) },
        { "Hat_Sixteenths", "Sixteenths", hats,
          "Continuous 16th notes with subtle dynamic variation",
          fourBars ({ 0.81, 0.54, 0.72, 0.53, 0.79, 0.55, 0.71, 0.52, 0.80, 0.54, 0.73, 0.53, 0.78, 0.56, 0.70, 0.54 },
                    { 0.79, 0.53, 0.71, 0.55, 0.80, 0.52, 0.73, 0.54, 0.78, 0.55, 0.70, 0.53, 0.81, 0.54, 0.72, 0.56 },
                    { 0.80, 0.55, 0.73, 0.52, 0.78, 0.54, 0.70, 0.56, 0.81, 0.53, 0.72, 0.55, 0.79, 0.52, 0.71, 0.53 },
                    { 0.81, 0.52, 0.70, 0.54, 0.79, 0.56, 0.72, 0.53, 0.80, 0.52, 0.71, 0.54, 0.78, 0.55, 0.73, 0.55 }) },
        { "Hat_Sixteenths_Acc", "Sixteenths (Accented)", hats,
          "16th notes with strong downbeat accents",
          fourBars ({ 1, 0.49, 0.65, 0.48, 0.91, 0.50, 0.64, 0.47, 0.95, 0.51, 0.66, 0.49, 0.90, 0.48, 0.63, 0.52 },
                    { 0.98, 0.50, 0.64, 0.52, 0.89, 0.47, 0.66, 0.49, 0.94, 0.48, 0.63, 0.51, 0.88, 0.50, 0.65, 0.47 },
                    { 0.99, 0.48, 0.66, 0.50, 0.92, 0.51, 0.63, 0.48, 0.96, 0.49, 0.65, 0.47, 0.91, 0.52, 0.64, 0.50 },
                    { 0.97, 0.51, 0.63, 0.49, 0.90, 0.48, 0.65, 0.52, 0.93, 0.50, 0.64, 0.48, 0.89, 0.49, 0.66, 0.51 }) }
    }, unsequenced);
}

// Kick and snare parts mostly use hits; the shaker and hat parts use fourBars because every step
// or every eighth sounds. Reggae_Kick's position 0 is 0.85 only in bar 3 (index 32), while
// position 8 sounds in every bar at indices 8, 24, 40 and 56.
void VelocityPatterns::addWorldInstrumentPatterns()
{
    // Four-bar kick, snare and hat parts of samba, bossa nova, reggae and afrobeat.
    storeRows ({
        { "Samba_Kick", "Samba Kick", world,
          "Samba surdo pattern: beat 1 strong, muted 2, accent on 4",
          hits ({ { 0, { 1, 0.97, 1, 0.98 } },
                  { 4, { 0.75, 0.73, 0.76, 0.74 } },
                  { 12, { 0.9, 0.92, 0.88, 0.91 } } }) },
        { "Samba_Snare", "Samba Snare", world,
          "Samba caixa: continuous ghost notes with accents on 2+ and 4+",
          fourBars ({ 0.24, 0.22, 0.28, 0.23, 0.27, 0.25, 0.92, 0.24, 0.26, 0.22, 0.29, 0.23, 0.26, 0.25, 0.94, 0.24 },
                    { 0.23, 0.25, 0.27, 0.22, 0.29, 0.24, 0.90, 0.26, 0.24, 0.23, 0.26, 0.25, 0.28, 0.22, 0.93, 0.23 },
                    { 0.25, 0.23, 0.30, 0.24, 0.26, 0.22, 0.93, 0.23, 0.25, 0.24, 0.28, 0.22, 0.27, 0.26, 0.91, 0.25 },
                    { 0.22, 0.24, 0.26, 0.25, 0.28, 0.23, 0.88, 0.25, 0.23, 0.26, 0.27, 0.24, 0.30, 0.23, 0.94, 0.22 }) },
        { "Samba_Hat", "Samba Hat", world,
          "Samba ganza shaker: continuous 16ths with natural dynamics",
          fourBars ({ 0.83, 0.60, 0.74, 0.58, 0.81, 0.62, 0.73, 0.57, 0.82, 0.61, 0.75, 0.59, 0.80, 0.63, 0.72, 0.60 },
                    { 0.81, 0.58, 0.72, 0.61, 0.83, 0.59, 0.75, 0.62, 0.80, 0.57, 0.73, 0.60, 0.82, 0.61, 0.74, 0.58 },
                    { 0.82, 0.62, 0.75, 0.57, 0.80, 0.60, 0.72, 0.63, 0.83, 0.59, 0.74, 0.61, 0.81, 0.58, 0.73, 0.62 },
                    { 0.80, 0.59, 0.73, 0.63, 0.82, 0.57, 0.74, 0.60, 0.81, 0.62, 0.72, 0.58, 0.83, 0.60, 0.75, 0.57 }) },
        { "BossaNova_Kick", "Bossa Nova Kick", world,
          "Bossa nova bass: beat 1 and the and-of-2",
          hits ({ { 0, { 0.9, 0.88, 0.91, 0.89 } },
                  { 6, { 0.82, 0.84, 0.8, 0.83 } } }) },
        { "BossaNova_Snare", "Bossa Nova Snare", world,
          "Bossa nova cross-stick rimclick on 2 and 4",
          hits ({ { 4, { 0.72, 0.74, 0.71, 0.73 } },
                  { 12, { 0.7, 0.68, 0.73, 0.69 } } }) },
        { "BossaNova_Hat", "Bossa Nova Hat", world,
          "Bossa nova hat: gentle 8th notes",
          fourBars ({ 0.66, 0, 0.59, 0, 0.64, 0, 0.60, 0, 0.65, 0, 0.58, 0, 0.63, 0, 0.61, 0 },
                    { 0.64, 0, 0.61, 0, 0.66, 0, 0.57, 0, 0.63, 0, 0.60, 0, 0.65, 0, 0.58, 0 },
                    { 0.65, 0, 0.58, 0, 0.63, 0, 0.61, 0, 0.66, 0, 0.59, 0, 0.64, 0, 0.57, 0 },
                    { 0.63, 0, 0.60, 0, 0.65, 0, 0.59, 0, 0.64, 0, 0.61, 0, 0.66, 0, 0.60, 0 }) },
        { "Reggae_Kick", "Reggae One-Drop Kick", world,
          "Reggae one-drop kick on beat 3",
          hits ({ { 0, { 0, 0, 0.85, 0 } },
                  { 8, { 1, 0.97, 1, 0.98 } } }) },
        { "Reggae_Snare", "Reggae One-Drop Snare", world,
          "Reggae one-drop snare rimshot on 3, ghost on 4",
          hits ({ { 8, { 1, 0.97, 1, 0.98 } },
                  { 12, { 0.3, 0.28, 0.32, 0.29 } } }) },
        { "Reggae_Hat", "Reggae Hat", world,
          "Reggae hat: 8ths with louder open hats on offbeats",
          fourBars ({ 0.70, 0, 0.89, 0, 0.68, 0, 0.91, 0, 0.71, 0, 0.87, 0, 0.69, 0, 0.90, 0 },
                    { 0.72, 0, 0.86, 0, 0.70, 0, 0.90, 0, 0.68, 0, 0.89, 0, 0.71, 0, 0.88, 0 },
                    { 0.69, 0, 0.90, 0, 0.71, 0, 0.87, 0, 0.70, 0, 0.91, 0, 0.68, 0, 0.89, 0 },
                    { 0.71, 0, 0.88, 0, 0.69, 0, 0.89, 0, 0.72, 0, 0.86, 0, 0.70, 0, 0.91, 0 }) },
        { "Afrobeat_Kick", "Afrobeat Kick", world,
          "Afrobeat kick: beat 1 and the and-of-3",
          hits ({ { 0, { 1, 0.97, 1, 0.98 } },
                  { 10, { 0.88, 0.9, 0.86, 0.89 } } }) },
        { "Afrobeat_Snare", "Afrobeat Snare", world,
          "Afrobeat snare: backbeat with surrounding ghost notes",
          fourBars ({ 0, 0, 0.22, 0, 0.95, 0, 0.24, 0, 0, 0, 0.21, 0, 0.92, 0, 0.23, 0 },
                    { 0, 0, 0.20, 0, 0.93, 0, 0.25, 0, 0, 0, 0.23, 0, 0.96, 0, 0.21, 0 },
                    { 0, 0, 0.24, 0, 0.96, 0, 0.21, 0, 0, 0, 0.25, 0, 0.90, 0, 0.22, 0 },
                    { 0, 0, 0.23, 0, 0.91, 0, 0.22, 0, 0, 0, 0.20, 0, 0.94, 0, 0.24, 0 }) },
        { "Afrobeat_Hat", "Afrobeat Hat", world,
          "Afrobeat hat: 8th notes with louder offbeat accents",
          fourBars ({ 0.72, 0, 0.90, 0, 0.70, 0, 0.91, 0, 0.73, 0, 0.88, 0, 0.71, 0, 0.89, 0 },
                    { 0.70, 0, 0.89, 0, 0.73, 0, 0.88, 0, 0.71, 0, 0.91, 0, 0.72, 0, 0.90, 0 },
                    { 0.73, 0, 0.91, 0, 0.71, 0, 0.89, 0, 0.70, 0, 0.90, 0, 0.72, 0, 0.88, 0 },
                    { 0.71, 0, 0.88, 0, 0.72, 0, 0.90, 0, 0.73, 0, 0.89, 0, 0.70, 0, 0.91, 0 }) }
    }, unsequenced);
}

// Rows built with lastBar hold their fill at indices 48 to 63. Fill_Snare_2Bar starts its fill at
// step 8 of bar 3, index 40. The Dropout Kick, Dropout Hat and Tap Hat rows are all 64 zeros.
// Fill_ExpoRamp's last six steps grow by a factor of about 1.58 each, from 0.1 to 0.16, 0.25, 0.4,
// 0.63 and finally 1.
void VelocityPatterns::addFillPatterns()
{
    // Four-bar phrases that stay silent until the fill at their end. The Accent, Push,
    // Dropout, Tap, One Beat and Flam fills are kick, snare and hat parts meant to be used together.
    storeRows ({
        { "Fill_Kick_1Bar", "Kick Fill (1 Bar)", fills,
          "3 empty bars + 1-bar kick fill for transitions",
          lastBar ({ 1, 0, 0, 0, 0.9, 0, 0, 0.85, 0.95, 0, 0, 0.88, 1, 0, 0.92, 0.95 }) },
        { "Fill_Snare_1Bar", "Snare Roll Fill (1 Bar)", fills,
          "3 empty bars + 1-bar building snare roll",
          lastBar ({ 0.75, 0.72, 0.78, 0.8, 0.85, 0.82, 0.88, 0.9, 0.92, 0.9, 0.95, 0.97, 1, 0.98, 1, 1 }) },
        { "Fill_Snare_2Bar", "Snare Build Fill (2 Bar)", fills,
          "2 empty bars + 2-bar building snare fill",
          fourBars (silentBar, silentBar,
                    { 0, 0, 0, 0, 0, 0, 0, 0, 0.65, 0.6, 0.7, 0.68, 0.75, 0.72, 0.78, 0.8 },
                    { 0.82, 0.8, 0.85, 0.88, 0.9, 0.88, 0.92, 0.94, 0.95, 0.93, 0.97, 0.98, 1, 0.98, 1, 1 }) },
        { "Fill_Pickup", "Pickup Fill", fills,
          "Short pickup in the last 2 beats of a 4-bar phrase",
          lastBar ({ 0, 0, 0, 0, 0, 0, 0, 0, 0.88, 0, 0.85, 0, 0.92, 0, 0.95, 1 }) },
        { "Fill_Minimal", "Minimal Fill", fills,
          "Tasteful minimal fill: kicks replace snare in first half of bar 4",
          lastBar ({ 0.95, 0, 0, 0, 0.9, 0, 0, 0, 0, 0, 0.85, 0, 0.92, 0, 0.88, 0 }) },
        { "Fill_ExpoRamp", "Expo Ramp Fill", fills,
          "Exponential velocity ramp over the last 6 sixteenths of bar 4",
          lastBar ({ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.1, 0.16, 0.25, 0.4, 0.63, 1 }) },
        { "Fill_Accent_Kick", "Accent - Kick", fills,
          "Anchor on 1, push on the and-of-4. Pair with Accent Snare/Hat.",
          lastBar ({ 0.95, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.92, 0 }) },
        { "Fill_Accent_Snare", "Accent - Snare", fills,
          "Single hard snare on the and-of-4. Pair with Accent Kick/Hat.",
          lastBar ({ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0 }) },
        { "Fill_Accent_Hat", "Accent - Hat", fills,
          "Hats open up on beat 4 for a wash. Pair with Accent Kick/Snare.",
          lastBar ({ 0, 0, 0, 0, 0, 0, 0, 0, 0.65, 0, 0.68, 0, 0.9, 0, 0.95, 0 }) },
        { "Fill_Push_Kick", "Push - Kick", fills,
          "Kick on 1, and-of-3, and 4. Pair with Push Snare/Hat.",
          lastBar ({ 0.95, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.85, 0, 0.92, 0, 0, 0 }) },
        { "Fill_Push_Snare", "Push - Snare", fills,
          "Snare on 2, ghost on ah-of-3, hard on and-of-4. Pair with Push Kick/Hat.",
          lastBar ({ 0, 0, 0, 0, 0.88, 0, 0, 0, 0, 0, 0, 0.3, 0, 0, 1, 0 }) },
        { "Fill_Push_Hat", "Push - Hat", fills,
          "8th notes building louder through bar 4. Pair with Push Kick/Snare.",
          lastBar ({ 0.55, 0, 0.58, 0, 0.62, 0, 0.68, 0, 0.75, 0, 0.82, 0, 0.9, 0, 0.95, 0 }) },
        { "Fill_Dropout_Kick", "Dropout - Kick", fills,
          "Empty bar 4 — the silence creates tension. Pair with Dropout Snare/Hat.",
          lastBar (silentBar) },
        { "Fill_Dropout_Snare", "Dropout - Snare", fills,
          "One snare hit on the and-of-4 breaks the silence. Pair with Dropout Kick/Hat.",
          lastBar ({ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.95, 0 }) },
        { "Fill_Dropout_Hat", "Dropout - Hat", fills,
          "Empty bar 4 — hats disappear with the kick. Pair with Dropout Kick/Snare.",
          lastBar (silentBar) },
        { "Fill_Tap_Kick", "Tap - Kick", fills,
          "Kick on beat 1 only, then clears space for snare. Pair with Tap Snare/Hat.",
          lastBar ({ 0.9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }) },
        { "Fill_Tap_Snare", "Tap - Snare", fills,
          "16th note snare crescendo from beat 3 to end. Pair with Tap Kick/Hat.",
          lastBar ({ 0, 0, 0, 0, 0, 0, 0, 0, 0.45, 0.5, 0.58, 0.65, 0.75, 0.82, 0.92, 1 }) },
        { "Fill_Tap_Hat", "Tap - Hat", fills,
          "Hats drop out for the snare build. Pair with Tap Kick/Snare.",
          lastBar (silentBar) },
        { "Fill_OneBeat_Kick", "One Beat - Kick", fills,
          "Kick on and-of-4 and ah-of-4, pushing into the new section. Pair with One Beat Snare/Hat.",
          lastBar ({ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.88, 0.95 }) },
        { "Fill_OneBeat_Snare", "One Beat - Snare", fills,
          "Single hard snare on beat 4. Pair with One Beat Kick/Hat.",
          lastBar ({ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0 }) },
        { "Fill_OneBeat_Hat", "One Beat - Hat", fills,
          "Open hat wash on beat 4. Pair with One Beat Kick/Snare.",
          lastBar ({ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.95, 0, 0, 0 }) },
        { "Fill_Flam_Kick", "Flam - Kick", fills,
          "Kick flam: grace note on ah-of-3 into beat 4. Pair with Flam Snare/Hat.",
          lastBar ({ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.78, 0.95, 0, 0, 0 }) },
        { "Fill_Flam_Snare", "Flam - Snare", fills,
          "Snare flam on 4 with hard and-of-4. Pair with Flam Kick/Hat.",
          lastBar ({ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.4, 0.9, 0, 1, 0 }) },
        { "Fill_Flam_Hat", "Flam - Hat", fills,
          "Hats on 3 and and-of-3, open hat on 4. Pair with Flam Kick/Snare.",
          lastBar ({ 0, 0, 0, 0, 0, 0, 0, 0, 0.7, 0, 0.72, 0, 0.92, 0, 0, 0 }) }
    }, unsequenced);
}
