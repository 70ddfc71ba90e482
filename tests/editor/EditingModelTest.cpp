// What a user expects of editing, as a model that every gesture is checked
// against: the knobs are a view over the groove's unshaped base values, what
// plays is those bases shaped by the knobs over one loop of the active steps,
// the block panels show a block the groove has or none, a gesture changes
// what it says and nothing else, and an undo gives back what was heard and
// shown before it (a redo what was there after it). Scripted rows replay
// faults users met; seeded random sequences of every gesture a user makes, on
// grooves of every kind, then undo all the way back and redo all the way
// forward.
#include "editor/EditorFixture.h"
#include "library/GroovePresetFormat.h"
#include "widgets/CombinationMethods.h"
#include "widgets/GrooveEditorGeometry.h"
#include "widgets/TimingDivisionItems.h"

#include <algorithm>
#include <cmath>
#include <random>

using namespace swingloom::test;

namespace
{
    //==============================================================================
    // The rule the user is told: swing delays every odd step of a bar by a
    // quarter step per unit, magnetism pulls the second and fourth sixteenth of
    // each beat by 0.15 of a step per unit where a note sounds (timings stay
    // within ±0.49); depth widens or narrows the spread of the sounding base
    // velocities around the middle of their range (a groove of one level: its
    // level), within 0..1, and a silent base stays silent.

    struct Knobs
    {
        float swing = 0.0f, depth = 1.0f, magnetism = 0.0f;
    };

    bool isNeutral (float amount, float neutral) { return std::abs (amount - neutral) <= 0.001f; }

    std::vector<float> shapedVelocities (const std::vector<float>& bases, float depth)
    {
        float lowest = 1.0f, highest = 0.0f;
        for (const float base : bases)
            if (base > 0.0f)
            {
                lowest = std::min (lowest, base);
                highest = std::max (highest, base);
            }

        const float middle = (lowest + highest) / 2.0f;
        const bool oneLevel = highest - lowest < 0.01f;
        std::vector<float> shaped;
        for (const float base : bases)
        {
            if (base <= 0.0f || isNeutral (depth, 1.0f))
                shaped.push_back (std::max (0.0f, base));
            else
                shaped.push_back (juce::jlimit (0.0f, 1.0f, oneLevel ? base * depth : middle + (base - middle) * depth));
        }
        return shaped;
    }

    float shapedTiming (float base, int positionInBar, const Knobs& knobs)
    {
        float timing = base;
        if (! isNeutral (knobs.swing, 0.0f) && positionInBar % 2 == 1)
            timing += 0.25f * knobs.swing;
        if (! isNeutral (knobs.magnetism, 0.0f))
            timing += positionInBar % 4 == 1 ? 0.15f * knobs.magnetism
                    : positionInBar % 4 == 3 ? -0.15f * knobs.magnetism : 0.0f;
        return juce::jlimit (-0.49f, 0.49f, timing);
    }

    constexpr float tolerance = 2.0e-5f;

    //==============================================================================
    // What the user hears and sees, read from the plug-in.

    /** A grouped block as it plays and shows, whatever id the store gave it. */
    struct BlockShape
    {
        int start, end, subdivisions, envelope;
        float tension, rotation, velocity, gate, fade;
        std::vector<int> steps;

        explicit BlockShape (const GroupedBlock& b)
            : start (b.startStep), end (b.endStep), subdivisions (b.subdivisions), envelope (b.envelopeType),
              tension (b.tension), rotation (b.rotation), velocity (b.velocity), gate (b.gate), fade (b.fade),
              steps (b.stepIndices)
        {
        }

        bool operator== (const BlockShape& o) const
        {
            return std::tie (start, end, subdivisions, envelope, tension, rotation, velocity, gate, fade, steps)
                   == std::tie (o.start, o.end, o.subdivisions, o.envelope, o.tension, o.rotation, o.velocity, o.gate,
                                o.fade, o.steps);
        }
        bool covers (int step) const { return step >= start && step <= end; }
    };

    void PrintTo (const BlockShape& b, std::ostream* os)
    {
        *os << "block " << b.start << "-" << b.end << " x" << b.subdivisions << " vel " << b.velocity;
    }

    std::vector<BlockShape> shapesOf (const std::vector<GroupedBlock>& blocks)
    {
        return { blocks.begin(), blocks.end() };
    }

    struct Heard
    {
        int stepsPerBar = 0, bars = 0, activeSteps = 0, division = 0;
        std::vector<float> velocities, timings;          // the steps as they play and show
        std::vector<float> baseVelocities, baseTimings;  // what the knobs shape
        std::vector<BlockShape> blocks;                  // playing, in the groove
        std::vector<BlockShape> blocksShown;             // in the grid
        Knobs knobs;
        juce::String pattern;                            // the velocity pattern selector
        juce::String groove;                             // the groove the processor plays
        juce::String grooveShown;                        // Groove A

        int total() const { return stepsPerBar * bars; }
        bool inBlock (int step) const
        {
            return std::any_of (blocks.begin(), blocks.end(), [step] (const BlockShape& b) { return b.covers (step); });
        }
        bool sounds (int step) const { return velocities[(size_t) step] > 0.0f; }
    };

    juce::String describe (const std::vector<float>& values)
    {
        juce::String text;
        for (const float v : values)
            text << juce::String (v, 3) << " ";
        return text;
    }

    juce::String describeBlock (const GroupedBlock& b)
    {
        return juce::String (b.subdivisions) + " subdivisions, tension " + juce::String (b.tension) + ", rotation "
               + juce::String (b.rotation) + ", gate " + juce::String (b.gate) + ", fade " + juce::String (b.fade)
               + ", envelope " + juce::String (b.envelopeType);
    }

    juce::String describePanel (const GroupedBlockMicrotimingPanel& p)
    {
        GroupedBlock shown;
        shown.subdivisions = p.getSubdivisions();
        shown.tension = p.getTension();
        shown.rotation = p.getRotation();
        shown.gate = p.getGate();
        shown.fade = p.getFade();
        shown.envelopeType = p.getEnvelopeType();
        return describeBlock (shown);
    }

    /** A step's length in samples at the harness's 120 BPM and 48 kHz. */
    double samplesPerStep (int stepsPerBar) { return ProcessorHarness::sampleRate * 60.0 / 120.0 * 4.0 / stepsPerBar; }

    /** The curves the user is told a block's subdivisions follow, from x (0..1,
        evenly spaced) to their place in the block. */
    double curveAt (double x, const BlockShape& b)
    {
        const double g = std::abs ((double) b.tension);
        if (g <= 0.001)
            return x;

        const bool rises = b.tension > 0.0f;
        if (b.envelope == SCurve)
        {
            const double k = 2.0 + 18.0 * g;
            const auto sigma = [] (double z) { return 1.0 / (1.0 + std::exp (-z)); };
            const double s = (sigma (k * (x - 0.5)) - sigma (-k / 2.0)) / (sigma (k / 2.0) - sigma (-k / 2.0));
            return juce::jlimit (0.0, 1.0, rises ? s : 1.0 - s + x);
        }
        if (b.envelope == Power)
            return rises ? 1.0 - std::pow (1.0 - x, 1.0 + 4.0 * g) : std::pow (x, 1.0 / (1.0 + 4.0 * g));

        const double p = b.envelope == Linear        ? 1.0 + 0.5 * g
                       : b.envelope == Exponential   ? 1.0 + 4.0 * g
                       : b.envelope == Logarithmic   ? 1.0 / (1.0 + 2.0 * g)
                                                     : 1.0 + 2.0 * g;
        return rises ? std::pow (x, p) : 1.0 - std::pow (1.0 - x, p);
    }

    /** Where subdivision i of a block starts, in steps from the loop's start,
        and whether that is before the loop's end: on its curve, turned round
        the block by the rotation (what reaches the block's end comes round to
        its start), no later than 0.999 of the block. On a flat curve exactly:
        n times its place in the block is (i + n × rotation) mod n, each term
        exact in double (the rotation is a float), so a subdivision on the
        loop's end is seen to be on it. */
    std::pair<double, bool> subdivisionStart (const BlockShape& b, int i, int loopSteps)
    {
        constexpr double latest = 0.999;
        const int n = b.subdivisions, steps = b.end - b.start + 1;
        if (std::abs (b.tension) <= 0.001f)
        {
            double turned = std::fmod (i + n * (double) b.rotation, (double) n);
            if (turned < 0.0)
                turned += n;
            turned = std::min (turned, latest * n);
            return { b.start + steps * turned / n, b.start * (double) n + steps * turned < loopSteps * (double) n };
        }

        double place = std::fmod (curveAt ((double) i / n, b) + b.rotation, 1.0);
        if (place < 0.0)
            place += 1.0;
        const double at = b.start + steps * std::min (place, latest);
        return { at, at < loopSteps };
    }

