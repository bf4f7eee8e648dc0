/*
 * Checks the file lookups: resolving a name in a directory regardless of case, reading and writing
 * whole files with errors that name the file, locating the running program and joining paths. Each
 * test builds its files in its own TempDir from TestFiles.h. The names that differ only in case
 * can coexist only on a case-sensitive file system.
 */
#include "platform/FileLookup.h"
#include "tests/platform_text/TestFiles.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(FileLookup, NamesResolveIgnoringCaseAndAnExactMatchWins) {
    TempDir dir;
    // Meter.txt and METER.TXT differ only in case, giving two candidates for one wanted name.
    for (const char* name : {"Meter.txt", "METER.TXT", "update.ini", "Firmware.HEX"}) {
        WriteFile(dir / name, name);
    }
    struct Case {
        const char* Wanted;
        const char* Found; // nullptr: nothing
    };
    // "meter.txt" matches both Meter.txt and METER.TXT without being either. Byte order picks
    // METER.TXT because 'E' (0x45) sorts before 'e' (0x65) at the second byte. A mere prefix such
    // as METER.TX matches nothing.
    const Case cases[] = {
        {"METER.TXT", "METER.TXT"},   {"Meter.txt", "Meter.txt"},
        {"meter.txt", "METER.TXT"}, // no exact match: the first in byte order
        {"Update.ini", "update.ini"}, {"FIRMWARE.HEX", "Firmware.HEX"},
        {"METER.TX", nullptr},        {"missing.bin", nullptr},
    };
    for (const auto& c : cases) {
        const auto found = ResolveCaseInsensitive(dir.Path(), c.Wanted);
        if (c.Found == nullptr) {
            EXPECT_FALSE(found.has_value()) << c.Wanted;
        } else {
            ASSERT_TRUE(found.has_value()) << c.Wanted;
            EXPECT_EQ(*found, dir / c.Found) << c.Wanted;
        }
    }
    // ResolveExistingPath gives the real spelling when one exists and the path unchanged when none
    // does.
    EXPECT_EQ(ResolveExistingPath(dir / "UPDATE.INI"), dir / "update.ini");
    EXPECT_EQ(ResolveExistingPath(dir / "none.ini"), dir / "none.ini");
    // A missing directory yields no match rather than an error.
    EXPECT_FALSE(ResolveCaseInsensitive(dir / "no-such-dir", "meter.txt").has_value());
}

TEST(FileLookup, WholeFileIsReadWithinItsBound) {
    TempDir dir;
    // The length 10 keeps the leading NUL byte, which the const char* constructor alone would
    // treat as the end. The CR LF pair shows that reading does no newline translation.
    const std::string content("\x00\xFF\r\nbinary", 10);
    WriteFile(dir / "image.bin", content);

    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(ReadWholeFile(dir / "image.bin", bytes, &error)) << error;
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(content.begin(), content.end()));

    // The bound is inclusive: the 10-byte file fails with a limit of 9 and passes with 10.
    EXPECT_FALSE(ReadWholeFile(dir / "image.bin", bytes, &error, 9));
    EXPECT_NE(error.find("larger"), std::string::npos);
    EXPECT_TRUE(ReadWholeFile(dir / "image.bin", bytes, &error, 10));

    EXPECT_FALSE(ReadWholeFile(dir / "missing.bin", bytes, &error));
    EXPECT_NE(error.find("missing.bin"), std::string::npos);
    // bytes still holds the 10 bytes from the earlier successful read.
    EXPECT_EQ(bytes.size(), content.size()) << "a failed read leaves the buffer alone";
}

TEST(FileLookup, WriteFailsIntoAMissingDirectory) {
    TempDir dir;
    std::string error;
    EXPECT_FALSE(WriteWholeFile(dir / "no-such-dir" / "x.lng", {1, 2}, &error));
    EXPECT_NE(error.find("no-such-dir"), std::string::npos);
}

TEST(FileLookup, ProgramDirectoryHoldsTheRunningExecutable) {
    // The test binary is named platform_text_tests, so the directory found must hold it.
    EXPECT_TRUE(std::filesystem::exists(ProgramDirectory() / "platform_text_tests"));
}

TEST(FileLookup, PathsAreJoinedWithOneSlash) {
    struct Case {
        const char* Directory;
        const char* Name;
        const char* Joined;
    };
    const Case cases[] = {
        {"/srv/public/Update", "Update.ini", "/srv/public/Update/Update.ini"},
        {"/srv/public/Update/", "Update.ini", "/srv/public/Update/Update.ini"},
        {"", "Update.ini", "Update.ini"},
    };
    for (const auto& c : cases) {
        // A trailing slash on the directory is not doubled, and an empty directory leaves the name
        // alone.
        EXPECT_EQ(JoinPath(c.Directory, c.Name), c.Joined);
    }
}
