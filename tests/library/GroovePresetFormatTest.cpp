/*
 * Tests the groove preset XML reader and its two writers against GrooveTemplate. Helpers wrap
 * hand-written XML in a GroovePreset root, parse it, and read it into a template with fixed
 * fallback name and category. Other helpers copy grid and block state out under the template's
 * lock so it can be compared. Round-trip tests write documents to a scratch directory and read
 * them back through readDocumentFile. The rest check defaults, clamping, whole-number parsing,
 * dropping of out-of-range steps and groups, name-case rules, refusal of XML the parser cannot
 * take, and the log lines captured from stdout.
 */
#include "library/GroovePresetFormat.h"
#include "model/GrooveTemplate.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <limits>

using swingloom::test::ScratchHome;
using swingloom::test::StdoutCapture;

namespace
{
    // Golden files sit under the directory named by the SWINGLOOM_LIBRARY_GOLDEN_DIR build macro.
    // The path is only joined, not checked, so a missing file shows up as a failed load in the
    // caller.
    juce::File goldenFile (const char* name)
    {
        return juce::File (SWINGLOOM_LIBRARY_GOLDEN_DIR).getChildFile (name);
    }

    /** Parses a document and reads it into the target; false when it is not a preset. */
    bool readText (const juce::String& text, GrooveTemplate& target)
    {
        // A null document means the text did not parse into a preset root. The result of
        // readDocument is not checked, so true says only that parsing succeeded. The fallback name
        // and category are what a root without those attributes should read as.
        const auto document = GroovePresetFormat::parseDocument (text);
        if (document == nullptr)
            return false;
        GroovePresetFormat::readDocument (*document, target, "Fallback Name", "Fallback Category");
        return true;
    }

