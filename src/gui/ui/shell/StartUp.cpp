/*
 * Resolves resource names against one process-wide root and sets up logging before the program's
 * own work starts. An empty root selects the compiled-in resources; locateMainView yields the
 * value that setResourceRoot can store.
 */
#include "ui/shell/StartUp.h"

#include "logging/Logging.h"
#include "ui/values/DataFolder.h"

#include <filesystem>
#include <system_error>

namespace Orvane::Vantor::Ui {

namespace {

QString& root()
{
    static QString value;
    return value;
}

}  // namespace

QString resourceRoot() { return root(); }

void setResourceRoot(const QString& value)
{
    if (!value.isEmpty())
        root() = value;
}

QString resourcePath(const QString& name)
{
    // The two parts are joined as they are, so the root must bring its own trailing slash.
    return root().isEmpty() ? QStringLiteral(":/") + name : root() + name;
}

QUrl resourceUrl(const QString& name)
{
    return QUrl(root().isEmpty() ? QStringLiteral("qrc:/") + name : root() + name, QUrl::TolerantMode);
}

MainViewLocation locateMainView(const QString& qmlOption)
{
    // The first "/qml/" counts: "/a/qml/b/qml/main.qml" splits into "/a/" and
    // "qml/b/qml/main.qml".
    const int at = qmlOption.indexOf(QStringLiteral("/qml/"));
    if (at < 0)
        return {QString(), qmlOption};
    return {qmlOption.left(at + 1), qmlOption.mid(at + 1)};
}

void configureLogging(const std::string& productName, const std::string& configurationPath)
{
    const std::string logFile = (logFolder() / (productName + ".log")).string();
    Logging::setDefaultOutput(logFile.c_str());
    Logging::setDefaultLevel(Logging::Level::INFO);
    Logging::setLevel("QML", Logging::Level::DEBUG);
    Logging::chain(logFile.c_str(), "STDERR");

    // A missing file or a folder of that name is skipped without a message.
    std::error_code error;
    // Read last, after the defaults are in place; the error_code overload keeps a failed lookup
    // from throwing.
    if (std::filesystem::is_regular_file(configurationPath, error))
        Logging::readConfiguration(configurationPath.c_str());
}

}  // namespace Orvane::Vantor::Ui
