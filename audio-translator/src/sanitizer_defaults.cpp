// Linked into every program of the translator that runs GStreamer on PipeWire, the service
// and the audio tests alike: in a sanitizer build, the leaks at exit that are not ours
// would otherwise turn every run's exit status into a failure. Nothing in other builds.
#if defined(__SANITIZE_ADDRESS__)
// Leaks that are not ours, named as narrowly as their stacks allow:
// - GStreamer makes more quarks than GLib's first quark table holds, and GLib leaves the
//   old table behind on purpose (lookups read it without a lock). It was made while GLib
//   initialised, which only the full unwinder sees through GLib's frames.
// - Debian 12's GStreamer PipeWire plug-in leaks a copy of its buffer pool's configuration
//   whenever pipewiresink negotiates.
// - The sanitizer runtime's own start of a thread: glibc 2.36's pthread_getattr_np gives
//   the attributes it reads a CPU set, which the runtime frees only once the thread runs.
//   A process that exits while one of GLib's threads is starting (a start that fails at
//   once) shows it as a leak.
// The sanitizer runtime looks these up in the program, so they must be visible to it.
extern "C" __attribute__((visibility("default"))) const char *__asan_default_options() {
  return "fast_unwind_on_malloc=0";
}
extern "C" __attribute__((visibility("default"))) const char *__lsan_default_suppressions() {
  return "leak:_dl_init\n"
         "leak:libgstpipewire.so\n"
         "leak:GetThreadStackTopAndBottom\n";
}
#endif
