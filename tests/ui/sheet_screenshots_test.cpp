/*
 * Opens a range of sheets and dialogs in light and dark and saves a picture of each under
 * ORVO_SCREENSHOT_DIR, then does the same for the audio status bars on a plain panel. A table
 * pairs a file name with a function that opens one sheet on a Navigator; shoot() gives it a fresh
 * window, grabs the result and closes it. The show functions return tasks that end with the user's
 * answer, which nobody gives here, so discard() starts them and drops the result. The brightness
 * is shared through AppTheme and is set back to light after each test's loop.
 */
#include "foundation/i18n/translations.h"
#include "support/test_support.h"
#include "ui/audio/audio_player_views.h"
#include "ui/dialogs/app_update_dialogs.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/dialogs/conversation_dialogs.h"
#include "ui/dialogs/device_dialogs.h"
#include "ui/dialogs/send_media_file_conversation_dialog.h"
#include "ui/sheets/action_sheet.h"
#include "ui/sheets/bottom_sheet.h"
#include "ui/sheets/choice_sheets.h"
#include "ui/sheets/pellary_list_sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/interaction.h"
#include "ui_test_support.h"

#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Answers without disk or network: read() gives "22", the id of the "South wing" row in the list
// below as text, and write() drops its value, so one picture cannot influence the next.
class NoDefault : public PellaryDefaultStore {
public:
    Task<std::optional<QString>> read() override { co_return std::optional<QString>(QStringLiteral("22")); }
    Task<> write(QString) override { co_return; }
};

// Starts a task whose result is not needed. The wrapper turns a task of any result type, void
// included, into one that returns bool. The task is passed as a parameter and not captured: a
// coroutine keeps its parameters in its own frame, while captures stay in the lambda object, a
// temporary that is gone at the end of this statement, when the coroutine may still be waiting.
template <typename T> void discard(QCoro::Task<T> task) {
    test::start([](QCoro::Task<T> t) -> QCoro::Task<bool> {
        co_await std::move(t);
        co_return true;
    }(std::move(task)));
}

// Opens one sheet or dialog on a fresh window, saves the window, closes it again.
void shoot(const QString& name, Brightness brightness, const std::function<void(Navigator&)>& open) {
    // Comes before the window is made, since the palette below and several openers read
    // currentTheme() as they run.
    AppTheme::instance().setBrightness(brightness);
    test::NavigatorWindow w(QSize(900, 700));
    w.window.setAutoFillBackground(true);
    w.window.setPalette(currentTheme().palette());
    open(*w.navigator);
    // The opener returns while its sheet is still up, so pending events are run first to let the
    // sheet be laid out and shown before the grab.
    test::drainEvents();
    const QString file =
        QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
            .filePath(name + (brightness == Brightness::dark ? QStringLiteral("_dark.png")
                                                             : QStringLiteral("_light.png")));
    QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
    EXPECT_TRUE(w.window.grab().save(file)) << file.toStdString();
    // The first route counts as one, so a depth of 1 means the opener pushed nothing and the
    // picture shows a bare window. The check does not end the function, so the closing below still
    // runs.
    EXPECT_GT(w.navigator->depth(), 1) << name.toStdString();
    // Closes the sheet while the window and navigator still exist; the second drain lets the work
    // that closing sets off run before both are destroyed on return.
    w.navigator->popUntilIsFirst();
    test::drainEvents();
}

