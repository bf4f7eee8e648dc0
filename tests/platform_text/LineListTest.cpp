/*
 * Checks LineList, which holds a file's text as lines and looks up name=value lines among them.
 * Lookup ignores case and takes the first matching line. SetValue edits a line or appends one,
 * SetText splits text and records its line break, and LoadFromFile keeps the old lines when it
 * fails.
 */
#include "platform/LineList.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(LineList, ValuesAreFoundByNameIgnoringCaseFirstLineWins) {
    LineList ini;
    ini.Lines = {"Language=1",    "language=0", "Baud=3,5", "Com=", "Exception=xNOVERSIONTESTy",
                 "Version = 2.0", "NoEquals",   "Key=a=b"};
    struct Case {
        const char* Name;
        const char* Value;
        int Index;
    };
    // "Version" misses the line "Version = 2.0" because the blank before "=" belongs to the name;
    // only "Version " finds it, with the value " 2.0". A missing name and a line without "=" both
    // give index -1 and an empty value.
    const Case cases[] = {
        {"Language", "1", 0},
        {"LANGUAGE", "1", 0},
        {"baud", "3,5", 2},
        {"Com", "", 3},
        {"Exception", "xNOVERSIONTESTy", 4},
        {"Missing", "", -1},
        {"Version", "", -1}, // the name is everything before "=", blanks included
        {"Version ", " 2.0", 5},
        {"NoEquals", "", -1},
        {"Key", "a=b", 7}, // the value is everything after the first "="
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ini.IndexOfName(c.Name), c.Index) << c.Name;
        EXPECT_EQ(ini.Value(c.Name), c.Value) << c.Name;
    }
}

TEST(LineList, SetValueReplacesTheFirstMatchOrAppends) {
    LineList ini;
    ini.Lines = {"Language=0", "LANGUAGE=5"};
    ini.SetValue("language", "1");
    ini.SetValue("Version", "2.0");
    // The first match is replaced using the name as spelled in the call, the later LANGUAGE=5 line
    // stays, and the unknown Version is appended at the end.
    EXPECT_EQ(ini.Lines, (std::vector<std::string>{"language=1", "LANGUAGE=5", "Version=2.0"}));
}

TEST(LineList, TextIsSplitAtCrLfOrLf) {
    struct Case {
        const char* What;
        std::string Text;
        std::vector<std::string> Lines;
        const char* LineBreak;
    };
    // A final break adds no empty line, while "\r\n" alone still gives one empty line. Empty text
    // has no lines and reports "\r\n".
    const Case cases[] = {
        {"CR LF with final break", "a\r\nb\r\n", {"a", "b"}, "\r\n"},
        {"LF without final break", "a\nb", {"a", "b"}, "\n"},
        {"empty lines separate blocks", "a\r\n\r\nb\r\n", {"a", "", "b"}, "\r\n"},
        {"a lone CR stays in its line", "a\rb\r\n", {"a\rb"}, "\r\n"},
        {"no text, no lines", "", {}, "\r\n"},
        {"a single empty line", "\r\n", {""}, "\r\n"},
    };
    for (const auto& c : cases) {
        LineList list;
        list.SetText(c.Text);
        EXPECT_EQ(list.Lines, c.Lines) << c.What;
        EXPECT_EQ(list.LineBreak(), c.LineBreak) << c.What;
    }
}

TEST(LineList, MissingFileLeavesTheLinesAndReportsWhy) {
    LineList list;
    list.Lines = {"kept"};
    // The directory does not exist, so loading fails, and LastError must name the path.
    EXPECT_FALSE(list.LoadFromFile("/nonexistent-dir/Update.ini"));
    EXPECT_EQ(list.Lines, std::vector<std::string>{"kept"});
    EXPECT_NE(list.LastError().find("/nonexistent-dir/Update.ini"), std::string::npos);
}
