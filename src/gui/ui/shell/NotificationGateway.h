// The one queue of dialog messages: gateways post with notify, the main window reads one
// notification at a time from the `notification` property and asks for the next with
// checkPending once its dialog has closed. Every notification is also logged.
#pragma once

#include <QObject>
#include <QString>

#include <deque>
#include <memory>

namespace Orvane::Logging {
class Logger;
}

namespace Orvane::Vantor::Ui {

class QNotification : public QObject {
    Q_OBJECT
    Q_PROPERTY(Type type READ type CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString message READ message CONSTANT)
    Q_PROPERTY(QString icon READ icon CONSTANT)

public:
    enum Type { UNDEFINED = 0, INFO = 1, WARNING = 2, ERROR = 3, START_TIME_REQUIRED = 4 };
    Q_ENUM(Type)

    // QML declares properties of this type, so it must be default constructible.
    explicit QNotification(QObject* parent = nullptr);
    QNotification(Type type, const QString& title, const QString& message);

    Type type() const { return type_; }
    QString title() const { return title_; }
    QString message() const { return message_; }
    // The dialog icon's name part: "Info", "Warning", "Error" or empty.
    QString icon() const;

private:
    Type type_ = UNDEFINED;
    QString title_;
    QString message_;
};

class NotificationGateway : public QObject {
    Q_OBJECT
    Q_PROPERTY(Orvane::Vantor::Ui::QNotification* notification READ notification NOTIFY notificationChanged)

public:
    NotificationGateway();
    ~NotificationGateway() override;

    // Queues a notification; only the first one of an empty queue signals at once, the rest
    // wait for checkPending so that one dialog is open at a time.
    Q_INVOKABLE void notify(int type, const QString& title, const QString& message);
    // Takes the oldest notification out of the queue and hands it to the QML engine; null
    // when the queue is empty.
    QNotification* notification();
    Q_INVOKABLE void checkPending();

    std::size_t pendingCount() const { return pending_.size(); }

signals:
    void notificationChanged();

private:
    std::unique_ptr<Logging::Logger> logger_;
    std::deque<std::unique_ptr<QNotification>> pending_;
};

}  // namespace Orvane::Vantor::Ui
