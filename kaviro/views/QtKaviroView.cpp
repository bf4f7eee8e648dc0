/*
 * Builds the loader window and records each widget under its component name in widgets_. Every
 * KaviroView call looks the name up there and acts by the widget's type, found through
 * qobject_cast, so a name that is unknown or of the wrong kind does nothing. Connect stores the
 * form and wires the buttons. After that, showEvent starts the form's activation once, and
 * closeEvent refuses to close while the form is busy and otherwise calls FormClose. Error boxes
 * are shown modally, or appended to a sink that CollectErrorBoxes set.
 */
#include "kaviro/views/QtKaviroView.h"

#include "kaviro/KaviroForm.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>

namespace kaviro {

namespace {

QString ToQt(const std::string& text) {
    return QString::fromStdString(text);
}

// One tool button: its component name (also used as object name), its caption and its tooltip.
struct ButtonDesign {
    const char* name;
    const char* caption;
    const char* hint;
};

// The order of this table is the order of the buttons from left to right in KeyPanel.
const ButtonDesign Buttons[] = {
    {"OpenFileSpeedButton", "Open", "open file"},    {"ConnectSpeedButton", "Connect", "connect device"},
    {"EraseSpeedButton", "Erase", "erase flash"},    {"ProgramSpeedButton", "Program", "program flash"},
    {"VerifySpeedButton", "Verify", "verify flash"}, {"RunSpeedButton", "Run", "start application"},
};

} // namespace

QtKaviroView::QtKaviroView() {
    setObjectName("KaviroForm");
    setWindowTitle("Kaviro");
    // System menu and minimise only: no maximise, no resizing.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // The size is fixed only after the widgets exist, so sizeHint covers the whole layout; setting
    // it earlier would freeze an empty window.
    BuildWidgets();
    adjustSize();
    setFixedSize(sizeHint());
}

QtKaviroView::~QtKaviroView() = default;

void QtKaviroView::BuildWidgets() {
    // Every widget has a Qt parent that deletes it, so widgets_ and the other pointers here do not
    // own what they point to.
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    auto* keyPanel = new QWidget(central);
    keyPanel->setObjectName("KeyPanel");
    auto* keys = new QHBoxLayout(keyPanel);
    keys->setContentsMargins(2, 2, 2, 2);
    for (const ButtonDesign& design : Buttons) {
        auto* button = new QToolButton(keyPanel);
        button->setObjectName(design.name);
        button->setText(design.caption);
        button->setToolTip(design.hint);
        button->setMinimumSize(56, 32);
        keys->addWidget(button);
        // Registered under its component name, which is how the setters and Connect find the
        // button.
        widgets_[design.name] = button;
    }
    // The stretch after the last button keeps the buttons packed on the left.
    keys->addStretch();
    layout->addWidget(keyPanel);
    widgets_["KeyPanel"] = keyPanel;

    auto* fileGroup = new QGroupBox("File", central);
    fileGroup->setObjectName("FileGroupBox");
    auto* fileLayout = new QVBoxLayout(fileGroup);
    auto* fileText = new QLabel(fileGroup);
    fileText->setObjectName("FileStaticText");
    fileText->setMinimumWidth(380);
    fileLayout->addWidget(fileText);
    layout->addWidget(fileGroup);
    widgets_["FileGroupBox"] = fileGroup;
    widgets_["FileStaticText"] = fileText;

    auto* infoRow = new QHBoxLayout();
    for (const char* name : {"InfoStaticText", "ProzStaticText"}) {
        auto* label = new QLabel(central);
        label->setObjectName(name);
        // Only the status line gets stretch factor 1, so it takes the spare width and the
        // percentage stays at its natural size.
        infoRow->addWidget(label, name == std::string("InfoStaticText") ? 1 : 0);
        widgets_[name] = label;
    }
    layout->addLayout(infoRow);

    progress_ = new QProgressBar(central);
    progress_->setObjectName("PICProgressBar");
    // The range 0 to 100 matches the clamp in SetProgress.
    progress_->setRange(0, 100);
    progress_->setValue(0);
    layout->addWidget(progress_);
    widgets_["PICProgressBar"] = progress_;

    auto* lineRow = new QHBoxLayout();
    auto* version = new QLabel("Bootloader Version", central);
    version->setObjectName("VersionStaticText");
    lineRow->addWidget(version, 1);
    widgets_["VersionStaticText"] = version;
    for (const char* name : {"ComComboBox", "BaudComboBox"}) {
        auto* combo = new QComboBox(central);
        combo->setObjectName(name);
        combo->setMinimumWidth(90);
        lineRow->addWidget(combo);
        widgets_[name] = combo;
    }
    layout->addLayout(lineRow);
    setCentralWidget(central);

    QStatusBar* bar = statusBar();
    bar->setObjectName("PIC32StatusBar");
    bar->setSizeGripEnabled(false);
    // Minimum widths of the status-bar panels. The last panel is added with stretch 1 and takes
    // the remaining width.
    const int widths[KaviroPanelCount] = {270, 50, 50, 50};
    for (int i = 0; i < KaviroPanelCount; ++i) {
        panels_[i] = new QLabel(bar);
        // Object names count from 1: PIC32StatusBarPanel1 to PIC32StatusBarPanel4.
        panels_[i]->setObjectName(QString("PIC32StatusBarPanel%1").arg(i + 1));
        panels_[i]->setMinimumWidth(widths[i]);
        panels_[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        bar->addPermanentWidget(panels_[i], i == KaviroPanelCount - 1 ? 1 : 0);
    }
}

void QtKaviroView::Connect(TKaviroForm& form) {
    // Until form_ is set here, showEvent and closeEvent leave the form alone.
    form_ = &form;
    const std::pair<const char*, std::function<void()>> handlers[] = {
        {"OpenFileSpeedButton", [this] { form_->OpenFileSpeedButtonClick(); }},
        {"ConnectSpeedButton", [this] { form_->ConnectSpeedButtonClick(); }},
        {"EraseSpeedButton", [this] { form_->EraseSpeedButtonClick(); }},
        {"ProgramSpeedButton", [this] { form_->ProgramSpeedButtonClick(); }},
        {"VerifySpeedButton", [this] { form_->VerifySpeedButtonClick(); }},
        {"RunSpeedButton", [this] { form_->RunSpeedButtonClick(); }},
    };
    // The lambdas capture this and read form_ at click time, so each click calls the current
    // form's handler for that button.
    for (const auto& [name, handler] : handlers)
        QObject::connect(static_cast<QToolButton*>(Widget(name)), &QToolButton::clicked, this, handler);
}

QWidget* QtKaviroView::Widget(const std::string& name) const {
    auto it = widgets_.find(name);
    return it == widgets_.end() ? nullptr : it->second;
}

QComboBox* QtKaviroView::Combo(const std::string& name) const {
    // qobject_cast gives null for a missing name or a widget that is not a combo box, so the combo
    // methods then do nothing.
    return qobject_cast<QComboBox*>(Widget(name));
}

void QtKaviroView::SetText(const std::string& component, const std::string& text) {
    QWidget* widget = Widget(component);
    // Labels take the text, tool buttons take it as caption and group boxes as title; any other
    // widget ignores it.
    if (auto* label = qobject_cast<QLabel*>(widget))
        label->setText(ToQt(text));
    else if (auto* button = qobject_cast<QToolButton*>(widget))
        button->setText(ToQt(text));
    else if (auto* group = qobject_cast<QGroupBox*>(widget))
        group->setTitle(ToQt(text));
}

std::string QtKaviroView::Text(const std::string& component) const {
    QWidget* widget = Widget(component);
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text().toStdString();
    if (auto* button = qobject_cast<QToolButton*>(widget))
        return button->text().toStdString();
    if (auto* group = qobject_cast<QGroupBox*>(widget))
        return group->title().toStdString();
    // Empty for an unknown name or a widget that carries no text.
    return {};
}

void QtKaviroView::SetHint(const std::string& component, const std::string& hint) {
    if (QWidget* widget = Widget(component))
        widget->setToolTip(ToQt(hint));
}

void QtKaviroView::SetEnabled(const std::string& component, bool enabled) {
    if (QWidget* widget = Widget(component))
        widget->setEnabled(enabled);
}

bool QtKaviroView::IsEnabled(const std::string& component) const {
    QWidget* widget = Widget(component);
    // Unlike the stored view, an unknown name reads as disabled here.
    return widget != nullptr && widget->isEnabled();
}

void QtKaviroView::SetItems(const std::string& component, const std::vector<std::string>& items) {
    if (QComboBox* combo = Combo(component)) {
        combo->clear();
        for (const std::string& item : items)
            combo->addItem(ToQt(item));
        // After refilling, nothing is selected, in the same way as the stored view.
        combo->setCurrentIndex(-1);
    }
}

std::vector<std::string> QtKaviroView::Items(const std::string& component) const {
    std::vector<std::string> items;
    if (QComboBox* combo = Combo(component))
        for (int i = 0; i < combo->count(); ++i)
            items.push_back(combo->itemText(i).toStdString());
    return items;
}

void QtKaviroView::SetItemIndex(const std::string& component, int index) {
    if (QComboBox* combo = Combo(component))
        combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
}

int QtKaviroView::ItemIndex(const std::string& component) const {
    QComboBox* combo = Combo(component);
    return combo == nullptr ? -1 : combo->currentIndex();
}

void QtKaviroView::SetProgress(int position) {
    // Clamped in the same way as the stored view: 120 shows as 100.
    progress_->setValue(std::clamp(position, 0, 100));
}

int QtKaviroView::Progress() const {
    return progress_->value();
}

void QtKaviroView::SetPanelText(int panel, const std::string& text) {
    // Panel numbers outside the array are ignored.
    if (panel >= 0 && panel < KaviroPanelCount)
        panels_[panel]->setText(ToQt(text));
}

void QtKaviroView::ErrorBox(const std::string& text, const std::string& caption) {
    // With a sink set, the box is only recorded, so no modal dialog blocks the caller.
    if (collected_ != nullptr) {
        collected_->emplace_back(text, caption);
        return;
    }
    QMessageBox::critical(this, ToQt(caption), ToQt(text));
}

std::optional<std::string> QtKaviroView::OpenFileDialog(const std::string& directory, const std::string&) {
    // The dialog opens in the given directory. If the user cancels, it gives an empty string,
    // which becomes nothing.
    const QString chosen = QFileDialog::getOpenFileName(this, "Open", ToQt(directory), "*.hex (*.hex)");
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen.toStdString();
}

void QtKaviroView::CloseWindow() {
    // close() goes through closeEvent, so a busy form can still keep the window open.
    close();
}

void QtKaviroView::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // activated_ makes activation happen on the first show only; a later show, such as a restore
    // after minimising, does not rerun the steps.
    if (activated_ || form_ == nullptr)
        return;
    activated_ = true;
    // The automatic steps start once the window is on the screen, from the event loop.
    QTimer::singleShot(0, this, [this] { form_->FormActivate(); });
}

void QtKaviroView::closeEvent(QCloseEvent* event) {
    // A step under way keeps the window: closing in the middle of a programming pass would leave
    // the instrument with half an application and no way to see it.
    if (form_ != nullptr && form_->Busy()) {
        // The ignored event leaves the window open, and the form is not told.
        event->ignore();
        return;
    }
    if (form_ != nullptr)
        form_->FormClose();
    event->accept();
}

} // namespace kaviro
