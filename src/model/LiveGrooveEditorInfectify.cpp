#include "model/LiveGrooveEditor.h"

#include "diagnostics/DeferredTrace.h"
#include "model/GrooveCommand.h"

#include <cmath>
#include <random>

namespace
{
    constexpr float minimumHumanisedVelocity = 0.1f;
    constexpr float maximumHumanisedTiming = 0.45f;
    constexpr double infectifyTempo = 120.0;
    constexpr float downbeatLateShare = 0.2f;   // a late downbeat keeps a fifth of its offset
    constexpr float softLimitInSigmas = 5.0f;
    constexpr float swingClampInSigmas = 3.0f;

    /** A uniform number in [0, 1) with 53 random bits from two outputs of the engine. */
    double uniformDraw (std::mt19937& engine)
    {
        const auto a = engine();
        const auto b = engine();
        return (static_cast<double> (b) * 2097152.0 + static_cast<double> (a >> 11)) / 9007199254740992.0;
    }

    float normalDraw (std::mt19937& engine, float sigma)
    {
        return std::normal_distribution<float> (0.0f, sigma) (engine);
    }

    enum class Zone { none, downbeat, upbeat, swing };

    Zone zoneOf (int positionInBar) noexcept
    {
        if (positionInBar % 16 == 0)
            return Zone::downbeat;
        if (positionInBar % 4 == 0)
            return Zone::upbeat;
        return positionInBar % 2 == 1 ? Zone::swing : Zone::none;
    }

    /** The groove a humanisation pass starts from, copied in one go under the
        template's lock: per step, the timing and velocity that the live
        parameters are computed from (the unmodulated timing while swing or
        magnetism applies, the baseline velocity while depth scales), so that a
        pass changes the groove itself and not its swung or scaled image. */
    struct HumanisationSource
    {
        int stepsPerBar = 0;
        int bars = 0;
        Swingloom::TimingDivision division = Swingloom::Sixteenths;
        std::vector<float> timings, velocities;

        HumanisationSource (const GrooveTemplate& groove, bool timingsModulated, bool velocitiesScaled)
        {
            const juce::ScopedLock sl (groove.getLock());
            stepsPerBar = groove.numSteps;
            bars = groove.numBars;
            division = groove.timingDivision;

            const bool hasUnmodulatedTimings = ! groove.unmodulatedTimings.empty()
                                               && groove.unmodulatedTimings.size() == groove.stepTimings.size();
            const bool hasBaseline = ! groove.unmodulatedVelocities.empty()
                                     && groove.unmodulatedVelocities.size() == groove.stepVelocities.size();
            timings = timingsModulated && hasUnmodulatedTimings ? groove.unmodulatedTimings : groove.stepTimings;
            velocities = velocitiesScaled && hasBaseline ? groove.unmodulatedVelocities : groove.stepVelocities;
        }

        int totalSteps() const noexcept { return stepsPerBar * bars; }
    };

    /** Writes the pass's steps into the template: those it holds, at once. */
    void storeSteps (GrooveTemplate& groove, const std::vector<float>& timings, const std::vector<float>& velocities)
    {
        const juce::ScopedLock sl (groove.getLock());
        std::copy_n (timings.begin(), std::min (timings.size(), groove.stepTimings.size()), groove.stepTimings.begin());
        std::copy_n (velocities.begin(), std::min (velocities.size(), groove.stepVelocities.size()),
                     groove.stepVelocities.begin());
    }
}

