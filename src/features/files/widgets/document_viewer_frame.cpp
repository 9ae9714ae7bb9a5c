/*
 * Shows one page at a time for a document viewer: a permanent busy page, or a content page that
 * the next one replaces. The empty and failure pages go through showContent() like real content,
 * so a single m_content pointer tracks what has to be removed. The look is fixed to light colours
 * through the palette.
 */
#include "features/files/widgets/document_viewer_frame.h"

#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme_data.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/placeholders.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace orvo {

DocumentViewerFrame::DocumentViewerFrame(QWidget* parent)
    : QWidget(parent)
    , m_stack(new QStackedLayout(this)) {
    applyLightLook(this);

    m_busy = new QWidget(this);
    auto* busyLayout = new QVBoxLayout(m_busy);
    auto* bar = new QProgressBar(m_busy);
    bar->setObjectName(QStringLiteral("busyIndicator"));
    // A range of 0 to 0 makes the bar run without showing a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    busyLayout->addStretch(1);
    busyLayout->addWidget(bar);
    busyLayout->addStretch(1);
    // The first widget added to the stack becomes the current one, so a new frame starts out busy.
    m_stack->addWidget(m_busy);
}

void DocumentViewerFrame::applyLightLook(QWidget* widget) {
    // The table viewers always use the default light theme, whatever the application's mode.
    const AppThemeData theme = AppThemeData::light();
    // Starts from the widget's own palette, so roles not set here keep their colours. Each
    // setColor() covers the disabled state too, so disabled text is also black.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, theme.canvas);
    palette.setColor(QPalette::Button, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::ButtonText, Qt::black);
    palette.setColor(QPalette::Highlight, theme.primaryColor);
    widget->setPalette(palette);
    // Without this a plain child widget would not paint its Window colour.
    widget->setAutoFillBackground(true);
}

QColor DocumentViewerFrame::choicesBoxColor() {
    QColor color = AppThemeData::light().scaffoldBackground;
    color.setAlphaF(0.86);
    return color;
}

void DocumentViewerFrame::showBusy() {
    // The content stays in the stack, merely hidden, until showContent() replaces it.
    m_stack->setCurrentWidget(m_busy);
}

// Expects a new widget each time: passing the current content again would schedule it for deletion
// while it is shown.
void DocumentViewerFrame::showContent(QWidget* content) {
    if (m_content != nullptr) {
        m_stack->removeWidget(m_content);
        // Deleted later rather than at once, because the call may come from the old page itself,
        // such as from its retry button.
        m_content->deleteLater();
    }
    m_content = content;
    m_stack->addWidget(content);
    m_stack->setCurrentWidget(content);
}

void DocumentViewerFrame::showEmpty() {
    EmptyPlaceholder::Options options;
    auto* icon = new QLabel();
    icon->setObjectName(QStringLiteral("errorIcon"));
    AppIcons::apply(icon, MaterialIcon::error, 64);
    options.picture = icon;
    options.title = uiText(QStringLiteral("message.file.empty_file.title"));
    options.message = uiText(QStringLiteral("message.file.empty_file.message"));
    showContent(new EmptyPlaceholder(options));
}

void DocumentViewerFrame::showFailure(std::function<void()> retry) {
    showContent(new ErrorPlaceholder(uiText(QStringLiteral("message.file.read_failed")),
                                     uiText(QStringLiteral("cta.retry")), std::move(retry)));
}

QWidget* DocumentViewerFrame::current() const {
    return m_stack->currentWidget();
}

bool DocumentViewerFrame::isBusy() const {
    return m_stack->currentWidget() == m_busy;
}

QComboBox* DocumentViewerFrame::rowsPerPageChoice(QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QStringLiteral("rowsPerPage"));
    // The number is stored as item data as well, so it can be read without parsing the text. The
    // first entry, 10, starts selected.
    for (const int n : {10, 25, 50, 100})
        box->addItem(QString::number(n), n);
    box->setFrame(false);
    return box;
}

} // namespace orvo
