/*
 * Converts the engine's version and revision text from Latin-1 to QString on each call.
 */
#include "ui/shell/VersionGateway.h"

#include "engine/Version.h"

namespace Orvane::Vantor::Ui {

QString VersionGateway::revision() const { return QString::fromLatin1(versionRevision()); }

QString VersionGateway::version() const { return QString::fromLatin1(versionString()); }

}  // namespace Orvane::Vantor::Ui
