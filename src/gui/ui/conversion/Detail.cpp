/*
 * Lets views read detail rows: names() gives the name a view uses for each role and data() the
 * field behind it, so a new role has to be added to both.
 */
#include "ui/conversion/Detail.h"

namespace Orvane {
namespace Vantor {
namespace Ui {

QHash<int, QByteArray> ListRoles<Detail>::names()
{
    return {{DetailFieldRole, "field"},
            {DetailValueRole, "value"},
            {DetailValueAltRole, "valueAlt"},
            {DetailActionRole, "action"},
            {DetailShowAltRole, "showAlt"}};
}

QVariant ListRoles<Detail>::data(const Detail& detail, int role)
{
    switch (role) {
    case DetailFieldRole:
        return detail.field;
    case DetailValueRole:
        return detail.value;
    case DetailValueAltRole:
        return detail.valueAlt;
    case DetailActionRole:
        return detail.action;
    case DetailShowAltRole:
        return detail.showAlt;
    // Other roles, Qt's built-in ones included, give an invalid variant.
    default:
        return QVariant();
    }
}

}  // namespace Ui
}  // namespace Vantor
}  // namespace Orvane
