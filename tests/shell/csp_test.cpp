// The content security policy as the page receives it: read back from the
// header of a served HTML page.

#include "shell/csp.h"

#include <gtest/gtest.h>

#include "shell/assets.h"
#include "shell/context.h"

namespace {

using Directives = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Goes through serve_request so that the tests see the policy with the script hashes added, not
// the base text. If the header is missing, the failure is recorded and the empty result lets the
// caller carry on to its own checks.
std::string policy_header() {
    auto response =
        shell::serve_request(shell::generated::embedded_assets(),
                             shell::base_content_security_policy(), std::string_view("/"));
    for (const auto& [name, value] : response.headers) {
        if (name == "Content-Security-Policy") return value;
    }
    ADD_FAILURE() << "no Content-Security-Policy header";
    return {};
}

TEST(ContentSecurityPolicy, HtmlResponseCarriesTheSixDirectivesWithTheScriptHashes) {
    const std::string header = policy_header();
    const std::string domain = TESSAROND_SERVICE_DOMAIN;
    const auto directives = shell::parse_policy(header);

    // The lists are compared as vectors, so order counts: 'self' first, then the hashes in the
    // order of the table.
    std::vector<std::string> script_src = {"'self'"};
    for (auto hash : shell::generated::embedded_assets().script_hashes)
        script_src.emplace_back(hash);

    // Fatal, because the code below indexes both lists by position and reads the img-src entry at
    // index 1.
    ASSERT_EQ(directives.size(), 6u) << header;
    const Directives expected_without_img = {
        {"default-src", {"'self'"}},
        {"img-src", {}},  // checked below: its outside hosts are build settings
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"script-src", script_src},
        {"font-src", {"'self'", "data:"}},
        {"connect-src", {"'self'", "https://" + domain, "https://*." + domain}},
    };
    for (size_t i = 0; i < directives.size(); ++i) {
        EXPECT_EQ(directives[i].first, expected_without_img[i].first);
        if (directives[i].first != "img-src") {
            EXPECT_EQ(directives[i].second, expected_without_img[i].second);
        }
    }
    // Seven sources are expected: five known ones, compared in order, and two whose hosts depend
    // on the build, so that only their form can be checked.
    const auto& img = directives[1].second;
    ASSERT_EQ(img.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(img.begin(), img.begin() + 5),
              (std::vector<std::string>{"'self'", "asset:", "data:", "https://" + domain,
                                        "https://*." + domain}));
    // The https sources begin at index 3, so the service domain's own two entries are held to this
    // form as well.
    for (size_t i = 3; i < img.size(); ++i) {
        // Outside sources are scheme and host only: no port, no path.
        EXPECT_TRUE(img[i].starts_with("https://")) << img[i];
        EXPECT_EQ(img[i].find('/', 8), std::string::npos) << img[i];
        EXPECT_EQ(img[i].find(':', 8), std::string::npos) << img[i];
    }

    // Written as "name sources; name sources;".
    EXPECT_TRUE(header.ends_with(";"));
    // A doubled semicolon would mean an empty directive, and a doubled space an empty source.
    EXPECT_EQ(header.find(";;"), std::string::npos);
    EXPECT_EQ(header.find("  "), std::string::npos);
    EXPECT_TRUE(header.starts_with("default-src 'self'; img-src 'self' asset: data: "));
}

TEST(ContentSecurityPolicy, HashesGoRightAfterTheFirstScriptSource) {
    const std::string_view hashes[] = {"'sha256-a'", "'sha256-b'"};
    EXPECT_EQ(shell::policy_with_script_hashes("default-src 'self'; script-src 'self' https://x;",
                                               hashes),
              "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b' https://x;");
    // Without a script-src to extend, one is added with 'self' in front of the hashes, and the
    // missing semicolon after default-src is supplied. With no hashes, as in the last case, the
    // policy comes back unchanged.
    EXPECT_EQ(shell::policy_with_script_hashes("default-src 'self'", hashes),
              "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b';");
    EXPECT_EQ(shell::policy_with_script_hashes("script-src 'self';", {}), "script-src 'self';");
}

}  // namespace
