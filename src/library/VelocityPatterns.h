#pragma once

#include <JuceHeader.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

/** One named velocity pattern: a short list of per-step levels from 0 (silent)
    to 1 that is repeated over a groove's length when it is applied. */
struct PatternDefinition
{
    std::string id;                 // unique key, UTF-8, e.g. "Basic_Accent"
    std::string name;               // display name, UTF-8, e.g. "Basic Accent"
    int category = 0;               // a VelocityPatterns::Category number
    std::vector<float> velocities;  // one level per step; never empty once stored
    std::string description;        // one line, kept for reference only
    int stepCount = 0;
};

/** One category as the interface lists it; entry k of both arrays describes
    the same pattern. */
struct PatternCategory
{
    juce::String categoryName;
    juce::StringArray patternNames;
    juce::StringArray patternIds;
};

/** The library of named velocity patterns. The constructor builds the whole
    catalogue in code; afterwards only the current pattern id and the depth
    change. Used on the message thread, except the depth, which a host state
    restore or save may set or read on another thread: it is atomic. */
class VelocityPatterns
{
public:
    enum Category
    {
        basic, kicks, snares, hats, genre, world, dynamic, accent, experimental, fills,
        numCategories
    };

    VelocityPatterns();

    /** Empties the library and builds the full catalogue again. */
    void initializePatterns();

    /** Stores a pattern with an explicit step count and indexes it by its
        sequence number; an empty id, name or level list is logged and skipped.
        A pattern with the same id is replaced. */
    void createPattern (int sequence, const juce::String& id, const juce::String& name, int category,
                        const std::vector<float>& velocities, const juce::String& description, int stepCount);

    /** Stores a pattern whose step count is its number of levels, without a
        sequence number; invalid arguments are skipped silently. */
    void addPattern (const juce::String& id, const juce::String& name, int category,
                     std::vector<float> velocities, const juce::String& description);

    /** Makes sure a "Straight" and a "Basic Accent" pattern exist; the
        fallback after a failed initialisation. */
    void ensureBasicPatterns();

    /** True when a pattern has this id or, failing that, this display name. */
    bool hasPattern (const juce::String& idOrName) const;

    /** The pattern with this id or, failing that, the first in id order with
        this display name (case-sensitive); null when none matches. */
    const PatternDefinition* findPattern (const juce::String& idOrName) const;

    int getNumPatterns() const { return (int) patterns.size(); }

    /** The sequence number createPattern gave this id, or -1. */
    int getSequenceNumber (const juce::String& id) const;

    /** The ten short category names, position i being category i. */
    juce::StringArray getCategoryNames() const;

    /** Display names of one category's patterns in id order; empty for a
        category number that no pattern has. */
    juce::StringArray getPatternNamesInCategory (int category) const;

    /** One entry per non-empty category, in category order, each listing its
        patterns in id order. */
    juce::Array<PatternCategory> getCategorizedPatterns() const;

    /** Rewrites the first count velocities from the pattern with this id or
        display name, repeating it every pattern length and scaling each level
        around 0.5 by the depth (a negative depth means the library's own).
        "None" or an unknown pattern sets the whole array to 0.8; an empty array
        or a count below 1 changes nothing. */
    void applyPatternById (const juce::String& idOrName, std::vector<float>& velocities,
                           int count, float depthToUse = -1.0f);

    /** Stores the depth clamped to 0..1; a NaN leaves the depth unchanged. */
    void setDepth (float newDepth);
    float getDepth() const { return depth.load(); }

    const juce::String& getCurrentPatternId() const { return currentPatternId; }

private:
    struct CatalogueRow;

    // The catalogue's creation groups, each storing its rows in catalogue order.
    void addWorldRhythmPatterns();
    void addDynamicPatterns();
    void addAccentPatterns();
    void addExperimentalPatterns();
    void addKickPatterns();
    void addSnarePatterns();
    void addHatPatterns();
    void addWorldInstrumentPatterns();
    void addFillPatterns();

    /** Stores rows through createPattern with consecutive sequence numbers from
        firstSequence, or through addPattern when firstSequence is negative. */
    void storeRows (const std::vector<CatalogueRow>& rows, int firstSequence);

    std::map<juce::String, std::unique_ptr<PatternDefinition>> patterns;
    std::map<int, juce::String> sequenceToId;
    std::map<juce::String, int> idToSequence;
    juce::String currentPatternId { "None" };
    std::atomic<float> depth { 1.0f };

    JUCE_DECLARE_NON_COPYABLE (VelocityPatterns)
};
