/*
 * Holds the layout of a print master, its beds, objects and offsets, and moves it between memory,
 * an XML descriptor and an .ovmd metadata sidecar. Loading runs from readLayout through
 * parseLayout, where XmlHelper receives this object to fill in, and then to checkAudio, which
 * opens the WAV files the layout names. Saving builds a DOM tree, serializes it to memory and
 * writes the bytes in one step, under the final name or a working name. The path steps share the
 * field directory, against which relative paths are resolved, so it has to be set before paths are
 * resolved or shortened. The sidecar has its own pair of methods; only saveWorking writes both
 * files in one call.
 */
#include "SimplePrintmasterStorageDesc.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include <xercesc/dom/DOMException.hpp>
#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>
#include <xercesc/dom/DOMLSOutput.hpp>
#include <xercesc/dom/DOMLSSerializer.hpp>
#include <xercesc/dom/DOMText.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/InputSource.hpp>
#include <xercesc/util/BinInputStream.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "BedChannelLabels.h"
#include "FileUtil.h"
#include "adm/LocalDomParser.h"
#include "print_master/AtomicFile.h"
#include "NumberText.h"
#include "OrvWavFile.h"
#include "CommittedState.h"
#include "RplLog.h"
#include "XmlHelper.h"
#include "ZoneCodes.h"
#include "rules/DecimalText.h"
#include "rules/NumericRules.h"
#include "rules/ObjectIds.h"
#include "ovmd/AdmOvmdHelper.h"

using tavrel_storage_adm::ScopedXMLCh;
using tavrel_storage_adm::ScopedXMLString;
using namespace xercesc;

