// Menu commands that program without an automatic search: the meter-family items and the Lab item,
// and the bootloader probe of the speed button.
//
// A meter-family item programs the instrument's default file through the external loader program; the
// Lab item hands an instrument that already sits in its MSP430 loader the lab firmware. Both copy
// their device entry into the device record as if the instrument had identified itself, run the
// entry selection and then hand over to the menu path (UpdateHeads.cpp). The state machine takes the
// same roads when a measuring head answers the search with an identification frame or a single byte.
//
// Used before any search, these items have no selected line to talk to. With only one open line the
// instrument can only be there, so that line is taken; with several the user is asked to let OK find
// the instrument first. Nothing is ever sent to no line.
#include "update/CommandLine.h"
#include "update/UpdateMain.h"

#include "update/MeterCommands.h"

namespace update {

bool TUpdateForm::MenuPathPortReady() {
    auto open = [this](int index) {
        return index >= 0 && index < MaxPorts && PortTable[index] != nullptr && PortTable[index]->IsOpen();
    };
    if (open(SelectedPort))
        return true;
    int openCount = 0;
    int onlyOpen = -1;
    for (int i = 0; i < PortCount && i < MaxPorts; ++i) {
        if (open(i)) {
            ++openCount;
            onlyOpen = i;
        }
    }
    if (openCount == 1) {
        SelectPort(onlyOpen);
        return true;
    }
    view_.MessageBox(Lang("Kein Gerät ausgewählt.\r\nBitte zuerst mit OK nach dem Gerät suchen lassen.",
                          "No device selected.\r\nPlease press OK first to search for the device."),
                     std::string(InfoCaptionInfo[Language]), MsgIcon::Information, MsgButtons::Ok);
    return false;
}

void TUpdateForm::TGTarnProgrammingClick(int tag) {
    if (tag != NoSender && (Busy || !MenuPathPortReady()))
        return;
    view_.SetEnabled("TGTarnProgramming", false);
    std::size_t entry = tag == NoSender ? 0 : static_cast<std::size_t>(tag);
    StartMenuPath(entry, true, SignalExternalLoaderDefault);
}

void TUpdateForm::LabXXXClick(int tag) {
    if (tag != NoSender && (Busy || !MenuPathPortReady()))
        return;
    view_.SetEnabled("LabXXX", false);
    std::size_t entry = tag == NoSender ? 0 : static_cast<std::size_t>(tag);
    if (HeadByte == 'Q' && DeviceTable.size() > 1)
        entry = 1;
    StartMenuPath(entry, false, SignalLabMsp430);
}

void TUpdateForm::StartMenuPath(std::size_t entry, bool withDefaultFile, std::int32_t step) {
    if (entry >= DeviceTable.size()) {
        // An item without its table entry (a short ProgDevice.ini) has nothing to program.
        RejectWrongDevice();
        HaltSearch();
        return;
    }
    Busy = true;
    const TDeviceEntry& source = DeviceTable[entry];
    DeviceRecord.PcbNumber = TruncateToField(source.DeviceNrDef, PcbNumberSize);
    DeviceRecord.MainProgramFile = TruncateToField(source.ProgFile2, ProgramFileSize);
    DeviceRecord.AdditionalFile = TruncateToField(source.ProgFile1, AdditionalFileSize);
    DeviceRecord.DeviceNumber = TruncateToField(source.DeviceNr, DeviceNumberSize);
    DeviceRecord.DeviceName = TruncateToField(source.DeviceName, DeviceRecordNameSize);
    DeviceRecord.SecondProgramFile = TruncateToField(source.ProgFile3, ProgramFileSize);
    if (withDefaultFile)
        DeviceRecord.DefaultFile = TruncateToField(source.ProgDefFile, DefaultFileSize);
    if (!SelectEntry()) {
        HaltSearch(); // the selection said why (wrong device, newer firmware, No)
        return;
    }
    if (step == SignalLabMsp430)
        DeviceRecord.AlreadyInLoader = 1;
    PostSignal(Queue, step);
    menuStep_ = step == SignalLabMsp430 ? MenuStep::LabMsp430 : MenuStep::ExternalLoaderDefault;
    AddListener(Queue, MakeCallback(this, &TUpdateForm::MenuPathHandler));
    if (DeviceTable.size() > 1) {
        // Without an identification the form cannot tell which of the table's devices is connected.
        view_.SetCaption("NameStaticText", "Device");
        view_.SetCaption("PCBStaticText", "");
    }
    ProcessEvents();
}

void TUpdateForm::SpeedButton1Click() {
    comport::TComPort* first = PortTable[0];
    if (first == nullptr || !first->IsOpen())
        return;
    std::vector<std::uint8_t> probe = BootloaderProbe(ProgMethod);
    try {
        first->Write(reinterpret_cast<const char*>(probe.data()), static_cast<int>(probe.size()), false);
    } catch (const std::exception&) {
        // a broken line shows nothing more than a silent one
    }
}

} // namespace update
