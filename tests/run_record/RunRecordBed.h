// What the run-record end-to-end tests share: a firmware bundle for two simulated MSP430 meters
// (the old ROM loader and the F54xx loader, one device entry each), their instrument-sim
// profiles, and the JSON Schema check of reports and history lines by python3-jsonschema.
#pragma once

#include "tests/e2e/E2eHarness.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace runrecord {

namespace fs = std::filesystem;

struct Meter {
    const char* Kind;     // "rom" or "54xx"
    const char* FileName; // the firmware file of its device entry
    std::string Firmware; // TI-TXT text of that file
    // The instrument-sim profile, with serial number serial and the extra keys (", \"k\": v").
    std::string Profile(const std::string& serial, const std::string& extra = "") const;
};

const Meter& RomMeter();
const Meter& F54xxMeter();

// Writes Update.ini, ProgDevice.ini (both meters' entries) and the two firmware files into dir.
void WriteBundle(const fs::path& dir);

// The flash dump holds every byte of the meter's firmware file; the differences otherwise.
std::string FlashDifferences(const Meter& meter, const fs::path& flashDump);

// Runs the validator: empty when every document is valid, else its report of the violations.
// lines: each line of each file is one document (the history).
std::string SchemaViolations(const std::string& schemaFile, const std::vector<fs::path>& files,
                             bool lines = false);
std::string ReportSchema();
std::string HistorySchema();

// The JSON document in file (a report), or the documents of its lines (the history).
nlohmann::json ReadJson(const fs::path& file);
std::vector<nlohmann::json> ReadJsonLines(const fs::path& file);

} // namespace runrecord
