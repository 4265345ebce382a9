// Start-up helpers of the windowed program: where views, images, fonts and the translation
// come from (compiled-in resources, or loose files under a folder on disk), and the logging
// set-up that runs before the application object exists.
#pragma once

#include <QString>
#include <QUrl>

#include <string>

namespace Orvane::Vantor::Ui {

// Empty: the compiled-in resources. Otherwise a folder prefix ending with a slash.
QString resourceRoot();
// An empty text keeps the current root.
void setResourceRoot(const QString& root);
// The root followed by the name, or ":/" and the name with the compiled-in resources.
QString resourcePath(const QString& name);
// The same as a URL ("qrc:/" with the compiled-in resources).
QUrl resourceUrl(const QString& name);

// Splits a main-view path such as "/work/gui/qml/main.qml" into the resource root
// ("/work/gui/") and the view's relative path ("qml/main.qml"); a path without "/qml/" keeps
// an empty root and the path as given.
struct MainViewLocation {
    QString root;
    QString relativePath;
};
MainViewLocation locateMainView(const QString& qmlOption);

// Logs into <log folder>/<product>.log at INFO (the logger "QML" at DEBUG), every line also on
// standard error, then applies the configuration file when it names a regular file.
// Failures are std::exception-derived (the data folder cannot be made, the file is invalid).
void configureLogging(const std::string& productName, const std::string& configurationPath);

}  // namespace Orvane::Vantor::Ui
