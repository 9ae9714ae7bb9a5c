/*
 * Lets the user write an away message, pick one forwarding person and save both as the away
 * presence. The constructor builds the form and then starts init(), which prefills it if the user
 * is already away. Both the look-up and the contacts search deliver their person through
 * setPerson(), which keeps the chip, the add button and the stored choice in step; saving reads
 * that choice. Work that waits runs as detached coroutines, and each checks that the page still
 * exists before touching it again.
 */
#include "features/settings/profile_away.h"

#include "api/http/http_error.h"
#include "features/contacts/details/selected_members.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/frames/screen_frames.h"
#include "ui/input/orvo_text_field.h"
#include "ui/input/regular_text_input.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/interaction.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {

ProfileAway::ProfileAway(AppUserEntity sessionUser, Dependencies dependencies, Navigator& navigator,
                         QWidget* parent)
    : SettingsPage(uiText(QStringLiteral("label.title.away")), true, parent)
    , m_dependencies(std::move(dependencies))
    , m_navigator(navigator) {
    setObjectName(kRouteName);
    setPaintsBackground(true);
    m_action = new QStackedWidget(titleBar());
    m_action->setObjectName(QStringLiteral("awayAction"));
    auto* save = new QToolButton(m_action);
    save->setObjectName(QStringLiteral("awaySave"));
    save->setText(uiText(QStringLiteral("cta.save")));
    save->setAutoRaise(true);
    save->setCursor(Qt::PointingHandCursor);
    connect(save, &QToolButton::clicked, this,
            [this] { runDetached(savePressed(), QStringLiteral("Saving the away status failed")); });
    m_save = save;
    m_progress = new ScreenActionProgressIndicator(m_action);
    m_action->addWidget(save);
    m_action->addWidget(m_progress);
    // A fixed size keeps the title bar from shifting when the save button and the progress
    // indicator trade places.
    m_action->setFixedSize(72, 48);
    titleBar()->layout()->addWidget(m_action);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 8, 16, 16);
    column->setSpacing(12);
    m_message = new RegularTextInput(body);
    m_message->setObjectName(QStringLiteral("awayMessage"));
    m_message->setHint(uiText(QStringLiteral("label.placeholder.away_presence_message")));
    m_message->setMultiLine(true, 5);
    m_message->setMinimumFieldHeight(96);
    column->addWidget(m_message);
    auto* caption = new QLabel(uiText(QStringLiteral("label.forward_away_messages")), body);
    caption->setObjectName(QStringLiteral("awayForwardCaption"));
    caption->setTextFormat(Qt::PlainText);
    caption->setWordWrap(true);
    column->addWidget(caption);
    auto* personArea = new QWidget(body);
    m_personRow = new QHBoxLayout(personArea);
    m_personRow->setContentsMargins(0, 0, 0, 0);
    auto* add = new QToolButton(personArea);
    add->setObjectName(QStringLiteral("awayAddPerson"));
    add->setAutoRaise(true);
    add->setCursor(Qt::PointingHandCursor);
    add->setFixedSize(48, 48);
    followThemedIcon(add, MaterialIcon::personAdd, 28, &primaryColorOf);
    connect(add, &QToolButton::clicked, this,
            [this] { runDetached(addPressed(), QStringLiteral("Choosing the forwarding person failed")); });
    m_add = add;
    m_personRow->addWidget(add);
    m_personRow->addStretch(1);
    column->addWidget(personArea);
    column->addStretch(1);
    setBody(body);
    // Started last because init() writes to the message field and, through setPerson(), to the add
    // button and the person row.
    runDetached(init(std::move(sessionUser)), QStringLiteral("Reading the away status failed"));
}

ProfileAway::~ProfileAway() {}

Task<> ProfileAway::init(AppUserEntity user) {
    // A user with any other presence starts with an empty form, even if a presence message is
    // stored.
    if (user.presenceStatus != PresenceStatus::away) {
        co_return;
    }
    m_message->field()->setPlainText(user.presenceMessage.value_or(QString()));
    if (!user.forwardingOrvoId) {
        co_return;
    }
    if (!m_dependencies.findContact) {
        throw StateError(QStringLiteral("The away screen has no contact look-up"));
    }
    const QPointer alive(this);
    // The copy lives in the coroutine's frame, so the function being awaited survives if the page
    // and its dependencies are destroyed meanwhile.
    const auto find = m_dependencies.findContact;
    std::optional<IndividualEntity> person = co_await find(*user.forwardingOrvoId);
    if (alive) {
        setPerson(std::move(person));
    }
}

