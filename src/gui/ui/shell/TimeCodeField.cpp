/*
 * Edits a timecode as eight separate digits, where -1 stands for an unset digit shown as a dash.
 * Keys, paste and changeText alter the digits, and refresh turns them into text, pushes that into
 * the QML text item and, while editing, checks whether it is legal. The selection is the editing
 * state: not editing, the whole code, or field 0 to 3 for hours, minutes, seconds and frames.
 * Gaining focus starts editing and losing it ends it, with normalize carrying out-of-range fields
 * over at that point.
 */
#include "ui/shell/TimeCodeField.h"

#include "engine/Timecode.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QRegularExpression>

#include <stdexcept>

using Orvane::Vantor::FrameRate;
using Orvane::Vantor::Timecode;

namespace {

const QRegularExpression& wholeCodePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{2}:[0-9]{2}:[0-9]{2}[:;][0-9]{2}$"));
    return pattern;
}

const QRegularExpression& fieldPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{2}$"));
    return pattern;
}

QString clipboardText()
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text() : QString();
}

}  // namespace

TimeCodeField::TimeCodeField(QQuickItem* parent) : QQuickItem(parent)
{
    setAcceptedMouseButtons(Qt::AllButtons);
    setObjectName(QStringLiteral("TimeCodeField"));
    // A field for typing: it has its place in the Tab order.
    setActiveFocusOnTab(true);
    refresh();
}

void TimeCodeField::setBackground(QQuickItem* item)
{
    background_ = item;
    if (!item)
        return;
    // Stacking works between siblings only, hence the check that the text item already has this
    // parent.
    item->setParentItem(this);
    // The text stays above the background whichever of the two QML sets first.
    if (textInput_ && textInput_->parentItem() == this)
        item->stackBefore(textInput_);
}

void TimeCodeField::setTextInput(QQuickItem* item)
{
    textInput_ = item;
    if (item) {
        item->setParentItem(this);
        if (background_ && background_->parentItem() == this)
            item->stackAfter(background_);
    }
    // Gives the new item the current text and selection, which it would otherwise lack until the
    // next change.
    refresh();
}

void TimeCodeField::setReadOnly(bool value)
{
    if (value == readOnly_)
        return;
    readOnly_ = value;
    emit readOnlyChanged();
}

void TimeCodeField::setAcceptOnFocusOut(bool value)
{
    if (value == acceptOnFocusOut_)
        return;
    acceptOnFocusOut_ = value;
    emit acceptOnFocusOutChanged();
}

QString TimeCodeField::frameRate() const { return QString::fromLatin1(rate_.name()); }

void TimeCodeField::setFrameRate(const QString& text)
{
    // The digits stay as they are; refresh redraws the last separator and, while editing, checks
    // the code against the new rate.
    rate_ = FrameRate(text.toStdString());
    refresh();
}

bool TimeCodeField::pasteEnabled() const
{
    const QString clip = clipboardText();
    if (readOnly_ || clip.isEmpty())
        return false;
    // A negative selection means the whole code or not editing, and both take a full code; a
    // selected field takes exactly two digits.
    if (selection_ < 0)
        return wholeCodePattern().match(clip).hasMatch();
    return fieldPattern().match(clip).hasMatch();
}

void TimeCodeField::changeText(const QString& text)
{
    // Without force the text is ignored while the user is editing, so an outside update cannot
    // overwrite half-typed digits.
    setTimecodeText(text, false);
    emit textChanged();
}

void TimeCodeField::copyAction()
{
    // Fields start every three characters: for seconds, selection 2, this copies the two
    // characters from position 6.
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(selection_ < 0 ? text_ : text_.mid(3 * selection_, 2));
    emit pasteEnabledChanged();
}

void TimeCodeField::pasteAction()
{
    const QString clip = clipboardText();
    if (selection_ >= 0) {
        if (!fieldPattern().match(clip).hasMatch())
            return;
        // The pair is stored unchecked, so 75 can stand in the minutes until normalize carries it
        // into the hours.
        digits_[2 * selection_] = clip.at(0).digitValue();
        digits_[2 * selection_ + 1] = clip.at(1).digitValue();
        refresh();
    } else if (wholeCodePattern().match(clip).hasMatch()) {
        setTimecodeText(clip, true);
    }
}

