// PBKDF2-HMAC-SHA512 against libcrypto's own PKCS5_PBKDF2_HMAC: keys shorter than,
// equal to and longer than the digest's block (hashed first), salts that do and do not
// fit one block with the block index, outputs of several blocks, and a single round.
#include "foundation/crypto/pbkdf2.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

namespace orvo {
namespace {

struct Pbkdf2Case {
    const char* name;
    int passwordLength;
    int saltLength;
    int iterations;
    int length;
};

QByteArray patterned(int length, char seed) {
    QByteArray bytes(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>(seed + i * 7);
    }
    return bytes;
}

class Pbkdf2Test : public ::testing::TestWithParam<Pbkdf2Case> {};

TEST_P(Pbkdf2Test, GivesLibcryptosBytes) {
    const Pbkdf2Case& c = GetParam();
    const QByteArray password = patterned(c.passwordLength, 'p');
    const QByteArray salt = patterned(c.saltLength, 's');
    QByteArray expected(c.length, '\0');
    ASSERT_EQ(PKCS5_PBKDF2_HMAC(password.constData(), c.passwordLength,
                                reinterpret_cast<const unsigned char*>(salt.constData()), c.saltLength,
                                c.iterations, EVP_sha512(), c.length,
                                reinterpret_cast<unsigned char*>(expected.data())),
              1);
    EXPECT_EQ(pbkdf2HmacSha512(password, salt, c.iterations, c.length).toHex(), expected.toHex());
}

INSTANTIATE_TEST_SUITE_P(Cases, Pbkdf2Test,
                         ::testing::Values(Pbkdf2Case{"EmptyPassword", 0, 16, 1000, 32},
                                           Pbkdf2Case{"OneRound", 36, 16, 1, 32},
                                           Pbkdf2Case{"DatabaseKeyShape", 36, 16, 256000, 32},
                                           Pbkdf2Case{"KeyOfAWholeBlock", 128, 16, 1000, 32},
                                           Pbkdf2Case{"KeyLongerThanABlock", 129, 16, 1000, 32},
                                           Pbkdf2Case{"LongKeyAndSalt", 300, 200, 100, 64},
                                           Pbkdf2Case{"NoSalt", 20, 0, 100, 32},
                                           Pbkdf2Case{"SeveralBlocks", 36, 16, 100, 150}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Pbkdf2, NoRoundsOrNoLengthGiveNothing) {
    EXPECT_TRUE(pbkdf2HmacSha512("password", "salt", 0, 32).isEmpty());
    EXPECT_TRUE(pbkdf2HmacSha512("password", "salt", 10, 0).isEmpty());
}

} // namespace
} // namespace orvo
