// A KaviroView for the form's tests: keeps the state like the console and records what the user
// would have seen change (status lines, error boxes, percentages, closing).
#pragma once

#include "kaviro/StoredKaviroView.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kaviro::test {

// Records on top of StoredKaviroView. The status and percentage texts are kept in order while the
// base holds only the latest, error boxes are collected instead of shown, and the file dialog
// answers with chosenFile.
class RecordingView : public StoredKaviroView {
public:
    void SetText(const std::string& component, const std::string& text) override {
        if (component == "InfoStaticText")
            statusLines.push_back(text);
        if (component == "ProzStaticText")
            percentages.push_back(text);
        // Passing the text on keeps Text() reads showing the latest value.
        StoredKaviroView::SetText(component, text);
    }
    void ErrorBox(const std::string& text, const std::string& caption) override {
        // Boxes are only recorded, so nothing waits for a click.
        boxes.emplace_back(text, caption);
    }
    std::optional<std::string> OpenFileDialog(const std::string& directory,
                                              const std::string& filter) override {
        dialogDirectory = directory;
        dialogFilter = filter;
        // A test that sets no chosenFile gets an empty optional back.
        return chosenFile;
    }
    void CloseWindow() override { closed = true; }

    // Matches the box text exactly and ignores the caption.
    bool HasBox(const std::string& text) const {
        for (const auto& box : boxes)
            if (box.first == text)
                return true;
        return false;
    }
    bool HasStatus(const std::string& text) const {
        for (const auto& line : statusLines)
            if (line == text)
                return true;
        return false;
    }

    std::vector<std::string> statusLines;
    std::vector<std::string> percentages;
    std::vector<std::pair<std::string, std::string>> boxes;
    std::optional<std::string> chosenFile;
    std::string dialogDirectory, dialogFilter;
    bool closed = false;
};

} // namespace kaviro::test
