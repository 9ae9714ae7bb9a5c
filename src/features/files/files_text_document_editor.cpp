/*
 * Shows a text document read only and lets the user edit, discard or save it. load() puts the text
 * into the field and into m_savedText, the baseline that refresh() and cancel() compare the typed
 * text with. save() asks first, then either replaces a stored file or adds a new one, writing
 * through a temporary file. The coroutines hold a guarded pointer and check it after an await
 * before they use the editor again, since it can be closed meanwhile. The finished signal marks
 * the end of a discard or save attempt, whatever its outcome.
 */
#include "features/files/files_text_document_editor.h"

#include "domain/exceptions/file_system_exception.h"

#include "features/files/file_option_handlers.h"
#include "features/files/media_file_preview_provider.h"
#include "features/files/media_files_cubit.h"
#include "features/files/media_files_selection_cubit.h"
#include "features/files/widgets/document_text_field.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "foundation/platform/temp_file_result.h"
#include "foundation/utils/string_utils.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/dialogs/conversation_dialogs.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/placeholders.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {
namespace {

void writeText(const QString& path, const QString& text) {
    // QSaveFile puts the content in place only on commit, so a failure at any step leaves an
    // existing file as it was. Empty text is valid: write then returns 0, and only a negative
    // result is an error.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(text.toUtf8()) < 0 || !out.commit()) {
        throw FileSystemException(QStringLiteral("Cannot write the document"), path);
    }
}

QPushButton* textButton(const QString& key, const QString& name, bool bold, QWidget* parent) {
    auto* button = new QPushButton(uiText(key), parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    QFont font = button->font();
    font.setBold(bold);
    button->setFont(font);
    // A disabled action must look disabled: the save stays off until the text changes.
    followTextButtonColors(button);
    return button;
}

} // namespace

MediaFileEntity newTextDocument() {
    MediaFileEntity file;
    file.fileName = StringUtils::fileNameFromExt(QStringLiteral(".txt"));
    file.fileExt = QStringLiteral("txt");
    file.mime = QStringLiteral("text/plain");
    file.mediaType = MediaFileType::document;
    // Only names a place in the temporary folder; nothing is written here. saveNew takes its
    // suggested file name from this path.
    file.decryptedFilePath = QDir(QDir::tempPath()).filePath(file.fileName);
    file.timestamp = QDateTime::currentDateTimeUtc();
    return file;
}

FilesTextDocumentEditor::FilesTextDocumentEditor(const FilePreviewContext& context,
                                                 MediaFilePreviewCubit& cubit, bool showCloseButton,
                                                 QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_cubit(cubit)
    , m_body(new QWidget)
    , m_stack(new QStackedLayout(m_body))
    , m_text(new DocumentTextField(m_body)) {
    setObjectName(QStringLiteral("FilesTextDocumentEditor"));
    m_text->setObjectName(QStringLiteral("documentText"));
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setPlaceholderText(uiText(QStringLiteral("cta.add_text_here")));
    // The Tab key types a tab character in the document and does not move the focus to the
    // buttons.
    m_text->setTabChangesFocus(false);
    m_stack->addWidget(m_text);
    m_frame = new FilesFileScaffold(context, cubit, m_body, showCloseButton, this);
    m_discard = textButton(QStringLiteral("cta.discard"), QStringLiteral("discardButton"), false, m_frame);
    m_save = textButton(QStringLiteral("cta.save"), QStringLiteral("saveButton"), true, m_frame);
    m_frame->addLeading(m_discard);
    m_frame->addAction(m_save);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame);

    // Runs on each edit, so the save button follows the comparison with the saved text while the
    // user types.
    connect(m_text, &DocumentTextField::textChanged, this, &FilesTextDocumentEditor::refresh);
    connect(m_discard, &QPushButton::clicked, this,
            [this] { runDetached(cancel(), QStringLiteral("Discarding a document's changes failed")); });
    connect(m_save, &QPushButton::clicked, this,
            [this] { runDetached(save(), QStringLiteral("Saving a document failed")); });
    QPointer<FilesTextDocumentEditor> self(this);
    // The cubit can outlive this widget, so the callback checks the guarded pointer before it
    // touches a member.
    m_states = m_cubit.listen([self](const MediaFilePreviewState& state) {
        if (self) {
            // A route that carried the id only: the text is read once the row is known.
            if (!self->m_loaded && !state.mediaFile.fileName.isEmpty()) {
                self->load();
            }
            self->refresh();
        }
    });
    // The options menu's edit entry switches this editor into edit mode.
    m_frame->setOnEditDocument([self]() -> Task<> {
        if (self) {
            self->onEditDocument();
        }
        co_return;
    });
    load();
}