TEST(SheetScreenshots, EachSheetKindAndDialogInLightAndDark) {
    AppTheme::loadFonts();
    // Each name is a stem: sheet_reminder becomes sheet_reminder_light.png and
    // sheet_reminder_dark.png. Stems must be unique, or a later picture replaces an earlier one.
    // The openers run once per brightness, so they capture nothing and build their widgets and
    // options anew on each call.
    const std::vector<std::pair<QString, std::function<void(Navigator&)>>> shots{
        {QStringLiteral("sheet_reminder"),
         [](Navigator& n) {
             discard(
                 ReminderSheet::show(n, QStringLiteral("Clock-out reminder"), {true, {0, 15, 30, 45, 60}}));
         }},
        {QStringLiteral("sheet_attachment"),
         [](Navigator& n) {
             discard(AddAttachmentSheet::show(n, {AddAttachmentSheetOption::camera,
                                                  AddAttachmentSheetOption::orvoFiles,
                                                  AddAttachmentSheetOption::files}));
         }},
        {QStringLiteral("sheet_resend"), [](Navigator& n) { discard(showResendMessageSheet(n, true)); }},
        {QStringLiteral("sheet_pellary"),
         [](Navigator& n) {
             // The third name comes to 124 characters, far more than fits across the window at a
             // normal text size, so the picture shows how a row copes with a name that is too
             // long.
             discard(PellaryListSheet::show(
                 n,
                 {{QStringLiteral("North wing"), 11},
                  {QStringLiteral("South wing"), 22},
                  {QString(QStringLiteral("A very long storage group name ")).repeated(4), 33}},
                 std::make_shared<NoDefault>()));
         }},
        {QStringLiteral("sheet_bottom_flat"),
         [](Navigator& n) {
             auto* body = new QLabel(QStringLiteral("Body"));
             body->setAlignment(Qt::AlignCenter);
             discard(showBottomSheetModal(n, body, currentTheme().card, true,
                                          new FlatHeader(QStringLiteral("cta.location"))));
         }},
        {QStringLiteral("sheet_bottom_tall"),
         [](Navigator& n) {
             discard(showBottomSheetModal(n, new QLabel(QStringLiteral("Answer")), currentTheme().card, false,
                                          new BottomSheetHeader(QStringLiteral(
                                              "How do I start a virtual conversation with a patient?")),
                                          {true, std::nullopt, true}));
         }},
        {QStringLiteral("dialog_save_file"),
         [](Navigator& n) {
             SaveFileDialogOptions o;
             o.isRename = true;
             discard(showSaveFileDialog(n, QStringLiteral("report.pdf"), QStringLiteral("Rename file"), o));
         }},
        {QStringLiteral("dialog_success"),
         [](Navigator& n) {
             discard(
                 showSuccessAlertDialog(n, QStringLiteral("The file was saved."), QStringLiteral("Saved")));
         }},
        {QStringLiteral("dialog_update"),
         [](Navigator& n) {
             // This entry and the next differ in status: here an upgrade with no message, there a
             // forced one with its own text. Default-made dependencies are enough for both, as no
             // button is pressed.
             discard(AppUpdateAvailableDialog::show(
                 n, AppUpgradePolicy{AppSupportStatus::upgrade, 2, std::nullopt, std::nullopt},
                 AppUpdateDependencies{}));
         }},
        {QStringLiteral("dialog_update_required"),
         [](Navigator& n) {
             discard(AppUpdateAvailableDialog::show(
                 n,
                 AppUpgradePolicy{AppSupportStatus::forceUpgrade, 9,
                                  QStringLiteral("Version 9 is required to go on."), std::nullopt},
                 AppUpdateDependencies{}));
         }},
        {QStringLiteral("dialog_version"),
         [](Navigator& n) {
             discard(AppVersionDialog::show(n, QStringLiteral("1.0.0"), QStringLiteral("1")));
         }},
        {QStringLiteral("dialog_device_settings"),
         [](Navigator& n) {
             discard(showDeviceSettingsDialog(n, QStringLiteral("Allow the camera in the settings."),
                                              QStringLiteral("Camera")));
         }},
        {QStringLiteral("dialog_chat_type"), [](Navigator& n) { discard(showChatTypeDialog(n)); }},
        {QStringLiteral("dialog_camera_permission"),
         [](Navigator& n) { discard(showCameraPermissionDialog(n)); }},
        {QStringLiteral("dialog_quit_app"), [](Navigator& n) { discard(QuitAppDialog::show(n)); }},
        {QStringLiteral("dialog_delete_confirmation"),
         [](Navigator& n) {
             // With useTranslate set the texts are given as translation keys, unlike the plain
             // sentences handed to the dialogs above.
             DeleteConfirmationDialog::Options o;
             o.title = QStringLiteral("cta.audio_recording");
             o.message = QStringLiteral("cta.unsaved_recording_warning");
             o.cancelText = QStringLiteral("cta.continue_recording");
             o.confirmText = QStringLiteral("cta.delete_recording");
             o.useTranslate = true;
             discard(DeleteConfirmationDialog::show(n, o));
         }},

        {QStringLiteral("sheet_voice_call"),
         [](Navigator& n) {
             discard(VoiceCallOptionsSheet::show(
                 n, {5, QStringLiteral("555-0100"), QStringLiteral("555-0199")}, VoiceCallOptionsHooks{}));
         }},
        {QStringLiteral("dialog_send_media"),
         [](Navigator& n) {
             SendMediaFileConversationHooks hooks;
             // A stand-in for the chat list's section: its title, its new action and a few rows.
             hooks.buildSection = [](const QString& title, auto, auto) {
                 // Returned without a parent. The layouts make the label, button and list its
                 // children, so whoever takes the section over has a single widget to own. The two
                 // unnamed arguments are ignored.
                 auto* section = new QWidget();
                 auto* column = new QVBoxLayout(section);
                 // Made without a parent, so its label and button become children of the section
                 // only when the row is added to the column below.
                 auto* header = new QHBoxLayout();
                 header->addWidget(new QLabel(title));
                 header->addStretch(1);
                 header->addWidget(new QPushButton(uiText(QStringLiteral("cta.new"))));
                 column->addLayout(header);
                 auto* list = new QListWidget();
                 list->addItems({QStringLiteral("Ward round notes"), QStringLiteral("Discharge plan"),
                                 QStringLiteral("Night shift handover")});
                 column->addWidget(list);
                 return section;
             };
             discard(SendMediaFileConversationDialog::show(n, Json{{"id", "m-1"}}, QStringLiteral("Home"),
                                                           hooks));
         }},
    };
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        for (const auto& [name, open] : shots) {
            shoot(name, brightness, open);
        }
    }
    // shoot() leaves the brightness it was given, and the last round was dark.
    AppTheme::instance().setBrightness(Brightness::light);
}

