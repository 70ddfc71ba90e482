// A survey of drum loops as users import them, rendered from six recorded
// kits (an acoustic kit and a drum machine from each of two packages, and two
// more acoustic kits): loops of one, two, three, four and eight bars, with
// fills, stops, crashes, count-ins and pickups, played with human timing,
// flams, instruments played ahead or behind and velocity spread, dry or in a
// room, at hosts of 60 and 180 BPM and one between for every kit, at the
// host's tempo, a few per cent off it, and at 2/3, 3/4, 4/3, 3/2, 2/1 and
// 1/2 of it. Every family has the one outcome it must have: a groove that
// plays the loop's hits where they were played (on the loop's own beat or
// the host's), its kicks and snares where they fall and its step 0 on the
// loop's first downbeat, or a refusal that names the tempo the loop was
// played at. SWINGLOOM_SURVEY_WIDE=1 plays every family on every kit at
// hosts of 60, 90, 120, 150 and 180 BPM and at 44.1 and 48 kHz.
#include "diagnostics/DeferredTrace.h"
#include "library/AudioGrooveMapping.h"
#include "library/TemplateLibraryFixture.h"
#include "support/DrumLoopFixture.h"
#include "support/GrooveComparison.h"
#include "support/RecordedDrumLoop.h"

#include <gtest/gtest.h>

#include "support/DelayLineReverb.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>

using swingloom::test::DrumSampleKit;
using swingloom::test::EmptyTemplateLibrary;
using swingloom::test::GrooveFigures;
using swingloom::test::PlacedHit;
using swingloom::test::RecordedDrumLoop;
using swingloom::test::SampleHit;

namespace
{
    enum Role { kick, softKick, snare, ghost, hat, softHat, openHat, crash, tomHigh, tomLow, stick, numRoles };

    struct Voice
    {
        const char* sample;
        float gain = 1.0f;
    };

    struct Kit
    {
        const char* id;
        std::array<Voice, numRoles> voices;
    };

    // Five acoustic kits and two drum machines, of voices that sound once: a
    // crash or floor tom whose ring swells a second on, or a machine's kick
    // or clap made of two strokes, is heard as more than one hit. The
    // machines have few soft strokes: theirs are their loud ones played
    // quieter, as a drum machine's accent makes them, and a machine kit
    // without toms plays its fills on its snare and second kick. A kit
    // without sticks counts in on its closed hat or rim.
    const Kit kits[] = {
        { "GMRock", { { { "GMRockKit/Kick-Hard.wav" }, { "GMRockKit/Kick-Soft.wav", 0.8f }, { "GMRockKit/Snare-Hard.wav" },
                        { "GMRockKit/Snare-Softest.wav", 0.5f }, { "GMRockKit/HatClosed-Hard.wav", 0.8f },
                        { "GMRockKit/HatClosed-Soft.wav" }, { "GMRockKit/HatOpen-Hard.wav", 0.7f },
                        { "GMRockKit/Crash-Hardest.wav" }, { "GMRockKit/Tom1-Hard.wav" }, { "GMRockKit/Tom2-Hard.wav" },
                        { "GMRockKit/HatClosed-Soft.wav" } } } },
        { "TR808", { { { "TR808EmulationKit/808_Kick_Long.flac" }, { "TR808EmulationKit/808_Kick_Long.flac", 0.6f },
                       { "TR808EmulationKit/808_Snare_1.flac" }, { "TR808EmulationKit/808_Snare_1.flac", 0.3f },
                       { "TR808EmulationKit/808_Hat_Closed.flac", 0.6f }, { "TR808EmulationKit/808_Hat_Closed.flac", 0.35f },
                       { "TR808EmulationKit/808_Hat_Open.flac", 0.5f }, { "TR808EmulationKit/808_Cymbal.flac" },
                       { "TR808EmulationKit/808_Tom_Hi.flac" }, { "TR808EmulationKit/808_Tom_Low.flac" },
                       { "TR808EmulationKit/808_Hat_Closed.flac", 0.35f } } } },
        { "Colombo", { { { "ColomboAcousticDrumkit/bassdrum-4mics-br-stereo-normal3.flac" },
                         { "ColomboAcousticDrumkit/bassdrum-4mics-br-stereo-soft4.flac", 0.6f },
                         { "ColomboAcousticDrumkit/snare-opaque-normal-mic-normal_shot2.flac" },
                         { "ColomboAcousticDrumkit/stick-rim-9.flac", 0.5f },
                         { "ColomboAcousticDrumkit/hihat-closed-1.flac", 0.8f },
                         { "ColomboAcousticDrumkit/hihat-closed-4.flac", 0.8f },
                         { "ColomboAcousticDrumkit/hihat-open-1.flac", 0.6f },
                         { "ColomboAcousticDrumkit/crash20i__crash.flac" }, { "ColomboAcousticDrumkit/tom-hi-1.flac" },
                         { "ColomboAcousticDrumkit/tom-low-1.flac" }, { "ColomboAcousticDrumkit/stick-rim-9.flac", 0.5f } } } },
        { "HardElectro", { { { "HardElectro1/HardHse_K_02.flac" }, { "HardElectro1/HardHse_K_03_B.flac", 0.5f },
                             { "HardElectro1/PowR_SN_1.flac" }, { "HardElectro1/Amp_Clap_1.flac", 0.3f },
                             { "HardElectro1/Hard_CHH_01.flac", 0.6f }, { "HardElectro1/CHH_1.flac", 0.4f },
                             { "HardElectro1/PowR_HH_2.flac", 0.6f }, { "HardElectro1/Hard_Hse_OHH_1.flac" },
                             { "HardElectro1/PowR_SN_1.flac", 0.8f }, { "HardElectro1/HardHse_K_03_B.flac", 0.9f },
                             { "HardElectro1/CHH_1.flac", 0.4f } } } },
        { "Pacific", { { { "BJA_Pacific/BD_07.aiff" }, { "BJA_Pacific/BD_03.aiff" }, { "BJA_Pacific/SN_07.aiff" },
                         { "BJA_Pacific/SN_02.aiff" }, { "BJA_Pacific/HH_06.aiff" }, { "BJA_Pacific/HH_03.aiff" },
                         { "BJA_Pacific/HH2_06.aiff" }, { "BJA_Pacific/CB_03.aiff" }, { "BJA_Pacific/TM_07.aiff" },
                         { "BJA_Pacific/TM2_07.aiff" }, { "BJA_Pacific/HH_03.aiff" } } } },
        { "Forzee", { { { "ForzeeStereo/Kick-3.wav" }, { "ForzeeStereo/Kick-1.wav" }, { "ForzeeStereo/Snare-3.wav" },
                        { "ForzeeStereo/Snare-0.wav" }, { "ForzeeStereo/HiHatClosed-3.wav" },
                        { "ForzeeStereo/HiHatClosed-1.wav" }, { "ForzeeStereo/HiHatOpen-2.wav" },
                        { "ForzeeStereo/Crash18-2.wav" }, { "ForzeeStereo/TomHigh-3.wav" }, { "ForzeeStereo/TomLow-3.wav" },
                        { "ForzeeStereo/Stick-2.wav" } } } },
        // An open hat that rings long over soft snare strokes.
        { "Millo2", { { { "Millo_MultiLayered2/bd_04.flac" }, { "Millo_MultiLayered2/bd_02.flac" },
                        { "Millo_MultiLayered2/rsnare_04.flac" }, { "Millo_MultiLayered2/rsnare_01.flac" },
                        { "Millo_MultiLayered2/hhclosed_04.flac" }, { "Millo_MultiLayered2/hhclosed_02.flac" },
                        { "Millo_MultiLayered2/hhopen_03.flac" }, { "Millo_MultiLayered2/crash_04.flac" },
                        { "Millo_MultiLayered2/tom_03.flac" }, { "Millo_MultiLayered2/floortom_03.flac" },
                        { "Millo_MultiLayered2/rim_02.flac" } } } },
    };

