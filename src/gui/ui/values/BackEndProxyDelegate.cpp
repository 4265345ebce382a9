/*
 * Turns back-end reports into signal arguments: UTF-8 strings become QStrings, and each MasterInfo
 * becomes a Master through makeMaster, which also builds the display texts. Cancelling runs the
 * other way: the GUI leaves a request in an atomic, and the next progress callback takes it and
 * returns false instead of emitting. Loads share one request flag, while conversions are numbered
 * by two counters so that a request applies to one particular conversion. The callbacks for the
 * end of a master or conversion also drop a request that came too late.
 */
#include "ui/values/BackEndProxyDelegate.h"

#include <algorithm>
#include <set>

#include <QCoreApplication>
#include <QStringList>

#include "engine/Timecode.h"
#include "ui/values/BedTables.h"
#include "ui/values/Settings.h"

namespace Orvane {
namespace Vantor {
namespace Ui {

namespace {

// The context all keys below are looked up in; translations filed under another context are not
// found.
const char* const kContext = "BackEndProxyDelegate";

// The translation of a key, or the English text when no translation is installed.
QString translated(const char* key, const char* english)
{
    // Qt returns the source text when it finds no translation, so getting the key back means there
    // is none.
    const QString text = QCoreApplication::translate(kContext, key);
    return text == QLatin1String(key) ? QString::fromUtf8(english) : text;
}

QString fromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// Error texts may quote file names, so they are read as UTF-8.
QString errorText(const BackEndError& error)
{
    // An error without a first argument gives an empty text.
    return fromUtf8(error.findArgument(0).value_or(std::string()));
}

}  // namespace

BackEndProxyDelegate::BackEndProxyDelegate() : QObject(nullptr)
{
    // Queued signals copy their arguments, so the value types they carry must be known to Qt's
    // meta-type system before the first one is sent.
    registerValueMetaTypes();
}

void BackEndProxyDelegate::cancelLoad(bool ignoreNextCancelCallback)
{
    // Set before the request itself: once the worker sees the request, the matching choice about
    // the callback is already in place. Passing false also clears a choice left from an earlier
    // call.
    ignoreNextCancelCallback_.exchange(ignoreNextCancelCallback ? 1 : 0);
    loadCancelRequested_.exchange(1);
}

void BackEndProxyDelegate::cancelConversion()
{
    // Stores the number of the conversion queued last. With three queued and the second running,
    // this stores 3: the second runs on and the third stops at its first progress report. With
    // none queued it stores 0, which means no request.
    conversionToCancel_.store(conversionsQueued_.load());
}

void BackEndProxyDelegate::forgetCancelOfEndedConversion()
{
    // Clears the request only if it names the conversion started last; one naming a conversion
    // still waiting is kept. A failed exchange overwrites only the local copy.
    uint64_t ended = conversionsStarted_.load();
    conversionToCancel_.compare_exchange_strong(ended, 0);
}

void BackEndProxyDelegate::conversionQueued()
{
    ++conversionsQueued_;
}

QString BackEndProxyDelegate::masterTypeText(uint32_t masterType)
{
    switch (masterType) {
    case 1:
        return translated("master_type:rpl", ".rpl");
    case 2:
        return translated("master_type:tavrel", ".tavrel");
    case 3:
        return translated("master_type:adm_bwf", "ADM BWF");
    case 4:
        return translated("master_type:dcp_iab", "DCP IAB");
    case 5:
        return translated("master_type:imf_iab", "IMF IAB");
    case 6:
        return translated("master_type:lx3", "LX3");
    default:
        return QStringLiteral("Unknown");
    }
}

QString BackEndProxyDelegate::sampleFormatText(uint32_t sampleFormat)
{
    switch (sampleFormat) {
    case 0:
        return translated("sample_format:32bit_float", "32 bit (float)");
    case 1:
        return translated("sample_format:16bit_int", "16 bit");
    case 2:
        return translated("sample_format:24bit_int", "24 bit");
    case 3:
        return translated("sample_format:32bit_int", "32 bit");
    default:
        return QStringLiteral("Unknown");
    }
}

QString BackEndProxyDelegate::bedDescription(const std::vector<int32_t>& channelTypes)
{
    // An empty list is answered here, before any lookup.
    if (channelTypes.empty())
        return QStringLiteral("empty");
    // The set makes the lookup independent of channel order and duplicates. Types 12 and 13 are
    // entered under the ids ChannelLts and ChannelRts; any other type outside 0 to 9 rules out a
    // named layout.
    std::set<int32_t> ids;
    bool allKnown = true;
    for (int32_t type : channelTypes) {
        if (type >= 0 && type <= 9)
            ids.insert(type);
        else if (type == 12)
            ids.insert(ChannelLts);
        else if (type == 13)
            ids.insert(ChannelRts);
        else
            allKnown = false;
    }
    if (allKnown) {
        const int32_t bed = findBedConfiguration(ids);
        if (isValidBedId(bed))
            return QString::fromLatin1(bedName(bed));
    }
    // No named layout: list the channels in their given order, duplicates included.
    QStringList names;
    for (int32_t type : channelTypes)
        names.append(QString::fromUtf8(tavrel_storage_chan_type_get_name(static_cast<uint8_t>(type))));
    return names.join(QLatin1Char(','));
}

Master BackEndProxyDelegate::makeMaster(const MasterInfo& info)
{
    const QString filename = fromUtf8(info.path);
    const FrameRate rate(info.frameRate);
    const int64_t start = saturatingInt64(static_cast<double>(info.startSamples));
    // Without a valid frame rate and a positive sample rate there is no frame grid to snap to, so
    // the reported value stays as it is and ffoaRounded below stays false.
    int64_t ffoa = info.ffoaSamples;
    if (rate.isValid() && info.sampleRate > 0.0)
        ffoa = snapSamplesToFrameWithLimit(rate, info.sampleRate, info.ffoaSamples, start);
    QStringList beds;
    // Bed numbers count from 0 in the data and from 1 on display: bed 0 reads "Bed #1".
    for (const auto& bed : info.beds)
        beds.append(translated("value:bed", "Bed #%1 (%2)").arg(int(bed.first) + 1).arg(bedDescription(bed.second)));
    const QString version = QStringLiteral("%1.%2.%3")
                                .arg(info.createdWithVersion[0])
                                .arg(info.createdWithVersion[1])
                                .arg(info.createdWithVersion[2]);
    Master master(filename, masterDisplayName(filename), masterTypeText(info.masterType), info.sampleRate,
                  sampleFormatText(info.sampleFormat), static_cast<Samples>(info.sampleCount), start, ffoa, rate,
                  info.channelCount, static_cast<quint8>(info.objectCount), static_cast<quint8>(info.beds.size()),
                  beds, fromUtf8(info.createdWith), version, fromUtf8(info.languageName));
    // Seconds are kept as reported, unaffected by the snapping above.
    master.storedFfoaSeconds = info.ffoaSeconds;
    master.ffoaRounded = ffoa != info.ffoaSamples;
    master.frameRateAssumed = info.frameRateAssumed;
    return master;
}

void BackEndProxyDelegate::loadCompositionStarted(const std::string& fileName)
{
    // A request left from before this composition must not stop it.
    loadCancelRequested_.exchange(0);
    emit doLoadCompositionStarted(fromUtf8(fileName));
}

bool BackEndProxyDelegate::loadCompositionProgress(const std::string& fileName, float progress)
{
    // Reading and clearing in one step lets a request stop one load only.
    if (loadCancelRequested_.exchange(0))
        return false;
    emit doLoadCompositionProgress(fromUtf8(fileName), progress);
    return true;
}

void BackEndProxyDelegate::loadCompositionFinished(const std::vector<MasterInfo>& masters,
                                                   const CompositionLayout& layout)
{
    if (masters.empty())
        return;
    // Silent clips have no file of their own, so they borrow the sample rate and frame rate of the
    // first master; this needs the check for an empty list above.
    const Master silence(masters.front().sampleRate, FrameRate(masters.front().frameRate));
    QVector<Clip> clips;
    bool first = true;
    for (const ClipSpec& entry : layout.clips) {
        const Samples position = static_cast<Samples>(entry.position);
        const Samples length = static_cast<Samples>(entry.length);
        // An empty path marks silence, which runs from 0 to its length.
        if (entry.path.empty()) {
            clips.append(Clip(Master(silence), 0, length));
            continue;
        }
        auto info = std::find_if(masters.begin(), masters.end(), [&](const MasterInfo& m) { return m.path == entry.path; });
        if (info == masters.end())
            continue;  // the back end supplies one for every clip path
        // The layout gives position and length, the clip takes start and end: position 48000 with
        // length 96000 becomes 48000 to 144000.
        Clip clip(makeMaster(*info), position, position + length);
        // Only the first clip with a master gets the layout's start; silent clips before it leave
        // the flag set.
        if (first) {
            clip.targetStart = static_cast<Samples>(layout.startSamples);
            first = false;
        }
        clips.append(clip);
    }
    // Records keep the order of the masters, so the primary index sent with them still points at
    // the same one.
    QVector<Master> records;
    for (const MasterInfo& info : masters)
        records.append(makeMaster(info));
    emit doLoadCompositionFinished(static_cast<int>(layout.primaryIndex), records, clips);
}

void BackEndProxyDelegate::loadCompositionError(const std::string& fileName, BackEndError error)
{
    emit doLoadCompositionError(fromUtf8(fileName), errorText(error));
}

void BackEndProxyDelegate::loadCompositionCanceled(const std::string& fileName)
{
    emit doLoadCompositionCanceled(fromUtf8(fileName));
}

void BackEndProxyDelegate::loadMasterStarted(const std::string& fileName)
{
    // A cancel raised while the master waited in the queue stops it at its first report.
    emit doLoadMasterStarted(fromUtf8(fileName));
}

bool BackEndProxyDelegate::loadMasterProgress(const std::string& fileName, float progress)
{
    if (loadCancelRequested_.exchange(0))
        return false;
    emit doLoadMasterProgress(fromUtf8(fileName), progress);
    return true;
}

void BackEndProxyDelegate::loadMasterFinished(const MasterInfo& info)
{
    // The load is over, so a request not yet taken must not stop the next master.
    loadCancelRequested_.exchange(0);
    const Master master = makeMaster(info);
    emit doLoadMasterFinished(master);
    // Emitted after the finished signal, with the snapped position as timecode.
    if (master.ffoaRounded)
        emit doLoadMasterWarningFfoaRounded(
            master.filename, QString::fromStdString(frameTimecodeText(master.frameRate, master.sampleRate, master.ffoa)));
}

void BackEndProxyDelegate::loadMasterError(const std::string& fileName, BackEndError error)
{
    loadCancelRequested_.exchange(0);
    emit doLoadMasterError(fromUtf8(fileName), errorText(error));
}

void BackEndProxyDelegate::loadMasterCanceled(const std::string& fileName)
{
    // Swallows a single cancel report when cancelLoad asked for that; the next one is emitted
    // again.
    if (ignoreNextCancelCallback_.exchange(0))
        return;
    emit doLoadMasterCanceled(fromUtf8(fileName));
}

void BackEndProxyDelegate::conversionStarted(const std::string& outputPath)
{
    // Counted before the signal, so that progress reports compare requests against this
    // conversion's number.
    ++conversionsStarted_;
    emit doConversionStarted(fromUtf8(outputPath));
}

bool BackEndProxyDelegate::conversionProgress(const std::string& fileName, float progress)
{
    uint64_t running = conversionsStarted_.load();
    // The test for 0 matters: before any conversion has started, the counter would equal the "no
    // request" value and look like a cancel.
    if (running != 0 && conversionToCancel_.compare_exchange_strong(running, 0))
        return false;
    emit doConversionProgress(fromUtf8(fileName), progress);
    return true;
}

void BackEndProxyDelegate::conversionFinished(const std::string& outputPath)
{
    forgetCancelOfEndedConversion();
    emit doConversionFinished(fromUtf8(outputPath));
}

void BackEndProxyDelegate::conversionError(BackEndError error)
{
    forgetCancelOfEndedConversion();
    emit doConversionError(errorText(error));
}

void BackEndProxyDelegate::conversionCanceled(const std::string& outputPath)
{
    // Nothing to forget here: conversionProgress cleared the request when it took it.
    emit doConversionCanceled(fromUtf8(outputPath));
}

}  // namespace Ui
}  // namespace Vantor
}  // namespace Orvane
