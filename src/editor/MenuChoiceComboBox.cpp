/*
 * Replaces the combo box's popup with a copy of its menu shown asynchronously, so that every pick,
 * including the already selected item, passes through handleMenuChoice and reaches onChange.
 */
#include "editor/MenuChoiceComboBox.h"

MenuChoiceComboBox::MenuChoiceComboBox (const juce::String& componentName) : juce::ComboBox (componentName)
{
}

void MenuChoiceComboBox::showPopup()
{
    // This is a copy, so ticking items here leaves the box's own menu untouched.
    auto menu = *getRootMenu();
    const int selectedId = getSelectedId();
    for (juce::PopupMenu::MenuItemIterator iterator (menu, true); iterator.next();)
        if (auto& item = iterator.getItem(); item.itemID != 0)
            item.isTicked = item.itemID == selectedId;
    // An empty list gets one disabled placeholder item, so the popup still opens.
    if (menu.getNumItems() == 0)
        menu.addItem (1, getTextWhenNoChoicesAvailable(), false, false);

    // The look-and-feel places the list as it places JUCE's own, by the box's text label.
    auto& lookAndFeel = getLookAndFeel();
    auto options = juce::PopupMenu::Options().withTargetComponent (this).withMinimumWidth (getWidth());
    for (auto* child : getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            options = lookAndFeel.getOptionsForComboBoxPopupMenu (*this, *label);

    menu.setLookAndFeel (&lookAndFeel);
    // The SafePointer turns a result that arrives after the box was deleted into a no-op.
    menu.showMenuAsync (options, [safeThis = SafePointer<MenuChoiceComboBox> (this)] (int result)
                        {
                            if (safeThis != nullptr)
                                safeThis->handleMenuChoice (result);
                        });
}

void MenuChoiceComboBox::handleMenuChoice (int itemId)
{
    hidePopup();
    if (itemId == 0)
        return;

    setSelectedId (itemId, juce::dontSendNotification);
    if (onChange)
        onChange();
}
