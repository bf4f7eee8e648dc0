/*
 * Replaces each %NAME% reference with the value of the environment variable NAME by scanning for
 * pairs of percent signs. TryExpandEnvironmentStrings does the work and reports whether every
 * named reference was found; ExpandEnvironmentStrings discards that flag.
 */
#include "platform/Environment.h"

#include <cstdlib>

namespace platform {

bool TryExpandEnvironmentStrings(std::string_view text, std::string& expanded) {
    std::string out;
    bool complete = true;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto open = text.find('%', pos);
        // When there is no opening '%' or no closing one after it, the scan ends and the rest,
        // lone '%' included, is copied as is.
        const auto close = open == std::string_view::npos ? open : text.find('%', open + 1);
        if (close == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, open - pos));
        const std::string name(text.substr(open + 1, close - open - 1));
        // An empty name is never looked up: "a%%b" gives "a%" and then copies "%b", so it stays
        // "a%%b" and still counts as complete.
        const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
        if (value != nullptr && *value != '\0') {
            out += value;
            pos = close + 1;
        } else {
            // Keep "%NAME" and let the closing "%" start the next reference, as Windows does.
            if (!name.empty()) {
                complete = false;
            }
            out += '%';
            out += name;
            // The closing '%' is rescanned as a new opening. With HOME unset and X=1, "%HOME%X%"
            // yields "%HOME" and then "%X%" expands, giving "%HOME1".
            pos = close;
        }
    }
    // expanded is written even when false is returned, so the caller sees the partial text.
    expanded = std::move(out);
    return complete;
}

std::string ExpandEnvironmentStrings(std::string_view text) {
    std::string expanded;
    TryExpandEnvironmentStrings(text, expanded);
    return expanded;
}

} // namespace platform
