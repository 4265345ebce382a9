#pragma once

// One labelled row of a details panel, and its list model.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>

#include "ui/values/ListModel.h"

namespace Orvane {
namespace Vantor {
namespace Ui {

struct Detail {
    QString field;
    QString value;
    // Shown instead of value while showAlt is set.
    QString valueAlt;
    // Text of a clickable action; empty for ordinary rows.
    QString action;
    bool showAlt = false;
};

enum DetailRole : int {
    DetailFieldRole = 257,
    DetailValueRole,
    DetailValueAltRole,
    DetailActionRole,
    DetailShowAltRole,
};

template <>
struct ListRoles<Detail> {
    static QHash<int, QByteArray> names();
    static QVariant data(const Detail& detail, int role);
};

using DetailListModel = List<Detail>::ListModel;

}  // namespace Ui
}  // namespace Vantor
}  // namespace Orvane
