/*
 * Reads a composition XML file into a frame rate and a list of sources, and writes such a list
 * back as XML. Loading takes the bytes into memory, parses them to a DOM tree and walks the root's
 * children, handing the elements under sources to a helper that checks and stores them. The frame
 * rate is shared along that path: timecodes are checked against it, so it has to be read before
 * the timed sources. Saving builds a new DOM tree, serializes it to memory and then replaces the
 * file. A refused file is logged before the exception is thrown.
 */
#include "CompoundPrintmasterStorageDesc.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "TimecodeStringFormat.h"
#include "adm/LocalDomParser.h"
#include "print_master/AtomicFile.h"
#include "rules/DecimalText.h"
#include "rules/FolderRules.h"

using namespace xercesc;
using tavrel_storage_adm::ScopedXMLCh;
using tavrel_storage_adm::ScopedXMLString;

namespace tavrel_storage {

namespace {

// A composition file names a handful of masters; anything far larger is not one.
constexpr std::uintmax_t kMaxFileSize = 16u << 20;
// Used for the base descriptor and for checking timecode texts. The sample positions computed in
// that check are discarded, so this rate never reaches the stored sources.
constexpr double kDescriptorSampleRate = 48000.0;

std::string nameOf(const DOMNode* node)
{
    return ScopedXMLString(node->getNodeName()).str();
}

// An exact, case-sensitive match on the qualified name: neither "Config" nor a prefixed "x:config"
// is "config".
bool isNamed(const DOMNode* node, const char* name)
{
    return nameOf(node) == name;
}

}  // namespace

// Leaves failed_ alone, so a document that only draws warnings still loads.
void CompoundDOMErrorHandler::warning(const SAXParseException& exception)
{
    tavrel_storage_log_event(logger_->getSys(), logger_->getName(), ScopedXMLString(exception.getMessage()).str().c_str(),
                             TAVREL_STORAGE_LOG_WARNING);
}

// Records the failure instead of throwing. The parse call can therefore return normally on a bad
// document, and load has to ask failed() afterwards.
void CompoundDOMErrorHandler::error(const SAXParseException& exception)
{
    failed_ = true;
    tavrel_storage_log_event(logger_->getSys(), logger_->getName(), ScopedXMLString(exception.getMessage()).str().c_str(),
                             TAVREL_STORAGE_LOG_ERROR);
}

void CompoundDOMErrorHandler::fatalError(const SAXParseException& exception)
{
    error(exception);
}

// Starts with no frame rate, which is how load can tell that a file never gave one.
CompoundPrintmasterStorageDesc::CompoundPrintmasterStorageDesc(tavrel_storage_sys_s* sys, int option)
    : GenericPrintmasterStorageDesc(FrameRateCode::None, 0.0, 0.0, kDescriptorSampleRate, 3),
      logger_(tavrel_storage_get_logger(sys, "CompoundPrintmasterStorageDesc")),
      option_(option)
{
}

CompoundPrintmasterStorageDesc::~CompoundPrintmasterStorageDesc() = default;

void CompoundPrintmasterStorageDesc::log(const std::string& text, uint8_t level) const
{
    if (logger_)
        tavrel_storage_log_event(logger_->getSys(), logger_->getName(), text.c_str(), level);
}

// Appends in file order. Only a new primary source needs the scan; a non-primary one is accepted
// even if its path is already listed.
bool CompoundPrintmasterStorageDesc::addSource(const Source& source)
{
    if (source.primary) {
        for (const Source& s : sources_)
            if (s.primary)
                return false;
    }
    sources_.push_back(source);
    return true;
}

// True for an empty list. A source counts as timed only with all three of its timecodes.
bool CompoundPrintmasterStorageDesc::allSourcesTimed() const
{
    for (const Source& s : sources_)
        if (!s.timed())
            return false;
    return true;
}

// Not the opposite of allSourcesTimed: one timed and one untimed source make both false, as does a
// source with only a start. An empty list makes both true.
bool CompoundPrintmasterStorageDesc::noSourceTimed() const
{
    for (const Source& s : sources_)
        if (!s.untimed())
            return false;
    return true;
}

void CompoundPrintmasterStorageDesc::load(const std::filesystem::path& path, ProgressCallback, void*)
{
    log("loading stitch config file " + quoted_path(path.string()), TAVREL_STORAGE_LOG_DEBUG);
    std::error_code ec;
    // The error_code overload keeps a failed lookup from throwing a filesystem exception, so a
    // missing file, a folder or an unreachable path ends in the same logged FileException.
    if (!std::filesystem::is_regular_file(path, ec)) {
        log("Cannot find " + path.string(), TAVREL_STORAGE_LOG_ERROR);
        TAVREL_THROW(FileException());
    }
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    // ec is tested as well because file_size has no usable result on failure. The limit itself,
    // 16777216 bytes, is still accepted.
    if (ec || size > kMaxFileSize) {
        log("Error while parsing XML: the file is too large for a composition", TAVREL_STORAGE_LOG_ERROR);
        TAVREL_THROW(InvalidFormatException());
    }
    // The input source below reads this buffer without copying it, so the string has to stay alive
    // and unchanged until the parse is done.
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            log("Cannot find " + path.string(), TAVREL_STORAGE_LOG_ERROR);
            TAVREL_THROW(FileException());
        }
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Declared before the parser so that it outlives it; the parser keeps only a pointer to the
    // handler.
    CompoundDOMErrorHandler handler(logger_);
    tavrel_storage_adm::LocalDomParser parser;
    SecurityManager security;
    tavrel_storage_adm::configureLocalDomParser(parser, security, &handler);
    try {
        MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(), "composition");
        parser.parse(source);
    } catch (const XMLException& e) {
        log("Error while parsing XML: " + ScopedXMLString(e.getMessage()).str(), TAVREL_STORAGE_LOG_ERROR);
        TAVREL_THROW(InvalidFormatException());
    } catch (const tavrel_storage_adm::DeclarationRefused& e) {
        log(std::string("Error while parsing XML: ") + e.what(), TAVREL_STORAGE_LOG_ERROR);
        TAVREL_THROW(InvalidFormatException());
    } catch (const std::bad_alloc&) {
        // Running out of memory says nothing about the file, so it is passed on unchanged; without
        // this clause the catch-all below would report an invalid format.
        throw;
    } catch (...) {
        log("Unexpected errors while parsing XML", TAVREL_STORAGE_LOG_ERROR);
        TAVREL_THROW(InvalidFormatException());
    }
    // Errors reported to the handler did not throw, so a tree may exist here even though the
    // document is malformed. It must not be walked.
    if (handler.failed()) {
        log("Fatal errors while parsing XML where encountered.", TAVREL_STORAGE_LOG_ERROR);
        TAVREL_THROW(InvalidFormatException());
    }
    // The document belongs to the parser: root and the nodes below it are valid only while the
    // parser lives, so nothing keeps a pointer to them after load.
    const DOMDocument* document = parser.getDocument();
    if (!document) {
        log("No root document found", TAVREL_STORAGE_LOG_ERROR);
        TAVREL_THROW(InvalidFormatException());
    }
    const DOMElement* root = document->getDocumentElement();
    if (!root) {
        log("No root element found", TAVREL_STORAGE_LOG_ERROR);
        TAVREL_THROW(InvalidFormatException());
    }

    // The root's own name is not checked and unknown children are skipped. Order matters: config
    // has to come before sources that carry timecodes, because readSource checks them with the
    // rate known by then, and without a rate every frame number is out of range. Untimed sources
    // load in either order.
    for (const DOMNode* node = root->getFirstChild(); node; node = node->getNextSibling()) {
        if (node->getNodeType() != DOMNode::ELEMENT_NODE)
            continue;
        if (isNamed(node, "config")) {
            for (const DOMNode* item = node->getFirstChild(); item; item = item->getNextSibling()) {
                // Other settings are ignored. If framerate is repeated, each one must be valid and
                // the last one stays.
                if (item->getNodeType() != DOMNode::ELEMENT_NODE || !isNamed(item, "framerate"))
                    continue;
                const std::string text = ScopedXMLString(item->getTextContent()).str();
                // Read as the console reads a typed rate: "24abc" and "24 fps" are no rates.
                const FrameRateCode rate = frame_rate_from_whole_text(text);
                if (!rate.isIndicated()) {
                    log("Invalid framerate " + text + " (in " + path.string() + ")", TAVREL_STORAGE_LOG_ERROR);
                    TAVREL_THROW(InvalidFormatException());
                }
                // 48 fps and above are rates no clip is converted at: refused here, not later as
                // a clip that does not match.
                if (rate.code() > FrameRateCode::Fps30) {
                    // Builds the list for the message from the consecutive rate codes: nothing
                    // before the first, " or " before the last, commas between the others, so
                    // three rates would read "a, b or c".
                    std::string rates;
                    for (uint32_t code = FrameRateCode::Fps23_976; code <= FrameRateCode::Fps30; ++code)
                        rates += (rates.empty() ? "" : code == FrameRateCode::Fps30 ? " or " : ", ") +
                                 frame_rate_to_string(code);
                    log("Unsupported framerate " + text + ": a composition's rate is " + rates + " (in " +
                            path.string() + ")",
                        TAVREL_STORAGE_LOG_ERROR);
                    TAVREL_THROW(InvalidFormatException());
                }
                setFrameRate(rate);
            }
        } else if (isNamed(node, "sources")) {
            // The names of these children are not checked: any element under sources is read as a
            // source. Whitespace and comments between them are passed over.
            for (const DOMNode* item = node->getFirstChild(); item; item = item->getNextSibling()) {
                if (item->getNodeType() == DOMNode::ELEMENT_NODE)
                    readSource(item, path);
            }
        }
    }
    // Checked only after the whole walk, since config may follow sources that have no timecodes.
    if (!getFrameRate().isIndicated()) {
        log("Missing frame rate in composite master descriptor", TAVREL_STORAGE_LOG_ERROR);
        TAVREL_THROW(InvalidFormatException());
    }
    if (sources_.empty()) {
        log("No sources defined in composite file descriptor", TAVREL_STORAGE_LOG_ERROR);
        TAVREL_THROW(InvalidFormatException());
    }
}

