/*
 * Tests TLanguage's translation files against a fake form: caption and hint lookup by component
 * name, appending missing caption entries, learn mode when the file does not exist, the disabled
 * state, and when and in which encoding the file is written back. FakeForm stands in for the view:
 * it reports a name, a caption and a component list, and records every setter call in maps and a
 * counter. LoadedWith builds a TLanguage straight from given lines to test the lookup calls alone,
 * while the TranslateDialog tests run a whole form through load, apply and save. Each test writes
 * into the fixture's TempDir.
 */
#include "support/Sprachdlg.h"
#include "tests/platform_text/TestFiles.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Built from a macro defined for the build; the Windows-1252 test copies Update.Deu from here.
const std::filesystem::path Fixtures = std::filesystem::path(TEST_FIXTURES_DIR) / "texts";

// A form as its view reports it; records what TLanguage sets.
class FakeForm : public ITranslatableForm {
public:
    std::string Name = "UpdateForm";
    std::string Caption = "Update";
    std::vector<TTranslatableComponent> List;
    std::map<std::string, std::string> Captions, Hints;
    std::map<std::string, std::vector<std::string>> TabTexts;
    int Calls = 0;

    std::string FormName() const override { return Name; }
    std::string FormCaption() const override { return Caption; }
    void SetFormCaption(const std::string& caption) override {
        ++Calls;
        Caption = caption;
    }
    std::vector<TTranslatableComponent> Components() const override { return List; }
    void SetCaption(const std::string& name, const std::string& caption) override {
        ++Calls;
        Captions[name] = caption;
    }
    void SetHint(const std::string& name, const std::string& hint) override {
        ++Calls;
        Hints[name] = hint;
    }
    void SetTabs(const std::string& name, const std::vector<std::string>& tabs) override {
        ++Calls;
        TabTexts[name] = tabs;
    }
};

// Tag defaults to 0; the learn-mode test gives -1 to a component that must stay untouched.
TTranslatableComponent Component(std::string name, std::string cls, std::string caption,
                                 std::string hint = "", int tag = 0) {
    TTranslatableComponent c;
    c.Name = std::move(name);
    c.ClassName = std::move(cls);
    c.Caption = std::move(caption);
    c.Hint = std::move(hint);
    c.Tag = tag;
    return c;
}

// The update form in small: the controls the language fixture knows and a few it does not.
FakeForm SampleForm() {
    FakeForm form;
    form.List = {
        Component("OkBitBtn", "TBitBtn", "OK", "Start the update"),
        Component("CloseBitBtn", "TBitBtn", "Close", "Close the program"),
        Component("InfoLabel", "TLabel", "Line one\r\nLine two"),
        Component("NewButton", "TButton", "New"),
    };
    return form;
}

class LanguageFile : public ::testing::Test {
protected:
    TempDir dir;

    // A TLanguage whose entry list holds lines, loaded from a UTF-8 file.
    TLanguage LoadedWith(const std::vector<std::string>& lines) {
        std::string text;
        for (const auto& line : lines) {
            text += line + "\r\n";
        }
        WriteFile(dir / "test.lng", text);
        TLanguage language;
        language.SetDialogfile((dir / "test.lng").string());
        language.LoadTranslateText();
        return language;
    }
};

} // namespace

