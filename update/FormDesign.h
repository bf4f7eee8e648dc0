// The update window's design: every component with its name, class, German caption, hint, tag
// and start state, in the form's component order, and the menu tree.
//
// The Qt window builds its widgets from this table and the console view keeps the same components
// as plain state, so both give the translation component the same list and both start with the
// same captions. StoredView is that plain state: the part of UpdateView that remembers what each
// component shows.
#pragma once

#include "update/UpdateView.h"

#include <map>
#include <string>
#include <vector>

namespace update {

inline constexpr const char* FormName = "UpdateForm";
inline constexpr const char* FormDesignCaption = "Download :";

struct DesignComponent {
    const char* Name;
    const char* ClassName; // the design's class ("TBitBtn", "TMenuItem" ...)
    const char* Caption;
    const char* Hint;
    int Tag;
    bool Visible;
    bool Enabled;
    const char* Parent; // menu items: the item or menu they belong to; others: ""
};

// All components in the form's component order; menu items follow their menu, parents first.
const std::vector<DesignComponent>& UpdateFormDesign();

// The form's texts break lines with CR LF, and some message texts with a lone CR; the views show
// both as a line feed.
std::string PlainLineBreaks(const std::string& text);

// Component state by name, starting from the design, and the translation component's view of it.
class StoredView : public UpdateView {
public:
    StoredView();

    std::string FormName() const override;
    std::string FormCaption() const override;
    void SetFormCaption(const std::string& caption) override;
    std::vector<TTranslatableComponent> Components() const override;
    void SetCaption(const std::string& name, const std::string& caption) override;
    void SetHint(const std::string& name, const std::string& hint) override;
    void SetTabs(const std::string& name, const std::vector<std::string>& tabs) override;

    std::string Caption(const std::string& component) const override;
    std::string Hint(const std::string& component) const override;
    void SetEnabled(const std::string& component, bool enabled) override;
    void SetVisible(const std::string& component, bool visible) override;
    void SetChecked(const std::string& component, bool checked) override;

    bool IsEnabled(const std::string& component) const;
    bool IsVisible(const std::string& component) const;
    bool IsChecked(const std::string& component) const;

protected:
    struct State {
        std::string Caption;
        std::string Hint;
        bool Enabled = true;
        bool Visible = true;
        bool Checked = false;
    };
    const State* Find(const std::string& component) const;

private:
    std::vector<TMenuItemNode> MenuItemsBelow(const std::string& parent) const;

    std::string formCaption_;
    std::map<std::string, State> states_;
};

} // namespace update
