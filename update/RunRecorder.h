// What happened in one run of `Update`, recorded as it happens, for the run report, the update
// history and the fleet's live table.
//
// The recorder stands between the form and its view: every call passes on unchanged, and the
// recorder keeps what a record of the run needs (message boxes with the answer given, the device
// fields, the progress, the last memo text). Attached to the form, it also listens on the form's
// event queue, ahead of the state machine, and notes each update step with its time; it consumes
// nothing. Nothing in the form or its steps knows about it.
//
// For a fleet it writes status lines as the run goes (the fleet's channel, see Fleet.h).
#pragma once

#include "update/UpdateView.h"

#include "core/Events.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace update {

class TUpdateForm;

struct TRecordedBox {
    double AtSeconds = 0;
    std::string Caption;
    std::string Text;
    MsgIcon Icon = MsgIcon::None;
    MsgButtons Buttons = MsgButtons::Ok;
    MsgResult Answer = MsgResult::Ok;
};

struct TRecordedStep {
    std::int32_t Code = 0; // a step signal, or 13 for the press of OK that starts a search
    double AtSeconds = 0;
};

using StatusSink = std::function<void(const std::string& line)>;

class TRunRecorder : public UpdateView {
public:
    TRunRecorder(UpdateView& inner, StatusSink status = {});
    ~TRunRecorder() override;
    TRunRecorder(const TRunRecorder&) = delete;
    TRunRecorder& operator=(const TRunRecorder&) = delete;

    // Starts listening on the form's queue; call once the form stands (after its constructor).
    void Attach(TUpdateForm& form);
    void Detach();

    std::chrono::system_clock::time_point StartTime() const { return startWall_; }
    double SecondsSinceStart() const;
    const std::vector<TRecordedBox>& Boxes() const { return boxes_; }
    const std::vector<TRecordedStep>& Steps() const { return steps_; }
    // The text of the last memo addition; the last error box's text.
    const std::string& LastMemoText() const { return lastMemo_; }
    std::optional<std::string> LastErrorBoxText() const;
    // A status line for the fleet (no-op without a sink).
    void Status(const std::string& line) const;

    // --- UpdateView, passed on -------------------------------------------------------------------
    std::string FormName() const override;
    std::string FormCaption() const override;
    void SetFormCaption(const std::string& caption) override;
    std::vector<TTranslatableComponent> Components() const override;
    void SetCaption(const std::string& name, const std::string& caption) override;
    void SetHint(const std::string& name, const std::string& hint) override;
    void SetTabs(const std::string& name, const std::vector<std::string>& tabs) override;
    std::string Caption(const std::string& component) const override;
    std::string Hint(const std::string& component) const override;
    void SetEnabled(const std::string& component, bool enabled) override;
    void SetVisible(const std::string& component, bool visible) override;
    void SetChecked(const std::string& component, bool checked) override;
    void RepaintNow(const std::string& component) override;
    void MemoAdd(const std::string& text) override;
    void MemoClear() override;
    void SetPanelText(int panel, const std::string& text) override;
    void SetProgressPosition(int position) override;
    void SetProgressMax(int maximum) override;
    void SetListItems(const std::string& component, const std::vector<std::string>& items) override;
    MsgResult MessageBox(const std::string& text, const std::string& caption, MsgIcon icon,
                         MsgButtons buttons) override;
    std::optional<std::string> OpenFileDialog(const std::string& directory,
                                              const std::string& filter) override;

private:
    TEventRecord Observe(TEventQueue& sender, TEventRecord event);
    void ProgressChanged();
    void InstrumentShown();

    UpdateView& inner_;
    StatusSink status_;
    TUpdateForm* form_ = nullptr;
    std::chrono::system_clock::time_point startWall_;
    std::chrono::steady_clock::time_point start_;
    std::vector<TRecordedBox> boxes_;
    std::vector<TRecordedStep> steps_;
    std::string lastMemo_;
    int progress_ = 0;
    int progressMax_ = 40;
    int shownPercent_ = -1;
};

// The fleet's status line of an identified instrument (Fleet.h).
std::string InstrumentStatusLine(const std::string& serial, const std::string& deviceNumber,
                                 const std::string& deviceName, const std::string& version);

// Names of the step codes for the report ("main firmware, MSP430 loader" ...).
std::string StepName(std::int32_t code);

} // namespace update
