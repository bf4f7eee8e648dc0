/*
 * Builds the argument vectors for the two external loaders, looks for the PIC32 loader in two
 * fixed directories, and picks the read-me file name by start command and language.
 * FindPic32Loader relies on ExecutableIn, checking beside the executable first and then in the
 * program directory. No function keeps state, so they can be called in any order.
 */
#include "update/ExternalLoaders.h"

#include <unistd.h>

#include <system_error>

namespace update {

std::vector<std::string> RodEredArguments(const std::string& file, int comNumber, bool slowLine) {
    return {file, "-com" + std::to_string(comNumber),
            std::string("-baudrate") + (slowLine ? "9600" : "38400"), "-auto", "-exit"};
}

std::optional<std::vector<std::string>> Pic32LoaderArguments(const std::string& file, int comNumber,
                                                             bool headless) {
    // A single "-c" digit names the port, so only COM1 to COM9 pass; 0, negative numbers and 10 or
    // above give nothing, and the caller must handle that.
    if (comNumber < 1 || comNumber > 9)
        return std::nullopt;
    std::vector<std::string> arguments{"-f" + file, "-c" + std::to_string(comNumber), "-b7", "-a"};
    if (headless)
        arguments.emplace_back("--headless");
    return arguments;
}

std::optional<std::filesystem::path> ExecutableIn(const std::filesystem::path& directory,
                                                  const std::string& name) {
    if (directory.empty())
        return std::nullopt;
    std::error_code ec;
    std::filesystem::path candidate = std::filesystem::absolute(directory, ec) / name;
    // Nothing is returned when the path cannot be made absolute, when it is not a regular file
    // (missing, or a directory), or when this process lacks execute permission on it; both
    // filesystem calls share one error code.
    if (ec || !std::filesystem::is_regular_file(candidate, ec) || ::access(candidate.c_str(), X_OK) != 0)
        return std::nullopt;
    return candidate;
}

std::optional<std::filesystem::path> FindPic32Loader(const std::filesystem::path& executableDirectory,
                                                     const std::filesystem::path& programDirectory) {
    if (auto beside = ExecutableIn(executableDirectory, Pic32LoaderName))
        return beside;
    return ExecutableIn(programDirectory, Pic32LoaderName);
}

std::string ReadmeFileName(int startCommandIndex, int language) {
    if (startCommandIndex == 2 || startCommandIndex == 3)
        return "Readme_Firmware-Update_Kelvo_Sensors_Parn_DE.pdf";
    return language == 1 ? "Firmwareupdate_meters.pdf" : "Firmwareupdate_Messgeraete.pdf";
}

} // namespace update
