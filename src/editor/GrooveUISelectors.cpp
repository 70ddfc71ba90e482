/*
 * Keeps the header's selectors in step with the processor and turns the user's choices into
 * requests. Each of the five list fills clears and adds while holding a SuppressedSelections, and
 * then reselects what the processor stores. A change made in a list reaches comboBoxChanged, and a
 * choice made in the preset browser reaches handleBrowserSelection; either one then calls the
 * panel's request callbacks or the processor's setters and rechecks the combine button. Item ids
 * follow one scheme: Groove A's templates start at 1, while Groove B and the velocity list keep id
 * 1 for "None" and number their entries from 2. The two list refreshes use static flags, so a
 * nested call returns at once.
 */
#include "editor/GrooveUI.h"

#include "editor/SelectorLists.h"
#include "diagnostics/DeferredTrace.h"
#include "diagnostics/CrashGuardScope.h"
#include "diagnostics/TraceWords.h"
#include "processor/TactwrightAudioProcessor.h"
#include "widgets/ActiveStepsSlider.h"
#include "widgets/CombinationMethods.h"
#include "widgets/GrooveEditor.h"
#include "widgets/ParameterKnob.h"
#include "widgets/PresetBrowserDataProvider.h"
#include "widgets/PresetBrowserOverlay.h"
#include "widgets/Theme.h"

// The four selectors of the header. The panel's own selections and fills name
// items without notification and with its selection callbacks suppressed, so
// that showing the processor's state never asks the processor for anything:
// only the user's choices (in the browser, or with the arrow keys) load,
// apply or store.

namespace
{
    // Used only for the trace line of setSuppressSelectionCallbacks.
    const char* suppressionName (bool suppressed) { return suppressed ? "SUPPRESSED" : "ENABLED"; }

    /** Calls a request of the panel with the text, tracing it by the request's
        name; an exception it throws is traced and goes no further. */
    void callRequest (const std::function<void (const juce::String&)>& request, const char* requestName,
                      const juce::String& text)
    {
        // The std::function is called inside the try, so both what the request throws and the
        // bad_function_call from calling it empty are caught and traced; the caller carries on
        // afterwards.
        try
        {
            printTrace ("Calling %s with: '%s'\n", requestName, text.toRawUTF8());
            request (text);
            printTrace ("%s call completed\n", requestName);
        }
        catch (const std::exception& e)
        {
            printTrace ("Exception calling %s: %s\n", requestName, e.what());
        }
        catch (...)
        {
            printTrace ("Unknown exception calling %s\n", requestName);
        }
    }

    /** Adds the item unless its text is empty; its id is used up either way. */
    void addNamedItem (juce::ComboBox& box, const juce::String& text, int id)
    {
        // JUCE combo boxes keep id 0 for no selection, so that id is never added. Callers pass
        // id++ whatever the outcome, so an empty name leaves a gap: the names a, empty, b numbered
        // from 2 get ids 2 and 4.
        if (text.isNotEmpty() && id != 0)
            box.addItem (text, id);
    }

    /** The processor's template names grouped by their library categories. */
    std::vector<TemplateListSection> templateSections (TactwrightAudioProcessor& processor, TemplateListOrder order)
    {
        // Each name's category is looked up from the processor through the lambda; order is passed
        // through unchanged to groupTemplatesByCategory.
        const auto names = processor.getAvailableTemplates();
        return groupTemplatesByCategory (names, [&processor] (const juce::String& name)
                                         { return processor.getTemplateCategory (name); }, order);
    }

    // Used only in traces.
    int countNames (const std::vector<TemplateListSection>& sections)
    {
        int count = 0;
        for (const auto& section : sections)
            count += section.names.size();
        return count;
    }

    /** Adds a heading per section and its names as items, numbered on from firstId. */
    void addTemplateSections (juce::ComboBox& box, const std::vector<TemplateListSection>& sections, int firstId)
    {
        // Ids run on across sections instead of restarting, so every name in the whole list gets a
        // distinct id; headings take no id.
        int id = firstId;
        for (const auto& section : sections)
        {
            printTrace ("  Category header: '%s' (%d templates)\n", section.category.toRawUTF8(), section.names.size());
            box.addSectionHeading (section.category);
            for (const auto& name : section.names)
                addNamedItem (box, name, id++);
        }
    }
}