TEST_F(LanguageFile, CaptionsComeFromTheFirstLineHoldingTheKey) {
    struct Case {
        const char* What;
        std::vector<std::string> Lines;
        const char* Name;
        const char* Caption;
        const char* Shown;
    };
    // Entries have the form "[Name]Source:=Translation". The cases show that an empty translation
    // yields the source from the line, not the caption passed in; a line without ":=" yields an
    // empty string; only the first "=" splits; a doubled backslash becomes CR LF; the first line
    // containing "[Name]" anywhere wins, even inside another entry's text or after "[Hint]"; and
    // an empty caption returns empty without any lookup.
    const Case cases[] = {
        {"translation", {"[OkBitBtn]OK:=Start"}, "OkBitBtn", "OK", "Start"},
        {"empty translation gives the source", {"[OkBitBtn]OK:="}, "OkBitBtn", "Weiter", "OK"},
        {"learn-mode line gives nothing", {"[OkBitBtn]="}, "OkBitBtn", "OK", ""},
        {"translation after the first =", {"[OkBitBtn]OK:=a=b"}, "OkBitBtn", "OK", "a=b"},
        {"backslashes become a line break", {"[InfoLabel]x:=Eins\\\\Zwei"}, "InfoLabel", "x", "Eins\r\nZwei"},
        {"source keeps its line break", {"[InfoLabel]Eins\\\\Zwei:="}, "InfoLabel", "x", "Eins\r\nZwei"},
        {"key inside an earlier line wins",
         {"[Other]x:=see [OkBitBtn] below", "[OkBitBtn]OK:=Start"},
         "OkBitBtn",
         "OK",
         "see [OkBitBtn] below"},
        {"a hint line holds the caption key too",
         {"[Hint][OkBitBtn]Go:=Los", "[OkBitBtn]OK:=Start"},
         "OkBitBtn",
         "OK",
         "Los"},
        {"empty caption is not looked up", {"[Label1]x:=Text"}, "Label1", "", ""},
    };
    for (const auto& c : cases) {
        TLanguage language = LoadedWith(c.Lines);
        // None of these one-line files switches the language into learn mode.
        ASSERT_FALSE(language.LearnMode()) << c.What;
        EXPECT_EQ(language.TranslateText(c.Name, c.Caption), c.Shown) << c.What;
        // A lookup that finds a line never appends one and never marks the language as modified.
        EXPECT_EQ(language.Entries(), c.Lines) << c.What << ": nothing appended";
        EXPECT_FALSE(language.Modified()) << c.What;
    }
}

TEST_F(LanguageFile, MissingCaptionIsAppendedWithItsSourceText) {
    struct Case {
        const char* Caption;
        const char* Appended;
        const char* Shown;
    };
    // The caption comes back unchanged, except that a lone LF becomes CR LF; in the appended entry
    // both kinds of line break are written as a doubled backslash.
    const Case cases[] = {
        {"New", "[NewButton]New:=", "New"},
        {"Line one\r\nLine two", "[NewButton]Line one\\\\Line two:=", "Line one\r\nLine two"},
        {"Line one\nLine two", "[NewButton]Line one\\\\Line two:=", "Line one\r\nLine two"},
    };
    for (const auto& c : cases) {
        TLanguage language = LoadedWith({"[OkBitBtn]OK:=Start"});
        EXPECT_EQ(language.TranslateText("NewButton", c.Caption), c.Shown);
        EXPECT_EQ(language.Entries(), (std::vector<std::string>{"[OkBitBtn]OK:=Start", c.Appended}));
        EXPECT_TRUE(language.Modified());
    }
}

TEST_F(LanguageFile, HintsNeedTheirOwnEntryToSurvive) {
    struct Case {
        const char* What;
        std::vector<std::string> Lines;
        const char* Shown;
    };
    // A hint is looked up only by its own "[Hint][Name]" entry. Without one the hint is cleared
    // rather than kept ("Current hint" never comes back), and a hint's doubled backslashes are
    // returned as they stand, not turned into a line break.
    const Case cases[] = {
        {"translation", {"[Hint][CloseBitBtn]Close the program:=Programm beenden"}, "Programm beenden"},
        {"empty translation gives the source",
         {"[Hint][CloseBitBtn]Close the program:="},
         "Close the program"},
        {"no entry clears the hint", {"[CloseBitBtn]Close:=Schließen"}, ""},
        {"learn-mode style line", {"[Hint][CloseBitBtn]="}, ""},
        {"hints keep their backslashes", {"[Hint][CloseBitBtn]x:=a\\\\b"}, "a\\\\b"},
    };
    for (const auto& c : cases) {
        TLanguage language = LoadedWith(c.Lines);
        EXPECT_EQ(language.TranslateHintText("CloseBitBtn", "Current hint"), c.Shown) << c.What;
        // Unlike captions, a missing hint entry is never added to the entry list.
        EXPECT_EQ(language.Entries(), c.Lines) << c.What << ": hints are never appended";
    }
}