    // rootAttributes are spliced after version="2.0" with a separating space, so the empty default
    // leaves a harmless trailing space inside the start tag.
    juce::String preset (const juce::String& children, const juce::String& rootAttributes = {})
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GroovePreset version=\"2.0\" " + rootAttributes + ">"
               + children + "</GroovePreset>";
    }

    // Attributes and steps are pasted in raw, so callers must pass already quoted XML.
    juce::String timingPreset (const juce::String& timingAttributes, const juce::String& steps = {})
    {
        return preset ("<Timing " + timingAttributes + ">" + steps + "</Timing>");
    }

    // No Step children are written, so every case reads the default step values and only group
    // handling differs.
    juce::String groupPreset (const juce::String& groups)
    {
        // 16 × 4 steps, so that groups may lie anywhere in 0..63.
        return preset ("<Timing numSteps=\"16\" numBars=\"4\"/><GroupedBlocks>" + groups + "</GroupedBlocks>");
    }

    /** Steps per bar, bars and the number of velocities the groove holds. */
    struct Grid
    {
        int stepsPerBar, bars;
        // Taken from the size of stepVelocities, so comparing it with stepsPerBar × bars checks
        // that the vector was resized to the grid.
        size_t steps;
        bool operator== (const Grid& other) const
        {
            return stepsPerBar == other.stepsPerBar && bars == other.bars && steps == other.steps;
        }
    };

    Grid gridOf (const GrooveTemplate& groove)
    {
        // All three values are copied under one lock, so they describe the same moment; the lock
        // is released when the copy returns.
        const juce::ScopedLock sl (groove.getLock());
        return { groove.numSteps, groove.numBars, groove.stepVelocities.size() };
    }

    std::vector<GroupedBlock> blocksOf (const GrooveTemplate& groove)
    {
        const juce::ScopedLock sl (groove.getLock());
        // Returns a copy made under the lock, so callers may index it after the lock is released.
        return groove.groupedBlocks;
    }

    /** Writes a document and reads it back through its file. */
    void writeAndRead (const juce::XmlElement& document, GrooveTemplate& target, const juce::File& file)
    {
        // An ASSERT failure here returns only from this helper. The calling test continues with
        // target left as it was.
        ASSERT_TRUE (GroovePresetFormat::writeDocument (document, file));
        const auto readBack = GroovePresetFormat::readDocumentFile (file);
        ASSERT_NE (readBack, nullptr);
        // The file's base name is the fallback name, so a document without a name attribute would
        // read as the file's name.
        GroovePresetFormat::readDocument (*readBack, target, file.getFileNameWithoutExtension(), "Fallback");
    }

    /** A 24 × 2 triplet groove with a value of its own on every step, two
        grouped blocks and parameters that differ from a new template's. */
    void fillTripletGroove (GrooveTemplate& groove)
    {
        // Sixteenth triplets over 2 bars give the 48 steps the loop below fills, 24 per bar.
        groove.setTimingDivision (Swingloom::SixteenthTriplets);
        groove.setNumBars (2);
        for (int step = 0; step < 48; ++step)
        {
            // step / 47 runs from 0 at step 0 to 1 at step 47, so every velocity differs.
            groove.setStepVelocity (step, static_cast<float> (step) / 47.0f);
            // (step % 9 − 4) × 0.1 spans −0.4 to 0.4: step 0 gives −0.4 and step 8 gives 0.4,
            // inside the reader's ±0.45.
            groove.setStepTiming (step, static_cast<float> (step % 9 - 4) * 0.1f);
            // Durations run from 0.1 to 0.91; step 9 gives 0.1 + 9 × 0.09.
            groove.setStepDuration (step, 0.1f + static_cast<float> (step % 10) * 0.09f);
        }
        // Only 40 of the 48 steps are active, so the user writer's reset to every step shows up as
        // 48.
        groove.setActiveStepCount (40);
        groove.setName ("Triplet Shuffle");
        groove.setCategory ("Shuffles");
        groove.setDescription ("Made on a triplet grid");
        {
            // These fields are set directly, under the lock, since no setters for them are used
            // here.
            const juce::ScopedLock sl (groove.getLock());
            groove.swingAmount = 0.3f;
            groove.velocityAmount = 1.4f;
            groove.beatMagnetism = -0.2f;
        }

        GroupedBlock first;
        first.startStep = 2;
        first.endStep = 9;
        first.subdivisions = 5;
        first.tension = 0.3f;
        first.rotation = 0.1f;
        first.velocity = 0.6f;
        first.gate = 55.0f;
        first.fade = -40.0f;
        first.envelopeType = SCurve;
        first.id = 1001;
        // The members are a subset of 2..9, so a writer that drops them shows up as the full range
        // on reading.
        first.stepIndices = { 2, 5, 9 };
        groove.addGroupedBlock (first);

        // A copy of the first block with a new id and the range 30–33. It does not overlap 2–9, so
        // the reader keeps both blocks.
        GroupedBlock second = first;
        second.startStep = 30;
        second.endStep = 33;
        second.id = 1002;
        second.stepIndices = { 30, 33 };
        groove.addGroupedBlock (second);
    }

    void expectSameSteps (const GrooveTemplate& expected, const GrooveTemplate& actual)
    {
        // Both locks are held for the whole comparison, always taken in the order expected, then
        // actual.
        const juce::ScopedLock a (expected.getLock());
        const juce::ScopedLock b (actual.getLock());
        EXPECT_EQ (actual.numSteps, expected.numSteps);
        EXPECT_EQ (actual.numBars, expected.numBars);
        EXPECT_EQ (actual.timingDivision, expected.timingDivision);
        // These comparisons are exact, so the writer must store each float as text that reads back
        // to the same float.
        EXPECT_EQ (actual.stepVelocities, expected.stepVelocities);
        EXPECT_EQ (actual.stepDurations, expected.stepDurations);
        // The reader holds timings within ±0.45, the editing setters within ±0.49.
        ASSERT_EQ (actual.stepTimings.size(), expected.stepTimings.size());
        for (size_t i = 0; i < expected.stepTimings.size(); ++i)
            EXPECT_EQ (actual.stepTimings[i], juce::jlimit (-0.45f, 0.45f, expected.stepTimings[i])) << "step " << i;
        EXPECT_EQ (actual.swingAmount, expected.swingAmount);
        EXPECT_EQ (actual.velocityAmount, expected.velocityAmount);
        EXPECT_EQ (actual.beatMagnetism, expected.beatMagnetism);
        EXPECT_EQ (actual.description, expected.description);
    }

    void expectSameBlock (const GroupedBlock& expected, const GroupedBlock& actual)
    {
        // stepIndices are left to the callers, because the user writer does not keep them.
        EXPECT_EQ (actual.id, expected.id);
        EXPECT_EQ (actual.startStep, expected.startStep);
        EXPECT_EQ (actual.endStep, expected.endStep);
        EXPECT_EQ (actual.subdivisions, expected.subdivisions);
        EXPECT_EQ (actual.tension, expected.tension);
        EXPECT_EQ (actual.rotation, expected.rotation);
        EXPECT_EQ (actual.velocity, expected.velocity);
        EXPECT_EQ (actual.gate, expected.gate);
        EXPECT_EQ (actual.fade, expected.fade);
        EXPECT_EQ (actual.envelopeType, expected.envelopeType);
    }
}

