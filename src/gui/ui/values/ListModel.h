#pragma once

// The list models the views bind to: a base with a live row count, and a template holding the
// rows of one record type whose roles come from ListRoles<T>.

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QVariantMap>
#include <QVector>

#include "ui/values/Master.h"

namespace Orvane {
namespace Vantor {
namespace Ui {

class ListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit ListModel(QObject* parent = nullptr);
    int count() const { return rowCount(QModelIndex()); }

signals:
    void countChanged();

private slots:
    void emitCountChanged();
};

// Role table of a record type, specialised per type:
//   static QHash<int, QByteArray> names();   (roles from 257 upwards)
//   static QVariant data(const T& item, int role);   (invalid for an unknown role)
template <class T>
struct ListRoles;

template <>
struct ListRoles<Master> {
    static QHash<int, QByteArray> names();
    static QVariant data(const Master& master, int role);
};

template <class T>
struct List {
    class ListModel : public Ui::ListModel {
    public:
        explicit ListModel(QObject* parent = nullptr) : Ui::ListModel(parent) {}
        ~ListModel() override = default;

        int rowCount(const QModelIndex& parent = QModelIndex()) const override
        {
            return parent.isValid() ? 0 : items.size();
        }

        QVariant data(const QModelIndex& index, int role) const override
        {
            if (!index.isValid() || index.row() < 0 || index.row() >= items.size())
                return QVariant();
            return ListRoles<T>::data(items.at(index.row()), role);
        }

        QHash<int, QByteArray> roleNames() const override { return ListRoles<T>::names(); }

        QVariantMap toVariantMap(const T& item) const
        {
            QVariantMap map;
            const QHash<int, QByteArray> names = ListRoles<T>::names();
            for (auto it = names.cbegin(); it != names.cend(); ++it)
                map[QString::fromLatin1(it.value())] = ListRoles<T>::data(item, it.key());
            return map;
        }

        void notifyRowsChanged(int first, int last) { emit dataChanged(index(first), index(last), {}); }

        // The owner edits items between these notifications.
        using QAbstractItemModel::beginInsertRows;
        using QAbstractItemModel::beginRemoveRows;
        using QAbstractItemModel::beginResetModel;
        using QAbstractItemModel::endInsertRows;
        using QAbstractItemModel::endRemoveRows;
        using QAbstractItemModel::endResetModel;

        QVector<T> items;
    };
};

}  // namespace Ui
}  // namespace Vantor
}  // namespace Orvane
