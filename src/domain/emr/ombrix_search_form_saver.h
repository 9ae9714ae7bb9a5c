/*
 * Holds the patient search form's entries as plain texts, with value comparison and a copy
 * function that replaces chosen fields.
 */
#pragma once

#include <QString>

#include <optional>

namespace orvo {

// The kept contents of the virtual-conversation patient search form.
struct OmbrixSearchFormSaver {
    // The field order matters: copyWith fills the struct by position.
    QString lastName;
    QString firstName;
    QString mrn;
    QString dob;
    QString zip;
    QString mobile;
    QString email;

    bool operator==(const OmbrixSearchFormSaver&) const = default;

    // Returns a new value and leaves this one unchanged, so the caller must keep the result.
    OmbrixSearchFormSaver
    copyWith(std::optional<QString> lastName = std::nullopt, std::optional<QString> firstName = std::nullopt,
             std::optional<QString> mrn = std::nullopt, std::optional<QString> dob = std::nullopt,
             std::optional<QString> zip = std::nullopt, std::optional<QString> mobile = std::nullopt,
             std::optional<QString> email = std::nullopt) const;
    QString toString() const;
};

} // namespace orvo
