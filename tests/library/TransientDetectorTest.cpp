#include "library/TransientDetector.h"
#include "support/DelayLineReverb.h"
#include "support/DrumLoopFixture.h"
#include "support/RecordedDrumLoop.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <tuple>

using swingloom::test::DrumHit;
using swingloom::test::DrumLoop;
using swingloom::test::StdoutCapture;

namespace
{
    TransientDetector importDetector()
    {
        TransientDetector detector;
        detector.setSensitivity (0.85f);
        detector.setMinGapMs (10.0f);
        return detector;
    }

    DrumLoop loopOf (std::vector<DrumHit> hits)
    {
        DrumLoop loop;
        loop.bars = 1;
        loop.hits = std::move (hits);
        return loop;
    }

    std::vector<TransientDetector::Onset> detectQuietly (const TransientDetector& detector,
                                                         const juce::AudioBuffer<float>& buffer, double rate)
    {
        StdoutCapture capture;
        return detector.detectOnsets (buffer, rate);
    }

    /** Renders the loop and expects one onset within 2 ms (or the time
        given) of every start of its hits (hits that start together are one
        onset), and no other. */
    void expectOneOnsetWhereEveryHitStarts (const swingloom::test::RecordedDrumLoop& loop,
                                            const swingloom::test::DrumSampleKit& kit, double rate,
                                            double withinSeconds = 0.002)
    {
        std::set<juce::int64> starts;
        for (const auto& hit : loop.hits)
            starts.insert (loop.hitPosition (hit, rate));

        const auto onsets = detectQuietly (importDetector(), loop.render (kit, rate), rate);
        ASSERT_EQ (onsets.size(), starts.size());
        auto start = starts.begin();
        for (const auto& onset : onsets)
            EXPECT_NEAR ((double) onset.sample, (double) *start++, withinSeconds * rate);
    }

    /** Bars of funk on an acoustic kit, each from the loop's first bar on: a
        kick on the "a" of 1 and on the "and" of 3, ghost notes between the
        backbeats, hats on the eighths and an open hat on the last. */
    void addFunkBarsUnderAnOpenHat (swingloom::test::RecordedDrumLoop& loop, int bars)
    {
        const juce::String kick ("Millo_MultiLayered2/bd_04.flac"), softKick ("Millo_MultiLayered2/bd_02.flac"),
            snare ("Millo_MultiLayered2/rsnare_04.flac"), ghost ("Millo_MultiLayered2/rsnare_01.flac"),
            hat ("Millo_MultiLayered2/hhclosed_04.flac"), softHat ("Millo_MultiLayered2/hhclosed_02.flac"),
            openHat ("Millo_MultiLayered2/hhopen_03.flac");
        for (int bar = 0; bar < bars; ++bar)
            for (const auto& [sample, step] : std::vector<std::pair<juce::String, int>> {
                     { kick, 0 }, { softKick, 3 }, { kick, 10 }, { snare, 4 }, { snare, 12 }, { ghost, 7 }, { ghost, 9 },
                     { ghost, 15 }, { hat, 0 }, { softHat, 2 }, { hat, 4 }, { softHat, 6 }, { hat, 8 }, { softHat, 10 },
                     { hat, 12 }, { openHat, 14 } })
                loop.hits.push_back ({ sample, 16 * bar + step });
    }

    struct RockSamples
    {
        juce::String kick, snare, hat, softHat;
    };

    /** Two bars of rock on recorded samples: kicks on 1 and 3, snares on 2
        and 4 played the steps late, hats on the eighths, the soft one on
        every "and". */
    swingloom::test::RecordedDrumLoop twoBarsOfRock (const char* name, double bpm, const RockSamples& samples,
                                                     float snareLate = 0.0f)
    {
        swingloom::test::RecordedDrumLoop loop { name, bpm, 0.0, 2 };
        for (int bar = 0; bar < 2; ++bar)
        {
            for (int step : { 0, 8 })
                loop.hits.push_back ({ samples.kick, 16 * bar + step });
            for (int step : { 4, 12 })
                loop.hits.push_back ({ samples.snare, 16 * bar + step, snareLate });
            for (int step = 0; step < 16; step += 2)
                loop.hits.push_back ({ step % 4 == 0 ? samples.hat : samples.softHat, 16 * bar + step });
        }
        return loop;
    }

    /** Drum sounds with the long, uneven tails of real drums. */
    enum class Voice
    {
        boomingKick, ///< pitch falling from 150 to 45 Hz under a 150 ms decay
        noisySnare,  ///< a 190 Hz body, and noise ringing on for 150 ms
        closedHat,   ///< high noise for 30 ms
        openHat      ///< high noise ringing for 400 ms, wobbling as a cymbal does
    };