    /** Where the first step's note lies when its timing is early: one pass
        plays it at its end (the next pass's first note), a file at its start. */
    enum class EarlyFirstStep { atThePassEnd, atTheStart };

    /** Where the notes of one pass of the loop start, in samples from its
        start: each sounding step of the active steps that no block covers, at
        its timing; each block's subdivisions that start before the active
        steps end, and none of a block past them. */
    std::vector<double> noteOnsOfOnePass (const Heard& h, EarlyFirstStep early = EarlyFirstStep::atThePassEnd)
    {
        const int loop = std::min (h.activeSteps, h.total());
        const double step = samplesPerStep (h.stepsPerBar);
        std::vector<double> onsets;
        for (int i = 0; i < loop; ++i)
            if (! h.inBlock (i) && h.velocities[(size_t) i] >= GrooveTemplate::silentVelocity)
            {
                const double at = (i + (double) h.timings[(size_t) i]) * step;
                onsets.push_back (at >= 0.0 ? at : early == EarlyFirstStep::atThePassEnd ? at + loop * step : 0.0);
            }

        for (const auto& shape : h.blocks)
            for (int i = 0; i < shape.subdivisions; ++i)
                if (const auto [at, beforeTheEnd] = subdivisionStart (shape, i, loop); beforeTheEnd)
                    onsets.push_back (at * step);

        std::sort (onsets.begin(), onsets.end());
        return onsets;
    }

    /** The state as another instance would have saved it, whose library names its groove otherwise. */
    juce::MemoryBlock underAnotherName (const juce::MemoryBlock& state, const juce::String& name)
    {
        auto tree = stateTree (state);
        tree.setProperty ("currentTemplate", name, nullptr);
        juce::MemoryBlock renamed;
        juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), renamed);
        return renamed;
    }

    //==============================================================================
    /** The plug-in as a host runs it: a processor with its editor window open,
        replaced whole when the host reopens a project (the state restored
        before the window opens). */
    class Session
    {
    public:
        explicit Session (const juce::MemoryBlock& state = {})
        {
            harness.prepare();
            if (! state.isEmpty())
                restore (processor(), state);
            editor.reset (dynamic_cast<TactwrightEditor*> (processor().createEditorIfNeeded()));
        }
        ~Session() { editor.reset(); }

        TactwrightAudioProcessor& processor() { return *harness.processor; }
        LiveGrooveEditor& liveEditor() { return *processor().getLiveGrooveEditor(); }
        GrooveUI& panel() { return *editor->getMainPanel(); }
        GrooveEditor& grid() { return *panel().getStepGrid(); }

        /** Delivers what the last gesture posted (change messages, block notices, the panel's answers). */
        void settle()
        {
            for (int round = 0; round < 3; ++round)
            {
                bool delivered = false;
                juce::MessageManager::callAsync ([&delivered] { delivered = true; });
                pumpMessagesUntil ([&delivered] { return delivered; }, 2000);
            }
            panel().updateParameterControls();
        }

        Heard read()
        {
            Heard h;
            const auto* groove = liveEditor().getActiveGroove();
            {
                const juce::ScopedLock sl (groove->getLock());
                h.stepsPerBar = groove->numSteps;
                h.bars = groove->numBars;
                h.activeSteps = groove->activeStepCount;
                h.division = groove->timingDivision;
                h.velocities = groove->stepVelocities;
                h.timings = groove->stepTimings;
                h.baseVelocities = groove->unmodulatedVelocities;
                h.baseTimings = groove->unmodulatedTimings;
                h.blocks = shapesOf (groove->groupedBlocks);
            }
            h.blocksShown = shapesOf (liveEditor().getGroupedBlocks());
            h.knobs = { processor().getSwingAmount(), processor().getVelocityDepth(), processor().getBeatMagnetism() };
            // The flat "None" and no pattern at all are one to the user: a window
            // opened on "None" leaves the selector empty.
            h.pattern = selector ("VelocityPatternSelector").getText();
            if (h.pattern == "None")
                h.pattern = {};
            h.groove = processor().getCurrentTemplateName();
            h.grooveShown = selector ("GrooveTemplateSelector").getText();
            return h;
        }

        ParameterKnob& knob (const char* name) { return *findChild<ParameterKnob> (panel(), name); }
        BrowserTriggerComboBox& selector (const char* name) { return *findChild<BrowserTriggerComboBox> (panel(), name); }

        /** The knobs as the panel shows them, in the processor's units. */
        Knobs knobsShown()
        {
            return { knob ("SwingKnob").getValue(), knob ("VelocityDepthKnob").getValue() / 100.0f,
                     knob ("MagnetismKnob").getValue() };
        }

        ProcessorHarness harness;
        std::unique_ptr<TactwrightEditor> editor;
    };
}

//==============================================================================
/** Drives a session through the gestures a user makes, checking each against
    the model, and keeps the undo history the user expects. */
class EditingModelTest : public ::testing::Test
{
protected:
    /** A change the undo history holds, as the user saw it before and after. */
    struct Recorded
    {
        juce::String what;
        Heard before, after;
    };

    //==============================================================================
    // Starting points

    /** Loads a library groove from the Groove A selector: a new groove, whose history starts empty. */
    void loadGroove (const juce::String& name)
    {
        auto& box = session->selector ("GrooveTemplateSelector");
        session->panel().populateTemplateSelector();
        const int index = findItemIndexByText (box, name);
        ASSERT_GE (index, 0) << name;
        box.setSelectedItemIndex (index, juce::sendNotificationSync);
        session->settle();
        ASSERT_EQ (session->processor().getCurrentTemplateName(), name);
        history.clear();
        log << "load " << name << "\n";
        checkConsistent (session->read(), "after the load");
    }

    /** Stores a groove of four bars on the division in the library, with blocks, and loads it. */
    void loadGroove (const juce::String& name, Swingloom::TimingDivision division,
                     const std::function<float (int)>& velocity, const std::vector<GroupedBlock>& blocks = {})
    {
        storeGroove (session->processor(), name, division, velocity);
        if (! blocks.empty())
        {
            auto* stored = session->processor().getTemplate (name);
            for (const auto& block : blocks)
                stored->addGroupedBlock (block);
        }
        loadGroove (name);
    }

    //==============================================================================
    // Gestures

    void turnKnob (const char* name, float value)
    {
        log << name << " " << value << "\n";
        const auto before = session->read();
        session->knob (name).setValue (value, true);
        session->settle();
        const auto after = session->read();
        SCOPED_TRACE (log);
        checkConsistent (after, "after the knob");
        EXPECT_TRUE (sameGroove (before, after)) << "a knob changed the groove's bases";
        EXPECT_EQ (after.pattern, before.pattern);
    }

    /** Selects the steps with a click and Ctrl+clicks and drags them by the
        velocity and timing changes; what the grid shows during the drag is
        what must play after the release. */
    void dragSteps (std::vector<int> steps, float velocityChange, float timingChange)
    {
        auto& grid = session->grid();
        grid.clearSelection();
        grid.refreshDisplayCache();
        const auto cache = grid.getDisplayCache();
        const auto pointOf = [&cache] (int step)
        {
            const auto centre = cache.at ((size_t) step).hitBounds.getCentre();
            return juce::Point<float> (std::round (centre.x), std::round (centre.y));
        };
        // A silent step's bar can lie under the nudge buttons, which take the click.
        steps.erase (std::remove_if (steps.begin(), steps.end(), [&] (int step)
                                     { return findNudgeButtonAt (grid.getLayout(), pointOf (step).toInt()) >= 0; }),
                     steps.end());
        if (steps.empty())
            return;

        log << "drag " << listOf (steps) << "by " << velocityChange << ", " << timingChange << "\n";
        SCOPED_TRACE (log);
        const auto before = session->read();
        for (size_t i = 0; i < steps.size(); ++i)
            click (grid, pointOf (steps[i]), i == 0 ? MouseOptions {} : MouseOptions::withCtrl());
        ASSERT_EQ (grid.getSelectedSteps(), std::set<int> (steps.begin(), steps.end()));

        const float dx = std::round (timingChange / 0.001f);
        const float dy = std::round (-velocityChange / 0.002f);
        MouseGesture drag (grid, pointOf (steps.front()));
        drag.dragInSteps (pointOf (steps.front()) + juce::Point<float> (dx, dy), 4);
        const auto shown = grid.getPendingEdits();
        drag.release();
        session->settle();
        const auto after = session->read();
        checkConsistent (after, "after the drag");

        for (const int step : steps)
        {
            const auto i = (size_t) step;
            ASSERT_EQ (shown.count (step), 1u) << step;
            const auto [velocity, timing] = shown.at (step);
            EXPECT_NEAR (after.velocities[i], velocity, tolerance) << "step " << step << ": the drag showed another velocity";
            if (after.sounds (step))
                EXPECT_NEAR (after.timings[i], timing, tolerance) << "step " << step << ": the drag showed another timing";

            // An edit keeps the velocity the step had only where the depth hides
            // what a new base would change: at 0, or above 100 %.
            const float asked = juce::jlimit (0.0f, 1.0f, before.velocities[i] - dy * 0.002f);
            if (std::abs (velocity - asked) > tolerance)
                EXPECT_TRUE (before.knobs.depth < 0.001f || before.knobs.depth > 1.001f)
                    << "step " << step << " refused " << asked << " at depth " << before.knobs.depth;
        }
        expectTheRestAsBefore (before, after, [&] (int step) { return shown.count (step) > 0; }, "the drag");
        recordIfChanged ("drag", before, after);
    }

