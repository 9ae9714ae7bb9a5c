/*
 * Lets the user pick one target from a sheet and mark one of them as the default. The static
 * `show` is the way in: it answers short lists itself, otherwise it creates the sheet object,
 * awaits the choice as a row index and turns that index back into a target. The rows appear at
 * once with position 0 marked, while the stored default is read in the background and may move the
 * mark. A row's mark is fixed when the row is built, so a change of default goes through
 * `setSelected`, which builds the rows anew.
 */
#include "ui/sheets/pellary_list_sheet.h"

#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "foundation/utils/string_utils.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/layout/adaptive_box.h"
#include "ui/sheets/action_sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/interaction.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo {

PellaryActionSheetItem::PellaryActionSheetItem(const QString& label, bool isDefault,
                                               std::function<void()> onDefault, QWidget* parent)
    : QWidget(parent)
    , m_fullLabel(label)
    , m_label(new QLabel(label, this))
    , m_default(new QPushButton(uiText(QStringLiteral("cta.default")), this))
    , m_isDefault(isDefault) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(16);
    m_label->setTextFormat(Qt::PlainText);
    // With the horizontal hint ignored, a long label cannot widen the row: it gets the space the
    // pill leaves, and `resizeEvent` cuts the text to that width.
    m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Clicks on the text pass through the label to this item, which does not handle them either,
    // so they reach the row button underneath and pick the target.
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font(QStringLiteral("Metropolis"));
    setLogicalPixelSize(font, 18);
    m_label->setFont(font);
    m_label->setStyleSheet(QStringLiteral("color: #FF007AFF;"));
    row->addWidget(m_label, 1);
    m_default->setCursor(Qt::PointingHandCursor);
    // 15 px at the application's share of the desktop text scale, as the label beside it: a size
    // in the style sheet would be points, grown by the whole desktop factor.
    QFont pill = m_default->font();
    setLogicalPixelSize(pill, 15);
    pill.setWeight(QFont::Normal);
    m_default->setFont(pill);
    // Comes after the pill's font is set, because the corner radius is worked out from the size
    // hint, which depends on the font.
    restyle();
    // The default's fill is the primary colour of the theme in force, also while the sheet is open.
    connect(&AppTheme::instance(), &AppTheme::changed, this, &PellaryActionSheetItem::restyle);
    connect(m_default, &QPushButton::clicked, this, [onDefault = std::move(onDefault)] {
        if (onDefault) {
            onDefault();
        }
    });
    row->addWidget(m_default, 0);
}

void PellaryActionSheetItem::restyle() {
    const QString primary = currentTheme().primaryColor.name(QColor::HexRgb);
    const auto css = [&](int radius) {
        return m_isDefault
                   ? QStringLiteral("QPushButton { background: %1; border: 1px solid %1; color: white; "
                                    "border-radius: %2px; padding: 4px 8px; }")
                         .arg(primary)
                         .arg(radius)
                   : QStringLiteral("QPushButton { background: transparent; border: 1px solid #9E9E9E; "
                                    "color: #9E9E9E; border-radius: %1px; padding: 4px 8px; }")
                         .arg(radius);
    };
    // Radius 20, at most half the pill's height: a style sheet drops a larger radius and
    // draws square corners.
    m_default->setStyleSheet(css(0));
    // The sheet set just above, with radius 0, puts the padding and border in force, so the height
    // measured here includes them. A hint of 32 gives radius 16, while one of 50 stays at 20.
    m_default->setStyleSheet(css(std::min(20, m_default->sizeHint().height() / 2)));
}

void PellaryActionSheetItem::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // One line, cut with an ellipsis; the zero-width spaces let it fall inside a word.
    const int width = m_label->width();
    // Cuts from the full label, not from the text now shown, so that a row that grows wider gets
    // its lost characters back.
    m_label->setText(width > 0 ? QFontMetrics(m_label->font()).elidedText(m_fullLabel, Qt::ElideRight, width)
                               : m_fullLabel);
}

QString pellaryOptionLabel(const PellaryTarget& target) {
    return StringUtils::overflowCyrillic(
        uiText(QStringLiteral("cta.pellary_option"),
               {{QStringLiteral("name"), target.name}, {QStringLiteral("id"), QString::number(target.id)}}));
}

PellaryListSheet::PellaryListSheet(QList<PellaryTarget> targets, std::shared_ptr<PellaryDefaultStore> store,
                                   QObject* parent)
    : QObject(parent)
    , m_targets(std::move(targets))
    , m_store(std::move(store)) {
    ActionSheetSpec spec;
    spec.title = uiText(QStringLiteral("message.upload_pellary.title"));
    spec.message = uiText(QStringLiteral("message.upload_pellary.message"));
    spec.cancel = ActionSheetRow(uiText(QStringLiteral("cta.cancel")));
    spec.width = AdaptiveBox::kSheet;
    m_view = new ActionSheet(spec);
    // The view becomes the parent in place of the one passed in, so this object is deleted with
    // it. That is why `show` can create the sheet with a bare `new` and keep only the view.
    setParent(m_view);
    rebuild();
    runDetached(loadDefault(), QStringLiteral("Loading the default cloud store failed"));
}

