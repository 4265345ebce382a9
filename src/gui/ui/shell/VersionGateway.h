// The product version and build revision, for the about box.
#pragma once

#include <QObject>
#include <QString>

namespace Orvane::Vantor::Ui {

class VersionGateway : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString revision READ revision CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)

public:
    using QObject::QObject;

    QString revision() const;
    QString version() const;
};

}  // namespace Orvane::Vantor::Ui
