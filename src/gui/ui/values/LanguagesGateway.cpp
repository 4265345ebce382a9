#include "ui/values/LanguagesGateway.h"

#include <algorithm>

#include "engine/SpokenLanguages.h"

namespace Orvane {
namespace Vantor {
namespace Ui {

namespace {

QStringList toQStringList(const std::vector<std::string>& names)
{
    QStringList list;
    for (const std::string& name : names)
        list.append(QString::fromStdString(name));
    return list;
}

}  // namespace

LanguagesGateway::LanguagesGateway(QObject* parent) : QObject(parent)
{
    filterLanguages(QString());
}

void LanguagesGateway::filterLanguages(const QString& input)
{
    currentLanguageIndex_ = -1;
    recentLanguagesCount_ = 0;
    languages_.clear();
    languages_ = toQStringList(input.isEmpty() ? languageNames() : filterLanguageNames(input.toStdString()));
    if (currentLanguage_.isEmpty())
        currentLanguage_ = QStringLiteral("English");
    currentLanguageIndex_ = languages_.indexOf(currentLanguage_);
    emit languagesChanged();
    emit currentLanguageIndexChanged();
}

int LanguagesGateway::selectLanguage(int index)
{
    if (index >= 0 && index < languages_.size()) {
        currentLanguageIndex_ = index;
        currentLanguage_ = languages_.at(index);
    }
    emit currentLanguageChanged();
    emit currentLanguageIndexChanged();
    const std::vector<std::string> all = languageNames();
    const std::string current = currentLanguage_.toStdString();
    return static_cast<int>(std::find(all.begin(), all.end(), current) - all.begin());
}

}  // namespace Ui
}  // namespace Vantor
}  // namespace Orvane
