/*
 * Wraps the form's view and listens to its event queue, so a run can be recorded without changing
 * the form. Every UpdateView call goes on to the inner view, while message boxes, the last memo
 * line and the progress values are kept on the way. Once Attach has hooked Observe into the form's
 * queue, it notes each search and each step the form would start, with the seconds since
 * construction. Status lines go to the optional StatusSink: a phase for each noted event, an
 * instrument line when the serial field is filled, and progress whenever its whole percent
 * changes.
 */
#include "update/RunRecorder.h"

#include "update/UpdateMain.h"

#include <algorithm>
#include <map>

namespace update {

namespace {

// Status lines are tab-separated; a text field must not break them.
std::string Field(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n'; }, ' ');
    return text;
}

// Step codes are chosen by numeric range; the two head-answer signals are taken out by name, so
// they never count as steps.
bool IsStep(std::int32_t code) {
    return code >= SignalStepFailed && code <= SignalMainFirmwareMethod4 &&
           code != SignalHeadIdentification && code != SignalHeadByte;
}

} // namespace

std::string InstrumentStatusLine(const std::string& serial, const std::string& deviceNumber,
                                 const std::string& deviceName, const std::string& version) {
    // Five tab-separated fields, each passed through Field, so a serial number that holds a tab
    // cannot shift the columns behind it.
    return "instrument\t" + Field(serial) + "\t" + Field(deviceNumber) + "\t" + Field(deviceName) + "\t" +
           Field(version);
}

std::string StepName(std::int32_t code) {
    static const std::map<std::int32_t, const char*> names = {
        {CommandStartSearch, "search"},
        {SignalStepFailed, "step failed"},
        {SignalExternalLoaderDone, "clock after the external loader"},
        {SignalMainFirmwareMethod0, "main firmware, S-record"},
        {SignalSecondFirmware, "second firmware decision"},
        {SignalStartTerminal, "Basic-Loader terminal"},
        {SignalExternalLoaderMain, "external loader, main file"},
        {SignalExternalLoaderDefault, "external loader, default file"},
        {SignalMainFirmwareMethod1, "main firmware, MSP430 loader"},
        {SignalLabMsp430, "Lab firmware, MSP430 loader"},
        {SignalRepeatMsp430, "repeat of the MSP430 loader"},
        {SignalSensorFailed, "sensor firmware failed"},
        {SignalMainFirmwareMethod2, "main firmware, program file"},
        {SignalMainFirmwareMethod3, "main firmware, Intel HEX"},
        {SignalMainFirmwareMethod4, "main firmware, raw image"},
    };
    auto found = names.find(code);
    // A code without a name still gets a readable "step N" instead of failing.
    return found != names.end() ? found->second : "step " + std::to_string(code);
}

// Elapsed times use the steady clock, which adjustments of the wall clock do not move.
TRunRecorder::TRunRecorder(UpdateView& inner, StatusSink status)
    : inner_(inner), status_(std::move(status)), startWall_(std::chrono::system_clock::now()),
      start_(std::chrono::steady_clock::now()) {}

TRunRecorder::~TRunRecorder() {
    // Removes the listener, so the queue never calls Observe on a destroyed recorder.
    Detach();
}

void TRunRecorder::Attach(TUpdateForm& form) {
    // Detaching first keeps at most one listener of this recorder, even when Attach is called
    // again for the same form or another.
    Detach();
    form_ = &form;
    AddListener(form.Queue, MakeCallback(this, &TRunRecorder::Observe));
}

void TRunRecorder::Detach() {
    if (form_ != nullptr)
        RemoveListener(form_->Queue, MakeCallback(this, &TRunRecorder::Observe));
    form_ = nullptr;
}

double TRunRecorder::SecondsSinceStart() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void TRunRecorder::Status(const std::string& line) const {
    if (status_)
        status_(line);
}

std::optional<std::string> TRunRecorder::LastErrorBoxText() const {
    // Searches from the newest box backwards, so the result is the last error shown; nothing when
    // no error box appeared.
    for (auto box = boxes_.rbegin(); box != boxes_.rend(); ++box)
        if (box->Icon == MsgIcon::Error)
            return box->Text;
    return std::nullopt;
}

TEventRecord TRunRecorder::Observe(TEventQueue&, TEventRecord event) {
    bool search = event.Kind == evCommand && event.Code == CommandStartSearch;
    // A step the gate turns away (a repeated reply, a leftover of an earlier search) never ran.
    bool step =
        event.Kind == evSignal && IsStep(event.Code) && form_ != nullptr && form_->StepWouldStart(event.Code);
    if (search || step) {
        steps_.push_back({event.Code, SecondsSinceStart()});
        if (search)
            Status("phase searching");
        else if (event.Code == SignalStepFailed || event.Code == SignalSensorFailed)
            Status("phase failing");
        else
            Status("phase updating");
    }
    return event; // an observer: everything goes on to the state machine
}

void TRunRecorder::InstrumentShown() {
    // Without an attached form there is no device record to read, so no line is written.
    if (form_ == nullptr)
        return;
    const TDeviceRecord& record = form_->DeviceRecord;
    Status(InstrumentStatusLine(record.SerialNumber, record.DeviceNumber, record.DeviceName,
                                record.SoftwareVersion));
}

void TRunRecorder::ProgressChanged() {
    // Whole percent by integer division: position 37 of 200 gives 3700 / 200 = 18. A maximum of 0
    // or less gives 0, and the clamp keeps a position beyond either end inside 0 to 100.
    int percent = progressMax_ > 0 ? std::clamp(progress_ * 100 / progressMax_, 0, 100) : 0;
    // Only a change of the whole percent is reported, so many small position steps make one status
    // line.
    if (percent == shownPercent_)
        return;
    shownPercent_ = percent;
    Status("progress " + std::to_string(percent));
}

// --- UpdateView, passed on --------------------------------------------------------------------------

std::string TRunRecorder::FormName() const {
    return inner_.FormName();
}
std::string TRunRecorder::FormCaption() const {
    return inner_.FormCaption();
}
void TRunRecorder::SetFormCaption(const std::string& caption) {
    inner_.SetFormCaption(caption);
}
std::vector<TTranslatableComponent> TRunRecorder::Components() const {
    return inner_.Components();
}
void TRunRecorder::SetCaption(const std::string& name, const std::string& caption) {
    // The inner view is updated first; the status line then takes its values from the form's
    // device record, not from the caption text.
    inner_.SetCaption(name, caption);
    // The device fields are filled once the instrument is identified and its entry chosen.
    if (name == "SerStaticText" && !caption.empty())
        InstrumentShown();
}
void TRunRecorder::SetHint(const std::string& name, const std::string& hint) {
    inner_.SetHint(name, hint);
}
void TRunRecorder::SetTabs(const std::string& name, const std::vector<std::string>& tabs) {
    inner_.SetTabs(name, tabs);
}
std::string TRunRecorder::Caption(const std::string& component) const {
    return inner_.Caption(component);
}
std::string TRunRecorder::Hint(const std::string& component) const {
    return inner_.Hint(component);
}
void TRunRecorder::SetEnabled(const std::string& component, bool enabled) {
    inner_.SetEnabled(component, enabled);
}
void TRunRecorder::SetVisible(const std::string& component, bool visible) {
    inner_.SetVisible(component, visible);
}
void TRunRecorder::SetChecked(const std::string& component, bool checked) {
    inner_.SetChecked(component, checked);
}
void TRunRecorder::RepaintNow(const std::string& component) {
    inner_.RepaintNow(component);
}
void TRunRecorder::MemoAdd(const std::string& text) {
    lastMemo_ = text;
    inner_.MemoAdd(text);
}
void TRunRecorder::MemoClear() {
    inner_.MemoClear();
}
void TRunRecorder::SetPanelText(int panel, const std::string& text) {
    inner_.SetPanelText(panel, text);
}
void TRunRecorder::SetProgressPosition(int position) {
    // Both progress setters store their value before forwarding, so ProgressChanged always sees
    // the latest position together with the latest maximum.
    progress_ = position;
    ProgressChanged();
    inner_.SetProgressPosition(position);
}
void TRunRecorder::SetProgressMax(int maximum) {
    progressMax_ = maximum;
    ProgressChanged();
    inner_.SetProgressMax(maximum);
}
void TRunRecorder::SetListItems(const std::string& component, const std::vector<std::string>& items) {
    inner_.SetListItems(component, items);
}
MsgResult TRunRecorder::MessageBox(const std::string& text, const std::string& caption, MsgIcon icon,
                                   MsgButtons buttons) {
    // The time is taken before the inner view shows the box, because a box may wait for the user;
    // the record holds when the box appeared and the answer given.
    double at = SecondsSinceStart();
    MsgResult answer = inner_.MessageBox(text, caption, icon, buttons);
    boxes_.push_back({at, caption, text, icon, buttons, answer});
    return answer;
}
std::optional<std::string> TRunRecorder::OpenFileDialog(const std::string& directory,
                                                        const std::string& filter) {
    return inner_.OpenFileDialog(directory, filter);
}

} // namespace update
