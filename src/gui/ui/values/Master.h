#pragma once

// The interface's records of a loaded master and of one timeline clip. Plain values, copied into
// queued signals and list models; positions in samples of the master's own sample rate.

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include "engine/FrameRate.h"

namespace Orvane {
namespace Vantor {
namespace Ui {

using Samples = qint64;

class Master {
public:
    Master() = default;
    // A silence template for silence clips.
    Master(double sampleRate, FrameRate frameRate);
    Master(QString filename, QString name, QString filetype, double sampleRate, QString bitDepth, Samples duration,
           Samples start, Samples ffoa, FrameRate frameRate, quint16 channelCount, quint8 objectCount,
           quint8 bedCount, QStringList beds, QString createdWith, QString createdWithVersion,
           QString spokenLanguage);
    Master(const Master&) = default;
    Master& operator=(const Master&) = default;
    // The moved-from record keeps its texts and loses its bed list.
    Master(Master&& other) noexcept;
    Master& operator=(Master&& other) noexcept;

    QString filename;
    QString name;
    QString filetype;
    double sampleRate = 0.0;
    QString bitDepth;
    Samples duration = 0;
    Samples start = 0;
    Samples end = 0;
    Samples ffoa = 0;
    // The FFOA as the file holds it, in timecode seconds (-1 none): it may lie between frames,
    // where `ffoa` is on the nearest one.
    double storedFfoaSeconds = -1.0;
    // Whether `ffoa` is the stored FFOA moved onto the nearest frame.
    bool ffoaRounded = false;
    FrameRate frameRate;
    // The master stores no rate: frameRate is a default, for the operator to confirm or change.
    bool frameRateAssumed = false;
    quint16 channelCount = 0;
    quint8 objectCount = 0;
    quint8 bedCount = 0;
    QStringList beds;
    QString createdWith;
    QString createdWithVersion;
    QString spokenLanguage;
    bool loading = false;
    bool loadRequested = false;
    float loadProgress = 0.0f;
    bool rplAccepted = false;
};

class Clip : public Master {
public:
    // A default master, silence, every position 0.
    Clip();
    // The whole frame-aligned master.
    explicit Clip(const Master& master);
    Clip(const Master& master, Samples trimmedStart, Samples trimmedEnd);
    Clip(const Clip&) = default;
    Clip& operator=(const Clip&) = default;

    bool isStartPadded() const { return trimmedStart == alignedStart && alignedStart != start; }
    bool isEndPadded() const { return trimmedEnd == alignedEnd && alignedEnd != end; }

    bool isSilence = true;
    Samples alignedStart = 0;
    Samples alignedEnd = 0;
    Samples trimmedStart = 0;
    Samples trimmedEnd = 0;
    Samples targetStart = 0;
    Samples targetEnd = 0;
    qint32 pos = 0;
    qint32 size = 0;
    qint32 letterIndex = 0;
    qint32 partNumber = 0;
};

// Role numbers of the masters list model (and of the gateways' master properties).
enum MasterRole : int {
    MasterFilenameRole = 257,
    MasterNameRole,
    MasterFiletypeRole,
    MasterFramerateRole,
    MasterSamplerateRole,
    MasterFfoaRole,
    MasterSpokenLanguageRole,
    MasterLoadingRole,
    MasterLoadProgressRole,
};

// Registers "Master", "Clip", "QVector<Master>", "QVector<Clip>" and "Samples"; safe to call
// more than once.
void registerValueMetaTypes();

}  // namespace Ui
}  // namespace Vantor
}  // namespace Orvane

Q_DECLARE_METATYPE(Orvane::Vantor::Ui::Master)
Q_DECLARE_METATYPE(Orvane::Vantor::Ui::Clip)
Q_DECLARE_METATYPE(QVector<Orvane::Vantor::Ui::Master>)
Q_DECLARE_METATYPE(QVector<Orvane::Vantor::Ui::Clip>)
