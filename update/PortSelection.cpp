/*
 * Parses and checks the options that record a run and choose its ports, so the general option
 * table only has to hand these names over. IsRecordingOption decides which names belong here and
 * IsRecordingFlag which of them take no value. TakeRecordingOption stores one option at a time
 * into CommandLine and returns an error text. CheckRecordingOptions judges combinations, so its
 * answer is only complete once every option has been taken. FindReportOption reads raw arguments
 * instead, for a command line that failed to parse.
 */
#include "update/PortSelection.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

namespace update {

namespace {

// Accepts only text that is wholly one decimal int: "" and "3a" give nothing, and a leading minus
// parses, so callers check the range themselves.
std::optional<int> ParseNumber(std::string_view text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool IsComNumber(int value) {
    return value >= 1 && value <= HighestComNumber;
}

// Paths given on the command line are the user's: the program changes into --dir later.
std::string Absolute(const std::string& path) {
    return std::filesystem::absolute(path).string();
}

} // namespace

bool IsRecordingOption(const std::string& name) {
    // --list-ports is not among these names, although CheckRecordingOptions reads it.
    static const std::vector<std::string> names = {"--report", "--history", "--serial",     "--com",
                                                   "--port",   "--fleet",   "--report-dir", "--status-fd"};
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool IsRecordingFlag(const std::string& name) {
    return name == "--history" || name == "--fleet";
}

std::string TakeRecordingOption(CommandLine& options, const std::string& name, const std::string& value) {
    // The two flags are handled before the empty-value check, so they never fail, and any value
    // given with them is ignored.
    if (name == "--history") {
        options.History = true;
    } else if (name == "--fleet") {
        options.Fleet = true;
    } else if (value.empty()) {
        return name + " needs a value";
    } else if (name == "--report") {
        options.Report = Absolute(value);
    } else if (name == "--report-dir") {
        options.ReportDir = Absolute(value);
    } else if (name == "--serial") {
        options.Serial = value;
    } else if (name == "--port") {
        options.Port = value;
    } else if (name == "--com") {
        auto list = ParseComList(value);
        if (!list)
            return "--com: '" + value + "' is not a COM number (1 to 256) or a list of them";
        // A later --com replaces the earlier list rather than adding to it.
        options.Coms = *list;
    } else if (name == "--status-fd") {
        auto fd = ParseNumber(value);
        // Descriptors 0 to 2 are standard input, output and error, so the status stream must use
        // another; negative values fail the same test.
        if (!fd || *fd < 3)
            return "--status-fd: '" + value + "' is not a descriptor above 2";
        options.StatusFd = *fd;
    }
    return {};
}

std::string CheckRecordingOptions(const CommandLine& options) {
    // The checks run in this order and only the first broken rule is reported: --com 1,2 together
    // with --port gives the port message, not the fleet one.
    if (!options.Coms.empty() && options.Port)
        return "--com and --port both choose the port: give one of them";
    if (options.Coms.size() > 1 && !options.Fleet)
        return "--com: one run uses one port; a list of ports needs --fleet";
    if (options.Serial && !options.History)
        return "--serial selects lines of --history";
    if (options.ReportDir && !options.Fleet)
        return "--report-dir holds the reports of a --fleet run; one run takes --report FILE";
    if (options.Fleet && (options.Report || options.Port || options.History || options.ListPorts))
        return "--fleet takes --com LIST and --report-dir, not --report, --port, --history or --list-ports";
    return {};
}

std::string RecordingUsageText() {
    return "  --report FILE        write a JSON record of the run to FILE (also for early ends)\n"
           "  --history            print the update history as a table and exit\n"
           "  --serial S           with --history: only the instrument with serial number S\n"
           "  --com N              search on COM N only (also --port DEVICE); other ports stay untouched\n"
           "  --fleet              one batch run per usable port, side by side; exit 0 when all\n"
           "                       succeeded, else 100 + the number of ports without success\n"
           "  --com LIST           with --fleet: these ports only (\"1,2,5\" or \"1-4\")\n"
           "  --report-dir DIR     with --fleet: each port's report as DIR/comN.json, log as comN.log\n";
}

std::optional<std::vector<int>> ParseComList(const std::string& text) {
    std::vector<int> coms;
    std::string_view rest = text;
    // Each comma-separated item is N or N-M, with both ends in 1 to 256 and M not below N. An
    // empty item, as in "1,,2" or a trailing comma, fails the whole list. Duplicates keep their
    // first place: "3,1-4" gives 3, 1, 2, 4.
    while (true) {
        std::size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        std::size_t dash = item.find('-');
        auto first = ParseNumber(item.substr(0, dash));
        // Without a dash the item is a single number, used as both ends of the range.
        auto last = dash == std::string_view::npos ? first : ParseNumber(item.substr(dash + 1));
        if (!first || !last || !IsComNumber(*first) || !IsComNumber(*last) || *last < *first)
            return std::nullopt;
        for (int com = *first; com <= *last; ++com)
            if (std::find(coms.begin(), coms.end(), com) == coms.end())
                coms.push_back(com);
        if (comma == std::string_view::npos)
            break;
        rest = rest.substr(comma + 1);
    }
    return coms;
}

std::optional<std::string> FindReportOption(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        // The first --report found wins, in either the separate form or "--report=FILE". A size
        // above 9, the length of "--report=", means a value follows the sign. An empty value is
        // passed over.
        if (args[i] == "--report" && i + 1 < args.size() && !args[i + 1].empty())
            return Absolute(args[i + 1]);
        if (args[i].rfind("--report=", 0) == 0 && args[i].size() > 9)
            return Absolute(args[i].substr(9));
    }
    return std::nullopt;
}

} // namespace update