Task<> PellaryListSheet::loadDefault() {
    // Without a store nothing is read, and position 0 keeps the mark.
    if (!m_store) {
        co_return;
    }
    // The read may finish after the sheet was closed and deleted. This guard lives in the
    // coroutine, so it can be asked after the await without touching the object.
    QPointer<PellaryListSheet> self(this);
    std::optional<QString> stored;
    try {
        stored = co_await m_store->read();
    } catch (const std::exception& error) {
        // A failed read leaves `stored` empty and so ends like a store with no entry: the mark
        // stays where it is.
        AppLog::warn(QStringLiteral("Could not read the default cloud target: ") +
                     QString::fromUtf8(error.what()));
    }
    // `self` has to be tested first, since `m_defaultChosen` is a member and may only be read
    // while the sheet exists.
    if (!self || !stored || m_defaultChosen) {
        co_return;
    }
    bool ok = false;
    const qint64 id = stored->trimmed().toLongLong(&ok);
    // Text that is not a number, or an id no longer in the list, falls back to position 0. With
    // the ids 7, 12 and 30, a stored "12" gives position 1 and a stored "99" gives 0.
    int position = 0;
    if (ok) {
        for (int i = 0; i < m_targets.size(); ++i) {
            if (m_targets[i].id == id) {
                position = i;
                break;
            }
        }
    }
    setSelected(position);
}

void PellaryListSheet::setSelected(int position) {
    // Setting the current position again neither rebuilds the rows nor emits the signal.
    if (position == m_selected) {
        return;
    }
    m_selected = position;
    // The rows are rebuilt before the signal goes out, so a receiver that asks for `items()`
    // already sees the new mark.
    rebuild();
    Q_EMIT selectedChanged(position);
}

void PellaryListSheet::rebuild() {
    if (!m_view) {
        return;
    }
    m_view->clearRows();
    // These pointers lead to widgets inside the rows just cleared, so the list has to be emptied
    // along with them.
    m_items.clear();
    for (int i = 0; i < m_targets.size(); ++i) {
        // The row carries its index as the value that `show` later maps to a target. Its own text
        // stays empty because the item placed inside it draws the label.
        QPushButton* row = m_view->addRow(ActionSheetRow(QString(), i));
        row->setMinimumHeight(56);
        auto* layout = new QVBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        const qint64 id = m_targets[i].id;
        auto* item = new PellaryActionSheetItem(
            pellaryOptionLabel(m_targets[i]), i == m_selected,
            [this, i, id] {
                // Set even when this row already has the mark and `setSelected` returns early: a
                // slow read of the store must not override a choice the user has just confirmed.
                // The id is written in that case too.
                m_defaultChosen = true;
                setSelected(i);
                if (m_store) {
                    runDetached(m_store->write(QString::number(id)),
                                QStringLiteral("Saving the default cloud store failed"));
                }
            },
            row);
        layout->addWidget(item);
        m_items << item;
    }
}

Task<std::optional<PellaryTarget>> PellaryListSheet::show(Navigator& navigator, QList<PellaryTarget> targets,
                                                          std::shared_ptr<PellaryDefaultStore> store,
                                                          Options options) {
    if (targets.isEmpty()) {
        AlertModal::Options alert;
        alert.message = QStringLiteral("message.pellary_not_found.message");
        alert.useTranslate = true;
        co_await AlertModal::show(navigator, QStringLiteral("message.pellary_not_found.title"), alert);
        co_return std::nullopt;
    }
    // A single target is returned without asking, unless the options demand the sheet even then.
    if (targets.size() == 1 && !options.showWithSingleItemOnly) {
        co_return targets.first();
    }
    // The references stay valid during the wait, since the parameters live in the coroutine's
    // frame. The targets are copied because the result is looked up in them afterwards; the store
    // is moved out, so the builder serves one call.
    const auto build = [&]() -> ActionSheet* {
        return (new PellaryListSheet(targets, std::move(store)))->view();
    };
    const QVariant value =
        co_await showActionSheet(navigator, std::function<ActionSheet*()>(build), AdaptiveBox::kSheet);
    // With three targets only 0, 1 and 2 name a row. An invalid value or any other number counts
    // as no choice.
    if (!value.isValid() || value.toInt() < 0 || value.toInt() >= targets.size()) {
        co_return std::nullopt;
    }
    co_return targets[value.toInt()];
}

} // namespace orvo
