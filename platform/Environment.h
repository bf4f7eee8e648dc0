// Expansion of %NAME% references from the environment.
//
// The update tool keeps its Update.ini under the public user directory when it is installed below
// the programs directory; it finds both through "%ProgramFiles%" and "%PUBLIC%". On Linux these
// come from environment variables of the same names (exact case). A variable that is unset or
// empty cannot be expanded, as on the original system, and the reference stays in the text so the
// caller can see it and apply its own rule.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// text with every %NAME% whose variable is set replaced by its value; other references and lone
// "%" characters stay as they are.
std::string ExpandEnvironmentStrings(std::string_view text);

// As ExpandEnvironmentStrings, into expanded; false when at least one reference stayed unexpanded.
bool TryExpandEnvironmentStrings(std::string_view text, std::string& expanded);

} // namespace platform
