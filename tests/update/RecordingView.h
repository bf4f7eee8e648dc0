// A view that remembers what the form showed, for the form's tests.
#pragma once

#include "update/FormDesign.h"

#include <deque>
#include <string>
#include <vector>

namespace update::testing {

// One recorded MessageBox call, kept so tests can check the text, caption, icon and buttons
// afterwards.
struct ShownBox {
    std::string Text;
    std::string Caption;
    MsgIcon Icon;
    MsgButtons Buttons;
};

// Records every view call in public fields instead of drawing. Captions, hints, visibility and
// check states come from StoredView, which the tests query through Caption, IsVisible and
// IsChecked.
class RecordingView : public StoredView {
public:
    void RepaintNow(const std::string& component) override { Repainted.push_back(component); }
    void MemoAdd(const std::string& text) override { Memo.push_back(text); }
    void MemoClear() override { Memo.clear(); }
    // at() throws for a panel outside the StatusPanelCount slots created below.
    void SetPanelText(int panel, const std::string& text) override { Panels.at(panel) = text; }
    void SetProgressPosition(int position) override { ProgressPosition = position; }
    void SetProgressMax(int maximum) override { ProgressMax = maximum; }
    void SetListItems(const std::string&, const std::vector<std::string>& items) override {
        ListItems = items;
    }
    MsgResult MessageBox(const std::string& text, const std::string& caption, MsgIcon icon,
                         MsgButtons buttons) override {
        Boxes.push_back({text, caption, icon, buttons});
        // Queued answers are used first in, first out. Once the queue is empty, a YesNo box is
        // answered No and any other box Ok.
        if (Answers.empty())
            return buttons == MsgButtons::YesNo ? MsgResult::No : MsgResult::Ok;
        MsgResult answer = Answers.front();
        Answers.pop_front();
        return answer;
    }
    std::optional<std::string> OpenFileDialog(const std::string&, const std::string&) override {
        // Always behaves as if the file dialog were cancelled.
        return std::nullopt;
    }

    std::vector<std::string> Memo;
    std::vector<std::string> Panels = std::vector<std::string>(StatusPanelCount);
    std::vector<std::string> Repainted;
    std::vector<std::string> ListItems;
    std::vector<ShownBox> Boxes;
    std::deque<MsgResult> Answers;
    int ProgressPosition = 0;
    int ProgressMax = 40;
};

} // namespace update::testing
