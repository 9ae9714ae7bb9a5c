/*
 * Wraps the two formatting functions as callables that a text field can store and run on its whole
 * text at each change.
 */
#pragma once

#include "ui/input/clipboard_service.h"

#include <QString>

namespace orvo {

// Input formatters for OrvoTextField::setInputFormatter.
struct PhoneNumberFormatter {
    bool grouping = true;
    QString operator()(const QString& text) const { return formatPhoneNumber(text, grouping); }
};

struct ZipCodeFormatter {
    QString operator()(const QString& text) const { return formatZipCode(text); }
};

} // namespace orvo
