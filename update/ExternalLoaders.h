// Where the external loaders are and what they are told.
//
// For some firmware types `Update` hands the instrument's port to another program: the maker's
// command-line loader "RODEred_8N1" (S-record and TI-TXT instruments, when the maker's updater
// library is missing) and the PIC32 loader `Kaviro` (HEX files). The helpers come from fixed
// places only (the maker's files ship with the firmware bundle in the program directory; `Kaviro`
// is installed beside `Update`), never from PATH or the working directory. Their command lines
// are argument vectors: a file name with blanks or umlauts stays one argument.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace update {

// File names in the program directory (the maker's loader program and updater library) and
// beside the executable (Kaviro). Linux programs carry no ".exe"; the library is a shared object.
inline constexpr const char* RodEredProgramName = "RODEred_8N1";
inline constexpr const char* RodEredLibraryName = "QevM16Updater.so";
inline constexpr const char* Pic32LoaderName = "Kaviro";

// The result convention of both loader operations: 0 success, 1 a failure the loader is started
// again for (three starts in all), anything else a failure.
inline constexpr int LoaderSuccess = 0;
inline constexpr int LoaderRetry = 1;
inline constexpr int LoaderFailed = 2;
inline constexpr int LoaderStarts = 3;

// The arguments of "RODEred_8N1" after the program: the firmware file, the port, the bit rate
// (9600 on slow lines, else 38400), the automatic run and the exit at its end.
std::vector<std::string> RodEredArguments(const std::string& file, int comNumber, bool slowLine);

// The arguments of `Kaviro`: "-f" with the HEX file, "-c" with the port digit, "-b7" (115200 baud),
// "-a" (every step by itself), and "--headless" when `Update` runs without a window. Nothing for
// ports above COM9, which one "-c" digit cannot name (and COM0 does not exist).
std::optional<std::vector<std::string>> Pic32LoaderArguments(const std::string& file, int comNumber,
                                                             bool headless);

// `Kaviro` beside the executable, else in the program directory; nothing when neither holds an
// executable file of that name.
std::optional<std::filesystem::path> FindPic32Loader(const std::filesystem::path& executableDirectory,
                                                     const std::filesystem::path& programDirectory);

// An executable regular file called name in directory (exact name), else nothing.
std::optional<std::filesystem::path> ExecutableIn(const std::filesystem::path& directory,
                                                  const std::string& name);

// The read-me of the firmware bundle: the sensor read-me for digital-sensor instruments (start
// command index 2 or 3) in both languages, else the meters' read-me in the form's language.
std::string ReadmeFileName(int startCommandIndex, int language);

} // namespace update
