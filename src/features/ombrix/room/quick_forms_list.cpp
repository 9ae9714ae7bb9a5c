/*
 * Lets the agent pick a quick form and look at its fields before attaching it, and shows submitted
 * forms with their answers. Both screens hand their result back through the navigator: the code
 * that pushed a page waits until its route is removed and receives the answer given with the
 * removal. A tap in the list opens the preview on top of it; attaching closes the preview with
 * true, which makes the list close itself with the form serialized to bytes, and show() parses
 * those bytes for its caller. The list's rows follow the quick forms in the inbox state while it
 * is open.
 */
#include "features/ombrix/room/quick_forms_list.h"

#include "features/ombrix/room/ombrix_chat_room_state.h"
#include "foundation/async/detached.h"
#include "ui/frames/screen_frames.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/outside_text.h"

#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace orvo {
namespace {

namespace pb = ::orvo_protobuf;

// The content widget only identifies which route to remove, so a page can close itself without
// holding its route. The answer is what the waiting pushAndWait call yields.
void closeWith(Navigator& navigator, const QWidget* content, const QVariant& answer) {
    navigator.removeRouteOf(content, answer);
}

// The fields' labels in order, each with the submitted answer when there is one.
QString fieldLines(const VcQuickForm& form, const pb::chat::FormSubmission* submission) {
    // Answers are matched to fields by uuid, not by position, so a field without an answer keeps
    // its bare label and items that are not fields are left out. An "Age" field answered "42"
    // gives "Age: 42" with the 42 in bold. Label and answer are escaped before the markup is
    // added, so a "<" typed by a patient is shown as a character.
    QStringList lines;
    for (const auto& item : form.items()) {
        if (!item.has_field()) {
            continue;
        }
        QString line = ombrixLocalized(item.field().label()).toHtmlEscaped();
        if (submission != nullptr) {
            for (const auto& answer : submission->submission()) {
                if (answer.key() == item.field().uuid()) {
                    line += QStringLiteral(": <b>") + QString::fromStdString(answer.value()).toHtmlEscaped() +
                            QStringLiteral("</b>");
                }
            }
        }
        lines << line;
    }
    return lines.join(QStringLiteral("<br>"));
}

} // namespace

