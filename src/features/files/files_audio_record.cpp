/*
 * Builds the recording screen and carries out its save. The view state works the recorder and the
 * player, and its signals bring the digits and the buttons up to date. save() keeps a fixed order:
 * stop a recording still under way, get the file, ask for a name, have the store copy it, remove
 * the temporary file, then leave the screen. The screen can be destroyed during these waits, so a
 * QPointer is checked before members are used again. m_saving keeps a second save out, and each
 * way out that leaves the screen standing clears it.
 */
#include "features/files/files_audio_record.h"

#include "features/audio/widgets/playback_controls.h"
#include "features/audio/widgets/recorder_status_strip.h"
#include "features/audio/widgets/recording_icon.h"
#include "features/audio/widgets/recording_waveform.h"
#include "features/files/media_files_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "ui/audio/audio_player_views.h"
#include "ui/dialogs/conversation_dialogs.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/frames/screen_frames.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/advanced_countdown.h"
#include "ui/widgets/interaction.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvo {

namespace {

using std::chrono::milliseconds;

QPushButton* frameTextButton(const QString& key, const QString& name, bool bold, QWidget* parent) {
    auto* button = new QPushButton(uiText(key), parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    QFont font = button->font();
    font.setBold(bold);
    button->setFont(font);
    // A disabled action must look disabled: the save stays off while recording.
    followTextButtonColors(button);
    return button;
}

// Decides which clock the screen shows: the recorder's time in these three states, the player's
// position in the others.
bool isRecordingControls(PlaybackControlsState controls) {
    return controls == PlaybackControlsState::recording ||
           controls == PlaybackControlsState::recordingPaused ||
           controls == PlaybackControlsState::recordingStopped;
}

} // namespace

FilesAudioRecord::FilesAudioRecord(const FilePreviewContext& context, AudioRecorderViewHooks hooks,
                                   QWidget* parent)
    : QWidget(parent)
    , m_context(context) {
    setObjectName(QStringLiteral("FilesAudioRecord"));
    // Comes before the widgets, because the status strip and the controls are built on it.
    m_state = new AudioRecorderViewState(this, std::move(hooks), [this] { closeScreen(); });

    auto* body = new QWidget(this);
    QVBoxLayout* column = recorderScreenColumn(body);
    QWidget* columnBox = column->parentWidget();

    m_time = new AdvancedCountdown(milliseconds(250), milliseconds(100),
                                   appFont(currentTheme().fontFamily, 40, 500), columnBox);
    m_time->setObjectName(QStringLiteral("FilesAudioRecordTime"));
    column->addWidget(m_time, 0, Qt::AlignHCenter);

    m_status = new RecorderStatusStrip(*m_state, RecorderStatusStrip::Layout{32, 40, {}}, columnBox);
    m_status->setObjectName(QStringLiteral("FilesAudioRecordStatus"));
    column->addWidget(m_status);

    m_controls = recorderPlaybackControls(*m_state, 60, columnBox);
    column->addWidget(m_controls);
    column->addStretch(1);

    m_cancel =
        frameTextButton(QStringLiteral("cta.cancel"), QStringLiteral("FilesAudioRecordCancel"), false, this);
    m_save = frameTextButton(QStringLiteral("cta.save"), QStringLiteral("FilesAudioRecordSave"), true, this);
    connect(m_save, &QPushButton::clicked, this,
            [this] { runDetached(save(), QStringLiteral("Saving the recording failed")); });

    ScreenScaffold::Options options;
    options.body = body;
    options.title = uiText(QStringLiteral("label.title.record_audio"));
    // The frame's leading control takes the press, so the cancel flow is its back handler:
    // closing the route directly would drop a long recording without asking.
    options.leading = m_cancel;
    options.onBack = [this] {
        // In the initial state there is nothing to ask about, so the screen closes at once.
        // Otherwise cancel() takes over, and the view state has closeScreen() as its callback.
        if (m_state->controls() == PlaybackControlsState::initial) {
            closeScreen();
            return;
        }
        runDetached(m_state->cancel(), QStringLiteral("Cancelling the recording failed"));
    };
    options.automaticLeading = false;
    options.actions = {m_save};
    options.navigator = context.navigator;
    auto* frame = new ScreenScaffold(std::move(options), this);
    // Must be set before renderControls() at the end of the constructor, which shows or hides it.
    m_leadingControl = frame->leadingControl();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);

    connect(m_state, &AudioRecorderViewState::controlsChanged, this, [this] { renderControls(); });
    connect(m_state, &AudioRecorderViewState::recorderChanged, this, [this] { renderTime(); });
    connect(m_state, &AudioRecorderViewState::playerChanged, this, [this] { renderTime(); });
    // The save button also depends on whether the store is busy, so changes there refresh it too.
    m_filesStates = context.files->listen([this](const MediaFilesState&) { refreshActions(); });
    renderControls();
}

