// The HEX file, the flash image and the two passes over the instrument's program flash: programming
// with the read-back of every completed page, and verification of the whole memory.
#include "kaviro/HexImage.h"
#include "kaviro/KaviroForm.h"
#include "platform/LineList.h"

namespace kaviro {

bool TKaviroForm::CheckHexFile(const std::string& name) {
    platform::LineList file;
    if (!file.LoadFromFile(name)) {
        HexLines.clear(); // nothing of an earlier file may be programmed under this name
        return false;
    }
    HexLines = std::move(file.Lines);
    return HexLinesValid(HexLines);
}

void TKaviroForm::LoadHexFile(const std::string& name) {
    FileName = name;
    FileLoaded = false;
    if (CheckHexFile(name)) {
        view_.SetEnabled("OpenFileSpeedButton", !Options.OptFile);
        view_.SetText("FileStaticText", name);
        FileLoaded = true;
    } else {
        view_.ErrorBox("HEX File Error", "Error");
    }
}

bool TKaviroForm::BuildImage() {
    if (!Image)
        return false;
    return BuildFlashImage(HexLines, *Image, ImageEnd) == BuildResult::Built;
}

void TKaviroForm::ShowPassProgress(std::uint32_t remaining) {
    const std::uint32_t percent = PassPercent(MemSize, remaining);
    view_.SetProgress(static_cast<int>(percent));
    view_.SetText("ProzStaticText", std::to_string(percent) + "%");
    ProcessMessages();
}

bool TKaviroForm::ProgrammingPass() {
    const std::vector<std::uint8_t>& image = *Image;
    std::uint32_t remaining = MemSize;
    std::uint32_t address = VirtualFlashBase;
    int pageErrors = 0;
    while (remaining != 0) {
        if (!ProgramBlock(address, BlockWordsAt(image, address - VirtualFlashBase))) {
            Status("Programm: Failed");
            return false;
        }
        address += BlockBytes;
        remaining -= BlockBytes;
        if ((address - VirtualFlashBase) % PageBytes == 0) {
            // A page is complete: read it back before going on, so a row the loader lost is
            // written again while the page is still at hand.
            bool pageGood = true;
            for (std::uint32_t block = address - PageBytes; block < address && pageGood;
                 block += BlockBytes) {
                Sleep(1);
                pageGood = VerifyBlock(block, BlockWordsAt(image, block - VirtualFlashBase));
            }
            if (pageGood) {
                pageErrors = 0;
            } else if (++pageErrors > MaxPassFailures) {
                view_.ErrorBox(FormatAddress("Send Program Error Addr: 0x%08lX", address), "Error");
                Status("Programm: Failed");
                return false;
            } else {
                address -= PageBytes;
                remaining += PageBytes;
            }
        }
        ShowPassProgress(remaining);
    }
    return true;
}

void TKaviroForm::ProgramSpeedButtonClick() {
    if (busy_)
        return;
    BusyGuard guard(*this);
    Programmed = false;
    ImageEndRefused = false;
    view_.SetProgress(0);
    Status("Programming...");
    if (!Image) {
        // No bootloader answered yet, so there is no memory size to build an image for.
        view_.ErrorBox("Not Connected", "Error");
        Status("Programm: Failed");
        return;
    }
    if (!BuildImage()) {
        view_.ErrorBox("Create Program Memory", "Error");
        return;
    }
    DisableButtons();
    if (!ProgrammingPass())
        return; // the buttons stay disabled: the flash holds half an application
    Programmed = true;
    Status("Programm: Verifying");
    Sleep(100);
    VerificationPass();
    if (Verified) {
        Status("Programm: Verify OK");
        const ImageEndOutcome outcome = SendImageEnd(ImageLength(ImageEnd));
        EnableButtons();
        FinishProgramming(outcome);
    } else {
        Status("Programm: Verify Error");
        view_.SetProgress(0);
    }
}

void TKaviroForm::FinishProgramming(ImageEndOutcome outcome) {
    const char* refusal = outcome == ImageEndOutcome::NoAnswer        ? "Verify OK Error"
                          : outcome == ImageEndOutcome::NotErased     ? "Flash Not Erase"
                          : outcome == ImageEndOutcome::NotProgrammed ? "Flash Not Programmed"
                                                                      : nullptr;
    if (refusal == nullptr) {
        Status("Programm: Success");
        view_.SetProgress(0);
        return;
    }
    view_.ErrorBox(refusal, "Error");
    Status("Programm: Verify OK ERROR");
    // The loader did not take the image as complete: the run failed and the application must not
    // be started, whatever the read-back showed.
    ImageEndRefused = true;
    Programmed = false;
}

void TKaviroForm::VerifySpeedButtonClick() {
    if (busy_)
        return;
    BusyGuard guard(*this);
    VerificationPass();
}

void TKaviroForm::VerificationPass() {
    view_.SetProgress(0);
    Status("Verifying...");
    Verified = false;
    ErrorCount = 0;
    if (!Image) {
        view_.ErrorBox("Not Connected", "Error");
        Status("Verify: Failed");
        return;
    }
    if (!BuildImage()) {
        view_.ErrorBox("Create Verify Memory", "Error");
        return;
    }
    DisableButtons();
    const std::vector<std::uint8_t>& image = *Image;
    std::uint32_t remaining = MemSize;
    std::uint32_t address = VirtualFlashBase;
    int failures = 0;
    while (remaining != 0) {
        if (VerifyBlock(address, BlockWordsAt(image, address - VirtualFlashBase))) {
            address += BlockBytes;
            remaining -= BlockBytes;
            failures = 0;
            ShowPassProgress(remaining);
            continue;
        }
        Status("Verify: Failed");
        ++ErrorCount;
        view_.SetPanelText(2, std::to_string(ErrorCount));
        if (++failures > MaxPassFailures) {
            view_.ErrorBox(FormatAddress("Receive Verify Error Addr: 0x%08lX", address), "Error");
            EnableButtons();
            return;
        }
    }
    Status("Verify: Success");
    Sleep(100);
    Verified = true;
    view_.SetProgress(0);
    EnableButtons();
}

} // namespace kaviro