TEST(SheetScreenshots, AudioStatusBars) {
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        QWidget panel;
        panel.setAutoFillBackground(true);
        panel.setPalette(currentTheme().palette());
        panel.resize(360, 200);
        // Shared by all the bars and never started, so what they draw from it does not depend on
        // the moment of the grab.
        QVariantAnimation pulse;
        int y = 8;
        for (PlaybackControlsState state :
             {PlaybackControlsState::playing, PlaybackControlsState::playingPaused,
              PlaybackControlsState::recording, PlaybackControlsState::recordingPaused,
              PlaybackControlsState::recordingStopped}) {
            // Only the running recording is given a colour, an opaque red; the other states, a
            // paused recording included, pass none and leave the choice to the bar.
            auto* bar = new AudioPlayerStatusBar(&pulse,
                                                 state == PlaybackControlsState::recording
                                                     ? std::optional<QColor>(QColor::fromRgba(0xFFED4B44))
                                                     : std::nullopt,
                                                 new QLabel(QStringLiteral("0:12")),
                                                 new AudioPlayerStateSwitcher(&pulse, state, 32), &panel);
            // Placed by hand, as the panel has no layout. Steps of 38 leave 2 pixels between bars
            // 36 high: the tops are at 8, 46, 84, 122 and 160, and the last bar ends at 196,
            // inside the panel's 200. A sixth state would need a taller panel.
            bar->setGeometry(8, y, 344, 36);
            y += 38;
        }
        // Shown after the bars are made, because showing a parent shows its children, while a
        // child added to a visible parent stays hidden until it is shown itself.
        panel.show();
        test::drainEvents();
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        EXPECT_TRUE(panel.grab().save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                                          .filePath(brightness == Brightness::dark
                                                        ? QStringLiteral("audio_bars_dark.png")
                                                        : QStringLiteral("audio_bars_light.png"))));
    }
    AppTheme::instance().setBrightness(Brightness::light);
}

} // namespace
} // namespace orvo
