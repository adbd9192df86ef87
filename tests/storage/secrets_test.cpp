/*
 * Exercises how local secrets are stored as text: storage::encrypt_local writes values behind the
 * "v2dpapi:" prefix, and storage::decrypt_local reads those as well as older AES-256-GCM values,
 * with "v1aes:" or no prefix. Older values are built here with OpenSSL under a fixed key, while
 * current ones depend on a master key file that the first encryption creates below $XDG_DATA_HOME.
 * That variable is the state the tests share with the code: the fixture points it at a fresh
 * folder, and some tests move it to switch keys. Failures are compared by their exact message, so
 * a change of wording breaks these tests.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/protect.h"
#include "storage/storage.h"
#include "storage_env.h"
#include "util/base64.h"

namespace {

using storage_test::file_exists;
using storage_test::mode_of;
using storage_test::read_file;

// The key the test build is configured with.
constexpr std::string_view kTestLegacyKey = "0123456789abcdef0123456789abcdef";

// Writes a legacy value the way earlier builds did: nonce || ciphertext || tag.
std::string legacy_encrypt(std::string_view plain, std::string_view key = kTestLegacyKey) {
    // The nonce is fixed so that the same text and key give the same output, which lets
    // LegacyVectorsOfTheTestKey compare a result with a stored string.
    std::array<unsigned char, 12> nonce{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    std::vector<unsigned char> out(nonce.begin(), nonce.end());
    // Room for nonce, ciphertext and tag. GCM ciphertext is as long as its plain text, so
    // "secreto" takes 12 + 7 + 16 = 35 bytes, or 48 base64 characters.
    out.resize(12 + plain.size() + 16);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        &EVP_CIPHER_CTX_free);
    int len = 0;
    // The key must hold 32 bytes: OpenSSL gets only a pointer and reads the full AES-256 key
    // length from it.
    EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                                 reinterpret_cast<const unsigned char*>(key.data()), nonce.data()),
              1);
    EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out.data() + 12, &len,
                                reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size())),
              1);
    // GCM writes no further bytes here, but this call completes the tag, so it has to come before
    // the tag is fetched.
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx.get(), out.data() + 12 + len, &len), 1);
    EXPECT_EQ(
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out.data() + 12 + plain.size()),
        1);
    return "v1aes:" + util::base64_encode(std::span<const std::uint8_t>(out.data(), out.size()));
}

// Gives the error message of a failed decryption. A value that does open comes back as "decrypted
// to ...", which matches none of the expected messages, so the failing comparison shows the text.
std::string decrypt_error(std::string_view stored) {
    auto plain = storage::decrypt_local(stored);
    return plain ? "decrypted to \"" + *plain + "\"" : plain.error().message();
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own empty home
// and no master key.
class Secrets : public storage_test::StorageEnvTest {};

TEST_F(Secrets, CurrentFormRoundTripsAnyText) {
    const std::string long_text(100000, 'x');
    for (const std::string& plain :
         {std::string(), std::string("secreto"), std::string("contraseña"),
          std::string("p\xC3\xA1ss \xF0\x9F\x94\x91 \"q\"\n\t"), std::string("with\0nul", 8),
          long_text}) {
        // The second argument names the value for the user; DamagedKeyFileIsNeverReplaced shows it
        // appearing in the error message.
        auto encrypted = storage::encrypt_local(plain, "la contraseña");
        ASSERT_TRUE(encrypted) << encrypted.error().message();
        ASSERT_TRUE(encrypted->starts_with("v2dpapi:"));
        EXPECT_GT(encrypted->size(), 8u);
        // The plain text must not be readable in the stored value. Searching for an empty string
        // would match at position 0, so the empty case looks for a byte that base64 cannot
        // contain.
        EXPECT_EQ(encrypted->find(plain.empty() ? std::string("\x01") : plain), std::string::npos);
        auto decrypted = storage::decrypt_local(*encrypted);
        ASSERT_TRUE(decrypted) << decrypted.error().message();
        EXPECT_EQ(*decrypted, plain);
    }
}

// The first call creates the key and the second reuses it, so the difference comes from the
// encryption itself and not from a change of key.
TEST_F(Secrets, SameTextEncryptsDifferentlyEachTime) {
    auto first = storage::encrypt_local("secreto", "la contraseña");
    auto second = storage::encrypt_local("secreto", "la contraseña");
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
}

TEST_F(Secrets, LegacyVectorsOfTheTestKey) {
    struct Case {
        std::string stored;
        std::string plain;
    };
    // Each value appears with and without its prefix, since both spellings must open. The empty
    // text still has a payload of 28 bytes, nonce plus tag, which is the shortest that can be
    // authenticated.
    const Case cases[] = {
        {"v1aes:AAAVCtGVAywEDRjAVpUPWbpzqQfTFVz9LD6gGku2UKxI6F5=", "secreto"},
        {"AAAVCtGVAywEDRjAVpUPWbpzqQfTFVz9LD6gGku2UKxI6F5=", "secreto"},
        {"v1aes:AAECAwQFBgcICQoLUZJP08yieN3vntriEyAWqg==", ""},
        {"AAECAwQFBgcICQoLUZJP08yieN3vntriEyAWqg==", ""},
        {"v1aes:AAECAwQFBgcICQoLTorVCKt5oclrbRBVj3Q/yeFbInXUG32mySMM", "contraseña"},
        {"AAECAwQFBgcICQoLTorVCKt5oclrbRBVj3Q/yeFbInXUG32mySMM", "contraseña"},
    };
    for (const Case& c : cases) {
        auto plain = storage::decrypt_local(c.stored);
        ASSERT_TRUE(plain) << c.stored << ": " << plain.error().message();
        EXPECT_EQ(*plain, c.plain) << c.stored;
    }
    EXPECT_EQ(legacy_encrypt("secreto"), cases[0].stored);
}

TEST_F(Secrets, FaultsOfEveryShape) {
    std::string tampered_tag = legacy_encrypt("secreto");
    // The payload of 35 bytes ends in one "=", so this is the second character of the last group
    // and all its bits belong to the tag. The character after it has two unused bits that must be
    // zero; changing that one could give a base64 error instead of a failed authentication.
    tampered_tag[tampered_tag.size() - 3] =
        tampered_tag[tampered_tag.size() - 3] == 'A' ? 'B' : 'A';
    std::string tampered_data = legacy_encrypt("secreto");
    // Skips the 6 characters of "v1aes:". The first 16 base64 characters hold the 12 nonce bytes,
    // so character 17 falls in the first two bytes of the ciphertext.
    tampered_data[6 + 17] = tampered_data[6 + 17] == 'A' ? 'B' : 'A';

    struct Case {
        std::string stored;
        std::string message;
    };
    // The cases also fix the order of the checks: base64 first, then length, authentication and
    // UTF-8. Offsets count from after a recognised prefix, so the space in "v2dpapi:aG k=" is at
    // 2, while the unrecognised "V2DPAPI:" is itself decoded and fails at its colon, offset 7.
    const Case cases[] = {
        {"", "Invalid ciphertext"},
        {"v1aes:", "Invalid ciphertext"},
        {"AAECAwQF", "Invalid ciphertext"},
        // The current prefix in other letters is bare legacy base64.
        {"V2DPAPI:AAAA", "Invalid symbol 58, offset 7."},
        {"aGk", "Invalid padding"},
        {"v1aes:aGk", "Invalid padding"},
        {"v2dpapi:aGk", "Invalid padding"},
        {"aGl=", "Invalid last symbol 108, offset 2."},
        {"A", "Invalid input length: 1"},
        {"v2dpapi:aG k=", "Invalid symbol 32, offset 2."},
        // 12 to 27 bytes: too short for a tag, not "Invalid ciphertext".
        {"AAECAwQFBgcICQoL", "Decrypt error: authentication failed"},
        {"v1aes:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBka", "Decrypt error: authentication failed"},
        {tampered_tag, "Decrypt error: authentication failed"},
        {tampered_data, "Decrypt error: authentication failed"},
        {legacy_encrypt("secreto", "fedcba9876543210fedcba9876543210"),
         "Decrypt error: authentication failed"},
        {legacy_encrypt("a\xFF"),
         "Decrypt utf8 error: invalid utf-8 sequence of 1 bytes from index 1"},
        {legacy_encrypt("a\xE2\x82"),
         "Decrypt utf8 error: incomplete utf-8 byte sequence from index 1"},
    };
    for (const Case& c : cases) EXPECT_EQ(decrypt_error(c.stored), c.message) << c.stored;
}

TEST_F(Secrets, CurrentFormIsNeverTriedAsLegacy) {
    // A legacy payload behind the current prefix must not decrypt as legacy.
    std::string legacy_payload = legacy_encrypt("secreto").substr(6);
    // Without a key the message would be the same, as
    // MasterKeyIsPrivateCreatedOnceAndOnlyByProtect shows, and the check below would say nothing
    // about the payload.
    ASSERT_TRUE(storage::encrypt_local("x", "la contraseña"));  // a key exists
    EXPECT_EQ(decrypt_error("v2dpapi:" + legacy_payload), "DPAPI CryptUnprotectData falló");
}

TEST_F(Secrets, TamperedCurrentBlobFailsCleanly) {
    auto encrypted = storage::encrypt_local("secreto", "la contraseña");
    ASSERT_TRUE(encrypted);
    // Drops the 8 characters of "v2dpapi:" to reach the raw bytes, so that the changes below
    // always leave valid base64.
    auto blob = util::base64_decode(encrypted->substr(8));
    ASSERT_TRUE(blob);
    // Every byte matters: the format byte, the nonce, the ciphertext, the tag.
    for (std::size_t i = 0; i < blob->size(); ++i) {
        std::vector<std::uint8_t> changed = *blob;
        changed[i] ^= 0x01;
        EXPECT_EQ(decrypt_error("v2dpapi:" + util::base64_encode(changed)),
                  "DPAPI CryptUnprotectData falló")
            << "byte " << i;
    }
    std::vector<std::uint8_t> truncated(blob->begin(), blob->end() - 1);
    EXPECT_EQ(decrypt_error("v2dpapi:" + util::base64_encode(truncated)),
              "DPAPI CryptUnprotectData falló");
    // An empty payload is reported as a failure to unprotect, unlike the bare "v1aes:", which
    // gives "Invalid ciphertext".
    EXPECT_EQ(decrypt_error("v2dpapi:"), "DPAPI CryptUnprotectData falló");

    // Protected directly, because the bytes must decrypt correctly and fail only at the UTF-8
    // check that follows.
    std::vector<std::uint8_t> bad_utf8_plain{'a', 0xFF};
    auto protected_bad = platform::protect(bad_utf8_plain);
    ASSERT_TRUE(protected_bad);
    EXPECT_EQ(decrypt_error("v2dpapi:" + util::base64_encode(*protected_bad)),
              "Decrypt utf8 error: invalid utf-8 sequence of 1 bytes from index 1");
}

TEST_F(Secrets, MasterKeyIsPrivateCreatedOnceAndOnlyByProtect) {
    // Opening needs a key; it never makes one.
    EXPECT_EQ(decrypt_error("v2dpapi:AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="),
              "DPAPI CryptUnprotectData falló");
    // Must be checked before the first encrypt_local call below, which creates the file.
    EXPECT_FALSE(file_exists(key_path()));

    auto first = storage::encrypt_local("uno", "la contraseña");
    ASSERT_TRUE(first);
    EXPECT_EQ(platform::master_key_path().string(), key_path());
    EXPECT_EQ(mode_of(key_path()), 0600);
    EXPECT_EQ(mode_of(home_ / "data/tessarond-sql/keyring"), 0700);
    EXPECT_EQ(mode_of(home_ / "data/tessarond-sql"), 0700);
    const std::string key = read_file(key_path());
    EXPECT_EQ(key.size(), 32u);

    ASSERT_TRUE(storage::encrypt_local("dos", "la contraseña"));
    // Comparing the content shows that the second encryption reused the key; a new one would leave
    // "uno" unreadable.
    EXPECT_EQ(read_file(key_path()), key);

    // The key lives outside the data folder: a copied data folder is useless.
    EXPECT_EQ(key_path().find("TessarondSQL"), std::string::npos);
}

TEST_F(Secrets, ValueOfAnotherUsersKeyDoesNotOpen) {
    auto encrypted = storage::encrypt_local("secreto", "la contraseña");
    ASSERT_TRUE(encrypted);
    test_support::TempDir other_user;
    ::setenv("XDG_DATA_HOME", other_user.path().c_str(), 1);
    // The new folder holds no key and opening does not create one. This also relies on the key's
    // location being looked up again on each call, not remembered from the encryption above.
    EXPECT_EQ(decrypt_error(*encrypted), "DPAPI CryptUnprotectData falló");
}

TEST_F(Secrets, DamagedKeyFileIsNeverReplaced) {
    // Five bytes where 32 are required; the message must give both numbers. The helper also
    // creates the keyring folder, which does not exist yet.
    storage_test::write_file(key_path(), "short");
    auto encrypted = storage::encrypt_local("secreto", "la contraseña");
    ASSERT_FALSE(encrypted);
    EXPECT_EQ(encrypted.error().message(), "No se pudo cifrar el dato local (la contraseña): " +
                                               key_path() + ": debe tener 32 bytes y tiene 5");
    EXPECT_EQ(read_file(key_path()), "short");
}

// The key is judged as itself: reached through a link in the file's place or
// the folder's, what the link names keeps its mode (it may be any file of
// the user's), and the key is still read. A file that is no key (the wrong
// size) keeps its mode too, link or not; another user's file is refused.
TEST_F(Secrets, KeyReachedThroughALinkIsReadAndNothingItNamesChangesMode) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        bool link_file;    // master.key is a link to elsewhere/key
        bool link_folder;  // keyring is a link to elsewhere
        bool key_size;     // the file holds the key, else a page of HTML
        bool another_user;
        bool opens;
    };
    const Case cases[] = {
        {"file link to the user's 0644 key", true, false, true, false, true},
        {"file link to the user's 0644 page", true, false, false, false, false},
        {"folder link to a 0775 folder", false, true, true, false, true},
        {"both links", true, true, true, false, true},
        {"a 0644 file of the wrong size, no link", false, false, false, false, false},
        {"file link to another user's key", true, false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.another_user && ::geteuid() != 0) continue;  // giving a file away needs root
        const test_support::TempDir home;
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        // Creates the real keyring and key in this case's own home, and a value that only those
        // key bytes can open.
        auto encrypted = storage::encrypt_local("secreto", "la contraseña");
        ASSERT_TRUE(encrypted);
        const fs::path keyring = home / "data/tessarond-sql/keyring";
        const fs::path key = keyring / "master.key";
        const std::string key_bytes = read_file(key);
        const fs::path elsewhere = home / "www";
        fs::create_directory(elsewhere);
        const fs::path target = elsewhere / (c.key_size ? "key" : "index.html");
        storage_test::write_file(target, c.key_size ? key_bytes : "<html>hola</html>\n");
        ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
        ASSERT_EQ(::chmod(elsewhere.c_str(), 0775), 0);
        if (c.another_user) {
            // The content is still the right key and root can read it, so a refusal can only come
            // from the owner.
            ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
        }
        // The key goes first because fs::remove deletes a folder only when it is empty, and
        // keyring may be removed next.
        fs::remove(key);
        fs::path folder_seen = keyring;
        if (c.link_folder) {
            fs::remove(keyring);
            fs::create_directory_symlink(elsewhere, keyring);
            folder_seen = elsewhere;
        }
        // Follows the regular file behind whatever links the case sets up, so that its mode can be
        // checked at the end.
        fs::path read_through = target;
        if (c.link_file) {
            fs::create_symlink(target, folder_seen / "master.key");
        } else {
            read_through = folder_seen / "master.key";
            // With no file link, the file itself becomes master.key. Renaming keeps its mode and
            // owner.
            fs::rename(target, read_through);
        }

        auto plain = storage::decrypt_local(*encrypted);
        if (c.opens) {
            ASSERT_TRUE(plain) << plain.error().message();
            EXPECT_EQ(*plain, "secreto");
        } else {
            EXPECT_EQ(decrypt_error(*encrypted), "DPAPI CryptUnprotectData falló");
        }
        EXPECT_EQ(mode_of(read_through), 0644);
        EXPECT_EQ(mode_of(elsewhere), 0775);
        // mode_of follows links, so a linked keyring would report the 0775 of the folder it names.
        if (!c.link_folder) {
            EXPECT_EQ(mode_of(keyring), 0700);
        }
        // Reading must not swap a link for a regular file, or the reverse.
        EXPECT_EQ(fs::is_symlink(folder_seen / "master.key"), c.link_file);
        ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    }
}

// No key exists when the threads start. If two of them kept different keys, the values made with
// the losing key would not open afterwards.
TEST_F(Secrets, ThreadsRacingToCreateTheKeyShareOne) {
    constexpr int kThreads = 16;
    std::vector<std::string> values(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&values, i] {
            auto encrypted = storage::encrypt_local("valor " + std::to_string(i), "la contraseña");
            // Each thread writes only its own element of a vector that is already full size, so no
            // lock is needed. A failure is stored as text and shows up in the assertion below.
            values[i] = encrypted ? *encrypted : "failed: " + encrypted.error().message();
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        auto plain = storage::decrypt_local(values[i]);
        ASSERT_TRUE(plain) << values[i];
        EXPECT_EQ(*plain, "valor " + std::to_string(i));
    }
}

}  // namespace
