// The suggested credentials of the backup-account wizard: built from fixed
// bytes, and the promises every suggestion keeps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "users/users.h"

namespace {

using Uuids = std::array<std::array<std::uint8_t, 16>, 4>;

TEST(BackupSuggestion, FromFixedBytes) {
    Uuids bytes{};
    for (std::uint8_t i = 0; i < 16; ++i) bytes[0][i] = i;
    // Second and third UUIDs give the first characters of each group and
    // sixteen "a"; the fourth's zeros swap every position with the first.
    const users::BackupCredentials zeros = users::suggest_backup_credentials_from(bytes);
    EXPECT_EQ(zeros,
              (users::BackupCredentials{"tessarond_abcdefghij", "A2!aaaaaaaaaaaaaaaaa", "%"}));

    Uuids wrapped{};
    wrapped[0].fill(35 + 11);  // wraps to the 12th name character
    wrapped[1] = {25 + 3, 24 + 5, 8 + 7, 11 + 10};
    wrapped[2].fill(68 + 67);  // the last of the whole alphabet
    wrapped[3].fill(255);
    const users::BackupCredentials other = users::suggest_backup_credentials_from(wrapped);
    EXPECT_EQ(other.backup_user, "tessarond_mmmmmmmmmm");
    std::string sorted = other.backup_password;
    std::ranges::sort(sorted);
    std::string expected = std::string("dF9?") + std::string(16, '?');
    std::ranges::sort(expected);
    EXPECT_EQ(sorted, expected);
}

TEST(BackupSuggestion, EverySuggestionKeepsItsPromises) {
    const std::string name_alphabet = "abcdefghijkmnopqrstuvwxyz0123456789";
    for (int i = 0; i < 2000; ++i) {
        auto suggestion = users::suggest_backup_credentials();
        ASSERT_TRUE(suggestion);
        const std::string& name = suggestion->backup_user;
        ASSERT_EQ(name.size(), 20u);
        EXPECT_TRUE(name.starts_with("tessarond_"));
        EXPECT_EQ(name.find_first_not_of(name_alphabet, 10), std::string::npos) << name;
        const std::string& password = suggestion->backup_password;
        ASSERT_EQ(password.size(), 20u);
        EXPECT_NE(password.find_first_of("abcdefghijkmnopqrstuvwxyz"), std::string::npos);
        EXPECT_NE(password.find_first_of("ABCDEFGHJKLMNPQRSTUVWXYZ"), std::string::npos);
        EXPECT_NE(password.find_first_of("23456789"), std::string::npos);
        EXPECT_NE(password.find_first_of("!@#$%&*+-=?"), std::string::npos);
        EXPECT_EQ(password.find_first_of("lIO01"), std::string::npos) << password;
        EXPECT_EQ(suggestion->backup_host, "%");
    }
}

TEST(BackupSuggestion, SystemSchemasAreHiddenByExactName) {
    EXPECT_EQ(users::hide_system_schemas({"mysql", "shop", "sys", "crm", "Sys",
                                          "information_schema", "performance_schema"}),
              (std::vector<std::string>{"shop", "crm", "Sys"}));
}

}  // namespace
