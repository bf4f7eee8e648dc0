// The console view of headless and batch runs.
#include "update/views/ConsoleView.h"

#include <gtest/gtest.h>

#include <sstream>

namespace update {
namespace {

// One message-box scenario: the two ConsolePolicy flags, the buttons offered, the text fed to the
// input stream and the answer expected.
struct BoxCase {
    bool Interactive;
    bool Yes;
    MsgButtons Buttons;
    const char* Input;
    MsgResult Expected;
};

TEST(ConsoleView, MessageBoxAnswers) {
    // When not interactive the answer is fixed: Ok for an Ok box, otherwise No or Cancel, or Yes
    // or Ok once the Yes flag is set. Interactively, an unrecognised line such as "maybe" is
    // skipped until y, n or c arrives, and a typed answer overrides the Yes flag.
    const BoxCase cases[] = {
        {false, false, MsgButtons::Ok, "", MsgResult::Ok},
        {false, false, MsgButtons::YesNo, "", MsgResult::No},
        {false, true, MsgButtons::YesNo, "", MsgResult::Yes},
        {false, false, MsgButtons::OkCancel, "", MsgResult::Cancel},
        {false, true, MsgButtons::OkCancel, "", MsgResult::Ok},
        {true, false, MsgButtons::YesNo, "maybe\ny\n", MsgResult::Yes},
        {true, true, MsgButtons::YesNo, "n\n", MsgResult::No},
        {true, false, MsgButtons::YesNoCancel, "c\n", MsgResult::Cancel},
        {true, false, MsgButtons::YesNo, "", MsgResult::No}, // input closed: the batch answer
    };
    for (const BoxCase& c : cases) {
        std::ostringstream out, err;
        std::istringstream in(c.Input);
        ConsoleView view(out, err, in, ConsolePolicy{c.Interactive, c.Yes});
        EXPECT_EQ(view.MessageBox("Weiter ?", "Info", MsgIcon::Question, c.Buttons), c.Expected) << c.Input;
        // rfind from position 0 only checks that stdout begins with the caption in brackets
        // followed by the text.
        EXPECT_EQ(out.str().rfind("[Info] Weiter ?\n", 0), 0u) << out.str();
    }
}

TEST(ConsoleView, MemoToStdoutStatusToStderr) {
    std::ostringstream out, err;
    std::istringstream in;
    ConsoleView view(out, err, in, ConsolePolicy{});
    // The memo's \r\n pairs become plain newlines on stdout.
    view.MemoAdd("Zeile 1\r\nZeile 2");
    // A lone CR breaks the line too, as in the search's "no device" message.
    view.MessageBox("Kein Gerät !!\r\nEingeschaltet ?\rNochmal mit Ok\r", "Fehler", MsgIcon::Error,
                    MsgButtons::Ok);
    view.SetPanelText(0, "[Com3] [Com5]");
    view.SetPanelText(0, "[Com3] [Com5]"); // unchanged: not printed again
    view.SetFormCaption("Update [ 50.0 %]");
    // Showing WaitPanel prints its fixed German notice on stderr.
    view.SetVisible("WaitPanel", true);
    view.SetProgressMax(200);
    // Setting the maximum prints 0 %, and then position 100 of 200 prints 50 %.
    view.SetProgressPosition(100);
    // The box text's trailing lone \r becomes a newline of its own, which is why the output ends
    // in an empty line.
    EXPECT_EQ(out.str(), "Zeile 1\nZeile 2\n[Fehler] Kein Gerät !!\nEingeschaltet ?\nNochmal mit Ok\n\n");
    EXPECT_EQ(err.str(), "[panel 0] [Com3] [Com5]\n[title] Update [ 50.0 %]\nBitte warten ...\n"
                         "[progress] 0 %\n[progress] 50 %\n");
}

} // namespace
} // namespace update
