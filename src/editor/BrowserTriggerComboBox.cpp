#include "editor/BrowserTriggerComboBox.h"

int findItemIndexByText (const juce::ComboBox& box, const juce::String& text)
{
    for (int index = 0; index < box.getNumItems(); ++index)
        if (box.getItemText (index) == text)
            return index;
    return -1;
}

bool selectItemByText (juce::ComboBox& box, const juce::String& text)
{
    const int index = findItemIndexByText (box, text);
    if (index < 0)
        return false;
    box.setSelectedId (box.getItemId (index), juce::dontSendNotification);
    return true;
}

BrowserTriggerComboBox::BrowserTriggerComboBox (const juce::String& componentName)
    : juce::ComboBox (componentName)
{
}

BrowserTriggerComboBox::~BrowserTriggerComboBox()
{
    // Nothing the owner captured may run while the box is being taken apart.
    onBrowseRequested = nullptr;
}

void BrowserTriggerComboBox::showPopup()
{
    if (onBrowseRequested)
        onBrowseRequested();

    // JUCE marks the list open before it calls this; the list never opens, so
    // the box must not go on drawing itself as open or refuse the next click.
    hidePopup();
}
