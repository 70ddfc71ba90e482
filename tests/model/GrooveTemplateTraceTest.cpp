/*
 * Checks that no GrooveTemplate operation writes to standard output or the JUCE logger while one
 * of the templates' locks is held. LockProbe sends stdout through a stdio cookie stream and makes
 * itself the current JUCE logger, so both kinds of output end in check. For each watched template,
 * check tries that template's lock from a second thread and counts the writes that find it taken.
 * The first test runs each operation on two fresh templates under a probe and expects output with
 * no writes under a lock. The second test holds a lock on purpose to show the probe does catch it.
 */
#include "diagnostics/TraceWriter.h"
#include "model/GrooveTemplate.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <thread>

namespace
{
    /** While it lives, every write to standard output and every JUCE logger line
        checks, from another thread, whether any of the watched templates' locks
        is held at that moment (by the writing thread, since nothing else runs). */
    class LockProbe : private juce::Logger
    {
    public:
        explicit LockProbe (std::vector<const GrooveTemplate*> watchedTemplates)
            : watched (std::move (watchedTemplates))
        {
            // Flushed before the swap so output already buffered goes to the real stdout and is
            // not counted by the probe.
            std::fflush (stdout);
            savedStdout = stdout;
            cookie_io_functions_t functions {};
            // Gets the probe back from the cookie and reports the whole size as written, so stdio
            // never treats the write as short.
            functions.write = [] (void* self, const char* data, size_t size) -> ssize_t
            {
                // The data is not null-terminated, so the explicit length is what bounds the
                // string.
                static_cast<LockProbe*> (self)->check (juce::String::fromUTF8 (data, (int) size));
                return (ssize_t) size;
            };
            // fopencookie, a GNU extension, wraps the probe in a FILE, and assigning it to stdout
            // routes later printf calls through the write callback above.
            stdout = ::fopencookie (this, "w", functions);
            // Unbuffered: each write reaches the probe on the thread that writes it, at once.
            std::setvbuf (stdout, nullptr, _IONBF, 0);
            // Kept so the destructor can put back whatever logger was installed before.
            previousLogger = juce::Logger::getCurrentLogger();
            juce::Logger::setCurrentLogger (this);
        }

        // Undoes the constructor in reverse. The logger is restored and stdout pointed back at the
        // saved stream before the probe's stream is closed, so no write can reach a closed FILE.
        ~LockProbe() override
        {
            juce::Logger::setCurrentLogger (previousLogger);
            auto* probe = stdout;
            stdout = savedStdout;
            flushTrace(); // the trace's writer is done with the probe once this returns
            std::fclose (probe);
        }

        // Counts every check call, from either stdio or the logger; one printf may count as
        // several writes.
        int writes = 0;
        // Counts once per watched template found locked, so a single write while both templates
        // are locked adds 2.
        int writesUnderLock = 0;
        // Everything written, joined in order, so a failing test can show the offending output.
        juce::String text;

    private:
        // Logger lines go through the same check as stdio writes.
        void logMessage (const juce::String& message) override { check (message); }

        void check (const juce::String& written)
        {
            ++writes;
            text << written;
            for (const auto* groove : watched)
            {
                bool isFree = false;
                // juce::CriticalSection is reentrant, so a tryEnter on the writing thread would
                // succeed even if that thread holds the lock; only another thread sees the lock as
                // taken.
                std::thread other ([&]
                {
                    // When the lock is free it is released at once, so the probe never holds it
                    // beyond this check.
                    isFree = groove->getLock().tryEnter();
                    if (isFree)
                        groove->getLock().exit();
                });
                // Joined before isFree is read, because the lambda writes it by reference.
                other.join();
                if (! isFree)
                    ++writesUnderLock;
            }
        }

        std::vector<const GrooveTemplate*> watched;
        FILE* savedStdout = nullptr;
        juce::Logger* previousLogger = nullptr;
    };

    // Writes a format-1 MIDI file with one track at 96 ticks per quarter: a single note 36 at
    // velocity 100 from tick 0 to tick 12, an eighth of a quarter note.
    juce::File writeOneNoteFile (const juce::File& file)
    {
        juce::MidiMessageSequence track;
        track.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 0);
        track.addEvent (juce::MidiMessage::noteOff (1, 36), 12);
        juce::MidiFile midi;
        midi.setTicksPerQuarterNote (96);
        midi.addTrack (track);
        juce::FileOutputStream out (file);
        midi.writeTo (out, 1);
        return file;
    }
}

