#pragma once

// The user's choices kept between runs ("Vantor.ini" in the data folder), the output formats the
// gateways offer, and small path and index helpers shared by the gateways.

#include <memory>
#include <vector>

#include <QSettings>
#include <QString>
#include <QUrl>

#include "engine/FrameRate.h"

namespace Orvane {
namespace Vantor {
namespace Ui {

class FileFormat {
public:
    enum Value : int32_t { Tavrel = 0, Rpl = 1, AdmBwf = 2, ImfIab = 3 };
    static constexpr int32_t Begin = 0;
    static constexpr int32_t End = 4;

    FileFormat() = default;
    FileFormat(int32_t value) : value_(value) {}  // NOLINT: values convert freely
    int32_t value() const { return value_; }
    operator int32_t() const { return value_; }  // NOLINT

private:
    int32_t value_ = Tavrel;
};

QString fileFormatExtension(FileFormat format);
QString fileFormatDisplayName(FileFormat format);
// 0 master file, 1 RPL, 2 ADM BWF, 3 IMF IAB; 4 for any other value.
uint32_t toEngineOutputFormat(FileFormat format);

class Settings {
public:
    // The process's settings on settingsFilePath().
    static Settings& instance();
    // Settings on another file (tests).
    explicit Settings(const QString& filePath);
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    int dialogueLanguage() const;
    void setDialogueLanguage(int index);
    bool enabledFfoa() const;
    void setEnabledFfoa(bool enabled);
    QString ffoa(FrameRate rate) const;
    void setFfoa(const QString& text);
    int fileFormat() const;
    void setFileFormat(int format);
    QUrl loadDir() const;
    // Stores the folder of the URL (its file name removed).
    void setLoadDir(const QUrl& url);
    QUrl saveDir() const;
    void setSaveDir(const QUrl& url);
    QString startTime(FrameRate rate) const;
    void setStartTime(const QString& text);

    // Writes pending changes now (Qt also writes them on its own schedule and at destruction);
    // the file is replaced atomically.
    QSettings::Status sync();

private:
    QSettings settings_;
};

// The file name, or "folder/file name" for the engine's default output names.
QString masterDisplayName(const QString& path);
// "." and the text after the file name's last dot.
QString fileSuffix(const QString& path);
QUrl defaultFolderUrl();
// 00:00:00:00 (";" before the frames at drop-frame rates); empty for an invalid rate.
QString defaultTimecodeText(FrameRate rate);

std::vector<int32_t> identityOrder(int n);
// Takes the entry at from out and puts it at to, shifting the entries between.
void moveIndex(std::vector<int32_t>& order, int from, int to);

}  // namespace Ui
}  // namespace Vantor
}  // namespace Orvane
