/*
 * Shows one attached file as a tile, a name, a size and a remove button. The constructor builds
 * the fixed parts once, while `setFile` replaces the tile and texts whenever the file differs from
 * the one kept. Colours come from `restyle`, which runs again on each theme change.
 */
#include "features/conversation/widgets/conversation_share_media_file.h"

#include "features/conversation/widgets/chat_quote_message_attachment.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {

ConversationShareMediaFile::ConversationShareMediaFile(std::function<void()> remove, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("ConversationShareMediaFile"));
    // Makes Qt draw the style sheet's box for this plain widget; the divider set in `restyle` is
    // part of it.
    setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 8, 6);
    row->setSpacing(10);
    auto* text = new QVBoxLayout;
    text->setSpacing(0);
    m_name = new QLabel(this);
    m_name->setObjectName(QStringLiteral("shareFileName"));
    m_name->setTextFormat(Qt::PlainText);
    // One line that a long name never widens past the strip: it is clipped at the end.
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_size = new QLabel(this);
    m_size->setObjectName(QStringLiteral("shareFileSize"));
    m_size->setTextFormat(Qt::PlainText);
    text->addWidget(m_name);
    text->addWidget(m_size);
    row->addLayout(text, 1);
    m_remove = new QToolButton(this);
    m_remove->setObjectName(QStringLiteral("shareFileRemove"));
    m_remove->setAutoRaise(true);
    row->addWidget(m_remove);
    connect(m_remove, &QToolButton::clicked, this, std::move(remove));
    restyle();
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] { restyle(); });
    hide();
}

void ConversationShareMediaFile::setFile(const std::optional<MediaFileEntity>& file) {
    // Setting an equal file again keeps the existing tile instead of building it anew.
    if (file == m_file) {
        return;
    }
    m_file = file;
    // Deleting the tile also takes it out of the layout. The pointer is cleared at once because
    // the branch without a file returns early, and the next call deletes `m_tile` again.
    delete m_tile;
    m_tile = nullptr;
    if (!m_file) {
        m_name->clear();
        m_size->clear();
        return;
    }
    m_tile = chatMediaFileTile(*m_file, this);
    m_tile->setObjectName(QStringLiteral("shareFileTile"));
    // Index 0 puts the tile before the texts and the button. The cast relies on the constructor
    // having installed a `QHBoxLayout`.
    static_cast<QHBoxLayout*>(layout())->insertWidget(0, m_tile);
    QString name = m_file->fileName;
    // One line: the name breaks nowhere.
    name.replace(QLatin1Char(' '), QChar(0x00A0));
    m_name->setText(name);
    m_size->setText(m_file->size > 0 ? QLocale().formattedDataSize(m_file->size) : QString());
    // A size of zero or less hides the label, leaving the name alone in the column.
    m_size->setVisible(m_file->size > 0);
}

void ConversationShareMediaFile::restyle() {
    const auto& theme = currentTheme();
    // The divider is written with its alpha so a translucent theme colour stays translucent. The
    // selectors match the object names set in the constructor, so the two must change together.
    setStyleSheet(QStringLiteral("#ConversationShareMediaFile { border-top: 1px solid %1; }"
                                 " #shareFileSize { color: %2; font-size: 12px; }")
                      .arg(theme.divider.name(QColor::HexArgb), theme.textTheme.secondary.color.name()));
    AppIcons::apply(m_remove, MaterialIcon::close, 20, theme.textTheme.secondary.color);
}

} // namespace orvo
