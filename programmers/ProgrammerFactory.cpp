// The table of programmer back-ends; see ProgrammerFactory.h.
#include "programmers/ProgrammerFactory.h"

#include "programmers/BSL_54XX_Unit.h"
#include "programmers/BSL_Unit.h"
#include "programmers/DAZ_ProgV24_Unit.h"
#include "programmers/WinCE_Unit.h"

#include <array>

namespace programmers {

namespace {

constexpr std::uint32_t ProcessorF54xx = 0x5438;

// Order matters: the F54xx row must come before the general method-1 row, which would otherwise
// catch F54xx entries too. Method 4 fits only with row index 2.
const std::array<TProgrammerRow, 4> Rows{{
    {"MSP430F54xx bootstrap loader",
     [](const TProgrammerChoice& c) { return c.ProgMethod == 1 && c.Processor == ProcessorF54xx; },
     [](const TProgrammerParts& p) -> std::unique_ptr<TProgrammerTyp> {
         // The bootstrap-loader back-ends get the error-text callback, while the download
         // back-ends get the language. No row passes Forced.
         return std::make_unique<T_BSL_54XX_430>(p.Form, p.ErrorText, p.Delay, p.Device, p.Port, p.Queue);
     }},
    {"MSP430 bootstrap loader", [](const TProgrammerChoice& c) { return c.ProgMethod == 1; },
     [](const TProgrammerParts& p) -> std::unique_ptr<TProgrammerTyp> {
         return std::make_unique<T_BSL430>(p.Form, p.ErrorText, p.Delay, p.Device, p.Port, p.Queue);
     }},
    {"file download", [](const TProgrammerChoice& c) { return c.ProgMethod == 2; },
     [](const TProgrammerParts& p) -> std::unique_ptr<TProgrammerTyp> {
         return std::make_unique<TWinCEProg>(p.Form, p.Language, p.Delay, p.Device, p.Port, p.Queue);
     }},
    {"V24 download", [](const TProgrammerChoice& c) { return c.ProgMethod == 4 && c.RowIndex == 2; },
     [](const TProgrammerParts& p) -> std::unique_ptr<TProgrammerTyp> {
         return std::make_unique<TEFMV24_Prog>(p.Form, p.Language, p.Delay, p.Device, p.Port, p.Queue);
     }},
}};

} // namespace

std::span<const TProgrammerRow> ProgrammerRows() {
    return Rows;
}

// The rows are scanned in order and the first fit wins. For example, method 4 with row index 0, or
// method 3, finds no row and gives null.
std::unique_ptr<TProgrammerTyp> MakeProgrammer(const TProgrammerChoice& choice, const TProgrammerParts& parts) {
    for (const TProgrammerRow& row : Rows) {
        if (row.Fits(choice))
            return row.Make(parts);
    }
    return nullptr;
}

} // namespace programmers