TEST_F(LanguageFile, WindowsFileTranslatesTheFormAndIsWrittenBackInItsEncoding) {
    std::filesystem::copy_file(Fixtures / "Update.Deu", dir / "Update.Deu");
    FakeForm form = SampleForm();
    // A TTabControl has no caption, but its tab texts are translated through one entry that joins
    // them with doubled backslashes.
    TTranslatableComponent pages = Component("Pages", "TTabControl", "", "Pages of the form");
    pages.Tabs = {"Device", "Files"};
    form.List.push_back(pages);

    TLanguage language;
    language.SetDialogfile((dir / "Update.Deu").string());
    // NewButton is missing from the fixture, so it keeps "New". OkBitBtn's hint has no entry, so
    // it is cleared.
    ASSERT_TRUE(language.TranslateDialog(form, true));

    EXPECT_FALSE(language.LearnMode());
    EXPECT_EQ(form.Caption, "Aktualisierung");
    EXPECT_EQ(form.Captions["OkBitBtn"], "Start");
    EXPECT_EQ(form.Captions["CloseBitBtn"], "Schließen");
    EXPECT_EQ(form.Captions["InfoLabel"], "Zeile eins\r\nZeile zwei");
    EXPECT_EQ(form.Captions["NewButton"], "New");
    EXPECT_EQ(form.TabTexts["Pages"], (std::vector<std::string>{"Device", "Files"}));
    EXPECT_EQ(form.Hints["OkBitBtn"], "");
    EXPECT_EQ(form.Hints["CloseBitBtn"], "Programm beenden");

    // Still Windows-1252 with CR LF, the two missing captions appended, the tabs as one line.
    EXPECT_EQ(FileText(dir / "Update.Deu"), FileText(Fixtures / "Update.Deu") +
                                                "[NewButton]New:=\r\n"
                                                "[Pages]Device\\\\Files:=\r\n");

    // A translator fills in the tab line; the tabs follow it.
    WriteFile(dir / "Update.Deu", "[Pages]Device\\\\Files:=Ger\xE4t\\\\Dateien\r\n");
    ASSERT_TRUE(language.TranslateDialog(form));
    EXPECT_EQ(form.TabTexts["Pages"], (std::vector<std::string>{"Gerät", "Dateien"}));
}

TEST_F(LanguageFile, MissingFileIsLearnedWithAnEntryPerCaptionAndHint) {
    FakeForm form = SampleForm();
    // EmptyLabel has no caption, so only its hint entry is learned. HiddenButton (tag -1), the
    // TEdit, the unknown class TSpecialButton and the menu component itself are skipped
    // altogether.
    form.List.push_back(Component("EmptyLabel", "TLabel", "", "Empty label"));
    form.List.push_back(Component("HiddenButton", "TButton", "Hidden", "Not translated", -1));
    form.List.push_back(Component("PortEdit", "TEdit", "COM1", "Port"));
    form.List.push_back(Component("SpecialButton", "TSpecialButton", "Special", "Derived class"));
    TTranslatableComponent menu = Component("MainMenu1", "TMainMenu", "");
    // Menu items nest: each item has a name, a caption, a hint and sub-items, and they are learned
    // depth-first in list order, down to VersionItem at the third level.
    menu.MenuItems = {
        {"FileItem", "&Datei", "", {{"ExitItem", "&Beenden", "Ends the program", {}}}},
        {"HelpItem", "&Hilfe", "", {{"AboutItem", "Info", "", {{"VersionItem", "Version", "", {}}}}}},
    };
    form.List.push_back(menu);

    TLanguage language;
    language.SetDialogfile((dir / "Update.Eng").string());
    ASSERT_TRUE(language.TranslateDialog(form));

    // Without a file, captions keep their source texts and hints are cleared. Each captioned
    // component gets an empty "[Name]=" entry, and each component gets a "[Hint][Name]hint:="
    // entry, written as UTF-8 with a byte-order mark; the form's own caption is learned as
    // "[UpdateForm]=".
    EXPECT_TRUE(language.LearnMode());
    EXPECT_EQ(form.Caption, "Update");
    EXPECT_EQ(form.Captions["InfoLabel"], "Line one\r\nLine two");
    EXPECT_EQ(form.Captions["EmptyLabel"], "");
    EXPECT_EQ(form.Captions["ExitItem"], "&Beenden");
    EXPECT_EQ(form.Hints["OkBitBtn"], "");
    EXPECT_EQ(form.Hints["ExitItem"], "");
    for (const char* untouched : {"HiddenButton", "PortEdit", "SpecialButton", "MainMenu1"}) {
        EXPECT_EQ(form.Captions.count(untouched), 0u) << untouched;
        EXPECT_EQ(form.Hints.count(untouched), 0u) << untouched;
    }

    const std::string learned = "[UpdateForm]=\r\n"
                                "[OkBitBtn]=\r\n[Hint][OkBitBtn]Start the update:=\r\n"
                                "[CloseBitBtn]=\r\n[Hint][CloseBitBtn]Close the program:=\r\n"
                                "[InfoLabel]=\r\n[Hint][InfoLabel]:=\r\n"
                                "[NewButton]=\r\n[Hint][NewButton]:=\r\n"
                                "[Hint][EmptyLabel]Empty label:=\r\n"
                                "[FileItem]=\r\n[Hint][FileItem]:=\r\n"
                                "[ExitItem]=\r\n[Hint][ExitItem]Ends the program:=\r\n"
                                "[HelpItem]=\r\n[Hint][HelpItem]:=\r\n"
                                "[AboutItem]=\r\n[Hint][AboutItem]:=\r\n"
                                "[VersionItem]=\r\n[Hint][VersionItem]:=\r\n";
    EXPECT_EQ(FileText(dir / "Update.Eng"), "\xEF\xBB\xBF" + learned);

    // Learn mode lasts: the file now loads, but is not applied, and the entries are added again.
    form.Captions.clear();
    ASSERT_TRUE(language.TranslateDialog(form));
    EXPECT_EQ(form.Captions["OkBitBtn"], "OK");
    // The second pass appends the same block again, so the file holds the learned block twice.
    EXPECT_EQ(FileText(dir / "Update.Eng"), "\xEF\xBB\xBF" + learned + learned);
}

