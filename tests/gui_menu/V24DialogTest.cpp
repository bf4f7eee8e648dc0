// The port settings dialog offscreen: which fields the switches enable, what the lists and spinners
// show, what OK and Cancel leave in the record, and TComPort::OpenDialog with its reopen.
#include "ModalBoxes.h"

#include "comport/ComPort.h"
#include "comport/QtV24Dialog.h"
#include "platform/QtMessageLoop.h"
#include "tests/comport/PtyHarness.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace comport {
namespace {

// Object names of every combo box and spin box that the switches govern; the first test expects
// all of them disabled when no switch is set.
const char* const Lists[] = {"Datenbit_Box",  "Paritaet_Box",   "StopBit_Box", "Baudrate_Box",
                             "Handshake_Box", "NullZeichenBox", "NoStringBox", "Schnittstellen_Box"};
const char* const Spinners[] = {"RX_TimeoutEdit", "RXMultiproCharEdit", "Edit_NotificationTime",
                                "TX_TimeoutEdit", "TXMultiproCharEdit"};

// Fixture shared by the dialog tests and OpenDialogTest; one QApplication serves the whole suite,
// since Qt widgets cannot be built without it.
class V24DialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // QApplication keeps references to argc and argv, so they are static and outlive this
        // function.
        static int argc = 1;
        static char name[] = "v24_dialog_tests";
        static char* argv[] = {name, nullptr};
        application_ = new QApplication(argc, argv);
    }

    // Filled field by field so that whole-record comparisons catch any field that OK changes;
    // TXTimeOut 10000 is more than the TX spinner can hold, see the first test.
    static V24ParameterTag Loaded() {
        V24ParameterTag record;
        record.DatenBits = D_8;
        record.Paritaet = Even;
        record.StopBits = S_2;
        record.Baudrate = B_19200;
        record.Handshake = RTS_CTS;
        record.RXTimeOut = 200;
        record.TXTimeOut = 10000;
        record.Schnittstelle = Com__3;
        record.KeinNullZeichen = true;
        record.KeinString = false;
        record.RXNotification = 50;
        record.RXTimeOutproChar = 3;
        record.TXTimeOutproChar = 4;
        return record;
    }

    // Looks a child up by object name; a missing one fails the test with its name but is still
    // returned as nullptr.
    template <class T> static T* Find(QWidget& dialog, const char* name) {
        T* widget = dialog.findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    static QApplication* application_;
};

QApplication* V24DialogTest::application_ = nullptr;

