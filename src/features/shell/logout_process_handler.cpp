/*
 * Covers the application with a veil and a centred card during a sign-out. setState turns the
 * state into an optional card, moves the blur to the given content and calls rebuild only when the
 * card differs. rebuild makes the frame from scratch, and place centres it within this widget's
 * current size, again after every resize. A theme change also goes through rebuild, since the
 * colours are written into the frame's style sheet.
 */
#include "features/shell/logout_process_handler.h"

#include "ui/theme/app_text_theme.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/count_popups.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/kit_buttons.h"

#include <QFrame>
#include <QGraphicsBlurEffect>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo {

namespace {

constexpr QRgb kWarningOrange = 0xFFEE7623;

// The warning sign: an orange triangle with an exclamation mark cut out.
class WarningSign : public QWidget {
public:
    explicit WarningSign(QWidget* parent)
        : QWidget(parent) {
        setFixedSize(40, 40);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The 40 by 40 widget leaves a box from (2, 3) to (38, 37), so the 3 wide outline, which
        // reaches 1.5 outside the path, is not clipped at the sides or the bottom.
        const QRectF box = QRectF(rect()).adjusted(2, 3, -2, -3);
        QPainterPath triangle;
        triangle.moveTo(box.center().x(), box.top());
        triangle.lineTo(box.right(), box.bottom());
        triangle.lineTo(box.left(), box.bottom());
        triangle.closeSubpath();
        painter.setPen(QPen(QColor::fromRgba(kWarningOrange), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(QColor::fromRgba(kWarningOrange));
        painter.drawPath(triangle);
        // Nothing is really cut out: the mark is painted over the triangle in the window
        // background colour.
        const QColor mark = palette().color(QPalette::Window);
        painter.setPen(QPen(mark, 3.2, Qt::SolidLine, Qt::RoundCap));
        const double x = box.center().x();
        // The box is 34 high and starts at 3, so the stroke runs from about 15.2 to 26.1 and the
        // dot sits at about 31.6. The round cap turns the single point into a dot 3.2 wide.
        painter.drawLine(QPointF(x, box.top() + box.height() * 0.36),
                         QPointF(x, box.top() + box.height() * 0.68));
        painter.drawPoint(QPointF(x, box.top() + box.height() * 0.84));
    }
};

QLabel* cardText(const QString& key, int pixelSize, bool bold, QWidget* parent) {
    auto* label = new QLabel(uiText(key), parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    setLogicalPixelSize(font, pixelSize);
    font.setWeight(bold ? QFont::DemiBold : QFont::Normal);
    label->setFont(font);
    return label;
}

} // namespace

LogoutProcessHandler::LogoutProcessHandler(std::function<void()> onClearError, QWidget* parent)
    : QWidget(parent)
    , m_onClearError(std::move(onClearError)) {
    setObjectName(QStringLiteral("LogoutUI"));
    hide();
    // A shown card takes the new colours when the desktop's scheme switches.
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] {
        if (m_card) {
            rebuild();
            place();
        }
    });
}

void LogoutProcessHandler::setState(LogoutProcessState state, QWidget* content) {
    const std::optional<LogoutCard> card = logoutCardFor(state);
    // The previous content loses its blur when another widget takes its place. If it was destroyed
    // meanwhile, the QPointer reads null and blur returns at once.
    if (m_blurred != content) {
        blur(m_blurred, false);
    }
    blur(content, card.has_value());
    m_blurred = content;
    // The blur is settled before this test because the content can change while the card stays the
    // same. An equal card keeps its frame, so repeated states do not recreate the widgets.
    if (card == m_card) {
        return;
    }
    m_card = card;
    rebuild();
}

void LogoutProcessHandler::blur(QWidget* content, bool on) {
    if (content == nullptr) {
        return;
    }
    if (!on) {
        if (qobject_cast<QGraphicsBlurEffect*>(content->graphicsEffect()) != nullptr) {
            content->setGraphicsEffect(nullptr);
        }
        return;
    }
    // A widget holds one graphics effect, and installing another deletes the first. Content that
    // already has an effect therefore keeps it and gets no blur.
    if (content->graphicsEffect() == nullptr) {
        auto* effect = new QGraphicsBlurEffect(content);
        effect->setBlurRadius(5);
        content->setGraphicsEffect(effect);
    }
}

void LogoutProcessHandler::rebuild() {
    // Deleting the frame also deletes its children, the OK button among them, so m_ok is cleared
    // along with it.
    delete m_frame;
    m_frame = nullptr;
    m_ok = nullptr;
    if (!m_card) {
        hide();
        return;
    }
    const AppThemeData& theme = currentTheme();
    m_frame = new QFrame(this);
    m_frame->setObjectName(QStringLiteral("logoutCard"));
    // The #logoutCard selector keeps the background and border on the frame; without it the labels
    // inside would take them too.
    m_frame->setStyleSheet(
        QStringLiteral("#logoutCard { background: %1; border: 1px solid %2; border-radius: 12px; }")
            .arg(theme.scaffoldBackground.name(QColor::HexArgb), theme.divider.name(QColor::HexArgb)));
    auto* column = new QVBoxLayout(m_frame);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    if (!m_card->isError) {
        auto* text = cardText(m_card->text, 16, false, m_frame);
        text->setObjectName(QStringLiteral("logoutCardText"));
        column->addWidget(text);
        column->addWidget(new ProgressRing(44, m_frame), 0, Qt::AlignHCenter);
    } else {
        column->addWidget(new WarningSign(m_frame), 0, Qt::AlignHCenter);
        auto* title = cardText(m_card->title, 18, true, m_frame);
        title->setObjectName(QStringLiteral("logoutCardTitle"));
        column->addWidget(title);
        auto* text = cardText(m_card->text, 15, false, m_frame);
        text->setObjectName(QStringLiteral("logoutCardText"));
        column->addWidget(text);
        auto* ok = new PrimaryButtonOutline(uiText(m_card->button), std::nullopt, m_frame);
        ok->setPadded(true);
        ok->setObjectName(QStringLiteral("logoutCardOk"));
        ok->setOnPressed([this] {
            if (m_onClearError) {
                m_onClearError();
            }
        });
        column->addWidget(ok, 0, Qt::AlignHCenter);
        // Set for an error card alone, so okButton() is null while the progress card shows.
        m_ok = ok;
    }
    place();
    show();
    raise();
    // A child created under a parent that is already visible stays hidden until shown, as when one
    // card replaces another.
    m_frame->show();
}

void LogoutProcessHandler::place() {
    if (m_frame == nullptr) {
        return;
    }
    // The card takes 70% of the layer, at most 420: a layer 500 wide gives 350, one 1000 wide
    // gives 420.
    const int width = std::min(420, static_cast<int>(this->width() * 0.7));
    m_frame->setFixedWidth(std::max(1, width));
    m_frame->adjustSize();
    const QSize size = m_frame->sizeHint().expandedTo(QSize(width, 0));
    // A card taller than the layer gets a negative top and is cut equally at both ends: 260 in a
    // layer of 200 starts at -30.
    m_frame->setGeometry((this->width() - width) / 2, (height() - size.height()) / 2, width, size.height());
}

void LogoutProcessHandler::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void LogoutProcessHandler::paintEvent(QPaintEvent*) {
    // A light veil over the blurred application; the layer swallows every press.
    QPainter(this).fillRect(rect(), QColor(0, 0, 0, 40));
}

} // namespace orvo
