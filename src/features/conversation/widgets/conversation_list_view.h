#pragma once

#include "features/conversation/voice_message_file.h"
#include "features/conversation/widgets/bubble_fade.h"
#include "features/conversation/widgets/message_bubble.h"
#include "features/conversation/widgets/message_rows.h"
#include "foundation/async/task.h"

#include <QHash>
#include <QImage>
#include <QListView>
#include <QPointer>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

class QMouseEvent;
class QTextEdit;
class QVariantAnimation;

namespace orvo {

class ChatMessageVoices;
class ConversationExportOverlay;
class ConversationMessageModel;
class VoicePlayer;

// Paints the rows of the message list from cached layouts (one per row, width and style)
// and gives the selection editor the row's formatted text.
class MessageBubbleDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    MessageBubbleDelegate(QListView* view, ConversationMessageModel* model);

    void setStyle(const BubbleStyle& style);
    const BubbleStyle& style() const { return m_style; }
    // The width of the window the list is shown in (voice rows are a fraction of it); 0 while
    // unknown, when the rows take the list's own width.
    void setWindowWidth(int width);
    int windowWidth() const { return m_windowWidth; }
    // A bubble's colour is still blending to a new one (a row just read).
    bool isBlending() const { return m_fade.isRunning(); }
    void setHighlighted(std::optional<QString> uuid) { m_highlighted = std::move(uuid); }
    // Where the rows' voice messages take their state from; none draws them initial.
    void setVoices(ChatMessageVoices* voices) { m_voices = voices; }

    std::shared_ptr<const MessageBubbleLayout> layoutAt(int row) const;
    // Builds and keeps the layout of a row that is about to be shown.
    void prepare(const MessageRow& row) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

private:
    // A layout is kept per uuid for the row content it was built from, so a row shown
    // again unchanged (a new revision of the same content, or a row prepared before it
    // was shown) keeps its layout.
    struct Cached {
        std::uint64_t revision = 0;
        int width = 0;
        MessageRow row;
        std::optional<QString> eventText;
        std::optional<QuotePresentation> quote;
        std::shared_ptr<const MessageBubbleLayout> layout;
    };
    int width() const;
    std::shared_ptr<const MessageBubbleLayout> layoutFor(const MessageRow& row, std::uint64_t revision) const;

    QListView* m_view;
    ConversationMessageModel* m_model;
    BubbleStyle m_style;
    int m_windowWidth = 0;
    std::optional<QString> m_highlighted;
    ChatMessageVoices* m_voices = nullptr;
    mutable BubbleFade m_fade;
    // Node-based: growing the table relinks its entries, where QHash would move every
    // entry (each holds a whole row) in the turn that happens to cross its size.
    mutable std::unordered_map<QString, Cached> m_cache;
    // The rows' heights by revision at `m_heightsWidth`: every insertion lays out every
    // row again, and a height found by uuid would cost a string hash per row each time.
    mutable QHash<std::uint64_t, int> m_heights;
    mutable int m_heightsWidth = 0;
    void keepHeightsOfShownRows() const;
};

// While messages are being selected: which are selected (by uuid) and which may be.
struct MessageSelectionMarks {
    QSet<QString> selected;
    std::function<bool(const ChatMessageEntity&)> selectable;
};

// The message list: the rows oldest at the top, the newest at the bottom. It keeps its
// place when rows arrive (at the bottom when it was there and may follow, else at the
// row that was at the top of the view), opens a selection editor over the text of a
// pressed row, and hands presses on links, the acknowledge bar, the status line and the
// respond button, long presses and secondary presses to its owner.
class ConversationListView : public QListView {
    Q_OBJECT
public:
    static constexpr int kLongPressMs = 500;

    explicit ConversationListView(ConversationMessageModel* model, QWidget* parent = nullptr);
    ~ConversationListView() override;

    MessageBubbleDelegate* bubbleDelegate() const { return m_delegate; }
    ConversationMessageModel* messageModel() const { return m_model; }

    // Whether arrivals at the bottom may move the view (false while the window is unfocused).
    void setFollowNewest(bool follow) { m_followNewest = follow; }
    bool followNewest() const { return m_followNewest; }