    void addHit (juce::AudioBuffer<float>& buffer, int start, Voice voice, double rate, juce::Random& random)
    {
        const auto decayFor = [voice] {
            switch (voice)
            {
                case Voice::boomingKick: case Voice::noisySnare: return 0.15;
                case Voice::closedHat: return 0.03;
                case Voice::openHat: return 0.4;
            }
            return 0.1;
        };
        const double decay = decayFor();
        const int length = std::min ((int) (6.0 * decay * rate), buffer.getNumSamples() - start);
        double phase = 0.0;
        float previousNoise = 0.0f;

        for (int i = 0; i < length; ++i)
        {
            const double t = i / rate;
            const float noise = 2.0f * random.nextFloat() - 1.0f;
            const float highNoise = 0.5f * (noise - previousNoise); // the noise's upper half
            previousNoise = noise;
            double value = 0.0;

            switch (voice)
            {
                case Voice::boomingKick:
                    phase += juce::MathConstants<double>::twoPi * (45.0 + 105.0 * std::exp (-t / 0.03)) / rate;
                    value = 0.9 * std::sin (phase);
                    break;
                case Voice::noisySnare:
                    value = 0.5 * std::sin (juce::MathConstants<double>::twoPi * 190.0 * t) * std::exp (-t / 0.04)
                          + 0.4 * noise;
                    break;
                case Voice::closedHat:
                    value = 0.4 * highNoise;
                    break;
                case Voice::openHat:
                    value = 0.3 * highNoise * (1.0 + 0.4 * std::sin (juce::MathConstants<double>::twoPi * 9.0 * t));
                    break;
            }

            buffer.addSample (0, start + i, (float) (value * std::exp (-t / decay)));
        }
    }
}

// Every hit of a clean loop is found once, at the sample where it starts, with
// the loudness it was rendered at; nothing else is reported.
TEST (TransientDetector, FindsEveryHitOfACleanLoopWhereItStarts)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (float swing : { 0.0f, 0.25f })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, swing " + juce::String (swing));
            const auto loop = DrumLoop::groove (swing);
            const auto onsets = detectQuietly (importDetector(), loop.render (rate), rate);

            ASSERT_EQ (onsets.size(), loop.hits.size());
            for (size_t i = 0; i < onsets.size(); ++i)
            {
                SCOPED_TRACE ("hit on step " + juce::String (loop.hits[i].step));
                EXPECT_EQ (onsets[i].sample, loop.hitPosition (loop.hits[i], rate));
                EXPECT_NEAR (onsets[i].velocity, loop.hits[i].velocity, 0.02f);
                EXPECT_GT (onsets[i].confidence, 0.4f);
            }
        }
    }
}

// A booming kick's falling pitch, a snare's noise and an open hat's wobble make
// the power of every band swing up and down within their tails; only the hits
// themselves are onsets, and every rise of the curve is one of them.
TEST (TransientDetector, DecayingAndNoisyTailsDoNotReadAsHits)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, Voice>> bar; // step, voice
    };

    const Case cases[] = {
        { "booming kick on every beat",
          { { 0, Voice::boomingKick }, { 4, Voice::boomingKick }, { 8, Voice::boomingKick }, { 12, Voice::boomingKick } } },
        { "kick, snare and hats",
          { { 0, Voice::boomingKick }, { 2, Voice::closedHat }, { 4, Voice::noisySnare }, { 6, Voice::closedHat },
            { 8, Voice::boomingKick }, { 10, Voice::boomingKick }, { 12, Voice::noisySnare }, { 14, Voice::openHat } } },
    };

    for (double rate : { 44100.0, 48000.0 })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.name) + " at " + juce::String (rate));
            const int stepLength = (int) (rate / 8.0); // sixteenths at 120 BPM
            juce::AudioBuffer<float> buffer (1, 64 * stepLength + (int) rate);
            buffer.clear();
            juce::Random random (3);

            std::vector<juce::int64> starts;
            for (int bar = 0; bar < 4; ++bar)
                for (const auto& [step, voice] : c.bar)
                {
                    starts.push_back ((bar * 16 + step) * stepLength);
                    addHit (buffer, (int) starts.back(), voice, rate, random);
                }

            const auto onsets = detectQuietly (importDetector(), buffer, rate);
            ASSERT_EQ (onsets.size(), starts.size());
            for (size_t i = 0; i < onsets.size(); ++i)
                EXPECT_NEAR ((double) onsets[i].sample, (double) starts[i], 2.0 * TransientDetector::hopSize);
        }
    }
}

// Recorded hits, each alone: a long 808 kick, a ringing open hat, a snare
// whose wires buzz on, a snare and a floor tom whose modes beat within an
// octave as they decay, a machine's snare whose tone glides down across
// octaves. Each is one onset, where the hit starts.
TEST (TransientDetector, ARecordedHitIsOneOnsetHoweverItRings)
{
    const juce::StringArray names { "GMRockKit/Kick-Hard.wav", "GMRockKit/Snare-Hard.wav",
                                    "GMRockKit/Snare-Softest.wav", "GMRockKit/HatClosed-Hard.wav",
                                    "GMRockKit/HatOpen-Hard.wav", "TR808EmulationKit/808_Kick_Long.flac",
                                    "TR808EmulationKit/808_Snare_1.flac", "TR808EmulationKit/808_Hat_Closed.flac",
                                    "Millo_MultiLayered2/rsnare_04.flac", "Millo_MultiLayered2/floortom_03.flac",
                                    "HardElectro1/PowR_SN_1.flac" };
    const auto kit = swingloom::test::DrumSampleKit::load (names);
    if (! kit)
        SWINGLOOM_END_WITHOUT_DRUM_SAMPLES();

    for (double rate : { 44100.0, 48000.0 })
    {
        for (const auto& name : names)
        {
            SCOPED_TRACE (name + " at " + juce::String (rate));
            swingloom::test::RecordedDrumLoop loop { name, 120.0, 0.05, 1 };
            loop.hits.push_back ({ name, 0 });

            const auto onsets = detectQuietly (importDetector(), loop.render (*kit, rate), rate);
            ASSERT_EQ (onsets.size(), 1u);
            EXPECT_NEAR ((double) onsets[0].sample, (double) loop.hitPosition (loop.hits[0], rate),
                         TransientDetector::hopSize);
        }
    }
}

