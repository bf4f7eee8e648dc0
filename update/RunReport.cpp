/*
 * Turns what the form and the run recorder hold at the end of a run into a TRunReport, then into
 * an indented JSON document whose every string is cleaned of loader secrets. CollectRunReport
 * starts from EarlyRunReport, which fills the times, steps, boxes and a first result. It then adds
 * the ports, instrument, entry and method when an instrument was identified, and settles the
 * result and error text. RunReportJson builds the document, SecretTexts lists what to hide, and
 * WriteReportFile stores the text through a temporary file so the report file is never half
 * written.
 */
#include "update/RunReport.h"

#include "comport/PortMap.h"
#include "update/CommandLine.h"
#include "update/UpdateMain.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <set>

namespace update {

namespace {

using nlohmann::json;

constexpr std::uint32_t ProcessorF54xx = 0x5438;

// Values 0 to 4 get fixed names; any other value yields "combined-" followed by the number, so 7
// gives "combined-7".
std::string MethodName(int progMethod) {
    switch (progMethod) {
    case 0:
        return "s-record";
    case 1:
        return "ti-txt";
    case 2:
        return "program-file";
    case 3:
        return "intel-hex";
    case 4:
        return "raw-image";
    default:
        return "combined-" + std::to_string(progMethod); // a file name with two extensions
    }
}

// Only method 1 names a back end, and the processor type picks which one: a processor equal to
// ProcessorF54xx gets the F54xx loader and every other processor the plain loader. Every other
// method reports none, written as null.
std::optional<std::string> BackEndName(int progMethod, std::int32_t processor) {
    if (progMethod != 1)
        return std::nullopt;
    return static_cast<std::uint32_t>(processor) == ProcessorF54xx ? "msp430-f54xx-loader" : "msp430-loader";
}

// The return after the switch catches a value outside the listed enumerators as well as None.
const char* IconName(MsgIcon icon) {
    switch (icon) {
    case MsgIcon::Error:
        return "error";
    case MsgIcon::Warning:
        return "warning";
    case MsgIcon::Information:
        return "information";
    case MsgIcon::Question:
        return "question";
    case MsgIcon::None:
        break;
    }
    return "none";
}

// A buttons value outside the four listed falls back to "ok".
const char* ButtonsName(MsgButtons buttons) {
    switch (buttons) {
    case MsgButtons::Ok:
        return "ok";
    case MsgButtons::OkCancel:
        return "ok-cancel";
    case MsgButtons::YesNo:
        return "yes-no";
    case MsgButtons::YesNoCancel:
        return "yes-no-cancel";
    }
    return "ok";
}

// An answer value outside the four listed falls back to "ok".
const char* AnswerName(MsgResult answer) {
    switch (answer) {
    case MsgResult::Ok:
        return "ok";
    case MsgResult::Cancel:
        return "cancel";
    case MsgResult::Yes:
        return "yes";
    case MsgResult::No:
        return "no";
    }
    return "ok";
}

// Empty text becomes an absent optional, so the report writes null rather than "".
std::optional<std::string> NonEmpty(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// Callers pass a one-based COM number, but the port map is indexed from zero; COM3 looks up index
// 2.
TReportPort PortOfCom(int com) {
    return {com, comport::DevicePathOfPort(com - 1)};
}

// Index is copied even when it lies outside the device table, but the name and number are read
// only for an index inside it. Files appear in a fixed order: main, second, additional, then the
// download list in its own order. A role is skipped when its file name is empty.
TReportEntry EntryOf(const TUpdateForm& form) {
    const TDeviceRecord& record = form.DeviceRecord;
    TReportEntry entry;
    entry.Index = form.ChosenEntry;
    if (form.ChosenEntry && *form.ChosenEntry < form.DeviceTable.size()) {
        const TDeviceEntry& chosen = form.DeviceTable[*form.ChosenEntry];
        entry.DeviceName = chosen.DeviceName;
        entry.DeviceNumber = chosen.DeviceNr;
    }
    if (!record.MainProgramFile.empty())
        entry.Files.push_back({"main", record.MainProgramFile, NonEmpty(record.FileVersionText)});
    if (!record.SecondProgramFile.empty())
        entry.Files.push_back({"second", record.SecondProgramFile, NonEmpty(record.FileSecondVersionText)});
    if (!record.AdditionalFile.empty())
        entry.Files.push_back({"additional", record.AdditionalFile, std::nullopt});
    for (const std::string& file : record.DownloadList)
        entry.Files.push_back({"download", file, std::nullopt});
    return entry;
}

json Optional(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

json PortJson(const TReportPort& port) {
    return {{"com", port.Com}, {"device", port.Device}};
}

// Every optional part is written as null rather than left out, so each top-level key is present in
// every document, even that of a run that never reached an instrument.
json ReportDocument(const TRunReport& report) {
    json document;
    document["formatVersion"] = ReportFormatVersion;
    document["program"] = {{"name", "Update"}, {"version", report.ProgramVersion}};
    document["mode"] = report.Mode;
    document["startTime"] = IsoTime(report.Start);
    document["endTime"] = IsoTime(report.End);
    document["durationSeconds"] = report.DurationSeconds;
    document["programDirectory"] = report.ProgramDirectory;
    document["portsSearched"] = json::array();
    for (const TReportPort& port : report.PortsSearched)
        document["portsSearched"].push_back(PortJson(port));
    document["port"] = report.Port ? PortJson(*report.Port) : json(nullptr);
    if (report.Instrument) {
        const TReportInstrument& i = *report.Instrument;
        document["instrument"] = {{"deviceName", i.DeviceName},
                                  {"serialNumber", i.SerialNumber},
                                  {"pcbNumber", i.PcbNumber},
                                  {"deviceNumber", i.DeviceNumber},
                                  {"versionBefore", i.SoftwareVersion},
                                  {"versionNumbersBefore",
                                   {{"main", i.VersionNumber},
                                    {"second", i.SecondVersionNumber},
                                    {"loader", i.LoaderVersionNumber}}}};
    } else {
        document["instrument"] = nullptr;
    }
    if (report.Entry) {
        json files = json::array();
        for (const TReportFile& file : report.Entry->Files)
            files.push_back({{"role", file.Role}, {"name", file.Name}, {"version", Optional(file.Version)}});
        document["entry"] = {{"index", report.Entry->Index ? json(*report.Entry->Index) : json(nullptr)},
                             {"deviceName", report.Entry->DeviceName},
                             {"deviceNumber", report.Entry->DeviceNumber},
                             {"files", files}};
    } else {
        document["entry"] = nullptr;
    }
    document["method"] = report.Method ? json{{"progMethod", report.Method->ProgMethod},
                                              {"name", report.Method->Name},
                                              {"backEnd", Optional(report.Method->BackEnd)}}
                                       : json(nullptr);
    document["steps"] = json::array();
    // A step lasts until the next step starts, and the last one until the end of the run. Steps at
    // 1.0 s and 3.5 s in a 5.0 s run last 2.5 s and 1.5 s. The max with 0 keeps a step recorded
    // after the measured duration from showing a negative length.
    for (std::size_t i = 0; i < report.Steps.size(); ++i) {
        const TRecordedStep& step = report.Steps[i];
        double next = i + 1 < report.Steps.size() ? report.Steps[i + 1].AtSeconds : report.DurationSeconds;
        document["steps"].push_back({{"code", step.Code},
                                     {"name", StepName(step.Code)},
                                     {"startSeconds", step.AtSeconds},
                                     {"durationSeconds", std::max(0.0, next - step.AtSeconds)}});
    }
    document["messageBoxes"] = json::array();
    for (const TRecordedBox& box : report.Boxes)
        document["messageBoxes"].push_back({{"timeSeconds", box.AtSeconds},
                                            {"caption", box.Caption},
                                            {"text", box.Text},
                                            {"icon", IconName(box.Icon)},
                                            {"buttons", ButtonsName(box.Buttons)},
                                            {"answer", AnswerName(box.Answer)}});
    document["result"] = report.Result;
    document["exitCode"] = report.ExitCode;
    document["errorText"] = Optional(report.ErrorText);
    document["versionAfter"] = Optional(report.VersionAfter);
    return document;
}

// Cleans every string of the document; numbers and names of fields stay as they are.
void CleanStrings(json& value, const std::vector<std::string>& secrets) {
    if (value.is_string()) {
        value = WithoutSecrets(value.get<std::string>(), secrets);
    } else if (value.is_structured()) {
        for (auto& item : value)
            CleanStrings(item, secrets);
    }
}

} // namespace

// The "stopped" code is reported as "no-instrument" when no instrument was identified. Any code
// not listed becomes "failed".
std::string ResultOfExitCode(int exitCode, bool identified) {
    switch (exitCode) {
    case ExitSuccess:
        return "success";
    case ExitProgrammingFailed:
        return "programming-failed";
    case ExitStopped:
        return identified ? "stopped" : "no-instrument";
    case ExitConfiguration:
        return "configuration-error";
    case ExitUsage:
        return "usage-error";
    default:
        return "failed";
    }
}

std::string IsoTime(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    std::time_t seconds = system_clock::to_time_t(time);
    // The remainder is negative for times before the epoch, so adding 1000 keeps the fraction in 0
    // to 999.
    auto millis = duration_cast<milliseconds>(time.time_since_epoch()).count() % 1000;
    if (millis < 0)
        millis += 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    char zone[8];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local); // +0100
    std::string offset = zone;
    // strftime gives "+0100"; inserting a colon after the sign and hours turns it into "+01:00".
    // Any other length is left as it came.
    if (offset.size() == 5)
        offset.insert(3, ":");
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis));
    return std::string(stamp) + fraction + offset;
}

