/*
 * Turns the program's argument list into a CommandLine record, with an Ok flag and an error text,
 * and supplies the usage text. ParseCommandLine walks the arguments once. It splits "--name=value"
 * forms, matches flags, and takes values either from the inline part or from the next argument.
 * Counts go through ParseCount. The first bad argument ends the parse with Ok false and Error set;
 * otherwise Ok is true.
 */
#include "update/CommandLine.h"

#include <charconv>
#include <filesystem>
#include <limits>

namespace update {

namespace {

// Accepts only a whole decimal integer at or above minimum. from_chars must use every character
// without error, so "12x", " 5", an empty text and values beyond int range give nullopt, and so
// does "-1" when minimum is 0.
std::optional<int> ParseCount(const std::string& text, int minimum) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < minimum)
        return std::nullopt;
    return value;
}

} // namespace

CommandLineResult ParseCommandLine(const std::vector<std::string>& args) {
    CommandLineResult result;
    CommandLine& options = result.Options;
    // Sets the failure fields and returns a copy of result, so each error path can return
    // fail(...) directly; options parsed before the bad argument stay in that copy.
    auto fail = [&result](std::string error) {
        result.Ok = false;
        result.Error = std::move(error);
        return result;
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        // Only a "--" option containing "=" is split: "--retries=3" becomes name "--retries" with
        // inline value "3", while other arguments stay whole.
        if (auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        // A value after "=" wins; otherwise the next argument is consumed by advancing i, so the
        // loop skips it. Returns false when the option is the last argument.
        auto takesValue = [&](std::string& value) {
            if (inlineValue) {
                value = *inlineValue;
                return true;
            }
            if (i + 1 >= args.size())
                return false;
            value = args[++i];
            return true;
        };
        // A flag written with "=", such as "--debug=1", matches no branch and ends in the
        // unknown-option error.
        auto isFlag = [&](const char* flag) { return name == flag && !inlineValue; };

        std::string value;
        if (isFlag("--headless")) {
            options.Headless = true;
        } else if (isFlag("--batch")) {
            // Batch implies headless, whatever order the options come in.
            options.Batch = true;
            options.Headless = true;
        } else if (isFlag("--yes")) {
            options.Yes = true;
        } else if (isFlag("--debug")) {
            options.Debug = true;
        } else if (isFlag("--no-version-test")) {
            options.NoVersionTest = true;
        } else if (isFlag("--list-ports")) {
            options.ListPorts = true;
        } else if (isFlag("--help")) {
            options.Help = true;
        } else if (isFlag("--version")) {
            options.Version = true;
        } else if (name == "--dir" || name == "--file") {
            // An empty value is refused, so "--dir=" fails like a missing value.
            if (!takesValue(value) || value.empty())
                return fail(name + " needs a value");
            if (name == "--dir")
                options.Directory = value;
            else // the program moves into the program directory later; the file is the user's
                options.File = std::filesystem::absolute(value).string();
        } else if (name == "--retries" || name == "--wait-dividend") {
            // "--retries=" passes this check with an empty value, which ParseCount then rejects.
            if (!takesValue(value))
                return fail(name + " needs a value");
            bool retries = name == "--retries";
            // Retries may be 0, but the wait dividend must be at least 1, so "--wait-dividend 0"
            // fails with "is not a number above 0".
            auto count = ParseCount(value, retries ? 0 : 1);
            if (!count)
                return fail(name + ": '" + value + "' is not a " + (retries ? "count" : "number above 0"));
            (retries ? options.Retries : options.WaitDividend) = *count;
        } else {
            // Quotes the argument as given, so "--debug=1" appears whole rather than as its split
            // name.
            return fail("unknown option '" + args[i] + "'");
        }
    }
    result.Ok = true;
    return result;
}

std::string UsageText() {
    // The exit codes listed here match the Exit constants declared in CommandLine.h.
    return "Usage: Update [options]\n"
           "  --dir DIR            program directory (firmware files, ProgDevice.ini, language files);\n"
           "                       default: the current directory when it holds ProgDevice.ini, else\n"
           "                       the directory of the executable\n"
           "  --headless           no window; messages on the console\n"
           "  --batch              headless and unattended: press OK once, answer questions by policy,\n"
           "                       end when the run is over (exit 0 success, 1 programming failed,\n"
           "                       2 stopped, 3 configuration file missing, 4 usage error)\n"
           "  --yes                batch: answer Yes/No questions with Yes\n"
           "  --retries N          batch: after a failure press OK again, up to N times\n"
           "  --debug              log every command and reply in the memo from the start\n"
           "  --no-version-test    program without comparing versions\n"
           "  --file FILE          program FILE (the any-file switch)\n"
           "  --wait-dividend N    every fixed wait lasts 1/N\n"
           "  --list-ports         print every port (COM number, device, usable / busy and by whom /\n"
           "                       not permitted and which group) and exit\n"
           "  --help               this text\n"
           "  --version            the program version\n";
}

} // namespace update