    // The first four kits play every family; the acoustic kits added later
    // play the families of the faults they were added for.
    constexpr size_t firstKits = 4;

    /** One stroke of a loop: where in the loop it falls, in the loop's own
        steps (a feel's offset included), and how much quieter than its voice. */
    struct Note
    {
        Role role;
        double step;
        float gain = 1.0f;
    };

    using Bar = std::vector<Note>;

    /** Kick on 1 and 3, snare on 2 and 4, a hat on every beat and on its
        "and", played the steps late; a soft kick on the "and" of 3 of every
        second bar. Hats as loud as the snare when asked. */
    std::function<Bar (int)> rock (double late = 0.0, bool loudHats = false)
    {
        return [late, loudHats] (int bar) {
            Bar notes { { kick, 0 }, { kick, 8 }, { snare, 4 }, { snare, 12 } };
            for (int beat = 0; beat < 4; ++beat)
            {
                notes.push_back ({ hat, 4.0 * beat, loudHats ? 1.25f : 1.0f });
                notes.push_back ({ loudHats ? hat : softHat, 4.0 * beat + 2.0 + late, loudHats ? 1.25f : 1.0f });
            }
            if (bar % 2 == 1)
                notes.push_back ({ softKick, 10.0 + late });
            return notes;
        };
    }

    /** Swung eighths of the share of the beat. */
    std::function<Bar (int)> swung (int percent, bool loudHats = false)
    {
        return rock (4.0 * percent / 100.0 - 2.0, loudHats);
    }

    /** Funk: a kick on the "a" of 1 and on the "and" of 3, snare ghost notes
        between the backbeats, hats on the eighths and an open hat on the last. */
    Bar funk (int)
    {
        return { { kick, 0 }, { softKick, 3 }, { kick, 10 }, { snare, 4 }, { snare, 12 }, { ghost, 7 }, { ghost, 9 },
                 { ghost, 15 }, { hat, 0 }, { softHat, 2 }, { hat, 4 }, { softHat, 6 }, { hat, 8 }, { softHat, 10 },
                 { hat, 12 }, { openHat, 14 } };
    }

    /** Half-time: the kick on 1, the snare on 3, hats on the eighths. */
    Bar halfTime (int)
    {
        Bar notes { { kick, 0 }, { snare, 8 } };
        for (int beat = 0; beat < 4; ++beat)
            notes.insert (notes.end(), { { hat, 4.0 * beat }, { softHat, 4.0 * beat + 2.0 } });
        return notes;
    }

    /** Kick and snare on the beats, hats on every sixteenth, every second one
        swung to the share of the eighth. */
    std::function<Bar (int)> swungSixteenths (int percent)
    {
        return [percent] (int) {
            Bar notes { { kick, 0 }, { kick, 8 }, { snare, 4 }, { snare, 12 } };
            for (int step = 0; step < 16; ++step)
                notes.push_back (step % 2 == 0 ? Note { hat, (double) step } : Note { softHat, step + 2.0 * percent / 100.0 - 1.0 });
            return notes;
        };
    }

    /** Kick and snare on the beats and hats on the triplets the pattern names
        (0, 1, 2): a shuffle plays the first and third, 12/8 all three. */
    std::function<Bar (int)> triplets (std::vector<int> which)
    {
        return [which] (int) {
            Bar notes { { kick, 0 }, { kick, 8 }, { snare, 4 }, { snare, 12 } };
            for (int beat = 0; beat < 4; ++beat)
                for (int triplet : which)
                    notes.push_back ({ triplet == 0 ? hat : softHat, 4.0 * beat + 4.0 * triplet / 3.0 });
            return notes;
        };
    }

    /** How the loop is played: its timing off the grid, per hit or per
        instrument, its loudness spread, its backbeat played late or early,
        and instruments played ahead or behind by amounts of their own. */
    struct Human
    {
        double jitterMs = 0.0;      ///< every hit off by up to this, either way
        bool perInstrument = false; ///< each instrument off by its own amount instead, flams at most this far apart
        double spreadDb = 0.0;      ///< every hit louder or softer by up to this
        double backbeatMs = 0.0;    ///< the snare after (or before) the hats
        std::vector<std::pair<Role, double>> aheadMs; ///< instruments played that many ms late (early when negative)
    };

    struct Recipe
    {
        std::function<Bar (int)> bar;
        int bars = 4;
        enum class Ending { none, fill, stop } ending = Ending::none;
        bool crash = false;         ///< a crash on the first downbeat
        bool restOnBeatOne = false; ///< nothing on beat 1 of any bar, the file cut on the bar
        Bar pickup;                 ///< before the first downbeat (negative steps)
        double silenceSeconds = 0.0; ///< before the pickup, or before the first downbeat
        double silenceBeats = 0.0;  ///< more silence, in beats of the loop
        Human human;
        double reverbSeconds = 0.0; ///< a room's tail (none when 0), its level against the loop below
        double reverbDecibels = 0.0;
        bool restOnTheFirstBeat = false; ///< nothing on beat 1 of the first bar only
        double tailSeconds = 0.0;   ///< kept after the last bar: a take not cut on its bars
        bool ringKept = false;      ///< the last hits' ring kept whole after the last bar
        bool ringUnderTheFirst = false; ///< what rings on past the last bar sounds again under the first
    };

    /** A sixteenth-note fill on snare and toms over the second half of the bar. */
    Bar fillBar (const Bar& bar)
    {
        Bar notes;
        for (const auto& note : bar)
            if (note.step < 8.0)
                notes.push_back (note);
        notes.push_back ({ kick, 8 });
        for (int step = 8; step < 16; ++step)
            notes.push_back ({ step < 12 ? snare : step < 14 ? tomHigh : tomLow, (double) step, step % 2 == 0 ? 1.0f : 0.7f });
        return notes;
    }

    /** The band stops: kick and crash on the downbeat, then silence to the bar's end. */
    Bar stopBar() { return { { kick, 0 }, { crash, 0 } }; }

    /** The loop's notes bar by bar, its pickup included. */
    Bar notesOf (const Recipe& recipe)
    {
        Bar notes = recipe.pickup;
        for (int bar = 0; bar < recipe.bars; ++bar)
        {
            auto barNotes = recipe.bar (bar);
            if (bar == recipe.bars - 1 && recipe.ending == Recipe::Ending::fill)
                barNotes = fillBar (barNotes);
            else if (bar == recipe.bars - 1 && recipe.ending == Recipe::Ending::stop)
                barNotes = stopBar();
            if (bar == 0 && recipe.crash)
                barNotes.push_back ({ crash, 0 });
            for (auto note : barNotes)
            {
                if ((recipe.restOnBeatOne || (recipe.restOnTheFirstBeat && bar == 0)) && note.step < 3.5)
                    continue;
                note.step += 16.0 * bar;
                notes.push_back (note);
            }
        }
        return notes;
    }

    /** Loudness of a voice as the import hears it: the level of its first few
        milliseconds, from where it starts. */
    float loudnessOf (const DrumSampleKit& samples, const Voice& voice)
    {
        const auto& audio = samples.sample (voice.sample);
        const int start = swingloom::test::hitStartOf (audio);
        const auto window = std::max (1, (int) std::lround (256.0 * samples.sampleRate (voice.sample) / 48000.0));
        const int end = std::min (audio.getNumSamples(), start + window);
        double squares = 0.0;
        for (int i = start; i < end; ++i)
            squares += juce::square ((double) audio.getSample (0, i));
        return voice.gain * (float) std::sqrt (squares / window);
    }

    /** The loop played with the recipe's humanity (the same for the same seed)
        at the tempo, and its hits with their loudness, placed on the loop's
        own steps. */
    struct Played
    {
        RecordedDrumLoop loop;
        std::vector<PlacedHit> hits;
    };

