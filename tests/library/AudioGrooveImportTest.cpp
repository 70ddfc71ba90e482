#include "library/TemplateLibraryFixture.h"
#include "support/DrumLoopFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

using swingloom::test::CallbackLog;
using swingloom::test::DrumLoop;
using swingloom::test::EmptyTemplateLibrary;
using swingloom::test::StdoutCapture;
using swingloom::test::scratchFile;
using swingloom::test::sizeOf;
using swingloom::test::snapshotOf;

namespace
{
    // How close an imported groove comes to the loop it was rendered from.
    constexpr float timingTolerance = 0.01f;   // fraction of a step
    constexpr float velocityTolerance = 0.03f;

    struct Steps
    {
        std::vector<float> velocities, timings;

        explicit Steps (const GrooveTemplate& groove)
        {
            const juce::ScopedLock sl (groove.getLock());
            velocities = groove.stepVelocities;
            timings = groove.stepTimings;
        }
    };

    struct Import
    {
        bool result;
        juce::String trace;
    };

    Import importAudio (TemplateLibrary& library, const juce::File& file, double hostRate, double bpm = 120.0)
    {
        StdoutCapture capture;
        const bool result = library.importAudioGroove (file, hostRate, bpm);
        return { result, capture.finish() };
    }
}

//==============================================================================
// Rendered drum loops come back as the groove they were rendered with.

using LoopParams = std::tuple<float, const char*>; // swing, extension

class AudioGrooveImport : public ::testing::TestWithParam<LoopParams>
{
};

TEST_P (AudioGrooveImport, GivesTheRenderedGrooveWhateverTheHostRate)
{
    const auto [swing, extension] = GetParam();
    const auto loop = DrumLoop::groove (swing);
    const auto file = scratchFile ("Loop " + juce::String (swing) + extension);
    swingloom::test::writeAudioFile (loop.render (44100.0), 44100.0, file);
    const auto name = file.getFileNameWithoutExtension();

    EmptyTemplateLibrary library;
    CallbackLog callbacks (*library);

    const auto first = importAudio (*library, file, 48000.0);
    ASSERT_TRUE (first.result) << first.trace;
    EXPECT_TRUE (first.trace.startsWith ("\n=== AUDIO GROOVE IMPORT ===\nFile: " + file.getFileName()
                                         + "\nSample Rate: 48000.0 Hz, BPM: 120.0\n")) << first.trace;
    EXPECT_TRUE (first.trace.contains ("\n=== POPULATING GROOVE TEMPLATE ===\n"
                                       "SUCCESS: Groove extracted with " + juce::String ((int) loop.hits.size()) + " populated steps\n"))
        << first.trace;
    EXPECT_TRUE (first.trace.endsWith ("SUCCESS: Audio groove '" + name + "' imported\n=== AUDIO IMPORT COMPLETE ===\n\n"))
        << first.trace;
    EXPECT_EQ (callbacks.events, juce::StringArray ("imported " + name, "changed"));

    const auto* groove = library->findTemplate (name);
    ASSERT_NE (groove, nullptr);
    EXPECT_EQ (groove->getName(), name);
    EXPECT_EQ (groove->getCategory(), "Imported");
    EXPECT_EQ (sizeOf (*groove), std::make_pair (16, 4));
    EXPECT_EQ (groove->getActiveStepCount(), 64);

    const Steps imported (*groove);
    ASSERT_EQ (imported.velocities.size(), 64u);
    ASSERT_EQ (imported.timings.size(), 64u);
    for (int step = 0; step < 64; ++step)
    {
        SCOPED_TRACE ("step " + juce::String (step));
        const auto hit = loop.hitAt (step);
        const auto index = (size_t) step;
        EXPECT_NEAR (imported.velocities[index], hit ? hit->velocity : 0.0f, velocityTolerance);
        EXPECT_NEAR (imported.timings[index], hit ? hit->offset : 0.0f, timingTolerance);
        EXPECT_LE (std::abs (imported.timings[index]), 0.49f);
    }

    // The host's rate plays no part: the file's own rate lays out the grid.
    const auto second = importAudio (*library, file, 96000.0);
    ASSERT_TRUE (second.result) << second.trace;
    EXPECT_EQ (library->getTemplateNames(), juce::StringArray (name));
    const Steps again (*library->findTemplate (name));
    EXPECT_EQ (again.velocities, imported.velocities);
    EXPECT_EQ (again.timings, imported.timings);
}

static std::string loopName (const ::testing::TestParamInfo<LoopParams>& info)
{
    const auto extension = juce::String (std::get<1> (info.param));
    return std::string (std::get<0> (info.param) > 0.0f ? "Swung" : "Straight") + (extension == ".wav" ? "Wav" : "Flac");
}

INSTANTIATE_TEST_SUITE_P (StraightAndSwung, AudioGrooveImport,
                          ::testing::Combine (::testing::Values (0.0f, 0.25f), ::testing::Values (".wav", ".flac")),
                          loopName);

//==============================================================================
// Files that give no groove.

TEST (AudioGrooveImportFailures, LeaveTheLibraryUnchangedAndNotifyNobody)
{
    const juce::String notExtracted ("ERROR: Failed to extract groove from audio\n=== AUDIO IMPORT COMPLETE ===\n\n");
    const juce::String noTransients ("ERROR: No transients detected - audio may be too quiet or lack rhythmic content\n");

    struct Case
    {
        juce::File file;
        std::function<void (const juce::File&)> make;
        juce::String ending;
    };

    const auto writeSilence = swingloom::test::writeSilentAudio;
    const auto writeText = [] (const juce::File& file) { file.replaceWithText ("kick snare kick snare\n"); };
    const auto nothing = [] (const juce::File&) {};

    const Case cases[] = {
        { scratchFile ("silence.wav"), writeSilence, noTransients + notExtracted },
        { scratchFile ("notes.wav"), writeText, "ERROR: Could not create audio reader\n" + notExtracted },
        { scratchFile ("notes.txt"), writeText, "ERROR: Could not create audio reader\n" + notExtracted },
        { scratchFile ("gone.wav"), nothing, "BPM: 120.0\nERROR: Audio file does not exist\n" },
        { juce::File(), nothing, "File: \nSample Rate: 48000.0 Hz, BPM: 120.0\nERROR: Audio file does not exist\n" },
    };

    EmptyTemplateLibrary library;
    library->loadBuiltInTemplates();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFullPathName());
        c.make (c.file);
        // A groove of the file's name is there already and must stay.
        if (c.file != juce::File())
            library->saveTemplate (c.file.getFileNameWithoutExtension(), GrooveTemplate());

        const auto before = snapshotOf (*library);
        CallbackLog callbacks (*library);
        const auto run = importAudio (*library, c.file, 48000.0);

        EXPECT_FALSE (run.result);
        EXPECT_TRUE (run.trace.endsWith (c.ending)) << run.trace;
        EXPECT_EQ (snapshotOf (*library), before);
        EXPECT_TRUE (callbacks.events.isEmpty());
    }
}