//==============================================================================
TEST (GroovePresetFormat, FactoryWriterMatchesTheGoldenFileByteForByte)
{
    // home.temp() is used only as the directory the written file goes to.
    ScratchHome home;
    GrooveTemplate groove;
    // One bar of quarters. The step values below are exact binary fractions such as 0.25 and
    // −0.375, so their decimal text in the golden file is exact.
    groove.setTimingDivision (Swingloom::Quarters);
    groove.setNumBars (1);
    groove.setStepTiming (1, 0.25f);
    groove.setStepVelocity (1, 1.0f);
    groove.setStepDuration (1, 0.25f);
    groove.setStepTiming (2, -0.375f);
    groove.setStepVelocity (2, 0.5f);
    groove.setStepDuration (2, 1.0f);
    groove.setStepTiming (3, 0.125f);
    groove.setStepVelocity (3, 0.0f);
    groove.setStepDuration (3, 0.75f);
    groove.setActiveStepCount (3);
    groove.setName ("Golden Groove");
    // The category and description hold &, quotes and angle brackets, so the golden file also
    // fixes how the writer escapes them.
    groove.setCategory ("Test & Check");
    groove.setDescription ("Loose \"swing\" <fast>");
    {
        const juce::ScopedLock sl (groove.getLock());
        groove.swingAmount = 0.25f;
    }

    GroupedBlock block;
    block.id = 1000;
    block.startStep = 1;
    block.endStep = 3;
    block.subdivisions = 6;
    block.tension = -0.5f;
    block.rotation = 0.25f;
    block.velocity = 0.75f;
    block.gate = 87.5f;
    block.fade = -12.5f;
    block.envelopeType = SCurve;
    block.stepIndices = { 1, 3 };
    groove.addGroupedBlock (block);

    const auto file = home.temp().getChildFile ("Golden.groove");
    ASSERT_TRUE (GroovePresetFormat::writeDocument (*GroovePresetFormat::createFactoryDocument (groove), file));

    juce::MemoryBlock written, golden;
    ASSERT_TRUE (file.loadFileAsData (written));
    ASSERT_TRUE (goldenFile ("FactoryGroove.groove").loadFileAsData (golden));
    // The string comparison gives a readable difference on failure; the MemoryBlock comparison
    // then checks the bytes themselves.
    EXPECT_EQ (written.toString(), golden.toString());
    EXPECT_TRUE (written == golden);
}

TEST (GroovePresetFormat, WritersDifferOnlyWhereTheUserSaveAsksTo)
{
    GrooveTemplate groove;
    fillTripletGroove (groove);
    // With the category emptied, the factory writer falls back to "User Creations", while the user
    // writer writes the empty category it is given.
    groove.category = {};

    const auto factory = GroovePresetFormat::createFactoryDocument (groove);
    // The name, with its colon and question mark, is written exactly as given.
    const auto user = GroovePresetFormat::createUserDocument (groove, "Saved: take 2?", "");

    EXPECT_EQ (factory->getStringAttribute ("name"), "Triplet Shuffle");
    EXPECT_EQ (factory->getStringAttribute ("category"), "User Creations");
    EXPECT_FALSE (factory->hasAttribute ("author"));
    EXPECT_EQ (factory->getChildByName ("Parameters")->getIntAttribute ("activeSteps"), 40);

    EXPECT_EQ (user->getStringAttribute ("name"), "Saved: take 2?");
    EXPECT_TRUE (user->hasAttribute ("category"));
    EXPECT_EQ (user->getStringAttribute ("category"), "");
    // Index 4 fixes the root's attribute order: author must come fifth.
    EXPECT_EQ (user->getAttributeName (4), "author");
    EXPECT_EQ (user->getStringAttribute ("author"), "User");
    // The user document always writes every step as active: 48, not the template's 40.
    EXPECT_EQ (user->getChildByName ("Parameters")->getIntAttribute ("activeSteps"), 48);

    const auto* factoryGroups = factory->getChildByName ("GroupedBlocks");
    const auto* userGroups = user->getChildByName ("GroupedBlocks");
    ASSERT_NE (factoryGroups, nullptr);
    ASSERT_NE (userGroups, nullptr);
    // getFirstChildElement is taken as non-null because fillTripletGroove adds two blocks.
    EXPECT_NE (factoryGroups->getFirstChildElement()->getChildByName ("Steps"), nullptr);
    EXPECT_EQ (userGroups->getFirstChildElement()->getChildByName ("Steps"), nullptr);

    // Everything else is the same: the timing element and its steps, the first group's fields.
    EXPECT_TRUE (factory->getChildByName ("Timing")->isEquivalentTo (user->getChildByName ("Timing"), false));
    const auto* timing = factory->getChildByName ("Timing");
    EXPECT_EQ (timing->getNumChildElements(), 48);
    // Sixteenth triplets are written as division "8".
    EXPECT_EQ (timing->getStringAttribute ("timingDivision"), "8");

    // A groove without blocks writes no GroupedBlocks element; a new one still writes its parameters.
    const auto plain = GroovePresetFormat::createFactoryDocument (GrooveTemplate());
    EXPECT_EQ (plain->getChildByName ("GroupedBlocks"), nullptr);
    EXPECT_EQ (plain->getChildByName ("Timing")->getNumChildElements(), 64);
    const auto* parameters = plain->getChildByName ("Parameters");
    EXPECT_EQ (parameters->getStringAttribute ("swingAmount"), "0.0");
    // velocityDepth carries velocityAmount. The float 0.8f, written at double precision, appears
    // as 0.800000011920929.
    EXPECT_EQ (parameters->getStringAttribute ("velocityDepth"), "0.800000011920929");
    EXPECT_EQ (parameters->getStringAttribute ("beatMagnetism"), "0.0");
}

