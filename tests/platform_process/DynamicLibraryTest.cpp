/*
 * Checks DynamicLibrary::Open against a small test library and against paths it must refuse,
 * reading the reason from the error string it fills in on failure. Symbols are looked up by exact
 * name, and Function casts the found entry to the given pointer type.
 */
#include "platform/DynamicLibrary.h"

#include "ScriptDir.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(DynamicLibrary, EntryPointsAreFoundByNameAndAMissingOneIsNull) {
    std::string error;
    auto library = DynamicLibrary::Open(TEST_LIBRARY_PATH, &error);
    ASSERT_TRUE(library.has_value()) << error;
    auto answer = library->Function<int (*)(int)>("test_entry_answer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(41), 42);
    // Only the exported spelling resolves; a differently spelled name and an unknown one both give
    // null.
    EXPECT_EQ(library->Symbol("?test_entry_answer@@YAHH@Z"), nullptr);
    EXPECT_EQ(library->Symbol("no_such_entry"), nullptr);
}

TEST(DynamicLibrary, OnlyAFullPathToAnExistingLibraryIsOpened) {
    ScriptDir dir;
    std::ofstream(dir / "fake.so") << "not a library";
    struct Case {
        std::filesystem::path path;
        const char* reason;
    } cases[] = {
        {std::filesystem::path(TEST_LIBRARY_PATH).filename(), "not a full path"},
        {"libc.so.6", "not a full path"},
        {dir / "missing.so", "no such library file"},
        {dir / "fake.so", "fake.so"},
    };
    // Each refusal must mention its reason: a bare file name or soname is not a full path, a
    // missing file says so, and a file that exists but is no library fails with its own name in
    // the message.
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(DynamicLibrary::Open(c.path, &error).has_value()) << c.path;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}
