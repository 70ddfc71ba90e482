/*
 * Holds the catalogue of named velocity patterns and turns a chosen pattern into per-step
 * velocities. The constructor fills the catalogue through initializePatterns. If that throws,
 * ensureBasicPatterns adds a "Straight" and a "Basic Accent" pattern so that lookups still find
 * something. Patterns live in a map keyed by id. createPattern also records a sequence number in
 * two maps, one from number to id and one from id to number, while addPattern stores the pattern
 * alone. findPattern looks up by id and then by display name, and applyPatternById uses it to
 * rewrite a velocity array. The listing methods read the same map, grouping it through the
 * category name table.
 */
#include "library/VelocityPatterns.h"

#include "diagnostics/DeferredTrace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

namespace
{
    // Each category has two labels because two different lists show it: the full listing label and
    // the short name.
    struct CategoryNames
    {
        const char* listing;   // shown by the velocity-pattern selector
        const char* shortName; // shown by the preset browser, which keys its descriptions on it
    };

    // Indexed by Category number, so the rows must stay in the enum's order. For example, genre
    // (4) is listed as "Genres" by getCategorizedPatterns but reported as "Genre" by
    // getCategoryNames.
    constexpr CategoryNames categoryNames[VelocityPatterns::numCategories] {
        { "Basic", "Basic" },
        { "Kicks", "Kicks" },
        { "Snares", "Snares" },
        { "Hats", "Hats" },
        { "Genres", "Genre" },
        { "World", "World" },
        { "Dynamics", "Dynamic" },
        { "Accents", "Accent" },
        { "Experimental", "Experimental" },
        { "Fills", "Fills" },
    };

    // The level written for "None", for an unknown pattern, and for every step of the fallback
    // "Straight" pattern.
    constexpr float flatLevel = 0.8f;

    juce::String toText (const std::string& utf8)
    {
        // Passing the byte count makes the conversion read exactly the string's bytes rather than
        // stopping at the first terminator.
        return juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
    }

    /** The name a category listing shows for a pattern; a damaged name gets a
        placeholder instead of breaking the listing. */
    juce::String listedName (const PatternDefinition& pattern)
    {
        // Empty names, and names with an embedded NUL, get the placeholder before any conversion
        // is tried.
        if (pattern.name.empty() || pattern.name.find ('\0') != std::string::npos)
            return "Empty Pattern";

        try
        {
            const auto text = toText (pattern.name);
            // A conversion that yields empty text is shown as "Unnamed Pattern", and any exception
            // during conversion falls through to "Invalid Pattern".
            return text.isEmpty() ? juce::String ("Unnamed Pattern") : text;
        }
        catch (...)
        {
            return "Invalid Pattern";
        }
    }

    // The caller's level list is moved into the new definition; the three strings are stored as
    // UTF-8 std::string.
    std::unique_ptr<PatternDefinition> makeDefinition (const juce::String& id, const juce::String& name, int category,
                                                       std::vector<float> velocities, const juce::String& description,
                                                       int stepCount)
    {
        auto pattern = std::make_unique<PatternDefinition>();
        pattern->id = id.toStdString();
        pattern->name = name.toStdString();
        pattern->category = category;
        pattern->velocities = std::move (velocities);
        pattern->description = description.toStdString();
        pattern->stepCount = stepCount;
        return pattern;
    }
}

VelocityPatterns::VelocityPatterns()
{
    printTrace ("=== VELOCITY PATTERNS CONSTRUCTOR ===\n");

    try
    {
        // If this throws partway, the patterns already stored stay in place, and
        // ensureBasicPatterns adds only whichever of its two patterns is still absent.
        initializePatterns();

        printTrace ("VelocityPatterns: Constructor completed\n");
        printTrace ("  Total patterns loaded: %zu\n", patterns.size());
        printTrace ("  Available patterns:\n");
        for (const auto& [id, pattern] : patterns)
            printTrace ("    - ID: '%s', Name: '%s'\n", id.toRawUTF8(), pattern->name.c_str());
    }
    catch (const std::exception& e)
    {
        printTrace ("ERROR in VelocityPatterns constructor: %s\n", e.what());
        ensureBasicPatterns();
    }
    catch (...)
    {
        printTrace ("UNKNOWN ERROR in VelocityPatterns constructor\n");
        ensureBasicPatterns();
    }
}

void VelocityPatterns::createPattern (int sequence, const juce::String& id, const juce::String& name, int category,
                                      const std::vector<float>& velocities, const juce::String& description,
                                      int stepCount)
{
    printTrace ("Creating pattern - ID: '%s', Name: '%s'\n", id.toRawUTF8(), name.toRawUTF8());

    if (id.isEmpty() || name.isEmpty() || velocities.empty())
    {
        printTrace ("ERROR: createPattern called with invalid parameters\n");
        return;
    }

    // An existing id is replaced outright, and both sequence maps are overwritten, so
    // getSequenceNumber reports the most recent sequence given to that id.
    patterns[id] = makeDefinition (id, name, category, velocities, description, stepCount);
    sequenceToId[sequence] = id;
    idToSequence[id] = sequence;

    printTrace (" Pattern created successfully: '%s'\n", id.toRawUTF8());
}

void VelocityPatterns::addPattern (const juce::String& id, const juce::String& name, int category,
                                   std::vector<float> velocities, const juce::String& description)
{
    if (id.isEmpty() || name.isEmpty() || velocities.empty())
        return;

    // The step count comes from the list itself: 8 levels give stepCount 8. The sequence maps are
    // not touched, so getSequenceNumber returns -1 for such an id.
    const auto stepCount = (int) velocities.size();
    patterns[id] = makeDefinition (id, name, category, std::move (velocities), description, stepCount);
}

