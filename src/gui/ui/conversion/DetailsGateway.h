/*
 * Feeds two detail panels from a master or a clip and exposes them to QML. The two list models are
 * constant properties, so a view binds to each once and later changes arrive through the model,
 * while the name and the silence length are plain strings announced by infoChanged.
 */
#pragma once

// The details panels: a master record becomes labelled rows (path, format, timing, channels, beds,
// creating tool), a clip three timing rows above its master's rows, a silence its length.

#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

#include "ui/conversion/Detail.h"
#include "ui/values/Master.h"

namespace Orvane {
namespace Vantor {
namespace Ui {

class DetailsGateway : public QObject {
    Q_OBJECT
    Q_PROPERTY(QAbstractListModel* masterDetails READ masterDetails CONSTANT)
    Q_PROPERTY(QAbstractListModel* clipDetails READ clipDetails CONSTANT)
    Q_PROPERTY(QString silenceLength READ silenceLength NOTIFY infoChanged)
    Q_PROPERTY(QString name READ name NOTIFY infoChanged)
    Q_PROPERTY(bool animateEnabled READ animateEnabled NOTIFY animateEnabledChanged)

public:
    DetailsGateway();
    ~DetailsGateway() override;

    QAbstractListModel* masterDetails() const;
    QAbstractListModel* clipDetails() const;
    QString silenceLength() const { return silenceLength_; }
    QString name() const { return name_; }
    bool animateEnabled() const { return animateEnabled_; }
    bool masterShown() const { return masterShown_; }
    bool clipShown() const { return clipShown_; }

    // Returned by reference, so a caller that needs the rows after the next build or clear must
    // take its own copy.
    const QVector<Detail>& masterRows() const;
    const QVector<Detail>& clipRows() const;

    void showConversionMasterDetails(const Master& master);
    void showCompositionMasterDetails(const Master& master);
    void buildClipDetails(const Clip& clip);
    void clearMasterDetails();
    void clearClipDetails();
    void clearDetails();

    Q_INVOKABLE void handleActionClicked(int index);

signals:
    // Shared by name and silenceLength: one emission makes the bindings of both read again.
    void infoChanged();
    void animateEnabledChanged();

private:
    void buildMasterDetails(const Master& master, bool withFormatRows);

    bool masterShown_ = false;
    bool clipShown_ = false;
    // Neither model pointer has a default value, so the constructor must set both before a getter
    // can be called.
    DetailListModel* masterDetails_;
    DetailListModel* clipDetails_;
    QString name_;
    QString silenceLength_;
    bool animateEnabled_ = false;
    // Held by value, so it stops with the gateway and no timeout comes after destruction.
    QTimer animationTimer_;
};

}  // namespace Ui
}  // namespace Vantor
}  // namespace Orvane
