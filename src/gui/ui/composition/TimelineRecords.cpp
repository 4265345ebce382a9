/*
 * Turns the timeline's clips, segments and separators into the text and values that list views
 * show. For each record type, names() gives the role names by which a view asks and data() answers
 * for one record and role, so the two must be kept in step. Clip times leave as timecode text and
 * pixel values as floats. The name shown for a clip is built on request from its letter and part
 * number, so those must be assigned before the rows are read.
 */
#include "ui/composition/TimelineRecords.h"

#include "engine/Timecode.h"

namespace Orvane {
namespace Vantor {
namespace Ui {

namespace {

// Uses the clip's own frame rate and sample rate, so clips with different rates are each labelled
// in their own terms.
QString clipTimecode(const Clip& clip, Samples samples)
{
    return QString::fromStdString(timecodeText(clip.frameRate, clip.sampleRate, samples));
}

}  // namespace

// Letters count from 1, and 0 or less gives no suffix. 1 is "(A)" and 26 is "(Z)"; after that a
// number leads, so 27 gives 26 / 26 + 1 = 2 and "(2A)", and 53 gives "(3A)".
QString clipLetterSuffix(int letterIndex)
{
    if (letterIndex <= 0)
        return QString();
    const QChar letter(QLatin1Char(static_cast<char>('A' + (letterIndex - 1) % 26)));
    if (letterIndex <= 26)
        return QStringLiteral("(") + letter + QStringLiteral(")");
    return QStringLiteral("(") + QString::number((letterIndex - 1) / 26 + 1) + letter + QStringLiteral(")");
}

// Joins name, letter and a two-digit part: "Reel" with letter 2 and part 3 reads "Reel(B)-03".
// Part 0 means the clip is not split and adds nothing. Silence has no name to show.
QString clipDisplayName(const Clip& clip)
{
    if (clip.isSilence)
        return QString();
    QString name = clip.name + clipLetterSuffix(clip.letterIndex);
    if (clip.partNumber != 0) {
        const int p = clip.partNumber;
        name += QLatin1Char('-') + QString::number((p / 10) % 10) + QString::number(p % 10);
    }
    return name;
}

QHash<int, QByteArray> ListRoles<Clip>::names()
{
    return {
        {ClipFilenameRole, "filename"},
        {ClipNameRole, "name"},
        {ClipPosRole, "pos"},
        {ClipSizeRole, "size"},
        {ClipIsSilenceRole, "isSilence"},
        {ClipLoadingRole, "loading"},
        {ClipLoadProgressRole, "loadProgress"},
        {ClipTrimmedStartRole, "trimmedStart"},
        {ClipTrimmedEndRole, "trimmedEnd"},
        {ClipTrimmedLengthRole, "trimmedLength"},
        {ClipTargetStartRole, "targetStart"},
        {ClipTargetEndRole, "targetEnd"},
        {ClipIsStartPaddedRole, "isStartPadded"},
        {ClipIsEndPaddedRole, "isEndPadded"},
    };
}

QVariant ListRoles<Clip>::data(const Clip& clip, int role)
{
    switch (role) {
    case ClipFilenameRole:
        return clip.filename;
    case ClipNameRole:
        return clipDisplayName(clip);
    case ClipPosRole:
        return static_cast<float>(clip.pos);
    case ClipSizeRole:
        return static_cast<float>(clip.size);
    case ClipIsSilenceRole:
        return clip.isSilence;
    case ClipLoadingRole:
        return clip.loading;
    case ClipLoadProgressRole:
        return clip.loadProgress;
    case ClipTrimmedStartRole:
        return clipTimecode(clip, clip.trimmedStart);
    case ClipTrimmedEndRole:
        return clipTimecode(clip, clip.trimmedEnd);
    // The length is formatted like a position, so a clip of exactly two seconds reads as the
    // timecode two seconds after zero.
    case ClipTrimmedLengthRole:
        return clipTimecode(clip, clip.trimmedEnd - clip.trimmedStart);
    case ClipTargetStartRole:
        return clipTimecode(clip, clip.targetStart);
    case ClipTargetEndRole:
        return clipTimecode(clip, clip.targetEnd);
    case ClipIsStartPaddedRole:
        return clip.isStartPadded();
    case ClipIsEndPaddedRole:
        return clip.isEndPadded();
    // An unknown role gives an invalid QVariant, which Qt views treat as no data.
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> ListRoles<Segment>::names()
{
    return {{SegmentIsSilenceRole, "isSilence"},
            {SegmentPosRole, "pos"},
            {SegmentSizeRole, "size"},
            {SegmentClipIdxRole, "clipIdx"}};
}

QVariant ListRoles<Segment>::data(const Segment& segment, int role)
{
    switch (role) {
    case SegmentIsSilenceRole:
        return segment.isSilence;
    case SegmentPosRole:
        return static_cast<float>(segment.pos);
    case SegmentSizeRole:
        return static_cast<float>(segment.size);
    // The index of the clip in the clip list, not the segment's own row.
    case SegmentClipIdxRole:
        return static_cast<float>(segment.clipIdx);
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> ListRoles<Separator>::names() { return {{SeparatorPosRole, "pos"}}; }

QVariant ListRoles<Separator>::data(const Separator& separator, int role)
{
    return role == SeparatorPosRole ? QVariant(static_cast<float>(separator.pos)) : QVariant();
}

}  // namespace Ui
}  // namespace Vantor
}  // namespace Orvane