bool TimeCodeField::allDigitsAre(int value) const
{
    for (std::int32_t d : digits_)
        if (d != value)
            return false;
    return true;
}

// Rebuilds the text from the digits, so it must follow each change to them. Separators come before
// digits 2, 4 and 6, the last one being a semicolon for drop-frame rates: 0,1,0,2,0,3,0,4 becomes
// 01:02:03;04.
void TimeCodeField::refresh()
{
    QString t;
    for (int i = 0; i < 8; ++i) {
        if (i == 2 || i == 4)
            t += QLatin1Char(':');
        else if (i == 6)
            t += QLatin1Char(rate_.isDropFrame() ? ';' : ':');
        t += digits_[i] < 0 ? QLatin1Char('-') : QLatin1Char(static_cast<char>('0' + digits_[i]));
    }
    text_ = t;
    if (textInput_)
        textInput_->setProperty("text", text_);
    applySelection();
    // Outside editing neither textChanged nor the legality check runs, which is why changeText
    // emits the signal itself.
    if (selection_ == kNotEditing)
        return;
    emit textChanged();
    bool legal = true;
    try {
        // Built only to see whether the constructor throws; the object is discarded.
        Timecode(rate_, text_.toStdString());
    } catch (const std::exception&) {
        legal = false;
    }
    if (legal != isLegal_) {
        isLegal_ = legal;
        emit isLegalChanged();
    }
}

void TimeCodeField::applySelection()
{
    // The text item is known only as a QQuickItem, so its methods are called by name. Field 2
    // selects positions 6 to 8, the end being exclusive.
    if (textInput_) {
        if (selection_ >= 0)
            QMetaObject::invokeMethod(textInput_, "select", Q_ARG(int, 3 * selection_), Q_ARG(int, 3 * selection_ + 2));
        else if (selection_ == kWholeCode)
            QMetaObject::invokeMethod(textInput_, "selectAll");
        else
            QMetaObject::invokeMethod(textInput_, "deselect");
    }
    emit copyEnabledChanged();
    emit pasteEnabledChanged();
}

void TimeCodeField::setTimecodeText(const QString& text, bool force)
{
    if (text == text_)
        return;
    if (!force && selection_ != kNotEditing)
        return;
    // Where the digits sit in "hh:mm:ss:ff"; the characters at 2, 5 and 8 are not examined, so
    // either separator is accepted.
    static constexpr int kPositions[8] = {0, 1, 3, 4, 6, 7, 9, 10};
    std::array<std::int32_t, 8> next{};
    bool complete = true;
    for (int i = 0; i < 8; ++i) {
        const int pos = kPositions[i];
        const QChar c = pos < text.size() ? text.at(pos) : QChar();
        next[i] = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ? c.unicode() - '0' : -1;
        complete = complete && next[i] >= 0;
    }
    // One missing or non-digit position clears the whole code to dashes, so "01:02" leaves no
    // partial value.
    if (!complete) {
        digits_.fill(-1);
        refresh();
        return;
    }
    if (next != digits_) {
        digits_ = next;
        refresh();
    }
}

void TimeCodeField::selectField(std::int32_t s)
{
    if (s == selection_)
        return;
    // Editing starts here, so this is the value Escape restores. Moving between fields does not
    // overwrite it.
    if (selection_ == kNotEditing)
        savedDigits_ = digits_;
    // Set before the focus moves, because focusInEvent selects the whole code when it still finds
    // the field not editing.
    selection_ = s;
    if (s == kNotEditing)
        setFocus(false);
    else
        forceActiveFocus();
    if (textInput_)
        applySelection();
}

