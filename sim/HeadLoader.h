// A measuring head that waits in its bootstrap loader: until the program speaks the loader's protocol
// (the first 0x80), the loader takes the search's text lines for noise and answers every start
// command with one byte, 0x90 for the ROM loader or 'Q' for the F54xx loader. The program knows the
// head by that byte and programs it through the loader that the byte names.
#pragma once

#include "sim/LineHost.h"
#include "sim/Loader.h"
#include "sim/Profile.h"

#include <memory>
#include <string>

namespace sim {

class HeadLoader : public Loader {
public:
    HeadLoader(const Profile& profile, std::unique_ptr<Loader> loader, LineHost& host);

    void Feed(std::string_view bytes) override;
    void Reset() override;

private:
    void TakeLines();

    const Profile& profile_;
    std::unique_ptr<Loader> loader_;
    LineHost& host_;
    bool spoken_ = false; // a loader frame arrived: from here on everything is the loader's
    std::string text_;
};

} // namespace sim
