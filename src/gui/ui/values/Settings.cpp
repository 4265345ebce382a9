#include "ui/values/Settings.h"

#include <QDir>
#include <QFileInfo>

#include "engine/ConversionEngine.h"
#include "engine/Timecode.h"
#include "ui/values/DataFolder.h"

namespace Orvane {
namespace Vantor {
namespace Ui {

namespace {

struct FormatEntry {
    const char* extension;
    const char* displayName;
    uint32_t engineFormat;
};

const FormatEntry kFormats[] = {
    {".tavrel", ".tavrel", 0},
    {".rpl", ".rpl", 1},
    {".wav", ".wav (ADM BWF)", 2},
    {".mxf", ".mxf (IMF IAB)", 3},
};

const FormatEntry* findFormat(FileFormat format)
{
    const int32_t v = format.value();
    return v >= FileFormat::Begin && v < FileFormat::End ? &kFormats[v] : nullptr;
}

const char* const kDialogueLanguage = "dialogueLanguage";
const char* const kEnabledFfoa = "enabledFFOA";
const char* const kFfoa = "FFOA";
const char* const kFileFormat = "fileFormat";
const char* const kLoadDir = "loadDir";
const char* const kSaveDir = "saveDir";
const char* const kStartTime = "startTime";

// Index of "English" in the full, sorted language list.
const int kEnglishIndex = 31;

}  // namespace

QString fileFormatExtension(FileFormat format)
{
    const FormatEntry* e = findFormat(format);
    return e ? QString::fromLatin1(e->extension) : QString();
}

QString fileFormatDisplayName(FileFormat format)
{
    const FormatEntry* e = findFormat(format);
    return e ? QString::fromLatin1(e->displayName) : QString();
}

uint32_t toEngineOutputFormat(FileFormat format)
{
    const FormatEntry* e = findFormat(format);
    return e ? e->engineFormat : 4u;
}

Settings& Settings::instance()
{
    static Settings settings(settingsFilePath());
    return settings;
}

Settings::Settings(const QString& filePath) : settings_(filePath, QSettings::IniFormat)
{
    // A reader never sees a half-written file: Qt writes a temporary file and renames it.
    settings_.setAtomicSyncRequired(true);
}

int Settings::dialogueLanguage() const
{
    return settings_.contains(kDialogueLanguage) ? settings_.value(kDialogueLanguage).toInt() : kEnglishIndex;
}

void Settings::setDialogueLanguage(int index)
{
    settings_.setValue(kDialogueLanguage, index);
}

bool Settings::enabledFfoa() const
{
    return settings_.contains(kEnabledFfoa) ? settings_.value(kEnabledFfoa).toBool() : true;
}

void Settings::setEnabledFfoa(bool enabled)
{
    settings_.setValue(kEnabledFfoa, enabled);
}

QString Settings::ffoa(FrameRate rate) const
{
    return settings_.contains(kFfoa) ? settings_.value(kFfoa).toString() : defaultTimecodeText(rate);
}

void Settings::setFfoa(const QString& text)
{
    settings_.setValue(kFfoa, text);
}

int Settings::fileFormat() const
{
    return settings_.contains(kFileFormat) ? settings_.value(kFileFormat).toInt() : 0;
}

void Settings::setFileFormat(int format)
{
    settings_.setValue(kFileFormat, format);
}

QUrl Settings::loadDir() const
{
    if (!settings_.contains(kLoadDir))
        return defaultFolderUrl();
    return QUrl(settings_.value(kLoadDir).toString(), QUrl::TolerantMode);
}

void Settings::setLoadDir(const QUrl& url)
{
    settings_.setValue(kLoadDir, url.adjusted(QUrl::RemoveFilename));
}

QUrl Settings::saveDir() const
{
    if (!settings_.contains(kSaveDir))
        return QUrl(defaultFolderUrl().toString() + QDir::separator());
    return settings_.value(kSaveDir).toUrl();
}

void Settings::setSaveDir(const QUrl& url)
{
    settings_.setValue(kSaveDir, url.adjusted(QUrl::RemoveFilename));
}

QString Settings::startTime(FrameRate rate) const
{
    return settings_.contains(kStartTime) ? settings_.value(kStartTime).toString() : defaultTimecodeText(rate);
}

void Settings::setStartTime(const QString& text)
{
    settings_.setValue(kStartTime, text);
}

QSettings::Status Settings::sync()
{
    settings_.sync();
    return settings_.status();
}

QString masterDisplayName(const QString& path)
{
    const QFileInfo info(path);
    if (info.completeBaseName() == QLatin1String("output") ||
        info.fileName() == QString::fromStdString(defaultOutputFileName(OutputFormat::Rpl)))
        return info.dir().dirName() + QLatin1Char('/') + info.fileName();
    return info.fileName();
}

QString fileSuffix(const QString& path)
{
    return QLatin1Char('.') + QFileInfo(path).suffix();
}

QUrl defaultFolderUrl()
{
    return QUrl::fromLocalFile(QDir::homePath());
}

QString defaultTimecodeText(FrameRate rate)
{
    return QString::fromStdString(timecodeText(rate, 48000.0, 0));
}

std::vector<int32_t> identityOrder(int n)
{
    std::vector<int32_t> order;
    for (int i = 0; i < n; ++i)
        order.push_back(i);
    return order;
}

void moveIndex(std::vector<int32_t>& order, int from, int to)
{
    const int n = static_cast<int>(order.size());
    if (from == to || from < 0 || to < 0 || from >= n || to >= n)
        return;
    const int32_t moved = order[from];
    order.erase(order.begin() + from);
    order.insert(order.begin() + to, moved);
}

}  // namespace Ui
}  // namespace Vantor
}  // namespace Orvane