TEST (GroovePresetFormat, BothWritersReadBackOnTheGridTheGrooveWasMadeOn)
{
    ScratchHome home;
    GrooveTemplate groove;
    fillTripletGroove (groove);

    GrooveTemplate fromFactory, fromUser;
    // Each writer goes through its own file, so the read exercises readDocumentFile rather than
    // the in-memory element.
    writeAndRead (*GroovePresetFormat::createFactoryDocument (groove), fromFactory, home.temp().getChildFile ("factory.groove"));
    writeAndRead (*GroovePresetFormat::createUserDocument (groove, "Saved Shuffle", "Mine"), fromUser,
                  home.temp().getChildFile ("user.groove"));

    expectSameSteps (groove, fromFactory);
    expectSameSteps (groove, fromUser);
    EXPECT_EQ (fromFactory.getTimingDivision(), Swingloom::SixteenthTriplets);
    EXPECT_EQ (fromUser.getTimingDivision(), Swingloom::SixteenthTriplets);

    EXPECT_EQ (fromFactory.getName(), "Triplet Shuffle");
    EXPECT_EQ (fromFactory.getCategory(), "Shuffles");
    EXPECT_EQ (fromUser.getName(), "Saved Shuffle");
    EXPECT_EQ (fromUser.getCategory(), "Mine");

    // The factory file keeps the active steps; a user save makes every step active.
    EXPECT_EQ (fromFactory.getActiveStepCount(), 40);
    EXPECT_EQ (fromUser.getActiveStepCount(), 48);

    // Member steps survive only the factory writer; without them a block holds its whole range.
    const auto original = blocksOf (groove);
    const auto factoryBlocks = blocksOf (fromFactory);
    const auto userBlocks = blocksOf (fromUser);
    ASSERT_EQ (factoryBlocks.size(), 2u);
    ASSERT_EQ (userBlocks.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        expectSameBlock (original[i], factoryBlocks[i]);
        expectSameBlock (original[i], userBlocks[i]);
        EXPECT_EQ (factoryBlocks[i].stepIndices, original[i].stepIndices);
    }
    // Without Steps children the reader fills the members with every step from startStep to
    // endStep inclusive: 2..9 gives eight.
    EXPECT_EQ (userBlocks[0].stepIndices, (std::vector<int> { 2, 3, 4, 5, 6, 7, 8, 9 }));
    EXPECT_EQ (userBlocks[1].stepIndices, (std::vector<int> { 30, 31, 32, 33 }));
}

TEST (GroovePresetFormat, DivisionComesFromTheFileOrFromItsStepCount)
{
    struct Case
    {
        const char* timingAttributes;
        Swingloom::TimingDivision expected;
    };

    const Case cases[] = {
        // Files without the division: the first division with that many steps per bar.
        { "numSteps=\"16\" numBars=\"4\"", Swingloom::Sixteenths },
        { "numSteps=\"12\" numBars=\"4\"", Swingloom::EighthTriplets },
        { "numSteps=\"20\" numBars=\"1\"", Swingloom::SixteenthQuintuplets },
        // A stored division that matches the steps wins over the first match.
        { "numSteps=\"12\" numBars=\"4\" timingDivision=\"27\"", Swingloom::Polyrhythm3Over2 },
        { "numSteps=\"16\" numBars=\"4\" timingDivision=\"28\"", Swingloom::Polyrhythm4Over3 },
        // One that does not match, or is no division at all, is ignored.
        { "numSteps=\"12\" numBars=\"4\" timingDivision=\"3\"", Swingloom::EighthTriplets },
        { "numSteps=\"16\" numBars=\"4\" timingDivision=\"99\"", Swingloom::Sixteenths },
        // No division has 100 steps per bar: the groove keeps its steps on the sixteenth grid.
        { "numSteps=\"100\" numBars=\"1\" timingDivision=\"5\"", Swingloom::Sixteenths },
    };

    for (const auto& c : cases)
    {
        GrooveTemplate groove;
        // The target starts on thirty-second triplets, a division no case expects, so any case
        // that kept the target's division fails.
        groove.setTimingDivision (Swingloom::ThirtySecondTriplets);
        ASSERT_TRUE (readText (timingPreset (c.timingAttributes), groove));
        EXPECT_EQ (groove.getTimingDivision(), c.expected) << c.timingAttributes;
    }

    GrooveTemplate hundred;
    ASSERT_TRUE (readText (timingPreset ("numSteps=\"100\" numBars=\"1\""), hundred));
    // A step count no division matches still gives a 100 × 1 grid of 100 velocities.
    EXPECT_TRUE (gridOf (hundred) == (Grid { 100, 1, 100 }));
}

