// Every text key that a view shows has an English text: the keys are read from the QML files
// (qsTr takes the file's name as context, qsTranslate names its own), the texts from the .ts
// files and from the compiled translation the program embeds.
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTranslator>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>

namespace {

using Key = std::pair<QString, QString>;  // context, source text

QString unescape(QString text)
{
    text.replace(QStringLiteral("\\\""), QStringLiteral("\""));
    text.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    return text;
}

// Searches the raw text, so a call inside a QML comment counts too, while a key built at run time
// is not seen. The set folds repeated keys into one. A file that cannot be opened is skipped.
std::set<Key> keysInQml(const QString& root)
{
    // The group accepts a backslash with the character after it, so an escaped quote does not end
    // the key. The backslash before the closing quote means nothing to the expression: it keeps
    // the raw string from ending at that point.
    static const QRegularExpression tr(QStringLiteral(R"(\bqsTr\(\s*"((?:[^"\\]|\\.)*)\"\s*[,)])"));
    static const QRegularExpression translate(
        QStringLiteral(R"(\bqsTranslate\(\s*"((?:[^"\\]|\\.)*)\"\s*,\s*"((?:[^"\\]|\\.)*)\"\s*[,)])"));
    std::set<Key> keys;
    QDirIterator files(root, {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        // ChooserView.qml gives the context "ChooserView".
        const QString context = QFileInfo(path).completeBaseName();
        for (auto it = tr.globalMatch(text); it.hasNext();)
            keys.insert({context, unescape(it.next().captured(1))});
        for (auto it = translate.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            keys.insert({unescape(m.captured(1)), unescape(m.captured(2))});
        }
    }
    return keys;
}

// Relies on the order of elements in a .ts file: a context's name comes before its messages, and
// each source before its translation. If a key appears twice, the later text wins.
std::map<Key, QString> entriesInTs(const QString& root)
{
    std::map<Key, QString> entries;
    QDirIterator files(root, {QStringLiteral("*.ts")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QXmlStreamReader xml(&file);
        // Kept outside the loop because one context name holds for all messages up to the next
        // name.
        QString context, source;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (xml.name() == QLatin1String("name"))
                context = xml.readElementText();
            else if (xml.name() == QLatin1String("source"))
                source = xml.readElementText();
            else if (xml.name() == QLatin1String("translation"))
                entries[{context, source}] = xml.readElementText();
        }
        // The loop also ends on malformed XML, so only this check tells a broken file from a
        // finished one.
        EXPECT_FALSE(xml.hasError()) << file.fileName().toStdString() << ": " << xml.errorString().toStdString();
    }
    return entries;
}

const QString kGuiSources = QStringLiteral(VANTOR_SOURCE_DIR "/src/gui");

TEST(TranslationKeys, EveryQmlKeyHasAnEnglishText)
{
    const std::set<Key> keys = keysInQml(kGuiSources + QStringLiteral("/qml"));
    // Guards against an empty pass: with a wrong folder or a pattern that matches nothing, the
    // loop below would check no key at all.
    ASSERT_GT(keys.size(), 50u);
    const auto entries = entriesInTs(kGuiSources);
    for (const Key& key : keys) {
        const auto found = entries.find(key);
        EXPECT_TRUE(found != entries.end() && !found->second.isEmpty())
            << "no English text for " << key.first.toStdString() << " / " << key.second.toStdString();
    }
}

TEST(TranslationKeys, TheEmbeddedTranslationCarriesThem)
{
    QTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral(VANTOR_TRANSLATION_QM)));
    // The samples pin exact texts; the loop after them only asks that each key has some text,
    // since translate() returns an empty string for a key it does not know.
    const struct {
        const char* context;
        const char* key;
        const char* text;
    } samples[] = {
        {"main", "title:vantor", "Vantor"},
        {"ChooserView", "action:conversion", "New Conversion"},
        {"ApplicationMenuBar", "menu:open", "Open .xml (joinery)..."},
        {"ZidComboBox", "label:no_matches_found", "No matches found"},
    };
    for (const auto& s : samples)
        EXPECT_EQ(translator.translate(s.context, s.key), QString::fromUtf8(s.text)) << s.key;
    for (const Key& key : keysInQml(kGuiSources + QStringLiteral("/qml")))
        EXPECT_FALSE(translator.translate(key.first.toUtf8().constData(), key.second.toUtf8().constData()).isEmpty())
            << key.first.toStdString() << " / " << key.second.toStdString();
}

}  // namespace