//==============================================================================
void GrooveUI::comboBoxChanged (juce::ComboBox* box)
{
    CrashGuardScope guard;
    printTrace ("ComboBox changed: %s, selectedText: '%s'\n", box->getName().toRawUTF8(),
                box->getText().toRawUTF8());
    // Tested before the box is identified, so while the flag set through
    // setSuppressSelectionCallbacks is on, a selection triggers no request, processor setter or
    // grid repaint.
    if (suppressSelectionCallbacks)
    {
        printTrace ("ComboBox change ignored - callbacks suppressed during initialization\n");
        return;
    }

    const auto text = box->getText();
    // The template branch returns early because requestTemplateShownInSelector already marks the
    // grid; the other three branches fall through to a single markStepGridDirty, and a box that is
    // none of the four returns without it.
    if (box == grooveTemplateSelector.get())
    {
        requestTemplateShownInSelector(); // marks the grid itself
        return;
    }

    if (box == velocityPatternSelector.get())
    {
        printTrace ("Velocity combo: selectedText='%s', callback exists=%s, safeToProcess=%s\n", text.toRawUTF8(),
                    yesNo ((bool) onVelocityPatternRequested), yesNo (safeToProcess));
        // Empty text sends no request.
        if (text.isNotEmpty() && onVelocityPatternRequested)
            callRequest (onVelocityPatternRequested, "onVelocityPatternRequested", text);
    }
    else if (box == groove2Selector.get())
    {
        printTrace ("Groove 2 selected: %s\n", text.toRawUTF8());
        // The combine button reads only the selectors, so it can be rechecked before the processor
        // hears of the choice.
        updateCombineButtonState();
        if (processorRef != nullptr)
            processorRef->setSelectedGroove2 (text);
    }
    else if (box == combinationSelector.get())
    {
        printTrace ("Combination method selected: %s\n", text.toRawUTF8());
        updateCombineButtonState();
        if (processorRef != nullptr)
            processorRef->setSelectedCombinationMethod (box->getSelectedId());
    }
    else
    {
        return;
    }

    markStepGridDirty();
}

// The selector's current text becomes a template request; empty text requests nothing, but the
// combine button is still rechecked and the grid still marked.
void GrooveUI::requestTemplateShownInSelector()
{
    if (grooveTemplateSelector == nullptr)
        return;

    const auto text = grooveTemplateSelector->getText();
    printTrace ("Template combo: selectedText='%s', callback exists=%s, safeToProcess=%s\n", text.toRawUTF8(),
                yesNo ((bool) onTemplateChangeRequested), yesNo (safeToProcess));
    if (text.isNotEmpty() && onTemplateChangeRequested)
        callRequest (onTemplateChangeRequested, "onTemplateChangeRequested", text);
    updateCombineButtonState();
    markStepGridDirty();
}

void GrooveUI::setSuppressSelectionCallbacks (bool suppress)
{
    // Assigns without counting nested calls, so passing false turns callbacks back on whatever
    // earlier calls asked for.
    suppressSelectionCallbacks = suppress;
    printTrace ("GrooveUI::setSuppressSelectionCallbacks: %s\n", suppressionName (suppress));
}

bool GrooveUI::SuppressedSelections::selectItemByText (GrooveUI& panel, juce::ComboBox* selector,
                                                       const juce::String& text)
{
    if (selector == nullptr)
        return false;

    // The guard covers only this one selection; the leading :: calls the free selectItemByText,
    // not this member of the same name. A null selector returns false and changes nothing.
    const SuppressedSelections suppressed (panel);
    return ::selectItemByText (*selector, text);
}

void GrooveUI::showSelectedVelocityPattern()
{
    if (velocityPatternSelector == nullptr || processorRef == nullptr)
        return;

    const auto pattern = processorRef->getSelectedVelocityPattern();
    const auto shown = velocityPatternSelector->getText();
    // An exact text match, or a stored "None" against an empty selector, counts as already shown,
    // so nothing is reselected or traced.
    if (pattern == shown || (pattern == "None" && shown.isEmpty()))
        return;

    // An empty pattern clears the selection to id 0; a pattern no item carries returns here,
    // leaving the selector and its tooltip unchanged.
    if (pattern.isEmpty())
        velocityPatternSelector->setSelectedId (0, juce::dontSendNotification);
    else if (! SuppressedSelections::selectItemByText (*this, velocityPatternSelector.get(), pattern))
        return;

    velocityPatternSelector->setTooltip (velocityPatternSelector->getText());
    printTrace ("  Velocity pattern shown: '%s'\n", pattern.toRawUTF8());
}

