/*
 * Defines the program's fixed message texts as TInfoText constants, each built from a number
 * followed by a German and an English string, and lists every one of them by name in
 * InfoTextTable. Callers pick the language by indexing a text, as the XMODEM loader does with
 * reason[language_]. Several texts carry the markers NAME and X literally, as they are written
 * here. The texts hold no logic of their own; the table is the only place that collects them.
 */
#include "programmers/Infotext.h"

// The leading number differs from text to text: 80 here, 300 for the long completion texts and 12
// for the captions. Nothing in this file reads it.
const TInfoText InfoDownloadTime{80, "Der Download kann bis zu X Minuten dauern!\r\n\r\n",
                                 "The download may last up to X minutes !\r\n\r\n"};
const TInfoText InfoProgramming{80, "NAME wird programmiert !!\r\n\r\n", "Programming NAME !!\r\n\r\n"};
const TInfoText InfoStoreData{80, "Neue Daten werden gespeichert !!\r\nBitte warten ...\r\n",
                              "Store new data !!\r\nPlease wait ...\r\n"};
const TInfoText InfoConfirmOk{80, "Bestätigen Sie dies danach mit dem Ok-Button!\r\n",
                              "Confirm with the Ok-button!\r\n"};
// The completion and abort texts run over several lines joined by CR LF, and the completion texts
// open with a dashed separator line.
const TInfoText InfoDownloadDone{
    300,
    "--------------------\r\nDownload erfolgreich ausgeführt !\r\n\r\nTrennen Sie das NAME von der "
    "Schnittstelle COM X.\r\n\r\nBeenden Sie das Programm unter Datei/Beenden.",
    "--------------------\r\nDownload successfully completed !\r\n\r\nDisconnect the NAME from the COM X "
    "port.\r\n\r\nExit the program under File/Exit."};
const TInfoText InfoWrongDownload{
    200,
    "Der Download ist für ein NAME !\r\nSie haben ein falsches Gerät angeschlossen oder verwenden ein "
    "falsches Downloadprogramm.",
    "Download is for an NAME !\r\nWrong device connected or wrong download program used."};
const TInfoText InfoNewerInDevice{
    200, "Die Software-VersionX in Ihrem Gerät ist aktueller als die, die das Downloadprogramm anbietet.",
    "The software versionX in your device is more up to date then the download program can provide."};
// InfoNoDevice and InfoTransmitSearch both end by asking the user to repeat the automatic search
// with Ok.
const TInfoText InfoNoDevice{180,
                             "Kein Gerät gefunden !!\r\nIst das Gerät auch richtig angeschlossen und "
                             "eingeschalten ?\rAutomatische Suche wiederholen mit Ok",
                             "No device found !!\r\nIs the meter correctly connected an switched on?\rRepeat "
                             "automatic search with Ok"};
const TInfoText InfoNoName{80, "Kein NAME gefunden !!\r\nProgramm wird abgebrochen !!",
                           "No NAME found !!\r\nProgram is aborted !!"};
const TInfoText InfoTransmitSearch{
    180,
    "Übertragungsfehler !!\r\nIst das Gerät auch richtig angeschlossen und eingeschalten ?\rAutomatische "
    "Suche wiederholen mit Ok",
    "Transmit error !!\r\nIs the meter correctly connected an switched on?\rRepeat automatic search with Ok"};
const TInfoText InfoWrongDevice{40, "Falsches Gerät angeschlossen !!", "Wrong device connected !!"};
const TInfoText InfoNoValidVersion{40, "keine gültige Software-Version !!", "No valid software version !!"};
const TInfoText InfoSameVersion{
    140,
    "Die aktuelle Software-VersionX ist schon im Gerät.\r\nWollen Sie trotzdem den Download fortsetzen ?",
    "The latest software versionX is already in device.\r\nDo you want to continue the download "
    "nevertheless?"};
const TInfoText InfoCaptionError{12, "Fehler", "Error"};
const TInfoText InfoCaptionInfo{12, "Info", "Info"};
// The file name L3_TermL.A37 is written out literally in both languages.
const TInfoText InfoTermFileError{50, "L3_TermL.A37 konnte nicht geöffnet werden",
                                  "Unable to open L3_TermL.A37"};
const TInfoText InfoTermProgramming{80, "\r\nNAME wird programmiert !!\r\n\r\n",
                                    "\r\nProgramming NAME !!\r\n\r\n"};