// A funk bar on a recorded kit whose open hat rings long: the soft snare
// stroke a sixteenth after the open hat rises in its body's octave under the
// ring, while the ring fills the rest of the snare's band. At 95 BPM the
// stroke falls 0.16 s into the ring, which still swells and dips in the
// stroke's octaves while the low band under it barely moves. At 120 BPM it
// falls an eighth of a second in: it rises in the low band alone, by three
// and a half of that band's swings, while the ring's octaves decay by about
// as much as they swing. Every stroke is an onset and the ring's swells are
// none. Each onset lies within 2 ms of where its stroke starts (not on a
// swell of the ring some 5 ms before it); at 120 BPM, where the snap of the
// ghost notes is lost under the rings around them and a stroke is placed
// where its body rises, within 2.5 ms. At 48 kHz one stroke there is heard
// by the swell of its body some 7 ms on, which outlasts its fitted rise, and
// is placed from that swell: that one within 10 ms.
TEST (TransientDetector, FindsASoftStrokeUnderAnOpenHatsRing)
{
    using swingloom::test::RecordedDrumLoop;
    constexpr double fromASwellWithinMs = 10.0;
    for (const auto [bpm, withinMs, fromASwellAt48k] :
         { std::tuple { 60.0, 2.0, 0 }, { 95.0, 2.0, 0 }, { 120.0, 2.5, 1 } })
    {
        RecordedDrumLoop loop { "Funk under an open hat", bpm, 0.0, 2 };
        addFunkBarsUnderAnOpenHat (loop, 2);

        const auto kit = swingloom::test::DrumSampleKit::load (loop.sampleNames());
        if (! kit)
            SWINGLOOM_END_WITHOUT_DRUM_SAMPLES();

        for (const auto [rate, fromASwell] : { std::pair { 44100.0, 0 }, { 48000.0, fromASwellAt48k } })
        {
            SCOPED_TRACE (juce::String (bpm) + " BPM at " + juce::String (rate));
            std::set<juce::int64> starts;
            for (const auto& hit : loop.hits)
                starts.insert (loop.hitPosition (hit, rate));

            const auto onsets = detectQuietly (importDetector(), loop.render (*kit, rate), rate);
            ASSERT_EQ (onsets.size(), starts.size());
            auto start = starts.begin();
            int placedFromASwell = 0;
            for (const auto& onset : onsets)
            {
                const auto off = std::abs ((double) (onset.sample - *start++));
                placedFromASwell += off > withinMs / 1000.0 * rate ? 1 : 0;
                EXPECT_LE (off, fromASwellWithinMs / 1000.0 * rate);
            }
            EXPECT_LE (placedFromASwell, fromASwell);
        }
    }
}

