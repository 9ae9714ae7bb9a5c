/*
 * Converts signatory relationships to and from text and copies a signature with changes. Two
 * tables serve two spellings: toValue and signatoryRelationshipFrom share the snake_case one,
 * while toName indexes the camelCase one by the enumerator's position. Both must be extended
 * together when the enum grows.
 */
#include "domain/emr/signatory_relationship.h"

#include "domain/values/convertible_enum.h"

namespace orvo {
namespace {

constexpr ConvertibleEnumTable<SignatoryRelationship, 8> kRelationships{
    {"family_member", "legal_guardian", "self", "representative", "blind", "impaired", "other_relationship",
     "unable_to_sign"}};
constexpr std::array<const char*, 8> kSignatoryRelationshipNames{
    "familyMember", "legalGuardian",     "self",        "representative", "blind",
    "impaired",     "otherRelationship", "unableToSign"};

} // namespace

QString toValue(SignatoryRelationship relationship) {
    return kRelationships.valueOf(relationship);
}

QString toName(SignatoryRelationship relationship) {
    return QString::fromLatin1(kSignatoryRelationshipNames.at(static_cast<std::size_t>(relationship)));
}

SignatoryRelationship signatoryRelationshipFrom(const QString& text) {
    return kRelationships.fromValue(text);
}

// An absent argument keeps the present value. Passing no image therefore never clears one; to drop
// an image, reset the field on the copy.
CompletedSign CompletedSign::copyWith(std::optional<QByteArray> newImage,
                                      std::optional<SignatoryRelationship> newSigner) const {
    CompletedSign copy = *this;
    if (newImage) {
        copy.image = std::move(newImage);
    }
    copy.signer = newSigner.value_or(signer);
    return copy;
}

} // namespace orvo
