#pragma once

// The ADM model: one table per ADM element kind (keyed by ID, walked in byte-wise key order)
// plus the programme, and the flat description of beds and objects that a parse resolves to
// and that the writer starts from. Also the exceptions of the ADM reader.

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrel_storage_adm {

using IdList = std::vector<std::string>;

struct AudioProgramme {
    std::string audioProgrammeID;
    std::string audioProgrammeName;
    std::string start;
    std::string end;
    std::string duration;
    IdList audioContentIDRefs;
};

struct AudioContent {
    std::string audioContentID;
    std::string audioContentName;
    IdList audioObjectIDRefs;
};

struct AudioObject {
    std::string audioObjectID;
    std::string audioObjectName;
    std::string start;
    std::string duration;
    std::string audioPackFormatIDRef;
    IdList audioTrackUIDRefs;
    IdList audioObjectIDRefs;  // the objects it groups
};

struct AudioPackFormat {
    std::string audioPackFormatID;
    std::string typeLabel;
    std::string audioPackFormatName;
    IdList audioChannelFormatIDRefs;
};

struct AudioChannelFormat {
    std::string audioChannelFormatID;
    std::string audioChannelFormatName;
    std::string typeLabel;
    std::string speakerLabel;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

struct AudioStreamFormat {
    std::string audioStreamFormatID;
    std::string formatDefinition;
    std::string formatLabel;
    std::string audioStreamFormatName;
    std::string audioChannelFormatIDRef;
    std::string audioPackFormatIDRef;
    std::string audioTrackFormatIDRef;
};

struct AudioTrackFormat {
    std::string audioTrackFormatID;
    std::string formatDefinition;
    std::string formatLabel;
    std::string audioTrackFormatName;
    std::string audioStreamFormatIDRef;
};

struct AudioTrackUID {
    std::string UID;
    std::string sampleRate;
    std::string bitDepth;
    std::string audioTrackFormatIDRef;
    std::string audioPackFormatIDRef;
};

// std::map<std::string, ...> orders keys byte-wise (char_traits<char> compares as unsigned char).
struct AdmModel {
    std::map<std::string, AudioContent> contents;
    std::map<std::string, AudioObject> objects;
    std::map<std::string, AudioPackFormat> packFormats;
    std::map<std::string, AudioChannelFormat> channelFormats;        // typeLabel other than "0003"
    std::map<std::string, AudioChannelFormat> objectChannelFormats;  // typeLabel "0003"
    std::map<std::string, AudioStreamFormat> streamFormats;
    std::map<std::string, AudioTrackFormat> trackFormats;
    std::map<std::string, AudioTrackUID> trackUIDs;
    AudioProgramme programme;
};

struct AdmDescription {
    struct BedChannel {
        std::string trackUID;
        std::string label;
    };
    struct Bed {
        std::vector<BedChannel> channels;
        std::string name;
        std::string contentName;
        std::string objectID;
    };
    struct Object {
        std::string objectID;
        std::string trackUID;
        std::string name;
        std::string contentName;
        std::string start;
        std::string duration;
    };

    std::vector<Bed> beds;
    std::vector<Object> objects;
    // Every audioTrackUID the document holds, referenced or not, in the order of their ids.
    std::vector<std::string> trackUIDs;
    std::string start;
    std::string duration;
    std::string end;
    double sampleRate = 48000.0;
    std::int32_t bitDepth = 24;

    void reset(double rate, std::int32_t depth)
    {
        beds.clear();
        objects.clear();
        trackUIDs.clear();
        start.clear();
        duration.clear();
        end.clear();
        sampleRate = rate;
        bitDepth = depth;
    }
};

class AdmException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Malformed or inconsistent ADM content; the only exception that leaves a parse.
class InvalidDocumentFormat : public AdmException {
public:
    using AdmException::AdmException;
};

// A malformed ADM timecode, or one past 24 hours.
class InvalidTimecodeFormat : public AdmException {
public:
    using AdmException::AdmException;
};

}  // namespace tavrel_storage_adm
