// Bookkeeping of the injected faults.
#include "sim/FaultPlan.h"

#include <cstdio>

namespace sim {

// A code that is missing, or whose count has fallen to zero or below, applies no fault and is left
// as it is. Otherwise one count is used up, so "0x16:2" hits only the first two 0x16 commands.
bool FaultPlan::Take(std::map<int, int>& faults, int code) {
    auto it = faults.find(code);
    if (it == faults.end() || it->second <= 0) {
        return false;
    }
    --it->second;
    return true;
}

bool FaultPlan::ParseCodeCount(const std::string& text, int& code, int& count) {
    const auto colon = text.find(':');
    try {
        std::size_t used = 0;
        const std::string codeText = text.substr(0, colon);
        // Base 0 lets the code be written as hex ("0x16"), decimal ("22") or octal. The
        // used-length check rejects trailing text such as "0x16x".
        code = std::stoi(codeText, &used, 0);
        if (used != codeText.size() || code < 0 || code > 0xFF) {
            return false;
        }
        count = 1;
        if (colon != std::string::npos) {
            const std::string countText = text.substr(colon + 1);
            count = std::stoi(countText, &used, 10);
            if (used != countText.size() || count < 1) {
                return false;
            }
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string FaultPlan::LoaderKey(int code) {
    char text[8];
    // Masking keeps the text to two hex digits, so 5 gives "0x05", which fits the eight-byte
    // buffer.
    std::snprintf(text, sizeof text, "0x%02X", code & 0xFF);
    return text;
}

} // namespace sim
