/*
 * Declares the widgets of a telephone call: a bottom sheet that starts it, a ringing screen and a
 * screen for the answered call. Each is built from an OmbrixVoiceCallContext, which carries the
 * navigator and the cubit as plain pointers. Each also declares a render that takes an
 * OmbrixVoiceCallState and holds a Subscription as its last member. The child widgets are
 * reachable through const accessors, while the state behind them stays private.
 */
#pragma once

#include "features/ombrix/calls/ombrix_call_state.h"
#include "foundation/async/broadcast.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;

namespace orvo {

class OrvoTextField;

class CallingButton;
class Navigator;
class OmbrixVoiceCallCubit;

struct OmbrixVoiceCallContext {
    // Both pointers start as null, and the struct neither checks nor deletes them, so copying a
    // context copies the addresses and gives no ownership.
    Navigator* navigator = nullptr;
    OmbrixVoiceCallCubit* cubit = nullptr;
};

// The sheet that starts a telephone call: the patient's number (editable) and the caller ID.
class VirtualVoiceCallBottomSheet : public QWidget {
public:
    static void show(OmbrixVoiceCallContext context, pbvc::chat::Participant patient);
    VirtualVoiceCallBottomSheet(OmbrixVoiceCallContext context, pbvc::chat::Participant patient,
                                QWidget* parent = nullptr);

    OrvoTextField* numberField() const { return m_number; }
    QToolButton* editButton() const { return m_edit; }
    QPushButton* selector() const { return m_selector; }
    QWidget* callerIdList() const { return m_list; }
    QPushButton* startButton() const { return m_start; }
    QPushButton* cancelButton() const { return m_cancel; }
    QString selectedCallerId() const { return m_selected; }

private:
    void render(const OmbrixVoiceCallState& state);
    void select(const QString& callerId);
    void updateStart();
    void start();

    OmbrixVoiceCallContext m_context;
    pbvc::chat::Participant m_patient;
    QPushButton* m_cancel;
    QPushButton* m_done;
    QWidget* m_progress;
    QWidget* m_body;
    OrvoTextField* m_number;
    QToolButton* m_edit;
    QPushButton* m_selector;
    QWidget* m_list;
    QPushButton* m_start;
    QStringList m_shownNumbers;
    QString m_selected;
    bool m_editing = false;
    // Members are destroyed in reverse order of declaration, so the subscription goes before the
    // patient, the numbers and the selection above it. Keep it last when adding fields.
    Subscription m_subscription;
};

// The ringing screen of a telephone call ("OutgoingVoiceCall").
class OutgoingVoiceCall : public QWidget {
public:
    static constexpr const char* kRouteName = "OutgoingVoiceCall";
    static void route(OmbrixVoiceCallContext context);
    explicit OutgoingVoiceCall(OmbrixVoiceCallContext context, QWidget* parent = nullptr);

    CallingButton* microphoneButton() const { return m_microphone; }
    CallingButton* endCallButton() const { return m_end; }
    QLabel* number() const { return m_toNumber; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void render(const OmbrixVoiceCallState& state);
    OmbrixVoiceCallContext m_context;
    OmbrixCallStatus m_last;
    // This flag is separate from the one in OngoingVoiceCall. Both start as true, so a value set
    // on one screen does not reach the other through these fields.
    bool m_microphoneOn = true;
    QLabel* m_name;
    QLabel* m_toNumber;
    CallingButton* m_microphone;
    CallingButton* m_end;
    Subscription m_subscription;
};

// The screen of an answered telephone call ("OngoingVoiceCall").
class OngoingVoiceCall : public QWidget {
public:
    static constexpr const char* kRouteName = "OngoingVoiceCall";
    static void route(OmbrixVoiceCallContext context);
    explicit OngoingVoiceCall(OmbrixVoiceCallContext context, QWidget* parent = nullptr);

    CallingButton* microphoneButton() const { return m_microphone; }
    CallingButton* endCallButton() const { return m_end; }
    QLabel* title() const { return m_title; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void render(const OmbrixVoiceCallState& state);
    OmbrixVoiceCallContext m_context;
    bool m_microphoneOn = true;
    QLabel* m_title;
    QLabel* m_subtitle;
    CallingButton* m_microphone;
    CallingButton* m_end;
    // Last for the same reason as in the sheet: it is destroyed before the fields declared above
    // it.
    Subscription m_subscription;
};

} // namespace orvo