TEST (GroovePresetFormat, MissingValuesTakeTheReaderDefaults)
{
    GrooveTemplate groove;
    StdoutCapture capture;
    // Step 0 has no values, step 2 has only a timing, and the third Step has no index. Parameters
    // is empty, and the group has only its range.
    ASSERT_TRUE (readText (preset ("<Timing><Step index=\"0\"/><Step index=\"2\" timing=\"0.25\"/><Step velocity=\"0.1\"/></Timing>"
                                   "<Parameters/>"
                                   "<GroupedBlocks><Group startStep=\"1\" endStep=\"3\"/></GroupedBlocks>"),
                           groove));
    const auto log = capture.finish();

    // No name or category: the preset's own name and the store's category.
    EXPECT_EQ (groove.getName(), "Fallback Name");
    EXPECT_EQ (groove.getCategory(), "Fallback Category");
    EXPECT_EQ (groove.getDescription(), "");

    // A Timing without sizes is 16 × 1; a step without values is velocity 0.8,
    // timing 0 and duration 1, and steps not listed keep the default pattern.
    EXPECT_TRUE (gridOf (groove) == (Grid { 16, 1, 16 }));
    EXPECT_FLOAT_EQ (groove.getStepVelocity (0), 0.8f);
    EXPECT_FLOAT_EQ (groove.getStepDuration (0), 1.0f);
    EXPECT_FLOAT_EQ (groove.getStepTiming (2), 0.25f);
    // Step 1 is not listed, so its duration comes from the default pattern.
    EXPECT_FLOAT_EQ (groove.getStepDuration (1), 0.5f);
    EXPECT_TRUE (log.contains ("  Loaded 16 steps\n"));

    // Parameters without attributes.
    {
        const juce::ScopedLock sl (groove.getLock());
        EXPECT_FLOAT_EQ (groove.swingAmount, 0.5f);
        EXPECT_FLOAT_EQ (groove.velocityAmount, 0.7f);
        EXPECT_FLOAT_EQ (groove.beatMagnetism, 0.5f);
    }
    EXPECT_EQ (groove.getActiveStepCount(), 16);
    EXPECT_TRUE (log.contains ("  Parameters: swing=0.50, velDepth=0.70, magnetism=0.50, activeSteps=16\n"));

    // A group with only its range: the record's other defaults, an id from the
    // clock, and every step of its range as members.
    const auto now = static_cast<int> (static_cast<juce::uint32> (juce::Time::currentTimeMillis()));
    const auto blocks = blocksOf (groove);
    ASSERT_EQ (blocks.size(), 1u);
    GroupedBlock expected;
    expected.startStep = 1;
    expected.endStep = 3;
    // Copying the read id lets expectSameBlock compare every other field with a
    // default-constructed GroupedBlock.
    expected.id = blocks[0].id;
    expectSameBlock (expected, blocks[0]);
    EXPECT_NEAR (blocks[0].id, now, 60000);
    EXPECT_EQ (blocks[0].stepIndices, (std::vector<int> { 1, 2, 3 }));
    EXPECT_TRUE (log.contains ("  Loaded 1 grouped blocks\n"));
    EXPECT_TRUE (log.contains ("  Preset loaded successfully\n"));

    // A document with nothing but its root keeps the default pattern of the target's size.
    GrooveTemplate bare;
    // Step 5 is changed first, so the expected 0.8 shows that a bare root still resets the
    // pattern.
    bare.setStepVelocity (5, 0.1f);
    ASSERT_TRUE (readText (preset ({}, "name=\"\" description=\"Just a root\""), bare));
    // An empty name attribute reads as "Untitled", not as the fallback name used when the
    // attribute is missing.
    EXPECT_EQ (bare.getName(), "Untitled");
    EXPECT_EQ (bare.getDescription(), "Just a root");
    EXPECT_FLOAT_EQ (bare.getStepVelocity (5), 0.8f);
    // With no Parameters element, every one of the target's 64 steps is active.
    EXPECT_EQ (bare.getActiveStepCount(), 64);
}

