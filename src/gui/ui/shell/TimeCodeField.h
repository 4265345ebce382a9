// Edits one timecode HH:MM:SS:FF digit by digit: a click or the arrow keys select a field, typed
// digits enter from the right, up and down step with carries across fields (and the drop-frame
// rule), a period moves on, and copy and paste work on one field or the whole code. It draws
// nothing itself: a text input and a background supplied from QML are parented to it.
#pragma once

#include "engine/FrameRate.h"

#include <QQuickItem>
#include <QString>

#include <array>
#include <cstdint>

class TimeCodeField : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QQuickItem* background READ background WRITE setBackground)
    Q_PROPERTY(QQuickItem* textInput READ textInput WRITE setTextInput)
    Q_PROPERTY(bool readOnly READ readOnly WRITE setReadOnly NOTIFY readOnlyChanged)
    Q_PROPERTY(bool acceptOnFocusOut READ acceptOnFocusOut WRITE setAcceptOnFocusOut NOTIFY acceptOnFocusOutChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString frameRate READ frameRate WRITE setFrameRate)
    Q_PROPERTY(bool isLegal READ isLegal NOTIFY isLegalChanged)
    Q_PROPERTY(bool copyEnabled READ copyEnabled NOTIFY copyEnabledChanged)
    Q_PROPERTY(bool pasteEnabled READ pasteEnabled NOTIFY pasteEnabledChanged)

public:
    // Selection values besides the fields 0 (hours) to 3 (frames).
    static constexpr std::int32_t kNotEditing = -1;
    static constexpr std::int32_t kWholeCode = -2;

    explicit TimeCodeField(QQuickItem* parent = nullptr);

    QQuickItem* background() const { return background_; }
    void setBackground(QQuickItem* item);
    QQuickItem* textInput() const { return textInput_; }
    void setTextInput(QQuickItem* item);
    bool readOnly() const { return readOnly_; }
    void setReadOnly(bool value);
    bool acceptOnFocusOut() const { return acceptOnFocusOut_; }
    void setAcceptOnFocusOut(bool value);
    QString text() const { return text_; }
    void setText(const QString& text) { setTimecodeText(text, false); }
    QString frameRate() const;
    void setFrameRate(const QString& text);
    bool isLegal() const { return isLegal_; }
    bool copyEnabled() const { return true; }
    bool pasteEnabled() const;
    std::int32_t selection() const { return selection_; }

    Q_INVOKABLE void changeText(const QString& text);
    Q_INVOKABLE void copyAction();
    Q_INVOKABLE void pasteAction();

signals:
    void editingFinished();
    void accepted();
    void canceled();
    void readOnlyChanged();
    void acceptOnFocusOutChanged();
    void textChanged();
    void isLegalChanged();
    void copyEnabledChanged();
    void pasteEnabledChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void refresh();
    void applySelection();
    void setTimecodeText(const QString& text, bool force);
    void selectField(std::int32_t s);
    void normalize(int direction);
    bool allDigitsAre(int value) const;
    void typeDigit(int digit);
    void typePeriod();
    void shiftFieldsLeft();

    std::array<std::int32_t, 8> digits_{};
    std::array<std::int32_t, 8> savedDigits_{};
    std::int32_t selection_ = kNotEditing;
    std::int32_t pressSelection_ = kNotEditing;
    std::int32_t typedCount_ = 0;
    Orvane::Vantor::FrameRate rate_;
    QString text_;
    bool readOnly_ = false;
    bool acceptOnFocusOut_ = true;
    bool isLegal_ = true;
    bool canceling_ = false;
    QQuickItem* textInput_ = nullptr;
    QQuickItem* background_ = nullptr;
};