// Replaces the forwarding person, or clears it when given none. The chip and the add button
// exclude each other: with a person the button is hidden, without one it comes back.
void ProfileAway::setPerson(std::optional<IndividualEntity> person) {
    if (m_chip != nullptr) {
        // Deletion is deferred because this can run from the chip's own remove callback; deleting
        // the chip at once would destroy the closure that is still executing.
        m_chip->deleteLater();
        m_chip = nullptr;
    }
    m_person = std::move(person);
    m_add->setVisible(!m_person);
    if (!m_person) {
        return;
    }
    const ContactsNameOrder order =
        m_dependencies.nameOrder ? m_dependencies.nameOrder() : ContactsNameOrder::firstNameLastName;
    std::optional<QString> picture;
    if (m_person->avatar) {
        // The thumbnail is preferred and the full picture's address stands in when there is none;
        // a person without an avatar leaves the picture empty.
        picture = m_person->avatar->thumbnailUrl.value_or(m_person->avatar->url);
    }
    // A press on the chip's avatar (with its remove badge) clears the choice.
    m_chip = new SelectedMember(m_person->formattedName(), m_person->formatName(order), picture,
                                [this] { setPerson(std::nullopt); });
    m_chip->setObjectName(QStringLiteral("awayForwardingPerson"));
    // Index 0 puts the chip ahead of the hidden add button and the stretch, so it stays at the
    // leading edge.
    m_personRow->insertWidget(0, m_chip);
}

void ProfileAway::setBusy(bool busy) {
    m_busy = busy;
    m_action->setCurrentWidget(busy ? m_progress : static_cast<QWidget*>(m_save));
}

Task<> ProfileAway::addPressed() {
    if (!m_dependencies.chooseIndividual) {
        throw StateError(QStringLiteral("The away screen has no contacts search"));
    }
    const QPointer alive(this);
    const auto choose = m_dependencies.chooseIndividual;
    const std::optional<IndividualEntity> chosen = co_await choose(m_navigator);
    // Leaving the search without a choice keeps the current person as it was.
    if (alive && chosen) {
        setPerson(*chosen);
    }
}

Task<> ProfileAway::savePressed() {
    // A second press while a save is under way is dropped, so two requests from this page can't
    // overlap.
    if (m_busy) {
        co_return;
    }
    if (!m_dependencies.setPresence) {
        throw StateError(QStringLiteral("The away screen has no presence operation"));
    }
    // Everything needed after the wait is copied out here, since the page may be gone by then and
    // its members with it.
    const QPointer alive(this);
    Navigator& navigator = m_navigator;
    const auto setPresence = m_dependencies.setPresence;
    const std::function<void()> close = m_dependencies.close;
    // Fixed at the moment of the press: changing the person while the request runs doesn't alter
    // what is sent.
    const std::optional<qint64> forwarding =
        m_person ? std::optional<qint64>(m_person->orvoId) : std::nullopt;
    setBusy(true);
    bool httpFailure = false;
    try {
        // An empty message is no message, on the wire and in the stored user alike.
        const QString text = m_message->text();
        co_await setPresence(PresenceStatus::away,
                             text.isEmpty() ? std::nullopt : std::optional<QString>(text), forwarding);
    } catch (const HttpError&) {
        AppLog::warn(QStringLiteral("Network error"), std::current_exception());
        // An HTTP failure carries on to the common path below, which ends the busy state and shows
        // a toast. Any other exception stops in the next handler with a log entry and no toast.
        httpFailure = true;
    } catch (...) {
        AppLog::error(QStringLiteral("Network error"), std::current_exception());
        if (alive) {
            setBusy(false);
        }
        co_return;
    }
    if (!alive) {
        co_return;
    }
    setBusy(false);
    if (httpFailure) {
        runDetached(showFlushbarToast(navigator, FlushbarType::error,
                                      QStringLiteral("label.placeholder.server_error"), {}),
                    QStringLiteral("Showing the toast failed"));
        // The page stays open with its text and person intact, so the user can press save again.
        co_return;
    }
    // Closing is the last step because it may destroy this page; it goes through the local copy
    // and touches no member afterwards.
    if (close) {
        close();
    }
}

} // namespace orvo
