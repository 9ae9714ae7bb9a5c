#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace orvo {

// Who signed for a completed visit, looked up by its text value.
enum class SignatoryRelationship {
    familyMember,      // "family_member"
    legalGuardian,     // "legal_guardian"
    self,              // "self"
    representative,    // "representative"
    blind,             // "blind"
    impaired,          // "impaired"
    otherRelationship, // "other_relationship"
    unableToSign,      // "unable_to_sign"
};

QString toValue(SignatoryRelationship relationship);
QString toName(SignatoryRelationship relationship);
// StateError "No element" for any other text.
SignatoryRelationship signatoryRelationshipFrom(const QString& text);

// A signature with its signer.
struct CompletedSign {
    std::optional<QByteArray> image; // PNG bytes; none when nothing was drawn
    SignatoryRelationship signer = SignatoryRelationship::self;

    bool operator==(const CompletedSign&) const = default;
    CompletedSign copyWith(std::optional<QByteArray> image = std::nullopt,
                           std::optional<SignatoryRelationship> signer = std::nullopt) const;
};

} // namespace orvo
