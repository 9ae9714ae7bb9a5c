/*
 * Lays a settings page out as one margin-free column: an optional title bar, then a body that
 * takes the remaining height. The constructor decides once whether the bar exists, while setBody()
 * can swap the body later. Background painting stays off until setPaintsBackground() turns it on.
 */
#include "features/settings/settings_page.h"

#include "ui/theme/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace orvo {

SettingsPage::SettingsPage(const QString& title, bool showTitleBar, QWidget* parent)
    : QWidget(parent)
    , m_titleText(title) {
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    if (showTitleBar) {
        m_titleBar = new QWidget(this);
        m_titleBar->setObjectName(QStringLiteral("settingsTitleBar"));
        auto* row = new QHBoxLayout(m_titleBar);
        row->setContentsMargins(16, 12, 16, 12);
        auto* label = new QLabel(title, m_titleBar);
        label->setObjectName(QStringLiteral("settingsTitle"));
        label->setTextFormat(Qt::PlainText);
        QFont font = label->font();
        font.setBold(true);
        font.setPointSizeF(font.pointSizeF() * 1.2);
        label->setFont(font);
        row->addWidget(label, 1);
        m_column->addWidget(m_titleBar);
    }
}

void SettingsPage::setPaintsBackground(bool paints) {
    // Connects on the switch from off to on, so repeated calls with true add no further
    // connections.
    if (paints && !m_paintsBackground) {
        connect(&AppTheme::instance(), &AppTheme::changed, this, qOverload<>(&QWidget::update));
    }
    m_paintsBackground = paints;
    update();
}

void SettingsPage::paintEvent(QPaintEvent*) {
    if (m_paintsBackground) {
        QPainter painter(this);
        painter.fillRect(rect(), currentTheme().scaffoldBackground);
    }
}

void SettingsPage::setBody(QWidget* body) {
    // On the first call m_body is null and the delete does nothing. The new body must not be null.
    delete m_body;
    m_body = body;
    body->setParent(this);
    m_column->addWidget(body, 1);
}

} // namespace orvo
