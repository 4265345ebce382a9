#pragma once

// What the engine reports to the program that drives it. The engine calls these on the thread of
// the running operation; during a parallel resampling block onError may also come from several
// resampler threads at once. Callbacks must not throw.

#include <string>

#include "engine/BackEndError.h"

namespace Orvane {
namespace Vantor {

class VantorClient {
public:
    virtual ~VantorClient() = default;
    virtual void onError(BackEndError error) = 0;
    virtual void onWarning(const std::string& text) = 0;
    virtual void onInfo(const std::string& text) = 0;
    // percent runs from 0 to 100; name is the file the running operation works on.
    virtual void onProgress(float percent, std::string name) = 0;
};

// Error callback of the resampler: client is the engine's VantorClient. Each text becomes a
// conversion error (code 11) handed to client->onError. A null client drops the text.
void resamplerErrorRelay(const char* message, void* client);

}  // namespace Vantor
}  // namespace Orvane
