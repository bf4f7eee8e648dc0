// The serial port component: one V24 line of the PC between a form and an instrument.
//
// TComPort lists the ports present and usable, opens one with the line settings of its V24
// parameter set, and runs a receive thread that tells the owner by a posted message when bytes
// or line errors arrive, and a transmit thread that sends without blocking the owner. The owner
// reads on its own thread when told; Write sends synchronously or hands the bytes over. The
// update tool opens one component per usable port and searches them all at once; the PIC32
// loader uses only the port lists.
#pragma once

#include "comport/PortMap.h"
#include "comport/SerialDevice.h"
#include "comport/V24Parameter.h"
#include "comport/V24Threads.h"
#include "comport/V24Types.h"
#include "platform/MessageLoop.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace comport {

class TComPort {
public:
    // Shows a modal error box (error icon, one OK button) with this text and caption.
    using MessageBoxFn = std::function<void(const std::string& text, const std::string& caption)>;
    // Shows the port settings dialog on the record; true when the user pressed OK. Gets the
    // editable switches, the language and the port indices present.
    using DialogFn = std::function<bool(V24ParameterTag& record, const TDlgParameter& switches, int language,
                                        const std::vector<std::int32_t>& deviceList)>;

    // Notifications go through loop (the program's current loop when null). Runs Check_AllV24.
    explicit TComPort(platform::MessageLoop* loop = nullptr);
    // Closes a port that is still open.
    virtual ~TComPort();
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    // --- Line settings and the settings file ---
    TV24Parameter& V24() { return v24_; }
    const TV24Parameter& V24() const { return v24_; }
    TDlgParameter& V24Dialog() { return v24Dialog_; }
    // Disarms both parameter objects, then copies the record.
    void SetV24(TV24Parameter* value);
    void SetV24Dlg(const TDlgParameter* value);
    // Gives the port these settings (saved when armed) and sets AutoSearch.
    void InitParameter(const V24ParameterTag* record, bool autoSearch);
    // The in-memory record, without file access; leaves V24 disarmed.
    V24ParameterTag* GetV24Parameter();
    // Directory of the settings file; a path without a final "/" gets one.
    void SetNewConfigPath(const char* path);

    bool StreamOn = false;
    bool AutoSearch = false;
    std::string Datei = "ComData.cfg";
    const std::string& ConfigPath() const { return configPath_; }

    // --- Opening and closing ---
    // Opens port (index, 0 = COM1; -1: V24's Schnittstelle) with notifications to window, or as
    // thread messages to threadId when window is 0. Returns the handle or INVALID_HANDLE_VALUE.
    THandle Open(platform::TargetHandle window, std::uint32_t threadId, int port, bool showError);
    void Close();
    bool IsOpen() const { return open_; }
    THandle Handle() const { return handle_; }

    // --- Data ---
    // Reads what the line has, at most length bytes, and re-arms the data notification. Without
    // KeinString a 0 is stored after the bytes (the buffer needs length + 1 bytes).
    // Bytes read, or V24_NotOpen.
    int Read(char* buffer, std::uint32_t length);
    // The same, refusing (V24_BufferTooSmall) a length that does not fit the buffer.
    int Read(std::span<char> buffer, std::uint32_t length);
    // Bytes received and not read yet (V24_NotOpen when closed). A caller that reads only these
    // gets them at once, without the 20 ms wait for more that a longer read makes.
    int BytesWaiting() const;
    // Sends length bytes (-1: the NUL-terminated text). Qev_XonXoff frames them as 0x13 data 0x11.
    // Bytes handed over or sent (framing included), V24_NotOpen, V24_Busy while an asynchronous
    // write is under way, V24_ShortWrite after a short write until GetWriteStatus, or
    // V24_BufferTooSmall when the bytes do not fit the transmit buffer.
    int Write(const char* data, int length, bool async);
    // The same, refusing a length beyond the data passed.
    int Write(std::span<const char> data, int length, bool async);
    // Clears the short-write state, so writes are accepted again.
    int GetWriteStatus();