    void choosePattern (const juce::String& name, bool inBrowser)
    {
        log << "pattern " << name << (inBrowser ? " (browser)" : " (selector)") << "\n";
        SCOPED_TRACE (log);
        const auto before = session->read();
        auto& box = session->selector ("VelocityPatternSelector");
        if (inBrowser)
        {
            box.showPopup();
            auto* overlay = PresetBrowserOverlay::findOn (session->panel());
            ASSERT_NE (overlay, nullptr);
            const int row = overlay->getState().getItemRows().indexOf (name);
            ASSERT_GE (row, 0) << name;
            overlay->selectItem (row);
        }
        else
        {
            if (box.getText() == name)
                return; // picking the item the selector shows sends nothing
            const int index = findItemIndexByText (box, name);
            ASSERT_GE (index, 0) << name;
            box.setSelectedItemIndex (index, juce::sendNotificationSync);
        }
        session->settle();
        const auto after = session->read();
        checkConsistent (after, "after the pattern");

        // The pattern's velocities, as they are: the depth shows 100 %.
        auto expected = before.velocities;
        session->processor().getVelocityPatterns()->applyPatternById (name, expected, before.total());
        for (int step = 0; step < after.total(); ++step)
            if (! after.inBlock (step))
                EXPECT_NEAR (after.velocities[(size_t) step], expected[(size_t) step], tolerance) << step;
        EXPECT_FLOAT_EQ (after.knobs.depth, 1.0f);
        EXPECT_EQ (after.knobs.swing, before.knobs.swing);
        EXPECT_EQ (after.knobs.magnetism, before.knobs.magnetism);
        EXPECT_EQ (after.baseTimings, before.baseTimings);
        EXPECT_EQ (after.pattern, name == "None" ? juce::String() : name);
        recordIfChanged ("pattern " + name, before, after);
    }

    void save()
    {
        const auto name = "Take " + juce::String (++saves);
        log << "save " << name << "\n";
        SCOPED_TRACE (log);
        const auto before = session->read();
        session->panel().saveGrooveToLibrary (name, "Model");
        session->settle();
        const auto after = session->read();
        checkConsistent (after, "after the save");
        expectSameHeard (before, after, "the save");
        EXPECT_EQ (after.groove, GroovePresetFormat::libraryKey (name, "Model"));
    }

    void infectify()
    {
        log << "infectify\n";
        SCOPED_TRACE (log);
        const auto before = session->read();
        // The panel's button, with the randomness seeded.
        session->liveEditor().applyEnhancedInfectify (15.0f, 8.0f, 10.0f, 0.15f, 0.2f, 0.15f, 0, 0.4f, random());
        session->processor().commitEdit();
        session->settle();
        const auto after = session->read();
        checkConsistent (after, "after Infectify");
        EXPECT_EQ (after.blocks, before.blocks);
        EXPECT_EQ (after.division, before.division);
        expectSameKnobs (before.knobs, after.knobs);
        recordIfChanged ("infectify", before, after);
    }

    void switchDivision (Swingloom::TimingDivision division)
    {
        const auto before = session->read();
        if (before.division == division)
            return; // the selector offers nothing new
        log << "division " << Swingloom::getTimingDivisionName (division) << "\n";
        SCOPED_TRACE (log);
        auto& selector = *findChild<juce::ComboBox> (session->grid(), "TimingParadigm");
        selector.setSelectedId (getItemIdForDivision (division), juce::sendNotificationSync);
        session->settle();
        const auto after = session->read();
        checkConsistent (after, "after the division switch");

        // A fresh grid of the division's steps at 0.8, tuplets with their small
        // offsets, under the knobs the user sees.
        EXPECT_EQ (after.division, (int) division);
        EXPECT_TRUE (after.blocks.empty());
        for (int step = 0; step < after.total(); ++step)
        {
            const int position = step % after.stepsPerBar;
            const float feel = division >= Swingloom::QuarterTriplets && division <= Swingloom::ThirtySecondTriplets
                                   ? (position % 3 == 1 ? 0.02f : 0.0f)
                             : division >= Swingloom::QuarterQuintuplets && division <= Swingloom::SixteenthNonuplets
                                   ? (position % 2 == 1 ? 0.01f : 0.0f)
                                   : 0.0f;
            EXPECT_FLOAT_EQ (after.baseVelocities[(size_t) step], 0.8f) << step;
            EXPECT_FLOAT_EQ (after.baseTimings[(size_t) step], feel) << step;
        }
        const Knobs neutral;
        EXPECT_TRUE (sameKnobs (after.knobs, before.knobs) || sameKnobs (after.knobs, neutral));
        recordIfChanged ("division", before, after);
    }

    /** Selects the steps and presses "g", as the user groups them. */
    void group (const std::vector<int>& steps)
    {
        auto& grid = session->grid();
        grid.clearSelection();
        grid.refreshDisplayCache();
        const auto cache = grid.getDisplayCache();
        const auto pointOf = [&cache] (int step) { return cache.at ((size_t) step).hitBounds.getCentre(); };
        if (std::any_of (steps.begin(), steps.end(), [&] (int step)
                         { return findNudgeButtonAt (grid.getLayout(), pointOf (step).toInt()) >= 0; }))
            return; // a silent step under the nudge buttons: the click would nudge

        log << "group " << listOf (steps) << "\n";
        SCOPED_TRACE (log);
        const auto before = session->read();
        for (size_t i = 0; i < steps.size(); ++i)
            click (grid, pointOf (steps[i]), i == 0 ? MouseOptions {} : MouseOptions::withCtrl());
        ASSERT_EQ (grid.getSelectedSteps(), std::set<int> (steps.begin(), steps.end()));
        ASSERT_TRUE (pressKey (grid, textKey ('g')));
        session->settle();
        const auto after = session->read();
        checkConsistent (after, "after grouping");

        ASSERT_EQ (after.blocks.size(), before.blocks.size() + 1);
        const auto& made = after.blocks.back();
        EXPECT_EQ (made.start, *std::min_element (steps.begin(), steps.end()));
        EXPECT_EQ (made.end, *std::max_element (steps.begin(), steps.end()));
        expectTheRestAsBefore (before, after, [&made] (int step) { return made.covers (step); }, "grouping");
        recordIfChanged ("group", before, after);
    }

    /** Clicks a block's bar and presses "g", as the user ungroups it. */
    void ungroup (size_t blockIndex)
    {
        const auto before = session->read();
        const auto gone = before.blocks.at (blockIndex);
        log << "ungroup " << gone.start << "-" << gone.end << "\n";
        SCOPED_TRACE (log);
        auto& grid = session->grid();
        grid.clearSelection();
        grid.refreshDisplayCache();
        const auto bars = grid.getBlockDisplay();
        const auto bar = std::find_if (bars.begin(), bars.end(), [&gone] (const auto& b) { return b.startStep == gone.start; });
        ASSERT_NE (bar, bars.end());
        click (grid, bar->bar.getCentre());
        ASSERT_TRUE (pressKey (grid, textKey ('g')));
        session->settle();
        const auto after = session->read();
        checkConsistent (after, "after ungrouping");

        EXPECT_EQ (after.blocks.size(), before.blocks.size() - 1);
        expectTheRestAsBefore (before, after, [&gone] (int step) { return gone.covers (step); }, "ungrouping");
        recordIfChanged ("ungroup", before, after);
    }

