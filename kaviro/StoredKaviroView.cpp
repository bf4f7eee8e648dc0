/*
 * Keeps the view's state in ordered maps and a set keyed by component name, so each getter answers
 * from what its setter last stored. A name never set reads as empty text or hint, enabled, no
 * items, item index -1 and empty panel text. Enabling is stored by exception: only disabled names
 * are kept, and enabling a name removes it.
 */
#include "kaviro/StoredKaviroView.h"

#include <algorithm>

namespace kaviro {

void StoredKaviroView::SetText(const std::string& component, const std::string& text) {
    texts_[component] = text;
}

std::string StoredKaviroView::Text(const std::string& component) const {
    auto it = texts_.find(component);
    return it == texts_.end() ? std::string() : it->second;
}

void StoredKaviroView::SetHint(const std::string& component, const std::string& hint) {
    hints_[component] = hint;
}

std::string StoredKaviroView::Hint(const std::string& component) const {
    auto it = hints_.find(component);
    return it == hints_.end() ? std::string() : it->second;
}

void StoredKaviroView::SetEnabled(const std::string& component, bool enabled) {
    if (enabled)
        disabled_.erase(component);
    else
        disabled_.insert(component);
}

bool StoredKaviroView::IsEnabled(const std::string& component) const {
    return disabled_.count(component) == 0;
}

void StoredKaviroView::SetItems(const std::string& component, const std::vector<std::string>& items) {
    items_[component] = items;
    // Replacing the items also clears the selection, so an old index never points into a new list.
    itemIndex_[component] = -1;
}

std::vector<std::string> StoredKaviroView::Items(const std::string& component) const {
    auto it = items_.find(component);
    return it == items_.end() ? std::vector<std::string>() : it->second;
}

void StoredKaviroView::SetItemIndex(const std::string& component, int index) {
    // The index is checked against the stored items. With three items, 3 or -2 become -1, and with
    // no items set any index becomes -1, so SetItems has to come before SetItemIndex.
    const int count = static_cast<int>(Items(component).size());
    itemIndex_[component] = index >= 0 && index < count ? index : -1;
}

int StoredKaviroView::ItemIndex(const std::string& component) const {
    auto it = itemIndex_.find(component);
    return it == itemIndex_.end() ? -1 : it->second;
}

void StoredKaviroView::SetProgress(int position) {
    // Positions outside 0 to 100 are pinned to the nearest end: 150 becomes 100 and -5 becomes 0.
    progress_ = std::clamp(position, 0, 100);
}

void StoredKaviroView::SetPanelText(int panel, const std::string& text) {
    // A panel number outside the array is dropped without a trace, and PanelText answers empty for
    // it.
    if (panel >= 0 && panel < KaviroPanelCount)
        panels_[panel] = text;
}

std::string StoredKaviroView::PanelText(int panel) const {
    return panel >= 0 && panel < KaviroPanelCount ? panels_[panel] : std::string();
}

} // namespace kaviro
