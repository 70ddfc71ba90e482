// The preset browser's three item providers, the velocity and template ones
// read against a real processor with its real libraries.
#include "widgets/PresetBrowserDataProvider.h"
#include "widgets/PresetBrowserOverlay.h"

#include "model/GrooveTemplate.h"
#include "processor/FakeMidiOutput.h"
#include "processor/TactwrightAudioProcessor.h"
#include "support/GuiTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace swingloom::test;

namespace
{
    // Each test gets its own ScratchHome and a processor built with fake MIDI output devices.
    // Members are built in declaration order, so the home exists before the processor and outlives
    // it.
    class ProcessorProviders : public ::testing::Test
    {
    protected:
        ScratchHome home;
        TactwrightAudioProcessor processor { std::make_unique<FakeMidiOutputDevices>() };
    };

    // Saves a default groove with only its category set, under the given name, so a test can plant
    // an item and its category in the processor's library.
    void addTemplate (TemplateLibrary& library, const juce::String& name, const juce::String& category)
    {
        GrooveTemplate groove;
        groove.setCategory (category);
        library.saveTemplate (name, groove);
    }
}

// The combination provider needs no processor: its titles, categories and items are fixed, and the
// test checks that the categories split the item list without reordering it.
TEST (CombinationMethodProvider, ListsTheFourteenMethodsInThreeCategoriesInOrder)
{
    const auto provider = makeCombinationMethodProvider();

    EXPECT_EQ (provider->getTitle(), "Combination Method");
    EXPECT_EQ (provider->getSubtitle(), "Choose how Groove A and B are merged");
    EXPECT_EQ (provider->getCategories(), juce::StringArray ("Blend", "Alternate", "Complex"));
    EXPECT_EQ (provider->getAllItems(),
               juce::StringArray ("Mix 50/50", "A Dominant (75/25)", "B Dominant (25/75)", "Random Mix",
                                  "Alternate Eighths", "Alternate Bars", "4+4 Pattern", "4+2 Pattern", "6+2 Pattern",
                                  "6+2 Alt Pattern", "10+2 Pattern", "10+6 Pattern", "14+2 Pattern", "30+2 Pattern"));

    // Joining each category's items in category order must rebuild getAllItems exactly, so every
    // item is in one category and each category keeps the global order.
    juce::StringArray concatenated;
    for (const auto& category : provider->getCategories())
    {
        const auto items = provider->getItemsInCategory (category);
        for (const auto& item : items)
            EXPECT_EQ (provider->getCategoryForItem (item), category) << item;
        concatenated.addArray (items);
        EXPECT_TRUE (provider->getCategoryDescription (category).isNotEmpty()) << category;
    }
    EXPECT_EQ (concatenated, provider->getAllItems());

    // Item and category lookups match exactly: "mix 50/50" is not found and gives "Unknown",
    // "blend" lists nothing, and "All" has no description.
    EXPECT_EQ (provider->getCategoryForItem ("6+2 Alt Pattern"), "Complex");
    EXPECT_EQ (provider->getCategoryForItem ("mix 50/50"), "Unknown");
    EXPECT_TRUE (provider->getItemsInCategory ("blend").isEmpty());
    EXPECT_TRUE (provider->getCategoryDescription ("All").isEmpty());
}

// With a null processor the velocity and template providers list nothing, yet their titles,
// subtitles and category descriptions still come back, so those texts do not depend on a library.
TEST (PresetBrowserProviders, WithoutAProcessorTheyListNothingButKeepTheirTexts)
{
    const auto velocity = makeVelocityPatternProvider (nullptr);
    const auto templates = makeTemplatePresetProvider (nullptr, "Groove B", "Select a groove to combine with Groove A");

    for (const auto* provider : { velocity.get(), templates.get() })
    {
        EXPECT_TRUE (provider->getCategories().isEmpty());
        EXPECT_TRUE (provider->getAllItems().isEmpty());
        EXPECT_TRUE (provider->getItemsInCategory ("Kicks").isEmpty());
        EXPECT_TRUE (provider->getItemsInCategory ("Imported").isEmpty());
    }
    // Unknown items differ by provider: the velocity one answers "Unknown", while the template one
    // without a processor answers an empty string.
    EXPECT_EQ (velocity->getCategoryForItem ("None"), "Unknown");
    EXPECT_EQ (velocity->getTitle(), "Velocity Patterns");
    EXPECT_EQ (velocity->getSubtitle(), "Shape the dynamics of the current groove");
    EXPECT_TRUE (velocity->getCategoryDescription ("Fills").startsWith ("Kick fills, snare rolls"));

    EXPECT_TRUE (templates->getCategoryForItem ("Straight").isEmpty());
    EXPECT_EQ (templates->getTitle(), "Groove B");
    EXPECT_EQ (templates->getSubtitle(), "Select a groove to combine with Groove A");
    EXPECT_TRUE (templates->getCategoryDescription ("Imported").startsWith ("Grooves extracted"));
}

