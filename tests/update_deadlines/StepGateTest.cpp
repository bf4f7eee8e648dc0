// The gate of the update steps: a step runs only when the state before it posted it, once, and
// nothing the form receives while a back-end owns the line starts a step.
#include "update/StepGate.h"
#include "update/CommandLine.h"

#include "tests/update_deadlines/FormOnLine.h"

namespace update {
namespace {

TEST(StepGate, EachPostingLetsTheStepRunOnce) {
    TStepGate gate;
    EXPECT_FALSE(gate.Take(SignalSecondFirmware));
    gate.Expect(SignalSecondFirmware);
    gate.Expect(SignalSecondFirmware);
    EXPECT_TRUE(gate.Take(SignalSecondFirmware));
    EXPECT_TRUE(gate.Take(SignalSecondFirmware));
    EXPECT_FALSE(gate.Take(SignalSecondFirmware));
    gate.Expect(SignalStepFailed);
    gate.Clear();
    EXPECT_FALSE(gate.Expects(SignalStepFailed));
}

TEST(StepGate, OneOwnerOfTheLine) {
    bool owned = false;
    {
        TLineOwnership first(owned);
        EXPECT_TRUE(first.Acquired());
        EXPECT_TRUE(owned);
        TLineOwnership second(owned);
        EXPECT_FALSE(second.Acquired());
    }
    EXPECT_FALSE(owned);
}

using StepGateFormTest = FormOnLine;

// The second-firmware decision with nothing left to do ends the update with the end command. A
// copy of the step that the chain did not post (a leftover, a repeated reply) runs nothing.
TEST_F(StepGateFormTest, OnlyPostedStepsRun) {
    form_->ProgrammingSucceeded = true;
    form_->DeviceRecord.DeviceSecondVersion = 600; // sensor current: straight to the end
    form_->DeviceRecord.FileSecondVersion = 600;
    PostSignal(form_->Queue, SignalSecondFirmware);
    form_->ProcessEvents();
    EXPECT_EQ(Sent(), "");
    EXPECT_FALSE(form_->RunOutcome.has_value());

    form_->PostStep(SignalSecondFirmware);
    PostSignal(form_->Queue, SignalSecondFirmware); // the same step once more behind it
    form_->ProcessEvents();
    EXPECT_EQ(Sent(), "A.1121\r\n");
    EXPECT_EQ(form_->RunOutcome, ExitSuccess);
}

// While a back-end owns the line, replies and steps that reach the form are dropped: a report 31
// would otherwise end the update in the middle of the loader session.
TEST_F(StepGateFormTest, NothingStartsWhileABackEndOwnsTheLine) {
    form_->ProgrammingSucceeded = true;
    form_->BackEndOwnsLine = true;
    PostSignalText(form_->Queue, 31, "");
    form_->PostStep(SignalStepFailed);
    form_->ProcessEvents();
    EXPECT_EQ(Sent(), "");
    EXPECT_FALSE(form_->RunOutcome.has_value());

    form_->BackEndOwnsLine = false;
    PostSignalText(form_->Queue, 31, "");
    form_->ProcessEvents();
    EXPECT_EQ(Sent(), "A.1121\r\n");
    EXPECT_EQ(form_->RunOutcome, ExitSuccess);
}

} // namespace
} // namespace update