void GrooveUI::setSelectedGroove2 (const juce::String& name)
{
    CrashGuardScope guard;
    if (groove2Selector == nullptr)
        return;

    printTrace ("GrooveUI::setSelectedGroove2: Setting to '%s'\n", name.toRawUTF8());
    // Success depends only on whether an item carries the name; a failed empty name is not
    // reported as missing.
    if (SuppressedSelections::selectItemByText (*this, groove2Selector.get(), name))
        printTrace ("[OK] Groove2 selection set to '%s'\n", name.toRawUTF8());
    else if (name.isNotEmpty())
        printTrace ("[FAIL] Groove2 '%s' not found in selector\n", name.toRawUTF8());
}

void GrooveUI::setSelectedCombinationMethod (int itemId)
{
    CrashGuardScope guard;
    if (combinationSelector == nullptr)
        return;

    printTrace ("GrooveUI::setSelectedCombinationMethod: Setting to ID %d\n", itemId);
    // Held even when itemId is 0 or negative, in which case the current choice is left as it is.
    const SuppressedSelections suppressed (*this);
    if (itemId > 0)
    {
        combinationSelector->setSelectedId (itemId, juce::dontSendNotification);
        printTrace ("[OK] Combination method set to ID %d\n", itemId);
    }
}

void GrooveUI::selectTemplateInSelector (const juce::String& name)
{
    CrashGuardScope guard;
    if (grooveTemplateSelector == nullptr || name.isEmpty())
        return;

    // No suppression is taken here; handleBrowserSelection wraps this call in its own. Unlike
    // showCurrentTemplate, a name no item carries is not written into the box, so the previous
    // text and tooltip stay.
    if (selectItemByText (*grooveTemplateSelector, name))
    {
        grooveTemplateSelector->setTooltip (name);
        printTrace ("GrooveUI: Auto-selected template '%s' in combobox\n", name.toRawUTF8());
    }
    else
    {
        printTrace ("GrooveUI: Template '%s' not found in combobox\n", name.toRawUTF8());
    }
}

void GrooveUI::restoreSecondaryGrooveState()
{
    CrashGuardScope guard;
    if (processorRef == nullptr)
        return;

    printTrace ("GrooveUI::restoreSecondaryGrooveState: Restoring from processor\n");
    // Only stored choices are applied: an empty Groove B or a method id of 0 or below leaves that
    // selector as it is, though the combine button is still rechecked.
    if (processorRef->getSelectedGroove2().isNotEmpty())
        setSelectedGroove2 (processorRef->getSelectedGroove2());
    if (processorRef->selectedCombinationMethod > 0)
        setSelectedCombinationMethod (processorRef->selectedCombinationMethod);
    updateCombineButtonState();
}

void GrooveUI::showCurrentTemplate()
{
    CrashGuardScope guard;
    if (grooveTemplateSelector == nullptr || processorRef == nullptr)
        return;

    const auto name = processorRef->getCurrentTemplateName();
    // A name no item carries is still shown as text; JUCE's setText then reports a selected id of
    // 0, so updateCombineButtonState treats Groove A as not chosen.
    if (selectItemByText (*grooveTemplateSelector, name))
        printTrace ("[OK] Groove A shows '%s'\n", name.toRawUTF8());
    else
    {
        grooveTemplateSelector->setText (name, juce::dontSendNotification);
        printTrace ("[OK] Groove A shows '%s', which no item carries\n", name.toRawUTF8());
    }
    grooveTemplateSelector->setTooltip (name);
}

void GrooveUI::showStoredGroove2()
{
    if (groove2Selector == nullptr || processorRef == nullptr)
        return;

    // A stored name that no item carries leaves Groove B with no selection (id 0) instead of an
    // earlier choice.
    if (! selectItemByText (*groove2Selector, processorRef->getSelectedGroove2()))
        groove2Selector->setSelectedId (0, juce::dontSendNotification);
}

//==============================================================================
// The browser

