#pragma once

#include <QString>

#include <exception>

namespace orvo {

// What an error toast says for a failed request: a translation key (translate true) or the
// service's own message.
struct OmbrixErrorToast {
    QString text;
    bool translate = true;
};
OmbrixErrorToast ombrixErrorToast(const std::exception_ptr& error);

} // namespace orvo