// Dry loops whose cymbals ring on under the next hits, as recorded: open hats
// on every eighth, a crash on every beat over kick and snare, and a machine's
// funk whose soft clap comes a sixteenth after its open hat. A cymbal's body
// fills the middle and high bands for a tenth of a second and more, and its
// ring swells there; the clap rises over the dip of that ring as any hit
// does. Every hit is an onset within 5 ms of where it starts (an open hat
// swells for a few milliseconds, and is placed where it rises most), and the
// rings' swells are none.
TEST (TransientDetector, ACymbalThatRingsOnIsOneHitAndTheStrokesUnderItAreHeard)
{
    using swingloom::test::RecordedDrumLoop;
    using Bar = std::vector<std::tuple<juce::String, int, float>>; // sample, step, gain
    const juce::String gmRock ("GMRockKit/"), colombo ("ColomboAcousticDrumkit/"), machine ("HardElectro1/");
    Bar openHatEighths { { gmRock + "Kick-Hard.wav", 0, 1.0f }, { gmRock + "Kick-Hard.wav", 8, 1.0f },
                         { gmRock + "Snare-Hard.wav", 4, 1.0f }, { gmRock + "Snare-Hard.wav", 12, 1.0f } };
    for (int step = 0; step < 16; step += 2)
        openHatEighths.push_back ({ gmRock + "HatOpen-Hard.wav", step, 0.7f });
    Bar crashOnTheBeats { { colombo + "bassdrum-4mics-br-stereo-normal3.flac", 0, 1.0f },
                          { colombo + "bassdrum-4mics-br-stereo-normal3.flac", 8, 1.0f },
                          { colombo + "snare-opaque-normal-mic-normal_shot2.flac", 4, 1.0f },
                          { colombo + "snare-opaque-normal-mic-normal_shot2.flac", 12, 1.0f } };
    for (int step = 0; step < 16; step += 4)
        crashOnTheBeats.push_back ({ colombo + "crash20i__crash.flac", step, 1.0f });
    const Bar machineFunk { { machine + "HardHse_K_02.flac", 0, 1.0f }, { machine + "HardHse_K_02.flac", 10, 1.0f },
                            { machine + "PowR_SN_1.flac", 4, 1.0f }, { machine + "PowR_SN_1.flac", 12, 1.0f },
                            { machine + "Hard_CHH_01.flac", 0, 0.6f }, { machine + "Hard_CHH_01.flac", 4, 0.6f },
                            { machine + "Hard_CHH_01.flac", 8, 0.6f }, { machine + "Hard_CHH_01.flac", 12, 0.6f },
                            { machine + "PowR_HH_2.flac", 14, 0.6f }, { machine + "Amp_Clap_1.flac", 15, 0.3f } };

    struct Case
    {
        const char* name;
        const Bar* bar;
        double bpm;
    };
    const Case cases[] = {
        { "Open hats on the eighths", &openHatEighths, 90.0 },
        { "A crash on every beat", &crashOnTheBeats, 120.0 },
        { "Machine funk", &machineFunk, 150.0 },
        { "Machine funk", &machineFunk, 180.0 },
    };
    for (const auto& c : cases)
    {
        RecordedDrumLoop loop { juce::String (c.name) + " at " + juce::String (c.bpm, 0), c.bpm, 0.0, 2 };
        for (int bar = 0; bar < 2; ++bar)
            for (const auto& [sample, step, gain] : *c.bar)
                loop.hits.push_back ({ sample, 16 * bar + step, 0.0f, gain });
        const auto kit = swingloom::test::DrumSampleKit::load (loop.sampleNames());
        if (! kit)
            SWINGLOOM_END_WITHOUT_DRUM_SAMPLES();

        for (double rate : { 44100.0, 48000.0 })
        {
            SCOPED_TRACE (loop.name + " at " + juce::String (rate));
            expectOneOnsetWhereEveryHitStarts (loop, *kit, rate, 0.005);
        }
    }
}

// A soft hat a sixteenth after a louder hat, at 150 and 180 BPM on two
// recorded kits: one whose closed hat rings slowly, and one whose open hat
// rings on under the soft closed hat after it, so that the soft hat stands
// barely above the ring in the high band as a whole. The soft hat's stick
// rises in several of the high band's half octaves at once, where the ring
// swells in one. Every hit is an onset within 2 ms of where it starts, and
// the ring's swells are none.
TEST (TransientDetector, HearsASoftHatUnderALouderHatsRing)
{
    using swingloom::test::RecordedDrumLoop;
    using Bar = std::vector<std::pair<juce::String, int>>; // sample, step
    const juce::String pacific ("BJA_Pacific/"), millo ("Millo_MultiLayered2/");
    const Bar closedHatRinging { { pacific + "BD_07.aiff", 0 }, { pacific + "BD_07.aiff", 8 }, { pacific + "BD_07.aiff", 10 },
                                 { pacific + "SN_07.aiff", 4 }, { pacific + "SN_07.aiff", 12 }, { pacific + "HH_06.aiff", 0 },
                                 { pacific + "HH_03.aiff", 2 }, { pacific + "HH_06.aiff", 4 }, { pacific + "HH_03.aiff", 6 },
                                 { pacific + "HH_06.aiff", 8 }, { pacific + "HH_03.aiff", 10 }, { pacific + "HH_06.aiff", 12 },
                                 { pacific + "HH_03.aiff", 14 } };
    const Bar openHatRinging { { millo + "bd_04.flac", 0 }, { millo + "bd_02.flac", 3 }, { millo + "bd_04.flac", 10 },
                               { millo + "rsnare_04.flac", 4 }, { millo + "rsnare_04.flac", 12 },
                               { millo + "hhclosed_04.flac", 0 }, { millo + "hhclosed_02.flac", 2 },
                               { millo + "hhclosed_04.flac", 4 }, { millo + "hhclosed_02.flac", 6 }, { millo + "hhclosed_04.flac", 8 },
                               { millo + "hhclosed_02.flac", 10 }, { millo + "hhclosed_04.flac", 12 }, { millo + "hhopen_03.flac", 14 } };

    for (const auto* bar : { &closedHatRinging, &openHatRinging })
    {
        for (const double bpm : { 150.0, 180.0 })
        {
            RecordedDrumLoop loop { "Soft hats after loud ones", bpm, 0.0, 2 };
            for (int repeat = 0; repeat < 2; ++repeat)
                for (const auto& [sample, step] : *bar)
                    loop.hits.push_back ({ sample, 16 * repeat + step });

            const auto kit = swingloom::test::DrumSampleKit::load (loop.sampleNames());
            if (! kit)
                SWINGLOOM_END_WITHOUT_DRUM_SAMPLES();

            for (double rate : { 44100.0, 48000.0 })
            {
                SCOPED_TRACE (bar->front().first + " at " + juce::String (bpm) + " BPM and " + juce::String (rate));
                expectOneOnsetWhereEveryHitStarts (loop, *kit, rate);
            }
        }
    }
}