    // --- Line state of the open port ---
    void ChangeBaudrate(BaudTag baud);
    void ChangeHandShake(HandshakeTag handshake);
    void ChangeV24Parameter(BaudTag baud, StopBitTag stopBits, ParitaetTag parity, bool noNull);
    void ChangeV24TimeOut(std::int32_t rxConst, std::int32_t txConst, std::int32_t rxPerByte,
                          std::int32_t txPerByte);
    void ChangeRXNotifyDelay(std::uint32_t ms);
    std::int32_t GetRXNotificationTime() const;
    DCB LoadV24Parameter() const;
    void SaveV24Parameter(const DCB* dcb);
    COMMTIMEOUTS LoadV24TimeOut() const;
    void SaveV24TimeOut(const COMMTIMEOUTS* timeouts);
    void SaveLastV24Parameter();
    void LoadLastV24Parameter();
    // PURGE_ flags: RXCLEAR/RXABORT empty the input queue, TXCLEAR the output queue, TXABORT ends
    // an asynchronous write under way.
    void ClearBuffer(std::uint32_t flags);
    void Reset_SetAktiv();
    // Ends an asynchronous write under way; the transmit thread goes back to idle.
    void TXSuspend();
    // Kept for callers of the interface; a Linux line has no event state to reset.
    void Reset_Events();

    // --- Port lists ---
    void Check_AllV24();
    std::int32_t GetMaxV24Devices() const { return deviceCount_; }
    std::int32_t GetMaxV24Useable() const { return usableCount_; }
    // Entry i of the list; 0 for i outside the valid entries.
    std::int32_t Get_DeviceV24(int i) const;
    std::int32_t Get_UseableV24(int i) const;
    const std::vector<std::int32_t>& DeviceList() const { return deviceList_; }
    const std::vector<std::int32_t>& UsableList() const { return usableList_; }
    // The ports present but closed to this program at the last Check_AllV24 (busy or not
    // permitted), so that a search that finds nothing can say why.
    const std::vector<TPortEntry>& UnusablePorts() const { return unusablePorts_; }

    void SetLanguage(int language) { language_ = language; }
    int Language() const { return language_; }

    // --- Dialog ---
    void SetDialog(DialogFn dialog) { dialog_ = std::move(dialog); }
    void OpenDialog();

    // --- Owner's hooks ---
    void SetMessageBox(MessageBoxFn messageBox) { messageBox_ = std::move(messageBox); }
    // Loop that receives thread messages (the owner thread's loop); the component's loop if unset.
    void SetThreadLoop(platform::MessageLoop* loop) { threadLoop_ = loop; }
    // Receive thread timing, taken at the next Open.
    void SetReceiveTiming(TReceiveTiming timing) { receiveTiming_ = timing; }
    // Hands the receive thread a line-error event with these CE_ flags (port must be open).
    void InjectLineErrors(std::uint32_t flags);
    // Data events the receive thread has seen since Open.
    std::uint64_t ReceivedDataEvents() const;
    // False when a real UART refused the last settings put on it.
    bool LineSettingsAccepted() const { return settingsAccepted_; }

private:
    platform::MessageLoop& Loop() const;
    THandle OpenCandidates(const std::vector<int>& candidates, int& portIndex);
    std::vector<int> SearchCandidates() const;
    void ShowOpenError(int portIndex);
    void ApplyDcb(const DCB& dcb);
    void StartThreads(int portIndex, std::uint32_t notificationDelay);
    void NoteLineTime(std::uint32_t bytes);
    void WaitUntilLineIdle();
    int HandOver(const char* data, std::uint32_t length, bool async);

    TV24Parameter v24_;
    TDlgParameter v24Dialog_;
    std::string configPath_;

    platform::MessageLoop* loop_ = nullptr;
    platform::MessageLoop* threadLoop_ = nullptr;
    THandle handle_ = INVALID_HANDLE_VALUE;
    bool open_ = false;
    bool keinString_ = false;
    HandshakeTag handshake_ = NoHandshake;

    std::vector<std::int32_t> deviceList_;
    std::vector<std::int32_t> usableList_;
    std::vector<TPortEntry> unusablePorts_;
    std::int32_t deviceCount_ = 0;
    std::int32_t usableCount_ = 0;

    SavedLineState savedState_;
    DCB currentDcb_;
    DCB lastDcb_;
    bool lastSaved_ = false;
    COMMTIMEOUTS savedTimeouts_;
    COMMTIMEOUTS currentTimeouts_;
    bool settingsAccepted_ = true;
    // When the last byte handed over will have left the line at the current rate.
    std::chrono::steady_clock::time_point lineBusyUntil_{};

    int language_ = 0;
    platform::TargetHandle window_ = 0;
    std::uint32_t threadId_ = 0;
    TReceiveTiming receiveTiming_;

    std::unique_ptr<TV24Read_Thread> readThread_;
    std::unique_ptr<TV24Write_Thread> writeThread_;

    MessageBoxFn messageBox_;
    DialogFn dialog_;
};

} // namespace comport
