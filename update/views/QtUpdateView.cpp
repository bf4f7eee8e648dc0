/*
 * Builds the Qt main window in the design's fixed geometry: a status bar with five panels, the
 * device group, download list, memo, progress bar, OK button, info text, speed button, two hidden
 * blue panels, and a menu made from UpdateFormDesign. Each component is registered by its design
 * name in widgets_ or actions_. Every setter first updates StoredView, then the Qt object of that
 * name if there is one, so unknown names only change stored state. Connect links buttons and menu
 * actions to the form's handlers, an application-wide filter passes service-key releases to the
 * form, and closing the window calls the form's Beenden.
 */
#include "update/views/QtUpdateView.h"

#include "update/UpdateMain.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QToolButton>

namespace update {

namespace {

// Both sides are UTF-8, matching the view's text rule.
QString ToQt(const std::string& text) {
    return QString::fromStdString(text);
}

// Captions, memo lines and message texts with their line breaks as Qt wants them.
QString ToQtLines(const std::string& text) {
    return ToQt(PlainLineBreaks(text));
}

// Large centred blue text in a framed label, hidden from the start. SetVisible shows it and raises
// it above the other controls.
QLabel* Panel(QWidget* parent, const char* name, const char* text, int pixelSize, bool bold) {
    auto* panel = new QLabel(QString::fromUtf8(text), parent);
    panel->setObjectName(name);
    panel->setAlignment(Qt::AlignCenter);
    panel->setFrameShape(QFrame::Panel);
    panel->setAutoFillBackground(true);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::WindowText, Qt::blue);
    panel->setPalette(palette);
    QFont font = panel->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    panel->setFont(font);
    panel->hide();
    return panel;
}

} // namespace

// The form sees the service keys before its controls (the design's KeyPreview). Only key releases
// meant for a widget of this window count (a menu or a message box is a window of its own). A key
// release that a widget leaves unused travels on to its parents and would pass here again, so the
// service keys' releases end here: no control acts on the release of F1, F10 or F12.
class QtUpdateView::KeyPreview : public QObject {
public:
    explicit KeyPreview(QtUpdateView& view) : view_(view) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        // form_ is null until Connect, so keys pressed before then pass through untouched.
        if (event->type() != QEvent::KeyRelease || view_.form_ == nullptr || !watched->isWidgetType() ||
            static_cast<QWidget*>(watched)->window() != &view_)
            return QObject::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        ServiceKey serviceKey = key->key() == Qt::Key_F1    ? ServiceKey::F1
                                : key->key() == Qt::Key_F10 ? ServiceKey::F10
                                : key->key() == Qt::Key_F12 ? ServiceKey::F12
                                                            : ServiceKey::Other;
        if (serviceKey == ServiceKey::Other)
            return QObject::eventFilter(watched, event);
        // While a key is held, Qt sends auto-repeat releases; these are swallowed without a
        // report, so the form sees one release per press.
        if (!key->isAutoRepeat()) {
            Qt::KeyboardModifiers held = key->modifiers();
            view_.form_->FormKeyUp(serviceKey, KeyModifiers{held.testFlag(Qt::ShiftModifier),
                                                            held.testFlag(Qt::ControlModifier),
                                                            held.testFlag(Qt::AltModifier)});
        }
        // Accepting and returning true stops the release here, so no widget or parent receives it.
        key->accept();
        return true;
    }

private:
    QtUpdateView& view_;
};