    /** The host saves the project, closes the plug-in and opens the project again in a new instance. */
    void reopen()
    {
        log << "reopen\n";
        SCOPED_TRACE (log);
        const auto before = session->read();
        juce::MemoryBlock state;
        session->processor().getStateInformation (state);
        ASSERT_GT (state.getSize(), 0u);

        session.reset();
        session = std::make_unique<Session> (state);
        session->settle();
        const auto after = session->read();
        checkConsistent (after, "after reopening");

        expectSameHeard (before, after, "reopening");
        EXPECT_EQ (after.blocksShown, before.blocksShown);
        EXPECT_EQ (after.activeSteps, before.activeSteps);
        EXPECT_EQ (after.groove, before.groove);
        EXPECT_FALSE (session->processor().canUndo());
        history.clear();
    }

    /** The host hands the plug-in a state it cannot read: the groove falls
        back to a fresh grid of sixteenths, under the knobs as they stand. */
    void restoreUnreadableState()
    {
        log << "unreadable state\n";
        SCOPED_TRACE (log);
        const auto before = session->read();
        restore (session->processor(), juce::MemoryBlock ("ABCD", 4));
        session->settle();
        const auto after = session->read();
        checkConsistent (after, "after an unreadable state");

        EXPECT_EQ (after.division, (int) Swingloom::Sixteenths);
        EXPECT_TRUE (after.blocks.empty());
        EXPECT_EQ (after.baseVelocities, std::vector<float> ((size_t) after.total(), 0.8f));
        EXPECT_EQ (after.baseTimings, std::vector<float> ((size_t) after.total(), 0.0f));
        expectSameKnobs (before.knobs, after.knobs);
        EXPECT_EQ (session->grid().getGroupedBlockPanel()->getActiveBlockId(), -1) << "the panel shows a block that is gone";
        recordIfChanged ("unreadable state", before, after);
    }

    /** Where the notes of one pass of the loop start, played from its start
        block by block as the host drives the processor. */
    std::vector<double> playOnePass (const Heard& h)
    {
        auto& harness = session->harness;
        harness.events.clear();
        harness.samplePosition = 0;
        const auto length = (juce::int64) std::llround (std::min (h.activeSteps, h.total()) * samplesPerStep (h.stepsPerBar));
        harness.processSamples (length);
        auto onsets = noteOnSamples (harness);
        onsets.erase (std::remove_if (onsets.begin(), onsets.end(), [length] (juce::int64 at) { return at >= length; }),
                      onsets.end());
        std::sort (onsets.begin(), onsets.end());
        return { onsets.begin(), onsets.end() };
    }

    /** Shortens or lengthens the loop with the active-steps slider. */
    void setActiveSteps (int count)
    {
        log << "active steps " << count << "\n";
        SCOPED_TRACE (log);
        const auto before = session->read();
        auto& slider = *session->panel().getActiveStepsSlider();
        slider.setValue (count, juce::sendNotificationSync);
        session->settle();
        const auto after = session->read();
        checkConsistent (after, "after the active steps");

        // The loop's length is no step of the history; the groove stays as it was.
        EXPECT_EQ (after.activeSteps, juce::jlimit (1, after.total(), count));
        EXPECT_EQ ((int) slider.getValue(), after.activeSteps);
        expectSameHeard (before, after, "the active steps");
        EXPECT_EQ (after.blocksShown, before.blocksShown);
    }

    /** Clicks a block's bar: both block panels show it. */
    void selectBlock (size_t blockIndex)
    {
        const auto before = session->read();
        const auto shown = before.blocks.at (blockIndex);
        log << "select " << shown.start << "-" << shown.end << "\n";
        SCOPED_TRACE (log);
        auto& grid = session->grid();
        grid.clearSelection();
        grid.refreshDisplayCache();
        const auto bars = grid.getBlockDisplay();
        const auto bar = std::find_if (bars.begin(), bars.end(), [&shown] (const auto& b) { return b.startStep == shown.start; });
        ASSERT_NE (bar, bars.end());
        click (grid, bar->bar.getCentre());
        grid.clearSelection(); // no drag of its velocity follows
        session->settle();
        const auto after = session->read();
        checkConsistent (after, "after selecting a block");

        EXPECT_EQ (session->panel().getMicrotimingPanel()->getActiveBlockId(), bar->blockId);
        EXPECT_EQ (grid.getGroupedBlockPanel()->getActiveBlockId(), bar->blockId);
        expectSameHeard (before, after, "selecting a block");
    }

    /** Turns a control of the microtiming panel to the value, while it shows a block. */
    void shapeShownBlock (const char* control, double value)
    {
        auto& panel = *session->panel().getMicrotimingPanel();
        if (! panel.hasActiveBlock())
            return;

        log << "microtiming " << control << " " << value << "\n";
        SCOPED_TRACE (log);
        const auto before = session->read();
        const int id = panel.getActiveBlockId();
        const auto stored = session->liveEditor().getGroupedBlocks();
        const auto shaped = std::find_if (stored.begin(), stored.end(), [id] (const GroupedBlock& b) { return b.id == id; });
        ASSERT_NE (shaped, stored.end());
        const BlockShape block (*shaped);

        findChild<juce::Slider> (panel, control)->setValue (value, juce::sendNotificationSync);
        session->settle();
        const auto after = session->read();
        checkConsistent (after, "after the microtiming panel");

        ASSERT_EQ (after.blocks.size(), before.blocks.size());
        for (size_t i = 0; i < after.blocks.size(); ++i)
            if (! (before.blocks[i] == block))
                EXPECT_EQ (after.blocks[i], before.blocks[i]) << "another block changed";
        expectTheRestAsBefore (before, after, [&block] (int step) { return block.covers (step); }, "the microtiming panel");
        recordIfChanged ("microtiming", before, after);
    }

    /** The host saves the project; the state is kept for a restore later. */
    void hostSaves()
    {
        log << "host saves " << saved.size() << "\n";
        juce::MemoryBlock state;
        session->processor().getStateInformation (state);
        ASSERT_GT (state.getSize(), 0u);
        saved.push_back ({ state, session->read() });
    }

    /** The host restores a state it saved into the running instance, the
        window open; or that state as an instance whose library names the
        groove otherwise saved it, a groove this library does not hold. */
    void hostRestores (size_t index, const juce::String& anotherName = {})
    {
        log << "host restores " << index << (anotherName.isEmpty() ? "" : " as " + anotherName) << "\n";
        SCOPED_TRACE (log);
        const auto& [state, heard] = saved.at (index);
        restore (session->processor(), anotherName.isEmpty() ? state : underAnotherName (state, anotherName));
        session->settle();
        const auto after = session->read();
        checkConsistent (after, "after the host's restore");

        expectSameHeard (heard, after, "the host's restore");
        EXPECT_EQ (after.blocksShown, heard.blocksShown);
        EXPECT_EQ (after.activeSteps, heard.activeSteps);
        EXPECT_EQ (after.groove, anotherName.isEmpty() ? heard.groove : anotherName);
        EXPECT_FALSE (session->processor().canUndo());
        history.clear();
    }

    /** Combines Groove A with Groove B by the method, as the Combine button does. */
    void combine (const juce::String& grooveB, const juce::String& method)
    {
        log << "combine with " << grooveB << " by " << method << "\n";
        SCOPED_TRACE (log);
        const auto before = session->read();
        auto& panel = session->panel();
        panel.handleBrowserSelection (session->selector ("Groove2Selector"), grooveB);
        panel.handleBrowserSelection (session->selector ("CombinationSelector"), method);
        panel.buttonClicked (findChild<juce::TextButton> (panel, "CombineButton"));
        session->settle();
        const auto after = session->read();
        checkConsistent (after, "after combining");

        // Groove A may be one this instance's library does not hold (a project
        // reopened on a groove stored by another): then nothing is combined.
        if (after.groove == before.groove)
        {
            expectSameHeard (before, after, "a combination that combined nothing");
            return;
        }
        EXPECT_TRUE (after.groove.contains ("+")) << after.groove;
        expectSameKnobs (Knobs {}, after.knobs);
        EXPECT_FALSE (session->processor().canUndo());
        history.clear();
    }

    /** The Clear button: "Straight" on sixteenths, neutral knobs, no blocks. */
    void clearGroove()
    {
        log << "clear\n";
        SCOPED_TRACE (log);
        session->panel().handleClearGroove();
        session->settle();
        const auto after = session->read();
        checkConsistent (after, "after clearing");

        EXPECT_EQ (after.groove, "Straight");
        EXPECT_EQ (after.division, (int) Swingloom::Sixteenths);
        EXPECT_TRUE (after.blocks.empty());
        expectSameKnobs (Knobs {}, after.knobs);
        EXPECT_FALSE (session->processor().canUndo()) << "the history holds a step that does nothing";
        history.clear();
    }

    //==============================================================================
    // Undo and redo

