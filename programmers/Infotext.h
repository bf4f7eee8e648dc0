// The German and English texts of the update tool's messages.
//
// The update form, the programmer back-ends and the Basic-Loader terminal show these texts in
// message boxes, the log memo and the window title, in the language the user chose. Each entry is
// a German/English pair chosen by the form's language index (0 German, 1 English):
// InfoCaptionError[language]. The placeholders NAME, COM X and DATEI are filled by the form before
// it shows a text, X by the form where it shows such a text; "\r\n" and "\r" are line breaks as
// written. Texts are UTF-8 here; SlotWidth is the size (terminating NUL included) each text had in
// the instruments' Windows code page, which every text fits.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

struct TInfoText {
    std::size_t SlotWidth;
    std::string_view German;
    std::string_view English;

    // Language index 1 is English; every other index gives the German text.
    std::string_view operator[](int language) const { return language == 1 ? English : German; }
};

// Update form: memo texts during search, version check and download.
extern const TInfoText InfoDownloadTime;
extern const TInfoText InfoProgramming;
extern const TInfoText InfoStoreData;
extern const TInfoText InfoConfirmOk;
extern const TInfoText InfoDownloadDone;
extern const TInfoText InfoWrongDownload;
extern const TInfoText InfoNewerInDevice;
extern const TInfoText InfoNoDevice;
extern const TInfoText InfoNoName;
extern const TInfoText InfoTransmitSearch;
extern const TInfoText InfoWrongDevice;
extern const TInfoText InfoNoValidVersion;
extern const TInfoText InfoSameVersion;

// Update form: message box captions.
extern const TInfoText InfoCaptionError;
extern const TInfoText InfoCaptionInfo;

// Basic-Loader terminal unit.
extern const TInfoText InfoTermFileError;
extern const TInfoText InfoTermProgramming;
extern const TInfoText InfoTermAbort;
extern const TInfoText InfoTermTransmitError;
extern const TInfoText InfoTermPreparing;
extern const TInfoText InfoTermDone;

// Error texts of a programmer run reported through the error-text callback.
extern const TInfoText InfoBootloaderError;

// Window title once the update is over.
extern const TInfoText InfoTitleDone;

// Error-text callback and the XMODEM image loader.
extern const TInfoText InfoBootloaderMissing;

// Update form: question before an instrument software download over RS232.
extern const TInfoText InfoSensorIdRs232;

// Every entry with its name, in table order.
struct TInfoTextName {
    std::string_view Name;
    const TInfoText* Text;
};
extern const std::array<TInfoTextName, 25> InfoTextTable;
