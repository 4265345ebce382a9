#pragma once

// The timeline's small records (overview-strip segments and separators) and the role tables of
// the clip, segment and separator list models.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>

#include "ui/values/ListModel.h"
#include "ui/values/Master.h"

namespace Orvane {
namespace Vantor {
namespace Ui {

class Segment {
public:
    bool isSilence = false;
    qint32 pos = 0;
    qint32 size = 0;
    qint32 clipIdx = 0;
};

class Separator {
public:
    qint32 pos = 0;
};

// Name shown for a clip: the master's name with its letter and part suffixes; "" for a silence.
QString clipDisplayName(const Clip& clip);
// "(A)".."(Z)", then "(2A)".. for letterIndex above 26; "" for 0.
QString clipLetterSuffix(int letterIndex);

enum ClipRole : int {
    ClipFilenameRole = 257,
    ClipNameRole,
    ClipPosRole,
    ClipSizeRole,
    ClipIsSilenceRole,
    ClipLoadingRole,
    ClipLoadProgressRole,
    ClipTrimmedStartRole,
    ClipTrimmedEndRole,
    ClipTrimmedLengthRole,
    ClipTargetStartRole,
    ClipTargetEndRole,
    ClipIsStartPaddedRole,
    ClipIsEndPaddedRole,
};

enum SegmentRole : int { SegmentIsSilenceRole = 257, SegmentPosRole, SegmentSizeRole, SegmentClipIdxRole };
enum SeparatorRole : int { SeparatorPosRole = 257 };

template <>
struct ListRoles<Clip> {
    static QHash<int, QByteArray> names();
    static QVariant data(const Clip& clip, int role);
};

template <>
struct ListRoles<Segment> {
    static QHash<int, QByteArray> names();
    static QVariant data(const Segment& segment, int role);
};

template <>
struct ListRoles<Separator> {
    static QHash<int, QByteArray> names();
    static QVariant data(const Separator& separator, int role);
};

}  // namespace Ui
}  // namespace Vantor
}  // namespace Orvane