    /** Ctrl+Z until the history the user made is undone, each one giving back
        what was there before its gesture; then Ctrl+Y all the way forward. */
    void undoAndRedoEverything()
    {
        SCOPED_TRACE (log);
        const juce::KeyPress undoKey ('z', juce::ModifierKeys::commandModifier, 0);
        const juce::KeyPress redoKey ('y', juce::ModifierKeys::commandModifier, 0);

        for (auto entry = history.rbegin(); entry != history.rend(); ++entry)
            stepThroughHistory (undoKey, entry->after, entry->before, "undo of " + entry->what);
        EXPECT_FALSE (session->processor().canUndo()) << "the history holds more than the user did";

        for (const auto& entry : history)
            stepThroughHistory (redoKey, entry.before, entry.after, "redo of " + entry.what);
        EXPECT_FALSE (session->processor().canRedo());
    }

    void stepThroughHistory (const juce::KeyPress& key, const Heard& from, const Heard& to, const juce::String& what)
    {
        SCOPED_TRACE (what);
        const auto knobsNow = session->read().knobs;
        const int activeNow = session->read().activeSteps;
        ASSERT_TRUE (session->panel().keyPressed (key));
        session->settle();
        const auto now = session->read();
        checkConsistent (now, what);

        // The groove comes back whole; a knob comes back only where the gesture moved it.
        EXPECT_TRUE (sameGroove (now, to)) << "bases\n  now " << describe (now.baseVelocities) << "\n  want "
                                            << describe (to.baseVelocities);
        EXPECT_EQ (now.blocks, to.blocks);
        EXPECT_EQ (now.division, to.division);
        EXPECT_EQ (now.pattern, to.pattern);
        // The active steps, like a knob, come back only where the gesture moved them.
        EXPECT_EQ (now.activeSteps, from.activeSteps == to.activeSteps ? activeNow : to.activeSteps);
        const auto follow = [] (float now, float from, float to) { return from == to ? now : to; };
        const Knobs expected { follow (knobsNow.swing, from.knobs.swing, to.knobs.swing),
                               follow (knobsNow.depth, from.knobs.depth, to.knobs.depth),
                               follow (knobsNow.magnetism, from.knobs.magnetism, to.knobs.magnetism) };
        expectSameKnobs (expected, now.knobs);
    }

    //==============================================================================
    // Checks

    /** What holds after anything the user does: the groove plays its bases
        shaped by the knobs the panel shows, one pass of the loop plays the
        groove's notes inside the active steps once each, the grid and the
        selectors show the groove that plays, and the block panels a block it
        has or none. */
    void checkConsistent (const Heard& h, const juce::String& when)
    {
        SCOPED_TRACE (when);
        expectSameKnobs (h.knobs, session->knobsShown());
        EXPECT_EQ (h.grooveShown, h.groove) << "Groove A names another groove than the one that plays";
        EXPECT_EQ (h.blocksShown, h.blocks);
        EXPECT_EQ (h.division, session->processor().getTimingParadigm());
        EXPECT_EQ (h.division, session->grid().getCurrentTimingDivision());
        EXPECT_EQ (h.stepsPerBar, Swingloom::getStepsPerBar ((Swingloom::TimingDivision) h.division));
        ASSERT_EQ (h.baseVelocities.size(), (size_t) h.total());
        ASSERT_EQ (h.baseTimings.size(), (size_t) h.total());

        const auto velocities = shapedVelocities (h.baseVelocities, h.knobs.depth);
        int wrong = 0;
        for (int step = 0; step < h.total() && wrong < 4; ++step)
        {
            if (h.inBlock (step))
                continue;
            const auto i = (size_t) step;
            if (std::abs (h.velocities[i] - velocities[i]) > tolerance)
            {
                ADD_FAILURE() << "step " << step << " plays velocity " << h.velocities[i] << " where its base "
                              << h.baseVelocities[i] << " under the knobs gives " << velocities[i];
                ++wrong;
            }
            const float timing = shapedTiming (h.baseTimings[i], step % h.stepsPerBar, h.knobs);
            if (h.sounds (step) && std::abs (h.timings[i] - timing) > tolerance)
            {
                ADD_FAILURE() << "step " << step << " plays timing " << h.timings[i] << " where its base "
                              << h.baseTimings[i] << " under the knobs gives " << timing;
                ++wrong;
            }
        }

        auto& grid = session->grid();
        grid.refreshDisplayCache();
        const auto cache = grid.getDisplayCache();
        ASSERT_EQ (cache.size(), (size_t) h.total());
        for (const auto& shown : cache)
            if (shown.isUngrouped)
            {
                EXPECT_EQ (shown.velocity, h.velocities[(size_t) shown.stepIndex]) << shown.stepIndex;
                EXPECT_EQ (shown.timing, h.timings[(size_t) shown.stepIndex]) << shown.stepIndex;
            }
        EXPECT_EQ (grid.getBlockDisplay().size(), h.blocksShown.size());

        // The slider reaches every step of the grid that plays, and shows the loop.
        const auto& slider = *session->panel().getActiveStepsSlider();
        EXPECT_EQ (slider.getMaximum(), (double) h.total()) << "the active-steps slider ends elsewhere";
        EXPECT_EQ (slider.getValue(), (double) h.activeSteps) << "the active-steps slider shows another loop";

        expectPanelsShowTheStore();

        const juce::String pass = "one pass of " + juce::String (std::min (h.activeSteps, h.total())) + " steps";
        expectNotesAt (noteOnsOfOnePass (h), playOnePass (h), pass + " plays");
        expectNotesAt (noteOnsOfOnePass (h, EarlyFirstStep::atTheStart), exportedNoteOns (h), "the export of " + pass + " holds");
    }

    /** The note-ons, within a sample of where the model puts them. */
    static void expectNotesAt (const std::vector<double>& expected, const std::vector<double>& actual, const juce::String& what)
    {
        bool samePlaces = actual.size() == expected.size();
        for (size_t i = 0; samePlaces && i < actual.size(); ++i)
            samePlaces = std::abs (actual[i] - expected[i]) <= 1.0;
        if (samePlaces)
            return;

        juce::String text;
        text << what << " " << (int) actual.size() << " notes where the groove has " << (int) expected.size() << "\n  at:";
        for (const auto at : actual)
            text << " " << juce::roundToInt (at);
        text << "\n  expected:";
        for (const auto at : expected)
            text << " " << juce::roundToInt (at);
        ADD_FAILURE() << text;
    }

    /** Where the notes of the groove dragged out as a MIDI file start, in samples at 120 BPM. */
    std::vector<double> exportedNoteOns (const Heard& h)
    {
        const auto file = session->processor().createMidiFile();
        if (file == nullptr || file->getNumTracks() != 1)
        {
            ADD_FAILURE() << "no MIDI file for the export";
            return {};
        }
        const double samplesPerTick = samplesPerStep (h.stepsPerBar) * h.stepsPerBar / 4.0
                                      / GrooveTemplate::exportTicksPerQuarterNote;
        std::vector<double> onsets;
        for (const auto* holder : *file->getTrack (0))
            if (holder->message.isNoteOn())
                onsets.push_back (holder->message.getTimeStamp() * samplesPerTick);
        std::sort (onsets.begin(), onsets.end());
        return onsets;
    }

    /** Each block panel shows a block the block store holds, with its values, or none. */
    void expectPanelsShowTheStore()
    {
        const auto stored = session->liveEditor().getGroupedBlocks();
        const auto find = [&stored] (int id)
        {
            return std::find_if (stored.begin(), stored.end(), [id] (const GroupedBlock& b) { return b.id == id; });
        };

        const auto& control = *session->grid().getGroupedBlockPanel();
        if (control.getActiveBlockId() > 0)
        {
            const auto block = find (control.getActiveBlockId());
            if (block == stored.end())
                ADD_FAILURE() << "the block control panel shows block " << control.getActiveBlockId() << ", which is gone";
            else
            {
                EXPECT_EQ (control.getCurrentDivisions(), block->subdivisions) << "the block control panel";
                EXPECT_EQ (control.getBlockStepCount(), block->endStep - block->startStep + 1) << "the block control panel";
            }
        }

        const auto& panel = *session->panel().getMicrotimingPanel();
        if (panel.hasActiveBlock())
        {
            const auto block = find (panel.getActiveBlockId());
            if (block == stored.end())
                ADD_FAILURE() << "the microtiming panel shows block " << panel.getActiveBlockId() << ", which is gone";
            else
                EXPECT_TRUE (panel.getSubdivisions() == block->subdivisions && panel.getTension() == block->tension
                             && panel.getRotation() == block->rotation && panel.getGate() == block->gate
                             && panel.getFade() == block->fade && panel.getEnvelopeType() == block->envelopeType)
                    << "the microtiming panel shows block " << block->id << " as " << describePanel (panel)
                    << " where it has " << describeBlock (*block);
        }
    }