TRunReport CollectRunReport(const TUpdateForm& form, const TRunRecorder& recorder, int exitCode,
                            std::optional<int> outcome) {
    // The early report supplies the times, steps, boxes and exit code. Its result and error text
    // are provisional and are replaced below.
    TRunReport report = EarlyRunReport(&recorder, recorder.StartTime(), exitCode, "");
    report.ProgramDirectory = form.ProgramDirectory().string();
    report.PortsSearched.clear();
    // A fixed port is searched alone, and its zero-based index becomes a COM number by adding one.
    if (form.FixedPort)
        report.PortsSearched.push_back(PortOfCom(form.FixedPortIndex + 1));
    else
        for (int com : form.PortNumbers)
            report.PortsSearched.push_back(PortOfCom(com));

    const TDeviceRecord& record = form.DeviceRecord;
    // A selected port alone is not enough; the instrument must also have given a serial number.
    // Only then are instrument, entry and method filled in, and only then can the result read
    // "stopped" instead of "no-instrument".
    bool identified = form.SelectedPort >= 0 && !record.SerialNumber.empty();
    if (form.SelectedPort >= 0)
        report.Port = PortOfCom(form.SelectedCom + 1);
    if (identified) {
        report.Instrument =
            TReportInstrument{record.DeviceName,          record.SerialNumber,       record.PcbNumber,
                              record.DeviceNumber,        record.SoftwareVersion,    record.DeviceVersion,
                              record.DeviceSecondVersion, record.DeviceLoaderVersion};
        report.Entry = EntryOf(form);
        report.Method = TReportMethod{form.ProgMethod, MethodName(form.ProgMethod),
                                      BackEndName(form.ProgMethod, record.ProzTyp)};
    }
    // Without an outcome the run is "not-finished", whatever exit code the program returns.
    report.Result = outcome ? ResultOfExitCode(*outcome, identified) : std::string("not-finished");
    // After success the version after is that of the programmed file. After a stop it is the
    // version the instrument reported before.
    if (report.Result == "success")
        report.VersionAfter = NonEmpty(record.FileVersionText);
    else if (report.Result == "stopped")
        report.VersionAfter = NonEmpty(record.SoftwareVersion); // nothing was programmed
    // The error text from the early report is dropped so that a successful or unfinished run never
    // carries one. A failure takes the last error box, or the last memo text when no box was
    // shown.
    report.ErrorText.reset();
    if (report.Result != "success" && report.Result != "not-finished") {
        std::optional<std::string> error = recorder.LastErrorBoxText();
        report.ErrorText = error ? error : NonEmpty(recorder.LastMemoText());
    }
    return report;
}