FilesTextDocumentEditor::~FilesTextDocumentEditor() = default;

void FilesTextDocumentEditor::load() {
    // The row is not known yet. m_loaded stays false, and the listener calls again once a state
    // carries a file name.
    if (m_cubit.state().mediaFile.fileName.isEmpty()) {
        return;
    }
    // Set before the read, even if that fails: otherwise each later state would load again and
    // overwrite typed text. After a failure only the retry action reads again.
    m_loaded = true;
    if (m_cubit.state().createFile) {
        // A new document has no content to read, so it opens for typing at once and its baseline
        // stays empty.
        setEditing(true);
        return;
    }
    try {
        m_savedText = m_cubit.readFileAsTextSync();
        m_text->showDocument(m_savedText);
        if (m_unreadable != nullptr) {
            m_stack->setCurrentWidget(m_text);
            delete m_unreadable;
            m_unreadable = nullptr;
        }
    } catch (...) {
        AppLog::warn(QStringLiteral("The document cannot be read as text"), std::current_exception());
        // A retry that fails again keeps the placeholder already on the stack.
        if (m_unreadable == nullptr) {
            EmptyPlaceholder::Options options;
            options.title = uiText(QStringLiteral("message.file.text_unreadable.title"));
            options.message = uiText(QStringLiteral("message.file.text_unreadable.message"));
            options.actionLabel = uiText(QStringLiteral("cta.retry"));
            options.onAction = [this] { load(); };
            m_unreadable = new EmptyPlaceholder(std::move(options), m_body);
            m_unreadable->setObjectName(QStringLiteral("unreadable"));
            m_stack->addWidget(m_unreadable);
        }
        m_stack->setCurrentWidget(m_unreadable);
    }
    // Ends in read-only mode whether the read worked or not; this also brings the buttons up to
    // date through refresh().
    setEditing(false);
}

QString FilesTextDocumentEditor::editedText() const {
    return m_text->documentText();
}
QWidget* FilesTextDocumentEditor::saveButton() const {
    return m_save;
}
QWidget* FilesTextDocumentEditor::discardButton() const {
    return m_discard;
}

void FilesTextDocumentEditor::onEditDocument() {
    // While the text could not be read the field does not hold the file's content, and saving from
    // it would replace the document with something else.
    if (m_unreadable == nullptr) {
        setEditing(true);
    }
}

void FilesTextDocumentEditor::setEditing(bool editing) {
    // Must be set before refresh(), which derives the visible buttons from it.
    m_editing = editing;
    m_text->setEditable(editing);
    refresh();
    if (editing) {
        m_text->setFocus(Qt::OtherFocusReason);
        m_text->moveCursor(QTextCursor::End);
    } else {
        m_text->clearFocus();
    }
}

