// fontconfig keeps a pattern of its own configuration for the life of the process and never
// frees it; that is the system library's business, not a leak of ours, so the leak checker of
// sanitizer builds is told to look past it. Every other leak still fails the run.
// libdbus likewise keeps its connections' shared state until dbus_shutdown(), which Qt does not
// call.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
