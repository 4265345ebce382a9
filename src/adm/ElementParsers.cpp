/*
 * Turns the SAX events of an ADM document into records, with one parser class per kind of element.
 * startElement counts nesting in depth_: at depth 1 it reads the element's own attributes into
 * record_, at depth 2 it picks out the child references it knows and gives startReference a
 * callback that stores their text, and deeper tags go to passStart. When the element closes,
 * endElement moves the finished record into the shared AdmModel, under its ID for all but the
 * programme. References stay plain ID strings; nothing here looks up the record they name. Speaker
 * blocks differ: they write straight into the channel record that owns them.
 */
#include "adm/ElementParsers.h"

#include "adm/AdmHelpers.h"

namespace tavrel_storage_adm {

namespace {

// The callback holds a reference to the list, not a copy, so the list must outlive it. Callers
// pass a field of record_, which stays in place until the enclosing element ends. Repeated IDs are
// kept, in document order.
auto appendTo(IdList& list)
{
    return [&list](const std::string& text) { list.push_back(text); };
}

// Used where the record has room for one reference. A repeated child element overwrites the
// earlier text, so the last one wins.
auto assignTo(std::string& field)
{
    return [&field](const std::string& text) { field = text; };
}

}  // namespace

ProgrammeParser::ProgrammeParser(AdmModel* model) : DefaultMiniParser(model) {}

void ProgrammeParser::startElement(const XMLCh* name, xercesc::AttributeList& attributes)
{
    // Raised for ignored children too, so that the count still fits when their end tags arrive. An
    // audioProgramme tag gives 1, a reference directly inside it gives 2.
    ++depth_;
    if (depth_ == 1) {
        record_.audioProgrammeID = requiredAttribute(id_.get(), attributes);
        record_.audioProgrammeName = optionalAttribute(name_.get(), attributes);
        record_.start = admTimeAttribute(start_.get(), attributes, "audioProgramme", "start");
        record_.end = admTimeAttribute(end_.get(), attributes, "audioProgramme", "end");
        record_.duration = admTimeAttribute(duration_.get(), attributes, "audioProgramme", "duration");
    } else if (depth_ == 2) {
        if (xmlEquals(name, contentRef_.get()))
            startReference(appendTo(record_.audioContentIDRefs), name, attributes);
    } else {
        passStart(name, attributes);
    }
}

void ProgrammeParser::endElement(const XMLCh* name)
{
    // Tested before the base call: nothing in this class lowers depth_, so at the programme's own
    // end tag it must still read 1 here.
    if (depth_ == 1) {
        // The model has a single programme slot and no lookup by ID, so a later audioProgramme
        // replaces an earlier one.
        model_->programme = std::move(record_);
        // A moved-from record has unspecified contents. Starting from a fresh one keeps old
        // references out of the next element's lists.
        record_ = AudioProgramme();
    }
    DefaultMiniParser::endElement(name);
}

ContentParser::ContentParser(AdmModel* model) : DefaultMiniParser(model) {}

void ContentParser::startElement(const XMLCh* name, xercesc::AttributeList& attributes)
{
    ++depth_;
    if (depth_ == 1) {
        record_.audioContentID = requiredAttribute(id_.get(), attributes);
        record_.audioContentName = optionalAttribute(name_.get(), attributes);
    } else if (depth_ == 2) {
        // Other direct children are passed over without an error.
        if (xmlEquals(name, objectRef_.get()))
            startReference(appendTo(record_.audioObjectIDRefs), name, attributes);
    } else {
        passStart(name, attributes);
    }
}

void ContentParser::endElement(const XMLCh* name)
{
    if (depth_ == 1) {
        const std::string id = record_.audioContentID;
        // A second audioContent with the same ID takes the place of the first.
        model_->contents[id] = std::move(record_);
        record_ = AudioContent();
    }
    DefaultMiniParser::endElement(name);
}

ObjectParser::ObjectParser(AdmModel* model) : DefaultMiniParser(model) {}

void ObjectParser::startElement(const XMLCh* name, xercesc::AttributeList& attributes)
{
    ++depth_;
    if (depth_ == 1) {
        record_.audioObjectID = requiredAttribute(id_.get(), attributes);
        record_.audioObjectName = optionalAttribute(name_.get(), attributes);
        record_.start = admTimeAttribute(start_.get(), attributes, "audioObject", "start");
        // The time may come under either of two attribute names. "startTime" is read only when
        // "start" gave nothing, so "start" wins where both are present.
        if (record_.start.empty())
            record_.start = admTimeAttribute(startTime_.get(), attributes, "audioObject", "startTime");
        record_.duration = admTimeAttribute(duration_.get(), attributes, "audioObject", "duration");
    } else if (depth_ == 2) {
        // Tracks and nested objects collect in lists, while the pack reference is a single field.
        if (xmlEquals(name, trackUidRef_.get()))
            startReference(appendTo(record_.audioTrackUIDRefs), name, attributes);
        else if (xmlEquals(name, packRef_.get()))
            startReference(assignTo(record_.audioPackFormatIDRef), name, attributes);
        else if (xmlEquals(name, objectRef_.get()))
            startReference(appendTo(record_.audioObjectIDRefs), name, attributes);
    } else {
        passStart(name, attributes);
    }
}

void ObjectParser::endElement(const XMLCh* name)
{
    if (depth_ == 1) {
        const std::string id = record_.audioObjectID;
        model_->objects[id] = std::move(record_);
        record_ = AudioObject();
    }
    DefaultMiniParser::endElement(name);
}

PackFormatParser::PackFormatParser(AdmModel* model) : DefaultMiniParser(model) {}

void PackFormatParser::startElement(const XMLCh* name, xercesc::AttributeList& attributes)
{
    ++depth_;
    if (depth_ == 1) {
        record_.audioPackFormatID = requiredAttribute(id_.get(), attributes);
        record_.typeLabel = optionalAttribute(typeLabel_.get(), attributes);
    } else if (depth_ == 2) {
        // The list keeps the channel references in the order the document gives them.
        if (xmlEquals(name, channelRef_.get()))
            startReference(appendTo(record_.audioChannelFormatIDRefs), name, attributes);
    } else {
        passStart(name, attributes);
    }
}

void PackFormatParser::endElement(const XMLCh* name)
{
    if (depth_ == 1) {
        const std::string id = record_.audioPackFormatID;
        model_->packFormats[id] = std::move(record_);
        record_ = AudioPackFormat();
    }
    DefaultMiniParser::endElement(name);
}

// Works without a model: the label goes into the caller's channel record, so that record must
// outlive this parser.
SpeakerBlockFormatParser::SpeakerBlockFormatParser(AudioChannelFormat* record)
    : DefaultMiniParser(nullptr), record_(record)
{
}

void SpeakerBlockFormatParser::startElement(const XMLCh* name, xercesc::AttributeList& attributes)
{
    // Keeps the depth from before this tag: 0 for the block's own start tag, 1 for its direct
    // children. The label is therefore looked for only directly inside the block, and the block's
    // own tag goes to passStart.
    const std::int32_t before = depth_++;
    if (before == 1) {
        if (xmlEquals(name, speakerLabel_.get()))
            startReference(assignTo(record_->speakerLabel), name, attributes);
    } else {
        passStart(name, attributes);
    }
}

ChannelFormatParser::ChannelFormatParser(AdmModel* model) : DefaultMiniParser(model) {}

void ChannelFormatParser::startElement(const XMLCh* name, xercesc::AttributeList& attributes)
{
    ++depth_;
    if (depth_ == 1) {
        record_.audioChannelFormatID = requiredAttribute(id_.get(), attributes);
        record_.audioChannelFormatName = optionalAttribute(name_.get(), attributes);
        record_.typeLabel = optionalAttribute(typeLabel_.get(), attributes);
        // Only the exact text "0003" marks an object channel; an absent or different label leaves
        // it a speaker channel. The flag is set afresh for each element, so it needs no reset at
        // the end.
        objectChannel_ = record_.typeLabel == "0003";
    } else if (depth_ == 2) {
        if (!xmlEquals(name, block_.get()))
            return;
        // Set for both kinds of channel, because endElement demands a block from either. For
        // object channels that is all that is noted here; no speaker label is read from their
        // blocks.
        blockSeen_ = true;
        if (!objectChannel_) {
            // Each block gets a new child parser writing into the same record_, so with several
            // blocks the last speaker label stays.
            child_ = std::make_shared<SpeakerBlockFormatParser>(&record_);
            // The child is given the block's own start tag by hand, so that its depth count begins
            // at the block.
            child_->startElement(name, attributes);
        }
    } else {
        passStart(name, attributes);
    }
}

void ChannelFormatParser::endElement(const XMLCh* name)
{
    if (depth_ == 1) {
        // Thrown before the record is stored, so a channel format without a block does not enter
        // the model.
        if (!blockSeen_)
            throw InvalidDocumentFormat("AudioChannelFormat is missing audioBlockFormat sub-element");
        const std::string id = record_.audioChannelFormatID;
        // The two kinds live in separate tables: type "0003" goes to objectChannelFormats,
        // everything else to channelFormats.
        auto& table = objectChannel_ ? model_->objectChannelFormats : model_->channelFormats;
        table[id] = std::move(record_);
        record_ = AudioChannelFormat();
        // Without this reset a later channel format lacking a block would pass the check on the
        // strength of this one.
        blockSeen_ = false;
    }
    DefaultMiniParser::endElement(name);
}

StreamFormatParser::StreamFormatParser(AdmModel* model) : DefaultMiniParser(model) {}

void StreamFormatParser::startElement(const XMLCh* name, xercesc::AttributeList& attributes)
{
    ++depth_;
    if (depth_ == 1) {
        record_.audioStreamFormatID = requiredAttribute(id_.get(), attributes);
    } else if (depth_ == 2) {
        // All three references are single fields, and each child element fills only its own.
        if (xmlEquals(name, channelRef_.get()))
            startReference(assignTo(record_.audioChannelFormatIDRef), name, attributes);
        else if (xmlEquals(name, packRef_.get()))
            startReference(assignTo(record_.audioPackFormatIDRef), name, attributes);
        else if (xmlEquals(name, trackRef_.get()))
            startReference(assignTo(record_.audioTrackFormatIDRef), name, attributes);
    } else {
        passStart(name, attributes);
    }
}

void StreamFormatParser::endElement(const XMLCh* name)
{
    if (depth_ == 1) {
        const std::string id = record_.audioStreamFormatID;
        model_->streamFormats[id] = std::move(record_);
        record_ = AudioStreamFormat();
    }
    DefaultMiniParser::endElement(name);
}

TrackFormatParser::TrackFormatParser(AdmModel* model) : DefaultMiniParser(model) {}

void TrackFormatParser::startElement(const XMLCh* name, xercesc::AttributeList& attributes)
{
    ++depth_;
    if (depth_ == 1) {
        record_.audioTrackFormatID = requiredAttribute(id_.get(), attributes);
    } else if (depth_ == 2) {
        // The stream format may name its track format as well. Both directions are stored as found
        // and not compared here.
        if (xmlEquals(name, streamRef_.get()))
            startReference(assignTo(record_.audioStreamFormatIDRef), name, attributes);
    } else {
        passStart(name, attributes);
    }
}

void TrackFormatParser::endElement(const XMLCh* name)
{
    if (depth_ == 1) {
        const std::string id = record_.audioTrackFormatID;
        model_->trackFormats[id] = std::move(record_);
        record_ = AudioTrackFormat();
    }
    DefaultMiniParser::endElement(name);
}

TrackUIDParser::TrackUIDParser(AdmModel* model) : DefaultMiniParser(model) {}

void TrackUIDParser::startElement(const XMLCh* name, xercesc::AttributeList& attributes)
{
    ++depth_;
    if (depth_ == 1) {
        // This record is keyed by its UID attribute, where the others use an ID attribute.
        record_.UID = requiredAttribute(uid_.get(), attributes);
        record_.sampleRate = optionalAttribute(sampleRate_.get(), attributes);
        record_.bitDepth = optionalAttribute(bitDepth_.get(), attributes);
    } else if (depth_ == 2) {
        // The track and pack references are independent; one that is absent leaves its field as
        // the fresh record had it.
        if (xmlEquals(name, trackRef_.get()))
            startReference(assignTo(record_.audioTrackFormatIDRef), name, attributes);
        else if (xmlEquals(name, packRef_.get()))
            startReference(assignTo(record_.audioPackFormatIDRef), name, attributes);
    } else {
        passStart(name, attributes);
    }
}

void TrackUIDParser::endElement(const XMLCh* name)
{
    if (depth_ == 1) {
        const std::string id = record_.UID;
        // A repeated UID replaces the earlier entry, so one record per UID remains.
        model_->trackUIDs[id] = std::move(record_);
        record_ = AudioTrackUID();
    }
    DefaultMiniParser::endElement(name);
}

}  // namespace tavrel_storage_adm