void GrooveUI::connectBrowserTriggers()
{
    // Each trigger opens the browser with a provider for its own list; both groove lists use the
    // template provider with different titles, and the combination list's provider takes no
    // processor.
    if (grooveTemplateSelector != nullptr)
        grooveTemplateSelector->onBrowseRequested = [this]
        {
            openBrowser (*grooveTemplateSelector,
                         makeTemplatePresetProvider (processorRef, "Groove A", "Load a groove into the editor"));
        };
    if (velocityPatternSelector != nullptr)
        velocityPatternSelector->onBrowseRequested = [this]
        { openBrowser (*velocityPatternSelector, makeVelocityPatternProvider (processorRef)); };
    if (groove2Selector != nullptr)
        groove2Selector->onBrowseRequested = [this]
        {
            openBrowser (*groove2Selector, makeTemplatePresetProvider (processorRef, "Groove B",
                                                                       "Select a groove to combine with Groove A"));
        };
    if (combinationSelector != nullptr)
        combinationSelector->onBrowseRequested = [this]
        { openBrowser (*combinationSelector, makeCombinationMethodProvider()); };
}

// Opens the overlay over this panel and routes the chosen text, together with the selector that
// asked, to handleBrowserSelection, so one callback shape serves all four lists.
void GrooveUI::openBrowser (juce::ComboBox& selector, std::unique_ptr<PresetBrowserDataProvider> provider)
{
    // The overlay goes with the panel; the pointer guards a choice reported while both are being taken apart.
    PresetBrowserOverlay::show (this, std::move (provider),
                                [safeThis = SafePointer<GrooveUI> (this), &selector] (const juce::String& text)
                                {
                                    if (safeThis != nullptr)
                                        safeThis->handleBrowserSelection (selector, text);
                                });
}

void GrooveUI::handleBrowserSelection (juce::ComboBox& selector, const juce::String& chosenText)
{
    CrashGuardScope guard;

    // The selector names the choice (its tooltip too, also when no item carries it).
    {
        // The selector is updated first, under suppression, so comboBoxChanged ignores the change
        // and the request below is the only one made for this choice.
        const SuppressedSelections suppressed (*this);
        if (&selector == grooveTemplateSelector.get())
        {
            selectTemplateInSelector (chosenText);
        }
        else
        {
            selectItemByText (selector, chosenText);
            selector.setTooltip (chosenText);
        }
    }

    // Then one action per selector: the template and velocity requests pass the chosen text on as
    // given, without the empty-text check comboBoxChanged makes.
    if (&selector == grooveTemplateSelector.get())
    {
        updateCombineButtonState();
        if (onTemplateChangeRequested)
            onTemplateChangeRequested (chosenText);
    }
    else if (&selector == velocityPatternSelector.get())
    {
        if (onVelocityPatternRequested)
            onVelocityPatternRequested (chosenText);
    }
    else if (&selector == groove2Selector.get())
    {
        if (processorRef != nullptr)
            processorRef->setSelectedGroove2 (chosenText);
        updateCombineButtonState();
    }
    else if (&selector == combinationSelector.get())
    {
        // The processor gets the id now selected, which is the method value assigned when the list
        // was filled.
        if (processorRef != nullptr)
            processorRef->setSelectedCombinationMethod (selector.getSelectedId());
        updateCombineButtonState();
    }
}

//==============================================================================
// Filling the lists

void GrooveUI::populateCombinationMethods()
{
    if (combinationSelector == nullptr)
        return;

    try
    {
        printTrace ("=== POPULATING COMBINATION METHODS SELECTOR ===\n");
        const SuppressedSelections suppressed (*this);
        // Cleared and refilled without notification while the guard keeps comboBoxChanged from
        // acting.
        combinationSelector->clear (juce::dontSendNotification);

        juce::String group;
        for (const auto& item : getCombinationMethodItems())
        {
            // A heading opens each run of items in a new group, and a separator comes before every
            // heading but the first: groups x, x, y give heading x, two items, a separator,
            // heading y and one item.
            if (group != item.group)
            {
                if (group.isNotEmpty())
                    combinationSelector->addSeparator();
                group = item.group;
                combinationSelector->addSectionHeading (group);
            }
            addNamedItem (*combinationSelector, item.text, item.method);
        }
        printTrace ("Added combination methods with section headings\n");

        // Nothing is chosen after a fill, so the combine button stays off until a method is picked
        // or restored.
        combinationSelector->setSelectedId (0, juce::dontSendNotification);
        updateCombineButtonState();
        printTrace ("[OK] Combination method selector populated\n");
    }
    catch (...)
    {
        printTrace ("ERROR: Failed to populate combination method selector\n");
    }
}

