// The processor's template library as the preset browser lists it. Every call
// reads the library afresh (each library call takes the library's lock), so a
// groove saved or imported while the browser is open shows on its next refresh.
#include "widgets/PresetBrowserDataProvider.h"

#include "processor/TactwrightAudioProcessor.h"

// Exact, case-sensitive comparison against fixed names: "Showcase" is in the showcase group,
// "showcase" is other. The group decides both the order of the categories and which description a
// category gets.
TemplateCategoryGroup getTemplateCategoryGroup (const juce::String& category)
{
    for (const auto* showcase : { "Factory Presets", "Showcase" })
        if (category == showcase)
            return TemplateCategoryGroup::showcase;
    for (const auto* user : { "Custom Grooves", "User", "Custom" })
        if (category == user)
            return TemplateCategoryGroup::user;
    return TemplateCategoryGroup::other;
}

namespace
{
    // Holds the processor as a raw pointer it does not own; with a null processor every list and
    // lookup is empty, while the title and subtitle are still returned.
    class TemplatePresetProvider final : public PresetBrowserDataProvider
    {
    public:
        TemplatePresetProvider (TactwrightAudioProcessor* p, juce::String t, juce::String s)
            : processor (p), title (std::move (t)), subtitle (std::move (s))
        {
        }

        /** The library's categories in three groups, each keeping the library's
            order: the showcase categories, every other, the user's own. */
        juce::StringArray getCategories() const override
        {
            if (processor == nullptr)
                return {};

            // Three buckets keep the library's order inside each group: library order
            // {"User","Hybrid","Showcase"} comes out as {"Showcase","Hybrid","User"}.
            juce::StringArray first, middle, last;
            for (const auto& category : processor->getTemplateLibrary().getAvailableCategories())
            {
                switch (getTemplateCategoryGroup (category))
                {
                    case TemplateCategoryGroup::showcase: first.add (category); break;
                    case TemplateCategoryGroup::user:     last.add (category); break;
                    case TemplateCategoryGroup::other:    middle.add (category); break;
                }
            }
            first.addArray (middle);
            first.addArray (last);
            return first;
        }

        juce::StringArray getItemsInCategory (const juce::String& category) const override
        {
            if (processor == nullptr)
                return {};
            // Asked afresh on every call, so the state's refreshes see the library as it is now.
            return processor->getTemplateLibrary().getTemplatesInCategory (category);
        }

        juce::String getCategoryForItem (const juce::String& item) const override
        {
            if (processor == nullptr)
                return {};
            // The details column uses this to name the item's category and to pick its
            // description.
            return processor->getTemplateLibrary().getTemplateCategory (item);
        }

        juce::StringArray getAllItems() const override
        {
            if (processor == nullptr)
                return {};
            // "All" lists what the processor returns here, not a join of the library's categories.
            return processor->getAvailableTemplates();
        }

        juce::String getTitle() const override { return title; }
        juce::String getSubtitle() const override { return subtitle; }

        juce::String getCategoryDescription (const juce::String& category) const override
        {
            // Descriptions for single named categories, built once on the first call as a
            // function-local static and matched by exact name.
            static const std::pair<const char*, const char*> descriptions[] = {
                { "12BitClassic", "The iconic 12-bit swing algorithm that defined hip-hop. Gritty, humanized feel "
                                  "from the father of the drum machine's legendary 1988 workstation." },
                { "90sSampler", "The 16-bit successor to the 12-bit classic. Same signature swing character with "
                                "tighter timing - the workhorse of golden-era hip-hop, R&B, and jungle." },
                { "AnalogDrumBox", "A 2012 collaboration between two pioneering instrument designers. Unique "
                                   "push-pull swing character bridging vintage analog warmth with modern "
                                   "sequencing precision." },
                { "ClassicSeq", "Tight 8-bit step sequencer from one of the first MIDI drum machines (1984). "
                                "Grid-locked timing that shaped synth-pop and new wave." },
                { "ModernSeq", "Ultra-precise modern step sequencer from a 2020 American analog synth. Crisp, "
                               "tight timing with a subtle contemporary groove feel." },
                { "NuclearDrumMachine", "Rock-solid timing from the pioneering 1982 digital drum machine. Punchy "
                                        "8-bit groove engine behind countless '80s pop and new wave hits." },
                { "VintageSampler", "Warm, crunchy 12-bit character from the iconic 1987 sampling drum machine. "
                                    "The gritty groove backbone of East Coast hip-hop." },
                { "Hybrid", "Fusion grooves combining the feel of two different drum machines. Alternating "
                            "patterns merge the character of both sources for unique, layered timing." },
                { "Imported", "Grooves extracted from imported MIDI files. The original timing and velocity feel "
                              "preserved from external sources." },
            };

            // The group checks run before the table, so any showcase or user name gets its group's
            // text even when the table also lists it.
            const auto group = getTemplateCategoryGroup (category);
            if (group == TemplateCategoryGroup::showcase)
                return "Curated showcase grooves demonstrating the range of timing feels available in Swingloom.";
            if (group == TemplateCategoryGroup::user)
                return "User-created and imported grooves saved to your personal library.";
            for (const auto& [name, text] : descriptions)
                if (category == name)
                    return text;
            // A name in neither group nor the table gets an empty description, and the details
            // column shows no text for it.
            return {};
        }

    private:
        TactwrightAudioProcessor* processor;
        const juce::String title;
        const juce::String subtitle;
    };
}

// The provider dereferences the pointer on every call, so it must stay valid for as long as the
// provider is used.
std::unique_ptr<PresetBrowserDataProvider> makeTemplatePresetProvider (TactwrightAudioProcessor* processor,
                                                                       const juce::String& title,
                                                                       const juce::String& subtitle)
{
    return std::make_unique<TemplatePresetProvider> (processor, title, subtitle);
}