// Reads the file byte for byte in binary mode; a missing file yields an empty string.
std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(V24DialogTest, AllSwitchesOffDisablesEveryFieldAndOkWritesBackTheRecordAsLoaded) {
    // The second argument picks the language (0 German, 1 English, see
    // EnglishLabelsWithGermanListEntries); the list holds zero-based port numbers, shown as COM1,
    // COM3 and COM5.
    TV24_Dialog dialog(nullptr, 0, {0, 2, 4});
    V24ParameterTag record = Loaded();
    // A value-initialised TDlgParameter has every switch off, so only the OK button stays usable.
    dialog.LoadSettings(TDlgParameter{}, &record);
    for (const char* name : Lists)
        EXPECT_FALSE(Find<QComboBox>(dialog, name)->isEnabled()) << name;
    for (const char* name : Spinners)
        EXPECT_FALSE(Find<QSpinBox>(dialog, name)->isEnabled()) << name;
    EXPECT_TRUE(Find<QPushButton>(dialog, "V24_Adjust_okay")->isEnabled());

    // Calling the slot directly stores the fields and accepts the dialog without running an event
    // loop.
    dialog.V24_Adjust_okayClick();

    // Only what the spinner cannot show changed: 10000 comes back as 1000.
    V24ParameterTag expected = Loaded();
    expected.TXTimeOut = 1000;
    EXPECT_EQ(record, expected);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(V24DialogTest, SwitchesEnableTheirFieldsAndOkStoresTheChoices) {
    TV24_Dialog dialog(nullptr, 0, {0, 2, 4});
    V24ParameterTag record = Loaded();
    TDlgParameter switches;
    switches.Baudrate = true;
    switches.TXTimeOut = true;
    switches.Schnittstelle = true;
    dialog.LoadSettings(switches, &record);
    EXPECT_TRUE(Find<QComboBox>(dialog, "Baudrate_Box")->isEnabled());
    EXPECT_TRUE(Find<QSpinBox>(dialog, "TX_TimeoutEdit")->isEnabled());
    EXPECT_FALSE(Find<QComboBox>(dialog, "Paritaet_Box")->isEnabled());
    auto* ports = Find<QComboBox>(dialog, "Schnittstellen_Box");
    // Three ports come from {0, 2, 4}; Com__3 in the record maps to index 1, the entry COM3.
    ASSERT_EQ(ports->count(), 3);
    EXPECT_EQ(ports->itemText(1), "COM3");
    EXPECT_EQ(ports->currentIndex(), 1);
    // The enabled spinner shows 1000 for the loaded 10000.
    EXPECT_EQ(Find<QSpinBox>(dialog, "TX_TimeoutEdit")->value(), 1000);

    // The Baudrate list is indexed by the enum itself, so index B__9600 is stored back as B__9600.
    Find<QComboBox>(dialog, "Baudrate_Box")->setCurrentIndex(B__9600);
    Find<QSpinBox>(dialog, "TX_TimeoutEdit")->setValue(750);
    // Index 2 is port number 4, stored as Com__5.
    ports->setCurrentIndex(2);
    dialog.V24_Adjust_okayClick();

    EXPECT_EQ(record.Baudrate, B__9600);
    EXPECT_EQ(record.TXTimeOut, 750);
    EXPECT_EQ(record.Schnittstelle, Com__5);
    // Paritaet stays as loaded because its switch is off.
    EXPECT_EQ(record.Paritaet, Even);
}

TEST_F(V24DialogTest, EnglishLabelsWithGermanListEntries) {
    TV24_Dialog dialog(nullptr, 1, {0});
    V24ParameterTag record = Loaded();
    dialog.LoadSettings(TDlgParameter{}, &record);
    EXPECT_EQ(dialog.windowTitle(), "Settings");
    const std::pair<const char*, const char*> labels[] = {
        {"Label_Datenbit", "Data Bits"},        {"Label_Paritaet", "Parity"},
        {"Label_StopBits", "Stop Bits"},        {"Label_Baudrate", "Baud Rate"},
        {"Label_Handshake", "Flow Control"},    {"Label_RXTimeout", "RX const Timeout/ms"},
        {"Label_Notification", "RX Notify/ms"}, {"Label_NoNullChar", "No NullChar"},
        {"Label_Schnittstelle", "Com Port"}};
    for (const auto& [name, text] : labels)
        EXPECT_EQ(Find<QLabel>(dialog, name)->text(), text) << name;
    EXPECT_EQ(Find<QPushButton>(dialog, "V24_Adjust_cancel")->text(), "Cancel");
    // List entries stay German in the English dialog; only labels, caption and buttons change
    // language.
    EXPECT_EQ(Find<QComboBox>(dialog, "Paritaet_Box")->itemText(0), "keine");
    EXPECT_EQ(Find<QComboBox>(dialog, "Handshake_Box")->itemText(0), "kein Handshake");
    EXPECT_EQ(Find<QComboBox>(dialog, "NullZeichenBox")->currentText(), "true");

    // No LoadSettings call here: the German texts are already set when the dialog is built.
    TV24_Dialog german(nullptr, 0, {0});
    EXPECT_EQ(german.windowTitle(), "Einstellungen");
    EXPECT_EQ(Find<QLabel>(german, "Label_Paritaet")->text(), QString::fromUtf8("Parität"));
    EXPECT_EQ(Find<QPushButton>(german, "V24_Adjust_cancel")->text(), "Abbrechen");
}

// Lists that cannot show the loaded value have no selection; OK keeps the loaded value then rather
// than storing -1.
TEST_F(V24DialogTest, ListsWithoutSelectionKeepTheLoadedValue) {
    TV24_Dialog dialog(nullptr, 0, {0, 1}); // COM3 is no longer present
    V24ParameterTag record = Loaded();
    record.Paritaet = Mark;
    record.TXTimeOut = 500;
    // Every switch is on, so the missing selection cannot come from a disabled field.
    TDlgParameter all{true, true, true, true, true, true, true, true, true, true, true, true, true};
    dialog.LoadSettings(all, &record);
    // The port list {0, 1} has no COM3 and the parity list no entry for Mark, so both start with
    // no selection.
    EXPECT_EQ(Find<QComboBox>(dialog, "Schnittstellen_Box")->currentIndex(), -1);
    EXPECT_EQ(Find<QComboBox>(dialog, "Paritaet_Box")->currentIndex(), -1);

    dialog.V24_Adjust_okayClick();

    EXPECT_EQ(record.Schnittstelle, Com__3);
    EXPECT_EQ(record.Paritaet, Mark);
    // 500 fits the spinner and comes back unchanged.
    EXPECT_EQ(record.TXTimeOut, 500);
}

TEST_F(V24DialogTest, ShowSettingsRunsModallyAndCancelLeavesTheRecord) {
    // One pass per button, each with a fresh dialog, record and ModalBoxes.
    for (bool pressOk : {false, true}) {
        SCOPED_TRACE(pressOk ? "OK" : "Cancel");
        TV24_Dialog dialog(nullptr, 0, {0, 2});
        V24ParameterTag record = Loaded();
        TDlgParameter switches;
        switches.Baudrate = true;
        // Runs from the ModalBoxes timer while ShowSettings waits in its modal loop, and the click
        // ends that loop; B__1200 is picked in both passes, so Cancel must discard a changed
        // field.
        guitest::ModalBoxes boxes([pressOk](QDialog& shown) {
            shown.findChild<QComboBox*>("Baudrate_Box")->setCurrentIndex(B__1200);
            shown.findChild<QPushButton*>(pressOk ? "V24_Adjust_okay" : "V24_Adjust_cancel")->click();
        });
        int result = dialog.ShowSettings(switches, &record);
        EXPECT_EQ(result, pressOk ? TV24_Dialog::ResultOk : TV24_Dialog::ResultCancel);
        EXPECT_EQ(record.Baudrate, pressOk ? B__1200 : B_19200);
    }
}

// OpenDialog: the current port list, the settings stored on OK and the port reopened on the chosen
// line; Cancel leaves the settings, the settings file and the open port as they were.
class OpenDialogTest : public V24DialogTest {
protected:
    void SetUp() override {
        loop_ = std::make_unique<platform::QtMessageLoop>();
        platform::SetCurrentLoop(loop_.get());
        ports_ = std::make_unique<comporttest::TempPortDir>();
        line1_ = std::make_unique<comporttest::PtyLine>(*ports_, 1);
        line2_ = std::make_unique<comporttest::PtyLine>(*ports_, 2);
    }
    // Reverse order of SetUp: the lines go before the directory they were built on, and the
    // current loop is cleared before it is destroyed.
    void TearDown() override {
        line2_.reset();
        line1_.reset();
        ports_.reset();
        platform::SetCurrentLoop(nullptr);
        loop_.reset();
    }

    std::unique_ptr<platform::QtMessageLoop> loop_;
    std::unique_ptr<comporttest::TempPortDir> ports_;
    std::unique_ptr<comporttest::PtyLine> line1_, line2_;
};

TEST_F(OpenDialogTest, OkStoresAndReopensOnTheChosenPortCancelTouchesNothing) {
    for (bool pressOk : {false, true}) {
        SCOPED_TRACE(pressOk ? "OK" : "Cancel");
        // A fresh config directory each pass, removed at the end, so the Cancel pass leaves no
        // file behind for the OK pass.
        std::filesystem::path config = std::filesystem::path(ports_->Path()) / "config";
        std::filesystem::create_directories(config);
        TComPort port(loop_.get());
        port.SetNewConfigPath(config.c_str());
        port.StreamOn = true;
        // Armed: the settings file holds 9600 baud on COM1 before the dialog opens.
        port.V24().GetParameter(true, (config / port.Datei).string());
        port.V24().SetBaudrate(B__9600);
        port.V24().SetParameter(&port.V24().Record());
        ASSERT_NE(port.Open(0, 0, 0, false), INVALID_HANDLE_VALUE);
        // Snapshots of the file, the record and the handle, compared after Cancel.
        const std::string fileBefore = ReadAll(config / port.Datei);
        const V24ParameterTag before = *port.GetV24Parameter();
        const THandle handleBefore = port.Handle();
        // Without these switches the port and baud lists would be disabled.
        port.V24Dialog().Schnittstelle = true;
        port.V24Dialog().Baudrate = true;
        port.SetDialog(QtV24DialogFunction(nullptr));
        std::vector<std::string> shownPorts;
        // Records the offered ports, then picks COM2 and 38400 baud before pressing the button.
        guitest::ModalBoxes boxes([&](QDialog& shown) {
            auto* list = shown.findChild<QComboBox*>("Schnittstellen_Box");
            for (int i = 0; i < list->count(); ++i)
                shownPorts.push_back(list->itemText(i).toStdString());
            list->setCurrentIndex(1);
            shown.findChild<QComboBox*>("Baudrate_Box")->setCurrentIndex(B_38400);
            shown.findChild<QPushButton*>(pressOk ? "V24_Adjust_okay" : "V24_Adjust_cancel")->click();
        });

        // Blocks in the dialog's modal loop until the callback presses OK or Cancel.
        port.OpenDialog();

        EXPECT_EQ(shownPorts, (std::vector<std::string>{"COM1", "COM2"}));
        // The port is open after either button.
        ASSERT_TRUE(port.IsOpen());
        const V24ParameterTag after = *port.GetV24Parameter();
        if (pressOk) {
            EXPECT_EQ(after.Schnittstelle, Com__2);
            EXPECT_EQ(after.Baudrate, B_38400);
            // OK rewrites the settings file.
            EXPECT_NE(ReadAll(config / port.Datei), fileBefore);
            // The port went to the chosen line.
            line2_->Drain();
            ASSERT_EQ(port.Write("ping", 4, false), 4);
            EXPECT_EQ(line2_->Receive(4), (std::vector<std::uint8_t>{'p', 'i', 'n', 'g'}));
        } else {
            EXPECT_EQ(after, before);
            EXPECT_EQ(ReadAll(config / port.Datei), fileBefore);
            // The same handle shows that Cancel did not reopen the port.
            EXPECT_EQ(port.Handle(), handleBefore);
        }
        // Close before remove_all so the next pass starts with no open port and no config file.
        port.Close();
        std::filesystem::remove_all(config);
    }
}

} // namespace
} // namespace comport