    Played play (const Recipe& recipe, const Kit& kit, const DrumSampleKit& samples, double bpm, int seed)
    {
        const double stepMs = 15000.0 / bpm;
        double pickupSteps = 0.0;
        for (const auto& note : recipe.pickup)
            pickupSteps = std::max (pickupSteps, -note.step);
        const double silenceSeconds = recipe.silenceSeconds + recipe.silenceBeats * 4.0 * stepMs / 1000.0;
        Played played { { kit.id, bpm, silenceSeconds + pickupSteps * stepMs / 1000.0, recipe.bars } };
        juce::Random random (seed);
        std::array<double, numRoles> instrumentMs {};
        for (auto& ms : instrumentMs)
            ms = recipe.human.perInstrument ? recipe.human.jitterMs * (random.nextDouble() - 0.5) : 0.0;
        for (const auto& [role, ms] : recipe.human.aheadMs)
            instrumentMs[(size_t) role] += ms;

        for (const auto& note : notesOf (recipe))
        {
            double ms = instrumentMs[(size_t) note.role];
            if (! recipe.human.perInstrument)
                ms += recipe.human.jitterMs * (2.0 * random.nextDouble() - 1.0);
            if (note.role == snare)
                ms += recipe.human.backbeatMs;
            const double position = note.step + ms / stepMs;
            const auto decibels = (float) (recipe.human.spreadDb * (2.0 * random.nextDouble() - 1.0));
            const auto& voice = kit.voices[(size_t) note.role];
            const float gain = voice.gain * note.gain * juce::Decibels::decibelsToGain (decibels);

            const auto step = (int) std::floor (position);
            played.loop.hits.push_back ({ voice.sample, step, (float) (position - step), gain });
            played.hits.push_back ({ position, loudnessOf (samples, voice) * note.gain * juce::Decibels::decibelsToGain (decibels) });
        }
        return played;
    }

    /** Of the loop's hit steps, the share an import must find. */
    constexpr double minFoundShare = 0.95;

    /** A kit, and hosts from a tempo on, at which the detector hears fewer
        of the loop's hits. */
    struct FewerHeard
    {
        const char* kit = nullptr;
        double fromBpm = 0.0;
        double minFound = minFoundShare;
    };

    /** One kind of loop, played at the host's tempo times the factor. */
    struct Family
    {
        const char* id;
        Recipe recipe;
        double tempoFactor = 1.0; ///< the loop's tempo over the host's
        bool imports = true;      ///< false: refused, naming the loop's tempo
        FewerHeard fewerHeard = {};
        bool octaveAlike = false; ///< refused naming the loop's tempo or, where its loudness makes them alike, twice or half that
        bool onEveryKit = false;  ///< played on every kit, not only the first four
        bool namesBoth = false;   ///< refused naming half the loop's tempo, whose beats carry its loud hits, and then its own
                                  ///< (its own alone where half of it is no tempo a grid is laid at)

        /** Of the loop's hit steps, the share an import must find: fewer
            on the kit (every kit, when none is named) from the host on. */
        double minFound (const char* kit, double hostBpm) const
        {
            return (fewerHeard.kit == nullptr || juce::String (kit) == fewerHeard.kit) && hostBpm >= fewerHeard.fromBpm
                       ? fewerHeard.minFound
                       : minFoundShare;
        }
    };

    Recipe bars (std::function<Bar (int)> bar, int count)
    {
        Recipe recipe;
        recipe.bar = std::move (bar);
        recipe.bars = count;
        return recipe;
    }

    Recipe with (Recipe recipe, const std::function<void (Recipe&)>& change)
    {
        change (recipe);
        return recipe;
    }

    Recipe humanised (Recipe recipe, double jitterMs, bool perInstrument, double spreadDb = 3.0)
    {
        recipe.human = { jitterMs, perInstrument, spreadDb, 0.0 };
        return recipe;
    }

    Recipe withBackbeat (Recipe recipe, double ms)
    {
        recipe.human.backbeatMs = ms;
        return recipe;
    }

    /** Silence, a pickup on the steps before the downbeat (negative), and
        the loop. */
    Recipe afterPickup (Recipe recipe, double silenceSeconds, std::vector<Note> pickup)
    {
        recipe.silenceSeconds = silenceSeconds;
        recipe.pickup = std::move (pickup);
        return recipe;
    }

    /** The loop in a room whose tail rings for the seconds, at the decibels
        against the loop. */
    Recipe inARoom (Recipe recipe, double seconds, double decibels)
    {
        recipe.reverbSeconds = seconds;
        recipe.reverbDecibels = decibels;
        return recipe;
    }

    /** Each instrument played ahead or behind by an amount of its own, up to
        the milliseconds either way, and every hit a little louder or softer. */
    Recipe instrumentsOffBy (Recipe recipe, double ms)
    {
        return humanised (std::move (recipe), 2.0 * ms, true);
    }

    /** The instruments played the milliseconds late (early when negative). */
    Recipe withOffsets (Recipe recipe, std::vector<std::pair<Role, double>> aheadMs)
    {
        recipe.human.aheadMs = std::move (aheadMs);
        return recipe;
    }

    /** A take not cut on its bars: the seconds after its last bar kept. */
    Recipe withTail (Recipe recipe, double seconds)
    {
        recipe.tailSeconds = seconds;
        return recipe;
    }

    /** A take whose last hits ring on to their end. */
    Recipe withRing (Recipe recipe)
    {
        recipe.ringKept = true;
        return recipe;
    }

    /** A rest on the first bar's beat 1 only, the file cut on its bars. */
    Recipe restOnTheFirst (Recipe recipe)
    {
        recipe.restOnTheFirstBeat = true;
        return recipe;
    }

    /** Every instrument played the milliseconds late. */
    std::vector<std::pair<Role, double>> allLate (double ms)
    {
        std::vector<std::pair<Role, double>> late;
        for (int role = 0; role < numRoles; ++role)
            late.push_back ({ (Role) role, ms });
        return late;
    }

    /** A one-drop: hats on the "and"s, kick and snare together on beat 3. */
    Bar oneDrop (int)
    {
        return { { hat, 2 }, { hat, 6 }, { hat, 10 }, { hat, 14 }, { kick, 8 }, { snare, 8 } };
    }

    /** Kick on 1 and 3, snare on 2 and 4, and a cymbal on the steps given,
        every one left to ring under the hits after it; a ghost note the
        steps after each cymbal, where asked. */
    std::function<Bar (int)> ringing (Role cymbal, std::vector<int> steps, std::optional<int> ghostAfter = {})
    {
        return [cymbal, steps, ghostAfter] (int) {
            Bar notes { { kick, 0 }, { kick, 8 }, { snare, 4 }, { snare, 12 } };
            for (int step : steps)
            {
                notes.push_back ({ cymbal, (double) step });
                if (ghostAfter)
                    notes.push_back ({ ghost, (double) (step + *ghostAfter) });
            }
            return notes;
        };
    }

    /** The bar with a crash on its downbeat. */
    std::function<Bar (int)> crashOnOne (std::function<Bar (int)> bar)
    {
        return [bar] (int index) {
            auto notes = bar (index);
            notes.push_back ({ crash, 0 });
            return notes;
        };
    }

    /** The loop as cut from a longer take that plays it again and again: what
        rings on past its last bar sounds again under its first. */
    Recipe cutFromATake (Recipe recipe)
    {
        recipe.ringUnderTheFirst = true;
        return recipe;
    }

    /** The audio past the loop's end added back under its start, as the loop's
        next time round would hear it. */
    void keepRing (juce::AudioBuffer<float>& audio, int loopLength)
    {
        for (int from = loopLength; from < audio.getNumSamples(); from += loopLength)
            for (int channel = 0; channel < audio.getNumChannels(); ++channel)
                audio.addFrom (channel, 0, audio, channel, from, std::min (loopLength, audio.getNumSamples() - from));
    }

