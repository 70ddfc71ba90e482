/*
 * Carries out the header's actions: combining two chosen grooves, resetting to the "Straight"
 * template with default knob values, applying Infectify's fixed humanising settings, and picking a
 * window scale from a popup menu. buttonClicked sends Combine, Save and Infectify presses to their
 * handlers. Each operation that needs the processor first checks processorRef, calls into the
 * processor, and then refreshes the selectors, panels or editor so they show the new state.
 * Exceptions are traced and not passed on. The scale menu opens asynchronously, and its result
 * reaches handleScaleMenuResult only while this GrooveUI still exists.
 */
#include "editor/GrooveUI.h"

#include "editor/SelectorLists.h"
#include "diagnostics/CrashGuardScope.h"
#include "diagnostics/DeferredTrace.h"
#include "processor/TactwrightAudioProcessor.h"
#include "widgets/GrooveEditor.h"
#include "widgets/GroupedBlockMicrotimingPanel.h"
#include "widgets/ParameterKnob.h"

// The header's buttons: Combine, Infectify and Save arrive through the panel's
// button listener; Clear and the window scale have click handlers of their own.

namespace
{
    // Infectify's fixed settings: timing spreads in samples, probabilities, variation and intensity.
    constexpr float infectifySwingSigma = 15.0f;
    constexpr float infectifyDownbeatSigma = 8.0f;
    constexpr float infectifyUpbeatSigma = 10.0f;
    constexpr float infectifyDownbeatProbability = 0.15f;
    constexpr float infectifyUpbeatProbability = 0.2f;
    constexpr float infectifyVelocityVariation = 0.15f;
    constexpr float infectifyIntensity = 0.4f;

    // Minimum width of the scale popup menu, in pixels.
    constexpr int scaleMenuMinimumWidth = 60;

    /** The selector's shown text, or an empty one without a selector; traced with its id. */
    juce::String shownText (const juce::ComboBox* box, const char* traceFormat)
    {
        // A missing selector yields an empty string, which performGrooveCombination treats as
        // "nothing selected".
        if (box == nullptr)
            return {};
        const auto text = box->getText();
        // traceFormat must take a string and then an int, in that order: the shown text, then the
        // selected item id.
        printTrace (traceFormat, text.toRawUTF8(), box->getSelectedId());
        return text;
    }
}

// Buttons are matched by pointer against the owned buttons, and any other button does nothing;
// only std::exception is caught here.
void GrooveUI::buttonClicked (juce::Button* button)
{
    printTrace ("GrooveUI::buttonClicked: Button clicked\n");
    try
    {
        if (button == combineButton.get())
        {
            printTrace ("GrooveUI::buttonClicked: Combine button pressed\n");
            performGrooveCombination();
        }
        else if (button == saveButton.get())
        {
            openSaveDialog();
        }
        else if (button == infectifyButton.get())
        {
            printTrace ("Infectify button clicked\n");
            handleInfectifyButtonClicked();
        }
    }
    catch (const std::exception& e)
    {
        printTrace ("GrooveUI::buttonClicked: Exception: %s\n", e.what());
    }
}

