/*
 * Checks environment-string expansion for the ProgramFiles and PUBLIC variables. Each case sets or
 * clears both variables through ScopedVariable, then compares two results.
 * TryExpandEnvironmentStrings also reports whether every reference was expanded, and
 * ExpandEnvironmentStrings must give the same text.
 */
#include "platform/Environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using namespace platform;

namespace {

// Sets or clears an environment variable for one test and restores it afterwards.
class ScopedVariable {
public:
    // name is kept only as a pointer, so it must outlive this object. The old value is copied
    // because storage returned by getenv may change with the setenv below.
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        if (value == nullptr) {
            unsetenv(name);
        } else {
            setenv(name, value, 1);
        }
    }
    ~ScopedVariable() {
        // A variable that was unset before is unset again, not set to an empty string.
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

struct Case {
    const char* ProgramFiles; // nullptr: unset
    const char* Public;
    const char* Text;
    const char* Expanded;
    // The expected return value of TryExpandEnvironmentStrings.
    bool Complete;
};

} // namespace

TEST(Environment, ProgramFilesAndPublicExpandOnlyWhenSet) {
    // With ProgramFiles unset, "%ProgramFiles%PUBLIC%" expects "%ProgramFiles/srv/public": the
    // unknown name keeps its opening percent sign, its closing one opens %PUBLIC%, and that name
    // expands. A lone or doubled percent sign is no reference and counts as complete.
    const Case cases[] = {
        {"/opt/programs", "/srv/public", "%ProgramFiles%", "/opt/programs", true},
        {"/opt/programs", "/srv/public", "%PUBLIC%/Firma/Update", "/srv/public/Firma/Update", true},
        {"/opt/programs", "/srv/public", "%ProgramFiles%:%PUBLIC%", "/opt/programs:/srv/public", true},
        {nullptr, "/srv/public", "%ProgramFiles%/x", "%ProgramFiles%/x", false},
        {"/opt/programs", nullptr, "%PUBLIC%", "%PUBLIC%", false},
        {"/opt/programs", "", "%PUBLIC%", "%PUBLIC%", false},                        // empty counts as unset
        {"/opt/programs", "/srv/public", "%programfiles%", "%programfiles%", false}, // names are exact
        {nullptr, "/srv/public", "%ProgramFiles%PUBLIC%", "%ProgramFiles/srv/public", false},
        {nullptr, nullptr, "100%", "100%", true},
        {nullptr, nullptr, "a%%b", "a%%b", true},
        {nullptr, nullptr, "/home/user/update", "/home/user/update", true},
    };
    // The ScopedVariable objects live for one iteration, so each case starts from its own values
    // and the originals return afterwards.
    for (const auto& c : cases) {
        ScopedVariable programFiles("ProgramFiles", c.ProgramFiles);
        ScopedVariable publicDir("PUBLIC", c.Public);
        std::string expanded;
        EXPECT_EQ(TryExpandEnvironmentStrings(c.Text, expanded), c.Complete) << c.Text;
        EXPECT_EQ(expanded, c.Expanded) << c.Text;
        EXPECT_EQ(ExpandEnvironmentStrings(c.Text), c.Expanded) << c.Text;
    }
}
