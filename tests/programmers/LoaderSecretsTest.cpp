// Loader passwords and entry keys: defaults, the settings file, and the password texts.
#include "programmers/LoaderSecrets.h"
#include "programmers/BSL_54XX_Unit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace programmers;

namespace {

// Secrets are built with defaults only. A text is either an exact built-in name or a hexadecimal
// number, with or without 0x, so "4A93" reads as hex. A bare "0x" or a non-number gives no word.
TEST(LoaderSecrets, PasswordTextsStandForTheirWords) {
    const TLoaderSecrets secrets;
    struct Case {
        const char* text;
        std::optional<std::uint16_t> word;
    };
    const Case cases[] = {
        {"0xB57", 0x4A93},
        {"0xB59", 0x4E35},
        {"4A93", 0x4A93},
        {"0x1234", 0x1234},
        {" 0xb57 ", 0x0B57}, // only the exact built-in text is a name; this one is read
                             // as a number
        {"0x", std::nullopt},
        {"hello", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(secrets.PasswordForText(c.text), c.word) << c.text;
}

// Key names match regardless of case, ';' lines and unknown keys are skipped, and CRLF endings are
// accepted. A value that doesn't parse keeps its default (0x1000 here), and only its key name is
// reported in problems.
TEST(LoaderSecrets, SettingsFileOverridesDefaultsAndNamesBadValuesOnly) {
    const std::string text = "; loader settings\r\n"
                             "BslPasswordWordHigh=0x4835\r\n"
                             "bslpasswordword=1234\r\n"
                             "KeyedEntry1=R.9999#ZZ11\r\n"
                             "F54xxDefaultLastWord=0xNOPE\r\n"
                             "Unrelated=1\r\n";
    std::string problems;
    const TLoaderSecrets secrets = ParseLoaderSecrets(text, &problems);
    EXPECT_EQ(secrets.BslPasswordWordHigh, 0x4835);
    EXPECT_EQ(secrets.BslPasswordWord, 0x1234);
    EXPECT_EQ(secrets.KeyedEntry[0], "E.8732#LA94");
    EXPECT_EQ(secrets.KeyedEntry[1], "R.9999#ZZ11");
    EXPECT_EQ(secrets.KeyedEntry[2], "T.0138#DO51");
    EXPECT_EQ(secrets.F54xxDefaultLastWord, 0x1000);
    EXPECT_EQ(problems, "F54xxDefaultLastWord");
    // The named text "0xB59" follows the overridden high word rather than a fixed value.
    EXPECT_EQ(secrets.PasswordForText("0xB59"), 0x4835);
}

TEST(LoaderSecrets, FileInTheProgramDirectoryIsOptional) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("loader-secrets-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // With no file in the directory, the defaults come back; with one, its value wins.
    EXPECT_EQ(LoadLoaderSecrets(dir).BslPasswordWord, 0x4A93);
    std::ofstream(dir / "loadersecrets.INI") << "BslPasswordWord=0x0BAD\n";
    EXPECT_EQ(LoadLoaderSecrets(dir).BslPasswordWord, 0x0BAD);
    std::filesystem::remove_all(dir);
}

// The text fills a 16-word password from the last word down. Two numbers run together fill words
// 15 and 14, leading spaces are skipped, and every word the text leaves untouched stays 0xFFFF. A
// number that doesn't parse yields no password.
TEST(LoaderSecrets, F54xxPasswordFieldsFillFromTheLastWord) {
    const TLoaderSecrets secrets;
    struct Case {
        const char* text;
        std::uint16_t word15, word14, word0;
    };
    const Case cases[] = {
        {"0xB57", 0x4A93, 0xFFFF, 0xFFFF},
        {"0x11110x2222", 0x1111, 0x2222, 0xFFFF},
        {"  1234", 0x1234, 0xFFFF, 0xFFFF},
    };
    for (const auto& c : cases) {
        const auto words = Bsl54PasswordFromText(c.text, secrets);
        ASSERT_TRUE(words) << c.text;
        EXPECT_EQ((*words)[15], c.word15) << c.text;
        EXPECT_EQ((*words)[14], c.word14) << c.text;
        EXPECT_EQ((*words)[0], c.word0) << c.text;
    }
    EXPECT_FALSE(Bsl54PasswordFromText("0xZZZZ", secrets));
}

} // namespace