//==============================================================================
void GrooveUI::performGrooveCombination()
{
    printTrace ("\n=== PERFORM GROOVE COMBINATION START ===\n");
    // Without a processor nothing is read or combined.
    if (processorRef == nullptr)
    {
        printTrace ("ERROR: No processor reference for groove combination\n");
        return;
    }

    try
    {
        const auto grooveA = shownText (grooveTemplateSelector.get(), "Groove A: '%s' (ID: %d)\n");
        const auto grooveB = shownText (groove2Selector.get(), "Groove B: '%s' (ID: %d)\n");
        const auto method = shownText (combinationSelector.get(), "Method: '%s' (ID: %d)\n");

        if (grooveA.isEmpty())
        {
            printTrace ("ERROR: No Groove A selected\n");
            return;
        }
        // Groove B's placeholder entries "None" and "None Selected" count as no choice, as does
        // empty text from a missing selector or one with nothing selected.
        if (grooveB.isEmpty() || grooveB == "None" || grooveB == "None Selected")
        {
            printTrace ("ERROR: No valid Groove B selected (got: '%s')\n", grooveB.toRawUTF8());
            return;
        }
        if (method.isEmpty())
        {
            printTrace ("ERROR: No combination method selected\n");
            return;
        }

        printTrace ("\nCombining:\n");
        printTrace ("  Groove A: '%s'\n", grooveA.toRawUTF8());
        printTrace ("  Groove B: '%s'\n", grooveB.toRawUTF8());
        printTrace ("  Method: '%s'\n", method.toRawUTF8());

        // The method is passed to the processor as an index derived from the shown text, not as
        // the text itself.
        const int methodIndex = getCombinationMethodIndex (method);
        printTrace ("  Method Index: %d\n", methodIndex);
        printTrace ("\nCalling processor->combineGrooves()...\n");
        // The live template's name is taken before combining so the code can tell whether
        // combining actually replaced it.
        const auto templateBefore = processorRef->getCurrentTemplateName();
        processorRef->combineGrooves (grooveA, grooveB, methodIndex);
        printTrace ("[OK] Processor combineGrooves() returned\n");

        // The combined groove is a new library template, now the live one, with
        // its blocks numbered afresh. Its broadcasts collapse into one that only
        // says the pattern changed, so the panel brings itself up to date here.
        if (processorRef->getCurrentTemplateName() != templateBefore)
        {
            // When the name is unchanged, the selectors and panel are left as they are. Otherwise
            // the lists are refreshed first, so the new template is already an item when the
            // template change is handled.
            refreshTemplateLists();
            handleTemplateChanged();
        }
        printTrace ("=== PERFORM GROOVE COMBINATION COMPLETE ===\n\n");
    }
    catch (const std::exception& e)
    {
        printTrace ("ERROR: Exception during groove combination: %s\n", e.what());
    }
    catch (...)
    {
        printTrace ("ERROR: Unknown exception during groove combination\n");
    }
}

void GrooveUI::handleClearGroove()
{
    CrashGuardScope guard;
    if (processorRef == nullptr)
        return;

    try
    {
        printTrace ("=== CLEAR GROOVE OPERATION START ===\n");

        // The groove is loaded here, not through a change notification: none
        // comes when "Straight" is already the item shown.
        if (grooveTemplateSelector != nullptr)
        {
            int itemId = 0;
            // A negative index means no item has the text "Straight", which leaves itemId at 0.
            if (const int index = findItemIndexByText (*grooveTemplateSelector, "Straight"); index >= 0)
            {
                itemId = grooveTemplateSelector->getItemId (index);
                printTrace ("Found 'Straight' template at ID %d\n", itemId);
            }

            if (itemId > 0)
            {
                printTrace ("Loading 'Straight' template (ID: %d)\n", itemId);
            }
            else
            {
                // The fallback picks item id 1 without checking that such an item exists.
                itemId = 1;
                printTrace ("'Straight' template not found, loading first template\n");
            }

            {
                // The suppression lasts only for this inner block, so it has ended by the time
                // requestTemplateShownInSelector runs.
                const SuppressedSelections suppressed (*this);
                grooveTemplateSelector->setSelectedId (itemId, juce::dontSendNotification);
            }
            requestTemplateShownInSelector();
        }

        // In a JUCE ComboBox, id 0 deselects every item; dontSendNotification stops these resets
        // from running change handlers.
        for (auto* selector : { groove2Selector.get(), velocityPatternSelector.get(), combinationSelector.get() })
            if (selector != nullptr)
                selector->setSelectedId (0, juce::dontSendNotification);
        printTrace ("Groove B selector reset to empty\n");
        printTrace ("Velocity pattern selector reset to empty\n");
        printTrace ("Combination method selector reset to empty\n");
        // Groove B and the method are now empty, so the Combine button's state is brought up to
        // date.
        updateCombineButtonState();

        // The knobs go back to their defaults: swing 0, velocity depth 100, magnetism 0.
        if (swingKnob != nullptr)
            swingKnob->setValue (0.0f, true);
        printTrace ("Swing reset to 0.0\n");
        if (velocityDepthKnob != nullptr)
            velocityDepthKnob->setValue (100.0f, true);
        printTrace ("Velocity depth reset to 100.0\n");
        if (magnetismKnob != nullptr)
            magnetismKnob->setValue (0.0f, true);
        printTrace ("Beat magnetism reset to 0.0\n");

        if (grooveEditor != nullptr)
        {
            // The selector first shows the grid "Straight" was loaded on, so that
            // asking for 1/16 notes lays out no new grid when it is that already.
            grooveEditor->followTimingDivision();
            grooveEditor->resetTimingParadigmToSixteenths();
            printTrace ("Timing paradigm reset to 1/16 notes\n");
        }

        // Grouped blocks are cleared only after the template, selectors, knobs and grid have been
        // reset.
        processorRef->clearAllGroupedBlocks();
        printTrace ("All grouped blocks cleared\n");

        if (groupedBlockMicrotimingPanel != nullptr)
        {
            groupedBlockMicrotimingPanel->clearBlock();
            printTrace ("Microtiming panel cleared\n");
        }

        // refreshUI runs before the editor repaint, so the repaint draws the cleared state.
        refreshUI();
        printTrace ("UI refreshed after clear groove\n");
        if (grooveEditor != nullptr)
        {
            grooveEditor->repaint();
            printTrace ("Groove editor repainted after clear groove\n");
        }
        printTrace ("=== CLEAR GROOVE OPERATION COMPLETE ===\n");
    }
    catch (const std::exception& e)
    {
        printTrace ("EXCEPTION in handleClearGroove: %s\n", e.what());
    }
    catch (...)
    {
        printTrace ("UNKNOWN EXCEPTION in handleClearGroove\n");
    }
}

