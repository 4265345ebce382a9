#pragma once

// Input of the ADM reader: input sources over a std::istream that report how far the SAX pass
// has read (in hundredths of the stream) and end the byte stream once the caller's progress
// callback answers false.

#include <cstdint>
#include <istream>
#include <memory>

#include <xercesc/sax/InputSource.hpp>
#include <xercesc/util/BinInputStream.hpp>

#include "print_master/Progress.h"

namespace tavrel_storage_adm {

class CancellableInputSource {
public:
    explicit CancellableInputSource(std::shared_ptr<tavrel_storage::Progress> progress)
        : progress_(std::move(progress))
    {
    }
    virtual ~CancellableInputSource();
    virtual xercesc::InputSource& getInputSource() = 0;
    bool cancelled() const { return progress_->cancelled; }

protected:
    std::shared_ptr<tavrel_storage::Progress> progress_;
};

class CancellableInputSourceFactory {
public:
    virtual ~CancellableInputSourceFactory();
    virtual std::shared_ptr<CancellableInputSource> createInputSource(tavrel_storage::ProgressCallback callback,
                                                                      void* context) = 0;
};

// Byte stream over a std::istream: always from its first byte, up to the size it had when the
// byte stream was made.
class StreamBinInputStream : public xercesc::BinInputStream {
public:
    explicit StreamBinInputStream(std::istream* stream);
    XMLFilePos curPos() const override { return position_; }
    XMLSize_t readBytes(XMLByte* buffer, XMLSize_t maximum) override;
    const XMLCh* getContentType() const override { return nullptr; }

private:
    std::istream* stream_;
    std::uint64_t position_ = 0;
    std::uint64_t size_ = 0;
};

// Ends the inner byte stream as soon as the progress has been cancelled.
class InterruptibleInputStream : public xercesc::BinInputStream {
public:
    InterruptibleInputStream(xercesc::BinInputStream* inner, tavrel_storage::Progress* progress);
    ~InterruptibleInputStream() override;
    XMLFilePos curPos() const override { return inner_->curPos(); }
    XMLSize_t readBytes(XMLByte* buffer, XMLSize_t maximum) override;
    const XMLCh* getContentType() const override { return inner_->getContentType(); }

private:
    xercesc::BinInputStream* inner_;  // owned
    tavrel_storage::Progress* progress_;
};

class StreamInputSource : public CancellableInputSource, public xercesc::InputSource {
public:
    StreamInputSource(std::istream* stream, tavrel_storage::ProgressCallback callback, void* context);
    xercesc::InputSource& getInputSource() override { return *this; }
    xercesc::BinInputStream* makeStream() const override;

private:
    std::istream* stream_;
};

class StreamInputSourceFactory : public CancellableInputSourceFactory {
public:
    explicit StreamInputSourceFactory(std::istream* stream) : stream_(stream) {}
    std::shared_ptr<CancellableInputSource> createInputSource(tavrel_storage::ProgressCallback callback,
                                                              void* context) override;

private:
    std::istream* stream_;
};

}  // namespace tavrel_storage_adm
