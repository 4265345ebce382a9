/*
 * Makes the channel layout of a master copyable in depth. A bed owns its channels through unique
 * pointers, so copying a bed clones them one by one instead of sharing them, while objects and
 * single bed channels copy by value. The channel total is derived from the objects and beds on
 * request.
 */
#include "print_master/PrintmasterStorageDesc.h"

namespace tavrel_storage {

PrintmasterStorageDesc::~PrintmasterStorageDesc() = default;
PrintmasterStorageDesc::BedChannel::~BedChannel() = default;
PrintmasterStorageDesc::Object::~Object() = default;
PrintmasterStorageDesc::Bed::~Bed() = default;

std::unique_ptr<PrintmasterStorageDesc::BedChannel> PrintmasterStorageDesc::BedChannel::clone() const
{
    return std::make_unique<BedChannel>(*this);
}

PrintmasterStorageDesc::Bed::Bed(std::string description_, std::string groupName_)
    : description(std::move(description_)), groupName(std::move(groupName_))
{
}

PrintmasterStorageDesc::Bed::Bed(const Bed& other) : description(other.description), groupName(other.groupName)
{
    channels.reserve(other.channels.size());
    for (const auto& channel : other.channels)
        channels.push_back(channel->clone());
}

PrintmasterStorageDesc::Bed& PrintmasterStorageDesc::Bed::operator=(const Bed& other)
{
    // The copy is complete before this bed is touched, so a clone that throws leaves the old
    // contents in place.
    if (this != &other) {
        Bed copy(other);
        description = std::move(copy.description);
        groupName = std::move(copy.groupName);
        channels = std::move(copy.channels);
    }
    return *this;
}

std::unique_ptr<PrintmasterStorageDesc::Bed> PrintmasterStorageDesc::Bed::clone() const
{
    return std::make_unique<Bed>(*this);
}

void PrintmasterStorageDesc::Bed::addChannel(const BedChannel& channel)
{
    channels.push_back(channel.clone());
}

void PrintmasterStorageDesc::Bed::addChannel(std::unique_ptr<BedChannel> channel)
{
    // The copy constructor calls clone on its channels without a check, so a null entry has to be
    // refused here.
    if (!channel)
        TAVREL_THROW_MSG(InvalidFormatException(), "A bed cannot hold a null channel");
    channels.push_back(std::move(channel));
}

PrintmasterStorageDesc::Object::Object(uint32_t id_, uint32_t index_, std::string description_,
                                       std::string groupName_)
    : description(std::move(description_)), groupName(std::move(groupName_)), id(id_), index(index_)
{
}

std::unique_ptr<PrintmasterStorageDesc::Object> PrintmasterStorageDesc::Object::clone() const
{
    return std::make_unique<Object>(*this);
}

uint32_t PrintmasterStorageDesc::getChannelCount()
{
    // An object counts as one channel and a bed as many as it holds: 2 objects and one bed of 10
    // channels give 12.
    uint32_t count = getObjectCount();
    const uint32_t beds = getBedCount();
    for (uint32_t b = 0; b < beds; ++b)
        count += static_cast<uint32_t>(getBed(static_cast<int>(b))->channels.size());
    return count;
}

}  // namespace tavrel_storage