// Expects an element node; the caller filters the others out. Throws on the first bad value,
// before the source is added, so sources_ never receives a half-read entry.
void CompoundPrintmasterStorageDesc::readSource(const void* node, const std::filesystem::path& file)
{
    const std::filesystem::path folder = file.parent_path();
    const auto* element = static_cast<const DOMElement*>(node);
    Source source;
    // Only the exact text "true" marks a primary source; "1", "TRUE" or a missing attribute leaves
    // it non-primary.
    source.primary = ScopedXMLString(element->getAttribute(ScopedXMLCh("primary").get())).str() == "true";

    // Returns an element's text and refuses an empty element. The first child decides: it must be
    // text or CDATA unless anyChild is set, so a count whose first child is a comment node is
    // refused while a path like that is accepted.
    auto valueOf = [&](const DOMNode* item, bool anyChild) {
        const std::string name = nameOf(item);
        if (item->getNodeType() != DOMNode::ELEMENT_NODE) {
            log("XML item " + name + " is not an element", TAVREL_STORAGE_LOG_ERROR);
            TAVREL_THROW(InvalidFormatException());
        }
        const DOMNode* first = item->getFirstChild();
        if (!first) {
            log("XML element " + name + " should have a value", TAVREL_STORAGE_LOG_ERROR);
            TAVREL_THROW(InvalidFormatException());
        }
        const bool text = first->getNodeType() == DOMNode::TEXT_NODE ||
                          first->getNodeType() == DOMNode::CDATA_SECTION_NODE;
        if (!text && !anyChild) {
            log("XML item " + name + " has invalid value", TAVREL_STORAGE_LOG_ERROR);
            TAVREL_THROW(InvalidFormatException());
        }
        return ScopedXMLString(item->getTextContent()).str();
    };
    // Takes the frame rate as it stands now, so a rate read later does not recheck this source.
    const TimecodeStringFormat format(kDescriptorSampleRate, getFrameRate());
    // An end may be the day's end, 24:00:00:00; no start may.
    auto timecode = [&](const DOMNode* item, bool end = false) {
        // The parse is only a check, its position is dropped and the text itself is returned. At
        // 24 frames a second "10:00:00:23" passes and "10:00:00:24" is refused.
        const std::string text = valueOf(item, false);
        try {
            (void)(end ? format.parseEnd(text) : format.parse(text));
        } catch (const TimecodeStringFormat::Exception& e) {
            log(std::string("Failed to parse XML content: invalid timecode value : ") + e.what() + " (in " +
                    file.string() + ")",
                TAVREL_STORAGE_LOG_ERROR);
            TAVREL_THROW(InvalidFormatException());
        }
        return text;
    };

    // Unknown elements are ignored. A repeated one overwrites the earlier value, and start and
    // outputStart are the same field, so the later of the two wins.
    for (const DOMNode* item = element->getFirstChild(); item; item = item->getNextSibling()) {
        if (item->getNodeType() != DOMNode::ELEMENT_NODE)
            continue;
        const std::string name = nameOf(item);
        if (name == "path") {
            const std::filesystem::path given(valueOf(item, true));
            // A relative path is taken from the composition's folder, not the working directory:
            // "a.wav" named in /x/c.xml becomes /x/a.wav.
            source.path = given.is_absolute() ? given.string() : (folder / given).string();
        } else if (name == "count") {
            const std::string text = valueOf(item, false);
            const char* begin = text.c_str();
            const char* end = nullptr;
            trim_blanks(begin, end);
            int64_t value = 0;
            // The lower bound of 1 keeps zero and negative counts out, so the cast to an unsigned
            // type below cannot wrap.
            switch (read_whole_integer(begin, end, 1, INT32_MAX, value)) {
            case IntegerFault::None: break;
            case IntegerFault::Invalid:
                log("Invalid count value: " + text + " (in " + file.string() + ")", TAVREL_STORAGE_LOG_ERROR);
                TAVREL_THROW(InvalidFormatException());
            case IntegerFault::OutOfRange:
                log("Count value is out of range: " + text + " (in " + file.string() + ")", TAVREL_STORAGE_LOG_ERROR);
                TAVREL_THROW(InvalidFormatException());
            }
            source.count = static_cast<uint64_t>(value);
            // Set even for a written count of 1, which tells it apart from the default of 1.
            source.presence |= Source::Count;
        } else if (name == "sourceStart") {
            source.setSourceStart(timecode(item));
        } else if (name == "start" || name == "outputStart") {
            source.setOutputStart(timecode(item));
        } else if (name == "end" || name == "outputEnd") {
            source.setOutputEnd(timecode(item, true));
        }
    }
    log("source clip timecode: " + source.sourceStart, TAVREL_STORAGE_LOG_INFO);
    log("target clip timecode: " + source.outputStart, TAVREL_STORAGE_LOG_INFO);
    // Reached when the source has no path element; an empty path element was already refused by
    // valueOf.
    if (source.path.empty()) {
        log("Empty source path", TAVREL_STORAGE_LOG_ERROR);
        TAVREL_THROW(InvalidFormatException());
    }
    if (!addSource(source)) {
        log("Only one source may be marked as primary", TAVREL_STORAGE_LOG_ERROR);
        TAVREL_THROW(InvalidFormatException());
    }
}