// A soft hat heard only in the high band's half octaves, under the ring of
// the hits before it: swung sixteenths on an acoustic kit at 120 BPM, and
// triplets on an electronic kit at 180 BPM. The ring swells in the middle
// band and the whole signal as sharply as the soft stick rises, 3 to 4 ms
// before it; every hat is an onset within 2 ms of where it starts.
TEST (TransientDetector, PlacesASoftHatUnderARingWhereItsStickStrikes)
{
    using swingloom::test::RecordedDrumLoop;
    struct Case
    {
        juce::String kick, snare, hat, softHat;
        float hatGain, softHatGain;
        double bpm;
        std::vector<double> softHatSteps; ///< within each beat, the loud hat on its first step
    };
    const juce::String pacific ("BJA_Pacific/"), electro ("HardElectro1/");
    const Case cases[] = {
        { pacific + "BD_07.aiff", pacific + "SN_07.aiff", pacific + "HH_06.aiff", pacific + "HH_03.aiff", 1.0f, 1.0f, 120.0,
          { 1.24, 3.24 } },
        { electro + "HardHse_K_02.flac", electro + "PowR_SN_1.flac", electro + "Hard_CHH_01.flac", electro + "CHH_1.flac",
          0.6f, 0.4f, 180.0, { 4.0 / 3.0, 8.0 / 3.0 } },
    };

    for (const auto& c : cases)
    {
        RecordedDrumLoop loop { "Soft hats under a ring", c.bpm, 0.0, 2 };
        for (int bar = 0; bar < 2; ++bar)
        {
            for (int step : { 0, 8 })
                loop.hits.push_back ({ c.kick, 16 * bar + step });
            for (int step : { 4, 12 })
                loop.hits.push_back ({ c.snare, 16 * bar + step });
            for (int beat = 0; beat < 4; ++beat)
            {
                loop.hits.push_back ({ c.hat, 16 * bar + 4 * beat, 0.0f, c.hatGain });
                for (double step : c.softHatSteps)
                    if (step < 4.0)
                        loop.hits.push_back ({ c.softHat, 16 * bar + 4 * beat + (int) step, (float) (step - std::floor (step)),
                                               c.softHatGain });
            }
        }

        const auto kit = swingloom::test::DrumSampleKit::load (loop.sampleNames());
        if (! kit)
            SWINGLOOM_END_WITHOUT_DRUM_SAMPLES();
        for (double rate : { 44100.0, 48000.0 })
        {
            SCOPED_TRACE (c.softHat + " at " + juce::String (c.bpm) + " BPM and " + juce::String (rate));
            expectOneOnsetWhereEveryHitStarts (loop, *kit, rate);
        }
    }
}

// A rock bar on an acoustic kit at 180 BPM, its snares laid back by 15 or
// 20 ms: the hat an eighth after a snare, 150 ms on, is soft beside the
// snare's wires, which ring on in the high band. The snare's attack lies
// within the stretch that tells how much the hat's half octaves swing, yet
// it is no swell of a ring. Every hat is an onset within 2 ms of where it
// starts, and every onset lies within 2 ms of a hit's start (a snare so near
// the hat on its beat may be heard as a flam with it, or on its own).
TEST (TransientDetector, HearsAHatAnEighthAfterALaidBackSnare)
{
    const juce::String kick ("BJA_Pacific/BD_07.aiff"), snare ("BJA_Pacific/SN_07.aiff"), hat ("BJA_Pacific/HH_06.aiff"),
        softHat ("BJA_Pacific/HH_03.aiff");
    constexpr double bpm = 180.0, stepMs = 15000.0 / bpm;

    for (const double laidBackMs : { 15.0, 20.0 })
    {
        const auto loop = twoBarsOfRock ("Rock with its snares laid back", bpm, { kick, snare, hat, softHat },
                                         (float) (laidBackMs / stepMs));
        const auto kit = swingloom::test::DrumSampleKit::load (loop.sampleNames());
        if (! kit)
            SWINGLOOM_END_WITHOUT_DRUM_SAMPLES();

        for (double rate : { 44100.0, 48000.0 })
        {
            SCOPED_TRACE (juce::String (laidBackMs) + " ms laid back at " + juce::String (rate));
            const auto onsets = detectQuietly (importDetector(), loop.render (*kit, rate), rate);
            const auto nearestOnset = [&onsets] (juce::int64 position) {
                double nearest = std::numeric_limits<double>::max();
                for (const auto& onset : onsets)
                    nearest = std::min (nearest, std::abs ((double) (onset.sample - position)));
                return nearest;
            };
            for (const auto& hit : loop.hits)
                if (hit.sample == hat || hit.sample == softHat)
                    EXPECT_LE (nearestOnset (loop.hitPosition (hit, rate)), 0.002 * rate) << "hat on step " << hit.step;
            for (const auto& onset : onsets)
                EXPECT_TRUE (std::any_of (loop.hits.begin(), loop.hits.end(), [&] (const auto& hit) {
                    return std::abs ((double) (onset.sample - loop.hitPosition (hit, rate))) <= 0.002 * rate;
                })) << "onset at " << onset.sample;
        }
    }
}

