/*
 * Declares the screen of signed documents, which owns its cubit and shows what that cubit's state
 * holds. The accessors expose the parts built in the constructor, and these stay the same for the
 * life of the widget, apart from the search placeholder, which comes and goes with the results.
 */
#pragma once

#include "features/files/file_preview_context.h"
#include "features/files/files_quick_options.h"
#include "foundation/async/subscription.h"

#include <QWidget>

#include <memory>

class QLabel;
class QVBoxLayout;

namespace orvo {

class OrvoTextField;
class PrimarySearchBar;

class FilesCardHeader;
class FilesGridListView;
class MediaFilesSignedCubit;
class MediaFilesViewCubit;

// The signed documents: their count, the card header (orders modified, name, size) and
// the list or grid; in selection mode opening a document answers it through `picked`.
class FilesSnapAndSignList : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kRouteName = "FilesSnapAndSignList";

    // The view cubit belongs to the caller; it is passed by reference to the holder, the header
    // and the list.
    FilesSnapAndSignList(FilePreviewContext context, MediaFilesViewCubit& view, bool selectionMode,
                         QWidget* parent = nullptr);
    ~FilesSnapAndSignList() override;

    MediaFilesSignedCubit& holder() const { return *m_signed; }
    FilesGridListView* files() const { return m_files; }
    FilesCardHeader* header() const { return m_header; }
    QLabel* summary() const { return m_summary; }
    // Null unless the current search term has no matches; do not keep the pointer, as refresh()
    // deletes the widget.
    QWidget* searchPlaceholder() const { return m_searchPlaceholder; }
    OrvoTextField* searchField() const { return m_search; }

Q_SIGNALS:
    void picked(const MediaFileEntity& file);

private:
    void refresh();

    FilePreviewContext m_context;
    bool m_selectionMode;
    std::unique_ptr<MediaFilesSignedCubit> m_signed;
    // Must stay declared after m_context, which it is initialised from.
    FilesQuickOptions m_quick;
    PrimarySearchBar* m_searchBar;
    OrvoTextField* m_search;
    FilesCardHeader* m_header = nullptr;
    FilesGridListView* m_files = nullptr;
    QLabel* m_summary = nullptr;
    QWidget* m_searchPlaceholder = nullptr;
    QString m_placeholderTerm;
    QVBoxLayout* m_column = nullptr;
    Subscription m_states;
};

} // namespace orvo
