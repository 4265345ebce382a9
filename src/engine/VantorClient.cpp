/*
 * Hands a message callback on to the client behind its void pointer, as a ConversionFailed error.
 */
#include "engine/VantorClient.h"

namespace Orvane {
namespace Vantor {

void resamplerErrorRelay(const char* message, void* client)
{
    if (!client)
        return;
    static_cast<VantorClient*>(client)->onError(
        BackEndError(BackEndError::ConversionFailed, {BackEndError::Argument(message)}));
}

}  // namespace Vantor
}  // namespace Orvane
