#pragma once

#include <JuceHeader.h>

/** A combo box that reports every item the user picks from its list, also
    the item it already shows. JUCE's own box stays silent when the picked item
    is the selected one; a choice that must act again (opening a MIDI output
    that was closed behind the box's back) would then be lost.

    A pick from the list selects the item without a notification of its own
    and then calls onChange; the box's listeners are not told about picks.
    Selections made in code, and with the arrow keys, notify as JUCE's box
    does. Message thread only. */
class MenuChoiceComboBox : public juce::ComboBox
{
public:
    explicit MenuChoiceComboBox (const juce::String& componentName = {});

    /** Opens the list as JUCE's box does; its result goes to handleMenuChoice. */
    void showPopup() override;

    /** What a pick from the list does: 0 (the list was dismissed) nothing,
        any other item id selects it and calls onChange. */
    void handleMenuChoice (int itemId);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MenuChoiceComboBox)
};
