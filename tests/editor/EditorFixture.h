#pragma once

// The editor window as a host opens it, on a real processor, with the main
// panel's refresh throttle on a clock the test moves.
#include "editor/GrooveUI.h"
#include "editor/RefreshThrottle.h"
#include "editor/TactwrightEditor.h"
#include "processor/ProcessorTestSupport.h"
#include "support/GuiTestSupport.h"
#include "support/TestEnvironment.h"
#include "widgets/ActiveStepsSlider.h"
#include "widgets/GrooveEditor.h"
#include "widgets/GroupedBlockControlPanel.h"
#include "widgets/GroupedBlockMicrotimingPanel.h"
#include "widgets/ParameterKnob.h"
#include "widgets/PresetBrowserOverlay.h"

#include <gtest/gtest.h>

namespace swingloom::test
{
    /** The time the refresh throttle reads while a test holds it. */
    inline RefreshThrottle::TimePoint& fakeRefreshTime()
    {
        static RefreshThrottle::TimePoint time { std::chrono::hours (1) };
        return time;
    }

    /** Puts the process's refresh throttle on fakeRefreshTime() for as long as it lives. */
    class FakeRefreshClock
    {
    public:
        FakeRefreshClock()
        {
            RefreshThrottle::forGrooveDisplay().setClock ([] { return fakeRefreshTime(); });
            RefreshThrottle::forGrooveDisplay().reset();
        }
        ~FakeRefreshClock()
        {
            RefreshThrottle::forGrooveDisplay().setClock (nullptr);
            RefreshThrottle::forGrooveDisplay().reset();
        }

        void advance (std::chrono::milliseconds elapsed) { fakeRefreshTime() += elapsed; }
    };

    /** An editor window opened through the processor, as a host opens it. */
    class EditorTest : public ::testing::Test
    {
    protected:
        EditorTest() : EditorTest (juce::StringArray {}) {}

        /** On a processor whose system lists these MIDI output devices. */
        explicit EditorTest (juce::StringArray midiOutputDevices) : harness (std::move (midiOutputDevices))
        {
            harness.prepare();
            openEditor();
        }

        ~EditorTest() override { closeEditor(); }

        void openEditor()
        {
            editor.reset (dynamic_cast<TactwrightEditor*> (processor.createEditorIfNeeded()));
            ASSERT_NE (editor, nullptr);
        }

        void closeEditor() { editor.reset(); }

        GrooveUI& panel() const { return *editor->getMainPanel(); }
        GrooveEditor& grid() const { return *panel().getStepGrid(); }
        GroupedBlockMicrotimingPanel& microtiming() const { return *panel().getMicrotimingPanel(); }
        ActiveStepsSlider& slider() const { return *panel().getActiveStepsSlider(); }
        ParameterKnob& knob (const char* name) const { return *findChild<ParameterKnob> (panel(), name); }
        BrowserTriggerComboBox& selector (const char* name) const
        {
            return *findChild<BrowserTriggerComboBox> (panel(), name);
        }

        /** Opens the selector's browser, as a click does, and chooses the item of that text in it. */
        void chooseInBrowser (const char* selectorName, const juce::String& text)
        {
            selector (selectorName).showPopup();
            auto* overlay = PresetBrowserOverlay::findOn (panel());
            ASSERT_NE (overlay, nullptr) << selectorName;
            const int index = overlay->getState().getItemRows().indexOf (text);
            ASSERT_GE (index, 0) << text;
            overlay->selectItem (index);
            ASSERT_TRUE (pumpMessagesUntil ([this] { return PresetBrowserOverlay::findOn (panel()) == nullptr; }, 2000));
        }

        /** Selects the steps in the grid with a click and shift-clicks, as the user does. */
        void selectSteps (std::initializer_list<int> steps)
        {
            grid().refreshDisplayCache(); // what a paint would do
            bool first = true;
            for (int step : steps)
            {
                const auto point = grid().getDisplayCache().at ((size_t) step).hitBounds.getCentre();
                click (grid(), point, first ? MouseOptions {} : MouseOptions::withCtrl());
                first = false;
            }
        }

        ScratchHome scratch;
        StdoutCapture quiet; // the engine and the interface trace every operation
        FakeRefreshClock refreshClock;
        ProcessorHarness harness;
        TactwrightAudioProcessor& processor = *harness.processor;
        std::unique_ptr<TactwrightEditor> editor;
    };
}