    /** The steps the gesture did not touch play as before, the knobs stay
        (the depth may show 100 % when the gesture folded it into the groove),
        and what the depth only hid between them is kept. */
    void expectTheRestAsBefore (const Heard& before, const Heard& after, const std::function<bool (int)>& touched,
                                const char* gesture)
    {
        SCOPED_TRACE (gesture);
        EXPECT_EQ (after.knobs.swing, before.knobs.swing);
        EXPECT_EQ (after.knobs.magnetism, before.knobs.magnetism);
        EXPECT_TRUE (after.knobs.depth == before.knobs.depth || after.knobs.depth == 1.0f) << after.knobs.depth;

        std::vector<std::pair<float, float>> bases; // each untouched step's base before and after
        int moved = 0;
        for (int step = 0; step < before.total() && moved < 4; ++step)
        {
            if (touched (step) || before.inBlock (step) || after.inBlock (step))
                continue;
            const auto i = (size_t) step;
            if (before.velocities[i] != after.velocities[i]
                || (after.sounds (step) && std::abs (before.timings[i] - after.timings[i]) > tolerance))
            {
                ADD_FAILURE() << "step " << step << " played (" << before.velocities[i] << ", " << before.timings[i]
                              << ") and now plays (" << after.velocities[i] << ", " << after.timings[i] << ")";
                ++moved;
            }
            bases.emplace_back (before.baseVelocities[i], after.baseVelocities[i]);
        }

        // Two levels apart before are apart after, rounding aside.
        std::sort (bases.begin(), bases.end());
        for (size_t i = 1; i < bases.size(); ++i)
            if (bases[i].first - bases[i - 1].first > 1.0e-5f && std::abs (bases[i].second - bases[i - 1].second) <= 1.0e-6f)
            {
                ADD_FAILURE() << "levels " << bases[i - 1].first << " and " << bases[i].first << " the depth hid became one, "
                              << bases[i].second;
                break;
            }
    }

    void expectSameHeard (const Heard& before, const Heard& after, const char* gesture)
    {
        SCOPED_TRACE (gesture);
        EXPECT_EQ (after.stepsPerBar, before.stepsPerBar);
        EXPECT_EQ (after.bars, before.bars);
        EXPECT_EQ (after.division, before.division);
        EXPECT_TRUE (sameGroove (before, after)) << "bases\n  now " << describe (after.baseVelocities)
                                                 << "\n  were " << describe (before.baseVelocities);
        ASSERT_EQ (after.total(), before.total());
        int differing = 0;
        for (size_t i = 0; i < (size_t) after.total() && differing < 4; ++i)
            if (after.velocities[i] != before.velocities[i] || after.timings[i] != before.timings[i])
            {
                ADD_FAILURE() << "step " << i << " played (" << before.velocities[i] << ", " << before.timings[i]
                              << ") and now plays (" << after.velocities[i] << ", " << after.timings[i] << ")";
                ++differing;
            }
        EXPECT_EQ (after.blocks, before.blocks);
        EXPECT_EQ (after.pattern, before.pattern);
        expectSameKnobs (before.knobs, after.knobs);
    }

    static void expectSameKnobs (const Knobs& expected, const Knobs& actual)
    {
        EXPECT_TRUE (sameKnobs (expected, actual)) << "knobs " << actual.swing << ", " << actual.depth << ", "
                                                   << actual.magnetism << " where " << expected.swing << ", "
                                                   << expected.depth << ", " << expected.magnetism;
    }

    static bool sameKnobs (const Knobs& a, const Knobs& b)
    {
        return std::abs (a.swing - b.swing) <= 1.0e-6f && std::abs (a.depth - b.depth) <= 1.0e-6f
               && std::abs (a.magnetism - b.magnetism) <= 1.0e-6f;
    }

    static bool sameGroove (const Heard& a, const Heard& b)
    {
        return a.baseVelocities == b.baseVelocities && a.baseTimings == b.baseTimings && a.stepsPerBar == b.stepsPerBar
               && a.bars == b.bars;
    }

    static juce::String listOf (const std::vector<int>& steps)
    {
        juce::String text;
        for (const int step : steps)
            text << step << " ";
        return text;
    }

    /** A gesture that changed the groove, its blocks, division, pattern or a knob is one step of the history. */
    void recordIfChanged (const juce::String& what, const Heard& before, const Heard& after)
    {
        const bool changed = ! sameGroove (before, after) || after.blocks != before.blocks
                             || after.division != before.division || after.activeSteps != before.activeSteps
                             || after.pattern != before.pattern || ! sameKnobs (after.knobs, before.knobs);
        if (changed)
            history.push_back ({ what, before, after });
    }

    ScratchHome scratch;
    StdoutCapture quiet; // the engine and the interface trace every operation
    FakeRefreshClock refreshClock;
    std::unique_ptr<Session> session = std::make_unique<Session>();
    std::vector<Recorded> history; // since the groove was loaded or the project reopened
    struct SavedState
    {
        juce::MemoryBlock state;
        Heard heard;
    };
    std::vector<SavedState> saved; // by the host, for a restore into the running instance
    std::mt19937 random { 1 };
    juce::String log;              // the gestures so far, for a failure's message
    int saves = 0;
    int elsewhere = 0;             // restores of grooves another library named
};

namespace
{
    /** Accents on the beats, quiet off-beats and middling eighths: at 200 %
        the off-beats fall silent and the accents clip at full. */
    float variedVelocity (int step) { return step % 4 == 0 ? 1.0f : step % 2 == 1 ? 0.25f : 0.6f; }

    /** Step 2 is the loudest step of the groove. */
    float loudStep2 (int step) { return step == 2 ? 1.0f : 0.3f + 0.1f * (float) (step % 7); }

    /** Four levels, the top two of which clip at full at 200 %. */
    float fourLevels (int step) { return std::array<float, 4> { 1.0f, 0.9f, 0.7f, 0.6f }[(size_t) (step % 4)]; }

    GroupedBlock blockOver (int first, int last, int subdivisions, float velocity, float fade = 0.0f)
    {
        GroupedBlock block;
        block.startStep = first;
        block.endStep = last;
        block.subdivisions = subdivisions;
        block.velocity = velocity;
        block.fade = fade;
        block.tension = 0.3f;
        for (int step = first; step <= last; ++step)
            block.stepIndices.push_back (step);
        return block;
    }

    /** A drum loop of four bars in 16ths at 120 BPM: accents, plain hits and
        ghost notes, each a little off the grid. */
    juce::File writeGhostNoteLoop (const juce::File& folder)
    {
        constexpr int ticksPerQuarter = 960;
        juce::MidiMessageSequence track;
        for (int step = 0; step < 64; ++step)
        {
            const int velocity = step % 4 == 0 ? 120 : step % 4 == 2 ? 88 : step % 3 == 0 ? 22 : 34;
            const double tick = step * ticksPerQuarter / 4 + (step % 5 - 2) * 12;
            track.addEvent (juce::MidiMessage::noteOn (10, 38, (juce::uint8) velocity), tick);
            track.addEvent (juce::MidiMessage::noteOff (10, 38), tick + 100);
        }
        track.updateMatchedPairs();

        juce::MidiFile file;
        file.setTicksPerQuarterNote (ticksPerQuarter);
        file.addTrack (track);
        const auto written = folder.getChildFile ("Ghost Notes.mid");
        juce::FileOutputStream out (written);
        out.setPosition (0);
        out.truncate();
        file.writeTo (out);
        return written;
    }
}

