// The processor's velocity patterns as the preset browser lists them. Every
// call reads the pattern library afresh, so the browser sees it as it is now.
#include "widgets/PresetBrowserDataProvider.h"

#include "processor/TactwrightAudioProcessor.h"

namespace
{
    // Holds no state beyond the processor pointer. Every library query goes through getPatterns,
    // so a missing processor or a missing library gives empty lists and strings instead of a
    // dereference.
    class VelocityPatternProvider final : public PresetBrowserDataProvider
    {
    public:
        // A null pointer is accepted; every library query then answers empty.
        explicit VelocityPatternProvider (TactwrightAudioProcessor* p) : processor (p) {}

        juce::StringArray getCategories() const override
        {
            if (const auto* patterns = getPatterns())
                return patterns->getCategoryNames();
            return {};
        }

        juce::StringArray getItemsInCategory (const juce::String& category) const override
        {
            const auto* patterns = getPatterns();
            if (patterns == nullptr)
                return {};

            // A category's position in the name list is its pattern category number.
            const int number = patterns->getCategoryNames().indexOf (category);
            // An unknown category gives -1 and an empty list without asking the library. With
            // names {"Basic", "Kicks"}, "Kicks" is number 1.
            return number >= 0 ? patterns->getPatternNamesInCategory (number) : juce::StringArray();
        }

        juce::String getCategoryForItem (const juce::String& item) const override
        {
            return findFirstCategoryListing (item);
        }

        juce::StringArray getAllItems() const override
        {
            const auto* patterns = getPatterns();
            if (patterns == nullptr)
                return {};

            // "None" is the choice of no pattern; it belongs to no category.
            juce::StringArray all ("None");
            const auto categories = patterns->getCategoryNames();
            // Names follow category-number order after "None". addArray keeps a name that two
            // categories share, so such a name would appear twice.
            for (int number = 0; number < categories.size(); ++number)
                all.addArray (patterns->getPatternNamesInCategory (number));
            return all;
        }

        juce::String getTitle() const override { return "Velocity Patterns"; }
        juce::String getSubtitle() const override { return "Shape the dynamics of the current groove"; }

        juce::String getCategoryDescription (const juce::String& category) const override
        {
            // Built once on first use. The keys must match the library's category names exactly,
            // because the lookup below uses case-sensitive equality.
            static const std::pair<const char*, const char*> descriptions[] = {
                { "Basic", "Uniform, accented, backbeat, and four-on-the-floor velocity patterns." },
                { "Kicks", "Kick drum patterns: downbeats, four-on-the-floor, boom bap, half-time, syncopated, "
                           "and R&B variations." },
                { "Snares", "Snare patterns: backbeats, ghost notes, flams, and accent variations "
                            "(beat 2 vs beat 4 emphasis)." },
                { "Hats", "Hi-hat patterns: offbeats, eighth notes, sixteenths, open/closed variations, "
                          "and accent placements." },
                { "Genre", "Hip-hop, jazz, house, techno, drum & bass, and dubstep velocity patterns." },
                { "World", "Samba, bossa nova, reggae, afrobeat, djembe, highlife, dancehall, dabke, taiko, "
                           "and bhangra -- broken out per drum voice." },
                { "Dynamic", "Crescendo, decrescendo, wave, and pulse shapes that change velocity over time." },
                { "Accent", "Accent every 2, 3, 5, or 7 steps, plus syncopated accents for polyrhythmic feels." },
                { "Experimental", "Pseudo-random, Fibonacci, Euclidean, and stutter velocity distributions." },
                { "Fills", "Kick fills, snare rolls, building fills, and pickups for transitions. "
                           "3 empty bars + fill bar(s)." },
            };
            for (const auto& [name, text] : descriptions)
                if (category == name)
                    return text;
            // A category the table lacks, including one the library adds later, gets an empty
            // description.
            return {};
        }

    private:
        const VelocityPatterns* getPatterns() const
        {
            // A null processor and a processor that returns no library both end as null, which the
            // callers above check before reading.
            return processor != nullptr ? processor->getVelocityPatterns() : nullptr;
        }

        // Not owned and never deleted here. The processor must outlive the provider because each
        // library query dereferences it.
        TactwrightAudioProcessor* processor;
    };
}

// The class lives in an unnamed namespace, so this is how other files obtain one; it is handed
// back as the browser's interface type.
std::unique_ptr<PresetBrowserDataProvider> makeVelocityPatternProvider (TactwrightAudioProcessor* processor)
{
    return std::make_unique<VelocityPatternProvider> (processor);
}