// A change of controls can switch the clock's source and the buttons' state, so both are redrawn;
// recorder and player changes redraw the time alone.
void FilesAudioRecord::renderControls() {
    renderTime();
    refreshActions();
}

void FilesAudioRecord::renderTime() {
    const PlaybackControlsState controls = m_state->controls();
    m_time->setValue(std::chrono::duration_cast<milliseconds>(isRecordingControls(controls)
                                                                  ? m_state->recorder().state().recorded
                                                                  : m_state->player().state().position));
}

void FilesAudioRecord::refreshActions() {
    const PlaybackControlsState controls = m_state->controls();
    // Hides the frame's whole control, since m_cancel is only the label inside it.
    m_leadingControl->setVisible(controls != PlaybackControlsState::initial);
    const bool busy = m_context.files->state().status == StateStatusProcess::process;
    // A save under way, a busy store or a running recording turns the button off. A paused
    // recording leaves it on, and save() then stops the recording first.
    m_save->setEnabled(!m_saving && !busy && controls != PlaybackControlsState::recording);
}

void FilesAudioRecord::closeScreen() {
    m_context.navigator->removeRouteOf(this);
}

Task<> FilesAudioRecord::save() {
    // save() is public, so the disabled button alone would not keep a second call out.
    if (m_saving) {
        co_return;
    }
    const QPointer<FilesAudioRecord> self(this);
    m_saving = true;
    refreshActions();
    // A running or paused recording stops as the stop control stops it, ready to play back:
    // a save that does not go through leaves the recording to listen to, not a spinner.
    const AudioRecordStatus recording = m_state->recorder().state().status;
    if (recording == AudioRecordStatus::recording || recording == AudioRecordStatus::paused) {
        co_await m_state->stop();
        if (!self) {
            co_return;
        }
    }
    const std::optional<QString> file = co_await m_state->finish();
    if (!self) {
        co_return;
    }
    // With no file there is nothing to store: the save ends without a message and the button is
    // freed.
    if (!file) {
        m_saving = false;
        refreshActions();
        co_return;
    }
    SaveFileDialogOptions options;
    options.fileType = MediaFileType::audio;
    options.autoUploadToPellary = m_context.autoUploadToPellary();
    const SaveFileResult result =
        co_await showSaveFileDialog(*m_context.navigator, QFileInfo(*file).fileName(),
                                    uiText(QStringLiteral("label.files.save.audio")), options);
    if (!self) {
        co_return;
    }
    // The file has not been marked as taken yet, so leaving the dialog keeps the recording with
    // the recorder, ready for another save.
    if (!result.isSave()) {
        m_saving = false;
        refreshActions();
        co_return;
    }
    // While the store copies it the file is the save's: a screen closed meanwhile leaves it
    // to this.
    m_state->recorder().setRecordedFileTaken(true);
    std::optional<MediaFileEntity> stored;
    // A throw is logged and leaves stored empty. The code below takes that as the failure, so the
    // clean-up and the message still get their turn.
    try {
        stored = co_await m_context.files->addFile(*file, MediaFileType::audio, result.fileName);
    } catch (...) {
        AppLog::error(QStringLiteral("Saving a recording failed"), std::current_exception());
    }
    // The store keeps its own copy: the recorder's temporary file would stay behind in the
    // decrypted folder, outside every list, after the stored copy is deleted.
    if (stored ? QFileInfo(*file).canonicalFilePath() !=
                     QFileInfo(stored->decryptedFilePath.value_or(QString())).canonicalFilePath()
               : !self) {
        // Reached in two cases: the stored copy lies at another path, or the save failed and the
        // screen is gone, so nobody can try again. Canonical paths resolve links and "..", so two
        // spellings of one path are not taken for two files, which would delete the stored copy
        // itself.
        QFile::remove(*file);
    }
    // Checked only after the removal, which uses no member and has to run even when the screen is
    // gone.
    if (!self) {
        co_return;
    }
    m_saving = false;
    refreshActions();
    if (!stored) {
        // Kept for another try; the recorder deletes it if the screen goes unsaved.
        m_state->recorder().setRecordedFileTaken(false);
        FlushbarOptions toast;
        toast.title = QStringLiteral("message.file.save_failed.title");
        // Nothing uses the screen after this wait, so it needs no further check of self.
        co_await showFlushbarToast(*m_context.navigator, FlushbarType::error,
                                   QStringLiteral("message.file.save_failed.message"), toast);
        co_return;
    }
    // The recording is already stored, so the upload is queued detached and the screen does not
    // wait for it.
    if (result.uploadToPellary) {
        runDetached(m_context.uploadToPellary(*stored),
                    QStringLiteral("Queueing a recording for the cloud store failed"));
    }
    // Goes back to the first route, while closeScreen() removes this screen's route alone.
    m_context.navigator->popUntilIsFirst();
}

} // namespace orvo
