/*
 * Backs the PrintmasterStorageDesc interface with plain public fields. The constructor takes the
 * frame rate, timing and sample format; the version, sample count, trim records, file list, beds
 * and objects start zero or empty until a loader or a caller fills them. Code that writes a field
 * directly bypasses the virtual setters, so a check added to a setter does not cover such writes.
 */
#pragma once

// A descriptor that holds every property of a master's description. Formats derive from it and
// fill the fields while loading; the generic class itself cannot load or save (its four file
// operations throw UnsupportedOperationException).

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "ovmd/OvmdMetadata.h"
#include "print_master/PrintmasterStorageDesc.h"
#include "tavrel_storage/export.h"

namespace tavrel_storage {

class TAVREL_STORAGE_API GenericPrintmasterStorageDesc : public PrintmasterStorageDesc {
public:
    // Three doubles stand in a row, so swapped arguments still compile: first ffoa, then offset,
    // both in seconds, then the sample rate.
    GenericPrintmasterStorageDesc(FrameRateCode frameRate, double ffoa, double offset, double sampleRate,
                                  uint32_t sampleFormat);
    ~GenericPrintmasterStorageDesc() override;

    const char* getFileExtension() override;
    uint64_t getOffsetSamples() override;
    uint64_t getSampleCount() override;
    void setSampleCount(uint64_t count) override;
    double getFfoa() override;
    void setFfoa(double seconds) override;
    double getOffset() override;
    void setOffset(double seconds) override;
    FrameRateCode getFrameRate() override;
    void setFrameRate(FrameRateCode code) override;
    FormatVersion getVersion() override;
    double getSampleRate() override;
    uint32_t getSampleFormat() override;
    uint32_t getBitsPerSample() override;
    // Hands out a mutable reference, so a caller can change a record without going through
    // setTrimModeRecord.
    tavrel_storage_trim_mode_record& getTrimModeRecord(int32_t config) override;
    void setTrimModeRecord(int32_t config, const tavrel_storage_trim_mode_record& record) override;
    void load(const std::filesystem::path& path, ProgressCallback progress, void* context) override;
    void save(const std::filesystem::path& path, ProgressCallback progress, void* context) override;
    void loadMetadata(const std::filesystem::path& path) override;
    void saveMetadata(const std::filesystem::path& path) override;
    OvmdMetadata* getMetadata() override;
    uint64_t getMasterFileCount() override;
    const std::filesystem::path& getMasterFile(uint64_t index) override;
    uint32_t getBedCount() override;
    uint32_t getObjectCount() override;
    const Bed* getBed(int index) const override;
    Bed* getBed(int index) override;
    const Object* getObject(int index) const override;
    Object* getObject(int index) override;

    void addBed(const Bed& bed);
    void addObject(const Object& object);
    void addMasterFile(std::filesystem::path path);

    // Public: formats and the plug-ins that build descriptors fill them directly.
    std::vector<std::unique_ptr<Bed>> beds;
    // The unique_ptr elements keep each Object at its address when the vector grows, and make the
    // descriptor non-copyable.
    std::vector<std::unique_ptr<Object>> objects;
    // This and sampleFormat, ffoa and offset have no default value, so every constructor must set
    // them.
    double sampleRate;
    uint32_t sampleFormat;
    // Stays 0.0.0, which means no version is given, until it is filled in.
    FormatVersion version;
    FrameRateCode frameRate;
    double ffoa;
    double offset;
    uint64_t sampleCount = 0;
    OvmdMetadata metadata;
    // Keyed by the signed config number, so configs may be sparse; adding one leaves references to
    // other records valid.
    std::map<int32_t, tavrel_storage_trim_mode_record> trimRecords;
    // Growing this vector can invalidate references to its paths.
    std::vector<std::filesystem::path> masterFiles;
};

}  // namespace tavrel_storage