TEST (GroovePresetFormat, NumbersAreHeldWithinTheRangesOfTheGroove)
{
    GrooveTemplate groove;
    // numSteps 300 and numBars 0 are expected to read as 256 steps per bar and 1 bar.
    ASSERT_TRUE (readText (preset ("<Timing numSteps=\"300\" numBars=\"0\">"
                                   "  <Step index=\"0\" timing=\"0.47\" velocity=\"2\" duration=\"0\"/>"
                                   "  <Step index=\"1\" timing=\"-9\" velocity=\"-1\" duration=\"7\"/>"
                                   "  <Step index=\"2\" timing=\"nan\" velocity=\"inf\" duration=\"-inf\"/>"
                                   "  <Step index=\"3\" timing=\"1e400\" velocity=\"0.5\"/>"
                                   "</Timing>"
                                   "<Parameters swingAmount=\"3\" velocityDepth=\"1e300\" beatMagnetism=\"-2.5\" activeSteps=\"99999\"/>"
                                   "<GroupedBlocks>"
                                   "  <Group id=\"7\" startStep=\"0\" endStep=\"3\" subdivisions=\"1000000000\" tension=\"5\""
                                   "         rotation=\"-1\" velocity=\"1.5\" gate=\"5\" fade=\"-150\" envelopeType=\"7\"/>"
                                   "  <Group id=\"8\" startStep=\"4\" endStep=\"5\" subdivisions=\"-3\" tension=\"nan\""
                                   "         rotation=\"1.5\" velocity=\"-1\" gate=\"500\" fade=\"150\" envelopeType=\"-1\"/>"
                                   "</GroupedBlocks>"),
                           groove));

    EXPECT_TRUE (gridOf (groove) == (Grid { 256, 1, 256 }));
    {
        const juce::ScopedLock sl (groove.getLock());
        EXPECT_FLOAT_EQ (groove.swingAmount, 1.0f);
        // 1e300 is too large for a float, so it is stored as the largest float, not as infinity.
        EXPECT_EQ (groove.velocityAmount, std::numeric_limits<float>::max()); // kept, but as a float
        EXPECT_FLOAT_EQ (groove.beatMagnetism, -2.5f);                        // not clamped
    }
    // activeSteps 99999 is held to the groove's 256 steps.
    EXPECT_EQ (groove.getActiveStepCount(), 256);

    // Step 0: timing 0.47 is clamped to 0.45, velocity 2 to 1 and duration 0 to 0.1. Step 1:
    // timing −9 becomes −0.45, velocity −1 becomes 0 and duration 7 becomes 1.
    EXPECT_FLOAT_EQ (groove.getStepTiming (0), 0.45f);
    EXPECT_FLOAT_EQ (groove.getStepVelocity (0), 1.0f);
    EXPECT_FLOAT_EQ (groove.getStepDuration (0), 0.1f);
    EXPECT_FLOAT_EQ (groove.getStepTiming (1), -0.45f);
    EXPECT_FLOAT_EQ (groove.getStepVelocity (1), 0.0f);
    EXPECT_FLOAT_EQ (groove.getStepDuration (1), 1.0f);
    // Values that are not finite numbers count as missing.
    EXPECT_FLOAT_EQ (groove.getStepTiming (2), 0.0f);
    EXPECT_FLOAT_EQ (groove.getStepVelocity (2), 0.8f);
    EXPECT_FLOAT_EQ (groove.getStepDuration (2), 1.0f);
    // 1e400 overflows even a double, so it is treated as not finite and the timing reads as the
    // missing-value 0.
    EXPECT_FLOAT_EQ (groove.getStepTiming (3), 0.0f);

    const auto blocks = blocksOf (groove);
    ASSERT_EQ (blocks.size(), 2u);
    // Block 0 holds the high side: subdivisions at the maximum, tension 1, rotation −1 raised to
    // 0, gate 5 raised to 10, fade −150 raised to −100, and envelopeType 7 read as Power. Block 1
    // holds the low side, with NaN tension read as 0 and −1 as Linear.
    EXPECT_EQ (blocks[0].subdivisions, GroupedBlock::maxSubdivisions);
    EXPECT_EQ (blocks[0].tension, 1.0f);
    EXPECT_EQ (blocks[0].rotation, 0.0f);
    EXPECT_EQ (blocks[0].velocity, 1.0f);
    EXPECT_EQ (blocks[0].gate, 10.0f);
    EXPECT_EQ (blocks[0].fade, -100.0f);
    EXPECT_EQ (blocks[0].envelopeType, Power);
    EXPECT_EQ (blocks[1].subdivisions, 1);
    EXPECT_EQ (blocks[1].tension, 0.0f);
    EXPECT_EQ (blocks[1].rotation, 1.0f);
    EXPECT_EQ (blocks[1].velocity, 0.0f);
    EXPECT_EQ (blocks[1].gate, 100.0f);
    EXPECT_EQ (blocks[1].fade, 100.0f);
    EXPECT_EQ (blocks[1].envelopeType, Linear);
}

TEST (GroovePresetFormat, WholeNumbersReadLikeAtoiWithoutOverflowing)
{
    struct Case
    {
        const char* text;
        int expected;
    };

    const Case cases[] = {
        { "16.0", 16 },   { " \t12abc", 12 }, { "+9", 9 },   { "-0", 0 },      { "abc", 0 },
        { "", 0 },        { "- 5", 0 },       { "0x10", 0 }, { "99999999999", std::numeric_limits<int>::max() },
        { "-2147483648", std::numeric_limits<int>::min() }, { "-99999999999999999999", std::numeric_limits<int>::min() },
    };

    for (const auto& c : cases)
    {
        GrooveTemplate groove;
        // The range 0–1 is valid on the 16 × 4 grid, so each case keeps its one group and only the
        // parsed id differs.
        ASSERT_TRUE (readText (groupPreset ("<Group id=\"" + juce::String (c.text) + "\" startStep=\"0\" endStep=\"1\"/>"),
                               groove));
        const auto blocks = blocksOf (groove);
        ASSERT_EQ (blocks.size(), 1u) << c.text;
        EXPECT_EQ (blocks[0].id, c.expected) << c.text;
    }
}