    const std::vector<Family>& families()
    {
        using Ending = Recipe::Ending;
        const auto ending = [] (Recipe recipe, Ending end, bool crash = false) {
            recipe.ending = end;
            recipe.crash = crash;
            return recipe;
        };
        const auto restOnOne = [] (Recipe recipe) {
            recipe.restOnBeatOne = true;
            return recipe;
        };
        const auto afterBeats = [] (Recipe recipe, double beats) {
            recipe.silenceBeats = beats;
            return recipe;
        };
        const std::vector<Note> fillOnFour { { snare, -4 }, { snare, -3, 0.6f }, { snare, -2, 0.8f }, { snare, -1, 0.6f } };
        const std::vector<Note> fillOffTheBeat { { snare, -3, 0.6f }, { snare, -2, 0.8f }, { snare, -1, 0.6f } };
        const std::vector<Note> countIn { { softHat, -8 }, { softHat, -4 } };
        // A bar before the loop: four sticks, or a fill from beat 2.
        const std::vector<Note> countInBar { { stick, -16 }, { stick, -12 }, { stick, -8 }, { stick, -4 } };
        std::vector<Note> fillFromBeatTwo;
        for (int step = -12; step < 0; ++step)
            fillFromBeatTwo.push_back ({ step < -4 ? snare : step < -2 ? tomHigh : tomLow, (double) step, step % 2 == 0 ? 1.0f : 0.7f });
        const auto onEveryKit = [] (Family family) {
            family.onEveryKit = true;
            return family;
        };
        const auto namingBoth = [] (Family family) {
            family.namesBoth = true;
            return family;
        };
        // Kicks on 1 of bars 1 and 3, snares on 4: four hits and nothing else.
        Recipe sparse4 = bars ([] (int bar) { return bar % 2 == 0 ? Bar { { kick, 0 }, { snare, 12 } } : Bar {}; }, 4);

        static const std::vector<Family> all = {
            // At the host's tempo: every length, every feel.
            { "Rock1Bar", bars (rock(), 1) },
            { "Rock2Bars", bars (rock(), 2) },
            { "Rock4Bars", bars (rock(), 4) },
            { "Rock8Bars", bars (rock(), 8) },
            { "Funk2Bars", bars (funk, 2) },
            { "Funk4Bars", bars (funk, 4) },
            { "Swung62_1Bar", bars (swung (62), 1) },
            { "Swung62_2Bars", bars (swung (62), 2) },
            { "Swung62LoudHats2Bars", bars (swung (62, true), 2) },
            { "Swung70_2Bars", bars (swung (70), 2) },
            // At 180 BPM the detector hears only three of the acoustic kit's
            // four hats a beat: the beat's "and" comes 63 ms after the swung
            // "e", within the ring of its hat. Soft hats swung halfway to the
            // next sixteenth come as near to the "and" at 120 BPM, and its
            // hat under the snare's ring goes unheard from there on.
            { "SwungSixteenths62_2Bars", bars (swungSixteenths (62), 2), 1.0, true, { "Colombo", 180.0, 0.75 } },
            { "SwungSixteenths75_2Bars", bars (swungSixteenths (75), 2), 1.0, true, { "Colombo", 120.0, 0.75 } },
            { "Shuffle1Bar", bars (triplets ({ 0, 2 }), 1) },
            { "Shuffle2Bars", bars (triplets ({ 0, 2 }), 2) },
            { "TwelveEight2Bars", bars (triplets ({ 0, 1, 2 }), 2) },
            // Bars that differ: fills, stops and crashes.
            { "Rock8BarsFill", ending (bars (rock(), 8), Ending::fill, true) },
            { "Swung62_8BarsFill", ending (bars (swung (62), 8), Ending::fill) },
            { "Rock4BarsFill", ending (bars (rock(), 4), Ending::fill, true) },
            { "Rock4BarsStop", ending (bars (rock(), 4), Ending::stop) },
            { "Funk4BarsStop", ending (bars (funk, 4), Ending::stop, true) },
            { "Swung62_2BarsFill", ending (bars (swung (62), 2), Ending::fill) },
            // Human timing and loudness.
            { "Rock4BarsJitter5", humanised (bars (rock(), 4), 5.0, false) },
            { "Rock4BarsJitter10", humanised (bars (rock(), 4), 10.0, false) },
            { "Rock4BarsJitter20", humanised (bars (rock(), 4), 20.0, false) },
            { "Funk2BarsJitter10", humanised (bars (funk, 2), 10.0, false) },
            { "Swung62_2BarsJitter10", humanised (bars (swung (62), 2), 10.0, false) },
            { "Rock4BarsFlams5", humanised (bars (rock(), 4), 5.0, true) },
            { "Rock4BarsFlams10", humanised (bars (rock(), 4), 10.0, true) },
            { "Rock4BarsFlams20", humanised (bars (rock(), 4), 20.0, true) },
            { "Funk2BarsFlams20", humanised (bars (funk, 2), 20.0, true) },
            { "Rock2BarsLaidBack20", withBackbeat (humanised (bars (rock(), 2), 5.0, false), 20.0) },
            { "Rock2BarsPushed20", withBackbeat (humanised (bars (rock(), 2), 5.0, false), -20.0) },
            { "Swung62_2BarsLaidBack20", withBackbeat (bars (swung (62), 2), 20.0) },
            { "Rock2BarsLaidBack30", withBackbeat (humanised (bars (rock(), 2), 5.0, false), 30.0) },
            { "Rock2BarsPushed30", withBackbeat (humanised (bars (rock(), 2), 5.0, false), -30.0) },
            { "Rock4BarsInstruments10", instrumentsOffBy (bars (rock(), 4), 10.0) },
            { "Funk4BarsInstruments10", instrumentsOffBy (bars (funk, 4), 10.0) },
            { "Rock4BarsInstruments20", instrumentsOffBy (bars (rock(), 4), 20.0) },
            { "Funk4BarsInstruments20", instrumentsOffBy (bars (funk, 4), 20.0) },
            { "Rock4BarsSnareLaidBack", withOffsets (bars (rock(), 4), { { hat, -7.0 }, { softHat, -7.0 }, { kick, 2.0 }, { snare, 8.0 } }) },
            // A little off the host's tempo.
            { "Rock4Bars3Slow", bars (rock(), 4), 0.97 },
            { "Rock4Bars2Slow", bars (rock(), 4), 0.98 },
            { "Rock4Bars2Fast", bars (rock(), 4), 1.02 },
            { "Funk4Bars3Fast", bars (funk, 4), 1.03 },
            { "Rock2Bars2Slow", bars (rock(), 2), 0.98 },
            { "Swung62_2Bars1Fast", bars (swung (62), 2), 1.01 },
            // Where the loop starts.
            { "Rock2BarsRestOnBeatOne", restOnOne (bars (rock(), 2)) },
            { "Funk2BarsRestOnBeatOne", restOnOne (bars (funk, 2)) },
            { "Rock2BarsRestOnBeatOneJitter10", restOnOne (humanised (bars (rock(), 2), 10.0, false)) },
            { "Rock4BarsRestOnBeatOneJitter10", restOnOne (humanised (bars (rock(), 4), 10.0, false)) },
            { "OneDrop2Bars", bars (oneDrop, 2) },
            { "RockAfterABeatOfSilence", afterBeats (bars (rock(), 2), 1.0) },
            { "Funk4BarsAfterABeatOfSilence", afterBeats (bars (funk, 4), 1.0) },
            { "FunkAfterAFillOnFour", afterPickup (bars (funk, 2), 1.5, fillOnFour) },
            { "FunkAfterAFillOffTheBeat", afterPickup (bars (funk, 2), 1.5, fillOffTheBeat) },
            { "RockAfterACountIn", afterPickup (bars (rock(), 2), 1.5, countIn) },
            // Octaves of the host's tempo: a half-time loop is played as it
            // sounds at the host's tempo; a double-time one as it sounds, or
            // on its own beat when the host's sixteenths cannot hold it.
            { "Funk2BarsAtHalf", bars (funk, 2), 0.5 },
            { "Rock2BarsAtHalf", bars (rock(), 2), 0.5 },
            { "Swung62_2BarsAtHalf", bars (swung (62), 2), 0.5 },
            { "Rock4BarsAtDouble", bars (rock(), 4), 2.0 },
            { "Swung62_4BarsAtDouble", bars (swung (62), 4), 2.0 },
            // Tempi no groove at the host's tempo plays: refused, named.
            { "FourHits10Fast", sparse4, 1.1, false },
            { "Rock4BarsAtThreeQuarters", bars (rock(), 4), 0.75, false },
            { "Funk2BarsAtThreeQuarters", bars (funk, 2), 0.75, false },
            { "Swung62_4BarsAtThreeQuarters", bars (swung (62), 4), 0.75, false },
            { "Rock4BarsAtFourThirds", bars (rock(), 4), 4.0 / 3.0, false },
            { "Swung62_4BarsAtFourThirds", bars (swung (62), 4), 4.0 / 3.0, false },
            // Swung eighths whose beats are all as loud (kick, snare and hat
            // alike): at half their tempo the snares fall on its "and"s.
            { "Swung62_2BarsAtFourThirds", bars (swung (62), 2), 4.0 / 3.0, false },
            { "Rock4BarsAtThreeHalves", bars (rock(), 4), 1.5, false },
            // Two bars at 3/2 of the host's tempo are a bar and a third of the
            // host's, too short to show a repeat at its tempo; on the kit whose
            // open hat rings over the ghost notes, the loop's eighths sit on
            // the host's triplets as a steady 12/8.
            onEveryKit ({ "Funk2BarsAtThreeHalves", bars (funk, 2), 1.5, false }),
            { "Rock4BarsAtTwoThirds", bars (rock(), 4), 2.0 / 3.0, false },
            { "Swung62_2BarsAtTwoThirds", bars (swung (62), 2), 2.0 / 3.0, false },
            // Sixteenths whose hats on the "and" are nearly as loud as the
            // kick (the drum machines) are eighths at twice their tempo as much.
            { "Sixteenths4BarsAtThreeQuarters", bars (swungSixteenths (50), 4), 0.75, false, {}, true },
            // Loops with a fill at 3/4 of the host's tempo: at twice the
            // host's their sixteenths keep a triplet feel, and three bars at
            // 3/4 are four whole bars at the host's.
            onEveryKit ({ "Rock2BarsFillAtThreeQuarters", ending (bars (rock(), 2), Ending::fill), 0.75, false }),
            onEveryKit ({ "Rock3BarsFillAtThreeQuarters", ending (bars (rock(), 3), Ending::fill), 0.75, false }),
            onEveryKit ({ "Funk2BarsFillAtThreeQuarters", ending (bars (funk, 2), Ending::fill), 0.75, false }),
            // At 4/3 of the host's tempo: named at the loop's tempo, whose
            // beats carry its kicks and snares, not at half of it; a half-time
            // loop's snare on 3 is as much a backbeat at twice its tempo.
            onEveryKit ({ "Rock2BarsFillAtFourThirds", ending (bars (rock(), 2), Ending::fill), 4.0 / 3.0, false }),
            onEveryKit ({ "Rock4BarsJitter10AtFourThirds", humanised (bars (rock(), 4), 10.0, false), 4.0 / 3.0, false }),
            onEveryKit ({ "HalfTime2BarsAtFourThirds", bars (halfTime, 2), 4.0 / 3.0, false, {}, true }),
            // A lead-in of a bar: its hits do not come again in the bars
            // after it. A pickup before a one-bar loop, whose file cannot
            // show a bar repeat.
            onEveryKit ({ "Rock4BarsAfterACountInBar", afterPickup (bars (rock(), 4), 0.0, countInBar) }),
            onEveryKit ({ "Rock4BarsAfterAFillFromBeatTwo", afterBeats (afterPickup (bars (rock(), 4), 0.0, fillFromBeatTwo), 1.0) }),
            onEveryKit ({ "Rock1BarAfterAPickupOnFour", afterPickup (bars (rock(), 1), 0.0, fillOnFour) }),
            onEveryKit ({ "Rock1BarAfterAPickupOffTheBeat", afterPickup (bars (rock(), 1), 0.0, fillOffTheBeat) }),
            onEveryKit ({ "Funk1BarAfterAPickupOffTheBeat", afterPickup (bars (funk, 1), 0.0, fillOffTheBeat) }),
            // A ghost note a sixteenth after an open hat, under its ring.
            onEveryKit ({ "Funk4BarsGhostUnderTheOpenHat", bars (funk, 4) }),
            // In a room: imported without its echoes.
            { "Rock4BarsInAWetRoom", inARoom (bars (rock(), 4), 2.5, -6.0), 1.0, true, {}, false, true },
            { "Funk4BarsInAWetRoom", inARoom (bars (funk, 4), 2.5, -6.0), 1.0, true, {}, false, true },
            { "Swung62_4BarsInADrenchedRoom", inARoom (bars (swung (62), 4), 4.0, 0.0), 1.0, true, { nullptr, 0.0, 0.75 },
              false, true },
            // Takes as they are recorded and exported: a count-in before the
            // loop, and a tail or the whole ring after it, the file not cut
            // on its bars; a first bar whose beat 1 alone is a rest, the file
            // cut on its bars; silence, a pickup a sixteenth before the
            // downbeat and a second of tail, so that the file's end lies whole
            // bars from the first bar's third beat at 120 BPM.
            onEveryKit ({ "Rock4BarsCountInAndATail", withTail (afterPickup (bars (rock(), 4), 0.0, countInBar), 0.3) }),
            onEveryKit ({ "Rock4BarsCountInAndItsRing", withRing (afterPickup (ending (bars (rock(), 4), Ending::none, true), 0.0, countInBar)) }),
            onEveryKit ({ "Rock4BarsFillFromBeatTwoAndATail",
                          withTail (afterBeats (afterPickup (bars (rock(), 4), 0.0, fillFromBeatTwo), 1.0), 0.3) }),
            onEveryKit ({ "Rock2BarsRestOnTheFirstBeat", restOnTheFirst (bars (rock(), 2)) }),
            onEveryKit ({ "Rock4BarsRestOnTheFirstBeat", restOnTheFirst (bars (rock(), 4)) }),
            { "Funk2BarsRestOnTheFirstBeat", restOnTheFirst (bars (funk, 2)) },
            onEveryKit ({ "RockTakeAfterSilenceAPickupAndATail", withTail (afterPickup (bars (rock(), 4), 0.6, { { snare, -1, 0.8f } }), 1.0) }),
            // Funk with a fill at tempi no groove at the host's plays.
            onEveryKit ({ "Funk2BarsFillAtThreeHalves", ending (bars (funk, 2), Ending::fill), 1.5, false }),
            onEveryKit ({ "Funk2BarsFillAtFourThirds", ending (bars (funk, 2), Ending::fill), 4.0 / 3.0, false }),
            // Half-time at tempi of its own: named at half of it, whose beats
            // carry its kicks and snares, and at its own.
            onEveryKit (namingBoth ({ "HalfTime2BarsAtThreeQuarters", bars (halfTime, 2), 0.75, false })),
            onEveryKit (namingBoth ({ "HalfTime2BarsAtTwoThirds", bars (halfTime, 2), 2.0 / 3.0, false })),
            // Human timing on swung eighths and shuffles, and a loop played
            // late or each instrument off by its own amount, bar after bar.
            // ±20 ms parts the hat and the soft kick on a swung "and" by up
            // to 40 ms: two strokes, one of which the groove's step plays.
            onEveryKit ({ "Swung62_2BarsJitter20", humanised (bars (swung (62), 2), 20.0, false), 1.0, true, { nullptr, 0.0, 0.9 } }),
            onEveryKit ({ "Shuffle2BarsJitter10", humanised (bars (triplets ({ 0, 2 }), 2), 10.0, false) }),
            onEveryKit ({ "Shuffle2BarsJitter20", humanised (bars (triplets ({ 0, 2 }), 2), 20.0, false) }),
            onEveryKit ({ "Rock4BarsPlayed25Late", withOffsets (bars (rock(), 4), allLate (25.0)) }),
            onEveryKit ({ "Funk4BarsPlayed25Late", withOffsets (bars (funk, 4), allLate (25.0)) }),
            onEveryKit ({ "Funk4BarsEachInstrumentOff10",
                          withOffsets (bars (funk, 4), { { kick, 10.0 }, { softKick, 10.0 }, { snare, -10.0 }, { ghost, -10.0 },
                                                         { hat, 5.0 }, { softHat, 5.0 }, { openHat, -5.0 } }) }),
            // Dry loops whose cymbals ring on under the next hits, as recorded:
            // every hit imported, none of the ring taken for one.
            onEveryKit ({ "OpenHatEighths4Bars", bars (ringing (openHat, { 0, 2, 4, 6, 8, 10, 12, 14 }), 4) }),
            onEveryKit ({ "OpenHatBeatsGhostAfter4Bars", bars (ringing (openHat, { 0, 4, 8, 12 }, 1), 4) }),
            onEveryKit ({ "CrashOnEveryBeat4Bars", bars (ringing (crash, { 0, 4, 8, 12 }), 4) }),
            onEveryKit ({ "CrashOnDownbeatsOverHats4Bars", bars (crashOnOne (rock()), 4) }),
            onEveryKit ({ "Funk4BarsCrashOnOneRingKept", cutFromATake (ending (bars (funk, 4), Ending::none, true)) }),
            // Funk at 3/2 of the host's tempo, played with human timing: as
            // much another tempo's as when played exactly.
            onEveryKit ({ "Funk2BarsJitter20AtThreeHalves", humanised (bars (funk, 2), 20.0, false), 1.5, false }),
        };
        return all;
    }

