#pragma once

#include <JuceHeader.h>

#include <vector>

/** The curve along which a grouped block spreads its subdivisions. Stored in
    GroupedBlock::envelopeType as a plain int; any other value is possible in a
    stored block and is given a curve of its own by the renderers. */
enum EnvelopeType : int
{
    Linear = 0,      // "LIN": a gentle power curve
    Exponential = 1, // "EXP": a steep power curve
    Logarithmic = 2, // "LOG": a root curve
    SCurve = 3,      // "S-C"
    Power = 4        // "POW"
};

/** A run of steps that plays as one unit: instead of the steps' own notes it
    plays a number of subdivisions spread over the run along a curve. A plain
    value type; it enforces none of the ranges below (the editing operations
    clamp to them, and stored blocks may hold anything). */
struct GroupedBlock
{
    /** The most subdivisions a block plays, as the block editing clamps them. */
    static constexpr int maxSubdivisions = 128;

    int startStep = -1;            // first step, an index into the whole groove
    int endStep = -1;              // last step, inclusive
    int subdivisions = 8;          // notes the block plays
    float tension = 0.0f;          // strength and direction of the curve, −1..1
    float rotation = 0.0f;         // shift of every position, fraction of the block, 0..1
    float velocity = 0.7f;         // velocity of the block's notes, 0..1
    float gate = 100.0f;           // note length in percent of the distance to the next subdivision, 10..100
    float fade = 0.0f;             // velocity ramp in percent, −100 (rising) .. 100 (falling)
    int envelopeType = Linear;     // an EnvelopeType
    int id = -1;                   // given by the block store (1000 and up); −1 for none
    std::vector<int> stepIndices;  // the member steps the block was created from

    /** Every field equal (a field that is not a number equals nothing). */
    bool operator== (const GroupedBlock& other) const noexcept
    {
        return startStep == other.startStep && endStep == other.endStep && subdivisions == other.subdivisions
            && tension == other.tension && rotation == other.rotation && velocity == other.velocity
            && gate == other.gate && fade == other.fade && envelopeType == other.envelopeType && id == other.id
            && stepIndices == other.stepIndices;
    }
    bool operator!= (const GroupedBlock& other) const noexcept { return ! (*this == other); }
};
