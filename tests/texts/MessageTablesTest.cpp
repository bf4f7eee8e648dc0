/*
 * Checks the program's two fixed tables. First, each TInfoText entry is indexed by a language
 * number, and its text must match byte for byte. Second, the whole InfoTextTable must have
 * distinct names, and every text must survive a round trip through Windows-1252 within its slot.
 * The pressure tests drive PressureIndex, which maps a device number, serial number and device
 * version to a row of PressureTable, to PressureNoCalibration or to a not-in-table index.
 * PressureValue then turns that index into a pressure.
 */
#include "platform/TextEncoding.h"
#include "programmers/Infotext.h"
#include "programmers/Luftdruckabgleich.h"

#include <gtest/gtest.h>

#include <set>

TEST(Infotext, TextsAreChosenByLanguageIndex) {
    struct Case {
        const TInfoText& Entry;
        int Language;
        std::string_view Text;
    };
    const Case cases[] = {
        {InfoCaptionError, 0, "Fehler"},
        {InfoCaptionError, 1, "Error"},
        {InfoCaptionInfo, 1, "Info"},
        {InfoTitleDone, 0, "Update [beendet]"},
        {InfoTitleDone, 1, "Update [ready]"},
        {InfoConfirmOk, 0, "Bestätigen Sie dies danach mit dem Ok-Button!\r\n"},
        {InfoNoDevice, 0,
         "Kein Gerät gefunden !!\r\nIst das Gerät auch richtig angeschlossen und eingeschalten ?\r"
         "Automatische Suche wiederholen mit Ok"},
        {InfoNoDevice, 1,
         "No device found !!\r\nIs the meter correctly connected an switched on?\r"
         "Repeat automatic search with Ok"},
        {InfoBootloaderMissing, 0,
         "Bootloader im Zielgerät nicht verfügbar!!  Programmierung wurde abgebrochen."},
        {InfoBootloaderMissing, 1, "bootloader in target not available!!  Programming abort."},
        {InfoTermAbort, 1,
         "Programming abort !\r\nDisconnect the NAME from power supply unit and COM X.\r\n"
         "Close the window program with File/Exit and start the program for a new download"},
        {InfoDownloadDone, 1,
         "--------------------\r\nDownload successfully completed !\r\n\r\nDisconnect the NAME from the "
         "COM X port.\r\n\r\nExit the program under File/Exit."},
        {InfoDownloadDone, 0,
         "--------------------\r\nDownload erfolgreich ausgeführt !\r\n\r\nTrennen Sie das NAME von der "
         "Schnittstelle COM X.\r\n\r\nBeenden Sie das Programm unter Datei/Beenden."},
        {InfoTermFileError, 0, "L3_TermL.A37 konnte nicht geöffnet werden"},
        {InfoTermProgramming, 1, "\r\nProgramming NAME !!\r\n\r\n"},
        {InfoCaptionError, 7, "Fehler"}, // an index that is not English falls back to German
    };
    for (const auto& c : cases) {
        // Expected texts keep their raw \r and \r\n breaks and placeholders such as NAME and COM X
        // exactly as stored in the table. A change to spacing or line ends in a message therefore
        // fails here.
        EXPECT_EQ(c.Entry[c.Language], c.Text);
    }
}

TEST(Infotext, EveryTextFitsItsSlotInTheWindowsCodePage) {
    std::set<std::string_view> names;
    for (const auto& [name, text] : InfoTextTable) {
        EXPECT_TRUE(names.insert(name).second) << "twice: " << name;
        for (int language : {0, 1}) {
            // Only languages 0 and 1 are checked, because the first test shows that other indices
            // read the German text.
            const std::string_view utf8 = (*text)[language];
            const auto ansi = platform::EncodeFromUtf8(utf8, platform::TextEncoding::Windows1252);
            // Strictly less than SlotWidth, so a text whose encoded bytes exactly fill the slot
            // fails. At least one byte of each slot stays unused.
            EXPECT_LT(ansi.size(), text->SlotWidth) << name << " " << language;
            // Decoding the encoded bytes must give back the same UTF-8. A character outside
            // Windows-1252 would come back changed and fail this check even if the size check
            // passed.
            EXPECT_EQ(platform::DecodeToUtf8(ansi, platform::TextEncoding::Windows1252), utf8)
                << name << " holds a character the code page lacks";
        }
    }
    // Pins the table at 25 entries, so adding or removing a message needs this count updated.
    EXPECT_EQ(names.size(), 25u);
}

