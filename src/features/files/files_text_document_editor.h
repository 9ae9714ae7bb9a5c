#pragma once

#include "features/files/file_preview_context.h"
#include "features/files/media_file_preview_cubit.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"

#include <QWidget>

class QPushButton;
class QStackedLayout;

namespace orvo {

class DocumentTextField;
class FilesFileScaffold;

// The record of a new text document: a time-stamped ".txt" name and a path in the
// temporary folder that does not exist yet; it has no id until it is saved.
MediaFileEntity newTextDocument();

// Shows a plain-text file and, in edit mode, changes it or writes a new document. The
// saved text changes only once the write and the store have succeeded; a failure keeps
// edit mode and the typed text.
class FilesTextDocumentEditor : public QWidget {
    Q_OBJECT
public:
    FilesTextDocumentEditor(const FilePreviewContext& context, MediaFilePreviewCubit& cubit,
                            bool showCloseButton, QWidget* parent = nullptr);
    ~FilesTextDocumentEditor() override;

    bool isEditing() const { return m_editing; }
    const QString& savedText() const { return m_savedText; }
    QString editedText() const;
    DocumentTextField* textField() const { return m_text; }
    QWidget* saveButton() const;
    QWidget* discardButton() const;
    FilesFileScaffold* frame() const { return m_frame; }
    // The placeholder shown when the file could not be read as text, else null.
    QWidget* unreadablePlaceholder() const { return m_unreadable; }

    void onEditDocument();

Q_SIGNALS:
    // A save or discard ended (whatever its outcome).
    void finished();

private:
    void load();
    void setEditing(bool editing);
    void refresh();
    Task<> cancel();
    Task<> save();
    Task<> saveExisting();
    Task<> saveNew();
    Task<> failed(std::exception_ptr error);
    void closeScreen();

    FilePreviewContext m_context;
    MediaFilePreviewCubit& m_cubit;
    FilesFileScaffold* m_frame;
    QWidget* m_body;
    QStackedLayout* m_stack;
    DocumentTextField* m_text;
    QWidget* m_unreadable = nullptr;
    QPushButton* m_discard;
    QPushButton* m_save;
    QString m_savedText;
    bool m_editing = false;
    bool m_saving = false;
    bool m_loaded = false;
    Subscription m_states;
};

} // namespace orvo