void VelocityPatterns::ensureBasicPatterns()
{
    printTrace ("=== ENSURING BASIC PATTERNS EXIST ===\n");

    // hasPattern also matches display names, so a pattern under another id that is named
    // "Straight" counts as present and stops the default from being added.
    if (! hasPattern ("Straight"))
    {
        printTrace ("Creating default 'Straight' pattern\n");
        createPattern (0, "Straight", "Straight", basic, std::vector<float> (16, flatLevel),
                       "Basic straight pattern", 16);
    }

    if (! hasPattern ("Basic Accent"))
    {
        printTrace ("Creating 'Basic Accent' pattern\n");
        createPattern (36, "Basic Accent", "Basic Accent", accent,
                       { 1.0f, 0.6f, 0.7f, 0.6f, 0.9f, 0.6f, 0.7f, 0.6f, 1.0f, 0.6f, 0.7f, 0.6f, 0.9f, 0.6f, 0.7f, 0.6f },
                       "Basic accent pattern", 16);
    }

    printTrace (" Sufficient patterns available (%zu patterns)\n", patterns.size());
}

const PatternDefinition* VelocityPatterns::findPattern (const juce::String& idOrName) const
{
    // An exact id match wins. Otherwise the whole map is scanned in key order and each stored name
    // is converted and compared exactly.
    if (const auto byId = patterns.find (idOrName); byId != patterns.end())
        return byId->second.get();

    for (const auto& entry : patterns)
        if (toText (entry.second->name) == idOrName)
            return entry.second.get();

    return nullptr;
}

bool VelocityPatterns::hasPattern (const juce::String& idOrName) const
{
    return findPattern (idOrName) != nullptr;
}

int VelocityPatterns::getSequenceNumber (const juce::String& id) const
{
    const auto found = idToSequence.find (id);
    return found != idToSequence.end() ? found->second : -1;
}

juce::StringArray VelocityPatterns::getCategoryNames() const
{
    juce::StringArray names;
    for (const auto& category : categoryNames)
        names.add (category.shortName);
    return names;
}

juce::StringArray VelocityPatterns::getPatternNamesInCategory (int category) const
{
    juce::StringArray names;
    for (const auto& entry : patterns)
        if (entry.second->category == category)
            names.add (listedName (*entry.second));
    return names;
}

juce::Array<PatternCategory> VelocityPatterns::getCategorizedPatterns() const
{
    juce::Array<PatternCategory> result;

    for (int number = 0; number < numCategories; ++number)
    {
        PatternCategory category;
        category.categoryName = categoryNames[number].listing;

        for (const auto& [id, pattern] : patterns)
        {
            // Empty names are skipped here, whereas getPatternNamesInCategory lists them as "Empty
            // Pattern". Because categories with no patterns are dropped, a result entry's position
            // is not its category number: if only basic and fills hold patterns, the result has
            // two entries, and fills is at index 1.
            if (pattern->category != number || pattern->name.empty())
                continue;

            try
            {
                category.patternNames.add (toText (pattern->name));
                category.patternIds.add (id);
            }
            catch (...)
            {
                printTrace ("ERROR: Failed to add pattern to category %s\n", category.categoryName.toRawUTF8());
            }
        }

        if (! category.patternNames.isEmpty())
            result.add (category);
    }

    return result;
}

void VelocityPatterns::applyPatternById (const juce::String& idOrName, std::vector<float>& velocities,
                                         int count, float depthToUse)
{
    printTrace ("=== applyPatternById: '%s' ===\n", idOrName.toRawUTF8());
    // The id is recorded before any check, so even a call that then changes nothing, or names an
    // unknown pattern, becomes the current pattern.
    currentPatternId = idOrName;

    if (velocities.empty() || count < 1)
    {
        printTrace ("  Invalid parameters\n");
        return;
    }

    if (idOrName == "None")
    {
        std::fill (velocities.begin(), velocities.end(), flatLevel);
        printTrace ("  Applied 'None' pattern\n");
        return;
    }

    const auto* pattern = findPattern (idOrName);
    if (pattern == nullptr)
    {
        printTrace ("  Pattern not found: '%s'\n", idOrName.toRawUTF8());
        std::fill (velocities.begin(), velocities.end(), flatLevel);
        return;
    }

    // A negative argument selects the stored depth; zero or above is used as given, without
    // clamping.
    const auto effectiveDepth = depthToUse >= 0.0f ? depthToUse : depth.load();
    printTrace ("  Applying pattern '%s' with depth %.2f\n", pattern->name.c_str(), (double) effectiveDepth);

    const auto& levels = pattern->velocities;
    // Only the first min(size, count) entries are rewritten and the rest keep their values. The
    // pattern repeats through the modulo: with 16 levels and count 32, step 20 takes level 4.
    const auto steps = std::min (velocities.size(), (size_t) count);
    for (size_t i = 0; i < steps; ++i)
        velocities[i] = juce::jlimit (0.0f, 1.0f, (levels[i % levels.size()] - 0.5f) * effectiveDepth + 0.5f);

    printTrace ("  Pattern applied successfully\n");
}

void VelocityPatterns::setDepth (float newDepth)
{
    // A NaN (a damaged saved state, say) would turn every applied level into NaN.
    if (! std::isnan (newDepth))
        depth = juce::jlimit (0.0f, 1.0f, newDepth);
}
