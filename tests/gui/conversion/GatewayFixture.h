#pragma once

// A real application object (delegate, back-end proxy, details and notification gateways) with
// its conversion gateway, in a data folder of its own; notifications are read back in order.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <vector>

#include "ui/conversion/ConversionGateway.h"
#include "ui/conversion/DetailsGateway.h"
#include "ui/shell/Application.h"
#include "ui/shell/NotificationGateway.h"
#include "ui/values/Master.h"

// Readable failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace gatewaytest {

using namespace Orvane::Vantor;
using namespace Orvane::Vantor::Ui;

struct Note {
    int type;
    QString title;
    QString message;
};

// One GUI application per test program, in a data folder of its own (set before anything reads
// the settings).
inline QTemporaryDir& dataFolder()
{
    static QTemporaryDir dir;
    return dir;
}

inline void ensureApplication()
{
    if (QCoreApplication::instance() != nullptr) {
        return;
    }
    ::setenv("VANTOR_DATA_DIR", dataFolder().path().toUtf8().constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "gateway_test";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
}

class GatewayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        app = std::make_unique<Application>();
        gw = qobject_cast<ConversionGateway*>(app->conversionGateway());
        ASSERT_NE(gw, nullptr);
    }

    void TearDown() override
    {
        app.reset();
        QCoreApplication::sendPostedEvents();
    }

    // Every notification posted since the last call, oldest first.
    std::vector<Note> notes()
    {
        std::vector<Note> out;
        NotificationGateway* n = app->notificationGateway();
        while (QNotification* note = n->notification()) {
            out.push_back({static_cast<int>(note->type()), note->title(), note->message()});
            delete note;
        }
        return out;
    }

    // A load as the delegate reports it: started, then finished.
    void load(const Master& master)
    {
        gw->onLoadMasterStarted(master.filename);
        gw->onLoadMasterFinished(master);
    }

    DetailsGateway* details() const { return qobject_cast<DetailsGateway*>(app->detailsGateway()); }

    std::unique_ptr<Application> app;
    ConversionGateway* gw = nullptr;
};

// 24 fps at 48 kHz: 2000 samples a frame.
constexpr int64_t frame24 = 2000;
constexpr int64_t second = 48000;

inline Master makeMaster(const QString& filetype, int64_t start, int64_t duration, int64_t ffoa,
                         FrameRate rate = FrameRate::Rate24, const QString& path = QStringLiteral("/masters/a.tavrel"))
{
    return Master(path, QStringLiteral("a.tavrel"), filetype, 48000.0, QStringLiteral("24 bit"), duration, start, ffoa,
                  rate, 10, 2, 1, {QStringLiteral("Bed #1 (7.1)")}, QStringLiteral("Tool"), QStringLiteral("1.2.3"),
                  QString());
}

inline QStringList names(const QList<QObject*>& entries)
{
    QStringList out;
    for (QObject* e : entries) {
        out << e->property("name").toString();
    }
    return out;
}

}  // namespace gatewaytest