// Each operation gets fresh templates and its own probe, so output or lock state from one
// operation cannot affect the next.
TEST (GrooveTemplateTrace, NothingIsPrintedWhileATemplateLockIsHeld)
{
    swingloom::test::ScratchHome home;
    const auto midi = writeOneNoteFile (home.temp().getChildFile ("one.mid"));

    // Spans steps 0 to 3 with id 1000, the id the updateGroupedBlock operation below then edits.
    GroupedBlock block;
    block.startStep = 0;
    block.endStep = 3;
    block.id = 1000;

    struct Operation
    {
        const char* name;
        std::function<void (GrooveTemplate& a, GrooveTemplate& b)> run;
    };
    // Only copy assignment uses b, so the probe watches both templates for output while either
    // lock is held.
    const Operation operations[] = {
        { "copy assignment", [] (GrooveTemplate& a, GrooveTemplate& b) { a = b; } },
        { "clone", [] (GrooveTemplate& a, GrooveTemplate&) { a.clone(); } },
        { "initDefaultPattern", [] (GrooveTemplate& a, GrooveTemplate&) { a.initDefaultPattern(); } },
        { "expandStepArrays", [] (GrooveTemplate& a, GrooveTemplate&) { a.expandStepArrays (12); } },
        { "setStepsPerBar", [] (GrooveTemplate& a, GrooveTemplate&) { a.setStepsPerBar (20); } },
        { "setNumBars", [] (GrooveTemplate& a, GrooveTemplate&) { a.setNumBars (2); } },
        { "setTimingDivision", [] (GrooveTemplate& a, GrooveTemplate&) { a.setTimingDivision (Swingloom::EighthTriplets); } },
        { "saveUnmodulatedTimings", [] (GrooveTemplate& a, GrooveTemplate&) { a.saveUnmodulatedTimings(); } },
        { "assignStepVelocity", [] (GrooveTemplate& a, GrooveTemplate&) { a.assignStepVelocity (1, 0.5f); } },
        { "updateGroupedBlock", [block] (GrooveTemplate& a, GrooveTemplate&)
          {
              a.addGroupedBlock (block);
              a.updateGroupedBlock (1000, 4, 0.1f, 0.0f, 50.0f, 0.0f, 1);
          } },
        { "printVelocityDebug", [] (GrooveTemplate& a, GrooveTemplate&) { a.printVelocityDebug ("probe"); } },
        { "applyTimingModulation", [] (GrooveTemplate& a, GrooveTemplate&) { a.applyTimingModulation (0.5f, 0.5f); } },
        { "applyTimingModulationFromUnmodulated", [] (GrooveTemplate& a, GrooveTemplate&) { a.applyTimingModulationFromUnmodulated (0.5f, 0.0f); } },
        { "applyDepthScaling", [] (GrooveTemplate& a, GrooveTemplate&) { a.applyDepthScaling (1.5f); } },
        { "saveCurrentVelocitiesAsBaseline", [] (GrooveTemplate& a, GrooveTemplate&) { a.saveCurrentVelocitiesAsBaseline(); } },
        { "velocity pattern set and left", [] (GrooveTemplate& a, GrooveTemplate&)
          {
              a.setVelocityPatternID ("Accents");
              a.setVelocityPatternID ("None");
          } },
        { "createMidiSequence", [block] (GrooveTemplate& a, GrooveTemplate&)
          {
              a.addGroupedBlock (block);
              a.createMidiSequence (2, 12);
          } },
        { "loadFromMidiFile", [midi] (GrooveTemplate& a, GrooveTemplate&) { a.loadFromMidiFile (midi, 48000.0, 120.0); } },
    };

    for (const auto& operation : operations)
    {
        SCOPED_TRACE (operation.name);
        // Declared before the probe, so the probe is destroyed first and stdout is restored while
        // both templates still exist.
        GrooveTemplate a, b;
        LockProbe probe ({ &a, &b });
        operation.run (a, b);
        // Without output, the zero count under a lock below would pass without testing anything.
        EXPECT_GT (probe.writes, 0);
        EXPECT_EQ (probe.writesUnderLock, 0) << probe.text;
    }
}

// Guards the probe itself: a probe that never saw a held lock would make the first test pass no
// matter what.
TEST (GrooveTemplateTrace, TheProbeSeesAWriteUnderALock)
{
    GrooveTemplate groove;
    LockProbe probe ({ &groove });
    {
        const juce::ScopedLock sl (groove.getLock());
        std::printf ("held\n");
        std::fflush (stdout);
        juce::Logger::writeToLog ("held");
    }
    // Unbuffered, the printf may reach the probe in more than one write.
    EXPECT_GE (probe.writes, 2);
    // With one watched template and every write inside the lock's scope, each write must count as
    // under the lock.
    EXPECT_EQ (probe.writesUnderLock, probe.writes);
    // The logger receives its message without the newline, so the text ends in a bare "held".
    EXPECT_EQ (probe.text, "held\nheld");
}
