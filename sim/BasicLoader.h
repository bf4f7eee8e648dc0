// The Basic-Loader of an instrument's second processor: a boot loader that talks in plain text.
//
// The instrument's application hands the line to it on "A.2005". It announces itself, erases its
// flash and asks for S-records ("Waiting for S-Record !"), then takes the records as they come: a
// record that is not a sound S-record gets "S-Record defect!", the end record (S7, S8 or S9)
// "Flash-Memory programmed". What arrived is in the transcript as received bytes; the loader notes
// how many records and bytes it took, so a test can compare the stream with the file.
#pragma once

#include "sim/LineHost.h"
#include "sim/Loader.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace sim {

class BasicLoader : public Loader {
public:
    explicit BasicLoader(LineHost& host) : host_(host) {}

    void Feed(std::string_view bytes) override;
    void Reset() override;

    // Time the loader takes to start and to erase before it asks for records.
    static constexpr int StartDelayMs = 800;
    static constexpr int EraseDelayMs = 200;

private:
    void TakeRecord(std::string_view record);

    LineHost& host_;
    std::string line_;
    std::size_t records_ = 0;
    std::size_t bytes_ = 0;
    bool finished_ = false;
};

// True when the text (without its line end) is an S-record with a right count and checksum.
bool SoundSRecord(std::string_view record);

} // namespace sim