//==============================================================================
TEST_F (EditingModelTest, EachFaultUsersMetAgreesWithTheModel)
{
    const auto firstPattern = [this] { return session->processor().getCategorizedVelocityPatterns().getFirst().patternNames[0]; };
    struct Row
    {
        const char* what;
        std::function<void()> gestures;
    };
    const Row rows[] = {
        { "a reopened project plays its grouped blocks", [&]
          {
              loadGroove ("Blocks", Swingloom::Sixteenths, variedVelocity,
                          { blockOver (4, 7, 3, 0.9f), blockOver (20, 23, 6, 0.7f, 60.0f) });
              reopen();
          } },
        { "a reopened project keeps its knobs over the unshaped groove", [&]
          {
              loadGroove ("Varied", Swingloom::Sixteenths, variedVelocity);
              turnKnob ("SwingKnob", 0.4f);
              turnKnob ("VelocityDepthKnob", 200.0f);
              reopen();
              turnKnob ("VelocityDepthKnob", 80.0f);
              turnKnob ("SwingKnob", 0.0f);
          } },
        { "a division switch is shaped by the knobs", [&]
          {
              loadGroove ("Swing60");
              turnKnob ("VelocityDepthKnob", 60.0f);
              turnKnob ("SwingKnob", 0.3f);
              switchDivision (Swingloom::EighthTriplets);
              dragSteps ({ 4 }, -0.1f, 0.0f);
          } },
        { "a division switch at depth 0", [&]
          {
              loadGroove ("Varied", Swingloom::Sixteenths, variedVelocity);
              turnKnob ("VelocityDepthKnob", 0.0f);
              switchDivision (Swingloom::EighthTriplets);
          } },
        { "silencing the loudest step at 60 % keeps the rest", [&]
          {
              loadGroove ("Loud Step", Swingloom::Sixteenths, loudStep2);
              turnKnob ("VelocityDepthKnob", 60.0f);
              dragSteps ({ 2 }, -1.0f, 0.0f);
              dragSteps ({ 7 }, 0.1f, 0.0f);
          } },
        { "grouping a block over the loudest step at 60 % keeps the rest", [&]
          {
              loadGroove ("Loud Step", Swingloom::Sixteenths, loudStep2);
              turnKnob ("VelocityDepthKnob", 60.0f);
              group ({ 1, 2, 3 });
              dragSteps ({ 7 }, 0.1f, 0.0f);
          } },
        { "a drag of the 16 accents at 200 % shows what it leaves", [&]
          {
              loadGroove ("Varied", Swingloom::Sixteenths, variedVelocity);
              turnKnob ("VelocityDepthKnob", 200.0f);
              std::vector<int> accents;
              for (int step = 0; step < 64; step += 4)
                  accents.push_back (step);
              dragSteps (accents, -0.05f, 0.0f);
          } },
        { "a fold keeps the levels clipped at full apart", [&]
          {
              loadGroove ("Four Levels", Swingloom::Sixteenths, fourLevels);
              turnKnob ("VelocityDepthKnob", 200.0f);
              dragSteps ({ 3 }, -0.2f, 0.0f);
              turnKnob ("VelocityDepthKnob", 80.0f);
          } },
        { "Infectify on a groove with no sounding step records nothing", [&]
          {
              loadGroove ("Silence", Swingloom::Sixteenths, [] (int) { return 0.0f; });
              infectify();
          } },
        { "an undone division switch puts the division selector back", [&]
          {
              loadGroove ("Varied", Swingloom::Sixteenths, variedVelocity);
              switchDivision (Swingloom::EighthTriplets);
          } },
        { "a timing no base gives under full swing shows where it stays", [&]
          {
              loadGroove ("Varied", Swingloom::Sixteenths, variedVelocity);
              turnKnob ("SwingKnob", 1.0f);
              dragSteps ({ 5 }, 0.0f, -0.55f); // from 0.25 to -0.3: a base of -0.55
              dragSteps ({ 6 }, 0.1f, 0.0f);
          } },
        { "magnetism pulls a step the depth lets sound again", [&]
          {
              loadGroove ("Varied", Swingloom::Sixteenths, variedVelocity);
              turnKnob ("VelocityDepthKnob", 200.0f);
              turnKnob ("MagnetismKnob", 0.6f);
              turnKnob ("VelocityDepthKnob", 80.0f);
          } },
        { "a reopened project's timings beyond 0.45 and its velocity pattern stay", [&]
          {
              loadGroove ("Straight");
              choosePattern (firstPattern(), false);
              dragSteps ({ 2 }, 0.0f, 0.47f);
              reopen();
              dragSteps ({ 3 }, -0.1f, 0.0f);
          } },
        { "an unreadable host state leaves no block past the end of the grid", [&]
          {
              loadGroove ("Swing60");
              switchDivision (Swingloom::SixteenthQuintuplets);
              group ({ 69, 70, 71 });
              restoreUnreadableState();
          } },
        { "a block past the active steps plays nothing until they reach it", [&]
          {
              loadGroove ("Straight");
              group ({ 50, 51, 52, 53 });
              shapeShownBlock ("DivisionsSlider", 4);
              setActiveSteps (32);
              reopen();
              setActiveSteps (52);
              setActiveSteps (64);
          } },
        { "a restore into the open window leaves no panel on a block that is gone", [&]
          {
              loadGroove ("Straight");
              group ({ 4, 5, 6, 7 });
              shapeShownBlock ("DivisionsSlider", 3);
              hostSaves();
              clearGroove();
              group ({ 40, 41, 42, 43 });
              shapeShownBlock ("DivisionsSlider", 7);
              shapeShownBlock ("TensionSlider", 0.8);
              hostRestores (0);
              shapeShownBlock ("GateSlider", 50.0);
          } },
        { "a combination leaves no panel on a block that is gone", [&]
          {
              loadGroove ("Blocks", Swingloom::Sixteenths, variedVelocity, { blockOver (4, 7, 3, 0.9f) });
              group ({ 20, 21, 22 });
              shapeShownBlock ("FadeSlider", 50.0);
              combine ("Swing60", "Mix 50/50");
              shapeShownBlock ("GateSlider", 50.0);
          } },
        { "an unreadable state that changes nothing records nothing", [&]
          {
              loadGroove ("Straight");
              restoreUnreadableState();
              dragSteps ({ 3 }, -0.2f, 0.0f);
              restoreUnreadableState();
          } },
        { "a subdivision on the loop's end does not play", [&]
          {
              loadGroove ("Straight");
              group ({ 26, 27, 28, 29, 30, 31 });
              shapeShownBlock ("DivisionsSlider", 6);
              setActiveSteps (31);
          } },
        { "ten subdivisions cut on one at 29 and at 31", [&]
          {
              loadGroove ("Straight");
              group ({ 22, 23, 24, 25, 26, 27, 28, 29, 30, 31 });
              shapeShownBlock ("DivisionsSlider", 10);
              setActiveSteps (29);
              setActiveSteps (31);
          } },
        { "twelve subdivisions cut on one at 30", [&]
          {
              loadGroove ("Straight");
              group ({ 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31 });
              shapeShownBlock ("DivisionsSlider", 12);
              setActiveSteps (30);
          } },
        { "a restore into the open window names a groove that is no library item", [&]
          {
              dragSteps ({ 5 }, -0.2f, 0.0f); // the start-up groove, "Default", edited
              hostSaves();
              loadGroove ("Straight");
              hostRestores (0);
              loadGroove ("Swing60");
              hostRestores (0, "Another Library's Groove");
          } },
        { "an undone division switch of a groove with a block", [&]
          {
              loadGroove ("Straight");
              group ({ 4, 5, 6, 7 });
              switchDivision (Swingloom::QuarterSeptuplets);
          } },
        { "a pattern at 150 % and a reopened project", [&]
          {
              loadGroove ("Straight");
              choosePattern (firstPattern(), false);
              turnKnob ("VelocityDepthKnob", 150.0f);
              turnKnob ("MagnetismKnob", -0.5f);
              reopen();
              dragSteps ({ 5 }, -0.2f, 0.1f);
          } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        session = std::make_unique<Session>();
        log = {};
        saved.clear();
        row.gestures();
        undoAndRedoEverything();
    }
}

//==============================================================================
/** Random gestures of every kind a user makes, on a groove, from a seed. */
class RandomEditing : public EditingModelTest
{
protected:
    void run (int gestures)
    {
        for (int i = 0; i < gestures && ! HasFatalFailure(); ++i)
            randomGesture();
        undoAndRedoEverything();
    }

    int below (int n) { return std::uniform_int_distribution<int> (0, n - 1) (random); }
    float between (float low, float high) { return std::uniform_real_distribution<float> (low, high) (random); }
    template <typename T>
    T oneOf (std::initializer_list<T> values) { return *(values.begin() + below ((int) values.size())); }

    void randomGesture()
    {
        const auto h = session->read();
        std::vector<int> editable; // steps a click reaches: active and in no block
        for (int step = 0; step < std::min (h.total(), h.activeSteps); ++step)
            if (! h.inBlock (step))
                editable.push_back (step);

        std::vector<size_t> reachable; // blocks a click reaches: those that start inside the active steps
        for (size_t i = 0; i < h.blocks.size(); ++i)
            if (h.blocks[i].start < h.activeSteps)
                reachable.push_back (i);

        switch (below (24))
        {
            case 0: turnKnob ("SwingKnob", oneOf ({ -1.0f, -0.4f, 0.0f, 0.25f, 0.5f, 1.0f })); break;
            case 1: turnKnob ("MagnetismKnob", oneOf ({ -1.0f, -0.3f, 0.0f, 0.6f })); break;
            case 2:
            case 3: turnKnob ("VelocityDepthKnob", oneOf ({ 0.0f, 40.0f, 60.0f, 80.0f, 100.0f, 100.0f, 150.0f, 200.0f })); break;
            case 4:
            case 5:
                if (! editable.empty())
                    dragSteps ({ editable[(size_t) below ((int) editable.size())] }, randomVelocityChange(), between (-0.2f, 0.2f));
                break;
            case 6:
                if (editable.size() > 2)
                    dragSteps (someOf (editable, h), randomVelocityChange(), between (-0.1f, 0.1f));
                break;
            case 7:
            {
                const auto categories = session->processor().getCategorizedVelocityPatterns();
                const auto& category = categories.getReference (below (categories.size()));
                const auto name = below (6) == 0 ? juce::String ("None") : category.patternNames[below (category.patternNames.size())];
                choosePattern (name, below (2) == 0);
                break;
            }
            case 8: save(); break;
            case 9: infectify(); break;
            case 10:
                if (below (3) == 0)
                    switchDivision (oneOf ({ Swingloom::Sixteenths, Swingloom::EighthTriplets, Swingloom::Eighths,
                                             Swingloom::SixteenthTriplets, Swingloom::QuarterQuintuplets }));
                break;
            case 11:
                if (const auto steps = freeRun (h); steps.size() > 1)
                    group (steps);
                break;
            case 12:
                if (! reachable.empty())
                    ungroup (reachable[(size_t) below ((int) reachable.size())]);
                break;
            case 13:
                if (below (4) == 0)
                    reopen();
                break;
            case 14:
            case 20:
            {
                // All of them, half, anywhere, just short of or past a block, or on a subdivision's start.
                int count = oneOf ({ h.total(), h.total() / 2, 1 + below (h.total()) });
                const auto starts = subdivisionStartsOnSteps (h);
                if (! starts.empty() && below (3) == 0)
                {
                    count = starts[(size_t) below ((int) starts.size())];
                }
                else if (! h.blocks.empty() && below (2) == 0)
                {
                    const auto& block = h.blocks[(size_t) below ((int) h.blocks.size())];
                    count = oneOf ({ block.start, block.start + 1, block.end, block.end + 1 });
                }
                setActiveSteps (count);
                break;
            }
            case 15:
            case 21:
                if (! reachable.empty())
                    selectBlock (reachable[(size_t) below ((int) reachable.size())]);
                break;
            case 16:
            case 22:
                switch (below (5))
                {
                    case 0: shapeShownBlock ("DivisionsSlider", 1 + below (12)); break;
                    case 1: shapeShownBlock ("TensionSlider", oneOf ({ -0.8, 0.0, 0.3, 0.8 })); break;
                    case 2: shapeShownBlock ("RotationSlider", oneOf ({ 0.0, 0.25, 0.6 })); break;
                    case 3: shapeShownBlock ("GateSlider", oneOf ({ 30.0, 70.0, 100.0 })); break;
                    default: shapeShownBlock ("FadeSlider", oneOf ({ -60.0, 0.0, 50.0 })); break;
                }
                break;
            case 17:
            case 23:
                if (saved.empty() || below (3) == 0)
                    hostSaves();
                else
                    hostRestores ((size_t) below ((int) saved.size()),
                                  below (3) == 0 ? "Elsewhere " + juce::String (++elsewhere) : juce::String());
                break;
            case 18:
                if (below (3) == 0)
                    combine (oneOf<juce::String> ({ "Swing60", "Straight" }),
                             getCombinationMethodItems()[(size_t) below (14)].text);
                break;
            case 19:
            {
                // Clear shows no velocity pattern but leaves the loaded groove the
                // name of the last one, which the undo of a later pattern shows
                // again: a fault of its own, outside this model for now.
                const auto pattern = session->processor().getSelectedVelocityPattern();
                if (below (4) == 0 && (pattern.isEmpty() || pattern == "None"))
                    clearGroove();
                break;
            }
            default: break;
        }
    }

    /** Up or down a little, or all the way to silence or to full. */
    float randomVelocityChange()
    {
        switch (below (5))
        {
            case 0: return -1.0f;
            case 1: return 1.0f;
            default: return between (-0.3f, 0.3f);
        }
    }

    /** A few steps, or every step of one level (the loudest or the quietest). */
    std::vector<int> someOf (const std::vector<int>& editable, const Heard& h)
    {
        std::vector<int> chosen;
        if (below (3) == 0)
        {
            const bool loudest = below (2) == 0;
            float level = loudest ? 0.0f : 1.0f;
            for (const int step : editable)
                if (h.baseVelocities[(size_t) step] > 0.0f)
                    level = loudest ? std::max (level, h.baseVelocities[(size_t) step]) : std::min (level, h.baseVelocities[(size_t) step]);
            for (const int step : editable)
                if (h.baseVelocities[(size_t) step] == level)
                    chosen.push_back (step);
        }
        else
        {
            for (const int step : editable)
                if (below ((int) editable.size()) < 4)
                    chosen.push_back (step);
        }
        if (chosen.empty())
            chosen.push_back (editable.front());
        return chosen;
    }

    /** The steps inside the blocks on which one of their evenly placed subdivisions starts. */
    static std::vector<int> subdivisionStartsOnSteps (const Heard& h)
    {
        std::vector<int> starts;
        for (const auto& block : h.blocks)
        {
            const int steps = block.end - block.start + 1;
            for (int i = 1; i < block.subdivisions; ++i)
                if (i * steps % block.subdivisions == 0)
                    starts.push_back (block.start + i * steps / block.subdivisions);
        }
        return starts;
    }

    /** Two to four neighbouring steps that no block covers, from a random
        place, now and then up to twelve. */
    std::vector<int> freeRun (const Heard& h)
    {
        const int limit = std::min (h.total(), h.activeSteps);
        if (limit < 2)
            return {};
        const int first = below (limit - 1);
        const int length = 2 + (below (4) == 0 ? below (11) : below (3));
        std::vector<int> run;
        for (int step = first; step < std::min (limit, first + length); ++step)
        {
            if (h.inBlock (step))
                break;
            run.push_back (step);
        }
        return run;
    }
};

TEST_F (RandomEditing, OnAnImportedGrooveWithGhostNotes)
{
    const auto file = writeGhostNoteLoop (juce::File::getSpecialLocation (juce::File::tempDirectory));
    ASSERT_TRUE (session->processor().importMidiGroove (file));
    session->settle();
    loadGroove ("Ghost Notes");
    run (60);
}

TEST_F (RandomEditing, OnAReferenceGroove)
{
    loadGroove ("ModernSeq53");
    run (60);
}

TEST_F (RandomEditing, OnAPatternAt150Percent)
{
    loadGroove ("Straight");
    choosePattern (session->processor().getCategorizedVelocityPatterns()[2].patternNames[1], false);
    turnKnob ("VelocityDepthKnob", 150.0f);
    run (60);
}

TEST_F (RandomEditing, OnATripletGrid)
{
    random.seed (2);
    loadGroove ("Triplet Feel", Swingloom::EighthTriplets, variedVelocity);
    run (60);
}

TEST_F (RandomEditing, OnAShortLoopWithBlocksPastIt)
{
    random.seed (4);
    loadGroove ("Blocks Late", Swingloom::Sixteenths, loudStep2,
                { blockOver (10, 13, 2, 0.8f), blockOver (30, 33, 5, 0.6f), blockOver (50, 53, 4, 0.7f, 30.0f) });
    setActiveSteps (32);
    run (80);
}

/** More seeds on a groove with blocks on either side of a shortened loop. */
class SeededRandomEditing : public RandomEditing, public ::testing::WithParamInterface<unsigned>
{
};

TEST_P (SeededRandomEditing, OnBlocksAroundTheLoopsEnd)
{
    random.seed (GetParam());
    loadGroove ("Blocks Around", Swingloom::Sixteenths, variedVelocity,
                { blockOver (4, 7, 3, 0.9f), blockOver (22, 25, 6, 0.7f, 60.0f), blockOver (40, 45, 9, 0.5f, -40.0f) });
    setActiveSteps (24);
    run (80);
}

INSTANTIATE_TEST_SUITE_P (Seeds, SeededRandomEditing, ::testing::Range (10u, 26u));

TEST_F (RandomEditing, OnGroupedBlocks)
{
    random.seed (3);
    loadGroove ("Blocks", Swingloom::Sixteenths, variedVelocity,
                { blockOver (4, 7, 3, 0.9f), blockOver (20, 23, 6, 0.7f, 60.0f), blockOver (40, 45, 9, 0.5f, -40.0f) });
    run (60);
}
