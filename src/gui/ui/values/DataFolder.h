#pragma once

// Where the windowed program keeps its files: $VANTOR_DATA_DIR when set (tests), else
// $XDG_DATA_HOME/Orvane/Vantor, else ~/.local/share/Orvane/Vantor.

#include <filesystem>

#include <QString>

namespace Orvane {
namespace Vantor {
namespace Ui {

// Creates the folder with its missing parents; std::filesystem::filesystem_error on failure.
std::filesystem::path appDataFolder();
// appDataFolder() / "logs", created the same way.
std::filesystem::path logFolder();
// appDataFolder() / "Vantor.ini".
QString settingsFilePath();

}  // namespace Ui
}  // namespace Vantor
}  // namespace Orvane
