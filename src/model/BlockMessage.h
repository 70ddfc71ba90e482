#pragma once

#include <JuceHeader.h>

#include <vector>

/** What a BlockMessage asks for or announces. Requests go from the interface
    to the live editor and are handled at once, never posted; notifications are
    posted by the live editor to its block-message listener. */
enum class BlockMessageType : juce::int32
{
    createRequest = 0, // CreateBlockMessage
    updateRequest = 1, // UpdateBlockMessage
    deleteRequest = 2, // DeleteBlockMessage
    created = 3,       // BlockCreatedMessage
    updated = 4,       // BlockUpdatedMessage
    deleted = 5        // BlockDeletedMessage
};

/** A message about grouped blocks. Receivers switch on the type and then cast
    to the matching subclass; a message whose class does not match its type is
    ignored by every receiver. */
class BlockMessage : public juce::Message
{
public:
    const BlockMessageType type;

protected:
    explicit BlockMessage (BlockMessageType messageType) noexcept : type (messageType) {}
};

//==============================================================================
// Requests

/** Groups the given steps into a new block. */
class CreateBlockMessage : public BlockMessage
{
public:
    explicit CreateBlockMessage (std::vector<int> steps)
        : BlockMessage (BlockMessageType::createRequest), stepIndices (std::move (steps)) {}

    const std::vector<int> stepIndices;
};

/** Reshapes a block: its subdivisions, tension and rotation. */
class UpdateBlockMessage : public BlockMessage
{
public:
    UpdateBlockMessage (int id, int subdivisionCount, float tensionAmount, float rotationAmount) noexcept
        : BlockMessage (BlockMessageType::updateRequest),
          blockId (id), subdivisions (subdivisionCount), tension (tensionAmount), rotation (rotationAmount) {}

    const int blockId;
    const int subdivisions;
    const float tension;
    const float rotation;
};

/** Deletes a block. */
class DeleteBlockMessage : public BlockMessage
{
public:
    explicit DeleteBlockMessage (int id) noexcept : BlockMessage (BlockMessageType::deleteRequest), blockId (id) {}

    const int blockId;
};

//==============================================================================
// Notifications

/** A block was created, with its first shape. */
class BlockCreatedMessage : public BlockMessage
{
public:
    BlockCreatedMessage (int id, int subdivisionCount, float tensionAmount, float rotationAmount) noexcept
        : BlockMessage (BlockMessageType::created),
          blockId (id), subdivisions (subdivisionCount), tension (tensionAmount), rotation (rotationAmount) {}

    const int blockId;
    const int subdivisions;
    const float tension;
    const float rotation;
};

/** A block was reshaped; positions are its subdivisions' places in the block,
    0..1, one per subdivision, in subdivision order. */
class BlockUpdatedMessage : public BlockMessage
{
public:
    BlockUpdatedMessage (int id, int subdivisionCount, float tensionAmount, float rotationAmount,
                         std::vector<float> subdivisionPositions)
        : BlockMessage (BlockMessageType::updated),
          blockId (id), subdivisions (subdivisionCount), tension (tensionAmount), rotation (rotationAmount),
          positions (std::move (subdivisionPositions)) {}

    const int blockId;
    const int subdivisions;
    const float tension;
    const float rotation;
    const std::vector<float> positions;
};

/** A block was deleted or ungrouped. */
class BlockDeletedMessage : public BlockMessage
{
public:
    explicit BlockDeletedMessage (int id) noexcept : BlockMessage (BlockMessageType::deleted), blockId (id) {}

    const int blockId;
};