void GrooveUI::refreshTemplateList()
{
    printTrace ("=== REFRESH TEMPLATE LIST DEBUG START ===\n");
    // A static flag, so a call made while a refresh is running returns at once; it has to be
    // cleared on every exit, which the null check and the end of the function both do.
    static bool refreshing = false; // shared by every panel of the process, message thread only
    if (refreshing)
    {
        printTrace ("refreshTemplateList: Already refreshing - preventing loop\n");
        return;
    }
    refreshing = true;

    if (grooveTemplateSelector == nullptr || processorRef == nullptr)
    {
        printTrace ("ERROR: grooveTemplateSelector (%p) or processorRef (%p) is null!\n",
                    (void*) grooveTemplateSelector.get(), (void*) processorRef);
        refreshing = false;
        return;
    }

    try
    {
        printTrace ("Step 1: Suppressing callbacks...\n");
        const SuppressedSelections suppressed (*this);
        grooveTemplateSelector->clear (juce::dontSendNotification);

        // Ordered with TemplateListOrder::userLast, like populateGroove2Selector;
        // populateTemplateSelector uses TemplateListOrder::full instead.
        const auto sections = templateSections (*processorRef, TemplateListOrder::userLast);
        printTrace (" Got %d template names\n", countNames (sections));
        printTrace ("Total categories found: %d\n", (int) sections.size());
        addTemplateSections (*grooveTemplateSelector, sections, 1);

        // Reselects the processor's current template in the new list while still suppressed, so
        // nothing is reloaded.
        showCurrentTemplate();
        updateCombineButtonState();
        printTrace (" Template list refresh completed\n");
        printTrace ("Step 6: Restoring callbacks...\n");
    }
    catch (const std::exception& e)
    {
        printTrace ("EXCEPTION in refreshTemplateList: %s\n", e.what());
    }
    catch (...)
    {
        printTrace ("UNKNOWN EXCEPTION in refreshTemplateList\n");
    }

    refreshing = false;
    printTrace ("=== REFRESH TEMPLATE LIST DEBUG END ===\n");
}

void GrooveUI::refreshVelocityPatternList()
{
    printTrace ("=== REFRESH VELOCITY PATTERN LIST DEBUG START ===\n");
    static bool refreshing = false; // shared by every panel of the process, message thread only
    if (refreshing)
    {
        printTrace ("refreshVelocityPatternList: Already refreshing - preventing loop\n");
        return;
    }
    refreshing = true;

    if (velocityPatternSelector == nullptr)
    {
        printTrace ("ERROR: velocityPatternSelector (%p) is null!\n", (void*) velocityPatternSelector.get());
        refreshing = false;
        return;
    }

    try
    {
        const SuppressedSelections suppressed (*this);
        velocityPatternSelector->clear (juce::dontSendNotification);
        // "None" takes id 1 and patterns number on from 2, so in this list id 1 means no pattern.
        velocityPatternSelector->addItem ("None", 1);

        try
        {
            juce::Array<PatternCategory> categories;
            // Without a processor, or when it has no velocity patterns, only "None" is listed.
            if (processorRef != nullptr && processorRef->getVelocityPatterns() != nullptr)
                categories = processorRef->getCategorizedVelocityPatterns();
            printTrace (" Got %d pattern categories from VelocityPatterns\n", categories.size());

            int id = 2;
            for (const auto& category : categories)
            {
                printTrace ("  Adding category: '%s' with %d patterns\n", category.categoryName.toRawUTF8(),
                            category.patternNames.size());
                velocityPatternSelector->addSectionHeading (category.categoryName);
                for (const auto& name : category.patternNames)
                    addNamedItem (*velocityPatternSelector, name, id++);
            }
            printTrace (" Successfully added all categorized patterns\n");
        }
        catch (const std::exception& e)
        {
            printTrace ("EXCEPTION getting/adding categorized patterns: %s\n", e.what());
            // An error while adding returns early and clears the flag itself, since the final
            // reset is skipped; the list keeps "None" and whatever was added before the throw.
            refreshing = false;
            return;
        }
        catch (...)
        {
            printTrace ("UNKNOWN EXCEPTION getting/adding categorized patterns\n");
            refreshing = false;
            return;
        }
        printTrace (" Velocity pattern list refresh completed\n");
    }
    catch (const std::exception& e)
    {
        printTrace ("EXCEPTION in refreshVelocityPatternList: %s\n", e.what());
    }
    catch (...)
    {
        printTrace ("UNKNOWN EXCEPTION in refreshVelocityPatternList\n");
    }

    refreshing = false;
    printTrace ("=== REFRESH VELOCITY PATTERN LIST DEBUG END ===\n");
}