TRunReport EarlyRunReport(const TRunRecorder* recorder, std::chrono::system_clock::time_point start,
                          int exitCode, const std::string& errorText) {
    TRunReport report;
    report.Start = start;
    report.End = std::chrono::system_clock::now();
    report.DurationSeconds = std::chrono::duration<double>(report.End - report.Start).count();
    report.ExitCode = exitCode;
    // No form exists here, so the identified flag is always false and the stopped code reads
    // "no-instrument".
    report.Result = ResultOfExitCode(exitCode, false);
    if (recorder != nullptr) {
        report.Steps = recorder->Steps();
        report.Boxes = recorder->Boxes();
        std::optional<std::string> box = recorder->LastErrorBoxText();
        if (box)
            report.ErrorText = box;
    }
    // A non-empty error text from the caller takes precedence over the last error box.
    if (!errorText.empty())
        report.ErrorText = errorText;
    return report;
}

std::vector<std::string> SecretTexts(const programmers::TLoaderSecrets& secrets,
                                     std::optional<std::uint16_t> learnedWord) {
    // A set drops duplicates, for example when both password texts are equal.
    std::set<std::string> texts;
    for (const std::string& entry : secrets.KeyedEntry)
        texts.insert(entry);
    texts.insert(secrets.BslPasswordText);
    texts.insert(secrets.BslPasswordTextHigh);
    std::vector<std::uint16_t> words = {secrets.BslPasswordWord, secrets.BslPasswordWordHigh};
    if (learnedWord)
        words.push_back(*learnedWord);
    // Each word is added in upper- and lower-case hex of at least four digits, so a word is found
    // whichever case a text used.
    for (std::uint16_t word : words) {
        for (const char* format : {"%04X", "%04x"}) {
            char text[8];
            std::snprintf(text, sizeof text, format, word);
            texts.insert(text);
        }
    }
    // Empty texts come from unset fields; an empty secret would match at every position of every
    // string.
    texts.erase("");
    // Longest first, so that "0xB57" goes before a shorter secret inside it.
    std::vector<std::string> ordered(texts.begin(), texts.end());
    // stable_sort keeps the set's alphabetical order among texts of equal length, so the result is
    // deterministic.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return ordered;
}

