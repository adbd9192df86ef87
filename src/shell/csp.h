#pragma once
// The content security policy sent with every HTML page of the embedded front
// end.

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// Adds the script hash sources to script-src, right after its first source
// ('self'), and writes the policy back as "name sources; name sources;".
// Directives keep their order; a policy without script-src gets one.
std::string policy_with_script_hashes(std::string_view policy,
                                      std::span<const std::string_view> hashes);

// Splits a policy into its directives: name -> sources, in order of the text.
// Used to read a policy back (tests, diagnostics).
std::vector<std::pair<std::string, std::vector<std::string>>> parse_policy(std::string_view policy);

}  // namespace shell