// A rock bar on a recorded kit at 180 BPM with its backbeat played 30 ms
// behind the hats, or ahead of them: the snare rises under the hat's ring and
// its body swells for some milliseconds after its start. Every onset lies
// within 6 ms of where a hit starts (a hat under a pushed snare's ring is
// placed some 5 ms late); none where a snare's body is loudest, 10 ms on,
// beyond the reach within which the mapping takes snare and hat for a flam.
TEST (TransientDetector, PlacesAStrokeLaidBackOrPushedWhereItStarts)
{
    using swingloom::test::RecordedDrumLoop;
    const juce::String kick ("ForzeeStereo/Kick-3.wav"), softKick ("ForzeeStereo/Kick-1.wav"),
        snare ("ForzeeStereo/Snare-3.wav"), hat ("ForzeeStereo/HiHatClosed-3.wav"),
        softHat ("ForzeeStereo/HiHatClosed-1.wav");
    constexpr double bpm = 180.0;
    // A drummer's scatter around the backbeat's offset, and loudness.
    constexpr double scatterMs[] = { 2.6, -3.1, 4.2, -1.5 };
    constexpr float gains[] = { 0.8f, 1.0f, 0.7f, 0.9f };

    for (double offsetMs : { 30.0, -30.0 })
    {
        RecordedDrumLoop loop { "Rock with its backbeat off the hats", bpm, 0.0, 2 };
        for (int bar = 0; bar < 2; ++bar)
        {
            for (int step : { 0, 8 })
                loop.hits.push_back ({ kick, 16 * bar + step });
            if (bar == 1)
                loop.hits.push_back ({ softKick, 16 * bar + 10 });
            for (int step = 0; step < 16; step += 2)
                loop.hits.push_back ({ step % 4 == 0 ? hat : softHat, 16 * bar + step });
            for (int step : { 4, 12 })
            {
                const int k = 2 * bar + step / 8;
                const auto offset = (float) ((offsetMs + scatterMs[k]) / 1000.0 / loop.stepSeconds());
                loop.hits.push_back ({ snare, 16 * bar + step, offset, gains[k] });
            }
        }

        const auto kit = swingloom::test::DrumSampleKit::load (loop.sampleNames());
        if (! kit)
            SWINGLOOM_END_WITHOUT_DRUM_SAMPLES();

        for (double rate : { 44100.0, 48000.0 })
        {
            SCOPED_TRACE (juce::String (offsetMs) + " ms at " + juce::String (rate));
            std::vector<juce::int64> starts;
            for (const auto& hit : loop.hits)
                starts.push_back (loop.hitPosition (hit, rate));

            const auto onsets = detectQuietly (importDetector(), loop.render (*kit, rate), rate);
            EXPECT_GE (onsets.size(), 16u);
            for (const auto& onset : onsets)
            {
                const auto nearest = *std::min_element (starts.begin(), starts.end(), [&onset] (auto a, auto b) {
                    return std::abs (a - onset.sample) < std::abs (b - onset.sample);
                });
                EXPECT_NEAR ((double) onset.sample, (double) nearest, 0.006 * rate);
            }
        }
    }
}

// Recorded loops in a room whose reverb carries a quarter of their energy
// (6 dB below them) and rings for 2.5 s: the swells of its tail rise as far as
// a soft hat does, and its low modes beat further still. On a second kit, a
// soft kick on the "and" of 3 in every second bar, and hats whose ring falls
// through the swells of the room's tail. The hits alone are onsets.
TEST (TransientDetector, TheSwellsOfAReverbAreNoHits)
{
    using swingloom::test::RecordedDrumLoop;
    struct Kit
    {
        juce::String kick, snare, hat, softHat, softKick; ///< no soft kick where empty
        float hatGain;
    };
    const Kit kits[] = {
        { "GMRockKit/Kick-Hard.wav", "GMRockKit/Snare-Hard.wav", "GMRockKit/HatClosed-Hard.wav", "GMRockKit/HatClosed-Soft.wav",
          {}, 0.9f },
        { "Millo_MultiLayered2/bd_04.flac", "Millo_MultiLayered2/rsnare_04.flac", "Millo_MultiLayered2/hhclosed_04.flac",
          "Millo_MultiLayered2/hhclosed_02.flac", "Millo_MultiLayered2/bd_02.flac", 1.0f },
    };

    // Kick and snare on the beats, hats on every eighth, the "and" straight or
    // swung to 62 % of the beat.
    const auto eighths = [] (const Kit& kit, const char* name, float late) {
        RecordedDrumLoop loop { name, 120.0, 0.0 };
        for (int bar = 0; bar < 4; ++bar)
        {
            for (int beat = 0; beat < 4; ++beat)
            {
                loop.hits.push_back ({ beat % 2 == 0 ? kit.kick : kit.snare, 16 * bar + 4 * beat });
                loop.hits.push_back ({ kit.hat, 16 * bar + 4 * beat, 0.0f, kit.hatGain });
                loop.hits.push_back ({ kit.softHat, 16 * bar + 4 * beat + 2, late });
            }
            if (bar % 2 == 1 && kit.softKick.isNotEmpty())
                loop.hits.push_back ({ kit.softKick, 16 * bar + 10, late });
        }
        return loop;
    };

    for (const auto& kitOfLoop : kits)
    {
        for (const auto& loop : { eighths (kitOfLoop, "Straight eighths", 0.0f), eighths (kitOfLoop, "Swung eighths", 0.48f) })
        {
            const auto kit = swingloom::test::DrumSampleKit::load (loop.sampleNames());
            if (! kit)
                SWINGLOOM_END_WITHOUT_DRUM_SAMPLES();

            for (double rate : { 44100.0, 48000.0 })
            {
                SCOPED_TRACE (loop.name + " on " + kitOfLoop.kick + " at " + juce::String (rate));
                auto audio = loop.render (*kit, rate);
                swingloom::test::addDelayLineReverb (audio, rate, 2.5, -6.0);

                std::set<juce::int64> starts;
                for (const auto& hit : loop.hits)
                    starts.insert (loop.hitPosition (hit, rate));

                const auto onsets = detectQuietly (importDetector(), audio, rate);
                ASSERT_EQ (onsets.size(), starts.size());
                auto start = starts.begin();
                for (const auto& onset : onsets)
                    EXPECT_NEAR ((double) onset.sample, (double) *start++, 0.005 * rate); // a soft hat under a ringing snare
            }
        }
    }
}

