#include "ui/values/DataFolder.h"

#include <cstdlib>

namespace Orvane {
namespace Vantor {
namespace Ui {

namespace fs = std::filesystem;

namespace {

fs::path ensureFolder(const fs::path& folder)
{
    if (!fs::is_directory(folder))
        fs::create_directories(folder);
    return folder;
}

fs::path dataFolderLocation()
{
    const char* overridden = std::getenv("VANTOR_DATA_DIR");
    if (overridden && *overridden)
        return fs::path(overridden);
    const char* xdg = std::getenv("XDG_DATA_HOME");
    fs::path base;
    // A relative XDG_DATA_HOME is invalid and is ignored, as the base directory rules say.
    if (xdg && *xdg && fs::path(xdg).is_absolute()) {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = fs::path(home && *home ? home : ".") / ".local" / "share";
    }
    return base / "Orvane" / "Vantor";
}

}  // namespace

fs::path appDataFolder()
{
    return ensureFolder(dataFolderLocation());
}

fs::path logFolder()
{
    return ensureFolder(appDataFolder() / "logs");
}

QString settingsFilePath()
{
    return QString::fromStdString((appDataFolder() / "Vantor.ini").string());
}

}  // namespace Ui
}  // namespace Vantor
}  // namespace Orvane