void GrooveUI::populateGroove2Selector()
{
    if (groove2Selector == nullptr || processorRef == nullptr)
        return;

    try
    {
        printTrace ("Populating Groove B selector with categories...\n");
        const SuppressedSelections suppressed (*this);
        groove2Selector->clear (juce::dontSendNotification);
        // Same numbering as the velocity list: "None" at id 1, templates from 2.
        groove2Selector->addItem ("None", 1);

        const auto sections = templateSections (*processorRef, TemplateListOrder::userLast);
        addTemplateSections (*groove2Selector, sections, 2);

        // The stored Groove B is reselected while still suppressed, so the processor is not asked
        // again.
        showStoredGroove2();
        updateCombineButtonState();
        printTrace ("[OK] Groove B selector populated with %d templates across %d categories\n", countNames (sections),
                    (int) sections.size());
    }
    catch (...)
    {
        printTrace ("ERROR: Failed to populate Groove B selector\n");
    }
}

void GrooveUI::populateTemplateSelector()
{
    CrashGuardScope guard;
    printTrace ("=== POPULATING TEMPLATE SELECTOR ===\n");
    // Needs both selectors, because this fill writes Groove A and Groove B together.
    if (grooveTemplateSelector == nullptr || groove2Selector == nullptr)
    {
        printTrace ("ERROR: Template selectors not initialized\n");
        return;
    }

    {
        const SuppressedSelections suppressed (*this);
        grooveTemplateSelector->clear (juce::dontSendNotification);
        groove2Selector->clear (juce::dontSendNotification);
        groove2Selector->addItem ("None", 1);
        groove2Selector->setSelectedId (0, juce::dontSendNotification);

        if (processorRef == nullptr)
        {
            printTrace ("ERROR: processorRef is null\n");
        }
        else
        {
            // Both lists are filled from one grouping, so the same name gets id n in Groove A and
            // n + 1 in Groove B.
            const auto sections = templateSections (*processorRef, TemplateListOrder::full);
            printTrace ("Found %d templates to populate\n", countNames (sections));
            if (sections.empty())
            {
                printTrace ("WARNING: No templates available from processor\n");
                // With no templates, a placeholder at id 1 is selected; Groove B then holds only
                // "None" with nothing selected, so the combine button stays off.
                grooveTemplateSelector->addItem ("No Templates Available", 1);
                grooveTemplateSelector->setSelectedId (1, juce::dontSendNotification);
            }
            else
            {
                addTemplateSections (*grooveTemplateSelector, sections, 1);
                addTemplateSections (*groove2Selector, sections, 2);

                showCurrentTemplate();
                showStoredGroove2();
                printTrace ("Selected template: '%s' (ID: %d) - matches processor state\n",
                            grooveTemplateSelector->getText().toRawUTF8(), grooveTemplateSelector->getSelectedId());
                printTrace ("NOTE: Template NOT loaded - preserving existing processor state\n");
            }
        }
        updateCombineButtonState();
    }

    printTrace ("=== TEMPLATE SELECTOR POPULATION COMPLETE ===\n");
    printTrace ("  Main selector items: %d\n", grooveTemplateSelector->getNumItems());
    printTrace ("  Groove2 selector items: %d\n", groove2Selector->getNumItems());
}

void GrooveUI::refreshTemplateLists()
{
    // Groove A first, then Groove B; the velocity and combination lists are not refilled here.
    refreshTemplateList();
    populateGroove2Selector();
}