    // Every kit plays every family at the slowest and the fastest host and
    // at one between, a different one for each kit.
    constexpr double slowestHost = 60.0, fastestHost = 180.0;
    constexpr double hostsBetween[] = { 90.0, 120.0, 150.0 };
    constexpr double rates[] = { 44100.0, 48000.0, 96000.0 };

    /** Whether the survey plays every family on every kit at every host
        and at 44.1 and 48 kHz, as a sweep for counting its outcomes. */
    bool wide()
    {
        return juce::SystemStats::getEnvironmentVariable ("SWINGLOOM_SURVEY_WIDE", {}).isNotEmpty();
    }

    /** One row of the survey: its number (which seeds the loop's human
        timing), its host's tempo and its rate. */
    struct Row
    {
        int number;
        double hostBpm, rate;
    };

    /** The rows of a family on a kit, numbered on from the row. */
    std::vector<Row> rowsOf (size_t family, size_t kit, int& row)
    {
        std::vector<Row> rows;
        if (wide())
        {
            for (double hostBpm : { 60.0, 90.0, 120.0, 150.0, 180.0 })
                for (double rate : { 44100.0, 48000.0 })
                    rows.push_back ({ ++row, hostBpm, rate });
            return rows;
        }
        for (double hostBpm : { slowestHost, hostsBetween[(kit + family) % std::size (hostsBetween)], fastestHost })
        {
            ++row;
            rows.push_back ({ row, hostBpm, rates[(size_t) row % std::size (rates)] });
        }
        return rows;
    }

