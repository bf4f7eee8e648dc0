// The port settings dialog: a modal Qt window in which the user edits the line settings of one port.
//
// TV24_Dialog shows port, data bits, parity, stop bits, bit rate, flow control, the four timeouts,
// the notification delay and the two flags of a V24ParameterTag. Which fields the user may change
// is decided by the port component's TDlgParameter switches; a field whose switch is off is shown
// but disabled. Captions are German; a non-zero language gives the English ones, while the list
// entries keep their German texts. A list that cannot show the record's value (a port no longer
// present, Mark or Space parity, a value out of range from the settings file) shows no selection,
// and OK then keeps the value as loaded instead of storing an index of -1. Spinners clamp to their
// range, so a timeout of 10000 comes back as 1000.
//
// QtV24DialogFunction gives TComPort::OpenDialog this dialog, owned by a window of the program.
#pragma once

#include "comport/ComPort.h"

#include <QDialog>

#include <cstdint>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace comport {

class TV24_Dialog : public QDialog {
public:
    static constexpr int ResultOk = 1;
    static constexpr int ResultCancel = 2;

    TV24_Dialog(QWidget* owner, int language, const std::vector<std::int32_t>& deviceList);

    // Runs the dialog modally on the record; ResultOk after OK (the record holds the controls'
    // values), ResultCancel otherwise (the record is untouched).
    int ShowSettings(const TDlgParameter& switches, V24ParameterTag* record);
    // The controls set from the record and the switches, as ShowSettings shows them.
    void LoadSettings(const TDlgParameter& switches, V24ParameterTag* record);

    void V24_Adjust_okayClick();
    void V24_Adjust_cancelClick();

private:
    QComboBox* AddList(const char* labelName, const char* german, const char* english, const char* name,
                       const std::vector<const char*>& items);
    QSpinBox* AddSpinner(const char* labelName, const char* german, const char* english, const char* name,
                         int maximum);
    void AddRow(const char* labelName, const char* german, const char* english, QWidget* control);

    int language_;
    std::vector<std::int32_t> deviceList_;
    V24ParameterTag* record_ = nullptr;
    QWidget* inner_ = nullptr;
    int rows_ = 0;
    QComboBox* datenbit_ = nullptr;
    QComboBox* paritaet_ = nullptr;
    QComboBox* stopBit_ = nullptr;
    QComboBox* baudrate_ = nullptr;
    QComboBox* handshake_ = nullptr;
    QSpinBox* rxTimeout_ = nullptr;
    QSpinBox* rxMultiproChar_ = nullptr;
    QSpinBox* notificationTime_ = nullptr;
    QSpinBox* txTimeout_ = nullptr;
    QSpinBox* txMultiproChar_ = nullptr;
    QComboBox* nullZeichen_ = nullptr;
    QComboBox* noString_ = nullptr;
    QComboBox* schnittstellen_ = nullptr;
};

// The dialog for TComPort::SetDialog, with owner as its parent window (may be null).
TComPort::DialogFn QtV24DialogFunction(QWidget* owner);

} // namespace comport
