#pragma once

#include "database/entities/conversation_view.h"

#include <QMargins>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace orvo {

// One entry of a delegated list: a ready view (QWidget*), a member id (std::int64_t), a
// conversation (ConversationView), or anything a delegate of the list accepts.
using AdapterItem = std::any;

// Says which items it handles, builds their views and, optionally, what stands between two
// consecutive items it both handles.
class AdapterDelegate {
public:
    using SeparatorBuilder = std::function<QWidget*(int index)>;

    virtual ~AdapterDelegate() = default;
    virtual bool isForViewType(const AdapterItem& item) const = 0;
    virtual QWidget* build(const AdapterItem& item) const = 0;
    // The key a built view is kept under while the items change around it; none: not kept.
    virtual std::optional<QString> keyOf(const AdapterItem&) const { return std::nullopt; }

    SeparatorBuilder separatorBuilder;
    QMargins insets;
};
using AdapterDelegatePtr = std::shared_ptr<const AdapterDelegate>;

// A view item as it is: no separator, no insets.
class WidgetItemAdapterDelegate : public AdapterDelegate {
public:
    static AdapterDelegatePtr shared();
    bool isForViewType(const AdapterItem& item) const override;
    QWidget* build(const AdapterItem& item) const override;
};

// A member id: the member row the factory builds for it, within the delegate's insets, kept
// by the id's decimal text.
class MemberOrvoIdAdapterDelegate : public AdapterDelegate {
public:
    explicit MemberOrvoIdAdapterDelegate(std::function<QWidget*(std::int64_t orvoId)> memberRow);
    // The details lists' form: 16 side insets, a 1-high divider between consecutive members.
    static AdapterDelegatePtr forDetails(std::function<QWidget*(std::int64_t orvoId)> memberRow);
    bool isForViewType(const AdapterItem& item) const override;
    QWidget* build(const AdapterItem& item) const override;
    std::optional<QString> keyOf(const AdapterItem& item) const override;

private:
    std::function<QWidget*(std::int64_t)> m_memberRow;
};

// A conversation: the row its builder makes, without insets.
class ConversationAdapterDelegate : public AdapterDelegate {
public:
    explicit ConversationAdapterDelegate(
        std::function<QWidget*(const ConversationView&)> conversationBuilder);
    bool isForViewType(const AdapterItem& item) const override;
    QWidget* build(const AdapterItem& item) const override;

    std::function<QWidget*(const ConversationView&)> conversationBuilder;
};

// The delegates of a list in order; the first that accepts an item builds it.
class AdapterDelegatesManager {
public:
    explicit AdapterDelegatesManager(std::vector<AdapterDelegatePtr> delegates = {});
    // Throws ArgumentError "No delegate found" for an item no delegate accepts.
    QWidget* buildItemWidget(const AdapterItem& item) const;
    // The first delegate that accepts the item, or null.
    const AdapterDelegate* delegateFor(const AdapterItem& item) const;
    const std::vector<AdapterDelegatePtr>& delegates() const { return m_delegates; }

private:
    std::vector<AdapterDelegatePtr> m_delegates;
};

// Items and the delegates that build them.
class ListAdapter {
public:
    virtual ~ListAdapter() = default;
    ListAdapter(AdapterDelegatesManager manager, std::vector<AdapterItem> items);

    QWidget* itemBuilder(int index) const;
    // What stands between the entry at `index` and the next: the separator of the first
    // delegate with one that accepts both (within its insets), else nothing (null).
    QWidget* separatorBuilder(int index) const;

    const AdapterDelegatesManager& delegatesManager() const { return m_manager; }
    const std::vector<AdapterItem>& items() const { return m_items; }

private:
    AdapterDelegatesManager m_manager;
    std::vector<AdapterItem> m_items;
};

// The two uses of a list adapter; they behave alike.
class DetailsListAdapter : public ListAdapter {
public:
    using ListAdapter::ListAdapter;
};
class ConversationsListAdapter : public ListAdapter {
public:
    using ListAdapter::ListAdapter;
};

// A vertical list built from an adapter: entries and separators are built as they come
// near the visible part; a view kept by key survives a new adapter whose items hold it.
class AdapterDelegationListView : public QScrollArea {
    Q_OBJECT
public:
    explicit AdapterDelegationListView(QMargins listInsets, QWidget* parent = nullptr);
    ~AdapterDelegationListView() override;

    void setAdapter(std::shared_ptr<const ListAdapter> adapter);
    int entryCount() const { return static_cast<int>(m_slots.size()); }
    // The built view of an entry, or null while it is not built yet.
    QWidget* entry(int index) const;
    // The separator after an entry, or null for none (or not built yet).
    QWidget* separator(int index) const;
    // Builds whatever lies within the visible part and one viewport below it.
    void buildVisible();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Slot {
        QWidget* holder = nullptr;
        QWidget* view = nullptr;
        QWidget* separator = nullptr;
        bool built = false;
        std::optional<QString> key;
    };
    void build(std::size_t index);

    std::shared_ptr<const ListAdapter> m_adapter;
    QWidget* m_host;
    QVBoxLayout* m_column;
    std::vector<Slot> m_slots;
    std::map<QString, QPointer<QWidget>> m_kept;
};

} // namespace orvo
