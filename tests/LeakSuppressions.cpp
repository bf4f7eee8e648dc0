// Linked into every test program of a sanitizer build. The window tests load the system's font
// library, which builds its configuration once per process and never frees it: not a leak of
// this suite's code. The suppression lives in the programs themselves, so it holds however a test
// is started.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