TEST(Luftdruckabgleich, InstrumentsAreLookedUpByDeviceVersionAndSerialNumber) {
    struct Case {
        const char* DeviceNumber;
        const char* SerialNumber;
        std::int32_t DeviceVersion;
        std::int32_t Index;
        float Pressure; // for indices other than -1
    };
    // The cases fix the rules by example. 28101 and 28154 give -1 at version 101 but match at 102.
    // 28160 matches at 101, and 28101.000 at 150. Leading spaces and trailing text after the
    // number are accepted, while "A28101", "2810" and "" give -1. A qualifying device whose serial
    // is unknown, empty or too large for 32 bits gets -10 rather than -1.
    const Case cases[] = {
        {"28160", "14190952", 101, 72, 951.4f},
        {"28101", "14190952", 101, -1, 0},
        {"28101", "14190952", 102, 72, 951.4f},
        {"28154", "14190952", 101, -1, 0},
        {"28154", "14111108", 102, 0, 961.7f},
        {"28101abc", "14111108", 102, 0, 961.7f},
        {"28101.000", "14201275", 150, 75, 945.1f},
        {" 28160", "14220411", 101, 73, 945.0f},
        {"28160", "14120529", 101, 19, 956.7f},
        {"28160", "14180455", 101, 38, 947.4f},
        {"28160", "14210651 ", 101, 57, 948.6f},
        {"28154", "99999999", 102, -10, 947.0f},
        {"28160", "", 101, -10, 947.0f},
        {"28160", "99999999999", 101, -10, 947.0f}, // beyond 32 bits matches nothing
        {"28155", "14190952", 200, -1, 0},
        {"2810", "14190952", 200, -1, 0},
        {"", "14190952", 200, -1, 0},
        {"A28101", "14190952", 200, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.DeviceNumber) + " / " + c.SerialNumber);
        const std::int32_t index = PressureIndex(c.DeviceNumber, c.SerialNumber, c.DeviceVersion);
        EXPECT_EQ(index, c.Index);
        // Cases expecting no calibration carry 0 as a dummy pressure that is never compared.
        if (index != PressureNoCalibration) {
            EXPECT_FLOAT_EQ(PressureValue(index), c.Pressure);
        }
    }
}

TEST(Luftdruckabgleich, TableRowsHaveDistinctSerialNumbersAndEveryRowIsFound) {
    std::set<std::int32_t> serials;
    for (std::size_t row = 0; row < PressureTable.size(); ++row) {
        const auto serial = PressureTable[row].SerialNumber;
        EXPECT_TRUE(serials.insert(serial).second) << serial;
        // Each serial, printed as decimal text and looked up under device 28160 at version 101,
        // must return its own row index. Reordering or duplicating rows breaks this.
        EXPECT_EQ(PressureIndex("28160", std::to_string(serial), 101), static_cast<std::int32_t>(row));
        EXPECT_GT(PressureTable[row].Pressure, 940.0f);
        EXPECT_LT(PressureTable[row].Pressure, 962.0f);
    }
    // 76 distinct serials, so rows run from index 0 to 75.
    EXPECT_EQ(serials.size(), 76u);
    EXPECT_FLOAT_EQ(PressureValue(PressureNotInTable), 947.0f);
    // Index 76 is one past the last row and is answered with DefaultPressure rather than read from
    // the table.
    EXPECT_FLOAT_EQ(PressureValue(76), DefaultPressure) << "an index past the table is not a row";
}
