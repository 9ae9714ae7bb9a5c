/*
 * Declares the page that ends a scheduled visit, the page on which one signature is drawn, and the
 * card that shows it. A click on a card opens the drawing page, whose outcome comes back as an
 * optional CompletedSign and is kept in the first page until the visit is completed. The accessors
 * expose widgets and state for reading; changes go through clicks and the cubits' states.
 */
#pragma once

#include "domain/emr/signatory_relationship.h"
#include "features/visit_path/visit_path_screen_context.h"
#include "foundation/async/subscription.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QVBoxLayout;
class QStackedWidget;

namespace orvo {

class SignaturePad;
class VisitPillButton;

// "label.signatory_relationship_" and the value, translated.
QString signatoryCaption(SignatoryRelationship relationship);
// The relationships in the sheet's order, then "cta.cancel"; none when cancelled.
Task<std::optional<SignatoryRelationship>> showVisitPathReceiverSignerSheet(Navigator& navigator);

// A signature's card: the image (or the add-signature hint) over its caption.
class SignatureCard : public QAbstractButton {
    Q_OBJECT
public:
    explicit SignatureCard(QWidget* parent = nullptr);
    // Replaces all four values together; an empty optional clears what was set before.
    void setSignature(std::optional<QByteArray> image, QString caption, std::optional<QColor> captionColor,
                      std::optional<QColor> overlay);
    // False also for bytes that could not be decoded, so it tells whether an image is drawn, not
    // whether bytes were given.
    bool hasImage() const { return !m_image.isNull(); }
    QString caption() const { return m_caption; }
    std::optional<QColor> captionColor() const { return m_captionColor; }
    std::optional<QColor> overlay() const { return m_overlay; }
    QSize sizeHint() const override { return {220, 280}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
    QString m_caption;
    std::optional<QColor> m_captionColor;
    std::optional<QColor> m_overlay;
};

// The drawing pad of one signature; closes with the signature (none on going back).
class VisitPathCompleteVisitSign : public QWidget {
    Q_OBJECT
public:
    static inline const QString kRouteName = QStringLiteral("VisitPathCompleteVisitSign");

    // The result must not be null: it is written without a check when the page is finished.
    VisitPathCompleteVisitSign(VisitPathScreenContext context, VisitScheduleEntity schedule,
                               QDateTime actualEnd, bool caregiver,
                               std::shared_ptr<std::optional<CompletedSign>> result,
                               QWidget* parent = nullptr);
    // Empty when the user goes back or when the navigator is gone.
    static Task<std::optional<CompletedSign>>
    show(VisitPathScreenContext context, VisitScheduleEntity schedule, QDateTime actualEnd, bool caregiver);

    SignaturePad* pad() const { return m_pad; }
    // Null on the caregiver's page, where the signer is fixed.
    QAbstractButton* signerButton() const { return m_signer; }
    QAbstractButton* clearButton() const { return m_clear; }
    VisitPillButton* doneButton() const { return m_done; }
    SignatoryRelationship signer() const { return m_sign.signer; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void finish();
    static Task<> chooseSigner(QPointer<VisitPathCompleteVisitSign> self, QPointer<Navigator> navigator);

    VisitPathScreenContext m_context;
    // Holds the chosen signer; the image is added only to the copy that goes into m_result.
    CompletedSign m_sign;
    // Shared with show(), so the outcome outlives the page that wrote it.
    std::shared_ptr<std::optional<CompletedSign>> m_result;
    SignaturePad* m_pad;
    // Kept so that resizeEvent can set the margins from the new height.
    QVBoxLayout* m_column = nullptr;
    QAbstractButton* m_signer = nullptr;
    QLabel* m_signerText = nullptr;
    QAbstractButton* m_clear;
    VisitPillButton* m_done;
};

// The end of a scheduled visit: the schedule, the receiver's and the caregiver's
// signature cards and the complete action. The success dialog comes only after the
// server took the completion; when it did not, the screen and its signatures stay.
class VisitPathCompleteVisit : public QWidget {
    Q_OBJECT
public:
    static inline const QString kRouteName = QStringLiteral("VisitPathCompleteVisit");

    VisitPathCompleteVisit(VisitPathScreenContext context, QDateTime endVisitDateTime,
                           QWidget* parent = nullptr);
    static void show(VisitPathScreenContext context, QDateTime endVisitDateTime);

    SignatureCard* receiverCard() const { return m_receiverCard; }
    SignatureCard* caregiverCard() const { return m_caregiverCard; }
    VisitPillButton* completeButton() const { return m_complete; }
    double buttonOpacity() const { return m_opacity; }
    QWidget* body() const { return m_body; }
    QLabel* patientLabel() const { return m_patient; }
    bool hasReceiverSignature() const { return m_receiverSignature.has_value(); }
    bool hasCaregiverSignature() const { return m_caregiverSignature.has_value(); }
    SignatoryRelationship receiverRelationship() const { return m_relationship; }
    bool isCompleting() const { return m_completing; }

private:
    void render();
    const VisitScheduleEntity* visitSchedule() const;
    // Static, so that after a wait the page is reached only through the guarded pointer and never
    // through a dangling this.
    static Task<> sign(QPointer<VisitPathCompleteVisit> self, VisitPathScreenContext context, bool caregiver);
    static Task<> complete(QPointer<VisitPathCompleteVisit> self, VisitPathScreenContext context);

    VisitPathScreenContext m_context;
    // The end time shown here and on the drawing page. The completion is sent with the time at
    // which it is made.
    QDateTime m_end;
    // PNG bytes as the pad delivered them; empty until signed, and again after unableToSign.
    std::optional<QByteArray> m_receiverSignature;
    std::optional<QByteArray> m_caregiverSignature;
    SignatoryRelationship m_relationship = SignatoryRelationship::self;
    // 0.9 when the needed signatures are there and 0.5 otherwise; render() keeps it in step with
    // the button.
    double m_opacity = 0.5;
    // True from the press on the complete button until the attempt has ended, to keep out a second
    // one.
    bool m_completing = false;
    QStackedWidget* m_pages;
    QWidget* m_body;
    QLabel* m_patient;
    QLabel* m_service;
    QLabel* m_when;
    SignatureCard* m_receiverCard;
    SignatureCard* m_caregiverCard;
    VisitPillButton* m_complete;
    // Declared last, so the subscriptions are the first members to be destroyed.
    Subscription m_visitPathState;
    Subscription m_scheduleState;
};

} // namespace orvo