// Reads against the processor's real velocity patterns, so counts come from the library rather
// than being hard-coded.
TEST_F (ProcessorProviders, VelocityPatternsListNoneFirstThenEveryPatternByCategory)
{
    const auto provider = makeVelocityPatternProvider (&processor);
    const auto* patterns = processor.getVelocityPatterns();
    ASSERT_NE (patterns, nullptr);

    // The listed order matters: the position of each name is the category number passed to
    // getPatternNamesInCategory below.
    const juce::StringArray categories ("Basic", "Kicks", "Snares", "Hats", "Genre", "World", "Dynamic", "Accent",
                                        "Experimental", "Fills");
    EXPECT_EQ (provider->getCategories(), categories);

    const auto all = provider->getAllItems();
    ASSERT_FALSE (all.isEmpty());
    // "None" is put in front of the patterns, so the list is one longer than the pattern count and
    // "None" itself has no category ("Unknown").
    EXPECT_EQ (all[0], "None");
    EXPECT_EQ (all.size(), 1 + patterns->getNumPatterns());
    EXPECT_EQ (provider->getCategoryForItem ("None"), "Unknown");
    EXPECT_TRUE (provider->getCategoryDescription ("Unknown").isEmpty());

    // Starts with "None" so that adding each category's items in turn should rebuild getAllItems
    // exactly.
    juce::StringArray concatenated ("None");
    for (int number = 0; number < categories.size(); ++number)
    {
        const auto& category = categories[number];
        const auto items = provider->getItemsInCategory (category);
        EXPECT_EQ (items, patterns->getPatternNamesInCategory (number)) << category;
        EXPECT_FALSE (items.isEmpty()) << category;
        EXPECT_EQ (provider->getCategoryForItem (items[0]), category);
        EXPECT_TRUE (provider->getCategoryDescription (category).isNotEmpty()) << category;
        concatenated.addArray (items);
    }
    EXPECT_EQ (concatenated, all);
    // Category names match exactly, so the lowercase "kicks" lists nothing.
    EXPECT_TRUE (provider->getItemsInCategory ("kicks").isEmpty());
}

// The provider moves "Factory Presets" and "Showcase" to the front and "Custom" and "User" to the
// end, and leaves every other library category between them.
TEST_F (ProcessorProviders, TemplateCategoriesPutShowcaseFirstAndTheUsersOwnLast)
{
    auto& library = processor.getTemplateLibrary();
    // Plants all four moved categories so each is sure to exist in the library, whatever
    // categories the library already ships.
    addTemplate (library, "Mine", "Custom");
    addTemplate (library, "Demo", "Showcase");
    addTemplate (library, "Also Mine", "User");
    addTemplate (library, "Curated", "Factory Presets");

    const auto provider = makeTemplatePresetProvider (&processor, "Groove A", "Load a groove into the editor");
    const auto categories = provider->getCategories();
    const auto fromLibrary = library.getAvailableCategories();
    // Reordering neither adds nor drops a category, so the counts match.
    ASSERT_EQ (categories.size(), fromLibrary.size());

    EXPECT_EQ (categories[0], "Factory Presets");
    EXPECT_EQ (categories[1], "Showcase");
    EXPECT_EQ (categories[categories.size() - 2], "Custom");
    EXPECT_EQ (categories[categories.size() - 1], "User");

    // The middle keeps the library's own order.
    juce::StringArray middle (fromLibrary);
    // Removing the four moved names from the library's own list gives the expected middle.
    for (const auto* moved : { "Factory Presets", "Showcase", "Custom", "User" })
        middle.removeString (moved);
    juce::StringArray listedMiddle (categories);
    // The last two are removed first, while the original size still indexes them; removing the
    // front two first would shift the range.
    listedMiddle.removeRange (categories.size() - 2, 2);
    listedMiddle.removeRange (0, 2);
    EXPECT_EQ (listedMiddle, middle);
    // These library categories are not moved, "User Creations" included, even though "User" is
    // moved to the end.
    EXPECT_TRUE (middle.contains ("Imported"));
    EXPECT_TRUE (middle.contains ("User Creations"));
    EXPECT_TRUE (middle.contains ("12BitClassic"));
}

// Items and categories are read through from the processor and its template library.
TEST_F (ProcessorProviders, TemplateItemsAndCategoriesComeFromTheLibrary)
{
    auto& library = processor.getTemplateLibrary();
    const auto provider = makeTemplatePresetProvider (&processor, "Groove A", "Load a groove into the editor");
    EXPECT_EQ (provider->getTitle(), "Groove A");
    EXPECT_EQ (provider->getSubtitle(), "Load a groove into the editor");

    EXPECT_EQ (provider->getAllItems(), processor.getAvailableTemplates());
    EXPECT_TRUE (provider->getAllItems().contains ("Straight"));
    for (const auto& category : provider->getCategories())
        EXPECT_EQ (provider->getItemsInCategory (category), library.getTemplatesInCategory (category)) << category;
    EXPECT_TRUE (provider->getItemsInCategory ("No Such Category").isEmpty());

    EXPECT_EQ (provider->getCategoryForItem ("Straight"), library.getTemplateCategory ("Straight"));
    // With a processor, a groove the library doesn't know falls back to "User Creations", unlike
    // the empty answer without one.
    EXPECT_EQ (provider->getCategoryForItem ("No Such Groove"), "User Creations");

    // A groove stored while the browser is open shows on the next read.
    addTemplate (library, "Fresh", "Imported");
    // "Fresh" is added after the provider was made, so this shows the provider reads the library
    // on every call rather than caching it.
    EXPECT_TRUE (provider->getItemsInCategory ("Imported").contains ("Fresh"));
    EXPECT_EQ (provider->getCategoryForItem ("Fresh"), "Imported");
}

