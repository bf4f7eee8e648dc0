// Which update steps may start now.
//
// The update is a chain of steps that the form posts to itself (10021 to 10052). A step is run
// only when the state before it expects it: the form posts a step with TUpdateForm::PostStep, which
// notes it here, and the state machine takes a step only when it was noted, once per posting. A
// reply the instrument repeats, a step left in the queue from before a new search, or an event
// pumped inside a back-end's own wait therefore never starts a step a second time. While a
// back-end owns the line (TLineOwnership, held for the length of its Program call) the form takes
// no instrument reply and no step at all: they belong to a session that is not the back-end's.
//
// How a new step uses it: post it with PostStep(code) from the state that leads to it (never with
// PostSignal), handle it in the form's step dispatch, and wrap a back-end's run in
// TLineOwnership. Nothing else is needed: the gate is checked before the dispatch.
#pragma once

#include <cstdint>
#include <vector>

namespace update {

class TStepGate {
public:
    // The step was posted and may run once.
    void Expect(std::int32_t step) { expected_.push_back(step); }
    // True when the step was expected; the expectation is used up.
    bool Take(std::int32_t step);
    bool Expects(std::int32_t step) const;
    // A new search: nothing posted before it may run.
    void Clear() { expected_.clear(); }

private:
    std::vector<std::int32_t> expected_;
};

// Marks the line as the back-end's for its lifetime (not copyable, not nestable: a second owner
// while one holds the line is refused by Acquired()).
class TLineOwnership {
public:
    explicit TLineOwnership(bool& ownedFlag) : flag_(ownedFlag), acquired_(!ownedFlag) {
        if (acquired_)
            flag_ = true;
    }
    ~TLineOwnership() {
        if (acquired_)
            flag_ = false;
    }
    TLineOwnership(const TLineOwnership&) = delete;
    TLineOwnership& operator=(const TLineOwnership&) = delete;
    // False when another back-end already owned the line: the caller must not run.
    bool Acquired() const { return acquired_; }

private:
    bool& flag_;
    bool acquired_;
};

} // namespace update