void CompoundPrintmasterStorageDesc::save(const std::filesystem::path& path, ProgressCallback, void*)
{
    // Sources must agree: all with three timecodes or all with none. One of each fails both tests
    // and is refused before anything is generated.
    if (!noSourceTimed() && !allSourcesTimed()) {
        log("Stitch file with incomplete TC fields filled-in not supported. Fill all for a cinematic stitch, or "
            "none for a music one",
            TAVREL_STORAGE_LOG_ERROR);
        TAVREL_THROW(FileException());
    }
    // Xerces DOM objects are freed by their own release(), not by delete, so unique_ptr needs this
    // deleter; the overload is picked by the pointer's type.
    struct Releaser {
        void operator()(DOMDocument* d) const { d->release(); }
        void operator()(DOMLSSerializer* s) const { s->release(); }
        void operator()(DOMLSOutput* o) const { o->release(); }
    };
    // Lives outside the try block because its buffer is written to the file after the DOM objects
    // are gone.
    MemBufFormatTarget target;
    try {
        // Asking for the "LS" feature selects an implementation with load and save support, which
        // the cast to DOMImplementationLS below relies on.
        DOMImplementation* implementation = DOMImplementationRegistry::getDOMImplementation(ScopedXMLCh("LS").get());
        if (!implementation) {
            log("Error generating XML content", TAVREL_STORAGE_LOG_ERROR);
            TAVREL_THROW(FileException());
        }
        std::unique_ptr<DOMDocument, Releaser> document(
            implementation->createDocument(nullptr, ScopedXMLCh("stitch").get(), nullptr));
        DOMElement* root = document->getDocumentElement();
        // Creates an element, with a text node if text is given, and attaches it to parent. The
        // document owns the nodes, so the returned pointer must not be released. Characters such
        // as & are escaped by the serializer, not here.
        auto child = [&](DOMElement* parent, const char* name, const std::string* text) {
            DOMElement* e = document->createElement(ScopedXMLCh(name).get());
            if (text)
                e->appendChild(document->createTextNode(ScopedXMLCh(text->c_str()).get()));
            parent->appendChild(e);
            return e;
        };
        // Written ahead of sources because load needs the rate before it checks their timecodes.
        DOMElement* config = child(root, "config", nullptr);
        const std::string rate = frame_rate_to_string(getFrameRate());
        child(config, "framerate", &rate);
        DOMElement* list = child(root, "sources", nullptr);
        for (const Source& s : sources_) {
            DOMElement* e = child(list, "source", nullptr);
            if (s.primary)
                e->setAttribute(ScopedXMLCh("primary").get(), ScopedXMLCh("true").get());
            // Writes the path as stored. For a source that came from load, a relative path was
            // already joined to its composition's folder and is saved in that joined form.
            child(e, "path", &s.path);
            if (s.has(Source::OutputStart))
                child(e, "outputStart", &s.outputStart);
            if (s.has(Source::SourceStart))
                child(e, "sourceStart", &s.sourceStart);
            if (s.has(Source::OutputEnd))
                child(e, "outputEnd", &s.outputEnd);
            // A count of 1 is left out, even if the loaded file spelled it out; load falls back to
            // 1 when the element is missing.
            if (s.count > 1) {
                const std::string count = std::to_string(s.count);
                child(e, "count", &count);
            }
        }
        auto* ls = static_cast<DOMImplementationLS*>(implementation);
        std::unique_ptr<DOMLSSerializer, Releaser> serializer(ls->createLSSerializer());
        std::unique_ptr<DOMLSOutput, Releaser> output(ls->createLSOutput());
        DOMConfiguration* domConfig = serializer->getDomConfig();
        // Setting an unsupported parameter throws a DOMException, so support is asked first. The
        // added whitespace does no harm on reading, as load skips nodes that are not elements.
        if (domConfig->canSetParameter(XMLUni::fgDOMWRTFormatPrettyPrint, true))
            domConfig->setParameter(XMLUni::fgDOMWRTFormatPrettyPrint, true);
        // The output only points at target and does not own it, so target has to outlive it.
        output->setByteStream(&target);
        output->setEncoding(ScopedXMLCh("UTF-8").get());
        serializer->write(document.get(), output.get());
    } catch (const DOMException& e) {
        log("Error generating XML content: " + ScopedXMLString(e.getMessage()).str(), TAVREL_STORAGE_LOG_ERROR);
        TAVREL_THROW(FileException());
    } catch (const XMLException& e) {
        log("Error generating XML content: " + ScopedXMLString(e.getMessage()).str(), TAVREL_STORAGE_LOG_ERROR);
        TAVREL_THROW(FileException());
    }
    // Written whole or not at all: a reader never meets half a composition.
    std::string error;
    // This is the first step that touches path: a failure while building or serializing the XML
    // leaves an existing file as it was.
    if (!write_file_atomically(path, target.getRawBuffer(), target.getLen(), error)) {
        log("Error generating XML content: " + error, TAVREL_STORAGE_LOG_ERROR);
        TAVREL_THROW(FileException());
    }
}

}  // namespace tavrel_storage
