/*
 * Reads an ADM document in two steps. ContentRootParser receives the parser's element events,
 * finds the first audioFormatExtended and hands its direct children, with everything below them,
 * to a reader per element name, and these readers share one AdmModel. resolveAdmModel then runs on
 * the filled model, follows the ID references and produces the flat AdmDescription of beds and
 * objects. References are checked only in that second step, so records may appear in any order in
 * the document.
 */
#include "adm/ContentRootParser.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <string>

#include "adm/ElementParsers.h"
#include "rules/DecimalText.h"

namespace tavrel_storage_adm {

namespace {

// An audioTrackUID's count attribute (sampleRate, bitDepth): an integer read whole, blanks around
// it aside, from 0 to `maximum`; "48000abc", "48000.5" and "-24" are refused naming the value.
// An absent attribute keeps `fallback`.
template <class T>
T trackCount(const std::string& text, const char* attribute, const std::string& uid, T fallback)
{
    if (text.empty())
        return fallback;
    const char* begin = text.c_str();
    const char* end = nullptr;
    tavrel_storage::trim_blanks(begin, end);
    int64_t value = 0;
    // The upper limit is the largest value of T, so the cast on return loses nothing.
    if (tavrel_storage::read_whole_integer(begin, end, 0, int64_t(std::numeric_limits<T>::max()), value) !=
        tavrel_storage::IntegerFault::None)
        throw InvalidDocumentFormat("audioTrackUID \"" + uid + "\" " + attribute + "=\"" + text +
                                    "\" is not a whole number from 0 to " +
                                    std::to_string(std::numeric_limits<T>::max()));
    return T(value);
}

std::string unresolved(const char* reference, const char* owner, const std::string& ownerId, const std::string& id,
                       const char* target)
{
    // Reads, for example: audioTrackUIDRef "ATU_00000005" of audioObject "AO_1001" names no
    // audioTrackUID.
    return std::string(reference) + " \"" + id + "\" of " + owner + " \"" + ownerId + "\" names no " + target;
}

// The record a reference names; throws, naming the reference element and its id, when there is none.
template <class Record>
const Record& lookUp(const std::map<std::string, Record>& table, const std::string& id, const char* reference,
                     const char* owner, const std::string& ownerId, const char* target)
{
    const auto found = table.find(id);
    if (found == table.end())
        throw InvalidDocumentFormat(unresolved(reference, owner, ownerId, id, target));
    // A reference into the table, not a copy. resolveAdmModel keeps references to fields of these
    // records, so the tables must not change while it runs.
    return found->second;
}

}  // namespace

ContentRootParser::ContentRootParser(AdmModel* model) : DefaultMiniParser(model)
{
    auto add = [this](const char* name, std::shared_ptr<MiniParser> reader) {
        // Keyed by the hash of the name, which has to agree with elementHash; otherwise the lookup
        // in startElement misses and the element is skipped as unknown. One reader serves all
        // elements of its name.
        readers_[ScopedXMLCh(name).hash()] = std::move(reader);
    };
    add("audioProgramme", std::make_shared<ProgrammeParser>(model));
    add("audioContent", std::make_shared<ContentParser>(model));
    add("audioObject", std::make_shared<ObjectParser>(model));
    add("audioTrackUID", std::make_shared<TrackUIDParser>(model));
    add("audioPackFormat", std::make_shared<PackFormatParser>(model));
    add("audioTrackFormat", std::make_shared<TrackFormatParser>(model));
    add("audioChannelFormat", std::make_shared<ChannelFormatParser>(model));
    add("audioStreamFormat", std::make_shared<StreamFormatParser>(model));
}

std::uint64_t ContentRootParser::elementHash(const XMLCh* name)
{
    return xmlNameHash(name);
}

void ContentRootParser::startElement(const XMLCh* name, xercesc::AttributeList& attributes)
{
    // The root element has depth 1. formatDepth_ is 0 while audioFormatExtended is still sought,
    // then holds its depth, and is -1 once it has closed.
    ++depth_;
    if (depth_ > kMaxAdmNesting)
        throw InvalidDocumentFormat("XML elements nested too deeply");
    // The first audioFormatExtended holds the model, whatever wraps it (ebuCoreMain, ituADM, or
    // nothing).
    if (formatDepth_ == 0) {
        if (xmlEquals(name, formatExtended_.get()))
            formatDepth_ = depth_;
        return;
    }
    // With ebuCoreMain, coreMetadata and format around it, audioFormatExtended has depth 4. An
    // audioObject at depth 5 then selects a reader, and its children at depth 6 go to that same
    // reader.
    if (depth_ == formatDepth_ + 1) {
        // An unknown element gets a reader too, so child_ is set for its whole subtree and its
        // events do not reach a reader for another element.
        const auto reader = readers_.find(elementHash(name));
        if (reader != readers_.end())
            child_ = reader->second;
        else
            child_ = std::make_shared<NullMiniParser>();
    }
    passStart(name, attributes);
}

void ContentRootParser::endElement(const XMLCh* name)
{
    if (formatDepth_ != 0 && depth_ > formatDepth_ && child_) {
        // The reader gets its own closing event before it is released, and it stays in place while
        // deeper elements close.
        child_->endElement(name);
        if (depth_ == formatDepth_ + 1)
            child_.reset();
    }
    if (depth_ == formatDepth_)
        formatDepth_ = -1;  // the model is read; later copies are not looked at
    // Lowered last, because the comparisons above need the depth of the element that is closing.
    --depth_;
}

// "RC_LFE" becomes "LFE". A bare "RC_" is kept, since nothing would be left of it.
std::string stripLabelPrefix(const std::string& label)
{
    // Our writer's room-centric prefix; every other form is kept whole for the label reader.
    return label.size() > 3 && label.compare(0, 3, "RC_") == 0 ? label.substr(3) : label;
}

// Throws InvalidDocumentFormat at the first broken reference. By then the output may be partly
// filled, so a caller must not use it after an exception.
void resolveAdmModel(AdmDescription& out, tavrel_storage_sys_s*, AdmModel& model)
{
    // Drops earlier content and sets the values that hold when the document has no audioTrackUID.
    out.reset(48000.0, 24);
    out.start = model.programme.start;
    out.duration = model.programme.duration;
    out.end = model.programme.end;

    for (const auto& entry : model.trackUIDs)
        out.trackUIDs.push_back(entry.first);
    if (!model.trackUIDs.empty()) {
        // The format of the whole description comes from the first track UID in key order; the
        // other records are not compared with it.
        const AudioTrackUID& first = model.trackUIDs.begin()->second;
        out.sampleRate = double(trackCount<uint32_t>(first.sampleRate, "sampleRate", first.UID, 48000));
        out.bitDepth = trackCount<int32_t>(first.bitDepth, "bitDepth", first.UID, 24);
    }

    // An audioObject is a bed or objects: a track of the other kind among its references is named
    // with the first of its own, not counted as a bed or object of its own.
    for (const auto& [objectId, object] : model.objects) {
        const AudioContent* content = nullptr;
        // The first content that lists the object wins; a later one listing it too is not looked
        // at.
        for (const auto& [contentId, candidate] : model.contents) {
            const auto& refs = candidate.audioObjectIDRefs;
            if (std::find(refs.begin(), refs.end(), objectId) != refs.end()) {
                content = &candidate;
                break;
            }
        }
        if (!content)
            throw InvalidDocumentFormat("audioObject \"" + objectId + "\" is listed in no audioContent");
        // An object that only groups others carries no audio of its own; any other object without
        // a track would leave its channel out and shift every track after it.
        if (object.audioTrackUIDRefs.empty() && object.audioObjectIDRefs.empty())
            throw InvalidDocumentFormat("audioObject \"" + objectId + "\" references no audioTrackUID");

        // Set once per audioObject, when its first bed track turns up. No other bed is added while
        // the pointer is in use, so it keeps pointing at the right entry.
        AdmDescription::Bed* bed = nullptr;
        const std::string* objectTrack = nullptr;  // the first object track this audioObject took
        // Each reference is followed through track format and stream format to a channel format
        // ID. Bed channels are appended in the order of the references.
        for (const std::string& ref : object.audioTrackUIDRefs) {
            const std::string& trackFormatId = lookUp(model.trackUIDs, ref, "audioTrackUIDRef", "audioObject",
                                                      object.audioObjectID, "audioTrackUID")
                                                   .audioTrackFormatIDRef;
            const std::string& streamFormatId = lookUp(model.trackFormats, trackFormatId, "audioTrackFormatIDRef",
                                                       "audioTrackUID", ref, "audioTrackFormat")
                                                    .audioStreamFormatIDRef;
            const std::string& channelFormatId = lookUp(model.streamFormats, streamFormatId, "audioStreamFormatIDRef",
                                                        "audioTrackFormat", trackFormatId, "audioStreamFormat")
                                                     .audioChannelFormatIDRef;

            // The table that holds the channel format decides the kind of track: channelFormats
            // means a bed speaker, objectChannelFormats an object.
            const auto speaker = model.channelFormats.find(channelFormatId);
            if (speaker != model.channelFormats.end()) {
                if (objectTrack)
                    throw InvalidDocumentFormat("audioObject \"" + objectId + "\" references the bed track \"" + ref +
                                                "\" beside the object track \"" + *objectTrack +
                                                "\": an audioObject is a bed or objects");
                if (!bed) {
                    out.beds.push_back(AdmDescription::Bed{{}, object.audioObjectName, content->audioContentName,
                                                           object.audioObjectID});
                    bed = &out.beds.back();
                }
                bed->channels.push_back({ref, stripLabelPrefix(speaker->second.speakerLabel)});
            } else if (model.objectChannelFormats.count(channelFormatId) != 0) {
                if (bed)
                    throw InvalidDocumentFormat("audioObject \"" + objectId + "\" references the object track \"" +
                                                ref + "\" beside the bed track \"" + bed->channels.front().trackUID +
                                                "\": an audioObject is a bed or objects");
                if (!objectTrack)
                    objectTrack = &ref;
                // One entry per track: an audioObject with three object tracks gives three entries
                // with the same ID, name and times, differing only in the track UID.
                out.objects.push_back(AdmDescription::Object{object.audioObjectID, ref, object.audioObjectName,
                                                             content->audioContentName, object.start,
                                                             object.duration});
            } else {
                throw InvalidDocumentFormat(unresolved("audioChannelFormatIDRef", "audioStreamFormat", streamFormatId,
                                                       channelFormatId, "audioChannelFormat"));
            }
        }
    }

    // Puts the objects in track order, whatever the order of the audioObjects. The comparison is
    // by text, which matches the numeric order for the zero-padded lower-case UIDs of
    // makeTrackUid: "ATU_00000009" comes before "ATU_0000000a". Beds keep the order in which they
    // were found.
    std::sort(out.objects.begin(), out.objects.end(),
              [](const AdmDescription::Object& a, const AdmDescription::Object& b) { return a.trackUID < b.trackUID; });
}

}  // namespace tavrel_storage_adm
