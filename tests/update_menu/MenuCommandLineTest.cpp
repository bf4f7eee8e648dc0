// --meter and --lab: the headless counterparts of the programming menu items.
#include "update/CommandLine.h"

#include <gtest/gtest.h>

namespace update {
namespace {

// The family can be given as a name or a number: ph gives 1 and Cond gives 3 regardless of case. 0
// is a valid family, not a missing one.
TEST(MenuCommandLine, MenuItemsByNameOrNumberAndOnlyHeadless) {
    struct Case {
        std::vector<std::string> Args;
        bool Ok;
        std::optional<int> Meter;
        bool Lab;
        // The error is searched as a substring, so a row names only the part of the message it
        // checks.
        const char* Error; // part of the message when not Ok
    };
    const Case cases[] = {
        {{"--batch", "--meter", "ph"}, true, 1, false, ""},
        {{"--headless", "--meter=Cond"}, true, 3, false, ""},
        {{"--batch", "--meter", "0"}, true, 0, false, ""},
        {{"--batch", "--lab"}, true, std::nullopt, true, ""},
        {{"--batch", "--meter", "4"}, false, std::nullopt, false, "is not multi, ph, oxi, cond or 0 to 3"},
        {{"--batch", "--meter"}, false, std::nullopt, false, "--meter needs a value"},
        {{"--meter", "multi"}, false, std::nullopt, false, "needs --headless or --batch"},
        {{"--lab"}, false, std::nullopt, false, "needs --headless or --batch"},
        {{"--batch", "--lab", "--meter", "ph"}, false, std::nullopt, false, "exclude each other"},
        {{"--batch", "--lab=yes"}, false, std::nullopt, false, "unknown option"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Args));
        CommandLineResult r = ParseCommandLine(c.Args);
        // A mismatch ends the whole test, not just the row, so Options is never read from an
        // unexpected result.
        ASSERT_EQ(r.Ok, c.Ok) << r.Error;
        if (c.Ok) {
            EXPECT_EQ(r.Options.MeterFamily, c.Meter);
            EXPECT_EQ(r.Options.Lab, c.Lab);
        } else {
            EXPECT_NE(r.Error.find(c.Error), std::string::npos) << r.Error;
        }
    }
    // The usage text must list both options.
    EXPECT_NE(UsageText().find("--meter ITEM"), std::string::npos);
    EXPECT_NE(UsageText().find("--lab"), std::string::npos);
}

} // namespace
} // namespace update
