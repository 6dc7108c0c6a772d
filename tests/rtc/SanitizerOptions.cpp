// GLib and GStreamer are built without frame pointers: LeakSanitizer's fast unwinder stops at g_malloc
// and cannot see the roots of their permanent tables that scripts/lsan-suppressions.txt names.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
