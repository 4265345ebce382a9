// Every text key of the conversion screen has an English text in the screen's translation, under
// the context the lookup uses: the QML file's name, or the class of the C++ code.

#include <gtest/gtest.h>

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QString>

namespace {

// Parses the .ts file into a nested map, scans the QML and C++ sources as plain text for
// translation calls, and looks up each key found in that map. Nothing of the screen is run, as the
// files are read from the source tree whose path is compiled in. The lookups use QMap::value, so
// an absent context, an absent key and an empty text all fail alike.
const QString sourceDir = QStringLiteral(VANTOR_SOURCE_DIR);

QString readAll(const QString& path)
{
    QFile file(path);
    // ASSERT cannot be used in a function that returns a value, so an unopened file fails the test
    // here but the caller goes on with an empty string.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QString::fromUtf8(file.readAll());
}

// context -> key -> English text
QMap<QString, QMap<QString, QString>> translation()
{
    QMap<QString, QMap<QString, QString>> out;
    QDomDocument doc;
    EXPECT_TRUE(doc.setContent(readAll(sourceDir + "/src/gui/qml/conversion/conversion_en.ts")));
    const QDomNodeList contexts = doc.elementsByTagName("context");
    for (int i = 0; i < contexts.size(); ++i) {
        const QDomElement context = contexts.at(i).toElement();
        const QString name = context.firstChildElement("name").text();
        for (QDomElement m = context.firstChildElement("message"); !m.isNull(); m = m.nextSiblingElement("message")) {
            // Contexts sharing a name merge into one inner map; for a repeated source text the
            // last translation wins.
            out[name][m.firstChildElement("source").text()] = m.firstChildElement("translation").text();
        }
    }
    return out;
}

QSet<QString> keys(const QString& text, const QString& function)
{
    QSet<QString> out;
    // The first argument must begin with a string literal, which may stand on the next line. The
    // \b keeps "tr" from matching inside "substr(".
    const QRegularExpression call("\\b" + function + "\\(\\s*\"([^\"]+)\"");
    for (auto it = call.globalMatch(text); it.hasNext();) {
        out.insert(it.next().captured(1));
    }
    return out;
}

TEST(ConversionTranslation, EveryQmlKeyHasAnEnglishText)
{
    const auto english = translation();
    const QDir dir(sourceDir + "/src/gui/qml/conversion");
    const QStringList files = dir.entryList({"*.qml"});
    // A wrong directory would give an empty list, and the loop would pass having checked nothing.
    ASSERT_GE(files.size(), 10);
    for (const QString& file : files) {
        const QString context = QFileInfo(file).completeBaseName();
        for (const QString& key : keys(readAll(dir.filePath(file)), "qsTr")) {
            EXPECT_FALSE(english.value(context).value(key).isEmpty())
                << context.toStdString() << ": " << key.toStdString();
        }
    }
}

TEST(ConversionTranslation, EveryGatewayKeyHasAnEnglishText)
{
    const auto english = translation();
    const struct {
        const char* file;
        const char* context;
    } sources[] = {
        {"OutputGateway.cpp", "Orvane::Vantor::Ui::OutputGateway"},
        {"ConversionGateway.cpp", "Orvane::Vantor::Ui::ConversionGateway"},
        {"DetailsGateway.cpp", "Orvane::Vantor::Ui::DetailsGateway"},
    };
    int total = 0;
    for (const auto& source : sources) {
        const QString text = readAll(sourceDir + "/src/gui/ui/conversion/" + source.file);
        for (const QString& key : keys(text, "tr")) {
            // Counts distinct keys per file: one used twice in a file adds 1, one used in two
            // files adds 2.
            ++total;
            EXPECT_FALSE(english.value(source.context).value(key).isEmpty()) << source.context << ": " << key.toStdString();
        }
    }
    EXPECT_GE(total, 40);
}

TEST(ConversionTranslation, PlaceholdersSurviveTranslation)
{
    // A key that takes arguments must keep them in its text, or the values are lost.
    for (const auto& context : translation()) {
        for (auto it = context.cbegin(); it != context.cend(); ++it) {
            for (const char* marker : {"%1", "%2"}) {
                // Checked one way only: a marker found just in the text passes.
                if (it.key().contains(marker)) {
                    EXPECT_TRUE(it.value().contains(marker)) << it.key().toStdString();
                }
            }
        }
    }
}

}  // namespace
