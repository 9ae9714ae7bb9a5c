#pragma once

#include "ui/navigation/navigator.h"
#include "ui/widgets/count_sources.h"

#include <QWidget>

class QListView;
class QStackedWidget;

namespace orvo {

class PrimaryButton;

// A window showing the kit's parts side by side (buttons of every kind, inputs
// with errors, avatars, popups and a long list) on the route stack, for the
// screenshots and the start-up benchmark.
class KitSampleWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr RouteName kRoute{"KitSampleScreen"};
    explicit KitSampleWindow(int listRows = 2000, QWidget* parent = nullptr);

    Navigator& navigator() { return *m_navigator; }
    QListView* list() const { return m_list; }
    PrimaryButton* filledButton() const { return m_filled; }
    // Pushes a framed dialog and the three toasts over the screen.
    void showOverlays();

private:
    QWidget* helpersColumn(QWidget* page);

    // The count streams the sample's popups read (the application feeds real ones).
    InvitationsCountSource m_invitations{InvitationCounts{1, 2}};
    CloudUploadsSource m_uploads{CloudUploadCounts{2, 1}};
    CloudUploadsSource m_waiting{CloudUploadCounts{0, 3}};
    QStackedWidget* m_pages;
    Navigator* m_navigator;
    QListView* m_list = nullptr;
    PrimaryButton* m_filled = nullptr;
};

} // namespace orvo