    void setInsets(const QMargins& insets);
    // The height of what floats over the top of the list (the failed-messages strip): the rows
    // scroll under it, the oldest can always come to rest below it, and a list that fits rests
    // below it.
    void setTopCover(int cover);
    int topCover() const { return m_topCover; }
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    // The selection slot left of the rows while messages are being selected: a check box
    // beside each selectable row, ticked when it is selected; none ends it.
    void setSelectionMarks(std::optional<MessageSelectionMarks> marks);
    const std::optional<MessageSelectionMarks>& selectionMarks() const { return m_marks; }
    QWidget* selectionSlot() const { return m_selectionSlot; }
    // The check box of the row in the slot's coordinates; empty when the row shows none.
    QRect selectionCheckRect(int row) const;
    static constexpr int kSelectionSlotWidth = 48;
    // The slot slides in from one width to the left of its place when a selection starts.
    static constexpr int kSelectionSlideMs = 300;
    // Every listed row drawn one below the other at the view's width on `background`:
    // the capture of the conversation for a document, in PNG parts (renderListRows).
    QList<QByteArray> renderAllRows(const QColor& background) const;
    // The capture for a document as the user sees it taken: the export cover goes over the
    // list and is drawn, then the rows are rendered (renderAllRows) and the cover goes, also
    // when the capture fails. Fails with ConversationCaptureError when the list closes first.
    static Task<QList<QByteArray>> takeScreenshot(QPointer<ConversationListView> list, QColor background);
    bool isCapturing() const { return m_captures > 0; }
    ConversationExportOverlay* exportOverlay() const { return m_exportOverlay; }
    // Lays out pending rows now, so positions are current.
    void layoutNow();
    bool isAtBottom() const;
    void scrollToBottomNow();
    // How far below the view's top a scrolled-to row's top lands: clear of the unread pill that
    // floats 32 px down over the list, so the row and its day header show whole.
    static constexpr int kScrollTargetEdge = 72;
    // The scroll value that puts the row's top kScrollTargetEdge below the top of the view (or as
    // near as the list's ends allow; a list longer than the view scrolls that far past its top).
    int scrollValueFor(int row);
    // The part of the row inside the view, 0 to 1.
    double visibleFraction(int row) const;
    void highlight(const QString& uuid);
    // Where the voice messages load their files from, and the player they play on (none:
    // the process-wide one).
    void setVoiceSources(FetchVoiceFile fetch, VoicePlayer* player = nullptr);
    ChatMessageVoices* voices() const { return m_voices.get(); }

    // The selection editor's row and text, when one is open.
    std::optional<QString> editorUuid() const { return m_editorUuid; }
    QTextEdit* selectionEditor() const;

    std::function<void(const MessageRow&, std::optional<QString> selectedText)> onOptions;
    // A primary press on a row, asked first: true takes the press (messages are being selected).
    std::function<bool(const MessageRow&)> onSelectionPress;
    std::function<void(const MessageRow&)> onAcknowledge;
    std::function<void(const MessageRow&)> onFailedStatus;
    std::function<void(const MessageRow&)> onRespond;
    // The file row of a bubble was pressed.
    std::function<void(const MediaFileEntity&)> onAttachment;
    // The quote frame of a bubble was pressed: the quoted message's uuid.
    std::function<void(const QString& uuid)> onQuote;
    // The shared place of a bubble that was not recalled was pressed.
    std::function<void(const LocationMessagePayload&)> onLocation;
    std::function<void(const TextLink&)> onLink;
    // The first local file of a drop; nothing for a drop without one.
    std::function<void(const QString& path)> onFileDropped;

Q_SIGNALS:
    // The list began (true) or ended (false) being captured for a document.
    void capturingChanged(bool capturing);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void updateGeometries() override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct Pressed {
        QString uuid;
        MessageBubbleLayout::Hit kind = MessageBubbleLayout::Hit::none;
        std::optional<TextLink> link;
        QPoint position;
        // A press on the text held past the long-press time: its release asks for the options.
        bool held = false;
    };
    void setCapturing(bool capturing);
    // The selection slot left of the viewport, shifted left while it slides in.
    void placeSelectionSlot();
    void beforeApply();
    void afterApply();
    void openEditor(const QModelIndex& index);
    void closeSelectionEditor();
    void forwardToEditor(QMouseEvent* event);
    std::optional<QString> selectedTextIn(const QString& uuid) const;
    const MessageRow* rowFor(const QString& uuid) const;
    void secondaryPress(const QPoint& position);
    // A press on the selection editor: true when it was a link's, which the editor must not take.
    bool editorMouse(QMouseEvent* mouse, QTextEdit* editor);
    // A press on the text that moved more than 8 px selects: no long press, and no held press.
    void endHoldOnDrag(const QPoint& position);
    // A press held on a message's text asks for its options when let go; true when it was one.
    bool releaseHeldText(const Pressed& pressed);
    // The position along the voice row's bar of the row `uuid`, 0 to 1.
    std::optional<double> voiceBarFraction(const QString& uuid, const QPoint& position);

    ConversationMessageModel* m_model;
    MessageBubbleDelegate* m_delegate;
    bool m_followNewest = true;
    bool m_wasAtBottom = true;
    bool m_wasEmpty = true;
    std::optional<QString> m_anchorUuid;
    int m_anchorTop = 0;
    std::optional<Pressed> m_pressed;
    QTimer m_longPress;
    bool m_forwarding = false;
    std::optional<QString> m_editorUuid;
    QTimer m_highlightTimer;
    std::unique_ptr<ChatMessageVoices> m_voices;
    // The voice message whose bar is being dragged.
    std::optional<QString> m_seekingUuid;
    QMargins m_insets;
    int m_topCover = 0;
    std::optional<MessageSelectionMarks> m_marks;
    QWidget* m_selectionSlot = nullptr;
    // How much of the slot's width it still stands left of its place, 1 to 0 while it slides in.
    double m_slotShift = 0;
    QPointer<QVariantAnimation> m_slotSlide;
    ConversationExportOverlay* m_exportOverlay = nullptr;
    int m_captures = 0;
    friend class MessageSelectionSlot;
};

} // namespace orvo
