// processBlock allocates nothing, however busy the block: the MIDI the groove
// writes, the external output's copy and the every-1000th-block trace all go
// into storage reserved beforehand.
//
// This file replaces malloc and its kin for the whole processor suite: they
// count the calls made on a thread that asks for it, then hand over to the C
// library's own allocator.
#include "processor/ProcessorTestSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define SWINGLOOM_COUNTS_ALLOCATIONS 0 // the sanitizers own malloc
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define SWINGLOOM_COUNTS_ALLOCATIONS 0
 #endif
#endif
#ifndef SWINGLOOM_COUNTS_ALLOCATIONS
 #define SWINGLOOM_COUNTS_ALLOCATIONS 1
#endif

namespace
{
    thread_local bool countingThisThread = false;
    std::atomic<int> allocationsCounted { 0 };

    void countOne() noexcept
    {
        if (countingThisThread)
            allocationsCounted.fetch_add (1, std::memory_order_relaxed);
    }

    /** Counts the allocations and frees of this thread while it lives. */
    struct CountAllocations
    {
        CountAllocations() { countingThisThread = true; }
        ~CountAllocations() { countingThisThread = false; }
    };
}

#if SWINGLOOM_COUNTS_ALLOCATIONS
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void __libc_free (void*);

    void* malloc (size_t size) { countOne(); return __libc_malloc (size); }
    void* calloc (size_t count, size_t size) { countOne(); return __libc_calloc (count, size); }
    void* realloc (void* pointer, size_t size) { countOne(); return __libc_realloc (pointer, size); }
    void free (void* pointer) { if (pointer != nullptr) countOne(); __libc_free (pointer); }
}
#endif

using namespace swingloom::test;

TEST (ProcessBlockAllocation, TheBusiestBlocksAllocateNothing)
{
    if (! SWINGLOOM_COUNTS_ALLOCATIONS)
        GTEST_SKIP() << "the sanitizers replace malloc themselves";

    constexpr int blockSize = 4096;
    constexpr double sampleRate = 48000.0;
    StdoutCapture quiet;
    ProcessorHarness harness ({ "Synth" });
    auto& processor = *harness.processor;
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    processor.setMidiOutputDevice ("Synth"); // the external copy of every block too

    // Every step is a grouped block of 128 subdivisions: about 90 notes a block.
    GrooveTemplate groove;
    for (int step = 0; step < 64; ++step)
    {
        auto block = makeBlock (step, step, 128);
        block.id = 1000 + step;
        block.stepIndices = { step };
        groove.addGroupedBlock (block);
    }
    processor.getLiveGrooveEditor()->loadTemplate (groove);

    // A host buffer that has room for nothing yet.
    juce::MidiBuffer hostMidi;
    juce::AudioBuffer<float> audio (2, blockSize);
    const auto hostNote = juce::MidiMessage::controllerEvent (1, 1, 64);
    int noteOns = 0;

    // More than 2000 blocks: the process-wide count of generating blocks passes a
    // multiple of 1000, so the trace is written from this thread too.
    for (int i = 0; i < 2100; ++i)
    {
        harness.playHead.playing = i % 50 != 49; // the transport stops now and then
        harness.playHead.ppq = i * blockSize / (sampleRate * 60.0 / 120.0);
        hostMidi.clear();
        if (i % 7 == 3)
            hostMidi.addEvent (hostNote, 10); // host MIDI passes through, and the groove's notes still end

        {
            const CountAllocations counting;
            processor.processBlock (audio, hostMidi);
        }

        for (const auto metadata : hostMidi)
            noteOns += metadata.getMessage().isNoteOn() ? 1 : 0;
    }

    EXPECT_EQ (allocationsCounted.load(), 0);
    EXPECT_GT (noteOns, 2000 * 60); // the blocks were busy
    EXPECT_FALSE (harness.devices->sent->waitFor (1).empty());
}
