#pragma once

#include <QString>

#include <exception>
#include <string>

namespace orvo {

// Base of the system's typed exceptions. Their text forms appear in log lines,
// so `toString` is part of the log format.
class Exception : public std::exception {
public:
    ~Exception() override = default;
    virtual QString toString() const = 0;
    const char* what() const noexcept override;

private:
    mutable std::string m_what;
};

} // namespace orvo