// Widgets and menu are built first so the hint, enabled and visible setters below find them by
// name and apply the design's start state.
QtUpdateView::QtUpdateView() {
    setObjectName(update::FormName);
    setWindowTitle(ToQt(FormDesignCaption));
    BuildWidgets();
    BuildMenu();
    for (const auto& component : UpdateFormDesign()) {
        SetHint(component.Name, component.Hint);
        SetEnabled(component.Name, component.Enabled);
        SetVisible(component.Name, component.Visible);
    }
    keyPreview_ = std::make_unique<KeyPreview>(*this);
    // Installed on the whole application so releases reach it for any widget; the filter itself
    // keeps only those of this window.
    qApp->installEventFilter(keyPreview_.get());
    // The window opens centred on the desktop.
    adjustSize();
    // Placed after adjustSize so that width and height are final before centring.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

QtUpdateView::~QtUpdateView() {
    // Removed in the destructor body, before the member filter object is destroyed, so the
    // application never calls a deleted filter.
    qApp->removeEventFilter(keyPreview_.get());
}

void QtUpdateView::BuildWidgets() {
    QStatusBar* bar = statusBar();
    bar->setObjectName("UpdateStatusBar");
    bar->setSizeGripEnabled(false);
    // Minimum widths; the last panel is added with stretch 1 and takes the remaining width.
    const int widths[StatusPanelCount] = {200, 50, 50, 120, 80};
    for (int i = 0; i < StatusPanelCount; ++i) {
        panels_[i] = new QLabel(bar);
        panels_[i]->setObjectName(QString("UpdateStatusBarPanel%1").arg(i));
        panels_[i]->setMinimumWidth(widths[i]);
        panels_[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        bar->addWidget(panels_[i], i == StatusPanelCount - 1 ? 1 : 0);
    }
    panels_[0]->setText("Com X");
    widgets_["UpdateStatusBar"] = bar;

    // The design's client area of 547 x 494 holds the status bar too; the bottom row of controls
    // sits above it.
    const int clientHeight = 494 - bar->sizeHint().height();
    // If the status bar's height hint is 22, the client area is 472 high, the bottom row starts at
    // 410, and the memo is 410 - 6 - 128 = 276 high.
    const int bottomRow = clientHeight - 62;
    auto* client = new QWidget(this);
    client->setFixedSize(547, clientHeight);
    setCentralWidget(client);

    auto* group = new QGroupBox(QString::fromUtf8("Gerät"), client);
    group->setObjectName("UpdateGroupBox");
    group->setGeometry(8, 4, 531, 118);
    widgets_["UpdateGroupBox"] = group;
    // Each row pairs a caption label with a sunken value field, rows 23 pixels apart from y = 22.
    const char* labels[][2] = {{"NameLabel", "NameStaticText"},
                               {"SerLabel", "SerStaticText"},
                               {"PCBLabel", "PCBStaticText"},
                               {"SWLabel", "SWStaticText"}};
    for (int row = 0; row < 4; ++row) {
        // Caption reads the stored caption of the design name, so the label starts in the stored
        // language.
        auto* label = new QLabel(ToQt(Caption(labels[row][0])), group);
        label->setObjectName(labels[row][0]);
        label->setGeometry(12, 22 + row * 23, 110, 19);
        auto* field = new QLabel(group);
        field->setObjectName(labels[row][1]);
        field->setGeometry(128, 22 + row * 23, 390, 19);
        field->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        field->setAutoFillBackground(true);
        field->setBackgroundRole(QPalette::ToolTipBase); // the info colour
        widgets_[labels[row][0]] = label;
        widgets_[labels[row][1]] = field;
    }

    auto* dlLabel = new QLabel(ToQt(Caption("DLLabel")), client);
    dlLabel->setObjectName("DLLabel");
    dlLabel->setGeometry(400, 128, 139, 16);
    widgets_["DLLabel"] = dlLabel;
    list_ = new QListWidget(client);
    list_->setObjectName("DLListBox");
    // Ends 6 pixels above the bottom row, like the memo.
    list_->setGeometry(400, 146, 139, bottomRow - 6 - 146);
    widgets_["DLListBox"] = list_;

    memo_ = new QPlainTextEdit(client);
    memo_->setObjectName("UpdateMemo");
    memo_->setReadOnly(true);
    memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo_->setGeometry(8, 128, 531, bottomRow - 6 - 128);
    widgets_["UpdateMemo"] = memo_;

    progress_ = new QProgressBar(client);
    progress_->setObjectName("WaitProgressBar");
    // Range 0..40 until the form sets another maximum.
    progress_->setRange(0, 40);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    progress_->setGeometry(8, bottomRow + 4, 425, 20);
    widgets_["WaitProgressBar"] = progress_;

    auto* ok = new QPushButton(ToQt(Caption("OkBitBtn")), client);
    ok->setObjectName("OkBitBtn");
    ok->setGeometry(451, bottomRow, 88, 28);
    // Default button: Enter in the window presses OK.
    ok->setDefault(true);
    widgets_["OkBitBtn"] = ok;

    auto* info = new QLabel(client);
    info->setObjectName("InfoStaticText");
    info->setGeometry(8, bottomRow + 36, 300, 17);
    widgets_["InfoStaticText"] = info;

    auto* speed = new QToolButton(client);
    speed->setObjectName("SpeedButton1");
    speed->setGeometry(515, bottomRow + 34, 24, 22);
    widgets_["SpeedButton1"] = speed;

    QLabel* wait = Panel(client, "WaitPanel", "Bitte warten ...", 32, true);
    wait->setGeometry(60, 200, 427, 80);
    widgets_["WaitPanel"] = wait;
    // Both panels share one place in the window and only ever appear one at a time through
    // SetVisible.
    QLabel* stop = Panel(client, "StopPanel", "Update wird beendet ...", 21, false);
    stop->setGeometry(60, 200, 427, 80);
    widgets_["StopPanel"] = stop;
}

// Walks the design in order, skipping entries without a parent. An entry that other entries name
// as parent becomes a menu, placed in the menu bar under MainMenu1 or inside its parent's menu;
// that parent must come earlier in the list, or menus.at throws std::out_of_range. Other entries
// become actions. The Tag goes into the action's data, and entries under Sprache are checkable and
// mutually exclusive.
void QtUpdateView::BuildMenu() {
    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenu1");
    std::map<std::string, QMenu*> menus;
    auto* languages = new QActionGroup(this);
    languages->setExclusive(true);
    for (const auto& component : UpdateFormDesign()) {
        if (*component.Parent == '\0')
            continue;
        std::string parent = component.Parent;
        bool hasChildren = std::any_of(
            UpdateFormDesign().begin(), UpdateFormDesign().end(),
            [&component](const DesignComponent& c) { return c.Parent == std::string(component.Name); });
        QAction* action = nullptr;
        if (hasChildren) {
            QMenu* menu = parent == "MainMenu1"
                              ? bar->addMenu(QString::fromUtf8(component.Caption))
                              : menus.at(parent)->addMenu(QString::fromUtf8(component.Caption));
            menu->setObjectName(component.Name);
            menus[component.Name] = menu;
            action = menu->menuAction();
        } else {
            action = menus.at(parent)->addAction(QString::fromUtf8(component.Caption));
        }
        action->setObjectName(component.Name);
        action->setData(component.Tag);
        if (parent == "Sprache") {
            action->setCheckable(true);
            languages->addAction(action);
        }
        actions_[component.Name] = action;
    }
}

// Unknown names give nullptr; the setters test for it and then only update StoredView.
QWidget* QtUpdateView::Widget(const std::string& name) const {
    auto it = widgets_.find(name);
    return it == widgets_.end() ? nullptr : it->second;
}

QAction* QtUpdateView::Action(const std::string& name) const {
    auto it = actions_.find(name);
    return it == actions_.end() ? nullptr : it->second;
}

// The menu items below must exist in the design, since a missing name yields a null action for
// connect.
void QtUpdateView::Connect(TUpdateForm& form) {
    form_ = &form;
    QObject::connect(static_cast<QPushButton*>(Widget("OkBitBtn")), &QPushButton::clicked, this,
                     [this] { form_->OkBitBtnClick(); });
    QObject::connect(Action("Deutsch"), &QAction::triggered, this, [this] { form_->LanguageClick(0); });
    QObject::connect(Action("Englisch"), &QAction::triggered, this, [this] { form_->LanguageClick(1); });
    QObject::connect(Action("SWVersion"), &QAction::triggered, this, [this] { form_->SWVersionClick(); });
    QObject::connect(Action("Readme"), &QAction::triggered, this, [this] { form_->ReadmeClick(); });
    QObject::connect(Action("LoadProgFile"), &QAction::triggered, this,
                     [this] { form_->LoadProgFileClick(); });
    // Goes through close(), so this item also reaches closeEvent and Beenden.
    QObject::connect(Action("UpdateEnd"), &QAction::triggered, this, [this] { close(); });
    // The four items share one handler and are told apart by their design Tag, read from the
    // action's data at click time.
    for (const char* item : {"DevMultiTarn", "DevpHTarn", "DevOxiTarn", "DevCondTarn"}) {
        QAction* action = Action(item);
        QObject::connect(action, &QAction::triggered, this,
                         [this, action] { form_->TGTarnProgrammingClick(action->data().toInt()); });
    }
    QObject::connect(Action("LabXXX"), &QAction::triggered, this,
                     [this] { form_->LabXXXClick(Action("LabXXX")->data().toInt()); });
    QObject::connect(static_cast<QToolButton*>(Widget("SpeedButton1")), &QToolButton::clicked, this,
                     [this] { form_->SpeedButton1Click(); });
}

// Every way of closing, the menu item and the window's own close button included, calls Beenden
// and then closes; the close is never refused here.
void QtUpdateView::closeEvent(QCloseEvent* event) {
    if (form_ != nullptr)
        form_->Beenden();
    event->accept();
}

void QtUpdateView::SetFormCaption(const std::string& caption) {
    StoredView::SetFormCaption(caption);
    setWindowTitle(ToQt(caption));
}

// The form's own name sets the window title. Actions take precedence over widgets of the same
// name. Labels, buttons and group boxes show the caption; other widgets such as the memo only keep
// it in StoredView.
void QtUpdateView::SetCaption(const std::string& name, const std::string& caption) {
    StoredView::SetCaption(name, caption);
    if (name == update::FormName) {
        setWindowTitle(ToQt(caption));
    } else if (QAction* action = Action(name)) {
        action->setText(ToQt(caption));
    } else if (QWidget* widget = Widget(name)) {
        if (auto* label = dynamic_cast<QLabel*>(widget))
            label->setText(ToQtLines(caption));
        else if (auto* button = dynamic_cast<QAbstractButton*>(widget))
            button->setText(ToQtLines(caption));
        else if (auto* group = dynamic_cast<QGroupBox*>(widget))
            group->setTitle(ToQtLines(caption));
    }
}

void QtUpdateView::SetHint(const std::string& name, const std::string& hint) {
    StoredView::SetHint(name, hint);
    if (QAction* action = Action(name))
        action->setToolTip(ToQt(hint));
    else if (QWidget* widget = Widget(name))
        widget->setToolTip(ToQt(hint));
}

void QtUpdateView::SetEnabled(const std::string& component, bool enabled) {
    StoredView::SetEnabled(component, enabled);
    if (QAction* action = Action(component))
        action->setEnabled(enabled);
    else if (QWidget* widget = Widget(component))
        widget->setEnabled(enabled);
}

void QtUpdateView::SetVisible(const std::string& component, bool visible) {
    StoredView::SetVisible(component, visible);
    if (QAction* action = Action(component)) {
        action->setVisible(visible);
    } else if (QWidget* widget = Widget(component)) {
        widget->setVisible(visible);
        // Raised so the wait and closing panels cover the memo and list instead of lying beneath
        // them.
        if (visible)
            widget->raise();
    }
}

void QtUpdateView::SetChecked(const std::string& component, bool checked) {
    StoredView::SetChecked(component, checked);
    // Only menu actions show a check mark; for other names the state is only stored.
    if (QAction* action = Action(component))
        action->setChecked(checked);
}

void QtUpdateView::RepaintNow(const std::string& component) {
    // repaint draws at once, unlike update, which waits for the event loop.
    if (QWidget* widget = Widget(component))
        widget->repaint();
}

void QtUpdateView::MemoAdd(const std::string& text) {
    memo_->appendPlainText(ToQtLines(text));
}

void QtUpdateView::MemoClear() {
    memo_->clear();
}

void QtUpdateView::SetPanelText(int panel, const std::string& text) {
    if (panel >= 0 && panel < StatusPanelCount)
        panels_[panel]->setText(ToQt(text));
}

void QtUpdateView::SetProgressPosition(int position) {
    // Kept inside the bar's range: with maximum 40, position 55 shows as 40.
    progress_->setValue(std::clamp(position, progress_->minimum(), progress_->maximum()));
}

void QtUpdateView::SetProgressMax(int maximum) {
    // A negative maximum becomes 0.
    progress_->setMaximum(std::max(maximum, 0));
}

void QtUpdateView::SetListItems(const std::string& component, const std::vector<std::string>& items) {
    // Only the download list is a list widget; the items of other names are dropped.
    if (component != "DLListBox")
        return;
    list_->clear();
    for (const auto& item : items)
        list_->addItem(ToQt(item));
}

MsgResult QtUpdateView::MessageBox(const std::string& text, const std::string& caption, MsgIcon icon,
                                   MsgButtons buttons) {
    QMessageBox::Icon qtIcon = icon == MsgIcon::Error         ? QMessageBox::Critical
                               : icon == MsgIcon::Warning     ? QMessageBox::Warning
                               : icon == MsgIcon::Information ? QMessageBox::Information
                               : icon == MsgIcon::Question    ? QMessageBox::Question
                                                              : QMessageBox::NoIcon;
    QMessageBox::StandardButtons qtButtons =
        buttons == MsgButtons::Ok         ? QMessageBox::Ok
        : buttons == MsgButtons::OkCancel ? QMessageBox::Ok | QMessageBox::Cancel
        : buttons == MsgButtons::YesNo    ? QMessageBox::Yes | QMessageBox::No
                                          : QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    QMessageBox box(qtIcon, ToQt(caption), ToQtLines(text), qtButtons, this);
    switch (box.exec()) {
    case QMessageBox::Ok:
        return MsgResult::Ok;
    case QMessageBox::Yes:
        return MsgResult::Yes;
    case QMessageBox::No:
        return MsgResult::No;
    // Any other result of the box counts as Cancel.
    default:
        return MsgResult::Cancel;
    }
}

std::optional<std::string> QtUpdateView::OpenFileDialog(const std::string& directory,
                                                        const std::string& filter) {
    QString file = QFileDialog::getOpenFileName(this, QString(), ToQt(directory), ToQt(filter));
    // The dialog returns an empty string when cancelled, which becomes no value.
    if (file.isEmpty())
        return std::nullopt;
    return file.toStdString();
}

} // namespace update
