// External loaders: the form hands the instrument's port to another program and takes it back.
//
// Some firmware types are not programmed by `Update` itself: S-record and TI-TXT instruments of
// one family go through the maker's updater library or, without it, the maker's command-line
// loader "RODEred_8N1"; PIC32 instruments (HEX files) go through `Kaviro`. The form saves the
// line settings and closes the port, so the loader can open it; starts the loader with an argument
// vector and waits for it while the window stays alive; starts it again when it exits with 1
// (three starts in all); then reopens the port and restores the settings. A loader that cannot be
// started, dies from a signal or runs past its time limit is a failure with a message saying so.
#include "update/CommandLine.h"
#include "update/ExternalLoaders.h"
#include "update/FirmwareFiles.h"
#include "update/UpdateMain.h"

#include "platform/FileLookup.h"
#include "platform/Process.h"
#include "platform/ShellOpen.h"
#include "programmers/RodEredUnit.h"

#include <system_error>

namespace update {

namespace {

constexpr std::uint32_t ProcessSliceMs = 200;
// Every loader run ends by itself: ten minutes plus four times what the file takes on the line
// (10 bits per byte), after which the loader is stopped and the step fails.
constexpr std::uint64_t LoaderBaseTimeMs = 10 * 60 * 1000;

std::uint64_t LoaderTimeLimitMs(std::uintmax_t fileBytes, int bitRate) {
    const std::uint64_t lineMs =
        bitRate > 0 ? fileBytes * 10u * 1000u / static_cast<std::uint64_t>(bitRate) : 0;
    return LoaderBaseTimeMs + 4 * lineMs;
}

std::uintmax_t FileSize(const std::filesystem::path& path) {
    std::error_code ec;
    std::uintmax_t size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

} // namespace

comport::TComPort* TUpdateForm::SelectedComPort() const {
    return SelectedPort >= 0 && SelectedPort < MaxPorts ? PortTable[SelectedPort] : nullptr;
}

bool TUpdateForm::ReleaseSelectedPort() {
    comport::TComPort* port = SelectedComPort();
    if (port == nullptr)
        return false;
    port->SaveLastV24Parameter();
    port->Close();
    return true;
}

void TUpdateForm::RetakeSelectedPort(bool sensorLine) {
    comport::TComPort* port = SelectedComPort();
    if (port == nullptr)
        return;
    try {
        port->Open(target_, 0, SelectedCom, true);
        if (sensorLine && StartCommandIndex == 2)
            port->ChangeV24Parameter(comport::B__9600, comport::S_2, comport::NoParity, true);
        else
            port->LoadLastV24Parameter();
    } catch (const std::exception&) {
        // The next command to the instrument shows that the port is gone.
    }
}

int TUpdateForm::RunLoaderProgram(const std::filesystem::path& program,
                                  const std::vector<std::string>& arguments, std::uintmax_t fileBytes,
                                  int bitRate, bool titleTimer, std::int32_t pauseMs) {
    const std::string name = program.filename().string();
    for (int start = 1; start <= LoaderStarts; ++start) {
        if (titleTimer) {
            TitleCount = 0;
            TitleTimer.SetEnabled(true);
        }
        ProgrammingStarted = true;
        platform::ProcessOutcome outcome = platform::RunProcess(program, arguments, *loop_, ProcessSliceMs,
                                                                LoaderTimeLimitMs(fileBytes, bitRate));
        TitleTimer.SetEnabled(false);
        switch (outcome.kind) {
        case platform::ProcessOutcome::Kind::StartFailed:
            ShowMessageText(
                "Das Ladeprogramm " + name + " konnte nicht gestartet werden (" + outcome.Error + ").\r\n",
                "The loader program " + name + " could not be started (" + outcome.Error + ").\r\n");
            return LoaderFailed;
        case platform::ProcessOutcome::Kind::Signalled:
            ShowMessageText("Das Ladeprogramm " + name + " wurde durch Signal " +
                                std::to_string(outcome.Signal) + " beendet.\r\n",
                            "The loader program " + name + " was " + outcome.Describe() + ".\r\n");
            return LoaderFailed;
        case platform::ProcessOutcome::Kind::TimedOut:
            ShowMessageText("Das Ladeprogramm " + name + " wurde nach seiner Höchstdauer beendet.\r\n",
                            "The loader program " + name + " was stopped after its time limit.\r\n");
            return LoaderFailed;
        case platform::ProcessOutcome::Kind::Exited:
            break;
        }
        wait.DelayTime(pauseMs, true);
        if (outcome.ExitCode == LoaderSuccess)
            return LoaderSuccess;
        if (outcome.ExitCode != LoaderRetry || start == LoaderStarts) {
            ShowMessageText(
                "Das Ladeprogramm " + name + " meldet Fehler " + std::to_string(outcome.ExitCode) + " (" +
                    std::to_string(start) + ". Start).\r\n",
                "The loader program " + name + " reports error " + std::to_string(outcome.ExitCode) +
                    " (start " + std::to_string(start) + ").\r\n");
            return outcome.ExitCode;
        }
    }
    return LoaderRetry;
}

int TUpdateForm::RunUpdaterLibrary(programmers::TRodEred& library, const std::filesystem::path& firmware,
                                   std::uintmax_t fileBytes) {
    ReportProgress(0, 0);
    ReportProgress(2, 105);
    wait.DelayTime(1000, true);
    ProgrammingStarted = true;
    library.Start(firmware.string(), SelectedCom + 1);
    // The library's calls block its thread, not ours: the window stays alive, and a library that
    // never comes back is given up after the same time limit as a loader program.
    const std::uint64_t deadline = loop_->NowMs() + LoaderTimeLimitMs(fileBytes, 38400);
    while (library.Busy() != 0) {
        if (loop_->NowMs() >= deadline) {
            ShowMessageText("Die Updater-Bibliothek ist nach ihrer Höchstdauer nicht fertig.\r\n",
                            "The updater library did not finish within its time limit.\r\n");
            return LoaderFailed;
        }
        wait.DelayTime(1000, true);
    }
    wait.DelayTime(0, true); // the last progress reports the thread posted
    TitleTimer.SetEnabled(false);
    if (library.Outcome() == programmers::TRodEredOutcome::Programmed)
        return LoaderSuccess;
    view_.MemoAdd(programmers::RodEredOutcomeText(library.Outcome(), library.MissingEntryPoints(), Language));
    return LoaderFailed;
}

bool TUpdateForm::ExternalLoaderHasFile() {
    StopAwaitingInstrument();
    view_.SetVisible("WaitPanel", false);
    return DeviceRecord.MainProgramFile.size() > 4;
}

int TUpdateForm::RunRodEred(const std::string& file) {
    // The loader has the line (the port is even closed): nothing the form still has queued may
    // start a step meanwhile, and the form's deadline on the instrument pauses.
    TLineOwnership ownership(BackEndOwnsLine);
    if (!ownership.Acquired())
        return LoaderFailed; // never two sessions on one line
    if (!ExternalLoaderHasFile())
        return LoaderRetry;
    const std::filesystem::path firmware = ResolveFirmwarePath(directory_, file);
    if (!ReleaseSelectedPort())
        return LoaderFailed;
    const std::uintmax_t bytes = FileSize(firmware);
    TitleExpected = static_cast<int>(bytes / 2000);
    TitleCount = 0;

    int result = LoaderFailed;
    programmers::TRodEred library(directory_, &wait, *loop_,
                                  [this](std::int32_t code, double value) { ReportProgress(code, value); });
    if (library.Loaded()) {
        result = RunUpdaterLibrary(library, firmware, bytes);
    } else {
        if (library.LibraryFound()) {
            ShowMessageText("Die Updater-Bibliothek kann nicht geladen werden (" + library.LoadError() +
                                ").\r\n",
                            "The updater library cannot be loaded (" + library.LoadError() + ").\r\n");
        }
        const bool slowLine = DeviceRecord.SlowLine != 0;
        wait.DelayTime(1500, true);
        result = RunLoaderProgram(directory_ / RodEredProgramName,
                                  RodEredArguments(firmware.string(), SelectedCom + 1, slowLine), bytes,
                                  slowLine ? 9600 : 38400, true, 1000);
    }

    RetakeSelectedPort(true);
    wait.DelayTime(500, false);
    ShowProgressText("", -1);
    return result;
}

int TUpdateForm::RunPic32Loader(const std::string& file) {
    // The loader has the line (the port is even closed): nothing the form still has queued may
    // start a step meanwhile, and the form's deadline on the instrument pauses.
    TLineOwnership ownership(BackEndOwnsLine);
    if (!ownership.Acquired())
        return LoaderFailed; // never two sessions on one line
    if (!ExternalLoaderHasFile())
        return LoaderRetry;
    const int comNumber = SelectedCom + 1;
    const std::filesystem::path firmware = ResolveFirmwarePath(directory_, file);
    auto arguments = Pic32LoaderArguments(firmware.string(), comNumber, options_.Headless);
    if (!arguments) {
        // "-c" carries one digit: a higher port would reach Kaviro as a different port.
        ShowMessageText("Das Gerät ist an COM" + std::to_string(comNumber) +
                            " angeschlossen; Kaviro erreicht nur COM1 bis COM9.\r\nBitte das Gerät an einer "
                            "Schnittstelle COM1 bis COM9 anschließen und das Update wiederholen.\r\n",
                        "The instrument is connected to COM" + std::to_string(comNumber) +
                            "; Kaviro reaches COM1 to COM9 only.\r\nPlease connect the instrument to a port "
                            "COM1 to COM9 and repeat the update.\r\n");
        return LoaderFailed;
    }
    const std::filesystem::path executableDirectory =
        options_.ExecutableDirectory.empty() ? platform::ProgramDirectory() : options_.ExecutableDirectory;
    std::optional<std::filesystem::path> kaviro = FindPic32Loader(executableDirectory, directory_);
    if (!kaviro) {
        ShowMessageText("Das Ladeprogramm Kaviro wurde weder in " + executableDirectory.string() +
                            " noch in " + directory_.string() + " gefunden.\r\n",
                        "The loader program Kaviro was found neither in " + executableDirectory.string() +
                            " nor in " + directory_.string() + ".\r\n");
        return LoaderFailed;
    }
    if (!ReleaseSelectedPort())
        return LoaderFailed;
    wait.DelayTime(1000, true);
    const std::uintmax_t bytes = FileSize(firmware);
    TitleExpected = static_cast<int>(bytes / 800);
    TitleCount = 0;

    int result = RunLoaderProgram(*kaviro, *arguments, bytes, 115200, false, 1500);

    RetakeSelectedPort(false);
    wait.DelayTime(200, true);
    ShowProgressText("", -1);
    return result;
}

int TUpdateForm::RunExternalLoader(const std::string& file) {
    if (ProgMethod == 2 || ProgMethod == 3)
        return RunPic32Loader(file);
    if (ProgMethod == 0 || ProgMethod == 1)
        return RunRodEred(file);
    // Raw images have no external loader: nothing would program the file.
    ShowMessageText("Für diesen Dateityp gibt es kein externes Ladeprogramm.\r\n",
                    "There is no external loader program for this file type.\r\n");
    return LoaderFailed;
}

void TUpdateForm::ReadmeClick() {
    const std::string name = ReadmeFileName(StartCommandIndex, Language);
    platform::ShellOpenResult opened =
        platform::ShellOpen(platform::ResolveExistingPath(directory_ / name), *loop_);
    if (!opened.Opened) {
        LogLine(name + ": " + opened.Error + "\r\n");
        view_.MessageBox("Programm konnte nicht gestartet werden!", "", MsgIcon::None, MsgButtons::Ok);
    }
}

} // namespace update
