// The plan of steps an accepted entry needs, checked before anything is sent, and the run state
// that must outlive the steps of one run.
#include "update/StepPlan.h"
#include "update/CommandLine.h"

#include "tests/update_hardening/FormOnLine.h"

namespace update {
namespace {

TEST(StepPlan, ChainsByMethodVersionAndSecondRoute) {
    using Route = TSecondFirmwareRoute;
    struct Case {
        const char* Name;
        TStepPlanInputs Inputs;
        std::vector<std::int32_t> Steps;
        std::optional<std::int32_t> Missing;
    };
    const Case cases[] = {
        {"TI-TXT, older", {1, true, Route::SensorLoader}, {10043, 10024}, std::nullopt},
        {"TI-TXT, current", {1, false, Route::None}, {10043, 10024}, std::nullopt},
        {"TI-TXT, Basic-Loader next", {1, true, Route::BasicLoader}, {10043, 10024, 10025}, std::nullopt},
        {"S-record, older", {0, true, Route::None}, {10023, 10030, 10022, 10024}, std::nullopt},
        {"S-record, current", {0, false, Route::None}, {10023, 10024}, std::nullopt},
        {"program file", {2, true, Route::None}, {10050, 10024}, std::nullopt},
        {"HEX, older", {3, true, Route::None}, {10051, 10030, 10022, 10024}, std::nullopt},
        {"raw image", {4, false, Route::None}, {10052, 10024}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(PlannedSteps(c.Inputs), c.Steps);
        EXPECT_EQ(FirstMissingStep(c.Inputs), c.Missing);
    }
}

using RunStateTest = FormOnLine;

// Takes the update steps out of the queue before the form runs them.
struct StepRecorder {
    TEventRecord Listen(TEventQueue&, TEventRecord event) {
        if (event.Kind != evSignal || event.Code < SignalStepFailed || event.Code > SignalMainFirmwareMethod4)
            return event;
        Steps.push_back(event.Code);
        return ClearEvent();
    }
    std::vector<std::int32_t> Steps;
};

// The additional file went in (phase 2), the "!" of phase 3 leads to 10023, and a later step
// fails: OK must repeat the external loader (10030), so 10023 keeps FirstFileDone.
TEST_F(RunStateTest, FirstFileDoneSurvivesStep10023) {
    form_->ProgMethod = 0;
    form_->FirstFileDone = true;
    form_->SearchPhase = 4; // counted on past phase 3, whose "!" posted 10023
    form_->DeviceRecord.DeviceVersion = 1100;
    form_->DeviceRecord.FileVersion = 1200;
    form_->PostStep(SignalMainFirmwareMethod0);
    form_->ProcessEvents();
    EXPECT_EQ(Sent(), "A.1200\r\n");
    EXPECT_TRUE(form_->FirstFileDone);

    form_->PostStep(SignalStepFailed);
    form_->ProcessEvents();
    StepRecorder recorder;
    AddListener(form_->Queue, MakeCallback(&recorder, &StepRecorder::Listen));
    form_->OkBitBtnClick();
    RemoveListener(form_->Queue, MakeCallback(&recorder, &StepRecorder::Listen));
    EXPECT_EQ(recorder.Steps, std::vector<std::int32_t>{SignalExternalLoaderMain});
    EXPECT_TRUE(form_->FirstFileDone);
}

} // namespace
} // namespace update
