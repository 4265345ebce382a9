/*
 * Turns the SAX events of the ADM element kinds into records of the model. Attributes and the text
 * of reference children collect in a reader's record_ while its element is open, and the end event
 * passes the record on. References stay plain ID text here, because the model is resolved only
 * after the whole pass. A reader outlives its element, so what one element leaves in its members
 * is still there when the next begins, unless it is cleared.
 */
#pragma once

// Element readers of the ADM reader, one per top-level ADM element kind. Each is made once per
// parse and serves every element of its kind in turn: depth 1 reads the element's attributes,
// depth 2 makes a reference reader for the child elements it knows (others are skipped with
// their subtree), and the end of the element stores the working record in the model.

#include "adm/AdmModel.h"
#include "adm/MiniParser.h"
#include "adm/XmlStrings.h"

namespace tavrel_storage_adm {

class ProgrammeParser : public DefaultMiniParser {
public:
    explicit ProgrammeParser(AdmModel* model);
    void startElement(const XMLCh* name, xercesc::AttributeList& attributes) override;
    void endElement(const XMLCh* name) override;

private:
    // Reference text arrives through a callback at the end of the child element, later than the
    // attributes, so the record is complete only at the programme's own end.
    AudioProgramme record_;
    // Held as UTF-16, the form in which the XML library delivers names, so that a comparison needs
    // no transcoding for each event.
    ScopedXMLCh id_{"audioProgrammeID"}, name_{"audioProgrammeName"}, start_{"start"}, end_{"end"},
        duration_{"duration"}, contentRef_{"audioContentIDRef"};
};

class ContentParser : public DefaultMiniParser {
public:
    explicit ContentParser(AdmModel* model);
    void startElement(const XMLCh* name, xercesc::AttributeList& attributes) override;
    void endElement(const XMLCh* name) override;

private:
    AudioContent record_;
    ScopedXMLCh id_{"audioContentID"}, name_{"audioContentName"}, objectRef_{"audioObjectIDRef"};
};

class ObjectParser : public DefaultMiniParser {
public:
    explicit ObjectParser(AdmModel* model);
    void startElement(const XMLCh* name, xercesc::AttributeList& attributes) override;
    void endElement(const XMLCh* name) override;

private:
    AudioObject record_;
    // "start" and "startTime" are separate names: an exact comparison with one does not match the
    // other.
    ScopedXMLCh id_{"audioObjectID"}, name_{"audioObjectName"}, start_{"start"}, startTime_{"startTime"},
        duration_{"duration"}, trackUidRef_{"audioTrackUIDRef"}, packRef_{"audioPackFormatIDRef"},
        objectRef_{"audioObjectIDRef"};
};

class PackFormatParser : public DefaultMiniParser {
public:
    explicit PackFormatParser(AdmModel* model);
    void startElement(const XMLCh* name, xercesc::AttributeList& attributes) override;
    void endElement(const XMLCh* name) override;

private:
    AudioPackFormat record_;
    ScopedXMLCh id_{"audioPackFormatID"}, typeLabel_{"typeLabel"}, channelRef_{"audioChannelFormatIDRef"};
};

// Reads the speakerLabel of one audioBlockFormat of a loudspeaker channel format.
class SpeakerBlockFormatParser : public DefaultMiniParser {
public:
    explicit SpeakerBlockFormatParser(AudioChannelFormat* record);
    void startElement(const XMLCh* name, xercesc::AttributeList& attributes) override;

private:
    // Not owned: the record must outlive this reader. There is no endElement override, since the
    // label goes straight into the caller's record and nothing is left to store.
    AudioChannelFormat* record_;
    ScopedXMLCh speakerLabel_{"speakerLabel"};
};

class ChannelFormatParser : public DefaultMiniParser {
public:
    explicit ChannelFormatParser(AdmModel* model);
    void startElement(const XMLCh* name, xercesc::AttributeList& attributes) override;
    void endElement(const XMLCh* name) override;

private:
    AudioChannelFormat record_;
    // This flag and the next live outside record_, so assigning a fresh record does not reset
    // them; a stale value would carry over into the next channel format.
    bool objectChannel_ = false;
    bool blockSeen_ = false;
    ScopedXMLCh id_{"audioChannelFormatID"}, name_{"audioChannelFormatName"}, typeLabel_{"typeLabel"},
        block_{"audioBlockFormat"};
};

class StreamFormatParser : public DefaultMiniParser {
public:
    explicit StreamFormatParser(AdmModel* model);
    void startElement(const XMLCh* name, xercesc::AttributeList& attributes) override;
    void endElement(const XMLCh* name) override;

private:
    AudioStreamFormat record_;
    // Streams name their tracks and tracks name their stream, so a document can state this link
    // from either end.
    ScopedXMLCh id_{"audioStreamFormatID"}, channelRef_{"audioChannelFormatIDRef"}, packRef_{"audioPackFormatIDRef"},
        trackRef_{"audioTrackFormatIDRef"};
};

class TrackFormatParser : public DefaultMiniParser {
public:
    explicit TrackFormatParser(AdmModel* model);
    void startElement(const XMLCh* name, xercesc::AttributeList& attributes) override;
    void endElement(const XMLCh* name) override;

private:
    AudioTrackFormat record_;
    ScopedXMLCh id_{"audioTrackFormatID"}, streamRef_{"audioStreamFormatIDRef"};
};

class TrackUIDParser : public DefaultMiniParser {
public:
    explicit TrackUIDParser(AdmModel* model);
    void startElement(const XMLCh* name, xercesc::AttributeList& attributes) override;
    void endElement(const XMLCh* name) override;

private:
    AudioTrackUID record_;
    // The identifier attribute is plain "UID" here, without the element name that the other kinds
    // put in front of "ID".
    ScopedXMLCh uid_{"UID"}, sampleRate_{"sampleRate"}, bitDepth_{"bitDepth"}, trackRef_{"audioTrackFormatIDRef"},
        packRef_{"audioPackFormatIDRef"};
};

}  // namespace tavrel_storage_adm
