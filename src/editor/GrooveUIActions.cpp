#include "editor/GrooveUI.h"

#include "diagnostics/DeferredTrace.h"

// The header's buttons: Combine, Infectify and Save arrive through the panel's
// button listener; Clear and the window scale have click handlers of their own.

void GrooveUI::buttonClicked (juce::Button*)
{
    printTrace ("GrooveUI::buttonClicked: Button clicked\n");
}
