#include "ui/values/ListModel.h"

#include <cmath>

#include "engine/Timecode.h"

namespace Orvane {
namespace Vantor {
namespace Ui {

ListModel::ListModel(QObject* parent) : QAbstractListModel(parent)
{
    connect(this, &QAbstractItemModel::rowsRemoved, this, &ListModel::emitCountChanged);
    connect(this, &QAbstractItemModel::rowsInserted, this, &ListModel::emitCountChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &ListModel::emitCountChanged);
}

void ListModel::emitCountChanged()
{
    emit countChanged();
}

QHash<int, QByteArray> ListRoles<Master>::names()
{
    return {
        {MasterFilenameRole, "filename"},
        {MasterNameRole, "name"},
        {MasterFiletypeRole, "filetype"},
        {MasterFramerateRole, "framerate"},
        {MasterSamplerateRole, "samplerate"},
        {MasterFfoaRole, "ffoa"},
        {MasterSpokenLanguageRole, "spokenlanguage"},
        {MasterLoadingRole, "loading"},
        {MasterLoadProgressRole, "loadProgress"},
    };
}

QVariant ListRoles<Master>::data(const Master& master, int role)
{
    switch (role) {
    case MasterFilenameRole:
        return master.filename;
    case MasterNameRole:
        return master.name;
    case MasterFiletypeRole:
        return master.filetype;
    case MasterFramerateRole:
        return QString::fromUtf8(master.frameRate.displayName());
    case MasterSamplerateRole:
        return QString::number(static_cast<qint64>(std::trunc(master.sampleRate / 1000.0))) +
               QLatin1String(" kHz");
    case MasterFfoaRole:
        return QString::fromStdString(frameTimecodeText(master.frameRate, master.sampleRate, master.ffoa));
    case MasterSpokenLanguageRole:
        return master.spokenLanguage;
    case MasterLoadingRole:
        return master.loading;
    case MasterLoadProgressRole:
        return master.loadProgress;
    default:
        return QVariant();
    }
}

}  // namespace Ui
}  // namespace Vantor
}  // namespace Orvane
