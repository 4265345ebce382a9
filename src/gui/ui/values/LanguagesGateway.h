#pragma once

// Backs the spoken-language chooser: the names shown, the user's filter text, the current choice
// and the index the settings remember.

#include <QObject>
#include <QString>
#include <QStringList>

namespace Orvane {
namespace Vantor {
namespace Ui {

class LanguagesGateway : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList languages READ languages NOTIFY languagesChanged)
    // Told after the list: a list box given a new list first shows its first entry, and then
    // the one in use again.
    Q_PROPERTY(int currentLanguageIndex READ currentLanguageIndex NOTIFY currentLanguageIndexChanged)
    Q_PROPERTY(QString currentLanguage READ currentLanguage NOTIFY currentLanguageChanged)
    Q_PROPERTY(int recentLanguagesCount READ recentLanguagesCount NOTIFY languagesChanged)

public:
    explicit LanguagesGateway(QObject* parent = nullptr);

    QStringList languages() const { return languages_; }
    int currentLanguageIndex() const { return currentLanguageIndex_; }
    QString currentLanguage() const { return currentLanguage_; }
    int recentLanguagesCount() const { return recentLanguagesCount_; }

    // Returns the position of the current language in the full list (the settings' index).
    Q_INVOKABLE int selectLanguage(int index);
    Q_INVOKABLE void filterLanguages(const QString& input);

signals:
    void languagesChanged();
    void currentLanguageChanged();
    void currentLanguageIndexChanged();

private:
    QString currentLanguage_;
    QStringList languages_;
    int currentLanguageIndex_ = -1;
    int recentLanguagesCount_ = 0;
};

}  // namespace Ui
}  // namespace Vantor
}  // namespace Orvane