TEST_F(LanguageFile, DisabledComponentLoadsChangesAndSavesNothing) {
    FakeForm form = SampleForm();
    TLanguage language;
    language.SetEnabled(false);
    // SetOwnDialogFile sets the path that Dialogfile reports, even while the component is
    // disabled.
    language.SetOwnDialogFile((dir / "Update.Eng").string());
    EXPECT_EQ(language.Dialogfile(), (dir / "Update.Eng").string());
    ASSERT_TRUE(language.TranslateDialog(form));
    // A disabled language still returns true, but makes no setter call and writes no file.
    EXPECT_EQ(form.Calls, 0);
    EXPECT_FALSE(language.LearnMode());
    EXPECT_FALSE(std::filesystem::exists(dir / "Update.Eng"));
}

TEST_F(LanguageFile, FileIsRewrittenOnlyAfterAnEntryWasAppended) {
    // Whether a translation writes the file shows in its modification time, set far back here.
    const auto longAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 365);
    struct Case {
        const char* What;
        bool FirstAppends;
        bool Rewritten;
    };
    const Case cases[] = {
        {"complete file, nothing appended", false, false},
        {"one entry appended earlier", true, true},
    };
    // In the second case the first file is empty, so the first pass appends entries. The second
    // file is a copy that holds them all, yet it is rewritten, so the modified state from the
    // first file's append carries over to the second file.
    for (const auto& c : cases) {
        FakeForm form;
        form.List = {Component("OkBitBtn", "TBitBtn", "OK")};
        WriteFile(dir / "first.lng", c.FirstAppends ? "" : "[UpdateForm]Update:=\r\n[OkBitBtn]OK:=Start\r\n");
        TLanguage language;
        language.SetDialogfile((dir / "first.lng").string());
        ASSERT_TRUE(language.TranslateDialog(form));

        // The second file already holds every entry: nothing new is appended to it.
        std::filesystem::copy_file(dir / "first.lng", dir / "second.lng",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::last_write_time(dir / "second.lng", longAgo);
        language.SetDialogfile((dir / "second.lng").string());
        ASSERT_TRUE(language.TranslateDialog(form));
        // A rewrite shows as a modification time different from the one set a year back.
        EXPECT_EQ(std::filesystem::last_write_time(dir / "second.lng") != longAgo, c.Rewritten) << c.What;
    }
}

TEST_F(LanguageFile, SaveFailureIsReportedToTheCaller) {
    FakeForm form = SampleForm();
    TLanguage language;
    language.SetDialogfile((dir / "missing-dir" / "Update.Eng").string());
    // The save fails because the directory does not exist; TranslateDialog returns false and
    // LastError names the path.
    EXPECT_FALSE(language.TranslateDialog(form));
    EXPECT_NE(language.LastError().find("missing-dir"), std::string::npos);
    EXPECT_EQ(form.Captions["OkBitBtn"], "OK") << "the form is translated before the save";
}
