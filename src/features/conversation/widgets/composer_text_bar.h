#pragma once

#include "domain/chat/conversation_submit_action.h"

#include <QWidget>

#include <functional>

class QKeyEvent;
class QStackedWidget;
class QTextDocument;
class QToolButton;
class QVariantAnimation;

namespace orvo {

class OrvoSpellCheckService;
class OrvoTextField;

// The composer's text box: a rounded box holding the leading control, the text field
// (it edits the composer's document) and the trailing control, with a handle on its top
// edge that drags its minimum height between 40 and 354 px.
class ConversationTextMessageBarInput : public QWidget {
    Q_OBJECT
public:
    // The designed line of 16 px text; larger desktop text gets a line in the same proportion.
    static constexpr int kLineHeight = 24;
    static constexpr int kMinHeight = 40;
    static constexpr int kMaxHeight = kLineHeight * 16 - 30;

    ConversationTextMessageBarInput(QTextDocument& document, QWidget* leading, QWidget* trailing,
                                    QWidget* parent = nullptr);

    OrvoTextField* field() const { return m_field; }
    QWidget* resizeHandle() const { return m_handle; }
    int minimumInputHeight() const { return m_minHeight; }
    // The text in the theme's small display colour; the hint stays grey.
    void restyle();
    // Back to 40 px, as a freshly built composer starts.
    void resetMinimumHeight();
    // At most min(16, max(10, minimum height / 6)) lines.
    int maxLines() const;
    // The height of one line of the field's text as drawn.
    int lineHeight() const { return m_lineHeight; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // A press in the box around the field's lines (its padding, which grows with the box)
    // focuses the field and puts the caret at the nearest place in the text.
    void mousePressEvent(QMouseEvent* event) override;

private:
    void fitHeight();
    void placeHandle();
    int drawnLineHeight() const;

    OrvoTextField* m_field;
    QWidget* m_handle;
    int m_minHeight = kMinHeight;
    int m_lineHeight = kLineHeight;
    int m_dragAnchor = 0;
    bool m_dragging = false;
    // The field's text width at the last fit.
    int m_fittedWidth = -1;
};

// One row of the composer: attach, the input, and the send or record button (a progress
// ring while busy). The submit key follows the user's setting; Ctrl, Alt or Meta held
// never submits.
class ConversationTextMessageBar : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> send;
        std::function<void()> attach;
        std::function<void()> record;
        std::function<void(const QString& path)> imagePasted;
        std::function<void(const QString& text, int lines)> textChanged;
    };

    ConversationTextMessageBar(QTextDocument& document, QWidget* leading, QWidget* trailing, Actions actions,
                               QWidget* parent = nullptr);

    void setSubmitAction(ConversationSubmitAction action) { m_submit = action; }
    void setBusy(bool busy);
    void setFileAttached(bool attached);
    bool isBusy() const { return m_busy; }
    bool nothingToSend() const { return m_nothingToSend; }
    // Whether this key press sends under `action`.
    static bool isSubmitKey(const QKeyEvent& event, ConversationSubmitAction action);

    ConversationTextMessageBarInput* input() const { return m_input; }
    OrvoTextField* field() const;
    QToolButton* attachButton() const { return m_attach; }
    QToolButton* sendButton() const { return m_send; }
    QToolButton* recordButton() const { return m_record; }
    // The swap between the record and send buttons: its progress runs 0 to 1 in 100 ms.
    QVariantAnimation* switchTransition() const { return m_transition; }
    // The drawn scale of the incoming and the outgoing button at the swap's progress.
    double incomingScale() const;
    double outgoingScale() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void handleSendPressed();
    void restyleIcons();
    void onTextChange();
    void showSwitch();
    void startTransition(QWidget* from, QWidget* to);
    void endTransition();

    Actions m_actions;
    QTextDocument& m_document;
    ConversationTextMessageBarInput* m_input;
    QToolButton* m_attach;
    QStackedWidget* m_switch;
    QToolButton* m_send;
    QToolButton* m_record;
    QWidget* m_progress;
    QVariantAnimation* m_transition;
    QWidget* m_transitionView;
    QWidget* m_incoming = nullptr;
    ConversationSubmitAction m_submit = ConversationSubmitAction::shiftEnter;
    bool m_busy = false;
    bool m_fileAttached = false;
    bool m_nothingToSend = true;
};

} // namespace orvo