    // What an import must achieve: nearly every hit of the bars the groove
    // holds, hardly a step more (one a bar at most: the boom of a long kick
    // can rise once more, as the softest hit the detector reads), each where
    // it was played (as near as an ear tells two hits apart), the accents
    // where they were played and the kicks and snares where they fall.
    constexpr double maxInventedShare = 0.05;
    constexpr double maxTimingErrorMs = 10.0;
    // In a room the detector places a hit where its echoes let it; where
    // human timing scatters the hits 20 ms either way, the grid is fitted
    // through hits that scatter as much and the smoothing pulls the furthest
    // towards their neighbours: both are held to the looser bound.
    constexpr double maxTimingErrorLooseMs = 30.0;
    constexpr double scatterHeldToTheLooseBoundMs = 20.0;

    /** How near where it was played the groove must play each hit of a loop
        of the recipe. */
    double maxTimingErrorOf (const Recipe& recipe)
    {
        const double scatterMs = recipe.human.perInstrument ? recipe.human.jitterMs / 2.0 : recipe.human.jitterMs;
        return recipe.reverbSeconds > 0.0 || scatterMs >= scatterHeldToTheLooseBoundMs ? maxTimingErrorLooseMs : maxTimingErrorMs;
    }
    // Hits this close are one stroke, a flam, for the comparison.
    constexpr double flamReachMs = 30.0;
    // Of a flam's hits the detector reads the loudness of the first few
    // milliseconds after the first it finds: a kick that flams a little
    // after a hat can be read as loud as the hat. A groove whose accents
    // are swapped inverts nearly every pair, one rotated by a beat half.
    constexpr double maxInversionShare = 0.35;

    // How near the loop's tempo a refusal names it.
    constexpr double maxNamedTempoError = 0.02;

    // How far from the loop's downbeat (or a later bar line of the loop)
    // the groove's step 0 may lie, in the loop's steps.
    constexpr double maxStepsOffTheDownbeat = 0.5;

    /** Whether the groove holds the loop: its hits found where they were
        played, as loud, and its step 0 on a bar line of the loop, so that
        its kicks and snares fall on their own steps. A groove whose every
        beat holds a kick or a snare and the hats of the others may play
        every hit where it was played turned by a beat: only where its step
        0 lies tells that the snares play where the kicks did. */
    bool holdsTheLoop (const GrooveFigures& figures, double stepMs, double minFound, double stepsOffTheDownbeat, int bars,
                       double timingMs = maxTimingErrorMs)
    {
        return figures.foundShare() >= minFound && (figures.inventedShare() <= maxInventedShare || figures.invented <= bars)
            && figures.worstTimingError * stepMs <= timingMs && figures.inversionShare() <= maxInversionShare
            && std::abs (stepsOffTheDownbeat) <= maxStepsOffTheDownbeat;
    }

    /** Where the import put the groove's step 0 (the last grid it traced
        locking), counted in the loop's steps from its first downbeat, within
        the loop's length either way: a groove turned by a beat lies 4 off,
        one turned by a bar 16. */
    double stepsOffTheDownbeat (const juce::String& trace, const RecordedDrumLoop& loop, double rate)
    {
        const juce::String locked ("Tempo grid locked: start=");
        const auto line = trace.fromLastOccurrenceOf (locked, false, false);
        const double start = line.upToFirstOccurrenceOf (",", false, false).getDoubleValue();
        const double loopStep = loop.stepSeconds() * rate;
        const double steps = (start - loop.leadInSeconds * rate) / loopStep;
        const double loopSteps = 16.0 * loop.bars;
        return steps - loopSteps * std::round (steps / loopSteps);
    }

    /** A rotation in bars and steps, for the report. */
    juce::String rotationOf (double steps)
    {
        const auto bars = (int) std::trunc (steps / 16.0);
        return juce::String (bars) + " bars and " + juce::String (steps - 16.0 * bars, 2) + " steps";
    }

    /** The tempi a refusal names ("they suggest 80.0 BPM or 160.0 BPM"). */
    std::vector<double> tempiNamed (const juce::String& whyNot)
    {
        std::vector<double> tempi;
        const auto rest = whyNot.fromFirstOccurrenceOf ("they suggest ", false, false).upToFirstOccurrenceOf (" BPM.", false, false);
        for (const auto& token : juce::StringArray::fromTokens (rest, " ", ""))
            if (token.containsOnly ("0123456789.") && token.isNotEmpty())
                tempi.push_back (token.getDoubleValue());
        return tempi;
    }