namespace tavrel_storage {

namespace {

// Stands in the place of an audio path where there is no WAV file. It is compared with the path as
// stored, before resolvePath, because a folder put in front of it would make the comparison fail.
const std::filesystem::path kNoAudio("_none_");

// Falls back to the path as given when the system cannot make it absolute, so noting a master file
// does not end a load with a filesystem error.
std::filesystem::path absolutePath(const std::filesystem::path& path)
{
    std::error_code ec;
    std::filesystem::path result = std::filesystem::absolute(path, ec);
    return ec ? path : result;
}

// The document owns both nodes. The caller appends the returned element to the tree and must not
// delete it. The converted name and text are temporaries, which is fine because the DOM keeps its
// own copies.
DOMElement* createTextElement(DOMDocument* document, const char* name, const std::string& text)
{
    DOMElement* element = document->createElement(ScopedXMLCh(name).get());
    element->appendChild(document->createTextNode(ScopedXMLCh(text.c_str()).get()));
    return element;
}

DOMElement* createIntElement(DOMDocument* document, const char* name, int value)
{
    return createTextElement(document, name, std::to_string(value));
}

// The user offset is an int64_t, so it needs this wider version; createIntElement would cut off
// values beyond the range of int.
DOMElement* createInt64Element(DOMDocument* document, const char* name, long long value)
{
    return createTextElement(document, name, std::to_string(value));
}

// The parser's own message of an XML library exception.
std::string messageOf(const XMLException& e) { return ScopedXMLString(e.getMessage()).str(); }
// Xerces gives XMLException and DOMException no common base class, so each needs its own overload
// and its own catch clause.
std::string messageOf(const DOMException& e) { return ScopedXMLString(e.getMessage()).str(); }


}  // namespace

// --- nested classes ------------------------------------------------------------------------------

SimplePrintmasterStorageDesc::Bed::Channel::Channel(uint32_t channelId, std::filesystem::path audioPath_,
                                                    uint32_t inputIndex, uint32_t channelIndex)
    : BedChannel(inputIndex, channelId, channelIndex), audioPath(std::move(audioPath_))
{
}

// Copies through the base pointer without losing audioPath, and yields the type that the cast in
// channelAt depends on.
std::unique_ptr<PrintmasterStorageDesc::BedChannel> SimplePrintmasterStorageDesc::Bed::Channel::clone() const
{
    return std::make_unique<Channel>(*this);
}

SimplePrintmasterStorageDesc::Bed::Bed(std::string description_, std::string groupName_)
    : PrintmasterStorageDesc::Bed(std::move(description_), std::move(groupName_))
{
}

// Leaves the copying to the base class. Since this constructor is written out, a field added to
// this class has to be copied here by hand.
SimplePrintmasterStorageDesc::Bed::Bed(const Bed& other) : PrintmasterStorageDesc::Bed(other) {}

std::unique_ptr<PrintmasterStorageDesc::Bed> SimplePrintmasterStorageDesc::Bed::clone() const
{
    return std::make_unique<Bed>(*this);
}

// All three numbers are uint32_t, so swapped arguments compile unnoticed. The order here is
// channel id, input index, channel index, whereas the BedChannel base takes the input index first.
void SimplePrintmasterStorageDesc::Bed::addChannel(uint32_t channelId, const std::filesystem::path& audioPath,
                                                   uint32_t inputIndex, uint32_t channelIndex)
{
    channels.push_back(std::make_unique<Channel>(channelId, audioPath, inputIndex, channelIndex));
}

// The cast is unchecked: i must be below channels.size() and the entry must be this class's
// Channel, as addChannel creates it.
const SimplePrintmasterStorageDesc::Bed::Channel& SimplePrintmasterStorageDesc::Bed::channelAt(size_t i) const
{
    return static_cast<const Channel&>(*channels[i]);
}

// The two numbers have different uses: objectNumber is written to the descriptor as the stream's
// id, while objectId goes to the base and is what checkInputAssignments compares with the bed
// inputs.
SimplePrintmasterStorageDesc::Object::Object(uint32_t objectNumber_, uint32_t objectId, uint32_t channelIndex,
                                             std::filesystem::path audioPath_, std::filesystem::path metadataPath_,
                                             std::string description_, std::string groupName_)
    : PrintmasterStorageDesc::Object(objectId, channelIndex, std::move(description_), std::move(groupName_)),
      objectNumber(objectNumber_),
      audioPath(std::move(audioPath_)),
      metadataPath(std::move(metadataPath_))
{
}

std::unique_ptr<PrintmasterStorageDesc::Object> SimplePrintmasterStorageDesc::Object::clone() const
{
    return std::make_unique<Object>(*this);
}

// --- construction --------------------------------------------------------------------------------

SimplePrintmasterStorageDesc::SimplePrintmasterStorageDesc(tavrel_storage_sys_s* sys_)
    : GenericPrintmasterStorageDesc(FrameRateCode(), -1.0, 0.0, 48000.0, 3),
      logger(tavrel_storage_get_logger(sys_, "SimplePrintmasterStorageDesc")),
      sys(sys_)
{
}

SimplePrintmasterStorageDesc::~SimplePrintmasterStorageDesc() = default;

// parseLayout compares only the major part of this version with a descriptor's, and
// writePlaylistEx writes it through toMajorString.
const FormatVersion& SimplePrintmasterStorageDesc::currentVersion()
{
    static const FormatVersion version("1.0.0");
    return version;
}

std::shared_ptr<SimplePrintmasterStorageDesc> SimplePrintmasterStorageDesc::create(tavrel_storage_sys_s* sys,
                                                                                   double sampleRate,
                                                                                   double offset,
                                                                                   int64_t userOffset)
{
    auto desc = std::make_shared<SimplePrintmasterStorageDesc>(sys);
    desc->sampleRate = sampleRate;
    desc->setOffset(offset);
    desc->userOffset = userOffset;
    // Comes last because the first action frame is computed from the offset set just above.
    set_ovmd_first_action_frame(desc->getFfoa(), desc->getOffset(), desc->getMetadata()->tavrel_ovmd);
    return desc;
}

// A rate of 0 means not known yet. checkAudio then accepts the rate of the first WAV file, whereas
// a preset 48000 would make it refuse a 44100 Hz file. convertTimecodeOffset also leaves out the
// sample shift while the rate is 0.
std::shared_ptr<SimplePrintmasterStorageDesc> SimplePrintmasterStorageDesc::createEmpty(tavrel_storage_sys_s* sys)
{
    auto desc = std::make_shared<SimplePrintmasterStorageDesc>(sys);
    desc->sampleRate = 0.0;
    return desc;
}

// The unchecked cast holds because addBed stores clones, and clone returns this class's Bed. Code
// that fills beds in another way has to keep to that type.
const SimplePrintmasterStorageDesc::Bed& SimplePrintmasterStorageDesc::bedAt(size_t i) const
{
    return static_cast<const Bed&>(*beds[i]);
}

const SimplePrintmasterStorageDesc::Object& SimplePrintmasterStorageDesc::objectAt(size_t i) const
{
    return static_cast<const Object&>(*objects[i]);
}

SimplePrintmasterStorageDesc::Object& SimplePrintmasterStorageDesc::objectAt(size_t i)
{
    return static_cast<Object&>(*objects[i]);
}

// --- layout --------------------------------------------------------------------------------------

void SimplePrintmasterStorageDesc::addBed(const Bed& bed)
{
    // The list takes its own copy, so the caller's bed stays independent. The paths noted below
    // are resolved against directory at this moment; changing directory later does not update
    // masterFiles.
    beds.push_back(bed.clone());
    const Bed& added = bedAt(beds.size() - 1);
    for (size_t c = 0; c < added.channels.size(); ++c)
        masterFiles.push_back(absolutePath(resolvePath(added.channelAt(c).audioPath)));
}

void SimplePrintmasterStorageDesc::addObject(const Object& object)
{
    // An object brings two files into masterFiles, its audio and its metadata, while a bed channel
    // brings one.
    objects.push_back(object.clone());
    masterFiles.push_back(absolutePath(resolvePath(object.audioPath)));
    masterFiles.push_back(absolutePath(resolvePath(object.metadataPath)));
}

// An offset given in real seconds replaces a held timecode. With the flag cleared, a later
// setFrameRate leaves this offset alone instead of computing it anew from the old timecode.
void SimplePrintmasterStorageDesc::setOffset(double seconds)
{
    timecodeOffsetHeld = false;
    offsetShift = 0;
    GenericPrintmasterStorageDesc::setOffset(seconds);
}

// The same timecode can mean a different real time at another frame rate, so a held one is
// converted again. The base call must come first because the conversion reads getFrameRate().
void SimplePrintmasterStorageDesc::setFrameRate(FrameRateCode code)
{
    GenericPrintmasterStorageDesc::setFrameRate(code);
    if (timecodeOffsetHeld)
        convertTimecodeOffset();
}

// Keeps the timecode itself as well as its real-time value, so that setFrameRate can convert it
// again and offsetText can write it back unchanged. It clears any shift, so setOffsetShift has to
// be called after it.
void SimplePrintmasterStorageDesc::setTimecodeOffset(double timecodeSeconds)
{
    timecodeOffsetHeld = true;
    timecodeOffset = timecodeSeconds;
    offsetShift = 0;
    convertTimecodeOffset();
}

// Replaces the shift instead of adding to it, since each conversion starts from timecodeOffset: a
// call with 480 followed by one with 960 leaves a shift of 960 samples.
void SimplePrintmasterStorageDesc::setOffsetShift(int64_t samples)
{
    offsetShift = samples;
    convertTimecodeOffset();
}

void SimplePrintmasterStorageDesc::convertTimecodeOffset()
{
    double seconds = timecode_seconds_to_real_seconds(getFrameRate(), timecodeOffset);
    // The shift counts samples, so it needs a known rate: 4800 samples at 48000 Hz add 0.1
    // seconds. With a rate of 0 the shift is left out, which avoids a division by zero.
    if (offsetShift != 0 && sampleRate > 0.0)
        seconds += static_cast<double>(offsetShift) / sampleRate;
    // Calls the base version on purpose. This class's own setOffset would clear the held timecode
    // and the shift that were just used.
    GenericPrintmasterStorageDesc::setOffset(seconds);
}

// Numbers the objects 0, 1, 2 and so on in list order. One bed channel on input 10 or above keeps
// all existing numbers; as every bed is checked before the first change, the list is never left
// half renumbered.
void SimplePrintmasterStorageDesc::renumberObjects()
{
    if (!beds.empty()) {
        for (size_t b = 0; b < beds.size(); ++b) {
            const Bed& bed = bedAt(b);
            for (size_t c = 0; c < bed.channels.size(); ++c) {
                if (bed.channelAt(c).getInputIndex() >= 10)
                    return;
            }
        }
    }
    for (size_t i = 0; i < objects.size(); ++i) {
        Object& object = objectAt(i);
        // The number and the id change together, because one is written to the descriptor and the
        // other is compared with the bed inputs.
        object.objectNumber = static_cast<uint32_t>(i);
        object.id = object_id_from_number(static_cast<uint32_t>(i));
    }
}

// Relative paths start at the descriptor's folder, not at the process's current one: with
// directory /m, a.wav becomes /m/a.wav. While directory is empty, a relative path comes back
// unchanged.
std::filesystem::path SimplePrintmasterStorageDesc::resolvePath(const std::filesystem::path& path) const
{
    if (path.is_absolute())
        return path;
    return directory / path;
}

// Prepares a path for the descriptor. With directory /m, /m/a.wav is written as a.wav, which
// resolvePath turns back into the full path even after the folder has moved. A file outside the
// folder keeps its path as stored.
std::filesystem::path SimplePrintmasterStorageDesc::relativeFilePath(const std::filesystem::path& path) const
{
    if (rpl::isInsideFolder(resolvePath(path), directory))
        return path.filename();
    return path;
}

// Decides between the two root elements in save. The simple form writes no descriptions, group
// names or input indexes, so a layout with such a text, a second bed or an input above 9 takes the
// extended form. An empty layout counts as simple.
bool SimplePrintmasterStorageDesc::isSimplePlaylist() const
{
    if (beds.size() > 1)
        return false;
    for (size_t b = 0; b < beds.size(); ++b) {
        const Bed& bed = bedAt(b);
        if (!bed.description.empty() || !bed.groupName.empty())
            return false;
        for (size_t c = 0; c < bed.channels.size(); ++c) {
            if (bed.channelAt(c).getInputIndex() > 9)
                return false;
        }
    }
    for (const auto& object : objects) {
        if (!object->description.empty() || !object->groupName.empty())
            return false;
    }
    return true;
}

// Object ids and bed input indexes share one range of numbers: an object with id 12 and a bed
// channel on input 12 make this return false. It compares objects with bed channels only.
bool SimplePrintmasterStorageDesc::checkInputAssignments() const
{
    for (const auto& object : objects) {
        for (size_t b = 0; b < beds.size(); ++b) {
            const Bed& bed = bedAt(b);
            for (size_t c = 0; c < bed.channels.size(); ++c) {
                if (object->id == bed.channelAt(c).getInputIndex())
                    return false;
            }
        }
    }
    return true;
}

// --- descriptor XML ------------------------------------------------------------------------------

std::string SimplePrintmasterStorageDesc::offsetText()
{
    // A loaded offset goes back as it came, whatever rate the master was played at.
    const double timecodeSeconds = timecodeOffsetHeld && offsetShift == 0
                                       ? timecodeOffset
                                       : real_seconds_to_timecode_seconds(getFrameRate(), getOffset());
    // With a shift in force the held timecode no longer matches the real offset, so the text is
    // then derived from getOffset(). The six decimals limit what a reader can get back.
    return rpl::fixedText(timecodeSeconds, 6);
}

// Returns an empty string when the offset can be written, and the reason when it cannot. save does
// not call this, so a caller that wants the answer has to ask before saving.
std::string SimplePrintmasterStorageDesc::writtenOffsetRefusal()
{
    // The text is read back as the reader reads it, so a value that its text rounds past a
    // limit ("86400.000000") is refused as well.
    const std::string text = offsetText();
    double timecodeSeconds = 0.0;
    const char* end = text.c_str() + text.size();
    if (!read_whole_decimal(text.c_str(), end, timecodeSeconds))
        return "Cannot write the offset " + text + ": it is no number";
    if (const std::string why = rpl::offsetRefusal(timecodeSeconds); !why.empty())
        return "Cannot write the offset " + text + ": " + why;
    const double seconds = timecode_seconds_to_real_seconds(getFrameRate(), timecodeSeconds);
    // The half sample added here turns dropping the fraction into rounding to the nearest sample:
    // 48000.7 becomes 48001.2 and then 48001.
    const uint64_t samples = saturatingUint64(seconds * getSampleRate() + 0.5);
    if (const std::string why = rpl::userOffsetRefusal(samples, userOffset, getSampleRate()); !why.empty())
        return "Cannot write the offset " + text + " with the user offset " + std::to_string(userOffset) + ": " + why;
    return std::string();
}

// Serves both forms, so that they differ only where simple is tested. Empty descriptions and group
// names get no element at all. directory must already be the folder of the file being written,
// since relativeFilePath shortens paths against it.
void SimplePrintmasterStorageDesc::writePlaylist(DOMDocument* document, DOMElement* root, bool simple)
{
    root->appendChild(createTextElement(document, "offset", offsetText()));
    root->appendChild(createInt64Element(document, "userOffset", static_cast<long long>(userOffset)));
    for (size_t b = 0; b < beds.size(); ++b) {
        const Bed& bed = bedAt(b);
        DOMElement* bedElement = document->createElement(ScopedXMLCh("bed").get());
        if (!simple) {
            if (!bed.description.empty())
                bedElement->appendChild(createTextElement(document, "description", bed.description));
            if (!bed.groupName.empty())
                bedElement->appendChild(createTextElement(document, "groupName", bed.groupName));
        }
        for (size_t c = 0; c < bed.channels.size(); ++c) {
            const Bed::Channel& channel = bed.channelAt(c);
            DOMElement* channelElement = document->createElement(ScopedXMLCh("channel").get());
            channelElement->appendChild(
                createTextElement(document, "audioPath", relativeFilePath(channel.audioPath).string()));
            // The channel id is written as a text label, not as a number; a reader has to map the
            // label back.
            channelElement->appendChild(createTextElement(document, "id", rpl::bedChannelLabel(channel.getChannelId())));
            if (!simple)
                channelElement->appendChild(
                    createIntElement(document, "inputIndex", static_cast<int>(channel.getInputIndex())));
            bedElement->appendChild(channelElement);
        }
        root->appendChild(bedElement);
    }
    for (size_t i = 0; i < objects.size(); ++i) {
        const Object& object = objectAt(i);
        DOMElement* element = document->createElement(ScopedXMLCh("objectStream").get());
        // This is objectNumber, not the base id that checkInputAssignments looks at.
        element->appendChild(createIntElement(document, "id", static_cast<int>(object.objectNumber)));
        element->appendChild(createTextElement(document, "audioPath", relativeFilePath(object.audioPath).string()));
        element->appendChild(
            createTextElement(document, "metadataPath", relativeFilePath(object.metadataPath).string()));
        if (!simple) {
            if (!object.description.empty())
                element->appendChild(createTextElement(document, "description", object.description));
            if (!object.groupName.empty())
                element->appendChild(createTextElement(document, "groupName", object.groupName));
        }
        root->appendChild(element);
    }
}

// Only the playlistEx root gets a version element. parseLayout treats a descriptor without one as
// version 0, which is how a simple playlist reads back.
void SimplePrintmasterStorageDesc::writePlaylistEx(DOMDocument* document, DOMElement* root)
{
    root->appendChild(createTextElement(document, "version", rpl::toMajorString(currentVersion())));
    writePlaylist(document, root, false);
}

// Needs the layout first, because checkAudio walks the beds and objects it produced. When the
// progress callback returns false in readLayout, this returns without an exception and without the
// audio check, and the fields may already be partly filled. The sidecar is not read here;
// loadMetadata does that.
void SimplePrintmasterStorageDesc::load(const std::filesystem::path& path, ProgressCallback progress, void* context)
{
    if (!readLayout(path, progress, context))
        return;
    checkAudio(progress, context);
}

namespace {

// The bytes of a std::istream, from where it stands to its end.
class IstreamBytes : public BinInputStream {
public:
    // Keeps only a reference, so the stream has to outlive this object and the parse that uses it.
    explicit IstreamBytes(std::istream& in) : in_(in) {}
    XMLFilePos curPos() const override { return position_; }
    // A short last read sets the stream's fail state, yet gcount still tells how many bytes
    // arrived. The next call then delivers 0, which Xerces takes as the end of the input.
    XMLSize_t readBytes(XMLByte* buffer, XMLSize_t maximum) override
    {
        in_.read(reinterpret_cast<char*>(buffer), std::streamsize(maximum));
        const auto n = XMLSize_t(in_.gcount());
        position_ += n;
        return n;
    }
    const XMLCh* getContentType() const override { return nullptr; }

private:
    std::istream& in_;
    XMLFilePos position_ = 0;
};

class IstreamInputSource : public InputSource {
public:
    explicit IstreamInputSource(std::istream& in) : in_(in) {}
    // The caller owns the returned object and deletes it. A second stream made from the same
    // source would continue where the first one stopped, so a source serves one parse.
    BinInputStream* makeStream() const override { return new IstreamBytes(in_); }

private:
    std::istream& in_;
};

}  // namespace

// Reads the descriptor from a stream the caller has opened; path only supplies the folder and the
// recorded names and is not opened. The logger is put aside during the parse and restored both on
// success and on an exception. Audio files are not checked.
void SimplePrintmasterStorageDesc::loadLayout(const std::filesystem::path& path, std::istream& in)
{
    Logger* const kept = logger;
    logger = nullptr;
    try {
        // Has to be in place before the parse, since resolvePath depends on it.
        directory = path.parent_path();
        descriptorPath = path;
        masterFiles.push_back(absolutePath(path));
        const IstreamInputSource source(in);
        parseLayout(path, source, nullptr, nullptr);
    } catch (...) {
        logger = kept;
        throw;
    }
    logger = kept;
}

// Quiet silences the log only; exceptions still reach the caller. The result of readLayout can be
// ignored, because without a progress callback nothing can stop it early.
void SimplePrintmasterStorageDesc::loadLayout(const std::filesystem::path& path, bool quiet)
{
    Logger* const kept = logger;
    if (quiet)
        logger = nullptr;
    try {
        readLayout(path, nullptr, nullptr);
    } catch (...) {
        logger = kept;
        throw;
    }
    logger = kept;
}

// While a committed state is set, the content of a file may be found under another name. Only the
// opening and checking of files goes through this mapping; messages and masterFiles keep the path
// that was asked for.
std::filesystem::path SimplePrintmasterStorageDesc::sourceOf(const std::filesystem::path& path) const
{
    return committed ? committed->source(path) : path;
}

// Lists bed channels first, then objects, each in list order. Entries without audio are skipped
// and repeated paths stay repeated, so a position in the result need not match a channel or object
// number.
std::vector<std::filesystem::path> SimplePrintmasterStorageDesc::audioFiles() const
{
    std::vector<std::filesystem::path> files;
    for (size_t b = 0; b < beds.size(); ++b) {
        const Bed& bed = bedAt(b);
        for (size_t c = 0; c < bed.channels.size(); ++c) {
            if (bed.channelAt(c).audioPath != kNoAudio)
                files.push_back(resolvePath(bed.channelAt(c).audioPath));
        }
    }
    for (size_t i = 0; i < objects.size(); ++i) {
        if (objectAt(i).audioPath != kNoAudio)
            files.push_back(resolvePath(objectAt(i).audioPath));
    }
    return files;
}

// Entry i belongs to object i, because nothing is skipped here, unlike in audioFiles.
std::vector<std::filesystem::path> SimplePrintmasterStorageDesc::eventFiles() const
{
    std::vector<std::filesystem::path> files;
    for (size_t i = 0; i < objects.size(); ++i)
        files.push_back(resolvePath(objectAt(i).metadataPath));
    return files;
}

// Returns false only when the progress callback asks to stop; a missing or invalid descriptor ends
// in an exception.
bool SimplePrintmasterStorageDesc::readLayout(const std::filesystem::path& path, ProgressCallback progress,
                                              void* context)
{
    if (progress && !progress(0.0f, context))
        return false;
    rpl::log(logger, rpl::LogDebug, "loading playlist " + rpl::quotedPath(path.string()));
    // A pending save's descriptor may still be under its working name.
    const std::filesystem::path source = sourceOf(path);
    std::error_code ec;
    // With an error code this call returns false instead of throwing, so a missing file, a folder
    // and a failed query all end in the same FileException.
    if (!std::filesystem::is_regular_file(source, ec)) {
        rpl::log(logger, rpl::LogError, "Failed to find file: " + path.string());
        TAVREL_THROW(FileException());
    }
    // Taken from path and not from source, so relative paths and the recorded descriptor name
    // follow the final name even while the content comes from a working file.
    directory = path.parent_path();
    descriptorPath = path;
    masterFiles.push_back(absolutePath(path));

    std::string bytes;
    {
        std::ifstream in(source, std::ios::binary);
        if (!in) {
            rpl::log(logger, rpl::LogError, "Failed to find file: " + path.string());
            TAVREL_THROW(FileException());
        }
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The source refers to the bytes without copying them, so the string must stay alive and
    // unchanged until parseLayout returns.
    const MemBufInputSource input(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(), "rpl descriptor");
    return parseLayout(path, input, progress, context);
}

// Common end of both ways of reading. The DOM belongs to the local parser and disappears on
// return, so nothing may keep a pointer into it. Parser failures become InvalidFormatException,
// whichever library exception they started as.
bool SimplePrintmasterStorageDesc::parseLayout(const std::filesystem::path& path, const InputSource& source,
                                               ProgressCallback progress, void* context)
{
    RplDOMErrorHandler handler(logger);
    tavrel_storage_adm::LocalDomParser parser;
    SecurityManager security;
    tavrel_storage_adm::configureLocalDomParser(parser, security, &handler);
    try {
        parser.parse(source);
    } catch (const XMLException& e) {
        const std::string message = "Failed to parse RPL descriptor: " + messageOf(e);
        rpl::log(logger, rpl::LogError, message);
        TAVREL_THROW(InvalidFormatException());
    } catch (const DOMException& e) {
        const std::string message = "Failed to parse RPL descriptor: " + messageOf(e);
        rpl::log(logger, rpl::LogError, message);
        TAVREL_THROW(InvalidFormatException());
    } catch (const tavrel_storage_adm::DeclarationRefused& e) {
        const std::string message = std::string("Failed to parse RPL descriptor: ") + e.what();
        rpl::log(logger, rpl::LogError, message);
        TAVREL_THROW(InvalidFormatException());
    } catch (const std::bad_alloc&) {
        // Running out of memory says nothing about the descriptor, so it is passed on as it is.
        // This clause has to stand before the catch-all, which would report an invalid format.
        throw;
    } catch (...) {
        rpl::log(logger, rpl::LogError, "Unexpected error while parsing RPL descriptor");
        TAVREL_THROW(InvalidFormatException());
    }
    // A parse can return normally although errors were reported to the handler, so catching
    // exceptions alone would let a broken document through.
    if (handler.hasErrors()) {
        rpl::log(logger, rpl::LogError, "Fatal error while parsing RPL descriptor.");
        TAVREL_THROW(InvalidFormatException());
    }
    if (progress && !progress(0.25f, context))
        return false;

    const DOMDocument* document = parser.getDocument();
    const DOMElement* root = document ? document->getDocumentElement() : nullptr;
    if (!root) {
        rpl::log(logger, rpl::LogError, "No root document found");
        TAVREL_THROW(InvalidFormatException());
    }
    const std::string rootTag = ScopedXMLString(root->getTagName()).str();
    if (rootTag == "playlist" || rootTag == "playlistEx") {
        const XmlHelper helper(logger, path.string());
        // None stated is version 0; a stated one is read whole.
        const std::string versionText = helper.getChildElementValue(root, "version", true);
        version = FormatVersion();
        if (!versionText.empty() && !FormatVersion::read(versionText, version))
            helper.fail("Invalid version in RPL descriptor: " + versionText);
        // Only the major number counts: with the current 1.0.0, a descriptor of major version 2
        // gives a warning and one of 1.9 does not. Reading goes on in either case.
        if (version.major > currentVersion().major)
            rpl::log(logger, rpl::LogWarning,
                     "More advanced playlist version detected. Unrecognized elements will be skipped.");
        helper.parsePlaylist(*this, root);
    }
    // Can only be tested once both beds and objects are known. The object is already filled when
    // this throws, so a caller should not go on using it.
    if (!checkInputAssignments()) {
        rpl::log(logger, rpl::LogError, "Invalid input channel assignment");
        TAVREL_THROW(InvalidFormatException());
    }
    if (progress && !progress(0.5f, context))
        return false;
    return true;
}

// Runs one check over all bed channels and then all objects. The first WAV file sets the length,
// and the rate too unless one was already set; each later file must equal them. After a first file
// of 96000 frames, one of 95999 is refused.
void SimplePrintmasterStorageDesc::checkAudio(ProgressCallback progress, void* context)
{
    // Every WAV file must be mono and agree with the others in rate and length.
    sampleCount = 0;
    auto check = [&](const std::filesystem::path& audioPath, bool isBedChannel) {
        if (audioPath == kNoAudio) {
            // Gives a master whose entries all lack audio a rate of 48000 instead of the 0 left by
            // createEmpty.
            sampleRate = 48000.0;
            return;
        }
        std::unique_ptr<OrvWavFile> file;
        // Only regular files: a descriptor naming a pipe or device must not block the load.
        std::error_code regularError;
        const std::filesystem::path source = sourceOf(resolvePath(audioPath));
        if (!std::filesystem::is_regular_file(source, regularError)) {
            const std::string message = "Failed to open " + resolvePath(audioPath).generic_string();
            rpl::log(logger, rpl::LogError, message);
            TAVREL_THROW(InvalidFormatException());
        }
        try {
            file = std::make_unique<OrvWavFile>(sys, source, "rb");
            uint64_t frames = 0;
            // Has to happen before getSampleCount is read below, so that the length comparison
            // uses the frame count from the committed state.
            if (committed && committed->length(resolvePath(audioPath), frames))
                file->takeFrameCount(frames);
        } catch (const AudioStorage::FileException&) {
            TAVREL_THROW_MSG(InvalidFormatException(), "Failed to open " + resolvePath(audioPath).string());
        }
        // Does not return: it logs and throws, so the lines after a failed test are not reached.
        auto fail = [&](const char* message) {
            rpl::log(logger, rpl::LogError, message);
            TAVREL_THROW(InvalidFormatException());
        };
        if (sampleRate != 0.0 && file->getSampleRate() != sampleRate)
            fail("Mismatched sample rate");
        // A count of 0 means that no length is known yet, which is why it is reset at the start of
        // checkAudio.
        if (sampleCount != 0 && file->getSampleCount() != sampleCount)
            fail("Mismatched audio file length");
        if (isBedChannel && file->getChannelCount() > 1)
            fail("Multi-channel bed channel audio file");
        sampleCount = file->getSampleCount();
        sampleRate = file->getSampleRate();
        const uint32_t format = file->getSampleFormat();
        // Formats 1, 2 and 4 are kept and any other becomes 3, so 7 is stored as 3. Files may
        // differ in format; the last one checked decides.
        sampleFormat = (format == 1 || format == 2 || format == 4) ? format : 3;
        if (!isBedChannel && file->getChannelCount() > 1)
            fail("Multi-channel object audio file");
    };
    for (size_t b = 0; b < beds.size(); ++b) {
        const Bed& bed = bedAt(b);
        for (size_t c = 0; c < bed.channels.size(); ++c)
            check(bed.channelAt(c).audioPath, true);
    }
    for (size_t i = 0; i < objects.size(); ++i)
        check(objectAt(i).audioPath, false);
    // The answer of the callback is not looked at, because no work remains to be stopped.
    if (progress)
        progress(0.75f, context);
}

// Writes the descriptor only; the sidecar needs saveMetadata. If the callback returns false at the
// start or after the tree is built, this returns normally without writing, and workingWritten is
// how saveWorking tells that from success.
void SimplePrintmasterStorageDesc::save(const std::filesystem::path& path, ProgressCallback progress, void* context)
{
    if (progress && !progress(0.0f, context))
        return;
    if (!checkInputAssignments()) {
        rpl::log(logger, rpl::LogError, "Detected input channel confict between beds and objects");
        TAVREL_THROW_MSG(InvalidInputAssignments(), "Detected input channel confict between beds and objects");
    }
    // Must precede the building of the tree, because writePlaylist shortens paths against the
    // folder being written to.
    directory = path.parent_path();
    descriptorPath = path;

    DOMImplementation* implementation = DOMImplementationRegistry::getDOMImplementation(ScopedXMLCh("LS").get());
    if (!implementation) {
        rpl::log(logger, rpl::LogError, "Failed to create RPL descriptor: no DOM implementation");
        TAVREL_THROW_MSG(FileException(), "Failed to create RPL descriptor: no DOM implementation");
    }
    // Xerces DOM objects are given back with release() and not with delete. Held this way, they
    // are also released when one of the throws below leaves the function.
    struct Releaser {
        void operator()(DOMDocument* d) const { d->release(); }
        void operator()(DOMLSSerializer* s) const { s->release(); }
        void operator()(DOMLSOutput* o) const { o->release(); }
    };
    std::unique_ptr<DOMDocument, Releaser> document;
    try {
        const bool simple = isSimplePlaylist();
        document.reset(implementation->createDocument(nullptr, ScopedXMLCh(simple ? "playlist" : "playlistEx").get(),
                                                      nullptr));
        DOMElement* root = document->getDocumentElement();
        if (simple)
            writePlaylist(document.get(), root, true);
        else
            writePlaylistEx(document.get(), root);
    } catch (const DOMException& e) {
        const std::string message = "Failed to create RPL descriptor: " + messageOf(e);
        rpl::log(logger, rpl::LogError, message);
        TAVREL_THROW_MSG(FileException(), message);
    }
    if (progress && !progress(1.0f / 3.0f, context))
        return;

    std::unique_ptr<DOMLSSerializer, Releaser> serializer(
        static_cast<DOMImplementationLS*>(implementation)->createLSSerializer());
    std::unique_ptr<DOMLSOutput, Releaser> output(static_cast<DOMImplementationLS*>(implementation)->createLSOutput());
    DOMConfiguration* config = serializer->getDomConfig();
    // Setting a parameter the serializer does not support raises a DOMException, so the question
    // comes first; without support the XML is merely written without indentation.
    if (config->canSetParameter(XMLUni::fgDOMWRTFormatPrettyPrint, true))
        config->setParameter(XMLUni::fgDOMWRTFormatPrettyPrint, true);
    // The whole document is first serialized to memory. If that fails, the disk has not been
    // touched and an existing descriptor keeps its content.
    MemBufFormatTarget target;
    output->setByteStream(&target);
    output->setEncoding(ScopedXMLCh("UTF-8").get());
    bool written = false;
    try {
        written = serializer->write(document.get(), output.get());
    } catch (const XMLException& e) {
        const std::string message = "Failed to write RPL descriptor to file: " + messageOf(e);
        rpl::log(logger, rpl::LogError, message);
        TAVREL_THROW_MSG(FileException(), message);
    }
    // The serializer can also report failure through its return value, without an exception, so
    // both ways need handling.
    if (!written) {
        rpl::log(logger, rpl::LogError, "Failed to write RPL descriptor to file");
        TAVREL_THROW_MSG(FileException(), "Failed to write RPL descriptor to file");
    }
    std::string error;
    // The flag is set by saveWorking for the length of its call and sends the bytes to the
    // .partial name; otherwise the final file is written directly.
    const bool ok = working ? write_working_file(workingPath(path), target.getRawBuffer(), target.getLen(), error)
                            : write_file_atomically(path, target.getRawBuffer(), target.getLen(), error);
    if (!ok) {
        const std::string message = "Failed to write RPL descriptor to file: " + error;
        rpl::log(logger, rpl::LogError, message);
        TAVREL_THROW_MSG(FileException(), message);
    }
    // Set only after the bytes are written, so each early return above leaves it as it was.
    workingWritten = true;
    if (progress)
        progress(2.0f / 3.0f, context);
}

// Writes descriptor and sidecar under their working names and leaves the final names alone; giving
// the files their final names is up to the caller. Returns false if the progress callback stopped
// the save before anything was written. Failures come as exceptions.
bool SimplePrintmasterStorageDesc::saveWorking(const std::filesystem::path& path, ProgressCallback progress,
                                               void* context)
{
    // Clears the flag on every way out, exceptions included. If it stayed set, a later plain save
    // would go to the .partial name and leave the real descriptor unchanged.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{working};
    working = true;
    workingWritten = false;
    save(path, progress, context);
    if (!workingWritten)
        return false;
    try {
        saveMetadata(path);
    } catch (...) {
        // The working descriptor just written is no save without its sidecar: it goes as well.
        std::error_code ec;
        // The error code form does not throw, so a failed removal cannot take the place of the
        // exception that is passed on below.
        std::filesystem::remove(workingPath(path), ec);
        throw;
    }
    return true;
}

// Appends to the whole name instead of replacing the extension: master.xml gives
// master.xml.partial and its sidecar master.ovmd.partial. Replacing the extension would give both
// files the same working name.
std::filesystem::path workingPath(const std::filesystem::path& path)
{
    std::filesystem::path working = path;
    working += ".partial";
    return working;
}

// --- metadata sidecar ----------------------------------------------------------------------------

std::filesystem::path sidecarPath(const std::filesystem::path& descriptorPath)
{
    // Replaces the last extension, so master.xml leads to master.ovmd. Pass the final descriptor
    // path: from master.xml.partial the result would be master.xml.ovmd. Descriptors in one folder
    // that differ only in extension share a sidecar.
    std::filesystem::path sidecar = descriptorPath;
    sidecar.replace_extension(".ovmd");
    return sidecar;
}

// The sidecar is optional: if it cannot be opened, the metadata in memory stays and the last steps
// still run. Call this once the frame rate is settled, because it is copied into the metadata
// below. Undecodable content throws InvalidFormatException.
void SimplePrintmasterStorageDesc::loadMetadata(const std::filesystem::path& path)
{
    const std::filesystem::path sidecar = sidecarPath(path);
    std::ifstream in(sourceOf(sidecar));
    if (in) {
        std::stringstream text;
        text << in.rdbuf();
        try {
            AdmOvmdHelper::decode(
                text.str(), metadata, true,
                [this](const std::string& line) { rpl::log(logger, rpl::LogError, line); },
                [this](const std::string& line) { rpl::log(logger, rpl::LogWarning, line); }, false);
        } catch (const AdmOvmdHelper::Exception&) {
            TAVREL_THROW_MSG(InvalidFormatException(), "Invalid metadata file " + sidecar.string());
        }
        masterFiles.push_back(absolutePath(sidecar));
    }
    // Set after decoding, so that these two values override whatever the sidecar held; the frame
    // rate of the layout takes precedence.
    metadata.tavrel_ovmd.content_type = 1;
    metadata.tavrel_ovmd.frames_per_second = ovmd_frames_per_second_from_frame_rate(getFrameRate().code());
    rpl::setTrimModeRecordsFromMetadata(*this);
}

void SimplePrintmasterStorageDesc::saveMetadata(const std::filesystem::path& path)
{
    const std::filesystem::path sidecar = sidecarPath(path);
    // The trim mode records are the working copy, filled by loadMetadata. They go back into the
    // metadata before encoding, or changes made to them would be missing from the file.
    rpl::setMetadataFromTrimModeRecords(*this);
    std::string text;
    try {
        AdmOvmdHelper::encode(text, metadata, true,
                              [this](const std::string& line) { rpl::log(logger, rpl::LogError, line); });
    } catch (const AdmOvmdHelper::Exception&) {
        TAVREL_THROW_MSG(InvalidFormatException(), "Invalid metadata value for " + sidecar.string());
    }
    std::string error;
    // The text is complete at this point, so a value the encoder refuses has already thrown and
    // left an existing sidecar as it was. The working name is built from the sidecar's name, not
    // the descriptor's.
    const bool ok = working ? write_working_file(workingPath(sidecar), text.data(), text.size(), error)
                            : write_file_atomically(sidecar, text.data(), text.size(), error);
    if (!ok) {
        const std::string message = "Failed to write metadata file " + sidecar.string() + ": " + error;
        rpl::log(logger, rpl::LogError, message);
        TAVREL_THROW_MSG(FileException(), message);
    }
}

}  // namespace tavrel_storage
