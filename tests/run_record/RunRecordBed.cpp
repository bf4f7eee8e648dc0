/*
 * Builds the shared ground for the run-record end-to-end tests. Two meter kinds each carry a
 * simulator profile and a TI-TXT firmware image, and WriteBundle lays out Update.ini,
 * ProgDevice.ini and both images so the Update program can be started on the directory. Once the
 * simulators stop, FlashDifferences compares each flash dump with its image, and SchemaViolations
 * runs the external Python validator over the reports and the history. The JSON readers load those
 * outputs for field checks.
 */
#include "tests/run_record/RunRecordBed.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace runrecord {

namespace {

// Version text in its own block, code, and the vectors with the reset vector at the code.
std::string Firmware(const char* version, std::uint32_t versionAddress, std::uint32_t codeAddress,
                     std::uint8_t seed) {
    // Returns the blocks as TI-TXT text: the version text at versionAddress and code at
    // codeAddress, with the seed making each meter's bytes differ.
    return e2e::WriteTiTxt(e2e::FirmwareBlocks(version, versionAddress, codeAddress, 768, seed));
}

} // namespace

// Any kind other than "rom" gets the 54xx profile. The serial number is appended and the object
// closed, so extra must start with a comma to keep the JSON valid.
std::string Meter::Profile(const std::string& serial, const std::string& extra) const {
    std::string kind = Kind;
    std::string base =
        kind == "rom"
            ? R"({"pcbNumber": "22075", "deviceNumber": "20361.000", "softwareVersion": "1.10", "loader": "rom",
                 "chipId": "0xF149", "versionAfterRestart": "1.20", "restartDelayMs": 300)"
            : R"({"pcbNumber": "23774", "deviceNumber": "20480.000", "softwareVersion": "2.03", "loader": "54xx",
                 "chipId": "0x5438", "versionAfterRestart": "2.10", "restartDelayMs": 300)";
    return base + R"(, "serialNumber": ")" + serial + "\"" + extra + "}";
}

const Meter& RomMeter() {
    // Built once on first call, and every call returns the same object, so the firmware text in
    // the bundle and the text used in later comparisons are the same.
    static const Meter meter{"rom", "METER.TXT", Firmware("1.20", 0x1000, 0x4000, 0x31)};
    return meter;
}

const Meter& F54xxMeter() {
    static const Meter meter{"54xx", "M54.TXT", Firmware("2.10", 0x5C00, 0x5D00, 0x52)};
    return meter;
}

void WriteBundle(const fs::path& dir) {
    fs::create_directories(dir);
    std::ofstream(dir / "Update.ini", std::ios::binary) << "Language=0\r\nVersion=1.0\r\nBaud=3\r\n";
    auto entry = [](const char* number, const char* name, const char* file, const char* marker,
                    const char* processor) {
        // One device section: its numbers, name, firmware file in ProgFile2, marker in SWKenn2 and
        // processor type. Every other field is written empty, and a blank line ends the section.
        return std::string("DevStartCmd=2\r\nDeviceNrDef=") + number + "\r\nDeviceNr=" + number +
               "\r\nDeviceName=" + name + "\r\nProgFile1=\r\nProgFile2=" + file +
               "\r\nProgFile3=\r\nSWKenn1=\r\nSWKenn2=" + marker + "\r\nSWKenn3=\r\nBootLoadKenn=\r\n" +
               "FlashErase1=\r\nFlashErase2=\r\nFlashErase3=\r\nProgDefFile=\r\nProzTyp=" + processor +
               "\r\n\r\n";
    };
    std::ofstream(dir / "ProgDevice.ini", std::ios::binary)
        << entry("20361", "Messgerät", "meter.txt", "@1000", "F149")
        << entry("20480", "Laborgerät", "m54.txt", "@5C00", "5438")
        << "StarttextD=Bitte NAME an COM X anschließen.\r\nStarttextE=Connect the NAME to COM X.\r\n"
        << "AbbruchtextD=Update abgebrochen.\\rBitte Gerät aus- und einschalten.\\r\r\n"
        << "AbbruchtextE=Update aborted.\\rPlease switch the device off and on.\\r\r\n";
    std::ofstream(dir / RomMeter().FileName, std::ios::binary) << RomMeter().Firmware;
    std::ofstream(dir / F54xxMeter().FileName, std::ios::binary) << F54xxMeter().Firmware;
}

std::string FlashDifferences(const Meter& meter, const fs::path& flashDump) {
    auto image = e2e::ParseTiTxt(meter.Firmware);
    auto flash = e2e::ParseTiTxt(e2e::ReadFile(flashDump));
    std::ostringstream out;
    int differences = 0;
    // Addresses missing from the dump count as 0xFF. Only the first five differences are listed,
    // in hex, followed by the total in decimal; an empty result means the flash holds the image.
    for (const auto& [address, value] : image) {
        auto found = flash.find(address);
        int actual = found == flash.end() ? 0xFF : found->second;
        if (actual != value && ++differences <= 5)
            out << std::hex << "0x" << address << ": 0x" << actual << " instead of 0x" << int(value) << "\n";
    }
    if (differences > 0)
        out << std::dec << differences << " bytes differ\n";
    return out.str();
}

// Runs the Python validator on the schema and all files at once, with --lines for files holding
// one JSON document per line. The result is empty on exit 0, otherwise the exit code followed by
// the validator's output.
std::string SchemaViolations(const std::string& schemaFile, const std::vector<fs::path>& files, bool lines) {
    std::vector<std::string> argv = {"/usr/bin/python3", VALIDATOR_PATH};
    if (lines)
        argv.push_back("--lines");
    argv.push_back(schemaFile);
    for (const fs::path& file : files)
        argv.push_back(file.string());
    e2e::RunResult run = e2e::RunProgram({.argv = argv, .timeoutMs = 30000});
    if (run.exitCode == 0)
        return {};
    return "validator exit " + std::to_string(run.exitCode) + ":\n" + run.out + run.err;
}

std::string ReportSchema() {
    return std::string(SCHEMA_DIR) + "/run-report.schema.json";
}

std::string HistorySchema() {
    return std::string(SCHEMA_DIR) + "/history-line.schema.json";
}

nlohmann::json ReadJson(const fs::path& file) {
    return nlohmann::json::parse(e2e::ReadFile(file));
}

// Each line of the file is parsed as its own JSON document, in file order.
std::vector<nlohmann::json> ReadJsonLines(const fs::path& file) {
    std::vector<nlohmann::json> documents;
    std::istringstream in(e2e::ReadFile(file));
    std::string line;
    while (std::getline(in, line))
        documents.push_back(nlohmann::json::parse(line));
    return documents;
}

} // namespace runrecord