    /** Why an import was refused, from its message. */
    AudioGrooveMapping::Verdict reasonOf (const juce::String& whyNot)
    {
        using Verdict = AudioGrooveMapping::Verdict;
        if (whyNot.contains ("do not fit a groove at the host's"))
            return Verdict::otherTempo;
        if (whyNot.contains ("keep to no steady tempo"))
            return Verdict::noSteadyTempo;
        if (whyNot.contains ("closer together"))
            return Verdict::hitsNotHeld;
        return Verdict::holds;
    }

    /** The hits as a reading at another tempo places them: stretched by the
        ratio of the loop's tempo to the reading's. */
    std::vector<PlacedHit> stretched (std::vector<PlacedHit> hits, double ratio)
    {
        for (auto& hit : hits)
            hit.position /= ratio;
        return hits;
    }

    /** Rows whose outcome is known to be wrong, with what is wrong (the
        rows fail when they hold, so the list stays true). */
    bool isKnownLimit (const char* family, const char* kit, double hostBpm)
    {
        struct Row
        {
            const char* family;
            const char* kit;
            double hostBpm;
        };
        static const Row limits[] = {
            // A soft stroke a sixteenth after an open hat at 150 BPM and
            // faster: the hat's ring swells and dips in the stroke's octaves
            // by more than the stroke adds there, so it is lost.
            { "Funk4BarsGhostUnderTheOpenHat", "Millo2", 180 },
            { "Funk1BarAfterAPickupOffTheBeat", "Millo2", 150 },
            // The same loop after an off-beat pickup at 180 BPM: a swell of
            // the ring just after the downbeat is taken for a hit, beside
            // the lost stroke.
            { "Funk1BarAfterAPickupOffTheBeat", "Millo2", 180 },
            // The same stroke lost at 150 and 180 BPM when the loop is played
            // late or each instrument off by its own amount; the kit's softest
            // snare, heard in two bursts, is placed at the second, 10 ms on.
            { "Funk4BarsEachInstrumentOff10", "Millo2", 150 },
            { "Funk4BarsEachInstrumentOff10", "Millo2", 180 },
            { "Funk4BarsPlayed25Late", "Millo2", 180 },
            { "Funk4BarsPlayed25Late", "Millo2", 120 },
            // Swung eighths at 180 BPM scattered ±20 ms, a quarter of a step:
            // less than half their weight keeps to any grid.
            { "Swung62_2BarsJitter20", "Colombo", 180 },
            // Hats as loud as the snare: the detector gives every beat of the
            // loop's tempo its highest velocity (kick and hat, hat alone, snare
            // and hat alike), so its onsets are those of eighths at that tempo
            // with every beat accented. No beat of half of it carries the loud
            // hits alone, and it is named at its own.
            { "HalfTime2BarsAtThreeQuarters", "Forzee", 90 },
            { "HalfTime2BarsAtThreeQuarters", "Forzee", 180 },
            { "HalfTime2BarsAtThreeQuarters", "HardElectro", 120 },
            { "HalfTime2BarsAtThreeQuarters", "HardElectro", 180 },
            { "HalfTime2BarsAtTwoThirds", "Forzee", 120 },
            { "HalfTime2BarsAtTwoThirds", "Forzee", 180 },
            { "HalfTime2BarsAtTwoThirds", "HardElectro", 150 },
            { "HalfTime2BarsAtTwoThirds", "HardElectro", 180 },
            // Funk at 3/2 of the host's tempo played ±20 ms: refused, but on
            // Millo2 named at half the loop's tempo, whose beats carry more of
            // the scattered loud hits than the loop's own.
            { "Funk2BarsJitter20AtThreeHalves", "Millo2", 150 },
            { "Funk2BarsJitter20AtThreeHalves", "Millo2", 180 },
            // Dry loops whose cymbals ring, failing before and after: the
            // ghost a sixteenth after an open hat under its ring (Millo2 at
            // every host, the machine's clap from 120 BPM), the soft hats
            // after a crash on Pacific from 120 BPM, Millo2's funk ghosts
            // under a crash's ring at 180 BPM, and the open hats on the
            // eighths of Colombo from 150 BPM and of GMRock at 180 BPM, each
            // rising as little over the ring of the one before as its own
            // ring swells.
            { "OpenHatBeatsGhostAfter4Bars", "Millo2", 60 },
            { "OpenHatBeatsGhostAfter4Bars", "Millo2", 120 },
            { "OpenHatBeatsGhostAfter4Bars", "Millo2", 180 },
            { "OpenHatBeatsGhostAfter4Bars", "HardElectro", 120 },
            { "OpenHatBeatsGhostAfter4Bars", "HardElectro", 180 },
            { "CrashOnDownbeatsOverHats4Bars", "Pacific", 120 },
            { "CrashOnDownbeatsOverHats4Bars", "Pacific", 180 },
            { "Funk4BarsCrashOnOneRingKept", "Millo2", 180 },
            { "OpenHatEighths4Bars", "Colombo", 150 },
            { "OpenHatEighths4Bars", "Colombo", 180 },
            { "OpenHatEighths4Bars", "GMRock", 180 },
            // Rooms, imported now that no room is refused as too wet (the
            // refusal fired on dry loops whose cymbals ring): soft strokes a
            // sixteenth or an eighth after a louder hit, from 150 BPM, lie
            // under the room's tail and are lost; at 60 BPM a few of a
            // machine's or an acoustic kit's echoes rise out of the tail as
            // far as a hit.
            { "Funk4BarsInAWetRoom", "GMRock", 150 },
            { "Funk4BarsInAWetRoom", "GMRock", 180 },
            { "Funk4BarsInAWetRoom", "HardElectro", 150 },
            { "Funk4BarsInAWetRoom", "HardElectro", 180 },
            { "Funk4BarsInAWetRoom", "Millo2", 60 },
            { "Funk4BarsInAWetRoom", "Millo2", 150 },
            { "Funk4BarsInAWetRoom", "Millo2", 180 },
            { "Funk4BarsInAWetRoom", "Pacific", 180 },
            { "Funk4BarsInAWetRoom", "TR808", 180 },
            { "Rock4BarsInAWetRoom", "Pacific", 60 },
            { "Swung62_4BarsInADrenchedRoom", "Forzee", 150 },
            { "Swung62_4BarsInADrenchedRoom", "Forzee", 180 },
            { "Swung62_4BarsInADrenchedRoom", "Pacific", 180 },
            { "Swung62_4BarsInADrenchedRoom", "TR808", 60 },
        };
        return std::any_of (std::begin (limits), std::end (limits), [&] (const Row& row) {
            return juce::String (row.family) == family && juce::String (row.kit) == kit && row.hostBpm == hostBpm;
        });
    }

    /** The samples of every kit, loaded once. */
    const DrumSampleKit* samplesOf (const Kit& kit)
    {
        static std::map<juce::String, std::optional<DrumSampleKit>> loaded;
        auto& entry = loaded[kit.id];
        if (! entry)
        {
            juce::StringArray names;
            for (const auto& voice : kit.voices)
                names.addIfNotAlreadyThere (voice.sample);
            entry = DrumSampleKit::load (names);
        }
        return entry ? &*entry : nullptr;
    }
}

class RecordedLoopSurveyOfKits : public ::testing::TestWithParam<size_t>
{
};

