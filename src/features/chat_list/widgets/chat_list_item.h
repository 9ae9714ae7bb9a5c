#pragma once

#include "database/entities/conversation_view.h"
#include "domain/settings/contacts_name_order.h"

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QStaticText>
#include <QString>

#include <cstdint>
#include <optional>

class QPainter;
class QRect;
class QWidget;

namespace orvo {

// The slide actions of a conversation row.
enum class ChatRowAction { mute, star, archive, remove };

struct ChatRowActionContent {
    ChatRowAction action;
    QString label; // translated
    QColor background;
    char16_t glyph;
    bool operator==(const ChatRowActionContent&) const = default;
};

// The one-line form of a conversation's last message: a leading glyph and the text.
struct ChatListItemMessage {
    std::optional<char16_t> glyph;
    int glyphSize = 0;
    QString text;
    bool error = false; // an unprocessed message is shown in the error colour

    // `eventText` is the event message's sentence once made (none while it is made).
    static ChatListItemMessage build(const ConversationViewLastMessage& last,
                                     const std::optional<QString>& eventText);
};

// A tile's last-message line: its text and the glyph of a media file or a shared place.
struct TileLastMessage {
    QString text;
    std::optional<char16_t> glyph;
    bool operator==(const TileLastMessage&) const = default;
};

// Everything one conversation row shows, derived from its view alone.
struct ChatListItemContent {
    bool placeholder = false; // the contact's kind is unknown
    std::optional<QString> name;
    QString subject;
    ChatListItemMessage message;
    bool bold = false;
    std::optional<QColor> background;
    bool leftBar = false;
    QString time;
    bool receivedBroadcast = false;
    bool sentBroadcast = false;
    bool muted = false;
    bool starred = false;
    // The unread count the badge prints in full (the kit's count mark); 0 for none.
    std::int64_t unread = 0;
    // The avatar.
    QString initialsName;
    // A user's picture (thumbnail, else picture), drawn once the installed picture
    // source has it; the initials show until then.
    std::optional<QString> pictureAddress;
    std::optional<char16_t> avatarGlyph;
    std::optional<QString> avatarLabel;
    QColor avatarLabelColor;
    bool presence = false;
    std::optional<PresenceStatus> presenceStatus;
    QList<ChatRowActionContent> actions;

    static ChatListItemContent build(const ConversationView& view, bool highlighted, ContactsNameOrder order,
                                     const QDateTime& now, const std::optional<QString>& eventText,
                                     bool dark);
    // The row's relative time of `lastUpdatedAt` at `now`, on one line.
    static QString timeText(const QDateTime& lastUpdatedAt, const QDateTime& now);
    // The part of the row's width the open action pane covers: a quarter per action, at most 0.75.
    double actionExtent() const;
};

// Colours and glyphs the conversation rows share.
namespace ChatRowStyle {
inline const QColor kBlue = QColor(0x00, 0x69, 0xA6);
inline const QColor kGrey = QColor(0x6E, 0x6E, 0x6E);
inline const QColor kDarkGrey = QColor(0x4A, 0x4A, 0x4A);
inline const QColor kPlaceholderBar = QColor(0xD5, 0xD5, 0xD5);
QColor errorColor(bool dark);
// Paints `widget`'s background in the theme of the moment (the scaffold's or the card's
// colour), so a screen follows a switch between light and dark.
void followThemeBackground(QWidget* widget, bool card = false);
inline constexpr char16_t kBroadcast = 0xEF49;
inline constexpr char16_t kMuted = 0xE04F;
inline constexpr char16_t kStar = 0xE838;
inline constexpr char16_t kStarOutline = 0xE83A;
inline constexpr char16_t kArchive = 0xE149;
inline constexpr char16_t kUnarchive = 0xE169;
inline constexpr char16_t kDelete = 0xE872;
inline constexpr char16_t kRecalled = 0xE166;
inline constexpr char16_t kLocation = 0xE0C8;
inline constexpr char16_t kAudio = 0xE3A1;
inline constexpr char16_t kVideo = 0xE04B;
inline constexpr char16_t kImage = 0xE3F4;
inline constexpr char16_t kDocument = 0xE873;
inline constexpr char16_t kFile = 0xE24D;
inline constexpr char16_t kCheckBox = 0xE834;
inline constexpr char16_t kCheckBoxBlank = 0xE835;
} // namespace ChatRowStyle

// A row's texts as painted: cut to their room (elided) and the time's width. A list keeps
// them beside the row's content and drops them with it; they hold for one row width,
// selection mode and screen resolution, and `paint` makes them again for another.
struct ChatListItemTexts {
    int width = -1;
    bool selectionMode = false;
    int dpi = 0;
    int timeWidth = 0;
    QString name;
    QString subject;
    QString message;
    // The same texts shaped once: drawing a shaped text skips the shaping a plain draw repeats.
    QStaticText shapedTime;
    QStaticText shapedName;
    QStaticText shapedSubject;
    QStaticText shapedMessage;
};

// Paints one row (the list delegates and the other lists of conversations share it).
struct ChatListItemPainter {
    static constexpr int kRowHeight = 76;
    // `openPane`: the action pane is drawn over the row's end. `selectionMode`: a check box.
    // `texts`, when given, are the row's texts kept from an earlier paint of `content`.
    // `markShown`: how far the selection mark has faded into `selected` (1: whole).
    static void paint(QPainter& painter, const QRect& row, const ChatListItemContent& content,
                      bool selectionMode, bool selected, bool divider, bool openPane,
                      ChatListItemTexts* texts = nullptr, double markShown = 1.0);
    // The 40-pixel avatar: `picture` when given, else a glyph or the initials of `name`
    // (`literal`: the name itself), the kind's label over the picture, the presence dot.
    static void paintAvatar(QPainter& painter, const QPoint& at, const QString& name,
                            std::optional<char16_t> glyph, bool literal, const std::optional<QString>& label,
                            const QColor& labelColor, bool presence, std::optional<PresenceStatus> status,
                            const QImage& picture = {});
    // The action under `x` in an open pane of `row`, if any.
    static std::optional<ChatRowAction> actionAt(const QRect& row, const ChatListItemContent& content, int x);
};

} // namespace orvo
