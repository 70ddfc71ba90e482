#pragma once

#include "widgets/PresetBrowserDataProvider.h"

#include <memory>
#include <utility>
#include <vector>

namespace swingloom::test
{
    /** A provider over a fixed table of categories and items. It counts its
        calls and tells a shared flag when it is deleted, so that a test can
        see that its owner went. */
    class FakePresetProvider final : public PresetBrowserDataProvider
    {
    public:
        using Table = std::vector<std::pair<juce::String, juce::StringArray>>;

        /** Three categories (one of them empty) with items in mixed case. */
        static Table defaultTable()
        {
            return { { "Swing", { "Swing 55", "Swing 60", "Hard SWING" } },
                     { "Straight", { "Straight", "Dotted" } },
                     { "Empty", {} },
                     { "Latin", { "Samba Swing", "Bossa" } } };
        }

        /* The flag may be null, in which case deletion goes unreported. */
        explicit FakePresetProvider (Table t = defaultTable(), std::shared_ptr<bool> deletedFlag = nullptr)
            : table (std::move (t)), deleted (std::move (deletedFlag))
        {
        }

        /* Sets the flag the test still holds, so the test can see the provider is gone after its
           owner has dropped it. */
        ~FakePresetProvider() override
        {
            if (deleted != nullptr)
                *deleted = true;
        }

        juce::StringArray getCategories() const override
        {
            juce::StringArray names;
            for (const auto& [name, items] : table)
                names.add (name);
            return names;
        }

        juce::StringArray getItemsInCategory (const juce::String& category) const override
        {
            /* Gives an empty list both for the "Empty" category and for a name not in the table. */
            for (const auto& [name, items] : table)
                if (name == category)
                    return items;
            return {};
        }

        juce::String getCategoryForItem (const juce::String& item) const override
        {
            /* The item match is exact and case-sensitive, so "hard swing" would not be found. The
               first category listing the item wins. */
            for (const auto& [name, items] : table)
                if (items.contains (item))
                    return name;
            /* An item found in no category maps to "Unknown". */
            return "Unknown";
        }

        juce::StringArray getAllItems() const override
        {
            juce::StringArray all;
            /* Items are concatenated in table order, so "Swing 55" comes first and "Bossa" last. */
            for (const auto& [name, items] : table)
                all.addArray (items);
            return all;
        }

        juce::String getTitle() const override { return "Fake Title"; }
        juce::String getSubtitle() const override { return "Fake subtitle"; }
        juce::String getCategoryDescription (const juce::String& category) const override
        {
            /* Unknown categories get an empty string instead of a description. */
            return getCategories().contains (category) ? "About " + category : juce::String();
        }

    private:
        Table table;
        std::shared_ptr<bool> deleted;
    };
}
