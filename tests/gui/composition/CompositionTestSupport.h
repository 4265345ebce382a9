/*
 * Lets tests drive a CompositionGateway by hand. The builders make masters and clips, and
 * loadComposition or importLoaded passes them to the gateway through its handler methods. The
 * mouse helpers then press and release in view coordinates, and tests read back the rows, signals
 * or notifications. Each test gets a new application and gateway, while Settings is shared by the
 * whole process.
 */
#pragma once

// A composition gateway over an application object without a back end (requests to it are
// dropped), fed with synthetic master records, and its notifications read back.

#include <memory>

#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QVector>

#include <gtest/gtest.h>

#include "engine/FrameRate.h"
#include "engine/Timecode.h"
#include "ui/composition/CompositionGateway.h"
#include "ui/shell/Application.h"
#include "ui/shell/NotificationGateway.h"
#include "ui/values/Master.h"
#include "ui/values/Settings.h"

namespace compositiontest {

using namespace Orvane::Vantor;
using namespace Orvane::Vantor::Ui;

constexpr double kRate = 48000.0;

// The length is seconds times sampleRate, so 10.0 seconds at kRate gives 480000 samples.
inline Master makeMaster(const QString& path, const QString& name, FrameRate rate, double seconds,
                         Samples start = 0, double sampleRate = kRate, const QString& type = QStringLiteral(".tavrel"))
{
    Master m(path, name, type, sampleRate, QStringLiteral("24"), static_cast<Samples>(seconds * sampleRate), start,
             start, rate, 10, 2, 1, QStringList{QStringLiteral("7.1")}, QString(), QString(),
             QStringLiteral("English"));
    return m;
}

// Trims count on the same scale as the master's own start: a master starting at 1001 is used
// untrimmed from 1001, not from 0.
inline Clip makeClip(const Master& m, Samples trimmedStart, Samples trimmedEnd, Samples targetStart = 0)
{
    Clip c(m, trimmedStart, trimmedEnd);
    c.targetStart = targetStart;
    return c;
}

inline Samples tc(FrameRate rate, const char* text, double sampleRate = kRate)
{
    return timecodeTextToSamples(rate, sampleRate, text);
}

class GatewayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Settings outlives each test, so these values are put back first; otherwise one test's
        // changes would leak into the next.
        Settings& settings = Settings::instance();
        settings.setStartTime(QStringLiteral("00:00:00:00"));
        settings.setFfoa(QStringLiteral("00:00:00:00"));
        settings.setEnabledFfoa(false);
        settings.setFileFormat(0);
        app = std::make_unique<Application>();
        gw = std::make_unique<CompositionGateway>(app.get());
        gw->setFlickableWidth(1000.0f);
        gw->setFlickableHeight(312.0f);
        gw->setUniverseWidth(800.0f);
    }

    void TearDown() override
    {
        // The gateway was given a raw pointer to the application, so it has to go first.
        gw.reset();
        app.reset();
    }

    // The composition answer of the back end: masters and clips as a composition file gives them.
    void loadComposition(const QVector<Master>& masters, const QVector<Clip>& clips, int primary = 0)
    {
        gw->onLoadCompositionFinished(primary, masters, clips);
    }

    // A master imported through the dialog and reported loaded by the back end.
    void importLoaded(const Master& m)
    {
        gw->handleImportMedia({QUrl::fromLocalFile(m.filename)});
        gw->onLoadMasterStarted(m.filename);
        gw->onLoadMasterFinished(m);
    }

    float bandY() const { return gw->clipsY() + 50.0f; }

    // Rows hold content pixels and the mouse handlers take view pixels, hence the subtraction:
    // content x 300 scrolled by 50 is view x 250.
    float viewCentreOf(int clip) const
    {
        const Clip& c = gw->clipRows().at(clip);
        return static_cast<float>(c.pos + c.size / 2) - gw->flickContentX();
    }

    // A failed ASSERT leaves only this helper; the calling test runs on.
    void clickClip(int clip)
    {
        const float x = viewCentreOf(clip);
        ASSERT_TRUE(gw->handleMouseAreaPressed(x, bandY(), false));
        gw->handleMouseAreaReleased(x, bandY());
        ASSERT_EQ(gw->selectedClipIndex(), clip);
    }

    // "title|message" of every notification posted so far.
    QStringList takeNotifications()
    {
        QStringList out;
        // The caller owns each returned object, and null ends the loop.
        while (QNotification* n = app->notificationGateway()->notification()) {
            out << n->title() + QLatin1Char('|') + n->message();
            delete n;
        }
        return out;
    }

    QStringList clipNames() const
    {
        QStringList names;
        for (const Clip& c : gw->clipRows())
            names << ListRoles<Clip>::data(c, ClipNameRole).toString();
        return names;
    }

    std::unique_ptr<Application> app;
    std::unique_ptr<CompositionGateway> gw;
};

}  // namespace compositiontest