// Drives a real overlay on a parent component: list the library, pick a category row with the
// mouse model, move with Down, choose with Return.
TEST_F (ProcessorProviders, TheBrowserListsTheLibraryAndHandsBackTheChosenName)
{
    juce::Component parent;
    parent.setSize (1200, 700);
    juce::StringArray chosen;
    // The overlay takes ownership of the provider, and each name it hands back is collected in
    // chosen.
    PresetBrowserOverlay::show (&parent, makeTemplatePresetProvider (&processor, "Groove A", "Load a groove into the editor"),
                                [&] (const juce::String& name) { chosen.add (name); });
    auto* overlay = PresetBrowserOverlay::findOn (parent);
    ASSERT_NE (overlay, nullptr);

    const auto& state = overlay->getState();
    // A second provider is made only to read the categories; the overlay puts its own "All" row in
    // front, hence one more row.
    const auto categories = makeTemplatePresetProvider (&processor, {}, {})->getCategories();
    EXPECT_EQ (state.getCategoryRows().size(), 1 + categories.size());
    EXPECT_EQ (state.getItemRows(), processor.getAvailableTemplates());
    // Row 0 is "All", whose count is every template.
    EXPECT_EQ (state.getItemCountForCategoryRow (0), processor.getAvailableTemplates().size());

    const auto reference = state.getCategoryRows().indexOf ("12BitClassic");
    // Must be above 0, because row 0 is "All".
    ASSERT_GT (reference, 0);
    // The click goes through the category list box's model, as a mouse click would.
    findChild<juce::ListBox> (*overlay, "Categories")->getModel()->listBoxItemClicked (reference, makeMouseEvent (*overlay, {}));
    EXPECT_EQ (state.getItemRows(), processor.getTemplateLibrary().getTemplatesInCategory ("12BitClassic"));
    auto& search = *findChild<juce::TextEditor> (*overlay, "Search");
    // With no highlight, Down highlights the first row (index 0).
    deliverKey (search, juce::KeyPress (juce::KeyPress::downKey));
    render (parent); // SWINGLOOM_SAVE_RENDERS keeps it

    // Return with a highlight chooses it; the last name handed back is that first row of the
    // chosen category.
    EXPECT_TRUE (deliverKey (search, juce::KeyPress (juce::KeyPress::returnKey)));
    ASSERT_EQ (chosen.size(), 2);
    EXPECT_EQ (chosen[1], state.getItemRows()[0]);
    EXPECT_TRUE (processor.getTemplateLibrary().getTemplatesInCategory ("12BitClassic").contains (chosen[1]));
    // The overlay removes itself after a choice through the message loop, so messages are pumped
    // for up to 2000 ms until it is gone.
    EXPECT_TRUE (pumpMessagesUntil ([&] { return PresetBrowserOverlay::findOn (parent) == nullptr; }, 2000));
}

// Description texts are fixed, so no processor is needed; several category names share one text.
TEST (TemplatePresetProvider, CategoryDescriptionsAreSharedByTheShowcaseAndTheUserGroups)
{
    const auto provider = makeTemplatePresetProvider (nullptr, {}, {});
    const auto showcase = provider->getCategoryDescription ("Showcase");
    const auto user = provider->getCategoryDescription ("User");

    EXPECT_TRUE (showcase.startsWith ("Curated showcase grooves"));
    // "Factory Presets" shares the showcase text, and "Custom Grooves" and "Custom" share the user
    // text.
    EXPECT_EQ (provider->getCategoryDescription ("Factory Presets"), showcase);
    EXPECT_TRUE (user.startsWith ("User-created and imported grooves"));
    EXPECT_EQ (provider->getCategoryDescription ("Custom Grooves"), user);
    EXPECT_EQ (provider->getCategoryDescription ("Custom"), user);

    for (const auto* family : { "12BitClassic", "90sSampler", "AnalogDrumBox", "ClassicSeq", "ModernSeq",
                                "NuclearDrumMachine", "VintageSampler", "Hybrid", "Imported" })
        EXPECT_TRUE (provider->getCategoryDescription (family).isNotEmpty()) << family;
    // Only exact names get a description: lowercase "showcase", the empty name and "User
    // Creations" get none.
    for (const auto* other : { "User Creations", "Basic Patterns", "showcase", "" })
        EXPECT_TRUE (provider->getCategoryDescription (other).isEmpty()) << other;
}
