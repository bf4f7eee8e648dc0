// The form's one working record of the identified instrument.
//
// The device search fills the identification texts, the entry selection the files and options of
// the chosen `DeviceTable` entry; the programmer back-ends read it and write back only the two
// password fields. The part the back-ends see is its base TProgDeviceRecord, so the form lends the
// record itself. It is cleared at every search start. Texts are bounded like the 8-bit fields
// they stand for: the widths below include the terminating NUL, and every writer truncates to them
// (TruncateToField of UpdateConfig.h).
#pragma once

#include "programmers/ProgrammerUnit.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace update {

constexpr std::size_t PcbNumberSize = 20;
constexpr std::size_t DeviceNumberSize = 20;
constexpr std::size_t SoftwareVersionSize = 16;
constexpr std::size_t FileVersionTextSize = 16;
constexpr std::size_t DownloadNameSize = 255;
constexpr std::size_t MaxDownloadFiles = 200;
constexpr std::size_t ProgramFileSize = 255;
constexpr std::size_t AdditionalFileSize = 32;
constexpr std::size_t SerialNumberSize = 40;
constexpr std::size_t DeviceRecordNameSize = 120;
constexpr std::size_t RecordKennSize = 64;
constexpr std::size_t HeadIdentSize = 80;
constexpr std::size_t DefaultFileSize = 32;

struct TDeviceRecord : programmers::TProgDeviceRecord {
    // Also in the base: ProzTyp, PcbNumber, DeviceLoaderVersion, DownloadList, Reply208, the
    // programming option bytes, FlashErase, the two password fields and RowIndex.
    std::string DeviceNumber;
    std::string SoftwareVersion;
    std::string FileVersionText;
    std::string FileSecondVersionText;
    std::int32_t DeviceVersion = 0;
    std::int32_t FileVersion = 0;
    std::int32_t DeviceSecondVersion = 0;
    std::int32_t FileSecondVersion = 0;
    std::int32_t FileLoaderVersion = 0;
    std::string MainProgramFile;
    std::string SecondProgramFile;
    std::string AdditionalFile;
    std::string SerialNumber;
    std::string DeviceName;
    std::string SWKenn1;
    std::string SWKenn2;
    std::string SWKenn3;
    std::string BootLoadKenn;
    std::string HeadIdentification;
    std::string DefaultFile;

    // Back to zeros and empty texts, as at every search start.
    void Clear() { *this = TDeviceRecord{}; }
};

} // namespace update
