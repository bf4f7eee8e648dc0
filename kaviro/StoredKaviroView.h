// A KaviroView that keeps what it was told: texts, hints, enabling, combo boxes, progress and
// panels by component name. The console view and the form's test fake build on it; they add how
// error boxes, the file dialog and closing are shown.
#pragma once

#include "kaviro/KaviroView.h"

#include <map>
#include <set>

namespace kaviro {

class StoredKaviroView : public KaviroView {
public:
    void SetText(const std::string& component, const std::string& text) override;
    std::string Text(const std::string& component) const override;
    void SetHint(const std::string& component, const std::string& hint) override;
    std::string Hint(const std::string& component) const;
    void SetEnabled(const std::string& component, bool enabled) override;
    bool IsEnabled(const std::string& component) const override;
    void SetItems(const std::string& component, const std::vector<std::string>& items) override;
    std::vector<std::string> Items(const std::string& component) const override;
    void SetItemIndex(const std::string& component, int index) override;
    int ItemIndex(const std::string& component) const override;
    void SetProgress(int position) override;
    int Progress() const override { return progress_; }
    void SetPanelText(int panel, const std::string& text) override;
    std::string PanelText(int panel) const;

private:
    std::map<std::string, std::string> texts_;
    std::map<std::string, std::string> hints_;
    std::set<std::string> disabled_;
    std::map<std::string, std::vector<std::string>> items_;
    std::map<std::string, int> itemIndex_;
    std::string panels_[KaviroPanelCount];
    int progress_ = 0;
};

} // namespace kaviro
