/*
 * Checks the number rule and the profile form's state holder directly, without a window or a
 * service. A table feeds the rule; the other tests build a ProfileEditCubit from a made-up user,
 * call load before anything else, then change fields and read the state back.
 */
#include "features/settings/profile_edit_cubit.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The text is read as UTF-8, so a row can hold digits from outside ASCII.
struct NumberCase {
    const char* number;
    bool valid;
};

class MobileNumberRule : public ::testing::TestWithParam<NumberCase> {};

TEST_P(MobileNumberRule, AcceptsOnlyThePhonePattern) {
    EXPECT_EQ(isValidMobileNumber(QString::fromUtf8(GetParam().number)), GetParam().valid)
        << GetParam().number;
}

// The rows fit an optional plus, an optional leading zero and then ten to twelve digits.
// 0955512345678 has thirteen digits and passes because the first is the zero; 5551234567890 also
// has thirteen but no such zero, and fails. A trailing line break is refused too.
INSTANTIATE_TEST_SUITE_P(
    Table, MobileNumberRule,
    ::testing::Values(NumberCase{"", false}, NumberCase{"5551234567", true},
                      NumberCase{"+555123456789", true}, NumberCase{"0955512345678", true},
                      NumberCase{"+0955512345678", true}, NumberCase{"555123456789", true},
                      NumberCase{"555123456", false}, NumberCase{"5551234567890", false},
                      NumberCase{"555 123 4567", false}, NumberCase{"555-123-4567", false},
                      NumberCase{"(555)1234567", false}, NumberCase{"5551234567\n", false},
                      NumberCase{"++5551234567", false}, NumberCase{"55512345x7", false},
                      // Digits of other scripts are not digits here.
                      NumberCase{
                          "\xd9\xa5\xd9\xa5\xd9\xa5\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5\xd9\xa6\xd9\xa7",
                          false}));

// The title is left unset on purpose of the tests below, which rely on a user without one. With an
// avatar, the second address is the thumbnail that load is expected to pick.
AppUserEntity user(bool withAvatar) {
    AppUserEntity u;
    u.orvoId = 1001;
    u.email = QStringLiteral("alice@orvo.test");
    u.firstName = QStringLiteral("Alice");
    u.lastName = QStringLiteral("Adams");
    u.displayName = QStringLiteral("Alice Adams");
    u.mobileNumber = QStringLiteral("5551234567");
    u.organization = QStringLiteral("General Hospital");
    if (withAvatar) {
        u.avatar = Avatar{QStringLiteral("https://a/1.png"), QStringLiteral("https://a/1.png?thumb")};
    }
    return u;
}

TEST(ProfileEditCubit, LoadFillsTheInputsAndTheThumbnailAddress) {
    ProfileEditCubit cubit(user(true));
    cubit.load();
    const ProfileEditState& s = cubit.state();
    EXPECT_EQ(s.mobileNumber.value, QStringLiteral("5551234567"));
    EXPECT_EQ(s.displayName.value, QStringLiteral("Alice Adams"));
    EXPECT_EQ(s.organization.value, QStringLiteral("General Hospital"));
    EXPECT_FALSE(s.title.value) << "no title stays no value";
    EXPECT_EQ(s.currentAvatarUrl, QStringLiteral("https://a/1.png?thumb"));
    EXPECT_FALSE(cubit.isChanged());
}

// Each block builds its own cubit, because a change is judged against the user that cubit was
// given.
TEST(ProfileEditCubit, ChangesAreMeasuredAgainstTheOpeningUser) {
    {
        ProfileEditCubit cubit(user(false));
        cubit.load();
        cubit.removeAvatar();
        EXPECT_FALSE(cubit.isChanged()) << "removing an avatar the user never had is no change";
        cubit.setTitle(QStringLiteral("Dr"));
        EXPECT_TRUE(cubit.isChanged());
        // Setting and then emptying the title ends where the user began, so the comparison is by
        // value and not by whether a setter was called.
        cubit.setTitle(QString());
        EXPECT_FALSE(cubit.isChanged()) << "an emptied title equals no title";
    }
    {
        ProfileEditCubit cubit(user(true));
        cubit.load();
        cubit.removeAvatar();
        EXPECT_TRUE(cubit.isChanged());
        EXPECT_FALSE(cubit.state().currentAvatarUrl);
    }
    {
        ProfileEditCubit cubit(user(false));
        cubit.load();
        // The test creates no such file; the path alone counts as a change.
        cubit.setAvatar(QStringLiteral("/tmp/new.png"));
        EXPECT_TRUE(cubit.isChanged()) << "a picked picture is a change";
    }
}

TEST(ProfileEditCubit, AnInvalidNumberCarriesItsErrorUntilItIsValid) {
    ProfileEditCubit cubit(user(false));
    cubit.load();
    // Nine digits are one too few. The refused text is kept beside its error, so the form can go
    // on showing what was typed.
    cubit.setMobileNumber(QStringLiteral("555123456"));
    EXPECT_EQ(cubit.state().mobileNumber.error, InputFieldError::notValid);
    EXPECT_EQ(cubit.state().mobileNumber.value, QStringLiteral("555123456"));
    EXPECT_FALSE(cubit.validateMobileNumber());
    cubit.setMobileNumber(QStringLiteral("5551234568"));
    EXPECT_FALSE(cubit.state().mobileNumber.error);
    EXPECT_TRUE(cubit.validateMobileNumber());
}

} // namespace
} // namespace orvo