TEST (GroovePresetFormat, StepsAndGroupsOutsideTheGrooveAreDropped)
{
    GrooveTemplate groove;
    StdoutCapture capture;
    // Sizes that overflow 32 bits when multiplied, steps and groups far outside the groove.
    ASSERT_TRUE (readText (preset ("<Timing numSteps=\"2147483647\" numBars=\"2147483647\">"
                                   "  <Step index=\"-1\" velocity=\"0.1\"/>"
                                   "  <Step index=\"2047\" velocity=\"0.2\"/>"
                                   "  <Step index=\"2048\" velocity=\"0.3\"/>"
                                   "  <Step index=\"2147483646\" velocity=\"0.4\"/>"
                                   "</Timing>"
                                   "<GroupedBlocks>"
                                   "  <Group id=\"1\" startStep=\"0\" endStep=\"2147483647\"/>"
                                   "  <Group id=\"2\" startStep=\"-5\" endStep=\"3\"/>"
                                   "  <Group id=\"3\" startStep=\"9\" endStep=\"4\"/>"
                                   "  <Group id=\"4\" startStep=\"2040\" endStep=\"2047\">"
                                   "    <Steps><Step index=\"2047\"/><Step index=\"-2\"/><Step index=\"5000\"/><Step/>"
                                   "           <Step index=\"2040\"/><Step index=\"2047\"/></Steps>"
                                   "  </Group>"
                                   "</GroupedBlocks>"),
                           groove));
    const auto log = capture.finish();

    EXPECT_TRUE (gridOf (groove) == (Grid { 256, 8, 2048 }));
    // Index 2047, the last valid step, is read; indices −1, 2048 and 2147483646 are dropped.
    EXPECT_FLOAT_EQ (groove.getStepVelocity (2047), 0.2f);
    EXPECT_TRUE (log.contains ("  Loaded 2048 steps\n"));

    // Member steps outside the groove are dropped; those inside are kept in order, repeats too.
    const auto blocks = blocksOf (groove);
    ASSERT_EQ (blocks.size(), 1u);
    // Group 1 ends past the groove, group 2 starts below 0 and group 3 starts after its end, so
    // only group 4 remains.
    EXPECT_EQ (blocks[0].id, 4);
    // Members −2 and 5000, and the Step without an index, are dropped; the repeated 2047 is kept
    // in place.
    EXPECT_EQ (blocks[0].stepIndices, (std::vector<int> { 2047, 2040, 2047 }));
    EXPECT_TRUE (log.contains ("    Skipped grouped block 1: steps 0-2147483647 lie outside the groove's 2048 steps\n"));
    EXPECT_TRUE (log.contains ("    Skipped grouped block 2:"));
    EXPECT_TRUE (log.contains ("    Skipped grouped block 3:"));
    EXPECT_TRUE (log.contains ("  Loaded 1 grouped blocks\n"));
}

TEST (GroovePresetFormat, OverlappingGroupsAreCountedButOnlyTheFirstIsKept)
{
    GrooveTemplate groove;
    StdoutCapture capture;
    // Both groups contain step 8. Each is logged and counted as loaded, but only the first reaches
    // the template.
    ASSERT_TRUE (readText (groupPreset ("<Group id=\"1000\" startStep=\"4\" endStep=\"8\" subdivisions=\"3\" tension=\"0.5\"/>"
                                        "<Group id=\"1001\" startStep=\"8\" endStep=\"12\" rotation=\"0.25\"/>"),
                           groove));
    const auto log = capture.finish();

    const auto blocks = blocksOf (groove);
    ASSERT_EQ (blocks.size(), 1u);
    EXPECT_EQ (blocks[0].id, 1000);
    EXPECT_TRUE (log.contains ("    Loaded grouped block 1000: steps 4-8, 3 subdivisions, tension=0.50, rotation=0.00\n"));
    // The second group has no subdivisions attribute, so the log shows the default of 8.
    EXPECT_TRUE (log.contains ("    Loaded grouped block 1001: steps 8-12, 8 subdivisions, tension=0.00, rotation=0.25\n"));
    EXPECT_TRUE (log.contains ("  Loaded 2 grouped blocks\n"));

    // Reading blocks replaces those the target held.
    ASSERT_TRUE (readText (groupPreset ("<Group id=\"5\" startStep=\"20\" endStep=\"21\"/>"), groove));
    ASSERT_EQ (blocksOf (groove).size(), 1u);
    EXPECT_EQ (blocksOf (groove)[0].id, 5);
}

