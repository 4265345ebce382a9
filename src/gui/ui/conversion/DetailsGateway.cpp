/*
 * Fills two row lists, one with the data of a master and one with the trim times of a clip, and
 * keeps the name or silence length that goes with them. Each call that shows something sets
 * masterShown_ and clipShown_ to opposite values and empties both lists before adding rows, so a
 * later clear call acts only while its own kind is shown. A clip that is no silence goes through
 * the master rows as well. A long bed list takes two neighbouring rows, the value and its action,
 * and the toggle relies on that order.
 */
#include "ui/conversion/DetailsGateway.h"

#include "engine/Timecode.h"
#include "ui/values/Master.h"

#include <QCoreApplication>

namespace Orvane {
namespace Vantor {
namespace Ui {

namespace {

// Masters with more beds than this show the first ones and an action row for the rest.
constexpr int shownBeds = 5;

QString timecode(const Master& master, int64_t samples)
{
    return QString::fromStdString(frameTimecodeText(master.frameRate, master.sampleRate, samples));
}

// The type text the delegate gives IMF IAB masters: its translation, or the English text when the
// translation has none.
QString imfIabTypeText()
{
    // translate() returns the key itself when it finds no translation, which is how the missing
    // text is noticed.
    const char* key = "master_type:imf_iab";
    const QString text = QCoreApplication::translate("BackEndProxyDelegate", key);
    return text == QLatin1String(key) ? QStringLiteral("IMF IAB") : text;
}

Detail row(const QString& field, const QString& value)
{
    Detail detail;
    detail.field = field;
    detail.value = value;
    return detail;
}

Detail actionRow(const QString& action)
{
    Detail detail;
    detail.action = action;
    return detail;
}

void insertAtTop(DetailListModel& model, const QVector<Detail>& rows)
{
    // An empty list would announce rows 0 to -1, a range beginInsertRows does not allow.
    if (rows.isEmpty()) {
        return;
    }
    model.beginInsertRows(QModelIndex(), 0, rows.size() - 1);
    // The list may change only between the begin and end calls, or attached views would count rows
    // that do not match it.
    model.items = rows + model.items;
    model.endInsertRows();
}

void reset(DetailListModel& model)
{
    model.beginResetModel();
    model.items.clear();
    model.endResetModel();
}

}  // namespace

DetailsGateway::DetailsGateway()
    : masterDetails_(new DetailListModel(this)), clipDetails_(new DetailListModel(this)), animationTimer_(this)
{
    // With an interval of 0 the timer fires once when control is back in the event loop, so
    // animation stays on just for the row change that started it.
    animationTimer_.setSingleShot(true);
    animationTimer_.setInterval(0);
    connect(&animationTimer_, &QTimer::timeout, this, [this] {
        animateEnabled_ = false;
        emit animateEnabledChanged();
    });
}

// Both models are children of this object and are deleted with it by QObject.
DetailsGateway::~DetailsGateway() = default;

QAbstractListModel* DetailsGateway::masterDetails() const
{
    return masterDetails_;
}

QAbstractListModel* DetailsGateway::clipDetails() const
{
    return clipDetails_;
}

const QVector<Detail>& DetailsGateway::masterRows() const
{
    return masterDetails_->items;
}

const QVector<Detail>& DetailsGateway::clipRows() const
{
    return clipDetails_->items;
}

void DetailsGateway::showConversionMasterDetails(const Master& master)
{
    masterShown_ = true;
    clipShown_ = false;
    clearDetails();
    // false leaves out the type, frame rate and sample rate rows.
    buildMasterDetails(master, false);
}

void DetailsGateway::showCompositionMasterDetails(const Master& master)
{
    masterShown_ = true;
    clipShown_ = false;
    clearDetails();
    buildMasterDetails(master, true);
}

void DetailsGateway::buildClipDetails(const Clip& clip)
{
    clipShown_ = true;
    masterShown_ = false;
    clearDetails();
    // A silence gets a length and no rows. The signal is sent again because the one from
    // clearDetails went out while the text was still empty.
    if (clip.isSilence) {
        silenceLength_ = QString::fromStdString(
            frameTimecodeText(clip.frameRate, clip.sampleRate, clip.trimmedEnd - clip.trimmedStart));
        emit infoChanged();
        return;
    }
    // A clip still loading shows no trim times, and buildMasterDetails then adds its path alone.
    // For a loaded one the duration is the difference of the trims: 48000 to 144000 at 48 kHz is
    // 96000 samples, or 48 frames at 24 fps.
    if (!clip.loading) {
        insertAtTop(*clipDetails_, {row(tr("field:clip_start"), timecode(clip, clip.trimmedStart)),
                                     row(tr("field:clip_end"), timecode(clip, clip.trimmedEnd)),
                                     row(tr("field:clip_duration"), timecode(clip, clip.trimmedEnd - clip.trimmedStart))});
    }
    buildMasterDetails(clip, true);
}

void DetailsGateway::clearMasterDetails()
{
    if (masterShown_) {
        clearDetails();
        masterShown_ = false;
    }
}

void DetailsGateway::clearClipDetails()
{
    if (clipShown_) {
        clearDetails();
        clipShown_ = false;
    }
}

// The two shown flags are left to the callers, which set them to match what comes next.
void DetailsGateway::clearDetails()
{
    name_.clear();
    silenceLength_.clear();
    emit infoChanged();
    reset(*masterDetails_);
    reset(*clipDetails_);
}

void DetailsGateway::buildMasterDetails(const Master& master, bool withFormatRows)
{
    name_ = master.name;
    emit infoChanged();

    QVector<Detail> rows;
    rows.append(row(tr("field:path"), master.filename));
    if (!master.loading) {
        if (withFormatRows) {
            rows.append(row(tr("field:type"), master.filetype));
            rows.append(row(tr("field:fps"), QString::fromUtf8(master.frameRate.displayName())));
            // Six significant digits without trailing zeros: 48000 gives 48 and 44100 gives 44.1.
            rows.append(row(tr("field:sample_rate"),
                            QString::number(master.sampleRate / 1000.0, 'g', 6) + QLatin1Char(' ') + tr("units:khz")));
        }
        rows.append(row(tr("field:bit_depth"), master.bitDepth));
        rows.append(row(tr("field:duration"), timecode(master, master.duration)));
        rows.append(row(tr("field:start_time"), timecode(master, master.start)));
        rows.append(row(tr("field:ffoa"), timecode(master, master.ffoa)));
        if (master.filetype == imfIabTypeText()) {
            rows.append(row(tr("field:language"),
                            master.spokenLanguage.isEmpty() ? tr("value:undefined_language") : master.spokenLanguage));
        }
        rows.append(row(tr("field:channels"), QString::number(master.channelCount)));
        rows.append(row(tr("field:objects"), QString::number(master.objectCount)));
        rows.append(row(tr("field:beds"), QString::number(master.bedCount)));
        // With 7 beds the value holds the first 5 and valueAlt all 7; exactly 5 beds fit and need
        // no action row. The action row must come directly after the bed row, as
        // handleActionClicked toggles the row above the one clicked.
        if (master.beds.size() > shownBeds) {
            Detail beds = row(tr("field:bed_config"), master.beds.mid(0, shownBeds).join(QLatin1Char('\n')));
            beds.valueAlt = master.beds.join(QLatin1Char('\n'));
            rows.append(beds);
            rows.append(actionRow(tr("action:show_all_beds")));
        } else {
            rows.append(row(tr("field:bed_config"), master.beds.join(QLatin1Char('\n'))));
        }
        rows.append(row(tr("field:created_with"),
                        master.createdWith.isEmpty()
                            ? QStringLiteral("---")
                            : master.createdWith + QStringLiteral(" (") + master.createdWithVersion + QLatin1Char(')')));
    }
    insertAtTop(*masterDetails_, rows);
}

void DetailsGateway::handleActionClicked(int index)
{
    // Only an action row that follows a row can toggle it.
    if (index < 1 || index >= masterDetails_->items.size()) {
        return;
    }
    Detail& toggled = masterDetails_->items[index - 1];
    toggled.showAlt = !toggled.showAlt;
    // The label names what the next click does, so it offers fewer beds once all are shown.
    masterDetails_->items[index] =
        actionRow(toggled.showAlt ? tr("action:show_less_beds") : tr("action:show_all_beds"));
    // Animation is switched on before the rows are announced as changed, so views already see it
    // set when they update. A second click before the timer fires restarts it without another
    // signal.
    if (!animateEnabled_) {
        animateEnabled_ = true;
        emit animateEnabledChanged();
    }
    animationTimer_.start();
    masterDetails_->notifyRowsChanged(index - 1, index);
}

}  // namespace Ui
}  // namespace Vantor
}  // namespace Orvane