void GrooveUI::handleInfectifyButtonClicked()
{
    CrashGuardScope guard;
    if (processorRef == nullptr)
        return;

    try
    {
        printTrace ("=== INFECTIFY OPERATION START ===\n");
        // The arguments are positional: the three spreads (swing, downbeat, upbeat), then the two
        // probabilities, then variation and intensity.
        processorRef->applyInfectify (infectifySwingSigma, infectifyDownbeatSigma, infectifyUpbeatSigma,
                                      infectifyDownbeatProbability, infectifyUpbeatProbability,
                                      infectifyVelocityVariation, infectifyIntensity);
        printTrace ("Enhanced Infectify with three zones applied:\n");
        // Probabilities are printed as percentages; for example, 0.15 becomes 15.0%.
        printTrace ("  Swing: %.1f samples, Downbeat: %.1f samples (%.1f%% prob), Upbeat: %.1f samples (%.1f%% prob)\n",
                    infectifySwingSigma, infectifyDownbeatSigma, infectifyDownbeatProbability * 100.0f,
                    infectifyUpbeatSigma, infectifyUpbeatProbability * 100.0f);

        // The edit is committed after applyInfectify returns and before the UI is refreshed.
        processorRef->commitEdit();
        printTrace ("Changes committed to groove via processor\n");

        refreshUI();
        printTrace ("UI refreshed after infectify\n");
        if (grooveEditor != nullptr)
            grooveEditor->repaint();
        printTrace ("Groove editor repainted after infectify\n");
        printTrace ("=== INFECTIFY OPERATION COMPLETE ===\n");
    }
    catch (const std::exception& e)
    {
        printTrace ("EXCEPTION in handleInfectifyButtonClicked: %s\n", e.what());
    }
    catch (...)
    {
        printTrace ("UNKNOWN EXCEPTION in handleInfectifyButtonClicked\n");
    }
}

//==============================================================================
juce::PopupMenu GrooveUI::createScaleMenu() const
{
    // Without a processor the menu ticks the choice that matches a scale of 1.0; pluginScale is
    // read with an atomic load.
    const float scale = processorRef != nullptr ? processorRef->pluginScale.load() : 1.0f;
    // The stored scale is mapped to a choice, and the id of that choice marks which menu item is
    // ticked.
    const int current = getWindowScaleChoiceFor (scale).itemId;

    juce::PopupMenu menu;
    for (const auto& choice : getWindowScaleChoices())
        menu.addItem (choice.itemId, choice.text, true, choice.itemId == current);
    return menu;
}

void GrooveUI::showScaleMenu()
{
    // showMenuAsync returns at once, and the lambda runs later when the menu closes. The
    // SafePointer becomes null if this GrooveUI is deleted while the menu is open.
    createScaleMenu().showMenuAsync (juce::PopupMenu::Options()
                                         .withTargetComponent (scaleButton.get())
                                         .withMinimumWidth (scaleMenuMinimumWidth),
                                     [safeThis = SafePointer<GrooveUI> (this)] (int result)
                                     {
                                         if (safeThis != nullptr)
                                             safeThis->handleScaleMenuResult (result);
                                     });
}

// A dismissed menu reports 0, and JUCE menu items may not use id 0, so no choice matches and
// nothing changes.
void GrooveUI::handleScaleMenuResult (int itemId)
{
    for (const auto& choice : getWindowScaleChoices())
    {
        if (choice.itemId != itemId)
            continue;

        // The scale request goes out only if a callback is set, but the button text is updated
        // either way.
        if (onPluginScaleChangeRequested)
            onPluginScaleChangeRequested (choice.scale);
        updateScaleButtonText();
        return;
    }
}
