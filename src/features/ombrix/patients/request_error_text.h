#pragma once

#include <QString>

#include <exception>

namespace orvo {

// What an error toast says for a failed request: a translation key, or the server's own
// text shown as it is (`translate` false).
struct RequestErrorText {
    QString text;
    bool translate = true;
};
RequestErrorText requestErrorText(const std::exception_ptr& error);

} // namespace orvo
