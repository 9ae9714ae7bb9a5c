#pragma once

#include "features/ombrix/calls/ombrix_call_state.h"
#include "foundation/async/broadcast.h"
#include "vcclient/proto/apps/cw/response/translation_service.pb.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;

namespace orvo {

class OrvoTextField;

class CallingButton;
class Navigator;
class OmbrixVideoCallCubit;

// What the agent's call screens read: the window's navigator, the call and the signed-in
// user's display name (for the self view's initials).
struct OmbrixVideoCallContext {
    Navigator* navigator = nullptr;
    OmbrixVideoCallCubit* cubit = nullptr;
    std::function<QString()> sessionUserName;
};

// The initials of a name, by the one rule every avatar follows (avatarInitials).
QString ombrixInitials(const QString& name);

// Paints the latest frame of a video view, cropped to fill and centred; black without one.
class OmbrixVideoView : public QWidget {
public:
    explicit OmbrixVideoView(QWidget* parent = nullptr);
    void setView(std::shared_ptr<VideoView> view);
    bool hasFrame() const { return !m_frame.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<VideoView> m_view;
    Subscription m_frames;
    QImage m_frame;
};

// The trouble-shooting button and its menu of three notices for the patient.
class VideoCallTroubleShootWidget : public QWidget {
public:
    VideoCallTroubleShootWidget(OmbrixVideoCallCubit& cubit, QWidget* parent = nullptr);
    QToolButton* button() const { return m_button; }
    // The open menu, or null.
    QWidget* menu() const { return m_menu.data(); }

private:
    void openMenu();
    OmbrixVideoCallCubit& m_cubit;
    QToolButton* m_button;
    QPointer<QWidget> m_menu;
};

// A remote participant's place: its video, or its name in a grey circle; the guest row on
// position 1 and the muted label when given.
class VideoParticipantWidget : public QWidget {
public:
    VideoParticipantWidget(OmbrixVideoCallCubit& cubit, int position, QString name, bool withMutedLabel,
                           QWidget* parent = nullptr);
    void render(const OmbrixVideoCallState& state);
    bool showsVideo() const { return m_showsVideo; }
    OmbrixVideoView* video() const { return m_video; }
    QWidget* guestRow() const { return m_guestRow; }
    void setMutedLabelVisible(bool visible);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void layoutChildren();
    OmbrixVideoCallCubit& m_cubit;
    int m_position;
    QString m_name;
    bool m_showsVideo = false;
    std::shared_ptr<void> m_track;
    OmbrixVideoView* m_video;
    QWidget* m_guestRow = nullptr;
    QLabel* m_muted = nullptr;
};

// The agent's video call screen ("OmbrixVideoCall"): the call bar, one or two participant
// places, the self view and the five controls.
class OmbrixVideoCallScreen : public QWidget {
public:
    static constexpr const char* kRouteName = "OmbrixVideoCall";
    static void route(OmbrixVideoCallContext context);

    explicit OmbrixVideoCallScreen(OmbrixVideoCallContext context, QWidget* parent = nullptr);
    ~OmbrixVideoCallScreen() override;

    QToolButton* minimiseButton() const { return m_minimise; }
    VideoCallTroubleShootWidget* troubleShoot() const { return m_troubleShoot; }
    CallingButton* microphoneButton() const { return m_microphone; }
    CallingButton* endCallButton() const { return m_end; }
    CallingButton* cameraButton() const { return m_camera; }
    QToolButton* optionsButton() const { return m_options; }
    // The open options menu, or null.
    QWidget* optionsMenu() const { return m_optionsMenu.data(); }
    VideoParticipantWidget* tile(int position) const { return position == 0 ? m_patient : m_guest; }
    QLabel* title() const { return m_title; }
    bool showsSelfVideo() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void render(const OmbrixVideoCallState& state);
    void openOptions();
    void closeSelf();
    void layoutChildren();

    OmbrixVideoCallContext m_context;
    QWidget* m_bar;
    QLabel* m_title;
    VideoCallTroubleShootWidget* m_troubleShoot;
    QToolButton* m_minimise;
    VideoParticipantWidget* m_patient;
    VideoParticipantWidget* m_guest;
    QLabel* m_muted;
    QWidget* m_self;
    OmbrixVideoView* m_selfVideo;
    QLabel* m_selfInitials;
    QWidget* m_bottom;
    QToolButton* m_menu;
    CallingButton* m_microphone;
    CallingButton* m_end;
    CallingButton* m_camera;
    QToolButton* m_options;
    QPointer<QWidget> m_optionsMenu;
    int m_remoteCount = 0;
    bool m_wasMinimized = false;
    bool m_closing = false;
    Subscription m_subscription;
};

// The floating view of a minimised call, over the window: the patient's initials (the remote
// video while dragged) and the expand button that brings the screen back. It removes itself
// once the call is no longer minimised.
class OmbrixVideoCallPip : public QWidget {
public:
    static OmbrixVideoCallPip* show(OmbrixVideoCallContext context);
    // The one floating view of the process, or null.
    static OmbrixVideoCallPip* current();