// The form and the submission are read only while the constructor runs; neither is kept, so both
// may go away afterwards. A null submission means a form nobody filled in. The navigator is
// captured by reference for the attach button and has to outlive the widget. Without
// showAttachButton, attachButton() stays null.
QuickFormPreviewModal::QuickFormPreviewModal(const VcQuickForm& form, bool showAttachButton,
                                             const pb::chat::FormSubmission* submission, Navigator& navigator,
                                             QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("QuickFormPreviewModal"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    m_title = outsideLabel(ombrixLocalized(form.name()), this);
    m_title->setObjectName(QStringLiteral("quickFormTitle"));
    QFont font = m_title->font();
    font.setPixelSize(22);
    font.setBold(true);
    m_title->setFont(font);
    m_title->setWordWrap(true);
    column->addWidget(m_title);
    m_fields = new QLabel(fieldLines(form, submission), this);
    // The text is escaped HTML, so the format is fixed instead of left to the label's detection,
    // which could take a single line without tags for plain text and show its escapes.
    m_fields->setTextFormat(Qt::RichText);
    m_fields->setWordWrap(true);
    m_fields->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The label follows the width of the view, so long lines wrap and only the height scrolls.
    scroll->setWidgetResizable(true);
    scroll->setWidget(m_fields);
    column->addWidget(scroll, 1);
    if (showAttachButton) {
        m_attach = new QPushButton(uiText(QStringLiteral("ombrix.quick_form_attach")), this);
        m_attach->setObjectName(QStringLiteral("quickFormAttach"));
        connect(m_attach, &QPushButton::clicked, this,
                [this, &navigator] { closeWith(navigator, this, QVariant(true)); });
        column->addWidget(m_attach, 0, Qt::AlignRight);
    }
}

Task<bool> QuickFormPreviewModal::showFormPreview(Navigator& navigator, VcQuickForm form,
                                                  bool showAttachButton) {
    // The lambda captures by reference, which holds because the form is a by-value parameter and
    // lives in this coroutine's frame until the page has closed.
    const auto build = [&]() -> QWidget* {
        ScreenScaffold::Options frame;
        frame.title = ombrixLocalized(form.name());
        frame.body = new QuickFormPreviewModal(form, showAttachButton, nullptr, navigator);
        frame.navigator = &navigator;
        return new ScreenScaffold(std::move(frame));
    };
    const QVariant answer =
        co_await navigator.pushAndWait(kPreviewRoute.settings(), build, RouteKind::modalPage);
    // An answer that is not valid counts as not attaching.
    co_return answer.isValid() && answer.toBool();
}

Task<> QuickFormPreviewModal::showFormSubmission(Navigator& navigator, pb::chat::FormSubmission submission) {
    const auto build = [&]() -> QWidget* {
        ScreenScaffold::Options frame;
        frame.title = ombrixLocalized(submission.form().name());
        // The pointer leads into this coroutine's own copy of the submission, which is still alive
        // when the page is built.
        frame.body = new QuickFormPreviewModal(submission.form(), false, &submission, navigator);
        frame.navigator = &navigator;
        return new ScreenScaffold(std::move(frame));
    };
    co_await navigator.pushAndWait(kSubmissionRoute.settings(), build, RouteKind::modalPage);
}

QuickFormsList::QuickFormsList(VirtualConversationsBloc& inbox, Navigator& navigator, QWidget* parent)
    : QWidget(parent)
    , m_inbox(inbox)
    , m_navigator(navigator) {
    setObjectName(QString::fromLatin1(kRouteName));
    m_list = new QListView;
    m_list->setObjectName(QStringLiteral("quickForms"));
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A row is a tap, not a choice that stays: under the item style sheet a selected row
    // would draw its name in the highlight text colour on the plain background, unreadable.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setStyleSheet(QStringLiteral("QListView::item { border-bottom: 1px solid rgba(128,128,128,0.35); "
                                         "padding: 12px 16px; }"));
    QFont font = m_list->font();
    font.setPixelSize(18);
    m_list->setFont(font);
    m_model = new QStandardItemModel(this);
    m_list->setModel(m_model);
    QPointer<QuickFormsList> self(this);
    connect(m_list, &QListView::clicked, this, [self](const QModelIndex& index) {
        // The row number is the index into m_forms, an agreement render() keeps by filling both in
        // the same order. pick() takes its form by value, so a later render() can replace m_forms
        // while the preview is still open.
        if (self && index.row() < int(self->m_forms.size())) {
            runDetached(self->pick(self->m_forms[std::size_t(index.row())]),
                        QStringLiteral("Previewing a quick form failed"));
        }
    });
    ScreenScaffold::Options frame;
    frame.title = uiText(QStringLiteral("ombrix.pick_quick_form"));
    frame.body = m_list;
    frame.navigator = &navigator;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ScreenScaffold(std::move(frame)));
    m_states = m_inbox.listen([self](const VirtualConversationsState& state) {
        if (self) {
            self->render(state);
        }
    });
    // The listener is in place first; this call then fills the rows from the state the inbox
    // already has.
    render(m_inbox.state());
}

void QuickFormsList::render(const VirtualConversationsState& state) {
    // A state with unchanged forms leaves the rows alone, so the list is not rebuilt under the
    // agent's finger. The row count is compared as well, so a model out of step with m_forms is
    // filled again.
    if (sameRecords(state.quickForms, m_forms) && m_model->rowCount() == int(m_forms.size())) {
        return;
    }
    m_forms = state.quickForms;
    m_model->clear();
    for (const VcQuickForm& form : m_forms) {
        m_model->appendRow(new QStandardItem(ombrixLocalized(form.name())));
    }
}

Task<> QuickFormsList::pick(VcQuickForm form) {
    // The list can be destroyed while the preview is awaited, so this pointer is checked before a
    // member is used again. If the agent does not attach the form, the list stays open for another
    // choice.
    const QPointer alive(this);
    const bool attach = co_await QuickFormPreviewModal::showFormPreview(m_navigator, form, true);
    if (!alive || !attach) {
        co_return;
    }
    // The form travels as serialized bytes because the answer is a QVariant; show() expects
    // exactly a QByteArray.
    closeWith(m_navigator, this, QVariant::fromValue(QByteArray::fromStdString(form.SerializeAsString())));
}

Task<std::optional<VcQuickForm>> QuickFormsList::show(Navigator& navigator, VirtualConversationsBloc& inbox) {
    const QVariant answer = co_await navigator.pushAndWait(
        RouteSettings{QString::fromLatin1(kRouteName), std::nullopt},
        [&] { return new QuickFormsList(inbox, navigator); }, RouteKind::modalPage);
    // A list closed without a choice gives nothing, and so does an answer of another type or bytes
    // that do not parse.
    if (!answer.isValid() || answer.typeId() != QMetaType::QByteArray) {
        co_return std::nullopt;
    }
    VcQuickForm form;
    if (!form.ParseFromString(answer.toByteArray().toStdString())) {
        co_return std::nullopt;
    }
    co_return form;
}

QuickFormsList::~QuickFormsList() = default;

} // namespace orvo
