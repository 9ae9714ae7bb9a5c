#pragma once

#include "api/networking/networking.h"
#include "support/local_service.h"
#include "support/stand_in_users.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace orvo::test {

// Trusts the stand-in's certificate for its host and port, as a user who
// accepted it would.
void trust(const LocalService& service);

// Signs in through a throw-away client and answers the token pair.
AuthToken signInTokens(const LocalService& service, const QString& identifier = kAlice,
                       const QString& password = kAlicePassword);

// A fixture with one stand-in service per test and the static state of
// Networking reset around it.
class NetworkingTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::shared_ptr<Networking> networkingFor(const LocalService& service,
                                              std::optional<AuthToken> token = {},
                                              bool setErrorsResolver = true);

    std::unique_ptr<LocalService> service;
};

// NetworkingTest with the app log written into a scratch support folder, for
// tests that read what was logged.
class LoggedNetworkingTest : public NetworkingTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Everything logged so far.
    QString logText();

    std::optional<ScratchSupportDir> logs;
};

} // namespace orvo::test
