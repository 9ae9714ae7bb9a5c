#include "api/networking/networking.h"
#include "support/local_service.h"
#include "support/test_support.h"
#include "vcclient/agent_chats.h"

#include <gtest/gtest.h>

namespace orvo::vc {
namespace {

// The service is reached over HTTPS with the messaging client's certificate check:
// a certificate the platform does not trust is refused unless pinned or accepted.
class VcTls : public ::testing::Test {
protected:
    void TearDown() override { Networking::forgetAcceptedCertificatesForTesting(); }

    test::LocalService service; // its own self-signed certificate
};

TEST_F(VcTls, UntrustedCertificateIsRefusedAndAnAcceptedOneServes) {
    auto chats = AgentChats::build(VcDeviceInfo{}, service.host(), std::make_shared<OmbrixLogger>());
    try {
        test::await(chats->virtualConversationsApi().getChatWidgetById(1));
        FAIL() << "expected the certificate to be refused";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.statusCode(), 0);
    }
    EXPECT_TRUE(service.requests().empty());

    Networking::acceptCertificate(service.fingerprint(), QStringLiteral("127.0.0.1"), service.port());
    try {
        test::await(chats->virtualConversationsApi().getChatWidgetById(1));
        FAIL() << "served without a session";
    } catch (const HttpError& error) {
        // The request went through TLS and reached the service, which wants a session first.
        EXPECT_EQ(error.statusCode(), 401);
    }
    EXPECT_EQ(service.requests().size(), 1U);
}

} // namespace
} // namespace orvo::vc