void LiveGrooveEditor::applyEnhancedInfectify (float swingSigma, float downbeatSigma, float upbeatSigma,
                                               float downbeatProbability, float upbeatProbability,
                                               float velocityVariation, int velocityTemplate, float intensity,
                                               std::optional<std::uint32_t> seed)
{
    const UndoGesture gesture (*this);
    const juce::ScopedLock sl (editorLock);
    auto* staging = templateManager->getStagingForWriting();
    if (staging == nullptr)
        return;

    printTrace ("=== ENHANCED INFECTIFY WITH DOWNBEAT/UPBEAT VARIATION ===\n");
    printTrace ("Parameters:\n");
    printTrace ("  - Swing σ: %.1f samples\n", swingSigma);
    printTrace ("  - Downbeat σ: %.1f samples (probability: %.1f%%)\n", downbeatSigma, downbeatProbability * 100.0f);
    printTrace ("  - Upbeat σ: %.1f samples (probability: %.1f%%)\n", upbeatSigma, upbeatProbability * 100.0f);
    printTrace ("  - Velocity variation: %.1f%%\n", velocityVariation * 100.0f);
    printTrace ("  - Velocity template: %d\n", velocityTemplate);
    printTrace ("  - Emotional intensity: %.2f\n", intensity);

    // The whole template as it is now, baseline velocities included, for the undo.
    auto before = std::make_unique<GrooveTemplate>();
    *before = *staging;

    const HumanisationSource source (*staging, modulatesTimings(), scalesVelocities());
    const int total = source.totalSteps();
    const double rate = sampleRate.load();
    printTrace ("Processing %d bars x %d steps = %d total steps (Timing: %s)\n", source.bars, source.stepsPerBar, total,
                Swingloom::getTimingDivisionName (source.division));
    printTrace ("=== INFECTIFY ENHANCED SAMPLE RATE CHECK ===\n");
    printTrace ("Current Sample Rate: %.0f Hz\n", rate);
    printTrace ("Samples per 16th note: %.1f\n", rate * 60.0 / 480.0);
    printTrace ("============================================\n");

    // One step's length in samples at a fixed tempo; each zone's spread in steps, and its soft limit.
    const auto samplesPerStep = static_cast<float> (rate * 60.0 / infectifyTempo * 4.0 / source.stepsPerBar);
    printTrace ("Timing: %.1f samples/step for %s paradigm\n", samplesPerStep,
                Swingloom::getTimingDivisionName (source.division));

    struct ZoneSpread
    {
        float sigma, limit;
        explicit ZoneSpread (float sigmaInSteps) : sigma (sigmaInSteps), limit (softLimitInSigmas * sigmaInSteps) {}
        /** A zone without spread moves nothing: its limit would be zero. */
        bool moves() const noexcept { return sigma > 0.0f; }
    };
    const ZoneSpread swingSpread (swingSigma / samplesPerStep);
    const ZoneSpread downbeatSpread (downbeatSigma / samplesPerStep);
    const ZoneSpread upbeatSpread (upbeatSigma / samplesPerStep);

    std::mt19937 engine (seed.has_value() ? *seed : std::random_device{}());

    std::vector<float> timings (static_cast<size_t> (std::max (0, total)), 0.0f);
    std::vector<float> velocities (timings.size(), GrooveTemplate::defaultVelocity);
    int downbeats = 0, upbeats = 0, swingSteps = 0, velocityChanges = 0;
    bool changed = false;

    for (int step = 0; step < total; ++step)
    {
        const auto index = static_cast<size_t> (step);
        const float velocity = index < source.velocities.size() ? source.velocities[index] : GrooveTemplate::defaultVelocity;
        const float timing = index < source.timings.size() ? source.timings[index] : 0.0f;
        timings[index] = timing;
        velocities[index] = velocity;

        if (velocity <= GrooveTemplate::silentVelocity)
            continue;

        // Which zone the step is in, whether it moves, and by how much (in steps).
        const Zone zone = zoneOf (step % source.stepsPerBar);
        const ZoneSpread* spread = nullptr;
        float offset = 0.0f;
        switch (zone)
        {
            case Zone::downbeat:
                if (downbeatProbability > uniformDraw (engine) && downbeatSpread.moves())
                {
                    spread = &downbeatSpread;
                    offset = normalDraw (engine, spread->sigma);
                    if (offset > 0.0f)
                        offset *= downbeatLateShare;
                    offset *= intensity;
                    printTrace ("  Step %d (DOWNBEAT): offset %.6f (%.1f samples, EARLY BIAS)\n", step, offset,
                                offset * samplesPerStep);
                    ++downbeats;
                }
                break;

            case Zone::upbeat:
                if (upbeatProbability > uniformDraw (engine) && upbeatSpread.moves())
                {
                    spread = &upbeatSpread;
                    offset = normalDraw (engine, spread->sigma) * intensity;
                    printTrace ("  Step %d (UPBEAT): offset %.6f (%.1f samples)\n", step, offset, offset * samplesPerStep);
                    ++upbeats;
                }
                break;

            case Zone::swing:
                if (swingSpread.moves())
                {
                    spread = &swingSpread;
                    const float bound = swingClampInSigmas * spread->sigma;
                    offset = juce::jlimit (-bound, bound, normalDraw (engine, spread->sigma)) * intensity;
                    printTrace ("  Step %d (swing): offset %.6f (%.1f samples)\n", step, offset, offset * samplesPerStep);
                    ++swingSteps;
                }
                break;

            case Zone::none:
                break;
        }

        // The tanh bends the moved timing smoothly towards the zone's limit, so that
        // repeated passes never walk a step further than that from the grid.
        if (spread != nullptr)
            timings[index] = juce::jlimit (-maximumHumanisedTiming, maximumHumanisedTiming,
                                           spread->limit * std::tanh ((offset + timing) / spread->limit));
        else
            printTrace ("  Step %d: no timing modification\n", step);

        if (velocityVariation > 0.0f)
        {
            const float change = juce::jlimit (-velocityVariation, velocityVariation,
                                               normalDraw (engine, velocityVariation / 3.0f)) * intensity;
            velocities[index] = juce::jlimit (minimumHumanisedVelocity, 1.0f, velocity + change);
            ++velocityChanges;
        }
        changed = changed || timings[index] != timing || velocities[index] != velocity;
    }

    // A groove with no sounding step, say, has nothing to humanise: no step of the history either.
    if (! changed)
    {
        printTrace ("Infectify changed no step - nothing recorded\n");
        return;
    }

    // The humanised groove becomes the baseline, and the live parameters are applied to it once.
    storeSteps (*staging, timings, velocities);
    staging->saveUnmodulatedTimings();
    applyLiveParameters();

    // Recorded once the staging template holds what the user will see, so that a redo matches it.
    undoManager.perform (new InfectifyCommand (*templateManager, std::move (before), static_cast<int> (swingSigma),
                                               static_cast<int> (3.0f * swingSigma), intensity));
    templateManager->publish();

    printTrace ("\n=== ENHANCED INFECTIFY COMPLETE ===\n");
    printTrace ("Summary:\n");
    printTrace ("  - Downbeats affected: %d (early-biased microshifts)\n", downbeats);
    printTrace ("  - Upbeats affected: %d (symmetric microshifts)\n", upbeats);
    printTrace ("  - Swing steps affected: %d\n", swingSteps);
    printTrace ("  - Velocity modifications: %d\n", velocityChanges);
    printTrace ("  - Total steps processed: %d\n", total);
    printTrace ("=====================================\n");

    if (onGrooveModified)
        onGrooveModified();
}
