// The one place that chooses a programmer back-end for an instrument.
//
// The update form knows the entry's programming method (`ProgMethod`), the row of the
// instrument command tables (`RowIndex`) and the processor type; a table of rows turns these into
// the back-end that programs the instrument, so a step of the form only says "run the back-end
// for this entry". Another back-end is one more row of the table.
#pragma once

#include "programmers/ProgrammerUnit.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

class TDelay;

namespace programmers {

// What the choice depends on.
struct TProgrammerChoice {
    int ProgMethod = 0;          // 1 TI-TXT, 2 program file, 4 raw image, ...
    int RowIndex = 0;            // row of the instrument command tables
    std::uint32_t Processor = 0; // the entry's processor type; 0 when it does not matter
};

// What the form lends a back-end for its run.
struct TProgrammerParts {
    IProgrammerHost* Form = nullptr;
    int Language = 0;
    ErrorTextCallback ErrorText;
    TDelay* Delay = nullptr;
    TProgDeviceRecord* Device = nullptr;
    comport::TComPort* Port = nullptr;
    TEventQueue* Queue = nullptr;
    bool Forced = false; // the user confirmed an update to the same version
};

struct TProgrammerRow {
    std::string_view Name;
    bool (*Fits)(const TProgrammerChoice& choice);
    std::unique_ptr<TProgrammerTyp> (*Make)(const TProgrammerParts& parts);
};

// The rows, tried in order: the first that fits chooses.
std::span<const TProgrammerRow> ProgrammerRows();

// The back-end of the first fitting row; null when this build has none for the choice.
std::unique_ptr<TProgrammerTyp> MakeProgrammer(const TProgrammerChoice& choice, const TProgrammerParts& parts);

} // namespace programmers
