#include "ui/values/Master.h"

#include "engine/Timecode.h"

namespace Orvane {
namespace Vantor {
namespace Ui {

Master::Master(double sampleRate, FrameRate frameRate) : sampleRate(sampleRate), frameRate(frameRate) {}

Master::Master(QString filename, QString name, QString filetype, double sampleRate, QString bitDepth,
               Samples duration, Samples start, Samples ffoa, FrameRate frameRate, quint16 channelCount,
               quint8 objectCount, quint8 bedCount, QStringList beds, QString createdWith,
               QString createdWithVersion, QString spokenLanguage)
    : filename(std::move(filename)),
      name(std::move(name)),
      filetype(std::move(filetype)),
      sampleRate(sampleRate),
      bitDepth(std::move(bitDepth)),
      duration(duration),
      start(start),
      end(start + duration),
      ffoa(ffoa),
      frameRate(frameRate),
      channelCount(channelCount),
      objectCount(objectCount),
      bedCount(bedCount),
      beds(std::move(beds)),
      createdWith(std::move(createdWith)),
      createdWithVersion(std::move(createdWithVersion)),
      spokenLanguage(std::move(spokenLanguage))
{
}

Master::Master(Master&& other) noexcept : Master(static_cast<const Master&>(other))
{
    beds = std::move(other.beds);
    other.beds.clear();
}

Master& Master::operator=(Master&& other) noexcept
{
    if (this != &other) {
        *this = static_cast<const Master&>(other);
        beds = std::move(other.beds);
        other.beds.clear();
    }
    return *this;
}

Clip::Clip() : Master() {}

Clip::Clip(const Master& master) : Master(master)
{
    isSilence = filename.isEmpty();
    // Without a frame grid (unknown rate or sample rate) the bounds stay as they are.
    const bool grid = frameRate.isValid() && sampleRate > 0.0;
    alignedStart = grid ? snapSamplesDownToFrame(frameRate, sampleRate, start) : start;
    alignedEnd = grid ? snapSamplesUpToFrame(frameRate, sampleRate, end) : end;
    trimmedStart = alignedStart;
    trimmedEnd = alignedEnd;
}

Clip::Clip(const Master& master, Samples trimmedStart, Samples trimmedEnd) : Clip(master)
{
    this->trimmedStart = trimmedStart;
    this->trimmedEnd = trimmedEnd;
}

void registerValueMetaTypes()
{
    qRegisterMetaType<Master>("Master");
    qRegisterMetaType<Clip>("Clip");
    qRegisterMetaType<QVector<Master>>("QVector<Master>");
    qRegisterMetaType<QVector<Clip>>("QVector<Clip>");
    qRegisterMetaType<qint64>("Samples");
}

}  // namespace Ui
}  // namespace Vantor
}  // namespace Orvane