const TInfoText InfoTermAbort{
    300,
    "Programmierung abgebrochen !\r\nTrennen Sie das NAME vom Steckernetzteil und der Schnittstelle COM "
    "X.\r\nBeenden Sie das Programm unter Datei/Beenden und starten Sie das Programm erneut für eine "
    "Neuprogrammierung.",
    "Programming abort !\r\nDisconnect the NAME from power supply unit and COM X.\r\nClose the window "
    "program with File/Exit and start the program for a new download"};
const TInfoText InfoTermTransmitError{50, "Fehler in der Datenübertragung !!\r\n", "Transmit error !!\r\n"};
const TInfoText InfoTermPreparing{70, "--------------------\r\nProgramm wird vorbereitet !!",
                                  "--------------------\r\nPreparing program !!"};
const TInfoText InfoTermDone{
    300,
    "--------------------\r\nProgramm erfolgreich überspielt !\r\n\r\nTrennen Sie das NAME vom "
    "Steckernetzteil und der Schnittstelle COM X.\r\n\r\nStecken Sie danach das Netzteil wieder an und "
    "starten Sie das NAME\r\nBeenden Sie das Programm unter Datei/Beenden.",
    "--------------------\r\nProgram successfully programmed !\r\n\r\nDisconnect the NAME from power supply "
    "unit and COM X.\r\n\r\nConnect the NAME with the power supply unit and start the NAME\r\nClose the "
    "window program with File/Exit."};
// The XMODEM loader's Fail uses this as the headline for a lost line, a block refused too often, a
// cancelled transfer and a differing checksum, with the detail text appended after CR LF.
const TInfoText InfoBootloaderError{80, "Fehler im Bootloader !!  Programmierung wurde abgebrochen.",
                                    "Error in bootloader !!  Programming abort."};
const TInfoText InfoTitleDone{20, "Update [beendet]", "Update [ready]"};
// The XMODEM loader uses this headline when its watchdog or progress timer expires, with no
// detail, and when the instrument refuses a command.
const TInfoText InfoBootloaderMissing{
    80, "Bootloader im Zielgerät nicht verfügbar!!  Programmierung wurde abgebrochen.",
    "bootloader in target not available!!  Programming abort."};
const TInfoText InfoSensorIdRs232{
    200,
    "Die Software für die Sensoridentifizierung kann über die RS232 Schnittstelle nicht aktuallisiert "
    "werden! (nur über USB)\r\nWollen Sie trotzdem den Download für die Gerätesoftware fortsetzen ?",
    "The software for sensor identification cannot be actualized via RS232 Interface! (Only via USB)\r\nDo "
    "you want to continue the download for the instruments software nevertheless?"};

// Pairs each constant's identifier, as a string, with its address, in the order the constants are
// defined. The declared size must match the entries: fewer initializers would leave
// value-initialized entries at the end, and more would not compile.
const std::array<TInfoTextName, 25> InfoTextTable = {{
    {"InfoDownloadTime", &InfoDownloadTime},
    {"InfoProgramming", &InfoProgramming},
    {"InfoStoreData", &InfoStoreData},
    {"InfoConfirmOk", &InfoConfirmOk},
    {"InfoDownloadDone", &InfoDownloadDone},
    {"InfoWrongDownload", &InfoWrongDownload},
    {"InfoNewerInDevice", &InfoNewerInDevice},
    {"InfoNoDevice", &InfoNoDevice},
    {"InfoNoName", &InfoNoName},
    {"InfoTransmitSearch", &InfoTransmitSearch},
    {"InfoWrongDevice", &InfoWrongDevice},
    {"InfoNoValidVersion", &InfoNoValidVersion},
    {"InfoSameVersion", &InfoSameVersion},
    {"InfoCaptionError", &InfoCaptionError},
    {"InfoCaptionInfo", &InfoCaptionInfo},
    {"InfoTermFileError", &InfoTermFileError},
    {"InfoTermProgramming", &InfoTermProgramming},
    {"InfoTermAbort", &InfoTermAbort},
    {"InfoTermTransmitError", &InfoTermTransmitError},
    {"InfoTermPreparing", &InfoTermPreparing},
    {"InfoTermDone", &InfoTermDone},
    {"InfoBootloaderError", &InfoBootloaderError},
    {"InfoTitleDone", &InfoTitleDone},
    {"InfoBootloaderMissing", &InfoBootloaderMissing},
    {"InfoSensorIdRs232", &InfoSensorIdRs232},
}};
