#pragma once

// The composition ("stitch") file in memory: a frame rate and an ordered list of sources, each
// naming a master file and, optionally, timecode texts for where its audio is taken from and
// where it lands on the output timeline. The texts are kept as written (checked only for
// validity); turning them into sample positions is the reader's work.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>

#include "adm/XmlStrings.h"
#include "print_master/GenericPrintmasterStorageDesc.h"
#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage {

class CompoundPrintmasterStorageDesc : public GenericPrintmasterStorageDesc {
public:
    struct Source {
        enum : uint32_t { OutputStart = 1, OutputEnd = 2, SourceStart = 4, Count = 8 };

        explicit Source(std::string path_ = std::string()) : path(std::move(path_)) {}

        void setOutputStart(const std::string& text)
        {
            outputStart = text;
            presence |= OutputStart;
        }
        void setOutputEnd(const std::string& text)
        {
            outputEnd = text;
            presence |= OutputEnd;
        }
        void setSourceStart(const std::string& text)
        {
            sourceStart = text;
            presence |= SourceStart;
        }
        bool has(uint32_t bit) const { return (presence & bit) != 0; }
        bool timed() const { return has(OutputStart) && has(OutputEnd) && has(SourceStart); }
        bool untimed() const { return !has(OutputStart) && !has(OutputEnd) && !has(SourceStart); }

        std::string path;
        std::string outputStart;
        std::string outputEnd;
        std::string sourceStart;
        uint64_t count = 1;
        uint32_t presence = 0;
        bool primary = false;
    };

    CompoundPrintmasterStorageDesc(tavrel_storage_sys_s* sys, int option);
    ~CompoundPrintmasterStorageDesc() override;

    const char* getFileExtension() override { return ".xml"; }
    void load(const std::filesystem::path& path, ProgressCallback progress, void* context) override;
    void save(const std::filesystem::path& path, ProgressCallback progress, void* context) override;
    // A composition has no metadata sidecar of its own.
    void loadMetadata(const std::filesystem::path&) override {}
    void saveMetadata(const std::filesystem::path&) override {}

    // False (nothing added) for a second primary source.
    bool addSource(const Source& source);
    bool allSourcesTimed() const;
    bool noSourceTimed() const;
    const std::vector<Source>& sources() const { return sources_; }
    // The construction option: kept for callers, it changes neither loading nor saving.
    int option() const { return option_; }
    Logger* logger() const { return logger_; }

private:
    void log(const std::string& text, uint8_t level) const;
    void readSource(const void* element, const std::filesystem::path& file);

    tavrel_storage_adm::XmlPlatformReference xmlPlatform_;
    Logger* logger_;
    std::vector<Source> sources_;
    int option_;
};

// Receives the parser's reports while a composition file loads.
class CompoundDOMErrorHandler : public xercesc::ErrorHandler {
public:
    explicit CompoundDOMErrorHandler(Logger* logger) : logger_(logger) {}

    void warning(const xercesc::SAXParseException& exception) override;
    void error(const xercesc::SAXParseException& exception) override;
    void fatalError(const xercesc::SAXParseException& exception) override;
    void resetErrors() override { failed_ = false; }
    bool failed() const { return failed_; }

private:
    Logger* logger_;
    bool failed_ = false;
};

}  // namespace tavrel_storage
