#pragma once

// The descriptor interface: a master's layout (beds, bed channels, objects) and properties
// (rates, format, frame rate, FFOA, offset, length, version, maker metadata, trim records, the
// files that make up the master). A descriptor owns its beds and objects; a bed owns its channels.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "print_master/FormatVersion.h"
#include "print_master/FrameRate.h"
#include "print_master/PrintmasterStorage.h"
#include "print_master/StorageException.h"
#include "tavrel_storage/export.h"
#include "tavrel_storage/records.h"

struct OvmdMetadata;

namespace tavrel_storage {

class TAVREL_STORAGE_API PrintmasterStorageDesc {
public:
    struct TAVREL_STORAGE_API Exception : StorageException {
        ~Exception() noexcept override;
    };
    struct TAVREL_STORAGE_API FileException : Exception {};
    struct TAVREL_STORAGE_API InvalidFormatException : Exception {};
    struct TAVREL_STORAGE_API UnsupportedVersionException : Exception {};
    struct TAVREL_STORAGE_API InvalidFrameException : Exception {};
    // Two channels of a layout claim the same element id, table position or speaker of a bed.
    struct TAVREL_STORAGE_API DuplicateChannelException : Exception {};
    struct TAVREL_STORAGE_API UnsupportedOperationException : Exception {};

    class TAVREL_STORAGE_API BedChannel {
    public:
        BedChannel() = default;
        BedChannel(uint32_t id_, uint32_t channel_, uint32_t index_) : id(id_), channel(channel_), index(index_) {}
        BedChannel(const BedChannel&) = default;
        BedChannel& operator=(const BedChannel&) = default;
        virtual ~BedChannel();
        // Copies of a bed clone their channels, keeping a format's own channel class.
        virtual std::unique_ptr<BedChannel> clone() const;

        uint32_t id = 0;       // element id: key of the channel's event stream
        uint32_t channel = 0;  // speaker (bed channel id, 0 to 36; 37 none)
        uint32_t index = 0;    // position among the master's audio channels
    };

    class TAVREL_STORAGE_API Bed {
    public:
        Bed() = default;
        Bed(std::string description_, std::string groupName_);
        Bed(const Bed& other);
        Bed& operator=(const Bed& other);
        virtual ~Bed();
        virtual std::unique_ptr<Bed> clone() const;

        void addChannel(const BedChannel& channel);
        // Takes ownership; a null channel is refused with InvalidFormatException.
        void addChannel(std::unique_ptr<BedChannel> channel);

        std::string description;
        std::string groupName;
        std::vector<std::unique_ptr<BedChannel>> channels;
    };

    class TAVREL_STORAGE_API Object {
    public:
        Object() = default;
        Object(uint32_t id_, uint32_t index_, std::string description_, std::string groupName_);
        Object(const Object&) = default;
        Object& operator=(const Object&) = default;
        virtual ~Object();
        virtual std::unique_ptr<Object> clone() const;

        std::string description;
        std::string groupName;
        uint32_t id = 0;     // element id: key of the object's event stream
        uint32_t index = 0;  // position of the object's channel among the master's audio channels
    };

    virtual ~PrintmasterStorageDesc();

    /*  1 */ virtual const char* getFileExtension() = 0;
    /*  2 */ virtual uint64_t getOffsetSamples() = 0;
    /*  3 */ virtual uint64_t getSampleCount() = 0;
    /*  4 */ virtual void setSampleCount(uint64_t count) = 0;
    /*  5 */ virtual double getFfoa() = 0;  // real seconds; negative: none
    /*  6 */ virtual void setFfoa(double seconds) = 0;
    /*  7 */ virtual double getOffset() = 0;  // real seconds
    /*  8 */ virtual void setOffset(double seconds) = 0;
    /*  9 */ virtual FrameRateCode getFrameRate() = 0;
    /* 10 */ virtual void setFrameRate(FrameRateCode code) = 0;
    /* 11 */ virtual FormatVersion getVersion() = 0;
    /* 12 */ virtual double getSampleRate() = 0;
    // 1 32-bit float, 2 16-bit, 3 24-bit, 4 32-bit integer.
    /* 13 */ virtual uint32_t getSampleFormat() = 0;
    /* 14 */ virtual uint32_t getBitsPerSample() = 0;
    /* 15 */ virtual tavrel_storage_trim_mode_record& getTrimModeRecord(int32_t config) = 0;
    /* 16 */ virtual void setTrimModeRecord(int32_t config, const tavrel_storage_trim_mode_record& record) = 0;
    /* 17 */ virtual void load(const std::filesystem::path& path, ProgressCallback progress, void* context) = 0;
    /* 18 */ virtual void save(const std::filesystem::path& path, ProgressCallback progress, void* context) = 0;
    /* 19 */ virtual void loadMetadata(const std::filesystem::path& path) = 0;
    /* 20 */ virtual void saveMetadata(const std::filesystem::path& path) = 0;
    /* 21 */ virtual OvmdMetadata* getMetadata() = 0;
    /* 22 */ virtual uint64_t getMasterFileCount() = 0;
    /* 23 */ virtual const std::filesystem::path& getMasterFile(uint64_t index) = 0;
    /* 24 */ virtual uint32_t getBedCount() = 0;
    /* 25 */ virtual uint32_t getObjectCount() = 0;
    /* 26 */ virtual const Bed* getBed(int index) const = 0;
    /* 27 */ virtual Bed* getBed(int index) = 0;
    /* 28 */ virtual const Object* getObject(int index) const = 0;
    /* 29 */ virtual Object* getObject(int index) = 0;
    // False where the rate is the format's default, the file storing none.
    /* 30 */ virtual bool holdsFrameRate() { return getFrameRate().isIndicated(); }
    // The id an element carries in the master's own file, where it is not its element id.
    /* 31 */ virtual uint32_t getFileId(uint32_t elementId) { return elementId; }

    // Objects plus the channels of every bed.
    uint32_t getChannelCount();
};

}  // namespace tavrel_storage
