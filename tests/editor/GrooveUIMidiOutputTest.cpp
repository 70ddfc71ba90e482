/*
 * Tests the panel's MIDI output controls against the processor: a device selector, an on/off
 * toggle, and channel and base-note sliders. The test class builds a system whose outputs are "A",
 * a nameless one and "B", and looks up each control by its component name. The tests check both
 * directions. On open and on each timer tick, the controls must show what the processor holds
 * without writing anything back. Changes made with synchronous notification must reach the
 * processor before the next line runs. A separate test builds a fresh harness for each control and
 * checks that the user's change makes the saved state non-empty.
 */
#include "editor/EditorFixture.h"

using namespace swingloom::test;

namespace
{
    /** A system with two MIDI outputs and a nameless one between them. */
    class MidiOutputTest : public EditorTest
    {
    protected:
        // The nameless output sits at position 1, so the selector's ids show whether they follow
        // device positions: "None" is 1, "A" is 2 and "B" is 4.
        MidiOutputTest() : EditorTest (juce::StringArray { "A", "", "B" }) {}

        // Each accessor dereferences the lookup directly, so the named control must exist on the
        // panel before any test calls it.
        MenuChoiceComboBox& devices() const { return *findChild<MenuChoiceComboBox> (panel(), "MidiDeviceSelector"); }
        juce::ToggleButton& toggle() const { return *findChild<juce::ToggleButton> (panel(), "MIDI Out"); }
        juce::Slider& slider (const char* name) const { return *findChild<juce::Slider> (panel(), name); }
    };
}

TEST_F (MidiOutputTest, OpeningTheWindowShowsTheOutputAsItIsAndChangesNothing)
{
    // The processor opened the first device at start-up.
    ASSERT_EQ (processor.getMidiOutputDeviceName(), "A");
    // The editor is closed before channel and base note are changed, so the fresh window must read
    // them at construction rather than through a later update.
    closeEditor();
    processor.midiOutputChannel() = 5;
    processor.midiOutputBaseNote() = 40;
    openEditor();
    // Pumping lets any queued work run, so a write-back from opening would show in the checks
    // below.
    pumpMessages (100);

    EXPECT_EQ (processor.getMidiOutputDeviceName(), "A");
    EXPECT_TRUE (processor.midiOutputEnabled.load());
    EXPECT_EQ (processor.midiOutputChannel().load(), 5);
    EXPECT_EQ (processor.midiOutputBaseNote().load(), 40);

    EXPECT_EQ (devices().getText(), "A");
    EXPECT_TRUE (toggle().getToggleState());
    EXPECT_EQ (slider ("MidiChannel").getValue(), 5.0);
    EXPECT_EQ (slider ("MidiBaseNote").getValue(), 40.0);

    // A nameless device gets no item, and the next keeps the id of its place.
    ASSERT_EQ (devices().getNumItems(), 3);
    // The ids are device position + 2. "A" at position 0 gets 2, and "B" at position 2 gets 4. Id
    // 3 stays unused because the nameless device has no item.
    EXPECT_EQ (devices().getItemId (0), 1);
    EXPECT_EQ (devices().getItemText (0), "None");
    EXPECT_EQ (devices().getItemId (1), 2);
    EXPECT_EQ (devices().getItemId (2), 4);
    EXPECT_EQ (devices().getItemText (2), "B");
}

TEST_F (MidiOutputTest, TheUsersChoicesReachTheProcessor)
{
    // Id 4 is "B". Synchronous notification runs the panel's handler before the check.
    devices().setSelectedId (4, juce::sendNotificationSync);
    EXPECT_EQ (processor.getMidiOutputDeviceName(), "B");
    EXPECT_TRUE (toggle().getToggleState());

    toggle().setToggleState (false, juce::sendNotificationSync);
    EXPECT_FALSE (processor.midiOutputEnabled.load());

    slider ("MidiChannel").setValue (9.0, juce::sendNotificationSync);
    slider ("MidiBaseNote").setValue (48.0, juce::sendNotificationSync);
    EXPECT_EQ (processor.midiOutputChannel().load(), 9);
    EXPECT_EQ (processor.midiOutputBaseNote().load(), 48);

    // Id 1 is "None". Choosing it both clears the device name and turns the output off.
    devices().setSelectedId (1, juce::sendNotificationSync); // "None"
    EXPECT_TRUE (processor.getMidiOutputDeviceName().isEmpty());
    EXPECT_FALSE (processor.midiOutputEnabled.load());
}

