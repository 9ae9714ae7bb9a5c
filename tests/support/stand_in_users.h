#pragma once

// The users the stand-in service seeds (tools/localservice), as tests sign in with them.

#include <QString>

#include <cstdint>

namespace orvo::test {

inline const QString kAlice = QStringLiteral("alice@orvo.test");
inline const QString kAlicePassword = QStringLiteral("alice-Password-1");
inline constexpr std::int64_t kAliceId = 1001;
inline const QString kBob = QStringLiteral("bob@orvo.test");
inline const QString kBobPassword = QStringLiteral("bob-Password-2");
inline constexpr std::int64_t kBobId = 1002;

} // namespace orvo::test
