// The crypto layer against published test vectors.

#include "platform/crypto.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Turns pairs of hex digits into bytes: "d931" gives 0xD9, 0x31. A single digit left at the end is
// ignored.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

// Gives the fixed-size array that keys and nonces need. The text must hold at least N bytes, since
// N are copied without a check.
template <std::size_t N>
std::array<std::uint8_t, N> fixed(std::string_view hex) {
    std::array<std::uint8_t, N> out{};
    std::vector<std::uint8_t> bytes = from_hex(hex);
    std::copy_n(bytes.begin(), N, out.begin());
    return out;
}

// The published AES-256-GCM test vector with a 96-bit nonce and a 60-byte
// message, with and without its associated data.
const auto kKey = fixed<32>("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
const auto kNonce = fixed<12>("cafebabefacedbaddecaf888");
const std::vector<std::uint8_t> kPlain = from_hex(
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39");
const std::vector<std::uint8_t> kAad = from_hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
// Kept as hex text so that a case can append its own tag. It serves both cases, because associated
// data changes the tag but not the ciphertext.
const std::string kCipher =
    "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
    "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662";

TEST(AesGcm, SealsThePublishedVectorsAndOpensThem) {
    struct Case {
        std::vector<std::uint8_t> aad;
        std::string tag;
    } cases[] = {
        {kAad, "76fc6ece0f4e1768cddf8853bb2d551b"},
        {{}, "eb9f796c8d356fc31a8433884b696f4f"},
    };
    for (const Case& c : cases) {
        // Seal writes the ciphertext with the tag behind it, so the buffer needs room for both: 60
        // + 16 = 76 bytes here.
        std::vector<std::uint8_t> sealed(kPlain.size() + platform::kAesGcmTagSize);
        ASSERT_TRUE(platform::aes_gcm_seal(kKey, kNonce, c.aad, kPlain, sealed));
        EXPECT_EQ(sealed, from_hex(kCipher + c.tag));

        std::vector<std::uint8_t> opened(kPlain.size());
        ASSERT_TRUE(platform::aes_gcm_open(kKey, kNonce, c.aad, sealed, opened));
        EXPECT_EQ(opened, kPlain);
    }
}

TEST(AesGcm, AnyChangeFailsToOpenAndReleasesNothing) {
    std::vector<std::uint8_t> sealed(kPlain.size() + platform::kAesGcmTagSize);
    ASSERT_TRUE(platform::aes_gcm_seal(kKey, kNonce, kAad, kPlain, sealed));
    const std::vector<std::uint8_t> zeros(kPlain.size(), 0);

    struct Case {
        const char* what;
        std::size_t key_byte, nonce_byte, aad_byte, sealed_byte;  // npos: unchanged
    };
    constexpr std::size_t n = std::string::npos;
    // Each case alters one input. Several indexes pick the last byte, such as 31 of the 32-byte
    // key and 19 of the 20 bytes of associated data, so a byte left out at the end would be
    // noticed.
    const Case cases[] = {
        {"key", 31, n, n, n},
        {"nonce", n, 0, n, n},
        {"associated data", n, n, 19, n},
        {"ciphertext", n, n, n, 5},
        {"tag", n, n, n, sealed.size() - 1},
    };
    for (const Case& c : cases) {
        // Fresh copies for each case, so that the single flipped bit is the only reason for the
        // failure.
        auto key = kKey;
        auto nonce = kNonce;
        auto aad = kAad;
        auto changed = sealed;
        if (c.key_byte != n) key[c.key_byte] ^= 1;
        if (c.nonce_byte != n) nonce[c.nonce_byte] ^= 1;
        if (c.aad_byte != n) aad[c.aad_byte] ^= 1;
        if (c.sealed_byte != n) changed[c.sealed_byte] ^= 1;
        // Filled with 0xAA first: finding zeros afterwards proves that the failed call cleared the
        // buffer, and did not merely leave it untouched.
        std::vector<std::uint8_t> opened(kPlain.size(), 0xAA);
        EXPECT_FALSE(platform::aes_gcm_open(key, nonce, aad, changed, opened)) << c.what;
        EXPECT_EQ(opened, zeros) << c.what;
    }

    // With 15 bytes there is not even a whole tag, and the message length would come out negative.
    // The call must refuse this before it computes with the length.
    std::vector<std::uint8_t> none;
    EXPECT_FALSE(platform::aes_gcm_open(
        kKey, kNonce, kAad, std::span(sealed).first(platform::kAesGcmTagSize - 1), none))
        << "shorter than a tag";
}

TEST(Ed25519, VerifiesTheRfcVectorAndNothingElse) {
    // RFC 8032, section 7.1, test 1: the empty message.
    const auto key = fixed<32>("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    const std::vector<std::uint8_t> signature = from_hex(
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555"
        "fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
    EXPECT_TRUE(platform::ed25519_verify(key, {}, signature));

    // One zero byte is not the same as no message, so the signature must not hold for it.
    const std::vector<std::uint8_t> message = {0x00};
    EXPECT_FALSE(platform::ed25519_verify(key, message, signature));
    auto changed = signature;
    changed[10] ^= 1;
    EXPECT_FALSE(platform::ed25519_verify(key, {}, changed));
    // One byte short of the 64 that an Ed25519 signature has: the length must be checked, and the
    // result is a plain refusal.
    EXPECT_FALSE(platform::ed25519_verify(key, {}, std::span(signature).first(63)));
}

TEST(Blake2b512, DigestsTheRfcVector) {
    // RFC 7693, appendix A.
    const std::string abc = "abc";
    // The span takes the three letters only; the string's closing zero byte would change the
    // digest.
    auto digest = platform::blake2b512(
        std::span(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()));
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest,
              from_hex("ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
                       "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"));
}

// The pattern must match the whole text: lower-case hex, a 4 where the version stands, and 8, 9, a
// or b where the variant stands, since its top two bits are 10.
TEST(RandomUuid, IsVersionFourTextAndNeverRepeats) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        std::optional<std::string> id = platform::random_uuid_v4();
        ASSERT_TRUE(id);
        EXPECT_THAT(*id,
                    ::testing::MatchesRegex(
                        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
        seen.insert(*id);
    }
    // A set keeps equal ids once, so a single repeat among the 64 would make it smaller.
    EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