// Brings every field into range by borrowing and carrying, with direction telling a step down (-1)
// from other changes. At 25 frames, 23:59:59:24 plus one frame carries through each field to 24
// hours and wraps to 00:00:00:00.
void TimeCodeField::normalize(int direction)
{
    if (allDigitsAre(-1))
        return;
    int hh = 10 * digits_[0] + digits_[1];
    int mm = 10 * digits_[2] + digits_[3];
    int ss = 10 * digits_[4] + digits_[5];
    int ff = 10 * digits_[6] + digits_[7];
    // Falls back to 30 when the rate has no nominal value, since n is a divisor below.
    const int n = rate_.nominalRate() != 0 ? rate_.nominalRate() : 30;
    const bool drop = rate_.isDropFrame();

    // Drop-frame codes skip frames 0 and 1 at the start of each minute not divisible by ten.
    // Stepping down from 00:01:00;02 reaches frame 1, so at 30 frames the borrow gives
    // 00:00:59;29.
    const bool skip = direction == -1 && drop && (ff == 0 || ff == 1) && ss == 0 && mm % 10 != 0;
    if (skip || ff == -1) {
        ff = n - 1;
        ss -= 1;
    }
    if (ss == -1) {
        ss = 59;
        mm -= 1;
    }
    if (mm == -1) {
        mm = 59;
        hh -= 1;
    }
    ss += ff / n;
    ff %= n;
    mm += ss / 60;
    ss %= 60;
    hh = (hh == -1 ? 23 : hh) + mm / 60;
    mm %= 60;
    hh %= 24;
    // A dropped frame number is never shown.
    if (drop && (ff == 0 || ff == 1) && ss == 0 && mm % 10 != 0)
        ff = 2;

    const int values[4] = {hh, mm, ss, ff};
    for (int f = 0; f < 4; ++f) {
        digits_[2 * f] = values[f] / 10;
        digits_[2 * f + 1] = values[f] % 10;
    }
    refresh();
}

void TimeCodeField::typeDigit(int digit)
{
    if (allDigitsAre(-1)) {
        digits_.fill(0);
        refresh();
    }
    // Counts the digits typed since the last reset, which decides whether a digit starts a new
    // entry or extends the current one.
    ++typedCount_;
    if (selection_ >= 0) {
        const int tens = 2 * selection_;
        // The first digit replaces the field and later ones push it left: 1 then 2 gives 01, then
        // 12. The fields to the right are zeroed.
        digits_[tens] = typedCount_ == 1 ? 0 : digits_[tens + 1];
        digits_[tens + 1] = digit;
        for (int i = tens + 2; i < 8; ++i)
            digits_[i] = 0;
    } else {
        // Only digits typed in this entry move left; the older ones stay until they are pushed
        // over. From 01:02:03:04, typing 5, 6, 7 gives 01:02:03:05, 01:02:03:56 and 01:02:05:67.
        // The cap of 7 keeps the index inside the array.
        const int moving = std::min(typedCount_ - 1, 7);
        for (int i = 7 - moving; i < 7; ++i)
            digits_[i] = digits_[i + 1];
        digits_[7] = digit;
    }
    refresh();
}

void TimeCodeField::shiftFieldsLeft()
{
    for (int i = 0; i < 6; ++i)
        digits_[i] = digits_[i + 2];
    digits_[6] = digits_[7] = 0;
}

void TimeCodeField::typePeriod()
{
    if (allDigitsAre(-1)) {
        digits_.fill(0);
        refresh();
        return;
    }
    if (selection_ == kWholeCode) {
        // A single typed digit still has the old tens digit beside it. From 01:02:03:14, typing 5
        // gives frames 15; clearing the tens makes it 05, and the shift then yields 02:03:05:00
        // with the frames selected.
        if (typedCount_ == 1)
            digits_[6] = 0;
        shiftFieldsLeft();
        selectField(3);
        typedCount_ = 0;
    } else if (selection_ >= 0 && selection_ <= 2) {
        selectField(selection_ + 1);
        digits_[2 * selection_] = digits_[2 * selection_ + 1] = 0;
        typedCount_ = 0;
    } else if (selection_ == 3) {
        shiftFieldsLeft();
    }
    refresh();
}