TEST (GroovePresetFormat, RootNameIsExactButChildNamesIgnoreCase)
{
    GrooveTemplate groove;
    // A lower-case root, another root name, truncated text and empty text are all refused.
    EXPECT_FALSE (readText ("<groovepreset><Timing numSteps=\"8\"/></groovepreset>", groove));
    EXPECT_FALSE (readText ("<Preset/>", groove));
    EXPECT_FALSE (readText ("<GroovePreset><Timing", groove));
    EXPECT_FALSE (readText ("", groove));

    StdoutCapture capture;
    // The lower-case timing comes before Timing, so its 8 × 2 wins and the 32 is ignored. The
    // first sampleaccurate element likewise supplies its 128-sample delay.
    ASSERT_TRUE (readText (preset ("<timing numSteps=\"8\" numBars=\"2\"><STEP index=\"3\" velocity=\"0.25\"/></timing>"
                                   "<Timing numSteps=\"32\"/>"
                                   "<parameters activeSteps=\"5\"/>"
                                   "<sampleaccurate enabled=\"yes\" delayInSamples=\"128\"/>"
                                   "<SampleAccurate enabled=\"yes\" delayInSamples=\"256\"/>"
                                   "<groupedblocks><group startStep=\"0\" endStep=\"1\" id=\"3\"/></groupedblocks>"),
                           groove));
    const auto log = capture.finish();

    // The first element of each kind counts.
    EXPECT_TRUE (gridOf (groove) == (Grid { 8, 2, 16 }));
    EXPECT_FLOAT_EQ (groove.getStepVelocity (3), 0.25f);
    EXPECT_EQ (groove.getActiveStepCount(), 5);
    EXPECT_EQ (blocksOf (groove).size(), 1u);
    EXPECT_TRUE (log.contains ("  Sample-accurate preset (delay: 128 samples)\n"));
    EXPECT_FALSE (log.contains ("256 samples"));

    // Attribute names are exact.
    GrooveTemplate exact;
    // NumSteps is not recognised, so steps per bar stay at the default 16.
    ASSERT_TRUE (readText (preset ("<Timing NumSteps=\"8\" numBars=\"1\"/>"), exact));
    EXPECT_EQ (gridOf (exact).stepsPerBar, 16);
}

TEST (GroovePresetFormat, TextTheXmlParserCannotTakeIsRefused)
{
    // Each of these makes JUCE's parser read past the end of the text, recurse
    // without end, loop forever, or read outside files.
    const char* const refused[] = {
        "<?xml version=\"1.0\"?><!DOCTYPE GroovePreset [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]><GroovePreset name=\"&a;\"/>",
        "<?xml version=\"1.0\"?><GroovePreset><?pi x?>text</GroovePreset>",
        "<GroovePreset><Timing/><?pi?>x</GroovePreset>",
        "<GroovePreset name=\"\xff\xfe\xfd\"/>\xf0",
        "<GroovePreset name=\"x\"/>&#x41",
        "<GroovePreset name=\"&<a b='&#x41;\"/>",
        "<GroovePreset name=\"&bogus;\"/>",
        "<GroovePreset name=\"&#;\"/>",
        "<GroovePreset name=\"&#x;\"/>",
        "<GroovePreset name=\"&#0;\"/>",
        "<GroovePreset name=\"&#1114112;\"/>",
        "<GroovePreset name=\"&#xD800;\"/>",
        "<GroovePreset name=\"&#99999999999;\"/>",
        "<GroovePreset name=\"&AMP;\"/>",
    };

    for (const auto* text : refused)
    {
        GrooveTemplate groove;
        // A refused text must also leave the template's name empty, so nothing from it was read
        // in.
        EXPECT_FALSE (readText (juce::String::fromUTF8 (text), groove)) << text;
        EXPECT_EQ (groove.getName(), "") << text;
    }

    // What follows a NUL is neither checked nor read.
    const char withNul[] = "<GroovePreset name=\"before\"/>\0<junk &#x";
    GrooveTemplate truncated;
    // The length counts the embedded NUL but not the array's final terminator, so the text after
    // the NUL is really passed in.
    ASSERT_TRUE (readText (juce::String::fromUTF8 (withNul, static_cast<int> (sizeof (withNul) - 1)), truncated));
    EXPECT_EQ (truncated.getName(), "before");

    // The declaration that opens every preset file is fine, as are the
    // predefined entities, character references and UTF-8 text.
    GrooveTemplate groove;
    // Leading whitespace before the declaration is accepted.
    ASSERT_TRUE (readText (juce::String::fromUTF8 (" \n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                   "<GroovePreset name=\"Caf&#233; &#x1F941; \xc3\xa9 &amp;&lt;&gt;&quot;&apos;\"/>"),
                           groove));
    // The character references must decode to the same characters that the expected string spells
    // out as UTF-8 bytes.
    EXPECT_EQ (groove.getName(), juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 \xf0\x9f\xa5\x81 \xc3\xa9 &<>\"'")));
}

TEST (GroovePresetFormat, SampleAccurateWithoutEnabledIsIgnored)
{
    // A missing enabled attribute, or enabled="false", prints no sample-accurate line;
    // enabled="yes" does print one.
    for (const char* element : { "<SampleAccurate delayInSamples=\"64\"/>", "<SampleAccurate enabled=\"false\" delayInSamples=\"64\"/>" })
    {
        GrooveTemplate groove;
        StdoutCapture capture;
        ASSERT_TRUE (readText (preset (element), groove));
        EXPECT_FALSE (capture.finish().contains ("Sample-accurate")) << element;
    }
}