    QToolButton* expandButton() const { return m_expand; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    OmbrixVideoCallPip(OmbrixVideoCallContext context, QWidget* window);
    void render(const OmbrixVideoCallState& state);
    void expand();

    OmbrixVideoCallContext m_context;
    QString m_initials;
    QToolButton* m_expand;
    OmbrixVideoView* m_video;
    std::optional<QPoint> m_dragOffset;
    Subscription m_subscription;
};

// The patient's trouble notice over the whole window; one per window, a newer notice
// replaces its text. Its close button clears the notice.
class OmbrixVideoProblemNotice : public QWidget {
public:
    static OmbrixVideoProblemNotice* show(QWidget* window, OmbrixVideoCallCubit& cubit, int problem);
    QLabel* text() const { return m_text; }
    QPushButton* closeButton() const { return m_close; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    OmbrixVideoProblemNotice(QWidget* window, OmbrixVideoCallCubit& cubit);
    OmbrixVideoCallCubit& m_cubit;
    QLabel* m_text;
    QPushButton* m_close;
};

// The guest sheet ("AddGuestBottomSheet"): the call's invitation link to copy, or an invitation
// by e-mail or SMS.
class AddGuestBottomSheet : public QWidget {
public:
    static void show(OmbrixVideoCallContext context);
    explicit AddGuestBottomSheet(OmbrixVideoCallContext context, QWidget* parent = nullptr);

    QLabel* link() const { return m_link; }
    QPushButton* copyButton() const { return m_copy; }
    OrvoTextField* field() const { return m_field; }
    QPushButton* sendButton() const { return m_send; }
    QPushButton* backButton() const { return m_back; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void render(const OmbrixVideoCallState& state);
    void send();

    OmbrixVideoCallContext m_context;
    QPushButton* m_back;
    QWidget* m_progress;
    QWidget* m_linkBox;
    QLabel* m_link;
    QPushButton* m_copy;
    OrvoTextField* m_field;
    QPushButton* m_send;
    Subscription m_subscription;
};

// One row of the interpreter sheets: the title, then the value (accent blue when highlighted),
// an arrow and a trailing icon; pressing it runs its action.
class AddInterpreterListTile : public QWidget {
public:
    struct Options {
        QString title;
        std::optional<QString> value;
        bool highlighted = false;
        bool arrow = false;
        std::function<void()> onTap;
        std::optional<char16_t> trailingIcon;
    };
    explicit AddInterpreterListTile(Options options, QWidget* parent = nullptr);
    QLabel* value() const { return m_value; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> m_onTap;
    QLabel* m_value = nullptr;
};

// The interpreter sheet ("AddInterpreterBottomSheet"): the widget's interpreter services and the
// details to give them; the pickers share its two selected indices.
class AddInterpreterBottomSheet : public QWidget {
public:
    using Data = ::orvo_protobuf::apps::cw::response::translation_service::Index::Data;
    // Starts loading the widget's services at once and opens the sheet.
    static void show(OmbrixVideoCallContext context, quint32 chatWidgetId);
    explicit AddInterpreterBottomSheet(OmbrixVideoCallContext context, QWidget* parent = nullptr);

    void setReply(Data reply);
    // The row titled by the key's text, or null.
    AddInterpreterListTile* row(const QString& titleKey) const;
    QPushButton* cancelButton() const { return m_cancel; }

private:
    void rebuild();
    void pick(bool services);

    OmbrixVideoCallContext m_context;
    std::optional<Data> m_reply;
    int m_service = 0;
    int m_language = 0;
    QPushButton* m_cancel;
    QWidget* m_rows;
    QWidget* m_progress;
};

// The picker of the interpreter sheet ("SelectLanguageBottomSheet"): one row per language or
// service; a pressed row becomes the selection (checked) and the picker stays open.
class SelectLanguageBottomSheet : public QWidget {
public:
    SelectLanguageBottomSheet(QStringList entries, int selected, std::function<void(int)> onSelect,
                              QWidget* parent = nullptr);
    QPushButton* entry(int index) const;
    QPushButton* nextButton() const { return m_next; }
    int selected() const { return m_selected; }

private:
    void render();
    std::vector<QPushButton*> m_entries;
    std::function<void(int)> m_onSelect;
    int m_selected;
    QPushButton* m_next;
};

} // namespace orvo
