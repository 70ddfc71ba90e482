#pragma once

#include <JuceHeader.h>

#include <functional>

/** The position among the box's items (section headings are not items) of
    the first whose text equals the text exactly, or -1. */
int findItemIndexByText (const juce::ComboBox& box, const juce::String& text);

/** Selects, without notification, the first item whose text equals the text
    exactly, by that item's own id; whether there was one. */
bool selectItemByText (juce::ComboBox& box, const juce::String& text);

/** A combo box whose click opens a browser instead of its drop-down list.
    It still holds its items and ids: it shows the chosen name, lets its owner
    select by id and answers the arrow keys; only its list never opens. What
    "browse" means is the owner's business (onBrowseRequested). Message thread
    only. */
class BrowserTriggerComboBox : public juce::ComboBox
{
public:
    explicit BrowserTriggerComboBox (const juce::String& componentName = {});
    ~BrowserTriggerComboBox() override;

    /** Called instead of opening the list: on a click, and on the keys that
        would open it. */
    std::function<void()> onBrowseRequested;

    /** Asks for the browser, then marks the list closed again. */
    void showPopup() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrowserTriggerComboBox)
};