std::string InstrumentStatusLine(const TReportInstrument& instrument) {
    return InstrumentStatusLine(instrument.SerialNumber, instrument.DeviceNumber, instrument.DeviceName,
                                instrument.SoftwareVersion);
}

// Secrets are replaced one after another in list order, so a longer secret is already gone before
// a shorter one that it contains is searched for.
std::string WithoutSecrets(std::string text, const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets) {
        std::size_t at = 0;
        while ((at = text.find(secret, at)) != std::string::npos) {
            text.replace(at, secret.size(), "***");
            // The search resumes after the inserted "***", so the marker itself is never searched
            // again.
            at += 3;
        }
    }
    return text;
}

std::string RunReportJson(const TRunReport& report, const programmers::TLoaderSecrets& secrets) {
    json document = ReportDocument(report);
    // Only the configured secrets are hidden here; no learned password word is passed in.
    CleanStrings(document, SecretTexts(secrets));
    // The trailing newline ends the file with a complete line.
    return document.dump(2) + "\n";
}

std::string WriteReportFile(const std::filesystem::path& file, const std::string& json) {
    std::filesystem::path temporary = file;
    temporary += ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return "cannot write " + temporary.string();
        out << json;
        out.flush();
        if (!out)
            return "cannot write " + temporary.string();
    }
    std::error_code error;
    // The rename replaces the target in one step, so readers see either the old file or the whole
    // new one.
    std::filesystem::rename(temporary, file, error);
    if (error) {
        // On a failed rename the temporary file is removed so no ".part" file is left behind.
        std::filesystem::remove(temporary, error);
        return "cannot write " + file.string() + ": " + error.message();
    }
    // An empty string means the file was written.
    return {};
}

} // namespace update
