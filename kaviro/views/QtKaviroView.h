// The PIC32 loader's window: Qt widgets named after the form's components.
//
// Six tool buttons along the top in KeyPanel, the file group, the status line, the percentage, the
// progress bar, the bootloader version, the port and baud combo boxes and a status bar of four
// panels (270, 50, 50 and 50 pixels). Every widget carries its component name as object name, so
// the tests find it by that name. The window can be minimised but not resized or maximised, as the
// loader's window always was. Connect wires the buttons and the window's activation and close to
// the form.
#pragma once

#include "kaviro/KaviroView.h"

#include <QMainWindow>

#include <map>

class QComboBox;
class QLabel;
class QProgressBar;

namespace kaviro {

class TKaviroForm;

class QtKaviroView : public QMainWindow, public KaviroView {
public:
    QtKaviroView();
    ~QtKaviroView() override;

    // Wires the buttons and close to the form; the automatic steps run once the window is shown.
    void Connect(TKaviroForm& form);

    void SetText(const std::string& component, const std::string& text) override;
    std::string Text(const std::string& component) const override;
    void SetHint(const std::string& component, const std::string& hint) override;
    void SetEnabled(const std::string& component, bool enabled) override;
    bool IsEnabled(const std::string& component) const override;
    void SetItems(const std::string& component, const std::vector<std::string>& items) override;
    std::vector<std::string> Items(const std::string& component) const override;
    void SetItemIndex(const std::string& component, int index) override;
    int ItemIndex(const std::string& component) const override;
    void SetProgress(int position) override;
    int Progress() const override;
    void SetPanelText(int panel, const std::string& text) override;
    void ErrorBox(const std::string& text, const std::string& caption) override;
    std::optional<std::string> OpenFileDialog(const std::string& directory,
                                              const std::string& filter) override;
    void CloseWindow() override;

    // Error boxes are shown modally unless a test collects them (text and caption) instead.
    void CollectErrorBoxes(std::vector<std::pair<std::string, std::string>>* sink) { collected_ = sink; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildWidgets();
    QWidget* Widget(const std::string& name) const;
    QComboBox* Combo(const std::string& name) const;

    std::map<std::string, QWidget*> widgets_;
    QProgressBar* progress_ = nullptr;
    QLabel* panels_[KaviroPanelCount] = {};
    TKaviroForm* form_ = nullptr;
    bool activated_ = false;
    std::vector<std::pair<std::string, std::string>>* collected_ = nullptr;
};

} // namespace kaviro
