/*
 * Writes the model made by AdmModelBuilder as an ADM document in an ebuCore wrapper, in pieces, so
 * that object blocks can be streamed. writeHead comes first and leaves the wrapper open; then each
 * object track gets writeObjectChannelFormatHead, pairs of beginObjectBlock and
 * writeObjectBlockContent, and endObjectChannelFormat; writeTail comes last and closes the
 * wrapper. out_ is set from writeHead to writeTail, and the piecewise calls write nothing outside
 * that span. Two flags, channelFormatOpen_ and blockOpen_, keep opening and closing tags in
 * balance when a track cannot be resolved.
 */
#include "adm/AdmXmlWriter.h"
#include "adm/XmlStrings.h"

#include <charconv>
#include <cstdio>
#include <utility>

#include "adm/AdmModelBuilder.h"

namespace tavrel_storage_adm {

namespace {

// Six tabs, the deepest level in use. line() writes the first `level` characters of this string,
// so a deeper level needs a longer string here.
const char* const kTabs = "\t\t\t\t\t\t";
// Upper band edge of cinema LFE channels.
const char* const kLfeLowPassHz = "120";

std::string fixed(double value, int decimals)
{
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return std::string(text, result.ptr);
}

// One element written by hand: attributes in the order added, children on their own lines.
class Tag {
public:
    // The text has no closing bracket until open() adds one to a copy, so attributes can still be
    // appended up to that point.
    Tag(const char* name) : text_(std::string("<") + name) {}
    // Returns the tag itself for chaining. On a temporary the reference is good only until the end
    // of the full expression, so a chain has to end in open() or be passed on within the same
    // statement.
    Tag& attr(const char* name, const std::string& value)
    {
        text_ += ' ';
        text_ += name;
        text_ += "=\"";
        // The value is escaped here, so callers pass raw text; escaping it beforehand would turn
        // "&" into "&amp;amp;". The attribute name is written as it is.
        text_ += escapeXmlText(value);
        text_ += '"';
        return *this;
    }
    // Leaves the attribute out for an empty value, so a reader finds it absent and not present
    // with an empty text.
    Tag& attrIfSet(const char* name, const std::string& value) { return value.empty() ? *this : attr(name, value); }
    std::string open() const { return text_ + ">"; }

private:
    std::string text_;
};

// Writes the text as finished markup without escaping; the leaf functions and Tag do that
// beforehand.
void line(std::ostream& out, int level, const std::string& text)
{
    out.write(kTabs, level);
    out << text << '\n';
}

void leaf(std::ostream& out, int level, const char* name, const std::string& text)
{
    line(out, level, std::string("<") + name + ">" + escapeXmlText(text) + "</" + name + ">");
}

// For a leaf with attributes. The name is needed again for the closing tag and must be the one the
// tag was made with.
void leaf(std::ostream& out, int level, const Tag& tag, const char* name, const std::string& text)
{
    line(out, level, tag.open() + escapeXmlText(text) + "</" + name + ">");
}

void close(std::ostream& out, int level, const char* name)
{
    line(out, level, std::string("</") + name + ">");
}

// Adds the readable type that belongs to a label: "0001" gives DirectSpeakers and "0003" gives
// Objects. Another label adds nothing, and the tag is returned either way so that the caller can
// append typeLabel.
Tag& typeDefinition(Tag& tag, const std::string& typeLabel)
{
    if (typeLabel == "0001")
        tag.attr("typeDefinition", "DirectSpeakers");
    else if (typeLabel == "0003")
        tag.attr("typeDefinition", "Objects");
    return tag;
}

// "AC_00011001" -> the two 4-digit groups of its number; false when the ID has another shape.
bool parseChannelFormatIdParts(const std::string& id, unsigned& a, unsigned& b)
{
    // Two characters without a terminator: %2c stores none, so this must not be used as a string.
    char prefix[2];
    unsigned c = 0;
    // The prefix counts as a conversion, so 3 means prefix and both groups were read. The last
    // group is optional, which lets an ID with a block number through as well.
    return std::sscanf(id.c_str(), "%2c_%04X%04X_%08X", prefix, &a, &b, &c) >= 3;
}

// The characters an XML 1.0 document may hold at all (escaped or not).
bool xmlCharacter(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

const char kReplacementUtf8[] = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

// Copies good characters byte for byte and replaces the others, so the result can be longer than
// the input: "a", the control byte 0x01 and "b" are three bytes and come out as five, since U+FFFD
// takes three.
std::string xmlSafeText(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        const std::size_t n = decodeUtf8(s + i, text.size() - i, c);
        if (n == 0 || !xmlCharacter(c)) {
            // Legacy bytes and characters XML cannot carry would make the document unreadable:
            // each such byte (or character) becomes one U+FFFD.
            out += kReplacementUtf8;
            // Where nothing could be decoded the length is 0, and stepping by it would never leave
            // this byte.
            i += n == 0 ? 1 : n;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

// Cleans first and escapes second. Going byte by byte is enough, because the bytes of a multi-byte
// UTF-8 character are 0x80 or above and cannot equal one of the ASCII characters handled here.
// "A&B" becomes "A&amp;B".
std::string escapeXmlText(const std::string& text)
{
    const std::string safe = xmlSafeText(text);
    std::string out;
    out.reserve(safe.size());
    for (char c : safe) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\'': out += "&apos;"; break;
        case '"': out += "&quot;"; break;
        // As references, white space inside attribute values survives the reader's normalisation.
        case '\t': out += "&#x9;"; break;
        case '\n': out += "&#xA;"; break;
        case '\r': out += "&#xD;"; break;
        default: out += c; break;
        }
    }
    return out;
}

AdmXmlWriter::AdmXmlWriter(AdmDescription description)
{
    // The builder is needed only here. The model is complete before the first line is written, so
    // references in the head can name records that appear only in the tail.
    AdmModelBuilder builder(description);
    model_ = builder.build();
}

// Writes everything up to the object channel formats: programme, contents, objects, packs and the
// bed channel formats.
void AdmXmlWriter::writeHead(std::ostream& out)
{
    // Only the address is kept, so the stream has to stay alive until writeTail has run.
    out_ = &out;
    line(out, 0, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    line(out, 0,
         Tag("ebuCoreMain")
             .attr("xmlns", "urn:ebu:metadata-schema:ebuCore_2016")
             .attr("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance")
             .attr("xsi:schemaLocation", "urn:ebu:metadata-schema:ebuCore_2016 ebucore.xsd")
             .attr("xml:lang", "en")
             .open());
    line(out, 1, "<coreMetadata>");
    line(out, 2, "<format>");
    line(out, 3, "<audioFormatExtended >");

    const AudioProgramme& programme = model_.programme;
    line(out, 4,
         Tag("audioProgramme")
             .attr("audioProgrammeID", programme.audioProgrammeID)
             .attr("audioProgrammeName", programme.audioProgrammeName)
             .attrIfSet("start", programme.start)
             .attrIfSet("end", programme.end)
             .open());
    for (const std::string& ref : programme.audioContentIDRefs)
        leaf(out, 5, "audioContentIDRef", ref);
    close(out, 4, "audioProgramme");

    for (const auto& [id, content] : model_.contents) {
        line(out, 4,
             Tag("audioContent").attr("audioContentID", id).attr("audioContentName", content.audioContentName).open());
        for (const std::string& ref : content.audioObjectIDRefs)
            leaf(out, 5, "audioObjectIDRef", ref);
        leaf(out, 5, Tag("dialogue").attr("mixedContentKind", "0"), "dialogue", "2");
        close(out, 4, "audioContent");
    }

    // Beds and objects share this table. A bed lists one track UID per channel, an object built by
    // AdmModelBuilder just one.
    for (const auto& [id, object] : model_.objects) {
        line(out, 4,
             Tag("audioObject")
                 .attr("audioObjectID", id)
                 .attr("audioObjectName", object.audioObjectName)
                 .attrIfSet("start", object.start)
                 .attrIfSet("duration", object.duration)
                 .open());
        leaf(out, 5, "audioPackFormatIDRef", object.audioPackFormatIDRef);
        for (const std::string& ref : object.audioTrackUIDRefs)
            leaf(out, 5, "audioTrackUIDRef", ref);
        close(out, 4, "audioObject");
    }

    for (const auto& [id, pack] : model_.packFormats) {
        Tag tag("audioPackFormat");
        tag.attr("audioPackFormatID", id).attr("audioPackFormatName", pack.audioPackFormatName);
        typeDefinition(tag, pack.typeLabel).attr("typeLabel", pack.typeLabel);
        line(out, 4, tag.open());
        for (const std::string& ref : pack.audioChannelFormatIDRefs)
            leaf(out, 5, "audioChannelFormatIDRef", ref);
        close(out, 4, "audioPackFormat");
    }

    // Bed channels only. The formats in objectChannelFormats are left to
    // writeObjectChannelFormatHead, because their blocks arrive later.
    for (const auto& [id, format] : model_.channelFormats) {
        Tag tag("audioChannelFormat");
        tag.attr("audioChannelFormatID", id).attr("audioChannelFormatName", format.audioChannelFormatName);
        typeDefinition(tag, format.typeLabel).attr("typeLabel", format.typeLabel);
        line(out, 4, tag.open());
        if (format.typeLabel == "0001") {
            unsigned a = 0, b = 0;
            parseChannelFormatIdParts(id, a, b);
            // A bed speaker does not move, so a single block, number 1, holds its position, with
            // no rtime or duration.
            line(out, 5, Tag("audioBlockFormat").attr("audioBlockFormatID", makeBlockFormatId("AB_", a, b, 1)).open());
            leaf(out, 6, "speakerLabel", format.speakerLabel);
            leaf(out, 6, "cartesian", "1");
            leaf(out, 6, Tag("position").attr("coordinate", "X"), "position", fixed(format.x, 10));
            leaf(out, 6, Tag("position").attr("coordinate", "Y"), "position", fixed(format.y, 10));
            leaf(out, 6, Tag("position").attr("coordinate", "Z"), "position", fixed(format.z, 10));
            close(out, 5, "audioBlockFormat");
            // Without a low-pass mark a renderer takes an LFE channel for a full-range speaker.
            if (format.speakerLabel == "RC_LFE" || format.speakerLabel == "RC_LFE2")
                leaf(out, 5, Tag("frequency").attr("typeDefinition", "lowPass"), "frequency", kLfeLowPassHz);
        }
        close(out, 4, "audioChannelFormat");
    }
}

// Follows the references from track UID to track format, stream format and channel format. Gives
// null when a link is missing, and also for a bed track, whose channel format sits in the other
// table. The pointer leads into model_ and is not to be freed.
const AudioChannelFormat* AdmXmlWriter::findObjectChannelFormat(const std::string& trackUid) const
{
    const auto uid = model_.trackUIDs.find(trackUid);
    if (uid == model_.trackUIDs.end())
        return nullptr;
    const auto track = model_.trackFormats.find(uid->second.audioTrackFormatIDRef);
    if (track == model_.trackFormats.end())
        return nullptr;
    const auto stream = model_.streamFormats.find(track->second.audioStreamFormatIDRef);
    if (stream == model_.streamFormats.end())
        return nullptr;
    const auto format = model_.objectChannelFormats.find(stream->second.audioChannelFormatIDRef);
    return format == model_.objectChannelFormats.end() ? nullptr : &format->second;
}

void AdmXmlWriter::writeObjectChannelFormatHead(const std::string& trackUid)
{
    // Block numbers start again for each channel format. The flag is cleared before the lookup so
    // that, if the track is unknown, the following block and end calls write nothing.
    blockCounter_ = 0;
    channelFormatOpen_ = false;
    const AudioChannelFormat* format = findObjectChannelFormat(trackUid);
    if (!format || !out_)
        return;
    Tag tag("audioChannelFormat");
    tag.attr("audioChannelFormatID", format->audioChannelFormatID)
        .attr("audioChannelFormatName", format->audioChannelFormatName);
    typeDefinition(tag, format->typeLabel).attr("typeLabel", format->typeLabel);
    line(*out_, 4, tag.open());
    // From here on an endObjectChannelFormat call is due before the next head; this method does
    // not close a format that is still open.
    channelFormatOpen_ = true;
}

// Takes the numbers from the pack of the object that lists this track, not from the channel
// format. AdmModelBuilder raises both counters together for objects, so the two carry the same
// number.
std::string AdmXmlWriter::objectBlockFormatId(const std::string& trackUid) const
{
    for (const auto& [id, object] : model_.objects) {
        for (const std::string& ref : object.audioTrackUIDRefs) {
            if (ref != trackUid)
                continue;
            unsigned a = 0, b = 0;
            // "AP_00030002" gives a = 3 and b = 2. A pack ID that does not parse, or has a zero
            // half, is passed over and the search goes on; the result is empty if no other object
            // fits.
            if (std::sscanf(object.audioPackFormatIDRef.c_str(), "AP_%04x%04x", &a, &b) == 2 && a != 0 && b != 0)
                return makeBlockFormatId("AB_", a, b, blockCounter_);
        }
    }
    return std::string();
}

void AdmXmlWriter::beginObjectBlock(const std::string& trackUid, const std::string& rtime, const std::string& duration)
{
    // Counts calls, even those that write nothing. It is raised before the ID is made, so the
    // first block is number 1.
    ++blockCounter_;
    blockOpen_ = false;
    if (!channelFormatOpen_ || !out_)
        return;
    const std::string id = objectBlockFormatId(trackUid);
    if (id.empty())
        return;
    line(*out_, 5,
         Tag("audioBlockFormat").attr("audioBlockFormatID", id).attr("rtime", rtime).attr("duration", duration).open());
    blockOpen_ = true;
}

// Also closes the block, so each block that was opened needs this call before the next
// beginObjectBlock or the end of the channel format.
void AdmXmlWriter::writeObjectBlockContent()
{
    // Content without its opening tag would break the document: written only inside a block.
    if (!blockOpen_ || !out_)
        return;
    std::ostream& out = *out_;
    leaf(out, 6, "cartesian", "1");
    leaf(out, 6, Tag("position").attr("coordinate", "X"), "position", fixed(0.0, 10));
    leaf(out, 6, Tag("position").attr("coordinate", "Y"), "position", fixed(0.0, 10));
    leaf(out, 6, Tag("jumpPosition").attr("interpolationLength", fixed(0.0, 6)), "jumpPosition", "1");
    close(out, 5, "audioBlockFormat");
    blockOpen_ = false;
}

// Clearing the flag makes a second call harmless to the structure: no second closing tag is
// written. The stream is flushed even if no format was open.
void AdmXmlWriter::endObjectChannelFormat()
{
    if (!out_)
        return;
    if (channelFormatOpen_)
        close(*out_, 4, "audioChannelFormat");
    channelFormatOpen_ = false;
    out_->flush();
}

void AdmXmlWriter::writeTail()
{
    if (!out_)
        return;
    std::ostream& out = *out_;
    // On a stream that has already failed nothing more is written, but the flush and the reset of
    // out_ below still happen.
    if (out.good()) {
        // Bed and object streams come out together here, in ID order. The same holds for the track
        // formats and track UIDs that follow.
        for (const auto& [id, stream] : model_.streamFormats) {
            line(out, 4,
                 Tag("audioStreamFormat")
                     .attr("audioStreamFormatID", id)
                     .attr("audioStreamFormatName", stream.audioStreamFormatName)
                     .attr("formatDefinition", stream.formatDefinition)
                     .attr("formatLabel", "0001")
                     .open());
            // A PCM stream refers to its channel format only; one naming a pack as well is refused
            // by renderers that validate the document.
            leaf(out, 5, "audioChannelFormatIDRef", stream.audioChannelFormatIDRef);
            leaf(out, 5, "audioTrackFormatIDRef", stream.audioTrackFormatIDRef);
            close(out, 4, "audioStreamFormat");
        }
        for (const auto& [id, track] : model_.trackFormats) {
            line(out, 4,
                 Tag("audioTrackFormat")
                     .attr("audioTrackFormatID", id)
                     .attr("audioTrackFormatName", track.audioTrackFormatName)
                     .attr("formatDefinition", track.formatDefinition)
                     .attr("formatLabel", "0001")
                     .open());
            leaf(out, 5, "audioStreamFormatIDRef", track.audioStreamFormatIDRef);
            close(out, 4, "audioTrackFormat");
        }
        for (const auto& [id, uid] : model_.trackUIDs) {
            line(out, 4,
                 Tag("audioTrackUID").attr("UID", id).attr("bitDepth", uid.bitDepth).attr("sampleRate", uid.sampleRate).open());
            leaf(out, 5, "audioTrackFormatIDRef", uid.audioTrackFormatIDRef);
            leaf(out, 5, "audioPackFormatIDRef", uid.audioPackFormatIDRef);
            close(out, 4, "audioTrackUID");
        }
        // Closes the wrapper that writeHead left open, innermost element first.
        close(out, 3, "audioFormatExtended");
        close(out, 2, "format");
        close(out, 1, "coreMetadata");
        close(out, 0, "ebuCoreMain");
    }
    out.flush();
    // Lets go of the caller's stream; later calls of the piecewise methods return at once until
    // writeHead sets a new one.
    out_ = nullptr;
}

}  // namespace tavrel_storage_adm