void FilesTextDocumentEditor::refresh() {
    // The shared file operations affect only the star; the save button depends on this editor's
    // own m_saving.
    const bool busy = m_context.files->state().status == StateStatusProcess::process;
    m_discard->setVisible(m_editing);
    m_save->setVisible(m_editing);
    const QString text = editedText();
    // With "abc" saved, "abc" and an empty field leave the button off and "abcd" turns it on. In a
    // new document the baseline is empty, so the first typed character does.
    m_save->setEnabled(!m_saving && !text.isEmpty() && text != m_savedText);
    // The frame shows its star again on each state and theme: it is told, not overridden.
    m_frame->setStarOffered(!m_editing);
    m_frame->starButton()->setEnabled(!busy);
    m_frame->optionsButton()->setVisible(!m_editing);
    // Closing the route while editing would drop the typed text unasked: discard comes first.
    if (m_frame->routeCloseButton() != nullptr) {
        m_frame->routeCloseButton()->setVisible(!m_editing);
    }
    // Either close button may be absent, so each is checked for null before it is hidden for the
    // time of editing.
    if (m_frame->closeButton() != nullptr) {
        m_frame->closeButton()->setVisible(!m_editing);
    }
}

Task<> FilesTextDocumentEditor::cancel() {
    QPointer<FilesTextDocumentEditor> self(this);
    const bool isNew = m_cubit.state().createFile;
    // Nothing would be lost, so no question is asked.
    if (editedText() == m_savedText) {
        if (isNew) {
            closeScreen();
        } else {
            setEditing(false);
        }
        Q_EMIT finished();
        co_return;
    }
    const bool yes = co_await ConfirmationI18nDialog::show(
        *m_context.navigator, QStringLiteral("message.file.discard_changes.message"),
        QStringLiteral("message.file.discard_changes.title"));
    // The editor may have been destroyed while the dialog was open; without this check the lines
    // below would use a dead object.
    if (!self) {
        co_return;
    }
    if (yes) {
        if (isNew) {
            closeScreen();
        } else {
            // Read only first: a long line is then shown in display blocks at once.
            setEditing(false);
            m_text->showDocument(m_savedText);
        }
    }
    // Also sent when the user declines; the editor then stays in edit mode with the typed text.
    Q_EMIT finished();
}

Task<> FilesTextDocumentEditor::save() {
    // Ignores a further request while the store is still writing.
    if (m_saving) {
        co_return;
    }
    if (m_cubit.state().createFile) {
        co_await saveNew();
    } else {
        co_await saveExisting();
    }
}