TEST_F (MidiOutputTest, TheControlsFollowTheProcessorWhenTheHostClosesTheDevice)
{
    ASSERT_EQ (devices().getText(), "A");
    ASSERT_TRUE (toggle().getToggleState());

    // Released by the host, the device stays the user's choice.
    processor.releaseResources();
    // The tick is called directly, so the panel syncs at once instead of waiting for its timer.
    panel().timerCallback();
    EXPECT_EQ (devices().getText(), "A");
    EXPECT_TRUE (toggle().getToggleState());

    // Prepared again after the device went away: the device is closed and the output off.
    harness.devices->names.removeString ("A");
    harness.prepare();
    // These values are set after prepare, so the checks show that the tick copies channel and base
    // note as well.
    processor.midiOutputChannel() = 7;
    processor.midiOutputBaseNote() = 24;
    panel().timerCallback();

    EXPECT_EQ (devices().getSelectedId(), 1);
    EXPECT_EQ (devices().getText(), "None");
    EXPECT_FALSE (toggle().getToggleState());
    EXPECT_EQ (slider ("MidiChannel").getValue(), 7.0);
    EXPECT_EQ (slider ("MidiBaseNote").getValue(), 24.0);

    // Following the processor sends nothing back to it.
    EXPECT_TRUE (processor.getMidiOutputDeviceName().isEmpty());
    EXPECT_FALSE (processor.midiOutputEnabled.load());
}

TEST_F (MidiOutputTest, TheControlsHaveAPlaceBesideTheKnobs)
{
    // The magnetism knob's right edge is the reference: each MIDI control must have a size, start
    // right of it and fit inside the panel.
    const auto knobs = findChild (panel(), "MagnetismKnob")->getBounds();
    for (const char* name : { "MidiOutputLabel", "MIDI Out", "MidiDeviceSelector", "MidiChannelLabel", "MidiChannel",
                              "MidiBaseNoteLabel", "MidiBaseNote" })
    {
        const auto bounds = findChild (panel(), name)->getBounds();
        EXPECT_FALSE (bounds.isEmpty()) << name;
        EXPECT_GT (bounds.getX(), knobs.getRight()) << name;
        EXPECT_TRUE (panel().getLocalBounds().contains (bounds)) << name;
    }
}

// No fixture here: every case builds its own harness and editor, so no case starts with the gate
// already opened by another.
TEST (MidiOutputSaveGate, EachOutputControlTheUserChangesOpensTheSaveGate)
{
    // Never prepared, so no one-shot opens the gate: only the user's change can.
    struct Case
    {
        const char* what;
        std::function<void (juce::Component& panel)> change;
    };
    const Case cases[] = {
        { "device", [] (juce::Component& p) { findChild<juce::ComboBox> (p, "MidiDeviceSelector")->setSelectedId (4, juce::sendNotificationSync); } },
        { "switch", [] (juce::Component& p) { findChild<juce::ToggleButton> (p, "MIDI Out")->setToggleState (false, juce::sendNotificationSync); } },
        { "channel", [] (juce::Component& p) { findChild<juce::Slider> (p, "MidiChannel")->setValue (9.0, juce::sendNotificationSync); } },
        { "base note", [] (juce::Component& p) { findChild<juce::Slider> (p, "MidiBaseNote")->setValue (48.0, juce::sendNotificationSync); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ScratchHome scratch;
        StdoutCapture quiet;
        ProcessorHarness harness (juce::StringArray { "A", "", "B" });
        // The cast yields null if the created editor is some other type, and the assertion stops
        // the case there.
        std::unique_ptr<TactwrightEditor> editor (dynamic_cast<TactwrightEditor*> (harness.processor->createEditorIfNeeded()));
        ASSERT_NE (editor, nullptr);

        juce::MemoryBlock saved;
        harness.processor->getStateInformation (saved);
        // A zero-size saved state is what this test counts as the gate still being closed.
        EXPECT_EQ (saved.getSize(), 0u); // opening the window is no change of the user's

        // The change goes to the main panel with synchronous notification, so the state is read
        // after the handler has run.
        c.change (*editor->getMainPanel());
        harness.processor->getStateInformation (saved);
        EXPECT_GT (saved.getSize(), 0u);
    }
}