//==============================================================================
void GrooveUI::updateCombineButtonState()
{
    if (combineButton == nullptr)
        return;

    // A selector counts as chosen when it exists and has an item id above 0, so text set without a
    // matching item does not count.
    const auto chosen = [] (const juce::ComboBox* box) { return box != nullptr && box->getSelectedId() > 0; };
    // Groove B's "None" item has id 1 and so passes the id test; its text is checked separately.
    const bool enable = chosen (grooveTemplateSelector.get()) && chosen (groove2Selector.get())
                        && groove2Selector->getText() != "None" && chosen (combinationSelector.get());
    // Returns when the state already matches, so the frequent calls repaint only when it flips;
    // enabled uses cyan at alpha 230, disabled a dark surface at alpha 153.
    if (enable == combineButton->isEnabled())
        return;

    combineButton->setEnabled (enable);
    combineButton->setColour (juce::TextButton::buttonColourId,
                              enable ? ThemeColours::electricCyan.withAlpha ((juce::uint8) 230)
                                     : ThemeColours::surfaceDark.withAlpha ((juce::uint8) 153));
    combineButton->repaint();
}

// Loads the template named in Groove A directly through the processor instead of through the
// request callbacks; any exception is traced and goes no further.
void GrooveUI::handleTemplateSelection()
{
    if (grooveTemplateSelector == nullptr || processorRef == nullptr)
        return;

    try
    {
        const auto name = grooveTemplateSelector->getText();
        printTrace ("Template selected: '%s'\n", name.toRawUTF8());
        // On a failed load the knobs and the active block stay as they were.
        if (! processorRef->loadTemplate (name))
        {
            printTrace ("ERROR: Failed to load template\n");
            return;
        }

        // The knobs show neutral values until the timer's updateParameterControls reads the
        // processor again.
        resetParameterKnobsToNeutral();
        if (grooveEditor != nullptr)
            grooveEditor->clearActiveBlock(); // and the microtiming panel with it
        else
            clearMicrotimingPanel();
        printTrace ("[OK] Template selection handled successfully\n");
    }
    catch (...)
    {
        printTrace ("ERROR: Failed to handle template selection\n");
    }
}

void GrooveUI::resetParameterKnobsToNeutral()
{
    if (swingKnob != nullptr)
        swingKnob->setValue (0.0f, false);
    // updateParameterControls shows the depth multiplied by 100, so 100 here matches a depth of
    // 1.0.
    if (velocityDepthKnob != nullptr)
        velocityDepthKnob->setValue (100.0f, false);
    if (magnetismKnob != nullptr)
        magnetismKnob->setValue (0.0f, false);
    printTrace ("[OK] Parameter knobs reset to neutral\n");
}

void GrooveUI::visibilityChanged()
{
    CrashGuardScope guard;
    // Acts only on becoming visible, and only with a processor; hiding does nothing.
    if (! isVisible() || processorRef == nullptr)
        return;

    printTrace ("=== GrooveUI visibility changed - updating from processor state ===\n");
    updateParameterControls();

    updateActiveStepsSliderFromGroove();
    printTrace ("  Active steps restored: %d\n", processorRef->getActiveSteps());

    showCurrentTemplate();
    const auto templateName = processorRef->getCurrentTemplateName();
    if (grooveTemplateSelector != nullptr && templateName.isNotEmpty())
    {
        printTrace ("  Template restored: %s\n", templateName.toRawUTF8());
        if (auto* liveEditor = processorRef->getLiveGrooveEditor(); liveEditor != nullptr
                                                                     && liveEditor->getActiveGroove() != nullptr)
        {
            printTrace ("  DEBUG: First 4 steps in processor groove:\n");
            // At most four steps, fewer when the bar is shorter; this is tracing only.
            for (int step = 0; step < 4 && step < processorRef->getStepsPerBar(); ++step)
                printTrace ("    Step %d: vel=%.3f, tim=%+.4f\n", step, liveEditor->getStepVelocity (step),
                            liveEditor->getStepTiming (step));
        }
    }

    showSelectedVelocityPattern();

    // The groove editor is refreshed last, after the knobs, slider and selectors already show the
    // processor's state.
    if (grooveEditor != nullptr)
    {
        grooveEditor->refreshFromLiveEditor();
        printTrace ("  Groove editor refreshed\n");
    }
    printTrace ("=== UI state fully restored from processor ===\n");
}