Task<> FilesTextDocumentEditor::saveExisting() {
    QPointer<FilesTextDocumentEditor> self(this);
    const bool yes = co_await ConfirmationI18nDialog::show(
        *m_context.navigator, QStringLiteral("message.file.save_changes.message"),
        QStringLiteral("message.file.save_changes.title"));
    if (!self) {
        co_return;
    }
    if (!yes) {
        Q_EMIT finished();
        co_return;
    }
    // Both are taken before the store is awaited, so the file, the working copy and the later
    // baseline all get the same text even if the field changes meanwhile.
    const QString text = editedText();
    const MediaFileEntity file = m_cubit.state().mediaFile;
    m_saving = true;
    // Turns the save button off for as long as m_saving is set.
    refresh();
    // A catch block cannot contain co_await, so the exception is kept here and reported after the
    // try.
    std::exception_ptr failure;
    try {
        // The new content goes into a private temporary file first: the store replaces the
        // encrypted copy from it, then the working copy is rewritten.
        const TempFileResult temp = createTempFileWithExtension(file.fileExt);
        // Holds an error from the write or the store until the temporary file has been disposed
        // of, then it is thrown on. This way dispose() runs on success and on failure.
        std::exception_ptr inner;
        try {
            writeText(temp.file, text);
            // If this throws, the working copy is not touched and still matches the stored one.
            MediaFileEntity replaced = co_await m_context.files->replaceFile(file, temp.file);
            // The working copy follows once the stored copy has the new text.
            if (file.decryptedFilePath) {
                writeText(*file.decryptedFilePath, text);
            }
            // m_cubit is reached through the editor, so a closed editor skips the update; the
            // files are written all the same.
            if (self) {
                m_cubit.update(std::move(replaced));
            }
        } catch (...) {
            inner = std::current_exception();
        }
        // Only after the awaited replaceFile has ended, since that call reads from this file.
        temp.dispose();
        if (inner) {
            std::rethrow_exception(inner);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    // Reset before failed(), whose refresh() would otherwise leave the save button off and block
    // another attempt.
    m_saving = false;
    if (failure) {
        co_await failed(failure);
        co_return;
    }
    // The new baseline comes before setEditing, so the refresh() inside it finds no unsaved
    // change.
    m_savedText = text;
    setEditing(false);
    closeScreen();
    Q_EMIT finished();
}

Task<> FilesTextDocumentEditor::saveNew() {
    QPointer<FilesTextDocumentEditor> self(this);
    // Suggests just the name: a working path ending in notes/list.txt gives list.txt. Without a
    // path the entity's file name is used.
    const QString current =
        QFileInfo(m_cubit.state().mediaFile.decryptedFilePath.value_or(m_cubit.state().mediaFile.fileName))
            .fileName();
    SaveFileDialogOptions options;
    options.fileType = MediaFileType::document;
    options.autoUploadToPellary = m_context.autoUploadToPellary();
    const SaveFileResult result = co_await showSaveFileDialog(
        *m_context.navigator, current, uiText(QStringLiteral("label.files.save.document")), options);
    if (!self) {
        co_return;
    }
    // Cancelling the dialog keeps the editor in edit mode with the text unsaved.
    if (!result.isSave()) {
        Q_EMIT finished();
        co_return;
    }
    const QString text = editedText();
    m_saving = true;
    refresh();
    std::exception_ptr failure;
    std::optional<MediaFileEntity> stored;
    try {
        const TempFileResult temp = createTempFileWithExtension(QStringLiteral("txt"));
        std::exception_ptr inner;
        try {
            // Only the last part of the chosen name is used, so the file lands directly in the
            // temporary folder: for a/b.txt it is b.txt. The store still receives the name as it
            // was entered.
            const QString path = QDir(temp.folder).filePath(QFileInfo(result.fileName).fileName());
            writeText(path, text);
            stored = co_await m_context.files->addFile(path, MediaFileType::document, result.fileName);
        } catch (...) {
            inner = std::current_exception();
        }
        temp.dispose();
        if (inner) {
            std::rethrow_exception(inner);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    m_saving = false;
    if (failure) {
        co_await failed(failure);
        co_return;
    }
    // stored has a value here, because an exception before its assignment ends in the failure
    // branch above.
    m_cubit.update(*stored, false);
    m_savedText = text;
    setEditing(false);
    if (result.uploadToPellary) {
        // Not awaited: the document is already stored, so a failing upload does not turn the save
        // into a failure.
        runDetached(m_context.uploadToPellary(*stored),
                    QStringLiteral("Queueing a document for the cloud store failed"));
    }
    closeScreen();
    m_context.selection->clear();
    Q_EMIT finished();
}

Task<> FilesTextDocumentEditor::failed(std::exception_ptr error) {
    AppLog::error(QStringLiteral("Saving a text document failed"), error);
    // The callers have cleared m_saving, and neither edit mode nor the baseline has changed, so
    // this enables the save button again for the text still in the field.
    refresh();
    // Sent before the toast, so a listener does not wait until the message is gone.
    Q_EMIT finished();
    FlushbarOptions options;
    options.title = QStringLiteral("message.file.save_failed.title");
    co_await showFlushbarToast(*m_context.navigator, FlushbarType::error,
                               QStringLiteral("message.file.save_failed.message"), options);
}

void FilesTextDocumentEditor::closeScreen() {
    // Only a screen that is a route of its own closes; in the Files page's pane it stays.
    Navigator& navigator = *m_context.navigator;
    const auto& routes = navigator.routes();
    // Starts at 1, so the bottom route is never removed. An editor in a pane of that route matches
    // none of the others and stays open.
    for (std::size_t i = 1; i < routes.size(); ++i) {
        QWidget* content = routes[i]->content();
        if (content != nullptr && (content == this || content->isAncestorOf(this))) {
            navigator.removeRoute(routes[i]);
            // The search must stop here, as routes refers to the navigator's own list, which the
            // removal has changed.
            return;
        }
    }
}

} // namespace orvo
