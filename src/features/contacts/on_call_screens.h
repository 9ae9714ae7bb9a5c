#pragma once

#include "database/entities/group_entities.h"
#include "features/contacts/on_call_details.h"
#include "features/contacts/on_call_views.h"
#include "foundation/async/subscription.h"
#include "ui/navigation/navigator.h"

#include <QAbstractListModel>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QListView;
class QStackedLayout;
class QVBoxLayout;

namespace orvo {

class MyOnCallsCubit;
class Navigator;
class OnCallsSearchCubit;
class SearchToolbar;

// Today's and tomorrow's schedules of the user's on-call groups.
class OnCallMySchedules : public QWidget {
    Q_OBJECT
public:
    static constexpr RouteName kRoute{"OnCallMySchedules"};
    OnCallMySchedules(std::unique_ptr<MyOnCallsCubit> cubit, OnCallViewContext context, Navigator& navigator,
                      QWidget* parent = nullptr);
    ~OnCallMySchedules() override;
    MyOnCallsCubit& cubit() const { return *m_cubit; }
    QWidget* content() const { return m_content; }

private:
    void render();
    QColor nextColor();

    OnCallViewContext m_context;
    std::unique_ptr<MyOnCallsCubit> m_cubit;
    QVBoxLayout* m_host;
    QWidget* m_content = nullptr;
    int m_colorCounter = 1;
    Subscription m_state;
};

// The groups of the on-call list, one row each.
class OnCallGroupsModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    void setGroups(std::vector<OnCallGroupEntity> groups);
    const OnCallGroupEntity& group(int row) const { return m_groups.at(static_cast<std::size_t>(row)); }
    void setSelectedId(std::optional<std::int64_t> id);
    std::optional<std::int64_t> selectedId() const { return m_selected; }

private:
    std::vector<OnCallGroupEntity> m_groups;
    std::optional<std::int64_t> m_selected;
};

// The on-call tab: the searchable list of active on-call groups and, beside it, the
// details of the group picked.
class OnCallGroups : public QWidget {
    Q_OBJECT
public:
    struct Options {
        OnCallDetails::Options details;
        std::function<std::optional<std::int64_t>()> sessionUserOrvoId;
    };
    // Lists the groups `cubit` finds, which it owns and retires with itself.
    OnCallGroups(Navigator& navigator, Options options, std::unique_ptr<OnCallsSearchCubit> cubit,
                 QWidget* parent = nullptr);
    ~OnCallGroups() override;

    SearchToolbar* searchToolbar() const { return m_search; }
    QListView* list() const { return m_list; }
    OnCallGroupsModel* model() const { return m_model; }
    OnCallsSearchCubit& cubit() const { return *m_cubit; }
    QWidget* mySchedulesButton() const { return m_mine; }
    // The view beside the list: the placeholder or the selected group's details.
    QWidget* shownDetails() const { return m_details; }

private:
    void renderList();
    void select(std::optional<OnCallGroupEntity> group);

    Navigator& m_navigator;
    Options m_options;
    std::unique_ptr<OnCallsSearchCubit> m_cubit;
    SearchToolbar* m_search;
    QListView* m_list;
    OnCallGroupsModel* m_model;
    QStackedLayout* m_listStack;
    QWidget* m_emptySearch = nullptr;
    QWidget* m_loading;
    QWidget* m_mine;
    QVBoxLayout* m_detailsHost;
    QWidget* m_details = nullptr;
    QString m_term;
    Subscription m_state;
};

} // namespace orvo