void TimeCodeField::keyPressEvent(QKeyEvent* event)
{
    if (selection_ == kNotEditing) {
        event->ignore();
        return;
    }
    const int key = event->key();
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        typeDigit(key - Qt::Key_0);
    } else if (key == Qt::Key_Period) {
        typePeriod();
    } else if (key == Qt::Key_Up || key == Qt::Key_Down) {
        if (allDigitsAre(-1)) {
            digits_.fill(0);
            refresh();
        } else {
            // With the whole code selected, the arrows step the frames.
            const int field = selection_ == kWholeCode ? 3 : selection_;
            const int direction = key == Qt::Key_Up ? 1 : -1;
            // This may leave 10 or -1 in a single digit; normalize must follow before the text is
            // rebuilt.
            digits_[2 * field + 1] += direction;
            normalize(direction);
        }
    } else if (key == Qt::Key_Left) {
        typedCount_ = 0;
        selectField(selection_ == kWholeCode ? 0 : selection_ == 0 ? 3 : selection_ - 1);
    } else if (key == Qt::Key_Right) {
        typedCount_ = 0;
        selectField(selection_ == kWholeCode || selection_ == 3 ? 0 : selection_ + 1);
    } else if (key == Qt::Key_Backspace) {
        if (!allDigitsAre(-1) && !allDigitsAre(0)) {
            digits_.fill(0);
            refresh();
        }
        selectField(kWholeCode);
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        selectField(kNotEditing);
        // Giving up focus runs focusOutEvent, which emits these signals itself when
        // acceptOnFocusOut is set.
        if (!acceptOnFocusOut_) {
            emit accepted();
            emit editingFinished();
        }
    } else if (key == Qt::Key_Escape) {
        // Set before the focus is given up, so that focusOutEvent does not accept the edit. The
        // digits are restored while still editing, so that refresh emits textChanged for the old
        // value.
        canceling_ = true;
        digits_ = savedDigits_;
        refresh();
        selectField(kNotEditing);
        emit canceled();
    } else if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
        QQuickItem::keyPressEvent(event);
        return;
    } else {
        event->ignore();
        return;
    }
    event->accept();
}

void TimeCodeField::focusInEvent(QFocusEvent* event)
{
    QQuickItem::focusInEvent(event);
    canceling_ = false;
    if (selection_ == kNotEditing)
        selectField(kWholeCode);
}

void TimeCodeField::focusOutEvent(QFocusEvent* event)
{
    QQuickItem::focusOutEvent(event);
    // The selection is reset directly, since the focus is already gone and selectField would try
    // to release it again.
    selection_ = kNotEditing;
    applySelection();
    if (!acceptOnFocusOut_) {
        normalize(1);
    } else if (!canceling_) {
        normalize(1);
        emit accepted();
        emit editingFinished();
    } else {
        emit canceled();
    }
}

void TimeCodeField::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (!textInput_ || readOnly_)
        return;
    // Remembered for mouseDoubleClickEvent, as the press itself changes the selection.
    pressSelection_ = selection_;
    typedCount_ = 0;
    if (selection_ == kNotEditing) {
        selectField(kWholeCode);
        return;
    }
    // Measured from where the text starts. Each quarter of its width stands for one field: with a
    // width of 80, x = 30 picks the minutes. A press beside the text ends editing.
    const double x = event->localPos().x() - textInput_->property("leftPadding").toDouble();
    const double w = textInput_->property("contentWidth").toDouble();
    if (x < 0 || x > w)
        selectField(kNotEditing);
    else
        selectField(x <= 0.25 * w ? 0 : x <= 0.5 * w ? 1 : x <= 0.75 * w ? 2 : 3);
}

void TimeCodeField::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    // Double-clicking an idle field selects the whole code, then a field, and stays there because
    // the second press began from the whole code. If a field was already selected, the double
    // click returns to the whole code.
    if (pressSelection_ != kWholeCode && selection_ != kWholeCode)
        selectField(kWholeCode);
}
