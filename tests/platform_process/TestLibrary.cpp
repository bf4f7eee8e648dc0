// A shared object with one exported C function, for the run-time loading tests.
extern "C" int test_entry_answer(int value) {
    return value + 1;
}