TEST_P (RecordedLoopSurveyOfKits, ImportsWhatItPlaysWhereItWasPlayedAndNamesTheTempoOfTheRest)
{
    const auto& family = families()[GetParam()];
    int row = 16 * (int) GetParam();

    for (size_t k = 0; k < (family.onEveryKit || wide() ? std::size (kits) : firstKits); ++k)
    {
        const auto& kit = kits[k];
        const auto* samples = samplesOf (kit);
        if (samples == nullptr)
            SWINGLOOM_END_WITHOUT_DRUM_SAMPLES();

        for (const auto& [number, hostBpm, rate] : rowsOf (GetParam(), k, row))
        {
            const double loopBpm = hostBpm * family.tempoFactor;
            const auto played = play (family.recipe, kit, *samples, loopBpm, number);
            const auto label = juce::String (family.id) + " " + kit.id + " host " + juce::String (hostBpm, 0) + " "
                             + juce::String ((int) rate);
            SCOPED_TRACE (label);

            // A loop file is cut at the end of its last bar: what rings on
            // sounds again under its first.
            auto audio = played.loop.render (*samples, rate);
            if (family.recipe.reverbSeconds > 0.0)
                swingloom::test::addDelayLineReverb (audio, rate, family.recipe.reverbSeconds, family.recipe.reverbDecibels);
            const double loopSeconds = played.loop.leadInSeconds + played.loop.bars * 16 * played.loop.stepSeconds();
            if (family.recipe.ringUnderTheFirst)
                keepRing (audio, (int) std::ceil (loopSeconds * rate));
            if (! family.recipe.ringKept)
                audio.setSize (audio.getNumChannels(), (int) std::ceil ((loopSeconds + family.recipe.tailSeconds) * rate), true, true);
            const auto file = swingloom::test::scratchFile (label + ".wav");
            swingloom::test::writeAudioFile (audio, rate, file);

            EmptyTemplateLibrary library;
            swingloom::test::StdoutCapture capture;
            juce::String whyNot;
            const bool imported = library->importAudioGroove (file, 48000.0, hostBpm, &whyNot);
            // Every row's file is read once: the wide sweep would otherwise
            // hold gigabytes of audio in its scratch folder until it ends.
            file.deleteFile();
            const auto trace = capture.finish();
            const auto* groove = library->findTemplate (file.getFileNameWithoutExtension());

            // The readings a faithful groove may be: on the loop's own beat,
            // or as the loop sounds at the host's tempo.
            const double stepMs = 15000.0 / hostBpm;
            juce::String outcome;
            bool holds = false;
            if (groove != nullptr)
            {
                const double stepsOff = stepsOffTheDownbeat (trace, played.loop, rate);
                GrooveFigures best;
                for (double ratio : { 1.0, family.tempoFactor })
                {
                    const auto figures = swingloom::test::compareGroove (*groove, stretched (played.hits, ratio),
                                                                         flamReachMs / stepMs);
                    const bool readingHolds = holdsTheLoop (figures, stepMs, family.minFound (kit.id, hostBpm), stepsOff,
                                                            std::min (family.recipe.bars, 4), maxTimingErrorOf (family.recipe));
                    if (readingHolds || (! holds && figures.found > best.found))
                    {
                        best = figures;
                        holds = holds || readingHolds;
                    }
                }
                outcome << "imported: " << best.summary (stepMs) << ", step 0 " << rotationOf (stepsOff)
                        << " off the downbeat"
                        << (holds ? "" : ", missed" + best.missed + ", invented" + best.inventedSteps);
            }
            else
            {
                outcome << "refused: " << whyNot;
            }
            // Imported holding the loop, or refused for the reason that
            // applies: the loop's own tempo among those named (a tempo and its
            // double where its beats carry its loud hits alike), or, where its
            // loudness makes them alike, twice or half that.
            bool rowHolds = false;
            juce::String why;
            if (family.imports)
            {
                rowHolds = imported && holds;
                why = outcome + trace;
            }
            else
            {
                const auto named = tempiNamed (whyNot);
                const auto isTheLoops = [&family, loopBpm] (double bpm) {
                    const double octaves = family.octaveAlike ? std::round (std::log2 (bpm / loopBpm)) : 0.0;
                    const double loops = loopBpm * std::exp2 (octaves);
                    return std::abs (octaves) <= 1.0 && std::abs (bpm - loops) <= maxNamedTempoError * loops;
                };
                const auto near = [] (double bpm, double tempo) { return std::abs (bpm - tempo) <= maxNamedTempoError * tempo; };
                rowHolds = ! imported && reasonOf (whyNot) == AudioGrooveMapping::Verdict::otherTempo && ! named.empty()
                        && (family.namesBoth && AudioGrooveGrid::isUsableTempo (loopBpm / 2.0)
                                ? named.size() == 2 && near (named[0], loopBpm / 2.0) && near (named[1], loopBpm)
                                : isTheLoops (named[0]));
                why = outcome + "\n" + trace;
            }

            const auto verdictLine = trace.fromFirstOccurrenceOf ("Hits the groove plays", true, false)
                                         .upToFirstOccurrenceOf ("\n", false, false);
            printTrace ("SURVEY %s: %s: %s | %s\n", label.toRawUTF8(), rowHolds ? "holds" : "FAILS", outcome.toRawUTF8(),
                        verdictLine.toRawUTF8());

            if (wide())
                continue; // a sweep counts its rows' outcomes from the report lines
            if (isKnownLimit (family.id, kit.id, hostBpm))
                EXPECT_FALSE (rowHolds) << "a known limit holds now: take it off the list";
            else
                EXPECT_TRUE (rowHolds) << why;
        }
    }
}

static std::string familyName (const ::testing::TestParamInfo<size_t>& info)
{
    return families()[info.param].id;
}

INSTANTIATE_TEST_SUITE_P (Families, RecordedLoopSurveyOfKits, ::testing::Range ((size_t) 0, families().size()), familyName);


// The comparison itself: a groove that plays the loop's hits where they were
// played, as loud as they were, from the loop's downbeat holds the loop; the
// same groove rotated by a beat, or with its accents and its soft notes
// swapped, does not. A rock groove rotated by a beat or two plays every hit
// where one was played, as loud (its snares where its kicks were): only its
// step 0, off the loop's downbeat, tells.
TEST (RecordedLoopSurveyComparison, FailsAGrooveRotatedByABeatOrWithItsAccentsSwapped)
{
    const auto hitsOf = [] (const std::function<Bar (int)>& bar) {
        std::vector<PlacedHit> hits;
        for (int b = 0; b < 2; ++b)
            for (const auto& note : bar (b))
            {
                const bool accent = note.role == kick || note.role == snare;
                hits.push_back ({ 16.0 * b + note.step, accent ? 1.0f : 0.3f });
            }
        return hits;
    };

    struct Case
    {
        const char* name;
        std::function<Bar (int)> bar;
        int rotation;
        bool swapped, holds;
    };
    const Case cases[] = {
        { "funk as played", funk, 0, false, true },
        { "funk rotated by a beat", funk, 4, false, false },
        { "funk with its accents swapped", funk, 0, true, false },
        { "rock as played", rock(), 0, false, true },
        { "rock rotated by a beat", rock(), 4, false, false },
        { "rock rotated by two beats", rock(), 8, false, false },
        { "rock rotated back by a beat", rock(), -4, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto hits = hitsOf (c.bar);
        std::array<float, 64> loudest {};
        for (const auto& hit : hits)
        {
            auto& step = loudest[(size_t) (((int) hit.position + c.rotation + 32) % 32)]; // within the two bars
            step = std::max (step, hit.loudness);
        }
        GrooveTemplate groove;
        for (int step = 0; step < 64; ++step)
        {
            const float loudness = loudest[(size_t) step];
            groove.setStepVelocity (step, c.swapped && loudness > 0.0f ? 1.3f - loudness : loudness);
        }
        // The grid that would give the rotated groove starts that many steps
        // before the downbeat: read from there, every hit lies that much later.
        const auto figures = swingloom::test::compareGroove (groove, hits);
        EXPECT_EQ (holdsTheLoop (figures, 125.0, 0.95, -c.rotation, 2), c.holds) << figures.summary (125.0);
    }
}

