// The update form's window: Qt widgets named after the form's components.
//
// The window is built from the form's design table (captions in German, the English ones come
// from "Update.Eng" through the translation component), with the memo, the device fields, the
// progress bar, the OK button, the five-panel status bar, the wait panels and the main menu.
// Every widget, menu and menu item carries its component name as object name, so the tests and
// the translation find them by that name. The form's handlers are wired in with Connect.
#pragma once

#include "update/FormDesign.h"

#include <QMainWindow>

#include <algorithm>

#include <map>
#include <memory>

class QAction;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;

namespace update {

class TUpdateForm;

class QtUpdateView : public QMainWindow, public StoredView {
public:
    QtUpdateView();
    ~QtUpdateView() override;

    // Wires the OK button, the menu, the service keys and the window's close to the form.
    void Connect(TUpdateForm& form);

    void SetFormCaption(const std::string& caption) override;
    void SetCaption(const std::string& name, const std::string& caption) override;
    void SetHint(const std::string& name, const std::string& hint) override;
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

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class KeyPreview;

    void BuildWidgets();
    void BuildMenu();
    QWidget* Widget(const std::string& name) const;
    QAction* Action(const std::string& name) const;

    std::map<std::string, QWidget*> widgets_;
    std::map<std::string, QAction*> actions_;
    QPlainTextEdit* memo_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QListWidget* list_ = nullptr;
    QLabel* panels_[StatusPanelCount] = {};
    TUpdateForm* form_ = nullptr;
    std::unique_ptr<KeyPreview> keyPreview_;
};

} // namespace update