TEST (TransientDetector, MedianFilterTakesTheMiddleOfThreeAndTheLargerOfTwoAtTheEnds)
{
    const std::vector<std::pair<std::vector<float>, std::vector<float>>> cases = {
        { {}, {} },
        { { 3.0f }, { 3.0f } },
        { { 1.0f, 5.0f }, { 5.0f, 5.0f } },
        { { 0.0f, 0.0f, 4.0f, 0.0f, 0.0f }, { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f } }, // a lone spike goes
        { { 0.0f, 1.0f, 3.0f, 2.0f, 0.0f }, { 1.0f, 1.0f, 2.0f, 2.0f, 2.0f } }, // a peak becomes a plateau
    };

    for (const auto& [input, expected] : cases)
        EXPECT_EQ (TransientDetector::medianFilter (input), expected);
}

// The signal counts as silent before its start and after its end, so a hit
// on the first sample is found however short the signal.
TEST (TransientDetector, FindsAHitOnTheFirstSampleOfAnyLengthAndNothingInSilence)
{
    const auto hit = loopOf ({ { 0, 0.0f, 1.0f } });

    struct Case { const char* name; int length; bool withHit; };
    const Case cases[] = {
        { "shorter than one frame", 2111, true },
        { "four hops", 4 * TransientDetector::hopSize, true },
        { "a second of digital silence", 48000, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::AudioBuffer<float> buffer (1, c.length);
        buffer.clear();
        if (c.withHit)
            buffer.copyFrom (0, 0, hit.render (48000.0, 1), 0, (int) hit.hitPosition (hit.hits[0], 48000.0), c.length);

        StdoutCapture capture;
        const auto onsets = importDetector().detectOnsets (buffer, 48000.0);
        EXPECT_EQ (onsets.size(), c.withHit ? 1u : 0u);
        if (! onsets.empty())
            EXPECT_EQ (onsets[0].sample, 0);
        const auto trace = capture.finish();
        EXPECT_TRUE (trace.contains ("TransientDetector: Detected " + juce::String (c.withHit ? 1 : 0)
                                     + " onsets from " + juce::String (c.length) + " samples\n")) << trace;
    }

    StdoutCapture capture;
    EXPECT_TRUE (importDetector().detectOnsets (juce::AudioBuffer<float> (2, 0), 48000.0).empty());
    EXPECT_EQ (capture.finish(), juce::String()) << "an empty buffer is not even reported";
}

// Of two hits closer than the minimum gap the first is the onset, as loud as
// the louder: a kick a few milliseconds after a hat keeps the beat's accent.
TEST (TransientDetector, MinimumGapKeepsTheFirstOfTwoCloseHitsAsLoudAsTheLouder)
{
    // A quieter hit and, 20 ms later, a louder one.
    const auto loop = loopOf ({ { 1, 0.0f, 0.5f }, { 1, 0.16f, 0.9f } });
    const auto buffer = loop.render (48000.0);
    auto detector = importDetector();

    detector.setMinGapMs (10.0f);
    EXPECT_EQ (detectQuietly (detector, buffer, 48000.0).size(), 2u);

    detector.setMinGapMs (30.0f);
    const auto onsets = detectQuietly (detector, buffer, 48000.0);
    ASSERT_EQ (onsets.size(), 1u);
    EXPECT_EQ (onsets[0].sample, loop.hitPosition (loop.hits[0], 48000.0));

    const auto louder = detectQuietly (detector, loopOf ({ { 1, 0.16f, 0.9f } }).render (48000.0), 48000.0);
    ASSERT_EQ (louder.size(), 1u);
    EXPECT_GE (onsets[0].velocity, louder[0].velocity);
}

// Hits fading step by step into a noise floor: more sensitivity finds more of
// the quiet ones, and at no sensitivity does the noise read as a hit.
TEST (TransientDetector, MoreSensitivityFindsQuieterHitsWithoutInventingAny)
{
    DrumLoop loop; // hi-hats on the odd steps, each 1 dB quieter than the one before
    float velocity = 0.5f;
    for (int step = 1; step < 64; step += 2, velocity *= 0.89f)
        loop.hits.push_back ({ step, 0.0f, velocity });

    auto buffer = loop.render (48000.0, 1);
    juce::Random random (7);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        buffer.addSample (0, i, 0.01f * (2.0f * random.nextFloat() - 1.0f));

    size_t previousFound = 0;
    for (float sensitivity : { 0.0f, 0.5f, 1.0f })
    {
        SCOPED_TRACE ("sensitivity " + juce::String (sensitivity));
        auto detector = importDetector();
        detector.setSensitivity (sensitivity);

        size_t found = 0;
        for (const auto& onset : detectQuietly (detector, buffer, 48000.0))
        {
            const auto hit = std::find_if (loop.hits.begin(), loop.hits.end(), [&] (const DrumHit& h) {
                return std::abs (onset.sample - loop.hitPosition (h, 48000.0)) <= TransientDetector::hopSize;
            });
            EXPECT_NE (hit, loop.hits.end()) << "an onset off every hit at sample " << onset.sample;
            found += hit != loop.hits.end() ? 1 : 0;
        }

        EXPECT_GT (found, previousFound);
        EXPECT_LT (found, loop.hits.size()) << "the quietest hits lie under the noise";
        previousFound = found;
    }
}

TEST (TransientDetector, SettersHoldTheirRanges)
{
    TransientDetector detector;
    EXPECT_FLOAT_EQ (detector.getSensitivity(), 0.5f);
    EXPECT_FLOAT_EQ (detector.getMinGapMs(), 30.0f);

    detector.setSensitivity (1.5f);
    EXPECT_FLOAT_EQ (detector.getSensitivity(), 1.0f);
    detector.setSensitivity (-0.2f);
    EXPECT_FLOAT_EQ (detector.getSensitivity(), 0.0f);
    detector.setMinGapMs (0.0f);
    EXPECT_FLOAT_EQ (detector.getMinGapMs(), 1.0f);
}

// The threshold multiplier and the gap in frames, as the trace reports them.
TEST (TransientDetector, PeakPickingSettingsFollowSensitivityGapAndRate)
{
    struct Case { float sensitivity; float gapMs; double rate; const char* line; };
    const Case cases[] = {
        { 0.5f, 30.0f, 48000.0, "  Peak picking: stdDevMult=2.00, minGap=22 frames (29.3ms)\n" },
        { 0.85f, 10.0f, 48000.0, "  Peak picking: stdDevMult=1.65, minGap=7 frames (9.3ms)\n" },
        { 0.85f, 10.0f, 44100.0, "  Peak picking: stdDevMult=1.65, minGap=6 frames (8.7ms)\n" },
        { 1.0f, 10.0f, 96000.0, "  Peak picking: stdDevMult=1.50, minGap=15 frames (10.0ms)\n" },
        { 0.0f, 1.0f, 48000.0, "  Peak picking: stdDevMult=2.50, minGap=0 frames (0.0ms)\n" },
    };

    juce::AudioBuffer<float> silence (1, 4096);
    silence.clear();
    for (const auto& c : cases)
    {
        TransientDetector detector;
        detector.setSensitivity (c.sensitivity);
        detector.setMinGapMs (c.gapMs);

        StdoutCapture capture;
        detector.detectOnsets (silence, c.rate);
        EXPECT_TRUE (capture.finish().contains (c.line)) << c.line;
    }
}

// The signal is the mean of the channels: beside a silent channel a hit
// measures half as loud.
TEST (TransientDetector, AnalysesTheMeanOfTheChannels)
{
    const auto loop = loopOf ({ { 2, 0.0f, 0.8f } });
    const auto mono = loop.render (48000.0, 1);
    juce::AudioBuffer<float> halfSilent (2, mono.getNumSamples());
    halfSilent.clear();
    halfSilent.copyFrom (0, 0, mono, 0, 0, mono.getNumSamples());

    const auto fromMono = detectQuietly (importDetector(), mono, 48000.0);
    const auto fromStereo = detectQuietly (importDetector(), halfSilent, 48000.0);
    ASSERT_EQ (fromMono.size(), 1u);
    ASSERT_EQ (fromStereo.size(), 1u);
    EXPECT_EQ (fromStereo[0].sample, fromMono[0].sample);
    EXPECT_NEAR (fromStereo[0].velocity, fromMono[0].velocity / 2.0f, 1.0e-4f);
}

// Rock at 300 BPM on an acoustic kit whose snare's shell sounds on for some
// 90 ms: its body dips 17 dB under its peak and swells back just before the
// soft hat an eighth on. That swell is still the snare's direct sound, not a
// ring the hat must rise over: every hat is heard.
TEST (TransientDetector, HearsASoftHatAfterASnareWhoseBodySwellsBack)
{
    const auto loop = twoBarsOfRock ("Rock at double time", 300.0,
                                     { "ForzeeStereo/Kick-3.wav", "ForzeeStereo/Snare-3.wav",
                                       "ForzeeStereo/HiHatClosed-3.wav", "ForzeeStereo/HiHatClosed-1.wav" });
    const auto kit = swingloom::test::DrumSampleKit::load (loop.sampleNames());
    if (! kit)
        SWINGLOOM_END_WITHOUT_DRUM_SAMPLES();

    for (double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        expectOneOnsetWhereEveryHitStarts (loop, *kit, rate);
    }
}
