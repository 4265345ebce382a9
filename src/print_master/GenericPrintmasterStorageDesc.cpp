/*
 * Holds a master's description in memory: times, rates, sample format, trim records, metadata,
 * beds, objects and master file paths. Times are kept in seconds and turned into samples only when
 * getOffsetSamples is called. The setters store what they get without checking it. No file is read
 * or written here: load, save and their metadata counterparts throw.
 */
#include "print_master/GenericPrintmasterStorageDesc.h"

#include "rules/NumericRules.h"

namespace tavrel_storage {

GenericPrintmasterStorageDesc::GenericPrintmasterStorageDesc(FrameRateCode frameRate_, double ffoa_, double offset_,
                                                             double sampleRate_, uint32_t sampleFormat_)
    : sampleRate(sampleRate_), sampleFormat(sampleFormat_), frameRate(frameRate_), ffoa(ffoa_), offset(offset_)
{
}

GenericPrintmasterStorageDesc::~GenericPrintmasterStorageDesc() = default;

const char* GenericPrintmasterStorageDesc::getFileExtension()
{
    return ".dummy";
}

// Worked out on each call, so it follows setOffset: 1.5 s at 48000 Hz gives 72000. The 0.5 rounds
// to the nearest sample.
uint64_t GenericPrintmasterStorageDesc::getOffsetSamples()
{
    // A negative or non-finite offset has no sample position; it counts as the start.
    return saturatingUint64(offset * sampleRate + 0.5);
}

uint64_t GenericPrintmasterStorageDesc::getSampleCount()
{
    return sampleCount;
}

void GenericPrintmasterStorageDesc::setSampleCount(uint64_t count)
{
    sampleCount = count;
}

double GenericPrintmasterStorageDesc::getFfoa()
{
    return ffoa;
}

void GenericPrintmasterStorageDesc::setFfoa(double seconds)
{
    ffoa = seconds;
}

double GenericPrintmasterStorageDesc::getOffset()
{
    return offset;
}

void GenericPrintmasterStorageDesc::setOffset(double seconds)
{
    offset = seconds;
}

FrameRateCode GenericPrintmasterStorageDesc::getFrameRate()
{
    return frameRate;
}

// Changes the code alone: ffoa and offset stay the same seconds and are not converted to the new
// rate.
void GenericPrintmasterStorageDesc::setFrameRate(FrameRateCode code)
{
    frameRate = code;
}

FormatVersion GenericPrintmasterStorageDesc::getVersion()
{
    return version;
}

double GenericPrintmasterStorageDesc::getSampleRate()
{
    return sampleRate;
}

uint32_t GenericPrintmasterStorageDesc::getSampleFormat()
{
    return sampleFormat;
}

// Codes 1 and 4 both take 32 bits, so the width does not tell which format it is. An unknown code
// gives 0, so check before dividing by it.
uint32_t GenericPrintmasterStorageDesc::getBitsPerSample()
{
    switch (sampleFormat) {
    case 1: return 32;
    case 2: return 16;
    case 3: return 24;
    case 4: return 32;
    default: return 0;
    }
}

// Asking for a config without a record stores one, zeroed but for trim_mode 1, so even a read can
// add an entry. The reference is to the stored record: writing through it changes the descriptor.
tavrel_storage_trim_mode_record& GenericPrintmasterStorageDesc::getTrimModeRecord(int32_t config)
{
    auto it = trimRecords.find(config);
    if (it == trimRecords.end()) {
        tavrel_storage_trim_mode_record record{};
        record.trim_mode = 1;
        it = trimRecords.emplace(config, record).first;
    }
    return it->second;
}

void GenericPrintmasterStorageDesc::setTrimModeRecord(int32_t config, const tavrel_storage_trim_mode_record& record)
{
    trimRecords[config] = record;
}

void GenericPrintmasterStorageDesc::load(const std::filesystem::path&, ProgressCallback, void*)
{
    TAVREL_THROW_MSG(UnsupportedOperationException(), "This descriptor cannot be loaded from a file");
}

void GenericPrintmasterStorageDesc::save(const std::filesystem::path&, ProgressCallback, void*)
{
    TAVREL_THROW_MSG(UnsupportedOperationException(), "This descriptor cannot be saved to a file");
}

void GenericPrintmasterStorageDesc::loadMetadata(const std::filesystem::path&)
{
    TAVREL_THROW_MSG(UnsupportedOperationException(), "This descriptor has no metadata file to load");
}

void GenericPrintmasterStorageDesc::saveMetadata(const std::filesystem::path&)
{
    TAVREL_THROW_MSG(UnsupportedOperationException(), "This descriptor has no metadata file to save");
}

// Points at a member, so it is never null and is valid only as long as the descriptor lives.
OvmdMetadata* GenericPrintmasterStorageDesc::getMetadata()
{
    return &metadata;
}

uint64_t GenericPrintmasterStorageDesc::getMasterFileCount()
{
    return masterFiles.size();
}

// index must be below getMasterFileCount(); it is not checked here.
const std::filesystem::path& GenericPrintmasterStorageDesc::getMasterFile(uint64_t index)
{
    return masterFiles[index];
}

uint32_t GenericPrintmasterStorageDesc::getBedCount()
{
    return static_cast<uint32_t>(beds.size());
}

uint32_t GenericPrintmasterStorageDesc::getObjectCount()
{
    return static_cast<uint32_t>(objects.size());
}

const PrintmasterStorageDesc::Bed* GenericPrintmasterStorageDesc::getBed(int index) const
{
    return beds[static_cast<std::size_t>(index)].get();
}

// index must be from 0 to getBedCount() - 1: it is not checked, and a negative one turns into a
// huge size_t. The descriptor still owns the bed.
PrintmasterStorageDesc::Bed* GenericPrintmasterStorageDesc::getBed(int index)
{
    return beds[static_cast<std::size_t>(index)].get();
}

const PrintmasterStorageDesc::Object* GenericPrintmasterStorageDesc::getObject(int index) const
{
    return objects[static_cast<std::size_t>(index)].get();
}

PrintmasterStorageDesc::Object* GenericPrintmasterStorageDesc::getObject(int index)
{
    return objects[static_cast<std::size_t>(index)].get();
}

// Stores a clone, so the caller keeps its own bed; the new one's index is the bed count before the
// call.
void GenericPrintmasterStorageDesc::addBed(const Bed& bed)
{
    beds.push_back(bed.clone());
}

void GenericPrintmasterStorageDesc::addObject(const Object& object)
{
    objects.push_back(object.clone());
}

void GenericPrintmasterStorageDesc::addMasterFile(std::filesystem::path path)
{
    masterFiles.push_back(std::move(path));
}

}  // namespace tavrel_storage
