// The port settings dialog (see QtV24Dialog.h).
#include "comport/QtV24Dialog.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace comport {

namespace {

// Sets the list to the value, or to no selection when the list cannot show it.
void SelectIndex(QComboBox* list, int value) {
    // Qt treats index -1 as no selection. For example, a DatenBits of 5 on the two-item data-bit
    // list shows nothing.
    list->setCurrentIndex(value >= 0 && value < list->count() ? value : -1);
}

// The list's index as the record's value, or the loaded value when nothing is selected.
template <typename T> void TakeIndex(const QComboBox* list, T& field) {
    // With no selection, the field keeps its loaded value. For example, a parity of 3 shows no
    // selection, and OK writes 3 back.
    if (list->currentIndex() >= 0)
        field = static_cast<T>(list->currentIndex());
}

} // namespace

// Rows appear in the order of the AddList and AddSpinner calls below, because AddRow counts rows_
// upward.
TV24_Dialog::TV24_Dialog(QWidget* owner, int language, const std::vector<std::int32_t>& deviceList)
    : QDialog(owner), language_(language), deviceList_(deviceList) {
    setObjectName("V24_Dialog");
    // A language of 0 gives German; any other value gives English.
    setWindowTitle(language_ != 0 ? "Settings" : "Einstellungen");

    auto* outer = new QFrame(this);
    outer->setObjectName("V24AdjustPanel");
    outer->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // The grid must be set on inner_ before the first AddRow, because AddRow finds it through
    // inner_->layout().
    inner_ = new QFrame(outer);
    inner_->setObjectName("V24AdjustPanel1");
    auto* grid = new QGridLayout(inner_);
    grid->setColumnStretch(1, 1);
    auto* outerLayout = new QVBoxLayout(outer);
    outerLayout->addWidget(inner_);

    // The item index is the stored value: DatenBits 0 shows "7" and 1 shows "8".
    datenbit_ = AddList("Label_Datenbit", "&Datenbit", "Data Bits", "Datenbit_Box", {"7", "8"});
    paritaet_ =
        AddList("Label_Paritaet", "Parität", "Parity", "Paritaet_Box", {"keine", "ungerade", "gerade"});
    stopBit_ = AddList("Label_StopBits", "StopBits", "Stop Bits", "StopBit_Box", {"1", "1.5", "2"});
    baudrate_ =
        AddList("Label_Baudrate", "Baudrate", "Baud Rate", "Baudrate_Box",
                {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200", "128000", "256000"});
    handshake_ = AddList("Label_Handshake", "Handshake", "Flow Control", "Handshake_Box",
                         {"kein Handshake", "RTS/CTS", "X_On/X_Off", "Qev X_On/X_Off"});
    rxTimeout_ = AddSpinner("Label_RXTimeout", "RX-Konstant-Timeout /ms", "RX const Timeout/ms",
                            "RX_TimeoutEdit", 1000);
    rxMultiproChar_ = AddSpinner("Label_RXMultiChar", "RX-Multiplikator-Timeout", "RX multiplier Timeout",
                                 "RXMultiproCharEdit", 1000);
    notificationTime_ = AddSpinner("Label_Notification", "RX-Ereignis-Verz. /ms", "RX Notify/ms",
                                   "Edit_NotificationTime", 10000);
    txTimeout_ = AddSpinner("Label_TXTimeout", "TX-Konstant-Timeout /ms", "TX const Timeout/ms",
                            "TX_TimeoutEdit", 1000);
    txMultiproChar_ = AddSpinner("Label_TXMultiChar", "TX-Multiplikator-Timeout", "TX multiplier Timeout",
                                 "TXMultiproCharEdit", 1000);
    nullZeichen_ =
        AddList("Label_NoNullChar", "kein Nullzeichen", "No NullChar", "NullZeichenBox", {"false", "true"});
    noString_ = AddList("Label_NoString", "kein String", "No String", "NoStringBox", {"false", "true"});
    // Created empty; LoadSettings fills it from deviceList_ each time it runs.
    schnittstellen_ = AddList("Label_Schnittstelle", "Schnittstelle", "Com Port", "Schnittstellen_Box", {});

    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("V24_Adjust_okay");
    ok->setDefault(true);
    auto* cancel = new QPushButton(language_ != 0 ? "Cancel" : "Abbrechen", this);
    cancel->setObjectName("V24_Adjust_cancel");
    // With this as the context object, the connections end when the dialog is destroyed.
    connect(ok, &QPushButton::clicked, this, [this] { V24_Adjust_okayClick(); });
    connect(cancel, &QPushButton::clicked, this, [this] { V24_Adjust_cancelClick(); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(outer);
    layout->addLayout(buttons);
    // The dialog border: a fixed size, no resizing.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TV24_Dialog::AddRow(const char* labelName, const char* german, const char* english, QWidget* control) {
    // fromUtf8 keeps captions such as "Parität" correct. Only "&Datenbit" carries a mnemonic, so
    // only the German form has an Alt key for a row.
    auto* label = new QLabel(QString::fromUtf8(language_ != 0 ? english : german), inner_);
    label->setObjectName(labelName);
    // The buddy makes a label's mnemonic move focus to its control.
    label->setBuddy(control);
    auto* grid = static_cast<QGridLayout*>(inner_->layout());
    grid->addWidget(label, rows_, 0);
    grid->addWidget(control, rows_, 1);
    ++rows_;
}

QComboBox* TV24_Dialog::AddList(const char* labelName, const char* german, const char* english,
                                const char* name, const std::vector<const char*>& items) {
    auto* list = new QComboBox(inner_);
    list->setObjectName(name);
    // The entries stay German in both languages.
    for (const char* item : items)
        list->addItem(QString::fromUtf8(item));
    list->setMinimumWidth(140);
    AddRow(labelName, german, english, list);
    return list;
}

QSpinBox* TV24_Dialog::AddSpinner(const char* labelName, const char* german, const char* english,
                                  const char* name, int maximum) {
    auto* spinner = new QSpinBox(inner_);
    spinner->setObjectName(name);
    spinner->setRange(0, maximum);
    AddRow(labelName, german, english, spinner);
    return spinner;
}

// The record pointer is kept for the OK click, so the record must outlive the dialog's run.
void TV24_Dialog::LoadSettings(const TDlgParameter& switches, V24ParameterTag* record) {
    datenbit_->setEnabled(switches.DatenBits);
    paritaet_->setEnabled(switches.Paritaet);
    stopBit_->setEnabled(switches.StopBits);
    baudrate_->setEnabled(switches.Baudrate);
    handshake_->setEnabled(switches.Handshake);
    // The spin box is edit and spinner in one: a disabled field cannot be changed through its
    // arrows either.
    rxTimeout_->setEnabled(switches.RXTimeOut);
    rxMultiproChar_->setEnabled(switches.RXTimeOutproChar);
    notificationTime_->setEnabled(switches.RXNotification);
    txTimeout_->setEnabled(switches.TXTimeOut);
    txMultiproChar_->setEnabled(switches.TXTimeOutproChar);
    schnittstellen_->setEnabled(switches.Schnittstelle);
    nullZeichen_->setEnabled(switches.KeinNullZeichen);
    noString_->setEnabled(switches.KeinString);

    record_ = record;
    SelectIndex(datenbit_, record->DatenBits);
    SelectIndex(paritaet_, record->Paritaet);
    SelectIndex(stopBit_, record->StopBits);
    SelectIndex(baudrate_, record->Baudrate);
    SelectIndex(handshake_, record->Handshake);
    // Each flag maps to item 0 ("false") or item 1 ("true").
    SelectIndex(nullZeichen_, record->KeinNullZeichen ? 1 : 0);
    SelectIndex(noString_, record->KeinString ? 1 : 0);
    // QSpinBox clamps to its range.
    rxTimeout_->setValue(record->RXTimeOut);
    notificationTime_->setValue(record->RXNotification);
    rxMultiproChar_->setValue(record->RXTimeOutproChar);
    txTimeout_->setValue(record->TXTimeOut);
    txMultiproChar_->setValue(record->TXTimeOutproChar);

    // Clearing first keeps a second LoadSettings from adding the ports twice. Each entry is a
    // zero-based device number shown one higher, so 2 shows "COM3". The selection is found by
    // value, not by position. A Schnittstelle that is not in the list leaves the selection at -1,
    // and with duplicate entries the last match wins.
    schnittstellen_->clear();
    int selected = -1;
    for (std::size_t i = 0; i < deviceList_.size(); ++i) {
        schnittstellen_->addItem(QString("COM%1").arg(deviceList_[i] + 1));
        if (deviceList_[i] == record->Schnittstelle)
            selected = static_cast<int>(i);
    }
    schnittstellen_->setCurrentIndex(selected);
}

int TV24_Dialog::ShowSettings(const TDlgParameter& switches, V24ParameterTag* record) {
    LoadSettings(switches, record);
    setModal(true);
    // Only the OK click calls accept(). Escape, Cancel and closing the window all give Rejected,
    // and so ResultCancel.
    return exec() == QDialog::Accepted ? ResultOk : ResultCancel;
}

void TV24_Dialog::V24_Adjust_okayClick() {
    // record_ is null until LoadSettings has run; OK then only closes the dialog.
    if (record_ != nullptr) {
        V24ParameterTag& r = *record_;
        TakeIndex(datenbit_, r.DatenBits);
        TakeIndex(paritaet_, r.Paritaet);
        TakeIndex(stopBit_, r.StopBits);
        TakeIndex(baudrate_, r.Baudrate);
        TakeIndex(handshake_, r.Handshake);
        // Spinner values are always written back, even for disabled spinners, which still hold the
        // loaded value clamped to their range.
        r.RXTimeOut = rxTimeout_->value();
        r.RXTimeOutproChar = rxMultiproChar_->value();
        r.RXNotification = notificationTime_->value();
        r.TXTimeOut = txTimeout_->value();
        r.TXTimeOutproChar = txMultiproChar_->value();
        // The list index is turned back into a device number through deviceList_; no selection
        // keeps the loaded port.
        const int port = schnittstellen_->currentIndex();
        if (port >= 0 && static_cast<std::size_t>(port) < deviceList_.size())
            r.Schnittstelle = static_cast<ComTag>(deviceList_[static_cast<std::size_t>(port)]);
        if (nullZeichen_->currentIndex() >= 0)
            r.KeinNullZeichen = nullZeichen_->currentIndex() == 1;
        if (noString_->currentIndex() >= 0)
            r.KeinString = noString_->currentIndex() == 1;
    }
    accept();
}

void TV24_Dialog::V24_Adjust_cancelClick() {
    reject();
}

// owner is captured by value. Each call builds a fresh dialog, so the port list is current every
// time.
TComPort::DialogFn QtV24DialogFunction(QWidget* owner) {
    return [owner](V24ParameterTag& record, const TDlgParameter& switches, int language,
                   const std::vector<std::int32_t>& deviceList) {
        TV24_Dialog dialog(owner, language, deviceList);
        // Work on a copy: Cancel leaves the caller's record as it was.
        V24ParameterTag edited = record;
        if (dialog.ShowSettings(switches, &edited) != TV24_Dialog::ResultOk)
            return false;
        // The edited copy is written back only after OK.
        record = edited;
        return true;
    };
}

} // namespace comport
