// The save dialog of a conversion: a file dialog in save mode that proposes a name, for the
// views as "SaveFileDialog". It opens window-modal and answers through accepted or rejected.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

class QFileDialog;

namespace Orvane::Vantor::Ui {

class SaveFileDialog : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY changed)
    Q_PROPERTY(QStringList nameFilters READ nameFilters WRITE setNameFilters NOTIFY changed)
    Q_PROPERTY(QUrl folder READ folder WRITE setFolder NOTIFY changed)
    // The name proposed in the name field when the dialog opens.
    Q_PROPERTY(QString fileName READ fileName WRITE setFileName NOTIFY changed)
    // The extension a typed name without one is given (".tavrel"), before "Replace?" is asked.
    Q_PROPERTY(QString defaultSuffix READ defaultSuffix WRITE setDefaultSuffix NOTIFY changed)
    Q_PROPERTY(bool visible READ isVisible NOTIFY visibleChanged)
    Q_PROPERTY(QUrl fileUrl READ fileUrl NOTIFY accepted)
    // What the open dialog shows: its title, filters and the name in its name field.
    Q_PROPERTY(QString shownTitle READ shownTitle NOTIFY visibleChanged)
    Q_PROPERTY(QStringList shownNameFilters READ shownNameFilters NOTIFY visibleChanged)
    Q_PROPERTY(QString shownFileName READ shownFileName NOTIFY visibleChanged)

public:
    explicit SaveFileDialog(QObject* parent = nullptr);
    ~SaveFileDialog() override;

    QString title() const { return title_; }
    void setTitle(const QString& title);
    QStringList nameFilters() const { return nameFilters_; }
    void setNameFilters(const QStringList& filters);
    QUrl folder() const { return folder_; }
    void setFolder(const QUrl& folder);
    QString fileName() const { return fileName_; }
    void setFileName(const QString& name);
    QString defaultSuffix() const { return defaultSuffix_; }
    void setDefaultSuffix(const QString& suffix);
    bool isVisible() const;
    QUrl fileUrl() const { return fileUrl_; }
    QString shownTitle() const;
    QStringList shownNameFilters() const;
    QString shownFileName() const;

    Q_INVOKABLE void open();
    Q_INVOKABLE void reject();

signals:
    void changed();
    void visibleChanged();
    void accepted();
    void rejected();

private:
    QString title_;
    QStringList nameFilters_;
    QUrl folder_;
    QString fileName_;
    QString defaultSuffix_;
    QUrl fileUrl_;
    QPointer<QFileDialog> dialog_;
};

}  // namespace Orvane::Vantor::Ui
