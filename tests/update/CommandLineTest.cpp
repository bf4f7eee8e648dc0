// The command line of Update.
#include "update/CommandLine.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace update {
namespace {

TEST(CommandLine, ReadsEveryOption) {
    // Values are given both as a separate word, as in "--retries 2", and joined with '=', as in
    // "--file=X.TXT". Both forms must parse in one call.
    CommandLineResult r =
        ParseCommandLine({"--dir", "/bundle", "--batch", "--yes", "--retries", "2", "--debug",
                          "--no-version-test", "--file=X.TXT", "--wait-dividend", "10"});
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.Options.Directory, "/bundle");
    EXPECT_TRUE(r.Options.Batch);
    EXPECT_TRUE(r.Options.Headless); // batch implies headless
    EXPECT_TRUE(r.Options.Yes);
    EXPECT_EQ(r.Options.Retries, 2);
    EXPECT_TRUE(r.Options.Debug);
    EXPECT_TRUE(r.Options.NoVersionTest);
    // A relative --file is resolved against the current directory at parse time, so the expected
    // path is built the same way.
    EXPECT_EQ(r.Options.File, (std::filesystem::current_path() / "X.TXT").string());
    EXPECT_EQ(r.Options.WaitDividend, 10);
    // No flag here sets ListPorts, so it keeps its default.
    EXPECT_FALSE(r.Options.ListPorts);
}

// --file names a file as the user sees it, before the program moves into its program directory.
TEST(CommandLine, FileIsTakenFromTheStartingDirectory) {
    // Relative names, with or without subdirectories, are joined to the current path, while an
    // absolute path is kept as given.
    const std::pair<const char*, std::string> cases[] = {
        {"--file=NEW.TXT", (std::filesystem::current_path() / "NEW.TXT").string()},
        {"--file=sub/NEW.TXT", (std::filesystem::current_path() / "sub/NEW.TXT").string()},
        {"--file=/firmware/NEW.TXT", "/firmware/NEW.TXT"},
    };
    for (const auto& [arg, expected] : cases) {
        CommandLineResult r = ParseCommandLine({arg});
        ASSERT_TRUE(r.Ok) << arg;
        EXPECT_EQ(r.Options.File, expected) << arg;
    }
}

TEST(CommandLine, UsageErrors) {
    // Each case fails on its own: an unknown flag, --dir with no value, negative or non-numeric
    // retries, a zero or trailing-text dividend, a value given to the plain --batch switch, a
    // stray word, and an empty file name.
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"--dir"},
        {"--retries", "-1"},
        {"--retries", "x"},
        {"--wait-dividend", "0"},
        {"--wait-dividend=2x"},
        {"--batch=1"},
        {"extra"},
        {"--file="},
    };
    for (const auto& args : cases) {
        CommandLineResult r = ParseCommandLine(args);
        // Every case has at least one word, so args[0] can label the failure.
        EXPECT_FALSE(r.Ok) << args[0];
        EXPECT_FALSE(r.Error.empty()) << args[0];
    }
}

TEST(CommandLine, DefaultsWithoutOptions) {
    CommandLineResult r = ParseCommandLine({});
    ASSERT_TRUE(r.Ok);
    EXPECT_FALSE(r.Options.Headless);
    // Directory tests false when --dir is absent, and compares equal to the given path when
    // present.
    EXPECT_FALSE(r.Options.Directory);
    // The default of 1 is the smallest dividend accepted, since 0 is a usage error.
    EXPECT_EQ(r.Options.WaitDividend, 1);
    EXPECT_EQ(r.Options.Retries, 0);
}

} // namespace
} // namespace update
