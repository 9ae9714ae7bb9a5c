#pragma once

#include "domain/settings/contacts_name_order.h"
#include "features/chat_list/search/general_search_state.h"
#include "foundation/async/subscription.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QListView;
class QScrollArea;
class QVBoxLayout;

namespace orvo {

class GeneralSearchCubit;
class ProgressRing;

// One row of a search section, as drawn.
struct SearchRow {
    enum class Kind { conversation, message, contact };
    Kind kind = Kind::conversation;
    bool shown = true;     // a hit of an unknown kind, or without its view, shows no row
    bool pressable = true; // a message hit whose view has not arrived yet is not
    QString title;
    QString subtitle;
    std::optional<QString> message;
    bool highlightTitle = false;
    bool highlightSubtitle = false;
    QString term;
    QString time;
    QString initialsName;
    OrvoContactType contactType = OrvoContactType::user;
    std::optional<PresenceStatus> presence;
    // An individual's picture (thumbnail, else full); groups have none.
    std::optional<QString> pictureAddress;
    // What a press opens.
    std::optional<ConversationView> conversation;
    std::optional<ChatMessageEntity> chatMessage;
    std::optional<IndividualEntity> contact;
};

class SearchRowsModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    void setRows(std::vector<SearchRow> rows);
    const SearchRow& row(int index) const { return m_rows.at(static_cast<std::size_t>(index)); }

private:
    std::vector<SearchRow> m_rows;
};

class SearchRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 72;
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// One collapsible section: a header (title, a ring while loading, the count and, above
// three hits, the chevron) over its rows.
class GeneralSearchSection : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCollapsedCount = 3;
    GeneralSearchSection(SearchSection section, QString title, QWidget* parent = nullptr);

    // `expanded`: the state's expanded section. `maxHeight`: the room of the whole list.
    void render(std::vector<SearchRow> rows, std::optional<SearchSection> expanded, bool loading,
                int maxHeight);
    SearchSection section() const { return m_section; }
    int count() const { return m_count; }
    QWidget* header() const { return m_header; }
    QLabel* countLabel() const { return m_countLabel; }
    QListView* list() const { return m_list; }
    SearchRowsModel* model() const { return m_model; }
    // Rows drawn now (not counting hidden ones).
    int visibleRows() const;
    bool showsChevron() const;
    bool isLoadingShown() const;
    // Keeps the header this far below the section's top (the part of the section that has
    // scrolled out of sight), and never below the section's end.
    void setStickyOffset(int offset);

    std::function<void(std::optional<SearchSection>)> onCollapseExpand;
    std::function<void(const SearchRow&)> onPressed;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeHeader();

    SearchSection m_section;
    QWidget* m_header;
    QLabel* m_title;
    ProgressRing* m_ring;
    QLabel* m_countLabel;
    QLabel* m_chevron;
    QListView* m_list;
    SearchRowsModel* m_model;
    int m_count = -1;
    int m_stickyOffset = 0;
};

// The hits of every searched section of a search holder, in a fixed order:
// participants, subjects, messages, contacts.
class GeneralSearchList : public QWidget {
    Q_OBJECT
public:
    struct Options {
        bool hideEmptyContacts = false;
        std::function<ContactsNameOrder()> nameOrder;
        std::function<void(const ConversationView&, const std::optional<ChatMessageEntity>&)>
            openConversation;
        std::function<void(const IndividualEntity&)> openContact;
    };
    GeneralSearchList(GeneralSearchCubit& cubit, Options options, QWidget* parent = nullptr);

    GeneralSearchSection* section(SearchSection section) const;
    QScrollArea* scrollArea() const { return m_scroll; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render(const GeneralSearchState& state);
    // Pins each section's header at the top of the view while its section passes under it.
    void updateStickyHeaders();
    std::vector<SearchRow> rowsOf(SearchSection section, const GeneralSearchState& state) const;
    void collapseExpand(std::optional<SearchSection> section);

    GeneralSearchCubit& m_cubit;
    Options m_options;
    QScrollArea* m_scroll;
    QVBoxLayout* m_column;
    std::vector<GeneralSearchSection*> m_sections;
    Subscription m_state;
};

} // namespace orvo
